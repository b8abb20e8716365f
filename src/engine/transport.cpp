// transport.cpp — engine start-up, the engine lock, and the transport operations.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

Engine eng;
int (*engine_midi_out)(const uint8_t* bytes, int count) = nullptr;
int (*engine_port_out)(int slot, const uint8_t* bytes, int count) = nullptr;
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
    live_clear();
    // A second call (tests) must not leak the previous pads' sounds.
    for (Pad& p : eng.pads) free_sound(p.data);
    std::free(preview.data);
    preview = Pad{};
    engine_reset_dsp();
    resample_reset();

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
    eng.work.len = 16;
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
        for (int s = 0; s < 16; s++) eng.work.grid[t][s] = DEMO_ROWS[t][s] == 'x';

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
    engine_latency_output_bt(engine_output_is_bt());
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

// A hit recorded `back` frames before the next frame to be made: on the
// nearer step, a hit in the second half belonging to the next one.
static void record_hit(int pad, int velocity, double back) {
    int s = eng.step;
    double pos = eng.step_pos - back;
    for (int guard = 0; pos < 0 && guard < 2 * N_STEPS; guard++) {
        s = (s + eng.work.len - 1) % eng.work.len;
        pos += step_length(s);
    }
    if (pos > step_length(s) / 2) s = (s + 1) % eng.work.len;
    // A track of its own length or speed: the nearer of its own steps.
    if (track_nearer_step(pad, back) >= 0) s = track_nearer_step(pad, back);
    eng.work.grid[pad][s] = 1;
    eng.work.detail[pad][s].vel = static_cast<int8_t>(std::clamp(velocity, STEP_VEL_MIN, STEP_VEL_MAX) - STEP_VEL_PLAIN);
    sound_live_record(pad, s);
}

void engine_hit(int pad, int velocity) {
    if (pad < 0 || pad >= N_PADS) return;
    fire(pad);
    if (!eng.playing || !eng.rec_on) return;
    record_hit(pad, velocity, 0);
}

// Hits by hand waiting for their frame, soonest first in the order played:
// a pad's (note -1), or a key of the FM-1 playing a pad.
struct LiveHit {
    int64_t frame;
    int pad;
    int note, velocity;
};
constexpr int N_LIVE = 64;
static LiveHit live[N_LIVE];
static int n_live = 0;
int64_t live_due = INT64_MAX;

// The frame asked for a buffer's length and a millisecond after the stamp: a
// buffer that begins after the stamp makes it, so it is heard the device's
// latency and that long after the press, whenever in a buffer the press came.
static constexpr double LIVE_MARGIN_S = 0.001;

int64_t live_frame(double stamp) {
    const FrameMap* m = timing_map();
    if (stamp <= 0 || !m->ok) return mix_frame;
    double ahead = static_cast<double>(m->n) / RATE + LIVE_MARGIN_S;
    double f = std::ceil(frame_map_frame(m, stamp + ahead));
    if (!(f > static_cast<double>(mix_frame))) return mix_frame;
    // (beyond a second ahead the map is not to be believed: now)
    if (f > static_cast<double>(mix_frame) + RATE) return mix_frame;
    return static_cast<int64_t>(f);
}

double live_heard_back(double stamp) {
    const FrameMap* m = timing_map();
    if (stamp <= 0 || !m->ok) return 0;
    double heard = frame_map_frame(m, stamp - frame_map_latency(m));
    double back = static_cast<double>(mix_frame) - heard;
    return back > 0 && back < RATE ? back : 0;
}

static void live_sound(const LiveHit& h) {
    if (h.note < 0)
        fire(h.pad);
    else
        fm_key_sound(h.note, h.velocity);
}

// Now when its frame is made already (or no room is left), else on its frame.
static void live_put(const LiveHit& h) {
    if (h.frame <= mix_frame || n_live == N_LIVE) {
        live_sound(h);
        return;
    }
    int i = n_live++;
    while (i > 0 && live[i - 1].frame > h.frame) {
        live[i] = live[i - 1];
        i--;
    }
    live[i] = h;
    live_due = live[0].frame;
}

void live_key(int note, int velocity, double stamp) { live_put(LiveHit{live_frame(stamp), -1, note, velocity}); }

