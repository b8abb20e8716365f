// follow.cpp — how closely the engine follows an external MIDI clock. A sender
// at 120 BPM whose ticks reach us with a uniform, seeded jitter, and a start two
// beats in, over 60 s of engine time. Ticks are handed over between 512-frame
// buffers as the bridge's thread and the audio callback take turns at the lock:
// each tick before the buffer whose time span holds its arrival.
//
// Not a timing: the figures are errors, measured at the start of every buffer
// once two beats have passed since the start. The tempo error is |ext_bpm - 120|;
// the position error is the engine's position (step + step_pos / L) against the
// one the sender's true, unjittered tick times imply, in ms. The run is seeded,
// so the figures repeat exactly.
#include <cmath>
#include <cstdint>

#include "bench.h"
#include "engine/internal.h"

namespace {

constexpr int BUFFER = 512;
constexpr double BUFFER_MS = BUFFER * 1000.0 / RATE;
constexpr double BPM = 120;
constexpr double TICK_MS = 60000 / BPM / 24;
constexpr double STEP_MS = 6 * TICK_MS;
constexpr double BEAT_MS = 24 * TICK_MS;
constexpr double RUN_MS = 60000;
constexpr double FIRST_MS = 50;      // the sender's tick 0, a little after the engine's time 0
constexpr long START_TICK = 48;      // the sender's start, two beats into its clock
constexpr double SETTLE_MS = 2 * BEAT_MS;

struct SyncErrors {
    double tempo_sum = 0, tempo_worst = 0;
    double pos_sum = 0, pos_worst = 0;
    long samples = 0;
};

// xorshift32, mapped to [-1, 1).
double wobble(uint32_t* x) {
    *x ^= *x << 13;
    *x ^= *x >> 17;
    *x ^= *x << 5;
    return *x / 2147483648.0 - 1;
}

// The engine's own set-up builds the kit on the heap; the heap is watched only
// while the clock is followed.
SyncErrors simulate(double jitter_ms) {
    engine_setup(nullptr);
    engine_midi_out = nullptr;
    engine_input = nullptr;
    static int16_t out[2 * BUFFER];
    uint32_t seed = 0x2545F491;
    const double start_true = FIRST_MS + START_TICK * TICK_MS;
    long k = 0;
    double arrival = FIRST_MS + jitter_ms * wobble(&seed);
    SyncErrors err;
    heap_watch(1);
    for (long b = 0; b * BUFFER_MS < RUN_MS; b++) {
        double begin = b * BUFFER_MS;
        while (arrival < begin + BUFFER_MS) {
            if (k == START_TICK) engine_ext_start();  // sent just ahead of its tick
            engine_ext_tick(arrival);
            k++;
            arrival = FIRST_MS + k * TICK_MS + jitter_ms * wobble(&seed);
        }
        if (begin >= start_true + SETTLE_MS) {
            double tempo = std::fabs(eng.ext_bpm - BPM);
            double loop = eng.work.len;
            double ideal = std::fmod((begin - start_true) / STEP_MS, loop);
            double pos = eng.step + eng.step_pos / step_length(eng.step);
            double d = std::fmod(pos - ideal, loop);
            if (d > loop / 2) d -= loop;
            if (d < -loop / 2) d += loop;
            double ms = std::fabs(d) * STEP_MS;
            err.tempo_sum += tempo;
            err.pos_sum += ms;
            if (tempo > err.tempo_worst) err.tempo_worst = tempo;
            if (ms > err.pos_worst) err.pos_worst = ms;
            err.samples++;
        }
        engine_mix(out, BUFFER);
    }
    heap_watch(0);
    return err;
}

}  // namespace

void bench_sync(benchmark::State& state, double jitter_ms) {
    SyncErrors err;
    long before = heap_calls();
    for (auto _ : state) err = simulate(jitter_ms);
    check_heap(state, "following the clock", heap_calls() - before);
    if (err.samples == 0 || eng.playing == 0 || eng.ext_bpm == 0) {
        state.SkipWithError("the engine never followed the clock");
        return;
    }
    state.counters["tempo_mean"] = err.tempo_sum / err.samples;
    state.counters["tempo_worst"] = err.tempo_worst;
    state.counters["pos_mean_ms"] = err.pos_sum / err.samples;
    state.counters["pos_worst_ms"] = err.pos_worst;
}
