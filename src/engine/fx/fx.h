// fx.h — the performance effect stage's shared parts: the controls of a frame,
// the one delay line, the one oscillator phase, the one state-variable filter,
// and one per-frame function per effect.
//
// Every effect runs on the audio thread under the engine lock, allocates
// nothing, and keeps its state for the whole program: changing `fx` resets
// nothing, and an effect that is not selected does not run.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/internal.h"

// The last inputs of a costly function of the stick or the tempo (a cutoff,
// a ratio, a gain) and its result: the stick holds still for a whole stretch,
// so the function runs again only when an input changes. Inputs are compared
// bit for bit, so the result is always exactly the function's own (a NaN,
// or -0 against +0, never takes another input's result).
template <int N>
struct Memo {
    uint32_t key[N];
    float out;
    int full = 0;
    template <class F>
    float operator()(const float (&in)[N], F f) {
        uint32_t k[N];
        std::memcpy(k, in, sizeof k);
        if (!full || std::memcmp(k, key, sizeof k) != 0) {
            std::memcpy(key, k, sizeof k);
            out = f();
            full = 1;
        }
        return out;
    }
};

// The stick as one frame's effect sees it.
struct FxControls {
    float x;       // -1 (left) .. 0 (centre) .. 1 (right)
    float a;       // distance from the centre, |x|
    float y;       // 0 (down) .. 1 (up)
    double beat;   // frames a beat at the project tempo (not an external clock's)
    int centre;    // the stick rests in the centre zone, -0.08 < x < 0.08
};

FxControls fx_controls(float fx_x, float fx_y, int bpm);
// The centre zone, strictly inside -0.08..0.08: X = +-0.08 is already outside.
inline int fx_centre(float x) { return -0.08f < x && x < 0.08f; }

constexpr int DELAY_LEN = 88200;  // 2 s, shared by every delay-based effect

// The delay line: write this frame's value, read whole frames or a fractional
// tap `d` frames back (both from the position before this frame's advance).
// delay_now is the write position, delay_at reads an absolute position: the
// loops of STUTTER and REVERSE are fixed in the line, not relative to now.
void delay_write(float v);
void delay_advance(void);
float delay_read(int d);
float delay_tap(float d);
int delay_now(void);
float delay_at(int i);

// Advances the shared oscillator; returns its phase in single precision.
// lfo_phase_now gives it in full precision, as CHORUS spreads its two voices.
float lfo_advance(double inc);
double lfo_phase_now(void);

// One step of the shared state-variable filter: high-pass when `high`, else
// low-pass, cutoff in Hz (held to 9000), resonance 0..1.
float svf(int high, float in, float cutoff, float res);
// The same recurrence with a fixed damping; returns the low-pass output.
float svf_damped(float in, float cutoff, float q);

// Cutoffs of the filter effects run on an exponential scale: 30 Hz at e = 0,
// 9000 Hz at e = 1.
float fx_cutoff(float e);

// Table lookups by Y: entry trunc(Y x 5.99) of six, trunc(Y x 3.99) of four, so
// Y = 1 selects the last entry.
inline int pick6(float y) { return static_cast<int>(y * 5.99); }
inline int pick4(float y) { return static_cast<int>(y * 3.99); }

// A whole, half, quarter or eighth of a beat: the lengths of STUTTER's loops
// and of GATE's chops.
constexpr double BEAT_DIV[4] = {1, 0.5, 0.25, 0.125};

float fx_dj_filter(float in, const FxControls& c);
float fx_lowpass(float in, const FxControls& c);
float fx_highpass(float in, const FxControls& c);
float fx_wobble(float in, const FxControls& c);
float fx_delay(float in, const FxControls& c);
float fx_stutter(float in, const FxControls& c);
float fx_crush(float in, const FxControls& c);
float fx_tape(float in, const FxControls& c);
float fx_phaser(float in, const FxControls& c);
float fx_flanger(float in, const FxControls& c);
float fx_ring_mod(float in, const FxControls& c);
float fx_gate(float in, const FxControls& c);
float fx_reverse(float in, const FxControls& c);
float fx_vinyl(float in, const FxControls& c);
float fx_pump(float in, const FxControls& c);
float fx_isolator(float in, const FxControls& c);
float fx_radio(float in, const FxControls& c);
float fx_drive(float in, const FxControls& c);
float fx_chorus(float in, const FxControls& c);
float fx_resonator(float in, const FxControls& c);
float fx_pitch_shift(float in, const FxControls& c);

// Each family file keeps its effects' state to itself, cleared by its reset
// (fx_reset, in internal.h, calls them all), and says whether every value of
// it is still a number of sane size: once a NaN gets into a recurrence it
// stays there, and the output goes silent or sticks at full scale.
void fx_time_reset(void);
void fx_modulation_reset(void);
void fx_crush_reset(void);
void fx_level_reset(void);
void fx_colour_reset(void);
void fx_pitch_reset(void);
int fx_time_sound(void);
int fx_modulation_sound(void);
int fx_crush_sound(void);
int fx_level_sound(void);
int fx_colour_sound(void);
int fx_pitch_sound(void);

