# sandbox.sh — sourced first by the system-test scripts: runs the sourcing script
# again inside fresh network, process and mount namespaces, unless it already runs
# inside such a sandbox.
#
# Why each one:
# - network: the groovebox looks for its bridge by broadcast; nothing a test starts
#   may reach the local network, whoever launches the test (ctest, a shell, CI).
# - process: when ctest kills a test that ran out of time, --kill-child takes the
#   sandbox's first process down and the kernel then ends everything inside it,
#   daemonised sound servers and X servers included. Nothing outlives a test.
# - mount: a private /tmp, so parallel tests cannot race for the same X display
#   number or lock file, and every temp file goes away with the sandbox. The
#   directories already in the machine's /tmp stay visible in it (a build or a
#   clone may live there); only its X server sockets and lock files do not.
#
# Never runs the script unsandboxed: if unshare fails, the script ends with its error.

sandbox_only_loopback() {
    # /proc/self/net/dev lists the interfaces of this process's own network namespace.
    [ -r /proc/self/net/dev ] && ! tail -n +3 /proc/self/net/dev | grep -vq '^ *lo:'
}

# The private /tmp carries the id of the process namespace it was made for, so a
# script started inside the sandbox (under xvfb-run, say) knows it is in one.
sandbox_ready() {
    sandbox_only_loopback && [ "$(cat /tmp/.sandbox 2>/dev/null)" = "$(readlink /proc/self/ns/pid)" ]
}

if ! sandbox_ready; then
    if [ "$$" = 1 ] && sandbox_only_loopback; then
        # The first process of a fresh sandbox: give it its /tmp. The machine's
        # /tmp stays reachable through descriptor 9 while its directories are
        # mounted back in place.
        exec 9</tmp
        mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
        for sandbox_dir in /proc/self/fd/9/* /proc/self/fd/9/.[!.]*; do
            sandbox_name=${sandbox_dir##*/}
            [ -d "$sandbox_dir" ] && [ ! -L "$sandbox_dir" ] || continue
            case $sandbox_name in .*-unix) continue ;; esac
            mkdir "/tmp/$sandbox_name" || exit 1
            mount --no-canonicalize --bind "$sandbox_dir" "/tmp/$sandbox_name" 2>/dev/null && continue
            # Gone since the listing (a test running beside this one removed its
            # temp folder): nothing to carry over. Any other failure is one.
            if [ -e "$sandbox_dir" ]; then
                mount --no-canonicalize --bind "$sandbox_dir" "/tmp/$sandbox_name" || exit 1
            else
                rmdir "/tmp/$sandbox_name"
            fi
        done
        exec 9<&-
        readlink /proc/self/ns/pid >/tmp/.sandbox
    else
        if [ "$(id -u)" = 0 ]; then sandbox_user=""; else sandbox_user="--map-root-user"; fi
        # shellcheck disable=SC2086
        exec unshare --net $sandbox_user --pid --fork --kill-child --mount-proc bash "$0" "$@"
    fi
fi
export TMPDIR=/tmp
