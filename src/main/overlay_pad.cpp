// overlay_pad.cpp — the pad sheet: its tabs, the sample list that picks a pad's
// file and the edit tab with the pad's settings, its commands and its waveform;
// and which tab a press goes to (the SOUND tab is overlay_sound.cpp's).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int browse_pad;  // start values: the overlay table's and reset_pad_sheet
int pad_tab;
int edit_row;

static const char* const ROW[9] = {
    "VOLUME", "PITCH", "START", "END", "REVERSE",
    "CHOP 8 > THIS BANK", "CHOP 16 > ALL PADS", "RESET PAD", "CHOP BY MARKERS",
};

// 14 lines fit the panel; once the cursor reaches the eighth the list scrolls
// under it, so there is always context above and below.
constexpr int LIST_LINES = 14;
constexpr int CURSOR_LINE = 7;

// The waveform well, one column per pixel.
constexpr int WAVE_X = 86, WAVE_Y = 368, WAVE_W = 468, WAVE_H = 36;
// As many markers as a pad keeps (engine/internal.h's MAX_MARKERS).
constexpr int MAX_MARKERS_SHOWN = 64;

static void draw_list(const Pad&) {
    text(80, 76, 1, MUTED, line("SAMPLES/%.60s", cur_dir).s);
    int first = cursor < CURSOR_LINE ? 0 : cursor - CURSOR_LINE;
    for (int i = 0; i < LIST_LINES && first + i < n_files; i++) {
        int y = 92 + 20 * i;
        int at = first + i == cursor;
        if (at) fill(76, y - 4, 488, 18, RED);
        const char* name = files[first + i] ? files[first + i] : "";
        text(86, y, 2, at ? INK : MUTED, line("%.38s", name).s);
    }
    if (n_files == 0 && list_error) text(86, 92, 2, MUTED, "CAN'T OPEN THIS FOLDER");
    // Right-aligned on the folder's line, clear of the tab names above: the
    // longest folder line ends before the longest position ("1024/1024+")
    // begins. A "+" says the folder holds more entries than the list keeps.
    Line pos = line("%d/%d%s", cursor + 1, n_files, list_cut ? "+" : "");
    text(561 - 6 * pos.n, 76, 1, MUTED, pos.s);
    text(80, 420, 1, MUTED, "UP/DN LISTEN  </> JUMP 10  A OPEN/SET  Y UP  L1/R1 TAB  B CLOSE");
}

// Each column shows the loudest of every eighth frame in its share of the sample:
// redrawn every frame, a long sample then costs an eighth of its length, and an
// eighth is still fine enough to show the hits. A sample shorter than the well
// leaves columns without a frame of their own; they get a dot on the centre line.
void draw_wave(const Pad& pad) {
    fill(WAVE_X, WAVE_Y, WAVE_W, WAVE_H, BG);
    if (!pad.data || pad.len <= 1) return;
    for (int k = 0; k < WAVE_W; k++) {
        int64_t a = int64_t{k} * pad.len / WAVE_W;
        int64_t b = std::min<int64_t>(pad.len, int64_t{k + 1} * pad.len / WAVE_W);
        float t = static_cast<float>(k) / WAVE_W;
        int colour = t >= pad.start && t < pad.end ? MINT : DIM;
        if (a < b) {
            float peak = 0;
            for (int64_t i = a; i < b; i += 8) peak = std::max(peak, std::fabs(pad.data[i]));
            // Not clamped: a peak above full scale runs out of the well.
            int h = static_cast<int>(peak * WAVE_H);
            fill(WAVE_X + k, WAVE_Y + (WAVE_H - h) / 2, 1, std::max(h, 1), colour);
        } else {
            fill(WAVE_X + k, WAVE_Y + WAVE_H / 2, 1, 1, colour);
        }
    }
}

// The slice markers as ticks across the well, over the waveform.
static void draw_markers(const Pad& pad) {
    int at[MAX_MARKERS_SHOWN];
    int n = engine_pad_markers(browse_pad, at, MAX_MARKERS_SHOWN);
    for (int i = 0; i < n; i++)
        fill(WAVE_X + static_cast<int>(int64_t{at[i]} * WAVE_W / pad.len), WAVE_Y, 1, WAVE_H, RED);
}

// A take of the mix for this pad, in place of its waveform: the loop as a bar
// that fills while it is recorded, empty while the take waits for its top.
static void draw_resample(Resample rs, float progress) {
    fill(WAVE_X, WAVE_Y, WAVE_W, WAVE_H, BG);
    constexpr int BAR_H = 12;
    int y = WAVE_Y + (WAVE_H - BAR_H) / 2;
    fill(WAVE_X + 4, y, WAVE_W - 8, BAR_H, DIM);
    if (rs == Resample::RECORDING) {
        int w = static_cast<int>(progress * (WAVE_W - 8));
        if (w > 0) fill(WAVE_X + 4, y, w, BAR_H, RED);
        text(80, 420, 1, INK, line("RESAMPLING THE LOOP %3d%%", static_cast<int>(progress * 100)).s);
    } else {
        text(80, 420, 1, INK, "WAITING FOR THE LOOP'S TOP");
    }
    text(422, 420, 1, MUTED, "Y/B CANCEL");
}

