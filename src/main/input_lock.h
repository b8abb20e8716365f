// input_lock.h — the engine lock as the handlers of outside MIDI take it: the
// FM-1's keys (fm1_in), the bridge's messages (midi_in) and the controllers'
// (device_in), each on its reader thread.
#pragma once

#include "engine/engine.h"

// Takes the engine lock and returns 1; or, while a bounce runs, returns 0 without
// it. The bounce plays the project alone, so nothing from outside plays a sound,
// records or moves the beat into it.
inline int lock_unless_bouncing(void) {
    engine_lock();
    if (engine_bouncing()) {
        engine_unlock();
        return 0;
    }
    return 1;
}
