// test_overlays.cpp — the overlay screens, pixel by pixel on the software canvas.
// Texts are checked against the font itself: every lit pixel of every glyph in
// the text's colour and, where nothing else overlaps, no unlit one in it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main/overlay.h"
#include "ui_fixture.h"

namespace {

// Draws the overlays on the software canvas and reads pixels back. It also owns the entries of the
// sample list that its tests add.
class OverlayTest : public UiTest {
protected:
    // The names come from strdup and are freed here. The count goes to 0 before the base TearDown,
    // so no list of freed pointers is left behind.
    void TearDown() override {
        for (int i = 0; i < n_files; i++) std::free(files[i]);
        n_files = 0;
        UiTest::TearDown();
    }

    // A frame of overlays alone, on a cleared screen.
    void draw() {
        // Clears what the previous frame left; otherwise text from an earlier case could satisfy a
        // check.
        fill(0, 0, 640, 480, BG);
        draw_overlays();
    }

    // Pixels of `s` drawn at (x, y) that disagree with the font: a lit pixel not in
    // `colour`, or (strict) an unlit pixel of a glyph in it. 0: the text is there.
    int text_misses(int x, int y, int scale, int colour, const char* s, bool strict = true) const {
        int misses = 0;
        for (int c = 0; s[c]; c++) {
            // The font starts at the space, character 32, so only characters from there up to the
            // end of the table may be passed.
            const unsigned char* g = FONT[s[c] - 32];
            // A glyph is 5 columns by 7 rows, and each font pixel becomes a square of scale x
            // scale.
            for (int i = 0; i < 5 * scale; i++)
                for (int j = 0; j < 7 * scale; j++) {
                    // Each byte of a glyph is one column with its top row in bit 0. At scale 2, i
                    // = 3 and j = 5 read bit 2 of column 1.
                    bool lit = g[i / scale] >> (j / scale) & 1;
                    // Characters are 6 font pixels apart, 5 of glyph and 1 of gap. The gap isn't
                    // looked at, so stray pixels there don't count as misses.
                    bool shows = pixel(x + 6 * scale * c + i, y + j) == colour;
                    // A lit pixel must show the colour. An unlit one is a miss just in strict
                    // mode, where it must not show it; other colours behind the text are accepted.
                    if (lit ? !shows : strict && shows) misses++;
                }
        }
        return misses;
    }

    // Pixels of `colour` in the rectangle.
    int count(int x, int y, int w, int h, int colour) const {
        // Comparing this with w * h asks for a solid area, comparing it with 0 for an area free of
        // the colour.
        int n = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) n += pixel(i, j) == colour;
        return n;
    }

    // Stores a copy that the list owns, so callers may pass a local buffer. There is no check
    // against the size of `files`; the largest case adds exactly MAX_FILES.
    void add_file(const char* name) { files[n_files++] = strdup(name); }
};

// A sample of `len` frames, every one at `amp`, owned by the pad as the engine's are.
void set_sample(int p, int len, float amp) {
    Pad& pad = eng.pads[p];
    // Frees what the pad had before, so a table of cases can call this again and again on one pad.
    std::free(pad.data);
    // Nulled before the early return below, so a length of 0 leaves a pad without data and not a
    // pointer to freed memory.
    pad.data = nullptr;
    pad.len = len;
    if (len == 0) return;
    // malloc, to match the free above.
    pad.data = static_cast<float*>(std::malloc(sizeof(float) * len));
    for (int i = 0; i < len; i++) pad.data[i] = amp;
}

// ---- pad sheet: sample list

struct ListCase {
    // `name` goes to SCOPED_TRACE, so a failed check says which case it came from.
    const char* name;
    int n_files;
    int cursor;
    int first;  // entry on the top line
    int cut;    // the folder held more than the list keeps
};

// The cursor moves down to the eighth line, then the list scrolls under it. The top entry is the
// cursor less 7, but not below 0: cursor 9 gives 2, cursors 6 and 7 give 0, and cursor 29 gives
// 22.
TEST_F(OverlayTest, SampleListScrollsToKeepTheCursorOnTheEighthLine) {
    const ListCase cases[] = {
        {"cursor 9 of 30", 30, 9, 2, 0},
        {"cursor 6, not scrolled yet", 30, 6, 0, 0},
        {"cursor 7, first scrolled position", 30, 7, 0, 0},
        {"last entry, list runs out", 30, 29, 22, 0},
        {"fewer than 14 entries", 5, 2, 0, 0},
        {"a full list cut from a bigger folder", MAX_FILES, MAX_FILES - 1, MAX_FILES - 8, 1},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of the case before is freed here; TearDown sees only the last one.
        for (int i = 0; i < n_files; i++) std::free(files[i]);
        n_files = 0;
        // Names longer than the 38 characters a line keeps.
        for (int i = 0; i < c.n_files; i++) {
            char name[64];
            // The number comes early in the name, so entries still differ after the cut. Each name
            // is at least 45 characters, well past the 38 shown.
            std::snprintf(name, sizeof name, "ENTRY %02d ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", i);
            add_file(name);
        }
        browse_pad = 0;
        pad_tab = 0;
        cursor = c.cursor;
        list_cut = c.cut;
        // As long a folder as the line shows, so the position has to keep clear of it.
        std::snprintf(cur_dir, sizeof cur_dir, "%s", std::string(70, 'D').c_str());
        draw();

        for (int line = 0; line < 14; line++) {
            SCOPED_TRACE(line);
            int y = 92 + 20 * line;
            int entry = c.first + line;
            if (entry >= c.n_files) {
                EXPECT_EQ(count(76, y - 4, 488, 18, PANEL), 488 * 18) << "an empty line";
                continue;
            }
            bool at = entry == c.cursor;
            // A pixel in the corner of the row, away from the text, tells whether the cursor's bar
            // is there.
            EXPECT_EQ(pixel(77, y - 3), at ? RED : PANEL);
            std::string shown = std::string(files[entry]).substr(0, 38);
            EXPECT_EQ(text_misses(86, y, 2, at ? INK : MUTED, shown.c_str()), 0);
            // 38 characters of 12 pixels end at x = 542. The next 20 pixels would hold the start
            // of a 39th, so they have to be free of the text colour.
            EXPECT_EQ(count(86 + 38 * 12, y, 20, 14, at ? INK : MUTED), 0) << "cut to 38 characters";
        }
        // The cursor is counted from 1 here: entry 9 of 30 reads "10/30". A plus follows when the
        // list was cut, as the folder then holds more than the number shown.
        char pos[16];
        std::snprintf(pos, sizeof pos, "%d/%d%s", c.cursor + 1, c.n_files, c.cut ? "+" : "");
        // Right-aligned on the folder's line; the folder, the position and the tab
        // names each alone in their own pixels.
        EXPECT_EQ(text_misses(561 - 6 * static_cast<int>(std::strlen(pos)), 76, 1, MUTED, pos), 0);
        // "SAMPLES/" takes 8 of the 47 characters, so 39 of the 70 Ds remain. At 6 pixels each the
        // line ends at x = 362, clear of the position on the right.
        EXPECT_EQ(text_misses(80, 76, 1, MUTED, ("SAMPLES/" + std::string(cur_dir)).substr(0, 47).c_str()), 0)
            << "a drawn line holds 47 characters";
        EXPECT_EQ(text_misses(418, 52, 2, MUTED, "SAMPLE  EDIT"), 0);
    }
}

