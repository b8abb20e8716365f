// test_filework.cpp — no file work with the engine lock held. A session of the
// commands that read and write the card runs as the user runs it, through press
// and the shell, while one thread mixes as the audio callback does and another
// hits pads as the bridge does: every step that reads or writes a file counts
// itself when its thread holds the lock (file_work_locked), and the count stays
// 0. What the session leaves is what the samples, project and slots tests pin:
// the same pads, the same project text and the same files.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fm1/capture_internal.h"
#include "fm1/fm1.h"
#include "fixture.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

constexpr int LONG_FRAMES = 30 * RATE;     // the 30 s sample of a stage set
constexpr int BREAK_FRAMES = 8820;
constexpr uint32_t FAKE_DEVICE = 0x7ffff001;  // an id SDL never hands out
constexpr int FIRST_PAD_NOTE = 32;         // the bridge's notes 32..47 are the pads

uint32_t clock_ms = 0;
uint32_t test_clock(void) { return clock_ms; }

// Rows of `len` steps for the sixteen tracks of pattern `pat`.
std::string rows(int pat, int len) {
    std::string s;
    for (int t = 0; t < N_PADS; t++) {
        for (int step = 0; step < len; step++) s += (step * 7 + t * 3 + pat) % 5 == 0 ? 'x' : '.';
        s += '\n';
    }
    return s;
}

// A project in the writer's own form, so that loading it and saving gives it
// back byte for byte: a sample with settings, an empty pad, a mute, both kinds
// of setting (those the file names, those a new project resets), two patterns
// and an FM-1 note.
std::string startup_project(void) {
    return "swing 58\nfxb 0.75\nbpm 133\nfx 17 0.25\nbars 2\n"
           "sample 2 loops/break.wav\nempty 15\n"
           "mute 4\n"
           "pad 2 0.25000 0.50000 1.50 -7 1\n"
           "fmch 10\nfmmute 1\nfmdest 5\nroute 1\ningain 3.25\nposync 2\ncurrent 2\nsongmode 0\nsong 2 1\n"
           "pattern 1 1\n" + rows(0, 16) + "pattern 2 2\n" + rows(1, 32) + "fm 2 1 60 100 3\n";
}

