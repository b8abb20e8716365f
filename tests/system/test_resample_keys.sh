#!/bin/bash
# test_resample_keys.sh TUMBLE_DRUM TUMBLE_RENDER X_CLOSE X_PIXEL — the real program's
# resample onto a pad and its bounce, from the keyboard on a virtual X display.
#
# A card with room: SELECT + RIGHT opens pad A2's sheet on its edit tab (the
# samples folder is empty) and Y takes the first loop of a start. The take must
# be exactly one loop long and, frame for frame, the channels of tumble-render's
# first loop of the same project averaged. Then, playing, a take cancelled by
# Y, one made whole (res-002.wav) and one cancelled by B, each pressed while it
# waits for the next loop's top: the cancelled ones leave no file, and the
# project written at quit has the last take on pad A2.
#
# A full card (a small filesystem of its own, nearly filled): the resample and
# the bounce both fail with "No space left on device" on standard error and
# leave no file and no temporary file, and the program still writes its project
# at quit.
. "$(dirname "$0")/sandbox.sh"

bench_dir=$(dirname "$(readlink -f "$0")")/../../benchmarks

# SELECT is the right-hand Control; xdotool's Control_R also presses the
# left-hand one (B), so it is pressed by keycode through XTEST.
select_right() {
    python3 - "$bench_dir" <<'EOF'
import os, sys, time
sys.path.insert(0, sys.argv[1])
import edge_timing as e
k = e.Keys(os.environ["DISPLAY"])
k.key(e.XK_CONTROL_R, True)
time.sleep(0.05)
k.tap(e.XK_RIGHT)
time.sleep(0.05)
k.key(e.XK_CONTROL_R, False)
k.close()
EOF
}

# What is in DIR but the files a program may leave (none: a take or a bounce
# is a temporary file until it is whole).
files_in() { find "$1" -type f 2>/dev/null | sort; }

if [ "$1" = --inside-x ]; then  # runs under xvfb-run
    shift
    prog=$1 x_close=$2 x_pixel=$3 which=$4
    G=$T/$which
    # How long a wait for the program goes on: sanitized code on a loaded
    # machine starts and draws many times slower than usual.
    WAIT=90
    failed=0
    timeout -k 5 400 "$prog" "$G" 2>"$T/$which.err" &
    pid=$!
    wid=$(timeout "$WAIT" xdotool search --sync --name "^Tumble Drum$" | head -n 1)
    [ -n "$wid" ] || { echo "FAIL - the program's window never came"; kill "$pid"; exit 1; }
    xdotool windowfocus --sync "$wid"
    # Keys count once the program reads them: STOP drawn in its muted colour.
    got="" deadline=$((SECONDS + WAIT))
    while [ "$SECONDS" -lt "$deadline" ] && [ "$got" != "150 148 158" ]; do
        got=$("$x_pixel" "Tumble Drum" 331 23 2>/dev/null)
        sleep 0.1
    done

    wait_for() {  # WHAT TEST...: polls TEST until it holds or WAIT seconds pass
        local what=$1 deadline=$((SECONDS + WAIT))
        shift
        while [ "$SECONDS" -lt "$deadline" ]; do
            "$@" && return 0
            sleep 0.2
        done
        echo "FAIL - $what: not within ${WAIT} s"
        failed=1
        return 1
    }
    said() { grep -q "$1" "$T/$which.err"; }

    if [ "$which" = roomy ]; then
        take=$G/samples/resample/res-001.wav
        select_right
        sleep 0.5
        xdotool key --window "$wid" a   # Y: the next loop, from a start
        wait_for "the take saved" test -f "$take" && echo "ok - Y saved samples/resample/res-001.wav"
        sleep 0.5
        # The sheet stays on the edit tab; the transport plays on, so each
        # take now waits for the next loop's top (the loop is 4 s long).
        xdotool key --window "$wid" a   # Y: a take
        sleep 0.5
        xdotool key --window "$wid" a   # Y again: cancelled
        sleep 0.5
        # A take after it is saved under the next number: the keys went home.
        xdotool key --window "$wid" a   # Y: a take (the sheet is still open)
        wait_for "the second take saved" test -f "$G/samples/resample/res-002.wav" &&
            echo "ok - a take after the cancelled one is res-002.wav"
        sleep 0.5
        xdotool key --window "$wid" a   # Y: a take
        sleep 0.5
        xdotool key --window "$wid" z   # B: cancelled, the sheet closed
        sleep 9                          # two loop tops in which a take would have ended
    else
        select_right
        sleep 0.5
        xdotool key --window "$wid" a   # Y: the first loop, then the save fails
        wait_for "the resample's failure on standard error" said "^resample: can't save .*: No space left on device"
        xdotool key --window "$wid" z   # B: the sheet closed
        sleep 0.5
        xdotool keydown --window "$wid" t key --window "$wid" Return keyup --window "$wid" t  # R1 + START
        sleep 0.5
        xdotool key --window "$wid" a   # Y: bounce
        wait_for "the bounce's failure on standard error" said "^bounce: can't save .*: No space left on device"
        sleep 0.5
    fi
    "$x_close" "Tumble Drum" "$WAIT"
    wait "$pid"
    status=$?
    if [ "$status" = 0 ]; then echo "ok - $which card: closed through its window, status 0"; else echo "FAIL - $which card: exit status $status"; failed=1; fi
    [ "$failed" = 0 ] || { echo "--- its standard error:"; tail -n 20 "$T/$which.err"; }
    exit "$failed"
