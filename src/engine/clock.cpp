// clock.cpp — the audio callback and its frame loop, and the one owner of the
// beat: the swung sixteenth-note step clock, the MIDI clock to the FM-1 and the
// PO sync pulses, then voices, effect and master stage.
//
// Every phase is a double that keeps its fractional remainder, so long-run rates are
// exact. Each phase is compared before the frame is counted: an event is due in the
// first frame at or after its ideal time, counted from the frame in which play
// started. So at 120 BPM the steps begin at frames 0, 5513, 11025, 16538, ... and
// the steps, the 24 clocks a beat and the PO pulses share one grid.
//
// Nothing outside this file moves a phase, the step or the count of frames
// mixed. The transport starts and stops the beat here and folds the step into a
// shorter pattern, the follower asks for a move, a hold, a jump or a start again;
// each keeps the FM-1's count of clocks in step with the steps, and none ever
// takes the beat back, so no step plays twice and no clock is left out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/internal.h"

int po_pulse = -1;
int click_pos = -1;
float click_hz = 0;
int64_t step_count = 0;
int64_t mix_frame = 0;

static double clock_phase = 0;  // frames towards the next MIDI clock
static double po_phase = 0;     // frames towards the next PO pulse
// Frames for which the whole beat (steps, MIDI clock, PO pulses) still stands
// still, reckoned at a beat of hold_beat frames: a hold is musical time, so a
// new tempo stretches what is left of it.
static double hold = 0;
static double hold_beat = 0;
// Clocks sent since the start, its own included.
static int64_t clock_count = 0;
// While the MIDI clock is being realigned: the clocks still to send before the
// step that lands on a clock, and their spacing in frames; -1 otherwise.
static int squeeze_left = -1;
static double squeeze_len = 0;

// Atomic: the FM-1 capture thread reads the count without the lock, to start a
// loop take on the loop's first frame; it only ever compares, so relaxed will do.
void loop_count_bump(void) { __atomic_fetch_add(&eng.loop_count, 1, __ATOMIC_RELAXED); }
int engine_loop_count(void) { return __atomic_load_n(&eng.loop_count, __ATOMIC_RELAXED); }

constexpr int PO_PULSE_FRAMES = 220;   // 5 ms at +32000: what a Pocket Operator's sync input wants
constexpr int16_t PO_LEVEL = 32000;

static double tempo(void) { return eng.ext_bpm > 0 ? eng.ext_bpm : eng.bpm; }

static double beat_len(void) { return beat_frames(tempo()); }

static double step_length_at(int step, double beat) {
    double pair = beat * 0.5;
    double even = pair * eng.swing / 100.0;
    return step % 2 == 0 ? even : pair - even;
}

double step_length(int step) { return step_length_at(step, beat_len()); }

// The hold left, in frames at a beat of `beat` frames.
static double held_at(double beat) {
    if (hold > 0 && hold_beat > 0 && beat != hold_beat) hold *= beat / hold_beat;
    hold_beat = beat;
    return hold;
}

// What a step does as it begins, the first step of a start included.
static void play_step(void) {
    steps_play(step_length(eng.step) - eng.step_pos);
    if (eng.metro && eng.step % 4 == 0) {
        click_pos = 0;
        click_hz = eng.step % 16 == 0 ? 1760.0f : 1175.0f;
    }
    fm_step(eng.step);
    if (eng.roll_pad >= 0 && eng.roll_pad < N_PADS) {
        fire(eng.roll_pad);  // rolled pads play even when muted, at velocity 100
        if (eng.rec_on) {
            // (a track of its own length or speed records on the nearer of its own steps)
            int s = track_nearer_step(eng.roll_pad) >= 0 ? track_nearer_step(eng.roll_pad) : eng.step;
            eng.work.grid[eng.roll_pad][s] = 1;
            eng.work.detail[eng.roll_pad][s].vel = 0;
        }
    }
}

