// fm_track.cpp — the FM-1 note track. Only the hooks the transport calls exist so
// far; the track plays nothing yet.
#include "engine/internal.h"

void fm_track_reset(void) {}
void fm_step(int) {}
void engine_fm_all_off(void) {}

void engine_fm_clear(void) {
    for (auto& slots : eng.fm_grid)
        for (FmNote& n : slots) n = FmNote{};
}

// Step entry: an occupied step is emptied; an empty one gets the last key played.
void engine_fm_toggle_step(int step) {
    if (step < 0 || step >= N_STEPS) return;
    FmNote* slots = eng.fm_grid[step];
    bool any = false;
    for (int k = 0; k < 4; k++) any |= slots[k].note != 0;
    if (any) {
        for (int k = 0; k < 4; k++) slots[k] = FmNote{};
    } else if (eng.fm_last_note != 0) {
        slots[0] = FmNote{static_cast<uint8_t>(eng.fm_last_note), 100, 1};
    }
}

// Keys and track to the FM-1 (-1) or a pad 0..15; anything else is the FM-1.
void engine_fm_set_dest(int dest) {
    engine_fm_all_off();
    eng.fm_dest = dest >= -1 && dest <= 15 ? dest : -1;
    for (KeyVoice& k : kv) k.released = 1;
}
