// fm1_handlers.cpp — what the user interface does with the FM-1: its keys (on the
// FM-1's reader thread) and its finished takes (on the main thread).
#include "fm1/fm1.h"
#include "main/ui.h"

void fm1_in(int, int, int) {}
void fm_take_done(void) {}
