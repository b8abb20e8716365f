// test_file_tab.cpp — the pad sheet's FILE tab: each edit saves a new file
// under samples/edits/ and puts it on the pad, the project naming it and the
// user's file untouched; undo and redo; a silent sound, an empty pad and a
// card that can't take the file; how the tab is reached.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

enum { NORMALISE, FADE_IN, FADE_OUT, TRIM, REVERSE };
constexpr int THE_PAD = 13;  // B6
constexpr int FILE_TAB = 3;
constexpr int FRAMES = 4410;

class FileTab : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tree.dir("samples");
        tree.wav("samples/kick.wav", FRAMES);
        original = slurp(tree.at("samples/kick.wav"));
        engine_setup(tree.root().c_str());
        ASSERT_TRUE(engine_set_sample(THE_PAD, "kick.wav"));
        engine_lock();
        Pad& pad = eng.pads[THE_PAD];
        pad.vol = 0.5f;
        pad.pitch = 3;
        pad.start = 0.25f;
        pad.end = 0.75f;
        pad.choke = 2;
        pad.sound.decay = 123;
        before.assign(pad.data, pad.data + pad.len);
        engine_unlock();
    }
    void TearDown() override {
        engine_setup(nullptr);
        UiTest::TearDown();
    }
    // The sheet of pad B6 opened with the buttons, L3 to the FILE tab, the
    // cursor moved down onto `row`.
    void open_row(int row) {
        if (bank != 1) tap(BTN_L1);  // bank B
        tap(BTN_DOWN, {BTN_SELECT});
        ASSERT_EQ(browse_pad, THE_PAD);
        if (pad_tab != FILE_TAB) tap(BTN_L3);  // the sheet opens again on the tab it closed on
        ASSERT_EQ(pad_tab, FILE_TAB);
        for (int i = 0; i < 5 && file_row != row; i++) tap(BTN_DOWN);
        ASSERT_EQ(file_row, row);
    }
    int entries(const std::string& rel) {
        int n = 0;
        if (DIR* d = opendir(tree.at(rel).c_str())) {
            while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
            closedir(d);
        }
        return n;
    }
    std::vector<float> on_pad(void) const { return {eng.pads[THE_PAD].data, eng.pads[THE_PAD].data + eng.pads[THE_PAD].len}; }
    TempTree tree;
    std::string original;
    std::vector<float> before;
};

// The file on the card holds exactly the sound on the pad.
void expect_file_is_pad(const std::string& path, const std::vector<float>& pad) {
    Sound s;
    ASSERT_TRUE(read_sound(path.c_str(), &s)) << path;
    std::vector<float> got(s.data, s.data + s.len);
    std::free(s.data);
    EXPECT_EQ(got, pad) << path;
}

}  // namespace

