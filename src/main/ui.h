// ui.h — the user interface: the entry point's shell and main loop, input mapping,
// the system status readers, and the UI state they share.
//
// Rules: everything here runs on the main thread but the MIDI handlers (midi_in,
// fm1_in, device_in), which run on the reader threads and take the lock themselves.
// - Every change to the engine record is made between engine_lock() and
//   engine_unlock(). Drawing reads the engine without the lock (a torn value
//   shows one frame late) and changes nothing in it, but for the output meter,
//   which reads and clears the peak the audio callback raises under the lock.
// - No file work under the lock: the engine's rule (engine.h) holds here. A
//   command (press holds the lock around it) that scans a folder, reads the
//   slot summaries, previews, sets or chops a sample, makes a new kit, loads
//   or saves a project lets the lock go for that (engine_unlock ...
//   engine_lock). In that gap the reader threads may hit pads, move the
//   transport and record notes, so a command reads the record again after
//   taking the lock back rather than trusting what it read before. The
//   shell's saves and loads run without the lock; so does the output switch.
#pragma once

#include <SDL.h>

#include <cstdint>

constexpr int N_BUTTONS = 17;
enum Button {
    BTN_UP, BTN_RIGHT, BTN_DOWN, BTN_LEFT, BTN_A, BTN_B, BTN_X, BTN_Y,
    BTN_L1, BTN_R1, BTN_L2, BTN_R2, BTN_L3, BTN_R3, BTN_START, BTN_SELECT, BTN_MENU,
};
extern const int SLOT_BTN[8];

// The pads' rectangles, drawn by the main screen and touched through the input:
// 98 x 74, columns 106 apart with 10 more between the halves (the d-pad's pads
// and the face buttons' pads read as two groups), bank B 10 pixels below bank A.
constexpr int PAD_COL[4] = {20, 126, 242, 348};
constexpr int PAD_W = 98;
constexpr int PAD_H = 74;
inline int pad_x(int p) { return PAD_COL[p % 4]; }
inline int pad_y(int p) { return 82 * (p / 4) + (p < 8 ? 56 : 66); }
// The effect panel's XY square and the MENU box, likewise. A touch up to
// XY_REACH outside the square still moves the knobs (held at its edges), so a
// finger reaches the corners.
constexpr int XY_X = 482, XY_Y = 104, XY_SIZE = 40, XY_REACH = 8;
constexpr int MENU_X = 482, MENU_Y = 330, MENU_W = 126, MENU_H = 30;

extern const char* const SLOT_LABEL[8];

// UI state: owned by the main thread; the MIDI handlers write `selected`,
// `last_clock`, `bridge_clock`, `last_note` and `fm_sel`, and fm1_in the undo history
// (snapshot), under the engine lock.
extern int running;
// When the event being handled happened (CLOCK_MONOTONIC seconds, as the
// engine's stamps are); 0 outside one, so that what it does is "now".
extern double event_stamp;
extern const char* pattern_path;
extern char proj_dir[512];
extern int selected;
extern int bank;
extern int fm_sel;
extern int edit_bar;
extern uint32_t last_clock;
extern uint32_t last_note;
// When the bridge's clock last ticked (ui_ticks; 0 never): while it is younger
// than CLOCK_LOST_MS no device's clock is followed.
extern uint32_t bridge_clock;
// A followed clock silent this long is lost: the engine goes back to its own
// tempo, and another device's clock may take over.
constexpr uint32_t CLOCK_LOST_MS = 1000;
// Saving: folder_busy when another program holds the game directory (this one
// then writes no project, slot or take); project_unread when the project file
// exists but could not be read (it is then never overwritten this session).
extern int folder_busy;
extern int project_unread;
// The UI's state back to its start values, each owner resetting its own (the
// input, the toast, the overlays through their table, the undo history, the
// status readings, the MIDI devices' clock) and the state above with them; the
// sample list and the last saved text freed. The window, the renderer and the
// paths stay. How the program starts, and how each test of the UI starts again.
void reset_ui_state(void);

// The handheld's status (status.cpp): the system volume (-1 before the first
// reading), the frames the volume overlay has left after a change, the
// battery's percent (-1 none) and 1 while it charges. poll_status, once a
// frame, reads the volume every 10th frame and the battery every 300th, and
// says the output's late buffers (engine_report_late_buffers); reset_status
// forgets every reading.
extern int volume;
extern int vol_frames;
extern int battery;
extern int charging;
void poll_status(void);
void reset_status(void);
// Platform paths, read once from the environment (TUMBLE_SYSTEM_JSON,
// TUMBLE_BATTERY_DIR) with the handheld's own locations as defaults.
const char* system_json_path(void);
const char* battery_dir(void);

