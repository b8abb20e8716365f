// fm_track.cpp — the FM-1 note track. Only the hooks the transport calls exist so
// far; the track plays nothing yet.
#include "engine/internal.h"

void fm_track_reset(void) {}
void fm_step(int) {}
void engine_fm_all_off(void) {}
