// test_kit.cpp — the built-in kit's sounds, names and settings.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "fixture.h"
#include "temp_tree.h"

namespace {

class Kit : public EngineTest {};

// The pitch of a stretch of sound in hertz, from its rising zero crossings: the
// whole periods between the first and the last; 0 when it has fewer than two.
double crossing_pitch(const float* d, int from, int to) {
    int first = -1, last = -1, periods = -1;
    for (int i = from + 1; i < to; i++) {
        if (d[i - 1] < 0 && d[i] >= 0) {
            if (first < 0) first = i;
            last = i;
            periods++;
        }
    }
    return periods > 0 ? periods * static_cast<double>(RATE) / (last - first) : 0;
}

// What each pad sounds like: how long it lasts, how loud it peaks and, for the
// tuned ones, the note it settles on over its last 100 ms (the drums' pitch
// falls there; 0 for noise and for the chord). Every sound must also answer at
// once, reaching half its peak within 1 ms, and have died to under 15 % of
// its peak over its last 10 ms, so it neither drags nor ends in a click.
TEST_F(Kit, SixteenNamedSoundsOfTheirLengthsPeaksAndPitches) {
    // The kit as the program and the renderer make it first, whatever the tests
    // run before this one drew from the noise: the noisy sounds' tails depend on it.
    noise_seed(1);
    engine_setup(nullptr);
    const struct {
        const char* name;
        int len;
        float peak_lo, peak_hi;
        double hz;
    } want[16] = {
        {"KICK", 22050, 0.9f, 1.05f, 45},       {"SNARE", 13230, 1.0f, 1.3f, 0},
        {"HAT", 3528, 0.3f, 0.5f, 0},           {"OPEN HAT", 22050, 0.3f, 0.5f, 0},
        {"CLAP", 15435, 0.5f, 0.7f, 0},         {"TOM LO", 19845, 0.7f, 0.85f, 90},
        {"TOM HI", 19845, 0.7f, 0.85f, 150},    {"RIM", 882, 0.2f, 0.4f, 0},
        {"BASS A", 22050, 0.55f, 0.65f, 55.0},  {"BASS C", 22050, 0.55f, 0.65f, 65.41},
        {"BASS D", 22050, 0.55f, 0.65f, 73.42}, {"BASS E", 22050, 0.55f, 0.65f, 82.41},
        {"STAB", 26460, 0.65f, 0.8f, 0},        {"BLIP", 6615, 0.55f, 0.65f, 880},
        {"ZAP", 11025, 0.45f, 0.55f, 0},        {"COWBELL", 13230, 0.55f, 0.65f, 587.33},
    };
    for (int p = 0; p < 16; p++) {
        const Pad& pad = eng.pads[p];
        SCOPED_TRACE(want[p].name);
        EXPECT_STREQ(pad.name, want[p].name);
        ASSERT_EQ(pad.len, want[p].len);
        ASSERT_NE(pad.data, nullptr);
        EXPECT_EQ(pad.start, 0.0f);
        EXPECT_EQ(pad.end, 1.0f);
        EXPECT_EQ(pad.vol, 1.0f);
        EXPECT_EQ(pad.pitch, 0);
        EXPECT_EQ(pad.reverse, 0);
        EXPECT_STREQ(eng.sample[p], "");
        float peak = 0;
        for (int i = 0; i < pad.len; i++) {
            ASSERT_TRUE(std::isfinite(pad.data[i])) << i;
            peak = std::fmax(peak, std::fabs(pad.data[i]));
        }
        EXPECT_GE(peak, want[p].peak_lo);
        EXPECT_LE(peak, want[p].peak_hi);
        int half = 0;
        while (half < pad.len && std::fabs(pad.data[half]) < 0.5f * peak) half++;
        EXPECT_LE(half, RATE / 1000);
        float tail = 0;
        for (int i = pad.len - RATE / 100; i < pad.len; i++) tail = std::fmax(tail, std::fabs(pad.data[i]));
        EXPECT_LT(tail, 0.15f * peak);
        if (want[p].hz > 0) {
            // 1.5 %: a quarter of a semitone.
            EXPECT_NEAR(crossing_pitch(pad.data, pad.len - RATE / 10, pad.len), want[p].hz, 0.015 * want[p].hz);
        }
    }
}

// The falling sounds fall: over their first 50 ms they sound at least a
// quarter higher than over their last 100 ms.
TEST_F(Kit, TheDrumsAndTheZapFallInPitch) {
    for (int p : {0, 5, 6, 14}) {
        const Pad& pad = eng.pads[p];
        SCOPED_TRACE(pad.name);
        double start = crossing_pitch(pad.data, 0, RATE / 20);
        double end = crossing_pitch(pad.data, pad.len - RATE / 10, pad.len);
        EXPECT_GT(end, 0);
        EXPECT_GT(start, 1.25 * end);
    }
}

TEST_F(Kit, ASecondKitDiffersOnlyInTheNoiseSounds) {
    std::vector<std::vector<float>> first;
    for (const Pad& p : eng.pads) first.emplace_back(p.data, p.data + p.len);
    for (Pad& p : eng.pads) {
        std::free(p.data);
        p.data = nullptr;
    }
    build_kit();
    for (int p = 0; p < 16; p++) {
        bool noisy = p == 1 || p == 2 || p == 3 || p == 4 || p == 7;
        bool same = std::memcmp(first[p].data(), eng.pads[p].data, first[p].size() * sizeof(float)) == 0;
        EXPECT_EQ(same, !noisy) << eng.pads[p].name;
    }
}

// The fuzz targets' setting: every later project starts from the first start
// sounds, noise and user samples included. The pads share them, so letting go
// of one (a new empty project, a sample loaded over a pad) must leave the next
// project's sounds whole.
TEST_F(Kit, LaterProjectsCopyTheFirstStartSoundsWhenReused) {
    TempTree game;
    game.wav("03.wav", 500);
    struct Reuse {
        Reuse() { kit_reuse = 1; }
        ~Reuse() { kit_reuse = 0; }
    } reuse;
    engine_setup(game.root().c_str());
    ASSERT_STREQ(eng.pads[2].name, "WAV 03");
    std::vector<Pad> first(eng.pads, eng.pads + N_PADS);
    std::vector<std::vector<float>> frames;
    for (const Pad& p : eng.pads) frames.emplace_back(p.data, p.data + p.len);
    game.dir("samples");
    game.wav("samples/other.wav", 300);
    for (int between : {0, 1, 2}) {
        if (between == 1) engine_new(1);
        if (between == 2) {
            ASSERT_EQ(engine_set_sample(2, "other.wav"), 1);
        }
        engine_new(0);
        for (int p = 0; p < N_PADS; p++) {
            const Pad& pad = eng.pads[p];
            SCOPED_TRACE(first[p].name);
            EXPECT_STREQ(pad.name, first[p].name);
            ASSERT_EQ(pad.len, first[p].len);
            EXPECT_EQ(std::memcmp(pad.data, frames[p].data(), frames[p].size() * sizeof(float)), 0);
            EXPECT_STREQ(eng.sample[p], "");
        }
    }
}

// The noise is the C library's rand() stream, drawn without its lock: the kit
// and the effects keep the sound they had with rand() (the golden scenes hold
// it), and each thread has a stream of its own from seed 1, which no other
// thread's draws or seeds move.
TEST(Noise, IsRandsStreamForEachSeedAndEachThreadHasItsOwn) {
#ifndef __GLIBC__
    GTEST_SKIP() << "rand()'s numbers are glibc's only with glibc";
#endif
    auto rand_noise = [] { return 2.0f * static_cast<float>(std::rand()) * (1.0f / 2147483648.0f) - 1.0f; };
    // The first draw that differs from rand()'s, or -1.
    auto first_difference = [&](long n) {
        for (long i = 0; i < n; i++) {
            float a = noise(), b = rand_noise();
            if (std::memcmp(&a, &b, sizeof a) != 0) return i;
        }
        return -1L;
    };
    const unsigned seeds[] = {1, 7, 42, 0, 2147483648u, 4294967295u};
    for (unsigned seed : seeds) {
        noise_seed(seed);
        std::srand(seed);
        EXPECT_EQ(first_difference(200000), -1) << "seed " << seed;
    }

    noise_seed(42);
    float main_next = noise();
    noise_seed(42);
    long other = 0;
    std::thread([&] {
        std::srand(1);
        other = first_difference(50000);
        noise_seed(7);
        noise();
    }).join();
    EXPECT_EQ(other, -1) << "a new thread starts at seed 1";
    EXPECT_EQ(noise(), main_next) << "another thread's draws and seed left this one's stream alone";
}

}  // namespace
