// test_midi_file_ui.cpp — R1 in the projects overlay: the MIDI file under its
// next free name in samples/bounces, its progress line, B cancelling it, a full
// card; and the renderer's --midi writing the handheld's file byte for byte.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

class MidiFileUi : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        engine_setup(tree.root().c_str());
        a_song();
        tap(BTN_START, {BTN_R1});
        ASSERT_EQ(proj_open, 1);
    }
    void TearDown() override {
        bounce_stop();
        UiTest::TearDown();
    }
    // Kick, snare and hat with swing, a ratchet, a nudge and a chance step, two
    // bars, and an FM-1 note.
    void a_song(void) {
        eng.bpm = 104;
        eng.swing = 58;
        engine_set_bars(2);
        std::memset(eng.work.grid, 0, sizeof eng.work.grid);
        for (int s = 0; s < 32; s += 4) eng.work.grid[0][s] = 1;
        for (int s = 4; s < 32; s += 8) eng.work.grid[1][s] = 1;
        for (int s = 0; s < 32; s += 2) eng.work.grid[2][s] = 1;
        step_detail_make(&eng.work.detail[1][12], 120, 100, 1, 1, 3, 0, 0);
        step_detail_make(&eng.work.detail[2][6], 90, 40, 1, 1, 1, -5, 0);
        eng.work.fm_grid[0][0] = FmNote{48, 100, 8};
    }
    // The main loop's frames until the job has ended.
    void finish(void) {
        for (int i = 0; i < 100000 && bounce_running; i++) bounce_frame();
    }
    long files_in(const std::string& rel) {
        if (!tree.exists(rel)) return 0;
        return std::distance(std::filesystem::directory_iterator(tree.at(rel)), {});
    }
    // Pixels of `s` at (x, y), scale 1, that disagree with the font in `colour`.
    int text_misses(int x, int y, int colour, const char* s) const {
        int misses = 0;
        for (int c = 0; s[c]; c++) {
            const unsigned char* g = FONT[s[c] - 32];
            for (int i = 0; i < 5; i++)
                for (int j = 0; j < 7; j++) {
                    bool lit = g[i] >> j & 1;
                    if (lit != (pixel(x + 6 * c + i, y + j) == colour)) misses++;
                }
        }
        return misses;
    }
    TempTree tree;
};

// The first free number from 001, beside the bounces, the folder made when
// missing; the overlay stays open and says the name.
TEST_F(MidiFileUi, R1WritesTheNextFreeName) {
    const struct {
        std::vector<const char*> there;
        const char* made;
    } cases[] = {
        {{}, "song-001.mid"},
        {{"song-001.mid", "bounce-001.wav"}, "song-002.mid"},
        {{"song-002.mid"}, "song-001.mid"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree.at("samples/bounces"));
        if (!c.there.empty()) tree.dir("samples/bounces");
        for (const char* f : c.there) tree.text(std::string("samples/bounces/") + f, "x");
        tap(BTN_R1);
        ASSERT_EQ(bounce_running, 1);
        EXPECT_EQ(midi_running, 1);
        finish();
        EXPECT_EQ(midi_running, 0);
        std::string made = std::string("samples/bounces/") + c.made;
        ASSERT_TRUE(tree.exists(made)) << c.made;
        EXPECT_EQ(slurp(tree.at(made)).compare(0, 4, "MThd"), 0);
        EXPECT_EQ(files_in("samples/bounces"), static_cast<long>(c.there.size()) + 1) << c.made;
        EXPECT_EQ(std::string(toast), std::string("SAVED ") + c.made);
        EXPECT_EQ(proj_open, 1);
    }
}

