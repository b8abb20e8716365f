// test_live.cpp — hits played by hand: each sounds the same time after its
// press wherever in a buffer the press came, on the frame the map from frames
// to time gives; one whose frame is already made sounds on the next to come;
// while recording, the step is the one heard when the press came. The device
// here is a steady one: a callback every buffer's length, fed to the map as
// the audio callback feeds it.
#include <cmath>
#include <vector>

#include "fixture.h"

namespace {

constexpr int BUF = 512;
constexpr double PERIOD = static_cast<double>(BUF) / RATE;

class Live : public EngineTest {
protected:
    double t = 100.0;  // when the next callback comes
    std::vector<int64_t> clicks;  // mix frames whose output is not silent

    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
        for (int p = 0; p < N_PADS; p++) set_pad(p, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
        timing_reset();
    }
    void buffer() {
        int16_t out[2 * BUF];
        int64_t first = mix_frame;
        timing_callback(t, first, BUF);
        engine_mix(out, BUF);
        for (int i = 0; i < BUF; i++)
            if (out[2 * i + 1] != 0) clicks.push_back(first + i);
        t += PERIOD;
    }
};

TEST_F(Live, EveryPressIsHeardTheSameTimeAfterItWhereverInTheBufferItCame) {
    for (int i = 0; i < 40; i++) buffer();  // the map settles
    const double want = PERIOD + 0.001;     // a buffer and a millisecond after the press it is asked for
    for (int k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        clicks.clear();
        // Between the callback just gone (at t - PERIOD) and the next.
        double stamp = t - PERIOD + (k + 0.5) / 24 * PERIOD;
        engine_hit_at(k % 4, 100, stamp);
        for (int i = 0; i < 4; i++) buffer();
        ASSERT_EQ(clicks.size(), 1u);
        double asked = frame_map_time(timing_map(), static_cast<double>(clicks[0]));
        EXPECT_GE(asked - stamp, want - 1e-9);
        EXPECT_LT(asked - stamp, want + 1.0 / RATE);
    }
}

// A stamp so old that its frame is made already, and one with no map to place
// it by, sound on the next frame to be made; a stamp of 0 too.
TEST_F(Live, AHitTooLateForItsFrameSoundsOnTheNextToCome) {
    for (int i = 0; i < 40; i++) buffer();
    for (double stamp : {t - 10 * PERIOD, 0.0}) {
        SCOPED_TRACE(stamp);
        clicks.clear();
        int64_t next = mix_frame;
        engine_hit_at(2, 100, stamp);
        buffer();
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0], next);
    }
    timing_reset();
    clicks.clear();
    int64_t next = mix_frame;
    engine_hit_at(3, 100, 123.0);
    int16_t out[2 * BUF];
    engine_mix(out, BUF);
    EXPECT_NE(out[1], 0);
    EXPECT_EQ(mix_frame, next + BUF);
}

// The FM-1's keys playing a pad: a key's voice begins, and lets go, on the
// frames heard that latency after the key went down and came up.
TEST_F(Live, AKeyOfTheFm1PlayingAPadStartsAndLetsGoOnItsFrames) {
    set_pad(0, 4 * RATE, [](int) { return 0.25f; });
    eng.fm_dest = 0;
    for (int i = 0; i < 40; i++) buffer();
    std::vector<int16_t> heard;
    int64_t from = mix_frame;
    double down = t - PERIOD + 0.3 * PERIOD, up = down + 10 * PERIOD + 0.0042;
    engine_fm_key_at(60, 100, 0, down);
    const FrameMap* m = timing_map();
    double key_down = std::ceil(frame_map_frame(m, down + PERIOD + 0.001));
    double key_up = std::ceil(frame_map_frame(m, up + PERIOD + 0.001));
    for (int i = 0; i < 30; i++) {
        if (i == 10) engine_fm_key_at(60, 0, 0, up);
        int16_t out[2 * BUF];
        timing_callback(t, mix_frame, BUF);
        engine_mix(out, BUF);
        for (int k = 0; k < BUF; k++) heard.push_back(out[2 * k + 1]);
        t += PERIOD;
    }
    auto at = [&](double frame) { return heard[static_cast<size_t>(frame - static_cast<double>(from))]; };
    EXPECT_EQ(at(key_down - 1), 0);
    EXPECT_NE(at(key_down), 0);
    // Held at its level up to the frame it lets go on, falling from the next.
    EXPECT_EQ(at(key_up - 1), at(key_up - 100));
    EXPECT_LT(at(key_up + 1), at(key_up - 1));
}

// Recording at 120 BPM: a press heard 100 frames into step 3 is recorded on
// step 3 and one heard 100 frames before step 5 on step 5, though the engine
// sees both well into the steps after.
TEST_F(Live, RecordingTakesTheStepHeardAtThePress) {
    eng.bpm = 120;
    eng.rec_on = 1;
    const double start = static_cast<double>(mix_frame);  // the loop's first top
    engine_toggle_play();
    for (int i = 0; i < 40; i++) buffer();  // the map settles
    const FrameMap* m = timing_map();
    auto heard_at = [&](double frame) { return frame_map_time(m, frame) + frame_map_latency(m); };
    const double loop = 16 * 5512.5;
    // The next loop's top still to be heard.
    double top = start + std::ceil((static_cast<double>(mix_frame) + 2 * BUF - start) / loop) * loop;
    // Wait until the press can come: after what it hears has been made.
    while (static_cast<double>(mix_frame) < top + 5 * 5512.5) buffer();
    engine_hit_at(6, 100, heard_at(top + 3 * 5512.5 + 100));
    engine_hit_at(7, 100, heard_at(top + 5 * 5512.5 - 100));
    for (int s = 0; s < 16; s++) {
        EXPECT_EQ(eng.work.grid[6][s], s == 3) << s;
        EXPECT_EQ(eng.work.grid[7][s], s == 5) << s;
    }
}

}  // namespace
