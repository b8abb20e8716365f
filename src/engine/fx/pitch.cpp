// pitch.cpp — the tuned effects on the shared delay line: RESONATOR, a feedback
// comb tuned by Y, and PITCH SHIFT, two crossfaded taps sweeping a 60 ms window.
#include <cmath>

#include "engine/fx/fx.h"

float fx_resonator(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    static Memo<1> tuning;
    float freq = tuning({c.y}, [&] { return 65.4f * std::pow(16.0f, c.y); });  // four octaves up from C2, unquantised
    float s = delay_tap(RATE / freq);
    delay_write(0.5f * in + 0.96f * a * s);
    delay_advance();
    return in * (1 - 0.5f * a) + 0.6f * a * s;
}

// PITCH SHIFT's window phase, 0..1.
static double pitch_phase = 0;

void fx_pitch_reset(void) { pitch_phase = 0; }
int fx_pitch_sound(void) { return sound(pitch_phase); }

// An octave down, a fifth down, a fourth down, a fourth up, a fifth up, an octave up.
static const float SEMI[6] = {-12, -7, -5, 5, 7, 12};
constexpr float WINDOW = 2646;  // frames (60 ms)

static double frac(double v) { return v - std::floor(v); }

float fx_pitch_shift(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float semi = SEMI[pick6(c.y)];
    static Memo<1> interval;
    float ratio = interval({semi}, [=] { return std::pow(2.0f, semi / 12); });
    delay_write(in);
    pitch_phase = frac(pitch_phase + static_cast<float>((1 - ratio) / WINDOW));
    float sum = 0;
    for (int k = 0; k < 2; k++) {
        float p = static_cast<float>(frac(pitch_phase + 0.5 * k));
        sum += delay_tap(2 + WINDOW * p) * std::sin(PI_F * p);
    }
    delay_advance();
    return in * (1 - a) + a * sum;
}
