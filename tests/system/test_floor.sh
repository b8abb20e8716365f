#!/bin/bash
# test_floor.sh CXX — the package's floor check (tools/floor.sh) against small
# programs built here with this machine's compiler, C library and SDL2: each
# breach must fail the check and name its cause, and a program within the
# floor must pass. The floors are this machine's where a case is not about them.
set -u
cxx=$1
floor="$(cd "$(dirname "$0")/../.." && pwd)/tools/floor.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
libs="libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6 libSDL2-2.0.so.0"
host_glibc=$(ldd --version | head -n 1 | grep -o '[0-9][0-9.]*$')
failed=0

# NAME|SOURCE|LINK|GLIBC FLOOR|SDL FLOOR|EXPECTED STATUS|TEXT THE REPORT HOLDS
while IFS='|' read -r name source link glibc sdl status expect; do
    [ -z "$name" ] && continue
    printf '#include <SDL.h>\n#include <stdlib.h>\n#include <zlib.h>\nint main(int argc, char **argv) { %s return 0; }\n' \
        "$source" >"$work/$name.cpp"
    # shellcheck disable=SC2086
    if ! "$cxx" -o "$work/$name" "$work/$name.cpp" $(sdl2-config --cflags) $link $(sdl2-config --libs) 2>"$work/$name.cc"; then
        echo "$name: does not build"; cat "$work/$name.cc"; failed=1; continue
    fi
    # shellcheck disable=SC2086
    "$floor" "$work/$name" "$glibc" "$sdl" $libs >"$work/$name.out" 2>&1
    got=$?
    if [ "$got" != "$status" ] || ! grep -q -- "$expect" "$work/$name.out"; then
        echo "$name: status $got (wanted $status), report lacks \"$expect\":"
        cat "$work/$name.out"
        failed=1
    fi
done <<CASES
within|SDL_Init(0); SDL_Quit();||$host_glibc|2.0.4|0|SDL functions of 2.0.0 or earlier
newer_sdl|SDL_AudioSpec s; SDL_GetAudioDeviceSpec(0, 0, &s);||$host_glibc|2.0.4|1|SDL_GetAudioDeviceSpec, new in SDL 2.0.16
newer_glibc|return (int)arc4random();||2.34|2.0.4|1|needs GLIBC_2.36 (above 2.34) for: arc4random
extra_library|return (int)zlibVersion()[0];|-lz|$host_glibc|2.0.4|1|needs libz.so.1
CASES
exit "$failed"
