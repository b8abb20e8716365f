// project_store.cpp — new projects, and project files. Files are not written
// yet: loading and saving report failure so callers keep what they have.
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

int engine_load(const char*) { return 0; }
int engine_save(const char*) { return 0; }
int engine_save_text(char** text, int* len) {
    *text = nullptr;
    *len = 0;
    return 0;
}
int engine_write_file(const char*, const char*, int) { return 0; }

// A new project in place: sounds, patterns, song and FM-1 track start over;
// tempo, transport and the performance and FM-1 set-up carry on.
void engine_new(int empty) {
    for (PadVoice& v : voice) v.on = 0;
    for (int p = 0; p < N_PADS; p++) {
        std::free(eng.pads[p].data);
        eng.pads[p].data = nullptr;
        eng.sample[p][0] = '\0';
    }
    if (empty) {
        for (int p = 0; p < N_PADS; p++) empty_pad(p);
    } else {
        build_kit();
        if (game_dir_copy[0]) load_user_samples(game_dir_copy);
    }
    std::memset(eng.grid, 0, sizeof eng.grid);
    std::memset(eng.pat_grid, 0, sizeof eng.pat_grid);
    std::memset(eng.pat_len, 0, sizeof eng.pat_len);
    std::memset(eng.mute, 0, sizeof eng.mute);
    std::memset(eng.fm_grid, 0, sizeof eng.fm_grid);
    std::memset(eng.fm_pat, 0, sizeof eng.fm_pat);
    eng.fm_mute = 0;
    eng.fm_dest = -1;
    engine_fm_all_off();
    eng.queued = -1;
    eng.swing = 50;
    eng.loop_len = 16;
    eng.step %= 16;
    std::memset(eng.song, 0, sizeof eng.song);
    eng.song_len = 1;
    eng.song_pos = 0;
    eng.song_mode = 0;
    eng.current = 0;
}
