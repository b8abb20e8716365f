#!/bin/bash
# test_program.sh TUMBLE_DRUM X_CLOSE — starts the real program the ways the handheld
# and a developer do, and checks that it comes up and ends with the right status:
# closed through its window on a virtual X display, stopped with SIGTERM on SDL's
# dummy video driver, and refused when SDL cannot start.
. "$(dirname "$0")/sandbox.sh"

# Under xvfb-run (no window manager): runs CMD in the current directory, closes
# its window once it has drawn, and writes its exit status to STATUS_FILE ("no
# window" when it never drew one).
if [ "$1" = --closed-by-window ]; then  # STATUS_FILE X_CLOSE LIMIT CMD...
    status_file=$2 x_close=$3 limit=$4
    shift 4
    timeout -k 5 "$limit" "$@" &
    pid=$!
    if "$x_close" "Tumble Drum" "$limit"; then
        wait "$pid"
        echo "$?" >"$status_file"
    else
        kill "$pid"
        wait "$pid"
        echo "no window" >"$status_file"
    fi
    exit 0
fi

self=$(readlink -f "$0")
prog=$(readlink -f "$1")
x_close=$(readlink -f "$2")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failed=0

# Nothing may read the handheld's own files or this machine's battery, nor write
# into the real home (Mesa keeps a shader cache there).
mkdir -p "$T/battery" "$T/home"
echo '{ "vol": 7 }' >"$T/system.json"
echo 55 >"$T/battery/capacity"
echo Discharging >"$T/battery/status"
export TUMBLE_SYSTEM_JSON=$T/system.json TUMBLE_BATTERY_DIR=$T/battery
export HOME=$T/home XDG_CACHE_HOME=$T/home/.cache
export SDL_AUDIODRIVER=dummy

# Bound on any one start of the program: it is killed (status 124) if it hangs.
# Generous, since sanitized code on a loaded machine starts many times slower;
# a program that works is closed long before.
LIMIT=60

report() {  # NAME STATUS WANTED LOG [REASON]
    if [ "$2" = "$3" ] && [ -z "$5" ]; then
        echo "ok - $1"
        return
    fi
    local why="exit status $2, wanted $3"
    [ "$2" = 124 ] && why="still running after $LIMIT s"
    [ "$2" = "no window" ] && why="its window never drew"
    echo "FAIL - $1: $why${5:+; $5}"
    echo "--- its standard error:"
    tail -n 20 "$4"
    failed=1
}

closed_by_window() {  # NAME DIR CMD...
    local name=$1 dir=$2
    shift 2
    rm -f "$T/status"
    (cd "$dir" && xvfb-run -a -s '-screen 0 1024x768x24 -noreset' \
        bash "$self" --closed-by-window "$T/status" "$x_close" "$LIMIT" "$@" 2>"$T/err")
    report "$name" "$(cat "$T/status" 2>/dev/null)" 0 "$T/err"
}

# --- Closed through its window, like the user closing it on a desktop.
mkdir -p "$T/game" "$T/cwd"
closed_by_window "game directory given" "$T" "$prog" "$T/game"
closed_by_window "no game directory" "$T/cwd" "$prog"

# Longer than the shell's 512-character path buffers: the paths are cut to fit.
long=$T/long
for _ in 1 2 3 4 5 6; do long=$long/$(printf 'd%.0s' $(seq 99)); done
mkdir -p "$long"
closed_by_window "game directory of ${#long} characters" "$T" "$prog" "$long"

# The disk driver writes what the device plays to a file, as fast as it can.
closed_by_window "audio to the disk driver" "$T" \
    env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$T/out.raw" SDL_DISKAUDIODELAY=0 "$prog" "$T/game"
if [ -s "$T/out.raw" ]; then echo "ok - the disk driver got audio"; else echo "FAIL - the disk driver got no audio"; failed=1; fi

# --- No display server: SDL's dummy video driver has only the software renderer.
# SDL turns SIGTERM into a quit event once it has started; the engine's first log
# line ("audio: ...") comes after that, so it marks when the signal is safe to send.
# The last run's log goes first: its own "audio: " line would send the signal
# before this program has even started.
rm -f "$T/err"
(cd "$T/cwd" && SDL_VIDEODRIVER=dummy exec timeout -k 5 "$LIMIT" "$prog" "$T/game" 2>"$T/err") &
pid=$!
why="it never wrote its \"audio: \" line"
deadline=$((SECONDS + LIMIT))
while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q '^audio: ' "$T/err" 2>/dev/null && { why=""; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
kill -TERM "$pid" 2>/dev/null
wait "$pid"
report "dummy video, stopped by SIGTERM" "$?" 0 "$T/err" "$why"

# --- A game directory that is not there: made, with its parents, and saved into.
closed_by_window "a game directory that is not there" "$T" "$prog" "$T/new/deeper/game"
if [ -f "$T/new/deeper/game/pattern.txt" ] && grep -q '^project: made the game directory ' "$T/err"; then
    echo "ok - the missing game directory was made, said so, and holds the project"
else
    echo "FAIL - the missing game directory was not made, or not saved into:"
    cat "$T/err"
    failed=1
fi

# --- Two programs on one game directory: the second says so, plays, and writes
# nothing; the first saves as ever.
start_dummy() {  # DIR ERR: starts the program with dummy video; its pid in $pid
    (cd "$T/cwd" && SDL_VIDEODRIVER=dummy exec timeout -k 5 "$LIMIT" "$prog" "$1" 2>"$2") &
    pid=$!
    for _ in $(seq 200); do
        grep -q '^audio: ' "$2" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
}
mkdir -p "$T/shared"
start_dummy "$T/shared" "$T/err1"
first=$pid
start_dummy "$T/shared" "$T/err2"
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
why=""
grep -q "^project: another Tumble Drum is using $T/shared" "$T/err2" || why="it did not say the folder is in use"
[ -e "$T/shared/pattern.txt" ] && why="it wrote the project"
report "a second program on the same folder" "$status" 0 "$T/err2" "$why"
kill -TERM "$first" 2>/dev/null
wait "$first"
status=$?
why=""
[ -f "$T/shared/pattern.txt" ] || why="the first program did not save"
report "the first program on that folder" "$status" 0 "$T/err1" "$why"

# --- SDL cannot start: the one message, nothing else set up, status 1.
(cd "$T/cwd" && SDL_VIDEODRIVER=nosuchdriver timeout -k 5 "$LIMIT" "$prog" "$T/game" 2>"$T/err")
status=$?
why=""
grep -q '^SDL: ' "$T/err" || why="no line beginning \"SDL: \""
grep -q '^audio: ' "$T/err" && why="the engine started anyway"
report "SDL cannot start" "$status" 1 "$T/err" "$why"

exit "$failed"