static void advance_step(void) {
    int n = (eng.step + 1) % eng.work.len;
    if (n == 0) {
        if (eng.song_mode && eng.song_len != 0) {
            if (eng.queued >= 0) {
                switch_pattern(eng.queued);
            } else {
                eng.song_pos = (eng.song_pos + 1) % eng.song_len;
                if (eng.song[eng.song_pos] != eng.current) switch_pattern(eng.song[eng.song_pos]);
            }
        } else if (eng.queued >= 0) {
            switch_pattern(eng.queued);
        }
        steps_pass_begun();
        loop_count_bump();
    }
    step_count++;
    eng.step = n;
    play_step();
    if (n == 0) tracks_begin(0);
}

static void send_clock(void) {
    uint8_t b = MIDI_CLOCK;
    midi_out(&b, 1);
    clock_count++;
}

// Straight, every step starts on a clock; swung, only the even ones do.
static int on_a_clock(int step) { return eng.swing == 50 || step % 2 == 0; }

// A step that starts on a clock has come. Its clock goes out with it, ahead of
// its notes, and is a multiple of six from the start, as the FM-1 counts: the
// clocks a realignment still owes go first; a count that is one past such a
// multiple had its clock a frame or so early; any other count (a tempo that
// jumped mid-step, a move of the beat) is realigned over this step. Then the
// clock grid runs on from the step's start, so corrections and gliding tempos
// never let the two drift apart by a frame. Returns 1 when the count needs
// realigning.
static int clock_on_step(void) {
    for (; squeeze_left > 0; squeeze_left--) send_clock();
    squeeze_left = -1;
    int64_t past = clock_count % CLOCKS_PER_STEP;
    if (past == 0) send_clock();
    clock_phase = eng.step_pos + 1;  // where the grid is after this frame
    return past > 1;
}

// The MIDI clocks up to the next step that falls on a clock are spaced evenly
// so that that step's clock is a multiple of six from the start again: as many
// as the span to it takes at the tempo, plus `extra` (the clocks of steps
// jumped over, which the FM-1 must still count), rounded to what the count
// needs. The first goes `first` frames on (0: with the next frame), and the
// rest and the step's own share what is left.
static void realign(double extra, double first) {
    double span = step_length(eng.step) - eng.step_pos;
    int next = (eng.step + 1) % eng.work.len;
    if (!on_a_clock(next)) span += step_length(next);
    int owed = static_cast<int>((CLOCKS_PER_STEP - clock_count % CLOCKS_PER_STEP) % CLOCKS_PER_STEP);
    double usual = span / (beat_len() / CLOCKS_PER_BEAT) + extra;
    int m = owed + CLOCKS_PER_STEP * static_cast<int>(std::lround((usual - owed) / CLOCKS_PER_STEP));
    while (m < 1) m += CLOCKS_PER_STEP;
    squeeze_left = m;
    if (first > 0 && first < span) {
        squeeze_len = (span - first) / m;
        clock_phase = squeeze_len - first;
    } else {
        squeeze_len = span / m;
        clock_phase = squeeze_len;
    }
}

void clock_start(void) {
    eng.step = 0;
    eng.step_pos = 0;
    step_count = 0;
    clock_phase = 0;
    po_phase = 0;
    po_pulse = 0;  // a sync pulse begins with the first frame
    hold = 0;
    squeeze_left = -1;
    clock_count = 0;
    steps_start();
    loop_count_bump();
    uint8_t start = MIDI_START;
    midi_out(&start, 1);
    send_clock();
    play_step();
    tracks_begin(1);
}

void clock_stop(void) {
    steps_stop();
    eng.step = 0;
    eng.step_pos = 0;
    hold = 0;
    squeeze_left = -1;
}

// The start was heard `frames` after it was due: the step clock and the PO
// pulses begin that far along, so the next step lands on time. The FM-1's
// clock cannot go back to meet it: its second clock comes a whole clock after
// the start's, and the rest of the first step's clocks close up to meet the
// next step.
void clock_catch_up(double frames) {
    if (!eng.playing || !(frames > 0 && frames < step_length(0))) return;
    eng.step_pos += frames;
    po_phase += frames;
    steps_move(std::lround(frames));
    tracks_moved(frames, std::lround(frames));
    double clock_len = beat_len() / CLOCKS_PER_BEAT;
    realign(frames / clock_len, clock_len);
}

