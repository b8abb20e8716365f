// voices.cpp — pad voices (one play head per pad plus the preview head) and the
// keyed voices that play a pad in tune, summed into the effect stage's input.
#include <algorithm>
#include <array>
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
// A choked voice falls linearly to silence in 220 frames (5 ms, 0.005 x 44100):
// an open hat stops as the closed one starts, and no click is left where it was
// cut. The fade's first frame is the choking hit's first frame, at full level.
constexpr int CHOKE_FRAMES = 220;

// The voices of the other pads of pad p's group start their fade; one already
// fading carries on with its own. A pad never chokes itself: its own voice is
// restarted by the hit as always.
void choke_group(int p) {
    int group = eng.pads[p].choke;
    if (!group) return;
    for (int q = 0; q < N_PADS; q++)
        if (q != p && eng.pads[q].choke == group && voice[q].on && !voice[q].choke) voice[q].choke = CHOKE_FRAMES;
    for (KeyVoice& k : kv)
        if (k.active && k.pad != p && eng.pads[k.pad].choke == group && !k.choke) k.choke = CHOKE_FRAMES;
}

void fire(int p, int vel, int pitch) {
    if (p < 0 || p >= N_PADS) return;
    const Pad& pad = eng.pads[p];
    if (!pad.data || pad.len < 2) return;
    float last = static_cast<float>(pad.len - 1);
    // A reverse voice starts one frame inside its end point.
    voice[p].pos = pad.reverse ? last * pad.end - 1.0f : last * pad.start;
    voice[p].vel = vel;
    voice[p].pitch = pitch;
    voice[p].choke = 0;
    eng.hit_age[p] = 0;
    voice[p].on = 1;
    choke_group(p);
}

int sound_make(PadSound* s, int attack, int hold, int decay, int filter, int cutoff, int reso, int env, int lfo,
               int lfo_rate, int lfo_to, int lfo_depth, int lfo_sync) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in(attack, 0, SOUND_ATTACK_MAX) || !(hold == SOUND_HOLD_ENDLESS || in(hold, 0, SOUND_HOLD_MAX)) ||
        !in(decay, SOUND_DECAY_MIN, SOUND_DECAY_MAX) || !in(filter, 0, N_FILTERS - 1) ||
        !in(cutoff, 0, SOUND_CUTOFF_MAX) || !in(reso, 0, SOUND_RESO_MAX) || !in(env, -SOUND_ENV_MAX, SOUND_ENV_MAX) ||
        !in(lfo, 0, N_LFO_SHAPES - 1) || !in(lfo_rate, LFO_RATE_MIN, LFO_RATE_MAX) ||
        !in(lfo_to, 0, N_LFO_TARGETS - 1) || !in(lfo_depth, 0, LFO_DEPTH_MAX) || !in(lfo_sync, LFO_FREE, LFO_HIT))
        return 0;
    s->attack = static_cast<int16_t>(attack);
    s->hold = static_cast<int16_t>(hold == SOUND_HOLD_ENDLESS ? 0 : hold + 1);
    s->decay = static_cast<int16_t>(decay - SOUND_DECAY_START);
    s->filter = static_cast<uint8_t>(filter);
    s->cutoff = static_cast<int8_t>(cutoff - SOUND_CUTOFF_MAX);
    s->reso = static_cast<uint8_t>(reso);
    s->env = static_cast<int8_t>(env);
    s->lfo = static_cast<uint8_t>(lfo);
    s->lfo_rate = static_cast<int16_t>(lfo_rate - LFO_RATE_START);
    s->lfo_to = static_cast<uint8_t>((lfo_to + N_LFO_TARGETS - LFO_TO_CUTOFF) % N_LFO_TARGETS);
    s->lfo_depth = static_cast<uint8_t>(lfo_depth);
    s->lfo_free = lfo_sync == LFO_FREE;
    return 1;
}

// Even steps in dB on either side of 100, worked out before main: the mixer
// looks them up.
static const std::array<float, STEP_VEL_MAX + 1> vel_gain = [] {
    std::array<float, STEP_VEL_MAX + 1> g{};
    for (int v = STEP_VEL_MIN; v <= STEP_VEL_MAX; v++) {
        double db = v >= STEP_VEL_PLAIN ? 6.0 * (v - STEP_VEL_PLAIN) / (STEP_VEL_MAX - STEP_VEL_PLAIN)
                                        : -40.0 * (STEP_VEL_PLAIN - v) / (STEP_VEL_PLAIN - STEP_VEL_MIN);
        g[v] = static_cast<float>(std::pow(10.0, db / 20));
    }
    return g;
}();

float step_gain(int velocity) { return vel_gain[std::clamp(velocity, STEP_VEL_MIN, STEP_VEL_MAX)]; }

