# packages.sh — the Debian packages each script needs (sourced).
BUILD_PACKAGES="cmake make g++ pkg-config libsdl2-dev libflac-dev"
TEST_PACKAGES="$BUILD_PACKAGES libgtest-dev util-linux iproute2 xvfb xauth libx11-dev zlib1g-dev xdotool pulseaudio pulseaudio-utils libasound2-plugins python3 libx11-6 libxtst6 python3-mido sox"
# The rate converter's test compares its output with sox's own converter.
# The MIDI file's test reads the file back with a real reader, python3-mido.
# The timing at the edge (benchmarks/edge_timing.py) plays the real program behind
# a PulseAudio null sink on a virtual X display, pressing keys through XTEST;
# the benchmarks show a frame in a window on one (xvfb-run, which needs xauth).
BENCH_PACKAGES="$BUILD_PACKAGES libbenchmark-dev valgrind util-linux iproute2 python3 pulseaudio pulseaudio-utils xvfb xauth xdotool libx11-6 libxtst6"
# libFuzzer and the sanitizers' runtimes come with clang's compiler-rt; llvm
# brings the symbolizer that puts file and line into their reports.
FUZZ_PACKAGES="$BUILD_PACKAGES clang libclang-rt-14-dev llvm util-linux"
# The handheld's build: Debian's cross compilers; the older C library, SDL2 and
# GoogleTest it links against come from Debian's archive (tools/sysroot.sh).
# --check adds user-mode qemu and this machine's own arm64 SDL2 (multiarch).
PACKAGE_PACKAGES="$BUILD_PACKAGES crossbuild-essential-arm64 binutils util-linux debian-archive-keyring"
CHECK_PACKAGES="qemu-user libsdl2-2.0-0:arm64"

# Runs a command in a private network namespace, so nothing we start can reach
# the local network (the groovebox looks for its bridge by broadcast).
isolated() {
    if [ "$(id -u)" = 0 ]; then unshare -n "$@"; else unshare -rn "$@"; fi
}
