// test_step_sheet.cpp — the step sheet through the buttons a player uses: how
// R2 + R1 picks its step, every key at the ends of its value, the walk through
// the conditions, the moves between steps, one undo per run of changes, the
// marks a step's detail leaves on the main screen, and the page of its locks.
#include <cstring>
#include <string>
#include <vector>

#include "main/overlay.h"
#include "ui_fixture.h"

namespace {

// The values the sheet shows, in its row order (the condition as A and B).
struct Values {
    int vel, chance, a, b, ratchet, nudge, pitch;
    bool operator==(const Values& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
constexpr Values PLAIN{100, 100, 1, 1, 1, 0, 0};

std::string show(const Values& v) {
    char s[96];
    std::snprintf(s, sizeof s, "vel %d chance %d cond %d:%d ratchet %d nudge %d pitch %d", v.vel, v.chance, v.a, v.b,
                  v.ratchet, v.nudge, v.pitch);
    return s;
}

Values values(int track, int step) {
    const StepDetail& d = eng.work.detail[track][step];
    return {step_velocity(d), step_chance(d), step_cond_a(d), step_cond_b(d), step_ratchet(d), d.nudge, d.pitch};
}

void set_step(int track, int step, const Values& v = PLAIN) {
    engine_set_step(track, step, 1);
    ASSERT_TRUE(step_detail_make(&eng.work.detail[track][step], v.vel, v.chance, v.a, v.b, v.ratchet, v.nudge, v.pitch));
}

class StepSheet : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);  // not the demo's beat
    }
    // The sheet opened as the player does: R2 down, R1 pressed, both let go.
    static void open_sheet_on(int track, int step) {
        selected = track;
        edit_step = step;
        edit_step_track = track;
        press(BTN_R1);
        held[BTN_R1] = 0;
    }
    static void quiet(void) {
        for (int& age : eng.hit_age) age = 999;
    }
    int count(int x, int y, int w, int h, int colour) const {
        int n = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) n += pixel(i, j) == colour;
        return n;
    }
    // Lit pixels of `s` at (x, y) not drawn in `colour`; 0: the text is there.
    int text_misses(int x, int y, int scale, int colour, const char* s) const {
        int misses = 0;
        for (int c = 0; s[c]; c++)
            for (int i = 0; i < 5 * scale; i++)
                for (int j = 0; j < 7 * scale; j++)
                    if ((FONT[s[c] - 32][i / scale] >> (j / scale) & 1) && pixel(x + 6 * scale * c + i, y + j) != colour)
                        misses++;
        return misses;
    }
};

// ---- opening

struct OpenCase {
    const char* what;
    int bars;
    std::vector<int> steps;     // set on track 0 beforehand
    int next_bars;              // R2 + L2 presses before the pads
    std::vector<int> slots;     // bank A's pads pressed in step edit, in order
    int again;                  // R2 let go and pressed again before R1
    int other_track;            // track 1 selected (its steps: 7 and 30) after the pads
    int fm;                     // the FM-1 track selected
    int want_step;              // -1: nothing opens
    const char* want_toast;
};

