// test_saving.cpp — the project file's saves as the user meets them: a failed save
// says so and a quit waits for it, a project that could not be read is never
// overwritten, a second program on the same folder writes nothing, and a game
// directory that is not there is made.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stderr_capture.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

uint32_t clock_ms = 0;
uint32_t test_clock(void) { return clock_ms; }

int exists(const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0;
}

class Saving : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        engine_setup(tree.root().c_str());
        use_pattern(tree.at("pattern.txt"));
        std::snprintf(proj_dir, sizeof proj_dir, "%s", tree.at("projects").c_str());
        ui_ticks = test_clock;
        clock_ms = 0;
        autosave_reset();
    }
    void TearDown() override {
        ui_ticks = SDL_GetTicks;
        pattern_path = "pattern.txt";
        std::snprintf(proj_dir, sizeof proj_dir, "projects");
        autosave_stop();
        UiTest::TearDown();
    }
    void use_pattern(const std::string& file) {
        std::snprintf(project_file, sizeof project_file, "%s", file.c_str());
        pattern_path = project_file;
    }
    // One autosave 20 s after the last.
    void autosave_later(void) {
        clock_ms += 20001;
        autosave();
    }
    TempTree tree;
    char project_file[512];  // where pattern_path points
};

TEST_F(Saving, AFailedSaveSaysWhyAndAQuitWaitsForIt) {
    // The folder the project goes into is gone (the card was pulled and put back
    // without it): stop, autosave and quit each fail, and each says so.
    use_pattern(tree.at("gone/pattern.txt"));
    std::string reason = "project: can't save " + tree.at("gone/pattern.txt") + ": " + std::strerror(ENOENT);
    {
        StderrCapture err;
        tap(BTN_START);
        tap(BTN_START);  // stopping saves
        EXPECT_STREQ(toast, "CAN'T SAVE");
        toast[0] = '\0';
        autosave_later();
        EXPECT_STREQ(toast, "CAN'T SAVE");
        toast[0] = '\0';
        EXPECT_EQ(err.lines("project: "), (std::vector<std::string>{reason, reason}));
    }

    // The first quit stays open with the toast; the help page it came from
    // stays up, and START there again quits whatever the card says.
    tap(BTN_MENU);
    {
        StderrCapture err;
        tap(BTN_START);
        EXPECT_EQ(running, 0);
        EXPECT_EQ(shell_may_quit(), 0);
        EXPECT_EQ(running, 1);
        EXPECT_EQ(help_open, 0);
        EXPECT_STREQ(toast, "CAN'T SAVE");
        EXPECT_EQ(err.lines("project: ").size(), 1u);
    }
    tap(BTN_START);
    EXPECT_EQ(shell_may_quit(), 1);

    // The card is writable again: the next autosave saves, as ever.
    tree.dir("gone");
    autosave_later();
    EXPECT_NE(slurp(tree.at("gone/pattern.txt")).find("bpm 92\n"), std::string::npos);
}

TEST_F(Saving, AQuitWhoseSaveWorksGoesAtOnce) {
    EXPECT_EQ(shell_may_quit(), 1);
    EXPECT_NE(slurp(tree.at("pattern.txt")).find("bpm 92\n"), std::string::npos);
}