fi

prog=$(readlink -f "$1")
render=$(readlink -f "$2")
x_close=$(readlink -f "$3")
x_pixel=$(readlink -f "$4")
T=$(mktemp -d)
trap 'umount "$T/full" 2>/dev/null; rm -rf "$T"' EXIT
mkdir -p "$T/home" "$T/roomy/samples" "$T/full"
export T HOME=$T/home XDG_CACHE_HOME=$T/home/.cache SDL_AUDIODRIVER=dummy
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
failed=0

# One bar at 60 BPM (176400 frames) of the kit through the delay, with swing,
# reverb, a chance step and a ratchet: everything the mix does is in the take.
{
    printf '%s\n' "swing 58" "bpm 60" "fx 5 0.83" "bars 1" "current 1" "songmode 0"
    printf '%s\n' "pattern 1 1" x...x...x...x... ....x.......x... x.x.x.x.x.x.x.xx
    for _ in $(seq 13); do echo ................; done
    printf '%s\n' "step 1 3 3 70 50 1 1 2 0 0" "step 1 2 13 120 100 1 1 3 4 0"
} >"$T/project.txt"
cp "$T/project.txt" "$T/roomy/pattern.txt"

run_x() {  # WHICH
    xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash "$(readlink -f "$0")" --inside-x \
        "$prog" "$x_close" "$x_pixel" "$1"
}

# ---- A card with room ----
run_x roomy || failed=1
take=$T/roomy/samples/resample/res-001.wav
"$render" --game "$T/roomy" --project "$T/project.txt" --loops 1 --fx 5 --fx-x 0.83 --fx-y 0.5 "$T/render.wav" 2>"$T/render.err" ||
    { echo "FAIL - tumble-render failed:"; cat "$T/render.err"; failed=1; }
if [ -f "$take" ] && [ -f "$T/render.wav" ]; then
    python3 - "$take" "$T/render.wav" <<'EOF' || failed=1
import array, sys, wave
LOOP = 176400  # one bar at 60 BPM
with wave.open(sys.argv[1]) as w:
    assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (44100, 1, 2), "not 44100 Hz mono 16-bit"
    take = array.array("h", w.readframes(w.getnframes()))
with wave.open(sys.argv[2]) as w:
    both = array.array("h", w.readframes(w.getnframes()))
# The take hears the two channels averaged, as a C integer division would.
heard = [int((both[2 * i] + both[2 * i + 1]) / 2) for i in range(len(both) // 2)]
ok = True
if len(take) == LOOP:
    print("ok - the take is one loop long (%d frames)" % LOOP)
else:
    print("FAIL - the take is %d frames, the loop %d" % (len(take), LOOP)); ok = False
differ = [i for i in range(min(len(take), len(heard))) if take[i] != heard[i]]
loud = sum(1 for v in take if abs(v) > 2000)
if not differ and loud > 1000:
    print("ok - the take is tumble-render's first loop, frame for frame")
else:
    print("FAIL - %d frames differ from tumble-render's first loop (the first at %s), %d loud"
          % (len(differ), differ[0] if differ else "-", loud)); ok = False
sys.exit(0 if ok else 1)
EOF
fi
left=$(files_in "$T/roomy/samples" | grep -v "/res-00[12].wav$")
if [ -z "$left" ]; then echo "ok - the cancelled takes left no file"; else echo "FAIL - left: $left"; failed=1; fi
if grep -qx "sample 2 resample/res-002.wav" "$T/roomy/pattern.txt"; then
    echo "ok - the project written at quit has the last take on pad A2"
else
    echo "FAIL - the project written at quit does not name the take on pad 2:"
    grep "^sample\|^empty" "$T/roomy/pattern.txt" | head -n 4
    failed=1
fi

# ---- A full card: a filesystem of its own with 64 KiB left, room for the
# project at quit but not for a take (344 KiB) or a bounce ----
mount -t tmpfs -o size=1m tmpfs "$T/full" || { echo "FAIL - can't mount the small card"; exit 1; }
mkdir -p "$T/full/samples"
cp "$T/project.txt" "$T/full/pattern.txt"
dd if=/dev/zero of="$T/full/filler" bs=4k count=$((1024 / 4 - 16 - 2)) status=none
run_x full || failed=1
left=$(files_in "$T/full/samples")
if [ -z "$left" ]; then echo "ok - the full card: no take, no bounce, no temporary file"; else echo "FAIL - left on the full card: $left"; failed=1; fi
if grep -qx "bpm 60" "$T/full/pattern.txt" && grep -qx "step 1 2 13 120 100 1 1 3 4 0" "$T/full/pattern.txt" &&
    [ -z "$(find "$T/full" -name '*.tmp*')" ]; then
    echo "ok - the full card still has its project"
else
    echo "FAIL - the full card's project is gone or broken"; failed=1
fi
exit "$failed"
