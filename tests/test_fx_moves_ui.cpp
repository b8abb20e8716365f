// test_fx_moves_ui.cpp — the effect moves from the player's side: the hands on
// the stick that the engine hears as held, R1 + L3 clearing the moves, undo of
// a pass of recording as the main loop's frames take it, and the panel's mark.
#include <string>

#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

constexpr long STEP = 7350;  // frames of a step at 90 BPM, straight

void undo_press(void) { tap(BTN_Y, {BTN_R1}); }
void clear_press(void) { tap(BTN_L3, {BTN_R1}); }

void mix(long frames) {
    int16_t out[2 * 512];
    for (long at = 0; at < frames; at += 512) engine_mix(out, static_cast<int>(frames - at < 512 ? frames - at : 512));
}

// The main loop's frames, with no autosave due and the project file (should a
// save come) in a folder of the test's own.
class FxMovesUi : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_path = pattern_path;
        autosave_file = tree.at("pattern.txt");
        pattern_path = autosave_file.c_str();
        autosave_wait(ui_ticks());
    }
    void TearDown() override {
        pattern_path = saved_path;
        UiTest::TearDown();
    }
    TempTree tree;
    std::string autosave_file;
    const char* saved_path = nullptr;
};

int moves_on(std::initializer_list<int> steps) {
    int all = 1;
    for (int s : steps) all = all && eng.work.fx_move[s].fx != 0;
    return all;
}

TEST_F(FxMovesUi, L3AndAFingerOnTheSquareHoldTheStickForTheEngine) {
    eng.fx = 5;
    tap(BTN_L3);
    EXPECT_EQ(eng.fx_touch, 1);
    EXPECT_TRUE(engine_fx_touched());  // at the centre, held
    tap(BTN_L3);
    EXPECT_EQ(eng.fx_touch, 0);
    EXPECT_FALSE(engine_fx_touched());

    int mid = XY_X + XY_SIZE / 2;
    touch(mid, XY_Y + XY_SIZE / 2, true);
    EXPECT_EQ(eng.fx_touch, 1);
    touch(mid, XY_Y + XY_SIZE / 2, false);
    EXPECT_EQ(eng.fx_touch, 0);
}

TEST_F(FxMovesUi, R1AndL3ClearThePatternsMovesUndoably) {
    clear_press();
    EXPECT_STREQ(toast, "NO FX MOVES");
    EXPECT_EQ(undo_n, 0);
    EXPECT_EQ(fx_held, 0);  // L3 with R1 is not the hold

    eng.work.fx_move[2] = FxMove{5, 1.0f, 0.0f};
    eng.work.fx_move[9] = FxMove{2, 0.3f, 0.6f};
    clear_press();
    EXPECT_STREQ(toast, "FX MOVES CLEARED");
    EXPECT_EQ(engine_fx_moves(), 0);
    EXPECT_EQ(fx_held, 0);
    undo_press();
    EXPECT_TRUE(moves_on({2, 9}));
    EXPECT_EQ(eng.work.fx_move[9].y, 0.6f);
}

// Two passes of recording, each moving the stick on two steps, are two undo
// steps, taken by the main loop's frames (one a step here) as the mixer records.
TEST_F(FxMovesUi, EachPassOfRecordingIsOneUndoStep) {
    eng.bpm = 90;
    eng.fx = 5;
    eng.rec_on = 1;
    eng.work.fx_move[12] = FxMove{7, 0.9f, 0.9f};  // there before
    engine_toggle_play();
    auto pass_with_stick_on = [](int from) {
        for (int s = 0; s < 16; s++) {
            eng.fx_x = s == from || s == from + 1 ? 0.9f : 0.5f;
            mix(STEP);
            shell_frame();
        }
    };
    pass_with_stick_on(2);
    pass_with_stick_on(6);
    // A hit in the pass where the stick moved first goes in the same step.
    eng.fx_x = 0.9f;
    mix(STEP / 4);
    shell_frame();
    eng.fx_x = 0.5f;
    tap(BTN_A);  // pad 4, on step 1
    mix(STEP);
    shell_frame();
    ASSERT_TRUE(moves_on({0, 2, 3, 6, 7, 12}));
    ASSERT_EQ(eng.work.grid[3][0], 1);
    EXPECT_EQ(undo_n, 3);

    engine_toggle_play();  // the undone steps are not recorded again
    undo_press();
    EXPECT_EQ(eng.work.fx_move[0].fx, 0);
    EXPECT_EQ(eng.work.grid[3][0], 0);
    EXPECT_TRUE(moves_on({2, 3, 6, 7}));
    undo_press();
    EXPECT_EQ(eng.work.fx_move[6].fx, 0);
    EXPECT_EQ(eng.work.fx_move[7].fx, 0);
    EXPECT_TRUE(moves_on({2, 3, 12}));
    undo_press();
    EXPECT_EQ(engine_fx_moves(), 1);
    EXPECT_TRUE(moves_on({12}));
    EXPECT_EQ(undo_n, 0);
}

// The mark is drawn only when the pattern has moves; lit on a step with one.
TEST_F(FxMovesUi, ThePanelMarksAPatternWithMoves) {
    auto marked = [this](int colour) {
        int n = 0;
        for (int y = 284; y < 291; y++)
            for (int x = 561; x < 609; x++) n += pixel(x, y) == colour;
        return n;
    };
    eng.playing = 1;
    eng.step = 5;
    frame();
    int plain_muted = marked(MUTED), plain_mint = marked(MINT);
    eng.work.fx_move[9] = FxMove{5, 1.0f, 0.0f};
    frame();
    EXPECT_GT(marked(MUTED), plain_muted + 20);
    eng.step = 9;
    frame();
    EXPECT_GT(marked(MINT), plain_mint + 20);
    engine_fx_moves_clear();
    frame();
    EXPECT_EQ(marked(MUTED), plain_muted);
    EXPECT_EQ(marked(MINT), plain_mint);
}

}  // namespace
