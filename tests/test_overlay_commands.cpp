// test_overlay_commands.cpp — the buttons of the song overlay, the pad sheet's
// edit tab and the FM-1 panel, each at the limits of what it changes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

// Copies just the first song_len entries, so one comparison checks both the length and the parts,
// and stale entries past the end don't count.
std::vector<int> song_now(void) { return std::vector<int>(eng.song, eng.song + eng.song_len); }

// Nothing here checks the length against the size of eng.song; the longest chain passed in is 32
// parts. Entries past the new length keep their old values, which song_now leaves out.
void set_song(const std::vector<int>& parts) {
    for (size_t i = 0; i < parts.size(); i++) eng.song[i] = parts[i];
    eng.song_len = static_cast<int>(parts.size());
}

// Part numbers as the song stores them: A is 0, B 1, C 2. H is 7, the last part before the wrap:
// UP on H gives A and DOWN on A gives H.
enum { A, B, C, H = 7 };

// Song overlay ----------------------------------------------------------------

using Song = UiTest;

TEST_F(Song, EditsOfTheChainAtItsLimits) {
    // The parentheses matter: they make 32 copies of B, where braces would make a list of two
    // numbers.
    const std::vector<int> full(32, B);
    const struct {
        std::vector<int> song;
        int cursor, pos, button;
        // One press is made per case. Its number is printed when a check fails, since the cases
        // have no names.
        std::vector<int> want;
        int want_cursor, want_pos;
    } cases[] = {
        {{A}, 0, 0, BTN_X, {A}, 0, 0},                   // one part stays
        {full, 5, 0, BTN_A, full, 5, 0},                 // 32 parts is the most
        {{A, B, C}, 2, 0, BTN_A, {A, B, C, C}, 3, 0},    // onto the new part
        {{A, B, C}, 0, 0, BTN_A, {A, A, B, C}, 1, 0},
        {{A, B, C}, 2, 1, BTN_X, {A, B}, 1, 1},          // off the end: onto the new last
        {{A, B, C}, 1, 2, BTN_X, {A, C}, 1, 0},          // play position past the end: 0
        {{H, B}, 0, 0, BTN_UP, {A, B}, 0, 0},
        {{A, B}, 0, 0, BTN_DOWN, {H, B}, 0, 0},
        {{A, B}, 0, 0, BTN_LEFT, {A, B}, 0, 0},
        {{A, B}, 1, 0, BTN_RIGHT, {A, B}, 1, 0},
        {{A, B}, 0, 0, BTN_RIGHT, {A, B}, 1, 0},
        {{A, B}, 1, 0, BTN_L2, {A, B}, 1, 0},
    };
    // Nothing is reset between cases, so each one sets the chain, the open flag, the cursor and
    // the play position before its press.
    for (const auto& c : cases) {
        set_song(c.song);
        song_open = 1;
        song_cursor = c.cursor;
        eng.song_pos = c.pos;
        tap(c.button);
        // For {A, B, C} with the cursor on 1 and the position on 2, X leaves {A, C}. Position 2 is
        // no longer inside a chain of two and goes to 0, while the cursor stays on 1, now C.
        EXPECT_EQ(song_now(), c.want) << c.button << " at " << c.cursor;
        EXPECT_EQ(song_cursor, c.want_cursor) << c.button << " at " << c.cursor;
        EXPECT_EQ(eng.song_pos, c.want_pos) << c.button << " at " << c.cursor;
        EXPECT_EQ(song_open, 1);
    }
}

TEST_F(Song, ModePlayAndClose) {
    // The overlay is opened here with its real buttons, START while SELECT is held; the other song
    // test sets song_open directly.
    tap(BTN_START, {BTN_SELECT});
    ASSERT_EQ(song_open, 1);
    // A position other than 0, so that the check after Y shows that turning song mode on rewinds
    // the chain.
    eng.song_pos = 3;
    tap(BTN_Y);
    EXPECT_STREQ(toast, "SONG MODE ON");
    EXPECT_EQ(eng.song_pos, 0);
    tap(BTN_Y);
    EXPECT_STREQ(toast, "SONG MODE OFF");
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 1);
    EXPECT_EQ(undo_n, 0);  // song edits are not undone

    for (int b : {BTN_B, BTN_MENU, BTN_SELECT}) {
        song_open = 1;
        // Cleared before each press, so a value left by the SELECT + START above or by an earlier
        // button can't satisfy the check below.
        sel_used = 0;
        tap(b);
        EXPECT_EQ(song_open, 0) << b;
        // The comparison gives 0 or 1, so the flag has to be exactly 1 after SELECT and still 0
        // after B and MENU.
        EXPECT_EQ(sel_used, b == BTN_SELECT) << b;
    }
    EXPECT_EQ(eng.rec_on, 0);  // SELECT let go after closing does not arm record
}

