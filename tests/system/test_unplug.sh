#!/bin/bash
# test_unplug.sh TUMBLE_DRUM — run by with_pulse.sh with sinks rk817=rk817 and
# spk=Speaker. The real program starts on the codec; the codec's sink is then
# removed, as when a device goes away, and the sound must move to the other
# device at once, without a restart.
#
# The default device is made to fail (PULSE_SINK names no sink), so the program
# reaches the codec by its device walk; see test_output.cpp.
. "$(dirname "$0")/sandbox.sh"

prog=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/game" "$T/battery"
export TUMBLE_SYSTEM_JSON=$T/system.json TUMBLE_BATTERY_DIR=$T/battery
export SDL_VIDEODRIVER=dummy PULSE_SINK=no-such-sink

streams_on() {  # SINK: playback streams the server has on it
    local index
    index=$(pactl list short sinks | awk -v n="$1" '$2 == n { print $1 }')
    pactl list short sink-inputs | awk -v i="$index" '$2 == i' | wc -l
}

until_true() {  # SECONDS CMD...: polls CMD until it succeeds
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# How long a step may take before it counts as never: generous, for sanitized
# code on a loaded machine; a working program takes a fraction of a second.
WAIT=30

fail() {
    echo "FAIL - $1"
    echo "--- its standard error:"
    cat "$T/err"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
}

keepalive_spk=$(streams_on spk)
(cd "$T" && exec timeout -k 5 180 "$prog" "$T/game" 2>"$T/err") &
pid=$!

until_true "$WAIT" grep -qx 'audio: rk817: ok' "$T/err" || fail "never opened the codec"
until_true "$WAIT" test "$(streams_on rk817)" -gt 1 || fail "no stream on the codec's sink"

module=$(pactl list short modules | awk '/sink_name=rk817/ { print $1 }')
pactl unload-module "$module"

until_true "$WAIT" grep -qx 'audio: Speaker: ok' "$T/err" || fail "did not fall back to the other device"
until_true "$WAIT" test "$(streams_on spk)" -gt "$keepalive_spk" || fail "no stream on the other device's sink"
echo "ok - falls back to another device when its own goes away"

kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGTERM, wanted 0"
echo "ok - quits with 0 after the swap"
