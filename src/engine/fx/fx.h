// fx.h — the performance effect stage's shared parts: the controls of a frame,
// the one delay line, the one oscillator phase, the one state-variable filter,
// and one per-frame function per effect.
//
// Every effect runs on the audio thread under the engine lock, allocates
// nothing, and keeps its state for the whole program: changing `fx` resets
// nothing, and an effect that is not selected does not run.
#pragma once

#include "engine/internal.h"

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
extern float delay_buf[DELAY_LEN];
extern int delay_pos;
extern double lfo_phase;
extern float svf_low, svf_band;

// The delay line: write this frame's value, read whole frames or a fractional
// tap `d` frames back (both from the position before this frame's advance).
inline void delay_write(float v) { delay_buf[delay_pos] = v; }
inline void delay_advance(void) { delay_pos = (delay_pos + 1) % DELAY_LEN; }
inline float delay_read(int d) { return delay_buf[(delay_pos - d + DELAY_LEN) % DELAY_LEN]; }
float delay_tap(float d);

// Advances the shared oscillator; returns its phase in single precision.
float lfo_advance(double inc);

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

// Per-effect state (effects 6 to 21), cleared only at program start (fx_reset).
extern int stutter_len, stutter_pos, stutter_from;
extern int crush_count;
extern float crush_hold;
extern float ph_fb;
extern float ph_z[4];
extern double ring_phase;
extern double gate_phase;
extern float gate_level;
extern int rev_pos, rev_len, rev_from;
extern double pump_phase;
extern float iso_low, iso_high;
extern float radio_hp;
extern float drive_lp;
extern double pitch_phase;

void fx_reset(void);
