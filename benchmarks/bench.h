// bench.h — what the benchmark files share: the benchmarks themselves, the
// heap-call counter, and how a benchmark states the audio one iteration handles.
//
// Every benchmark runs on the main thread with no audio device open, so it is
// the only user of the engine and takes no lock.
#pragma once

#include <benchmark/benchmark.h>

#include "heap_watch.h"

void bench_mix_demo(benchmark::State& state);
void bench_mix_worst(benchmark::State& state);
void bench_build_kit(benchmark::State& state);

// Seconds of audio that one iteration produces; the figure printer divides it by
// the wall time of one iteration to give "x real time".
inline void set_audio_seconds(benchmark::State& state, double seconds) {
    state.counters["audio_s"] = seconds;
}
