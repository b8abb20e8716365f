// overlay_track.cpp — the track sheet: a pad track's own length and speed, the
// pattern's FREE, and the quick fill (so many hits spread evenly over the
// track's length, rotated), each change written to the working pattern at once
// so it plays and shows as it is set; its commands (called by press with the
// engine lock held).
#include <algorithm>
#include <cstdio>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int track_sheet;  // start values: the overlay table's and reset_track_sheet
int track_row;
int fill_hits;
int fill_rotate;
// 1 once this visit of the sheet has its undo step. A visit is one step,
// whatever rows it changes: a fill is tried by ear, hit count and rotation
// back and forth, and R1 + Y after closing should take all of that back, not
// one press of it.
static int track_snapped;

void reset_track_sheet(void) { track_row = fill_hits = fill_rotate = track_snapped = 0; }

static const char* const TRACK_ROW[N_TRACK_ROWS] = {"LENGTH", "SPEED", "FREE", "FILL", "ROTATE"};
// L2 / R2 move LENGTH, FILL and ROTATE by a beat of steps; the seven speeds and
// FREE's two values are few enough to walk one at a time.
constexpr int TRACK_COARSE[N_TRACK_ROWS] = {4, 1, 1, 4, 4};

int edit_bars(void) {
    int bars = eng.work.len / 16;
    if (fm_sel || selected < 0 || selected >= N_PADS) return bars;
    int n = track_length(eng.work, selected);
    return n > eng.work.len ? std::max(bars, (n + 15) / 16) : bars;
}

int track_playing_step(int t) {
    const Pattern& p = eng.work;
    if (p.track_len[t] || p.track_speed[t] || p.free) return engine_track_step(t);
    return eng.playing ? eng.step : -1;
}

namespace {

int hits_within(int t, int n) {
    int k = 0;
    for (int s = 0; s < n; s++) k += eng.work.grid[t][s] != 0;
    return k;
}

void changing(void) {
    if (track_snapped) return;
    snapshot();
    track_snapped = 1;
}

// The fill as the sheet's values say, written when it differs from what the
// track holds over its length (a plain hit where the spread has one).
void write_fill(int t) {
    int n = track_length(eng.work, t);
    uint8_t spread[N_STEPS] = {};
    fill_spread(fill_hits, n, fill_rotate, spread);
    bool same = true;
    for (int s = 0; s < n && same; s++)
        same = (eng.work.grid[t][s] != 0) == (spread[s] != 0) && step_plain(eng.work.detail[t][s]) &&
               !step_locked(eng.work.detail[t][s]);
    if (same) return;
    changing();
    engine_fill_track(t, fill_hits, fill_rotate);
}

int row_value(int row) {
    const Pattern& p = eng.work;
    int t = track_sheet;
    switch (row) {
    case TR_LENGTH: return track_length(p, t);
    case TR_SPEED: return track_speed(p, t);
    case TR_FREE: return p.free;
    case TR_FILL: return fill_hits;
    default: return fill_rotate;
    }
}

int row_default(int row) {
    switch (row) {
    case TR_LENGTH: return eng.work.len;
    case TR_SPEED: return TRACK_SPEED_PLAIN;
    default: return 0;
    }
}

// Row `row` set to `v`, held at its ends (the rotation goes round, as a
// rotation does).
void set_row(int row, int v) {
    int t = track_sheet, n = track_length(eng.work, t);
    switch (row) {
    case TR_LENGTH:
        v = std::min(std::max(v, 1), N_STEPS);
        if (v == n) return;
        changing();
        engine_set_track(t, v, track_speed(eng.work, t));
        fill_hits = std::min(fill_hits, v);
        fill_rotate = std::min(fill_rotate, v - 1);
        return;
    case TR_SPEED:
        v = std::min(std::max(v, 0), N_TRACK_SPEEDS - 1);
        if (v == track_speed(eng.work, t)) return;
        changing();
        engine_set_track(t, n, v);
        return;
    case TR_FREE:
        v = v > 0;
        if (v == eng.work.free) return;
        changing();
        engine_set_free(v);
        return;
    case TR_FILL: fill_hits = std::min(std::max(v, 0), n); break;
    default: fill_rotate = (v % n + n) % n; break;
    }
    write_fill(t);
}

// What the cursor's row does, in words, under the rows.
Line row_hint(int t) {
    const Pattern& p = eng.work;
    int n = track_length(p, t);
    switch (track_row) {
    case TR_LENGTH: return line("IT LOOPS OVER ITS STEPS 1-%d", n);
    case TR_SPEED: {
        int a = 1, b = 1;
        std::sscanf(track_speed_name(track_speed(p, t)), "%d/%d", &a, &b);
        return a == b ? line("THE PATTERN'S OWN SPEED") : line("%d STEP%s IN THE TIME OF %d", a, a == 1 ? "" : "S", b);
    }
    case TR_FREE:
        return line(p.free ? "ITS TRACKS RUN ON THROUGH THE LOOP'S TOP" : "ITS TRACKS START AGAIN AT THE LOOP'S TOP");
    case TR_FILL: return line("%d HITS EVEN OVER %d STEPS, IN PLACE OF ITS OWN", fill_hits, n);
    default: return line("THE FILL %d STEP%s LATER", fill_rotate, fill_rotate == 1 ? "" : "S");
    }
}

// Every step of the track, the loop's sixty-four in a row: those within its
// length lit as in the track area, those beyond dimmed, a mark after its last,
// the step it is playing underlined.
constexpr int STEPS_X = 80, STEPS_Y = 270, STEP_PITCH = 7;

void draw_track_steps(int t) {
    const Pattern& p = eng.work;
    int n = track_length(p, t), now = track_playing_step(t);
    for (int s = 0; s < N_STEPS; s++) {
        int x = STEPS_X + STEP_PITCH * s, set = p.grid[t][s] != 0;
        int colour = set ? MINT : s % 4 == 0 ? DIM : mix(PANEL, DIM, 0.5f);
        if (s >= n) colour = set ? mix(PANEL, MINT, 0.3f) : mix(PANEL, BG, 0.6f);
        fill(x, STEPS_Y, STEP_PITCH - 1, 14, colour);
        if (s == now) fill(x, STEPS_Y + 16, STEP_PITCH - 1, 2, RED);
    }
    fill(STEPS_X + STEP_PITCH * n - 1, STEPS_Y - 4, 1, 22, INK);
    for (int bar = 0; bar < N_STEPS / 16; bar++)
        text(STEPS_X + STEP_PITCH * 16 * bar, STEPS_Y + 22, 1, MUTED, line("%d", 16 * bar + 1).s);
}

}  // namespace