TEST_F(StepSheet, OpensOnTheLastPressedStepElseTheBarsFirstElseTheTracksFirst) {
    const OpenCase cases[] = {
        {"the step just set", 1, {2, 9}, 0, {5}, 0, 0, 0, 5, ""},
        {"the last of several pressed", 1, {2, 9}, 0, {5, 1}, 0, 0, 0, 1, ""},
        {"pressed twice: unset, so the bar's first", 1, {2, 9}, 0, {5, 5}, 0, 0, 0, 2, ""},
        {"nothing pressed: the bar's first", 1, {4, 9}, 0, {}, 0, 0, 0, 4, ""},
        {"second bar's first", 2, {3, 20, 25}, 1, {}, 0, 0, 0, 20, ""},
        {"bar empty: the track's first", 2, {3, 9}, 1, {}, 0, 0, 0, 3, ""},
        {"a new step edit forgets the pressed step", 1, {2}, 0, {6}, 1, 0, 0, 2, ""},
        {"a step pressed on another track is not this one's", 2, {}, 0, {5}, 0, 1, 0, 7, ""},
        {"a step past the loop is not in it", 1, {20}, 0, {}, 0, 0, 0, -1, "NO STEPS ON THIS TRACK"},
        {"no steps", 1, {}, 0, {}, 0, 0, 0, -1, "NO STEPS ON THIS TRACK"},
        {"the FM-1 track", 1, {2}, 0, {}, 0, 0, 1, -1, "STEP DETAIL IS FOR PAD TRACKS"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        engine_set_bars(c.bars);
        for (int s : c.steps) eng.work.grid[0][s] = 1;  // 20 may lie past the loop
        eng.work.grid[1][7] = eng.work.grid[1][30] = 1;
        fm_sel = c.fm;
        press(BTN_R2);
        for (int i = 0; i < c.next_bars; i++) tap(BTN_L2);
        for (int slot : c.slots) tap(SLOT_BTN[slot]);
        if (c.again) {
            release(BTN_R2);
            press(BTN_R2);
        }
        if (c.other_track) selected = 1;
        press(BTN_R1);
        EXPECT_EQ(step_sheet, c.want_step);
        if (c.want_step >= 0) {
            EXPECT_EQ(sheet_track, selected);
        }
        EXPECT_STREQ(toast_frames > 0 ? toast : "", c.want_toast);
        release(BTN_R1);
        release(BTN_R2);
    }
}

// R1 first and then R2 still adds a bar, and the other R2 and R1 commands
// are as they were.
TEST_F(StepSheet, TheOtherR1AndR2CommandsAreAsBefore) {
    set_step(0, 3);
    tap(BTN_R2, {BTN_R1});
    EXPECT_EQ(eng.work.len, 32);
    EXPECT_EQ(step_sheet, -1);

    tap(SLOT_BTN[5], {BTN_R2});
    EXPECT_EQ(eng.work.grid[0][5], 1) << "R2 + pad still steps";
    EXPECT_EQ(step_sheet, -1);
    tap(BTN_Y, {BTN_R1});
    EXPECT_EQ(eng.work.grid[0][5], 0) << "R1 + Y still undoes";
    EXPECT_EQ(step_sheet, -1);
    tap(BTN_L2, {BTN_R2});
    EXPECT_EQ(edit_bar, 1) << "R2 + L2 still moves to the next bar";
    int bpm = eng.bpm;
    tap(BTN_UP, {BTN_R1});
    EXPECT_EQ(eng.bpm, bpm + 1);

    // R2 down, R1 pressed: the sheet, and nothing of R1's own.
    int len = eng.work.len;
    tap(BTN_R1, {BTN_R2});
    EXPECT_EQ(step_sheet, 3);
    EXPECT_EQ(eng.work.len, len);
    EXPECT_EQ(eng.bpm, bpm + 1);
}

// ---- the keys

struct KeyCase {
    int row;
    Values before;
    int button;
    Values after;
    int want_row;
    int heard;  // the pad played
};

constexpr Values V(int vel, int chance = 100, int a = 1, int b = 1, int ratchet = 1, int nudge = 0, int pitch = 0) {
    return {vel, chance, a, b, ratchet, nudge, pitch};
}
constexpr Values DETAILED{60, 40, 2, 3, 3, -4, 7};

TEST_F(StepSheet, EachKeyOnEachRowAtTheEndsOfItsValue) {
    const KeyCase cases[] = {
        // velocity: one, ten, held at 1 and 127
        {SR_VELOCITY, V(100), BTN_RIGHT, V(101), SR_VELOCITY, 1},
        {SR_VELOCITY, V(100), BTN_LEFT, V(99), SR_VELOCITY, 1},
        {SR_VELOCITY, V(100), BTN_R2, V(110), SR_VELOCITY, 1},
        {SR_VELOCITY, V(100), BTN_L2, V(90), SR_VELOCITY, 1},
        {SR_VELOCITY, V(125), BTN_R2, V(127), SR_VELOCITY, 1},
        {SR_VELOCITY, V(127), BTN_RIGHT, V(127), SR_VELOCITY, 1},
        {SR_VELOCITY, V(5), BTN_L2, V(1), SR_VELOCITY, 1},
        {SR_VELOCITY, V(1), BTN_LEFT, V(1), SR_VELOCITY, 1},
        // chance
        {SR_CHANCE, V(100), BTN_LEFT, V(100, 99), SR_CHANCE, 1},
        {SR_CHANCE, V(100), BTN_RIGHT, V(100), SR_CHANCE, 1},
        {SR_CHANCE, V(100), BTN_L2, V(100, 90), SR_CHANCE, 1},
        {SR_CHANCE, V(100, 95), BTN_R2, V(100), SR_CHANCE, 1},
        {SR_CHANCE, V(100, 5), BTN_L2, V(100, 1), SR_CHANCE, 1},
        {SR_CHANCE, V(100, 1), BTN_LEFT, V(100, 1), SR_CHANCE, 1},
        // condition: the pair order by LEFT and RIGHT, B by one with L2 and R2
        {SR_CONDITION, V(100), BTN_RIGHT, V(100, 100, 1, 2), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 1, 2), BTN_RIGHT, V(100, 100, 2, 2), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 2, 2), BTN_RIGHT, V(100, 100, 1, 3), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 1, 3), BTN_LEFT, V(100, 100, 2, 2), SR_CONDITION, 1},
        {SR_CONDITION, V(100), BTN_LEFT, V(100), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 7, 7), BTN_RIGHT, V(100, 100, 1, 8), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 8, 8), BTN_RIGHT, V(100, 100, 8, 8), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 2, 3), BTN_R2, V(100, 100, 2, 4), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 3, 3), BTN_L2, V(100, 100, 2, 2), SR_CONDITION, 1},
        {SR_CONDITION, V(100, 100, 5, 8), BTN_R2, V(100, 100, 5, 8), SR_CONDITION, 1},
        {SR_CONDITION, V(100), BTN_L2, V(100), SR_CONDITION, 1},
        // ratchet
        {SR_RATCHET, V(100), BTN_RIGHT, V(100, 100, 1, 1, 2), SR_RATCHET, 1},
        {SR_RATCHET, V(100, 100, 1, 1, 4), BTN_RIGHT, V(100, 100, 1, 1, 4), SR_RATCHET, 1},
        {SR_RATCHET, V(100), BTN_LEFT, V(100), SR_RATCHET, 1},
        {SR_RATCHET, V(100, 100, 1, 1, 3), BTN_R2, V(100, 100, 1, 1, 4), SR_RATCHET, 1},
        {SR_RATCHET, V(100, 100, 1, 1, 2), BTN_L2, V(100), SR_RATCHET, 1},
        // nudge: six 24ths at a time, held at 11 either way
        {SR_NUDGE, V(100), BTN_RIGHT, V(100, 100, 1, 1, 1, 1), SR_NUDGE, 1},
        {SR_NUDGE, V(100), BTN_LEFT, V(100, 100, 1, 1, 1, -1), SR_NUDGE, 1},
        {SR_NUDGE, V(100), BTN_R2, V(100, 100, 1, 1, 1, 6), SR_NUDGE, 1},
        {SR_NUDGE, V(100), BTN_L2, V(100, 100, 1, 1, 1, -6), SR_NUDGE, 1},
        {SR_NUDGE, V(100, 100, 1, 1, 1, 8), BTN_R2, V(100, 100, 1, 1, 1, 11), SR_NUDGE, 1},
        {SR_NUDGE, V(100, 100, 1, 1, 1, -8), BTN_L2, V(100, 100, 1, 1, 1, -11), SR_NUDGE, 1},
        {SR_NUDGE, V(100, 100, 1, 1, 1, 11), BTN_RIGHT, V(100, 100, 1, 1, 1, 11), SR_NUDGE, 1},
        // pitch: an octave at a time, held at two
        {SR_PITCH, V(100), BTN_RIGHT, V(100, 100, 1, 1, 1, 0, 1), SR_PITCH, 1},
        {SR_PITCH, V(100), BTN_R2, V(100, 100, 1, 1, 1, 0, 12), SR_PITCH, 1},
        {SR_PITCH, V(100, 100, 1, 1, 1, 0, 20), BTN_R2, V(100, 100, 1, 1, 1, 0, 24), SR_PITCH, 1},
        {SR_PITCH, V(100, 100, 1, 1, 1, 0, -20), BTN_L2, V(100, 100, 1, 1, 1, 0, -24), SR_PITCH, 1},
        {SR_PITCH, V(100, 100, 1, 1, 1, 0, -24), BTN_LEFT, V(100, 100, 1, 1, 1, 0, -24), SR_PITCH, 1},
        // A: the accent on whatever row, and off again to plain
        {SR_PITCH, V(100), BTN_A, V(127), SR_PITCH, 1},
        {SR_CHANCE, V(127, 50), BTN_A, V(100, 50), SR_CHANCE, 1},
        {SR_VELOCITY, V(60), BTN_A, V(127), SR_VELOCITY, 1},
        {SR_VELOCITY, V(126), BTN_A, V(127), SR_VELOCITY, 1},
        // Y: the cursor's row back to plain, the others kept
        {SR_VELOCITY, DETAILED, BTN_Y, {100, 40, 2, 3, 3, -4, 7}, SR_VELOCITY, 1},
        {SR_CHANCE, DETAILED, BTN_Y, {60, 100, 2, 3, 3, -4, 7}, SR_CHANCE, 1},
        {SR_CONDITION, DETAILED, BTN_Y, {60, 40, 1, 1, 3, -4, 7}, SR_CONDITION, 1},
        {SR_RATCHET, DETAILED, BTN_Y, {60, 40, 2, 3, 1, -4, 7}, SR_RATCHET, 1},
        {SR_NUDGE, DETAILED, BTN_Y, {60, 40, 2, 3, 3, 0, 7}, SR_NUDGE, 1},
        {SR_PITCH, DETAILED, BTN_Y, {60, 40, 2, 3, 3, -4, 0}, SR_PITCH, 1},
        // the cursor, round at either end; X only plays
        {SR_VELOCITY, DETAILED, BTN_UP, DETAILED, SR_PITCH, 0},
        {SR_PITCH, DETAILED, BTN_DOWN, DETAILED, SR_VELOCITY, 0},
        {SR_CONDITION, DETAILED, BTN_DOWN, DETAILED, SR_RATCHET, 0},
        {SR_CONDITION, DETAILED, BTN_UP, DETAILED, SR_CHANCE, 0},
        {SR_NUDGE, DETAILED, BTN_X, DETAILED, SR_NUDGE, 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(show(c.before) + " row " + std::to_string(c.row) + " button " + std::to_string(c.button));
        engine_clear_track(3);
        set_step(3, 6, c.before);
        set_step(3, 9, DETAILED);  // a neighbour the keys leave alone
        sheet_track = 3;
        step_sheet = 6;
        sheet_row = c.row;
        quiet();
        tap(c.button);
        EXPECT_EQ(show(values(3, 6)), show(c.after));
        EXPECT_EQ(show(values(3, 9)), show(DETAILED));
        EXPECT_EQ(sheet_row, c.want_row);
        EXPECT_EQ(step_sheet, 6);
        EXPECT_EQ(eng.work.grid[3][6], 1);
        EXPECT_EQ(eng.hit_age[3] == 0, c.heard != 0);
    }
}

