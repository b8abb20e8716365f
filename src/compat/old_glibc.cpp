// Linked into the packaged builds only (cmake/old-root.cmake): stand-ins for
// what the C++ runtime, built against glibc 2.36, and libFLAC, built against
// the root's 2.31, expect of the C library. All are hidden, so no shared
// library sees them.
#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

// The runtime reads __libc_single_threaded (new in 2.32) to skip atomic
// reference counts while one thread runs. This copy says "never single
// threaded", so it always uses atomics, which is always correct.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// std::random_device's arc4random path (2.36). The program never uses it and
// the linker drops that path, but the name must resolve first: without this the
// linker finds the arc4random of a library SDL loads and refuses the link.
// Nothing calls this one; should anything ever, it is still a correct one: 32
// bits from the kernel.
__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
    uint32_t value = 0;
    while (syscall(SYS_getrandom, &value, sizeof value, 0) != static_cast<long>(sizeof value)) {
    }
    return value;
}

// libFLAC.a, linked in whole, calls log (its encoder's half, which comes along
// in the same objects as the decoder), which the link would bind to the
// root's newest version, 2.29, that older firmware lacks. The build links a
// copy of it whose calls are renamed to this function (CMakeLists.txt), which
// passes them on to the version every glibc of the architecture has (the same
// results, as old_glibc.h says of the others). A function named log here
// instead would be the program's log for every library it loads.
__asm__(".symver log, log@" TUMBLE_GLIBC_BASE);
double log(double);
__attribute__((visibility("hidden"))) double tumble_old_log(double x) { return log(x); }
}
