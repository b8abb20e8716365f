// test_steps.cpp — what a set step plays besides being set: its hits land on the
// frames its ratchets and nudge give, at its velocity and pitch, on the passes
// its condition and chance choose; the detail is saved, read and carried with
// the pattern, and a plain step plays as it always has.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "fixture.h"

namespace {

class Steps : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
        // One frame of sound and then silence: every hit is exactly one
        // sample in the output, on the hit's own frame.
        for (int p = 0; p < N_PADS; p++) set_pad(p, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
    }
};

void set_step(int track, int step, int vel, int chance, int a, int b, int ratchet, int nudge, int pitch) {
    eng.work.grid[track][step] = 1;
    ASSERT_TRUE(step_detail_make(&eng.work.detail[track][step], vel, chance, a, b, ratchet, nudge, pitch));
}

// The frames (from the start of play) whose output is not silent, and the level there.
struct Hit {
    long frame;
    int level;
};
std::vector<Hit> hits_in(long frames, int block) {
    std::vector<int16_t> out = render(frames, block);
    std::vector<Hit> hits;
    for (long f = 0; f < frames; f++)
        if (out[2 * f + 1] != 0) hits.push_back({f, out[2 * f + 1]});
    return hits;
}

std::vector<long> frames_of(const std::vector<Hit>& hits) {
    std::vector<long> f;
    for (const Hit& h : hits) f.push_back(h.frame);
    return f;
}

// Where step `s` of a loop of `len` steps begins, counted from the start: the
// first frame at or after its exact time.
long step_start(long s) {
    double exact = 0;
    for (long i = 0; i < s; i++) exact += engine_step_len(static_cast<int>(i % eng.work.len));
    return static_cast<long>(std::ceil(exact));
}

// The frames the step's hits land on, from the rule: hit k of R at ⌊k L / R⌋
// of the step, moved by N/24 of L rounded to the nearest frame.
std::vector<long> expected_hits(long s, int ratchet, int nudge) {
    double len = engine_step_len(static_cast<int>(s % eng.work.len));
    std::vector<long> f;
    for (int k = 0; k < ratchet; k++)
        f.push_back(step_start(s) + static_cast<long>(std::floor(k * len / ratchet)) + std::lround(nudge * len / 24));
    return f;
}

struct PlaceCase {
    int bpm, swing;
    int step, ratchet, nudge;
};

TEST_F(Steps, EveryHitLandsOnTheFrameItsRatchetsAndNudgeGive) {
    const PlaceCase cases[] = {
        {120, 50, 2, 1, 0},   {120, 50, 2, 4, 0},    {120, 50, 5, 3, 0},   {120, 50, 3, 1, 5},
        {120, 50, 3, 1, 11},  {120, 50, 4, 1, -7},   {120, 50, 4, 1, -11}, {120, 50, 6, 4, -11},
        {120, 50, 7, 2, 11},  {93, 58, 1, 3, -5},    {93, 58, 2, 3, 7},    {133, 71, 9, 4, 3},
        {133, 71, 10, 4, -3}, {240, 75, 15, 2, -11}, {40, 62, 8, 3, 1},
    };
    for (const PlaceCase& c : cases) {
        for (int block : {512, 97}) {
            SCOPED_TRACE(testing::Message() << c.bpm << " BPM swing " << c.swing << " step " << c.step << " x"
                                            << c.ratchet << " nudge " << c.nudge << " buffers of " << block);
            SetUp();
            eng.bpm = c.bpm;
            eng.swing = c.swing;
            set_step(0, c.step, 100, 100, 1, 1, c.ratchet, c.nudge, 0);
            engine_toggle_play();
            long loop = step_start(16);
            std::vector<long> want = expected_hits(c.step, c.ratchet, c.nudge);
            std::vector<long> second = expected_hits(16 + c.step, c.ratchet, c.nudge);
            want.insert(want.end(), second.begin(), second.end());
            EXPECT_EQ(frames_of(hits_in(2 * loop, block)), want);
        }
    }
}

