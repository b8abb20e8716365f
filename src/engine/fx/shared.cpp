// shared.cpp — the effect table, the stick's mapping with its centre zone, the
// shared delay line, oscillator and state-variable filter, and the dispatch that
// runs the one selected effect.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/fx/fx.h"

namespace {

// One row an effect, in the order of its number (the number a project saves):
// its name, the X and Y labels the main screen shows beside the stick, the
// shorter ones of the help pages' "X ..  Y .." and the function run on every
// frame. Row 0, "NO FX", runs nothing.
struct Effect {
    const char* name;
    const char* knob[2];
    const char* help[2];
    float (*run)(float, const FxControls&);
};

const Effect FX[] = {
    {"NO FX", {"", ""}, {"", ""}, nullptr},
    {"DJ FILTER", {"LP < > HP", "RESONANCE"}, {"LOW < > HIGH", "RESO"}, fx_dj_filter},
    {"LOWPASS", {"CUTOFF", "RESONANCE"}, {"CUTOFF", "RESO"}, fx_lowpass},
    {"HIGHPASS", {"CUTOFF", "RESONANCE"}, {"CUTOFF", "RESO"}, fx_highpass},
    {"WOBBLE", {"DEPTH", "RATE"}, {"DEPTH", "SPEED"}, fx_wobble},
    {"DELAY", {"SEND", "TIME"}, {"SEND", "TIME"}, fx_delay},
    {"STUTTER", {"LENGTH", "MIX"}, {"LENGTH", "MIX"}, fx_stutter},
    {"CRUSH", {"CRUSH", "BITS / RATE"}, {"AMOUNT", "BITS/RATE"}, fx_crush},
    {"TAPE", {"WOW", "DRIVE"}, {"WOW", "DRIVE"}, fx_tape},
    {"PHASER", {"DEPTH", "SPEED"}, {"DEPTH", "SPEED"}, fx_phaser},
    {"FLANGER", {"DEPTH", "FEEDBACK"}, {"DEPTH", "FEEDBACK"}, fx_flanger},
    {"RING MOD", {"MIX", "PITCH"}, {"MIX", "PITCH"}, fx_ring_mod},
    {"GATE", {"DEPTH", "DIVISION"}, {"DEPTH", "DIVISION"}, fx_gate},
    {"REVERSE", {"MIX", "LENGTH"}, {"MIX", "LENGTH"}, fx_reverse},
    {"VINYL", {"AMOUNT", "AGE"}, {"AMOUNT", "AGE"}, fx_vinyl},
    {"PUMP", {"DEPTH", "1/4 - 1/8"}, {"DEPTH", "1/4 - 1/8"}, fx_pump},
    {"ISOLATOR", {"LOW < > HIGH", "MID"}, {"KILL LOW < > HIGH", "MID"}, fx_isolator},
    {"RADIO", {"NARROW", "DRIVE"}, {"NARROW", "DRIVE"}, fx_radio},
    {"DRIVE", {"DRIVE", "TONE"}, {"DRIVE", "TONE"}, fx_drive},
    {"CHORUS", {"MIX", "SPEED"}, {"MIX", "SPEED"}, fx_chorus},
    {"RESONATOR", {"AMOUNT", "NOTE"}, {"AMOUNT", "NOTE"}, fx_resonator},
    {"PITCH SHIFT", {"MIX", "INTERVAL"}, {"MIX", "-12 TO +12"}, fx_pitch_shift},
};
static_assert(sizeof FX / sizeof FX[0] == N_FX, "N_FX in engine.h counts the rows of FX");

constexpr float MAX_CUTOFF = 9000.0f;
constexpr float MAX_CUTOFF_F = 1.1962211f;  // 2 sin(pi x 9000 / 44100)

// A NaN or out-of-range control (a hand-edited project, say) must not reach
// the filters: out-of-range values are held to 0..1, NaN becomes the centre.
float unit(float v) {
    if (v >= 0 && v <= 1) return v;
    if (v > 1) return 1;
    if (v < 0) return 0;
    return 0.5f;
}

}  // namespace

const char* fx_name(int i) { return FX[i].name; }
const char* fx_knob(int i, int k) { return FX[i].knob[k]; }
const char* fx_help(int i, int k) { return FX[i].help[k]; }

// What the effects share: the delay line, the oscillator and the filter, so
// that a sweep, an echo or a phase carries over from one effect to the next.
namespace {
struct Shared {
    float delay[DELAY_LEN];
    int pos;
    double lfo;
    float low, band;
};
}  // namespace

static Shared sh;

