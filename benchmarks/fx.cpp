// fx.cpp — the cost of each performance effect on its own: one device buffer of
// drum hits through the selected effect, with the stick held off centre.
#include "bench.h"
#include "engine/internal.h"

namespace {

// The output device asks for 512 frames per callback (output.cpp).
constexpr int BLOCK = 512;
// Kick, snare and hat: the pads the demonstration beat plays.
constexpr int DEMO_PADS = 3;

float input[BLOCK];
float output[BLOCK];

// The opening of kick, snare and hat struck together, played again block after
// block. The voices cannot feed the effect here without the mixer's own cost, so
// the sum is taken once from the kit; it is loud from the first frame, so every
// filter, delay line and envelope has signal to work on and no state decays into
// denormals, which would make an effect look dearer than it is.
void fill_input(void) {
    for (int f = 0; f < BLOCK; f++) {
        float s = 0;
        for (int p = 0; p < DEMO_PADS; p++) {
            const Pad& pad = eng.pads[p];
            if (pad.len > 0) s += pad.data[f % pad.len];
        }
        input[f] = s;
    }
}

}  // namespace

void bench_fx(benchmark::State& state, int fx) {
    engine_setup(nullptr);  // the kit, and every effect's state cleared
    fill_input();
    eng.fx = fx;
    eng.fx_x = FX_STICK_X;
    eng.fx_y = FX_STICK_Y;
    long before = heap_calls();
    for (auto _ : state) {
        heap_watch(1);
        for (int f = 0; f < BLOCK; f++) output[f] = fx_process(input[f]);
        heap_watch(0);
        benchmark::ClobberMemory();
    }
    set_audio_seconds(state, static_cast<double>(BLOCK) / RATE);
    check_heap(state, fx_name(fx), heap_calls() - before);
}