class FileWork : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tree.dir("samples/loops");
        tree.dir("samples/kit");
        tree.wav("samples/long.wav", LONG_FRAMES);
        tree.wav("samples/loops/break.wav", BREAK_FRAMES);
        tree.wav("samples/kit/kick.wav", 2000);
        tree.wav("samples/kit/snare.wav", 1500);
        tree.wav("01.wav", 1000);  // a user sample over the kit's first sound
        tree.text("kit.txt", "1 kit/kick.wav\n2 kit/snare.wav\n");
        engine_setup(tree.root().c_str());
        std::snprintf(project_file, sizeof project_file, "%s", tree.at("pattern.txt").c_str());
        pattern_path = project_file;
        std::snprintf(proj_dir, sizeof proj_dir, "%s", tree.at("projects").c_str());
        ui_ticks = test_clock;
        clock_ms = 100000;
        autosave_reset();
        capture_reset();
    }
    void TearDown() override {
        stop_threads();
        capture_reset();
        ui_ticks = SDL_GetTicks;
        pattern_path = "pattern.txt";
        std::snprintf(proj_dir, sizeof proj_dir, "projects");
        autosave_stop();
        engine_setup(nullptr);
        UiTest::TearDown();
    }

    // The audio callback's part, buffer after buffer, and the bridge's: a pad
    // hit for each buffer mixed, so the hits keep pace with the audio.
    void start_threads(void) {
        mixer = std::thread([this] {
            std::vector<uint8_t> stream(512 * 4);
            while (!done.load(std::memory_order_acquire)) {
                callback(nullptr, stream.data(), static_cast<int>(stream.size()));
                buffers.fetch_add(1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
        bridge = std::thread([this] {
            long seen = 0;
            int note = 0;
            while (!done.load(std::memory_order_acquire)) {
                long now = buffers.load(std::memory_order_acquire);
                if (now != seen) {
                    midi_in(0x90, FIRST_PAD_NOTE + note++ % N_PADS, 100, 0);
                    seen = now;
                }
                std::this_thread::yield();
            }
        });
    }
    void stop_threads(void) {
        done.store(1, std::memory_order_release);
        if (mixer.joinable()) mixer.join();
        if (bridge.joinable()) bridge.join();
    }
    int playing(void) {
        engine_lock();
        int p = eng.playing;
        engine_unlock();
        return p;
    }

    TempTree tree;
    char project_file[512];  // where pattern_path points
    std::thread mixer, bridge;
    std::atomic<int> done{0};
    std::atomic<long> buffers{0};
};

// The slot and the bank of pad p as the buttons reach it.
void open_sheet_on(int p) { tap(SLOT_BTN[p % 8], {BTN_SELECT}); }

struct Step {
    const char* what;
    std::function<void(void)> act;
};

TEST_F(FileWork, ASessionOfLoadsChopsKitsTakesAndSavesNeverReadsOrWritesUnderTheLock) {
    tree.text("pattern.txt", startup_project());
    std::string long_file = tree.at("samples/long.wav");
    std::string slot_file = tree.at("projects/01.txt");
    start_threads();

    const Step steps[] = {
        {"the start-up project loads while the audio runs", [&] {
             shell_load_project(tree.root().c_str());
             EXPECT_EQ(project_text_now(), startup_project());
             EXPECT_STREQ(eng.pads[1].name, "SLICE 2");
             EXPECT_EQ(eng.pads[1].len, BREAK_FRAMES);
             EXPECT_STREQ(eng.pads[0].name, "WAV 01");
             EXPECT_STREQ(toast, "");
         }},
        {"play", [&] {
             tap(BTN_START);
             EXPECT_EQ(playing(), 1);
         }},
        {"a 30 s sample heard from the pad sheet, then set on pad A5", [&] {
             open_sheet_on(4);
             ASSERT_EQ(browse_pad, 4);
             ASSERT_EQ(n_files, 3);  // "kit/", "loops/", "long.wav"
             tap(BTN_UP);            // round to long.wav: heard as the cursor lands
             ASSERT_STREQ(files[cursor], "long.wav");
             tap(BTN_X);             // and again
             EXPECT_EQ(preview.len, LONG_FRAMES);
             tap(BTN_A);
             EXPECT_STREQ(toast, "SAMPLE SET");
             EXPECT_EQ(browse_pad, -1);
             Pad want{};
             ASSERT_EQ(load_wav(long_file.c_str(), &want), 1);
             const Pad& pad = eng.pads[4];
             EXPECT_STREQ(eng.sample[4], "long.wav");
             EXPECT_STREQ(pad.name, "LONG");
             ASSERT_EQ(pad.len, LONG_FRAMES);
             EXPECT_EQ(std::memcmp(pad.data, want.data, sizeof(float) * LONG_FRAMES), 0);
             EXPECT_EQ(pad.start, 0.0f);
             EXPECT_EQ(pad.end, 1.0f);
             EXPECT_EQ(pad.vol, 1.0f);
             EXPECT_EQ(pad.pitch, 0);
             EXPECT_EQ(pad.reverse, 0);
             std::free(want.data);
         }},
        {"the 30 s sample chopped across bank A from the edit tab", [&] {
             open_sheet_on(4);
             tap(BTN_R1);  // the edit tab
             for (int row = 0; row < 5; row++) tap(BTN_DOWN);
             tap(BTN_A);  // CHOP 8
             EXPECT_STREQ(toast, "8 SLICES ON THIS BANK");
             for (int p = 0; p < 8; p++) {
                 SCOPED_TRACE(p);
                 const Pad& pad = eng.pads[p];
                 EXPECT_EQ(pad.name, "SLICE " + std::to_string(p + 1));
                 EXPECT_EQ(pad.start, static_cast<float>(p) / 8.0f);
                 EXPECT_EQ(pad.end, static_cast<float>(p + 1) / 8.0f);
                 EXPECT_STREQ(eng.sample[p], "long.wav");
                 EXPECT_EQ(pad.len, LONG_FRAMES);
                 if (p > 0) {
                     EXPECT_NE(pad.data, eng.pads[p - 1].data);  // each pad owns its copy
                 }
             }
         }},
        {"pads emptied, then a new kit with the kit file's picks", [&] {
             tap(BTN_X, {BTN_R1});
             tap(BTN_X, {BTN_R1});
             EXPECT_STREQ(toast, "PADS EMPTY - X AGAIN: KIT");
             for (int p = 0; p < N_PADS; p++) EXPECT_EQ(eng.pads[p].data, nullptr) << p;
             tap(BTN_X, {BTN_R1});
             EXPECT_STREQ(toast, "NEW KIT - X AGAIN: ANOTHER");
             EXPECT_STREQ(eng.sample[0], "kit/kick.wav");
             EXPECT_EQ(eng.pads[0].len, 2000);
             EXPECT_STREQ(eng.sample[1], "kit/snare.wav");
             EXPECT_STREQ(eng.pads[2].name, "HAT");
             EXPECT_STREQ(eng.sample[2], "");
         }},
        {"the project saved in slot 1", [&] {
             tap(BTN_START, {BTN_R1});
             ASSERT_EQ(proj_open, 1);
             EXPECT_STREQ(proj_info[0], "EMPTY");
             tap(BTN_X);
             EXPECT_STREQ(toast, "SAVED");
             EXPECT_EQ(slurp(slot_file), project_text_now());
         }},
        {"slot 1 loaded over a faster tempo", [&] {
             std::string saved_text = slurp(slot_file);
             tap(BTN_UP, {BTN_R1});
             tap(BTN_START, {BTN_R1});
             EXPECT_NE(std::string(proj_info[0]), "EMPTY");
             tap(BTN_A);
             EXPECT_STREQ(toast, "LOADED");
             EXPECT_EQ(project_text_now(), saved_text);
             EXPECT_EQ(playing(), 0);  // a load stops the transport
             tap(BTN_START);
         }},
        {"a bounce to the card while the bridge hits pads", [&] {
             std::string text = project_text_now();
             tap(BTN_START, {BTN_R1});
             tap(BTN_Y);
             ASSERT_EQ(bounce_running, 1);
             while (bounce_running) bounce_frame();
             EXPECT_STREQ(toast, "BOUNCED bounce-001.wav");
             EXPECT_TRUE(tree.exists("samples/bounces/bounce-001.wav"));
             EXPECT_EQ(project_text_now(), text);
             EXPECT_EQ(playing(), 0);  // a bounce leaves the transport stopped
             tap(BTN_B);
             tap(BTN_START);
         }},
        {"a bounce cancelled", [&] {
             tap(BTN_START, {BTN_R1});
             tap(BTN_Y);
             ASSERT_EQ(bounce_running, 1);
             EXPECT_EQ(engine_bounce_step(), 1);
             tap(BTN_B);
             EXPECT_STREQ(toast, "BOUNCE CANCELLED");
             EXPECT_FALSE(tree.exists("samples/bounces/bounce-002.wav"));
             tap(BTN_B);
             tap(BTN_START);
         }},
        {"an FM-1 take saved onto pad B2", [&] {
             capture_pretend_open(FAKE_DEVICE);
             ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
             std::vector<float> stereo(2 * 4410);
             for (int i = 0; i < 4410; i++) stereo[2 * i] = stereo[2 * i + 1] = 0.5f * std::sin(i * 0.05f);
             cap_cb(nullptr, reinterpret_cast<uint8_t*>(stereo.data()), static_cast<int>(stereo.size() * 4));
             fm1_rec_stop();
             fm_pad = 9;
             fm_take_done();
             EXPECT_STREQ(toast, "SAMPLED ONTO THE PAD");
             EXPECT_STREQ(eng.sample[9], "fm1/fm1-001.wav");
             EXPECT_TRUE(tree.exists("samples/fm1/fm1-001.wav"));
         }},
        {"the autosave", [&] {
             clock_ms += 20001;
             autosave();
             EXPECT_EQ(slurp(tree.at("pattern.txt")), project_text_now());
         }},
        {"stopping saves", [&] {
             tap(BTN_UP, {BTN_R1});
             tap(BTN_START);
             EXPECT_EQ(playing(), 0);
             EXPECT_EQ(slurp(tree.at("pattern.txt")), project_text_now());
         }},
        {"quitting saves", [&] {
             tap(BTN_DOWN, {BTN_R1});
             EXPECT_EQ(shell_may_quit(), 1);
             EXPECT_EQ(slurp(tree.at("pattern.txt")), project_text_now());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        long before = file_work_locked();
        step.act();
        EXPECT_EQ(file_work_locked() - before, 0);
    }
    stop_threads();
    EXPECT_GT(buffers.load(), 0);
}

// The witness itself: each of the engine's file operations counts when its
// caller holds the lock (as every one of them did before), and not otherwise.
TEST_F(FileWork, EveryFileOperationCountsWhenCalledUnderTheLock) {
    tree.text("project.txt", startup_project());
    std::string project = tree.at("project.txt");
    std::string written = tree.at("written.txt");
    const Step operations[] = {
        {"set a sample", [] { engine_set_sample(3, "loops/break.wav"); }},
        {"preview", [] { engine_preview("loops/break.wav"); }},
        {"chop", [] { engine_chop(8, "loops/break.wav", 8); }},
        {"apply the kit file", [] { engine_apply_kit(); }},
        {"a new project with the user samples", [] { engine_new(0); }},
        {"a new kit", [] { engine_new_kit(); }},
        {"load a project", [&] { engine_load(project.c_str()); }},
        {"save a project", [&] { engine_save(written.c_str()); }},
        {"write a file", [&] { engine_write_file(written.c_str(), "bpm 100\n", 8); }},
        {"read the latency settings", [&] { engine_read_latency_settings(tree.root().c_str()); }},
        {"write a WAV file", [&] { wav_write_s16(tree.at("written.wav").c_str(), nullptr, 0, 2); }},
        {"find a numbered name", [&] {
             char path[700];
             file_next_number(path, sizeof path, tree.at("samples").c_str(), "take", "wav");
         }},
    };
    for (const Step& op : operations) {
        SCOPED_TRACE(op.what);
        long before = file_work_locked();
        op.act();
        EXPECT_EQ(file_work_locked(), before);
        engine_lock();
        op.act();
        engine_unlock();
        EXPECT_GT(file_work_locked(), before);
    }
}

}  // namespace
