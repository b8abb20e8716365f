// ui_fixture.cpp — the software canvas: pixels are read straight from the
// surface, before anything is presented.
#include "ui_fixture.h"

void UiTest::SetUp() {
    engine_setup(nullptr);
    engine_midi_out = nullptr;
    reset_ui_state();
    // Four bytes a pixel, which pixel() relies on when it reads a row as Uint32.
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(surface, nullptr);
    ren = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(ren, nullptr);
}

void UiTest::TearDown() {
    // The renderer draws into the surface, so it goes first.
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_FreeSurface(surface);
    surface = nullptr;
}

int UiTest::pixel(int x, int y) const {
    // The pitch counts bytes, so the row is found on a byte pointer before x counts whole pixels.
    const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch);
    Uint8 r, g, b;
    SDL_GetRGB(row[x], surface->format, &r, &g, &b);
    return rgb(r, g, b);
}

void UiTest::frame(void) {
    // Later layers paint over earlier ones, so the toast ends up on top.
    draw_main();
    draw_overlays();
    draw_toast();
}

void tap(int b, std::initializer_list<int> mods) {
    // Mods go down first, in list order, so b's press already sees them held.
    for (int m : mods) press(m);
    press(b);
    release(b);
    for (int m : mods) held[m] = 0;
}

void touch(int x, int y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.x = x;
    e.button.y = y;
    handle_event(e);
}
