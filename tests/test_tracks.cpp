// test_tracks.cpp — pad tracks of their own length and speed: every hit on the
// frame the rule gives, worked out here in exact fractions from the tempo and
// swing alone, over three loops and more, from the loop's top or running on
// with FREE, in any buffer size; conditions counted in the track's own passes;
// the FM-1's clock and notes untouched; the quick fill's spread; the pattern's
// length leaving a track of its own length alone.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fixture.h"

namespace {

class Tracks : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
        // One frame of sound and then silence: every hit is one sample in the
        // output, on its own frame.
        for (int p = 0; p < N_PADS; p++) set_pad(p, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
    }
};

// Frames whose output is not silent, from the start of play.
std::vector<long> hit_frames(long frames, int block) {
    std::vector<int16_t> out = render(frames, block);
    std::vector<long> f;
    for (long i = 0; i < frames; i++)
        if (out[2 * i + 1] != 0) f.push_back(i);
    return f;
}

// Exact times as whole numbers of 1 / (bpm x 200 x num) frames: a pattern's
// even step is 60 x 44100 / bpm / 2 x swing / 100 frames, its odd one the rest
// of the pair, and a track's step that over num / den.
struct Rule {
    long bpm, swing, num, den;
    long unit() const { return bpm * 200 * num; }
    long track_step(long k) const { return 2646000L * (k % 2 == 0 ? swing : 100 - swing) * den; }
    long loop(long steps) const { return steps / 2 * 2646000L * 100 * num; }
    // The first frame at or after an exact time.
    long frame(long t) const { return (t + unit() - 1) / unit(); }
};

struct TrackCase {
    int bpm, swing, bars;
    int len, speed;  // the track's own length and speed (an index of TRACK_SPEED_NUM)
    int free;
    std::vector<int> set;  // its steps that are set, below its length
};

// Speeds by name, for the table.
int sp(const char* name) { return track_speed_of(name); }