// An empty list says why when its folder would not open; an empty folder that
// did open shows nothing but its position.
TEST_F(OverlayTest, AFolderThatWouldNotOpenIsNamedInTheList) {
    browse_pad = 0;
    pad_tab = 0;
    // The list is empty in both rounds; list_error alone decides between the message and a blank
    // line. The failure goes first, so the second round also shows that its message goes away.
    for (int error : {ENOENT, 0}) {
        SCOPED_TRACE(error);
        list_error = error;
        draw();
        if (error)
            EXPECT_EQ(text_misses(86, 92, 2, MUTED, "CAN'T OPEN THIS FOLDER"), 0);
        else
            EXPECT_EQ(count(76, 88, 488, 18, PANEL), 488 * 18) << "an empty line";
    }
}

TEST_F(OverlayTest, PadSheetTitleNamesThePadAndUnderlinesTheOpenTab) {
    // Pad 10 is the third of the second bank, which the title writes as B3.
    std::strcpy(eng.pads[10].name, "SNARE");
    browse_pad = 10;
    std::strcpy(cur_dir, "DRUMS/909");
    for (int tab = 0; tab < 2; tab++) {
        SCOPED_TRACE(tab);
        pad_tab = tab;
        draw();
        EXPECT_EQ(text_misses(80, 52, 2, INK, "PAD B3: SNARE"), 0);
        // The line is as wide as its word: SAMPLE is 6 characters of 12 pixels less the last gap,
        // 70. EDIT starts 8 characters along, at 418 + 96 = 514, and is 46 wide.
        EXPECT_EQ(count(418, 70, 70, 3, RED), tab == 0 ? 70 * 3 : 0);
        EXPECT_EQ(count(514, 70, 46, 3, RED), tab == 1 ? 46 * 3 : 0);
        if (tab == 0)
            EXPECT_EQ(text_misses(80, 76, 1, MUTED, "SAMPLES/DRUMS/909"), 0);
        else
            EXPECT_EQ(count(80, 76, 120, 7, MUTED), 0) << "the folder only on the list";
    }
}

// ---- pad sheet: edit tab

struct EditCase {
    const char* name;
    // A plain function pointer, which the lambdas of the table can become because they capture
    // nothing.
    void (*setup)(Pad&);
    int row;
    const char* label;
    const char* value;  // "" for the command rows
};

// Percentages come from fractions: 0.755 reads "75.5%" and a volume of 1.5 "150%". A pitch above 0
// carries its plus sign.
TEST_F(OverlayTest, EditTabRowsShowThePadsValuesRightAligned) {
    const EditCase cases[] = {
        {"volume", [](Pad& p) { p.vol = 0.8f; }, 0, "VOLUME", "80%"},
        {"volume above full", [](Pad& p) { p.vol = 1.5f; }, 0, "VOLUME", "150%"},
        {"pitch down", [](Pad& p) { p.pitch = -3; }, 1, "PITCH", "-3 ST"},
        {"pitch up", [](Pad& p) { p.pitch = 12; }, 1, "PITCH", "+12 ST"},
        {"start", [](Pad& p) { p.start = 0.25f; }, 2, "START", "25.0%"},
        {"end", [](Pad& p) { p.end = 0.755f; }, 3, "END", "75.5%"},
        {"reverse on", [](Pad& p) { p.reverse = 1; }, 4, "REVERSE", "ON"},
        {"reverse off", [](Pad& p) { p.reverse = 0; }, 4, "REVERSE", "OFF"},
        {"chop 8", [](Pad&) {}, 5, "CHOP 8 > THIS BANK", ""},
        {"chop 16", [](Pad&) {}, 6, "CHOP 16 > ALL PADS", ""},
        {"reset", [](Pad&) {}, 7, "RESET PAD", ""},
    };
    browse_pad = 3;
    pad_tab = 1;
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes stay on the pad from case to case, so each case sets the one value that its own
        // row shows.
        c.setup(eng.pads[3]);
        int y = 100 + 30 * c.row;
        for (int at = 0; at < 2; at++) {
            SCOPED_TRACE(at ? "cursor row" : "other row");
            // Each row is drawn twice, with the cursor on it and on the row after it. For row 7,
            // (7 + 1) % 8 puts the cursor on row 0.
            edit_row = at ? c.row : (c.row + 1) % 8;
            draw();
            EXPECT_EQ(pixel(77, y - 5), at ? RED : PANEL);
            // Together with the pixel above, two opposite corners of the bar: its size is checked
            // as well as its presence.
            EXPECT_EQ(pixel(563, y + 19), at ? RED : PANEL);
            EXPECT_EQ(text_misses(86, y, 2, at ? INK : MUTED, c.label), 0);
            int n = static_cast<int>(std::strlen(c.value));
            // Values end at x = 556, with 12 pixels a character: "-3 ST" has five and starts at
            // 496. An empty value has no pixels to compare and gives 0.
            EXPECT_EQ(text_misses(556 - 12 * n, y, 2, INK, c.value), 0);
            if (!n) {
                // Starts at 320 because the longest label, 18 characters from x = 86, ends at 302
                // and is in the same colour on the cursor's row.
                EXPECT_EQ(count(320, y, 236, 14, INK), 0) << "no value";
            }
        }
    }
}

