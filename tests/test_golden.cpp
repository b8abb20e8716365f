// test_golden.cpp — the mixer's output, bit for bit: a table of scenes, each
// rendered in buffers of its own size, reduced to a hash of the stereo samples
// and one of the MIDI bytes with their frames. The hashes were taken from the
// frame-by-frame mixer; any way of computing the same sound must give them
// again, and so must every scene rendered in the card's short buffers (64 and
// 128 frames). Run with TUMBLE_GOLDEN_PRINT=1 to print the table's hashes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

class Golden : public EngineTest {};

// FNV-1a over bytes, 64 bits.
struct Hash {
    uint64_t h = 14695981039346656037ull;
    void add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    }
};

// MIDI bytes with the frame the mixer was making when it sent each (counted
// from the scene's start), so the buffer size doesn't show.
struct Stamped {
    uint8_t byte;
    int64_t frame;
};
std::vector<Stamped> midi_sent;
int64_t scene_start = 0;
int stamp_midi(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) midi_sent.push_back({bytes[i], mix_frame - scene_start});
    return count;
}

// A deterministic stand-in for the FM-1's audio coming in: a chirp.
int64_t input_n = 0;
float chirp(void) {
    double t = static_cast<double>(input_n++) / RATE;
    return 0.3f * static_cast<float>(std::sin(2 * M_PI * (110 + 200 * t) * t));
}

void demo(int bpm, int swing) {
    eng.bpm = bpm;
    eng.swing = swing;
    engine_toggle_play();
}

void with_fx(int fx, float x, float y) {
    demo(133, 62);
    eng.fx = fx;
    eng.fx_x = x;
    eng.fx_y = y;
}

// Long tones on every pad, mixed pitches, half reversed, edge fades in play;
// keyed voices on top; every step fires every pad, a roll, song mode switching
// pattern at every wrap, reverb, brake, metronome and sync pulses.
void worst_case(void) {
    constexpr int LEN = 3 * RATE;
    for (int p = 0; p < N_PADS; p++) {
        set_pad(p, LEN, [p](int i) { return 0.05f * std::sin(6.2831853f * 55.0f * (p + 1) * i / RATE); });
        eng.pads[p].pitch = p % 5 - 2;
        eng.pads[p].start = 0.05f;
        eng.pads[p].end = 0.95f;
        eng.pads[p].reverse = p % 2;
    }
    std::memset(eng.work.grid, 1, sizeof eng.work.grid);
    for (Pattern& pat : eng.pat) {
        std::memset(pat.grid, 1, sizeof pat.grid);
        pat.len = 16;
    }
    eng.song[0] = 0;
    eng.song[1] = 1;
    eng.song_len = 2;
    eng.song_mode = 1;
    eng.roll_pad = N_PADS - 1;
    eng.bpm = 240;
    eng.space = 1;
    eng.brake = 0.5f;
    eng.metro = 1;
    eng.po_sync = 2;
    engine_fm_set_dest(3);
    for (int k = 0; k < N_KEY_VOICES; k++) engine_fm_key(48 + 3 * k, 40 + 10 * k, eng.fm_ch);
    engine_toggle_play();
}

// The worst case with detail on every step of every track: four ratchets,
// nudges both ways, step pitches, velocities, chance and conditions.
void worst_case_detailed(void) {
    worst_case();
    for (Pattern* pat : {&eng.work, &eng.pat[0], &eng.pat[1]})
        for (int t = 0; t < N_PADS; t++)
            for (int st = 0; st < 16; st++)
                step_detail_make(&pat->detail[t][st], 20 + (t * 7 + st) % 108, 50 + (t + st) % 51, 1, 1 + st % 2, 4,
                                 (t * 5 + st) % 23 - 11, (t + st) % 13 - 6);
}

struct Scene {
    const char* name;
    std::function<void(void)> setup;
    long frames;
    int block;
    // Called before each buffer with the frame it starts at (may be empty).
    std::function<void(long)> between;
};

