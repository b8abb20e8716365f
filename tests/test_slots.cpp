// test_slots.cpp — the project slots overlay over a real projects folder: the
// summaries, the cursor, saving with its confirmation, and loading.
#include <cstdio>
#include <cstring>
#include <string>

#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

// START with R1 held opens the overlay; START on its own closes it once it is open.
void open_slots(void) { tap(BTN_START, {BTN_R1}); }

// Each test gets its own temporary tree as the engine's root, with proj_dir pointing into it.
// proj_dir is a global that outlives the test, so TearDown puts the relative name back before the
// tree is destroyed.
class Slots : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        engine_setup(tree.root().c_str());
        use_projects("projects");
    }
    void TearDown() override {
        std::snprintf(proj_dir, sizeof proj_dir, "projects");
        UiTest::TearDown();
    }
    // Only sets the path and creates nothing, so a test that needs the folder must make it with
    // tree.dir first.
    void use_projects(const std::string& rel) { std::snprintf(proj_dir, sizeof proj_dir, "%s", tree.at(rel).c_str()); }
    TempTree tree;
};

// A hand-edited tempo shows as the load would take it, whatever the line holds.
TEST_F(Slots, TheTempoShownIsTheOneALoadPutsInPlace) {
    tree.dir("projects");
    const char* texts[] = {
        "bpm 39\n", "bpm 40\n", "bpm 240\n", "bpm 241\n", "bpm -120\n", "bpm120\n", "bpm 150 extra\n",
        "bpm 99999999999\n", "bpm 100\nbpm 0\n", "bpm 0\nbpm 100\n", "bpm x\nbpm 77\n",
    };
    for (const char* text : texts) {
        tree.text("projects/01.txt", text);
        std::string file = tree.at("projects/01.txt");
        ProjectSummary s{};
        ASSERT_EQ(engine_project_summary(file.c_str(), &s), 1) << text;
        // 111 stands in none of the lines, so a load that left the tempo alone would show up as a
        // mismatch.
        eng.bpm = 111;
        ASSERT_EQ(engine_load(file.c_str()), 1) << text;
        EXPECT_EQ(s.bpm, eng.bpm) << text;
    }
}

TEST_F(Slots, TheCursorWrapsOverEightSlots) {
    open_slots();
    ASSERT_EQ(proj_open, 1);
    // The moves run in sequence, each from where the last one ended: up from 0 wraps to 7, and
    // down from 7 wraps back to 0.
    const struct {
        int button, cursor;
    } moves[] = {{BTN_UP, 7}, {BTN_DOWN, 0}, {BTN_DOWN, 1}, {BTN_UP, 0}};
    for (const auto& m : moves) {
        tap(m.button);
        EXPECT_EQ(proj_cursor, m.cursor);
    }
}

TEST_F(Slots, SummariesReadTempoBarsAndSwing) {
    tree.dir("projects");
    // File NN.txt shows at proj_info[NN - 1]. A missing bpm line gives 0 while one out of range
    // gives 92, bars default to 1 and swing to 50, and the last of two bpm lines wins.
    const struct {
        const char* file;
        const char* text;
        const char* summary;
    } slots[] = {
        {"projects/01.txt", "swing 58\nfxb 0.50\nbpm 120\nbars 2\n", "120 BPM  2 BARS  SWING 58%"},
        {"projects/02.txt", "bpm 95\nbars 1\n", "95 BPM  1 BAR  SWING 50%"},
        {"projects/03.txt", "just some words\n", "0 BPM  1 BAR  SWING 50%"},  // still taken
        {"projects/04.txt", "bpm 100\nbars 4\nbpm 140\n", "140 BPM  4 BARS  SWING 50%"},
        // A tempo the load would not take shows as the one it puts in place.
        {"projects/05.txt", "bpm 2000000000\nbars 2000000000\nswing 2000000000\n",
         "92 BPM  2000000000 BARS  SWING 20000000"},  // cut to 39 characters
        {"projects/06.txt", "bpm 39\n", "92 BPM  1 BAR  SWING 50%"},
        {"projects/07.txt", "bpm 240\n", "240 BPM  1 BAR  SWING 50%"},
    };
    // Seven files are written, so only index 7 is left to read EMPTY.
    const int taken = static_cast<int>(sizeof slots / sizeof slots[0]);
    for (const auto& s : slots) tree.text(s.file, s.text);
    open_slots();
    for (int k = 0; k < taken; k++) EXPECT_STREQ(proj_info[k], slots[k].summary) << k;
    for (int k = taken; k < 8; k++) EXPECT_STREQ(proj_info[k], "EMPTY") << k;
}

