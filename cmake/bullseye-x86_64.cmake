# The PC tarball: x86_64 against Debian 11's root (glibc 2.31, SDL 2.0.14),
# which ./package assembles in build-sysroot/bullseye-amd64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(TUMBLE_TRIPLE x86_64-linux-gnu)
get_filename_component(TUMBLE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/bullseye-amd64 ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/old-root.cmake)