TEST_F(Steps, AFirstStepNudgedEarlierPlaysAtOnceAfterAStartThenAtTheEndOfEachPass) {
    eng.bpm = 120;
    set_step(0, 0, 100, 100, 1, 1, 2, -6, 0);
    engine_toggle_play();
    long loop = step_start(16);
    double len = engine_step_len(0);
    std::vector<long> want = {0, static_cast<long>(std::floor(len / 2))};  // as if not nudged
    for (int pass = 1; pass < 3; pass++)
        for (long f : expected_hits(16L * pass, 2, -6)) want.push_back(f);
    ASSERT_LT(want[2], loop);  // the second pass's first hit is in the first pass
    EXPECT_EQ(frames_of(hits_in(3 * loop - 3000, 512)), want);
}

TEST_F(Steps, ANudgedFirstStepPlaysWithThePatternTheNextPassPlays) {
    eng.bpm = 120;
    eng.work.grid[1][8] = 1;  // pattern A: a plain hit on track 2
    eng.pat[1] = eng.work;
    eng.pat[1].grid[1][8] = 0;
    set_step(0, 0, 100, 100, 1, 1, 1, 0, 0);
    eng.pat[1].grid[0][0] = 1;  // B's first step, nudged 8/24 earlier
    ASSERT_TRUE(step_detail_make(&eng.pat[1].detail[0][0], 100, 100, 1, 1, 1, -8, 0));
    engine_toggle_play();
    engine_queue_pattern(1);
    long loop = step_start(16);
    std::vector<long> want = {0, step_start(8), loop - std::lround(8 * engine_step_len(0) / 24)};
    EXPECT_EQ(frames_of(hits_in(2 * loop - 3000, 512)), want);
    EXPECT_EQ(eng.current, 1);
}

// The follower may move the beat on after a step was reckoned ahead: the step
// that then comes at that count is another one, and plays as itself.
TEST_F(Steps, AJumpAfterReckoningAheadLosesNoStep) {
    eng.bpm = 120;
    set_step(0, 5, 100, 100, 1, 1, 1, -6, 0);
    eng.work.grid[0][9] = 1;
    engine_toggle_play();
    each_frame(static_cast<long>(step_start(4)) + 1, [](long) {});
    ASSERT_EQ(eng.step, 4);
    clock_jump_to(8);
    eng.hit_age[0] = 999;
    long fired_at = -1, step9_at = -1;
    each_frame(static_cast<long>(step_start(2)), [&](long f) {
        if (eng.step == 9 && step9_at < 0) step9_at = f;
        if (eng.hit_age[0] == 0 && eng.step == 9 && fired_at < 0) fired_at = f;
        eng.hit_age[0] = 999;
    });
    ASSERT_GE(step9_at, 0);
    EXPECT_EQ(fired_at, step9_at);
}

TEST_F(Steps, VelocityIsTheHitsLevelOnOneCurve) {
    // The curve: 1 at 100, +6 dB at 127, -40 dB at 1, even dB between.
    const struct {
        int vel;
        double db;
    } curve[] = {{100, 0}, {127, 6}, {1, -40}, {50, -40.0 * 50 / 99}, {118, 4}, {0, -40}, {200, 6}};
    for (const auto& c : curve) EXPECT_NEAR(20 * std::log10(step_gain(c.vel)), c.db, 1e-4) << c.vel;
    EXPECT_EQ(step_gain(100), 1.0f);

    // In the output: a plain step and steps at 127 and 1 on one pad, the level
    // of each as the curve gives it (the soft clip is straight this low).
    eng.bpm = 120;
    eng.work.grid[0][0] = 1;
    set_step(0, 4, 127, 100, 1, 1, 1, 0, 0);
    set_step(0, 8, 1, 100, 1, 1, 1, 0, 0);
    set_step(0, 12, 64, 100, 1, 1, 1, 0, 0);
    engine_toggle_play();
    std::vector<Hit> hits = hits_in(step_start(16), 512);
    ASSERT_EQ(hits.size(), 4u);
    for (int i = 1; i < 4; i++) {
        int vel = step_velocity(eng.work.detail[0][4 * i]);
        double want = hits[0].level * step_gain(vel);
        EXPECT_NEAR(hits[i].level, want, 1 + want * 0.002) << vel;  // the soft clip bends it a little
    }
}

