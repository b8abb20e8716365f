#!/bin/bash
# loopback.sh CMD... — runs CMD in network and process namespaces of its own, with
# the loopback interface up, for tests that talk UDP over 127.0.0.0/8 (the bridge
# link, tumble-bridge). The interface belongs to the private namespace, so nothing
# a test sends can leave the machine; the process namespace ends whatever CMD
# started when CMD ends or is killed.
#
# Lighter than sandbox.sh: no private /tmp, which these tests do not need and
# which costs a bind mount per folder of the machine's /tmp.
#
# Never runs CMD in the machine's own network: if unshare fails, or the namespace
# has an interface other than loopback, it ends with an error.

only_loopback() {
    # /proc/self/net/dev lists the interfaces of this process's own network namespace.
    [ -r /proc/self/net/dev ] && ! tail -n +3 /proc/self/net/dev | grep -vq '^ *lo:'
}

if [ "${LOOPBACK_SANDBOX:-}" != "$$" ]; then
    if [ "$(id -u)" = 0 ]; then user=""; else user="--map-root-user"; fi
    # In the new process namespace this script runs again as process 1.
    # shellcheck disable=SC2086
    exec env LOOPBACK_SANDBOX=1 unshare --net $user --pid --fork --kill-child --mount-proc bash "$0" "$@"
fi
unset LOOPBACK_SANDBOX
only_loopback || { echo "loopback.sh: not in a private network namespace" >&2; exit 1; }
ip link set lo up || exit 1
"$@"
