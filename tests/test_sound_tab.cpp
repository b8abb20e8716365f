// test_sound_tab.cpp — the pad sheet's SOUND tab through its buttons: each
// setting at the limits of what it moves, Y, the way in and out of the tab, the
// pictures, and the live copy that goes to the engine while recording and
// playing instead of into the pad.
#include <array>
#include <cstring>
#include <vector>

#include "ui_fixture.h"

namespace {

// The rows, top to bottom, in the order of sound_make's values.
enum { ATTACK, HOLD, DECAY, FILTER, CUTOFF, RESO, ENV, LFO, RATE, TO, DEPTH, SYNC, N_ROWS };
constexpr int SOUND_TAB = 2;
constexpr int INF = SOUND_HOLD_ENDLESS;

using Values = std::array<int, N_ROWS>;

Values values(const PadSound& s) {
    return {sound_attack(s), sound_hold(s), sound_decay(s), sound_filter(s), sound_cutoff(s), sound_reso(s),
            sound_env(s), sound_lfo(s), sound_lfo_rate(s), sound_lfo_to(s), sound_lfo_depth(s), sound_lfo_sync(s)};
}

PadSound sound(const Values& v) {
    PadSound s{};
    EXPECT_TRUE(sound_make(&s, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]));
    return s;
}

const Values PLAIN = values(PadSound{});

// The start sound with one setting changed.
PadSound with(int row, int v) {
    Values x = PLAIN;
    x[row] = v;
    return sound(x);
}

// Every setting away from its start value.
const Values SHAPED = {120, 40, 900, FILTER_BP, 60, 70, -30, LFO_SAW, 384, LFO_TO_VOLUME, 45, LFO_FREE};

// What the tab hands the engine for its live copy, call by call.
struct LiveCall {
    int pad;
    bool ended;  // called with null
    Values live;
    int undo_steps;  // undo_n as it was called
};
std::vector<LiveCall> calls;
void record_live(int pad, const PadSound* live) {
    calls.push_back({pad, live == nullptr, live ? values(*live) : Values{}, undo_n});
}

class SoundTab : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        sound_live_out = record_live;
        calls.clear();
    }
    void TearDown() override {
        reset_sound_tab();
        sound_live_out = engine_sound_live;
        UiTest::TearDown();
    }
    void open(int pad, int row) {
        browse_pad = pad;
        pad_tab = SOUND_TAB;
        sound_row = row;
    }
    // Recording and playing, as a player arms it on the main screen.
    void record(void) {
        eng.rec_on = 1;
        if (!eng.playing) engine_toggle_play();
    }
    // The transport through one whole loop, the main loop's bookkeeping after
    // every buffer: undo sees a new pass begin.
    void play_a_loop(void) {
        int16_t out[2 * 512];
        long frames = static_cast<long>(engine_loop_len()) + 1024;
        for (long f = 0; f < frames; f += 512) {
            engine_mix(out, 512);
            undo_frame();
        }
    }
};

