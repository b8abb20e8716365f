// overlay.h — the overlay screens' shared pieces (module-internal): the table
// of overlays, their panels, formatted lines, the row layout of the pad sheet's
// edit tab and the FM-1 panel, each overlay's state with its reset and its
// commands, and one drawing step per screen.
#pragma once

#include <cstdint>

#include "fm1/fm1.h"

struct Pad;
struct PadSound;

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
// The track sheet likewise: the fill it previews shows in the track area too.
constexpr Panel TRACK_SHEET_PANEL{60, 40, 520, 348};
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
// On its second page (L3 or R3 turns to it) the step's locks, one row each in
// the order of their bits (engine.h's N_LOCKS): lock i is row SR_LOCKS + i.
constexpr int SR_LOCKS = N_SHEET_ROWS, N_LOCK_ROWS = 6;

// The track sheet's rows, top to bottom; `track_row` is one of these.
enum TrackRow { TR_LENGTH, TR_SPEED, TR_FREE, TR_FILL, TR_ROTATE, N_TRACK_ROWS };

// The overlays, one row each, in the order they take a press: the first open
// one owns every button, and the main screen gets only those pressed with none
// open. The drawing, the cover, the press, the touch and the UI's start all
// walk this table, so a new overlay is one row here beside its own file, which
// holds its state and resets it.
//
// The drawing keeps an order of its own, `layer`, bottom first: the song is
// drawn above the FM-1 panel and the projects but takes a press after them.
// Each overlay opens from the main screen only, so through the buttons one is
// open at a time and the two orders never meet; a state set directly (the
// tests draw the help over every other screen) shows both, so both are kept.
struct Overlay {
    const char* name;
    // Open while *flag is not `closed`; `closed` is also its start value. The
    // flag is the overlay's own (below): a page, a pad or 1 while open.
    int* flag;
    int closed;
    Panel panel;
    int layer;  // 0 to N_OVERLAYS - 1, one row each; 0 is drawn first, at the bottom
    void (*draw)(void);
    void (*press)(int b);  // with the engine lock held, as press() holds it
    // The rest of the overlay's state back to its start values, after the flag
    // is closed, as the UI starts; null when the flag is all it has.
    void (*reset)(void);

    int is_open(void) const { return *flag != closed; }
};
constexpr int N_OVERLAYS = 7;
extern const Overlay OVERLAYS[N_OVERLAYS];
// The open overlay that a press goes to, or null when the main screen takes it.
const Overlay* overlay_owning_presses(void);
// 1 when any overlay is open: the main screen then takes no press or touch.
int any_overlay_open(void);
// Every overlay closed and its state at its start values, as the UI starts.
void reset_overlays(void);

