// test_transport.cpp — start-up state, start and stop, pattern switching and
// queueing, loop length changes.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "temp_tree.h"

namespace {

// Tests start stopped, with the demonstration beat in eng.work, the copy that is played and
// edited. eng.pat holds the stored patterns, which a switch writes back to and loads from, so most
// tests edit eng.work and then look at what a switch or a length change did with it.
class Transport : public EngineTest {};

const char* const DEMO[3] = {"x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.xx"};

// What a fresh start plays: the demonstration beat on the first three pads,
// straight at 92 BPM, a bar long and the same bar again after the wrap (no
// other pattern comes in, no pad rolls), each sound at its own speed. The
// saved form of the same start, down to the unused patterns, is held by
// Project.AFreshStartSavesTheseLinesExactly.
TEST_F(Transport, AFreshStartPlaysTheDemonstrationBeatStraightAt92Bpm) {
    // A pad is lit for the 12 screen frames after it plays: none is at the start.
    for (int age : eng.hit_age) EXPECT_GE(age, 12);
    const double step = 60.0 * RATE / 92 / 4;
    std::vector<std::pair<long, int>> want;
    for (int bar = 0; bar < 2; bar++)
        for (int t = 0; t < 3; t++)
            for (int s = 0; s < 16; s++)
                if (DEMO[t][s] == 'x') want.push_back({static_cast<long>(std::ceil((16 * bar + s) * step)), t});
    std::sort(want.begin(), want.end());

    engine_toggle_play();
    std::vector<std::pair<long, int>> hits;
    double was[N_PADS] = {};
    int was_on[N_PADS] = {};
    each_frame(static_cast<long>(32 * step), [&](long f) {
        for (int p = 0; p < N_PADS; p++) {
            const PadVoice& v = voice[p];
            if (v.on && (!was_on[p] || v.pos < was[p])) {
                hits.push_back({f, p});
            } else if (v.on) {
                EXPECT_DOUBLE_EQ(v.pos - was[p], 1.0) << "pad " << p << " frame " << f;
            }
            was[p] = v.pos;
            was_on[p] = v.on;
        }
    });
    EXPECT_EQ(hits, want);
    EXPECT_EQ(eng.current, 0) << "still pattern A after the wrap";
}

// With no game folder the samples are the working directory's.
TEST_F(Transport, WithoutAGameFolderSamplesComeFromTheWorkingDirectory) {
    TempTree here;
    here.dir("samples");
    here.wav("samples/loop.wav", 500);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(here.root().c_str()), 0);
    engine_setup(nullptr);
    EXPECT_EQ(engine_set_sample(0, "loop.wav"), 1);
    EXPECT_EQ(eng.pads[0].len, 500);
    EXPECT_EQ(chdir(before), 0);
}

TEST_F(Transport, GameDirectoryPathsAreCutToTheirBuffers) {
    std::string dir = "/tmp/" + std::string(600, 'd');
    engine_setup(dir.c_str());
    EXPECT_EQ(std::strlen(engine_sample_dir()), PATH_LEN - 1u);
    EXPECT_EQ(std::strlen(game_dir_copy), PATH_LEN - 1u);
}

TEST_F(Transport, StartSendsStartThenClockAndFiresStepZero) {
    // Muted before the start, because step 0 fires inside engine_toggle_play, before anything is
    // rendered.
    eng.mute[2] = 1;
    engine_toggle_play();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, 0xFA);
    EXPECT_EQ(sent[1].byte, 0xF8);
    EXPECT_TRUE(voice[0].on);   // kick on step 0
    EXPECT_FALSE(voice[1].on);  // snare is on step 4
    EXPECT_FALSE(voice[2].on);  // hat is muted
    EXPECT_EQ(engine_loop_count(), 1);
    EXPECT_EQ(po_pulse, 0);
}

TEST_F(Transport, StopSendsOneStopAndLetsPadsRingOut) {
    engine_toggle_play();
    // At 92 BPM a step is about 7190 frames, so 3000 frames stay within step 0 and the kick is the
    // only pad started.
    render(3000);
    sent.clear();
    engine_toggle_play();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte, 0xFC);
    EXPECT_EQ(eng.step, 0);
    EXPECT_EQ(eng.step_pos, 0);
    EXPECT_TRUE(voice[0].on);
    EXPECT_TRUE(render(1000)[1001] != 0);
}

TEST_F(Transport, NoHookSendsNothingAndStillPlays) {
    engine_midi_out = nullptr;
    engine_toggle_play();
    // Long enough to enter step 2: 20000 frames over about 7190 a step.
    render(20000);
    EXPECT_GT(eng.step, 0);
}

TEST_F(Transport, QueueingRules) {
    // Stopped: at once, and a never-used pattern becomes a copy of the current one.
    engine_queue_pattern(3);
    EXPECT_EQ(eng.current, 3);
    EXPECT_EQ(eng.queued, -1);
    EXPECT_EQ(eng.pat[3].len, 16);
    EXPECT_EQ(eng.work.grid[0][0], 1);
    // The copy goes into the stored slot as well as the working pattern.
    EXPECT_EQ(std::memcmp(eng.pat[3].grid, eng.work.grid, sizeof eng.work.grid), 0);

    engine_toggle_play();
    engine_queue_pattern(5);
    EXPECT_EQ(eng.current, 3);
    EXPECT_EQ(eng.queued, 5);
    engine_queue_pattern(3);  // the pattern playing: cancels
    EXPECT_EQ(eng.queued, -1);
    engine_queue_pattern(8);
    engine_queue_pattern(-1);
    EXPECT_EQ(eng.queued, -1);
    EXPECT_EQ(eng.current, 3);
}

