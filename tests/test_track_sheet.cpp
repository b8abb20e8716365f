// test_track_sheet.cpp — the track sheet through the buttons a player uses:
// R1 + R3 opening it, every row's keys at the ends of its range, the quick
// fill written as it is set and the whole visit one undo step, the steps beyond
// a track's own length inert in step edit, and what the main screen shows of a
// track's own length and playing position.
#include <cstring>
#include <string>
#include <vector>

#include "main/overlay.h"
#include "ui_fixture.h"

namespace {

class TrackSheet : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);  // not the demo's beat
    }
    static void open_on(int track) {
        selected = track;
        tap(BTN_R3, {BTN_R1});
    }
    int count_colour(int x, int y, int w, int h, int colour) const {
        int n = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) n += pixel(i, j) == colour;
        return n;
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
};

// The track's hits over its first n steps, x for a hit.
std::string hits(int t, int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += eng.work.grid[t][k] ? 'x' : '.';
    return s;
}

int cell_x(int k) { return 19 + 38 * k; }

// ---- opening

TEST_F(TrackSheet, R1AndR3OpensOnTheLastPadPlayedAndNothingElse) {
    int bpm = eng.bpm, fx = eng.fx, len = eng.work.len;
    open_on(6);
    EXPECT_EQ(track_sheet, 6);
    EXPECT_EQ(eng.bpm, bpm);
    EXPECT_EQ(eng.fx, fx);
    EXPECT_EQ(eng.work.len, len);
    EXPECT_EQ(pitch_held, 0) << "R3's own meaning, holding the right stick, is not taken";
    EXPECT_EQ(toast_frames, 0);
    tap(BTN_B);
    EXPECT_EQ(track_sheet, -1);

    fm_sel = 1;
    tap(BTN_R3, {BTN_R1});
    EXPECT_EQ(track_sheet, -1);
    EXPECT_STREQ(toast, "TRACK SETTINGS ARE FOR PAD TRACKS");
}

TEST_F(TrackSheet, BMenuAndSelectCloseStartPlays) {
    for (int b : {BTN_B, BTN_MENU, BTN_SELECT}) {
        open_on(1);
        tap(b);
        EXPECT_EQ(track_sheet, -1) << b;
    }
    EXPECT_FALSE(eng.rec_on) << "SELECT closing the sheet is not a record toggle";
    open_on(1);
    tap(BTN_START);
    EXPECT_TRUE(eng.playing);
    EXPECT_EQ(track_sheet, 1);
}

// The fill's hits start at what the track holds within its length.
TEST_F(TrackSheet, TheFillStartsAtTheTracksOwnHits) {
    for (int s : {0, 5, 9, 20}) engine_set_step(3, s, 1);
    engine_set_track(3, 12, TRACK_SPEED_PLAIN);
    open_on(3);
    EXPECT_EQ(fill_hits, 3);
    EXPECT_EQ(fill_rotate, 0);
}

// ---- the rows' keys

struct RowCase {
    const char* what;
    int row;
    int length, speed, free;  // the track and the pattern before (length 0: the loop's)
    std::vector<int> presses;
    int want_length, want_own, want_speed, want_free;
};