struct WaveCase {
    const char* name;
    int len;
    float amp;
    // The well is 468 columns wide. A sample of 100 frames fills just 100 of them with bars, and
    // the other 368 show a dot.
    int tall;         // columns with frames of their own
    // Bars lie around row 386, 18 rows each way at full scale: 0.5 reaches from 377 to 394, 1.0
    // from 368 to 403 and 1.5 from 359 to 412. The sign makes no difference.
    int top, bottom;  // their first and last row
};

TEST_F(OverlayTest, WaveformColumnsShowPeaksAndThePlayRange) {
    const WaveCase cases[] = {
        {"long sample, half scale", 468 * 8, 0.5f, 468, 377, 394},
        {"negative half scale", 468 * 8, -0.5f, 468, 377, 394},
        {"shorter than the well", 100, 1.0f, 100, 368, 403},
        {"peak above full scale runs out of the well", 468 * 8, 1.5f, 468, 359, 412},
        {"one frame", 1, 1.0f, 0, 0, 0},
        {"no sample", 0, 0, 0, 0, 0},
    };
    browse_pad = 5;
    pad_tab = 1;
    edit_row = 0;
    // Start and end choose the bright columns: 0.25 and 0.75 of 468 are 117 and 351, so columns
    // 117 to 350 are MINT and the others DIM.
    eng.pads[5].start = 0.25f;
    eng.pads[5].end = 0.75f;
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier sample is freed and replaced; the play range set above stays as it is.
        set_sample(5, c.len, c.amp);
        draw();
        int tall = 0, dots = 0;
        for (int k = 0; k < 468; k++) {
            SCOPED_TRACE(k);
            int x = 86 + k;
            int colour = k >= 117 && k <= 350 ? MINT : DIM;
            // Counts over rows 350 to 419, more than the well's own 368 to 403, so that a peak
            // above full scale is measured whole.
            int lit = count(x, 350, 1, 70, colour);
            if (lit == 0) {
                EXPECT_EQ(count(x, 368, 1, 36, BG), 36) << "an empty column";
            } else if (lit == 1) {
                EXPECT_EQ(pixel(x, 386), colour) << "a dot on the centre line";
                dots++;
            } else {
                // The count equals the distance from top to bottom, so with both ends lit the bar
                // has no holes.
                EXPECT_EQ(lit, c.bottom - c.top + 1);
                EXPECT_EQ(pixel(x, c.top), colour);
                EXPECT_EQ(pixel(x, c.bottom), colour);
                tall++;
            }
        }
        EXPECT_EQ(tall, c.tall);
        // Dots fill the columns that have no bar, but just from two frames up: with one frame or
        // none the well stays empty.
        EXPECT_EQ(dots, c.len > 1 ? 468 - c.tall : 0);
        // Columns 85 and 554 are the first on either side of the well, where a drawing loop one
        // step too long would show.
        EXPECT_EQ(count(85, 350, 1, 70, MINT) + count(85, 350, 1, 70, DIM), 0) << "left of the well";
        EXPECT_EQ(count(554, 350, 1, 70, MINT) + count(554, 350, 1, 70, DIM), 0) << "right of the well";
    }
}

// ---- FM-1 panel

TEST_F(OverlayTest, Fm1PanelWithoutTheFm1SaysNotFoundAndStillDrawsItsRows) {
    fm_open = 1;
    fm_row = 0;
    // Goes through draw_overlays, which finds no FM-1 in the test; the linked panel further down
    // needs a status passed in by hand.
    draw();
    EXPECT_EQ(text_misses(454, 52, 2, RED, "NOT FOUND"), 0);
    EXPECT_EQ(text_misses(80, 76, 1, MUTED, "PLUG IT IN THE BACK USB-C (THE FRONT ONE ONLY CHARGES)"), 0);
    EXPECT_EQ(text_misses(86, 94, 2, INK, "RECORD ONTO PAD"), 0);
    EXPECT_EQ(text_misses(86, 94 + 28 * 9, 2, MUTED, "MIDI CHANNEL"), 0);

    // The fields are the link, the state of the take, its seconds, the input level and the ticks
    // that drive the blink.
    Fm1Status linked{1, Take::IDLE, 0, 0, 0};
    fill(0, 0, 640, 480, BG);
    // Called directly with the made-up status, so the connected panel can be tested without the
    // device.
    draw_fm1_panel(linked);
    EXPECT_EQ(text_misses(454, 52, 2, MINT, "CONNECTED"), 0);
    EXPECT_EQ(count(80, 76, 400, 7, MUTED), 0) << "no plug hint";
}

struct Fm1RowCase {
    const char* name;
    // Runs before the frame is drawn. What it sets is left for the following cases, each of which
    // sets the value it reads.
    void (*setup)();
    int row;
    const char* label;
    const char* value;
};

