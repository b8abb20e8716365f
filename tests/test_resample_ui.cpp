// test_resample_ui.cpp — resampling from the pad sheet's edit tab: Y arms it
// and the main loop's save puts the take on the pad, with its toasts, what the
// sheet shows meanwhile, cancelling, and a card that can't take the file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

class ResampleOntoPad : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tree.dir("samples");
        engine_setup(tree.root().c_str());
        eng.bpm = BPM_MAX;  // a short loop: one bar is 44100 frames
    }
    void TearDown() override {
        engine_setup(nullptr);
        UiTest::TearDown();
    }
    // The pad sheet of pad B6 opened and on its edit tab, as the buttons do it.
    void open_edit_tab(void) {
        tap(BTN_L1);  // bank B
        tap(BTN_DOWN, {BTN_SELECT});
        if (pad_tab == 0) tap(BTN_R1);  // an empty samples folder opens on the edit tab
        ASSERT_EQ(browse_pad, 13);
        ASSERT_EQ(pad_tab, 1);
    }
    void mix(long frames) {
        std::vector<int16_t> buf(2 * 512);
        for (long f = 0; f < frames; f += 512) engine_mix(buf.data(), 512);
    }
    int entries(const std::string& rel) {
        int n = 0;
        if (DIR* d = opendir(tree.at(rel).c_str())) {
            while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
            closedir(d);
        }
        return n;
    }
    TempTree tree;
};

// Bar pixels of the sheet's progress: the well's bar at a quarter and three
// quarters of its width.
constexpr int BAR_Y = 368 + 18;
constexpr int QUARTER_X = 90 + 460 / 4, THREE_QUARTERS_X = 90 + 3 * 460 / 4;

}  // namespace

TEST_F(ResampleOntoPad, YTakesTheNextLoopOntoThePadAndTheProjectNamesIt) {
    open_edit_tab();
    tap(BTN_Y);
    EXPECT_EQ(engine_resample_state(), Resample::WAITING);
    EXPECT_TRUE(eng.playing);  // started from stopped: the take is the first loop
    frame();
    EXPECT_EQ(pixel(QUARTER_X, BAR_Y), DIM);

    mix(22050 + 5000);  // past half the loop
    EXPECT_EQ(engine_resample_state(), Resample::RECORDING);
    frame();
    EXPECT_EQ(pixel(QUARTER_X, BAR_Y), RED);
    EXPECT_EQ(pixel(THREE_QUARTERS_X, BAR_Y), DIM);
    // The other buttons leave the sheet as it is while the take runs.
    tap(BTN_UP);
    tap(BTN_L1);
    EXPECT_EQ(pad_tab, 1);
    EXPECT_EQ(edit_row, 0);

    mix(44100);
    ASSERT_EQ(engine_resample_state(), Resample::DONE);
    int frames = resample_frames();
    resample_done();
    EXPECT_STREQ(toast, "RESAMPLED ONTO PAD B6");
    EXPECT_STREQ(eng.sample[13], "resample/res-001.wav");
    EXPECT_EQ(eng.pads[13].len, frames);
    EXPECT_NE(project_text_now().find("resample/res-001.wav"), std::string::npos);
    EXPECT_EQ(engine_resample_state(), Resample::IDLE);
    frame();  // the waveform is back
    EXPECT_NE(pixel(QUARTER_X, BAR_Y), RED);
}

TEST_F(ResampleOntoPad, YOrTheCloseButtonsCancelLeavingNoFile) {
    const struct {
        int button;
        long mixed;
        int sheet_open;
    } cases[] = {
        {BTN_Y, 1000, 1},
        {BTN_Y, 30000, 1},
        {BTN_B, 1000, 0},
        {BTN_B, 30000, 0},
        {BTN_SELECT, 30000, 0},
        {BTN_MENU, 30000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        reset_ui_state();
        open_edit_tab();
        tap(BTN_Y);
        mix(c.mixed);
        tap(c.button);
        EXPECT_STREQ(toast, "RESAMPLE CANCELLED");
        EXPECT_EQ(engine_resample_state(), Resample::IDLE);
        EXPECT_EQ(browse_pad != -1, c.sheet_open);
        mix(100000);
        resample_done();
        EXPECT_FALSE(tree.exists("samples/resample/res-001.wav"));
        EXPECT_STREQ(eng.sample[13], "");
        engine_toggle_play();
    }
}

TEST_F(ResampleOntoPad, WhatStopsATakeIsSaid) {
    // Another program holds the game directory: nothing starts.
    folder_busy = 1;
    open_edit_tab();
    tap(BTN_Y);
    EXPECT_STREQ(toast, "FOLDER IN USE - CAN'T SAVE");
    EXPECT_EQ(engine_resample_state(), Resample::IDLE);
    EXPECT_FALSE(eng.playing);
    folder_busy = 0;

    // The transport stopped before the loop ended.
    tap(BTN_Y);
    mix(30000);
    engine_toggle_play();
    mix(512);
    resample_done();
    EXPECT_STREQ(toast, "RESAMPLE STOPPED");
    EXPECT_EQ(engine_resample_state(), Resample::IDLE);
    EXPECT_FALSE(tree.exists("samples/resample/res-001.wav"));
}

// A card too full for the take: CAN'T SAVE, the pad keeps its sound, and
// neither the file nor a temporary one is left.
TEST_F(ResampleOntoPad, AFullCardSaysCantSave) {
    tree.dir("samples/resample");
    open_edit_tab();
    tap(BTN_Y);
    mix(100000);
    ASSERT_EQ(engine_resample_state(), Resample::DONE);
    int status = on_a_full_card(4000, [] {
        resample_done();
        return std::strcmp(toast, "CAN'T SAVE") == 0 && eng.sample[13][0] == '\0' ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries("samples/resample"), 0);
}