// i % DELAY_LEN for i >= 0, without a division for the usual i just past the end.
static inline int wrap(int i) { return i < DELAY_LEN ? i : i - DELAY_LEN < DELAY_LEN ? i - DELAY_LEN : i % DELAY_LEN; }

void delay_write(float v) { sh.delay[sh.pos] = v; }
void delay_advance(void) { sh.pos = sh.pos + 1 == DELAY_LEN ? 0 : sh.pos + 1; }
float delay_read(int d) { return sh.delay[wrap(sh.pos - d + DELAY_LEN)]; }
int delay_now(void) { return sh.pos; }
float delay_at(int i) { return sh.delay[i]; }
double lfo_phase_now(void) { return sh.lfo; }

FxControls fx_controls(float fx_x, float fx_y, int bpm) {
    FxControls c;
    c.x = 2 * unit(fx_x) - 1;
    c.a = std::fabs(c.x);
    c.y = unit(fx_y);
    // A tempo below 1 would give an endless beat.
    c.beat = beat_frames(bpm >= 1 ? bpm : 1);
    c.centre = fx_centre(c.x);
    return c;
}

float delay_tap(float d) {
    float p = static_cast<float>(sh.pos) - d;
    while (p < 0) p += DELAY_LEN;
    int i = static_cast<int>(p);
    float frac = p - static_cast<float>(i);
    return sh.delay[wrap(i)] * (1 - frac) + sh.delay[wrap(i + 1)] * frac;
}

float lfo_advance(double inc) {
    sh.lfo += inc;
    if (sh.lfo >= 1) sh.lfo -= 1;
    return static_cast<float>(sh.lfo);
}

// The recurrence is stable only while f^2 + 2 f q < 4; past that its state grows
// without bound and turns to NaN. Holding f a little inside the limit changes
// nothing where the effects already stay inside it and keeps RADIO's top cutoffs
// (q = 1.2 near 8480 Hz) from running away.
static float stable_f(float f, float q) {
    float limit = 0.99f * (std::sqrt(q * q + 4) - q);
    return f < limit ? f : limit;
}

static float coefficient(float cutoff) {
    return cutoff > MAX_CUTOFF ? MAX_CUTOFF_F : 2 * std::sin(PI_F * cutoff / RATE);
}

static float svf_step(float in, float f, float q, int high) {
    float low = sh.low + f * sh.band;
    sh.low = low;
    float hp = in - low - q * sh.band;
    sh.band = sh.band + f * hp;
    return high ? hp : low;
}

// One filter coefficient for a cutoff and a damping, held for as long as
// neither changes (a sine and a square root otherwise on every frame).
static float filter_f(float cutoff, float q) {
    static Memo<2> memo;
    return memo({cutoff, q}, [=] { return stable_f(coefficient(cutoff), q); });
}

float svf(int high, float in, float cutoff, float res) {
    float q = 1.9f - 1.75f * res;
    return svf_step(in, filter_f(cutoff, q), q, high);
}

float svf_damped(float in, float cutoff, float q) { return svf_step(in, filter_f(cutoff, q), q, 0); }

float fx_cutoff(float e) {
    static Memo<1> memo;
    return memo({e}, [=] { return 30.0f * std::pow(300.0f, e); });
}

void fx_process(float* x, int n) {
    // The stick, or the move recorded on the step now playing, and the tempo
    // hold still for the whole stretch (a stretch never crosses a step).
    const FxMove* move = fx_move_now();
    int fx = move ? move->fx : eng.fx;
    if (fx < 1 || fx >= N_FX) return;
    const FxControls c = move ? fx_controls(move->x, move->y, eng.bpm) : fx_controls(eng.fx_x, eng.fx_y, eng.bpm);
    const auto run = FX[fx].run;
    for (int i = 0; i < n; i++) x[i] = run(x[i], c);
}

float fx_process(float in) {
    fx_process(&in, 1);
    return in;
}

void fx_reset(void) {
    std::memset(sh.delay, 0, sizeof sh.delay);  // zero bytes are 0.0f
    sh.pos = 0;
    sh.lfo = 0;
    sh.low = sh.band = 0;
    fx_time_reset();
    fx_modulation_reset();
    fx_crush_reset();
    fx_level_reset();
    fx_colour_reset();
    fx_pitch_reset();
}

int fx_state_sound(void) {
    // The line's newest entry: an older one was sound when it was written.
    float newest = sh.delay[(sh.pos + DELAY_LEN - 1) % DELAY_LEN];
    return sound(newest) && sound(sh.lfo) && sound(sh.low) && sound(sh.band) && fx_time_sound() &&
           fx_modulation_sound() && fx_crush_sound() && fx_level_sound() && fx_colour_sound() && fx_pitch_sound();
}
