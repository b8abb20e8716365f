// fx.cpp — the performance effect stage between the voices and the master stage.
// No effect is built yet: every `fx` value passes the voices through unchanged.
#include "engine/internal.h"

float fx_process(float in) { return in; }