// The panel turns stored numbers into words: pad 9 is B2, a pattern of 16 steps is 1 BAR and one
// of 64 is 4 BARS, a gain of 0.5 is 50%, and channel 9 reads 10 because it is stored from 0.
TEST_F(OverlayTest, Fm1PanelRowValues) {
    const Fm1RowCase cases[] = {
        {"record pad, name cut to 8",
         [] { fm_pad = 9; std::strcpy(eng.pads[9].name, "LONGNAMEXY"); }, 0, "RECORD ONTO PAD", "< B2 LONGNAME >"},
        {"record pad in bank A", [] { fm_pad = 0; std::strcpy(eng.pads[0].name, "KICK"); }, 0, "RECORD ONTO PAD", "< A1 KICK >"},
        {"no take running", [] { fm_loop_take = 0; }, 1, "REC FREE", "A START"},
        {"one bar", [] { eng.work.len = 16; }, 2, "REC THE LOOP", "1 BAR"},
        {"four bars", [] { eng.work.len = 64; }, 2, "REC THE LOOP", "4 BARS"},
        {"keys to the synth", [] { eng.fm_dest = -1; }, 3, "KEYS PLAY", "< FM-1 SYNTH >"},
        {"keys to a pad", [] { eng.fm_dest = 12; std::strcpy(eng.pads[12].name, "HAT"); }, 3, "KEYS PLAY", "< PAD B5 HAT >"},
        {"route", [] { eng.route = 2; }, 4, "SOUND", "< ALL ON THE FM-1 >"},
        {"input gain", [] { eng.in_gain = 0.5f; }, 5, "IN LEVEL", "< 50% >"},
        {"po sync", [] { eng.po_sync = 1; }, 6, "PO SYNC", "< 2 A BEAT >"},
        {"track muted", [] { eng.fm_mute = 1; }, 7, "TRACK MUTE", "ON"},
        {"track playing", [] { eng.fm_mute = 0; }, 7, "TRACK MUTE", "OFF"},
        {"clear", [] {}, 8, "CLEAR THE TRACK", ""},
        {"channel", [] { eng.fm_ch = 9; }, 9, "MIDI CHANNEL", "< 10 >"},
    };
    fm_open = 1;
    for (const Fm1RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // Keeps the cursor off the row being read, so its label has to be in the muted colour. Row
        // 9 puts the cursor on (9 + 3) % 10 = 2.
        fm_row = (c.row + 3) % 10;
        draw();
        int y = 94 + 28 * c.row;
        EXPECT_EQ(pixel(77, y - 5), PANEL);
        EXPECT_EQ(text_misses(86, y, 2, MUTED, c.label), 0);
        int n = static_cast<int>(std::strlen(c.value));
        EXPECT_EQ(text_misses(556 - 12 * n, y, 2, INK, c.value), 0);
        if (!n) {
            // Applies to the one row without a value. Its label ends at x = 266, so the area from
            // 300 on would hold nothing but a value.
            EXPECT_EQ(count(300, y, 256, 14, INK), 0) << "no value";
        }
    }
}

struct HintCase {
    const char* name;
    // The hint depends on more than the row: KEYS looks at dest, SOUND, IN LEVEL and PO SYNC at
    // the route. Each case therefore sets all three.
    int row, route, dest;
    const char* msg;
    // Null is different from an empty string here: the test then asks for a strip of bare panel
    // and reads no text.
    const char* hint;  // nullptr: no line at all
    int colour;
};

TEST_F(OverlayTest, Fm1PanelShowsTheCursorRowsHintOrTheMessage) {
    const HintCase cases[] = {
        {"keys to the synth", 3, 0, -1, "", "THE KEYS AND THE TRACK PLAY THE FM-1", MUTED},
        {"keys to a pad", 3, 0, 4, "", "THE KEYS PLAY THE PAD IN TUNE: C4 = AS RECORDED", MUTED},
        {"sound, each its own", 4, 0, -1, "", "FLIP ON ITS SPEAKER, FM-1 ON ITS JACK", MUTED},
        {"sound, all on the flip", 4, 1, -1, "", "THE FM-1 COMES IN AND GOES THROUGH THE FLIP'S FX", MUTED},
        {"sound, all on the fm-1", 4, 2, -1, "", "THE FLIP PLAYS OUT OF THE FM-1'S JACK", MUTED},
        {"in level, used", 5, 1, -1, "", "HOW LOUD THE FM-1 COMES IN ON THE FLIP", MUTED},
        {"in level, unused", 5, 0, -1, "", "FOR SOUND: ALL ON THE FLIP", MUTED},
        {"po sync, jack taken", 6, 2, -1, "", "NOT WITH SOUND: ALL ON THE FM-1", MUTED},
        {"po sync", 6, 0, -1, "", "PO IN SY4 ON THE FLIP'S JACK: PULSES LEFT, SOUND RIGHT", MUTED},
        {"a row without a hint", 0, 1, -1, "", nullptr, 0},
        {"a message wins over the hint", 4, 1, -1, "TAKE ON PAD A1", "TAKE ON PAD A1", MINT},
    };
    fm_open = 1;
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.name);
        fm_row = c.row;
        eng.route = c.route;
        eng.fm_dest = c.dest;
        // Written in every case, also when empty, since a message left over from before would hide
        // the hint.
        std::snprintf(fm_msg, sizeof fm_msg, "%s", c.msg);
        draw();
        if (c.hint)
            EXPECT_EQ(text_misses(86, 378, 1, c.colour, c.hint), 0);
        else
            EXPECT_EQ(count(86, 378, 468, 7, PANEL), 468 * 7);
        // The meter's place stays bare panel while no take runs; during a take its unfilled part
        // is BG instead, so the two can be told apart.
        EXPECT_EQ(count(86, 402, 468, 8, PANEL), 468 * 8) << "no input meter without a take";
    }
}

struct TakeCase {
    const char* name;
    Take state;
    // Set for a take of the loop. The REC FREE row then keeps saying "A START", and the status
    // line leaves out the words about stopping with A.
    int loop_take;
    float seconds, level;
    // Drives the blink of the status line: ticks 0 and 600 give INK, 300, 599 and 900 give RED, so
    // the colour changes every 300 ticks.
    uint32_t ticks;
    const char* rec_free;
    const char* status;
    int colour;
    // The bar is the level times 468, cut to whole pixels: 0.95 gives 444 and 0.97 gives 453. A
    // level of 1.7 stops at the full 468.
    int meter;  // width of the bar
    // The bar is still MINT at 0.95 and RED at 0.97, before the input reaches full scale.
    int meter_colour;
};

