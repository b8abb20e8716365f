// mix.cpp — the mixer's cost for one device buffer: the demonstration beat the
// groovebox starts with, and the heaviest load the engine allows, with no effect
// and with the dearest one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without valgrind's header the counting run counts nothing, and says so.
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench.h"
#include "engine/internal.h"
#include "fm1/fm1.h"

namespace {

// The output device asks for 512 frames per callback (output.cpp).
constexpr int BUFFER = 512;
constexpr int ALL_VOICES = N_VOICES + N_KEY_VOICES;

// Ten seconds of sound on every pad and on the preview: far longer than the
// longest step (1.1 s, at 40 BPM and swing 75), so a pad re-fired on every step
// never reaches its end, and heads that are never re-fired run for seconds
// between rewinds.
constexpr int LONG_FRAMES = 10 * RATE;
// The pads play from 5 % to 95 % of their sound, so both edge fades are in play;
// keyed voices ignore the start point but stop at the end point.
constexpr float PAD_START = 0.05f;
constexpr float PAD_END = 0.95f;
// A head this far in could reach the end point within the next buffer: four
// buffers of margin cover the fastest rate used here (about 1.12 data frames per
// frame).
constexpr double REWIND_AT = PAD_END * (LONG_FRAMES - 1) - 4.0 * BUFFER;
// Where the preview head starts and is rewound to: a little past the start point,
// since a head before it is switched off.
constexpr double PREVIEW_FROM = (PAD_START + 0.01) * LONG_FRAMES;
// The fastest tempo the user can set, so steps, clock bytes, sync pulses and
// metronome clicks come as often as they can.
constexpr int FASTEST_BPM = 240;

int16_t out[2 * BUFFER];

// The hooks the shell installs before the audio starts: the mixer pulls the
// FM-1's capture through one on every frame and sends the MIDI clock through the
// other.
void wire_like_the_shell(void) {
    engine_midi_out = fm1_send;
    engine_input = fm1_pull;
}

// A quiet tone at `hz` over LONG_FRAMES, replacing whatever the pad held.
// Quiet so the sum of all voices stays inside the soft clip's curve.
void give_long_sound(Pad& pad, float hz) {
    std::free(pad.data);
    pad.data = static_cast<float*>(std::malloc(LONG_FRAMES * sizeof(float)));
    pad.len = pad.data ? LONG_FRAMES : 0;
    for (int i = 0; i < pad.len; i++) pad.data[i] = 0.05f * std::sin(6.2831853f * hz * i / RATE);
}

// The preview and the keyed voices are never re-fired: start them again before
// they can end, so every voice sounds through every measured buffer. Nine
// comparisons, nothing next to the buffer's 512 frames.
inline void keep_heads_going(void) {
    if (voice[N_PADS].pos > REWIND_AT) voice[N_PADS].pos = PREVIEW_FROM;
    for (KeyVoice& k : kv)
        if (k.pos > REWIND_AT) k.pos = 0;
}

// Every pad voice, the preview and all keyed voices sounding on long sounds; every
// step fires every pad and the rolled pad; song mode switches pattern at every
// loop end; reverb, tape stop, metronome and four-a-beat sync pulses all on.
int setup_worst(void) {
    engine_setup(nullptr);
    wire_like_the_shell();
    for (int p = 0; p < N_PADS; p++) {
        Pad& pad = eng.pads[p];
        give_long_sound(pad, 55.0f * (p + 1));
        if (!pad.data) return 0;
        // Mixed pitches put most heads between data frames; half the pads run
        // backwards.
        pad.pitch = p % 5 - 2;
        pad.start = PAD_START;
        pad.end = PAD_END;
        pad.reverse = p % 2;
    }
    give_long_sound(preview, 440.0f);
    if (!preview.data) return 0;
    preview.start = PAD_START;
    preview.end = PAD_END;
    preview.vol = 1;
    voice[N_PADS].pos = PREVIEW_FROM;
    voice[N_PADS].on = 1;
    for (int k = 0; k < N_KEY_VOICES; k++) {
        KeyVoice& v = kv[k];
        v = KeyVoice{};
        v.pad = 2 * k;
        v.rate = semitone[24 + k % 3];  // unison up to a whole tone
        v.env = 1;
        v.vel = 1;
        v.note = 60 + k;
        v.age = k;
        v.active = 1;
    }

    std::memset(eng.work.grid, 1, sizeof eng.work.grid);
    for (Pattern& pat : eng.pat) {
        std::memset(pat.grid, 1, sizeof pat.grid);
        pat.len = 16;
    }
    // Every step of every track with the busiest detail there is: four hits,
    // nudged both ways (so hits wait from three steps at once), pitched,
    // at a velocity, with a chance drawn on every step that nearly always plays.
    for (Pattern* pat : {&eng.work, &eng.pat[0], &eng.pat[1]})
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++)
                step_detail_make(&pat->detail[t][s], 30 + (t * 7 + s) % 98, 99, 1, 1, STEP_RATCHET_MAX,
                                 (t * 5 + s) % 23 - STEP_NUDGE_MAX, (t + s) % 13 - 6);
    eng.song[0] = 0;
    eng.song[1] = 1;
    eng.song_len = 2;
    eng.song_mode = 1;
    eng.roll_pad = N_PADS - 1;
    eng.bpm = FASTEST_BPM;
    eng.space = 1;
    eng.brake = 0.5f;
    eng.metro = 1;
    eng.po_sync = 2;
    engine_toggle_play();
    // A beat before measuring: a step nudged late has not played yet when
    // the first buffer ends, and every voice must be sounding from the first.
    for (int i = 0; i < 8; i++) {
        keep_heads_going();
        engine_mix(out, BUFFER);
    }
    return 1;
}

