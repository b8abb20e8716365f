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

// Adds a pad voice's next `n` frames to acc[0..n-1]; stops at the frame where
// the head leaves its sound (that frame adds +0, as a voice does whose head has
// just run out). Everything but the head is fixed for the stretch, so it is
// worked out once; each frame's arithmetic is the same, operation for
// operation, whatever the stretch's length.
static void render_pad_voice(PadVoice& v, const Pad& pad, float* acc, int n) {
    if (!pad.data || pad.len < 2) {
        v.on = 0;
        acc[0] += 0.0f;
        return;
    }
    double last = pad.len - 1;
    double len = pad.len;
    double a = static_cast<float>(last) * pad.start;
    double b = static_cast<float>(last) * pad.end;
    double r = eng.bend * semitone[semitone_index(pad.pitch)];
    double fade = FADE_FRAMES * r;  // in data frames, so 132 output frames at any pitch
    const float* data = pad.data;
    float vol = pad.vol;
    double pos = v.pos;
    if (!pad.reverse) {
        int use_head = pad.start > 0;
        for (int i = 0; i < n; i++, pos += r) {
            if (pos < a || pos >= b || pos + 1 >= len) {
                v.on = 0;
                acc[i] += 0.0f;
                break;
            }
            double head = pos - a, tail = b - pos;
            float x = sample_at(data, pos) * vol;
            if (use_head && head < fade) x *= static_cast<float>(head / fade);
            if (tail < fade) x *= static_cast<float>(tail / fade);
            acc[i] += x;
        }
    } else {
        int use_head = pad.end < 1;
        for (int i = 0; i < n; i++, pos -= r) {
            if (pos < a || pos >= b || pos + 1 >= len) {
                v.on = 0;
                acc[i] += 0.0f;
                break;
            }
            double head = b - pos, tail = pos - a;
            float x = sample_at(data, pos) * vol;
            if (use_head && head < fade) x *= static_cast<float>(head / fade);
            if (tail < fade) x *= static_cast<float>(tail / fade);
            acc[i] += x;
        }
    }
    v.pos = pos;
}

// The same for a keyed voice: its last frame is the one at its end point, or
// the one its release reaches silence in (that frame still sounds).
static void render_key_voice(KeyVoice& k, float* acc, int n) {
    const Pad& pad = eng.pads[k.pad];
    if (!pad.data) {
        k.active = 0;
        acc[0] += 0.0f;
        return;
    }
    double b = static_cast<float>(pad.len - 1) * pad.end;
    double len = pad.len;
    double inc = k.rate * eng.bend;
    const float* data = pad.data;
    float vol = pad.vol, vel = k.vel;
    for (int i = 0; i < n; i++) {
        if (b <= k.pos + 1 || k.pos + 1 >= len) {
            k.active = 0;
            acc[i] += 0.0f;
            return;
        }
        acc[i] += sample_at(data, k.pos) * vol * vel * k.env;
        k.pos += inc;
        if (k.released) {
            k.env -= KEY_RELEASE_STEP;
            if (k.env <= 0) {
                k.active = 0;
                return;
            }
        }
    }
}

void render_voices(float* out, int n) {
    // Pads, then keyed voices, each summed voice after voice in a fixed order,
    // so every frame adds the same numbers in the same order as any other
    // split of the buffer would.
    float pads[MIX_STRETCH] = {};
    float keys[MIX_STRETCH] = {};
    for (int p = 0; p < N_VOICES; p++)
        if (voice[p].on) render_pad_voice(voice[p], p < N_PADS ? eng.pads[p] : preview, pads, n);
    for (KeyVoice& k : kv)
        if (k.active) render_key_voice(k, keys, n);
    for (int i = 0; i < n; i++) {
        float total = pads[i] + keys[i];
        if (engine_input) total += engine_input() * eng.in_gain;
        out[i] = 0.7f * total;
    }
}

float render_voices(void) {
    float x;
    render_voices(&x, 1);
    return x;
}
