// sound_live_stub.cpp — engine_sound_live before the voices play a live sound:
// the pad sheet's SOUND tab calls it, and nothing is recorded yet.
#include "engine/engine.h"

void engine_sound_live(int, const PadSound*) {}
