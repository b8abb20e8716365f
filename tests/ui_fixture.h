// ui_fixture.h — a 640 x 480 software canvas behind the UI's renderer, with the
// engine and the UI state set back to their start values for every test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "engine/internal.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The colour at (x, y), packed like the drawing's colours (r + 256 g + 65536 b).
    int pixel(int x, int y) const;
    // Draws one whole frame as the main loop does (main screen, overlays, toast).
    void frame(void);
    SDL_Surface* surface = nullptr;
};

// A button pressed and let go while `mods` are held; the mods are then let go
// without their release actions (as if lifted after the screen moved on).
void tap(int b, std::initializer_list<int> mods = {});
// A mouse or finger going down (or up) at (x, y), through the main loop's events.
void touch(int x, int y, bool down);
