// overlays.cpp — the screens drawn over the main screen, in their order; the row
// layout and line formatting they share; the volume overlay.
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

void cover_overlays(void) {
    const Panel open[6] = {
        browse_pad >= 0 ? PAD_SHEET_PANEL : Panel{},
        fm_open ? FM1_PANEL : Panel{},
        proj_open ? PROJECTS_PANEL : Panel{},
        song_open ? SONG_PANEL : Panel{},
        help_open >= 0 ? HELP_PANEL : Panel{},
        vol_frames > 0 ? VOLUME_PANEL : Panel{},
    };
    Panel largest{};
    for (const Panel& p : open)
        if (p.w * p.h > largest.w * largest.h) largest = p;
    cover(largest.x, largest.y, largest.w, largest.h);
}

// Later screens cover earlier ones: the help can be opened over any other, and
// the volume shows over everything while the system volume is being changed.
void draw_overlays(void) {
    batch_begin();
    if (browse_pad >= 0) draw_pad_sheet();
    if (fm_open) {
        Fm1Status st{fm1_connected(), fm1_rec_state(), fm1_rec_seconds(), fm1_rec_level(), SDL_GetTicks()};
        draw_fm1_panel(st);
    }
    if (proj_open) draw_projects();
    if (song_open) draw_song();
    if (help_open >= 0) draw_help();
    if (vol_frames > 0) draw_volume();
    batch_end();
}