TEST_F(OverlayTest, Fm1PanelWhileATakeRuns) {
    const TakeCase cases[] = {
        {"free take waits", Take::WAITING, 0, 0, 0, 0, "A STOP", "WAITING FOR THE TOP OF THE LOOP", INK, 0, MINT},
        {"loop take waits, blink on", Take::WAITING, 1, 0, 0, 300, "A START", "WAITING FOR THE TOP OF THE LOOP", RED, 0, MINT},
        {"free take records", Take::RECORDING, 0, 3.4f, 0.5f, 599, "A STOP", "RECORDING 3.4 S  - A TO STOP", RED, 234, MINT},
        {"loop take records", Take::RECORDING, 1, 1.0f, 0.5f, 600, "A START", "RECORDING 1.0 S", INK, 234, MINT},
        {"loud but not clipping", Take::RECORDING, 1, 12.0f, 0.95f, 0, "A START", "RECORDING 12.0 S", INK, 444, MINT},
        {"near clipping", Take::RECORDING, 1, 12.0f, 0.97f, 0, "A START", "RECORDING 12.0 S", INK, 453, RED},
        {"over full scale", Take::RECORDING, 0, 2.0f, 1.7f, 900, "A STOP", "RECORDING 2.0 S  - A TO STOP", RED, 468, RED},
    };
    fm_open = 1;
    fm_row = 0;
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fm_loop_take = c.loop_take;
        fill(0, 0, 640, 480, BG);
        // The status is passed in directly, which lets a case fix the seconds, the level and the
        // blink without a real recording or clock.
        draw_fm1_panel(Fm1Status{1, c.state, c.seconds, c.level, c.ticks});
        int n = static_cast<int>(std::strlen(c.rec_free));
        EXPECT_EQ(text_misses(556 - 12 * n, 94 + 28, 2, INK, c.rec_free), 0);
        EXPECT_EQ(text_misses(86, 378, 2, c.colour, c.status), 0);
        // Both counts together cover the whole meter: the filled part in its colour and the rest
        // as empty track, with no other colour between them.
        EXPECT_EQ(count(86, 402, 468, 8, c.meter_colour), c.meter * 8);
        EXPECT_EQ(count(86, 402, 468, 8, BG), (468 - c.meter) * 8);
    }
}

TEST_F(OverlayTest, Fm1PanelAfterATakeIsDoneShowsTheMessage) {
    fm_open = 1;
    std::strcpy(fm_msg, "TAKE ON PAD B1");
    fill(0, 0, 640, 480, BG);
    // The level is still 0.5 here, so the missing meter below follows from the finished state and
    // not from silence.
    draw_fm1_panel(Fm1Status{1, Take::FINISHED, 4.0f, 0.5f, 0});
    EXPECT_EQ(text_misses(86, 378, 1, MINT, "TAKE ON PAD B1"), 0);
    EXPECT_EQ(text_misses(556 - 12 * 7, 94 + 28, 2, INK, "A START"), 0);
    EXPECT_EQ(count(86, 402, 468, 8, PANEL), 468 * 8);
}

// ---- projects

TEST_F(OverlayTest, ProjectsMarkTheCursorAndStarTheCurrentSlot) {
    proj_open = 1;
    // The cursor and the current slot are on different rows, so the bar and the star can't be
    // mistaken for one another.
    proj_cursor = 3;
    proj_current = 5;
    for (int j = 0; j < 8; j++) std::snprintf(proj_info[j], sizeof proj_info[j], "%d BPM  SLOT %c", 90 + j, 'A' + j);
    draw();
    EXPECT_EQ(text_misses(80, 76, 2, INK, "PROJECTS"), 0);
    for (int j = 0; j < 8; j++) {
        SCOPED_TRACE(j);
        int y = 112 + 30 * j;
        bool at = j == proj_cursor;
        EXPECT_EQ(pixel(77, y - 5), at ? RED : PANEL);
        char slot[4];
        // Slots count from 1, so index 5 shows as "6*". The space on the other rows makes the
        // strict text check cover the star's place, where a star drawn by mistake would count as
        // misses.
        std::snprintf(slot, sizeof slot, "%d%s", j + 1, j == proj_current ? "*" : " ");
        EXPECT_EQ(text_misses(86, y, 2, INK, slot), 0);
        EXPECT_EQ(text_misses(130, y, 2, at ? INK : MUTED, proj_info[j]), 0);
    }
}

// ---- song

struct SongCase {
    const char* name;
    // `pos` is looked at only while song mode is on and the engine plays; the case with the mode
    // on but stopped has to show no bar.
    int len, cursor, mode, playing, pos;
    const char* title;
};