TEST_F(Steps, PitchAddsToThePadsAndTheTotalStaysWithinTwoOctaves) {
    const struct {
        int pad_pitch, step_pitch;
        double rate;
    } cases[] = {{0, 0, 1}, {0, 12, 2}, {-5, 5, 1}, {0, -12, 0.5}, {20, 12, 4}, {-20, -24, 0.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pad_pitch << " + " << c.step_pitch);
        SetUp();
        set_pad(0, RATE, [](int i) { return i * 1e-6f; });
        eng.pads[0].pitch = c.pad_pitch;
        set_step(0, 0, 100, 100, 1, 1, 1, 0, c.step_pitch);
        engine_toggle_play();
        render(100, 100);
        EXPECT_NEAR(voice[0].pos, 100 * c.rate, 1e-9);
    }
}

// The passes (1..n) on which step 0 played, over n passes from a start.
std::vector<int> passes_played(int n) {
    std::vector<int> played;
    int pass = 1;
    for (const Hit& h : hits_in(step_start(16L * n), 512)) {
        while (h.frame >= step_start(16L * pass)) pass++;
        played.push_back(pass);
    }
    return played;
}

TEST_F(Steps, AConditionPlaysPassAOfEveryBFromEachStart) {
    const struct {
        int a, b;
        std::vector<int> passes;
    } cases[] = {
        {1, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, 2, {1, 3, 5, 7}}, {2, 2, {2, 4, 6, 8}},
        {3, 4, {3, 7}},                   {8, 8, {8}},          {1, 3, {1, 4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ":" << c.b);
        SetUp();
        set_step(0, 0, 100, 100, c.a, c.b, 1, 0, 0);
        engine_toggle_play();
        EXPECT_EQ(passes_played(8), c.passes);
        // A new start counts from 1 again.
        engine_toggle_play();
        engine_toggle_play();
        EXPECT_EQ(passes_played(8), c.passes);
    }
}

TEST_F(Steps, AConditionCountsThePassesOfItsOwnPattern) {
    // Song A B A B A B: A's first step plays on A's passes 1 and 3.
    set_step(0, 0, 100, 100, 1, 2, 1, 0, 0);
    eng.pat[1].len = 16;
    eng.pat[1].grid[1][4] = 1;
    eng.song[0] = 0;
    eng.song[1] = 1;
    eng.song_len = 2;
    eng.song_mode = 1;
    engine_toggle_play();
    std::vector<long> a_hits;
    for (const Hit& h : hits_in(step_start(16 * 6), 512))
        for (long k = 0; k < 6; k++)
            if (h.frame == step_start(16 * k)) a_hits.push_back(k);
    EXPECT_EQ(a_hits, (std::vector<long>{0, 4}));
}

TEST_F(Steps, ChanceIsDrawnTheSameFromEveryStart) {
    set_step(0, 0, 100, 50, 1, 1, 1, 0, 0);
    set_step(1, 8, 100, 100, 2, 2, 1, 0, 0);
    engine_toggle_play();
    std::vector<int> first = passes_played(64);
    engine_toggle_play();
    engine_toggle_play();
    std::vector<int> again = passes_played(64);
    EXPECT_EQ(first, again);

    // Track 1 alone: about half its 64 passes.
    SetUp();
    set_step(0, 0, 100, 50, 1, 1, 1, 0, 0);
    engine_toggle_play();
    size_t played = passes_played(64).size();
    EXPECT_GT(played, 20u);
    EXPECT_LT(played, 44u);

    const struct {
        int chance;
        size_t least, most;
    } ends[] = {{100, 64, 64}, {1, 0, 3}};
    for (const auto& c : ends) {
        SetUp();
        set_step(0, 0, 100, c.chance, 1, 1, 1, 0, 0);
        engine_toggle_play();
        size_t n = passes_played(64).size();
        EXPECT_GE(n, c.least) << c.chance;
        EXPECT_LE(n, c.most) << c.chance;
    }
}

TEST_F(Steps, AHitMustPassItsConditionAndItsChance) {
    set_step(0, 0, 100, 60, 2, 2, 1, 0, 0);
    engine_toggle_play();
    std::vector<int> played = passes_played(32);
    EXPECT_FALSE(played.empty());
    EXPECT_LT(played.size(), 16u);
    for (int p : played) EXPECT_EQ(p % 2, 0) << p;
}

TEST_F(Steps, AMutedTracksWaitingHitsDoNotPlay) {
    eng.bpm = 120;
    set_step(0, 0, 100, 100, 1, 1, 4, 0, 0);
    engine_toggle_play();
    std::vector<Hit> first = hits_in(1000, 512);  // the first ratchet
    eng.mute[0] = 1;
    std::vector<Hit> rest = hits_in(step_start(1), 512);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(rest.empty());
}

TEST_F(Steps, AStopLeavesNoHitWaiting) {
    eng.bpm = 120;
    set_step(0, 0, 100, 100, 1, 1, 4, 0, 0);
    engine_toggle_play();
    render(100, 100);
    engine_toggle_play();
    EXPECT_EQ(hit_due, INT64_MAX);
    EXPECT_TRUE(hits_in(RATE, 512).empty());
}

// The worst the detail allows: every step of every track with four ratchets,
// nudges both ways and pitches, at the fastest tempo and the widest swing.
// However many wait at once, each hit comes on its own frame.
TEST_F(Steps, EveryStepAtItsBusiestPlaysEveryHitOnItsFrame) {
    eng.bpm = BPM_MAX;
    eng.swing = 75;
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < 16; s++) set_step(t, s, 100, 100, 1, 1, 4, (3 * t + s) % 23 - 11, t - 8);
    for (int& age : eng.hit_age) age = 999;
    engine_toggle_play();
    std::set<std::pair<int, long>> got;
    for (int t = 0; t < N_PADS; t++)
        if (eng.hit_age[t] == 0) got.insert({t, 0});
    long limit = step_start(32) - 3000;
    std::set<std::pair<int, long>> want;
    for (int t = 0; t < N_PADS; t++)
        for (long s = 0; s < 34; s++) {
            const StepDetail& d = eng.work.detail[t][s % 16];
            int nudge = s == 0 && d.nudge < 0 ? 0 : d.nudge;  // the first after a start plays at once
            for (long f : expected_hits(s, step_ratchet(d), nudge))
                if (f < limit) want.insert({t, f});
        }
    for (int& age : eng.hit_age) age = 999;
    each_frame(limit, [&](long f) {
        for (int t = 0; t < N_PADS; t++)
            if (eng.hit_age[t] == 0) {
                got.insert({t, f});
                eng.hit_age[t] = 999;
            }
    });
    EXPECT_EQ(got.size(), want.size());
    for (const auto& h : want)
        if (!got.count(h)) ADD_FAILURE() << "track " << h.first + 1 << ": no hit on frame " << h.second;
    for (const auto& h : got)
        if (!want.count(h)) ADD_FAILURE() << "track " << h.first + 1 << ": a hit on frame " << h.second;
}

