// test_bounce_ui.cpp — Y in the projects overlay: the bounce's next free name
// under samples/bounces, its progress bar, B cancelling it, and a full card.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

class BounceUi : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        engine_setup(tree.root().c_str());
        tap(BTN_START, {BTN_R1});
        ASSERT_EQ(proj_open, 1);
    }
    void TearDown() override {
        bounce_stop();
        UiTest::TearDown();
    }
    // The main loop's frames until the bounce has ended.
    void finish(void) {
        for (int i = 0; i < 100000 && bounce_running; i++) bounce_frame();
    }
    long files_in(const std::string& rel) {
        if (!tree.exists(rel)) return 0;
        return std::distance(std::filesystem::directory_iterator(tree.at(rel)), {});
    }
    TempTree tree;
};

// The first free number from 001, the folder made when missing.
TEST_F(BounceUi, YBouncesToTheNextFreeName) {
    const struct {
        std::vector<const char*> there;
        const char* made;
    } cases[] = {
        {{}, "bounce-001.wav"},
        {{"bounce-001.wav", "bounce-002.wav"}, "bounce-003.wav"},
        {{"bounce-001.wav", "bounce-003.wav"}, "bounce-002.wav"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree.at("samples/bounces"));
        if (!c.there.empty()) tree.dir("samples/bounces");
        for (const char* f : c.there) tree.wav(std::string("samples/bounces/") + f);
        tap(BTN_Y);
        ASSERT_EQ(bounce_running, 1);
        finish();
        EXPECT_TRUE(tree.exists(std::string("samples/bounces/") + c.made)) << c.made;
        EXPECT_EQ(files_in("samples/bounces"), static_cast<long>(c.there.size()) + 1) << c.made;
        EXPECT_EQ(std::string(toast), std::string("BOUNCED ") + c.made);
        EXPECT_EQ(proj_open, 1);
    }
}

// The bar fills as slices render; only B does anything meanwhile, and it leaves
// no file and the session as it was.
TEST_F(BounceUi, BCancelsAndTheOtherButtonsWait) {
    eng.fx = 7;
    eng.fx_x = 0.3f;
    std::string before = project_text_now();
    tap(BTN_Y);
    ASSERT_EQ(bounce_running, 1);
    frame();
    int empty_bar = pixel(83, 365);
    for (int i = 0; i < 4; i++) ASSERT_EQ(engine_bounce_step(), 1);
    frame();
    EXPECT_EQ(pixel(83, 365), RED) << "the bar has begun to fill";
    EXPECT_NE(empty_bar, RED);
    for (int b : {BTN_X, BTN_A, BTN_START, BTN_MENU, BTN_DOWN}) {
        tap(b);
        EXPECT_EQ(bounce_running, 1);
        EXPECT_EQ(proj_open, 1);
    }
    EXPECT_EQ(proj_cursor, 0);
    EXPECT_EQ(files_in("projects"), 0) << "X saved nothing";
    tap(BTN_B);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_STREQ(toast, "BOUNCE CANCELLED");
    EXPECT_EQ(files_in("samples/bounces"), 0) << "no file and no temporary one";
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(proj_open, 1);
    tap(BTN_B);
    EXPECT_EQ(proj_open, 0) << "B closes the overlay again once the bounce is gone";
}

// A card that fills up mid-bounce says CAN'T SAVE and leaves no file behind.
TEST_F(BounceUi, AFullCardSaysCantSave) {
    int status = on_a_full_card(200000, [&] {
        tap(BTN_Y);
        finish();
        return std::strcmp(toast, "CAN'T SAVE") == 0 && !bounce_running ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(files_in("samples/bounces"), 0);
}

// The bounce is a sample like any other: its folder is listed in the pad sheet,
// and the file goes onto a pad from there.
TEST_F(BounceUi, TheBounceShowsInTheSampleList) {
    tap(BTN_Y);
    finish();
    tap(BTN_B);
    ASSERT_EQ(proj_open, 0);
    tap(SLOT_BTN[5], {BTN_SELECT});
    ASSERT_EQ(browse_pad, 5);
    ASSERT_EQ(n_files, 1);
    EXPECT_STREQ(files[0], "bounces/");
    tap(BTN_A);
    ASSERT_EQ(n_files, 2);
    EXPECT_STREQ(files[1], "bounce-001.wav");
    cursor = 1;
    tap(BTN_A);
    EXPECT_STREQ(toast, "SAMPLE SET");
    EXPECT_STREQ(eng.sample[5], "bounces/bounce-001.wav");
}

// Another program owns the folder: no bounce is written.
TEST_F(BounceUi, AFolderInUseGetsNoBounce) {
    folder_busy = 1;
    tap(BTN_Y);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_STREQ(toast, "FOLDER IN USE - CAN'T SAVE");
    EXPECT_EQ(files_in("samples/bounces"), 0);
}

}  // namespace
