// input.cpp — keys and controller buttons become the seventeen button ids, and
// the buttons' commands. Only the commands that play the beat exist yet: START
// starts and stops, the pad buttons play (and record) the pads of the bank, L1
// switches the bank on release.
#include "engine/engine.h"
#include "fm1/fm1.h"
#include "main/ui.h"

// Slot s of a bank is pad 8 x bank + s; the d-pad plays the left half of the
// grid, the face buttons the right half.
const int SLOT_BTN[8] = {BTN_UP, BTN_RIGHT, BTN_X, BTN_A, BTN_LEFT, BTN_DOWN, BTN_Y, BTN_B};

// SDL's controller buttons 0..14 (A B X Y BACK GUIDE START LSTICK RSTICK LSHOULDER
// RSHOULDER DPUP DPDOWN DPLEFT DPRIGHT). The handheld's east button is "A".
static const int CONTROLLER_BTN[15] = {
    BTN_B, BTN_A, BTN_Y, BTN_X, BTN_SELECT, BTN_MENU, BTN_START, BTN_L3,
    BTN_R3, BTN_L1, BTN_R1, BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT,
};

int key_btn(SDL_Keycode key) {
    switch (key) {
    case SDLK_UP: return BTN_UP;
    case SDLK_RIGHT: return BTN_RIGHT;
    case SDLK_DOWN: return BTN_DOWN;
    case SDLK_LEFT: return BTN_LEFT;
    case SDLK_SPACE: case SDLK_x: return BTN_A;
    case SDLK_LCTRL: case SDLK_z: return BTN_B;
    case SDLK_LSHIFT: case SDLK_s: return BTN_X;
    case SDLK_LALT: case SDLK_a: return BTN_Y;
    case SDLK_e: case SDLK_q: return BTN_L1;
    case SDLK_t: case SDLK_w: return BTN_R1;
    case SDLK_TAB: case SDLK_1: return BTN_L2;
    case SDLK_BACKSPACE: case SDLK_2: return BTN_R2;
    case SDLK_c: return BTN_L3;
    case SDLK_v: return BTN_R3;
    case SDLK_RETURN: return BTN_START;
    case SDLK_RCTRL: case SDLK_RSHIFT: return BTN_SELECT;
    case SDLK_ESCAPE: case SDLK_HOME: return BTN_MENU;
    default: return -1;
    }
}

static int slot_of(int b) {
    for (int s = 0; s < 8; s++)
        if (SLOT_BTN[s] == b) return s;
    return -1;
}

void press(int b) {
    if (b < 0 || b >= N_BUTTONS) return;
    held[b] = 1;
    if (b == BTN_L1) l1_used = 0;
    engine_lock();
    if (b == BTN_START) {
        engine_toggle_play();
    } else if (int s = slot_of(b); s >= 0) {
        if (held[BTN_L1]) l1_used = 1;
        selected = 8 * bank + s;
        engine_hit(selected);
    }
    engine_unlock();
}

void release(int b) {
    if (b < 0 || b >= N_BUTTONS || !held[b]) return;
    held[b] = 0;
    if (b == BTN_L1 && !l1_used) bank = !bank;
}

void handle_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        running = 0;
        break;
    case SDL_KEYDOWN:
        if (e.key.repeat) break;
        press(key_btn(e.key.keysym.sym));
        break;
    case SDL_KEYUP:
        release(key_btn(e.key.keysym.sym));
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button < 15) press(CONTROLLER_BTN[e.cbutton.button]);
        break;
    case SDL_CONTROLLERBUTTONUP:
        if (e.cbutton.button < 15) release(CONTROLLER_BTN[e.cbutton.button]);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // Also how the handheld's own controls arrive at start; kept open until quit.
        SDL_GameControllerOpen(e.cdevice.which);
        break;
    case SDL_AUDIODEVICEREMOVED:
        if (e.adevice.iscapture)
            fm1_capture_lost(static_cast<int>(e.adevice.which));
        else if (static_cast<int>(e.adevice.which) == engine_output_id())
            engine_set_output(0);  // fall back to the handheld's own output at once
        break;
    default:
        break;
    }
}