// What each edit does to the sound (from the frames the pad held) and its
// points; volume, pitch, direction, choke group and sound stay as set.
TEST_F(FileTab, EachEditSavesANewFileAndPutsItOnThePad) {
    const struct {
        const char* what;
        int row, rights;
        float start, end;
        bool (*check)(const std::vector<float>& was, const std::vector<float>& now);
    } cases[] = {
        {"normalise", NORMALISE, 0, 0.25f, 0.75f,
         [](const std::vector<float>& was, const std::vector<float>& now) {
             float peak = 0;
             for (float x : now) peak = std::max(peak, std::fabs(x));
             return now.size() == was.size() && std::fabs(peak - EDIT_PEAK) < 1e-6f && now[100] > was[100];
         }},
        // The slice is frames 1102..3307; a tenth of it is 220 frames.
        {"fade in over a tenth", FADE_IN, 0, 0.25f, 0.75f,
         [](const std::vector<float>& was, const std::vector<float>& now) {
             return now[1102] == 0 && now[1102 + 110] == was[1102 + 110] * 0.5f && now[1102 + 220] == was[1102 + 220] &&
                    now[1101] == was[1101];
         }},
        // RIGHT twice: 10 ms, 441 frames, back from the slice's last frame.
        {"fade out over 10 ms", FADE_OUT, 2, 0.25f, 0.75f,
         [](const std::vector<float>& was, const std::vector<float>& now) {
             return now[3307] == 0 && now[3307 - 441] == was[3307 - 441] && now[3308] == was[3308] &&
                    now[3307 - 1] != was[3307 - 1];
         }},
        {"trim", TRIM, 0, 0.0f, 1.0f,
         [](const std::vector<float>& was, const std::vector<float>& now) {
             return std::vector<float>(was.begin() + 1102, was.begin() + 3308) == now;
         }},
        {"reverse", REVERSE, 0, 0.25f, 0.75f,
         [](const std::vector<float>& was, const std::vector<float>& now) {
             return std::vector<float>(was.rbegin(), was.rend()) == now;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string want = "edits/kick-001.wav";
        open_row(c.row);
        for (int i = 0; i < c.rights; i++) tap(BTN_RIGHT);
        eng.hit_age[THE_PAD] = 999;
        long locked = file_work_locked();
        tap(BTN_A);
        EXPECT_EQ(file_work_locked(), locked);  // the file is written with the lock let go
        const Pad& pad = eng.pads[THE_PAD];
        EXPECT_STREQ(toast, ("SAVED " + want).c_str());
        EXPECT_STREQ(eng.sample[THE_PAD], want.c_str());
        EXPECT_STREQ(pad.name, "KICK 001");
        EXPECT_NE(project_text_now().find(want), std::string::npos);
        EXPECT_TRUE(c.check(before, on_pad()));
        expect_file_is_pad(tree.at("samples/" + want), on_pad());
        EXPECT_EQ(slurp(tree.at("samples/kick.wav")), original);
        EXPECT_FLOAT_EQ(pad.start, c.start);
        EXPECT_FLOAT_EQ(pad.end, c.end);
        EXPECT_EQ(pad.vol, 0.5f);
        EXPECT_EQ(pad.pitch, 3);
        EXPECT_EQ(pad.choke, 2);
        EXPECT_EQ(pad.sound.decay, 123);
        EXPECT_EQ(eng.hit_age[THE_PAD], 0);  // heard at once
        EXPECT_EQ(engine_sample_missing(THE_PAD), 0);

        // Y puts the pad back as it was; the edit's file stays.
        tap(BTN_Y);
        EXPECT_STREQ(toast, "UNDO");
        EXPECT_STREQ(eng.sample[THE_PAD], "kick.wav");
        EXPECT_EQ(on_pad(), before);
        EXPECT_FLOAT_EQ(eng.pads[THE_PAD].start, 0.25f);
        EXPECT_EQ(tree.exists("samples/" + want), 1);
        std::remove(tree.at("samples/" + want).c_str());
        tap(BTN_B);
    }
}

TEST_F(FileTab, UndoAndRedoTradeTheSoundsAndEditsOfEditsCountOn) {
    open_row(NORMALISE);
    tap(BTN_A);
    ASSERT_STREQ(eng.sample[THE_PAD], "edits/kick-001.wav");
    std::vector<float> normalised = on_pad();
    tap(BTN_DOWN);
    tap(BTN_DOWN);
    tap(BTN_DOWN);  // TRIM TO SLICE
    tap(BTN_A);
    EXPECT_STREQ(eng.sample[THE_PAD], "edits/kick-002.wav");
    EXPECT_STREQ(toast, "SAVED edits/kick-002.wav");
    tap(BTN_Y);
    EXPECT_STREQ(eng.sample[THE_PAD], "edits/kick-001.wav");
    EXPECT_EQ(on_pad(), normalised);
    tap(BTN_B);
    // The main screen's undo and redo walk the same steps.
    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(eng.sample[THE_PAD], "kick.wav");
    EXPECT_EQ(on_pad(), before);
    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    tap(BTN_A, {BTN_R1});
    EXPECT_STREQ(eng.sample[THE_PAD], "edits/kick-001.wav");
    EXPECT_EQ(on_pad(), normalised);
    EXPECT_EQ(slurp(tree.at("samples/kick.wav")), original);
    EXPECT_EQ(entries("samples/edits"), 2);

    // Undone again, then a pattern edit: the redo step holding the edit is
    // given up and its sound freed by the next frame, the pad's own kept.
    tap(BTN_Y, {BTN_R1});
    tap(BTN_B, {BTN_R1});  // clears the pad's track: a new undo step
    frame();
    frame();
    EXPECT_EQ(redo_n, 0);
    EXPECT_STREQ(eng.sample[THE_PAD], "kick.wav");
    EXPECT_EQ(on_pad(), before);
    tap(BTN_A, {BTN_R1});
    EXPECT_STREQ(toast, "NOTHING TO REDO");
    tap(BTN_Y, {BTN_R1});  // the pattern step
    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(toast, "NOTHING TO UNDO");
    EXPECT_EQ(on_pad(), before);
}

// The new file is called after the pad's file: its name alone, made safe and
// cut to fit the toast, an earlier edit's number dropped.
TEST_F(FileTab, TheNewFilesNameComesFromThePadsFile) {
    const struct {
        const char* sample;
        const char* rel;
        const char* toast;
    } cases[] = {
        {"kick.wav", "edits/kick-001.wav", "SAVED edits/kick-001.wav"},
        {"808/Hat Open (1).WAV", "edits/Hat_Open__1_-001.wav", "SAVED edits/Hat_Open__1_-001.wav"},
        {"edits/kick-007.wav", "edits/kick-001.wav", "SAVED edits/kick-001.wav"},
        {"a/b.c/noext", "edits/noext-001.wav", "SAVED edits/noext-001.wav"},
        {"a-very-long-name-of-a-sample-from-a-pack.wav", "edits/a-very-long-name-of-a-sample-from-001.wav",
         "SAVED a-very-long-name-of-a-sample-from-001.wav"},
    };
    open_row(REVERSE);
    for (const auto& c : cases) {
        std::snprintf(eng.sample[THE_PAD], sizeof eng.sample[THE_PAD], "%s", c.sample);
        tap(BTN_A);
        EXPECT_STREQ(eng.sample[THE_PAD], c.rel) << c.sample;
        EXPECT_STREQ(toast, c.toast) << c.sample;
        EXPECT_EQ(tree.exists("samples/" + std::string(c.rel)), 1) << c.sample;
        std::remove(tree.at("samples/" + std::string(c.rel)).c_str());
    }
}

// A pad with no file of its own is named after the pad; nothing to edit, or
// silence to normalise, is said and leaves the pad and the card as they were.
TEST_F(FileTab, ThePadsOwnNameSilenceAndAnEmptyPad) {
    set_pad(THE_PAD, 100, [](int i) { return i % 2 ? 0.5f : -0.25f; });
    std::snprintf(eng.pads[THE_PAD].name, sizeof eng.pads[THE_PAD].name, "SLICE 1");
    eng.sample[THE_PAD][0] = '\0';
    open_row(REVERSE);
    tap(BTN_A);
    EXPECT_STREQ(eng.sample[THE_PAD], "edits/SLICE_1-001.wav");

    set_pad(THE_PAD, 100, [](int) { return 0.0f; });
    eng.sample[THE_PAD][0] = '\0';
    float* silent = eng.pads[THE_PAD].data;
    tap(BTN_UP);
    tap(BTN_UP);
    tap(BTN_UP);
    tap(BTN_UP);  // NORMALISE
    tap(BTN_A);
    EXPECT_STREQ(toast, "SILENT - NOTHING TO NORMALISE");
    EXPECT_EQ(eng.pads[THE_PAD].data, silent);
    EXPECT_STREQ(eng.sample[THE_PAD], "");

    empty_pad(THE_PAD);
    tap(BTN_A);
    EXPECT_STREQ(toast, "NO SOUND ON THIS PAD");
    EXPECT_EQ(entries("samples/edits"), 1);
}

TEST_F(FileTab, AFullCardSaysCantSaveAndLeavesThePadAndNoFile) {
    open_row(FADE_IN);
    int status = on_a_full_card(4000, [this] {
        tap(BTN_A);
        return std::strcmp(toast, "CAN'T SAVE") == 0 && std::strcmp(eng.sample[THE_PAD], "kick.wav") == 0 &&
                       on_pad() == before && undo_n == 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries("samples/edits"), 0);
}

// L3 opens the tab from the sample list and the edit tab and goes back to the
// one it left; from it L1 and R1 go round the listed tabs and it, R3 to SOUND.
TEST_F(FileTab, L3OpensItAndGoesBack) {
    const struct {
        int from;
        std::vector<int> buttons;
        int want;
    } cases[] = {
        {0, {BTN_L3}, FILE_TAB},
        {1, {BTN_L3}, FILE_TAB},
        {0, {BTN_L3, BTN_L3}, 0},
        {1, {BTN_L3, BTN_L3}, 1},
        {FILE_TAB, {BTN_R1}, 0},
        {FILE_TAB, {BTN_L1}, 1},
        {1, {BTN_L3, BTN_R3}, 2},
        {1, {BTN_L3, BTN_R3, BTN_R3}, 1},
    };
    for (const auto& c : cases) {
        browse_pad = 2;
        pad_tab = c.from;
        for (int b : c.buttons) tap(b);
        EXPECT_EQ(pad_tab, c.want) << c.from << " " << c.buttons.size();
        EXPECT_EQ(browse_pad, 2);
    }
    // The tab's name shows only while it is open.
    browse_pad = 2;
    pad_tab = FILE_TAB;
    frame();
    EXPECT_EQ(pixel(350, 71), RED);     // under FILE, left of the listed names
    EXPECT_NE(pixel(430, 71), RED);     // under SAMPLE
}
