// overlay.h — the overlay screens' shared pieces (module-internal): their
// panels, formatted lines, the row layout of the pad sheet's edit tab and the
// FM-1 panel, and one drawing step per screen. draw_overlays() calls them in
// their order.
#pragma once

#include <cstdint>

#include "fm1/fm1.h"

// The rectangle each overlay fills with PANEL before anything else, over
// whatever lies below it.
struct Panel {
    int x, y, w, h;
};
constexpr Panel PAD_SHEET_PANEL{60, 40, 520, 400};
constexpr Panel FM1_PANEL{60, 40, 520, 400};
constexpr Panel PROJECTS_PANEL{60, 60, 520, 360};
constexpr Panel SONG_PANEL{30, 40, 580, 400};
constexpr Panel HELP_PANEL{30, 30, 580, 420};
constexpr Panel VOLUME_PANEL{140, 150, 360, 100};
void fill_panel(const Panel& p);
// Covers (see cover()) the largest panel of the open overlays, which
// draw_overlays will paint over the main screen; nothing when none is open.
void cover_overlays(void);

// Every formatted text is one of these: printf into 48 characters, cut to fit.
constexpr int LINE = 48;
struct Line {
    char s[LINE];
    int n;  // characters kept
};
Line line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One row at scale 2: the label at x 86, the value right-aligned (left edge
// 556 - 12n for n characters). The cursor row sits on a RED bar with its label
// in INK. `value` may be empty.
void overlay_row(int y, const char* label, const char* value, int at_cursor);

// What the FM-1 panel shows of the link and of the take, read once a frame, so
// the panel can be drawn for any take state.
struct Fm1Status {
    int connected;
    Take rec_state;
    float rec_seconds;  // length of the running take
    float rec_level;    // its input level, 1.0 = full scale
    uint32_t ticks;     // SDL_GetTicks() of the frame: the recording line blinks on it
};

// The FM-1 panel's rows, top to bottom: overlay_fm1.cpp draws them and
// overlay_commands.cpp acts on them; `fm_row` is one of these.
enum FmRow {
    FM_ONTO_PAD, FM_REC_FREE, FM_REC_LOOP, FM_KEYS, FM_SOUND,
    FM_IN_LEVEL, FM_PO_SYNC, FM_MUTE, FM_CLEAR, FM_CHANNEL, N_FM_ROWS
};

void draw_pad_sheet(void);
void draw_fm1_panel(const Fm1Status& st);
void draw_projects(void);
void draw_song(void);
void draw_help(void);
void draw_volume(void);
