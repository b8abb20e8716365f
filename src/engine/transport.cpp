// transport.cpp — engine start-up, the engine lock, and the transport operations.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

Engine eng;
int (*engine_midi_out)(const uint8_t* bytes, int count) = nullptr;
float (*engine_input)(void) = nullptr;

char sample_dir[PATH_LEN];
char game_dir_copy[PATH_LEN];
SDL_mutex* mutex = nullptr;
void (*engine_lock_watch)(int taken) = nullptr;

// Who holds the lock through engine_lock, and how many times over (changed by
// the holder only). The audio callback takes the mutex itself: it does no file
// work, so it need not be seen.
static std::atomic<SDL_threadID> holder{0};
static int holds = 0;
static std::atomic<long> locked_file_work{0};

static void midi_byte(uint8_t b) { midi_out(&b, 1); }

// The demonstration beat: kick, snare and hat on the first three pads.
static const char* const DEMO_ROWS[3] = {
    "x.....x...x.....",
    "....x.......x...",
    "x.x.x.x.x.x.x.xx",
};

void engine_setup(const char* game_dir) {
    // A second call (tests) must not leak the previous pads' sounds.
    for (Pad& p : eng.pads) free_sound(p.data);
    std::free(preview.data);
    preview = Pad{};
    engine_reset_dsp();

    std::memset(&eng, 0, sizeof eng);
    if (game_dir) {
        std::snprintf(sample_dir, sizeof sample_dir, "%s/samples", game_dir);
        std::snprintf(game_dir_copy, sizeof game_dir_copy, "%s", game_dir);
    } else {
        std::snprintf(sample_dir, sizeof sample_dir, "%s/samples", ".");
        game_dir_copy[0] = '\0';
    }

    eng.fm_hit_age = 999;
    eng.song_len = 1;
    eng.swing = 50;
    eng.loop_len = 16;
    eng.roll_pad = -1;
    eng.fx_x = 0.5f;
    eng.fx_y = 0.5f;
    eng.queued = -1;
    eng.bpm = 92;
    eng.bend = 1.0f;
    for (int& age : eng.hit_age) age = 999;

    fm_track_reset();
    follow_reset();
    timing_reset();
    for (int i = 0; i < 49; i++) semitone[i] = std::pow(2.0, (i - 24) / 12.0);

    // No thread runs yet: the stage goes in place without the lock.
    Stage st{};
    stage_new(&st, 0);
    stage_install(&st);
    stage_release(&st);

    for (int t = 0; t < 3; t++)
        for (int s = 0; s < 16; s++) eng.grid[t][s] = DEMO_ROWS[t][s] == 'x';

    eng.in_gain = 2.0f;
    eng.po_sync = 0;
    eng.fm_dest = -1;

    if (!mutex) mutex = SDL_CreateMutex();
}

void engine_init(const char* game_dir) {
    engine_setup(game_dir);
    SDL_AudioDeviceID id = open_out(0);
    if (!id) return;  // no sound; editing and projects still work
    if (dev) SDL_CloseAudioDevice(dev);
    dev = id;
    dev_is_fm1 = 0;
    SDL_PauseAudioDevice(dev, 0);
}

void engine_lock(void) {
    SDL_LockMutex(mutex);
    if (holds++ > 0) return;
    holder.store(SDL_ThreadID(), std::memory_order_relaxed);
    if (engine_lock_watch) engine_lock_watch(1);
}

void engine_unlock(void) {
    if (--holds == 0) {
        if (engine_lock_watch) engine_lock_watch(0);
        holder.store(0, std::memory_order_relaxed);
    }
    SDL_UnlockMutex(mutex);
}

// Only this thread ever stores its own id, so a relaxed read answers for it.
int engine_lock_held(void) { return holder.load(std::memory_order_relaxed) == SDL_ThreadID(); }

void file_work(void) {
    if (engine_lock_held()) locked_file_work.fetch_add(1, std::memory_order_relaxed);
}

long file_work_locked(void) { return locked_file_work.load(std::memory_order_relaxed); }

void engine_play(int pad) { fire(pad); }

void engine_hit(int pad) {
    if (pad < 0 || pad >= N_PADS) return;
    fire(pad);
    if (!eng.playing || !eng.rec_on) return;
    // Quantise to the nearer step: a hit in the second half belongs to the next one.
    int s = eng.step;
    if (eng.step_pos > step_length(s) / 2) s = (s + 1) % eng.loop_len;
    eng.grid[pad][s] = 1;
}

void engine_toggle_play(void) {
    eng.playing = !eng.playing;
    if (!eng.playing) {
        clock_stop();
        midi_byte(0xFC);
        engine_fm_all_off();
        return;  // pad voices ring out
    }
    if (eng.song_mode && eng.song_len != 0) {
        eng.song_pos = 0;
        if (eng.song[0] != eng.current) switch_pattern(eng.song[0]);
    }
    clock_start();
}

void switch_pattern(int p) {
    if (p < 0 || p >= N_PATTERNS) return;
    int c = eng.current;
    std::memcpy(eng.pat_grid[c], eng.grid, sizeof eng.grid);
    std::memcpy(eng.fm_pat[c], eng.fm_grid, sizeof eng.fm_grid);
    eng.pat_len[c] = eng.loop_len;
    if (eng.pat_len[p] != 0) {
        std::memcpy(eng.grid, eng.pat_grid[p], sizeof eng.grid);
        std::memcpy(eng.fm_grid, eng.fm_pat[p], sizeof eng.fm_grid);
        eng.loop_len = eng.pat_len[p];
    } else {
        // A never-used pattern starts as a duplicate of the one being left.
        std::memcpy(eng.pat_grid[p], eng.grid, sizeof eng.grid);
        std::memcpy(eng.fm_pat[p], eng.fm_grid, sizeof eng.fm_grid);
        eng.pat_len[p] = eng.loop_len;
    }
    eng.queued = -1;
    eng.current = p;
    eng.step %= eng.loop_len;
}

void engine_queue_pattern(int p) {
    if (p < 0 || p >= N_PATTERNS) return;
    if (!eng.playing) {
        switch_pattern(p);
        return;
    }
    eng.queued = p == eng.current ? -1 : p;
}

void engine_clear_track(int track) {
    if (track < 0 || track >= N_PADS) return;
    std::memset(eng.grid[track], 0, sizeof eng.grid[track]);
}

void engine_set_bars(int b) {
    if (b < 1 || b > 4) return;
    int old = eng.loop_len / 16;
    // Each new bar repeats the one before it, so growing 1 -> 4 repeats bar 1.
    for (int bar = old; bar < b; bar++) {
        if (bar < 1) continue;
        int from = (bar - 1) * 16, to = bar * 16;
        for (int t = 0; t < N_PADS; t++) std::memcpy(&eng.grid[t][to], &eng.grid[t][from], 16);
        std::memcpy(&eng.fm_grid[to], &eng.fm_grid[from], 16 * sizeof eng.fm_grid[0]);
    }
    for (int t = 0; t < N_PADS; t++) std::memset(&eng.grid[t][b * 16], 0, N_STEPS - b * 16);
    std::memset(&eng.fm_grid[b * 16], 0, (N_STEPS - b * 16) * sizeof eng.fm_grid[0]);
    eng.loop_len = b * 16;
    if (eng.step >= eng.loop_len) eng.step %= 16;
}

double engine_step_len(int step) { return step_length(step); }

double engine_loop_len(void) {
    double total = 0;
    for (int s = 0; s < eng.loop_len; s++) total += step_length(s);
    return total;
}
