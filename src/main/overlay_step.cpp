// overlay_step.cpp — the step sheet: what one set step of a pad track plays
// besides being set, a row for each part of it.
#include <cstdio>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int step_sheet;  // start values: the overlay table's and reset_step_sheet
int sheet_track;
int sheet_row;
int sheet_run;
int edit_step;
int edit_step_track;

void reset_step_sheet(void) {
    sheet_track = sheet_row = 0;
    sheet_run = -1;
    edit_step = -1;
    edit_step_track = 0;
}

static const char* const SHEET_ROW[N_SHEET_ROWS] = {
    "VELOCITY", "CHANCE", "CONDITION", "RATCHET", "NUDGE", "PITCH",
};

void draw_step_sheet(void) {
    int t = sheet_track, s = step_sheet;
    const StepDetail& d = eng.work.detail[t][s];
    fill_panel(STEP_SHEET_PANEL);
    const char* name = eng.pads[t].name;
    text(80, 52, 2, INK, line("%.*s  STEP %d/%d", static_cast<int>(sizeof eng.pads[0].name), name, s + 1, eng.work.len).s);
    const Line value[N_SHEET_ROWS] = {
        line("%d", step_velocity(d)),
        line("%d%%", step_chance(d)),
        line("%d:%d", step_cond_a(d), step_cond_b(d)),
        line("%d", step_ratchet(d)),
        line("%+d/24", d.nudge),
        line("%+d ST", d.pitch),
    };
    for (int j = 0; j < N_SHEET_ROWS; j++) overlay_row(100 + 30 * j, SHEET_ROW[j], value[j].s, j == sheet_row);
    text(80, 340, 1, MUTED, "UP/DN ROW  </> CHANGE  L2/R2 MORE  A ACCENT  X HEAR  Y PLAIN");
    text(80, 356, 1, MUTED, "L1/R1 STEP  START PLAY/STOP  B CLOSE");
}
