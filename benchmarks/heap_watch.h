// heap_watch.h — counts heap calls (malloc, calloc, realloc, free, and so new and
// delete) made on any thread while watching is on. Switching it is two relaxed
// stores, cheap enough to wrap every measured call.
#pragma once

void heap_watch(int on);
long heap_calls(void);
