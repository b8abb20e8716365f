// test_master.cpp — the soft clip, the reverb's tail, the tape stop's speeds and
// levels, the peak meter and the metronome's click as it is heard.
#include <cmath>
#include <vector>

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

// The wet signal's energy over each of the next `windows` tenths of a second.
std::vector<double> energy_by_tenths(int windows) {
    std::vector<double> e(windows);
    for (double& w : e)
        for (int n = 0; n < RATE / 10; n++) {
            float y = before_clip(0);
            EXPECT_TRUE(std::isfinite(y));
            w += static_cast<double>(y) * y;
        }
    return e;
}

// One full-scale frame into the reverb: the dry frame passes as it is, the
// room answers after a pause, and the tail falls by a third or more in every
// tenth of a second, down by 60 dB after about a second and to nothing within
// three.
TEST_F(Master, AnImpulsesTailFallsSteadilyToSilence) {
    eng.space = 1;
    EXPECT_FLOAT_EQ(before_clip(1.0f), 1.0f);  // the dry signal is never turned down
    int first_echo = 0;
    float loudest = 0;
    for (int n = 1; n < RATE / 10; n++) {
        float y = before_clip(0);
        if (y > 0 && first_echo == 0) first_echo = n;
        loudest = std::fmax(loudest, y);
    }
    EXPECT_GT(first_echo, RATE / 50) << "a room of some metres answers after 20 ms or more";
    EXPECT_LT(first_echo, RATE * 3 / 100);
    EXPECT_GT(loudest, 0.1f);
    EXPECT_LT(loudest, 0.5f) << "no echo is as loud as what made it";

    std::vector<double> e = energy_by_tenths(30);
    int down_60_db = -1;
    for (int w = 1; w < 30; w++) {
        EXPECT_LT(e[w], e[w - 1] * 2 / 3) << "tenth " << w;
        if (down_60_db < 0 && e[w] < 1e-6 * e[0]) down_60_db = w;
    }
    EXPECT_GE(down_60_db, 8) << "the tail lasts near a second";
    EXPECT_LE(down_60_db, 16);
    float after_three_seconds = 0;
    for (int n = 0; n < RATE / 10; n++) after_three_seconds = std::fmax(after_three_seconds, before_clip(0));
    EXPECT_LT(after_three_seconds, 1e-6f);
}

// The stick sets how much goes into the room: none at 0, half as loud a tail
// at 0.5 as at 1.
TEST_F(Master, SpaceScalesWhatEntersTheRoom) {
    auto tail_peak = [this](float space) {
        SetUp();
        eng.space = space;
        before_clip(1.0f);
        float peak = 0;
        for (int n = 1; n < RATE; n++) peak = std::fmax(peak, before_clip(0));
        return peak;
    };
    EXPECT_EQ(tail_peak(0), 0.0f);
    EXPECT_NEAR(tail_peak(0.5f), 0.5f * tail_peak(1), 1e-6);
}

// Bounded in, bounded out: a full-scale square wave and a full-scale constant,
// five seconds each into the whole room, never build past a few times full
// scale before the clip, and the room is silent again three seconds after.
TEST_F(Master, LoudInputStaysBoundedAndDiesAway) {
    const struct {
        const char* what;
        float (*in)(int);
    } inputs[] = {{"220 Hz square", [](int n) { return (n / 100) % 2 ? 1.0f : -1.0f; }},
                  {"constant", [](int) { return 1.0f; }}};
    for (const auto& c : inputs) {
        SCOPED_TRACE(c.what);
        SetUp();
        eng.space = 1;
        float loudest = 0;
        for (int n = 0; n < 5 * RATE; n++) {
            float y = before_clip(c.in(n));
            ASSERT_TRUE(std::isfinite(y)) << n;
            loudest = std::fmax(loudest, y);
        }
        EXPECT_GT(loudest, 1.5f);
        EXPECT_LT(loudest, 10.0f);
        for (int n = 0; n < 3 * RATE; n++) before_clip(0);
        float left = 0;
        for (int n = 0; n < RATE / 10; n++) left = std::fmax(left, before_clip(0));
        EXPECT_LT(left, 1e-5f);
    }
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

// What the metronome plays on the beat starting at `beat` in a stereo render:
// the pitch from its rising zero crossings, the time constant of its decay
// from its loudness 2-4 ms and 26-28 ms in, and how long it lasts.
struct Click {
    double hz, decay_ms, ms;
};
Click click_at(const std::vector<int16_t>& out, long beat) {
    auto at = [&](long f) { return std::atanh(out[2 * static_cast<size_t>(f) + 1] / 32000.0); };
    long on = beat;
    while (at(on) == 0) on++;
    long off = on;
    for (long f = on; f < on + RATE / 10; f++)
        if (at(f) != 0) off = f + 1;
    long first = -1, last = -1;
    int periods = -1;
    for (long f = on + 1; f < off; f++) {
        if (at(f - 1) < 0 && at(f) >= 0) {
            if (first < 0) first = f;
            last = f;
            periods++;
        }
    }
    auto loudness = [&](double from_ms) {
        double most = 0;
        for (long f = on + static_cast<long>(from_ms * RATE / 1000); f < on + static_cast<long>((from_ms + 2) * RATE / 1000); f++)
            most = std::fmax(most, std::fabs(at(f)));
        return most;
    };
    Click c;
    c.hz = periods > 0 ? periods * static_cast<double>(RATE) / (last - first) : 0;
    c.decay_ms = 24 / std::log(loudness(2) / loudness(26));
    c.ms = 1000.0 * (off - on) / RATE;
    return c;
}

// The click as heard at 120 BPM with no pads: a bar's first beat high (A6),
// the others lower (D6), each a short ping that falls to a third in about
// 12 ms, gone after 50, and the same with the brake full on over the demo
// beat, since the click comes after the tape stop.
TEST_F(Master, TheMetronomeClicksAtItsPitchesAndDiesAwayUnbent) {
    const struct {
        const char* what;
        bool pads;
        float brake;
    } cases[] = {{"the click alone", false, 0}, {"the brake full on over the beat", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.pads) blank_project();
        eng.bpm = 120;
        eng.metro = 1;
        eng.brake = c.brake;
        engine_toggle_play();
        const long beat = RATE / 2;
        std::vector<int16_t> out = render(2 * beat + RATE / 10);
        const double want_hz[2] = {1760, 1175};
        for (int b = 0; b < 2; b++) {
            SCOPED_TRACE(b == 0 ? "the bar's first beat" : "the second beat");
            Click k = click_at(out, b * beat);
            EXPECT_NEAR(k.hz, want_hz[b], 0.015 * want_hz[b]);
            EXPECT_NEAR(k.decay_ms, 12, 1.5);
            EXPECT_GT(k.ms, 45);
            EXPECT_LE(k.ms, 51);
        }
    }
}

}  // namespace
