// resample_ui.cpp — resampling onto a pad from the pad sheet's edit tab: Y arms
// it and cancels it, and the main loop saves a finished take onto the pad.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "main/overlay.h"
#include "main/ui.h"

// The pad the running take goes onto; -1 before the first.
static int resample_pad = -1;

void reset_resample_ui(void) { resample_pad = -1; }

// The pad sheet's name for a pad: A1..A8, B1..B8.
static void say_onto(const char* before, int p) {
    char msg[48];
    std::snprintf(msg, sizeof msg, "%s PAD %c%d", before, p < 8 ? 'A' : 'B', p % 8 + 1);
    say(msg);
}

void resample_onto(int p) {
    if (folder_busy) {  // the other program owns the folder's files: a take would be played in vain
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    resample_pad = p;
    engine_unlock();  // the buffer is made without the lock
    int armed = engine_resample_arm();
    engine_lock();
    if (!armed) say("NO MEMORY TO RESAMPLE");
}

// While a take runs the sheet answers only these: it stays open until the take
// is saved or dropped, so what is on screen is always the pad being taken for.
void resample_press(int b) {
    switch (b) {
    case BTN_Y:
        engine_resample_cancel();
        say("RESAMPLE CANCELLED");
        break;
    case BTN_SELECT: case BTN_B: case BTN_MENU:
        if (b == BTN_SELECT) sel_used = 1;
        engine_resample_cancel();
        say("RESAMPLE CANCELLED");
        browse_pad = -1;
        break;
    default: break;
    }
}

void resample_done(void) {
    Resample st = engine_resample_state();
    if (st == Resample::STOPPED || st == Resample::TOO_LONG) {
        engine_resample_cancel();
        say(st == Resample::STOPPED ? "RESAMPLE STOPPED" : "LOOP TOO LONG TO RESAMPLE");
        return;
    }
    if (st != Resample::DONE) return;
    char rel[64];
    if (!engine_resample_save(rel, sizeof rel)) {
        int err = errno;
        engine_resample_name(rel, sizeof rel);
        std::fprintf(stderr, "resample: can't save samples/%s: %s\n", rel, std::strerror(err));
        say("CAN'T SAVE");
        return;
    }
    int p = resample_pad;
    if (p < 0 || p >= N_PADS) return;
    if (engine_set_sample(p, rel))
        say_onto("RESAMPLED ONTO", p);
    else
        say("CAN'T READ WAV");
}
