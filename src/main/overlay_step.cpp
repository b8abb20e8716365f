// overlay_step.cpp — the step sheet: what one set step of a pad track plays
// besides being set, a row for each part of it, and its commands (called by
// press with the engine lock held). Its first page is the step's detail, its
// second the step's locks of the pad's sound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int step_sheet;  // start values: the overlay table's and reset_step_sheet
int sheet_track;
int sheet_row;
// The row whose value the last undo snapshot covers (-1: the next change
// takes a new one).
static int sheet_run;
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

static_assert(N_LOCK_ROWS == N_LOCKS, "a row of the sheet's second page for each lock");

static const char* const LOCK_ROW[N_LOCK_ROWS] = {
    "FILTER", "CUTOFF", "RESO", "DECAY", "START", "DEPTH",
};
static const char* const FILTER_NAME[N_FILTERS] = {"OFF", "LP", "HP", "BP"};

// Lock i's value as its row shows it; an unlocked one is "--".
static Line lock_text(const StepDetail& d, int i) {
    if (!(d.locks & 1u << i)) return line("--");
    int v = step_lock(d, i);
    switch (i) {
    case 0: return line("%s", FILTER_NAME[v]);
    case 1: {
        // The corner as the engine sets it: 20 x 1000^(C/127) Hz.
        double hz = 20 * std::pow(1000.0, v / static_cast<double>(SOUND_CUTOFF_MAX));
        return hz < 999.5 ? line("%d HZ", static_cast<int>(hz + 0.5)) : line("%.1f KHZ", hz / 1000);
    }
    case 3: return line("%d MS", v);
    case 4: return line("%d.%d%%", v / 10, v % 10);  // thousandths of the way from start to end
    default: return line("%d%%", v);
    }
}

// The page of the step's locks: its rows and its keys, where the first page
// has the detail's.
static void draw_lock_page(const StepDetail& d) {
    text(496, 52, 2, MUTED, "LOCKS");
    for (int j = 0; j < N_LOCK_ROWS; j++)
        overlay_row(100 + 30 * j, LOCK_ROW[j], lock_text(d, j).s, SR_LOCKS + j == sheet_row);
    text(80, 340, 1, MUTED, "UP/DN ROW  </> LOCK  L2/R2 MORE  A ACCENT  X HEAR  Y UNLOCK");
    text(80, 356, 1, MUTED, "L1/R1 STEP  L3/R3 DETAIL  START PLAY/STOP  B CLOSE");
}

