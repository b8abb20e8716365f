// Included ahead of every file of the packaged builds (cmake/old-root.cmake).
// glibc 2.27 and 2.29 gave these maths functions new versions that skip the
// old error-reporting wrappers; the results are the same. Binding each call to
// the version every glibc of the architecture has lets the binary start on
// firmware with an older C library.
#pragma once
#if defined(__aarch64__)
#define TUMBLE_GLIBC_BASE "GLIBC_2.17"
#elif defined(__x86_64__)
#define TUMBLE_GLIBC_BASE "GLIBC_2.2.5"
#endif
#ifdef TUMBLE_GLIBC_BASE
__asm__(".symver pow, pow@" TUMBLE_GLIBC_BASE);
__asm__(".symver expf, expf@" TUMBLE_GLIBC_BASE);
__asm__(".symver powf, powf@" TUMBLE_GLIBC_BASE);
__asm__(".symver log2f, log2f@" TUMBLE_GLIBC_BASE);
__asm__(".symver exp2f, exp2f@" TUMBLE_GLIBC_BASE);
#endif