std::vector<Scene> scenes(void) {
    std::vector<Scene> s = {
        {"demo 92", [] { demo(92, 50); }, 4 * RATE, 512, nullptr},
        {"demo 40 swing 58", [] { demo(40, 58); }, 4 * RATE, 333, nullptr},
        {"demo 133 swing 62", [] { demo(133, 62); }, 3 * RATE, 64, nullptr},
        {"demo 240 swing 75", [] { demo(240, 75); }, 3 * RATE, 1024, nullptr},
        {"demo 177 one frame at a time", [] { demo(177, 66); }, RATE, 1, nullptr},
        {"metronome, pulses on the left", [] {
             demo(120, 50);
             eng.metro = 1;
             eng.po_sync = 1;
         }, 2 * RATE, 500, nullptr},
        {"pulses four a beat, all on the FM-1", [] {
             demo(150, 60);
             eng.po_sync = 2;
             eng.route = 2;
         }, 2 * RATE, 257, nullptr},
        {"pads pitched, reversed, trimmed, muted", [] {
             for (int p = 0; p < N_PADS; p++) {
                 eng.pads[p].pitch = (p * 7) % 49 - 24;
                 eng.pads[p].reverse = p % 3 == 0;
                 eng.pads[p].start = 0.1f * (p % 4);
                 eng.pads[p].end = 1 - 0.05f * (p % 5);
                 eng.pads[p].vol = 0.25f * (p % 9);
             }
             for (int t = 0; t < N_PADS; t++)
                 for (int st = 0; st < N_STEPS; st++) eng.work.grid[t][st] = (st * 5 + t) % 7 == 0;
             eng.mute[2] = 1;
             demo(110, 54);
         }, 3 * RATE, 480, nullptr},
        {"stick bend while playing", [] { demo(100, 50); }, 2 * RATE, 441,
         [](long at) { eng.bend = static_cast<float>(std::pow(2.0, std::sin(at / 9000.0))); }},
        {"hits and the preview between buffers", [] {
             demo(125, 50);
         }, 2 * RATE, 300,
         [](long at) {
             if (at % 3300 == 0) engine_hit(static_cast<int>(at / 3300) % N_PADS);
             if (at % 9900 == 0) engine_play(static_cast<int>(at / 9900 + 5) % N_PADS);
         }},
        {"keyed voices on a pad, held and released", [] {
             engine_fm_set_dest(0);
             demo(96, 50);
         }, 3 * RATE, 512,
         [](long at) {
             int n = static_cast<int>(at / 512);
             if (n % 7 == 0) engine_fm_key(36 + n % 24, 100, eng.fm_ch);
             if (n % 7 == 4) engine_fm_key(36 + (n - 4) % 24, 0, eng.fm_ch);
         }},
        {"the FM-1 track on a pad", [] {
             for (int st = 0; st < 16; st++) eng.work.fm_grid[st][0] = FmNote{static_cast<uint8_t>(40 + st), 90, 2};
             engine_fm_set_dest(5);
             demo(128, 56);
         }, 3 * RATE, 512, nullptr},
        {"the FM-1 coming in", [] {
             input_n = 0;
             engine_input = chirp;
             eng.in_gain = 1.5f;
             demo(118, 50);
         }, 2 * RATE, 512, nullptr},
        {"space sweep", [] { demo(92, 50); }, 4 * RATE, 512,
         [](long at) { eng.space = static_cast<float>(0.5 + 0.5 * std::sin(at / 20000.0)); }},
        {"brake pulled and let go", [] { demo(92, 50); }, 5 * RATE, 512,
         [](long at) {
             double t = static_cast<double>(at) / RATE;
             eng.brake = t < 1 ? 0 : t < 3 ? static_cast<float>((t - 1) / 2) : t < 4 ? 1.0f : 0.0f;
         }},
        {"pattern queued, bars changed", [] {
             std::memcpy(eng.pat[1].grid, eng.work.grid, sizeof eng.work.grid);
             eng.pat[1].len = 32;
             demo(140, 50);
         }, 4 * RATE, 512,
         [](long at) {
             if (at == 512 * 40) engine_queue_pattern(1);
             if (at == 512 * 200) engine_set_bars(2);
         }},
        {"followed clock with corrections between buffers", [] {
             blank_project();
             set_pad(0, 4000, [](int i) { return i < 2000 ? 0.6f : -0.6f; });
             for (int st = 0; st < N_STEPS; st += 2) eng.work.grid[0][st] = 1;
         }, 6 * RATE, 512,
         [](long at) {
             // A sender at 123 BPM whose ticks arrive up to 3 ms late, started
             // after a bar of ticks, stopped and continued later.
             static double next;
             if (at == 0) next = 1000;
             double now = 1000 + at * 1000.0 / RATE;
             while (next <= now) {
                 double late = 3.0 * std::fabs(std::sin(next * 0.37));
                 engine_ext_tick(next + late);
                 next += 60000.0 / 123 / 24;
             }
             if (at == 512 * 100) engine_ext_start();
             if (at == 512 * 300) engine_ext_stop();
             if (at == 512 * 380) engine_ext_start();
         }},
        {"step detail: velocities, chance and conditions", [] {
             for (int st = 0; st < 16; st++) {
                 eng.work.grid[2][st] = 1;
                 step_detail_make(&eng.work.detail[2][st], 8 * st + 1, 100, 1, 1, 1, 0, 0);
             }
             step_detail_make(&eng.work.detail[0][0], 127, 100, 1, 2, 1, 0, 0);
             step_detail_make(&eng.work.detail[0][6], 100, 40, 1, 1, 1, 0, 0);
             step_detail_make(&eng.work.detail[1][12], 70, 60, 2, 3, 1, 0, 0);
             demo(126, 50);
         }, 8 * RATE, 512, nullptr},
        {"step detail: ratchets and nudges, swung", [] {
             const int ratchets[16] = {1, 2, 3, 4, 1, 2, 3, 4, 4, 3, 2, 1, 4, 3, 2, 1};
             for (int st = 0; st < 16; st++) {
                 eng.work.grid[2][st] = 1;
                 step_detail_make(&eng.work.detail[2][st], 100, 100, 1, 1, ratchets[st], (st * 5) % 23 - 11, 0);
             }
             step_detail_make(&eng.work.detail[0][0], 100, 100, 1, 1, 2, -9, 0);
             step_detail_make(&eng.work.detail[1][4], 100, 100, 1, 1, 1, 7, 0);
             demo(104, 66);
         }, 5 * RATE, 333, nullptr},
        {"step detail: pitches on pitched pads", [] {
             eng.pads[2].pitch = 12;
             eng.pads[0].pitch = -7;
             for (int st = 0; st < 16; st++) {
                 eng.work.grid[2][st] = 1;
                 step_detail_make(&eng.work.detail[2][st], 100, 100, 1, 1, 1, 0, 3 * st - 24);
             }
             step_detail_make(&eng.work.detail[0][10], 100, 100, 1, 1, 1, 0, -20);
             demo(118, 50);
         }, 3 * RATE, 512, nullptr},
        {"step detail: the next pattern's first step nudged into this one", [] {
             step_detail_make(&eng.work.detail[0][0], 100, 100, 1, 1, 1, -6, 0);
             eng.pat[1] = eng.work;
             eng.pat[1].grid[1][0] = 1;
             step_detail_make(&eng.pat[1].detail[1][0], 110, 100, 1, 1, 3, -11, 5);
             eng.song[0] = 0;
             eng.song[1] = 1;
             eng.song_len = 2;
             eng.song_mode = 1;
             demo(140, 58);
         }, 6 * RATE, 512, nullptr},
        {"the worst case with detail on every step", worst_case_detailed, 2 * RATE, 512, nullptr},
        {"the worst case with detail on every step, odd buffers", worst_case_detailed, 2 * RATE, 97, nullptr},
        {"the worst case", worst_case, 2 * RATE, 512, nullptr},
        {"the worst case, odd buffers", worst_case, 2 * RATE, 97, nullptr},
    };
    // Every effect at the stick's four corners and just outside the centre zone.
    static const float XS[] = {0.0f, 1.0f, 0.0f, 1.0f, 0.545f};
    static const float YS[] = {0.0f, 0.0f, 1.0f, 1.0f, 0.3f};
    static char names[N_FX][5][32];
    for (int fx = 1; fx < N_FX; fx++)
        for (int k = 0; k < 5; k++) {
            std::snprintf(names[fx][k], sizeof names[fx][k], "%s %.3f %.1f", fx_name(fx), XS[k], YS[k]);
            float x = XS[k], y = YS[k];
            s.push_back({names[fx][k], [fx, x, y] { with_fx(fx, x, y); }, RATE, 512, nullptr});
        }
    // A sweep of the stick across each effect's range while it plays.
    static char sweeps[N_FX][32];
    for (int fx = 1; fx < N_FX; fx++) {
        std::snprintf(sweeps[fx], sizeof sweeps[fx], "%s swept", fx_name(fx));
        s.push_back({sweeps[fx], [fx] { with_fx(fx, 0.5f, 0.5f); }, 2 * RATE, 256,
                     [](long at) {
                         eng.fx_x = static_cast<float>(0.5 + 0.5 * std::sin(at / 11000.0));
                         eng.fx_y = static_cast<float>(0.5 + 0.5 * std::cos(at / 17000.0));
                     }});
    }
    // Effect moves recorded into the pattern, played with the stick at rest,
    // taken over by the stick, and recorded on one pass to play on the next.
    s.push_back({"effect moves: five effects on their steps, the stick at rest", [] {
                     const FxMove moves[] = {{5, 1.0f, 0.0f}, {2, 0.2f, 0.8f}, {6, 0.9f, 0.4f}, {7, 0.7f, 0.2f}, {9, 1.0f, 1.0f}};
                     for (int st = 0; st < 16; st++)
                         if (st % 3 != 2) eng.work.fx_move[st] = moves[st % 5];
                     eng.fx = 3;
                     demo(120, 58);
                 }, 4 * RATE, 512, nullptr});
    s.push_back({"effect moves: the stick taking over between buffers", [] {
                     for (int st = 0; st < 16; st += 2) eng.work.fx_move[st] = FxMove{5, 1.0f, 0.3f};
                     eng.fx = 10;
                     demo(132, 50);
                 }, 3 * RATE, 400,
                 [](long at) {
                     long k = at / 400;
                     eng.fx_x = k % 40 >= 10 && k % 40 < 18 ? 0.85f : 0.5f;
                     eng.fx_touch = k % 40 >= 25 && k % 40 < 30;
                 }});
    s.push_back({"effect moves: recorded on one pass, played on the next", [] {
                     eng.fx = 10;
                     eng.rec_on = 1;
                     demo(120, 50);
                 }, 4 * RATE, 300,
                 [](long at) {
                     bool moving = at < 2 * RATE && at % 22050 > 5000;
                     eng.fx_x = moving ? static_cast<float>(0.5 + 0.5 * std::sin(at / 7000.0)) : 0.5f;
                     eng.fx_y = moving ? 0.9f : 0.5f;
                 }});
    // Choke groups: the open hat cut by the closed one's hits (ratchets and a
    // late nudge among them, so chokes land inside buffers), the two low toms
    // cutting each other, the kick and snare in no group; live hits between
    // buffers choke too.
    s.push_back({"choke groups: hats in one, toms in another", [] {
                     eng.pads[2].choke = eng.pads[3].choke = 1;
                     eng.pads[5].choke = eng.pads[6].choke = 2;
                     for (int st = 1; st < 16; st += 4) eng.work.grid[3][st] = 1;
                     step_detail_make(&eng.work.detail[2][6], 100, 100, 1, 1, 3, 0, 0);
                     step_detail_make(&eng.work.detail[2][10], 100, 100, 1, 1, 1, 7, 0);
                     eng.work.grid[5][3] = eng.work.grid[6][11] = 1;
                     demo(120, 58);
                 }, 4 * RATE, 97,
                 [](long at) {
                     if (at / 97 % 90 == 45) fire(5);
                 }});
    return s;
}

