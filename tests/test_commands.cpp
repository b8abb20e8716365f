// test_commands.cpp — what each press does on the main screen and the help pages.
#include <cstring>
#include <string>

#include "stderr_capture.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

// The time the interface sees, in milliseconds. It moves only when a test sets it, so a window of
// seconds is checked to the millisecond without waiting.
uint32_t now_ms = 0;
uint32_t fake_ticks(void) { return now_ms; }

class Commands : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Every test of this class gets the fake clock, and the time is put back to the same start
        // because now_ms outlives each test.
        ui_ticks = fake_ticks;
        now_ms = 100000;
    }
    void TearDown() override {
        // ui_ticks is global too: left on the fake, it would stop the clock for later tests in the
        // same run.
        ui_ticks = SDL_GetTicks;
        UiTest::TearDown();
    }
};

// A button pressed and let go while `mods` are held down.
TEST_F(Commands, TempoStopsAtItsLimits) {
    eng.bpm = 240;
    tap(BTN_UP, {BTN_R1});
    EXPECT_EQ(eng.bpm, 240);
    eng.bpm = 40;
    tap(BTN_DOWN, {BTN_R1});
    EXPECT_EQ(eng.bpm, 40);
    tap(BTN_UP, {BTN_R1});
    EXPECT_EQ(eng.bpm, 41);
    EXPECT_EQ(eng.hit_age[0], 999);  // with R1 held the d-pad is not a pad
}

TEST_F(Commands, EffectsWrapBothWays) {
    // Effect 0 is the first and 21 the last, so one step left from 0 lands on 21 and one step
    // right returns.
    tap(BTN_LEFT, {BTN_R1});
    EXPECT_EQ(eng.fx, 21);
    tap(BTN_RIGHT, {BTN_R1});
    EXPECT_EQ(eng.fx, 0);
}

TEST_F(Commands, SelectWithL1OrR1StepsPatternsFromTheQueuedOne) {
    // While stopped the change is immediate: one back from pattern 0 wraps to 7, H.
    tap(BTN_L1, {BTN_SELECT});
    EXPECT_EQ(eng.current, 7);
    EXPECT_STREQ(toast, "PATTERN H");
    tap(BTN_R1, {BTN_SELECT});
    EXPECT_EQ(eng.current, 0);
    EXPECT_STREQ(toast, "PATTERN A");

    engine_toggle_play();
    tap(BTN_L1, {BTN_SELECT});
    EXPECT_EQ(eng.queued, 7);
    EXPECT_STREQ(toast, "NEXT: PATTERN H");
    // Counted from the queued pattern 7, this gives 6; counted from the current pattern 0 it would
    // give 7 again.
    tap(BTN_L1, {BTN_SELECT});
    EXPECT_EQ(eng.queued, 6);
    EXPECT_STREQ(toast, "NEXT: PATTERN G");
    EXPECT_EQ(eng.current, 0);
    EXPECT_EQ(toast_frames, 90);
}

// The window runs from the previous press, not the first: 102999 and 105998 each come 2999 ms
// after the one before and move on, though the second is 5998 ms into the cycle. 111000 comes
// exactly 3000 ms after 108000, which is already too late.
TEST_F(Commands, TheClearCycleFollowsItsThreeSecondWindow) {
    const struct {
        uint32_t at;
        const char* toast;
    } steps[] = {
        {100000, "CLEARED - X AGAIN: EMPTY PADS"},
        {102999, "PADS EMPTY - X AGAIN: KIT"},
        {105998, "NEW KIT - X AGAIN: ANOTHER"},
        {108000, "NEW KIT - X AGAIN: ANOTHER"},  // stays at the kit
        {111000, "CLEARED - X AGAIN: EMPTY PADS"},  // 3 s later: starts again
    };
    // Starts on a real slot, so the -1 expected once the pads are emptied shows as a change.
    proj_current = 2;
    for (const auto& s : steps) {
        now_ms = s.at;
        tap(BTN_X, {BTN_R1});
        EXPECT_STREQ(toast, s.toast) << s.at;
        // rfind with position 0 can match only at the start of the string, so this asks whether
        // the toast begins with these words.
        if (std::string(s.toast).rfind("PADS EMPTY", 0) == 0) {
            EXPECT_STREQ(eng.pads[0].name, "EMPTY");
            EXPECT_EQ(eng.pads[0].data, nullptr);
            EXPECT_EQ(proj_current, -1);
        }
        if (std::string(s.toast).rfind("NEW KIT", 0) == 0) {
            EXPECT_STREQ(eng.pads[0].name, "KICK");
        }
    }
    for (int t = 0; t < 16; t++)
        for (int st = 0; st < 64; st++) ASSERT_EQ(eng.work.grid[t][st], 0);
}