TEST_F(StepSheet, RightWalksEveryConditionInOrderAndLeftWalksBack) {
    std::vector<std::string> want;
    for (int b = 1; b <= STEP_COND_MAX; b++)
        for (int a = 1; a <= b; a++) want.push_back(std::to_string(a) + ":" + std::to_string(b));
    set_step(0, 0);
    sheet_track = 0;
    step_sheet = 0;
    sheet_row = SR_CONDITION;
    auto now = [] { return std::to_string(values(0, 0).a) + ":" + std::to_string(values(0, 0).b); };
    std::vector<std::string> seen{now()};
    for (size_t i = 1; i < want.size() + 2; i++) {
        tap(BTN_RIGHT);
        if (seen.back() != now()) seen.push_back(now());
    }
    EXPECT_EQ(seen, want);
    std::vector<std::string> back{now()};
    for (size_t i = 1; i < want.size() + 2; i++) {
        tap(BTN_LEFT);
        if (back.back() != now()) back.push_back(now());
    }
    EXPECT_EQ(back, std::vector<std::string>(want.rbegin(), want.rend()));
}

struct MoveCase {
    int from, button, want;
};

// Within the loop and on the sheet's track only, round at either end.
TEST_F(StepSheet, L1AndR1GoToThePreviousAndNextSetStep) {
    const MoveCase cases[] = {
        {2, BTN_R1, 7}, {7, BTN_R1, 12}, {12, BTN_R1, 2}, {2, BTN_L1, 12}, {12, BTN_L1, 7}, {7, BTN_L1, 2},
    };
    for (int s : {2, 7, 12}) set_step(4, s);
    set_step(5, 9);
    eng.work.grid[4][20] = 1;  // past the one-bar loop
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.button == BTN_R1 ? " R1" : " L1"));
        sheet_track = 4;
        step_sheet = c.from;
        quiet();
        tap(c.button);
        EXPECT_EQ(step_sheet, c.want);
        EXPECT_EQ(sheet_track, 4);
        EXPECT_EQ(eng.hit_age[4], 0) << "the new step is heard";
    }
    engine_clear_track(4);
    set_step(4, 5);
    sheet_track = 4;
    step_sheet = 5;
    tap(BTN_R1);
    EXPECT_EQ(step_sheet, 5) << "the only step";
    tap(BTN_L1);
    EXPECT_EQ(step_sheet, 5);
    EXPECT_EQ(l1_used, 1) << "L1 on the sheet must not switch the bank behind it";
}

