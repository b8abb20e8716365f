// waiting.h — what the tests of the reader and sender threads (the FM-1's link,
// the controllers, the bridge's link) wait and look with: polls of the state
// waited for, with a deadline generous enough for a loaded machine running
// sanitized code, so nothing here measures time by sleeping; the engine state
// read under its lock; and the lines a thread has written counted.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "engine/engine.h"

// How long a test waits for something that must happen before it fails.
constexpr uint32_t WAIT_MS = 20000;

// Polls `cond` until it holds, for up to `ms`; whether it held.
template <class F>
bool wait_for(F cond, uint32_t ms = WAIT_MS) {
    uint32_t until = SDL_GetTicks() + ms;
    while (!cond()) {
        if (SDL_GetTicks() > until) return cond();
        SDL_Delay(2);
    }
    return true;
}

// What `f` returns, called with the engine lock held.
template <class F>
auto locked(F f) {
    engine_lock();
    auto r = f();
    engine_unlock();
    return r;
}

// How many times `line` occurs in `text`, overlapping ones included.
inline int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}