// The hashes of sound and MIDI of each scene, by its name, as x86_64 makes
// them: a new scene anywhere in the table leaves every other's hash alone.
struct GoldenHashes {
    const char* scene;
    uint64_t sound;
    uint64_t midi;
};
const GoldenHashes GOLDEN[] = {
#include "golden_hashes.inc"
};

const GoldenHashes* golden_for(const char* scene) {
    for (const GoldenHashes& g : GOLDEN)
        if (std::strcmp(g.scene, scene) == 0) return &g;
    return nullptr;
}

// Scenes whose sound another architecture's C library makes differently: its
// maths functions round a few inputs the other way (a semitone's ratio, a
// swept filter's coefficient). The frame-by-frame mixer gave these on arm64,
// on the old root and on the current one alike.
struct ArchSound {
    const char* scene;
    uint64_t sound;
};
const ArchSound ARCH_SOUND[] = {
#if defined(__aarch64__)
    {"pads pitched, reversed, trimmed, muted", 0x862e206d0a4cf22dull},
    {"WOBBLE swept", 0xf38eec63a590e18dull},
#endif
    {nullptr, 0},
};

uint64_t expected_sound(const GoldenHashes& g) {
    for (const ArchSound* a = ARCH_SOUND; a->scene; a++)
        if (std::strcmp(a->scene, g.scene) == 0) return a->sound;
    return g.sound;
}

