// colour.cpp — the effects that colour the sound: VINYL (warp, dulling,
// crackle and hiss), RADIO (a narrow driven band) and DRIVE.
#include <cmath>

#include "engine/fx/fx.h"

// RADIO's one-pole high-pass and DRIVE's tone filter.
namespace {
struct Colour {
    float radio_hp;
    float drive_lp;
};
}  // namespace

static Colour st;

void fx_colour_reset(void) { st = Colour{}; }
int fx_colour_sound(void) { return sound(st.radio_hp) && sound(st.drive_lp); }

float fx_vinyl(float in, const FxControls& c) {
    if (c.centre) return in;
    float phase = lfo_advance(1.3605442176870747e-05);  // a 0.6 Hz warp
    float m = std::sin(TWO_PI_F * phase) * c.a;
    delay_write(in);
    float s = delay_tap(200 + 90 * m);
    delay_advance();
    float low = svf_damped(s, fx_cutoff(0.95f - 0.45f * c.y * c.a), 1.55f);
    // A crackle on about 0.075 % of the frames, some 33 a second.
    float crackle = noise() > 0.9985f ? noise() * 0.6f : 0;
    float hiss = noise() * 0.01f;
    return low + c.a * (crackle + hiss);
}

// A one-pole high-pass then the shared filter as a low-pass make a band from
// 60..9000 Hz (centre edge) to 760..2500 Hz (full throw), driven by Y.
float fx_radio(float in, const FxControls& c) {
    if (c.centre) return in;
    static Memo<1> pole;
    float a = pole({c.a}, [&] { return std::exp(-TWO_PI_F * (60 + 700 * c.a) / RATE); });
    st.radio_hp += (in - st.radio_hp) * (1 - a);
    float h = in - st.radio_hp;
    float low = svf_damped(h, 9000 - 6500 * c.a, 1.2f);
    float g = 1 + 8 * c.y;
    static Memo<1> full_scale;
    float w = std::tanh(g * low) / full_scale({g}, [=] { return std::tanh(g); });
    return in * (1 - c.a) + w * (1 + 0.4f * c.a) * c.a;
}

// Saturation normalised to keep full scale, then a tone filter from dark to open.
float fx_drive(float in, const FxControls& c) {
    if (c.centre) return in;
    float g = 1 + 14 * c.a;
    static Memo<1> full_scale;
    float s = std::tanh(in * g) / full_scale({g}, [=] { return std::tanh(g); });
    st.drive_lp += (s - st.drive_lp) * (0.9f * c.y + 0.05f);
    return 0.85f * st.drive_lp;
}
