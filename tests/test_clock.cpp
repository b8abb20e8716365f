// test_clock.cpp — the step clock, MIDI clock and PO pulses land on exact frames;
// loop wraps switch patterns and advance the song; output does not depend on the
// buffer size.
#include <cmath>

#include "fixture.h"

namespace {

class Clock : public EngineTest {};

// Frames (counted from the start of play) at which each step began, for `steps` steps.
std::vector<long> step_starts(int steps) {
    std::vector<long> starts{0};
    int last = eng.step;
    each_frame(static_cast<long>(steps * 11100), [&](long f) {
        if (eng.step != last && static_cast<int>(starts.size()) < steps) starts.push_back(f);
        last = eng.step;
    });
    return starts;
}

struct TimingCase {
    int bpm, swing;
    double even, odd;  // exact step lengths in frames
};

TEST_F(Clock, StepsBeginInTheFirstFrameAtOrAfterTheirExactTime) {
    const TimingCase cases[] = {
        {120, 50, 5512.5, 5512.5},
        {120, 71, 7827.75, 3197.25},
        {120, 75, 8268.75, 2756.25},
        {240, 60, 3307.5, 2205.0},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM swing " << c.swing);
        SetUp();
        eng.bpm = c.bpm;
        eng.swing = c.swing;
        eng.work.len = 64;
        EXPECT_DOUBLE_EQ(engine_step_len(0), c.even);
        EXPECT_DOUBLE_EQ(engine_step_len(1), c.odd);
        engine_toggle_play();
        std::vector<long> starts = step_starts(40);
        double exact = 0;
        for (int n = 0; n < 40; n++) {
            ASSERT_EQ(starts[n], static_cast<long>(std::ceil(exact))) << "step " << n;
            exact += n % 2 == 0 ? c.even : c.odd;
        }
    }
}

TEST_F(Clock, StepsAlternate5513And5512FramesAt120BpmFromTheStart) {
    eng.bpm = 120;
    engine_toggle_play();
    std::vector<long> starts = step_starts(33);
    for (int n = 1; n < 33; n++) EXPECT_EQ(starts[n] - starts[n - 1], n % 2 ? 5513 : 5512) << "step " << n - 1;
    EXPECT_EQ(starts[32], 2 * 88200);  // two bars, no drift
}

TEST_F(Clock, LongRunsDoNotDriftAtAnAwkwardTempo) {
    eng.bpm = 93;
    eng.swing = 58;
    engine_toggle_play();
    int wraps = 0;
    int last = 0;
    // 50 one-bar loops: every wrap within one frame of the exact loop length.
    double loop = engine_loop_len();
    each_frame(static_cast<long>(loop * 50) + 10, [&](long f) {
        if (eng.step < last) {
            wraps++;
            EXPECT_LE(std::fabs(f - loop * wraps), 1.0) << "wrap " << wraps;
        }
        last = eng.step;
    });
    EXPECT_EQ(wraps, 50);
}

TEST_F(Clock, TwentyFourMidiClocksABeatOnTheStraightGrid) {
    eng.bpm = 120;
    eng.swing = 71;  // swing moves only the steps
    engine_toggle_play();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, 0xFA);
    EXPECT_EQ(sent[1].byte, 0xF8);
    EXPECT_EQ(sent[1].frame, 0);
    each_frame(10 * 22050 + 1, [](long) {});  // through the first frame of beat 11
    std::vector<long> clocks;
    for (const SentByte& s : sent)
        if (s.byte == 0xF8) clocks.push_back(s.frame);
    ASSERT_EQ(clocks.size(), 241u);  // the start's own clock plus 24 for each of 10 beats
    for (size_t k = 0; k < clocks.size(); k++)
        EXPECT_EQ(clocks[k], static_cast<long>(std::ceil(k * 918.75))) << "clock " << k;

    engine_toggle_play();
    size_t before = sent.size();
    each_frame(44100, [](long) {});
    ASSERT_EQ(sent.size(), before);  // nothing while stopped
    EXPECT_EQ(sent[before - 1].byte, 0xFC);
}