TEST_F(Steps, LiveRecordingKeepsTheVelocityPlayed) {
    eng.bpm = 120;
    eng.rec_on = 1;
    engine_toggle_play();
    engine_hit(3, 37);
    engine_hit(4);
    render(static_cast<long>(engine_step_len(0)) + 10, 512);
    engine_hit(5, 127);
    EXPECT_EQ(eng.work.grid[3][0], 1);
    EXPECT_EQ(step_velocity(eng.work.detail[3][0]), 37);
    EXPECT_EQ(step_velocity(eng.work.detail[4][0]), 100);
    EXPECT_EQ(step_velocity(eng.work.detail[5][1]), 127);
    // The live hit itself sounds as a plain one.
    EXPECT_EQ(voice[5].vel, 0);

    // A roll records and plays at 100.
    eng.work.detail[6][2].vel = -50;
    eng.roll_pad = 6;
    render(static_cast<long>(engine_step_len(1)), 512);
    EXPECT_EQ(eng.work.grid[6][2], 1);
    EXPECT_EQ(step_velocity(eng.work.detail[6][2]), 100);
    EXPECT_EQ(voice[6].vel, 0);
}

TEST_F(Steps, DetailGoesWithTheStepAndThePattern) {
    set_step(2, 5, 30, 40, 1, 2, 3, -4, 7);
    const StepDetail d = eng.work.detail[2][5];
    // A copy to an empty pattern carries it; switching back finds it again.
    switch_pattern(3);
    EXPECT_EQ(std::memcmp(&eng.work.detail[2][5], &d, sizeof d), 0);
    EXPECT_EQ(std::memcmp(&eng.pat[3].detail[2][5], &d, sizeof d), 0);
    // Growing the loop repeats the bar, detail and all; shrinking it drops it.
    engine_set_bars(2);
    EXPECT_EQ(std::memcmp(&eng.work.detail[2][21], &d, sizeof d), 0);
    engine_set_bars(1);
    EXPECT_TRUE(step_plain(eng.work.detail[2][21]));
    EXPECT_EQ(eng.work.grid[2][21], 0);
    // A step switched off, or a track cleared, loses it.
    engine_set_step(2, 5, 0);
    EXPECT_TRUE(step_plain(eng.work.detail[2][5]));
    engine_set_step(2, 5, 1);
    EXPECT_TRUE(step_plain(eng.work.detail[2][5]));
    set_step(2, 6, 30, 40, 1, 2, 3, -4, 7);
    engine_clear_track(2);
    EXPECT_TRUE(step_plain(eng.work.detail[2][6]));
    EXPECT_EQ(eng.work.grid[2][6], 0);
}