TEST_F(TrackSheet, EachRowsKeysAtTheEndsOfItsRange) {
    const int S1 = TRACK_SPEED_PLAIN, S18 = track_speed_of("1/8"), S34 = track_speed_of("3/4"), S2 = track_speed_of("2");
    const RowCase cases[] = {
        {"length one less, a beat less", TR_LENGTH, 0, S1, 0, {BTN_LEFT, BTN_L2}, 11, 1, S1, 0},
        {"length up to the loop's follows it", TR_LENGTH, 15, S1, 0, {BTN_RIGHT}, 16, 0, S1, 0},
        {"length beyond the loop", TR_LENGTH, 0, S1, 0, {BTN_R2, BTN_RIGHT}, 21, 1, S1, 0},
        {"length held at 1", TR_LENGTH, 2, S1, 0, {BTN_LEFT, BTN_LEFT, BTN_L2}, 1, 1, S1, 0},
        {"length held at 64", TR_LENGTH, 62, S1, 0, {BTN_R2, BTN_RIGHT}, 64, 1, S1, 0},
        {"length's default is the loop's", TR_LENGTH, 5, S1, 0, {BTN_Y}, 16, 0, S1, 0},
        {"speed one slower", TR_SPEED, 0, S1, 0, {BTN_LEFT}, 16, 0, S34, 0},
        {"speed held at 1/8", TR_SPEED, 0, S18, 0, {BTN_LEFT, BTN_L2}, 16, 0, S18, 0},
        {"speed held at 2", TR_SPEED, 0, S1, 0, {BTN_R2, BTN_R2, BTN_RIGHT, BTN_RIGHT}, 16, 0, S2, 0},
        {"speed's default is 1", TR_SPEED, 7, S2, 0, {BTN_Y}, 7, 1, S1, 0},
        {"free on", TR_FREE, 0, S1, 0, {BTN_RIGHT}, 16, 0, S1, 1},
        {"free held on", TR_FREE, 0, S1, 0, {BTN_RIGHT, BTN_R2}, 16, 0, S1, 1},
        {"free off again", TR_FREE, 0, S1, 1, {BTN_LEFT}, 16, 0, S1, 0},
        {"free's default is off", TR_FREE, 0, S1, 1, {BTN_Y}, 16, 0, S1, 0},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        reset_ui_state();
        engine_set_bars(1);
        eng.work.free = 0;
        ASSERT_TRUE(engine_set_track(4, c.length ? c.length : eng.work.len, c.speed));
        engine_set_free(c.free);
        open_on(4);
        track_row = c.row;
        for (int b : c.presses) tap(b);
        EXPECT_EQ(track_length(eng.work, 4), c.want_length);
        EXPECT_EQ(eng.work.track_len[4] != 0, c.want_own != 0);
        EXPECT_STREQ(track_speed_name(track_speed(eng.work, 4)), track_speed_name(c.want_speed));
        EXPECT_EQ(eng.work.free, c.want_free);
        EXPECT_EQ(track_sheet, 4);
        for (int t = 0; t < N_PADS; t++) {
            if (t != 4) {
                EXPECT_EQ(eng.work.track_len[t] | eng.work.track_speed[t], 0) << "track " << t;
            }
        }
    }
}

TEST_F(TrackSheet, UpAndDownGoRoundTheRows) {
    open_on(0);
    EXPECT_EQ(track_row, TR_LENGTH);
    tap(BTN_UP);
    EXPECT_EQ(track_row, TR_ROTATE);
    tap(BTN_DOWN);
    tap(BTN_DOWN);
    EXPECT_EQ(track_row, TR_SPEED);
}

// ---- the quick fill

struct FillCase {
    const char* what;
    int length;
    std::vector<int> fill_presses, rotate_presses;
    const char* want;
};

// Each press writes the spread at once; ROTATE goes round the track's length.
TEST_F(TrackSheet, FillAndRotateWriteTheSpreadAsTheyAreSet) {
    const FillCase cases[] = {
        {"3 over 8", 8, {BTN_RIGHT, BTN_RIGHT, BTN_RIGHT}, {}, "x..x..x."},
        {"3 over 8, one later", 8, {BTN_RIGHT, BTN_RIGHT, BTN_RIGHT}, {BTN_RIGHT}, ".x..x..x"},
        {"3 over 8, one earlier round the end", 8, {BTN_RIGHT, BTN_RIGHT, BTN_RIGHT}, {BTN_LEFT}, "..x..x.x"},
        {"a beat of hits over 5: held at 5", 5, {BTN_R2, BTN_R2}, {}, "xxxxx"},
        {"4 over 16 rotated a beat round to 0", 16, {BTN_R2}, {BTN_R2, BTN_R2, BTN_R2, BTN_R2}, "x...x...x...x..."},
        {"2 over 5", 5, {BTN_RIGHT, BTN_RIGHT}, {}, "x..x."},
        {"none: held at 0", 7, {BTN_RIGHT, BTN_LEFT, BTN_LEFT}, {}, "......."},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.what);
        reset_ui_state();
        engine_clear_track(2);
        engine_set_track(2, c.length, TRACK_SPEED_PLAIN);
        open_on(2);
        track_row = TR_FILL;
        for (int b : c.fill_presses) tap(b);
        track_row = TR_ROTATE;
        for (int b : c.rotate_presses) tap(b);
        EXPECT_EQ(hits(2, c.length), c.want);
    }
}

