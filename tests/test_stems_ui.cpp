// test_stems_ui.cpp — L1 in the projects overlay: stems into the next free
// stems-NNN folder under samples/bounces, the bounce's bar with its own words,
// B cancelling, a full card; and tumble-render --stems writing the same bytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fixture.h"
#include "full_card.h"
#include "stderr_capture.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class StemsUi : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        engine_setup(tree.root().c_str());
        // The kit's pads on a beat of their own: kick, snare, hats in a choke
        // group, a shaped pad with locked steps and the FM-1 track on it, and
        // a pad with a user sample whose name needs making safe.
        tree.dir("samples");
        std::vector<int16_t> hit(6000);
        for (size_t i = 0; i < hit.size(); i++)
            hit[i] = static_cast<int16_t>(12000 * std::sin(0.05 * static_cast<double>(i)) * std::exp(-0.0008 * i));
        ASSERT_EQ(wav_write_s16(tree.at("samples/odd hit+1.wav").c_str(), hit.data(), 6000, 1), 1);
        engine_lock();
        std::memset(eng.work.grid, 0, sizeof eng.work.grid);
        std::memset(eng.work.fm_grid, 0, sizeof eng.work.fm_grid);
        for (int s = 0; s < 16; s++) {
            eng.work.grid[0][s] = s % 4 == 0;
            eng.work.grid[1][s] = s % 8 == 4;
            eng.work.grid[2][s] = s % 4 == 2;
            eng.work.grid[3][s] = s == 7 || s == 15;
            eng.work.grid[7][s] = s == 3 || s == 11;
        }
        eng.pads[2].choke = eng.pads[3].choke = 1;
        sound_make(&eng.pads[5].sound, 5, 50, 400, FILTER_LP, 70, 40, 40, LFO_SINE, 300, LFO_TO_CUTOFF, 40, LFO_HIT);
        eng.work.grid[5][10] = 1;
        StepDetail& d = eng.work.detail[5][10];
        step_detail_make(&d, 110, 100, 1, 1, 3, 0, 0);
        d.locks = LOCK_CUTOFF | LOCK_DECAY;
        d.lk_cutoff = 30;
        d.lk_decay = 900;
        for (int s : {0, 6, 12}) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(60 + s), 100, 3};
        engine_fm_set_dest(5);
        eng.fx = 9;  // PHASER
        eng.fx_x = 0.4f;
        engine_unlock();
        ASSERT_EQ(engine_set_sample(7, "odd hit+1.wav"), 1);
        tap(BTN_START, {BTN_R1});
        ASSERT_EQ(proj_open, 1);
    }
    void TearDown() override {
        bounce_stop();
        UiTest::TearDown();
    }
    // The main loop's frames until the stems are written.
    void finish(void) {
        for (int i = 0; i < 100000 && bounce_running; i++) bounce_frame();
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
    TempTree tree{"tumble-stems-ui"};
    std::string bounces = tree.at("samples/bounces");
};