TEST_F(Steps, MakingDetailTakesOnlyValuesInRange) {
    const struct {
        int v[7];
        int ok;
    } cases[] = {
        {{100, 100, 1, 1, 1, 0, 0}, 1},   {{1, 1, 8, 8, 4, -11, -24}, 1}, {{127, 100, 1, 8, 1, 11, 24}, 1},
        {{0, 100, 1, 1, 1, 0, 0}, 0},     {{128, 100, 1, 1, 1, 0, 0}, 0}, {{100, 0, 1, 1, 1, 0, 0}, 0},
        {{100, 101, 1, 1, 1, 0, 0}, 0},   {{100, 100, 0, 1, 1, 0, 0}, 0}, {{100, 100, 2, 1, 1, 0, 0}, 0},
        {{100, 100, 1, 9, 1, 0, 0}, 0},   {{100, 100, 1, 1, 0, 0, 0}, 0}, {{100, 100, 1, 1, 5, 0, 0}, 0},
        {{100, 100, 1, 1, 1, -12, 0}, 0}, {{100, 100, 1, 1, 1, 12, 0}, 0}, {{100, 100, 1, 1, 1, 0, -25}, 0},
        {{100, 100, 1, 1, 1, 0, 25}, 0},
    };
    for (const auto& c : cases) {
        StepDetail d{};
        d.pitch = 3;
        EXPECT_EQ(step_detail_make(&d, c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], c.v[6]), c.ok)
            << c.v[0] << " " << c.v[1] << " " << c.v[2] << ":" << c.v[3] << " x" << c.v[4] << " " << c.v[5] << " "
            << c.v[6];
        if (!c.ok) {
            EXPECT_EQ(d.pitch, 3);
        } else {
            EXPECT_EQ(step_velocity(d), c.v[0]);
            EXPECT_EQ(step_chance(d), c.v[1]);
            EXPECT_EQ(step_cond_a(d), c.v[2]);
            EXPECT_EQ(step_cond_b(d), c.v[3]);
            EXPECT_EQ(step_ratchet(d), c.v[4]);
            EXPECT_EQ(d.nudge, c.v[5]);
            EXPECT_EQ(d.pitch, c.v[6]);
        }
    }
    StepDetail plain{};
    ASSERT_TRUE(step_detail_make(&plain, 100, 100, 1, 1, 1, 0, 0));
    EXPECT_TRUE(step_plain(plain));
}

}  // namespace
