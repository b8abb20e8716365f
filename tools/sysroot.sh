#!/bin/sh
# sysroot.sh ARCH ROOT — assembles an older Debian's C library, SDL2, libFLAC
# and GoogleTest for ARCH (arm64 or amd64) in the folder ROOT, so the packaged
# binaries are linked against what old handheld firmware still ships.
# sysroot.sh --resolve ARCH — prints a new package list for ARCH (to review
# and commit in tools/sysroot/), when the list must change.
#
# The packages and their exact versions are in tools/sysroot/RELEASE-ARCH.txt:
# the same list gives the same root. They come through apt from Debian's own
# archive, checked against its signed index; nothing else is downloaded.
# TUMBLE_DEBIAN_MIRROR names another Debian mirror (see the message below).
set -e
here=$(cd "$(dirname "$0")" && pwd)
release=bullseye
mirror=${TUMBLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the builds need: the C library and its headers, SDL2 with what it loads,
# GoogleTest (and GoogleMock, which its CMake files name) for the tests run
# under qemu, and libFLAC's and libogg's static libraries, linked in whole.
# The -dev packages are added on their own: libsdl2-dev's dependencies are the
# -dev packages of every SDL back end, not needed to link, and the FLAC and Ogg
# run-time libraries they would bring are in the root already (SDL's sound
# servers load them).
seeds="libc6-dev libsdl2-2.0-0 libgtest-dev libgmock-dev"
extra="libsdl2-dev libflac-dev libogg-dev"

resolve=0
if [ "${1:-}" = --resolve ]; then resolve=1; shift; fi
arch=${1:?usage: sysroot.sh [--resolve] arm64|amd64 [ROOT]}
list="$here/sysroot/$release-$arch.txt"

# apt with a state of its own: the machine's sources, preferences and installed
# packages play no part, and nothing is installed.
apt_state=${TMPDIR:-/tmp}/tumble-apt-$release-$arch
mkdir -p "$apt_state/lists/partial" "$apt_state/archives/partial" "$apt_state/empty"
: >"$apt_state/status"
echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg check-valid-until=no] $mirror $release main" \
    >"$apt_state/sources.list"
apt_private() {
    apt-get -q -o Dir::State="$apt_state" -o Dir::State::status="$apt_state/status" \
        -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state" \
        -o Dir::Cache::archives="$apt_state/archives" \
        -o Dir::Etc::SourceList="$apt_state/sources.list" -o Dir::Etc::SourceParts="$apt_state/empty" \
        -o Dir::Etc::Preferences="$apt_state/empty/none" -o Dir::Etc::PreferencesParts="$apt_state/empty" \
        -o APT::Architecture="$arch" -o APT::Architectures="$arch" -o APT::Install-Recommends=0 \
        -o Debug::NoLocking=1 "$@"
}
if ! apt_private update >"$apt_state/update.log" 2>&1 ||
    grep -q '^E:\|^W:.*\(Failed\|not have a Release\)' "$apt_state/update.log"; then
    cat "$apt_state/update.log" >&2
    cat >&2 <<EOF
sysroot: cannot read Debian $release for $arch from $mirror.
  If the network is up, $release has most likely left that mirror for Debian's
  archive of old releases. Build again with
    TUMBLE_DEBIAN_MIRROR=http://archive.debian.org/debian ./package
  The package list stays the same: the archive keeps every version.
EOF
    exit 1
fi

if [ "$resolve" = 1 ]; then
    echo "# Debian $release $arch packages for the packaged build's root (tools/sysroot.sh)."
    echo "# Made by: tools/sysroot.sh --resolve $arch"
    apt_private -s install $seeds | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p'
    for p in $extra; do
        apt_private -s install --no-install-recommends "$p" | sed -n "s/^Inst \($p\) (\([^ ]*\) .*/\1 \2/p"
    done
    exit 0
fi

root=${2:?usage: sysroot.sh ARCH ROOT}
# A root made from this very list is kept; any change to the list makes it anew.
stamp=$(cksum <"$list")
if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$stamp" ]; then exit 0; fi
echo "sysroot: assembling Debian $release $arch in $root"
rm -rf "$root"
mkdir -p "$root"
wanted=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/^\([^ ]*\) \([^ ]*\)$/\1=\2/' "$list")
# apt-get download checks each file against the signed index; it takes the
# versions as listed, without resolving anything again.
# shellcheck disable=SC2086
if ! (cd "$apt_state/archives" && apt_private download $wanted >"$apt_state/download.log" 2>&1); then
    cat "$apt_state/download.log" >&2
    echo "sysroot: a listed package version is not on $mirror (see above)." >&2
    echo "  Set TUMBLE_DEBIAN_MIRROR=http://archive.debian.org/debian if $release has left it." >&2
    exit 1
fi
for name in $wanted; do
    pkg=${name%%=*}
    ver=${name#*=}
    # Files are named with the version's ':' written as %3a.
    deb=$(ls "$apt_state/archives/${pkg}_$(echo "$ver" | sed 's/:/%3a/')_"*.deb)
    dpkg-deb -x "$deb" "$root"
done
# Links that point at /lib/... would lead the linker to this machine's own,
# newer libraries: point them inside the root instead.
find "$root" -type l | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
    /*)
        dir=$(dirname "${link#"$root"}")
        up=$(echo "$dir" | sed -e 's|/[^/]*|../|g' -e 's|/$||')
        [ "$dir" = / ] && up=.
        ln -sfn "$up$target" "$link"
        ;;
    esac
done
# SDL's CMake file names its folders from /usr: from its own place instead.
find "$root" -name sdl2-config.cmake | while read -r f; do
    sed -i 's|^set(prefix "/usr")|get_filename_component(prefix "${CMAKE_CURRENT_LIST_DIR}/../../../.." ABSOLUTE)|' "$f"
done
echo "$stamp" >"$root/.packages"