// Pad sheet, edit tab ------------------------------------------------------------

struct Settings {
    // The order of the fields is the order of the numbers in the tables: {0, 1, 1.9f, 0, 0} is the
    // whole sample at volume 1.9, unpitched and forwards. Start and end are fractions of the
    // sample.
    float start, end, vol;
    int pitch, reverse;
};

class EditTab : public UiTest {
protected:
    // Sets the state directly instead of pressing through the list, so a case can begin on any
    // row. A browse_pad of -1 means that no sheet is open.
    void open(int pad, int row) {
        browse_pad = pad;
        pad_tab = 1;
        edit_row = row;
    }
};

// The order is that of the rows on the sheet, because these values are written to edit_row and
// compared with it. VOLUME is 0 and RESET 7; a new row in the middle shifts those after it.
enum { VOLUME, PITCH, START, END, REVERSE, CHOP8, CHOP16, RESET };

// LEFT and RIGHT make the small step (0.05 volume, 1 semitone, 0.005 of the sample), L2 and R2 a
// larger one. Start and end keep a gap of 0.005: with the end at 0.5, R2 on a start of 0.48 stops
// at 0.495.
TEST_F(EditTab, ValuesStopAtTheirLimitsAndAreHeard) {
    const struct {
        int row, button;
        Settings from, want;
    } cases[] = {
        {VOLUME, BTN_R2, {0, 1, 1.9f, 0, 0}, {0, 1, 2, 0, 0}},
        {VOLUME, BTN_L2, {0, 1, 0.1f, 0, 0}, {0, 1, 0, 0, 0}},
        {VOLUME, BTN_RIGHT, {0, 1, 1, 0, 0}, {0, 1, 1.05f, 0, 0}},
        {PITCH, BTN_L2, {0, 1, 1, -20, 0}, {0, 1, 1, -24, 0}},
        {PITCH, BTN_R2, {0, 1, 1, 20, 0}, {0, 1, 1, 24, 0}},
        {PITCH, BTN_LEFT, {0, 1, 1, 0, 0}, {0, 1, 1, -1, 0}},
        {START, BTN_R2, {0.48f, 0.5f, 1, 0, 0}, {0.495f, 0.5f, 1, 0, 0}},
        {START, BTN_RIGHT, {0.1f, 1, 1, 0, 0}, {0.105f, 1, 1, 0, 0}},
        {START, BTN_LEFT, {0.002f, 1, 1, 0, 0}, {0, 1, 1, 0, 0}},
        {END, BTN_L2, {0.5f, 0.52f, 1, 0, 0}, {0.5f, 0.505f, 1, 0, 0}},
        {END, BTN_R2, {0, 0.98f, 1, 0, 0}, {0, 1, 1, 0, 0}},
        {END, BTN_LEFT, {0, 0.3f, 1, 0, 0}, {0, 0.295f, 1, 0, 0}},
        {REVERSE, BTN_LEFT, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 1}},
        {REVERSE, BTN_R2, {0, 1, 1, 0, 1}, {0, 1, 1, 0, 0}},
        // An end closer to 0 than the gap (a hand-edited project file): the start
        // stays on the sample's first frame instead of going before it.
        {START, BTN_LEFT, {0, 0.003f, 1, 0, 0}, {0, 0.003f, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        Pad& pad = eng.pads[0];
        pad.start = c.from.start;
        pad.end = c.from.end;
        pad.vol = c.from.vol;
        pad.pitch = c.from.pitch;
        pad.reverse = c.from.reverse;
        // 999 stands for a pad not hit lately. A hit puts the age to 0, so the last check of the
        // loop tells whether the press was heard.
        eng.hit_age[0] = 999;
        open(0, c.row);
        tap(c.button);
        // The steps are sums of floats such as 0.1 + 0.005, which aren't exact, so the float
        // fields are compared with a small tolerance.
        EXPECT_FLOAT_EQ(pad.start, c.want.start) << c.row << " " << c.button;
        EXPECT_FLOAT_EQ(pad.end, c.want.end) << c.row << " " << c.button;
        EXPECT_FLOAT_EQ(pad.vol, c.want.vol) << c.row << " " << c.button;
        EXPECT_EQ(pad.pitch, c.want.pitch) << c.row << " " << c.button;
        EXPECT_EQ(pad.reverse, c.want.reverse) << c.row << " " << c.button;
        // This holds even where the value can't move: the last case leaves the start at 0 and the
        // pad still sounds.
        EXPECT_EQ(eng.hit_age[0], 0) << c.row << " " << c.button;
    }
}

TEST_F(EditTab, CommandRowsIgnoreValueButtons) {
    for (int row : {CHOP8, CHOP16, RESET}) {
        // One small step and one large step, in opposite directions.
        for (int b : {BTN_LEFT, BTN_R2}) {
            eng.pads[2].vol = 0.5f;
            eng.hit_age[2] = 999;
            open(2, row);
            tap(b);
            EXPECT_EQ(eng.hit_age[2], 999) << row;
            // 0.5 is exact as a float and must not have been touched, so a plain comparison is
            // enough.
            EXPECT_EQ(eng.pads[2].vol, 0.5f) << row;
            EXPECT_EQ(browse_pad, 2) << row;
        }
    }
}

// Pad 0 has eight rows here, so UP from row 0 lands on 7 and DOWN from there returns to 0.
TEST_F(EditTab, RowsWrapAndAHearsOrActs) {
    open(0, VOLUME);
    tap(BTN_UP);
    EXPECT_EQ(edit_row, RESET);
    tap(BTN_DOWN);
    EXPECT_EQ(edit_row, VOLUME);

    const struct {
        // `heard` is 0 or 1 and is compared with the outcome of the hit_age test, so a silent
        // press is checked as strictly as a sounding one.
        int row, button, heard, reverse;
    } cases[] = {
        {VOLUME, BTN_A, 1, 0}, {PITCH, BTN_A, 1, 0}, {START, BTN_A, 1, 0}, {END, BTN_A, 1, 0},
        {REVERSE, BTN_A, 1, 1}, {CHOP8, BTN_X, 1, 0}, {VOLUME, BTN_L3, 0, 0}, {VOLUME, BTN_START, 0, 0},
    };
    for (const auto& c : cases) {
        // A on the REVERSE row flips the flag to 1; without this line the cases after it would
        // start reversed.
        eng.pads[5].reverse = 0;
        eng.hit_age[5] = 999;
        open(5, c.row);
        tap(c.button);
        EXPECT_EQ(eng.hit_age[5] == 0, c.heard) << c.row << " " << c.button;
        EXPECT_EQ(eng.pads[5].reverse, c.reverse) << c.row << " " << c.button;
        EXPECT_EQ(browse_pad, 5);
        // Covers the START case too: on this tab START does not set the pattern playing.
        EXPECT_EQ(eng.playing, 0);
    }
    for (int b : {BTN_B, BTN_MENU}) {
        // Opened again for each button, as the one before has closed the sheet.
        open(5, VOLUME);
        tap(b);
        EXPECT_EQ(browse_pad, -1);
    }
}

// Needs engine_reset_pad.
TEST_F(EditTab, ResetPadKeepsTheSheetOpenAndIsNotHeard) {
    Pad& pad = eng.pads[6];
    // Every setting checked below is first moved off its default, so a reset that forgets one of
    // them fails.
    pad.start = 0.25f;
    pad.end = 0.5f;
    pad.vol = 1.5f;
    pad.pitch = 7;
    pad.reverse = 1;
    open(6, RESET);
    tap(BTN_A);
    EXPECT_STREQ(toast, "PAD RESET");
    EXPECT_EQ(browse_pad, 6);
    // The test never sets the age itself: 999 is what the fixture starts with, and a reset that
    // sounded the pad would have made it 0.
    EXPECT_EQ(eng.hit_age[6], 999);
    // Defaults are assigned, not summed up in steps, so exact comparison is right for these
    // floats.
    EXPECT_EQ(pad.start, 0.0f);
    EXPECT_EQ(pad.end, 1.0f);
    EXPECT_EQ(pad.vol, 1.0f);
    EXPECT_EQ(pad.pitch, 0);
    EXPECT_EQ(pad.reverse, 0);
    EXPECT_STREQ(pad.name, "TOM HI");
}

// Adds real sample files to the edit tab tests: a chop has to read the WAV, which a name in the
// engine's table alone would not allow.
class Chop : public EditTab {
protected:
    // The base fixture goes first, then the files are written, and engine_setup comes last so that
    // it runs on the finished tree.
    void SetUp() override {
        EditTab::SetUp();
        tree.dir("samples/loops");
        tree.wav("samples/loops/beat.wav", 8000);
        // A file that exists but holds no WAV, for the case where opening works and reading fails.
        tree.text("samples/loops/bad.wav", "no wave here");
        engine_setup(tree.root().c_str());
    }
    // A member of the fixture, so it is still there during TearDown and each later engine_setup of
    // a test.
    TempTree tree;
};

// Needs engine_chop.
TEST_F(Chop, SlicesGoOntoTheBankOrAllPadsAndTheSheetCloses) {
    const struct {
        // `first` is where the slices start, not the open pad: pad 11 with CHOP 8 fills pads 8 to
        // 15, pad 3 with CHOP 16 fills 0 to 15.
        int pad, row, first, slices;
        const char* toast;
    } cases[] = {
        {11, CHOP8, 8, 8, "8 SLICES ON THIS BANK"},
        {3, CHOP16, 0, 16, "16 SLICES ON ALL PADS"},
    };
    for (const auto& c : cases) {
        // Brings back the pads' own names and samples, so slices left by the first case can't pass
        // for those of the second.
        engine_setup(tree.root().c_str());
        // Emptied so that a count of 1 after the chop means one snapshot for the whole command,
        // not one per pad.
        undo_n = redo_n = 0;
        // Only the path is written, without loading the sound.
        std::snprintf(eng.sample[c.pad], sizeof eng.sample[c.pad], "loops/beat.wav");
        open(c.pad, c.row);
        tap(BTN_A);
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(browse_pad, -1);
        EXPECT_EQ(undo_n, 1);
        // With 8 slices, k = 3 is "SLICE 4" and plays from 0.375 to 0.5. Each slice ends where the
        // next begins, so the whole sample is covered.
        for (int k = 0; k < c.slices; k++) {
            const Pad& pad = eng.pads[c.first + k];
            char name[12];
            std::snprintf(name, sizeof name, "SLICE %d", k + 1);
            EXPECT_STREQ(pad.name, name) << c.pad << " " << k;
            EXPECT_FLOAT_EQ(pad.start, static_cast<float>(k) / c.slices) << c.pad << " " << k;
            EXPECT_FLOAT_EQ(pad.end, static_cast<float>(k + 1) / c.slices) << c.pad << " " << k;
            EXPECT_STREQ(eng.sample[c.first + k], "loops/beat.wav");
        }
        if (c.first == 8) {
            EXPECT_STREQ(eng.pads[7].name, "RIM");  // the other bank stays
        }

        // Undo takes back the pattern only: the pads keep their slices.
        tap(BTN_Y, {BTN_R1});
        EXPECT_STREQ(toast, "UNDO");
        EXPECT_STREQ(eng.pads[c.first].name, "SLICE 1");
    }
}

TEST_F(Chop, WithoutAReadableSample) {
    const struct {
        const char* path;
        const char* toast;
        // With no path the command stops before changing anything: the sheet stays open and no
        // snapshot is taken. With an unreadable file the snapshot is already taken and the sheet
        // closes.
        int closed, snapshots;
    } cases[] = {
        {"", "PICK A SAMPLE FIRST", 0, 0},
        {"loops/bad.wav", "CAN'T READ WAV", 1, 1},
    };
    for (const auto& c : cases) {
        undo_n = 0;
        std::snprintf(eng.sample[9], sizeof eng.sample[9], "%s", c.path);
        open(9, CHOP8);
        tap(BTN_A);
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(browse_pad, c.closed ? -1 : 9);
        EXPECT_EQ(undo_n, c.snapshots);
        // Neither failure may rename the pad, or its name would announce a slice that isn't there.
        EXPECT_STREQ(eng.pads[9].name, "BASS C");
    }
}

// A plain WAV of the tree with cue points at these frames after its data.
void add_cues(const TempTree& tree, const std::string& rel, const std::vector<uint32_t>& at) {
    // The whole file is read, extended in memory and written back, because the size near its start
    // has to change as well.
    std::string bytes;
    FILE* f = std::fopen(tree.at(rel).c_str(), "rb");
    // The ASSERT macros return from the function they stand in, so a helper that uses them has to
    // return void.
    ASSERT_NE(f, nullptr);
    // c is an int so that a byte of 0xff isn't taken for EOF, which is negative.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    std::fclose(f);
    // WAV numbers are little-endian, lowest byte first: 6000 is 0x1770 and is written as 70 17 00
    // 00.
    auto put32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // Chunk names are four characters long, so the trailing space belongs to the name.
    bytes += "cue ";
    // The chunk size leaves out the name and the size itself: 4 bytes for the count and 24 per
    // point, so 76 for three cues.
    put32(static_cast<uint32_t>(4 + 24 * at.size()));
    put32(static_cast<uint32_t>(at.size()));
    for (size_t i = 0; i < at.size(); i++) {
        // Six fields of four bytes make up the 24 of a point. The frame goes in twice, as the
        // position and as the offset within the data chunk.
        put32(static_cast<uint32_t>(i));
        put32(at[i]);
        bytes += "data";
        put32(0);
        put32(0);
        put32(at[i]);
    }
    // The RIFF size is the file's length less its first 8 bytes. Left at the old value, it would
    // end before the cue chunk, and a reader that goes by it would miss the markers.
    uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; i++) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
    tree.text(rel, bytes);
}

