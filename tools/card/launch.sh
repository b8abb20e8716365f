#!/bin/sh
# Starts Tumble Drum from its folder on the memory card. The game directory
# (project, slots, kit file, samples) is the folder "data" in the app folder when
# there is one, else the app folder itself.
app=$(cd "$(dirname "$0")" && pwd)
cd "$app" || exit 1
game="$app"
[ -d "$app/data" ] && game="$app/data"
# The program needs only the console's own SDL2. A libSDL2-2.0.so.0 put in the
# folder "lib" here is taken first; then the places firmware keep theirs.
for dir in /usr/lib /usr/lib/aarch64-linux-gnu /usr/lib64 /mnt/SDCARD/System/lib "$app/lib"; do
    [ -e "$dir/libSDL2-2.0.so.0" ] && LD_LIBRARY_PATH="$dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
done
export LD_LIBRARY_PATH
exec ./tumble-drum "$game" 2>"$game/tumble-drum.log"