// Renders a scene in buffers of `buffer` frames from the start a fresh program
// has (`fresh` sets the engine up), and hashes its sound and MIDI. What the scene does between buffers
// happens at its own block's edges whatever the buffer: a buffer that spans
// one is cut there, as a press lands between two of the card's callbacks.
void render_scene(const Scene& sc, int buffer, const std::function<void(void)>& fresh, Hash* sound, Hash* midi) {
    // The kit's noise and VINYL's crackle come from noise(): each scene
    // starts from the stream a fresh program has, whatever ran before.
    noise_seed(1);
    fresh();
    engine_midi_out = stamp_midi;
    midi_sent.clear();
    scene_start = mix_frame;
    sc.setup();
    std::vector<int16_t> out(static_cast<size_t>(sc.frames) * 2);
    for (long at = 0; at < sc.frames;) {
        if (sc.between && at % sc.block == 0) sc.between(at);
        long end = std::min<long>(sc.frames, (at / buffer + 1) * buffer);
        if (sc.between) end = std::min<long>(end, (at / sc.block + 1) * sc.block);
        engine_mix(&out[static_cast<size_t>(at) * 2], static_cast<int>(end - at));
        scene_frame += end - at;
        at = end;
    }
    engine_input = nullptr;
    sound->add(out.data(), out.size() * sizeof out[0]);
    for (const Stamped& b : midi_sent) {
        midi->add(&b.byte, 1);
        midi->add(&b.frame, sizeof b.frame);
    }
}