// Step 0 begins again, `frames` into it, without a start the FM-1 hears and
// without firing it: the FM-1's count goes on, and the clocks are spaced to
// bring it back in step.
void clock_restart(double frames) {
    eng.step = 0;
    eng.step_pos = frames > 0 && frames < step_length(0) ? frames : 0;
    hold = 0;
    squeeze_left = -1;
    realign(0, 0);
    tracks_sync();
}

double clock_held(void) { return held_at(beat_len()); }

void clock_hold(double frames) {
    if (!(frames > 0)) return;
    hold = held_at(beat_len()) + std::round(frames);
}

// Moves the beat `frames` on (positive) or back (negative). A move on gives back
// a hold first; a move back stops at the step's start and holds for the rest,
// since what has been played is not played again. The MIDI clock and the PO
// pulses move as far as the steps, so the FM-1 keeps with the sound.
void clock_shift(double frames) {
    if (!std::isfinite(frames)) return;
    double held = held_at(beat_len());
    if (frames > 0 && held > 0) {
        double off = std::min(held, std::round(frames));
        hold = held - off;
        frames -= off;
    }
    double before = eng.step_pos;
    eng.step_pos += frames;
    if (eng.step_pos < 0) {
        clock_hold(-eng.step_pos);
        eng.step_pos = 0;
    }
    double moved = eng.step_pos - before;
    clock_phase += moved;
    po_phase += moved;
    steps_move(std::lround(moved));
    tracks_moved(moved, std::lround(moved));
}

// The beat goes on from the start of `step`, which is not fired; the next one
// fires as usual. Only ever forwards: the steps between were not played, and
// their clocks go to the FM-1 over the step, so its count stays with the steps.
void clock_jump_to(int step) {
    if (step < 0 || step >= eng.work.len) return;
    double loop = eng.work.len;
    double at = eng.step + eng.step_pos / step_length(eng.step);
    double ahead = std::fmod(step - at + loop, loop);
    eng.step = step;
    eng.step_pos = 0;
    hold = 0;
    squeeze_left = -1;
    realign(ahead * CLOCKS_PER_STEP, 0);
    tracks_sync();
}

void clock_fold(int steps) { eng.step %= steps; }

int64_t clock_set_frame(int64_t frame) {
    int64_t was = mix_frame;
    mix_frame = frame;
    return was;
}

int clock_state_sound(void) {
    return sound(clock_phase) && sound(po_phase) && sound(hold) && sound(squeeze_len) && hold >= 0;
}

// The lengths the clock works with: the tempo holds for a whole buffer (only
// the bridge and the project, between buffers, change it), so they are worked
// out once a buffer, with each frame's arithmetic unchanged. `step` is the
// current step's length, again after each step.
struct ClockPlan {
    double beat;
    double clock_len;
    double po_len;
    double step;
};

static ClockPlan clock_plan(void) {
    double beat = beat_len();
    held_at(beat);
    tracks_plan(beat);
    return {beat, beat / CLOCKS_PER_BEAT, eng.po_sync == 2 ? beat / 4 : beat / 2, step_length_at(eng.step, beat)};
}

static void run_clock(ClockPlan& plan) {
    if (hold > 0) {
        hold -= 1;
        if (hold < 0.5) hold = 0;
        return;
    }
    if (beat_frame >= hit_due) steps_fire_due();
    if (squeeze_left < 0) {
        double clock_len = plan.clock_len;
        if (clock_phase >= clock_len) {
            clock_phase -= clock_len;
            send_clock();
        }
    } else if (squeeze_left > 0 && clock_phase >= squeeze_len) {
        clock_phase -= squeeze_len;
        send_clock();
        squeeze_left--;
    }
    clock_phase += 1;

    double po_len = plan.po_len;
    if (po_phase >= po_len) {
        po_phase -= po_len;
        po_pulse = 0;
    }
    po_phase += 1;

    double len = plan.step;
    if (eng.step_pos >= len) {
        eng.step_pos -= len;
        int again = on_a_clock((eng.step + 1) % eng.work.len) && clock_on_step();
        advance_step();
        if (again) realign(0, 0);
        plan.step = step_length_at(eng.step, plan.beat);
    }
    eng.step_pos += 1;
    beat_frame++;
}