static inline float sample_at(const float* data, double pos) {
    int i = static_cast<int>(pos);
    float frac = static_cast<float>(pos - i);
    return data[i] + (data[i + 1] - data[i]) * frac;
}

static inline int semitone_index(int pitch) {
    return pitch < -24 ? 0 : pitch > 24 ? 48 : pitch + 24;
}

// Frames a head moving `step` a frame from `pos` can surely take before it
// comes within two frames of `limit` (0 when it is already there, or when
// anything is not a number): inside them no bound or fade test can come out
// true, so they need none. The two frames cover the rounding of adding the
// step frame after frame, which is far below a frame over any stretch.
static int clear_frames(double pos, double limit, double step, int most) {
    double k = (limit - pos) / step - 2;
    if (!(k > 0)) return 0;
    return k < most ? static_cast<int>(k) : most;
}

// Adds a pad voice's next `n` frames to acc[0..n-1]; stops at the frame where
// the head leaves its sound (that frame adds +0, as a voice does whose head has
// just run out). Everything but the head is fixed for the stretch, so it is
// worked out once. Away from the bounds and the edge fades the frames skip the
// tests that cannot be true there; each frame's arithmetic is the same,
// operation for operation, either way and whatever the stretch's length.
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
    double r = eng.bend * semitone[semitone_index(pad.pitch + v.pitch)];
    double fade = FADE_FRAMES * r;  // in data frames, so 132 output frames at any pitch
    const float* data = pad.data;
    float vol = v.vel ? pad.vol * step_gain(STEP_VEL_PLAIN + v.vel) : pad.vol;
    int reverse = pad.reverse;
    // A reverse head starts at the end point and runs towards the start.
    int use_head = reverse ? pad.end < 1 : pad.start > 0;
    double step = reverse ? -r : r;
    // Where the clear run ends: the tail fade, the end point or the sound's end.
    double limit = reverse ? std::max(a + fade, a) : std::min(std::min(b - fade, b), len - 1);
    double pos = v.pos;
    int choke = v.choke;
    for (int i = 0; i < n;) {
        // Clear frames need the head already past its fade-in and inside its
        // bounds, and the voice not choked.
        int clear = 0;
        if (!choke && pos >= a && pos < b && pos + 1 < len && !(use_head && (reverse ? b - pos : pos - a) < fade))
            clear = clear_frames(pos, limit, step, n - i);
        for (int end = i + clear; i < end; i++, pos += step) acc[i] += sample_at(data, pos) * vol;
        if (i == n) break;
        if (pos < a || pos >= b || pos + 1 >= len) {
            v.on = 0;
            acc[i] += 0.0f;
            break;
        }
        double head = reverse ? b - pos : pos - a;
        double tail = reverse ? pos - a : b - pos;
        float x = sample_at(data, pos) * vol;
        if (use_head && head < fade) x *= static_cast<float>(head / fade);
        if (tail < fade) x *= static_cast<float>(tail / fade);
        if (choke) x *= static_cast<float>(choke) / CHOKE_FRAMES;
        acc[i] += x;
        i++;
        pos += step;
        if (choke && --choke == 0) {
            v.on = 0;
            break;
        }
    }
    v.pos = pos;
    v.choke = choke;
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
    double pos = k.pos;
    for (int i = 0; i < n;) {
        // A held voice is clear while its head stays short of the end point
        // and of the sound's end; a released one fades, and checks each frame.
        int inside = pos + 1 < b && pos + 1 < len;
        int clear = k.released || k.choke || !inside ? 0 : clear_frames(pos + 1, std::min(b, len), inc, n - i);
        float env = k.env;
        for (int end = i + clear; i < end; i++, pos += inc) acc[i] += sample_at(data, pos) * vol * vel * env;
        if (i == n) break;
        if (b <= pos + 1 || pos + 1 >= len) {
            k.active = 0;
            acc[i] += 0.0f;
            break;
        }
        float x = sample_at(data, pos) * vol * vel * k.env;
        if (k.choke) x *= static_cast<float>(k.choke) / CHOKE_FRAMES;
        acc[i] += x;
        i++;
        pos += inc;
        if (k.choke && --k.choke == 0) {
            k.active = 0;
            break;
        }
        if (k.released) {
            k.env -= KEY_RELEASE_STEP;
            if (k.env <= 0) {
                k.active = 0;
                break;
            }
        }
    }
    k.pos = pos;
}

void render_voices(float* out, int n) {
    // Pads, then keyed voices, each summed voice after voice in a fixed order,
    // so every frame adds the same numbers in the same order as any other
    // split of the buffer would.
    // Only the stretch's own frames are cleared: stretches are short where
    // hits come thick and fast.
    float pads[MIX_STRETCH];
    float keys[MIX_STRETCH];
    std::fill(pads, pads + n, 0.0f);
    std::fill(keys, keys + n, 0.0f);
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
