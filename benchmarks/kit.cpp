// kit.cpp — the cost of synthesising the built-in kit, which the groovebox does at
// start and for every new project with a kit.
#include <cstdlib>

#include "bench.h"
#include "engine/internal.h"

namespace {

// Frees the pads' sounds so the next build allocates afresh, as a new project
// does; returns how many frames they held.
long free_kit(void) {
    long frames = 0;
    for (Pad& pad : eng.pads) {
        frames += pad.len;
        std::free(pad.data);
        pad.data = nullptr;
        pad.len = 0;
    }
    return frames;
}

}  // namespace

void bench_build_kit(benchmark::State& state) {
    engine_setup(nullptr);
    long frames = free_kit();
    for (auto _ : state) {
        build_kit();
        state.PauseTiming();
        frames = free_kit();
        state.ResumeTiming();
    }
    set_audio_seconds(state, static_cast<double>(frames) / RATE);
}