// Row 8, one past RESET. It exists just for a sound with markers, so it is kept out of the enum of
// fixed rows.
constexpr int BY_MARKERS = RESET + 1;

class ChopByMarkers : public Chop {
protected:
    // The engine is set up again at the end because cut.wav is added after Chop::SetUp has already
    // run it.
    void SetUp() override {
        Chop::SetUp();
        tree.wav("samples/loops/cut.wav", 8000);
        // Given out of order on purpose: the slices must come out sorted. Three cues cut the 8000
        // frames into four slices, the first of which starts at 0.
        add_cues(tree, "samples/loops/cut.wav", {6000, 2000, 4000});
        engine_setup(tree.root().c_str());
    }
};

TEST_F(ChopByMarkers, TheRowIsThereOnlyForASoundWithMarkers) {
    const struct {
        const char* sample;
        int rows;
    } cases[] = {{"loops/cut.wav", 9}, {"loops/beat.wav", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        // engine_set_sample is called with the engine's lock let go; the lock is taken back before
        // the pad's state is used again.
        engine_unlock();
        ASSERT_EQ(engine_set_sample(10, c.sample), 1);
        engine_lock();
        EXPECT_EQ(edit_rows(10), c.rows);
        open(10, RESET);
        tap(BTN_DOWN);
        // With nine rows DOWN from RESET reaches row 8, with eight it wraps to 0. UP returns to
        // RESET in both cases.
        EXPECT_EQ(edit_row, c.rows == 9 ? BY_MARKERS : VOLUME);
        tap(BTN_UP);
        EXPECT_EQ(edit_row, RESET);
    }
    // A sample picked on the list while the cursor was on the markers row
    // leaves the cursor on the last row there is.
    open(10, RESET);
    engine_unlock();
    ASSERT_EQ(engine_set_sample(10, "loops/cut.wav"), 1);
    engine_lock();
    tap(BTN_DOWN);
    ASSERT_EQ(edit_row, BY_MARKERS);
    engine_unlock();
    ASSERT_EQ(engine_set_sample(10, "loops/beat.wav"), 1);
    engine_lock();
    // edit_row is still 8 here while the pad has just eight rows, 0 to 7. The press must act on
    // row 7, hence the reset toast.
    tap(BTN_A);
    EXPECT_STREQ(toast, "PAD RESET");
    EXPECT_EQ(edit_row, RESET);
}

TEST_F(ChopByMarkers, ASliceOnEachPadFromTheOpenOneAndTheSheetCloses) {
    const struct {
        // Slices stop at the last pad: from pad 14 only 14 and 15 are left, so two of the four are
        // placed. Pad 14 is B7: 14 / 8 gives the bank and 14 % 8 + 1 the number.
        int pad, filled;
        const char* toast;
    } cases[] = {
        {2, 4, "4 SLICES FROM PAD A3"},
        {14, 2, "2 SLICES FROM PAD B7"},
    };
    for (const auto& c : cases) {
        engine_setup(tree.root().c_str());
        undo_n = redo_n = 0;
        engine_unlock();
        ASSERT_EQ(engine_set_sample(c.pad, "loops/cut.wav"), 1);
        engine_lock();
        char before[12];
        // A copy, since a pointer to the name would show the changed text if the chop wrote to
        // that pad.
        std::snprintf(before, sizeof before, "%s", eng.pads[c.pad - 1].name);
        open(c.pad, RESET);
        // Reached with a press from RESET instead of by setting the row, so the row has to be
        // there for this sample.
        tap(BTN_DOWN);
        tap(BTN_A);
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(browse_pad, -1);
        EXPECT_EQ(undo_n, 1);
        for (int k = 0; k < c.filled; k++) {
            const Pad& pad = eng.pads[c.pad + k];
            char name[16];
            std::snprintf(name, sizeof name, "SLICE %d", k + 1);
            EXPECT_STREQ(pad.name, name) << k;
            EXPECT_STREQ(eng.sample[c.pad + k], "loops/cut.wav");
            // The start is a fraction, and times len - 1 it gives back the frame: 0, 2000, 4000
            // and 6000. Half a frame of tolerance takes up float rounding without accepting a
            // neighbour.
            EXPECT_NEAR((pad.len - 1) * pad.start, 2000 * k, 0.5) << k;
        }
        EXPECT_STREQ(eng.pads[c.pad - 1].name, before) << "the pads before it stay";
    }
}

// FM-1 panel -----------------------------------------------------------------------

enum { ONTO_PAD, REC_FREE, REC_LOOP, KEYS, SOUND, IN_LEVEL, PO_SYNC, MUTE, CLEAR, CHANNEL };

class Fm1Panel : public UiTest {
protected:
    // Opens the panel by its real buttons, R2 with SELECT held, so opening is part of each test
    // that uses it.
    void open_panel(void) { tap(BTN_R2, {BTN_SELECT}); }
};

TEST_F(Fm1Panel, RowsAndSettingsWrapOrStop) {
    // Gives the KEYS cases a pad to pick: A switches fm_dest between the FM-1 (-1) and the
    // selected pad, 6.
    selected = 6;
    const struct {
        int row, button;
        // Points at the int the press should change, or leave alone, so one table can cover
        // settings of different kinds. The first two cases point at fm_row itself.
        int* field;
        int from, want;
    } cases[] = {
        {ONTO_PAD, BTN_UP, &fm_row, 0, 9},
        {CHANNEL, BTN_DOWN, &fm_row, 9, 0},
        {ONTO_PAD, BTN_LEFT, &fm_pad, 0, 15},
        {ONTO_PAD, BTN_RIGHT, &fm_pad, 15, 0},
        {KEYS, BTN_LEFT, &eng.fm_dest, -1, 15},  // from the FM-1 to the last pad
        {KEYS, BTN_RIGHT, &eng.fm_dest, 15, -1},
        {KEYS, BTN_RIGHT, &eng.fm_dest, -1, 0},
        {KEYS, BTN_A, &eng.fm_dest, -1, 6},      // the selected pad
        {KEYS, BTN_A, &eng.fm_dest, 6, -1},
        {SOUND, BTN_LEFT, &eng.route, 0, 2},
        {SOUND, BTN_RIGHT, &eng.route, 2, 0},
        {SOUND, BTN_A, &eng.route, 2, 0},
        {PO_SYNC, BTN_LEFT, &eng.po_sync, 0, 2},
        {PO_SYNC, BTN_RIGHT, &eng.po_sync, 2, 0},
        {PO_SYNC, BTN_A, &eng.po_sync, 1, 2},
        {MUTE, BTN_LEFT, &eng.fm_mute, 0, 1},
        {MUTE, BTN_A, &eng.fm_mute, 1, 0},
        {CHANNEL, BTN_LEFT, &eng.fm_ch, 0, 15},
        {CHANNEL, BTN_RIGHT, &eng.fm_ch, 15, 0},
        {CHANNEL, BTN_A, &eng.fm_ch, 3, 3},
        {REC_FREE, BTN_RIGHT, &fm_pad, 4, 4},
        {CLEAR, BTN_LEFT, &eng.route, 1, 1},
    };
    for (const auto& c : cases) {
        open_panel();
        // Set before the field, because the field may be fm_row; those cases have the same number
        // in `row` and `from`.
        fm_row = c.row;
        *c.field = c.from;
        tap(c.button);
        EXPECT_EQ(*c.field, c.want) << c.row << " " << c.button << " from " << c.from;
        EXPECT_EQ(fm_open, 1);
        // Closes the panel so that the next case opens it afresh.
        tap(BTN_B);
    }
}

TEST_F(Fm1Panel, InputLevelStopsAtZeroAndFour) {
    const struct {
        int button;
        // One step is 0.25, so 0.1 less a step stops at 0 instead of going negative. A has no
        // effect on this row.
        float from, want;
    } cases[] = {{BTN_RIGHT, 4, 4}, {BTN_LEFT, 0.1f, 0}, {BTN_RIGHT, 2, 2.25f}, {BTN_A, 2, 2}};
    open_panel();
    fm_row = IN_LEVEL;
    for (const auto& c : cases) {
        eng.in_gain = c.from;
        tap(c.button);
        EXPECT_FLOAT_EQ(eng.in_gain, c.want) << c.from;
    }
}

TEST_F(Fm1Panel, ThePadATakeGoesOntoCanBeHeard) {
    const struct {
        int row, button, heard;
    } cases[] = {{ONTO_PAD, BTN_X, 1}, {ONTO_PAD, BTN_A, 1}, {SOUND, BTN_X, 0}};
    open_panel();
    for (const auto& c : cases) {
        fm_row = c.row;
        // Both set for every case, as the hits of the first two would otherwise still show at the
        // third, which must stay silent.
        fm_pad = 12;
        eng.hit_age[12] = 999;
        tap(c.button);
        EXPECT_EQ(eng.hit_age[12] == 0, c.heard) << c.row;
    }
}

TEST_F(Fm1Panel, ClearingTheTrackCanBeUndone) {
    // A note number of 0 marks an empty cell, so 60 is what clearing has to remove and undo has to
    // bring back.
    eng.work.fm_grid[5][0] = FmNote{60, 100, 1};
    open_panel();
    fm_row = CLEAR;
    tap(BTN_A);
    EXPECT_STREQ(toast, "FM-1 TRACK CLEARED");
    EXPECT_EQ(eng.work.fm_grid[5][0].note, 0);
    EXPECT_EQ(undo_n, 1);
    // The panel is closed first, so that Y with R1 held reaches the main screen, where it is undo.
    tap(BTN_B);
    tap(BTN_Y, {BTN_R1});
    EXPECT_EQ(eng.work.fm_grid[5][0].note, 60);
}

TEST_F(Fm1Panel, TakesNeedTheFm1PluggedIn) {
    for (int row : {REC_FREE, REC_LOOP}) {
        open_panel();
        fm_row = row;
        tap(BTN_A);
        EXPECT_STREQ(toast, "PLUG THE FM-1 IN THE BACK") << row;
        // A refused take must leave nothing half started: no playback, no loop take pending, and
        // the panel still open.
        EXPECT_EQ(eng.playing, 0) << row;
        EXPECT_EQ(fm_loop_take, 0) << row;
        EXPECT_EQ(fm_open, 1) << row;
        tap(BTN_B);
    }
}

TEST_F(Fm1Panel, StartPlaysAndTheCloseButtons) {
    open_panel();
    // On this row LEFT, RIGHT and A change fm_dest, so a button wrongly treated as one of them
    // would move it off -1.
    fm_row = KEYS;
    tap(BTN_START);
    EXPECT_EQ(eng.playing, 1);
    EXPECT_EQ(fm_open, 1);
    for (int b : {BTN_L1, BTN_R1, BTN_L2, BTN_R2, BTN_L3, BTN_R3, BTN_Y}) {
        tap(b);
        EXPECT_EQ(fm_open, 1) << b;
        EXPECT_EQ(eng.fm_dest, -1) << b;
    }
    for (int b : {BTN_B, BTN_MENU, BTN_SELECT}) {
        open_panel();
        // Cleared after open_panel, which holds SELECT itself; what is read below then comes from
        // the closing press.
        sel_used = 0;
        tap(b);
        EXPECT_EQ(fm_open, 0) << b;
        EXPECT_EQ(sel_used, b == BTN_SELECT) << b;
    }
    // SELECT closed the panel in the last round; letting it go must not have armed record.
    EXPECT_EQ(eng.rec_on, 0);
}

}  // namespace
