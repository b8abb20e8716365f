#!/bin/bash
# test_project_rewrite.sh TUMBLE_DRUM TUMBLE_RENDER X_CLOSE — the real program on a
# game directory holding a hand-written project (odd spacing, Windows line ends,
# lines out of order, a pad's sound and a step's lock, samples in folders with
# blanks in their names, a sample that is not on the card): it loads the project
# at start, says which sample is missing, and writes it back at quit, and the
# file it leaves is the project's exact canonical text, the missing sample's line
# included. The user's settings.txt beside it is read (a bad line named on
# standard error) and left exactly as it was.
. "$(dirname "$0")/sandbox.sh"

prog=$(readlink -f "$1")
render=$(readlink -f "$2")
x_close=$(readlink -f "$3")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME=$T/home XDG_CACHE_HOME=$T/home/.cache SDL_AUDIODRIVER=dummy
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
mkdir -p "$T/home" "$T/game/samples/my drums"
"$render" --export-kit "$T/kit" || exit 1
cp "$T/kit/01-KICK.wav" "$T/game/samples/my drums/kick one.wav"
cp "$T/kit/03-HAT.wav" "$T/game/samples/hat.wav"

printf '%s\r\n' \
    "bpm   120" \
    "swing 58" \
    "fx 5 0.9" \
    "sample 1 my drums/kick one.wav" \
    "sample 3 hat.wav" \
    "sample 4 missing.wav" \
    "pad 1 0.1 0.9 0.8 2 0" \
    "mute 2" \
    "sound 3  0 -1 300 1 64 20 0 0 1536 1 0 1" \
    "pattern 1 2" \
    "x...x...x...x...x...x...x...x..." \
    "..x...x...x...x...x...x...x...x." \
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" \
    "current 1" \
    "fm 1 3 60 90 2" \
    "lock 1 1 5 decay 120" \
    "song 1" >"$T/game/pattern.txt"

{
    printf '%s\n' "swing 58" "fxb 0.50" "bpm 120" "fx 5 0.90" "bars 2" \
        "sample 1 my drums/kick one.wav" "sample 3 hat.wav" "sample 4 missing.wav" "mute 2" "pad 1 0.10000 0.90000 0.80 2 0" \
        "fmch 1" "fmmute 0" "fmdest 0" "route 0" "ingain 2.00" "posync 0" "current 1" "songmode 0" "song 1" \
        "pattern 1 2" \
        "x...x...x...x...x...x...x...x..." "..x...x...x...x...x...x...x...x." "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    for _ in $(seq 13); do printf '%s\n' "................................"; done
    printf '%s\n' "fm 1 3 60 90 2" "sound 3 0 -1 300 1 64 20 0 0 1536 1 0 1" "lock 1 1 5 decay 120"
} >"$T/want.txt"

printf '%s\n' "# mine" "latency_ms 12" "bt_latency_ms soon" >"$T/game/settings.txt"
cp "$T/game/settings.txt" "$T/settings.txt"

# Deadlines for a loaded machine running sanitized code: the program is killed
# only if it hangs, and its window is given a minute to draw.
(cd "$T" && xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash -c '
    timeout -k 5 120 "$1" "$2" 2>"$3/err" & pid=$!
    "$4" "Tumble Drum" 60
    wait "$pid"' _ "$prog" "$T/game" "$T" "$x_close")
status=$?
if [ "$status" != 0 ]; then echo "FAIL - exit status $status"; tail -n 20 "$T/err"; exit 1; fi
if ! cmp -s "$T/want.txt" "$T/game/pattern.txt"; then
    echo "FAIL - pattern.txt is not the canonical text:"
    diff "$T/want.txt" "$T/game/pattern.txt"
    exit 1
fi
echo "ok - the hand-written project came back as its canonical text"
if ! grep -qx 'samples: missing missing.wav' "$T/err"; then
    echo "FAIL - no line said that missing.wav is missing:"
    cat "$T/err"
    exit 1
fi
echo "ok - the missing sample was named"
if ! grep -qx "audio: settings.txt line 3: bt_latency_ms must be a number of milliseconds from -100 to 500" "$T/err"; then
    echo "FAIL - no line named settings.txt's bad line:"
    cat "$T/err"
    exit 1
fi
if ! cmp -s "$T/settings.txt" "$T/game/settings.txt"; then
    echo "FAIL - settings.txt was changed"
    exit 1
fi
echo "ok - settings.txt was read, its bad line named, and left as it was"