struct CloseCase {
    int button;
    int open_after, playing_after, sel_used_after;
};

TEST_F(StepSheet, BMenuAndSelectCloseStartPlays) {
    const CloseCase cases[] = {
        {BTN_B, 0, 0, 0}, {BTN_MENU, 0, 0, 0}, {BTN_SELECT, 0, 0, 1}, {BTN_START, 1, 1, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.button);
        TearDown();
        SetUp();
        set_step(0, 4);
        tap(BTN_R1, {BTN_R2});
        ASSERT_EQ(step_sheet, 4);
        int rec = eng.rec_on;
        press(c.button);
        release(c.button);
        EXPECT_EQ(step_sheet >= 0, c.open_after != 0);
        EXPECT_EQ(eng.playing, c.playing_after);
        EXPECT_EQ(sel_used, c.sel_used_after);
        EXPECT_EQ(eng.rec_on, rec) << "SELECT on the sheet is not the record switch";
        EXPECT_EQ(help_open, -1) << "MENU closes the sheet and opens nothing";
    }
}

// A pattern switched in at a loop's end can take the sheet's step away: the
// next key moves to a set step rather than giving an unset one detail.
TEST_F(StepSheet, AStepGoneFromUnderTheSheetIsLeft) {
    set_step(2, 3);
    set_step(2, 11);
    sheet_track = 2;
    step_sheet = 3;
    engine_set_step(2, 3, 0);
    tap(BTN_RIGHT);
    EXPECT_EQ(step_sheet, 11);
    EXPECT_TRUE(step_plain(eng.work.detail[2][3]));
    EXPECT_EQ(show(values(2, 11)), show(PLAIN));
    engine_clear_track(2);
    tap(BTN_RIGHT);
    EXPECT_EQ(step_sheet, -1);
    EXPECT_STREQ(toast, "NO STEPS ON THIS TRACK");
}

// ---- undo

// One undo takes back one run of changes to one value: a run ends when the
// cursor moves, the sheet moves to another step, another value changes, or
// the sheet closes; presses that change nothing make no undo step.
TEST_F(StepSheet, OneUndoPerRunOfChangesToOneValue) {
    set_step(0, 2);
    set_step(0, 5);
    tap(BTN_R1, {BTN_R2});
    ASSERT_EQ(step_sheet, 2);
    sheet_row = SR_VELOCITY;
    std::vector<Pattern> after;  // the pattern after each run
    auto run_done = [&] { after.push_back(eng.work); };

    for (int i = 0; i < 3; i++) tap(BTN_RIGHT);  // velocity 103
    run_done();
    tap(BTN_DOWN);
    tap(BTN_L2);
    tap(BTN_LEFT);  // chance 89
    run_done();
    tap(BTN_A);  // accent: the velocity, another value
    run_done();
    tap(BTN_A);  // and back: still the velocity's run
    tap(BTN_A);
    tap(BTN_Y);  // chance plain: another value again
    run_done();
    tap(BTN_R1);  // to step 5
    tap(BTN_L2);  // its chance 90
    run_done();
    tap(BTN_UP);
    tap(BTN_DOWN);  // the cursor moved and came back
    tap(BTN_R2);    // chance 100 again
    run_done();
    tap(BTN_R2);  // held at 100: no change, no undo step
    tap(BTN_B);
    ASSERT_EQ(undo_n, static_cast<int>(after.size()));
    EXPECT_EQ(values(0, 2).vel, 127);
    EXPECT_EQ(values(0, 2).chance, 100);
    EXPECT_EQ(values(0, 5).chance, 100);

    // Back run by run, each to the pattern before it, then forward again.
    for (int i = static_cast<int>(after.size()) - 1; i >= 0; i--) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(eng.work.detail, after[static_cast<size_t>(i)].detail, sizeof eng.work.detail), 0);
        tap(BTN_Y, {BTN_R1});
        EXPECT_STREQ(toast, "UNDO");
    }
    EXPECT_EQ(show(values(0, 2)), show(PLAIN));
    EXPECT_EQ(show(values(0, 5)), show(PLAIN));
    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    for (const Pattern& p : after) {
        tap(BTN_A, {BTN_R1});
        EXPECT_EQ(std::memcmp(eng.work.detail, p.detail, sizeof p.detail), 0);
    }
}