TEST_F(SoundTab, SettingsMoveWithinTheirRangesAndAreHeard) {
    const struct {
        int row, from, button, want;
    } cases[] = {
        // Milliseconds by 1 below 20, 5 below 100, 10 below 500, 50 below
        // 2000, 250 above; ten of those on L2/R2; onto the grid from off it.
        {ATTACK, 0, BTN_LEFT, 0},
        {ATTACK, 0, BTN_RIGHT, 1},
        {ATTACK, 19, BTN_RIGHT, 20},
        {ATTACK, 20, BTN_RIGHT, 25},
        {ATTACK, 25, BTN_LEFT, 20},
        {ATTACK, 20, BTN_LEFT, 19},
        {ATTACK, 23, BTN_RIGHT, 25},
        {ATTACK, 23, BTN_LEFT, 20},
        {ATTACK, 0, BTN_R2, 10},
        {ATTACK, 480, BTN_R2, 900},  // 490 500 by 10, then by 50
        {ATTACK, 1900, BTN_R2, 2000},
        {ATTACK, 2000, BTN_RIGHT, 2000},
        // Endless lies past the longest hold.
        {HOLD, INF, BTN_RIGHT, INF},
        {HOLD, INF, BTN_LEFT, 2000},
        {HOLD, 2000, BTN_RIGHT, INF},
        {HOLD, 1800, BTN_R2, INF},
        {HOLD, INF, BTN_L2, 1550},
        {HOLD, 0, BTN_LEFT, 0},
        {DECAY, 5, BTN_LEFT, 5},
        {DECAY, 300, BTN_L2, 200},
        {DECAY, 9999, BTN_RIGHT, 10000},
        {DECAY, 10000, BTN_R2, 10000},
        // Lists go round.
        {FILTER, FILTER_OFF, BTN_RIGHT, FILTER_LP},
        {FILTER, FILTER_OFF, BTN_LEFT, FILTER_BP},
        {FILTER, FILTER_BP, BTN_R2, FILTER_OFF},
        {LFO, LFO_OFF, BTN_LEFT, LFO_RANDOM},
        {LFO, LFO_RANDOM, BTN_RIGHT, LFO_OFF},
        {TO, LFO_TO_CUTOFF, BTN_LEFT, LFO_TO_PITCH},
        {TO, LFO_TO_START, BTN_RIGHT, LFO_TO_PITCH},
        {SYNC, LFO_HIT, BTN_RIGHT, LFO_FREE},
        {SYNC, LFO_FREE, BTN_L2, LFO_HIT},
        {CUTOFF, 0, BTN_LEFT, 0},
        {CUTOFF, 127, BTN_L2, 114},
        {CUTOFF, 120, BTN_R2, 127},
        {RESO, 0, BTN_LEFT, 0},
        {RESO, 95, BTN_R2, 100},
        {ENV, 0, BTN_RIGHT, 1},
        {ENV, -95, BTN_L2, -100},
        {ENV, 100, BTN_RIGHT, 100},
        {DEPTH, 5, BTN_L2, 0},
        {DEPTH, 100, BTN_RIGHT, 100},
        // The straight, triplet and dotted periods in turn; L2/R2 an octave.
        {RATE, 1536, BTN_RIGHT, 2048},
        {RATE, 1536, BTN_LEFT, 1152},
        {RATE, 1536, BTN_R2, 3072},
        {RATE, 1536, BTN_L2, 768},
        {RATE, 96, BTN_LEFT, 72},
        {RATE, 8, BTN_LEFT, 8},
        {RATE, 12, BTN_L2, 8},
        {RATE, 24576, BTN_RIGHT, 24576},
        {RATE, 100, BTN_RIGHT, 128},  // from a period the tab does not offer
        {RATE, 100, BTN_LEFT, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " from " << c.from << " button " << c.button);
        eng.pads[4].sound = with(c.row, c.from);
        eng.hit_age[4] = 999;
        open(4, c.row);
        tap(c.button);
        Values want = values(with(c.row, c.from));
        want[c.row] = c.want;
        EXPECT_EQ(values(eng.pads[4].sound), want);
        EXPECT_EQ(eng.hit_age[4], 0);
        EXPECT_EQ(browse_pad, 4);
    }
    EXPECT_TRUE(calls.empty());  // not recording: nothing live
    EXPECT_EQ(undo_n, 0);        // a pad's sound is no part of undo
}

TEST_F(SoundTab, YPutsTheRowBackToItsStartValueAlone) {
    for (int row = 0; row < N_ROWS; row++) {
        SCOPED_TRACE(row);
        eng.pads[7].sound = sound(SHAPED);
        eng.hit_age[7] = 999;
        open(7, row);
        tap(BTN_Y);
        Values want = SHAPED;
        want[row] = PLAIN[row];
        EXPECT_EQ(values(eng.pads[7].sound), want);
        EXPECT_EQ(eng.hit_age[7], 0);
    }
    // The whole start sound, row by row, plays as a pad always has.
    for (int row = 0; row < N_ROWS; row++) {
        sound_row = row;
        tap(BTN_Y);
    }
    EXPECT_TRUE(sound_plain(eng.pads[7].sound));
}

TEST_F(SoundTab, RowsWrapAndTheOtherButtons) {
    eng.pads[3].sound = sound(SHAPED);
    open(3, ATTACK);
    tap(BTN_UP);
    EXPECT_EQ(sound_row, SYNC);
    tap(BTN_DOWN);
    EXPECT_EQ(sound_row, ATTACK);
    eng.hit_age[3] = 999;
    tap(BTN_X);
    EXPECT_EQ(eng.hit_age[3], 0);
    for (int b : {BTN_A, BTN_L3}) {
        eng.hit_age[3] = 999;
        tap(b);
        EXPECT_EQ(eng.hit_age[3], 999) << b;
        EXPECT_EQ(values(eng.pads[3].sound), SHAPED) << b;
        EXPECT_EQ(pad_tab, SOUND_TAB) << b;
    }
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 1);
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 0);
    for (int b : {BTN_B, BTN_MENU}) {
        open(3, ATTACK);
        tap(b);
        EXPECT_EQ(browse_pad, -1) << b;
    }
}

