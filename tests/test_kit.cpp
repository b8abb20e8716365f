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

TEST_F(Kit, SixteenNamedSoundsOfTheirLengthsWithPlainSettings) {
    const struct {
        const char* name;
        int len;
    } want[16] = {{"KICK", 22050},   {"SNARE", 13230},  {"HAT", 3528},     {"OPEN HAT", 22050},
                  {"CLAP", 15435},   {"TOM LO", 19845}, {"TOM HI", 19845}, {"RIM", 882},
                  {"BASS A", 22050}, {"BASS C", 22050}, {"BASS D", 22050}, {"BASS E", 22050},
                  {"STAB", 26460},   {"BLIP", 6615},    {"ZAP", 11025},    {"COWBELL", 13230}};
    long total = 0;
    for (int p = 0; p < 16; p++) {
        const Pad& pad = eng.pads[p];
        SCOPED_TRACE(want[p].name);
        EXPECT_STREQ(pad.name, want[p].name);
        EXPECT_EQ(pad.len, want[p].len);
        ASSERT_NE(pad.data, nullptr);
        EXPECT_EQ(pad.start, 0.0f);
        EXPECT_EQ(pad.end, 1.0f);
        EXPECT_EQ(pad.vol, 1.0f);
        EXPECT_EQ(pad.pitch, 0);
        EXPECT_EQ(pad.reverse, 0);
        EXPECT_STREQ(eng.sample[p], "");
        float peak = 0;
        for (int i = 0; i < pad.len; i++) {
            ASSERT_TRUE(std::isfinite(pad.data[i]));
            peak = std::fmax(peak, std::fabs(pad.data[i]));
        }
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 1.5f);
        total += pad.len;
    }
    EXPECT_EQ(total, 262395);
}

TEST_F(Kit, PhasesAdvanceBeforeTheFirstFrame) {
    const float two_pi = 6.28318530717958647692f;
    EXPECT_EQ(eng.pads[0].data[0], std::sin(two_pi * (165.0f / 44100.0f)));
    EXPECT_NEAR(eng.pads[0].data[0], 0.0235, 1e-4);
    EXPECT_NEAR(eng.pads[8].data[0], (2 * (55.0f / 44100.0f) - 1) * 0.6f, 1e-7);  // the saw starts near its bottom
    EXPECT_GT(eng.pads[13].data[0], 0.0f);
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
