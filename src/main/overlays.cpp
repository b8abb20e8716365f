// overlays.cpp — the table of the screens drawn over the main screen and what
// walks it; the row layout and line formatting they share; the volume overlay.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fm1/fm1.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

Line line(const char* fmt, ...) {
    Line l;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(l.s, sizeof l.s, fmt, ap);
    va_end(ap);
    l.n = static_cast<int>(std::strlen(l.s));
    return l;
}

void fill_panel(const Panel& p) { fill(p.x, p.y, p.w, p.h, PANEL); }

void overlay_row(int y, const char* label, const char* value, int at_cursor) {
    if (at_cursor) fill(76, y - 6, 488, 26, RED);
    text(86, y, 2, at_cursor ? INK : MUTED, label);
    text(556 - 12 * static_cast<int>(std::strlen(value)), y, 2, INK, value);
}

void draw_volume(void) {
    vol_frames--;
    fill_panel(VOLUME_PANEL);
    if (volume == 0)
        text(160, 164, 2, INK, "MUTE");
    else
        text(160, 164, 2, INK, line("VOLUME %d/20", volume).s);
    // The top four of the twenty steps are the loud ones.
    for (int i = 0; i < 20; i++) {
        int colour = i >= volume ? DIM : i < 16 ? MINT : RED;
        fill(160 + 16 * i, 190, 14, 30, colour);
    }
}

// The FM-1 panel's row draws through this: its Fm1Status read once a frame.
static void draw_fm1(void) {
    Fm1Status st{fm1_connected(), fm1_rec_state(), fm1_rec_seconds(), fm1_rec_level(), SDL_GetTicks()};
    draw_fm1_panel(st);
}

constexpr Overlay OVERLAYS[N_OVERLAYS] = {
    {"help", &help_open, -1, HELP_PANEL, 4, draw_help, help_press, nullptr},
    {"projects", &proj_open, 0, PROJECTS_PANEL, 2, draw_projects, projects, reset_projects},
    {"FM-1 panel", &fm_open, 0, FM1_PANEL, 1, draw_fm1, fm_panel_press, reset_fm1_panel},
    {"song", &song_open, 0, SONG_PANEL, 3, draw_song, song_press, reset_song},
    {"pad sheet", &browse_pad, -1, PAD_SHEET_PANEL, 0, draw_pad_sheet, sheet_press, reset_pad_sheet},
    {"step sheet", &step_sheet, -1, STEP_SHEET_PANEL, 5, draw_step_sheet, step_sheet_press, reset_step_sheet},
    {"track sheet", &track_sheet, -1, TRACK_SHEET_PANEL, 6, draw_track_sheet, track_sheet_press, reset_track_sheet},
};

const Overlay* overlay_owning_presses(void) {
    for (const Overlay& o : OVERLAYS)
        if (o.is_open()) return &o;
    return nullptr;
}

int any_overlay_open(void) { return overlay_owning_presses() != nullptr; }

void reset_overlays(void) {
    for (const Overlay& o : OVERLAYS) {
        *o.flag = o.closed;
        if (o.reset) o.reset();
    }
}

// The volume panel is not one of the table's overlays: the system's volume
// change shows it, it goes by itself, and it takes no press or touch, so the
// main screen goes on playing under it. It is drawn over everything, and
// covered like the overlays.
void cover_overlays(void) {
    Panel largest = vol_frames > 0 ? VOLUME_PANEL : Panel{};
    for (const Overlay& o : OVERLAYS)
        if (o.is_open() && o.panel.w * o.panel.h > largest.w * largest.h) largest = o.panel;
    cover(largest.x, largest.y, largest.w, largest.h);
}

// Layer by layer, so that each screen covers those below it.
void draw_overlays(void) {
    batch_begin();
    for (int layer = 0; layer < N_OVERLAYS; layer++)
        for (const Overlay& o : OVERLAYS)
            if (o.layer == layer && o.is_open()) o.draw();
    if (vol_frames > 0) draw_volume();
    batch_end();
}
