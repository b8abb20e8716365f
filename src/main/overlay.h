// overlay.h — the overlay screens' shared pieces (module-internal): the table
// of overlays, their panels, formatted lines, the row layout of the pad sheet's
// edit tab and the FM-1 panel, and one drawing step per screen.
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
// Down over the last row of pads but short of the track area, so the cells
// of the step and their marks stay in sight.
constexpr Panel STEP_SHEET_PANEL{60, 40, 520, 348};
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

// The step sheet's rows, top to bottom, likewise; `sheet_row` is one of these.
enum SheetRow { SR_VELOCITY, SR_CHANCE, SR_CONDITION, SR_RATCHET, SR_NUDGE, SR_PITCH, N_SHEET_ROWS };

// The overlays, one row each, in the order they take a press: the first open
// one owns every button, and the main screen gets only those pressed with none
// open. The drawing, the cover, the press, the touch and the UI's start all
// walk this table, so a new overlay is one row here beside its own files and
// open flag.
//
// The drawing keeps an order of its own, `layer`, bottom first: the song is
// drawn above the FM-1 panel and the projects but takes a press after them.
// Each overlay opens from the main screen only, so through the buttons one is
// open at a time and the two orders never meet; a state set directly (the
// tests draw the help over every other screen) shows both, so both are kept.
struct Overlay {
    const char* name;
    // Open while *flag is not `closed`; `closed` is also its start value. The
    // flags are the UI state's (ui.h): a page, a pad or 1 while open.
    int* flag;
    int closed;
    Panel panel;
    int layer;  // 0 to N_OVERLAYS - 1, one row each; 0 is drawn first, at the bottom
    void (*draw)(void);
    void (*press)(int b);  // with the engine lock held, as press() holds it

    int is_open(void) const { return *flag != closed; }
};
constexpr int N_OVERLAYS = 6;
extern const Overlay OVERLAYS[N_OVERLAYS];
// The open overlay that a press goes to, or null when the main screen takes it.
const Overlay* overlay_owning_presses(void);
// 1 when any overlay is open: the main screen then takes no press or touch.
int any_overlay_open(void);
// Every overlay closed, as the UI starts.
void close_overlays(void);

void draw_pad_sheet(void);
void draw_fm1_panel(const Fm1Status& st);
void draw_projects(void);
void draw_song(void);
void draw_help(void);
void draw_volume(void);
void draw_step_sheet(void);
