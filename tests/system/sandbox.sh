# sandbox.sh — sourced first by the system-test scripts: runs the sourcing script
# again inside fresh network, process and mount namespaces, unless it already is
# the first process of such a sandbox.
#
# Why each one:
# - network: the groovebox looks for its bridge by broadcast; nothing a test starts
#   may reach the local network, whoever launches the test (ctest, a shell, CI).
# - process: when ctest kills a test that ran out of time, --kill-child takes the
#   sandbox's first process down and the kernel then ends everything inside it,
#   daemonised sound servers and X servers included. Nothing outlives a test.
# - mount: a private /tmp, so parallel tests cannot race for the same X display
#   number or lock file, and every temp file goes away with the sandbox.
#
# Never runs the script unsandboxed: if unshare fails, the script ends with its error.

sandbox_only_loopback() {
    # /proc/self/net/dev lists the interfaces of this process's own network namespace.
    ! tail -n +3 /proc/self/net/dev 2>/dev/null | grep -vq '^ *lo:' &&
        [ -r /proc/self/net/dev ]
}

if [ "$$" != 1 ] || ! sandbox_only_loopback; then
    if [ "$(id -u)" = 0 ]; then sandbox_user=""; else sandbox_user="--map-root-user"; fi
    # shellcheck disable=SC2086
    exec unshare --net $sandbox_user --pid --fork --kill-child --mount-proc bash "$0" "$@"
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
export TMPDIR=/tmp