// A new kit whose file names sounds that won't load says which pad kept its
// built-in sound, or how many did.
TEST_F(Commands, ANewKitSaysWhichPadKeptItsSound) {
    const struct {
        const char* kit;
        const char* toast;
    } cases[] = {
        {"1 good.wav\n3 bad.flac\n", "NEW KIT - PAD 3 KEPT ITS SOUND"},
        {"3 bad.flac\n12 notes.aif | gone.wav\n", "NEW KIT - 2 PADS KEPT THEIR SOUND"},
        {"1 good.wav\n", "NEW KIT - X AGAIN: ANOTHER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kit);
        TempTree tree;
        tree.dir("samples");
        tree.wav("samples/good.wav");
        tree.text("samples/bad.flac", "fLaC and then nothing a decoder could read");
        tree.text("samples/notes.aif", "not a sound");
        tree.text("kit.txt", c.kit);
        engine_setup(tree.root().c_str());
        reset_ui_state();
        std::string third = eng.pads[2].name;
        StderrCapture err;
        for (int i = 0; i < 3; i++) {
            now_ms += 1000;
            tap(BTN_X, {BTN_R1});
        }
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(eng.pads[2].name, third);  // the built-in kit's sound stays
        err.text();
        engine_setup(nullptr);
    }
}

// A UI started again (the next test, say) begins the cycle at its first press,
// however soon after the last session's press it comes.
TEST_F(Commands, TheClearCycleStartsAgainWithTheUi) {
    now_ms = 100000;
    tap(BTN_X, {BTN_R1});
    reset_ui_state();
    now_ms = 100500;
    tap(BTN_X, {BTN_R1});
    EXPECT_STREQ(toast, "CLEARED - X AGAIN: EMPTY PADS");
    EXPECT_STRNE(eng.pads[0].name, "EMPTY");
}

TEST_F(Commands, StepEditTogglesTheSelectedTrackInEitherBank) {
    selected = 5;
    // The step is 16 * edit_bar + 8 * bank + the button's slot: B is slot 7, so in bank 1 on bar 2
    // it is 32 + 8 + 7 = 47. The steps all differ, since a second press on one would toggle it off
    // again.
    const struct {
        int bank, button, edit_bar, step;
    } cases[] = {
        {0, BTN_UP, 0, 0}, {0, BTN_B, 0, 7}, {1, BTN_X, 0, 10}, {1, BTN_B, 2, 47}, {0, BTN_LEFT, 3, 52},
    };
    engine_set_bars(4);
    for (const auto& c : cases) {
        bank = c.bank;
        edit_bar = c.edit_bar;
        press(BTN_R2);
        edit_bar = c.edit_bar;  // R2 going down starts on the bar that sounds
        tap(c.button);
        held[BTN_R2] = 0;
        EXPECT_EQ(eng.work.grid[5][c.step], 1) << c.step;
        EXPECT_EQ(eng.hit_age[8 * c.bank], 999);  // step edit does not play
    }
    // L2 with R2 held moves to the next bar, wrapping.
    press(BTN_R2);
    tap(BTN_L2);
    tap(BTN_L2);
    // The last case left edit_bar at 3, but pressing R2 put it back to the sounding bar, 0, so two
    // taps reach 2.
    EXPECT_EQ(edit_bar, 2);
}

TEST_F(Commands, MuteWithL1WithoutPlaying) {
    tap(BTN_RIGHT, {BTN_L1});
    EXPECT_EQ(eng.mute[1], 1);
    EXPECT_EQ(eng.hit_age[1], 999);
    EXPECT_EQ(l1_used, 1);
}

TEST_F(Commands, OneUndoStepPerPassWhileRecording) {
    eng.rec_on = 1;
    engine_toggle_play();
    tap(BTN_UP);
    tap(BTN_RIGHT);
    tap(BTN_X);
    EXPECT_EQ(undo_n, 1);
    // Moved on by hand instead of rendering a whole loop; the next press then finds a new pass and
    // stores a second undo step.
    pass++;  // the loop wrapped
    tap(BTN_UP);
    EXPECT_EQ(undo_n, 2);
    tap(BTN_Y, {BTN_R1});
    EXPECT_TRUE(!std::strcmp(toast, "UNDO") || !std::strcmp(toast, "NOTHING TO UNDO"));
}

TEST_F(Commands, SwingStepsThroughItsTable) {
    const int want[] = {54, 58, 62, 66, 71, 50, 54};
    for (int w : want) {
        tap(BTN_L1, {BTN_R1});
        EXPECT_EQ(eng.swing, w);
    }
    EXPECT_STREQ(toast, "SWING 54%");
    // 52 is not in the table, so the press must look for the next larger entry.
    eng.swing = 52;  // from a project file: up to the next step
    tap(BTN_L1, {BTN_R1});
    EXPECT_EQ(eng.swing, 54);
    EXPECT_EQ(bank, 0);  // L1 as a modifier does not switch the bank
}

TEST_F(Commands, BarsAndTheirToasts) {
    tap(BTN_L2, {BTN_R1});
    EXPECT_STREQ(toast, "1 BAR");
    // Three presses at most lead from 1 bar to 4; the last one must stay at the limit, not wrap.
    for (int i = 0; i < 4; i++) tap(BTN_R2, {BTN_R1});
    EXPECT_STREQ(toast, "4 BARS");
    EXPECT_EQ(eng.work.len, 64);
}

TEST_F(Commands, HoldsOfTheSticks) {
    tap(BTN_L3);
    EXPECT_STREQ(toast, "FX HELD");
    // Moved off centre so that freeing the hold is seen to put it back to 0.5.
    eng.fx_x = 0.9f;
    tap(BTN_L3);
    EXPECT_STREQ(toast, "FX FREE");
    EXPECT_EQ(eng.fx_x, 0.5f);
    tap(BTN_R3);
    eng.bend = 2;
    eng.space = 0.4f;
    tap(BTN_R3);
    EXPECT_STREQ(toast, "RIGHT STICK FREE");
    EXPECT_EQ(eng.bend, 1.0f);
    EXPECT_EQ(eng.space, 0.0f);
}

TEST_F(Commands, StartPlaysAndStopsAndHelpPagesTurnAndQuit) {
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 1);
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 0);

    tap(BTN_MENU);
    EXPECT_EQ(help_open, 0);
    tap(BTN_LEFT);
    EXPECT_EQ(help_open, 6);
    tap(BTN_R1);
    EXPECT_EQ(help_open, 0);
    tap(BTN_Y);  // nothing on a help page, and no pad plays
    EXPECT_EQ(eng.hit_age[6], 999);
    tap(BTN_B);
    EXPECT_EQ(help_open, -1);
    EXPECT_EQ(running, 1);
    tap(BTN_MENU);
    tap(BTN_START);
    EXPECT_EQ(help_open, 0);  // up until the program has saved and gone
    EXPECT_EQ(running, 0);
}

