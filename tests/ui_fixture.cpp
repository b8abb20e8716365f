// ui_fixture.cpp — the software canvas: pixels are read straight from the
// surface, before anything is presented.
#include "ui_fixture.h"

#include <cstdlib>
#include <cstring>

void reset_ui_state(void) {
    running = 1;
    std::memset(toast, 0, sizeof toast);
    toast_frames = 0;
    selected = 0;
    bank = 0;
    fm_sel = 0;
    std::memset(held, 0, sizeof held);
    l1_used = sel_used = 0;
    mouse_btn = -1;
    xy_drag = fx_held = pitch_held = 0;
    edit_bar = 0;
    help_open = -1;
    browse_pad = -1;
    pad_tab = 0;
    edit_row = 0;
    std::memset(cur_dir, 0, sizeof cur_dir);
    for (int i = 0; i < n_files; i++) {
        std::free(files[i]);
        files[i] = nullptr;
    }
    n_files = 0;
    list_cut = list_error = 0;
    cursor = 0;
    fm_open = fm_row = fm_pad = fm_loop_take = 0;
    std::memset(fm_msg, 0, sizeof fm_msg);
    proj_open = proj_cursor = 0;
    proj_current = -1;
    std::memset(proj_info, 0, sizeof proj_info);
    proj_confirm = -1;
    song_open = song_cursor = 0;
    undo_n = redo_n = 0;
    pass = 0;
    snap_pass = -1;
    last_clock = last_note = 0;
    volume = -1;
    vol_frames = 0;
    battery = -1;
    charging = 0;
    poll_frames = 0;
    last_step = last_pattern = 0;
    tried_out = tried_in = 0;
    last = 0;
    std::free(saved);
    saved = nullptr;
    saved_len = 0;
    shown = 0;
    folder_busy = project_unread = quit_refused = 0;
}

void UiTest::SetUp() {
    engine_setup(nullptr);
    engine_midi_out = nullptr;
    reset_ui_state();
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(surface, nullptr);
    ren = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(ren, nullptr);
}

void UiTest::TearDown() {
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_FreeSurface(surface);
}

int UiTest::pixel(int x, int y) const {
    const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch);
    Uint8 r, g, b;
    SDL_GetRGB(row[x], surface->format, &r, &g, &b);
    return rgb(r, g, b);
}

void UiTest::frame(void) {
    draw_main();
    draw_overlays();
    draw_toast();
}

void tap(int b, std::initializer_list<int> mods) {
    for (int m : mods) press(m);
    press(b);
    release(b);
    for (int m : mods) held[m] = 0;
}
