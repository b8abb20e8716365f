// fm_track.cpp — the FM-1 note track: playback from the step clock, the notes it
// has sounding, the FM-1's own keys (keyed voices and live recording), and step
// entry, clearing and the choice of destination.
//
// fm_step and fm_off run on the audio thread inside the step clock; everything here
// works on fixed tables and allocates nothing.
#include <cmath>

#include "engine/internal.h"

FmOn fm_on[FM_ON_MAX];
uint8_t fm_held[128];
FmRec fm_rec[128];

void fm_track_reset(void) {
    for (FmOn& e : fm_on) e = FmOn{};
    for (uint8_t& h : fm_held) h = 0;
    for (FmRec& r : fm_rec) r = FmRec{-1, 0, 0};
}

static void send3(uint8_t status, int note, int vel) {
    if (!engine_midi_out) return;  // bookkeeping runs on, so the track stays whole if the FM-1 returns
    uint8_t b[3] = {static_cast<uint8_t>(status | eng.fm_ch), static_cast<uint8_t>(note),
                    static_cast<uint8_t>(vel)};
    midi_out(b, 3);
}

static void release_keys(int note) {
    for (KeyVoice& k : kv)
        if (k.active && k.note == note) k.released = 1;
}

// Ends entry i where it sounds now: on the FM-1, or as keyed voices on any pad.
static void fm_off(int i) {
    int n = fm_on[i].note;
    if (eng.fm_dest < 0)
        send3(MIDI_NOTE_OFF, n, 0);
    else
        release_keys(n);
    if (hit_log) hit_log_fm(n, 0);
    fm_on[i].note = 0;
}

static void key_on(int note, int velocity) {
    int p = eng.fm_dest;
    if (p < 0 || p >= N_PADS) return;
    const Pad& pad = eng.pads[p];
    if (!pad.data || pad.len < 2) return;

    // A free voice if there is one, else the one started longest ago.
    int v = -1;
    for (int k = 0; k < N_KEY_VOICES && v < 0; k++)
        if (!kv[k].active) v = k;
    if (v < 0) {
        v = 0;
        for (int k = 1; k < N_KEY_VOICES; k++)
            if (kv[k].age < kv[v].age) v = k;
    }

    KeyVoice& k = kv[v];
    k.note = note;
    k.pad = p;
    k.rate = std::pow(2.0, (note - 60 + pad.pitch) / 12.0);  // note 60 is the pad at its own pitch
    k.pos = static_cast<float>(pad.len - 1) * pad.start;
    double from = shape_start(k.shape, p, nullptr, static_cast<uint32_t>(note) << 8 | static_cast<uint32_t>(v));
    if (from > 0) k.pos += from * (static_cast<float>(pad.len - 1) * (pad.end - pad.start) - 1.0);
    k.env = 1.0f;
    k.vel = velocity / 127.0f;
    k.active = 1;
    k.released = 0;
    k.age = ++kv_clock;
    k.choke = 0;
    eng.hit_age[p] = 0;
    choke_group(p);
}

void fm_step(int step) {
    // Notes end even on a muted track, so nothing hangs on the FM-1.
    for (int i = 0; i < FM_ON_MAX; i++) {
        if (fm_on[i].note == 0) continue;
        if (--fm_on[i].steps_left == 0) fm_off(i);
    }
    if (eng.fm_mute) return;

    for (const FmNote& slot : eng.work.fm_grid[step]) {
        int n = slot.note;
        if (n == 0 || fm_held[n]) continue;  // a key held on the FM-1 is not replayed
        int free = -1;
        for (int j = 0; j < FM_ON_MAX; j++) {
            if (fm_on[j].note == n) fm_off(j);  // a note is never doubled
            if (fm_on[j].note == 0) free = j;
        }
        if (free < 0) {
            free = 0;
            fm_off(0);
        }
        int vel = slot.vel ? slot.vel : 100;
        if (eng.fm_dest < 0)
            send3(MIDI_NOTE_ON, n, vel);
        else
            key_on(n, vel);
        if (hit_log) hit_log_fm(n, vel);
        eng.fm_hit_age = 0;
        fm_on[free].note = static_cast<uint8_t>(n);
        fm_on[free].steps_left = slot.len ? slot.len : 1;
    }
}

