// input.cpp — keys, controller buttons, triggers, sticks and touches become the
// seventeen button ids (pressed through `press`, released here) or write the
// engine's performance controls directly.
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "fm1/fm1.h"
#include "main/overlay.h"
#include "main/ui.h"

// Slot s of a bank is pad 8 x bank + s; the d-pad plays the left half of the
// grid, the face buttons the right half.
const int SLOT_BTN[8] = {BTN_UP, BTN_RIGHT, BTN_X, BTN_A, BTN_LEFT, BTN_DOWN, BTN_Y, BTN_B};
const char* const SLOT_LABEL[8] = {"UP", "RIGHT", "X", "A", "LEFT", "DOWN", "Y", "B"};

// SDL's controller buttons 0..14 (A B X Y BACK GUIDE START LSTICK RSTICK LSHOULDER
// RSHOULDER DPUP DPDOWN DPLEFT DPRIGHT). The handheld's east button is "A".
static const int CONTROLLER_BTN[15] = {
    BTN_B, BTN_A, BTN_Y, BTN_X, BTN_SELECT, BTN_MENU, BTN_START, BTN_L3,
    BTN_R3, BTN_L1, BTN_R1, BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT,
};

// Triggers press above 16000 and release at 7999 or below; in between nothing
// changes, so a trigger resting half-way does not chatter.
constexpr int TRIGGER_DOWN = 16000;
constexpr int TRIGGER_UP = 7999;
// The right stick's dead zone: 15 % of its throw either way.
constexpr float RIGHT_DEAD = 0.15f;

int held[N_BUTTONS];  // start values: reset_input
int l1_used;
int sel_used;
int mouse_btn;
static int xy_drag;  // a finger on the XY square
int fx_held;
int pitch_held;

void reset_input(void) {
    std::memset(held, 0, sizeof held);
    l1_used = sel_used = 0;
    mouse_btn = -1;
    xy_drag = fx_held = pitch_held = 0;
    eng.fx_touch = 0;
}

static int inside(int x, int y, int left, int top, int w, int h) {
    return x >= left && x < left + w && y >= top && y < top + h;
}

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

// The engine hears of a held stick (L3, or a finger on the XY square, even at
// its centre): it overrides recorded effect moves and records as one moved.
void fx_touch_sync(void) {
    engine_lock();
    eng.fx_touch = fx_held || xy_drag;
    engine_unlock();
}

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static void xy_set(int x, int y) {
    engine_lock();
    eng.fx_x = clamp01(static_cast<float>(x - XY_X) / XY_SIZE);
    eng.fx_y = clamp01(1 - static_cast<float>(y - XY_Y) / XY_SIZE);
    engine_unlock();
}

void release(int b) {
    if (b < 0 || b >= N_BUTTONS || !held[b]) return;
    held[b] = 0;
    engine_lock();
    if (b == BTN_L1) {
        if (!l1_used) bank = !bank;
    } else if (b == BTN_SELECT) {
        if (!sel_used) eng.rec_on = !eng.rec_on;
    } else if (b == BTN_L2) {
        if (eng.roll_pad >= 0) eng.roll_pad = -1;
    } else if (eng.roll_pad >= 0 && b == SLOT_BTN[eng.roll_pad % 8]) {
        // By slot, not bank: switching banks mid-roll still lets the finger end it.
        eng.roll_pad = -1;
    }
    engine_unlock();
}

// Keys 3..6 nudge the effect point by a tenth, held effect or not.
static void nudge(SDL_Keycode key) {
    float* target = key == SDLK_3 || key == SDLK_4 ? &eng.fx_x : &eng.fx_y;
    float step = key == SDLK_4 || key == SDLK_6 ? 0.1f : -0.1f;
    engine_lock();
    *target = clamp01(*target + step);
    engine_unlock();
}

static void trigger(int b, int value) {
    if (value > TRIGGER_DOWN) {
        if (!held[b]) press(b);
    } else if (value <= TRIGGER_UP) {
        release(b);
    }
}

