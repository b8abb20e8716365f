// ui.h — the user interface: the entry point's shell and main loop, input mapping,
// the system status readers, and the UI state they share.
//
// Rules: everything here runs on the main thread. Every change to the engine
// record is made between engine_lock() and engine_unlock(); drawing reads the
// engine without the lock. The shell never holds the lock across file writes or
// while switching the audio output.
#pragma once

#include <SDL.h>

#include <cstdint>

constexpr int N_BUTTONS = 17;
enum Button {
    BTN_UP, BTN_RIGHT, BTN_DOWN, BTN_LEFT, BTN_A, BTN_B, BTN_X, BTN_Y,
    BTN_L1, BTN_R1, BTN_L2, BTN_R2, BTN_L3, BTN_R3, BTN_START, BTN_SELECT, BTN_MENU,
};
extern const int SLOT_BTN[8];

// UI state.
extern int running;
extern SDL_Window* win;
extern SDL_Renderer* ren;
extern const char* pattern_path;
extern char path[512];
extern char proj_dir[512];
extern char toast[48];
extern int toast_frames;
extern int selected;
extern int bank;
extern int held[N_BUTTONS];
extern int l1_used;
extern int sel_used;
extern int pass;
extern int undo_n, redo_n;
extern uint32_t last_clock;
extern int volume;
extern int vol_frames;
extern int battery;
extern int charging;
extern int poll;
extern int last_step, last_pattern;
extern uint32_t tried_out, tried_in;
extern uint32_t last;
extern char* saved;
extern int saved_len;

// Platform paths, read once from the environment (TUMBLE_SYSTEM_JSON,
// TUMBLE_BATTERY_DIR) with the handheld's own locations as defaults.
const char* system_json_path(void);
const char* battery_dir(void);

// The settings file's "vol" value, or -1 with no reading (missing file, no
// line with the key and a number, or a negative number).
int read_volume(const char* file);
// Capacity into *battery (-1 when the file holds no number; untouched when it
// cannot be opened, and then status is not read either), status into *charging.
void read_battery(const char* dir, int* battery, int* charging);

// Input.
int key_btn(SDL_Keycode key);
void press(int b);
void release(int b);
void handle_event(const SDL_Event& e);

// Shell.
int shell_start(int argc, char** argv);   // 0 on success, 1 when SDL cannot start
void shell_frame(void);                     // one pass of the main loop
void shell_stop(void);
void say(const char* text);
