// level.cpp — the effects that shape the level: GATE and PUMP chop and duck on
// the beat, ISOLATOR cuts or lifts three bands.
#include "engine/fx/fx.h"

// GATE's phase and level, PUMP's phase, ISOLATOR's two crossover low-passes.
namespace {
struct Level {
    double gate_phase;
    float gate_level;
    double pump_phase;
    float iso_low, iso_high;
};
}  // namespace

static Level st;

void fx_level_reset(void) {
    st = Level{};
    st.gate_level = 1.0f;  // GATE selected for the first time begins open
}

int fx_level_sound(void) {
    return sound(st.gate_phase) && sound(st.gate_level) && sound(st.pump_phase) && sound(st.iso_low) &&
           sound(st.iso_high);
}

// Open for the first half of each 1, 1/2, 1/4 or 1/8 beat, down by A for the
// second; the 1 % glide (about 100 frames) softens the chops.

float fx_gate(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    st.gate_phase += 1 / (c.beat * BEAT_DIV[pick4(c.y)]);
    if (st.gate_phase >= 1) st.gate_phase -= 1;
    float target = st.gate_phase < 0.5 ? 1.0f : 1 - a;
    st.gate_level += (target - st.gate_level) * 0.01f;
    return in * st.gate_level;
}

// Ducks at the start of each cycle (one or two a beat) and recovers along an
// S-curve by 60 % of the cycle, like a sidechained compressor.
float fx_pump(float in, const FxControls& c) {
    float depth = 0.95f * (c.centre ? 0 : c.a);
    st.pump_phase += c.y <= 0.5f ? 1 / c.beat : 1 / (0.5 * c.beat);
    if (st.pump_phase >= 1) st.pump_phase -= 1;
    float p = static_cast<float>(st.pump_phase);
    float env = 0;
    if (p < 0.6f) {
        float t = p / 0.6f;
        env = 1 - t * t * (3 - 2 * t);
    }
    return in * (1 - depth * env);
}

// Crossovers at 250 Hz and 2500 Hz: 1 - exp(-2 pi f / 44100) for each.
constexpr float ISO_LOW_COEF = 0.0349921f;
constexpr float ISO_HIGH_COEF = 0.2996602f;

float fx_isolator(float in, const FxControls& c) {
    float x = c.centre ? 0 : c.x;
    st.iso_low += (in - st.iso_low) * ISO_LOW_COEF;
    st.iso_high += (in - st.iso_high) * ISO_HIGH_COEF;
    float low = st.iso_low;
    float high = in - st.iso_high;
    float mid = st.iso_high - st.iso_low;
    if (x < 0) low *= 1 + x;
    if (x > 0) high *= 1 - x;
    if (c.y < 0.45f) mid *= c.y / 0.45f;
    else if (c.y > 0.55f) mid *= 1 + 1.5f * (c.y - 0.55f) / 0.45f;
    return low + mid + high;
}