// The spread replaces the track's hits and their detail over its length; what
// lies beyond it stays, and FILL 0 leaves the length empty.
TEST_F(TrackSheet, TheFillReplacesTheHitsWithinTheLengthOnly) {
    engine_set_step(1, 1, 1);
    ASSERT_TRUE(step_detail_make(&eng.work.detail[1][1], 127, 50, 1, 2, 3, 4, 5));
    engine_set_step(1, 0, 1);
    ASSERT_TRUE(step_detail_make(&eng.work.detail[1][0], 30, 100, 1, 1, 1, 0, 0));
    engine_set_step(1, 10, 1);  // beyond the length
    engine_set_track(1, 6, TRACK_SPEED_PLAIN);
    open_on(1);
    track_row = TR_FILL;
    EXPECT_EQ(fill_hits, 2);
    tap(BTN_RIGHT);
    EXPECT_EQ(hits(1, 12), "x.x.x.....x.");
    EXPECT_TRUE(step_plain(eng.work.detail[1][0]));
    EXPECT_TRUE(step_plain(eng.work.detail[1][1]));
    tap(BTN_Y);
    EXPECT_EQ(hits(1, 12), "..........x.");
}

// Everything a visit changes, LENGTH, SPEED, FREE and every fill, is one undo
// step, taken before its first change; a visit that changes nothing takes none.
TEST_F(TrackSheet, AVisitIsOneUndoStep) {
    engine_set_step(0, 3, 1);
    const Pattern before = eng.work;
    open_on(0);
    tap(BTN_R2);  // LENGTH 20
    tap(BTN_DOWN);
    tap(BTN_LEFT);  // SPEED 3/4
    tap(BTN_DOWN);
    tap(BTN_RIGHT);  // FREE
    tap(BTN_DOWN);
    for (int i = 0; i < 4; i++) tap(BTN_RIGHT);  // FILL from the one hit it holds to 5 over 20
    tap(BTN_DOWN);
    tap(BTN_RIGHT);
    tap(BTN_LEFT);
    tap(BTN_R2);  // ROTATE 4
    tap(BTN_UP);
    tap(BTN_LEFT);  // FILL 4
    tap(BTN_B);
    EXPECT_EQ(undo_n, 1);
    EXPECT_EQ(hits(0, 20), "....x....x....x....x");
    EXPECT_EQ(track_length(eng.work, 0), 20);
    EXPECT_STREQ(track_speed_name(track_speed(eng.work, 0)), "3/4");
    EXPECT_EQ(eng.work.free, 1);

    tap(BTN_Y, {BTN_R1});
    EXPECT_STREQ(toast, "UNDO");
    EXPECT_EQ(std::memcmp(eng.work.grid, before.grid, sizeof before.grid), 0);
    EXPECT_TRUE(tracks_plain(eng.work));

    // Open and closed, at the ends of its rows, and a fill that is what the
    // track holds already: nothing to undo.
    redo_n = undo_n = 0;
    engine_clear_track(0);
    engine_set_step(0, 0, 1);
    open_on(0);
    EXPECT_EQ(track_row, TR_FILL) << "the sheet opens on the row it was left on";
    track_row = TR_LENGTH;
    tap(BTN_Y);  // LENGTH already the loop's
    EXPECT_EQ(undo_n, 0);
    track_row = TR_FREE;
    tap(BTN_LEFT);
    EXPECT_EQ(undo_n, 0);
    track_row = TR_ROTATE;
    tap(BTN_Y);  // one hit on step 1, unrotated: as it is
    EXPECT_EQ(undo_n, 0);
    tap(BTN_B);
    engine_clear_track(0);
    open_on(0);
    track_row = TR_FILL;
    tap(BTN_LEFT);  // held at none, on a track of none
    tap(BTN_B);
    EXPECT_EQ(undo_n, 0);

    // The next visit is a step of its own.
    open_on(0);
    track_row = TR_FILL;
    tap(BTN_RIGHT);
    tap(BTN_B);
    open_on(0);
    track_row = TR_FILL;
    tap(BTN_RIGHT);
    tap(BTN_B);
    EXPECT_EQ(undo_n, 2);
}

// ---- step edit

