// overlay_projects.cpp — the projects list: the eight save slots with their
// summaries, the current one starred.
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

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
    text(80, 400, 1, MUTED, "UP/DN SLOT   A LOAD   X SAVE HERE   B CLOSE");
}
