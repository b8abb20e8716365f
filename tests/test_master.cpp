// test_master.cpp — the soft clip, the reverb's first echoes, the tape stop's
// speeds and levels, the peak meter and the unbraked click.
#include <cmath>

#include "fixture.h"

namespace {

class Master : public EngineTest {};

// The stage's value before the soft clip, read back through the peak meter.
float before_clip(float x) {
    eng.peak = 0;
    master_frame(x);
    return eng.peak;
}

TEST_F(Master, SoftClipTruncatesTowardsZero) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{0.5f, 14787}, {-0.5f, -14787}, {0.0f, 0}, {1.0f, 24371}, {3.0f, 31841}, {20.0f, 32000}, {-20.0f, -32000}};
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(master_frame(c.in), c.out) << c.in;
    }
}

TEST_F(Master, PeakIsTakenBeforeTheClipAndKeepsTheLargest) {
    master_frame(2.5f);
    master_frame(-0.3f);
    EXPECT_FLOAT_EQ(eng.peak, 2.5f);
    master_frame(-3.0f);
    EXPECT_FLOAT_EQ(eng.peak, 3.0f);
}

TEST_F(Master, ReverbAnswersAtTheCombLengthsThroughBothAllPasses) {
    eng.space = 1;
    EXPECT_FLOAT_EQ(before_clip(1.0f), 1.0f);  // the dry signal is never turned down
    std::vector<float> wet(2233);
    for (int n = 1; n < 2233; n++) wet[n] = before_clip(0);
    for (int n = 1; n < 1400; n++) {
        bool comb = n == 1116 || n == 1188 || n == 1277 || n == 1356;
        // Each comb's first answer passes both (empty) all-passes unchanged: 0.9 x 0.25.
        EXPECT_NEAR(wet[n], comb ? 0.225f : 0.0f, 1e-6) << "frame " << n;
    }
    // The first comb's next repeat is damped and fed back (0.86 x 0.7), and
    // nothing else answers at that frame.
    EXPECT_NEAR(wet[2 * 1116], 0.225f * 0.86f * 0.7f, 1e-6);
}

TEST_F(Master, ReverbTailGoesOnAfterSpaceReturnsToZero) {
    eng.space = 1;
    before_clip(1.0f);
    eng.space = 0;
    float tail = 0;
    for (int n = 1; n < 3000; n++) tail += before_clip(0);
    EXPECT_GT(tail, 0.5f);
}

// Feeds a ramp (value = frame / 10000) then holds the brake at `amount`; returns
// what was heard during the braked frames.
std::vector<float> braked(float amount, int frames) {
    for (int n = 0; n < 20000; n++) before_clip(n / 10000.0f);
    eng.brake = amount;
    std::vector<float> out;
    for (int n = 0; n < frames; n++) out.push_back(before_clip((20000 + n) / 10000.0f));
    return out;
}

TEST_F(Master, BrakeSlowsThePastAndFadesBelowAThirdOfTheSpeed) {
    struct Case {
        float brake;
        float speed, level;
    } cases[] = {{0.05f, 0.95f, 1.0f}, {0.5f, 0.5f, 1.0f}, {0.8f, 0.2f, 0.6f}, {1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brake);
        SetUp();
        std::vector<float> out = braked(c.brake, 400);
        // Once the lag is over a frame, consecutive outputs step by speed x level
        // along the ramp, starting from where the brake was pulled.
        for (int n = 100; n < 400; n++) {
            EXPECT_NEAR(out[n] - out[n - 1], c.speed * c.level / 10000.0f, 2e-6) << n;
            EXPECT_NEAR(out[n], c.level * (20000 + (n + 1) * c.speed) / 10000.0f, 2e-4) << n;
        }
    }
}

TEST_F(Master, BrakeBelowTheThresholdPassesTheSignal) {
    std::vector<float> out = braked(0.04f, 100);
    for (int n = 0; n < 100; n++) EXPECT_FLOAT_EQ(out[n], (20000 + n) / 10000.0f);
    // The read position kept up with the signal: pulled now, the brake slows
    // the past from here, not from where the brake first moved.
    eng.brake = 0.5f;
    for (int n = 0; n < 400; n++) {
        float heard = before_clip((20100 + n) / 10000.0f);
        if (n >= 100) {
            EXPECT_NEAR(heard, (20100 + (n + 1) * 0.5f) / 10000.0f, 2e-4) << n;
        }
    }
}

TEST_F(Master, ABrakeHeldForFourSecondsLapsTheRing) {
    eng.brake = 0.5f;
    int silent = 0;
    for (int n = 0; n < 2 * BRAKE_LEN + 10; n++)
        if (before_clip(1.0f) == 0) silent++;
    // The read head falls half a frame behind per frame: it laps the ring once in
    // 2 x 176400 frames and is silent while less than two frames ahead of the write.
    EXPECT_GE(silent, 3);
    EXPECT_LE(silent, 6);
}

TEST_F(Master, TheClickIsAddedAfterTheBrake) {
    eng.brake = 1;
    click_pos = 0;
    click_hz = 1760;
    std::vector<float> out;
    for (int n = 0; n < 2300; n++) {
        eng.peak = 0;
        master_frame(0.8f);  // the braked signal itself is silent
        out.push_back(eng.peak);
    }
    for (int n : {1, 10, 100, 2205}) {
        float want = std::fabs(0.4f * std::exp(-n / 529.2f) * std::sin(6.28318530717958647692f * 1760 * n / 44100));
        EXPECT_NEAR(out[n], want, 1e-6) << n;
    }
    EXPECT_EQ(out[2206], 0.0f);
    EXPECT_EQ(click_pos, -1);
}

}  // namespace
