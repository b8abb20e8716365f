// kit.cpp — the built-in kit: sixteen sounds synthesised into the pads at start,
// so the demonstration beat plays without a single sample file. A new project
// synthesises them into a stage, without the engine lock.
//
// All arithmetic is single precision; a phase advances before its frame is
// computed, so even frame 0 has moved one increment. The noise stream starts
// from seed 1 on every thread, so the first kit of every run is identical.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

// Under AddressSanitizer a kept start sound that no pad holds is poisoned, so a
// voice still reading it is caught as a use after free would be.
#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

int kit_reuse = 0;

// The noise is glibc's rand() reproduced number for number (its additive
// feedback generator, the default TYPE_3: 31 words, taps 31 and 3), so the kit
// and the effects sound exactly as they did when they called rand(), which
// takes a lock inside the C library the audio thread must not take. Each
// thread has its own stream: the main thread synthesises kits while the audio
// thread's effects draw hiss, and one shared state would be a data race. The
// state is plain data made at compile time, so no thread allocates or locks
// to get its own.
namespace {

constexpr int NOISE_WORDS = 31, NOISE_TAP = 3;

struct NoiseState {
    uint32_t r[NOISE_WORDS];
    int front, rear;  // the word that is added to, and the one it adds
};

constexpr uint32_t noise_step(NoiseState& s) {
    s.r[s.front] += s.r[s.rear];
    uint32_t out = s.r[s.front] >> 1;
    if (++s.front == NOISE_WORDS) s.front = 0;
    if (++s.rear == NOISE_WORDS) s.rear = 0;
    return out;
}

// The state srand(seed) leaves: the words from the Park-Miller generator
// (16807 x mod 2^31 - 1), seed 0 taken as 1, then ten rounds of the words
// thrown away to stir them.
constexpr NoiseState noise_start(unsigned seed) {
    NoiseState s{};
    int32_t word = seed ? static_cast<int32_t>(seed) : 1;
    s.r[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < NOISE_WORDS; i++) {
        int64_t next = 16807LL * word % 2147483647;
        word = static_cast<int32_t>(next < 0 ? next + 2147483647 : next);
        s.r[i] = static_cast<uint32_t>(word);
    }
    s.front = NOISE_TAP;
    s.rear = 0;
    for (int i = 0; i < 10 * NOISE_WORDS; i++) noise_step(s);
    return s;
}

constexpr NoiseState NOISE_SEED_1 = noise_start(1);  // rand() unseeded
thread_local NoiseState noise_state = NOISE_SEED_1;

}  // namespace

void noise_seed(unsigned seed) { noise_state = noise_start(seed); }

namespace {
thread_local NoiseState noise_kept = NOISE_SEED_1;
}

void noise_set_aside(void) {
    noise_kept = noise_state;
    noise_state = NOISE_SEED_1;
}

void noise_put_back(void) { noise_state = noise_kept; }

float noise(void) {
    int32_t r = static_cast<int32_t>(noise_step(noise_state));
    return 2.0f * static_cast<float>(r) * (1.0f / 2147483648.0f) - 1.0f;
}