// The settings file's "vol" value, or -1 with no reading (missing file, no
// line with the key and a number, or a negative number).
int read_volume(const char* file);
// Capacity into *capacity (-1 when the file holds no number; untouched when it
// cannot be opened, and then status is not read either), status into *is_charging.
void read_battery(const char* dir, int* capacity, int* is_charging);

// Input (input.cpp): keys and controller to button ids; every SDL event of the
// main loop goes through handle_event. `held` says which buttons are down;
// `l1_used` and `sel_used` that L1 or SELECT, held, gave another button its
// second meaning (their own release action is then skipped); `mouse_btn` the
// button a finger on a pad holds (-1 none); `fx_held` and `pitch_held` that
// L3 and the right stick hold the effect and the pitch. reset_input lets go
// of all of it, the effect stick included.
extern int held[N_BUTTONS];
extern int l1_used;
extern int sel_used;
extern int mouse_btn;
extern int fx_held;
extern int pitch_held;
void reset_input(void);
int key_btn(SDL_Keycode key);
void release(int b);
// Tells the engine whether the effect stick is held (L3, or a finger on the XY
// square); takes the lock itself.
void fx_touch_sync(void);
void handle_event(const SDL_Event& e);

// Commands (commands.cpp): press takes the engine lock itself. ui_ticks is
// the millisecond clock the commands read (a seam for tests). reset_commands
// forgets where the R1 + X clear cycle stands.
void press(int b);
extern uint32_t (*ui_ticks)(void);
void reset_commands(void);

// The words shown to the user (toast.cpp). say shows a toast of at most 47
// characters for 90 frames: `toast` is its text and `toast_frames` the frames
// it has left, counted down by draw_toast. `fm_msg` is the FM-1 panel's line
// about the last take (empty: none).
// reset_toast clears all three.
void say(const char* msg);
extern char toast[48];
extern int toast_frames;
extern char fm_msg[48];
void reset_toast(void);

// Undo and redo of the working pattern (undo.cpp); called with the lock held.
// `undo_n` and `redo_n` count the steps each way; `pass` counts the passes of
// the loop (the step going back starts one) and `snap_pass` is the pass whose
// recording has its undo step already (-1 none), so one pass of recording is
// one step. reset_undo forgets the history and the passes.
extern int undo_n, redo_n;
extern int pass;
extern int snap_pass;
void snapshot(void);
// An undo step for an edit that put a new sound on a pad: `was` (emptied)
// holds the pad as it stood, and undo puts it back.
struct PadKeep;
void snapshot_pad(PadKeep* was);
int undo(void);
int redo(void);
void reset_undo(void);
// Once a frame: the pass counted, the history forgotten when another pattern
// plays, and a run of effect moves the mixer began recording given its undo
// step, the pattern with the moves it had before the run, unless this pass of
// the loop has one already (a hit recorded first).
void undo_frame(void);

// A bounce from the projects overlay (slots.cpp; Y there starts one). While
// bounce_running is 1 the engine is the bounce's: bounce_event takes the events
// that would change it (B cancels; 1 when taken), and bounce_frame renders
// slices for most of a frame, called by the main loop without the lock in
// place of everything that reads or saves the project; bounce_stop drops one
// running (at quit, before the save).
extern int bounce_running;
// 1 while the running bounce is the MIDI file's (R1 there starts one): the
// same frames, events and stop as a bounce, its own progress line and toasts.
extern int midi_running;
int bounce_event(const SDL_Event& e);
void bounce_frame(void);
void bounce_stop(void);
// L1 there writes stems: a bounce too (bounce_running is 1 with it), with
// stems_running 1 beside it so that its bar and its toasts say STEMS.
extern int stems_running;

// Drawing: the main screen, the overlays in their order, the toast (one frame;
// toast.cpp). The main screen leaves out what an open overlay's panel will
// hide, so draw_overlays must follow draw_main. `shown` is the output meter's
// level as drawn (screen.cpp): the loudest output peak held, falling to 0.9
// of itself a frame.
void draw_main(void);
void draw_overlays(void);
void draw_toast(void);
extern float shown;

// The FM-1 (fm1_handlers.cpp): fm1_in gets its decoded messages on the FM-1's
// reader thread and takes the engine lock itself; fm_take_done saves a finished
// take onto `fm_pad` (main thread, lock NOT held).
void fm1_in(int status, int d1, int d2);
void fm_take_done(void);