TEST_F(Slots, AnOccupiedSlotAsksBeforeItIsOverwritten) {
    tree.dir("projects");
    tree.text("projects/01.txt", "bpm 100\n");
    open_slots();
    tap(BTN_X);
    EXPECT_STREQ(toast, "X AGAIN TO OVERWRITE");
    EXPECT_EQ(proj_open, 1);
    // proj_confirm holds the index of the slot waiting for its second X, here 0, and -1 when none
    // is waiting.
    EXPECT_EQ(proj_confirm, 0);

    tap(BTN_DOWN);  // moving away disarms it
    tap(BTN_UP);
    // Cleared because the same text is still there from the first X and would satisfy the next
    // check by itself.
    toast[0] = '\0';
    tap(BTN_X);
    EXPECT_STREQ(toast, "X AGAIN TO OVERWRITE");
    EXPECT_EQ(proj_open, 1);

    tap(BTN_B);  // so does opening the overlay again
    open_slots();
    EXPECT_EQ(proj_confirm, -1);
}

// Needs engine_save.
TEST_F(Slots, SavingCreatesTheFolderAndConfirmsOverwrites) {
    ASSERT_FALSE(tree.exists("projects"));
    // Set before opening, which keeps the cursor; index 2 is file 03.txt.
    proj_cursor = 2;
    open_slots();
    tap(BTN_X);  // empty: saved at once
    EXPECT_STREQ(toast, "SAVED");
    EXPECT_EQ(proj_open, 0);
    EXPECT_EQ(proj_current, 2);
    EXPECT_TRUE(tree.exists("projects/03.txt"));

    // Changed after the save, so the summary's 92 can only come from the file and not from the
    // running engine.
    eng.bpm = 133;
    open_slots();
    EXPECT_STREQ(proj_info[2], "92 BPM  1 BAR  SWING 50%");
    tap(BTN_X);
    EXPECT_STREQ(toast, "X AGAIN TO OVERWRITE");
    tap(BTN_X);
    EXPECT_STREQ(toast, "SAVED");
    EXPECT_EQ(proj_open, 0);
    open_slots();
    EXPECT_STREQ(proj_info[2], "133 BPM  1 BAR  SWING 50%");
}

// The slot reads as empty, so a single X tries to save. The overlay closes even though the save
// fails, but proj_current stays 5 and does not move to the cursor's 1.
TEST_F(Slots, AFailedSaveSaysSoAndKeepsTheSlotShown) {
    tree.text("card-full", "");  // a file where the projects folder should be
    use_projects("card-full");
    proj_current = 5;
    open_slots();
    proj_cursor = 1;
    tap(BTN_X);
    EXPECT_STREQ(toast, "CAN'T SAVE");
    EXPECT_EQ(proj_open, 0);
    EXPECT_EQ(proj_current, 5);
}

TEST_F(Slots, LoadingAnEmptySlotStopsTheTransportAndStaysOpen) {
    // Playing first, so that the stop is seen to come from the load attempt.
    engine_toggle_play();
    eng.bpm = 111;
    open_slots();
    tap(BTN_A);
    EXPECT_STREQ(toast, "EMPTY SLOT");
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(proj_open, 1);
    EXPECT_EQ(eng.bpm, 111);
    EXPECT_EQ(proj_current, -1);
}

// Needs engine_load.
TEST_F(Slots, ALoadEndsTheUndoHistory) {
    tree.dir("projects");
    tree.text("projects/04.txt", "bpm 120\nbars 2\nswing 58\n");
    tap(BTN_UP, {BTN_R2});  // an edit that could be undone
    ASSERT_EQ(undo_n, 1);
    engine_toggle_play();
    proj_cursor = 3;
    open_slots();
    tap(BTN_A);
    EXPECT_STREQ(toast, "LOADED");
    EXPECT_EQ(proj_open, 0);
    EXPECT_EQ(proj_current, 3);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(eng.bpm, 120);
    // Two bars of 16 steps each.
    EXPECT_EQ(eng.work.len, 32);
    // R1 with Y is undo; the edit counted in undo_n above must no longer be reachable.
    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
}

// Needs engine_save and engine_load.
TEST_F(Slots, ASavedSlotLoadsBack) {
    tree.dir("samples");
    tree.wav("samples/hit.wav");
    ASSERT_EQ(engine_set_sample(9, "hit.wav"), 1);
    eng.bpm = 133;
    eng.work.grid[12][5] = 1;
    open_slots();
    tap(BTN_X);
    ASSERT_STREQ(toast, "SAVED");

    // The grid and tempo are changed after the save, so the 1 and the 133 checked below must come
    // back from the file.
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
    eng.bpm = 90;
    open_slots();
    tap(BTN_A);
    EXPECT_STREQ(toast, "LOADED");
    EXPECT_EQ(eng.bpm, 133);
    EXPECT_EQ(eng.work.grid[12][5], 1);
    EXPECT_STREQ(eng.sample[9], "hit.wav");
    EXPECT_STREQ(eng.pads[9].name, "HIT");
}

TEST_F(Slots, CloseButtonsAndSelect) {
    for (int b : {BTN_B, BTN_START, BTN_MENU}) {
        open_slots();
        tap(b);
        EXPECT_EQ(proj_open, 0) << b;
    }
    // SELECT does nothing here, and letting it go leaves record as it was.
    open_slots();
    tap(BTN_SELECT);
    EXPECT_EQ(proj_open, 1);
    // The press is marked as used, which keeps its release from acting on record.
    EXPECT_EQ(sel_used, 1);
    EXPECT_EQ(eng.rec_on, 0);
}

}  // namespace