TEST_F(StepSheet, ReopeningStartsANewRun) {
    set_step(0, 2);
    tap(BTN_R1, {BTN_R2});
    tap(BTN_RIGHT);
    tap(BTN_B);
    tap(BTN_R1, {BTN_R2});
    tap(BTN_RIGHT);
    tap(BTN_B);
    EXPECT_EQ(undo_n, 2);
    tap(BTN_Y, {BTN_R1});
    EXPECT_EQ(values(0, 2).vel, 101);
}

// ---- on screen

struct MarkCase {
    const char* what;
    Values v;
    int strip_mark;      // the pixel row under the strip's cell lit
    int strip_top_lit;   // the strip cell's top row in the set colour
    int strip_colour;    // the set colour of the strip's cell
    int cell_top_lit;    // the step edit cell's top row lit
    int cell_colour;
    const char* glyphs;  // what the foot of the step edit cell shows, four places
};

TEST_F(StepSheet, MarksOfTheDetailInTheStripsAndTheStepEditRow) {
    const MarkCase cases[] = {
        {"plain", PLAIN, 0, 1, MINT, 1, MINT, "    "},
        {"pitched only", V(100, 100, 1, 1, 1, 0, 5), 0, 1, MINT, 1, MINT, "    "},
        {"soft", V(40), 0, 0, MINT, 0, MINT, "    "},
        {"accent", V(127), 0, 1, RED, 1, RED, "    "},
        {"louder", V(110), 0, 1, RED, 1, RED, "    "},
        {"chance", V(100, 50), 1, 1, MINT, 1, MINT, "%   "},
        {"condition", V(100, 100, 1, 2), 1, 1, MINT, 1, MINT, " :  "},
        {"ratchet", V(100, 100, 1, 1, 3), 1, 1, MINT, 1, MINT, "  3 "},
        {"late", V(100, 100, 1, 1, 1, 2), 1, 1, MINT, 1, MINT, "   >"},
        {"early", V(100, 100, 1, 1, 1, -2), 1, 1, MINT, 1, MINT, "   <"},
        {"all", {90, 50, 2, 4, 2, -1, 0}, 1, 0, MINT, 0, MINT, "%:2<"},
    };
    const int k = 9;  // bank B's half: no button label in the cell
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        engine_clear_track(0);
        set_step(0, k, c.v);
        held[BTN_R2] = 1;
        frame();
        int sx = pad_x(0) + 8 + 5 * k, sy = pad_y(0) + 22;
        EXPECT_EQ(pixel(sx, sy + 3), c.strip_colour) << "the bottom row is always lit";
        EXPECT_EQ(pixel(sx, sy) == c.strip_colour, c.strip_top_lit != 0);
        EXPECT_EQ(pixel(sx + 1, sy + 5) == INK, c.strip_mark != 0);
        int cx = 19 + 38 * k;
        EXPECT_EQ(pixel(cx + 18, 437), c.cell_colour);
        EXPECT_EQ(pixel(cx + 18, 412) == c.cell_colour, c.cell_top_lit != 0);
        for (int g = 0; g < 4; g++) {
            SCOPED_TRACE(g);
            int x = cx + 3 + 8 * g;
            char glyph[2] = {c.glyphs[g], '\0'};
            if (glyph[0] != ' ')
                EXPECT_EQ(text_misses(x, 430, 1, BG, glyph), 0);
            else
                EXPECT_EQ(count(x, 430, 5, 7, BG), 0);
        }
    }
}

// The title names the pad and the step in the loop; the rows show the values.
TEST_F(StepSheet, TheSheetNamesTheTrackAndStepAndShowsTheValues) {
    engine_set_bars(2);
    set_step(1, 4, {127, 35, 3, 5, 4, -7, -12});
    selected = 1;
    tap(BTN_R1, {BTN_R2});
    sheet_row = SR_RATCHET;
    frame();
    char title[48];
    std::snprintf(title, sizeof title, "%.*s  STEP 5/32", static_cast<int>(sizeof eng.pads[1].name), eng.pads[1].name);
    EXPECT_EQ(text_misses(80, 52, 2, INK, title), 0);
    const char* const shown[N_SHEET_ROWS] = {"127", "35%", "3:5", "4", "-7/24", "-12 ST"};
    for (int j = 0; j < N_SHEET_ROWS; j++) {
        SCOPED_TRACE(j);
        int y = 100 + 30 * j;
        int n = static_cast<int>(std::strlen(shown[j]));
        EXPECT_EQ(text_misses(556 - 12 * n, y, 2, INK, shown[j]), 0);
        EXPECT_EQ(pixel(77, y - 5), j == SR_RATCHET ? RED : PANEL) << "the cursor's bar";
    }
    EXPECT_EQ(pixel(19 + 38 * 4 + 18, 420), RED) << "the track area below the sheet shows the accent";
}

// ---- the locks' page

// A step's locks bit by bit, -1 where unlocked.
using Locks = std::vector<int>;
const Locks NONE{-1, -1, -1, -1, -1, -1};

