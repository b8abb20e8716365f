// master.cpp — the master stage: "SPACE" reverb, "BRAKE" tape stop, metronome
// click, peak meter and the soft clip to 16 bits.
#include <cmath>
#include <cstring>

#include "engine/internal.h"

// Four parallel damped combs into two series all-passes (a small Schroeder
// reverb). The lengths are mutually prime so the echoes do not pile up.
constexpr int COMB_LEN[4] = {1116, 1188, 1277, 1356};
constexpr int COMB_MAX = 1356;
constexpr int AP_LEN[2] = {556, 441};
constexpr float COMB_FEEDBACK = 0.86f;
constexpr float COMB_DAMP_KEEP = 0.3f;     // one-pole low-pass in each comb's feedback
constexpr float AP_FEEDBACK = 0.5f;
constexpr float WET = 0.9f * 0.25f;

namespace {
// The reverb's lines with their positions, and each comb's damping memory.
struct Reverb {
    float comb_buf[4][COMB_MAX];
    int comb_pos[4];
    float comb_damp[4];
    float ap_buf[2][AP_LEN[0]];
    int ap_pos[2];
};
// The last 4 s of signal, the write position and the (slower) read position.
struct TapeStop {
    float buf[BRAKE_LEN];
    int w;
    double r;
};
}  // namespace

static Reverb rv;
static TapeStop ts;

void master_reset(void) {
    // Whole buffers at once: a float of zero bytes is 0.0f, and a sanitized
    // build checks one range instead of each of the hundred thousand stores.
    std::memset(&rv, 0, sizeof rv);
    std::memset(&ts, 0, sizeof ts);
}

int master_state_sound(void) {
    auto sound = [](float v) { return std::isfinite(v) && std::fabs(v) < 1e6f; };
    int ok = std::isfinite(ts.r) && sound(ts.buf[(ts.w + BRAKE_LEN - 1) % BRAKE_LEN]);
    // Each comb's next entry to be read; older ones were sound when written.
    for (int k = 0; k < 4; k++) ok = ok && sound(rv.comb_damp[k]) && sound(rv.comb_buf[k][rv.comb_pos[k]]);
    return ok;
}

// The click is 50 ms (2206 frames) of sine with a 12 ms (529.2 frames) decay.
constexpr int CLICK_FRAMES = 2206;
constexpr float CLICK_DECAY = 529.2f;

static float reverb(float x) {
    float r = x * eng.space;
    float s = 0;
    for (int k = 0; k < 4; k++) {
        int p = rv.comb_pos[k];
        float y = rv.comb_buf[k][p];
        rv.comb_damp[k] = COMB_DAMP_KEEP * rv.comb_damp[k] + (1 - COMB_DAMP_KEEP) * y;
        rv.comb_buf[k][p] = r + COMB_FEEDBACK * rv.comb_damp[k];
        rv.comb_pos[k] = p + 1 == COMB_LEN[k] ? 0 : p + 1;
        s += y;
    }
    float b = rv.ap_buf[0][rv.ap_pos[0]];
    float y1 = b - s;
    rv.ap_buf[0][rv.ap_pos[0]] = s + AP_FEEDBACK * b;
    rv.ap_pos[0] = rv.ap_pos[0] + 1 == AP_LEN[0] ? 0 : rv.ap_pos[0] + 1;
    b = rv.ap_buf[1][rv.ap_pos[1]];
    float y2 = b - y1;
    rv.ap_buf[1][rv.ap_pos[1]] = y1 + AP_FEEDBACK * b;
    rv.ap_pos[1] = rv.ap_pos[1] + 1 == AP_LEN[1] ? 0 : rv.ap_pos[1] + 1;
    // The reverb always runs, so a tail dies away after the stick returns.
    return x + WET * y2;
}

static float tape_stop(float x) {
    ts.buf[ts.w] = x;
    ts.w = (ts.w + 1) % BRAKE_LEN;
    if (eng.brake < 0.05f) {
        ts.r = ts.w;
        return x;
    }
    float v = 1 - eng.brake;
    ts.r += v;
    if (ts.r >= BRAKE_LEN) ts.r -= BRAKE_LEN;
    double dist = ts.w - ts.r;
    if (dist < 0) dist += BRAKE_LEN;
    // Less than two frames after the write position the ring holds its oldest
    // frames: the lag has lapped the 4 s ring, so stay silent there.
    if (dist > BRAKE_LEN - 2) return 0;
    int i = static_cast<int>(ts.r);
    float f = static_cast<float>(ts.r - i);
    // Full level down to a third of the speed, then fading with it to silence.
    float level = std::fmin(3 * v, 1.0f);
    return level * (ts.buf[i] * (1 - f) + ts.buf[(i + 1) % BRAKE_LEN] * f);
}

int16_t master_frame(float x) {
    x = reverb(x);
    x = tape_stop(x);
    // The click comes after the tape stop so the brake never bends the metronome.
    if (click_pos >= 0) {
        float n = static_cast<float>(click_pos);
        x += 0.4f * std::exp(-n / CLICK_DECAY) * std::sin(TWO_PI_F * click_hz * n / RATE);
        click_pos = click_pos + 1 < CLICK_FRAMES ? click_pos + 1 : -1;
    }
    if (std::fabs(x) > eng.peak) eng.peak = std::fabs(x);
    return static_cast<int16_t>(std::tanh(x) * 32000.0f);
}