// R2 + a pad beyond the track's own length changes nothing: no hit, no undo
// step, no toast; within it, and on the FM-1 track, it steps as before.
TEST_F(TrackSheet, StepsBeyondTheLengthAreInertInStepEdit) {
    engine_set_track(0, 5, TRACK_SPEED_PLAIN);
    selected = 0;
    tap(SLOT_BTN[5], {BTN_R2});  // step 6
    EXPECT_EQ(eng.work.grid[0][5], 0);
    EXPECT_EQ(undo_n, 0);
    EXPECT_EQ(toast_frames, 0);
    bank = 1;
    tap(SLOT_BTN[0], {BTN_R2});  // step 9
    EXPECT_EQ(eng.work.grid[0][8], 0);
    bank = 0;
    tap(SLOT_BTN[4], {BTN_R2});  // step 5, its last
    EXPECT_EQ(eng.work.grid[0][4], 1);
    EXPECT_EQ(undo_n, 1);

    fm_sel = 1;
    eng.fm_last_note = 60;
    tap(SLOT_BTN[7], {BTN_R2});
    EXPECT_NE(eng.work.fm_grid[7][0].note, 0) << "the FM-1 track has no length of its own";
}

// A track longer than the loop is stepped through its own bars.
TEST_F(TrackSheet, StepEditWalksTheBarsOfATrackLongerThanTheLoop) {
    engine_set_track(0, 40, TRACK_SPEED_PLAIN);
    selected = 0;
    EXPECT_EQ(edit_bars(), 3);
    press(BTN_R2);
    tap(BTN_L2);
    tap(BTN_L2);
    EXPECT_EQ(edit_bar, 2);
    tap(SLOT_BTN[7]);  // step 40, its last
    bank = 1;
    tap(SLOT_BTN[0]);  // step 41: beyond it
    tap(BTN_L2);
    release(BTN_R2);
    bank = 0;
    EXPECT_EQ(edit_bar, 0);
    EXPECT_EQ(eng.work.grid[0][39], 1);
    EXPECT_EQ(eng.work.grid[0][40], 0);
    selected = 1;
    EXPECT_EQ(edit_bars(), 1) << "another track follows the loop";
}

// The step sheet (R2 + R1) opens on and walks only the steps the track plays:
// within its own length, shorter or longer than the loop.
TEST_F(TrackSheet, TheStepSheetKeepsToTheTracksOwnSteps) {
    for (int s : {2, 10}) engine_set_step(0, s, 1);
    engine_set_track(0, 5, TRACK_SPEED_PLAIN);
    selected = 0;
    press(BTN_R2);
    tap(SLOT_BTN[2]);  // step 3 off, the only one left within the length
    tap(SLOT_BTN[2]);  // and on again
    press(BTN_R1);
    release(BTN_R2);
    held[BTN_R1] = 0;
    ASSERT_EQ(step_sheet, 2);
    tap(BTN_R1);
    EXPECT_EQ(step_sheet, 2) << "step 11 lies beyond the track's five";
    tap(BTN_B);

    engine_set_track(0, 40, TRACK_SPEED_PLAIN);
    engine_set_step(0, 30, 1);
    edit_step = -1;
    sheet_track = 0;
    step_sheet = 10;
    tap(BTN_R1);
    EXPECT_EQ(step_sheet, 30) << "a track longer than the loop walks on past it";
    tap(BTN_R1);
    EXPECT_EQ(step_sheet, 2);
}

// ---- the screen

// A five-step track, stopped: its cells as before, those beyond it dimmed
// and without their buttons in step edit, a bar after its last, the title
// saying so; its strip ends after its fifth cell.
TEST_F(TrackSheet, TheTrackAreaAndTheStripShowTheLength) {
    engine_set_track(2, 5, track_speed_of("3/2"));
    engine_set_step(2, 0, 1);
    engine_set_step(2, 9, 1);  // beyond it, kept
    selected = 2;
    for (int& age : eng.hit_age) age = 999;
    frame();
    const int before_len = pixel(cell_x(1) + 20, 430);
    EXPECT_EQ(pixel(cell_x(0) + 20, 430), MINT);
    for (int k = 5; k < 16; k++) {
        EXPECT_NE(pixel(cell_x(k) + 20, 430), before_len) << k;
        EXPECT_NE(pixel(cell_x(k) + 20, 430), MINT) << k;
    }
    EXPECT_NE(pixel(cell_x(9) + 20, 430), pixel(cell_x(8) + 20, 430)) << "a hit beyond the length is told apart";
    EXPECT_EQ(pixel(cell_x(4) + 37, 441), INK);
    EXPECT_EQ(pixel(cell_x(3) + 37, 441), BG);
    int strip_x = pad_x(2) + 8, strip_y = pad_y(2) + 22;
    EXPECT_EQ(pixel(strip_x + 5 * 0, strip_y + 2), MINT);
    EXPECT_EQ(pixel(strip_x + 5 * 6, strip_y + 2), PAD) << "no cell after the track's end";
    EXPECT_EQ(text_misses(20, 398, 1, MUTED, "HAT  BAR 1/1"), 0);
    EXPECT_EQ(text_misses(20 + 6 * 14, 398, 1, INK, "5 STEPS  SPEED 3/2"), 0);
    engine_set_free(1);
    engine_set_track(2, eng.work.len, TRACK_SPEED_PLAIN);
    frame();
    EXPECT_EQ(text_misses(20 + 6 * 14, 398, 1, INK, "16 STEPS  SPEED 1  FREE"), 0) << "FREE: every track runs on";
    engine_set_free(0);
    frame();
    EXPECT_EQ(count_colour(20 + 6 * 12, 398, 200, 7, INK), 0) << "at the defaults: the title as it always was";
    engine_set_track(2, 5, track_speed_of("3/2"));

    held[BTN_R2] = 1;
    frame();
    EXPECT_EQ(pixel(cell_x(4), 420), INK) << "its last step has its button";
    EXPECT_EQ(pixel(cell_x(6), 420), BG) << "the ones after it have none";
    held[BTN_R2] = 0;
}