Locks locks(int track, int step) {
    const StepDetail& d = eng.work.detail[track][step];
    Locks v;
    for (int i = 0; i < N_LOCKS; i++) v.push_back(d.locks & 1u << i ? step_lock(d, i) : -1);
    return v;
}

std::string show_locks(const Locks& l) {
    std::string s;
    for (int v : l) s += std::to_string(v) + " ";
    return s;
}

void lock_step(int track, int step, const Locks& l) {
    for (int i = 0; i < N_LOCKS; i++) {
        if (l[static_cast<size_t>(i)] >= 0) {
            ASSERT_TRUE(step_lock_make(&eng.work.detail[track][step], i, l[static_cast<size_t>(i)]));
        }
    }
}

struct LockKeyCase {
    const char* what;
    int row;
    bool pad_sound;  // the pad's own sound: LP at cutoff 60, reso 30, decay 300, depth 40 (else the start sound)
    Locks before;
    int button;
    Locks after;
    int want_row;
    int heard;
};

constexpr int FILTER_ROW = SR_LOCKS, CUTOFF_ROW = SR_LOCKS + 1, RESO_ROW = SR_LOCKS + 2, DECAY_ROW = SR_LOCKS + 3,
              START_ROW = SR_LOCKS + 4, DEPTH_ROW = SR_LOCKS + 5;