TEST_F(Clock, PocketOperatorPulsesReplaceTheLeftChannel) {
    struct Case {
        int po_sync;
        double spacing;
    } cases[] = {{1, 11025.0}, {2, 5512.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.po_sync);
        SetUp();
        eng.bpm = 120;
        eng.po_sync = c.po_sync;
        engine_toggle_play();
        std::vector<int16_t> out = render(8 * 5513 + 300, 512);
        size_t n_frames = out.size() / 2;
        std::vector<int16_t> want(n_frames, 0);
        for (int k = 0; std::ceil(k * c.spacing) < n_frames; k++)
            for (size_t f = static_cast<size_t>(std::ceil(k * c.spacing)), e = f + 220; f < e && f < n_frames; f++)
                want[f] = 32000;
        for (size_t f = 0; f < n_frames; f++) ASSERT_EQ(out[2 * f], want[f]) << "frame " << f;
        // The right channel carries the mix: the kick starts at frame 0.
        EXPECT_NE(out[2 * 100 + 1], 0);
    }
}

TEST_F(Clock, PulsesAreSilentWhileStoppedAndAbsentWhenRoutedToTheFm1) {
    eng.po_sync = 1;
    engine_play(0);
    std::vector<int16_t> out = render(2000);
    for (size_t f = 0; f < 2000; f++) ASSERT_EQ(out[2 * f], 0);
    EXPECT_NE(out[2 * 1000 + 1], 0);

    SetUp();
    eng.po_sync = 1;
    eng.route = 2;
    engine_toggle_play();
    out = render(2000);
    for (size_t f = 0; f < 2000; f++) ASSERT_EQ(out[2 * f], out[2 * f + 1]);
}

// The frame of the first wrap at 120 BPM, swing 50, one bar.
constexpr long WRAP = 88200;

TEST_F(Clock, AQueuedPatternComesInAtTheWrapAndItsFirstStepSounds) {
    eng.bpm = 120;
    eng.pat[1].len = 16;
    eng.pat[1].grid[9][0] = 1;  // pattern B: pad 9 on step 0
    engine_toggle_play();
    engine_queue_pattern(1);
    EXPECT_EQ(eng.queued, 1);
    each_frame(WRAP, [](long) {});
    EXPECT_EQ(eng.current, 0);
    EXPECT_EQ(eng.hit_age[9], 999);
    each_frame(1, [](long) {});
    EXPECT_EQ(eng.current, 1);
    EXPECT_EQ(eng.queued, -1);
    EXPECT_EQ(eng.step, 0);
    EXPECT_EQ(eng.hit_age[9], 0);
    EXPECT_EQ(engine_loop_count(), 2);
    EXPECT_EQ(eng.pat[0].grid[0][0], 1);  // the pattern left was stored
}