// The worst case again with every voice shaped as dearly as the engine allows:
// an envelope that falls from the attack on (a keyed voice, never re-fired,
// lasts its ten seconds), the filter at high resonance with the envelope and the LFO both
// moving its cutoff, and a lock on every step (so every hit and ratchet works
// its filter out afresh). The preview plays plain, as it always does.
int setup_worst_shaped(void) {
    if (!setup_worst()) return 0;
    PadSound shaped{};
    if (!sound_make(&shaped, 3, 0, SOUND_DECAY_MAX, FILTER_LP, 90, 90, 50, LFO_TRIANGLE, 48, LFO_TO_CUTOFF,
                    80, LFO_HIT))
        return 0;
    for (Pad& pad : eng.pads) pad.sound = shaped;
    for (Pattern* pat : {&eng.work, &eng.pat[0], &eng.pat[1]})
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++) {
                StepDetail& d = pat->detail[t][s];
                d.locks = LOCK_FILTER | LOCK_CUTOFF | LOCK_RESO | LOCK_DECAY | LOCK_DEPTH;
                d.lk_filter = FILTER_LP;
                d.lk_cutoff = static_cast<uint8_t>(60 + (t + s) % 40);
                d.lk_reso = static_cast<uint8_t>(80 + s % 20);
                d.lk_decay = static_cast<uint16_t>(SOUND_DECAY_MAX - 10 * s);
                d.lk_depth = static_cast<uint8_t>(50 + t);
            }
    for (KeyVoice& k : kv) shape_start(k.shape, k.pad, nullptr);
    for (int i = 0; i < 8; i++) {
        keep_heads_going();
        engine_mix(out, BUFFER);
    }
    return 1;
}

// The shaped worst case again with every pad track at a length and a speed of
// its own, each its own clock: all at the fastest speed (twice the hits of the
// pattern's steps, so the most stretches), or (`spread`) at the seven speeds
// in turn.
int setup_worst_tracks(int spread) {
    if (!setup_worst_shaped()) return 0;
    engine_toggle_play();
    for (Pattern* pat : {&eng.work, &eng.pat[0], &eng.pat[1]})
        for (int t = 0; t < N_PADS; t++) {
            int speed = spread ? t % N_TRACK_SPEEDS : N_TRACK_SPEEDS - 1;
            if (!track_set(pat, t, 5 + 3 * t, speed)) return 0;
        }
    engine_toggle_play();
    for (int i = 0; i < 8; i++) {
        keep_heads_going();
        engine_mix(out, BUFFER);
    }
    return 1;
}

