// test_undo.cpp — undo and redo of the working pattern through the buttons that
// a player uses: R1 + Y, R1 + A, step edits, recorded hits, bar changes.
#include <cstring>
#include <string>

#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

void undo_press(void) { tap(BTN_Y, {BTN_R1}); }
void redo_press(void) { tap(BTN_A, {BTN_R1}); }

// The part of the engine that undo covers: a pattern's steps, not its length.
Pattern now(void) { return eng.work; }
bool same(const Pattern& a, const Pattern& b) {
    return std::memcmp(a.grid, b.grid, sizeof a.grid) == 0 && std::memcmp(a.detail, b.detail, sizeof a.detail) == 0 &&
           std::memcmp(a.fm_grid, b.fm_grid, sizeof a.fm_grid) == 0;
}

// Pad hit on the main screen while the transport plays, landing on `step`.
void hit_at(int button, int step) {
    eng.step = step;
    eng.step_pos = 0;
    tap(button);
}

using Undo = UiTest;

TEST_F(Undo, NothingToStepBackOrForwardAtFirst) {
    undo_press();
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    redo_press();
    EXPECT_STREQ(toast, "NOTHING TO REDO");
}

TEST_F(Undo, ThirtyTwoStepsDeepTheOldestIsGivenUp) {
    // Before snapshot i the track holds cells 0..i-1.
    for (int i = 0; i < 33; i++) {
        snapshot();
        eng.work.grid[9][i] = 1;
    }
    EXPECT_EQ(undo_n, 32);
    for (int k = 1; k <= 32; k++) {
        undo_press();
        ASSERT_STREQ(toast, "UNDO") << k;
        EXPECT_EQ(eng.work.grid[9][33 - k], 0) << k;
        EXPECT_EQ(eng.work.grid[9][32 - k], 1) << k;
    }
    undo_press();
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    EXPECT_EQ(eng.work.grid[9][0], 1);  // the empty track before the first snapshot is gone
    EXPECT_EQ(undo_n + redo_n, 32);
}

TEST_F(Undo, UndoUndoRedoRedoComesBackExactly) {
    Pattern start = now();
    selected = 6;
    tap(BTN_UP, {BTN_R2});  // step edit on the pad track
    Pattern one = now();
    eng.fm_last_note = 60;
    fm_sel = 1;
    tap(BTN_X, {BTN_R2});  // step edit on the FM-1 track
    Pattern two = now();
    ASSERT_FALSE(same(one, two));
    ASSERT_FALSE(same(start, one));

    const struct {
        void (*act)(void);
        const char* toast;
        const Pattern* want;
    } steps[] = {
        {undo_press, "UNDO", &one},
        {undo_press, "UNDO", &start},
        {redo_press, "REDO", &one},
        {redo_press, "REDO", &two},
        {redo_press, "NOTHING TO REDO", &two},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_STREQ(toast, s.toast);
        EXPECT_TRUE(same(now(), *s.want)) << s.toast;
    }
}

TEST_F(Undo, AnEditAfterAnUndoForgetsTheRedo) {
    selected = 6;
    tap(BTN_UP, {BTN_R2});
    tap(BTN_RIGHT, {BTN_R2});
    undo_press();
    tap(BTN_LEFT, {BTN_R2});
    redo_press();
    EXPECT_STREQ(toast, "NOTHING TO REDO");
    EXPECT_EQ(eng.work.grid[6][4], 1);  // the new edit stays
    EXPECT_EQ(eng.work.grid[6][1], 0);  // the undone one does not come back
}

