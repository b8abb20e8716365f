#!/bin/bash
# with_pulse.sh NAME=DESCRIPTION... -- CMD...
# Runs CMD against a private PulseAudio server whose only playback devices are
# null sinks named NAME, each listed by SDL under its DESCRIPTION (the name a
# user sees, and the one the output search matches). Returns CMD's status.
#
# CMD sees PULSE_SERVER, HOME and XDG_RUNTIME_DIR pointing at the private server,
# and SDL_AUDIODRIVER=pulseaudio so SDL cannot fall back to another driver. ALSA's
# default device plays through the server too (as on a desktop), for CMDs that
# choose SDL's alsa driver; no other ALSA device is defined.
. "$(dirname "$0")/sandbox.sh"

sinks=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sinks+=("$1"); shift; done
[ "$1" = "--" ] && shift
if [ ${#sinks[@]} = 0 ] || [ $# = 0 ]; then
    echo "usage: with_pulse.sh NAME=DESCRIPTION... -- CMD..." >&2
    exit 2
fi

D=$(mktemp -d) || exit 1
keepalive=()
stop_all() {
    # By recorded pid only: other servers may run on this machine.
    if [ ${#keepalive[@]} -gt 0 ]; then
        kill "${keepalive[@]}" 2>/dev/null
        wait "${keepalive[@]}" 2>/dev/null
    fi
    local server
    server=$(cat "$D/run/pulse/pid" 2>/dev/null)
    if [ -n "$server" ] && kill "$server" 2>/dev/null; then
        for _ in $(seq 50); do
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$D"
}
trap stop_all EXIT

mkdir -p "$D/home" "$D/run" && chmod 700 "$D/run"
export HOME=$D/home XDG_RUNTIME_DIR=$D/run PULSE_SERVER=unix:$D/native SDL_AUDIODRIVER=pulseaudio
unset PULSE_SINK
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"

# -n: no default.pa, so these sinks are the server's only devices.
modules=(-L "module-native-protocol-unix socket=$D/native auth-anonymous=1")
for s in "${sinks[@]}"; do
    modules+=(-L "module-null-sink sink_name=${s%%=*} rate=44100 channels=2 sink_properties=\"device.description='${s#*=}'\"")
done
pulseaudio --daemonize=yes -n --exit-idle-time=-1 --log-target="file:$D/pulse.log" "${modules[@]}" || {
    cat "$D/pulse.log" >&2
    exit 1
}

# Deadlines are generous: on a loaded machine the server can take seconds.
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
# A module that fails to load does not stop the server: check every sink is there.
have=$(pactl list short sinks 2>/dev/null | cut -f2)
for s in "${sinks[@]}"; do
    if ! grep -qx "${s%%=*}" <<<"$have"; then
        echo "with_pulse.sh: sink ${s%%=*} did not come up" >&2
        cat "$D/pulse.log" >&2
        exit 1
    fi
done

# An idle null sink stalls a new stream for up to 2 s; one silent stream per sink
# keeps each running, so the opens under test take their normal time.
for s in "${sinks[@]}"; do
    pacat -d "${s%%=*}" --latency-msec=10 --raw --format=s16le --rate=44100 --channels=2 /dev/zero &
    keepalive+=($!)
done
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(pactl list short sinks | grep -vc RUNNING)" = 0 ] && break
    sleep 0.1
done

"$@"
