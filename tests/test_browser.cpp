// test_browser.cpp — the pad sheet's sample list over a real samples folder: what
// is listed and in which order, walking in and out, hearing and setting files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stderr_capture.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

// SELECT + the pad's button on the main screen, bank A.
void open_pad(int pad) { tap(SLOT_BTN[pad], {BTN_SELECT}); }

std::vector<std::string> listed(void) {
    std::vector<std::string> out;
    for (int i = 0; i < n_files; i++) out.push_back(files[i]);
    return out;
}

const std::string LONG_120 = std::string(116, 'l') + ".wav";
const std::string LONG_121 = std::string(117, 'l') + ".wav";

class Browser : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tree.dir("samples/kits/808");
        tree.dir("samples/kits/909");
        tree.dir("samples/loops/Drums");
        tree.dir("samples/loops/bass");
        tree.dir("samples/long");
        tree.wav("samples/kits/808/kick.wav");
        tree.wav("samples/kits/808/snare.wav", 882);
        tree.wav("samples/loops/b.WAV");
        tree.wav("samples/loops/A.wav");
        tree.wav("samples/loops/.hidden.wav");
        tree.text("samples/loops/notes.txt", "not a sound\n");
        tree.wav("samples/long/" + LONG_120);
        tree.wav("samples/long/" + LONG_121);
        tree.wav("samples/top.wav");
        tree.text("samples/broken.wav", "RIFF but not really a wave file");
        engine_setup(tree.root().c_str());
    }
    TempTree tree;
};

TEST_F(Browser, FoldersFirstThenFilesWithoutCaseOrHiddenOrOtherFiles) {
    open_pad(0);
    ASSERT_EQ(browse_pad, 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"kits/", "long/", "loops/", "broken.wav", "top.wav"}));
    tap(BTN_DOWN);
    tap(BTN_DOWN);
    tap(BTN_A);  // into loops/
    EXPECT_STREQ(cur_dir, "loops");
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"../", "bass/", "Drums/", "A.wav", "b.WAV"}));
}

// AIFF and FLAC files are listed as WAVs are, and set on a pad the same way
// (what a file holds says how it is read; kick.flac holds WAV frames). A file
// that won't load says why, and the pad keeps its sound.
TEST_F(Browser, AiffAndFlacFilesAreListedBesideWavsAndARefusalSaysWhy) {
    tree.dir("samples/mixed");
    for (const char* f : {"kick.flac", "Snare.AIF", "hat.aiff", "tom.aifc", "rim.wave", ".clap.flac"})
        tree.wav(std::string("samples/mixed/") + f);
    tree.text("samples/mixed/song.mp3", "ID3");
    tree.text("samples/mixed/take.ogg", "OggS");
    tree.text("samples/mixed/flac", "no name before the kind");
    tree.text("samples/mixed/tom.aifc", "FORM");  // cut off after its first word
    tree.text("samples/mixed/hat.aiff", "fLaC, but damaged past its marker");
    open_pad(2);
    cursor = 3;
    tap(BTN_A);  // into mixed/
    ASSERT_STREQ(cur_dir, "mixed");
    EXPECT_EQ(listed(), (std::vector<std::string>{"../", "hat.aiff", "kick.flac", "Snare.AIF", "tom.aifc"}));
    const struct {
        int cursor;
        const char* toast;
        const char* path;
    } cases[] = {
        {1, "CAN'T READ: DAMAGED FLAC", ""},
        {4, "CAN'T READ: NOT A SOUND FILE", ""},
        {2, "SAMPLE SET", "mixed/kick.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        const float* before = eng.pads[2].data;
        open_pad(2);
        ASSERT_STREQ(cur_dir, "mixed");
        cursor = c.cursor;
        tap(BTN_A);
        EXPECT_STREQ(toast, c.toast);
        EXPECT_STREQ(eng.sample[2], c.path);
        if (c.path[0]) {
            EXPECT_STREQ(eng.pads[2].name, "KICK");
        } else {
            EXPECT_EQ(eng.pads[2].data, before);
        }
    }
}

TEST_F(Browser, NamesOver120CharactersAreLeftOut) {
    open_pad(0);
    tap(BTN_DOWN);
    tap(BTN_A);  // into long/
    EXPECT_EQ(listed(), (std::vector<std::string>{"../", LONG_120}));
}

TEST_F(Browser, TheCursorWrapsAndLandingOnAFileHearsIt) {
    std::snprintf(eng.sample[0], sizeof eng.sample[0], "kits/808/kick.wav");
    open_pad(0);
    ASSERT_EQ(listed(), (std::vector<std::string>{"../", "kick.wav", "snare.wav"}));
    tap(BTN_UP);  // onto "../"
    const struct {
        int button, cursor, heard_frames;  // 0: nothing heard
    } moves[] = {
        {BTN_LEFT, 2, 882},   // -10 wraps modulo 3
        {BTN_RIGHT, 0, 0},    // +10 from 2 wraps to 0: the way up is not heard
        {BTN_UP, 2, 882},
        {BTN_DOWN, 0, 0},
        {BTN_DOWN, 1, 441},
    };
    for (const auto& m : moves) {
        voice[N_PADS].on = 0;
        tap(m.button);
        EXPECT_EQ(cursor, m.cursor) << m.button;
        EXPECT_EQ(voice[N_PADS].on, m.heard_frames > 0) << m.button;
        if (m.heard_frames) {
            EXPECT_EQ(preview.len, m.heard_frames) << m.button;
        }
    }
}

TEST_F(Browser, XHearsTheFileUnderTheCursorOnly) {
    open_pad(0);
    const struct {
        int cursor, heard;
    } cases[] = {{0, 0}, {4, 1}};  // kits/ and top.wav
    for (const auto& c : cases) {
        cursor = c.cursor;
        voice[N_PADS].on = 0;
        tap(BTN_X);
        EXPECT_EQ(cursor, c.cursor);
        EXPECT_EQ(voice[N_PADS].on, c.heard) << c.cursor;
    }
}

TEST_F(Browser, ChoosingAFileClosesTheSheetReadOrNot) {
    const struct {
        int cursor;
        const char* toast;
        const char* path;  // on the pad afterwards
        const char* name;
    } cases[] = {
        {3, "CAN'T READ: NOT A SOUND FILE", "", "SNARE"},  // the kit sound stays
        {4, "SAMPLE SET", "top.wav", "TOP"},
    };
    for (const auto& c : cases) {
        open_pad(1);
        cursor = c.cursor;
        tap(BTN_A);
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(browse_pad, -1);
        EXPECT_STREQ(eng.sample[1], c.path);
        EXPECT_STREQ(eng.pads[1].name, c.name);
    }
}

// A file named "nl<line feed>bpm 240.wav" would save as two project lines, the
// second setting the tempo: it is listed, but never set on a pad.
TEST_F(Browser, AFileNameWithALineBreakIsNeverSetOnAPad) {
    tree.wav("samples/kits/808/nl\nbpm 240.wav");
    open_pad(2);
    tap(BTN_A);  // into kits/
    cursor = 1;
    tap(BTN_A);  // into 808/
    ASSERT_EQ(listed(), (std::vector<std::string>{"../", "kick.wav", "nl\nbpm 240.wav", "snare.wav"}));
    cursor = 2;
    tap(BTN_A);
    EXPECT_STREQ(toast, "BAD CHARACTER IN FILE NAME");
    EXPECT_STREQ(eng.sample[2], "");
    EXPECT_STREQ(eng.pads[2].name, "HAT");
    char* text = nullptr;
    int len = 0;
    ASSERT_EQ(engine_save_text(&text, &len), 1);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)).find("bpm 240"), std::string::npos);
    std::free(text);
}