TEST_F(Tracks, EveryHitLandsOnTheFrameTheTracksOwnStepsGive) {
    const TrackCase cases[] = {
        {120, 50, 1, 5, sp("1"), 0, {0, 2}},      // a five-step hat over a one-bar loop
        {120, 60, 1, 7, sp("3/2"), 0, {0, 3, 6}},
        {93, 58, 1, 16, sp("2"), 0, {0, 1, 15}},  // its own speed at the pattern's length
        {133, 50, 2, 3, sp("3/4"), 0, {1}},
        {100, 66, 1, 12, sp("1/2"), 0, {0, 5}},
        {140, 50, 1, 64, sp("1/8"), 0, {0, 1}},
        {120, 50, 1, 5, sp("1"), 1, {0, 2}},      // FREE: runs on over the loop's top
        {90, 54, 1, 6, sp("1/4"), 1, {0, 1, 4}},
        {111, 62, 1, 9, sp("3/2"), 1, {0, 8}},
    };
    for (const TrackCase& c : cases) {
        for (int block : {512, 97}) {
            SCOPED_TRACE(testing::Message() << c.bpm << " BPM swing " << c.swing << " length " << c.len << " speed "
                                            << track_speed_name(c.speed) << (c.free ? " FREE" : "") << " block "
                                            << block);
            engine_setup(nullptr);
            blank_project();
            for (int p = 0; p < N_PADS; p++) set_pad(p, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
            eng.bpm = c.bpm;
            eng.swing = c.swing;
            eng.work.len = 16 * c.bars;
            ASSERT_TRUE(track_set(&eng.work, 0, c.len, c.speed));
            eng.work.free = static_cast<uint8_t>(c.free);
            for (int s : c.set) eng.work.grid[0][s] = 1;
            // Steps beyond the track's length are inert.
            for (int s = c.len; s < N_STEPS; s++) eng.work.grid[0][s] = 1;
            const Rule r{c.bpm, c.swing, TRACK_SPEED_NUM[c.speed], TRACK_SPEED_DEN[c.speed]};
            const long loops = 3;
            const long per_loop = 16L * c.bars * r.num / r.den;  // the track's steps in a loop
            std::vector<long> want;
            long t = 0;
            for (long m = 0; m < loops; m++) {
                if (!c.free) t = m * r.loop(16L * c.bars);
                for (long k = 0; k < per_loop; k++) {
                    long step = (c.free ? m * per_loop + k : k) % c.len;
                    if (std::find(c.set.begin(), c.set.end(), step) != c.set.end()) want.push_back(r.frame(t));
                    t += r.track_step(c.free ? m * per_loop + k : k);
                }
            }
            const long frames = r.frame(loops * r.loop(16L * c.bars));
            engine_toggle_play();
            EXPECT_EQ(hit_frames(frames, block), want);
        }
    }
}

// The pattern's own steps of a track at the defaults land where they always
// have beside a track of its own speed, and the FM-1 hears the same clocks and
// notes whatever the tracks' lengths and speeds.
TEST_F(Tracks, TheFm1sClockAndNotesAndThePlainTracksAreUntouched) {
    struct Heard {
        std::vector<uint8_t> bytes;
        std::vector<long> frames;
        std::vector<int16_t> out;
        bool operator==(const Heard& o) const { return bytes == o.bytes && frames == o.frames && out == o.out; }
    };
    auto run = [](bool own) {
        engine_setup(nullptr);
        blank_project();
        set_pad(1, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
        // The tracks of their own speed play silence: only pad 1 is heard.
        for (int t = 2; t < N_PADS; t++) set_pad(t, 1000, [](int) { return 0.0f; });
        eng.bpm = 127;
        eng.swing = 57;
        eng.fm_dest = -1;
        for (int s = 0; s < 16; s += 3) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(50 + s), 100, 2};
        for (int s = 0; s < 16; s += 2) eng.work.grid[1][s] = 1;
        for (int t = 2; t < N_PADS; t++) {
            for (int s = 0; s < 16; s++) eng.work.grid[t][s] = 1;
            if (own) {
                EXPECT_TRUE(track_set(&eng.work, t, 1 + t % 7, t % N_TRACK_SPEEDS));
            }
        }
        sent.clear();
        const long origin = scene_frame;
        engine_toggle_play();
        Heard h;
        h.out = render(3 * 44100, 1);  // a frame a buffer: every byte stamped with its own frame
        for (const SentByte& b : sent) {
            h.bytes.push_back(b.byte);
            h.frames.push_back(b.frame - origin);
        }
        return h;
    };
    Heard plain = run(false);
    ASSERT_GT(plain.bytes.size(), 100u);
    Heard own = run(true);
    EXPECT_EQ(own.bytes, plain.bytes);
    EXPECT_EQ(own.frames, plain.frames);
    EXPECT_TRUE(own.out == plain.out);
}

// A track of its own length at speed 1 begins its steps on the pattern's very
// frames (swung as they are), and one at speed 2, straight, on those and
// halfway between, whatever moves the beat: tempo changes between buffers, the
// follower's moves on and back, and a hold.
TEST_F(Tracks, OwnStepsKeepWithThePatternsThroughTempoChangesAndMoves) {
    for (int speed : {TRACK_SPEED_PLAIN, sp("2")}) {
        SCOPED_TRACE(track_speed_name(speed));
        engine_setup(nullptr);
        blank_project();
        for (int p = 0; p < N_PADS; p++) set_pad(p, 1000, [](int i) { return i == 0 ? 0.05f : 0.0f; });
        eng.bpm = 121;
        eng.swing = speed == TRACK_SPEED_PLAIN ? 61 : 50;
        // Seven steps: its step shown changes at every step of its own, the
        // loop's top included.
        ASSERT_TRUE(track_set(&eng.work, 0, 7, speed));
        for (int s = 0; s < N_STEPS; s++) eng.work.grid[0][s] = 1;
        engine_toggle_play();
        std::vector<long> steps, own;  // frames the pattern's steps and the track's own begin on
        int last_step = -1, last_own = -1;
        long frame = 0;
        int16_t out[2 * 300];
        for (int b = 0; b < 3000; b++) {
            if (b % 37 == 0) eng.bpm = 90 + (b * 7) % 120;
            if (b == 1000) clock_shift(1234.5);
            if (b == 1500) clock_shift(-700.25);
            if (b == 2000) clock_hold(999);
            int n = 1 + (b * 13) % 300;
            for (int i = 0; i < n; i++) {
                engine_mix(out, 1);
                // A step begins on the frame whose mixing made it the step now.
                if (eng.step != last_step) steps.push_back(frame);
                if (engine_track_step(0) != last_own) own.push_back(frame);
                last_step = eng.step;
                last_own = engine_track_step(0);
                frame++;
            }
        }
        ASSERT_GT(steps.size(), 80u);
        if (speed == TRACK_SPEED_PLAIN) {
            EXPECT_EQ(own, steps);
        } else {
            // Every pattern's step begins one of the track's; one more between each two.
            for (long f : steps) EXPECT_TRUE(std::binary_search(own.begin(), own.end(), f)) << f;
            EXPECT_NEAR(static_cast<double>(own.size()), 2.0 * steps.size(), 2.0);
        }
    }
}

// A four-step track in a one-bar loop passes four times a loop; a condition
// of 1:2 on its step 1 plays it on passes 1, 3, 5, ... counted from the start.
TEST_F(Tracks, AConditionCountsTheTracksOwnPasses) {
    eng.bpm = 120;
    ASSERT_TRUE(track_set(&eng.work, 0, 4, TRACK_SPEED_PLAIN));
    eng.work.grid[0][0] = 1;
    ASSERT_TRUE(step_detail_make(&eng.work.detail[0][0], 100, 100, 1, 2, 1, 0, 0));
    engine_toggle_play();
    const Rule r{120, 50, 1, 1};
    std::vector<long> want;
    for (long k = 0; k < 32; k += 8) want.push_back(r.frame(k * r.track_step(0)));
    EXPECT_EQ(hit_frames(r.frame(32 * r.track_step(0)), 512), want);
}

// A ratchet and a nudge on a track's own step take the track's step length:
// hit j of R at floor(j L / R) of its step, moved by round(N L / 24); a nudge
// earlier plays before the step begins.
TEST_F(Tracks, RatchetsAndNudgesTakeTheTracksOwnStepLength) {
    eng.bpm = 120;
    const int speed = sp("3/2");
    ASSERT_TRUE(track_set(&eng.work, 0, 5, speed));
    eng.work.grid[0][1] = 1;
    ASSERT_TRUE(step_detail_make(&eng.work.detail[0][1], 100, 100, 1, 1, 3, 0, 0));
    eng.work.grid[0][3] = 1;
    ASSERT_TRUE(step_detail_make(&eng.work.detail[0][3], 100, 100, 1, 1, 1, -7, 0));
    engine_toggle_play();
    // At 120 BPM, straight, a step of the pattern is 5512.5 frames and the
    // track's 3675: step 1 begins at 3675, step 3 at 11025.
    const double len = 3675;
    std::vector<long> want = {3675, 3675 + 1225, 3675 + 2450, 11025 + std::lround(-7 * len / 24)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(hit_frames(5 * 3675, 512), want);
}

TEST(Fill, TheEvenSpreadRotated) {
    const struct {
        int hits, steps, rotate;
        const char* want;
    } cases[] = {
        {3, 8, 0, "x..x..x."}, {3, 8, 1, ".x..x..x"}, {3, 8, -1, "..x..x.x"}, {3, 8, 9, ".x..x..x"},
        {5, 8, 0, "x.x.xx.x"}, {4, 16, 0, "x...x...x...x..."}, {0, 5, 0, "....."}, {5, 5, 2, "xxxxx"},
        {7, 5, 0, "xxxxx"},    {1, 1, 0, "x"},                {2, 5, 0, "x..x."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hits << " over " << c.steps << " rotated " << c.rotate);
        uint8_t out[N_STEPS] = {};
        fill_spread(c.hits, c.steps, c.rotate, out);
        std::string got;
        for (int s = 0; s < c.steps; s++) got += out[s] ? 'x' : '.';
        EXPECT_EQ(got, c.want);
    }
}

// A fill replaces the hits over the track's own length, their detail cleared,
// and leaves its steps beyond alone.
TEST_F(Tracks, AFillReplacesTheHitsOverTheTracksLength) {
    ASSERT_TRUE(track_set(&eng.work, 3, 8, TRACK_SPEED_PLAIN));
    for (int s = 0; s < 12; s++) {
        eng.work.grid[3][s] = 1;
        ASSERT_TRUE(step_detail_make(&eng.work.detail[3][s], 60, 50, 1, 1, 2, 3, 4));
    }
    engine_fill_track(3, 3, 0);
    std::string got;
    for (int s = 0; s < 12; s++) got += eng.work.grid[3][s] ? 'x' : '.';
    EXPECT_EQ(got, "x..x..x.xxxx");
    for (int s = 0; s < 8; s++) EXPECT_TRUE(step_plain(eng.work.detail[3][s])) << s;
    EXPECT_FALSE(step_plain(eng.work.detail[3][9]));
}

// The pattern's length: a track that followed it follows it still, one whose
// own length becomes the pattern's follows it from then on, and one of its own
// length keeps that length and every one of its steps.
TEST_F(Tracks, ThePatternsLengthLeavesATrackOfItsOwnLengthAlone) {
    eng.work.len = 32;
    ASSERT_TRUE(track_set(&eng.work, 1, 16, TRACK_SPEED_PLAIN));
    ASSERT_TRUE(track_set(&eng.work, 2, 24, sp("2")));
    for (int s = 0; s < 32; s++) eng.work.grid[0][s] = eng.work.grid[1][s] = eng.work.grid[2][s] = 1;
    engine_set_bars(1);
    EXPECT_EQ(track_length(eng.work, 0), 16);
    EXPECT_EQ(track_length(eng.work, 1), 16);
    EXPECT_EQ(eng.work.track_len[1], 0);  // now follows
    EXPECT_EQ(track_length(eng.work, 2), 24);
    EXPECT_EQ(track_speed(eng.work, 2), sp("2"));
    EXPECT_EQ(eng.work.grid[0][20], 0);  // beyond the loop, cleared as ever
    for (int s = 0; s < 32; s++) EXPECT_EQ(eng.work.grid[2][s], 1) << s;
    engine_set_bars(2);
    EXPECT_EQ(track_length(eng.work, 1), 32);  // follows the pattern up again
    EXPECT_EQ(track_length(eng.work, 2), 24);
}

}  // namespace