// Runs the clock for the frames of one stretch: the first may start a step or
// fire a hit waiting for its frame; the stretch ends before the next frame that
// would, or after `most` frames.
// MIDI clock bytes and PO pulses change no voice, so they fall inside a
// stretch: each byte is stamped with its own frame, and the pulses are written
// to the left channel here, frame by frame, when `pulses` (the left channel
// carries them). Returns the stretch's length.
static int clock_stretch(int16_t* out, int most, ClockPlan& plan, int pulses) {
    int n = 0;
    do {
        if (eng.playing) run_clock(plan);
        if (pulses) {
            int16_t left = 0;
            if (po_pulse >= 0) {
                left = eng.playing ? PO_LEVEL : 0;
                if (++po_pulse >= PO_PULSE_FRAMES) po_pulse = -1;
            }
            out[2 * n] = left;
        }
        mix_frame++;
        n++;
    } while (n < most && !(eng.playing && hold <= 0 && (eng.step_pos >= plan.step || beat_frame >= hit_due)));
    return n;
}

// STEMS: the voices' sum as the effect stage takes it goes to to[N_PADS] as
// well, and each pad's share of it to to[0..N_PADS-1], `frames` of each.
template <int STEMS>
static void mix(int16_t* out, int frames, float* const* to) {
    int pulses = eng.po_sync != 0 && eng.route != 2;
    ClockPlan plan = clock_plan();
    int at = 0;
    while (frames > 0) {
        // A hit by hand begins a stretch of its own, on its frame.
        if (mix_frame >= live_due) live_fire_due();
        int most = std::min(frames, MIX_STRETCH);
        if (live_due - mix_frame < most) most = static_cast<int>(live_due - mix_frame);
        int n = clock_stretch(out, most, plan, pulses);
        float x[MIX_STRETCH];
        if (STEMS) {
            float* bus[N_PADS];
            for (int p = 0; p < N_PADS; p++) bus[p] = to[p] + at;
            render_voices_stems(x, bus, n);
            std::copy(x, x + n, to[N_PADS] + at);
            at += n;
        } else {
            render_voices(x, n);
        }
        fx_moves_record();
        fx_process(x, n);
        int16_t s[MIX_STRETCH];
        master_process(x, s, n);
        resample_mix(s, n);
        for (int i = 0; i < n; i++) {
            if (!pulses) out[2 * i] = s[i];
            out[2 * i + 1] = s[i];
        }
        out += 2 * n;
        frames -= n;
    }
}

void engine_mix(int16_t* out, int frames) { mix<0>(out, frames, nullptr); }

void engine_mix_stems(int16_t* out, int frames, float* const* to) { mix<1>(out, frames, to); }

// A callback late or early moves only the map from frames to time: the stream
// itself is the beat, frame for frame, so a device whose clock slowed, or a
// run of callbacks that came late, never shortens a step. What leaves for the
// FM-1 follows the map, and so is timed to when its frame is heard.
void callback(void*, uint8_t* stream, int len) {
    // The device asked now; waiting for the lock is the engine's delay, not its.
    double asked = mono_seconds();
    SDL_LockMutex(mutex);
    // A bounce has the engine: the card plays silence and the beat waits.
    if (bounce_on) {
        std::memset(stream, 0, static_cast<size_t>(len));
        SDL_UnlockMutex(mutex);
        return;
    }
    timing_callback(asked, mix_frame, len / 4);
    engine_mix(reinterpret_cast<int16_t*>(stream), len / 4);
    SDL_UnlockMutex(mutex);
}

void engine_reset_dsp(void) {
    for (PadVoice& v : voice) v = PadVoice{};
    for (KeyVoice& k : kv) k = KeyVoice{};
    kv_clock = 0;
    clock_phase = 0;
    po_phase = 0;
    po_pulse = -1;
    click_pos = -1;
    click_hz = 0;
    step_count = 0;
    clock_count = 0;
    hold = 0;
    hold_beat = 0;
    squeeze_left = -1;
    steps_stop();
    master_reset();
    fx_reset();
    fx_moves_reset();
}