// Resampling onto a pad (resample_ui.cpp; armed from the pad sheet's edit
// tab, overlay.h): resample_done saves a finished take onto its pad or says
// why there is none (main thread, lock NOT held).
void resample_done(void);

// The network bridge (net_handlers.cpp): midi_in gets each decoded message with
// its datagram's arrival time (ms) on the bridge's reader thread and takes the
// engine lock itself.
void midi_in(int status, int d1, int d2, double t_ms);

// MIDI controllers on USB (device_handlers.cpp): device_in gets each decoded
// message of the device in `slot` with the time its bytes were read (ms) on
// their reader thread and takes the engine lock itself. device_bookkeeping
// (main thread, lock held) lets go of a device clock gone quiet and shows the
// toast of a pattern a program change queued; device_reset forgets both.
void device_in(int slot, int status, int d1, int d2, double t_ms);
void device_bookkeeping(void);
void device_reset(void);
// The toast of the pattern playing or queued next (commands.cpp; lock held).
void pattern_toast(void);

// The window (window.cpp) `win`, its renderer `ren` and the frames' pace.
// window_open makes the window and the renderer (SDL's video started);
// window_close ends them. window_event marks the window's pixels lost when an event says so.
// window_present presents the frame drawn since frame_begin when it differs
// from the last one presented (1), or nothing (0). window_pace waits out the
// rest of the display's frame when presenting did not; only between
// window_open and window_close (the tests and the soak run frames on time of
// their own). window_shows_surface: 1 when the frames go to the window's
// surface through SDL's software renderer, 0 through an accelerated renderer
// (or none).
void window_open(void);
void window_close(void);
void window_event(const SDL_Event& e);
int window_present(void);
void window_pace(void);
// The same wait, but an event that comes meanwhile ends it at once: 1 with the
// event in *e (call again to wait out the rest), 0 once the frame's time is up.
// window_pace_begin, once a frame before, works out until when.
void window_pace_begin(void);
int window_pace_event(SDL_Event* e);
int window_shows_surface(void);
// window_pace's rule on its own clock (a seam for tests): with `ticks` a
// display frame and *next when the coming frame is due (0 at first), the time
// until which the frame that ends at `now` must wait (`now`: not at all); moves
// *next on.
uint64_t frame_wait_until(uint64_t now, uint64_t ticks, uint64_t* next);
extern SDL_Window* win;
extern SDL_Renderer* ren;

// Shell.
int shell_start(int argc, char** argv);   // 0 on success, 1 when SDL cannot start
// One pass of the main loop, paced to the display's rate; 1 when it presented
// a frame, 0 when the screen was the same as the frame last presented.
int shell_frame(void);
// The start-up project loaded (lock NOT held: engine_load takes it to put the
// project in place), and what went wrong said: missing samples, a project file
// that can't be read, a folder another program holds.
void shell_load_project(const char* game);
// At a quit: saves the project; 0 when that failed and the program stays open
// (running set again, the failure shown), 1 to go on to shell_stop.
int shell_may_quit(void);
void shell_stop(void);
// The autosave (autosave.cpp): every 20 s renders the project and writes it
// only when the text changed, a failure told as save_failed tells it.
// autosave_wait: the next one is due 20 s after `now` (ui_ticks). autosave_text:
// the text it last wrote, null before any. autosave_reset: none written yet and
// its clock from 0 (reset_ui_state); autosave_stop lets the text go (shell_stop).
void autosave(void);
void autosave_wait(uint32_t now);
const char* autosave_text(int* len);
void autosave_reset(void);
void autosave_stop(void);
// The project file's save on stop and at quit (lock NOT held: the text is
// rendered under it and written after): 1 when saved or not to be written this
// session, 0 when it failed (a toast and a line said why).
int save_project(void);
// 0 when this session writes no project file: another program holds the
// folder, or the file is there but could not be read.
int saves_project(void);
// A failed save of `file` told: "CAN'T SAVE" and a line with the reason.
void save_failed(const char* file, int err);
// "2 SAMPLES MISSING" (or "NOT LOADED" when some exist but can't be read),
// after `before`.
void say_missing_samples(int missing, int unreadable, const char* before);
// The game directory made with its parents when it is not there (1), or 0 and
// a line saying why.
int make_game_dir(const char* dir);
// An advisory lock on the game directory (the working directory for null):
// the lock's descriptor, -2 when another program holds it, -1 when it can't be
// taken at all (a card we can't write on).
int take_folder_lock(const char* dir);