TEST_F(Transport, SwitchingBackRestoresAPatternEditedElsewhere) {
    eng.work.fm_grid[2][0] = FmNote{60, 100, 2};
    // The switch must store A before loading the next pattern, or the note just placed in eng.work
    // would be lost.
    switch_pattern(1);  // never used: a copy of A, FM-1 notes and length included
    EXPECT_EQ(eng.work.fm_grid[2][0].note, 60);
    EXPECT_EQ(eng.work.grid[1][4], 1);
    eng.work.grid[1][4] = 0;
    eng.work.grid[9][9] = 1;
    eng.work.fm_grid[2][0] = FmNote{};
    engine_set_bars(2);
    switch_pattern(0);
    EXPECT_EQ(eng.work.grid[1][4], 1);
    EXPECT_EQ(eng.work.grid[9][9], 0);
    EXPECT_EQ(eng.work.fm_grid[2][0].note, 60);
    EXPECT_EQ(eng.work.len, 16);
    switch_pattern(1);
    EXPECT_EQ(eng.work.grid[1][4], 0);
    EXPECT_EQ(eng.work.grid[9][9], 1);
    EXPECT_EQ(eng.work.len, 32);
}

TEST_F(Transport, SwitchKeepsThePositionWithinTheNewLength) {
    // A length makes the pattern count as used; with 0 the switch would copy the 64-step one and
    // step 50 would stay valid. Here it wraps: 50 % 16 = 2.
    eng.pat[2].len = 16;
    engine_set_bars(4);
    eng.step = 50;
    switch_pattern(2);
    EXPECT_EQ(eng.step, 2);
}

TEST_F(Transport, StartingInSongModeBringsInTheFirstPartBeforeTheFirstStep) {
    blank_project();
    set_pad(7, 1000, [](int) { return 0.2f; });
    // Marked as used, so that it is loaded as it stands. The project is otherwise blank, so pad 7
    // can sound only if the switch came before step 0 fired.
    eng.pat[2].len = 16;
    eng.pat[2].grid[7][0] = 1;
    eng.song_mode = 1;
    eng.song[0] = 2;
    engine_toggle_play();
    EXPECT_EQ(eng.current, 2);
    EXPECT_TRUE(voice[7].on);
}

TEST_F(Transport, GrowingCopiesBarsUpwardsAndShrinkingClears) {
    // A hit every third step does not line up with 16, so a copy from the wrong offset would show:
    // step 16 must match step 0, though 16 is no multiple of 3.
    for (int s = 0; s < 16; s++) eng.work.grid[5][s] = s % 3 == 0;
    eng.work.fm_grid[7][1] = FmNote{64, 90, 3};
    engine_set_bars(3);
    EXPECT_EQ(eng.work.len, 48);
    for (int s = 16; s < 48; s++) EXPECT_EQ(eng.work.grid[5][s], eng.work.grid[5][s % 16]) << s;
    EXPECT_EQ(eng.work.fm_grid[23][1].note, 64);
    EXPECT_EQ(eng.work.fm_grid[39][1].len, 3);
    // Step 55 would be the next repeat (7 + 48), but it lies past the new length of 48.
    EXPECT_EQ(eng.work.fm_grid[55][1].note, 0);

    // 2 -> 4 repeats bar 2, not bar 1.
    engine_set_bars(2);
    // Step 17 is the second step of bar 2. Its counterpart in bar 1 is empty, so hits at 33 and 49
    // can have come only from bar 2.
    eng.work.grid[5][17] = 1;
    engine_set_bars(4);
    EXPECT_EQ(eng.work.grid[5][33], 1);
    EXPECT_EQ(eng.work.grid[5][49], 1);
    EXPECT_EQ(eng.work.grid[5][1], 0);

    eng.step = 50;
    engine_set_bars(1);
    EXPECT_EQ(eng.work.len, 16);
    EXPECT_EQ(eng.step, 2);
    for (int s = 16; s < 64; s++) {
        EXPECT_EQ(eng.work.grid[5][s], 0) << s;
        EXPECT_EQ(eng.work.fm_grid[s][1].note, 0) << s;
    }
    // Bar counts outside 1 to 4 are ignored and the length stays.
    engine_set_bars(0);
    engine_set_bars(5);
    EXPECT_EQ(eng.work.len, 16);
}

TEST_F(Transport, LengthsFollowTempoAndSwing) {
    eng.bpm = 120;
    // 44100 frames a second * 60 / 120 BPM / 4 steps a beat = 5512.5; sixteen of them make 88200.
    EXPECT_DOUBLE_EQ(engine_step_len(0), 5512.5);
    EXPECT_DOUBLE_EQ(engine_loop_len(), 88200.0);
    eng.swing = 66;
    EXPECT_DOUBLE_EQ(engine_loop_len(), 88200.0);  // swing moves steps, not the bar
    // A non-zero ext_bpm takes over from eng.bpm. Swing is still 66, so the two steps differ in
    // length and only their sum, half a beat at 60 BPM, is fixed.
    eng.ext_bpm = 60;
    EXPECT_DOUBLE_EQ(engine_step_len(0) + engine_step_len(1), 22050.0);
    engine_ext_lost();
    EXPECT_EQ(eng.ext_bpm, 0);
}

TEST_F(Transport, ClearTrackEmptiesAllSixtyFourSteps) {
    // Growing first repeats the hat through all four bars, so there are hits past step 15 to
    // clear.
    engine_set_bars(4);
    engine_clear_track(2);
    for (int s = 0; s < 64; s++) EXPECT_EQ(eng.work.grid[2][s], 0);
    EXPECT_EQ(eng.work.grid[0][0], 1);
    engine_clear_track(16);
}

}  // namespace