// The first free number from 001, a folder beside the bounces; the bank does
// not switch under the overlay.
TEST_F(StemsUi, L1WritesTheNextFreeStemsFolder) {
    const struct {
        std::vector<const char*> there;
        const char* made;
    } cases[] = {
        {{}, "stems-001"},
        {{"stems-001", "bounce-002.wav"}, "stems-002"},
        {{"stems-001", "stems-003"}, "stems-002"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(bounces);
        tree.dir("samples/bounces");
        std::set<std::string> want;
        for (const char* f : c.there) {
            if (std::strchr(f, '.')) tree.wav(std::string("samples/bounces/") + f);
            else tree.dir(std::string("samples/bounces/") + f);
            want.insert(f);
        }
        want.insert(c.made);
        int bank_before = bank;
        tap(BTN_L1);
        ASSERT_EQ(bounce_running, 1) << c.made;
        finish();
        EXPECT_EQ(names_in(bounces), want) << c.made;
        EXPECT_EQ(std::string(toast), std::string("STEMS ") + c.made);
        EXPECT_EQ(names_in(bounces + "/" + c.made),
                  (std::set<std::string>{"01-KICK.wav", "02-SNARE.wav", "03-HAT.wav", "04-OPEN-HAT.wav",
                                         "06-TOM-LO.wav", "08-ODD-HIT-1.wav", "dry-mix.wav"}))
            << c.made;
        EXPECT_EQ(bank, bank_before);
        EXPECT_EQ(proj_open, 1);
    }
}

// The bar fills with its own words; only B does anything meanwhile, and it
// leaves no folder and the session as it was.
TEST_F(StemsUi, BCancelsAndTheOtherButtonsWait) {
    std::string before = project_text_now();
    tap(BTN_L1);
    ASSERT_EQ(bounce_running, 1);
    for (int i = 0; i < 4; i++) ASSERT_EQ(engine_bounce_step(), 1);
    frame();
    EXPECT_EQ(pixel(83, 365), RED) << "the bar has begun to fill";
    int done = static_cast<int>(engine_bounce_progress() * 100);
    ASSERT_GT(done, 0);
    EXPECT_EQ(text_misses(80, 400, 1, MUTED, line("STEMS %d%%   B CANCEL", done).s), 0);
    for (int b : {BTN_X, BTN_A, BTN_Y, BTN_L1, BTN_START, BTN_DOWN}) {
        tap(b);
        EXPECT_EQ(bounce_running, 1);
        EXPECT_EQ(proj_open, 1);
    }
    EXPECT_EQ(proj_cursor, 0);
    tap(BTN_B);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_STREQ(toast, "STEMS CANCELLED");
    EXPECT_EQ(names_in(bounces), std::set<std::string>{}) << "no folder and no temporary one";
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(eng.playing, 0);
    // A bounce after it is a bounce again, in its own words.
    tap(BTN_Y);
    ASSERT_EQ(bounce_running, 1);
    frame();
    EXPECT_EQ(text_misses(80, 400, 1, MUTED, "BOUNCING 0%   B CANCEL"), 0);
    finish();
    EXPECT_STREQ(toast, "BOUNCED bounce-001.wav");
}

// A card that fills up mid-way says CAN'T SAVE, writes the reason on standard
// error and leaves nothing behind.
TEST_F(StemsUi, AFullCardSaysCantSaveAndLeavesNothing) {
    int status = on_a_full_card(200000, [&] {
        StderrCapture err;
        tap(BTN_L1);
        finish();
        std::vector<std::string> said = err.lines("stems: can't save ");
        int right = said.size() == 1 && said[0].find(bounces + "/stems-001: ") != std::string::npos;
        return std::strcmp(toast, "CAN'T SAVE") == 0 && !bounce_running && right ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(names_in(bounces), std::set<std::string>{});
}

// Another program owns the folder: no stems are written.
TEST_F(StemsUi, AFolderInUseGetsNoStems) {
    folder_busy = 1;
    tap(BTN_L1);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_STREQ(toast, "FOLDER IN USE - CAN'T SAVE");
    EXPECT_EQ(names_in(bounces), std::set<std::string>{});
}

// tumble-render --stems of the saved project writes the handheld's files, byte
// for byte, into a folder it makes.
TEST_F(StemsUi, TheRenderersStemsAreTheHandheldsByteForByte) {
    std::string project = tree.at("project.txt");
    ASSERT_EQ(engine_save(project.c_str()), 1);
    // The project loaded as tumble-render loads it: into a fresh engine whose
    // kit noise starts where a fresh run's does (the kit is made at set-up and
    // again for the project, each a stretch of the noise further on).
    noise_seed(1);
    engine_setup(tree.root().c_str());
    ASSERT_EQ(engine_load(project.c_str()), 1);
    tap(BTN_L1);
    finish();
    ASSERT_STREQ(toast, "STEMS stems-001");
    std::string out = tree.at("rendered");
    std::string cmd = std::string(TUMBLE_RENDER) + " --game " + tree.root() + " --project " + project +
                      " --stems " + out + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string here = bounces + "/stems-001";
    ASSERT_EQ(names_in(out), names_in(here));
    for (const std::string& f : names_in(here)) EXPECT_TRUE(slurp(out + "/" + f) == slurp(here + "/" + f)) << f;
}

// --stems takes only --game and --project, and a folder it can make.
TEST(StemsRender, OtherOptionsAreRefusedWithAOneLineReason) {
    TempTree tree{"tumble-stems-cli"};
    std::string d = tree.at("d");
    const std::string cases[] = {
        "--stems",
        "--stems " + d + " --seconds 2",
        "--stems " + d + " --fx 3",
        "--stems " + d + " out.wav",
        "--stems " + d + " --bounce " + tree.at("b.wav"),
        "--stems " + tree.at("no/such/folder"),
    };
    for (const std::string& args : cases) {
        std::string err = tree.at("err");
        int rc = std::system((std::string(TUMBLE_RENDER) + " " + args + " 2>" + err + " >/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << args;
        std::string said = slurp(err);
        EXPECT_EQ(said.rfind("tumble-render: ", 0), 0u) << args << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << args << ": " << said;
        EXPECT_FALSE(std::filesystem::exists(d)) << args;
    }
}

}  // namespace
