#!/bin/bash
# test_exit.sh TUMBLE_DRUM TUMBLE_BRIDGE TUMBLE_VIRTUAL_FM1 — run by with_pulse.sh
# with sinks rk817=rk817 and fm1=FM-1. The real program ended the way a
# handheld's menu ends it: SIGTERM, and SIGKILL if it is still there a moment
# later. It plays, with everything that keeps a thread waiting up: the FM-1's
# MIDI plugged in (tumble-virtual-fm1), the bridge answering on loopback
# (tumble-bridge), the output on the codec and then on the FM-1. A change made
# just before the signal must be in the saved project, the FM-1 must get the
# stop byte, the program must have let go of its folder before the SIGKILL
# would come, and it must end by itself with status 0. How long it takes is
# measured by benchmarks/exit_time.py.
. "$(dirname "$0")/sandbox.sh"

# The SIGKILL's delay: about what firmware gives a program. A working program
# has saved and let go of its folder in a fraction of this, sanitized and on a
# loaded machine too.
KILL_AFTER=2
# How long a step may take before it counts as never: generous, for sanitized
# code on a loaded machine; a working program takes a fraction of a second.
WAIT=30
PORT=5999  # the sandbox's own loopback: nothing else listens

if [ "$1" = --inside-x ]; then  # runs under xvfb-run
    shift
    prog=$1 bridge=$2 vfm1=$3
    failed=0 runs=0

    until_true() {  # SECONDS CMD...: polls CMD until it succeeds
        local deadline=$((SECONDS + $1))
        shift
        while ! "$@"; do
            [ "$SECONDS" -lt "$deadline" ] || return 1
            sleep 0.05
        done
    }
    answered() { [ "$(grep -c 'answering' "$T/bridge.err")" -gt "$1" ]; }
    # After the start byte, the FM-1 has had a stop byte.
    stopped_after_start() { sed -n '/^start$/,$p' "$1" | grep -qx stop; }

    "$bridge" --port "$PORT" --seconds 600 </dev/null 2>"$T/bridge.err" &
    bridge_pid=$!

    run() {  # NAME ROUTE AUDIO_LINE
        local name=$1 route=$2 audio=$3 dir=$T/run$((++runs)) pid fm1_pid why="" asked
        mkdir -p "$dir/game"
        {
            printf 'bpm 120\nbars 1\nroute %s\ncurrent 1\nsongmode 0\n' "$route"
            for p in $(seq 16); do echo "empty $p"; done
            echo "pattern 1 1"
            for _ in $(seq 16); do echo "................"; done
        } >"$dir/game/pattern.txt"

        # Its standard input is held open: at its end the stand-in would quit.
        mkfifo "$dir/fm1.in"
        "$vfm1" "$dir" <"$dir/fm1.in" >"$dir/fm1.out" 2>&1 &
        fm1_pid=$!
        exec 7>"$dir/fm1.in"
        asked=$(grep -c answering "$T/bridge.err")

        # The default device is made to fail, so the program finds the codec by
        # its name (see test_output.cpp) and says so. Started directly, so that
        # the signals below reach it and no one else; a hang ends with the SIGKILL.
        (cd "$dir" && TUMBLE_ASOUND_CARDS=$dir/cards TUMBLE_SND_DIR=$dir/snd TUMBLE_BRIDGE=127.0.0.1:$PORT \
            PULSE_SINK=no-such-sink exec "$prog" "$dir/game" 2>"$dir/err" 7>&-) &
        pid=$!

        until_true "$WAIT" grep -q '^FM-1 plugged in' "$dir/fm1.out" || why="the stand-in FM-1 never plugged in"
        [ -z "$why" ] && { until_true "$WAIT" grep -q '^fm1: MIDI on ' "$dir/err" || why="it never found the FM-1"; }
        [ -z "$why" ] && { until_true "$WAIT" grep -qx "$audio" "$dir/err" || why="it never wrote \"$audio\""; }
        [ -z "$why" ] && { until_true "$WAIT" answered "$asked" || why="it never asked the bridge"; }
        if [ -z "$why" ]; then
            local wid
            wid=$(xdotool search --sync --name "^Tumble Drum$" | head -n 1)
            xdotool windowfocus --sync "$wid"
            # R1 + UP: one BPM more. Then START: the FM-1's start byte tells that
            # both were taken, in order.
            xdotool keydown --window "$wid" w key --window "$wid" Up keyup --window "$wid" w \
                key --window "$wid" Return
            until_true "$WAIT" grep -qx start "$dir/fm1.out" || why="the FM-1 never got the start byte"
        fi

        # Its folder is let go once it has saved and stopped its links: from then
        # on a SIGKILL would lose nothing. That is what KILL_AFTER bounds; the
        # rest of the way out (SDL closing its devices, a sanitizer's leak check)
        # only has to end by itself.
        local t0 t_free="" t_end="" now code
        t0=$(date +%s%N)
        kill -TERM "$pid"
        while :; do
            now=$(date +%s%N)
            if [ -z "$t_free" ] && { ! kill -0 "$pid" 2>/dev/null || flock -n "$dir/game/.tumble-drum.lock" true; }; then
                t_free=$now
            fi
            if ! kill -0 "$pid" 2>/dev/null; then
                t_end=$now
                break
            fi
            if [ -z "$t_free" ] && [ "$now" -gt $((t0 + KILL_AFTER * 1000000000)) ]; then break; fi
            if [ "$now" -gt $((t0 + WAIT * 1000000000)) ]; then break; fi
            sleep 0.01
        done
        [ -z "$t_end" ] && kill -KILL "$pid"
        wait "$pid"
        code=$?
        # The stand-in quits at the end of its input, and so prints all it got.
        exec 7>&-
        until_true "$WAIT" bash -c "! kill -0 $fm1_pid 2>/dev/null" || kill "$fm1_pid"
        wait "$fm1_pid"

        if [ -z "$why" ]; then
            if [ -z "$t_free" ]; then
                why="still holding its folder ${KILL_AFTER} s after SIGTERM: killed"
            elif [ -z "$t_end" ]; then
                why="still running ${WAIT} s after SIGTERM: killed"
            elif [ "$code" != 0 ]; then
                why="exit status $code after SIGTERM, wanted 0"
            elif ! grep -qx 'bpm 121' "$dir/game/pattern.txt"; then
                why="the saved project does not hold the change (bpm 121)"
            elif ! grep -qx "route $route" "$dir/game/pattern.txt"; then
                why="the saved project lost its route $route"
            elif ! stopped_after_start "$dir/fm1.out"; then
                why="the FM-1 never got the stop byte"
            fi
        fi
        if [ -z "$why" ]; then
            echo "ok - $name: saved, stop byte sent, folder free after $(((t_free - t0) / 1000000)) ms," \
                "ended with 0 after $(((t_end - t0) / 1000000)) ms"
        else
            echo "FAIL - $name: $why"
            echo "--- its standard error:"
            tail -n 20 "$dir/err"
            echo "--- the FM-1 got:"
            tail -n 5 "$dir/fm1.out"
            failed=1
        fi
    }

    run "playing on the codec" 0 "audio: rk817: ok"
    run "playing on the FM-1" 2 "audio: FM-1: ok"

    kill "$bridge_pid"
    wait "$bridge_pid"
    exit "$failed"
fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export T XDG_CACHE_HOME=$T/cache
export TUMBLE_SYSTEM_JSON=$T/none.json TUMBLE_BATTERY_DIR=$T/none
# The bridge link needs the sandbox's loopback interface.
ip link set lo up || exit 1
xvfb-run -a -s '-screen 0 1024x768x24 -noreset' bash "$(readlink -f "$0")" --inside-x \
    "$(readlink -f "$1")" "$(readlink -f "$2")" "$(readlink -f "$3")"