void open_track_sheet(void) {
    if (fm_sel) {
        say("TRACK SETTINGS ARE FOR PAD TRACKS");
        return;
    }
    track_sheet = selected;
    fill_hits = hits_within(selected, track_length(eng.work, selected));
    fill_rotate = 0;
    track_snapped = 0;
}

void track_sheet_press(int b) {
    switch (b) {
    case BTN_B: case BTN_MENU: track_sheet = -1; break;
    case BTN_SELECT:
        sel_used = 1;
        track_sheet = -1;
        break;
    case BTN_START: engine_toggle_play(); break;
    case BTN_UP: track_row = (track_row + N_TRACK_ROWS - 1) % N_TRACK_ROWS; break;
    case BTN_DOWN: track_row = (track_row + 1) % N_TRACK_ROWS; break;
    case BTN_LEFT: case BTN_RIGHT: case BTN_L2: case BTN_R2: {
        int d = b == BTN_RIGHT || b == BTN_R2 ? 1 : -1;
        set_row(track_row, row_value(track_row) + d * (b == BTN_L2 || b == BTN_R2 ? TRACK_COARSE[track_row] : 1));
        break;
    }
    case BTN_Y: set_row(track_row, row_default(track_row)); break;
    default: break;
    }
}

void draw_track_sheet(void) {
    int t = track_sheet;
    const Pattern& p = eng.work;
    int n = track_length(p, t);
    fill_panel(TRACK_SHEET_PANEL);
    text(80, 52, 2, INK, line("%.*s  TRACK", static_cast<int>(sizeof eng.pads[0].name), eng.pads[t].name).s);
    const Line value[N_TRACK_ROWS] = {
        p.track_len[t] ? line("%d", n) : line("%d (LOOP)", n),
        line("%s", track_speed_name(track_speed(p, t))),
        line("%s", p.free ? "ON" : "OFF"),
        line("%d/%d", fill_hits, n),
        line("%d", fill_rotate),
    };
    for (int j = 0; j < N_TRACK_ROWS; j++) overlay_row(100 + 30 * j, TRACK_ROW[j], value[j].s, j == track_row);
    text(80, 246, 1, INK, row_hint(t).s);
    draw_track_steps(t);
    text(80, 340, 1, MUTED, "UP/DN ROW  </> CHANGE  L2/R2 MORE  Y DEFAULT");
    text(80, 356, 1, MUTED, "START PLAY/STOP  B CLOSE  R1 + Y AFTER: UNDO ALL");
}
