// heap_watch.cpp — replaces the C heap entry points for the whole benchmark
// process so that a measured call can be shown to allocate nothing. The real work
// stays with glibc's allocator through its __libc_ names.
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "heap_watch.h"

extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* ptr, size_t size) noexcept;
void __libc_free(void* ptr) noexcept;
}

namespace {

std::atomic<int> watching{0};
std::atomic<long> calls{0};

inline void seen(void) {
    if (watching.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void heap_watch(int on) { watching.store(on, std::memory_order_relaxed); }
long heap_calls(void) { return calls.load(std::memory_order_relaxed); }

extern "C" {

void* malloc(size_t size) noexcept {
    seen();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    seen();
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) noexcept {
    seen();
    return __libc_realloc(ptr, size);
}

void free(void* ptr) noexcept {
    if (ptr) seen();
    __libc_free(ptr);
}

}  // extern "C"