namespace {

constexpr float SR = static_cast<float>(RATE);

float frac(float x) { return x - std::floor(x); }

// One-pole high-pass over noise: y = k (y_prev + x - x_prev).
struct HighPass {
    float k, x = 0, y = 0;
    explicit HighPass(float coef) : k(coef) {}
    float run(float in) {
        y = k * (y + in - x);
        x = in;
        return y;
    }
};

float* new_pad(Pad& pad, const char* name, int frames) {
    pad.data = static_cast<float*>(std::calloc(frames, sizeof(float)));
    pad.len = pad.data ? frames : 0;
    std::snprintf(pad.name, sizeof pad.name, "%s", name);
    pad_default_settings(pad);
    return pad.data;
}

int frames_of(float seconds) { return static_cast<int>(seconds * SR); }

void synth_kick(Pad& pad) {
    float* d = new_pad(pad, "KICK", 22050);
    if (!d) return;
    float phase = 0;
    for (int i = 0; i < 22050; i++) {
        float t = i / SR;
        phase += (45 + 120 * std::exp(-30 * t)) / SR;  // 165 Hz falling to 45 Hz
        d[i] = std::sin(TWO_PI_F * phase) * std::exp(-7 * t);
    }
}

void synth_snare(Pad& pad) {
    float* d = new_pad(pad, "SNARE", 13230);
    if (!d) return;
    float phase = 0;
    HighPass hp(0.7f);
    for (int i = 0; i < 13230; i++) {
        float t = i / SR;
        phase += 185 / SR;
        d[i] = 0.5f * std::sin(TWO_PI_F * phase) * std::exp(-25 * t) +
               0.7f * hp.run(noise()) * std::exp(-14 * t);
    }
}

void synth_hat(Pad& pad, const char* name, float seconds, float decay) {
    int n = frames_of(seconds);
    float* d = new_pad(pad, name, n);
    if (!d) return;
    HighPass hp(0.4f);
    for (int i = 0; i < n; i++) d[i] = 0.6f * hp.run(noise()) * std::exp(-decay * (i / SR));
}

void synth_clap(Pad& pad) {
    float* d = new_pad(pad, "CLAP", 15435);
    if (!d) return;
    for (int i = 0; i < 15435; i++) {
        float t = i / SR;
        // Three sharp bursts 10 ms apart, then one decaying tail.
        float env = t < 0.03f ? std::exp(-300 * std::fmod(t, 0.01f)) : std::exp(-18 * (t - 0.03f));
        d[i] = noise() * 0.6f * env;
    }
}

void synth_tom(Pad& pad, const char* name, float f0) {
    float* d = new_pad(pad, name, 19845);
    if (!d) return;
    float phase = 0;
    for (int i = 0; i < 19845; i++) {
        float t = i / SR;
        phase += f0 * (1 + 0.6f * std::exp(-20 * t)) / SR;
        d[i] = 0.8f * std::sin(TWO_PI_F * phase) * std::exp(-9 * t);
    }
}

enum class Shape { saw, sine };

void synth_tone(Pad& pad, const char* name, Shape shape, float f, float seconds, float decay) {
    int n = frames_of(seconds);
    float* d = new_pad(pad, name, n);
    if (!d) return;
    float inc = f / SR;
    float phase = 0;
    for (int i = 0; i < n; i++) {
        phase += inc;
        float v = 2 * frac(phase);
        float wave = shape == Shape::saw ? v - 1 : std::sin(v * PI_F);
        d[i] = wave * 0.6f * std::exp(-decay * (i / SR));
    }
}

void synth_stab(Pad& pad) {
    float* d = new_pad(pad, "STAB", 26460);
    if (!d) return;
    const float notes[3] = {220.0f, 261.63f, 329.63f};  // A minor: A3 C4 E4
    float phase[3] = {0, 0, 0};
    for (int i = 0; i < 26460; i++) {
        float t = i / SR;
        float sum = 0;
        for (int k = 0; k < 3; k++) {
            phase[k] += notes[k] / SR;
            sum += 2 * frac(phase[k]) - 1;
        }
        d[i] = sum * 0.25f * std::exp(-6 * t);
    }
}

void synth_zap(Pad& pad) {
    float* d = new_pad(pad, "ZAP", 11025);
    if (!d) return;
    float phase = 0;
    for (int i = 0; i < 11025; i++) {
        float t = i / SR;
        phase += (80 + 1800 * std::exp(-18 * t)) / SR;  // 1880 Hz falling to 80 Hz
        d[i] = (frac(phase) < 0.5f ? 0.5f : -0.5f) * std::exp(-10 * t);
    }
}

// The first start sounds made while kit_reuse is on. Later projects share
// these buffers instead of copying them (a project has just freed them, and the
// fuzz targets start two projects an input): free_sound lets go of them
// without freeing.
Pad kept[N_PADS];
bool kept_whole = false;

size_t sound_bytes(const Pad& pad) { return static_cast<size_t>(pad.len) * sizeof(float); }

void share_kept(Stage* st) {
    for (int p = 0; p < N_PADS; p++) {
        st->rec.pads[p] = kept[p];
        ASAN_UNPOISON_MEMORY_REGION(kept[p].data, sound_bytes(kept[p]));
        st->rec.sample[p][0] = '\0';
    }
}

void keep_start_sounds(const Stage* st) {
    for (int p = 0; p < N_PADS; p++) kept[p] = st->rec.pads[p];
    kept_whole = true;
}

}  // namespace

void build_kit_into(Pad* pads) {
    synth_kick(pads[0]);
    synth_snare(pads[1]);
    synth_hat(pads[2], "HAT", 0.08f, 60);
    synth_hat(pads[3], "OPEN HAT", 0.5f, 7);
    synth_clap(pads[4]);
    synth_tom(pads[5], "TOM LO", 90);
    synth_tom(pads[6], "TOM HI", 150);
    synth_hat(pads[7], "RIM", 0.02f, 200);
    synth_tone(pads[8], "BASS A", Shape::saw, 55.0f, 0.5f, 5);
    synth_tone(pads[9], "BASS C", Shape::saw, 65.41f, 0.5f, 5);
    synth_tone(pads[10], "BASS D", Shape::saw, 73.42f, 0.5f, 5);
    synth_tone(pads[11], "BASS E", Shape::saw, 82.41f, 0.5f, 5);
    synth_stab(pads[12]);
    synth_tone(pads[13], "BLIP", Shape::sine, 880.0f, 0.15f, 25);
    synth_zap(pads[14]);
    synth_tone(pads[15], "COWBELL", Shape::sine, 587.33f, 0.3f, 12);
}

void build_kit(void) {
    build_kit_into(eng.pads);
    for (char* path : eng.sample) path[0] = '\0';
}

// Synthesis and the user samples' files both run on a stage, without the lock.
void build_start_sounds(Stage* st, const char* game_dir) {
    if (kit_reuse && kept_whole) {
        share_kept(st);
        return;
    }
    build_kit_into(st->rec.pads);
    if (game_dir) load_user_samples(st, game_dir);
    if (kit_reuse) keep_start_sounds(st);
}

void free_sound(float* data) {
    if (data && kept_whole) {  // kept ones stay for the next project, reuse on or off
        for (const Pad& k : kept) {
            if (k.data == data) {
                ASAN_POISON_MEMORY_REGION(data, sound_bytes(k));
                return;
            }
        }
    }
    std::free(data);
}
