#!/bin/bash
# test_bounce_keys.sh TUMBLE_DRUM TUMBLE_RENDER X_CLOSE — the real program bounces
# a saved project from the keyboard on a virtual X display (Return plays it a
# while first, so voices, effect and reverb state and the noise are in use),
# R1 + START opens the projects and Y bounces; the file must be byte for byte
# what `tumble-render --bounce` makes of the same project, and the project
# written back at quit must be the one loaded.
. "$(dirname "$0")/sandbox.sh"

if [ "$1" = --inside-x ]; then  # runs under xvfb-run
    shift
    prog=$1 render=$2 x_close=$3
    G=$T/game
    timeout -k 5 300 "$prog" "$G" 2>"$T/err" &
    pid=$!
    failed=0
    WAIT=60  # sanitized code on a loaded machine is many times slower
    bounce=$G/samples/bounces/bounce-001.wav

    wid=$(xdotool search --sync --name "^Tumble Drum$" | head -n 1)
    xdotool windowfocus --sync "$wid"
    xdotool key --window "$wid" Return   # plays: the bounce must start clean all the same
    sleep 1
    xdotool keydown --window "$wid" t key --window "$wid" Return keyup --window "$wid" t  # R1 + START
    sleep 0.5
    xdotool key --window "$wid" a        # Y: bounce
    deadline=$((SECONDS + WAIT))
    while [ "$SECONDS" -lt "$deadline" ] && ! grep -q "BOUNCED\|bounce:" "$T/err" 2>/dev/null && [ ! -f "$bounce" ]; do
        sleep 0.2
    done
    # The file appears whole, by its rename; give the program a moment to put the session back.
    sleep 1
    "$x_close" "Tumble Drum" "$WAIT"
    wait "$pid"
    status=$?
    if [ "$status" = 0 ]; then echo "ok - closed through its window, status 0"; else echo "FAIL - exit status $status"; failed=1; fi
    if [ -f "$bounce" ]; then echo "ok - Y wrote samples/bounces/bounce-001.wav"; else echo "FAIL - no bounce file"; failed=1; fi
    leftovers=$(find "$G/samples/bounces" -name '*.tmp*' 2>/dev/null)
    if [ -z "$leftovers" ]; then echo "ok - no temporary file left"; else echo "FAIL - left: $leftovers"; failed=1; fi

    "$render" --game "$G" --project "$T/project.txt" --bounce "$T/render.wav" 2>>"$T/err"
    if cmp "$bounce" "$T/render.wav"; then
        echo "ok - the same bytes as tumble-render --bounce ($(stat -c %s "$bounce") bytes)"
    else
        echo "FAIL - the program's bounce differs from tumble-render's"; failed=1
    fi
    # The project the program wrote back at quit plays the same: the bounce left it as it was.
    "$render" --game "$G" --project "$G/pattern.txt" --bounce "$T/after.wav" 2>>"$T/err"
    if cmp "$T/render.wav" "$T/after.wav"; then
        echo "ok - the project written at quit bounces the same"
    else
        echo "FAIL - the project written at quit differs"; failed=1
    fi
    [ "$failed" = 0 ] || { echo "--- its standard error:"; tail -n 20 "$T/err"; }
    exit "$failed"
fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/game" "$T/home"
# A song of two patterns through the delay, with chance steps and ratchets: the
# kit's synthesised sounds, the effect's state and the chance draws all count.
{
    printf '%s\n' "swing 58" "fxb 0.40" "bpm 132" "fx 5 0.83" "bars 1" "current 1" "songmode 1" "song 1 2 1"
    printf '%s\n' "pattern 1 1" x...x...x...x... ....x.......x... x.x.x.x.x.x.x.xx
    for _ in $(seq 13); do echo ................; done
    printf '%s\n' "pattern 2 2" x..x..x.x..x..x.x..x..x.x..x..x. ....x.......x.......x.......x... \
        xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
    for _ in $(seq 13); do echo ................................; done
    printf '%s\n' "step 1 3 3 70 50 1 1 2 0 0" "step 2 3 5 120 60 1 2 3 4 5"
} >"$T/project.txt"
cp "$T/project.txt" "$T/game/pattern.txt"
export T HOME=$T/home XDG_CACHE_HOME=$T/home/.cache SDL_AUDIODRIVER=dummy
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash "$(readlink -f "$0")" --inside-x \
    "$(readlink -f "$1")" "$(readlink -f "$2")" "$(readlink -f "$3")"