// Where play stood `back` frames before the next frame to be made (0: now):
// its step, that step's count since play began and the frames into it.
struct Played {
    int step;
    int64_t count;
    double pos;
};
static Played played_at(double back) {
    Played p{eng.step, step_count, eng.step_pos - back};
    for (int guard = 0; p.pos < 0 && p.count > 0 && guard < 2 * N_STEPS; guard++) {
        p.step = (p.step + eng.work.len - 1) % eng.work.len;
        p.count--;
        p.pos += step_length(p.step);
    }
    return p;
}

// Play time in steps since play began, counting the fraction of the step sounding `back` frames ago.
static double steps_at(double back) {
    Played p = played_at(back);
    return static_cast<double>(p.count) + p.pos / step_length(p.step);
}

static void record_down(int note, int velocity, double back) {
    Played p = played_at(back);
    double at = static_cast<double>(p.count);
    int s = p.step;
    // A key in the second half of a step belongs to the next one.
    if (p.pos > step_length(p.step) / 2) {
        s = (s + 1) % eng.work.len;
        at += 1;
    }
    FmNote* slots = eng.work.fm_grid[s];
    int k = -1;
    for (int i = 0; i < 4 && k < 0; i++)
        if (slots[i].note == note) k = i;
    for (int i = 0; i < 4 && k < 0; i++)
        if (slots[i].note == 0) k = i;
    if (k < 0) k = 3;
    slots[k] = FmNote{static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), 1};
    fm_rec[note] = FmRec{s, k, at};
}

static void record_up(int note, double back) {
    FmRec r = fm_rec[note];
    fm_rec[note].step = -1;
    if (r.step < 0 || !eng.playing) return;
    FmNote& slot = eng.work.fm_grid[r.step][r.slot];
    if (slot.note != note) return;  // overwritten or cleared while the key was down
    long held = std::lround(steps_at(back) - r.at);
    slot.len = static_cast<uint8_t>(held <= 0 ? 1 : held < eng.work.len ? held : eng.work.len);
}

void fm_key_sound(int note, int velocity) {
    if (eng.fm_dest < 0) return;  // at -1 the FM-1 sounds its own key
    if (velocity > 0)
        key_on(note, velocity);
    else
        release_keys(note);
}

void engine_fm_key(int note, int velocity, int channel) { engine_fm_key_at(note, velocity, channel, 0); }

void engine_fm_key_at(int note, int velocity, int channel, double stamp) {
    if (note < 1 || note > 127) return;
    if (velocity <= 0) {
        fm_held[note] = 0;
        if (eng.fm_dest >= 0) live_key(note, 0, stamp);
        record_up(note, live_heard_back(stamp));
        return;
    }
    // Answer on the channel the FM-1 plays on. Only a real channel is taken: any
    // other value would turn the status byte of every later note into another message.
    if (channel >= 0 && channel <= 15) eng.fm_ch = channel;
    if (velocity > 127) velocity = 127;  // a slot's byte holds MIDI velocities only
    eng.fm_last_note = note;
    fm_held[note] = 1;
    eng.fm_hit_age = 0;
    if (eng.fm_dest >= 0) live_key(note, velocity, stamp);  // at -1 the FM-1 sounds its own key
    fm_rec[note].step = -1;
    // Recorded where play stood as the key was heard to go down.
    if (eng.playing && eng.rec_on) record_down(note, velocity, live_heard_back(stamp));
}

void engine_fm_all_off(void) {
    for (int i = 0; i < FM_ON_MAX; i++)
        if (fm_on[i].note != 0) fm_off(i);
}

void engine_fm_clear(void) {
    for (auto& slots : eng.work.fm_grid)
        for (FmNote& n : slots) n = FmNote{};
}

// Step entry: an occupied step is emptied; an empty one gets the last key played.
void engine_fm_toggle_step(int step) {
    if (step < 0 || step >= N_STEPS) return;
    FmNote* slots = eng.work.fm_grid[step];
    bool any = false;
    for (int k = 0; k < 4; k++) any |= slots[k].note != 0;
    if (any) {
        for (int k = 0; k < 4; k++) slots[k] = FmNote{};
    } else if (eng.fm_last_note != 0) {
        slots[0] = FmNote{static_cast<uint8_t>(eng.fm_last_note), 100, 1};
    }
}

// Keys and track to the FM-1 (-1) or a pad 0..15; anything else is the FM-1.
// Sounding notes end where they were sent before the destination moves.
void engine_fm_set_dest(int dest) {
    engine_fm_all_off();
    eng.fm_dest = dest >= -1 && dest <= 15 ? dest : -1;
    for (KeyVoice& k : kv) k.released = 1;
}
