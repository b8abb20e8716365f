// rate_convert.cpp — the cost of bringing a 48 kHz recording to the engine's
// rate: the part of a load that grows with the file's length and its rate.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench.h"
#include "engine/internal.h"

namespace {

// The load benchmark's file: 10 s at 48 kHz, already mixed to mono.
constexpr int FILE_RATE = 48000;
constexpr int FILE_SECONDS = 10;

}  // namespace

void bench_rate_convert(benchmark::State& state) {
    std::vector<float> in(static_cast<size_t>(FILE_RATE) * FILE_SECONDS);
    for (size_t i = 0; i < in.size(); i++) in[i] = 0.4f * static_cast<float>(std::sin(2 * PI * 440.0 * i / FILE_RATE));
    int frames = 0;
    for (auto _ : state) {
        float* out = nullptr;
        if (!rate_convert(in.data(), static_cast<int>(in.size()), FILE_RATE, &out, &frames)) {
            state.SkipWithError("rate_convert refused the sound");
            break;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    if (frames != RATE * FILE_SECONDS) state.SkipWithError("the sound came out the wrong length");
    set_audio_seconds(state, FILE_SECONDS);
}
