# Shared by the packaged builds: this machine's GCC 12, but the C library,
# SDL2 and GoogleTest of an older Debian root (tools/sysroot.sh), so the
# binary starts on old handheld firmware. Set TUMBLE_TRIPLE and TUMBLE_ROOT
# before including this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TUMBLE_TRIPLE})
set(CMAKE_SYSROOT ${TUMBLE_ROOT})
set(CMAKE_FIND_ROOT_PATH ${TUMBLE_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Headers: the compiler's own C++ and builtin headers, then the root's. The
# compiler's default list also holds this machine's newer C headers, whose
# symbol versions the old C library lacks, hence -nostdinc.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_dirs "${search}")
set(includes "-nostdinc")
foreach(dir ${cxx_dirs} "\n ${gcc_include}")
    string(STRIP "${dir}" dir)
    string(APPEND includes " -isystem ${dir}")
endforeach()
string(APPEND includes " -isystem ${TUMBLE_ROOT}/usr/include/${TUMBLE_TRIPLE} -isystem ${TUMBLE_ROOT}/usr/include")
# Binds the maths functions whose newer versions the old C library lacks to
# the versions every glibc of this architecture has (same results).
string(APPEND includes " -include ${CMAKE_CURRENT_LIST_DIR}/../src/compat/old_glibc.h")
set(CMAKE_C_FLAGS_INIT "${includes} -pthread -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${includes} -pthread -ffunction-sections -fdata-sections")

# Linking: the root's start-up files and libraries ahead of the compiler's
# defaults (which include this machine's newer C library). The C++ runtime is
# linked in; libgcc_s stays shared, because the static unwinder needs
# _dl_find_object from glibc 2.35. -pthread puts libpthread on the line, which
# the old headers' libstdc++ needs for its mutexes to lock; --gc-sections drops
# the runtime's unused arc4random path.
set(lib "${TUMBLE_ROOT}/lib/${TUMBLE_TRIPLE}")
set(usrlib "${TUMBLE_ROOT}/usr/lib/${TUMBLE_TRIPLE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-B${usrlib}/ -L${lib} -L${usrlib} -Wl,-rpath-link,${lib}:${usrlib} -pthread -static-libstdc++ -Wl,--gc-sections")
# Tells the project to add the small unit that stands in for what the old C
# library lacks (src/compat/old_glibc.cpp).
set(TUMBLE_OLD_GLIBC ON)