static void left_stick(int axis, int value) {
    if (fx_held) return;
    float u = (value + 32768) / 65535.0f;
    engine_lock();
    if (axis == SDL_CONTROLLER_AXIS_LEFTX) eng.fx_x = u;
    else eng.fx_y = 1 - u;
    engine_unlock();
}

static void right_stick(int axis, int value) {
    if (pitch_held) return;
    // -32768 lies a hair beyond full throw: held there, so bend stays within
    // 0.5..2 and space within 0..1.
    float s = value < -32767 ? -1.0f : value / 32767.0f;
    int rest = -RIGHT_DEAD < s && s < RIGHT_DEAD;
    engine_lock();
    if (axis == SDL_CONTROLLER_AXIS_RIGHTX) {
        eng.bend = std::pow(2.0f, rest ? 0.0f : s);  // an octave either way
    } else if (rest) {
        eng.space = 0;
        eng.brake = 0;
    } else {
        eng.space = s < 0 ? -s : 0;  // up: reverb
        eng.brake = s > 0 ? s : 0;   // down: tape stop
    }
    engine_unlock();
}

static void axis_motion(int axis, int value) {
    switch (axis) {
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: trigger(BTN_L2, value); break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: trigger(BTN_R2, value); break;
    case SDL_CONTROLLER_AXIS_LEFTX: case SDL_CONTROLLER_AXIS_LEFTY: left_stick(axis, value); break;
    case SDL_CONTROLLER_AXIS_RIGHTX: case SDL_CONTROLLER_AXIS_RIGHTY: right_stick(axis, value); break;
    default: break;
    }
}

// The first pad whose drawn rectangle holds the point, or -1.
static int pad_at(int x, int y) {
    for (int p = 0; p < 16; p++) {
        int left = pad_x(p), top = pad_y(p);
        if (x >= left && x < left + PAD_W && y >= top && y < top + PAD_H) return p;
    }
    return -1;
}

static void mouse_down(int x, int y) {
    if (eng.fx != 0 && inside(x, y, XY_X - XY_REACH, XY_Y - XY_REACH, XY_SIZE + 2 * XY_REACH, XY_SIZE + 2 * XY_REACH)) {
        xy_drag = 1;
        xy_set(x, y);
        fx_touch_sync();
    } else if (inside(x, y, MENU_X, MENU_Y, MENU_W, MENU_H)) {
        press(BTN_MENU);
        release(BTN_MENU);
    } else if (!any_overlay_open()) {
        int p = pad_at(x, y);
        if (p < 0) return;
        mouse_btn = SLOT_BTN[p % 8];
        bank = p / 8;  // touching the other bank's pad switches to it
        press(mouse_btn);
    }
}

static void mouse_up(void) {
    if (mouse_btn >= 0) release(mouse_btn);
    mouse_btn = -1;
    if (xy_drag && !fx_held) {
        // The effect point springs back to the centre when the finger lifts.
        engine_lock();
        eng.fx_x = 0.5f;
        eng.fx_y = 0.5f;
        engine_unlock();
    }
    xy_drag = 0;
    fx_touch_sync();
}

void handle_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        running = 0;
        break;
    case SDL_KEYDOWN: {
        if (e.key.repeat) break;
        SDL_Keycode key = e.key.keysym.sym;
        int b = key_btn(key);
        if (b >= 0) press(b);
        else if (key == SDLK_3 || key == SDLK_4 || key == SDLK_5 || key == SDLK_6) nudge(key);
        break;
    }
    case SDL_KEYUP:
        release(key_btn(e.key.keysym.sym));
        break;
    case SDL_MOUSEMOTION:
        if (xy_drag) xy_set(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
        mouse_down(e.button.x, e.button.y);
        break;
    case SDL_MOUSEBUTTONUP:
        mouse_up();
        break;
    case SDL_CONTROLLERAXISMOTION:
        axis_motion(e.caxis.axis, e.caxis.value);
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