TEST_F(Undo, ARecordedPassIsOneStep) {
    eng.rec_on = 1;
    engine_toggle_play();
    pass = 5;
    hit_at(BTN_A, 1);     // pad 3
    hit_at(BTN_LEFT, 3);  // pad 4
    hit_at(BTN_DOWN, 5);  // pad 5
    pass = 6;             // the loop wrapped
    hit_at(BTN_A, 7);
    hit_at(BTN_LEFT, 9);
    EXPECT_EQ(undo_n, 2);

    undo_press();
    EXPECT_EQ(eng.work.grid[3][7], 0);
    EXPECT_EQ(eng.work.grid[4][9], 0);
    EXPECT_EQ(eng.work.grid[3][1], 1);
    EXPECT_EQ(eng.work.grid[4][3], 1);
    EXPECT_EQ(eng.work.grid[5][5], 1);

    undo_press();
    EXPECT_EQ(eng.work.grid[3][1], 0);
    EXPECT_EQ(eng.work.grid[4][3], 0);
    EXPECT_EQ(eng.work.grid[5][5], 0);
}

TEST_F(Undo, AHitAfterUndoOrRedoStartsAFreshStepInTheSamePass) {
    eng.rec_on = 1;
    engine_toggle_play();
    pass = 5;
    hit_at(BTN_A, 1);
    pass = 6;
    hit_at(BTN_A, 2);
    undo_press();  // pass 6's hit is gone
    hit_at(BTN_A, 3);
    EXPECT_EQ(undo_n, 2);
    undo_press();  // takes back the hit after the undo only
    EXPECT_EQ(eng.work.grid[3][3], 0);
    EXPECT_EQ(eng.work.grid[3][1], 1);

    redo_press();
    hit_at(BTN_A, 4);
    EXPECT_EQ(undo_n, 3);
    undo_press();
    EXPECT_EQ(eng.work.grid[3][4], 0);
    EXPECT_EQ(eng.work.grid[3][3], 1);
}

TEST_F(Undo, TheLoopLengthIsNotUndone) {
    engine_set_bars(2);
    eng.work.grid[7][20] = 1;
    tap(BTN_L2, {BTN_R1});
    ASSERT_EQ(eng.work.len, 16);
    ASSERT_EQ(eng.work.grid[7][20], 0);
    undo_press();
    EXPECT_EQ(eng.work.grid[7][20], 1);
    EXPECT_EQ(eng.work.len, 16);
}

// The main loop's frame ends the history when the pattern changes under it.
class UndoFrames : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_path = pattern_path;
        autosave_file = tree.at("pattern.txt");
        pattern_path = autosave_file.c_str();
        autosave_wait(ui_ticks());  // no autosave is due during the test
    }
    void TearDown() override {
        pattern_path = saved_path;
        UiTest::TearDown();
    }
    TempTree tree;
    std::string autosave_file;
    const char* saved_path = nullptr;
};

TEST_F(UndoFrames, APatternChangeEndsTheHistory) {
    selected = 6;
    tap(BTN_UP, {BTN_R2});
    tap(BTN_RIGHT, {BTN_R2});
    undo_press();
    shell_frame();
    ASSERT_EQ(undo_n, 1);  // same pattern: kept
    ASSERT_EQ(redo_n, 1);

    tap(BTN_R1, {BTN_SELECT});  // stopped: pattern B at once
    ASSERT_EQ(eng.current, 1);
    shell_frame();
    undo_press();
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    redo_press();
    EXPECT_STREQ(toast, "NOTHING TO REDO");
}

}  // namespace

// Undo keeps the loop's length: a track whose own length comes back equal to
// it follows the loop, as the loop's length leaves such a track.
TEST_F(Undo, ATrackWhoseLengthComesBackAsTheLoopsFollowsIt) {
    eng.work.len = 32;
    ASSERT_TRUE(track_set(&eng.work, 3, 16, TRACK_SPEED_PLAIN));
    snapshot();
    tap(BTN_L2, {BTN_R1});  // one bar: the track follows it
    ASSERT_EQ(eng.work.len, 16);
    ASSERT_EQ(eng.work.track_len[3], 0);
    undo_press();  // the bars' snapshot: the track's 16 comes back, the loop stays at 16
    EXPECT_EQ(eng.work.len, 16);
    EXPECT_EQ(eng.work.track_len[3], 0);
    EXPECT_TRUE(tracks_plain(eng.work));
}
