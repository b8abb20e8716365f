#!/bin/sh
# Starts Tumble Drum from its folder on the memory card. The game directory
# (project, slots, kit file, samples) is the folder "data" in the app folder when
# there is one, else the app folder itself. What this script decides is written
# at the top of tumble-drum.log in the game directory, then what the program
# reports.
app=$(cd "$(dirname "$0")" && pwd)
cd "$app" || exit 1
game="$app"
[ -d "$app/data" ] && game="$app/data"
log="$game/tumble-drum.log"
# A card that cannot be written to must not keep the program from starting.
: 2>/dev/null >"$log" || log="${TMPDIR:-/tmp}/tumble-drum.log"
say() { echo "launch: $*" >>"$log"; }

# Libraries: a libSDL2-2.0.so.0 (or any other) put in the folder "lib" here is
# taken first, then what the firmware set. Firmware that keeps its SDL2 in a
# folder of its own without saying so gets that folder last.
[ -d "$app/lib" ] && LD_LIBRARY_PATH="$app/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for dir in /mnt/SDCARD/System/lib; do
    [ -e "$dir/libSDL2-2.0.so.0" ] && LD_LIBRARY_PATH="${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}$dir"
done
export LD_LIBRARY_PATH
say "LD_LIBRARY_PATH=$LD_LIBRARY_PATH"

# Controller mapping: without one for the built-in pad, SDL reports none of its
# buttons. The first gamecontrollerdb.txt found wins: the app folder's, then
# the places firmware and port collections keep theirs. Its Linux lines for the
# pads plugged in now are handed over (all its Linux lines when none match): the
# variable must stay well under the kernel's 128 KiB for one variable, or the
# program would not start at all.
db=""
for f in "$app/gamecontrollerdb.txt" "$game/gamecontrollerdb.txt" \
    /roms/ports/PortMaster/gamecontrollerdb.txt /roms2/ports/PortMaster/gamecontrollerdb.txt \
    /storage/roms/ports/PortMaster/gamecontrollerdb.txt /mnt/SDCARD/Roms/PORTS/PortMaster/gamecontrollerdb.txt \
    /opt/system/Tools/PortMaster/gamecontrollerdb.txt /usr/share/gamecontrollerdb.txt \
    /usr/lib/gamecontrollerdb.txt; do
    if [ -f "$f" ]; then db=$f; break; fi
done
if [ -n "$db" ]; then
    # Each pad's vendor and product as they appear in SDL's device GUIDs (16-bit
    # little endian, at characters 9-12 and 17-20).
    pads=""
    for id in "${TUMBLE_INPUT_DIR:-/sys/class/input}"/*/device/id; do
        [ -r "$id/vendor" ] && [ -r "$id/product" ] || continue
        v=$(cat "$id/vendor") p=$(cat "$id/product")
        pads="$pads $(echo "$v" | cut -c3-4)$(echo "$v" | cut -c1-2):$(echo "$p" | cut -c3-4)$(echo "$p" | cut -c1-2)"
    done
    mappings=$(awk -v pads="$pads" '
        /^[ \t]*#/ || !/platform:Linux/ { next }
        { linux[++n] = $0
          id = tolower(substr($0, 9, 4)) ":" tolower(substr($0, 17, 4))
          if (index(" " pads " ", " " id " ")) mine[++m] = $0 }
        END {
            if (m) { for (i = 1; i <= m; i++) print mine[i]; exit }
            for (i = 1; i <= n && size + length(linux[i]) < 100000; i++) { print linux[i]; size += length(linux[i]) + 1 } }' "$db")
    if [ -n "$mappings" ]; then
        SDL_GAMECONTROLLERCONFIG=$mappings
        export SDL_GAMECONTROLLERCONFIG
        say "controller mappings: $(echo "$mappings" | wc -l) from $db"
    else
        say "controller mappings: none for Linux in $db"
    fi
elif [ -n "${SDL_GAMECONTROLLERCONFIG:-}" ]; then
    say "controller mappings: the firmware's"
else
    say "controller mappings: SDL's own (no gamecontrollerdb.txt found)"
fi

# Cards formatted FAT or exFAT keep no execute permission: start the program
# through the dynamic loader then, which needs only read permission.
chmod +x ./tumble-drum 2>/dev/null
if [ -x ./tumble-drum ]; then
    exec ./tumble-drum "$game" 2>>"$log"
fi
case "$(uname -m)" in
aarch64 | arm64) loaders="/lib/ld-linux-aarch64.so.1 /lib64/ld-linux-aarch64.so.1 /usr/lib/ld-linux-aarch64.so.1" ;;
x86_64) loaders="/lib64/ld-linux-x86-64.so.2 /lib/ld-linux-x86-64.so.2 /usr/lib64/ld-linux-x86-64.so.2" ;;
*) loaders="" ;;
esac
for loader in $loaders; do
    if [ -x "$loader" ]; then
        say "tumble-drum is not executable here (FAT card?): starting it through $loader"
        exec "$loader" ./tumble-drum "$game" 2>>"$log"
    fi
done
say "tumble-drum is not executable here and no dynamic loader for $(uname -m) was found"
exit 1
