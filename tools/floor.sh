#!/bin/sh
# floor.sh BINARY GLIBC SDL LIBRARY... — checks that a packaged binary starts
# on a system with glibc GLIBC and SDL SDL: it asks for no C library symbol
# version above GLIBC, no shared library beyond the LIBRARY names, and no SDL
# function that SDL's headers say came after SDL. Prints what the binary needs
# and, for each breach, a line saying what and why; exits 1 on any breach.
# OBJDUMP and READELF name the binutils for the binary's architecture;
# SDL_HEADERS the folder of SDL2 headers that state each function's version.
set -e
bin=$1 glibc=$2 sdl=$3
shift 3
objdump=${OBJDUMP:-objdump}
readelf=${READELF:-readelf}
headers=${SDL_HEADERS:-/usr/include/SDL2}
breach=0

# "a b" when version a is above version b.
above() {
    [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

symbols=$("$objdump" -T "$bin")
versions=$(echo "$symbols" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V -u)
newest=$(echo "$versions" | tail -n 1)
for v in $versions; do
    if above "$v" "$glibc"; then
        echo "floor: $bin needs GLIBC_$v (above $glibc) for:" \
            $(echo "$symbols" | grep "(GLIBC_$v)" | awk '{print $NF}' | sort -u) >&2
        breach=1
    fi
done

needed=$("$readelf" -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in $needed; do
    ok=0
    for allowed in "$@"; do [ "$lib" = "$allowed" ] && ok=1; done
    if [ "$ok" = 0 ]; then
        echo "floor: $bin needs $lib, which old firmware may not have (allowed: $*)" >&2
        breach=1
    fi
done

# Each SDL function's first version, from the "\since" line of its comment.
since=$(awk '
    FNR == 1 || /^\/\*\*/ { since = ""; decl = 0 }
    /\\since This function is available since SDL [0-9]/ {
        match($0, /SDL [0-9]+\.[0-9]+\.[0-9]+/); since = substr($0, RSTART + 4, RLENGTH - 4); next }
    /extern DECLSPEC/ { decl = 1 }
    decl && since != "" && match($0, /SDL_[A-Za-z0-9_]+[ \t]*\(/) {
        name = substr($0, RSTART, RLENGTH); sub(/[ \t]*\($/, "", name)
        print name, since; since = ""; decl = 0; next }
    /;/ { decl = 0 }' "$headers"/*.h)
sdl_newest=0
for fn in $(echo "$symbols" | awk '/\*UND\*/ {print $NF}' | grep '^SDL_' | sort -u); do
    v=$(echo "$since" | awk -v f="$fn" '$1 == f {print $2}' | sort -V | head -n 1)
    if [ -z "$v" ]; then
        echo "floor: $bin calls $fn, whose first SDL version the headers in $headers do not state" >&2
        breach=1
    elif above "$v" "$sdl"; then
        echo "floor: $bin calls $fn, new in SDL $v (above $sdl)" >&2
        breach=1
    elif above "$v" "$sdl_newest"; then
        sdl_newest=$v
    fi
done

sdl_calls="SDL functions of $sdl_newest or earlier"
[ "$sdl_newest" = 0 ] && sdl_calls="no SDL function within the floor"
echo "$bin: $(wc -c <"$bin") bytes; glibc $newest or later ($(echo $versions | sed 's/\([0-9.]*\)/GLIBC_\1/g')), $sdl_calls"
echo "   shared libraries: $(echo $needed)"
echo "   other symbol versions: $(echo "$symbols" | grep -o '(\(GCC\|GLIBCXX\|CXXABI\)_[0-9.]*)' | tr -d '()' | sort -V -u | tr '\n' ' ')"
exit "$breach"
