// clock.cpp — the audio callback and its frame loop: MIDI clock, PO sync pulse
// timing, the swung sixteenth-note step clock, then voices, effect and master stage.
//
// Every phase is a double that keeps its fractional remainder, so long-run rates are
// exact. Each phase is compared before the frame is counted: an event is due in the
// first frame at or after its ideal time, counted from the frame in which play
// started. So at 120 BPM the steps begin at frames 0, 5513, 11025, 16538, ... and
// the steps, the 24 clocks a beat and the PO pulses share one grid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/internal.h"

double clock_phase = 0;
double po_phase = 0;
int po_pulse = -1;
int click_pos = -1;
float click_hz = 0;
int64_t step_count = 0;
int64_t hold_frames = 0;
int64_t clock_count = 0;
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

static void advance_step(void) {
    int n = (eng.step + 1) % eng.loop_len;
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
        loop_count_bump();
    }
    step_count++;
    eng.step = n;
    for (int t = 0; t < N_PADS; t++)
        if (eng.grid[t][eng.step] && !eng.mute[t]) fire(t);
    if (eng.metro && eng.step % 4 == 0) {
        click_pos = 0;
        click_hz = eng.step % 16 == 0 ? 1760.0f : 1175.0f;
    }
    fm_step(eng.step);
    if (eng.roll_pad >= 0 && eng.roll_pad < N_PADS) {
        fire(eng.roll_pad);  // rolled pads play even when muted
        if (eng.rec_on) eng.grid[eng.roll_pad][eng.step] = 1;
    }
}

static void send_clock(void) {
    uint8_t b = 0xF8;
    midi_out(&b, 1);
    clock_count++;
}

// Straight, every step starts on a clock; swung, only the even ones do.
static int on_a_clock(int step) { return eng.swing == 50 || step % 2 == 0; }

// A step that starts on a clock has come. Its clock goes out with it, ahead of
// its notes, and is a multiple of six from the start, as the FM-1 counts: the
// clocks a realignment still owes go first; a count that is one past such a
// multiple had its clock a frame or so early; any other count (a tempo that
// jumped mid-step) is realigned over this step. Then the clock grid runs on
// from the step's start, so corrections and gliding tempos never let the two
// drift apart by a frame. Returns 1 when the count needs realigning.
static int clock_on_step(void) {
    for (; squeeze_left > 0; squeeze_left--) send_clock();
    squeeze_left = -1;
    int64_t past = clock_count % 6;
    if (past == 0) send_clock();
    clock_phase = eng.step_pos + 1;  // where the grid is after this frame
    return past > 1;
}

void clock_realign(void) {
    double span = step_length(eng.step) - eng.step_pos;
    int next = (eng.step + 1) % eng.loop_len;
    if (!on_a_clock(next)) span += step_length(next);
    // The count that step's clock must reach is a multiple of six: as many
    // clocks before it as that needs, the number nearest the usual one.
    int owed = static_cast<int>((6 - clock_count % 6) % 6);
    double usual = span / (beat_len() / 24);
    int m = owed + 6 * static_cast<int>(std::lround((usual - owed) / 6));
    while (m < 1) m += 6;
    squeeze_left = m;
    squeeze_len = span / m;
    clock_phase = squeeze_len;  // the first goes out with the next frame
}

void clock_moves_reset(void) {
    hold_frames = 0;
    squeeze_left = -1;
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
    return {beat, beat / 24, eng.po_sync == 2 ? beat / 4 : beat / 2, step_length_at(eng.step, beat)};
}

static void run_clock(ClockPlan& plan) {
    if (hold_frames > 0) {
        hold_frames--;
        return;
    }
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
        int realign = on_a_clock((eng.step + 1) % eng.loop_len) && clock_on_step();
        advance_step();
        if (realign) clock_realign();
        plan.step = step_length_at(eng.step, plan.beat);
    }
    eng.step_pos += 1;
}

// Runs the clock for the frames of one stretch: the first may start a step;
// the stretch ends before the next frame that would, or after `most` frames.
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
    } while (n < most && !(eng.playing && hold_frames <= 0 && eng.step_pos >= plan.step));
    return n;
}

void engine_mix(int16_t* out, int frames) {
    int pulses = eng.po_sync != 0 && eng.route != 2;
    ClockPlan plan = clock_plan();
    while (frames > 0) {
        int n = clock_stretch(out, std::min(frames, MIX_STRETCH), plan, pulses);
        float x[MIX_STRETCH];
        render_voices(x, n);
        fx_process(x, n);
        int16_t s[MIX_STRETCH];
        master_process(x, s, n);
        for (int i = 0; i < n; i++) {
            if (!pulses) out[2 * i] = s[i];
            out[2 * i + 1] = s[i];
        }
        out += 2 * n;
        frames -= n;
    }
}

// The device ran dry (the machine stalled longer than its buffer) and now plays
// everything `slip` seconds later: the beat goes on where it would have been,
// so the FM-1's clock and what is heard keep their pace. The step clock, the
// MIDI clock and the PO pulses move on together; the clocks owed go out at
// once, so the FM-1 counts them all. At most the shorter of this step and the
// next: a step passed over is played late rather than skipped, and a longer
// silence (another device opening) is a new start of the line, not a beat lost.
void make_up(double slip) {
    if (!eng.playing || !(slip > 0)) return;
    double frames = slip * RATE;
    double most = std::min(step_length(eng.step), step_length(eng.step + 1));
    if (frames > most) frames = most;
    eng.step_pos += frames;
    clock_phase += frames;
    po_phase += frames;
}

void callback(void*, uint8_t* stream, int len) {
    // The device asked now; waiting for the lock is the engine's delay, not its.
    double asked = mono_seconds();
    SDL_LockMutex(mutex);
    make_up(timing_callback(asked, mix_frame, len / 4));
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
    clock_moves_reset();
    master_reset();
    fx_reset();
}