void draw_step_sheet(void) {
    int t = sheet_track, s = step_sheet;
    const StepDetail& d = eng.work.detail[t][s];
    fill_panel(STEP_SHEET_PANEL);
    const char* name = eng.pads[t].name;
    text(80, 52, 2, INK,
         line("%.*s  STEP %d/%d", static_cast<int>(sizeof eng.pads[0].name), name, s + 1, track_length(eng.work, t)).s);
    if (sheet_row >= SR_LOCKS) {
        draw_lock_page(d);
        return;
    }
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

namespace {

// A step's detail as the sheet shows and changes it: the values the user sees.
enum { V_VEL, V_CHANCE, V_A, V_B, V_RATCHET, V_NUDGE, V_PITCH, N_VALUES };
struct StepValues {
    int v[N_VALUES];
};

StepValues values_of(const StepDetail& d) {
    return {{step_velocity(d), step_chance(d), step_cond_a(d), step_cond_b(d), step_ratchet(d), d.nudge, d.pitch}};
}

// The steps of `track` that play: the loop's, or the track's own length.
int loop_steps(int track) { return std::min(std::max(track_length(eng.work, track), 1), N_STEPS); }

// The set step of `track` nearest after (dir 1) or before (dir -1) `from`
// within the loop, wrapping, `from` itself last; -1 when the track has none.
int next_set_step(int track, int from, int dir) {
    int len = loop_steps(track);
    for (int i = 1; i <= len; i++) {
        int s = ((from + dir * i) % len + len) % len;
        if (eng.work.grid[track][s]) return s;
    }
    return -1;
}

// The pairs A:B in the order LEFT and RIGHT walk them: 1:1, 1:2, 2:2, 1:3 ...
// 8:8, B by B; the index of A:B is the count of pairs before it.
int cond_index(int a, int b) { return b * (b - 1) / 2 + a - 1; }
constexpr int N_CONDS = STEP_COND_MAX * (STEP_COND_MAX + 1) / 2;
void cond_at(int index, int* a, int* b) {
    *b = 1;
    while (cond_index(*b, *b) < index) ++*b;
    *a = index - cond_index(1, *b) + 1;
}

// The coarse step (L2, R2) of each row, as the pad sheet's edit tab takes a
// tenth of the range or an octave; a condition's coarse step keeps A and moves B.
constexpr int COARSE[N_SHEET_ROWS] = {10, 10, 1, 1, 6, 12};

int clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The values after one step of `d` (fine or coarse) on `row`.
StepValues stepped(StepValues x, int row, int d, int coarse) {
    int by = d * (coarse ? COARSE[row] : 1);
    switch (row) {
    case SR_VELOCITY: x.v[V_VEL] = clamp(x.v[V_VEL] + by, STEP_VEL_MIN, STEP_VEL_MAX); break;
    case SR_CHANCE: x.v[V_CHANCE] = clamp(x.v[V_CHANCE] + by, STEP_CHANCE_MIN, STEP_CHANCE_MAX); break;
    case SR_CONDITION:
        if (coarse) {
            x.v[V_B] = clamp(x.v[V_B] + d, 1, STEP_COND_MAX);
            x.v[V_A] = std::min(x.v[V_A], x.v[V_B]);
        } else {
            cond_at(clamp(cond_index(x.v[V_A], x.v[V_B]) + d, 0, N_CONDS - 1), &x.v[V_A], &x.v[V_B]);
        }
        break;
    case SR_RATCHET: x.v[V_RATCHET] = clamp(x.v[V_RATCHET] + by, 1, STEP_RATCHET_MAX); break;
    case SR_NUDGE: x.v[V_NUDGE] = clamp(x.v[V_NUDGE] + by, -STEP_NUDGE_MAX, STEP_NUDGE_MAX); break;
    case SR_PITCH: x.v[V_PITCH] = clamp(x.v[V_PITCH] + by, -STEP_PITCH_MAX, STEP_PITCH_MAX); break;
    default: break;
    }
    return x;
}

// The values each row shows: the condition is the pair A and B.
constexpr int ROW_VALUES[N_SHEET_ROWS][2] = {
    {V_VEL, V_VEL}, {V_CHANCE, V_CHANCE}, {V_A, V_B}, {V_RATCHET, V_RATCHET}, {V_NUDGE, V_NUDGE}, {V_PITCH, V_PITCH},
};

// `row` back to the plain step's value.
StepValues plain_row(StepValues x, int row) {
    const StepValues plain = values_of(StepDetail{});
    for (int i = ROW_VALUES[row][0]; i <= ROW_VALUES[row][1]; i++) x.v[i] = plain.v[i];
    return x;
}

// One undo step for each run of changes to one row's value: the snapshot is
// taken when the run starts.
void run_on(int row) {
    if (sheet_run == row) return;
    snapshot();
    sheet_run = row;
}

// The sheet's step written with `x`, and heard; its locks are kept.
void put_values(const StepValues& x, int row) {
    StepDetail& d = eng.work.detail[sheet_track][step_sheet];
    StepValues was = values_of(d);
    if (std::memcmp(&was, &x, sizeof x) != 0) {
        run_on(row);
        step_detail_make(&d, x.v[V_VEL], x.v[V_CHANCE], x.v[V_A], x.v[V_B], x.v[V_RATCHET], x.v[V_NUDGE], x.v[V_PITCH]);
    }
    engine_audition_step(sheet_track, step_sheet);
}

// ---- the locks' page

// What the step plays for lock i without the lock: the pad's own value (the
// start's lock counts from the pad's own start, so 0 is the pad's).
int pad_own(int i) {
    const PadSound& s = eng.pads[sheet_track].sound;
    switch (i) {
    case 0: return sound_filter(s);
    case 1: return sound_cutoff(s);
    case 2: return sound_reso(s);
    case 3: return sound_decay(s);
    case 4: return 0;
    default: return sound_lfo_depth(s);
    }
}

// One step of lock i from `v` (fine or coarse) in direction d. The decay's
// steps grow with it, a hundredth of its decade, so a press moves a short
// decay by a millisecond and a long one by a tenth of a second, each about as
// much as the ear tells apart; the cutoff's coarse step is about an octave
// (127 steps over log2(1000) octaves); the start's are a hundredth and a tenth
// of the slice.
int lock_by(int i, int v, int d, int coarse) {
    int fine = 1, times = 10;
    switch (i) {
    case 0: times = 1; break;
    case 1: times = 13; break;
    case 3: {
        int at = d > 0 ? v : v - 1;  // the decade being moved into
        fine = at < 100 ? 1 : at < 1000 ? 10 : 100;
        break;
    }
    case 4: fine = 10; break;
    default: break;
    }
    return d * fine * (coarse ? times : 1);
}

// LEFT and RIGHT on an unlocked row lock it at the pad's own value moved one step.
void step_lock_row(int i, int d, int coarse) {
    StepDetail& det = eng.work.detail[sheet_track][step_sheet];
    bool locked = det.locks & 1u << i;
    int from = locked ? step_lock(det, i) : pad_own(i);
    int to = clamp(from + lock_by(i, from, d, coarse), LOCK_MIN[i], LOCK_MAX[i]);
    if (!locked || to != from) {
        run_on(SR_LOCKS + i);
        step_lock_make(&det, i, to);
    }
    engine_audition_step(sheet_track, step_sheet);
}

void unlock_row(int i) {
    StepDetail& det = eng.work.detail[sheet_track][step_sheet];
    if (det.locks & 1u << i) {
        run_on(SR_LOCKS + i);
        step_unlock(&det, i);
    }
    engine_audition_step(sheet_track, step_sheet);
}

void sheet_go_to(int s) {
    step_sheet = s;
    sheet_run = -1;
    engine_audition_step(sheet_track, s);
}

// The sheet's step may have gone under it (a pattern switched in at a loop's
// end, a shorter loop, an undo through the FM-1): onto the next set step, or
// closed with the reason when the track has none. 1 while the step is there.
int sheet_step_still_set(void) {
    if (step_sheet < loop_steps(sheet_track) && eng.work.grid[sheet_track][step_sheet]) return 1;
    int s = next_set_step(sheet_track, std::min(step_sheet, loop_steps(sheet_track) - 1), 1);
    if (s < 0) {
        step_sheet = -1;
        say("NO STEPS ON THIS TRACK");
    } else {
        sheet_go_to(s);
    }
    return 0;
}

}  // namespace

// The step last pressed in this step edit, else the first set step of the bar
// being edited, else the first of the loop.
void open_step_sheet(void) {
    if (fm_sel) {
        say("STEP DETAIL IS FOR PAD TRACKS");
        return;
    }
    int t = selected, len = loop_steps(t);
    int s = -1;
    if (edit_step >= 0 && edit_step_track == t && edit_step < len && eng.work.grid[t][edit_step]) s = edit_step;
    for (int k = 16 * edit_bar; s < 0 && k < std::min(16 * edit_bar + 16, len); k++)
        if (eng.work.grid[t][k]) s = k;
    if (s < 0) s = next_set_step(t, len - 1, 1);
    if (s < 0) {
        say("NO STEPS ON THIS TRACK");
        return;
    }
    sheet_track = t;
    step_sheet = s;
    sheet_run = -1;
}

void step_sheet_press(int b) {
    switch (b) {
    case BTN_B: case BTN_MENU: step_sheet = -1; return;
    case BTN_SELECT:
        sel_used = 1;
        step_sheet = -1;
        return;
    case BTN_START: engine_toggle_play(); return;
    default: break;
    }
    if (!sheet_step_still_set()) return;
    StepValues x = values_of(eng.work.detail[sheet_track][step_sheet]);
    // Each page's rows go round on their own; the other page's row is at the
    // same height.
    int page = sheet_row >= SR_LOCKS ? SR_LOCKS : 0, lock = sheet_row - SR_LOCKS;
    switch (b) {
    case BTN_UP:
        sheet_row = page + (sheet_row - page + N_SHEET_ROWS - 1) % N_SHEET_ROWS;
        sheet_run = -1;
        break;
    case BTN_DOWN:
        sheet_row = page + (sheet_row - page + 1) % N_SHEET_ROWS;
        sheet_run = -1;
        break;
    case BTN_L3: case BTN_R3:
        sheet_row = (sheet_row + N_SHEET_ROWS) % (N_SHEET_ROWS + N_LOCK_ROWS);
        sheet_run = -1;
        break;
    case BTN_LEFT: case BTN_RIGHT: case BTN_L2: case BTN_R2: {
        int d = b == BTN_RIGHT || b == BTN_R2 ? 1 : -1;
        if (page) step_lock_row(lock, d, b == BTN_L2 || b == BTN_R2);
        else put_values(stepped(x, sheet_row, d, b == BTN_L2 || b == BTN_R2), sheet_row);
        break;
    }
    case BTN_A:  // the accent: full velocity, or back to plain from it
        x.v[V_VEL] = x.v[V_VEL] == STEP_VEL_MAX ? STEP_VEL_PLAIN : STEP_VEL_MAX;
        put_values(x, SR_VELOCITY);
        break;
    case BTN_X: engine_audition_step(sheet_track, step_sheet); break;
    case BTN_Y:
        if (page) unlock_row(lock);
        else put_values(plain_row(x, sheet_row), sheet_row);
        break;
    case BTN_L1: case BTN_R1: sheet_go_to(next_set_step(sheet_track, step_sheet, b == BTN_R1 ? 1 : -1)); break;
    default: break;
    }
}