// The cell after the last part is the place for a new one, marked "+". An empty song has it first,
// a full one of 32 has none.
TEST_F(OverlayTest, SongCellsUpToTheFirstFreeOne) {
    const SongCase cases[] = {
        {"empty song: only the + cell, first", 0, 0, 0, 0, 0, "SONG  0 PART"},
        {"one part", 1, 0, 0, 0, 0, "SONG  1 PART"},
        {"three parts, playing the third", 3, 1, 1, 1, 2, "SONG  3 PARTS"},
        {"song mode while stopped", 3, 0, 1, 0, 1, "SONG  3 PARTS"},
        {"full song: no + cell", 32, 31, 0, 1, 4, "SONG  32 PARTS"},
    };
    song_open = 1;
    for (const SongCase& c : cases) {
        SCOPED_TRACE(c.name);
        eng.song_len = c.len;
        // All 32 entries are filled whatever the length, so a cell drawn past the end would show a
        // letter and fail the blank check.
        for (int j = 0; j < 32; j++) eng.song[j] = j % 8;
        song_cursor = c.cursor;
        eng.song_mode = c.mode;
        eng.playing = c.playing;
        eng.song_pos = c.pos;
        draw();
        EXPECT_EQ(text_misses(50, 56, 2, INK, c.title), 0);
        if (c.mode)
            EXPECT_EQ(text_misses(508, 56, 2, MINT, "MODE ON"), 0);
        else
            EXPECT_EQ(text_misses(496, 56, 2, MUTED, "MODE OFF"), 0);

        for (int j = 0; j < 32; j++) {
            SCOPED_TRACE(j);
            // Eight cells a row, 68 pixels apart across and 62 down, each 60 by 50. Cell 10 is the
            // third of the second row, at x = 186, y = 158.
            int x = 50 + 68 * (j % 8), y = 96 + 62 * (j / 8);
            if (j < c.len) {
                bool at = j == c.cursor;
                int base = at ? RED : PAD;
                EXPECT_EQ(pixel(x, y), base);
                char letter[2] = {static_cast<char>('A' + j % 8), 0};
                EXPECT_EQ(text_misses(x + 21, y + 14, 3, INK, letter), 0);
                std::string number = std::to_string(j + 1);
                EXPECT_EQ(text_misses(x + 4, y + 4, 1, at ? INK : MUTED, number.c_str()), 0);
                bool bar = c.mode && c.playing && j == c.pos;
                // The play bar is the bottom 4 rows of a cell, 60 x 4 = 240 pixels. Cells that
                // aren't playing must have none of its colour there.
                EXPECT_EQ(count(x, y + 46, 60, 4, MINT), bar ? 240 : 0);
                EXPECT_EQ(pixel(x + 59, y + 49), bar ? MINT : base);
            } else if (j == c.len) {
                EXPECT_EQ(pixel(x, y), DIM);
                EXPECT_EQ(pixel(x + 59, y + 49), DIM);
                // One pixel in from the corner is already panel, so the border is a single pixel
                // wide.
                EXPECT_EQ(pixel(x + 1, y + 1), PANEL) << "an outline, not a fill";
                EXPECT_EQ(text_misses(x + 25, y + 18, 2, DIM, "+"), 0);
            } else {
                EXPECT_EQ(count(x, y, 60, 50, PANEL), 60 * 50);
            }
        }
        if (c.len == 32) {
            // The area runs over the whole grid: 7 x 68 + 60 = 536 across and 3 x 62 + 50 = 236
            // down.
            EXPECT_EQ(count(50, 96, 536, 236, DIM), 0) << "no + cell anywhere";
        }
    }
}

// ---- help

struct HelpCase {
    int page;
    int rows;
    const char* title;
    // Only this row's text is read for a case, so a page appears several times in the table, with
    // a different row each time.
    int probe;  // a row to read
    const char* left;
    const char* right;
};

TEST_F(OverlayTest, HelpPagesEndAtTheirLastRowWithEverySecondOnAStripe) {
    const HelpCase cases[] = {
        {0, 12, "1/7  PLAY", 10, "SELECT + START", "SONG: CHAIN PATTERNS"},
        {0, 12, "1/7  PLAY", 11, "R2 + R1", "STEP SHEET: VELOCITY, CHANCE"},
        {1, 12, "2/7  R1 + ...", 2, "L1", "SWING 50-71%"},
        {1, 12, "2/7  R1 + ...", 9, "R3", "TRACK: LENGTH, SPEED, FREE"},
        {1, 12, "2/7  R1 + ...", 10, "TRACK SHEET: FILL", "HITS SPREAD EVEN, ROTATE"},
        {1, 12, "2/7  R1 + ...", 11, "START, THEN L1", "STEMS: A FILE PER PAD"},
        {3, 12, "4/7  EFFECTS (LEFT STICK)", 0, "DJ FILTER", "X LOW < > HIGH  Y RESO"},
        {3, 12, "4/7  EFFECTS (LEFT STICK)", 9, "PAD SHEET: L3", "FILE: NORMALISE, FADE, TRIM"},
        {3, 12, "4/7  EFFECTS (LEFT STICK)", 11, "EDIT: CHOP BY MARKERS", "SLICES AT ITS MARKERS"},
        // (the choke group's row came here to make room for the MIDI file's beside the bounce)
        {4, 12, "5/7  MORE EFFECTS", 0, "FLANGER", "X DEPTH  Y FEEDBACK"},
        {4, 12, "5/7  MORE EFFECTS", 5, "LET GO", "BACK TO CLEAN"},
        {4, 12, "5/7  MORE EFFECTS", 10, "STEP SHEET: L3 / R3", "LOCKS: CUTOFF, DECAY..."},
        {4, 12, "5/7  MORE EFFECTS", 11, "PAD SHEET EDIT: START", "CHOKE GROUP NONE, 1-4"},
        {5, 12, "6/7  EVEN MORE EFFECTS", 6, "PITCH SHIFT", "X MIX  Y -12 TO +12"},
        {5, 12, "6/7  EVEN MORE EFFECTS", 7, "PAD SHEET EDIT: Y", "THE LOOP WITH FX ON A PAD"},
        {5, 12, "6/7  EVEN MORE EFFECTS", 9, "R1 + START, THEN R1", "THE SONG AS A MIDI FILE"},
        {6, 12, "7/7  FM-1 (BACK USB-C)", 11, "PANEL: PO SYNC", "A POCKET OPERATOR FOLLOWS"},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Pages count from 0 while their titles count from 1: page 3 has the title "4/7".
        help_open = c.page;
        draw();
        EXPECT_EQ(text_misses(50, 46, 2, INK, c.title), 0);
        // One more than the twelve rows of a page, to see that neither a stripe nor text follows
        // the last one.
        for (int i = 0; i < 13; i++) {
            SCOPED_TRACE(i);
            int y = 82 + 30 * i;
            bool row = i < c.rows;
            // Odd rows have the darker stripe and even rows the bare panel. The right end is
            // checked as well, so the stripe has to span the page.
            EXPECT_EQ(pixel(41, y - 7), row && i % 2 ? BG : PANEL);
            EXPECT_EQ(pixel(598, y - 7), row && i % 2 ? BG : PANEL);
            EXPECT_EQ(count(50, y, 200, 14, INK) > 0, row);
        }
        int y = 82 + 30 * c.probe;
        int back = c.probe % 2 ? BG : PANEL;
        EXPECT_EQ(pixel(49, y), back);
        EXPECT_EQ(text_misses(50, y, 2, INK, c.left), 0);
        // Right-hand texts end at x = 592: one of 20 characters starts 240 pixels before that.
        int n = static_cast<int>(std::strlen(c.right));
        EXPECT_EQ(text_misses(592 - 12 * n, y, 2, MUTED, c.right), 0);
        EXPECT_EQ(text_misses(50, 430, 1, MUTED, "< > PAGE    B / MENU CLOSE    START SAVE AND QUIT"), 0);
    }
}

