#!/bin/bash
# test_step_hits.sh TUMBLE_DRUM TUMBLE_RENDER X_CLOSE X_PIXEL — where the real
# program's ratchets and nudges land in the stream it gives the sound card. A
# game directory holds a click sample on pad 1 and a one-bar project at 120 BPM
# whose steps carry ratchets and nudges, earlier and later (step_hits.py). The
# program plays it from Return into SDL's disk driver, which writes every buffer
# it is given to a file in real time; every click from the first on must start
# exactly as many frames after the first as the rule says, for two whole passes
# and more. tumble-render must put the same project's clicks on the same frames.
# Frames are what is judged, so a loaded machine changes nothing but how long
# the waits take.
. "$(dirname "$0")/sandbox.sh"

here=$(dirname "$(readlink -f "$0")")
hits="$here/step_hits.py"

if [ "$1" = --inside-x ]; then  # runs under xvfb-run
    shift
    prog=$1 x_close=$2 x_pixel=$3
    timeout -k 5 300 "$prog" "$T/game" 2>"$T/err" &
    pid=$!
    failed=0
    # How long a wait for the program goes on: sanitized code on a loaded
    # machine starts and draws many times slower than usual.
    WAIT=60
    MINT="159 232 201" MUTED="150 148 158"

    expect() {  # NAME X Y COLOUR
        local got="" deadline=$((SECONDS + WAIT))
        while [ "$SECONDS" -lt "$deadline" ]; do
            got=$("$x_pixel" "Tumble Drum" "$2" "$3" 2>/dev/null)
            [ "$got" = "$4" ] && return 0
            sleep 0.05
        done
        echo "FAIL - $1: ($2, $3) is '$got', wanted '$4'"
        failed=1
        return 1
    }

    wid=$(timeout "$WAIT" xdotool search --sync --name "^Tumble Drum$" | head -n 1)
    if [ -z "$wid" ]; then
        echo "FAIL - the program's window never came"
        failed=1
    else
        xdotool windowfocus --sync "$wid"
        # STOP in MUTED before Return, PLAY in MINT after (see test_play_keys.sh):
        # the key is only pressed once the program reads keys.
        if expect "stopped at start" 331 23 "$MUTED"; then
            xdotool key --window "$wid" Return
            expect "Return starts the transport" 331 25 "$MINT" &&
                python3 "$hits" wait "$T/out.raw" 180 "$T/played" || failed=1
        fi
    fi
    "$x_close" "Tumble Drum" "$WAIT"
    wait "$pid"
    status=$?
    if [ "$status" != 0 ]; then echo "FAIL - the program's exit status was $status"; failed=1; fi
    [ "$failed" = 0 ] || { echo "--- its standard error:"; tail -n 20 "$T/err"; }
    exit "$failed"
fi

prog=$(readlink -f "$1")
render=$(readlink -f "$2")
x_close=$(readlink -f "$3")
x_pixel=$(readlink -f "$4")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/home"
export T HOME=$T/home XDG_CACHE_HOME=$T/home/.cache
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
python3 "$hits" game "$T/game" || exit 1
# The program writes its project back at quit; the renderer gets it as written here.
cp "$T/game/pattern.txt" "$T/project.txt"

failed=0
# SDL's disk driver: raw S16LE stereo, each buffer written as its time comes.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$T/out.raw \
    xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash "$(readlink -f "$0")" --inside-x \
    "$prog" "$x_close" "$x_pixel" || failed=1
if [ -s "$T/played" ]; then
    python3 "$hits" stream "$T/out.raw" "$T/played" || failed=1
elif [ "$failed" = 0 ]; then
    echo "FAIL - the program's stream was never looked at"
    failed=1
fi

if "$render" --game "$T/game" --project "$T/project.txt" --loops 3 "$T/render.wav" 2>"$T/render.err"; then
    python3 "$hits" render "$T/render.wav" || failed=1
else
    echo "FAIL - tumble-render failed:"
    cat "$T/render.err"
    failed=1
fi
exit "$failed"