static void draw_edit(const Pad& pad) {
    // The three command rows have no value.
    // A sound with slice markers gets a ninth row: the rows close up so that
    // it and the choke line still end above the waveform. Any other pad draws
    // as it always has.
    int rows = edit_rows(browse_pad);
    int pitch = rows > 8 ? 28 : 30;
    const Line value[9] = {
        line("%d%%", static_cast<int>(std::lroundf(pad.vol * 100))),
        line("%+d ST", pad.pitch),
        line("%.1f%%", pad.start * 100),
        line("%.1f%%", pad.end * 100),
        line("%s", pad.reverse ? "ON" : "OFF"),
        Line{}, Line{}, Line{},
        line("%d SLICES", engine_marker_slices(browse_pad)),
    };
    for (int j = 0; j < rows; j++) overlay_row(100 + pitch * j, ROW[j], value[j].s, j == edit_row);
    // Only a pad in a group says so, under the rows (START changes it).
    if (pad.choke) text(86, rows > 8 ? 350 : 340, 2, INK, line("CHOKE GROUP %d", pad.choke).s);
    Resample rs = engine_resample_state();
    if (resample_running(rs)) {
        draw_resample(rs, engine_resample_progress());
        return;
    }
    draw_wave(pad);
    if (rows > 8) draw_markers(pad);
    text(80, 420, 1, MUTED, "UP/DN ROW  </> CHANGE  L2/R2 MORE  A DO  X HEAR  L1/R1 TAB  B CLOSE");
}

// The sheet's tabs, one row each; `pad_tab` is a row's index. L1 and R1 walk
// the first LISTED_TABS (below) round, as the sheet always has; R3 opens the
// tab after them (L3, from any other tab, the one after that) and goes back
// to the one it left, and from there L1 and R1 go on round the listed tabs
// and it. A tab draws
// below the names and takes the presses the sheet does not take itself
// (SELECT, L1, R1, R3, L3, and all of them while a take of the mix for the
// pad runs).
struct PadTab {
    const char* name;
    void (*draw)(const Pad& pad);
    void (*press)(int b);  // with the engine lock held
    void (*reset)(void);   // the tab's state back to its start values, as the UI starts
};

static void reset_edit_tab(void) {
    edit_row = 0;
    reset_resample_ui();
}

static const PadTab TABS[] = {
    {"SAMPLE", draw_list, sample_list_press, reset_sample_list},
    {"EDIT", draw_edit, sheet_edit_press, reset_edit_tab},
    {"SOUND", draw_sound_tab, sound_tab_press, reset_sound_tab},
    {"FILE", draw_file_tab, file_tab_press, reset_file_tab},
};
constexpr int N_TABS = static_cast<int>(sizeof TABS / sizeof TABS[0]);
constexpr int LISTED_TABS = 2;
constexpr int SOUND_TAB = LISTED_TABS, FILE_TAB = LISTED_TABS + 1;
static_assert(N_TABS == FILE_TAB + 1, "every tab after the listed ones has its button");
static int r3_left;  // the listed tab R3 (or L3) left for the SOUND (or FILE) tab

void reset_pad_sheet(void) {
    pad_tab = 0;
    r3_left = 0;
    for (const PadTab& t : TABS) t.reset();
}

// The first tabs' names at scale 2, two spaces apart, the last ending at x
// 560; the open one underlined. A tab after them shows its name only while it
// is open, two spaces left of the others, so the sample list and the edit tab
// look as they always have (the README tells of R3). The pad's name, 11
// characters at most, ends before it.
static void draw_tab_names(void) {
    int chars = 2 * (LISTED_TABS - 1);
    for (int i = 0; i < LISTED_TABS; i++) chars += static_cast<int>(std::strlen(TABS[i].name));
    int first_x = 560 - (12 * chars - 2), x = first_x, open_x = x;
    for (int i = 0; i < LISTED_TABS; i++) {
        text(x, 52, 2, MUTED, TABS[i].name);
        if (i == pad_tab) open_x = x;
        x += 12 * (static_cast<int>(std::strlen(TABS[i].name)) + 2);
    }
    if (pad_tab >= LISTED_TABS) {
        open_x = first_x - 12 * (static_cast<int>(std::strlen(TABS[pad_tab].name)) + 2);
        text(open_x, 52, 2, MUTED, TABS[pad_tab].name);
    }
    fill(open_x, 70, text_width(TABS[pad_tab].name, 2), 3, RED);
}

void draw_pad_sheet(void) {
    int p = browse_pad;
    const Pad& pad = eng.pads[p];
    fill_panel(PAD_SHEET_PANEL);
    text(80, 52, 2, INK, line("PAD %c%d: %s", p > 7 ? 'B' : 'A', p % 8 + 1, pad.name).s);
    draw_tab_names();
    TABS[pad_tab].draw(pad);
}

void sheet_press(int b) {
    if (resample_running(engine_resample_state())) {
        resample_press(b);
    } else if (b == BTN_SELECT) {
        sel_used = 1;
        browse_pad = -1;
    } else if (b == BTN_L1 || b == BTN_R1) {
        // From a tab after the listed ones the ring is the listed tabs and it.
        int at = std::min(pad_tab, LISTED_TABS), ring = pad_tab < LISTED_TABS ? LISTED_TABS : LISTED_TABS + 1;
        pad_tab = (at + (b == BTN_R1 ? 1 : ring - 1)) % ring;
    } else if (b == BTN_R3 || (b == BTN_L3 && pad_tab != SOUND_TAB)) {  // the SOUND tab has always ignored L3
        int tab = b == BTN_R3 ? SOUND_TAB : FILE_TAB;
        if (pad_tab < LISTED_TABS) r3_left = pad_tab;
        pad_tab = pad_tab == tab ? r3_left : tab;
    } else {
        TABS[pad_tab].press(b);
    }
    sound_live_check();  // the sheet closed or another tab opened: no live sound
}