// Every effect but NO FX has one row on the help pages, in the order of the
// effects' numbers: its name and its help labels whole, neither drawn over.
TEST_F(OverlayTest, EveryEffectHasOneRowOnTheHelpPagesInOrder) {
    // -1 means not found yet. A page has 12 rows, fewer than 100, so comparing these numbers
    // compares the reading order: page 4 row 0 is 400 and comes after page 3 row 9, 309.
    std::vector<int> at(N_FX, -1);  // page x 100 + row
    for (int page = 0; page < 7; page++) {
        help_open = page;
        draw();
        for (int row = 0; row < 12; row++) {
            int y = 82 + 30 * row;
            // Starts at 1 because effect 0 is NO FX, which has no row to find.
            for (int fx = 1; fx < N_FX; fx++) {
                std::string right = std::string("X ") + fx_help(fx, 0) + "  Y " + fx_help(fx, 1);
                int n = static_cast<int>(right.size());
                // Both texts must match to the pixel, so a row whose left and right parts run into
                // each other isn't counted as found.
                if (text_misses(50, y, 2, INK, fx_name(fx)) || text_misses(592 - 12 * n, y, 2, MUTED, right.c_str()))
                    continue;
                // Checked before the place is stored: a second match is reported, after which it
                // replaces the first.
                EXPECT_EQ(at[fx], -1) << fx_name(fx) << ": a second row on page " << page + 1;
                at[fx] = page * 100 + row;
            }
        }
    }
    for (int fx = 1; fx < N_FX; fx++) {
        SCOPED_TRACE(fx_name(fx));
        EXPECT_GE(at[fx], 0) << "no row";
        // Effect 1 has no earlier effect to compare with, as the entry for 0 stays -1.
        if (fx > 1) {
            EXPECT_GT(at[fx], at[fx - 1]) << "before the effect numbered before it";
        }
    }
}

struct OpenCase {
    const char* name;
    void (*open)();
};

TEST_F(OverlayTest, HelpIsDrawnOverEveryOtherScreen) {
    const OpenCase cases[] = {
        {"pad sheet", [] { browse_pad = 2; pad_tab = 1; }},
        {"fm-1 panel", [] { fm_open = 1; fm_row = 4; }},
        {"projects", [] { proj_open = 1; proj_cursor = 2; }},
        {"song", [] { song_open = 1; eng.song_len = 20; }},
    };
    // The help page is drawn once with nothing under it, and those pixels are the reference for
    // every case.
    help_open = 2;
    draw();
    std::vector<int> alone;
    // Row by row, left to right. The loops below count i in the same order, so both must keep the
    // same bounds.
    for (int y = 30; y < 450; y++)
        for (int x = 30; x < 610; x++) alone.push_back(pixel(x, y));
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the help and the screen of the case before, so that the other screen is first
        // drawn alone.
        reset_ui_state();
        c.open();
        draw();
        int under_differs = 0;
        for (int y = 30, i = 0; y < 450; y++)
            for (int x = 30; x < 610; x++) under_differs += pixel(x, y) != alone[i++];
        // Without this the test would prove nothing: a screen that drew nothing would also leave
        // the help page unchanged.
        EXPECT_GT(under_differs, 0) << "the other screen is drawn on its own";

        help_open = 2;
        draw();
        int covered_differs = 0;
        for (int y = 30, i = 0; y < 450; y++)
            for (int x = 30; x < 610; x++) covered_differs += pixel(x, y) != alone[i++];
        // A single pixel of the other screen showing through is enough to fail.
        EXPECT_EQ(covered_differs, 0);
    }
}

// ---- the table of overlays

// Each row opened alone (`closed` + 1 is a help page, a pad or 1): its panel is
// drawn, a touch on a pad plays nothing, and MENU, on which every overlay
// closes, goes to it rather than to the main screen, where it opens the help.
TEST_F(OverlayTest, EveryOverlayInTheTableIsDrawnAndOwnsThePressWhileOpen) {
    // Walks the table itself, so an overlay added to it is tested without a change here.
    for (const Overlay& o : OVERLAYS) {
        SCOPED_TRACE(o.name);
        // One overlay must be open at a time, or the press and the panel check could belong to a
        // different one.
        reset_ui_state();
        ASSERT_FALSE(o.is_open()) << "closed as the UI starts";
        *o.flag = o.closed + 1;
        ASSERT_TRUE(any_overlay_open());
        draw();
        // Opposite corners of the panel given in the table, so the rectangle there has to agree
        // with what is drawn.
        EXPECT_EQ(pixel(o.panel.x, o.panel.y), PANEL);
        EXPECT_EQ(pixel(o.panel.x + o.panel.w - 1, o.panel.y + o.panel.h - 1), PANEL);

        // Zeroed first, because just the type and the position are filled in. The release reuses
        // the same position.
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.x = pad_x(0) + 10;
        e.button.y = pad_y(0) + 10;
        handle_event(e);
        e.type = SDL_MOUSEBUTTONUP;
        handle_event(e);
        // The age would be 0 if the touch had gone through to pad 0 underneath.
        EXPECT_EQ(eng.hit_age[0], 999);

        tap(BTN_MENU);
        EXPECT_FALSE(o.is_open());
        // Closing its own flag isn't enough: if the press also reached the main screen, the help
        // would now be open.
        EXPECT_FALSE(any_overlay_open()) << "MENU reached the main screen";
    }
}

