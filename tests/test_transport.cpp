// test_transport.cpp — start-up state, start and stop, pattern switching and
// queueing, loop length changes.
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

// Tests start stopped, with the demonstration beat in eng.work, the copy that is played and
// edited. eng.pat holds the stored patterns, which a switch writes back to and loads from, so most
// tests edit eng.work and then look at what a switch or a length change did with it.
class Transport : public EngineTest {};

const char* const DEMO[3] = {"x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.xx"};

TEST_F(Transport, StartsWithTheDemonstrationBeatOnPatternA) {
    // The bounds on t and s come first in the condition, so DEMO is not read past its three rows
    // of 16; pads and steps beyond them must be empty.
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < N_STEPS; s++)
            ASSERT_EQ(eng.work.grid[t][s], t < 3 && s < 16 && DEMO[t][s] == 'x') << t << "," << s;
    // Length 0 marks a pattern as never used. Even A has it here, because its steps are so far
    // only in eng.work.
    for (int p = 0; p < N_PATTERNS; p++) EXPECT_EQ(eng.pat[p].len, 0);
    EXPECT_EQ(eng.song_len, 1);
    EXPECT_EQ(eng.song[0], 0);
    EXPECT_EQ(eng.current, 0);
    EXPECT_EQ(eng.queued, -1);
    EXPECT_EQ(eng.bpm, 92);
    EXPECT_EQ(eng.swing, 50);
    EXPECT_EQ(eng.work.len, 16);
    EXPECT_EQ(eng.roll_pad, -1);
    EXPECT_EQ(eng.fm_dest, -1);
    EXPECT_FLOAT_EQ(eng.in_gain, 2.0f);
    EXPECT_FLOAT_EQ(eng.bend, 1.0f);
    EXPECT_FLOAT_EQ(eng.fx_x, 0.5f);
    EXPECT_EQ(eng.hit_age[7], 999);
    // Index 24 is the unshifted pitch; twelve semitones up, the ratio doubles.
    EXPECT_EQ(semitone[24], 1.0);
    EXPECT_DOUBLE_EQ(semitone[36], 2.0);
    EXPECT_STREQ(engine_sample_dir(), "./samples");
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