TEST_F(Clock, SongModeAtTheWrap) {
    struct Case {
        const char* what;
        int song_len;
        int queue;  // -1 none
        int want_current, want_song_pos;
    } cases[] = {
        {"advances to the next part", 2, -1, 2, 1},
        {"a queued pattern wins and the song stays", 2, 3, 3, 0},
        {"a one-part song never switches", 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        eng.bpm = 120;
        eng.song_mode = 1;
        eng.song[0] = 0;
        eng.song[1] = 2;
        eng.song_len = c.song_len;
        engine_toggle_play();
        if (c.queue >= 0) engine_queue_pattern(c.queue);
        each_frame(WRAP + 1, [](long) {});
        EXPECT_EQ(eng.current, c.want_current);
        EXPECT_EQ(eng.song_pos, c.want_song_pos);
        EXPECT_EQ(engine_loop_count(), 2);
        each_frame(WRAP, [](long) {});
        EXPECT_EQ(engine_loop_count(), 3);  // every wrap counts, switched or not
    }
}

TEST_F(Clock, LiveHitsAreQuantisedToTheNearerStep) {
    struct Case {
        int step;
        double into;  // frames into the step
        int want;
    } cases[] = {
        {3, 2700, 3},
        {3, 2800, 4},
        {15, 2700, 15},
        {15, 2800, 0},  // late on the last step: the loop's first step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " +" << c.into);
        SetUp();
        blank_project();
        set_pad(5, 100, [](int) { return 0.1f; });
        eng.bpm = 120;
        eng.rec_on = 1;
        engine_toggle_play();
        // Play up to the wanted moment, frame by frame, then hit between buffers.
        bool done = false;
        each_frame(WRAP, [&](long) {
            if (!done && eng.step == c.step && eng.step_pos >= c.into) {
                EXPECT_LT(eng.step_pos, c.into + 1);
                engine_hit(5);
                done = true;
            }
        });
        ASSERT_TRUE(done);
        for (int s = 0; s < 16; s++) EXPECT_EQ(eng.work.grid[5][s], s == c.want) << "cell " << s;
    }
}

TEST_F(Clock, HitsAreNotRecordedWhenStoppedOrNotArmed) {
    engine_hit(4);
    eng.rec_on = 1;
    engine_hit(4);
    eng.rec_on = 0;
    engine_toggle_play();
    engine_hit(4);
    for (int s = 0; s < 64; s++) EXPECT_EQ(eng.work.grid[4][s], 0);
    EXPECT_EQ(eng.hit_age[4], 0);  // but the pad played
}

TEST_F(Clock, RollPlaysMutedPadsAndRecordsWhenArmed) {
    blank_project();
    set_pad(6, 50000, [](int) { return 0.1f; });
    eng.bpm = 120;
    eng.mute[6] = 1;
    eng.work.grid[6][2] = 1;
    engine_toggle_play();
    each_frame(16538, [](long) {});  // step 3 begins at frame 16538
    EXPECT_EQ(eng.step, 2);
    EXPECT_FALSE(voice[6].on);  // muted: the grid does not fire it
    eng.roll_pad = 6;
    eng.rec_on = 1;
    each_frame(22050 - 16538 + 1, [](long) {});  // through the first frame of step 4
    EXPECT_EQ(eng.step, 4);
    EXPECT_TRUE(voice[6].on);
    EXPECT_EQ(eng.work.grid[6][3], 1);
    EXPECT_EQ(eng.work.grid[6][4], 1);

    // A roll held through a start plays the first step too, as every other.
    engine_toggle_play();
    voice[6].on = 0;
    engine_toggle_play();
    EXPECT_TRUE(voice[6].on);
    EXPECT_EQ(eng.work.grid[6][0], 1);
}

TEST_F(Clock, MetronomeClicksOnEveryBeatWithTheBarAccented) {
    eng.bpm = 120;
    eng.metro = 1;
    eng.work.len = 32;
    engine_toggle_play();
    EXPECT_EQ(click_pos, 0);
    EXPECT_EQ(click_hz, 1760.0f);
    int last = 0;
    std::vector<std::pair<int, float>> clicks;
    each_frame(32 * 5513, [&](long) {
        if (eng.step != last && click_pos == 1) clicks.push_back({eng.step, click_hz});
        last = eng.step;
    });
    std::vector<std::pair<int, float>> want = {{4, 1175}, {8, 1175}, {12, 1175}, {16, 1760},
                                               {20, 1175}, {24, 1175}, {28, 1175}, {0, 1760}};
    EXPECT_EQ(clicks, want);
}

// The same scene, rendered in different buffer sizes, must give the same samples:
// nothing in the engine may depend on where a buffer ends.
TEST_F(Clock, OutputDoesNotDependOnTheBufferSize) {
    auto scene = [this](int block) {
        noise_seed(1);
        SetUp();
        eng.bpm = 133;
        eng.swing = 63;
        eng.metro = 1;
        eng.po_sync = 2;
        eng.space = 0.6f;
        eng.pads[2].pitch = 7;
        eng.pads[1].reverse = 1;
        eng.pads[0].start = 0.1f;
        engine_set_bars(2);
        engine_toggle_play();
        std::vector<int16_t> a = render(60000, block);
        eng.brake = 0.5f;
        std::vector<int16_t> b = render(30000, block);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<int16_t> ref = scene(512);
    for (int block : {1, 7, 333}) {
        std::vector<int16_t> got = scene(block);
        ASSERT_EQ(got.size(), ref.size());
        size_t diff = 0;
        while (diff < ref.size() && got[diff] == ref[diff]) diff++;
        EXPECT_EQ(diff, ref.size()) << "block " << block << " differs at sample " << diff;
    }
}

}  // namespace
