// voices.cpp — pad voices (one play head per pad plus the preview head) and the
// keyed voices that play a pad in tune, summed into the effect stage's input.
#include <cmath>

#include "engine/internal.h"

PadVoice voice[N_VOICES];
Pad preview;
KeyVoice kv[N_KEY_VOICES];
uint32_t kv_clock = 0;
double semitone[49];

// Edge fades last 132 output frames (3 ms): long enough to remove the click of a
// cut waveform, short enough to keep a drum's attack.
constexpr double FADE_FRAMES = 132.0;
// A released keyed voice falls linearly to silence in 2646 frames (60 ms).
constexpr float KEY_RELEASE_STEP = 1.0f / 2646.0f;

void fire(int p) {
    if (p < 0 || p >= N_PADS) return;
    const Pad& pad = eng.pads[p];
    if (!pad.data || pad.len < 2) return;
    float last = static_cast<float>(pad.len - 1);
    // A reverse voice starts one frame inside its end point.
    voice[p].pos = pad.reverse ? last * pad.end - 1.0f : last * pad.start;
    eng.hit_age[p] = 0;
    voice[p].on = 1;
}

static inline float sample_at(const float* data, double pos) {
    int i = static_cast<int>(pos);
    float frac = static_cast<float>(pos - i);
    return data[i] + (data[i + 1] - data[i]) * frac;
}

static inline int semitone_index(int pitch) {
    return pitch < -24 ? 0 : pitch > 24 ? 48 : pitch + 24;
}

static float render_pad_voice(PadVoice& v, const Pad& pad) {
    if (!pad.data || pad.len < 2) {
        v.on = 0;
        return 0;
    }
    double last = pad.len - 1;
    double a = static_cast<float>(last) * pad.start;
    double b = static_cast<float>(last) * pad.end;
    if (v.pos < a || v.pos >= b || v.pos + 1 >= pad.len) {
        v.on = 0;
        return 0;
    }
    double r = eng.bend * semitone[semitone_index(pad.pitch)];
    double fade = FADE_FRAMES * r;  // in data frames, so 132 output frames at any pitch
    double head, tail;
    int use_head;
    if (!pad.reverse) {
        head = v.pos - a;
        tail = b - v.pos;
        use_head = pad.start > 0;
    } else {
        head = b - v.pos;
        tail = v.pos - a;
        use_head = pad.end < 1;
    }
    float x = sample_at(pad.data, v.pos) * pad.vol;
    if (use_head && head < fade) x *= static_cast<float>(head / fade);
    if (tail < fade) x *= static_cast<float>(tail / fade);
    v.pos += pad.reverse ? -r : r;
    return x;
}

static float render_key_voice(KeyVoice& k) {
    const Pad& pad = eng.pads[k.pad];
    if (!pad.data) {
        k.active = 0;
        return 0;
    }
    double b = static_cast<float>(pad.len - 1) * pad.end;
    if (b <= k.pos + 1 || k.pos + 1 >= pad.len) {
        k.active = 0;
        return 0;
    }
    float x = sample_at(pad.data, k.pos) * pad.vol * k.vel * k.env;
    k.pos += k.rate * eng.bend;
    if (k.released) {
        k.env -= KEY_RELEASE_STEP;
        if (k.env <= 0) k.active = 0;
    }
    return x;
}

float render_voices(void) {
    float pads = 0;
    for (int p = 0; p < N_VOICES; p++) {
        if (!voice[p].on) continue;
        pads += render_pad_voice(voice[p], p < N_PADS ? eng.pads[p] : preview);
    }
    float keys = 0;
    for (KeyVoice& k : kv)
        if (k.active) keys += render_key_voice(k);
    float total = pads + keys;
    if (engine_input) total += engine_input() * eng.in_gain;
    return 0.7f * total;
}
