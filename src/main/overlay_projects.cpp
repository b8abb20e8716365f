// overlay_projects.cpp — the projects list: the eight save slots with their
// summaries, the current one starred, and a bounce's (or the stems', or the
// MIDI file's) progress while it renders.
#include <cstring>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int proj_open;  // start values: the overlay table's and reset_projects
int proj_cursor;
int proj_current;
char proj_info[8][40];
int proj_confirm;

void reset_projects(void) {
    proj_cursor = 0;
    proj_current = -1;
    std::memset(proj_info, 0, sizeof proj_info);
    proj_confirm = -1;
}

void draw_projects(void) {
    fill_panel(PROJECTS_PANEL);
    text(80, 76, 2, INK, "PROJECTS");
    for (int j = 0; j < 8; j++) {
        int y = 112 + 30 * j;
        int at = j == proj_cursor;
        if (at) fill(76, y - 6, 488, 26, RED);
        text(86, y, 2, INK, line("%d%s", j + 1, j == proj_current ? "*" : " ").s);
        text(130, y, 2, at ? INK : MUTED, line("%.39s", proj_info[j]).s);
    }
    if (!bounce_running) {
        text(80, 400, 1, MUTED, "UP/DN SLOT   A LOAD   X SAVE HERE   B CLOSE");
        return;
    }
    constexpr int BAR_X = 80, BAR_Y = 360, BAR_W = 480, BAR_H = 18;
    float done = engine_bounce_progress();
    outline(BAR_X, BAR_Y, BAR_W, BAR_H, INK);
    fill(BAR_X + 2, BAR_Y + 2, static_cast<int>((BAR_W - 4) * done), BAR_H - 4, RED);
    const char* doing = midi_running ? "MIDI FILE" : stems_running ? "STEMS" : "BOUNCING";
    text(80, 400, 1, MUTED, line("%s %d%%   B CANCEL", doing, static_cast<int>(done * 100)).s);
}
