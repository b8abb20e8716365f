// modulation.cpp — the effects that move: TAPE, PHASER, FLANGER, RING MOD and
// CHORUS. All but RING MOD ride the shared oscillator.
#include <cmath>

#include "engine/fx/fx.h"

// A slow 0.55 Hz wow with an 11 times faster flutter on top, around a 300-frame
// (6.8 ms) delay; Y drives a saturation normalised to keep full scale.
float fx_tape(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float ang = TWO_PI_F * lfo_advance(0.55 / RATE);
    float w = std::sin(ang) + 0.3f * std::sin(11 * ang);
    delay_write(in);
    float s = delay_tap(300 + 260 * w * a);
    delay_advance();
    if (c.centre) return s;
    float g = 1 + 6 * c.y * a;
    static Memo<1> full_scale;
    return std::tanh(s * g) / full_scale({g}, [=] { return std::tanh(g); });
}

// PHASER's feedback and its four all-passes' memories; RING MOD's carrier phase.
namespace {
struct Modulation {
    float ph_fb;
    float ph_z[4];
    double ring_phase;
};
}  // namespace

static Modulation st;

void fx_modulation_reset(void) { st = Modulation{}; }

int fx_modulation_sound(void) {
    int ok = sound(st.ph_fb) && sound(st.ring_phase);
    for (float z : st.ph_z) ok = ok && sound(z);
    return ok;
}

// Four first-order all-passes swept between coefficients 0.1 and 0.95.
float fx_phaser(float in, const FxControls& c) {
    if (c.centre) return in;
    float phase = lfo_advance((2.5f * c.y + 0.1f) / static_cast<double>(RATE));
    float k = (0.5f * std::sin(TWO_PI_F * phase) + 0.5f) * 0.85f + 0.1f;
    float x = in + 0.5f * st.ph_fb;
    for (float& z : st.ph_z) {
        float y = z - k * x;
        z = x + k * y;
        x = y;
    }
    st.ph_fb = x;
    return in * (1 - 0.5f * c.a) + 0.5f * c.a * x;
}

// A 20..320-frame delay swept at 0.25 Hz; in the centre the line keeps
// recording with its feedback while the output stays dry.
float fx_flanger(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float phase = lfo_advance(0.25 / RATE);
    float d = (0.5f * std::sin(TWO_PI_F * phase) + 0.5f) * 300 + 20;
    float s = delay_tap(d);
    delay_write(in + 0.85f * c.y * s);
    delay_advance();
    return in + a * s;
}

// A sine carrier from 30 Hz to 1800 Hz; it stands still while the stick rests.
float fx_ring_mod(float in, const FxControls& c) {
    if (c.centre) return in;
    static Memo<1> carrier_hz;
    float freq = carrier_hz({c.y}, [&] { return 30 * std::pow(60.0f, c.y); });
    st.ring_phase += static_cast<float>(freq / RATE);
    if (st.ring_phase >= 1) st.ring_phase -= 1;
    float carrier = std::sin(TWO_PI_F * static_cast<float>(st.ring_phase));
    return in * (1 - c.a) + in * carrier * c.a;
}

// Two voices around a 12 ms delay swinging by 7 ms, a third of a cycle apart.
float fx_chorus(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float dry = in * (1 - 0.3f * a);
    lfo_advance((2.5f * c.y + 0.15f) / static_cast<double>(RATE));
    delay_write(in);
    float sum = 0;
    for (int k = 0; k < 2; k++) {
        float phase = static_cast<float>(lfo_phase_now() + 0.33 * k);
        float d = (7 * std::sin(TWO_PI_F * phase) + 12) * RATE / 1000;
        sum += delay_tap(d);
    }
    delay_advance();
    return dry + 0.5f * a * sum;
}