// L1 and R1 walk the sample list and the edit tab as they always have; R3
// opens the SOUND tab and goes back to the tab it left.
TEST_F(SoundTab, R3OpensItAndGoesBack) {
    const struct {
        int from;
        std::vector<int> buttons;
        int want;
    } cases[] = {
        {0, {BTN_R3}, SOUND_TAB},
        {1, {BTN_R3}, SOUND_TAB},
        {0, {BTN_R3, BTN_R3}, 0},
        {1, {BTN_R3, BTN_R3}, 1},
        {0, {BTN_R1}, 1},
        {0, {BTN_L1}, 1},
        {1, {BTN_R1}, 0},
        {SOUND_TAB, {BTN_R1}, 0},
        {SOUND_TAB, {BTN_L1}, 1},
        {1, {BTN_R3, BTN_R1, BTN_R3}, SOUND_TAB},
        {1, {BTN_R3, BTN_R1, BTN_R3, BTN_R3}, 0},  // back to the tab R3 last left
    };
    for (const auto& c : cases) {
        browse_pad = 2;
        pad_tab = c.from;
        for (int b : c.buttons) tap(b);
        EXPECT_EQ(pad_tab, c.want) << c.from << " " << c.buttons.size();
        EXPECT_EQ(browse_pad, 2);
    }
}

TEST_F(SoundTab, WhileRecordingALockableChangeGoesLiveNotIntoThePad) {
    eng.pads[5].sound = sound(SHAPED);
    record();
    open(5, CUTOFF);
    tap(BTN_RIGHT);
    EXPECT_EQ(values(eng.pads[5].sound), SHAPED);
    ASSERT_EQ(calls.size(), 1u);
    Values live = SHAPED;
    live[CUTOFF] = SHAPED[CUTOFF] + 1;
    EXPECT_EQ(calls.back().pad, 5);
    EXPECT_FALSE(calls.back().ended);
    EXPECT_EQ(calls.back().live, live);
    EXPECT_EQ(eng.hit_age[5], 0);

    // Each lockable row in turn, on top of the same copy.
    const struct {
        int row, button, want;
    } lockable[] = {
        {FILTER, BTN_LEFT, FILTER_HP}, {RESO, BTN_R2, 80}, {DECAY, BTN_RIGHT, 950}, {DEPTH, BTN_Y, 0},
    };
    for (const auto& c : lockable) {
        sound_row = c.row;
        tap(c.button);
        live[c.row] = c.want;
        EXPECT_EQ(calls.back().live, live) << c.row;
        EXPECT_EQ(values(eng.pads[5].sound), SHAPED) << c.row;
    }

    // The others go into the pad as ever, and into the copy it plays.
    sound_row = ATTACK;
    tap(BTN_RIGHT);
    Values own = SHAPED;
    own[ATTACK] = live[ATTACK] = 130;
    EXPECT_EQ(values(eng.pads[5].sound), own);
    EXPECT_EQ(calls.back().live, live);
    EXPECT_FALSE(calls.back().ended);

    // A press that changes nothing hands nothing new.
    size_t n = calls.size();
    sound_row = DEPTH;
    tap(BTN_LEFT);
    EXPECT_EQ(calls.size(), n);
}

TEST_F(SoundTab, OneUndoStepForEachPassThatRecordsLocks) {
    record();
    open(0, CUTOFF);
    tap(BTN_LEFT);
    EXPECT_EQ(undo_n, 1);
    // Taken before the engine has the copy: the locks it records go after it.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].undo_steps, 1);
    tap(BTN_LEFT);
    sound_row = RESO;
    tap(BTN_RIGHT);
    EXPECT_EQ(undo_n, 1);  // the same pass
    sound_row = ATTACK;
    play_a_loop();
    tap(BTN_RIGHT);
    EXPECT_EQ(undo_n, 1);  // not a lock: no step of its own
    sound_row = CUTOFF;
    tap(BTN_LEFT);
    EXPECT_EQ(undo_n, 2);
}

