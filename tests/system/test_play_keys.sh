#!/bin/bash
# test_play_keys.sh TUMBLE_DRUM X_CLOSE X_PIXEL — plays the real program from the
# keyboard on a virtual X display, the way a person at a desktop does (xdotool
# types into the window), and reads the window's pixels back: Return starts the
# transport, a rolled pad keeps flashing, Escape opens the help, and closing the
# window ends the program with status 0.
. "$(dirname "$0")/sandbox.sh"

if [ "$1" = --inside-x ]; then  # runs under xvfb-run
    shift
    prog=$1 x_close=$2 x_pixel=$3
    timeout -k 5 120 "$prog" "$T/game" 2>"$T/err" &
    pid=$!
    failed=0
    # How long a check waits for what it looks for: sanitized code on a loaded
    # machine draws its first frames many times slower than usual.
    WAIT=30
    # Colours of the screen (red green blue).
    MINT="159 232 201" MUTED="150 148 158" PANEL="34 34 41"

    # Waits (bounded) until the pixel at X Y is COLOUR; says which check failed.
    expect() {  # NAME X Y COLOUR
        local got="" deadline=$((SECONDS + WAIT))
        while [ "$SECONDS" -lt "$deadline" ]; do
            got=$("$x_pixel" "Tumble Drum" "$2" "$3" 2>/dev/null)
            [ "$got" = "$4" ] && { echo "ok - $1"; return; }
            sleep 0.05
        done
        echo "FAIL - $1: ($2, $3) is '$got', wanted '$4'"
        failed=1
    }
    # True when the pixel at X Y is reddish (the flash mixes a pad towards red).
    reddish() {
        local r g b
        read -r r g b < <("$x_pixel" "Tumble Drum" "$1" "$2" 2>/dev/null)
        [ -n "$r" ] && [ "$r" -gt $((g + 60)) ]
    }

    wid=$(xdotool search --sync --name "^Tumble Drum$" | head -n 1)
    xdotool windowfocus --sync "$wid"
    # "STOP" in MUTED, then after Return "PLAY" in MINT: the first column of both
    # 'S'/'P' glyphs at scale 2 starts at (330, 20); (331, 25) is lit in 'P'.
    expect "stopped at start" 331 23 "$MUTED"
    xdotool key --window "$wid" Return
    expect "Return starts the transport: PLAY in mint" 331 25 "$MINT"

    # Tab (L2) held with x (A, pad 4 of bank A, "OPEN HAT") rolls the pad: it fires
    # every step, so its rectangle keeps flashing red.
    xdotool keydown --window "$wid" Tab keydown --window "$wid" x
    flashed=0
    deadline=$((SECONDS + WAIT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if reddish 440 62; then flashed=1; break; fi
        sleep 0.05
    done
    xdotool keyup --window "$wid" x keyup --window "$wid" Tab
    if [ "$flashed" = 1 ]; then echo "ok - a rolled pad flashes"; else echo "FAIL - the rolled pad never flashed"; failed=1; fi

    xdotool key --window "$wid" Escape
    expect "Escape opens the help panel" 36 36 "$PANEL"

    "$x_close" "Tumble Drum" "$WAIT"
    wait "$pid"
    status=$?
    if [ "$status" = 0 ]; then echo "ok - closed through its window, status 0"; else echo "FAIL - exit status $status"; failed=1; fi
    [ "$failed" = 0 ] || { echo "--- its standard error:"; tail -n 20 "$T/err"; }
    exit "$failed"
fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/game" "$T/home"
export T HOME=$T/home XDG_CACHE_HOME=$T/home/.cache SDL_AUDIODRIVER=dummy
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash "$(readlink -f "$0")" --inside-x \
    "$(readlink -f "$1")" "$(readlink -f "$2")" "$(readlink -f "$3")"