// Playing, the playhead is on the cell of the step the track itself plays,
// in the strip and the track area, whatever the pattern's step.
TEST_F(TrackSheet, ThePlayheadIsOnTheTracksOwnStep) {
    engine_set_track(2, 5, TRACK_SPEED_PLAIN);
    selected = 2;
    eng.playing = 1;
    for (int step : {0, 3, 7, 12, 15}) {
        SCOPED_TRACE(step);
        eng.step = step;
        int own = engine_track_step(2);
        ASSERT_GE(own, 0);
        ASSERT_LT(own, 5);
        frame();
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(pixel(cell_x(k) + 19, 410) == RED, k == own) << k;
        }
        int strip_lit = 0;
        for (int k = 0; k < 5; k++)
            strip_lit += pixel(pad_x(2) + 8 + 5 * k, pad_y(2) + 22) == mix(PAD, INK, 0.35f) ? 1 << k : 0;
        EXPECT_EQ(strip_lit, 1 << own);
    }
    eng.playing = 0;
    frame();
    for (int k = 0; k < 16; k++) EXPECT_NE(pixel(cell_x(k) + 19, 410), RED) << "stopped: no playhead";
}

// The sheet shows each row's value, the track's steps, and a word on the row.
TEST_F(TrackSheet, TheSheetShowsItsValues) {
    engine_set_track(2, 5, track_speed_of("1/2"));
    engine_fill_track(2, 3, 0);
    open_on(2);
    track_row = TR_FILL;
    frame();
    auto row_text = [this](int y, const char* s, int colour) {
        int n = static_cast<int>(std::strlen(s)), misses = 0;
        for (int c = 0; c < n; c++)
            for (int i = 0; i < 10; i++)
                for (int j = 0; j < 14; j++)
                    if ((FONT[s[c] - 32][i / 2] >> (j / 2) & 1) && pixel(556 - 12 * n + 12 * c + i, y + j) != colour)
                        misses++;
        return misses;
    };
    EXPECT_EQ(row_text(100, "5", INK), 0);
    EXPECT_EQ(row_text(130, "1/2", INK), 0);
    EXPECT_EQ(row_text(160, "OFF", INK), 0);
    EXPECT_EQ(row_text(190, "3/5", INK), 0);
    EXPECT_EQ(row_text(220, "0", INK), 0);
    EXPECT_EQ(pixel(80 + 7 * 0 + 2, 275), MINT);
    EXPECT_NE(pixel(80 + 7 * 1 + 2, 275), MINT);
    EXPECT_EQ(pixel(80 + 7 * 2 + 2, 275), MINT);
    EXPECT_NE(pixel(80 + 7 * 6 + 2, 275), pixel(80 + 7 * 1 + 2, 275)) << "beyond the length dimmed";

    tap(BTN_Y);  // no fill: a track of its own length, empty
    frame();
    EXPECT_EQ(row_text(190, "0/5", INK), 0);
    tap(BTN_UP);
    tap(BTN_UP);
    tap(BTN_UP);
    tap(BTN_Y);  // the loop's length
    frame();
    EXPECT_EQ(row_text(100, "16 (LOOP)", INK), 0);
}

}  // namespace
