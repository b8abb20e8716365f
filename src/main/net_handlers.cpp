// net_handlers.cpp — what the user interface does with the network bridge's MIDI,
// on the bridge's reader thread: its clock, start and stop drive the follower,
// and its notes 32..47 play the sixteen pads.
#include <SDL.h>

#include "engine/engine.h"
#include "engine/midi_bytes.h"
#include "main/input_lock.h"
#include "main/ui.h"

namespace {

constexpr int FIRST_PAD_NOTE = 32;  // notes 32..47 are pads 0..15

}  // namespace

// Everything, the UI fields included, is done under the lock, so a message never
// lands in the middle of an audio buffer or of a button command's change to the
// record (a command lets the lock go only while it reads or writes a file).
// Messages that do nothing return before it, so a controller sweep never holds
// up the audio.
void midi_in(int status, int d1, int d2, double t_ms) {
    int pad = d1 - FIRST_PAD_NOTE;
    int is_hit = midi_kind(status) == MIDI_NOTE_ON && d2 > 0 && pad >= 0 && pad < N_PADS;
    if (!midi_beat_byte(status) && !is_hit) return;

    if (!lock_unless_bouncing()) return;
    if (status == MIDI_CLOCK) {
        engine_ext_tick(t_ms);
        // The main loop's lost-clock check reads this against ui_ticks.
        last_clock = ui_ticks();
        bridge_clock = last_clock;  // while it ticks, the devices' clocks are not followed
    } else if (status == MIDI_START || status == MIDI_CONTINUE) {
        engine_ext_start();
    } else if (status == MIDI_STOP) {
        engine_ext_stop();
    } else {
        // Network notes leave fm_sel alone and are not grouped for undo.
        engine_hit_at(pad, d2, t_ms / 1000);  // a recorded hit keeps the note's velocity
        selected = pad;
        last_note = SDL_GetTicks();  // the screen's "MIDI" indicator reads this
    }
    engine_unlock();
}
