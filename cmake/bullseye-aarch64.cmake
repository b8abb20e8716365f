# The handheld's package: 64-bit ARM against Debian 11's root (glibc 2.31, SDL
# 2.0.14), which ./package assembles in build-sysroot/bullseye-arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(TUMBLE_TRIPLE aarch64-linux-gnu)
get_filename_component(TUMBLE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/bullseye-arm64 ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/old-root.cmake)
# ARM binaries that a build runs (test discovery) go through user-mode qemu and
# the root's own loader, told to look only in the root: qemu's -L alone falls
# back to this machine's arm64 libraries for any name the root lacks.
set(arm_libs ${TUMBLE_ROOT}/lib/aarch64-linux-gnu ${TUMBLE_ROOT}/usr/lib/aarch64-linux-gnu
    ${TUMBLE_ROOT}/usr/lib/aarch64-linux-gnu/pulseaudio)
string(REPLACE ";" ":" arm_libs "${arm_libs}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 ${TUMBLE_ROOT}/lib/ld-linux-aarch64.so.1 --inhibit-cache --library-path ${arm_libs})