// The line under the bar tells the MIDI file from a bounce; only B does
// anything meanwhile, and it leaves no file and the session as it was.
TEST_F(MidiFileUi, BCancelsAndTheOtherButtonsWait) {
    engine_set_bars(4);
    std::string before = project_text_now();
    tap(BTN_R1);
    ASSERT_EQ(bounce_running, 1);
    ASSERT_EQ(engine_midi_step(), 1);
    frame();
    int done = static_cast<int>(engine_midi_progress() * 100);
    ASSERT_GT(done, 0);
    char want[40];
    std::snprintf(want, sizeof want, "MIDI FILE %d%%   B CANCEL", done);
    EXPECT_EQ(text_misses(80, 400, MUTED, want), 0) << want;
    EXPECT_EQ(pixel(83, 365), RED) << "the bar has begun to fill";
    for (int b : {BTN_X, BTN_A, BTN_Y, BTN_R1, BTN_START, BTN_MENU, BTN_DOWN}) {
        tap(b);
        EXPECT_EQ(midi_running, 1);
        EXPECT_EQ(proj_open, 1);
    }
    EXPECT_EQ(proj_cursor, 0);
    EXPECT_EQ(files_in("projects"), 0) << "X saved nothing";
    tap(BTN_B);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_EQ(midi_running, 0);
    EXPECT_STREQ(toast, "MIDI FILE CANCELLED");
    EXPECT_EQ(files_in("samples/bounces"), 0) << "no file and no temporary one";
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(eng.playing, 0);
    tap(BTN_B);
    EXPECT_EQ(proj_open, 0) << "B closes the overlay again once the job is gone";
}

// A full card says CAN'T SAVE, tells why on standard error, and leaves nothing.
TEST_F(MidiFileUi, AFullCardSaysCantSave) {
    std::string file = tree.at("samples/bounces/song-001.mid");
    int status = on_a_full_card(60, [&] {
        // Standard error into a pipe: a file would be held to the card's limit too.
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], 2) < 0) return 2;
        tap(BTN_R1);
        finish();
        close(2);
        close(fds[1]);
        char buf[512];
        ssize_t n = read(fds[0], buf, sizeof buf);
        std::string err(buf, n > 0 ? static_cast<size_t>(n) : 0);
        int said = err == "midi file: can't save " + file + ": " + std::strerror(EFBIG) + "\n";
        return std::strcmp(toast, "CAN'T SAVE") == 0 && !bounce_running && !midi_running && said ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(files_in("samples/bounces"), 0);
}

TEST_F(MidiFileUi, AFolderInUseGetsNoFile) {
    folder_busy = 1;
    tap(BTN_R1);
    EXPECT_EQ(bounce_running, 0);
    EXPECT_STREQ(toast, "FOLDER IN USE - CAN'T SAVE");
    EXPECT_EQ(files_in("samples/bounces"), 0);
}

// The renderer's --midi of a saved project is the file R1 makes of it loaded.
TEST_F(MidiFileUi, TheRenderersFileIsTheHandheldsByteForByte) {
    std::string project = tree.at("song.txt");
    tap(BTN_B);
    ASSERT_EQ(engine_save(project.c_str()), 1);
    ASSERT_EQ(engine_load(project.c_str()), 1);
    tap(BTN_START, {BTN_R1});
    tap(BTN_R1);
    finish();
    std::string handheld = slurp(tree.at("samples/bounces/song-001.mid"));
    ASSERT_GT(handheld.size(), 100u);
    std::string rendered = tree.at("rendered.mid");
    std::string cmd = std::string(TUMBLE_RENDER) + " --game " + tree.root() + " --project " + project + " --midi " +
                      rendered;
    int rc = std::system((cmd + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    EXPECT_TRUE(slurp(rendered) == handheld);
    // Like --bounce, it takes no option of a render's own.
    for (const char* extra : {" --seconds 2", " --bpm 100", " out.wav", " --bounce b.wav"}) {
        rc = std::system((cmd + extra + " 2>/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << extra;
    }
    // A file it cannot write, and no file at all, fail without leaving one.
    for (const char* args : {" --midi /nonexistent-dir/song.mid", " --midi"}) {
        rc = std::system((std::string(TUMBLE_RENDER) + args + " 2>/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << args;
    }
}

}  // namespace