void engine_hit_at(int pad, int velocity, double stamp) {
    if (pad < 0 || pad >= N_PADS) return;
    live_put(LiveHit{live_frame(stamp), pad, -1, 0});
    if (!eng.playing || !eng.rec_on) return;
    record_hit(pad, velocity, live_heard_back(stamp));
}

void live_fire_due(void) {
    int k = 0;
    while (k < n_live && live[k].frame <= mix_frame) live_sound(live[k++]);
    std::copy(live + k, live + n_live, live);
    n_live -= k;
    live_due = n_live ? live[0].frame : INT64_MAX;
}

void live_clear(void) {
    n_live = 0;
    live_due = INT64_MAX;
}

void engine_audition_step(int track, int step) {
    if (track < 0 || track >= N_PADS || step < 0 || step >= N_STEPS) return;
    const StepDetail& d = eng.work.detail[track][step];
    fire(track, d.vel, d.pitch, &d);
}

void engine_toggle_play(void) {
    eng.playing = !eng.playing;
    if (!eng.playing) {
        clock_stop();
        midi_byte(MIDI_STOP);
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
    eng.pat[c] = eng.work;
    if (eng.pat[p].len != 0) eng.work = eng.pat[p];
    else eng.pat[p] = eng.work;  // a never-used pattern starts as a duplicate of the one being left
    eng.queued = -1;
    eng.current = p;
    clock_fold(eng.work.len);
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
    for (int s = 0; s < N_STEPS; s++) engine_set_step(track, s, 0);
}

void engine_set_step(int track, int step, int on) {
    if (track < 0 || track >= N_PADS || step < 0 || step >= N_STEPS) return;
    eng.work.grid[track][step] = on != 0;
    if (!on) eng.work.detail[track][step] = StepDetail{};
}

// Everything a pattern holds for step `from`, on step `to` as well: each pad
// track's hit and its detail, the FM-1 track's notes and the effect's move.
static void copy_step(Pattern& pat, int from, int to) {
    for (int t = 0; t < N_PADS; t++) {
        pat.grid[t][to] = pat.grid[t][from];
        pat.detail[t][to] = pat.detail[t][from];
    }
    std::copy(std::begin(pat.fm_grid[from]), std::end(pat.fm_grid[from]), pat.fm_grid[to]);
    pat.fx_move[to] = pat.fx_move[from];
}

static void clear_step(Pattern& pat, int s) {
    for (int t = 0; t < N_PADS; t++) {
        pat.grid[t][s] = 0;
        pat.detail[t][s] = StepDetail{};
    }
    for (FmNote& n : pat.fm_grid[s]) n = FmNote{};
    pat.fx_move[s] = FxMove{};
}

void engine_set_bars(int b) {
    if (b < 1 || b > 4) return;
    int old = eng.work.len / 16;
    // A track of its own length keeps its steps, all of them, whatever the
    // pattern's length: what follows is the tracks that follow the pattern.
    Pattern& w = eng.work;
    bool own[N_PADS];
    Pattern kept;
    for (int t = 0; t < N_PADS; t++) own[t] = w.track_len[t] != 0;
    std::copy(&w.grid[0][0], &w.grid[0][0] + N_PADS * N_STEPS, &kept.grid[0][0]);
    std::copy(&w.detail[0][0], &w.detail[0][0] + N_PADS * N_STEPS, &kept.detail[0][0]);
    // Each new bar repeats the one before it, so growing 1 -> 4 repeats bar 1.
    for (int bar = std::max(old, 1); bar < b; bar++)
        for (int k = 0; k < 16; k++) copy_step(w, (bar - 1) * 16 + k, bar * 16 + k);
    for (int s = b * 16; s < N_STEPS; s++) clear_step(w, s);
    for (int t = 0; t < N_PADS; t++)
        if (own[t]) {
            std::copy(kept.grid[t], kept.grid[t] + N_STEPS, w.grid[t]);
            std::copy(kept.detail[t], kept.detail[t] + N_STEPS, w.detail[t]);
        }
    w.len = b * 16;
    // A track whose own length is the pattern's new one follows it from now on.
    for (int t = 0; t < N_PADS; t++)
        if (w.track_len[t] == w.len) w.track_len[t] = 0;
    if (eng.step >= w.len) clock_fold(16);
    tracks_sync();
}

double engine_step_len(int step) { return step_length(step); }

double engine_loop_len(void) {
    double total = 0;
    for (int s = 0; s < eng.work.len; s++) total += step_length(s);
    return total;
}
