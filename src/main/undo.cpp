// undo.cpp — undo and redo of the working pattern: the sixteen pad tracks and the
// FM-1 track, nothing else. The stacks are static and a snapshot is two fixed
// copies, cheap enough for a button command or the FM-1 note handler; every
// entry point runs with the engine lock held.
#include <cstring>

#include "engine/engine.h"
#include "main/ui.h"

constexpr int UNDO_DEPTH = 32;  // undo_n + redo_n never exceeds it

static uint8_t undo_buf[UNDO_DEPTH][sizeof eng.grid];
static FmNote undo_fm[UNDO_DEPTH][N_STEPS][4];
static uint8_t redo_buf[UNDO_DEPTH][sizeof eng.grid];
static FmNote redo_fm[UNDO_DEPTH][N_STEPS][4];

static_assert(sizeof undo_buf[0] == 1024, "a grid entry is 16 tracks of 64 steps");
static_assert(sizeof undo_fm[0] == 768, "an FM-1 entry is 64 steps of four 3-byte notes");

static void keep(uint8_t (*grids)[sizeof eng.grid], FmNote (*fms)[N_STEPS][4], int at) {
    std::memcpy(fms[at], eng.fm_grid, sizeof eng.fm_grid);
    std::memcpy(grids[at], eng.grid, sizeof eng.grid);
}

static void restore(uint8_t (*grids)[sizeof eng.grid], FmNote (*fms)[N_STEPS][4], int at) {
    std::memcpy(eng.grid, grids[at], sizeof eng.grid);
    std::memcpy(eng.fm_grid, fms[at], sizeof eng.fm_grid);
}

void snapshot(void) {
    if (undo_n == UNDO_DEPTH) {
        // Full: the oldest step is given up for the new one.
        std::memmove(undo_buf[0], undo_buf[1], sizeof undo_buf[0] * (UNDO_DEPTH - 1));
        std::memmove(undo_fm[0], undo_fm[1], sizeof undo_fm[0] * (UNDO_DEPTH - 1));
        keep(undo_buf, undo_fm, UNDO_DEPTH - 1);
    } else {
        keep(undo_buf, undo_fm, undo_n++);
    }
    redo_n = 0;  // a new edit forgets what could have been redone
}

// After either, the next recorded hit takes a fresh snapshot even within the
// same pass, so the step just moved is never folded into a recording.
int undo(void) {
    if (undo_n == 0) return 0;
    keep(redo_buf, redo_fm, redo_n++);
    restore(undo_buf, undo_fm, --undo_n);
    snap_pass = -1;
    return 1;
}

int redo(void) {
    if (redo_n == 0) return 0;
    keep(undo_buf, undo_fm, undo_n++);
    restore(redo_buf, redo_fm, --redo_n);
    snap_pass = -1;
    return 1;
}