TEST_F(Browser, YGoesUpOntoTheFolderJustLeft) {
    std::snprintf(eng.sample[2], sizeof eng.sample[2], "kits/808/kick.wav");
    open_pad(2);
    ASSERT_STREQ(cur_dir, "kits/808");
    const struct {
        const char* dir;
        const char* under_cursor;
    } ups[] = {
        {"kits", "808/"},
        {"", "kits/"},
        {"", "kits/"},  // at the top Y does nothing
    };
    for (const auto& u : ups) {
        tap(BTN_Y);
        EXPECT_STREQ(cur_dir, u.dir);
        ASSERT_LT(cursor, n_files);
        EXPECT_STREQ(files[cursor], u.under_cursor) << u.dir;
        EXPECT_EQ(browse_pad, 2);
    }
}

TEST_F(Browser, TheSheetOpensOnThePadsOwnFileAndTabUsedLast) {
    for (int tab : {0, 1}) {
        std::snprintf(eng.sample[4], sizeof eng.sample[4], "kits/808/snare.wav");
        pad_tab = tab;
        open_pad(4);
        EXPECT_STREQ(cur_dir, "kits/808");
        ASSERT_LT(cursor, n_files);
        EXPECT_STREQ(files[cursor], "snare.wav");
        EXPECT_EQ(browse_pad, 4);
        EXPECT_EQ(selected, 4);
        EXPECT_EQ(pad_tab, tab);
        EXPECT_EQ(sel_used, 1);
        tap(BTN_B);
        EXPECT_EQ(browse_pad, -1);
    }
}

TEST_F(Browser, AFolderThatHasGoneShowsTheSamplesFolder) {
    // The folder of the pad's own path, and the folder last browsed, both gone.
    std::snprintf(eng.sample[5], sizeof eng.sample[5], "gone/away/kick.wav");
    open_pad(5);
    EXPECT_STREQ(cur_dir, "");
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(n_files, 5);
    tap(BTN_B);

    std::snprintf(eng.sample[6], sizeof eng.sample[6], "kits/909/x.wav");  // an empty folder
    open_pad(6);
    EXPECT_STREQ(cur_dir, "kits/909");
    ASSERT_EQ(listed(), (std::vector<std::string>{"../"}));
    tap(BTN_B);
    std::remove(tree.at("samples/kits/909").c_str());
    open_pad(0);  // no path of its own: opens where the user last browsed
    EXPECT_STREQ(cur_dir, "");
    EXPECT_EQ(n_files, 5);
    EXPECT_EQ(pad_tab, 0);
}