TEST_F(Commands, OverlaysOpenAndOwnThePress) {
    tap(BTN_R2, {BTN_SELECT});
    EXPECT_EQ(fm_open, 1);
    tap(BTN_UP);
    EXPECT_EQ(eng.hit_age[0], 999);
    tap(BTN_B);
    EXPECT_EQ(fm_open, 0);

    eng.song_mode = 1;
    eng.song_len = 3;
    engine_toggle_play();
    // Set once play has begun, so that starting cannot change it; the song sheet must open with
    // its cursor on this part.
    eng.song_pos = 2;
    tap(BTN_START, {BTN_SELECT});
    EXPECT_EQ(song_open, 1);
    EXPECT_EQ(song_cursor, 2);
    tap(BTN_MENU);
    EXPECT_EQ(song_open, 0);

    tap(BTN_DOWN, {BTN_SELECT});
    EXPECT_EQ(browse_pad, 5);
    // The tab is read rather than assumed, as the test only needs R1 to flip between 0 and 1.
    int tab = pad_tab;
    tap(BTN_R1);
    EXPECT_EQ(pad_tab, !tab);
    tap(BTN_SELECT);
    EXPECT_EQ(browse_pad, -1);

    proj_current = 4;
    tap(BTN_START, {BTN_R1});
    EXPECT_EQ(proj_open, 1);
    EXPECT_EQ(proj_cursor, 4);
    tap(BTN_B);
    EXPECT_EQ(proj_open, 0);
}

TEST_F(Commands, PlayingAPadSelectsItAndRollsWithL2) {
    bank = 1;
    // L2 must be down before the pad, and both use press, not tap, because the roll lasts only
    // while the pad is held.
    press(BTN_L2);
    press(BTN_Y);  // slot 6: pad 14
    EXPECT_EQ(selected, 14);
    EXPECT_EQ(eng.roll_pad, 14);
    EXPECT_EQ(eng.hit_age[14], 0);
    release(BTN_Y);
    EXPECT_EQ(eng.roll_pad, -1);
}

TEST_F(Commands, ToastsAreCutTo47Characters) {
    // 56 characters, so the last nine are dropped and the text must still end in a terminator for
    // strlen to give 47.
    say("THIS MESSAGE IS MUCH LONGER THAN ANY TOAST CAN EVER SHOW");
    EXPECT_EQ(std::strlen(toast), 47u);
    EXPECT_EQ(toast_frames, 90);
}

}  // namespace
