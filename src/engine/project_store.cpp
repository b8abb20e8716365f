// project_store.cpp — projects on the memory card: rendered into memory, written
// to a temporary file that is flushed to the card and then renamed over the old
// one, so a power cut leaves the old project or the new one, never a torn one.
// Also what a new project is.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

int engine_write_file(const char* path, const char* text, int len) {
    if (len < 0) return 0;
    char tmp[600];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = std::fopen(tmp, "wb");
    if (!f) return 0;
    bool whole = std::fwrite(text, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
    bool flushed = std::fflush(f) == 0;
    fsync(fileno(f));
    bool closed = std::fclose(f) == 0;
    // A failed write leaves the temporary file; the next save replaces it.
    if (!whole || !flushed || !closed) return 0;
    return std::rename(tmp, path) == 0;
}

int engine_save_text(char** text, int* len) {
    *text = nullptr;
    *len = 0;
    size_t size = 0;
    FILE* f = open_memstream(text, &size);
    if (!f) return 0;
    save_to(f);
    std::fclose(f);
    *len = static_cast<int>(size);
    return *text != nullptr;
}

int engine_save(const char* path) {
    char* text = nullptr;
    int len = 0;
    if (!engine_save_text(&text, &len)) return 0;
    int ok = engine_write_file(path, text, len);
    std::free(text);
    return ok;
}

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
        build_start_sounds(game_dir_copy[0] ? game_dir_copy : nullptr);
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
