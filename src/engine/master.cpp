// master.cpp — the master stage: "SPACE" reverb, "BRAKE" tape stop, metronome
// click, peak meter and the soft clip to 16 bits.
#include <cmath>

#include "engine/internal.h"

// Four parallel damped combs into two series all-passes (a small Schroeder
// reverb). The lengths are mutually prime so the echoes do not pile up.
const int COMB_LEN[4] = {1116, 1188, 1277, 1356};
constexpr int AP_LEN[2] = {556, 441};
constexpr float COMB_FEEDBACK = 0.86f;
constexpr float COMB_DAMP_KEEP = 0.3f;     // one-pole low-pass in each comb's feedback
constexpr float AP_FEEDBACK = 0.5f;
constexpr float WET = 0.9f * 0.25f;

float comb_buf[4][COMB_MAX];
int comb_pos[4];
float comb_damp[4];
float ap_buf[2][556];
int ap_pos[2];

float brake_buf[BRAKE_LEN];
int brake_w = 0;
double brake_r = 0;

// The click is 50 ms (2206 frames) of sine with a 12 ms (529.2 frames) decay.
constexpr int CLICK_FRAMES = 2206;
constexpr float CLICK_DECAY = 529.2f;

static float reverb(float x) {
    float r = x * eng.space;
    float s = 0;
    for (int k = 0; k < 4; k++) {
        int p = comb_pos[k];
        float y = comb_buf[k][p];
        comb_damp[k] = COMB_DAMP_KEEP * comb_damp[k] + (1 - COMB_DAMP_KEEP) * y;
        comb_buf[k][p] = r + COMB_FEEDBACK * comb_damp[k];
        comb_pos[k] = p + 1 == COMB_LEN[k] ? 0 : p + 1;
        s += y;
    }
    float b = ap_buf[0][ap_pos[0]];
    float y1 = b - s;
    ap_buf[0][ap_pos[0]] = s + AP_FEEDBACK * b;
    ap_pos[0] = ap_pos[0] + 1 == AP_LEN[0] ? 0 : ap_pos[0] + 1;
    b = ap_buf[1][ap_pos[1]];
    float y2 = b - y1;
    ap_buf[1][ap_pos[1]] = y1 + AP_FEEDBACK * b;
    ap_pos[1] = ap_pos[1] + 1 == AP_LEN[1] ? 0 : ap_pos[1] + 1;
    // The reverb always runs, so a tail dies away after the stick returns.
    return x + WET * y2;
}

static float tape_stop(float x) {
    brake_buf[brake_w] = x;
    brake_w = (brake_w + 1) % BRAKE_LEN;
    if (eng.brake < 0.05f) {
        brake_r = brake_w;
        return x;
    }
    float v = 1 - eng.brake;
    brake_r += v;
    if (brake_r >= BRAKE_LEN) brake_r -= BRAKE_LEN;
    double dist = brake_w - brake_r;
    if (dist < 0) dist += BRAKE_LEN;
    // Less than two frames after the write position the ring holds its oldest
    // frames: the lag has lapped the 4 s ring, so stay silent there.
    if (dist > BRAKE_LEN - 2) return 0;
    int i = static_cast<int>(brake_r);
    float f = static_cast<float>(brake_r - i);
    // Full level down to a third of the speed, then fading with it to silence.
    float level = std::fmin(3 * v, 1.0f);
    return level * (brake_buf[i] * (1 - f) + brake_buf[(i + 1) % BRAKE_LEN] * f);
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
