// fm1_handlers.cpp — what the user interface does with the FM-1: its keys (on the
// FM-1's reader thread) and its finished takes (on the main thread).
#include "engine/engine.h"
#include "engine/midi_bytes.h"
#include "fm1/fm1.h"
#include "main/input_lock.h"
#include "main/overlay.h"
#include "main/ui.h"

// Keys go to the engine, which plays them on the FM-1 or a pad and records them
// while recording. Anything but note-on and note-off returns before the lock, so a
// controller sweep never holds up the audio.
void fm1_in(int status, int d1, int d2) {
    // Stamped as the reader hands it over, before any wait for the lock.
    double stamp = engine_now();
    int kind = midi_kind(status);
    if (kind != MIDI_NOTE_OFF && kind != MIDI_NOTE_ON) return;
    int channel = status & 0x0F;
    if (!lock_unless_bouncing()) return;
    if (kind == MIDI_NOTE_ON && d2 > 0) {
        // One undo step per pass of the loop, however many keys it records.
        if (eng.playing && eng.rec_on && snap_pass != pass) {
            snapshot();
            snap_pass = pass;
        }
        engine_fm_key_at(d1, d2, channel, stamp);
        fm_sel = 1;  // the grid shows the FM-1 track, so step entry acts on it
    } else {
        engine_fm_key_at(d1, 0, channel, stamp);
    }
    engine_unlock();
}

// A finished take goes to the next free name in the samples folder's fm1
// folder and onto the pad chosen in the FM-1 panel. Called without the engine
// lock: the take is written and read back without it, and engine_set_sample
// takes it only to put the sound on the pad.
#include <cstdio>
#include <cstring>

constexpr int TAKE_PATH_LEN = 640;  // the samples folder (under 512) and a take's name

void fm_take_done(void) {
    if (folder_busy) {
        // The other program owns the folder's files; this one writes none.
        fm1_rec_cancel();
        std::snprintf(fm_msg, sizeof fm_msg, "TAKE NOT SAVED: FOLDER IN USE");
        say("FOLDER IN USE - TAKE NOT SAVED");
        return;
    }
    const char* samples = engine_sample_dir();
    char folder[TAKE_PATH_LEN];
    std::snprintf(folder, sizeof folder, "%s/fm1", samples);
    char full[TAKE_PATH_LEN];
    // The samples folder's path is under 512 bytes, so a name always fits; were
    // one cut, the take would be dropped rather than written somewhere else.
    int numbered = file_numbered(full, sizeof full, folder, "fm1", "wav");
    if (!numbered) fm1_rec_cancel();
    const char* name = full + std::strlen(samples) + 1;  // fm1/fm1-NNN.wav, as the pad names it

    if (!numbered || !fm1_rec_save(full)) {
        std::snprintf(fm_msg, sizeof fm_msg, "NOTHING HEARD - TURN THE FM-1 UP");
        say("NOTHING HEARD");
        return;
    }
    int loaded = engine_set_sample(fm_pad, name);
    const char* shown_name = std::strchr(name, '/') + 1;  // the file's own name
    if (loaded) {
        std::snprintf(fm_msg, sizeof fm_msg, "ON PAD %c%d: %s", fm_pad < 8 ? 'A' : 'B', fm_pad % 8 + 1, shown_name);
        say("SAMPLED ONTO THE PAD");
    } else {
        std::snprintf(fm_msg, sizeof fm_msg, "SAVED %s", shown_name);
        say("CAN'T READ THE TAKE");
    }
}
