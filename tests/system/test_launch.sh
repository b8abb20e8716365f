#!/bin/bash
# test_launch.sh — the card's launcher (tools/card/launch.sh) in a folder laid
# out like the card's, with a stand-in program that prints what it was given:
# the game directory, the library path and the controller mappings, the log,
# and a start through the dynamic loader when the card keeps no exec bit.
set -u
launch="$(cd "$(dirname "$0")/../.." && pwd)/tools/card/launch.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

card() {  # a fresh app folder with the launcher and a stand-in program
    rm -rf "$work/app" "$work/input"
    mkdir -p "$work/app"
    cp "$launch" "$work/app/launch.sh"
    printf '#!/bin/sh\necho "game=$1"\necho "libs=$LD_LIBRARY_PATH"\necho "maps=${SDL_GAMECONTROLLERCONFIG:-}"\necho "to the log" >&2\n' \
        >"$work/app/tumble-drum"
    chmod +x "$work/app/tumble-drum"
}
pad() {  # VENDOR PRODUCT: an input device as the kernel lists it
    mkdir -p "$work/input/event-$1-$2/device/id"
    echo "$1" >"$work/input/event-$1-$2/device/id/vendor"
    echo "$2" >"$work/input/event-$1-$2/device/id/product"
}
run() { env TUMBLE_INPUT_DIR="$work/input" "$@" sh "$work/app/launch.sh" >"$work/out" 2>"$work/err"; }

# Game directory, log and library path: the app's lib first, then exactly what
# the firmware set; no system folder ahead of it.
card
mkdir -p "$work/app/lib" "$work/app/data"
run LD_LIBRARY_PATH=/firmware/lib
grep -qx "game=$work/app/data" "$work/out" || fail "game directory: $(cat "$work/out")"
grep -qx "libs=$work/app/lib:/firmware/lib" "$work/out" || fail "library path: $(grep libs= "$work/out")"
grep -qx "to the log" "$work/app/data/tumble-drum.log" || fail "log: $(cat "$work/app/data/tumble-drum.log")"
grep -q "^launch: LD_LIBRARY_PATH=" "$work/app/data/tumble-drum.log" || fail "log lacks the launcher's lines"

# Mappings: the Linux lines for the pads plugged in, when some match; comments
# and other platforms' lines never.
card
pad 045e 028e
{
    echo "# Game Controller DB"
    echo "03000000de280000ff11000001000000,Other Pad,a:b0,platform:Linux,"
    echo "030000005e0400008e02000014010000,Built-in Pad,a:b0,b:b1,platform:Linux,"
    echo "030000005e0400008e02000000000000,Built-in Pad,a:b1,platform:Windows,"
} >"$work/app/gamecontrollerdb.txt"
run SDL_GAMECONTROLLERCONFIG=firmware
grep -qx "maps=030000005e0400008e02000014010000,Built-in Pad,a:b0,b:b1,platform:Linux," "$work/out" ||
    fail "mappings for the pad: $(grep -A3 maps= "$work/out")"

# No pad matches: every Linux line, cut to what one variable may hold (a
# database far over the kernel's limit must not keep the program from starting).
card
for i in $(seq 1000 5999); do
    printf '03000000%04x0000ffff000001000000,Pad %d with a long name to fill the line,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n' "$i" "$i"
done >"$work/app/gamecontrollerdb.txt"
run
lines=$(sed -n '/^maps=/,$p' "$work/out" | grep -c 'platform:Linux')
size=$(sed -n '/^maps=/,$p' "$work/out" | wc -c)
[ "$lines" -gt 100 ] && [ "$size" -lt 100100 ] || fail "a large database: $lines lines, $size bytes handed over"

# No database anywhere: the firmware's own mappings stay.
card
run SDL_GAMECONTROLLERCONFIG=firmware
grep -qx "maps=firmware" "$work/out" || fail "firmware mappings: $(grep maps= "$work/out")"

# A FAT card: chmod changes nothing and the program has no exec bit. The
# launcher starts it through this machine's dynamic loader; the stand-in is a
# real program here (echo), which prints the game directory it was given.
card
cp /bin/echo "$work/app/tumble-drum"
chmod -x "$work/app/tumble-drum"
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/chmod"
chmod +x "$work/bin/chmod"
run PATH="$work/bin:$PATH"
grep -qx "$work/app" "$work/out" || fail "start through the loader: $(cat "$work/out" "$work/err")"
grep -q "starting it through /" "$work/app/tumble-drum.log" || fail "loader start not in the log: $(cat "$work/app/tumble-drum.log")"

exit "$failed"
