// test_fm_track.cpp — the FM-1 note track: notes start and end on exact frames,
// the sounding-note table, live recording quantised to the nearest step, keys held
// on the FM-1, keyed voices on a pad, destination changes, start and stop.
#include <cmath>

#include "fixture.h"

namespace {

class FmTrack : public EngineTest {};

// One complete note message. The frame is that of its status byte, so a test can compare order and
// timing in a single equality check.
struct Msg {
    int status, note, vel;
    long frame;
};

bool operator==(const Msg& a, const Msg& b) {
    return a.status == b.status && a.note == b.note && a.vel == b.vel && a.frame == b.frame;
}

// GoogleTest prints a failed comparison through this. Only the status is in hex: std::dec is put
// back before the note, because the base is sticky on the stream.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << std::hex << "{0x" << m.status << std::dec << " " << m.note << " " << m.vel << " @" << m.frame << "}";
}

// The note-ons and note-offs among the bytes sent; clock and transport bytes are
// single-byte calls of the hook, so they never split a note message.
std::vector<Msg> notes_sent(void) {
    std::vector<Msg> out;
    // The bound i + 2 keeps both data bytes inside the list, so a message cut short at the end is
    // left out.
    for (size_t i = 0; i + 2 < sent.size(); i++) {
        int st = sent[i].byte;
        // 0x80 to 0x9F covers note-off and note-on on all sixteen channels. Start, stop and clock
        // bytes (0xFA, 0xFC, 0xF8) lie above that range and are passed over one at a time.
        if (st < 0x80 || st > 0x9F) continue;
        out.push_back({st, sent[i + 1].byte, sent[i + 2].byte, sent[i].frame});
        // Together with the loop's own i++ this steps over the whole three-byte message.
        i += 2;
    }
    return out;
}

// At 120 BPM and even swing a step is 5512.5 frames; step k begins in the first
// frame at or after k x 5512.5.
long step_frame(int k) { return static_cast<long>(std::ceil(k * 5512.5)); }

// Sets the tempo and swing that step_frame() takes for granted. A test that expects step_frame()
// values has to run at these settings, or its frames will not match.
void at_120(void) {
    blank_project();
    eng.bpm = 120;
    eng.swing = 50;
}

// A note of 0 marks a free entry in fm_on, so counting the others gives the notes now sounding.
int sounding(void) {
    int n = 0;
    for (const FmOn& e : fm_on) n += e.note != 0;
    return n;
}

// --- Playback -----------------------------------------------------------------

TEST_F(FmTrack, ANoteOfLengthTwoEndsJustBeforeTheNoteOnsOfTheSecondStepAfterIt) {
    struct Case {
        int ch, on, off;
    };
    // The channel is the low four bits of the status byte: channel 9 turns 0x90 into 0x99 and 0x80
    // into 0x89.
    const Case cases[] = {{0, 0x90, 0x80}, {9, 0x99, 0x89}, {15, 0x9F, 0x8F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.ch);
        // The expected frames count from 0 and the whole list of messages is compared, so each
        // case needs a setup of its own.
        SetUp();
        at_120();
        eng.fm_ch = c.ch;
        eng.work.fm_grid[1][0] = FmNote{60, 90, 2};
        eng.work.fm_grid[3][0] = FmNote{64, 80, 1};
        engine_toggle_play();
        // The last message is due at step 4. Running on past the start of step 5 lets a late or
        // repeated note-off show up in the list.
        each_frame(step_frame(5) + 10, [](long) {});
        // Note 60 starts on step 1 with length 2, so it ends on step 3, frame 16538 (16537.5
        // rounded up). Note 64 starts in that same frame, and the note-off has to come first in
        // the list.
        const std::vector<Msg> want = {
            {c.on, 60, 90, step_frame(1)},
            {c.off, 60, 0, step_frame(3)},
            {c.on, 64, 80, step_frame(3)},
            {c.off, 64, 0, step_frame(4)},
        };
        EXPECT_EQ(notes_sent(), want);
    }
}