// With the engine's own recording: a live sound goes on locking the steps it
// plays pass after pass, and each of those passes is an undo step of its own,
// as each pass of recorded effect moves is.
TEST_F(SoundTab, EachPassALiveSoundLocksIsItsOwnUndoStep) {
    sound_live_out = engine_sound_live;
    eng.work.grid[0][0] = eng.work.grid[0][8] = 1;
    record();
    open(0, CUTOFF);
    tap(BTN_LEFT);
    ASSERT_EQ(undo_n, 1);
    // Two loops and a little more: the first pass (whose first step had
    // played before the change), then two more begun, each locking its steps.
    play_a_loop();
    play_a_loop();
    ASSERT_TRUE(step_locked(eng.work.detail[0][0]));
    EXPECT_EQ(undo_n, 3);
    for (int later = 0; later < 2; later++) {
        ASSERT_TRUE(undo());
        EXPECT_TRUE(step_locked(eng.work.detail[0][8])) << later;  // the first pass's lock stays
    }
    ASSERT_TRUE(undo());
    EXPECT_FALSE(step_locked(eng.work.detail[0][8]));
    EXPECT_FALSE(step_locked(eng.work.detail[0][0]));
}

TEST_F(SoundTab, TheLiveCopyEndsAndTheTabShowsThePadAgain) {
    const struct {
        const char* name;
        void (*end)(void);
    } cases[] = {
        {"START in the tab stops", [] { tap(BTN_START); }},
        {"stopped from elsewhere", [] {
             engine_toggle_play();
             sound_live_check();
         }},
        {"recording off", [] {
             eng.rec_on = 0;
             sound_live_check();
         }},
        {"B closes", [] { tap(BTN_B); }},
        {"MENU closes", [] { tap(BTN_MENU); }},
        {"SELECT closes", [] { tap(BTN_SELECT); }},
        {"R1 to the sample list", [] { tap(BTN_R1); }},
        {"L1 to the edit tab", [] { tap(BTN_L1); }},
        {"R3 back", [] { tap(BTN_R3); }},
        {"the sheet closed from elsewhere", [] {
             browse_pad = -1;
             sound_live_check();
         }},
        {"the UI starts again", [] { reset_ui_state(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        eng.pads[9].sound = PadSound{};
        record();
        open(9, CUTOFF);
        tap(BTN_L2);
        ASSERT_EQ(calls.size(), 1u);
        c.end();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls.back().pad, 9);
        EXPECT_TRUE(calls.back().ended);
        EXPECT_TRUE(sound_plain(eng.pads[9].sound));

        // Not recording now: the next change starts from the pad's own value.
        eng.rec_on = 0;
        open(9, CUTOFF);
        tap(BTN_LEFT);
        EXPECT_EQ(sound_cutoff(eng.pads[9].sound), SOUND_CUTOFF_MAX - 1);
        EXPECT_EQ(calls.size(), 2u);
        if (eng.playing) engine_toggle_play();
    }
}

// Recording but stopped, or playing without recording: the pad changes.
TEST_F(SoundTab, OnlyRecordingAndPlayingTogetherGoLive) {
    const struct {
        int rec, playing;
    } cases[] = {{1, 0}, {0, 1}, {0, 0}};
    for (const auto& c : cases) {
        eng.pads[1].sound = PadSound{};
        eng.rec_on = c.rec;
        if (eng.playing != c.playing) engine_toggle_play();
        open(1, DECAY);
        tap(BTN_RIGHT);
        EXPECT_EQ(sound_decay(eng.pads[1].sound), SOUND_DECAY_START + 10) << c.rec << c.playing;
        EXPECT_TRUE(calls.empty()) << c.rec << c.playing;
        EXPECT_EQ(undo_n, 0) << c.rec << c.playing;
    }
}

class SoundTabDrawn : public SoundTab {
protected:
    // Pixels of `s` at (x, y), scale 2, that disagree with the font in `colour`.
    int misses(int x, int y, int colour, const char* s) const {
        int n = 0;
        for (int c = 0; s[c]; c++) {
            const unsigned char* g = FONT[s[c] - 32];
            for (int i = 0; i < 10; i++)
                for (int j = 0; j < 14; j++) {
                    bool lit = g[i / 2] >> (j / 2) & 1;
                    if (lit != (pixel(x + 12 * c + i, y + j) == colour)) n++;
                }
        }
        return n;
    }
    // Where row `row` draws: the left column holds ATTACK..ENV, the right the LFO.
    static int row_x(int row) { return row >= LFO ? 322 : 76; }
    static int row_y(int row) { return 92 + 26 * (row >= LFO ? row - LFO : row); }
};

// Each value as a player reads it, right-aligned in its row.
TEST_F(SoundTabDrawn, ValuesShowInTheirUnits) {
    const struct {
        int row, v;
        const char* shown;
    } cases[] = {
        {ATTACK, 0, "0 MS"},          {HOLD, INF, "INF"},         {HOLD, 0, "0 MS"},
        {DECAY, 10000, "10000 MS"},   {FILTER, FILTER_HP, "HP"},  {CUTOFF, 0, "20 HZ"},
        {CUTOFF, 127, "20.0 KHZ"},    {CUTOFF, 62, "583 HZ"},     {RESO, 100, "100%"},
        {ENV, 0, "0%"},               {ENV, -100, "-100%"},       {ENV, 40, "+40%"},
        {LFO, LFO_TRIANGLE, "TRIANGLE"}, {RATE, 8, "1/128T"},     {RATE, 96, "1/16"},
        {RATE, 1536, "1 BAR"},        {RATE, 2304, "1 BAR D"},    {RATE, 24576, "16 BARS"},
        {RATE, 100, "1.04 STEPS"},    {TO, LFO_TO_START, "START"}, {DEPTH, 0, "0%"},
        {SYNC, LFO_FREE, "FREE"},
    };
    for (const auto& c : cases) {
        eng.pads[8].sound = with(c.row, c.v);
        open(8, c.row == ATTACK ? HOLD : ATTACK);
        frame();
        int n = static_cast<int>(std::strlen(c.shown));
        EXPECT_EQ(misses(row_x(c.row) + 234 - 12 * n, row_y(c.row), INK, c.shown), 0) << c.shown;
    }
}

// SAMPLE and EDIT stay where they always are, SOUND left of them, underlined;
// while recording and playing the rows that record locks are marked.
TEST_F(SoundTabDrawn, TheTabsNameAndTheLockMarks) {
    open(8, CUTOFF);
    frame();
    EXPECT_EQ(misses(334, 52, MUTED, "SOUND"), 0);
    EXPECT_EQ(misses(418, 52, MUTED, "SAMPLE  EDIT"), 0);
    EXPECT_EQ(pixel(336, 71), RED);
    EXPECT_EQ(pixel(420, 71), PANEL);
    // In ink on the cursor's red bar.
    auto marked = [this](int row) { return pixel(row_x(row) + 4, row_y(row) + 5) == (row == sound_row ? INK : RED); };
    for (int row = 0; row < N_ROWS; row++) EXPECT_FALSE(marked(row)) << row;
    record();
    frame();
    for (int row = 0; row < N_ROWS; row++)
        EXPECT_EQ(marked(row), row == DECAY || row == FILTER || row == CUTOFF || row == RESO || row == DEPTH) << row;
}

// The pictures under the rows follow the values: the envelope's first
// columns are full at once without an attack and still low with a long one;
// a low-pass at its lowest corner leaves the top end of the filter's well
// empty, where a filter that is off shows its level line.
TEST_F(SoundTabDrawn, ThePicturesFollowTheValues) {
    constexpr int WELL_Y = 296, WELL_H = 80, ENV_X = 86, FILTER_X = 334, WELL_W = 220;
    const struct {
        int row, v;
        int x, y;
        bool lit;
    } cases[] = {
        {ATTACK, 0, ENV_X + 2, WELL_Y + 10, true},
        {ATTACK, 2000, ENV_X + 2, WELL_Y + 10, false},
        {FILTER, FILTER_OFF, FILTER_X + WELL_W - 2, WELL_Y + WELL_H / 2, true},
    };
    for (const auto& c : cases) {
        eng.pads[6].sound = with(c.row, c.v);
        open(6, ATTACK);
        frame();
        EXPECT_EQ(pixel(c.x, c.y) != BG, c.lit) << c.row << " " << c.v;
    }
    Values low = PLAIN;
    low[FILTER] = FILTER_LP;
    low[CUTOFF] = 0;
    eng.pads[6].sound = sound(low);
    frame();
    EXPECT_EQ(pixel(FILTER_X + WELL_W - 2, WELL_Y + WELL_H / 2), BG);
}

}  // namespace