// Each overlay's cursor moved by the presses of its row here (the engine left
// as it was); as the UI starts again the overlay opens drawn as it first did,
// on every row that keeps more than its open flag: its own reset put it back.
// `look` is pressed on opening, fresh and again, to bring what the moves
// changed into view (the pad sheet's edit tab).
TEST_F(OverlayTest, EveryOverlayOpensAsItFirstDidWhenTheUiStartsAgain) {
    // Matched to the table by name, so the names have to be spelled as they are there.
    struct Moves {
        const char* name;
        std::vector<int> look, presses;
    };
    const Moves moves[] = {
        {"projects", {}, {BTN_DOWN, BTN_DOWN}},
        {"FM-1 panel", {}, {BTN_DOWN, BTN_DOWN}},
        {"song", {}, {BTN_RIGHT, BTN_RIGHT}},
        {"pad sheet", {BTN_R1}, {BTN_DOWN, BTN_DOWN}},
        {"step sheet", {}, {BTN_DOWN, BTN_DOWN}},
        {"track sheet", {}, {BTN_DOWN, BTN_DOWN}},
    };
    // Gives the song cursor room for its two steps to the right; an empty song has nowhere to go.
    eng.song_len = 4;
    eng.work.grid[0][0] = 1;  // the step sheet's step
    // Reads just the overlay's own panel, so a change elsewhere on the screen doesn't count as a
    // difference.
    auto drawn = [this](const Overlay& o) {
        draw();
        std::vector<int> panel_pixels;
        for (int y = o.panel.y; y < o.panel.y + o.panel.h; y++)
            for (int x = o.panel.x; x < o.panel.x + o.panel.w; x++) panel_pixels.push_back(pixel(x, y));
        return panel_pixels;
    };
    for (const Overlay& o : OVERLAYS) {
        SCOPED_TRACE(o.name);
        // An overlay without a reset keeps nothing but its open flag, so there is no state to put
        // back.
        if (!o.reset) continue;
        const Moves* m = nullptr;
        for (const Moves& c : moves)
            if (std::strcmp(c.name, o.name) == 0) m = &c;
        // Makes the table above grow along with the overlays: a new one with a reset but without a
        // row here fails by name.
        ASSERT_NE(m, nullptr) << "an overlay with state of its own needs its presses here";
        // The same steps both times: reset, open, press `look`, draw. A difference between the two
        // pictures can then only come from state that survived the reset.
        auto open = [&] {
            reset_ui_state();
            *o.flag = o.closed + 1;
            for (int b : m->look) tap(b);
            return drawn(o);
        };
        std::vector<int> first = open();
        for (int b : m->presses) tap(b);
        // The moves must not have closed the overlay, or the next check would pass because the
        // panel is gone.
        ASSERT_TRUE(o.is_open());
        // Compared inside EXPECT_TRUE, so a failure prints the message and not the pixel lists.
        EXPECT_TRUE(drawn(o) != first) << "the presses moved nothing";
        EXPECT_TRUE(open() == first) << "opened as it first did";
    }
}

// ---- volume

struct VolumeCase {
    int volume;
    const char* title;
    // How many of the 20 segments have each colour; the three numbers add up to 20 in every case.
    int mint, red, dim;
};

// One segment per step of volume. The first 16 light up MINT and the last four RED, so 17 gives 16
// MINT, 1 RED and 3 left DIM. At 0 the title says MUTE.
TEST_F(OverlayTest, VolumeSegments) {
    const VolumeCase cases[] = {
        {20, "VOLUME 20/20", 16, 4, 0},
        {17, "VOLUME 17/20", 16, 1, 3},
        {7, "VOLUME 7/20", 7, 0, 13},
        {0, "MUTE", 0, 0, 20},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.title);
        volume = c.volume;
        // The panel shows while this is above 0, and each draw takes one off, so every case sets
        // it again.
        vol_frames = 90;
        draw();
        EXPECT_EQ(text_misses(160, 164, 2, INK, c.title), 0);
        int seen[3] = {};
        for (int i = 0; i < 20; i++) {
            // Segments are 16 pixels apart, 14 of bar and 2 of gap. One pixel from the middle
            // gives the colour that the whole bar is then compared with.
            int colour = pixel(160 + 16 * i + 7, 205);
            EXPECT_EQ(count(160 + 16 * i, 190, 14, 30, colour), 14 * 30) << "segment " << i << " in one colour";
            EXPECT_EQ(pixel(174 + 16 * i, 205), PANEL) << "gap after segment " << i;
            // Each comparison adds 0 or 1. A segment in some fourth colour adds to none of them,
            // and the totals below then fall short.
            seen[0] += colour == MINT;
            seen[1] += colour == RED;
            seen[2] += colour == DIM;
        }
        EXPECT_EQ(seen[0], c.mint);
        EXPECT_EQ(seen[1], c.red);
        EXPECT_EQ(seen[2], c.dim);
    }
}

TEST_F(OverlayTest, VolumeStaysForItsFramesThenGoes) {
    volume = 12;
    vol_frames = 3;
    // Three frames were asked for and three are drawn: the counter goes 2, 1, 0, and the panel is
    // still there on the frame that brings it to 0.
    for (int left = 2; left >= 0; left--) {
        draw();
        EXPECT_EQ(vol_frames, left);
        EXPECT_EQ(pixel(141, 151), PANEL);
    }
    // The fourth frame has no panel, and the counter stays at 0 instead of going negative.
    draw();
    EXPECT_EQ(vol_frames, 0);
    EXPECT_EQ(pixel(141, 151), BG);
}

}  // namespace
