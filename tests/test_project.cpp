// test_project.cpp — the project text written exactly, read back with every
// repair, and stored so that neither bad files, failed writes nor power cuts
// lose a user's work.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"
#include "main/ui.h"

namespace {

class Project : public EngineTest {
protected:
    // Tables of cases call SetUp again for each: each gets a fresh folder.
    void SetUp() override {
        EngineTest::SetUp();
        tree = std::make_unique<TempTree>();
        dir = tree->root();
    }
    void TearDown() override {
        tree.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<TempTree> tree;
    std::string dir;
};

std::string text_of_project(void) {
    char* text = nullptr;
    int len = 0;
    EXPECT_EQ(engine_save_text(&text, &len), 1);
    std::string s(text ? text : "", static_cast<size_t>(len));
    std::free(text);
    return s;
}

void spit(const std::string& file, const std::string& text) {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

const char* const FRESH =
    "swing 50\nfxb 0.50\nbpm 92\nfx 0 0.50\nbars 1\n"
    "fmch 1\nfmmute 0\nfmdest 0\nroute 0\ningain 2.00\nposync 0\ncurrent 1\nsongmode 0\nsong 1\n"
    "pattern 1 1\n"
    "x.....x...x.....\n....x.......x...\nx.x.x.x.x.x.x.xx\n"
    "................\n................\n................\n................\n................\n"
    "................\n................\n................\n................\n................\n"
    "................\n................\n................\n";

TEST_F(Project, AFreshStartSavesTheseLinesExactly) { EXPECT_EQ(text_of_project(), FRESH); }

// Patterns of every length, FM-1 notes, mutes, pad settings, slices, song mode.
void rich_project(void) {
    eng.bpm = 133;
    eng.swing = 62;
    eng.fx = 17;
    eng.fx_x = 0.25f;
    eng.fx_y = 0.75f;
    eng.mute[3] = eng.mute[12] = 1;
    eng.pads[3].vol = 1.5f;
    eng.pads[5].pitch = -7;
    eng.pads[5].reverse = 1;
    eng.pads[9].start = 0.125f;
    eng.pads[9].end = 0.25f;
    std::snprintf(eng.pads[9].name, sizeof eng.pads[9].name, "SLICE 2");
    empty_pad(14);
    eng.fm_ch = 9;
    eng.fm_mute = 1;
    eng.fm_dest = 4;
    eng.route = 1;
    eng.in_gain = 3.25f;
    eng.po_sync = 2;
    for (int p = 0; p < 8; p++) {
        switch_pattern(p);
        engine_set_bars(p % 4 + 1);
        for (int t = 0; t < 16; t++)
            for (int s = 0; s < eng.work.len; s++) eng.work.grid[t][s] = (s * 7 + t * 3 + p) % 5 == 0;
        eng.work.fm_grid[p][0] = FmNote{static_cast<uint8_t>(48 + p), static_cast<uint8_t>(90 + p), 3};
        eng.work.fm_grid[p][1] = FmNote{static_cast<uint8_t>(60 + p), 127, 64};
    }
    switch_pattern(5);
    eng.song_mode = 1;
    eng.song_len = 5;
    const int parts[5] = {5, 0, 7, 7, 2};
    for (int i = 0; i < 5; i++) eng.song[i] = parts[i];
}

TEST_F(Project, ARichProjectSavesLoadsAndSavesToTheSameBytes) {
    rich_project();
    std::string first = text_of_project();
    std::string file = dir + "/rich.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    EXPECT_EQ(slurp(file), first);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_EQ(eng.current, 5);
    EXPECT_EQ(eng.work.len, 32);
    EXPECT_EQ(eng.work.fm_grid[5][0].note, 53);
    EXPECT_STREQ(eng.pads[9].name, "SLICE 2");
    EXPECT_STREQ(eng.pads[14].name, "EMPTY");
    EXPECT_EQ(eng.pads[5].reverse, 1);
    EXPECT_EQ(text_of_project(), first);
}

// The pad sheet steps settings in single precision: a volume taken up a step and
// back down is 0.99999994, which a pad line would give as "1.00". Written, that
// line says nothing, the next load drops it, and the project would not save to
// the same text after a restart (nor would the autosave stay quiet).
TEST_F(Project, ASettingSteppedBackToItsDefaultWritesNoPadLine) {
    float vol = 1.0f;
    vol += 0.05f;
    vol -= 0.05f;
    ASSERT_NE(vol, 1.0f);
    eng.pads[2].vol = vol;
    std::string first = text_of_project();
    EXPECT_EQ(first, FRESH);
    std::string file = dir + "/stepped.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_EQ(text_of_project(), first);

    eng.pads[2].vol = 1.05f;  // a step that shows is still written
    EXPECT_NE(text_of_project().find("pad 3 0.00000 1.00000 1.05 0 0\n"), std::string::npos);
}

// Steps with detail in several patterns and tracks, one of them on the last
// step of a 4-bar pattern.
void detailed_steps(void) {
    const struct {
        int pat, track, step, v[7];
    } steps[] = {
        {0, 0, 0, {127, 100, 1, 1, 1, 0, 0}},  {0, 2, 4, {100, 35, 1, 1, 1, 0, 0}},
        {0, 1, 12, {100, 100, 2, 4, 1, 0, 0}}, {2, 15, 63, {1, 1, 8, 8, 4, -11, -24}},
        {1, 7, 9, {64, 80, 1, 2, 3, 5, 12}},   {1, 7, 10, {100, 100, 1, 1, 1, 11, 24}},
    };
    eng.pat[1].len = 16;
    eng.pat[2].len = 64;
    for (const auto& st : steps) {
        Pattern& pat = st.pat == 0 ? eng.work : eng.pat[st.pat];
        pat.grid[st.track][st.step] = 1;
        ASSERT_TRUE(step_detail_make(&pat.detail[st.track][st.step], st.v[0], st.v[1], st.v[2], st.v[3], st.v[4],
                                     st.v[5], st.v[6]));
    }
}

TEST_F(Project, StepDetailSavesAfterEverythingElseAndComesBackTheSame) {
    detailed_steps();
    std::string first = text_of_project();
    // One line per step with detail, last of all, pattern by pattern and track by track.
    const char* const LINES =
        "step 1 1 1 127 100 1 1 1 0 0\n"
        "step 1 2 13 100 100 2 4 1 0 0\n"
        "step 1 3 5 100 35 1 1 1 0 0\n"
        "step 2 8 10 64 80 1 2 3 5 12\n"
        "step 2 8 11 100 100 1 1 1 11 24\n"
        "step 3 16 64 1 1 8 8 4 -11 -24\n";
    ASSERT_GE(first.size(), std::strlen(LINES));
    EXPECT_EQ(first.substr(first.size() - std::strlen(LINES)), LINES);

    std::string file = dir + "/detail.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_EQ(step_velocity(eng.work.detail[0][0]), 127);
    EXPECT_EQ(eng.pat[2].detail[15][63].pitch, -24);
    EXPECT_EQ(text_of_project(), first);

    // Without the detail (as a build that knows no step lines reads them: an
    // unknown word, past the last pattern's rows) every hit is still there.
    std::string old = first;
    for (size_t at = old.find("step "); at != std::string::npos; at = old.find("step ", at + 2)) old[at] = 'z';
    spit(file, old);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    std::string plain = text_of_project();
    EXPECT_EQ(plain, first.substr(0, first.size() - std::strlen(LINES)));
    EXPECT_EQ(eng.pat[2].grid[15][63], 1);
}

TEST_F(Project, AStepLineIsTakenWholeOrNotAtAll) {
    const struct {
        const char* line;
        bool taken;
    } cases[] = {
        {"step 1 1 1 90 50 1 2 2 -3 5", true},
        {"step 1 1 1 1 1 8 8 4 -11 -24", true},
        {"step 1 1 1 127 100 1 1 1 11 24", true},
        {"step 1 1 1 128 100 1 1 1 0 0", false},    // a velocity too high is a typo, not an accent
        {"step 1 1 1 0 100 1 1 1 0 0", false},
        {"step 1 1 1 100 0 1 1 1 0 0", false},
        {"step 1 1 1 100 101 1 1 1 0 0", false},
        {"step 1 1 1 100 100 3 2 1 0 0", false},    // A past B
        {"step 1 1 1 100 100 0 1 1 0 0", false},
        {"step 1 1 1 100 100 1 9 1 0 0", false},
        {"step 1 1 1 100 100 1 1 5 0 0", false},
        {"step 1 1 1 100 100 1 1 0 0 0", false},
        {"step 1 1 1 100 100 1 1 1 12 0", false},
        {"step 1 1 1 100 100 1 1 1 -12 0", false},
        {"step 1 1 1 100 100 1 1 1 0 25", false},
        {"step 1 1 1 100 100 1 1 1 0", false},      // ten fields
        {"step 1 1 2 90 50 1 2 2 -3 5", false},     // a step that is not set
        {"step 1 1 17 90 50 1 2 2 -3 5", false},    // past the pattern's length
        {"step 1 17 1 90 50 1 2 2 -3 5", false},
        {"step 4 1 1 90 50 1 2 2 -3 5", false},     // a pattern not in the file
        {"step 9 1 1 90 50 1 2 2 -3 5", false},
        {"step 1 1 1 90 x 1 2 2 -3 5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        std::string file = dir + "/edited.txt";
        spit(file, std::string(FRESH) + c.line + "\n");
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(!step_plain(eng.work.detail[0][0]), c.taken);
        for (int s = 1; s < N_STEPS; s++) EXPECT_TRUE(step_plain(eng.work.detail[0][s])) << s;
        // Every hit is as the rows say, whatever the line.
        EXPECT_EQ(text_of_project().substr(0, std::strlen(FRESH)), FRESH);
    }
}

TEST_F(Project, ARowReadAgainAfterItsStepLinesLeavesNoDetailUnderAnUnsetStep) {
    std::string file = dir + "/twice.txt";
    spit(file, std::string(FRESH) + "step 1 1 1 90 50 1 2 2 -3 5\npattern 1 1\n" +
                   std::string(16, '.') + "\n");
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_EQ(eng.work.grid[0][0], 0);
    EXPECT_TRUE(step_plain(eng.work.detail[0][0]));
}

TEST_F(Project, HandEditedLinesAreReadWithTheirRepairs) {
    struct Case {
        const char* what;
        const char* text;
        void (*check)(void);
    } cases[] = {
        {"windows line ends", "bpm 120\r\nswing 58\r\npattern 1 1\r\nx.x.x.x.x.x.x.x.\r\n", [] {
             EXPECT_EQ(eng.bpm, 120);
             EXPECT_EQ(eng.swing, 58);
             EXPECT_EQ(eng.work.grid[0][0], 1);
             EXPECT_EQ(eng.work.grid[0][14], 1);
             EXPECT_EQ(eng.work.grid[0][15], 0);
         }},
        {"out of range repairs", "bpm 20\nswing 80\nfx 30 0.5\nroute 7\nposync 9\nfmdest 17\nfmch 0\n", [] {
             EXPECT_EQ(eng.bpm, 92);
             EXPECT_EQ(eng.swing, 50);
             EXPECT_EQ(eng.fx, 0);
             EXPECT_EQ(eng.route, 0);
             EXPECT_EQ(eng.po_sync, 0);
             EXPECT_EQ(eng.fm_dest, -1);
             EXPECT_EQ(eng.fm_ch, 0);
         }},
        {"negative fx and NaN controls", "fx -3 nan\nfxb inf\ningain nan\n", [] {
             EXPECT_EQ(eng.fx, 0);
             EXPECT_EQ(eng.fx_x, 0.5f);
             EXPECT_EQ(eng.fx_y, 1.0f);
             EXPECT_EQ(eng.in_gain, 2.0f);
         }},
        {"fx with only a number", "fx 4\n", [] { EXPECT_EQ(eng.fx, 4); }},
        {"pad lines", "pad 2 0.25 0.5 9 40 3\npad 3 0.6 0.5 1 0 0\npad 4 nan 1 1 0 0\npad 5 0 1 nan 2 0\n"
                      "pad 17 0 0.5 1 0 0\npad 6 -0.1 0.5 1 0 0\n", [] {
             EXPECT_EQ(eng.pads[1].start, 0.25f);
             EXPECT_EQ(eng.pads[1].vol, 2.0f);
             EXPECT_EQ(eng.pads[1].pitch, 24);
             EXPECT_EQ(eng.pads[1].reverse, 1);
             EXPECT_STREQ(eng.pads[1].name, "SLICE 2");
             for (int p : {2, 3, 4, 5}) {
                 EXPECT_EQ(eng.pads[p].start, 0.0f) << p;
                 EXPECT_EQ(eng.pads[p].vol, 1.0f) << p;
             }
         }},
        // Settings finer than the file keeps are taken as the next save writes them,
        // so they load back the same: not a pad line that saves as an empty slice
        // (and is dropped, with its pitch, by the next load) or as plain settings.
        {"pad settings finer than the file keeps", "pad 2 0.123456 0.1234565 1 5 1\npad 3 0.000001 1 0.995 0 0\n"
                                                    "pad 4 0.25 0.5000004 1.004 3 0\n", [] {
             EXPECT_EQ(eng.pads[1].start, 0.0f);
             EXPECT_EQ(eng.pads[1].pitch, 0);
             EXPECT_EQ(eng.pads[2].start, 0.0f);
             EXPECT_EQ(eng.pads[2].vol, 1.0f);
             EXPECT_EQ(eng.pads[3].end, 0.5f);
             EXPECT_EQ(eng.pads[3].vol, 1.0f);
             EXPECT_EQ(eng.pads[3].pitch, 3);
         }},
        {"songs", "song 1 9 3 0 x 4\n", [] {
             EXPECT_EQ(eng.song_len, 2);
             EXPECT_EQ(eng.song[0], 0);
             EXPECT_EQ(eng.song[1], 2);
         }},
        {"a song of 40 parts keeps 32", "song 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8\n",
         [] {
             EXPECT_EQ(eng.song_len, 32);
             EXPECT_EQ(eng.song[31], 7);
         }},
        {"a song of nothing valid", "song 9 0\n", [] { EXPECT_EQ(eng.song_len, 1); }},
        {"rows without a pattern line", "bars 2\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", [] {
             EXPECT_EQ(eng.work.len, 32);
             EXPECT_EQ(eng.work.grid[0][31], 1);
         }},
        {"patterns 0 and 9 keep their rows away from A",
         "pattern 1 1\nxxxxxxxxxxxxxxxx\npattern 0 1\n................\npattern 9 2\n................................\n",
         [] {
             EXPECT_EQ(eng.pat[0].len, 16);
             EXPECT_EQ(eng.work.grid[0][5], 1);
             EXPECT_EQ(eng.work.grid[1][5], 0);
         }},
        {"rows longer and shorter than the pattern", "pattern 2 1\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nx...............\nxx\n"
                                                   "current 2\n",
         [] {
             EXPECT_EQ(eng.current, 1);
             EXPECT_EQ(eng.work.len, 16);
             EXPECT_EQ(eng.work.grid[0][20], 1);  // kept, never played: growing the loop overwrites it
             EXPECT_EQ(eng.work.grid[1][0], 1);
             EXPECT_EQ(eng.work.grid[2][0], 0);  // too short to be a row
         }},
        {"a current pattern that does not exist", "pattern 1 1\ncurrent 5\n", [] { EXPECT_EQ(eng.current, 0); }},
        {"fm lines", "pattern 1 1\nfm 1 1 60 0 0\nfm 1 1 61 200 99\nfm 1 1 62 1 1\nfm 1 1 63 1 1\nfm 1 1 64 1 1\nfm 9 1 60 1 1\n",
         [] {
             EXPECT_EQ(eng.work.fm_grid[0][0].vel, 100);
             EXPECT_EQ(eng.work.fm_grid[0][0].len, 1);
             EXPECT_EQ(eng.work.fm_grid[0][1].vel, 100);
             EXPECT_EQ(eng.work.fm_grid[0][1].len, 64);
             EXPECT_EQ(eng.work.fm_grid[0][3].note, 63);  // the fifth note finds no slot
         }},
        {"mutes, empties and flags", "mute 3\nmute 17\nempty 4\nempty 0\nfmmute 5\nsongmode 9\n", [] {
             EXPECT_EQ(eng.mute[2], 1);
             EXPECT_EQ(eng.pads[3].data, nullptr);
             EXPECT_EQ(eng.fm_mute, 1);
             EXPECT_EQ(eng.song_mode, 1);
         }},
        {"samples that cannot be loaded keep the kit and their paths",
         "sample 1 missing.wav\nsample 2 .\nsample 3 notes.txt\nsample 0 x.wav\nsample 4 \n", [] {
             EXPECT_STREQ(eng.pads[0].name, "KICK");
             EXPECT_STREQ(eng.sample[0], "missing.wav");
             EXPECT_EQ(engine_sample_missing(0), 1);
             EXPECT_STREQ(eng.pads[1].name, "SNARE");
             EXPECT_STREQ(eng.sample[3], "");  // no name, nothing to keep
         }},
        {"empty", "", [] {
             EXPECT_EQ(eng.work.len, 16);
             EXPECT_EQ(eng.pat[0].len, 16);
             EXPECT_EQ(eng.work.grid[0][0], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string file = dir + "/hand.txt";
        spit(file, c.text);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        c.check();
        // Whatever came in, the next save loads back to the same project.
        std::string saved = text_of_project();
        ASSERT_EQ(engine_save(file.c_str()), 1);
        engine_setup(nullptr);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(text_of_project(), saved);
    }
}

// Long lines, binary garbage and everything odd at once: no crash, nothing that
// is not a number reaches the mixer, and the next save is stable.
TEST_F(Project, DamagedFilesNeverCrashOrLeakNaN) {
    std::string garbage;
    std::srand(7);
    for (int i = 0; i < 20000; i++) garbage += static_cast<char>(std::rand() % 256);
    std::string long_line = "sample 1 " + std::string(10000, 'a') + ".wav\n" + std::string(10000, 'x') + "\n";
    std::string odd = "pad 1 0 1 inf 99999999999 1\nbpm 99999999999999999999\nfx 2147483647 -inf\nsong " +
                      std::string(5000, '1') + "\n";
    for (const std::string& text : {garbage, long_line, odd, garbage + long_line + odd}) {
        SetUp();
        std::string file = dir + "/bad.txt";
        spit(file, text);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_TRUE(std::isfinite(eng.fx_x) && std::isfinite(eng.fx_y) && std::isfinite(eng.in_gain));
        for (const Pad& p : eng.pads) EXPECT_TRUE(std::isfinite(p.vol) && std::isfinite(p.start) && std::isfinite(p.end));
        EXPECT_TRUE(eng.work.len == 16 || eng.work.len == 32 || eng.work.len == 48 || eng.work.len == 64);
        EXPECT_GE(eng.fx, 0);
        EXPECT_LT(eng.fx, N_FX);
        engine_toggle_play();
        std::vector<int16_t> out = render(20000);
        std::string saved = text_of_project();
        ASSERT_EQ(engine_save(file.c_str()), 1);
        engine_setup(nullptr);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(text_of_project(), saved);
    }
}

TEST_F(Project, AFileThatCannotBeReadChangesNothing) {
    mkdir((dir + "/folder.txt").c_str(), 0755);
    // Reading this fails part way with an I/O error, as a failing card does.
    ASSERT_EQ(symlink("/proc/self/mem", (dir + "/failing.txt").c_str()), 0);
    const struct {
        const char* file;
        int err;
    } cases[] = {{"none.txt", ENOENT}, {"folder.txt", EISDIR}, {"failing.txt", EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        eng.bpm = 111;
        errno = 0;
        EXPECT_EQ(engine_load((dir + "/" + c.file).c_str()), 0);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(eng.bpm, 111);
        EXPECT_EQ(eng.work.grid[0][0], 1);
    }
}

// Two programs saving into one folder at once, each over and over: the file is
// always one whole text, every save says it was saved, and no temporary file is
// left behind.
TEST_F(Project, TwoWritersAtOnceNeverTearTheFile) {
    std::string file = dir + "/pattern.txt";
    std::string longer, shorter = "bpm 120\n";
    for (int i = 0; i < 2000; i++) longer += "x...x...x...x...\n";
    for (int round = 0; round < 30; round++) {
        std::atomic<int> failed{0};
        auto writer = [&](const std::string& text) {
            for (int i = 0; i < 20; i++)
                if (!engine_write_file(file.c_str(), text.data(), static_cast<int>(text.size()))) failed++;
        };
        std::thread a(writer, longer), b(writer, shorter);
        a.join();
        b.join();
        EXPECT_EQ(failed.load(), 0) << "round " << round;
        std::string on_disk = slurp(file);
        ASSERT_TRUE(on_disk == longer || on_disk == shorter) << "round " << round << ": " << on_disk.size() << " bytes";
    }
    int entries = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1);
}

TEST_F(Project, FailedWritesLeaveTheOldFile) {
    std::string file = dir + "/keep.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    std::string before = slurp(file);
    eng.bpm = 150;
    // A folder that is not there, and a folder we may not write.
    EXPECT_EQ(engine_save((dir + "/nowhere/x.txt").c_str()), 0);
    struct stat st;
    EXPECT_NE(stat((dir + "/nowhere").c_str(), &st), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(engine_save(file.c_str()), 0);  // root may write anyway
    }
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(slurp(file), before);

    // Over a file-size limit the write fails (the signal is ignored as the groovebox does).
    EXPECT_EQ(on_a_full_card(100, [&] { return engine_save(file.c_str()) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(slurp(file), before);
    // The leftover temporary file is replaced by the next good save.
    ASSERT_EQ(engine_save(file.c_str()), 1);
    EXPECT_NE(slurp(file), before);
}

// A child saves a changing project over and over and is killed at random
// moments: every time, the file on disk is one whole saved project.
TEST_F(Project, PowerCutsLeaveAWholeProject) {
    std::string file = dir + "/cut.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    std::srand(42);
    for (int round = 0; round < 300; round++) {
        pid_t child = fork();
        if (child == 0) {
            for (int i = 0;; i++) {
                eng.bpm = 40 + (i + round * 7) % 200;
                eng.work.grid[i % 16][i % 16] ^= 1;
                engine_save(file.c_str());
            }
        }
        usleep(static_cast<useconds_t>(std::rand() % 3000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string on_disk = slurp(file);
        ASSERT_FALSE(on_disk.empty()) << "round " << round;
        ASSERT_EQ(on_disk.back(), '\n');
        engine_setup(nullptr);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        // What loads writes back to exactly the bytes on disk: nothing torn.
        ASSERT_EQ(text_of_project(), on_disk) << "round " << round;
    }
}

uint32_t clock_ms = 0;
uint32_t test_clock(void) { return clock_ms; }

TEST_F(Project, AutosaveWritesOnlyWhenTheProjectChanged) {
    std::string file = dir + "/pattern.txt";
    pattern_path = file.c_str();
    ui_ticks = test_clock;
    autosave_reset();
    struct stat first, again;

    clock_ms = 15000;  // not yet 20 s
    autosave();
    EXPECT_NE(stat(file.c_str(), &first), 0);
    clock_ms = 20001;
    autosave();
    ASSERT_EQ(stat(file.c_str(), &first), 0);
    EXPECT_EQ(slurp(file), FRESH);

    clock_ms = 40002;  // nothing changed: the card is not touched
    autosave();
    ASSERT_EQ(stat(file.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_EQ(again.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

    engine_lock();
    eng.bpm = 101;
    engine_unlock();
    clock_ms = 60003;
    autosave();
    ASSERT_EQ(stat(file.c_str(), &again), 0);
    EXPECT_NE(again.st_ino, first.st_ino);  // replaced by rename, never rewritten in place
    EXPECT_NE(slurp(file).find("bpm 101\n"), std::string::npos);

    ui_ticks = SDL_GetTicks;
    pattern_path = "pattern.txt";
    autosave_stop();
}

// ---- a pad's sound and a step's locks

// The values of a sound line as the user sees them, in its order.
struct SoundValues {
    int v[12];
};

PadSound sound_of(const SoundValues& x) {
    PadSound s{};
    EXPECT_TRUE(sound_make(&s, x.v[0], x.v[1], x.v[2], x.v[3], x.v[4], x.v[5], x.v[6], x.v[7], x.v[8], x.v[9], x.v[10],
                           x.v[11]));
    return s;
}

bool same_sound(const PadSound& a, const PadSound& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The locks of one step as the lines give them: bit i's value, -1 where unlocked.
std::vector<int> locks_of(const StepDetail& d) {
    std::vector<int> v;
    for (int i = 0; i < N_LOCKS; i++) v.push_back(d.locks & 1u << i ? step_lock(d, i) : -1);
    return v;
}

// Sounds on three pads, each setting at an end of its range somewhere; locks
// of every kind on set steps of two patterns, one step with detail besides.
void sounds_and_locks(void) {
    eng.pads[0].sound = sound_of({{0, -1, 300, 1, 64, 0, 0, 0, 1536, 1, 0, 1}});
    eng.pads[4].sound = sound_of({{2000, 2000, 10000, 3, 0, 100, -100, 5, 24576, 3, 100, 0}});
    eng.pads[15].sound = sound_of({{12, 0, 5, 2, 127, 35, 100, 1, 8, 0, 40, 1}});
    eng.pat[1].len = 32;
    eng.pat[1].grid[7][31] = 1;
    StepDetail& last = eng.pat[1].detail[7][31];
    ASSERT_TRUE(step_detail_make(&last, 90, 50, 1, 2, 2, -3, 5));
    ASSERT_TRUE(step_lock_make(&last, 3, 10000));
    ASSERT_TRUE(step_lock_make(&last, 4, 1000));
    StepDetail& kick = eng.work.detail[0][6];  // set in the start beat
    for (int i = 0; i < N_LOCKS; i++) ASSERT_TRUE(step_lock_make(&kick, i, LOCK_MIN[i]));
    ASSERT_TRUE(step_lock_make(&eng.work.detail[2][0], 1, 127));
}

TEST_F(Project, SoundsAndLocksSaveLastOfAllAndComeBackTheSame) {
    sounds_and_locks();
    std::string first = text_of_project();
    const char* const LINES =
        "step 2 8 32 90 50 1 2 2 -3 5\n"
        "sound 1 0 -1 300 1 64 0 0 0 1536 1 0 1\n"
        "sound 5 2000 2000 10000 3 0 100 -100 5 24576 3 100 0\n"
        "sound 16 12 0 5 2 127 35 100 1 8 0 40 1\n"
        "lock 1 1 7 filter 0\nlock 1 1 7 cutoff 0\nlock 1 1 7 reso 0\nlock 1 1 7 decay 5\nlock 1 1 7 start 0\n"
        "lock 1 1 7 depth 0\n"
        "lock 1 3 1 cutoff 127\n"
        "lock 2 8 32 decay 10000\nlock 2 8 32 start 1000\n";
    ASSERT_GE(first.size(), std::strlen(LINES));
    EXPECT_EQ(first.substr(first.size() - std::strlen(LINES)), LINES);

    std::string file = dir + "/sound.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    engine_setup(nullptr);
    for (const Pad& p : eng.pads) EXPECT_TRUE(sound_plain(p.sound)) << "a new project has the start sounds";
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_TRUE(same_sound(eng.pads[4].sound, sound_of({{2000, 2000, 10000, 3, 0, 100, -100, 5, 24576, 3, 100, 0}})));
    EXPECT_EQ(locks_of(eng.pat[1].detail[7][31]), (std::vector<int>{-1, -1, -1, 10000, 1000, -1}));
    EXPECT_EQ(step_ratchet(eng.pat[1].detail[7][31]), 2) << "the detail beside the locks";
    EXPECT_EQ(locks_of(eng.work.detail[2][0]), (std::vector<int>{-1, 127, -1, -1, -1, -1}));
    EXPECT_EQ(text_of_project(), first);

    // An older build knows neither word: past the last pattern's rows it skips
    // them and keeps everything else.
    std::string old = first;
    for (const char* word : {"\nsound ", "\nlock "})
        for (size_t at = old.find(word); at != std::string::npos; at = old.find(word, at + 1)) old[at + 1] = 'z';
    spit(file, old);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    std::string rest = first.substr(0, first.find("sound 1 "));
    EXPECT_EQ(text_of_project(), rest);
    EXPECT_EQ(step_ratchet(eng.pat[1].detail[7][31]), 2);
}

// The session before had sounds and locks of its own: a project without the
// lines has the start sound on every pad and no lock on any step.
TEST_F(Project, AProjectWithoutTheLinesHasStartSoundsAndNoLocks) {
    std::string file = dir + "/old.txt";
    spit(file, std::string(FRESH) + "step 1 1 7 90 100 1 1 1 0 0\n");
    for (Pad& p : eng.pads) p.sound = sound_of({{5, 10, 50, 1, 20, 50, 10, 2, 96, 2, 50, 0}});
    ASSERT_TRUE(step_lock_make(&eng.work.detail[0][6], 1, 30));
    ASSERT_TRUE(step_lock_make(&eng.work.detail[0][0], 2, 30));
    ASSERT_EQ(engine_load(file.c_str()), 1);
    for (const Pad& p : eng.pads) EXPECT_TRUE(sound_plain(p.sound));
    EXPECT_EQ(step_velocity(eng.work.detail[0][6]), 90);
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < N_STEPS; s++) EXPECT_FALSE(step_locked(eng.work.detail[t][s])) << t << " " << s;
    EXPECT_EQ(text_of_project(), std::string(FRESH) + "step 1 1 7 90 100 1 1 1 0 0\n");
}

TEST_F(Project, ASoundLineIsTakenWholeOrNotAtAll) {
    const struct {
        const char* line;
        int pad;  // the pad the line gives a sound; -1 none
    } cases[] = {
        {"sound 1 0 -1 300 1 64 0 0 0 1536 1 0 1", 0},
        {"sound 16 2000 2000 10000 3 127 100 100 5 24576 3 100 0", 15},
        {"sound 3 0 0 5 0 0 0 -100 0 8 0 0 1", 2},
        {"sound 0 0 -1 300 1 64 0 0 0 1536 1 0 1", -1},
        {"sound 17 0 -1 300 1 64 0 0 0 1536 1 0 1", -1},
        {"sound 1 -1 -1 300 1 64 0 0 0 1536 1 0 1", -1},      // attack
        {"sound 1 2001 -1 300 1 64 0 0 0 1536 1 0 1", -1},
        {"sound 1 0 -2 300 1 64 0 0 0 1536 1 0 1", -1},       // hold: -1 is endless, -2 nothing
        {"sound 1 0 2001 300 1 64 0 0 0 1536 1 0 1", -1},
        {"sound 1 0 -1 4 1 64 0 0 0 1536 1 0 1", -1},         // decay
        {"sound 1 0 -1 10001 1 64 0 0 0 1536 1 0 1", -1},
        {"sound 1 0 -1 300 4 64 0 0 0 1536 1 0 1", -1},       // filter
        {"sound 1 0 -1 300 1 128 0 0 0 1536 1 0 1", -1},      // cutoff
        {"sound 1 0 -1 300 1 -1 0 0 0 1536 1 0 1", -1},
        {"sound 1 0 -1 300 1 64 101 0 0 1536 1 0 1", -1},     // reso
        {"sound 1 0 -1 300 1 64 0 -101 0 1536 1 0 1", -1},    // env
        {"sound 1 0 -1 300 1 64 0 101 0 1536 1 0 1", -1},
        {"sound 1 0 -1 300 1 64 0 0 6 1536 1 0 1", -1},       // LFO shape
        {"sound 1 0 -1 300 1 64 0 0 0 7 1 0 1", -1},          // its period
        {"sound 1 0 -1 300 1 64 0 0 0 24577 1 0 1", -1},
        {"sound 1 0 -1 300 1 64 0 0 0 1536 4 0 1", -1},       // its target
        {"sound 1 0 -1 300 1 64 0 0 0 1536 1 101 1", -1},     // its depth
        {"sound 1 0 -1 300 1 64 0 0 0 1536 1 0 2", -1},       // its sync
        {"sound 1 0 -1 300 1 64 0 0 0 1536 1 0", -1},         // a field missing
        {"sound 1 0 -1 300 1 64 0 0 0 1536 1 nan 1", -1},
        {"sound 1 0 -1 300 1 inf 0 0 0 1536 1 0 1", -1},
        {"sound 1 0 -1 300 1 x 0 0 0 1536 1 0 1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        std::string file = dir + "/sound.txt";
        spit(file, std::string(FRESH) + c.line + "\n");
        ASSERT_EQ(engine_load(file.c_str()), 1);
        for (int p = 0; p < N_PADS; p++) EXPECT_EQ(!sound_plain(eng.pads[p].sound), p == c.pad) << p;
        std::string saved = text_of_project();
        EXPECT_EQ(saved.substr(0, std::strlen(FRESH)), FRESH);
        if (c.pad >= 0) {
            EXPECT_EQ(saved.substr(std::strlen(FRESH)), std::string(c.line) + "\n") << "saved as read";
        }
    }
}

TEST_F(Project, ALockLineIsTakenWholeOrNotAtAll) {
    const struct {
        const char* lines;
        std::vector<int> locks;  // step 7 of track 1 (set), bit by bit; -1 unlocked
    } cases[] = {
        {"lock 1 1 7 filter 3", {3, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff 0\nlock 1 1 7 cutoff 127", {-1, 127, -1, -1, -1, -1}},  // the later line wins
        {"lock 1 1 7 reso 100\nlock 1 1 7 depth 100", {-1, -1, 100, -1, -1, 100}},
        {"lock 1 1 7 decay 5\nlock 1 1 7 start 1000", {-1, -1, -1, 5, 1000, -1}},
        {"lock 1 1 7 depth 0\nlock 1 1 7 filter 0", {0, -1, -1, -1, -1, 0}},  // any order
        {"lock 1 1 7 filter 4", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff 128", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff -1", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 reso 101", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 decay 4", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 decay 10001", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 start 1001", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 depth 101", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 pitch 3", {-1, -1, -1, -1, -1, -1}},     // not a lock
        {"lock 1 1 7 Cutoff 3", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoffs 3", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff", {-1, -1, -1, -1, -1, -1}},      // no value
        {"lock 1 1 7 cutoff nan", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff inf", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 7 cutoff x", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 cutoff 3", {-1, -1, -1, -1, -1, -1}},
        {"lock 1 1 8 cutoff 3", {-1, -1, -1, -1, -1, -1}},    // a step that is not set
        {"lock 1 1 23 cutoff 3", {-1, -1, -1, -1, -1, -1}},   // past the pattern's length
        {"lock 1 17 7 cutoff 3", {-1, -1, -1, -1, -1, -1}},
        {"lock 2 1 7 cutoff 3", {-1, -1, -1, -1, -1, -1}},    // a pattern not in the file
        {"lock 9 1 7 cutoff 3", {-1, -1, -1, -1, -1, -1}},
        // A hand-edited file may give the step's detail after its locks.
        {"lock 1 1 7 reso 20\nstep 1 1 7 90 100 1 1 1 0 0", {-1, -1, 20, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        SetUp();
        std::string file = dir + "/lock.txt";
        spit(file, std::string(FRESH) + c.lines + "\n");
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(locks_of(eng.work.detail[0][6]), c.locks);
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++)
                if (t != 0 || s != 6) {
                    EXPECT_FALSE(step_locked(eng.work.detail[t][s])) << t << " " << s;
                }
        EXPECT_EQ(text_of_project().substr(0, std::strlen(FRESH)), FRESH) << "every hit as the rows say";
    }
}

// A lock is the step's own, so it goes with the step: unset, it is gone, and
// setting the step again brings a plain one.
TEST_F(Project, AnUnsetStepLeavesNoLockToSave) {
    ASSERT_TRUE(step_lock_make(&eng.work.detail[0][6], 1, 40));
    EXPECT_NE(text_of_project().find("lock 1 1 7 cutoff 40\n"), std::string::npos);
    engine_set_step(0, 6, 0);
    engine_set_step(0, 6, 1);
    EXPECT_FALSE(step_locked(eng.work.detail[0][6]));
    EXPECT_EQ(text_of_project(), FRESH);
}

// ---- a track's own length and speed, and FREE

int speed(const char* name) {
    int sp = track_speed_of(name);
    EXPECT_GE(sp, 0) << name;
    return sp;
}

// Tracks of their own in three patterns (one shorter than its pattern, one
// longer with hits, detail and a lock past the pattern's length, one that
// follows its pattern at another speed), FREE on two, and a pattern never used
// whose settings are not the file's.
void tracks_of_their_own(void) {
    Pattern& a = eng.work;  // pattern 1, 16 steps, the start beat
    ASSERT_TRUE(track_set(&a, 0, 20, TRACK_SPEED_PLAIN));
    a.grid[0][16] = a.grid[0][18] = a.grid[0][19] = 1;
    ASSERT_TRUE(step_detail_make(&a.detail[0][18], 64, 80, 1, 2, 3, 5, 12));
    ASSERT_TRUE(step_lock_make(&a.detail[0][19], 1, 90));
    ASSERT_TRUE(track_set(&a, 2, 5, TRACK_SPEED_PLAIN));
    ASSERT_TRUE(step_detail_make(&a.detail[2][10], 30, 100, 1, 1, 1, 0, 0));  // past its 5 steps, in the loop
    a.free = 1;
    Pattern& b = eng.pat[1];
    b.len = 32;
    b.grid[4][31] = 1;
    ASSERT_TRUE(track_set(&b, 4, 32, speed("2")));
    b.free = 1;
    Pattern& c = eng.pat[2];
    c.len = 64;
    ASSERT_TRUE(track_set(&c, 7, 1, speed("1/8")));
    ASSERT_TRUE(track_set(&c, 15, 64, speed("3/2")));
    ASSERT_TRUE(track_set(&eng.pat[3], 0, 9, speed("1/2")));
    eng.pat[3].free = 1;
}

const char* const TRACK_LINES =
    "track 1 1 20 1\n"
    "track 1 3 5 1\n"
    "track 2 5 32 2\n"
    "track 3 8 1 1/8\n"
    "track 3 16 64 3/2\n"
    "free 1\n"
    "free 2\n";

TEST_F(Project, TracksOfTheirOwnSaveLastOfAllAndComeBackTheSame) {
    tracks_of_their_own();
    std::string first = text_of_project();
    ASSERT_GE(first.size(), std::strlen(TRACK_LINES));
    EXPECT_EQ(first.substr(first.size() - std::strlen(TRACK_LINES)), TRACK_LINES);
    // The longer track's row holds its 20 steps; the shorter one's all 16.
    EXPECT_NE(first.find("pattern 1 1\nx.....x...x.....x.xx\n....x.......x...\nx.x.x.x.x.x.x.xx\n"), std::string::npos);
    EXPECT_NE(first.find("step 1 1 19 64 80 1 2 3 5 12\n"), std::string::npos);
    EXPECT_NE(first.find("step 1 3 11 30 100 1 1 1 0 0\n"), std::string::npos);
    EXPECT_NE(first.find("lock 1 1 20 cutoff 90\n"), std::string::npos);

    std::string file = dir + "/tracks.txt";
    ASSERT_EQ(engine_save(file.c_str()), 1);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    EXPECT_EQ(track_length(eng.work, 0), 20);
    EXPECT_EQ(eng.work.grid[0][19], 1);
    EXPECT_EQ(step_velocity(eng.work.detail[0][18]), 64);
    EXPECT_EQ(locks_of(eng.work.detail[0][19]), (std::vector<int>{-1, 90, -1, -1, -1, -1}));
    EXPECT_EQ(track_length(eng.work, 2), 5);
    EXPECT_EQ(step_velocity(eng.work.detail[2][10]), 30);
    EXPECT_EQ(eng.work.free, 1);
    EXPECT_EQ(eng.pat[1].track_len[4], 0) << "a LENGTH of the pattern's follows it";
    EXPECT_EQ(track_speed(eng.pat[1], 4), speed("2"));
    EXPECT_EQ(eng.pat[1].free, 1);
    EXPECT_EQ(eng.pat[2].free, 0);
    EXPECT_EQ(text_of_project(), first);

    // A build that knows neither word passes them to the rows, which take no
    // row past a pattern's sixteenth (as the step and sound lines show above),
    // and reads a row longer than its pattern whole ("rows longer and shorter
    // than the pattern" above). It keeps every hit of every loop and plays each
    // track with its pattern: what it saves is the file without the two lines,
    // the steps past the loop and their detail.
    std::string old = first;
    for (const char* word : {"\ntrack ", "\nfree "})
        for (size_t at = old.find(word); at != std::string::npos; at = old.find(word, at + 1)) old[at + 1] = 'z';
    spit(file, old);
    engine_setup(nullptr);
    ASSERT_EQ(engine_load(file.c_str()), 1);
    std::string expected = first.substr(0, first.size() - std::strlen(TRACK_LINES));
    for (const char* gone : {"x.xx\n....x...", "step 1 1 19 64 80 1 2 3 5 12\n", "lock 1 1 20 cutoff 90\n"}) {
        size_t at = expected.find(gone);
        ASSERT_NE(at, std::string::npos) << gone;
        expected.erase(at, std::strcmp(gone, "x.xx\n....x...") == 0 ? 4 : std::strlen(gone));
    }
    EXPECT_EQ(text_of_project(), expected);
    for (const Pattern& p : eng.pat) EXPECT_TRUE(tracks_plain(p));
}

// A project whose tracks are all at the defaults is the project of before,
// byte for byte, however its tracks got there; a track shorter than its
// pattern keeps every step of the pattern's row.
TEST_F(Project, TracksAtTheDefaultsWriteTheBytesOfBefore) {
    ASSERT_TRUE(track_set(&eng.work, 2, 5, speed("3/4")));
    eng.work.free = 1;
    ASSERT_NE(text_of_project(), FRESH);
    ASSERT_TRUE(track_set(&eng.work, 2, 16, TRACK_SPEED_PLAIN));
    eng.work.free = 0;
    EXPECT_EQ(text_of_project(), FRESH);

    ASSERT_TRUE(track_set(&eng.work, 2, 5, TRACK_SPEED_PLAIN));
    EXPECT_EQ(text_of_project(), std::string(FRESH) + "track 1 3 5 1\n");
}

TEST_F(Project, ATrackOrFreeLineIsTakenWholeOrNotAtAll) {
    const struct {
        const char* line;
        int track;        // the track of pattern 1 the line sets; -1 none
        int length;       // track_len as stored (0: follows the pattern)
        const char* speed;
        int free;         // pattern 1's FREE
    } cases[] = {
        {"track 1 3 5 1", 2, 5, "1", 0},
        {"track 1 16 64 2", 15, 64, "2", 0},
        {"track 1 1 16 1/8", 0, 0, "1/8", 0},       // the pattern's length: follows it
        {"track 1 2 1 3/4", 1, 1, "3/4", 0},
        {"track 1 2 40 1/4", 1, 40, "1/4", 0},      // longer than the pattern, kept as given
        {"track 1 2 7 3/2\r", 1, 7, "3/2", 0},
        {"track 1 2 7 1/2  ", 1, 7, "1/2", 0},
        {"track 1 2 9 1\ntrack 1 2 7 1/4", 1, 7, "1/4", 0},  // the later line wins
        {"track 1 1 16 1", -1, 0, "1", 0},          // the defaults, nothing to set
        {"track 1 3 0 1", -1, 0, "1", 0},
        {"track 1 3 65 1", -1, 0, "1", 0},
        {"track 1 3 -5 1", -1, 0, "1", 0},
        {"track 1 3 5 1/3", -1, 0, "1", 0},         // not a speed the track has
        {"track 1 3 5 0.5", -1, 0, "1", 0},
        {"track 1 3 5 1/2/", -1, 0, "1", 0},
        {"track 1 3 5 1/2 7", -1, 0, "1", 0},       // a field too many
        {"track 1 3 5 1/2 x", -1, 0, "1", 0},
        {"track 1 3 5", -1, 0, "1", 0},             // a field missing
        {"track 1 3 5.5 1", -1, 0, "1", 0},
        {"track 1 3 nan 1", -1, 0, "1", 0},
        {"track 1 3 5 nan", -1, 0, "1", 0},
        {"track 1 3 5 inf", -1, 0, "1", 0},
        {"track 1 0 5 1", -1, 0, "1", 0},
        {"track 1 17 5 1", -1, 0, "1", 0},
        {"track 0 3 5 1", -1, 0, "1", 0},
        {"track 9 3 5 1", -1, 0, "1", 0},
        {"track 2 3 5 1", -1, 0, "1", 0},           // a pattern not in the file
        {"free 1", -1, 0, "1", 1},
        {"free 1\nfree 1", -1, 0, "1", 1},
        {"free 0", -1, 0, "1", 0},
        {"free 9", -1, 0, "1", 0},
        {"free 2", -1, 0, "1", 0},
        {"free 1 1", -1, 0, "1", 0},
        {"free", -1, 0, "1", 0},
        {"free x", -1, 0, "1", 0},
        {"free nan", -1, 0, "1", 0},
    };
    Pattern fresh = eng.work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        std::string file = dir + "/track.txt";
        // The line among others, which load whatever it is.
        spit(file, std::string(FRESH) + c.line + "\nmute 16\n");
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(eng.mute[15], 1);
        EXPECT_EQ(std::memcmp(eng.work.grid, fresh.grid, sizeof fresh.grid), 0) << "every hit as the rows say";
        for (int p = 0; p < N_PATTERNS; p++) {
            const Pattern& pat = p == eng.current ? eng.work : eng.pat[p];
            for (int t = 0; t < N_PADS; t++) {
                bool named = p == 0 && t == c.track;
                EXPECT_EQ(pat.track_len[t], named ? c.length : 0) << p << " " << t;
                EXPECT_EQ(track_speed(pat, t), named ? speed(c.speed) : TRACK_SPEED_PLAIN) << p << " " << t;
            }
            EXPECT_EQ(pat.free, p == 0 ? c.free : 0) << p;
        }
        // What loads saves and loads back to the same text.
        std::string saved = text_of_project();
        ASSERT_EQ(engine_save(file.c_str()), 1);
        engine_setup(nullptr);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(text_of_project(), saved);
    }
}

// The track lines are put in place once the whole file is read: a LENGTH is
// judged against its pattern's last length line, wherever the lines stand.
// The step and lock lines past a pattern's length are kept only where a track
// of its own length reaches them; without one they are skipped, as they
// always were.
TEST_F(Project, TrackLinesStandAgainstTheirPatternsFinalLength) {
    const std::string dots32(32, '.');
    std::string rows2;
    for (int t = 0; t < N_PADS; t++) rows2 += (t == 1 ? std::string(20, 'x') + std::string(12, '.') : dots32) + "\n";
    std::string row20 = "x.....x...x.....xxxx\n";  // track 1 of pattern 1, four steps past the loop
    std::string fresh_long = FRESH;
    fresh_long.replace(fresh_long.find("x.....x...x.....\n"), 17, row20);
    const struct {
        const char* what;
        std::string text;
        void (*check)(void);
    } cases[] = {
        {"before its pattern's line", "track 2 1 32 1/2\ntrack 2 2 20 2\nfree 2\n" + std::string(FRESH) +
                                          "pattern 2 2\n" + rows2,
         [] {
             EXPECT_EQ(eng.pat[1].track_len[0], 0) << "32 steps: follows its pattern";
             EXPECT_EQ(track_speed(eng.pat[1], 0), speed("1/2"));
             EXPECT_EQ(eng.pat[1].track_len[1], 20);
             EXPECT_EQ(eng.pat[1].free, 1);
         }},
        {"a pattern's length changed after it", std::string(FRESH) + "track 1 2 16 1\ntrack 1 3 32 1\npattern 1 2\n",
         [] {
             EXPECT_EQ(eng.work.len, 32);
             EXPECT_EQ(eng.work.track_len[1], 16) << "the pattern's old length is a length of its own";
             EXPECT_EQ(eng.work.track_len[2], 0);
         }},
        {"detail past the loop on a longer track", fresh_long + "step 1 1 18 64 80 1 2 3 5 12\nlock 1 1 19 reso 40\n"
                                                   "track 1 1 20 1\n",
         [] {
             EXPECT_EQ(step_velocity(eng.work.detail[0][17]), 64);
             EXPECT_EQ(locks_of(eng.work.detail[0][18]), (std::vector<int>{-1, -1, 40, -1, -1, -1}));
         }},
        {"detail past the loop and past the track", fresh_long + "step 1 1 18 64 80 1 2 3 5 12\ntrack 1 1 17 1\n",
         [] { EXPECT_TRUE(step_plain(eng.work.detail[0][17])); }},
        {"detail past the loop without a track line", fresh_long + "step 1 1 18 64 80 1 2 3 5 12\nlock 1 1 19 reso 40\n",
         [] {
             EXPECT_EQ(eng.work.grid[0][17], 1) << "kept, never played";
             EXPECT_TRUE(step_plain(eng.work.detail[0][17]));
             EXPECT_TRUE(step_plain(eng.work.detail[0][18]));
         }},
        // A step past the loop as its line is read, on a pattern a later line
        // makes longer: skipped, as it always was.
        {"detail past the loop before the pattern grows", fresh_long + "step 1 1 18 64 80 1 2 3 5 12\npattern 1 2\n",
         [] {
             EXPECT_EQ(eng.work.len, 32);
             EXPECT_EQ(eng.work.grid[0][17], 1);
             EXPECT_TRUE(step_plain(eng.work.detail[0][17]));
         }},
        {"detail past the loop on a step that is not set", std::string(FRESH) + "step 1 1 18 64 80 1 2 3 5 12\n"
                                                             "track 1 1 20 1\n",
         [] { EXPECT_TRUE(step_plain(eng.work.detail[0][17])); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string file = dir + "/order.txt";
        spit(file, c.text);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        c.check();
        std::string saved = text_of_project();
        ASSERT_EQ(engine_save(file.c_str()), 1);
        engine_setup(nullptr);
        ASSERT_EQ(engine_load(file.c_str()), 1);
        EXPECT_EQ(text_of_project(), saved);
    }
}

}  // namespace
