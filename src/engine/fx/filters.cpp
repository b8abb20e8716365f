// filters.cpp — the filter effects: DJ FILTER, LOWPASS, HIGHPASS and WOBBLE, all
// on the shared state-variable filter, so a sweep carries over between them.
#include <cmath>

#include "engine/fx/fx.h"

// Left of centre a low-pass closing to 30 Hz, right of it a high-pass opening
// to about 2.9 kHz; the filtered signal replaces the input.
float fx_dj_filter(float in, const FxControls& c) {
    if (c.centre) return in;
    float res = 0.9f * c.y;
    if (c.x < 0) return svf(0, in, fx_cutoff(c.x + 1), res);
    return svf(1, in, fx_cutoff(0.8f * c.x), res);
}

float fx_lowpass(float in, const FxControls& c) {
    if (c.centre) return in;
    return svf(0, in, fx_cutoff(1 - c.a), 0.95f * c.y);
}

float fx_highpass(float in, const FxControls& c) {
    if (c.centre) return in;
    return svf(1, in, fx_cutoff(0.85f * c.a), 0.95f * c.y);
}

// A low-pass swept by the oscillator, one cycle per 4 beats up to 4 per beat.
static const double WOBBLE_DIV[6] = {4, 2, 1, 0.5, 1.0 / 3, 0.25};

float fx_wobble(float in, const FxControls& c) {
    // The oscillator runs in the centre too, so the wobble stays on the beat.
    float phase = lfo_advance(1 / (c.beat * WOBBLE_DIV[pick6(c.y)]));
    if (c.centre) return in;
    float w = std::cos(TWO_PI_F * phase);
    float m = (0.5f - 0.5f * w) * c.a;
    return svf_damped(in, fx_cutoff(1 - 0.85f * m), 0.85f);
}