TEST_F(Browser, NoSamplesFolderOpensTheEditTab) {
    engine_setup(tree.at("nowhere").c_str());
    std::snprintf(eng.sample[3], sizeof eng.sample[3], "kits/808/kick.wav");
    open_pad(3);
    EXPECT_EQ(n_files, 0);
    EXPECT_STREQ(cur_dir, "");
    EXPECT_EQ(pad_tab, 1);
    EXPECT_EQ(browse_pad, 3);

    tap(BTN_L1);  // to the empty list: only B and MENU do anything there
    ASSERT_EQ(pad_tab, 0);
    for (int b : {BTN_UP, BTN_LEFT, BTN_X, BTN_A, BTN_Y}) {
        tap(b);
        EXPECT_EQ(browse_pad, 3) << b;
        EXPECT_EQ(cursor, 0) << b;
    }
    tap(BTN_MENU);
    EXPECT_EQ(browse_pad, -1);
}

// A folder with more entries than the list keeps shows the first ones in the
// list's own order, whatever order the system reads them in, and says it is cut.
TEST_F(Browser, AFolderTooBigForTheListShowsItsFirstEntriesAndSaysSo) {
    // Files made in a scrambled order (7919 is prime to their count), so neither
    // the order of making nor its reverse is the sorted one; upper and lower case
    // alternate, which the order ignores. The folders sort first by kind.
    const int n = MAX_FILES + 40;
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%04d.wav", i % 2 ? "hit" : "HIT", i);
        names.push_back(name);
    }
    tree.dir("samples/big/zz");
    tree.dir("samples/big/Aa");
    for (int i = 0; i < n; i++) tree.text("samples/big/" + names[i * 7919 % n], "");

    std::vector<std::string> want = {"../", "Aa/", "zz/"};
    want.insert(want.end(), names.begin(), names.begin() + (MAX_FILES - 3));
    std::snprintf(eng.sample[0], sizeof eng.sample[0], "big/%s", names[5].c_str());
    open_pad(0);
    ASSERT_STREQ(cur_dir, "big");
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(list_cut, 1);
    EXPECT_EQ(cursor, 8);  // the pad's own file, among the entries kept

    tap(BTN_Y);
    EXPECT_EQ(listed(), (std::vector<std::string>{"big/", "kits/", "long/", "loops/", "broken.wav", "top.wav"}));
    EXPECT_EQ(list_cut, 0);
}

// A folder that cannot be opened says so: a toast, a line for the log, and the
// list knows why it is empty.
TEST_F(Browser, AFolderThatWontOpenSaysWhy) {
    const struct {
        const char* name;
        const char* game;      // the game directory, under the tree
        const char* make;      // a file put in the samples folder's place, or ""
        const char* folder;    // the path the line names, under the tree
        int error;
    } cases[] = {
        {"no samples folder", "no-samples", "", "no-samples/samples", ENOENT},
        {"a file in its place", "file-samples", "file-samples/samples", "file-samples/samples", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.dir(c.game);
        if (c.make[0]) tree.text(c.make, "not a folder\n");
        engine_setup(tree.at(c.game).c_str());
        reset_ui_state();
        StderrCapture log;
        open_pad(2);
        EXPECT_EQ(log.lines("samples:"), std::vector<std::string>{"samples: cannot open " + tree.at(c.folder) + ": " +
                                                                  std::strerror(c.error)});
        EXPECT_STREQ(toast, "CAN'T OPEN SAMPLES FOLDER");
        EXPECT_EQ(list_error, c.error);
        EXPECT_EQ(n_files, 0);
        EXPECT_EQ(browse_pad, 2);
        EXPECT_EQ(pad_tab, 1);
    }
}

TEST_F(Browser, AFolderGoneWhileBrowsingSaysWhy) {
    open_pad(0);
    tap(BTN_A);  // into kits/
    ASSERT_EQ(listed(), (std::vector<std::string>{"../", "808/", "909/"}));
    std::remove(tree.at("samples/kits/909").c_str());
    tap(BTN_DOWN);
    tap(BTN_DOWN);
    StderrCapture log;
    tap(BTN_A);  // into 909/, which has gone
    EXPECT_EQ(log.lines("samples:"),
              std::vector<std::string>{"samples: cannot open " + tree.at("samples/kits/909") + ": " +
                                       std::strerror(ENOENT)});
    EXPECT_STREQ(toast, "CAN'T OPEN FOLDER");
    EXPECT_EQ(list_error, ENOENT);
    EXPECT_EQ(n_files, 0);
    tap(BTN_B);

    // Opening the sheet again falls back to the samples folder, without a word.
    toast[0] = '\0';
    StderrCapture quiet;
    open_pad(0);
    EXPECT_STREQ(cur_dir, "");
    EXPECT_EQ(list_error, 0);
    EXPECT_EQ(quiet.lines("samples:"), std::vector<std::string>{});
    EXPECT_STREQ(toast, "");
}

}  // namespace
