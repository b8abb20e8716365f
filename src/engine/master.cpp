// master.cpp — the master stage: "SPACE" reverb, "BRAKE" tape stop, metronome
// click, peak meter and the soft clip to 16 bits.
#include <cmath>
#include <cstring>

#include "engine/internal.h"

// Four parallel damped combs into two series all-passes (a small Schroeder
// reverb). The lengths are not mutually prime (1116 and 1188 share 36), but no
// two of them line up again before 36828 frames (0.84 s): by then the first
// comb has gone round 33 times and fallen by over 40 dB, so the echoes do not
// pile up.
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
    int ok = sound(ts.r) && sound(ts.buf[(ts.w + BRAKE_LEN - 1) % BRAKE_LEN]);
    // Each comb's next entry to be read; older ones were sound when written.
    for (int k = 0; k < 4; k++) ok = ok && sound(rv.comb_damp[k]) && sound(rv.comb_buf[k][rv.comb_pos[k]]);
    return ok;
}

// The click is 50 ms (2206 frames) of sine with a 12 ms (529.2 frames) decay.
constexpr int CLICK_FRAMES = 2206;
constexpr float CLICK_DECAY = 529.2f;

// The reverb over a stretch, in place, with its positions and damping
// memories held in registers. The four combs run side by side so that their
// feedback loops overlap; their answers are summed in comb order.
static void reverb(float* x, int n) {
    float space = eng.space;
    float* c0 = rv.comb_buf[0];
    float* c1 = rv.comb_buf[1];
    float* c2 = rv.comb_buf[2];
    float* c3 = rv.comb_buf[3];
    int p0 = rv.comb_pos[0], p1 = rv.comb_pos[1], p2 = rv.comb_pos[2], p3 = rv.comb_pos[3];
    float d0 = rv.comb_damp[0], d1 = rv.comb_damp[1], d2 = rv.comb_damp[2], d3 = rv.comb_damp[3];
    float* a0 = rv.ap_buf[0];
    float* a1 = rv.ap_buf[1];
    int q0 = rv.ap_pos[0], q1 = rv.ap_pos[1];
    for (int i = 0; i < n; i++) {
        float r = x[i] * space;
        float y0 = c0[p0], y1 = c1[p1], y2 = c2[p2], y3 = c3[p3];
        d0 = COMB_DAMP_KEEP * d0 + (1 - COMB_DAMP_KEEP) * y0;
        d1 = COMB_DAMP_KEEP * d1 + (1 - COMB_DAMP_KEEP) * y1;
        d2 = COMB_DAMP_KEEP * d2 + (1 - COMB_DAMP_KEEP) * y2;
        d3 = COMB_DAMP_KEEP * d3 + (1 - COMB_DAMP_KEEP) * y3;
        c0[p0] = r + COMB_FEEDBACK * d0;
        c1[p1] = r + COMB_FEEDBACK * d1;
        c2[p2] = r + COMB_FEEDBACK * d2;
        c3[p3] = r + COMB_FEEDBACK * d3;
        p0 = p0 + 1 == COMB_LEN[0] ? 0 : p0 + 1;
        p1 = p1 + 1 == COMB_LEN[1] ? 0 : p1 + 1;
        p2 = p2 + 1 == COMB_LEN[2] ? 0 : p2 + 1;
        p3 = p3 + 1 == COMB_LEN[3] ? 0 : p3 + 1;
        float sum = 0;
        sum += y0;
        sum += y1;
        sum += y2;
        sum += y3;
        float b = a0[q0];
        float v1 = b - sum;
        a0[q0] = sum + AP_FEEDBACK * b;
        q0 = q0 + 1 == AP_LEN[0] ? 0 : q0 + 1;
        b = a1[q1];
        float v2 = b - v1;
        a1[q1] = v1 + AP_FEEDBACK * b;
        q1 = q1 + 1 == AP_LEN[1] ? 0 : q1 + 1;
        // The reverb always runs, so a tail dies away after the stick returns.
        x[i] = x[i] + WET * v2;
    }
    rv.comb_pos[0] = p0, rv.comb_pos[1] = p1, rv.comb_pos[2] = p2, rv.comb_pos[3] = p3;
    rv.comb_damp[0] = d0, rv.comb_damp[1] = d1, rv.comb_damp[2] = d2, rv.comb_damp[3] = d3;
    rv.ap_pos[0] = q0, rv.ap_pos[1] = q1;
}

// One frame of the tape stop; `level` is what the brake's speed leaves of it.
// (inlined: it runs once a frame)
[[gnu::always_inline]] static inline float tape_stop(float x, float v, float level) {
    ts.buf[ts.w] = x;
    ts.w = ts.w + 1 == BRAKE_LEN ? 0 : ts.w + 1;
    if (eng.brake < 0.05f) {
        ts.r = ts.w;
        return x;
    }
    ts.r += v;
    if (ts.r >= BRAKE_LEN) ts.r -= BRAKE_LEN;
    double dist = ts.w - ts.r;
    if (dist < 0) dist += BRAKE_LEN;
    // Less than two frames after the write position the ring holds its oldest
    // frames: the lag has lapped the 4 s ring, so stay silent there.
    if (dist > BRAKE_LEN - 2) return 0;
    int i = static_cast<int>(ts.r);
    float f = static_cast<float>(ts.r - i);
    return level * (ts.buf[i] * (1 - f) + ts.buf[i + 1 == BRAKE_LEN ? 0 : i + 1] * f);
}

void master_process(float* x, int16_t* out, int n) {
    reverb(x, n);
    float v = 1 - eng.brake;
    // Full level down to a third of the speed, then fading with it to silence.
    float level = std::fmin(3 * v, 1.0f);
    for (int i = 0; i < n; i++) {
        float y = tape_stop(x[i], v, level);
        // The click comes after the tape stop so the brake never bends the metronome.
        if (click_pos >= 0) {
            float t = static_cast<float>(click_pos);
            y += 0.4f * std::exp(-t / CLICK_DECAY) * std::sin(TWO_PI_F * click_hz * t / RATE);
            click_pos = click_pos + 1 < CLICK_FRAMES ? click_pos + 1 : -1;
        }
        if (std::fabs(y) > eng.peak) eng.peak = std::fabs(y);
        out[i] = static_cast<int16_t>(std::tanh(y) * 32000.0f);
    }
}

int16_t master_frame(float x) {
    int16_t s;
    master_process(&x, &s, 1);
    return s;
}