int voices_sounding(void) {
    int n = 0;
    for (const PadVoice& v : voice) n += v.on != 0;
    for (const KeyVoice& k : kv) n += k.active != 0;
    return n;
}

// The worst case with effect `fx` in the chain (0 for none).
void run_worst(benchmark::State& state, int fx) {
    if (!setup_worst()) {
        state.SkipWithError("no memory for the long sounds");
        return;
    }
    eng.fx = fx;
    eng.fx_x = FX_STICK_X;
    eng.fx_y = FX_STICK_Y;
    int fewest = ALL_VOICES;
    long before = heap_calls();
    for (auto _ : state) {
        keep_heads_going();
        heap_watch(1);
        engine_mix(out, BUFFER);
        heap_watch(0);
        int n = voices_sounding();
        if (n < fewest) fewest = n;
        benchmark::ClobberMemory();
    }
    set_audio_seconds(state, static_cast<double>(BUFFER) / RATE);
    state.counters["voices"] = fewest;
    if (fx) state.counters["fx"] = fx;
    check_heap(state, "engine_mix", heap_calls() - before);
    if (fewest < ALL_VOICES) {
        char why[80];
        std::snprintf(why, sizeof why, "only %d of %d voices sounded through the run", fewest, ALL_VOICES);
        state.SkipWithError(why);
    }
}

}  // namespace

void bench_mix_demo(benchmark::State& state) {
    engine_setup(nullptr);
    wire_like_the_shell();
    engine_toggle_play();
    long before = heap_calls();
    for (auto _ : state) {
        heap_watch(1);
        engine_mix(out, BUFFER);
        heap_watch(0);
        benchmark::ClobberMemory();
    }
    set_audio_seconds(state, static_cast<double>(BUFFER) / RATE);
    check_heap(state, "engine_mix", heap_calls() - before);
}

void bench_mix_worst(benchmark::State& state) { run_worst(state, 0); }

int count_mix_worst(int buffers) {
    if (!setup_worst()) return 0;
    CALLGRIND_START_INSTRUMENTATION;
    int all = 1;
    for (int fx = 0; fx < N_FX; fx++) {
        eng.fx = fx;
        eng.fx_x = FX_STICK_X;
        eng.fx_y = FX_STICK_Y;
        CALLGRIND_ZERO_STATS;
        for (int b = 0; b < buffers; b++) {
            keep_heads_going();
            engine_mix(out, BUFFER);
        }
        char name[40];
        std::snprintf(name, sizeof name, "fx %d %s", fx, fx_name(fx));
        CALLGRIND_DUMP_STATS_AT(name);
        all = all && voices_sounding() == ALL_VOICES;
    }
    if (!setup_worst_shaped()) return 0;
    eng.fx = 0;
    CALLGRIND_ZERO_STATS;
    for (int b = 0; b < buffers; b++) {
        keep_heads_going();
        engine_mix(out, BUFFER);
    }
    CALLGRIND_DUMP_STATS_AT("shaped");
    int shaped = 0;
    for (const PadVoice& v : voice) shaped += v.on && v.shape.on;
    for (const KeyVoice& k : kv) shaped += k.active && k.shape.on;
    // Every voice but the preview, which plays plain.
    all = all && voices_sounding() == ALL_VOICES && shaped == ALL_VOICES - 1;
    for (int spread : {0, 1}) {
        if (!setup_worst_tracks(spread)) return 0;
        CALLGRIND_ZERO_STATS;
        for (int b = 0; b < buffers; b++) {
            keep_heads_going();
            engine_mix(out, BUFFER);
        }
        CALLGRIND_DUMP_STATS_AT(spread ? "tracks spread" : "tracks");
        all = all && voices_sounding() == ALL_VOICES;
    }
    return all;
}

void bench_mix_worst_fx(benchmark::State& state, int fx) {
    if (fx < 1 || fx >= N_FX) {
        state.SkipWithError("no effect was measured to choose the slowest from");
        return;
    }
    run_worst(state, fx);
}
