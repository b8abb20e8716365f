// capture.cpp — the cost of the FM-1 input on the audio path: the mixer calls
// fm1_pull once for every output frame, monitoring or not, so its cost is paid
// 44100 times a second. Figures are per call; every 512 calls the capture side
// refills the ring with a block (outside the timing), so it stays primed as it
// does when both devices run.
#include "bench.h"
#include "engine/engine.h"
#include "fm1/capture_internal.h"
#include "fm1/fm1.h"

namespace {

constexpr int BUFFER = 512;
// SDL numbers its open devices from 1, a few at a time: this one is never real,
// so the capture runs its usual paths with no device behind it.
constexpr uint32_t NO_DEVICE = 0x7ffff001;

float block[2 * BUFFER];

void capture_block(void) { cap_cb(nullptr, reinterpret_cast<uint8_t*>(block), static_cast<int>(sizeof block)); }

}  // namespace

void bench_fm1_pull(benchmark::State& state, int monitoring) {
    for (int i = 0; i < 2 * BUFFER; i++) block[i] = 0.25f * static_cast<float>(i % 97) / 97.0f;
    capture_reset();
    capture_pretend_open(NO_DEVICE);
    if (monitoring && !fm1_monitor(1)) {
        state.SkipWithError("monitoring would not start");
        return;
    }
    // Three buffers in: past the priming level, so every pull takes a sample.
    for (int b = 0; b < 3; b++) capture_block();

    long heap_before = heap_calls();
    float sum = 0;
    int left = BUFFER;
    heap_watch(1);
    for (auto _ : state) {
        if (--left == 0) {
            state.PauseTiming();
            heap_watch(0);
            capture_block();
            heap_watch(1);
            state.ResumeTiming();
            left = BUFFER;
        }
        sum += fm1_pull();
    }
    heap_watch(0);
    benchmark::DoNotOptimize(sum);
    int primed = capture_primed();
    capture_reset();
    check_heap(state, "fm1_pull", heap_calls() - heap_before);
    if (monitoring && !primed) state.SkipWithError("the ring ran dry");
}