TEST_F(Golden, EveryScenesSoundAndMidiAreAsTheyWere) {
    std::vector<Scene> table = scenes();
    bool print = std::getenv("TUMBLE_GOLDEN_PRINT") != nullptr;
    if (!print) {
        // Every hash belongs to a scene: a scene renamed or dropped shows here.
        for (const GoldenHashes& g : GOLDEN) {
            bool found = false;
            for (const Scene& sc : table) found = found || std::strcmp(sc.name, g.scene) == 0;
            EXPECT_TRUE(found) << g.scene << ": a hash with no scene";
        }
    }
    for (size_t i = 0; i < table.size(); i++) {
        const Scene& sc = table[i];
        Hash sound, midi;
        render_scene(sc, sc.block, [this] { SetUp(); }, &sound, &midi);
        if (print) {
            std::printf("    {\"%s\", 0x%016llxull, 0x%016llxull},\n", sc.name,
                        static_cast<unsigned long long>(sound.h), static_cast<unsigned long long>(midi.h));
            continue;
        }
        const GoldenHashes* g = golden_for(sc.name);
        if (!g) {
            ADD_FAILURE() << sc.name << ": no hashes; TUMBLE_GOLDEN_PRINT=1 prints them";
            continue;
        }
        EXPECT_EQ(sound.h, expected_sound(*g)) << sc.name << ": the sound changed";
        EXPECT_EQ(midi.h, g->midi) << sc.name << ": the MIDI out changed";
    }
}

// The card's short buffers: every scene rendered 64 and 128 frames at a time
// gives the hashes it gives in its own blocks. The buffer the output opens
// with changes when frames are heard, never which frames are made.
TEST_F(Golden, EveryScenesSoundAndMidiAreTheSameInShortBuffers) {
    for (int buffer : {64, 128})
        for (const Scene& sc : scenes()) {
            const GoldenHashes* g = golden_for(sc.name);
            ASSERT_NE(g, nullptr) << sc.name;
            Hash sound, midi;
            render_scene(sc, buffer, [this] { SetUp(); }, &sound, &midi);
            EXPECT_EQ(sound.h, expected_sound(*g)) << sc.name << ", " << buffer << "-frame buffers: the sound changed";
            EXPECT_EQ(midi.h, g->midi) << sc.name << ", " << buffer << "-frame buffers: the MIDI out changed";
        }
}

}  // namespace