// The project file is there but can't be read. The start project plays, and
// neither autosave, stop nor quit ever puts it over the file; the slots still save.
TEST_F(Saving, AProjectThatCannotBeReadIsNeverOverwritten) {
    const struct {
        const char* what;
        void (*make)(const std::string& file);
    } cases[] = {
        {"a folder in its place", [](const std::string& file) { mkdir(file.c_str(), 0755); }},
        // Reading this file fails with an I/O error, as a failing card does.
        {"an I/O error", [](const std::string& file) { ASSERT_EQ(symlink("/proc/self/mem", file.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree game;
        use_pattern(game.at("pattern.txt"));
        std::snprintf(proj_dir, sizeof proj_dir, "%s", game.at("projects").c_str());
        reset_ui_state();
        c.make(game.at("pattern.txt"));
        struct stat before;
        ASSERT_EQ(lstat(game.at("pattern.txt").c_str(), &before), 0);

        eng.bpm = 111;
        StderrCapture err;
        shell_load_project(game.root().c_str());
        EXPECT_EQ(project_unread, 1);
        EXPECT_STREQ(toast, "CAN'T READ THE PROJECT - SAVE TO A SLOT");
        std::vector<std::string> said = err.lines("project: ");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("project: can't read " + game.at("pattern.txt") + ": ", 0), 0u) << said[0];
        EXPECT_EQ(eng.bpm, 111);  // what was there plays on

        eng.bpm = 130;
        autosave_later();
        tap(BTN_START);
        tap(BTN_START);
        EXPECT_EQ(shell_may_quit(), 1);  // nothing to wait for: the user was told
        struct stat after;
        ASSERT_EQ(lstat(game.at("pattern.txt").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);

        tap(BTN_START, {BTN_R1});
        tap(BTN_X);
        EXPECT_STREQ(toast, "SAVED");
        EXPECT_NE(slurp(game.at("projects/01.txt")).find("bpm 130\n"), std::string::npos);
    }
}

TEST_F(Saving, OneProgramAtATimeHoldsTheFolder) {
    int first = take_folder_lock(tree.root().c_str());
    ASSERT_GE(first, 0);
    EXPECT_EQ(take_folder_lock(tree.root().c_str()), -2);
    close(first);
    int again = take_folder_lock(tree.root().c_str());
    EXPECT_GE(again, 0);
    close(again);
    // A folder that can't hold the lock file: no lock, and the saves will say why.
    EXPECT_EQ(take_folder_lock(tree.at("none").c_str()), -1);
}

// The second program on a folder plays, but never writes the project, a slot or a take.
TEST_F(Saving, ASecondProgramOnTheFolderWritesNothing) {
    folder_busy = 1;
    {
        StderrCapture err;
        shell_load_project(tree.root().c_str());
        EXPECT_STREQ(toast, "FOLDER IN USE - NOTHING WILL BE SAVED");
        std::vector<std::string> said = err.lines("project: ");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("another Tumble Drum is using " + tree.root()), std::string::npos) << said[0];
    }
    eng.bpm = 140;
    autosave_later();
    tap(BTN_START);
    tap(BTN_START);
    EXPECT_EQ(shell_may_quit(), 1);
    EXPECT_FALSE(exists(tree.at("pattern.txt")));

    tap(BTN_START, {BTN_R1});
    tap(BTN_X);
    EXPECT_STREQ(toast, "FOLDER IN USE - CAN'T SAVE");
    EXPECT_FALSE(exists(tree.at("projects")));

    fm_take_done();
    EXPECT_STREQ(toast, "FOLDER IN USE - TAKE NOT SAVED");
    EXPECT_FALSE(exists(tree.at("samples/fm1")));
}

TEST_F(Saving, SamplesTheProjectCouldNotLoadAreToldOnce) {
    tree.dir("samples");
    tree.text("samples/notes.wav", "not a sound");
    tree.text("pattern.txt", "sample 3 gone/missing.wav\nsample 4 notes.wav\nsample 5 gone/too.wav\n");
    StderrCapture err;
    shell_load_project(tree.root().c_str());
    EXPECT_STREQ(toast, "3 SAMPLES NOT LOADED");
    EXPECT_EQ(err.lines("samples: "), (std::vector<std::string>{"samples: missing gone/missing.wav",
                                                                "samples: can't read notes.wav",
                                                                "samples: missing gone/too.wav"}));

    tree.text("pattern.txt", "sample 3 gone/missing.wav\n");
    reset_ui_state();
    shell_load_project(tree.root().c_str());
    EXPECT_STREQ(toast, "1 SAMPLE MISSING");

    // A slot says it with its own toast.
    tree.dir("projects");
    tree.text("projects/02.txt", "sample 1 a.wav\nsample 2 b.wav\n");
    tap(BTN_START, {BTN_R1});
    tap(BTN_DOWN);
    tap(BTN_A);
    EXPECT_STREQ(toast, "LOADED - 2 SAMPLES MISSING");
}

TEST_F(Saving, AGameDirectoryThatIsNotThereIsMadeWithItsParents) {
    StderrCapture err;
    EXPECT_EQ(make_game_dir(tree.at("new/deeper/game").c_str()), 1);
    struct stat st;
    EXPECT_EQ(stat(tree.at("new/deeper/game").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(make_game_dir(tree.at("new/deeper/game").c_str()), 1);  // there already: nothing said
    tree.text("file", "");
    EXPECT_EQ(make_game_dir(tree.at("file/game").c_str()), 0);
    EXPECT_EQ(err.lines("project: "),
              (std::vector<std::string>{"project: made the game directory " + tree.at("new/deeper/game"),
                                        "project: can't make the game directory " + tree.at("file/game") + ": " +
                                            std::strerror(ENOTDIR)}));
}

}  // namespace
