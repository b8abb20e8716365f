// fixture.cpp — the engine test fixture.
#include "fixture.h"

#include <cstdlib>
#include <cstring>

// Gives each test a newly set up engine whose MIDI output is logged in sent, stamped from the
// frame counter that rendering advances.
std::vector<SentByte> sent;
long scene_frame = 0;

// Returns count to report the whole message as taken.
static int capture_midi(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) sent.push_back({bytes[i], scene_frame});
    return count;
}

void EngineTest::SetUp() {
    engine_setup(nullptr);
    engine_midi_out = capture_midi;
    engine_input = nullptr;
    // Both globals outlive a test, so they are reset here.
    sent.clear();
    scene_frame = 0;
}

void EngineTest::TearDown() { engine_midi_out = nullptr; }

std::vector<int16_t> render(long frames, int block) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (long at = 0; at < frames; at += block) {
        long n = frames - at < block ? frames - at : block;
        engine_mix(&out[static_cast<size_t>(at) * 2], static_cast<int>(n));
        scene_frame += n;
    }
    return out;
}

void blank_project(void) {
    for (int p = 0; p < N_PADS; p++) {
        std::free(eng.pads[p].data);
        // Cleared because set_pad frees the old pointer again; freeing null does nothing.
        eng.pads[p].data = nullptr;
        eng.pads[p].len = 0;
    }
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
}
