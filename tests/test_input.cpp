// test_input.cpp — SDL events become button presses and releases, stick and
// touch positions: fed through the same handler as the main loop.
#include <cmath>

#include "ui_fixture.h"

namespace {

class Input : public UiTest {};

void key(SDL_Keycode k, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = k;
    e.key.repeat = repeat;
    handle_event(e);
}

void pad_button(int sdl_button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = static_cast<Uint8>(sdl_button);
    handle_event(e);
}

void axis(int which, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = static_cast<Uint8>(which);
    e.caxis.value = static_cast<Sint16>(value);
    handle_event(e);
}

void drag(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    handle_event(e);
}

TEST_F(Input, KeysMapToTheirButtons) {
    const struct {
        SDL_Keycode key;
        int button;
    } cases[] = {
        {SDLK_UP, BTN_UP},        {SDLK_RIGHT, BTN_RIGHT},   {SDLK_DOWN, BTN_DOWN},    {SDLK_LEFT, BTN_LEFT},
        {SDLK_SPACE, BTN_A},      {SDLK_x, BTN_A},           {SDLK_LCTRL, BTN_B},      {SDLK_z, BTN_B},
        {SDLK_LSHIFT, BTN_X},     {SDLK_s, BTN_X},           {SDLK_LALT, BTN_Y},       {SDLK_a, BTN_Y},
        {SDLK_e, BTN_L1},         {SDLK_q, BTN_L1},          {SDLK_t, BTN_R1},         {SDLK_w, BTN_R1},
        {SDLK_TAB, BTN_L2},       {SDLK_1, BTN_L2},          {SDLK_BACKSPACE, BTN_R2}, {SDLK_2, BTN_R2},
        {SDLK_c, BTN_L3},         {SDLK_v, BTN_R3},          {SDLK_RETURN, BTN_START}, {SDLK_RCTRL, BTN_SELECT},
        {SDLK_RSHIFT, BTN_SELECT}, {SDLK_ESCAPE, BTN_MENU},  {SDLK_HOME, BTN_MENU},    {SDLK_3, -1},
        {SDLK_RALT, -1},          {SDLK_b, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(key_btn(c.key), c.button) << SDL_GetKeyName(c.key);
}

TEST_F(Input, ControllerButtonsFollowTheHandheldsLabels) {
    // SDL's button numbers 0..14 -> B A Y X SELECT MENU START L3 R3 L1 R1 UP DOWN LEFT RIGHT.
    const int want[15] = {BTN_B, BTN_A, BTN_Y, BTN_X, BTN_SELECT, BTN_MENU, BTN_START, BTN_L3,
                          BTN_R3, BTN_L1, BTN_R1, BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT};
    for (int b = 0; b < 15; b++) {
        pad_button(b, true);
        EXPECT_EQ(held[want[b]], 1) << b;
        pad_button(b, false);
        EXPECT_EQ(held[want[b]], 0) << b;
        reset_ui_state();
    }
    pad_button(15, true);  // beyond the table: nothing
    for (int h : held) EXPECT_EQ(h, 0);
}

TEST_F(Input, TriggersPressOnceWithHysteresis) {
    press(BTN_R1);  // R1 + R2 adds a bar per press: the loop length counts presses
    const struct {
        int value;
        int held, bars;
    } steps[] = {{12000, 0, 1}, {16001, 1, 2}, {32767, 1, 2}, {12000, 1, 2}, {8000, 1, 2}, {7999, 0, 2}, {16001, 1, 3}};
    for (const auto& s : steps) {
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, s.value);
        EXPECT_EQ(held[BTN_R2], s.held) << s.value;
        EXPECT_EQ(eng.work.len / 16, s.bars) << s.value;
    }
}

TEST_F(Input, AHeldKeyIsOnePressWhateverTheRepeatRate) {
    key(SDLK_t, true);  // R1
    key(SDLK_UP, true);
    for (int i = 0; i < 5; i++) key(SDLK_UP, true, true);
    EXPECT_EQ(eng.bpm, 93);
    key(SDLK_UP, false);
    key(SDLK_UP, true);
    EXPECT_EQ(eng.bpm, 94);
}

TEST_F(Input, AKeyAndAControllerButtonShareOneHeldFlag) {
    key(SDLK_SPACE, true);
    pad_button(SDL_CONTROLLER_BUTTON_B, true);  // the east button is A too
    key(SDLK_SPACE, false);
    EXPECT_EQ(held[BTN_A], 0);
    eng.roll_pad = 3;  // a later stray release must not end anything
    pad_button(SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_EQ(eng.roll_pad, 3);
}

TEST_F(Input, L1SwitchesTheBankOnReleaseOnlyWhenUnused) {
    key(SDLK_e, true);
    key(SDLK_e, false);
    EXPECT_EQ(bank, 1);
    key(SDLK_e, true);
    key(SDLK_UP, true);  // L1 + pad: mute pad 8, no bank switch
    key(SDLK_UP, false);
    key(SDLK_e, false);
    EXPECT_EQ(bank, 1);
    EXPECT_EQ(eng.mute[8], 1);
    EXPECT_EQ(eng.hit_age[8], 999);
}

// The bank belongs to the main screen: an L1 that went down on an overlay is
// used up there, whatever it did, and so is one held while an overlay opened.
TEST_F(Input, L1OnAnOverlayNeverSwitchesTheBank) {
    const struct {
        const char* name;
        void (*open)(void);
        int (*after)(void);  // what L1 did on the overlay
        int want;
    } cases[] = {
        {"help: previous page", [] { help_open = 2; }, [] { return help_open; }, 1},
        {"pad sheet: to the list", [] { browse_pad = 3, pad_tab = 1; }, [] { return pad_tab; }, 0},
        {"pad sheet: to the edit tab", [] { browse_pad = 3, pad_tab = 0; }, [] { return pad_tab; }, 1},
        {"song: nothing", [] { song_open = 1; }, [] { return song_open; }, 1},
        {"FM-1 panel: nothing", [] { fm_open = 1; }, [] { return fm_open; }, 1},
        {"projects: nothing", [] { proj_open = 1; }, [] { return proj_open; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_ui_state();
        c.open();
        key(SDLK_e, true);
        key(SDLK_e, false);
        EXPECT_EQ(c.after(), c.want);
        EXPECT_EQ(bank, 0);
    }

    reset_ui_state();
    key(SDLK_e, true);
    key(SDLK_ESCAPE, true);  // MENU opens the help while L1 is down
    key(SDLK_ESCAPE, false);
    key(SDLK_e, false);
    EXPECT_EQ(help_open, 0);
    EXPECT_EQ(bank, 0);

    key(SDLK_ESCAPE, true);  // closed again, a plain L1 tap switches as ever
    key(SDLK_ESCAPE, false);
    key(SDLK_e, true);
    key(SDLK_e, false);
    EXPECT_EQ(bank, 1);
}

TEST_F(Input, SelectTogglesRecordOnReleaseOnlyWhenUnused) {
    key(SDLK_RSHIFT, true);
    key(SDLK_RSHIFT, false);
    EXPECT_EQ(eng.rec_on, 1);
    key(SDLK_RSHIFT, true);
    key(SDLK_w, true);  // SELECT + R1: next pattern
    key(SDLK_w, false);
    key(SDLK_RSHIFT, false);
    EXPECT_EQ(eng.rec_on, 1);
    EXPECT_EQ(eng.current, 1);
}

TEST_F(Input, ARollEndsWithItsSlotsButtonInEitherBank) {
    key(SDLK_1, true);    // L2
    key(SDLK_UP, true);   // slot 0 of bank A: pad 0
    EXPECT_EQ(eng.roll_pad, 0);
    bank = 1;
    key(SDLK_UP, false);  // the same slot, now in bank B
    EXPECT_EQ(eng.roll_pad, -1);

    key(SDLK_UP, true);
    EXPECT_EQ(eng.roll_pad, 8);
    key(SDLK_1, false);   // or L2 comes up
    EXPECT_EQ(eng.roll_pad, -1);
}

TEST_F(Input, SticksAndTheirDeadZone) {
    const struct {
        int value;
        float bend, space, brake;
    } right[] = {
        {3277, 1.0f, 0, 0},     // 10 %: inside the dead zone
        {-3277, 1.0f, 0, 0},
        {32767, 2.0f, 0, 1.0f},
        {-32767, 0.5f, 1.0f, 0},
        {-6553, 0, 0.2f, 0},    // 20 % up
        {6553, 0, 0, 0.2f},
    };
    for (const auto& r : right) {
        axis(SDL_CONTROLLER_AXIS_RIGHTX, r.value);
        axis(SDL_CONTROLLER_AXIS_RIGHTY, r.value);
        if (r.bend != 0) {
            EXPECT_FLOAT_EQ(eng.bend, r.bend) << r.value;
        }
        EXPECT_NEAR(eng.space, r.space, 1e-4) << r.value;
        EXPECT_NEAR(eng.brake, r.brake, 1e-4) << r.value;
    }
    axis(SDL_CONTROLLER_AXIS_RIGHTX, 4916);  // just outside: about 2^0.15
    EXPECT_NEAR(eng.bend, std::pow(2.0f, 0.15f), 1e-4);

    axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // up
    EXPECT_EQ(eng.fx_x, 0.0f);
    EXPECT_EQ(eng.fx_y, 1.0f);
    axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    EXPECT_NEAR(eng.fx_x, 0.5f, 1e-4);  // no dead zone on the effect stick

    // Held effect: the stick is ignored, keys 3..6 still nudge.
    fx_held = 1;
    axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_NEAR(eng.fx_x, 0.5f, 1e-4);
    key(SDLK_4, true);
    EXPECT_NEAR(eng.fx_x, 0.6f, 1e-4);
    key(SDLK_5, true);
    EXPECT_NEAR(eng.fx_y, 0.9f, 1e-4);
    for (int i = 0; i < 20; i++) key(SDLK_6, true);
    EXPECT_EQ(eng.fx_y, 1.0f);

    pitch_held = 1;
    axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    EXPECT_NEAR(eng.bend, std::pow(2.0f, 0.15f), 1e-4);
}

// SDL's axes reach -32768 one way and only 32767 the other: the far end up or
// left is full throw, not a little past it.
TEST_F(Input, TheRightSticksFarEndStaysWithinTheRanges) {
    axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_EQ(eng.bend, 0.5f);
    EXPECT_EQ(eng.space, 1.0f);
    EXPECT_EQ(eng.brake, 0.0f);
}

TEST_F(Input, TouchOnTheXySquareSpringsBackUnlessHeld) {
    eng.fx = 3;
    touch(475, 97, true);  // inside the touch margin, outside the drawn square
    EXPECT_EQ(eng.fx_x, 0.0f);
    EXPECT_EQ(eng.fx_y, 1.0f);
    drag(502, 124);
    EXPECT_NEAR(eng.fx_x, 0.5f, 1e-6);
    EXPECT_NEAR(eng.fx_y, 0.5f, 1e-6);
    drag(529, 151);
    EXPECT_EQ(eng.fx_x, 1.0f);
    EXPECT_EQ(eng.fx_y, 0.0f);
    touch(529, 151, false);
    EXPECT_EQ(eng.fx_x, 0.5f);
    EXPECT_EQ(eng.fx_y, 0.5f);

    fx_held = 1;
    touch(490, 110, true);
    touch(490, 110, false);
    EXPECT_EQ(eng.fx_x, 0.2f);

    // With no effect the square does not react.
    eng.fx = 0;
    fx_held = 0;
    touch(500, 120, true);
    touch(500, 120, false);
    EXPECT_EQ(eng.fx_x, 0.2f);
}

TEST_F(Input, TouchesPlayPadsOnlyInsideThemAndOnlyWithoutAnOverlay) {
    const struct {
        int x, y;
        int pad;  // -1: nothing
    } cases[] = {
        {20, 56, 0},   {117, 129, 0}, {126, 56, 1},  {230, 100, -1}, {242, 56, 2},  {445, 385, 15},
        {100, 220, -1}, {100, 230, 8}, {360, 320, 15}, {118, 100, -1}, {446, 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        TearDown();
        SetUp();
        touch(c.x, c.y, true);
        for (int p = 0; p < 16; p++) EXPECT_EQ(eng.hit_age[p], p == c.pad ? 0 : 999) << p;
        if (c.pad >= 0) {
            EXPECT_EQ(bank, c.pad / 8);  // a touch on the other bank switches to it
            EXPECT_EQ(held[SLOT_BTN[c.pad % 8]], 1);
        }
        touch(c.x, c.y, false);
        EXPECT_EQ(mouse_btn, -1);
        for (int h : held) EXPECT_EQ(h, 0);
    }
    TearDown();
    SetUp();
    song_open = 1;
    touch(50, 80, true);
    EXPECT_EQ(eng.hit_age[0], 999);
    touch(50, 80, false);
    touch(500, 340, true);  // the MENU box works under an overlay: a full tap
    EXPECT_EQ(song_open, 0);
    EXPECT_EQ(held[BTN_MENU], 0);
}

}  // namespace
