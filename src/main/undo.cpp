// undo.cpp — undo and redo of the working pattern. Only the bookkeeping exists
// yet: a snapshot is counted, but nothing is kept to step back to.
#include "main/ui.h"

constexpr int UNDO_DEPTH = 32;

void snapshot(void) {
    if (undo_n < UNDO_DEPTH) undo_n++;
    redo_n = 0;
}

int undo(void) { return 0; }
int redo(void) { return 0; }
