// device_handlers.cpp — what the user interface does with the MIDI controllers
// on USB, on their reader thread: notes 36..51 play the sixteen pads, program
// changes 0..7 queue patterns A..H, and one device's clock, start and stop drive
// the follower while the bridge sends no clock.
#include <SDL.h>

#include "engine/engine.h"
#include "engine/midi_bytes.h"
#include "main/input_lock.h"
#include "main/ui.h"
#include "midi/devices.h"

namespace {

// Notes 36..51 are pads A1..B8: a pad controller's first bank starts on the
// kick drum's note, 36.
constexpr int FIRST_PAD_NOTE = MIDI_FIRST_PAD_NOTE;

// Under the lock: when the followed device last sent clock, start, continue or
// stop (ui_ticks), and whether a queued pattern is still to be told on screen.
uint32_t device_clock_at;
int pattern_due;

// One source of clock at a time: while the bridge's clock runs, no device's;
// while a device's runs, no other device's. A source that has been quiet for
// the lost-clock time gives way to the next that speaks.
void clock_in(int slot, int status, double t_ms) {
    uint32_t now = ui_ticks();
    if (bridge_clock != 0 && now - bridge_clock < CLOCK_LOST_MS) return;
    int f = midi_devices_followed();
    if (f >= 0 && f != slot && now - device_clock_at < CLOCK_LOST_MS) return;
    midi_devices_follow(slot);
    device_clock_at = now;
    if (status == MIDI_CLOCK) {
        engine_ext_tick(t_ms);
        last_clock = now;  // the main loop's lost-clock check reads this
    } else if (status == MIDI_STOP) {
        engine_ext_stop();
    } else {
        engine_ext_start();
    }
}

}  // namespace

// As with the bridge, everything is done under the lock, and messages that do
// nothing return before it, so a controller's knob sweep never holds up the audio.
void device_in(int slot, int status, int d1, int d2, double t_ms) {
    int kind = midi_kind(status);
    int pad = d1 - FIRST_PAD_NOTE;
    int is_hit = kind == MIDI_NOTE_ON && d2 > 0 && pad >= 0 && pad < N_PADS;
    int is_program = kind == MIDI_PROGRAM && d1 >= 0 && d1 < N_PATTERNS;  // programs 0..7: patterns A..H
    int is_clock = midi_beat_byte(status);
    if (!is_hit && !is_program && !is_clock) return;

    if (!lock_unless_bouncing()) return;
    if (is_clock) {
        clock_in(slot, status, t_ms);
    } else if (is_hit) {
        engine_hit_at(pad, d2, t_ms / 1000);  // a recorded hit keeps the note's velocity
        selected = pad;
        last_note = SDL_GetTicks();  // the screen's "MIDI" indicator reads this
    } else {
        engine_queue_pattern(d1);
        pattern_due = 1;  // a toast is the main thread's to show
        last_note = SDL_GetTicks();
    }
    engine_unlock();
}

void device_bookkeeping(void) {
    if (midi_devices_followed() >= 0 && ui_ticks() - device_clock_at >= CLOCK_LOST_MS) midi_devices_follow(-1);
    if (pattern_due) {
        pattern_due = 0;
        pattern_toast();
    }
}

void device_reset(void) {
    device_clock_at = 0;
    pattern_due = 0;
    midi_devices_follow(-1);
}