TEST_F(StepSheet, EachKeyOnEachLockRow) {
    const LockKeyCase cases[] = {
        // LEFT and RIGHT on an unlocked row lock it from the pad's own value
        {"filter from OFF", FILTER_ROW, false, NONE, BTN_RIGHT, {1, -1, -1, -1, -1, -1}, FILTER_ROW, 1},
        {"filter OFF held", FILTER_ROW, false, NONE, BTN_LEFT, {0, -1, -1, -1, -1, -1}, FILTER_ROW, 1},
        {"filter from the pad's LP", FILTER_ROW, true, NONE, BTN_RIGHT, {2, -1, -1, -1, -1, -1}, FILTER_ROW, 1},
        {"filter BP held", FILTER_ROW, false, {3, -1, -1, -1, -1, -1}, BTN_R2, {3, -1, -1, -1, -1, -1}, FILTER_ROW, 1},
        {"filter coarse is one", FILTER_ROW, false, {3, -1, -1, -1, -1, -1}, BTN_L2, {2, -1, -1, -1, -1, -1}, FILTER_ROW, 1},
        {"cutoff open held", CUTOFF_ROW, false, NONE, BTN_RIGHT, {-1, 127, -1, -1, -1, -1}, CUTOFF_ROW, 1},
        {"cutoff down", CUTOFF_ROW, false, NONE, BTN_LEFT, {-1, 126, -1, -1, -1, -1}, CUTOFF_ROW, 1},
        {"cutoff an octave down", CUTOFF_ROW, false, NONE, BTN_L2, {-1, 114, -1, -1, -1, -1}, CUTOFF_ROW, 1},
        {"cutoff from the pad's", CUTOFF_ROW, true, NONE, BTN_RIGHT, {-1, 61, -1, -1, -1, -1}, CUTOFF_ROW, 1},
        {"cutoff locked", CUTOFF_ROW, true, {-1, 5, -1, -1, -1, -1}, BTN_L2, {-1, 0, -1, -1, -1, -1}, CUTOFF_ROW, 1},
        {"reso from the pad's", RESO_ROW, true, NONE, BTN_R2, {-1, -1, 40, -1, -1, -1}, RESO_ROW, 1},
        {"reso held at 100", RESO_ROW, false, {-1, -1, 95, -1, -1, -1}, BTN_R2, {-1, -1, 100, -1, -1, -1}, RESO_ROW, 1},
        {"decay from 300", DECAY_ROW, false, NONE, BTN_RIGHT, {-1, -1, -1, 310, -1, -1}, DECAY_ROW, 1},
        {"decay down from 300", DECAY_ROW, false, NONE, BTN_LEFT, {-1, -1, -1, 290, -1, -1}, DECAY_ROW, 1},
        {"decay coarse", DECAY_ROW, false, NONE, BTN_R2, {-1, -1, -1, 400, -1, -1}, DECAY_ROW, 1},
        {"decay under 100", DECAY_ROW, false, {-1, -1, -1, 100, -1, -1}, BTN_LEFT, {-1, -1, -1, 99, -1, -1}, DECAY_ROW, 1},
        {"decay up to 100", DECAY_ROW, false, {-1, -1, -1, 99, -1, -1}, BTN_RIGHT, {-1, -1, -1, 100, -1, -1}, DECAY_ROW, 1},
        {"decay under 1 s", DECAY_ROW, false, {-1, -1, -1, 1000, -1, -1}, BTN_L2, {-1, -1, -1, 900, -1, -1}, DECAY_ROW, 1},
        {"decay held at 10 s", DECAY_ROW, false, {-1, -1, -1, 9950, -1, -1}, BTN_R2, {-1, -1, -1, 10000, -1, -1}, DECAY_ROW, 1},
        {"decay held at 5 ms", DECAY_ROW, false, {-1, -1, -1, 5, -1, -1}, BTN_LEFT, {-1, -1, -1, 5, -1, -1}, DECAY_ROW, 1},
        {"start from the pad's own", START_ROW, false, NONE, BTN_RIGHT, {-1, -1, -1, -1, 10, -1}, START_ROW, 1},
        {"start locked at the pad's own", START_ROW, false, NONE, BTN_LEFT, {-1, -1, -1, -1, 0, -1}, START_ROW, 1},
        {"start held at the end", START_ROW, false, {-1, -1, -1, -1, 950, -1}, BTN_R2, {-1, -1, -1, -1, 1000, -1}, START_ROW, 1},
        {"depth from the pad's", DEPTH_ROW, true, NONE, BTN_RIGHT, {-1, -1, -1, -1, -1, 41}, DEPTH_ROW, 1},
        {"depth from none", DEPTH_ROW, false, NONE, BTN_L2, {-1, -1, -1, -1, -1, 0}, DEPTH_ROW, 1},
        // Y unlocks the cursor's row only; on an unlocked row it changes nothing
        {"Y unlocks", RESO_ROW, false, {2, 30, 50, 800, 500, 20}, BTN_Y, {2, 30, -1, 800, 500, 20}, RESO_ROW, 1},
        {"Y on an unlocked row", RESO_ROW, false, {2, -1, -1, -1, -1, 20}, BTN_Y, {2, -1, -1, -1, -1, 20}, RESO_ROW, 1},
        // A still accents (below), X plays, the cursor goes round the page
        {"A on a lock row", DECAY_ROW, false, {-1, 30, -1, -1, -1, -1}, BTN_A, {-1, 30, -1, -1, -1, -1}, DECAY_ROW, 1},
        {"X", START_ROW, false, {-1, 30, -1, -1, -1, -1}, BTN_X, {-1, 30, -1, -1, -1, -1}, START_ROW, 1},
        {"up from the first", FILTER_ROW, false, NONE, BTN_UP, NONE, DEPTH_ROW, 0},
        {"down from the last", DEPTH_ROW, false, NONE, BTN_DOWN, NONE, FILTER_ROW, 0},
        {"down", CUTOFF_ROW, false, NONE, BTN_DOWN, NONE, RESO_ROW, 0},
        // L3 and R3 turn the page at the same height
        {"R3 to the locks", SR_CHANCE, false, NONE, BTN_R3, NONE, CUTOFF_ROW, 0},
        {"L3 to the locks", SR_PITCH, false, NONE, BTN_L3, NONE, DEPTH_ROW, 0},
        {"R3 back", DEPTH_ROW, false, NONE, BTN_R3, NONE, SR_PITCH, 0},
        {"L3 back", FILTER_ROW, false, NONE, BTN_L3, NONE, SR_VELOCITY, 0},
        // The detail's rows keep the locks
        {"velocity beside locks", SR_VELOCITY, false, {1, 30, 50, 800, 500, 20}, BTN_RIGHT, {1, 30, 50, 800, 500, 20},
         SR_VELOCITY, 1},
        {"Y on the detail beside locks", SR_NUDGE, false, {1, 30, 50, 800, 500, 20}, BTN_Y, {1, 30, 50, 800, 500, 20},
         SR_NUDGE, 1},
    };
    for (const LockKeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        engine_clear_track(3);
        eng.pads[3].sound = PadSound{};
        if (c.pad_sound) {
            ASSERT_TRUE(sound_make(&eng.pads[3].sound, 0, -1, 300, 1, 60, 30, 0, 1, 1536, 1, 40, 1));
        }
        set_step(3, 6, V(100));
        lock_step(3, 6, c.before);
        set_step(3, 9, DETAILED);  // a neighbour the keys leave alone
        lock_step(3, 9, {3, 3, 3, 33, 3, 3});
        sheet_track = 3;
        step_sheet = 6;
        sheet_row = c.row;
        quiet();
        tap(c.button);
        EXPECT_EQ(show_locks(locks(3, 6)), show_locks(c.after));
        EXPECT_EQ(values(3, 6).vel, c.button == BTN_A ? 127 : c.row == SR_VELOCITY ? 101 : 100);
        EXPECT_EQ(show(values(3, 9)), show(DETAILED));
        EXPECT_EQ(show_locks(locks(3, 9)), show_locks({3, 3, 3, 33, 3, 3}));
        EXPECT_EQ(sheet_row, c.want_row);
        EXPECT_EQ(step_sheet, 6);
        EXPECT_EQ(eng.hit_age[3] == 0, c.heard != 0);
        EXPECT_EQ(fx_held + pitch_held, 0) << "L3 and R3 on the sheet hold no stick";
    }
    eng.pads[3].sound = PadSound{};
}

// As on the first page: one undo per run of changes to one lock; a row
// unlocked within its run is that run's.
TEST_F(StepSheet, OneUndoPerRunOfChangesToOneLock) {
    set_step(0, 2);
    tap(BTN_R1, {BTN_R2});
    ASSERT_EQ(step_sheet, 2);
    sheet_row = SR_VELOCITY;
    tap(BTN_R3);
    tap(BTN_DOWN);  // cutoff
    std::vector<Locks> after;
    for (int i = 0; i < 3; i++) tap(BTN_LEFT);  // locked at 124
    after.push_back(locks(0, 2));
    tap(BTN_DOWN);
    tap(BTN_R2);  // reso 10
    tap(BTN_Y);   // and unlocked: the same run
    tap(BTN_R2);  // locked again
    after.push_back(locks(0, 2));
    tap(BTN_UP);
    tap(BTN_Y);  // the cutoff unlocked: a run of its own
    after.push_back(locks(0, 2));
    tap(BTN_Y);  // unlocked already: no undo step
    tap(BTN_B);
    ASSERT_EQ(undo_n, 3);
    EXPECT_EQ(show_locks(after.back()), show_locks({-1, -1, 10, -1, -1, -1}));
    for (int i = 2; i >= 0; i--) {
        SCOPED_TRACE(i);
        EXPECT_EQ(show_locks(locks(0, 2)), show_locks(after[static_cast<size_t>(i)]));
        tap(BTN_Y, {BTN_R1});
    }
    EXPECT_EQ(show_locks(locks(0, 2)), show_locks(NONE));
    EXPECT_FALSE(step_locked(eng.work.detail[0][2])) << "undone to a step without locks";
}