// Each overlay's state, defined and reset in the overlay's own file; read and
// changed by its commands and by the commands that open it. The commands are
// called by press with the lock held; those that read or write files
// (read_slots, the slots' save and load, open_sheet and the sample list, the
// chop) let the lock go while they do.
//
// The help pages (overlay_help.cpp): open on page `help_open` (-1 closed);
// their presses in commands.cpp.
extern int help_open;
void help_press(int b);
// The projects (overlay_projects.cpp): the cursor on one of the eight slots,
// the slot the project was last saved to or loaded from (-1 none), each slot's
// summary line, and the slot waiting for a second press to confirm (-1 none).
extern int proj_open;
extern int proj_cursor;
extern int proj_current;
extern char proj_info[8][40];
extern int proj_confirm;
void reset_projects(void);
void read_slots(void);   // slots.cpp, as the other commands of the slots
void projects(int b);
// The FM-1 panel (overlay_fm1.cpp): its cursor row (FmRow), the pad a take
// goes onto, and 1 when the take armed is one loop long; its presses in
// overlay_commands.cpp, as the song's and the edit tab's.
extern int fm_open;
extern int fm_row;
extern int fm_pad;
extern int fm_loop_take;
void reset_fm1_panel(void);
void fm_panel_press(int b);
// The song (overlay_song.cpp): the part under the cursor.
extern int song_open;
extern int song_cursor;
void reset_song(void);
void song_press(int b);
// The pad sheet (overlay_pad.cpp): open on pad `browse_pad` (-1 closed), on
// tab `pad_tab` (a row of the sheet's table of tabs there: 0 the sample list,
// 1 the edit tab, 2 the SOUND tab, which R3 opens), the edit tab's cursor on
// `edit_row`; sheet_press hands a press to the open tab's own (the edit tab's
// in overlay_commands.cpp).
extern int browse_pad;
extern int pad_tab;
extern int edit_row;
void reset_pad_sheet(void);
void sheet_press(int b);
void sheet_edit_press(int b);
// The edit tab's rows for pad p: 8, and a ninth, CHOP BY MARKERS, while its
// sound has slice markers and the file they came from.
int edit_rows(int p);
// Its SOUND tab (overlay_sound.cpp): the pad's envelope, filter and LFO, the
// cursor on `sound_row`. While recording and playing, a change to a lockable
// setting goes to a live copy of the pad's sound, handed to the engine through
// `sound_live_out` (engine_sound_live; a test may put its own there), not to
// the pad; sound_live_check ends the copy (the engine handed null) once
// recording or playing stops or the tab is left, and the main loop's frame
// calls it too, for a stop from elsewhere (lock held, as every call here).
extern int sound_row;
extern void (*sound_live_out)(int pad, const PadSound* live);
void reset_sound_tab(void);
void draw_sound_tab(const Pad& pad);
void sound_tab_press(int b);
void sound_live_check(void);
// Its FILE tab (overlay_file_edit.cpp): edits of the pad's sound that save a
// new file and put it on the pad, the cursor on `file_row`, each fade's length
// (an index into its lengths) and curve (1 equal power) in `fade_len` and
// `fade_power`, fade in first. L3 opens it as R3 opens the SOUND tab.
extern int file_row;
extern int fade_len[2];
extern int fade_power[2];
void reset_file_tab(void);
void draw_file_tab(const Pad& pad);
void file_tab_press(int b);
// The pad's waveform in the sheet's well, the slice bright (overlay_pad.cpp).
void draw_wave(const Pad& pad);
// Its sample list (browser.cpp): the folder shown under samples/, its entries
// and the cursor's; open_sheet opens the sheet on a pad there.
extern char cur_dir[160];
constexpr int MAX_FILES = 1024;
extern char* files[MAX_FILES];
extern int n_files;
extern int list_cut;    // the folder holds more than MAX_FILES entries: only the first are listed
extern int list_error;  // errno of a folder the list could not open, 0 when it opened
extern int cursor;
void reset_sample_list(void);  // the entries freed
void open_sheet(int pad);
void sample_list_press(int b);
// A take of the mix for the sheet's pad (resample_ui.cpp): resample_onto arms
// one for pad `p` from the edit tab and resample_press takes the sheet's
// presses while it runs; reset_resample_ui forgets the pad of a take.
void resample_onto(int p);
void resample_press(int b);
void reset_resample_ui(void);
// The step sheet (overlay_step.cpp, its commands too): open on step
// `step_sheet` (-1 closed) of pad track `sheet_track`, its cursor on
// `sheet_row`. `edit_step` is the step of track `edit_step_track` last pressed
// in the running step edit (-1 none since R2 went down), where the sheet opens.
extern int step_sheet;
extern int sheet_track;
extern int sheet_row;
extern int edit_step;
extern int edit_step_track;
void reset_step_sheet(void);
void open_step_sheet(void);
void step_sheet_press(int b);
// The track sheet (overlay_track.cpp, its commands too; R1 + R3 opens it on the
// last pad played): open on pad track `track_sheet` (-1 closed), its cursor on
// `track_row`, the quick fill's hits and rotation as it shows them (the hits
// the track holds within its length when it opens, the rotation 0).
// edit_bars: the bars step edit walks, the loop's or, for a pad track longer
// than the loop, the track's. track_playing_step: the step pad track `t` plays
// now (-1 stopped), the pattern's own while the track and the pattern are at
// the defaults, as the screen has always shown it, else engine_track_step's.
extern int track_sheet;
extern int track_row;
extern int fill_hits;
extern int fill_rotate;
void reset_track_sheet(void);
void open_track_sheet(void);
void track_sheet_press(int b);
int edit_bars(void);
int track_playing_step(int t);

void draw_pad_sheet(void);
void draw_fm1_panel(const Fm1Status& st);
void draw_projects(void);
void draw_song(void);
void draw_help(void);
void draw_volume(void);
void draw_step_sheet(void);
void draw_track_sheet(void);