TEST_F(FmTrack, VelocityZeroIsSentAs100AndLengthZeroSoundsOneStep) {
    struct Case {
        uint8_t vel, len;
        int sent_vel, off_step;
    };
    // Zero in either field stands for a default: velocity 0 goes out as 100 and length 0 lasts one
    // step. {0, 0} is therefore sent at 100 and ended at step 1, frame 5513, while a real velocity
    // of 1 stays 1.
    const Case cases[] = {{0, 0, 100, 1}, {90, 0, 90, 1}, {0, 3, 100, 3}, {1, 1, 1, 1}, {127, 5, 127, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vel " << int(c.vel) << " len " << int(c.len));
        SetUp();
        at_120();
        eng.work.fm_grid[0][2] = FmNote{50, c.vel, c.len};
        engine_toggle_play();
        each_frame(step_frame(6) + 10, [](long) {});
        const std::vector<Msg> want = {{0x90, 50, c.sent_vel, 0}, {0x80, 50, 0, step_frame(c.off_step)}};
        EXPECT_EQ(notes_sent(), want);
    }
}

TEST_F(FmTrack, TheSameNoteOnConsecutiveStepsIsEndedAndRestartedNeverDoubled) {
    at_120();
    eng.work.fm_grid[0][0] = FmNote{60, 100, 4};
    // The repeat sits in another slot, so the engine has to match it by note number rather than by
    // slot. The first note would have lasted until step 4; it is cut at step 1, and the second
    // runs its own four steps to step 5.
    eng.work.fm_grid[1][1] = FmNote{60, 70, 4};
    engine_toggle_play();
    int most = 0;
    // Counted after each frame, since a doubled entry that lasted only briefly would be gone by
    // the end of the run.
    each_frame(step_frame(7), [&](long) {
        int n = 0;
        for (const FmOn& e : fm_on) n += e.note == 60;
        most = n > most ? n : most;
    });
    EXPECT_EQ(most, 1);
    const std::vector<Msg> want = {
        {0x90, 60, 100, 0},
        {0x80, 60, 0, step_frame(1)},
        {0x90, 60, 70, step_frame(1)},
        {0x80, 60, 0, step_frame(5)},
    };
    EXPECT_EQ(notes_sent(), want);
}

TEST_F(FmTrack, WithSixteenSoundingASeventeenthTakesEntryZero) {
    at_120();
    // Four notes on each of steps 0 to 3 give 40 to 55, sixteen in all. Length 16 keeps every one
    // of them sounding when step 4 arrives.
    for (int s = 0; s < 4; s++)
        for (int k = 0; k < 4; k++) eng.work.fm_grid[s][k] = FmNote{static_cast<uint8_t>(40 + 4 * s + k), 100, 16};
    eng.work.fm_grid[4][0] = FmNote{80, 100, 1};
    engine_toggle_play();
    // Stops one frame short of having made everything before step 4, so the table can be checked
    // full. The two frames run further down then take in frame 22050, where the seventeenth note
    // starts.
    each_frame(step_frame(4) - 1, [](long) {});
    EXPECT_EQ(sounding(), 16);
    // Each note takes the last free entry, so the sixteenth started sits in entry 0.
    EXPECT_EQ(fm_on[15].note, 40);
    EXPECT_EQ(fm_on[0].note, 55);
    sent.clear();
    each_frame(2, [](long) {});
    // The note that loses its entry gets its note-off before the new note-on, so the FM-1 is not
    // left holding 55 with no entry to end it.
    const std::vector<Msg> want = {{0x80, 55, 0, step_frame(4)}, {0x90, 80, 100, step_frame(4)}};
    EXPECT_EQ(notes_sent(), want);
    EXPECT_EQ(fm_on[0].note, 80);
    EXPECT_EQ(fm_on[0].steps_left, 1);
    EXPECT_EQ(sounding(), 16);
}

TEST_F(FmTrack, AMutedTrackStillEndsItsNotesOnTimeAndStartsNone) {
    at_120();
    eng.work.fm_grid[0][0] = FmNote{60, 100, 3};
    eng.work.fm_grid[2][0] = FmNote{62, 100, 1};
    engine_toggle_play();
    each_frame(step_frame(1) + 5, [](long) {});
    // Muted while note 60 is sounding. Its note-off at step 3 must still go out, whereas note 62
    // on step 2 must never start.
    eng.fm_mute = 1;
    each_frame(step_frame(5) - step_frame(1), [](long) {});
    const std::vector<Msg> want = {{0x90, 60, 100, 0}, {0x80, 60, 0, step_frame(3)}};
    EXPECT_EQ(notes_sent(), want);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(FmTrack, WithoutAHookTheBookkeepingRunsTheSame) {
    at_120();
    // With no hook there is nowhere to send MIDI, but the table, the lengths and the hit age must
    // still be kept up.
    engine_midi_out = nullptr;
    eng.work.fm_grid[0][0] = FmNote{60, 100, 2};
    engine_toggle_play();
    EXPECT_EQ(fm_on[15].note, 60);
    EXPECT_EQ(eng.fm_hit_age, 0);
    // One frame beyond step_frame(2), so that frame 11025, in which the note ends, is itself made.
    each_frame(step_frame(2) + 1, [](long) {});
    EXPECT_EQ(sounding(), 0);
}

TEST_F(FmTrack, StartPlaysStepZerosNotesAndStopEndsThem) {
    at_120();
    eng.work.fm_grid[0][0] = FmNote{60, 100, 8};
    eng.work.fm_grid[0][1] = FmNote{67, 90, 8};
    engine_toggle_play();
    // Start and clock are one byte each and the two note-ons three each: 1 + 1 + 3 + 3 = 8. All of
    // it is sent by the call that starts play, before any frame is made.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0].byte, 0xFA);
    EXPECT_EQ(sent[1].byte, 0xF8);
    std::vector<Msg> want = {{0x90, 60, 100, 0}, {0x90, 67, 90, 0}};
    EXPECT_EQ(notes_sent(), want);

    render(3000, 1);
    sent.clear();
    engine_toggle_play();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].byte, 0xFC);
    // Entries fill from the top, so 60 sits in entry 15 and 67 in entry 14. Going through the
    // table from 0 therefore ends 67 first.
    want = {{0x80, 67, 0, 3000}, {0x80, 60, 0, 3000}};  // entries are ended in index order
    EXPECT_EQ(notes_sent(), want);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(FmTrack, AllOffEndsEveryNoteOnTheChannelInForce) {
    at_120();
    eng.work.fm_grid[0][0] = FmNote{60, 100, 8};
    engine_toggle_play();
    // Drops the start, clock and note-on, leaving only what the two calls below send. No frame has
    // been made, so the note-off carries frame 0.
    sent.clear();
    engine_fm_all_off();
    engine_fm_all_off();  // nothing left to end the second time
    const std::vector<Msg> want = {{0x80, 60, 0, 0}};
    EXPECT_EQ(notes_sent(), want);
}

// --- Keys held on the FM-1 -------------------------------------------------------

TEST_F(FmTrack, KeyDownBookkeepingAndNoMidiBackToTheFm1) {
    engine_fm_key(62, 90, 5);
    // A key played on the FM-1 also tells the engine its channel: the track takes over the channel
    // the key arrived on.
    EXPECT_EQ(eng.fm_ch, 5);
    EXPECT_EQ(eng.fm_last_note, 62);
    EXPECT_EQ(fm_held[62], 1);
    EXPECT_EQ(eng.fm_hit_age, 0);
    EXPECT_TRUE(sent.empty());  // the FM-1 sounds its own key
    engine_fm_key(62, 0, 5);
    EXPECT_EQ(fm_held[62], 0);
    engine_fm_key(62, 90, 5);
    engine_fm_key(62, -3, 5);  // below 0 is a key up too
    EXPECT_EQ(fm_held[62], 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(FmTrack, NotesOutside1To127AreIgnored) {
    // A marker value, so that an ignored key can be told from one that was taken. Note 0 cannot be
    // a real key here because it means an empty slot in the grid and a free entry in fm_on.
    eng.fm_last_note = 7;
    for (int note : {0, 128, 255, -1}) {
        engine_fm_key(note, 100, 3);
        engine_fm_key(note, 0, 3);
    }
    EXPECT_EQ(eng.fm_last_note, 7);
    EXPECT_EQ(eng.fm_ch, 0);
    EXPECT_EQ(eng.fm_hit_age, 999);
}

TEST_F(FmTrack, AChannelThatIsNoMidiChannelLeavesTheTrackChannelAlone) {
    eng.fm_ch = 4;
    // 16 and -1 lie just outside the valid channels 0 to 15.
    engine_fm_key(60, 100, 16);
    engine_fm_key(61, 100, -1);
    EXPECT_EQ(eng.fm_ch, 4);
    EXPECT_EQ(eng.fm_last_note, 61);  // the key itself still counts
}

TEST_F(FmTrack, AHeldKeyIsNotRetriggeredByTheTrack) {
    at_120();
    eng.work.fm_grid[2][0] = FmNote{60, 100, 1};
    eng.work.fm_grid[2][1] = FmNote{64, 100, 1};
    // Held from before the start, so when step 2 comes round only its other note, 64, is sent.
    engine_fm_key(60, 100, 0);
    engine_toggle_play();
    each_frame(step_frame(4), [](long) {});
    const std::vector<Msg> want = {{0x90, 64, 100, step_frame(2)}, {0x80, 64, 0, step_frame(3)}};
    EXPECT_EQ(notes_sent(), want);

    // Let go, and the track plays it again on the next pass.
    engine_fm_key(60, 0, 0);
    sent.clear();
    // Step 2 comes round again as step 18 and its notes end at step 19; the extra frame takes in
    // those note-offs. Two notes, each with an on and an off, make the four messages.
    each_frame(step_frame(19) - step_frame(4) + 1, [](long) {});
    EXPECT_EQ(notes_sent().size(), 4u);
}

// --- Live recording ------------------------------------------------------------------

// 105 BPM makes a step exactly 6300 frames, so fractions of a step are whole frames.
constexpr double STEP = 6300;

// Leaves the engine playing from step 0 with recording on. Tempo and swing must stay as set here,
// or the positions given to key_at() no longer fall on whole frames.
void recording(void) {
    blank_project();
    eng.bpm = 105;
    eng.swing = 50;
    eng.rec_on = 1;
    engine_toggle_play();
}

// Runs the clock frame by frame until step `step` (counted from the start of play)
// is `pos` frames in, then presses or lets go of `note` before the next frame.
void key_at(int64_t step, double pos, int note, int vel) {
    // Forty steps is the limit, so a position that has already passed ends in a failure instead of
    // an endless loop. Successive calls in a test must therefore go forwards in time.
    for (long f = 0; f < static_cast<long>(40 * STEP); f++) {
        // Comparing doubles exactly works because the steps are 6300 frames long and the position
        // moves in whole frames. step_count does not wrap with the loop, so step 17 means step 1
        // of the second pass.
        if (step_count == step && eng.step_pos == pos) {
            engine_fm_key(note, vel, 0);
            return;
        }
        each_frame(1, [](long) {});
    }
    ADD_FAILURE() << "never reached step " << step << " pos " << pos;
}

TEST_F(FmTrack, AKeyLandsOnTheNearestStep) {
    struct Case {
        double pos;
        int step;
        double at;
    };
    const Case cases[] = {
        {3780, 6, 6},  // 60 % into step 5 belongs to step 6
        {2520, 5, 5},
        {3150, 5, 5},  // exactly half way still belongs to its own step
        {3151, 6, 6},
        {1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos);
        SetUp();
        recording();
        key_at(5, c.pos, 60, 90);
        // Looks at slot 0 of every step, so a key written to its own step as well as to the
        // nearest one would fail.
        for (int s = 0; s < N_STEPS; s++)
            EXPECT_EQ(eng.work.fm_grid[s][0].note, s == c.step ? 60 : 0) << "step " << s;
        EXPECT_EQ(eng.work.fm_grid[c.step][0].vel, 90);
        EXPECT_EQ(eng.work.fm_grid[c.step][0].len, 1);
        EXPECT_EQ(fm_rec[60].step, c.step);
        EXPECT_EQ(fm_rec[60].slot, 0);
        EXPECT_EQ(fm_rec[60].at, c.at);
    }
}

TEST_F(FmTrack, TheLastStepOfTheLoopQuantisesToStepZero) {
    recording();
    // 4725 of 6300 frames is three quarters into step 15, so the nearest step is 16. The grid
    // wraps that to step 0, but the record keeps 16, because the held length is later measured
    // from it on the unwrapped count.
    key_at(15, 4725, 60, 90);
    EXPECT_EQ(eng.work.fm_grid[0][0].note, 60);
    EXPECT_EQ(fm_rec[60].step, 0);
    EXPECT_EQ(fm_rec[60].at, 16);
}

TEST_F(FmTrack, AReleasedKeyGetsItsHeldLengthRoundedToWholeSteps) {
    struct Case {
        int64_t step;
        double pos;
        int len;
    };
    // The key goes down at 5.6 and is recorded at step 6, so each length is the release position
    // less 6. Letting go at 17.2 gives 11.2, hence 11, which works only because both ends are
    // counted without wrapping. At 5.9 the difference is -0.1, and the minimum of one step
    // applies.
    const Case cases[] = {
        {8, 2520, 2},   // 2.4 steps after step 6 began
        {8, 3150, 3},   // 2.5 rounds away from zero
        {8, 3149, 2},
        {6, 1, 1},      // let go at once: never shorter than one step
        {5, 5670, 1},   // let go before its step even began
        {17, 1260, 11},
        {26, 630, 16},  // 20 steps held, cut to the loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " pos " << c.pos);
        SetUp();
        recording();
        key_at(5, 3780, 60, 90);
        key_at(c.step, c.pos, 60, 0);
        EXPECT_EQ(eng.work.fm_grid[6][0].note, 60);
        EXPECT_EQ(eng.work.fm_grid[6][0].len, c.len);
        // A step of -1 means that no recording is open for this key.
        EXPECT_EQ(fm_rec[60].step, -1);
    }
}

TEST_F(FmTrack, ARecordedKeyIsNotReplayedWhileHeldAndIsAfterwards) {
    recording();
    key_at(5, 3780, 60, 90);
    key_at(8, 2520, 60, 0);
    EXPECT_TRUE(notes_sent().empty());
    // The key serves only to move the clock on. Being an FM-1 key it sends no MIDI, so it adds
    // nothing to the list read next.
    key_at(25, 1, 61, 1);  // runs the clock past step 7 of the second pass
    const std::vector<Msg> got = notes_sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 0x90);
    EXPECT_EQ(got[0].note, 60);
    EXPECT_EQ(got[0].vel, 90);
    // Step 6 of the second pass is step 22. The key was let go at 8.4, which is 2.4 steps after 6
    // and so length 2, putting the note-off at step 24.
    EXPECT_EQ(got[0].frame, static_cast<long>(22 * STEP));
    EXPECT_EQ(got[1].status, 0x80);
    EXPECT_EQ(got[1].frame, static_cast<long>(24 * STEP));
}

TEST_F(FmTrack, ARecordedKeyTakesItsOwnSlotElseTheFirstFreeElseSlot3) {
    struct Case {
        uint8_t before[4];
        int slot;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},
        {{60, 0, 0, 0}, 0},
        {{62, 64, 60, 0}, 2},   // its own slot wins over a free one
        {{62, 0, 64, 0}, 1},
        {{62, 64, 65, 0}, 3},
        {{62, 64, 65, 67}, 3},  // full: slot 3 is overwritten
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        SetUp();
        blank_project();
        // Velocity 55 and length 9 differ from what recording writes, so an overwritten slot can
        // be told from one left alone.
        for (int k = 0; k < 4; k++) eng.work.fm_grid[0][k] = FmNote{c.before[k], 55, 9};
        eng.rec_on = 1;
        engine_toggle_play();
        engine_fm_key(60, 80, 0);
        for (int k = 0; k < 4; k++) {
            const FmNote& n = eng.work.fm_grid[0][k];
            if (k == c.slot) {
                EXPECT_EQ(n.note, 60);
                EXPECT_EQ(n.vel, 80);
                EXPECT_EQ(n.len, 1);
            } else {
                EXPECT_EQ(n.note, c.before[k]) << "slot " << k;
                EXPECT_EQ(n.len, 9) << "slot " << k;
            }
        }
        EXPECT_EQ(fm_rec[60].step, 0);
        EXPECT_EQ(fm_rec[60].slot, c.slot);
    }
}

TEST_F(FmTrack, ASlotTakenOverWhileTheKeyIsDownKeepsItsLength) {
    recording();
    // Filled after play has begun, so step 0 has already fired without them. With slots 0 to 2
    // taken, both keys below are pushed into slot 3.
    eng.work.fm_grid[0][0] = FmNote{62, 1, 1};
    eng.work.fm_grid[0][1] = FmNote{64, 1, 1};
    eng.work.fm_grid[0][2] = FmNote{65, 1, 1};
    engine_fm_key(60, 90, 0);  // slot 3
    engine_fm_key(67, 90, 0);  // overwrites slot 3
    // Slot 3 now holds 67, so letting go of 60 must not write its length there. A release has to
    // check that the slot still holds its own note before it sets the length.
    key_at(3, 1, 60, 0);
    EXPECT_EQ(eng.work.fm_grid[0][3].note, 67);
    EXPECT_EQ(eng.work.fm_grid[0][3].len, 1);
    key_at(3, 2, 67, 0);
    EXPECT_EQ(eng.work.fm_grid[0][3].len, 3);

    engine_fm_key(70, 90, 0);
    engine_fm_toggle_step(3);  // the step is emptied under the held key
    // The release finds its slot empty and must leave it so; step 3 stays without notes.
    key_at(6, 1, 70, 0);
    for (const FmNote& n : eng.work.fm_grid[3]) EXPECT_EQ(n.note, 0);
}

TEST_F(FmTrack, NothingIsRecordedWhileStoppedOrNotRecording) {
    blank_project();
    engine_fm_key(60, 90, 0);
    EXPECT_EQ(fm_rec[60].step, -1);
    engine_toggle_play();  // playing, not recording
    engine_fm_key(61, 90, 0);
    EXPECT_EQ(fm_rec[61].step, -1);
    for (const auto& slots : eng.work.fm_grid)
        for (const FmNote& n : slots) EXPECT_EQ(n.note, 0);
}

TEST_F(FmTrack, StoppingWhileAKeyIsDownLeavesItsLengthAndAKeyDownCancelsAnOldRecord) {
    recording();
    key_at(2, 1, 60, 90);
    ASSERT_EQ(fm_rec[60].step, 2);
    // Moves the clock on to step 6. Had play gone on, letting go of 60 there would have given it
    // length 4; after the stop it keeps the 1 it was recorded with.
    key_at(6, 1, 61, 1);
    engine_toggle_play();  // stop
    engine_fm_key(60, 0, 0);
    EXPECT_EQ(eng.work.fm_grid[2][0].len, 1);
    EXPECT_EQ(fm_rec[60].step, -1);

    engine_toggle_play();
    key_at(1, 1, 62, 90);
    ASSERT_EQ(fm_rec[62].step, 1);
    eng.rec_on = 0;
    engine_fm_key(62, 90, 0);  // pressed again with recording off
    // The old record has to go when the key is pressed again, or the next release would set the
    // length of a note recorded by the earlier press.
    EXPECT_EQ(fm_rec[62].step, -1);
}

TEST_F(FmTrack, AVelocityAboveMidiRangeIsStoredAs127) {
    recording();
    engine_fm_key(60, 300, 0);
    EXPECT_EQ(eng.work.fm_grid[0][0].vel, 127);
}

// --- Keyed voices ------------------------------------------------------------------------

void keys_on_pad(int p, int len) {
    blank_project();
    set_pad(p, len, [](int i) { return static_cast<float>(i % 100) / 100.0f; });
    engine_fm_set_dest(p);
}

TEST_F(FmTrack, AKeyStartsAVoiceOnTheDestinationPad) {
    keys_on_pad(3, 44100);
    eng.pads[3].start = 0.25f;
    eng.hit_age[3] = 7;
    engine_fm_key(60, 90, 0);
    const KeyVoice& k = kv[0];
    EXPECT_TRUE(k.active);
    EXPECT_FALSE(k.released);
    EXPECT_EQ(k.note, 60);
    EXPECT_EQ(k.pad, 3);
    // The start is a fraction of the last sample's index, not of the length: 44099 x 0.25 =
    // 11024.75. The fraction of a sample is kept.
    EXPECT_EQ(k.pos, static_cast<double>(44099.0f * 0.25f));
    EXPECT_EQ(k.env, 1.0f);
    EXPECT_FLOAT_EQ(k.vel, 90 / 127.0f);
    // kv_clock goes up by one for each voice started and the voice takes the new value as its age,
    // so a smaller age means an older voice.
    EXPECT_EQ(k.age, 1u);
    EXPECT_EQ(kv_clock, 1u);
    EXPECT_EQ(eng.hit_age[3], 0);
    EXPECT_TRUE(sent.empty());

    engine_fm_key(60, 0, 0);
    EXPECT_TRUE(kv[0].released);
}

TEST_F(FmTrack, Note72PlaysAnOctaveAbove60) {
    struct Case {
        int note, pitch;
        double rate;
    };
    // Note 60 plays at the recorded speed, and the pad's pitch in semitones is added to the note's
    // distance from 60. Note 72 with pitch 5 is 17 semitones up, a rate of about 2.67.
    const Case cases[] = {
        {60, 0, 1.0}, {72, 0, 2.0}, {48, 0, 0.5}, {84, 0, 4.0},
        {72, 5, 2.0 * std::pow(2.0, 5 / 12.0)}, {60, -12, 0.5}, {61, 0, std::pow(2.0, 1 / 12.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " pitch " << c.pitch);
        SetUp();
        keys_on_pad(3, 44100);
        eng.pads[3].pitch = c.pitch;
        engine_fm_key(c.note, 100, 0);
        EXPECT_DOUBLE_EQ(kv[0].rate, c.rate);
        render(100);
        // The position moves by the rate for each frame: at rate 2.0, 100 frames read 200 samples.
        EXPECT_NEAR(kv[0].pos, 100 * c.rate, 1e-9);
    }
}

TEST_F(FmTrack, WithAllEightBusyTheNinthTakesTheOldest) {
    keys_on_pad(3, 44100);
    for (int i = 0; i < 8; i++) engine_fm_key(60 + i, 100, 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(kv[i].age, static_cast<uint32_t>(i + 1));
    engine_fm_key(70, 100, 0);
    EXPECT_EQ(kv[0].note, 70);
    EXPECT_EQ(kv[0].age, 9u);
    engine_fm_key(71, 100, 0);
    EXPECT_EQ(kv[1].note, 71);

    struct Case {
        uint32_t age[8];
        int taken;
    };
    // The ages are written over by hand while all eight voices are busy. In the second case
    // 0xFFFFFFF0 would be -16 if read as signed and voice 0 would be taken; unsigned, the smallest
    // is the 4 in voice 1.
    const Case cases[] = {
        {{5, 6, 3, 7, 3, 9, 8, 6}, 2},                 // the lowest number on a tie
        {{0xFFFFFFF0u, 4, 9, 9, 9, 9, 9, 9}, 1},       // ages compare unsigned
        {{9, 9, 9, 9, 9, 9, 9, 0}, 7},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 8; i++) kv[i].age = c.age[i];
        engine_fm_key(80, 100, 0);
        EXPECT_EQ(kv[c.taken].note, 80) << "voice " << c.taken;
        for (int i = 0; i < 8; i++) {
            if (i == c.taken) continue;
            EXPECT_EQ(kv[i].age, c.age[i]) << "voice " << i;
        }
    }
}

TEST_F(FmTrack, AFreeVoiceIsTakenBeforeAnyBusyOne) {
    keys_on_pad(3, 44100);
    for (int i = 0; i < 8; i++) engine_fm_key(60 + i, 100, 0);
    // Voice 0 is the oldest, but a free voice must win over it, so that no sounding note is cut
    // without need.
    kv[5].active = 0;
    engine_fm_key(80, 100, 0);
    EXPECT_EQ(kv[5].note, 80);
    EXPECT_EQ(kv[0].note, 60);
}

TEST_F(FmTrack, AnEmptyDestinationPadStartsNothing) {
    struct Case {
        int len;
        bool data;
    };
    // A single sample counts as empty too. In both cases neither the voice clock nor the pad's hit
    // age may move.
    const Case cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SetUp();
        blank_project();
        if (c.data) set_pad(5, c.len, [](int) { return 0.5f; });
        engine_fm_set_dest(5);
        engine_fm_key(60, 100, 0);
        for (const KeyVoice& k : kv) EXPECT_FALSE(k.active);
        EXPECT_EQ(kv_clock, 0u);
        EXPECT_EQ(eng.hit_age[5], 999);
    }
}

TEST_F(FmTrack, TheTrackPlaysThePadAndItsNoteEndsReleaseTheVoice) {
    keys_on_pad(3, 200000);
    eng.bpm = 120;
    eng.work.fm_grid[0][0] = FmNote{72, 0, 2};
    engine_toggle_play();
    EXPECT_TRUE(kv[0].active);
    EXPECT_EQ(kv[0].note, 72);
    EXPECT_FLOAT_EQ(kv[0].vel, 100 / 127.0f);
    EXPECT_EQ(eng.fm_hit_age, 0);
    // Frames 0 to 11024 must pass with the voice held, and the next one, where step 2 begins,
    // releases it. The pad is long enough that the sample cannot run out first.
    each_frame(step_frame(2), [](long) { ASSERT_FALSE(kv[0].released); });
    each_frame(1, [](long) {});
    EXPECT_TRUE(kv[0].released);
    EXPECT_TRUE(notes_sent().empty());
}

TEST_F(FmTrack, ANoteEndReleasesThatNoteOnEveryPad) {
    keys_on_pad(3, 44100);
    set_pad(4, 44100, [](int) { return 0.1f; });
    engine_fm_key(60, 100, 0);
    engine_fm_set_dest(4);
    engine_fm_key(60, 100, 0);
    engine_fm_key(62, 100, 0);
    // The change of destination had released voice 0. Undoing that by hand shows that a key up
    // goes by note number alone and reaches voices on pads other than the current one.
    kv[0].released = 0;  // as though it had been kept sounding across the change
    engine_fm_key(60, 0, 0);
    EXPECT_TRUE(kv[0].released);
    EXPECT_TRUE(kv[1].released);
    EXPECT_FALSE(kv[2].released);
}

// --- Destination -------------------------------------------------------------------------

struct DestEvent {
    uint8_t status;
    int dest;
    int released;
};
std::vector<DestEvent> dest_events;

int capture_with_dest(const uint8_t* b, int n) {
    // Note messages are three bytes long, so single-byte clock and transport calls are not
    // recorded. Returning n reports every byte as taken.
    if (n == 3) dest_events.push_back({b[0], eng.fm_dest, kv[2].released});
    return n;
}

TEST_F(FmTrack, ChangingDestinationEndsNotesAtTheOldOneFirstThenReleasesEveryVoice) {
    at_120();
    set_pad(3, 44100, [](int) { return 0.2f; });
    eng.work.fm_grid[0][0] = FmNote{60, 100, 8};
    eng.work.fm_grid[0][1] = FmNote{64, 100, 8};
    engine_toggle_play();
    kv[2].active = 1;  // a keyed voice still ringing from an earlier destination
    kv[2].note = 50;
    kv[2].pad = 3;
    dest_events.clear();
    // Put in after the start, so that only messages sent by the change itself are recorded.
    engine_midi_out = capture_with_dest;
    engine_fm_set_dest(3);
    ASSERT_EQ(dest_events.size(), 2u);
    for (const DestEvent& e : dest_events) {
        EXPECT_EQ(e.status & 0xF0, 0x80);
        // The note-offs must go out while fm_dest is still -1. With the pad already in force they
        // would not be sent, and the FM-1 would go on holding 60 and 64.
        EXPECT_EQ(e.dest, -1);
        EXPECT_EQ(e.released, 0);
    }
    EXPECT_EQ(eng.fm_dest, 3);
    for (const KeyVoice& k : kv) EXPECT_TRUE(k.released);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(FmTrack, NotesSoundingOnAPadSendNothingWhenTheKeysReturnToTheFm1) {
    keys_on_pad(3, 200000);
    eng.work.fm_grid[0][0] = FmNote{60, 100, 8};
    engine_toggle_play();
    ASSERT_TRUE(kv[0].active);
    sent.clear();
    engine_fm_set_dest(-1);
    EXPECT_TRUE(notes_sent().empty());
    EXPECT_TRUE(kv[0].released);
    EXPECT_EQ(sounding(), 0);
}

TEST_F(FmTrack, AnyDestinationOutsideMinus1To15IsTheFm1) {
    const int cases[][2] = {{-2, -1}, {-1, -1}, {0, 0}, {15, 15}, {16, -1}, {1000, -1}, {-1000, -1}};
    for (const auto& c : cases) {
        // Starts from 7 each time, so a result of -1 has to come from the call under test; a
        // rejected value must not leave the old pad in place.
        engine_fm_set_dest(7);
        engine_fm_set_dest(c[0]);
        EXPECT_EQ(eng.fm_dest, c[1]) << c[0];
    }
}

// --- Step entry, clearing, reset ---------------------------------------------------------------

TEST_F(FmTrack, StepEntryTogglesWithTheLastKeyPlayed) {
    engine_fm_toggle_step(4);
    for (const FmNote& n : eng.work.fm_grid[4]) EXPECT_EQ(n.note, 0);  // no key played yet
    engine_fm_key(62, 30, 0);
    engine_fm_key(62, 0, 0);
    engine_fm_toggle_step(4);
    EXPECT_EQ(eng.work.fm_grid[4][0].note, 62);
    // Only the note comes from the last key. Its velocity of 30 is not used: step entry writes 100
    // and length 1 into slot 0.
    EXPECT_EQ(eng.work.fm_grid[4][0].vel, 100);
    EXPECT_EQ(eng.work.fm_grid[4][0].len, 1);
    // A note in any slot counts as a filled step, so toggling step 9 empties it although slot 0
    // was free.
    eng.work.fm_grid[9][2] = FmNote{40, 10, 3};
    engine_fm_toggle_step(9);
    for (const FmNote& n : eng.work.fm_grid[9]) EXPECT_EQ(n.note, 0);
    engine_fm_toggle_step(63);
    EXPECT_EQ(eng.work.fm_grid[63][0].note, 62);
    for (int s : {-1, 64, 1000}) engine_fm_toggle_step(s);
    int used = 0;
    for (const auto& slots : eng.work.fm_grid)
        for (const FmNote& n : slots) used += n.note != 0;
    // Only steps 4 and 63 hold a note; the calls with -1, 64 and 1000 wrote nothing.
    EXPECT_EQ(used, 2);
}

TEST_F(FmTrack, ClearEmptiesAll64StepsAndLeavesStoredPatterns) {
    // s % 4 spreads the notes over all four slots, so a clear that missed a slot would be caught.
    for (int s = 0; s < N_STEPS; s++) eng.work.fm_grid[s][s % 4] = FmNote{60, 100, 1};
    eng.pat[2].fm_grid[5][1] = FmNote{61, 100, 1};
    eng.pat[0].fm_grid[0][0] = FmNote{62, 100, 1};
    engine_fm_clear();
    for (const auto& slots : eng.work.fm_grid)
        for (const FmNote& n : slots) EXPECT_EQ(n.note, 0);
    EXPECT_EQ(eng.pat[2].fm_grid[5][1].note, 61);
    EXPECT_EQ(eng.pat[0].fm_grid[0][0].note, 62);
}

TEST_F(FmTrack, SetupLeavesNothingSoundingHeldOrRecording) {
    for (FmRec& r : fm_rec) EXPECT_EQ(r.step, -1);
    // Leaves a sounding note, a held key and an open recording behind, so the checks after setup
    // do not pass merely because nothing was there.
    fm_on[3] = FmOn{60, 2};
    fm_held[60] = 1;
    fm_rec[60] = FmRec{4, 1, 9};
    engine_setup(nullptr);
    EXPECT_EQ(sounding(), 0);
    EXPECT_EQ(fm_held[60], 0);
    EXPECT_EQ(fm_rec[60].step, -1);
}

}  // namespace