// The second page shows each lock's value and `--` where there is none; the
// first page is drawn as it always was, locks or none.
TEST_F(StepSheet, TheLocksPageShowsTheLockedValuesAndTheFirstPageIsAsBefore) {
    set_step(1, 4, {127, 35, 3, 5, 4, -7, -12});
    selected = 1;
    tap(BTN_R1, {BTN_R2});
    sheet_row = SR_RATCHET;
    frame();
    std::vector<int> plain_page;
    for (int y = 40; y < 388; y++)
        for (int x = 60; x < 580; x++) plain_page.push_back(pixel(x, y));
    lock_step(1, 4, {2, 127, -1, 1250, 505, -1});
    frame();
    std::vector<int> locked_page;
    for (int y = 40; y < 388; y++)
        for (int x = 60; x < 580; x++) locked_page.push_back(pixel(x, y));
    EXPECT_TRUE(locked_page == plain_page) << "the detail's page knows nothing of the locks";

    tap(BTN_R3);
    ASSERT_EQ(sheet_row, SR_LOCKS + SR_RATCHET);
    frame();
    EXPECT_EQ(text_misses(496, 52, 2, MUTED, "LOCKS"), 0);
    const char* const label[N_LOCK_ROWS] = {"FILTER", "CUTOFF", "RESO", "DECAY", "START", "DEPTH"};
    const char* const shown[N_LOCK_ROWS] = {"HP", "20.0 KHZ", "--", "1250 MS", "50.5%", "--"};
    for (int j = 0; j < N_LOCK_ROWS; j++) {
        SCOPED_TRACE(j);
        int y = 100 + 30 * j;
        int n = static_cast<int>(std::strlen(shown[j]));
        EXPECT_EQ(text_misses(556 - 12 * n, y, 2, INK, shown[j]), 0);
        EXPECT_EQ(text_misses(86, y, 2, j == SR_RATCHET ? INK : MUTED, label[j]), 0);
        EXPECT_EQ(pixel(77, y - 5), j == SR_RATCHET ? RED : PANEL) << "the cursor's bar";
    }
    tap(BTN_RIGHT);  // the decay's row: 1250 ms and up
    frame();
    EXPECT_EQ(text_misses(556 - 12 * 7, 190, 2, INK, "1350 MS"), 0);
}

// The cutoff's row in hertz, as the engine sets the corner from the lock.
TEST_F(StepSheet, TheCutoffRowShowsTheCornerInHertz) {
    const struct {
        int cutoff;
        const char* shown;
    } cases[] = {{0, "20 HZ"}, {1, "21 HZ"}, {64, "650 HZ"}, {70, "901 HZ"}, {85, "2.0 KHZ"}, {127, "20.0 KHZ"}};
    set_step(0, 0);
    sheet_track = 0;
    step_sheet = 0;
    sheet_row = SR_LOCKS + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(step_lock_make(&eng.work.detail[0][0], 1, c.cutoff));
        frame();
        int n = static_cast<int>(std::strlen(c.shown));
        EXPECT_EQ(text_misses(556 - 12 * n, 130, 2, INK, c.shown), 0);
    }
}

// A step with locks has a square in its cell's top right corner, dark on the
// lit part and light on the unlit; the cell is otherwise drawn as without them,
// in the track area and in step edit, and the strips under the pads are not
// changed.
TEST_F(StepSheet, ALockedStepsCellHasACornerMark) {
    const struct {
        const char* what;
        Values v;
        int step_edit;
        int colour;  // the mark's
    } cases[] = {
        {"plain", PLAIN, 0, BG},
        {"plain, in step edit", PLAIN, 1, BG},
        {"accent", V(127), 0, BG},
        {"soft: the corner unlit", V(40), 0, INK},
        {"every timing mark", {90, 50, 2, 4, 2, -1, 0}, 0, BG},
        {"every timing mark, in step edit", {90, 50, 2, 4, 2, -1, 0}, 1, BG},
    };
    const int k = 10;  // bank B's half: no button label in the cell
    const int cx = 19 + 38 * k;
    auto screen = [&] {
        std::vector<int> px;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) px.push_back(pixel(x, y));
        return px;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine_clear_track(0);
        set_step(0, k, c.v);
        held[BTN_R2] = c.step_edit;
        frame();
        std::vector<int> unlocked = screen();
        EXPECT_EQ(count(cx + 31, 414, 3, 3, c.colour), 0) << "no mark without a lock";
        ASSERT_TRUE(step_lock_make(&eng.work.detail[0][k], 3, 50));
        frame();
        std::vector<int> locked = screen();
        EXPECT_EQ(count(cx + 31, 414, 3, 3, c.colour), 9);
        int differ = 0;
        for (size_t i = 0; i < locked.size(); i++) differ += locked[i] != unlocked[i];
        EXPECT_EQ(differ, 9) << "the mark and nothing else";
    }
}

}  // namespace
