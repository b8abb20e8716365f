// slots.cpp — the eight numbered project slots, 01.txt to 08.txt in the projects
// directory: their one-line summaries and the overlay's save and load. Runs inside
// press, with the engine lock held, but for the file work: reading the summaries,
// saving and loading let the lock go while they read and write.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "main/ui.h"

constexpr int N_SLOTS = 8;
static const char EMPTY_INFO[] = "EMPTY";

static void slot_path(char (&out)[600], int slot) {
    std::snprintf(out, sizeof out, "%s/%02d.txt", proj_dir, slot + 1);
}

// Only tempo, bars and swing are shown: enough for the list, and a file that
// holds none of them still shows as taken.
void read_slots(void) {
    engine_unlock();
    for (int k = 0; k < N_SLOTS; k++) {
        char file[600];
        slot_path(file, k);
        ProjectSummary s;
        if (!engine_project_summary(file, &s)) {
            std::snprintf(proj_info[k], sizeof proj_info[k], "%s", EMPTY_INFO);
            continue;
        }
        std::snprintf(proj_info[k], sizeof proj_info[k], "%d BPM  %d BAR%s  SWING %d%%", s.bpm, s.bars,
                      s.bars > 1 ? "S" : "", s.swing);
    }
    engine_lock();
}

static void save_slot(int slot) {
    if (folder_busy) {
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    // The summaries are those read when the overlay opened.
    if (std::strcmp(proj_info[slot], EMPTY_INFO) != 0 && proj_confirm != slot) {
        proj_confirm = slot;
        say("X AGAIN TO OVERWRITE");
        return;
    }
    char file[600];
    slot_path(file, slot);
    engine_unlock();  // engine_save renders under the lock and writes without it
    file_work();
    mkdir(proj_dir, 0755);  // one that exists already is fine; the save reports the rest
    int saved_ok = engine_save(file);
    if (!saved_ok) save_failed(file, errno);
    engine_lock();
    if (saved_ok) {
        say("SAVED");
        proj_current = slot;
    }
    proj_open = 0;
}

static void load_slot(int slot) {
    // Stopped first, also when the slot turns out to be empty.
    if (eng.playing) engine_toggle_play();
    char file[600];
    slot_path(file, slot);
    // The file and its samples are read without the lock; engine_load takes it
    // to put the project in place.
    engine_unlock();
    int loaded = engine_load(file);
    int unreadable = 0;
    int missing = loaded ? engine_report_samples(&unreadable) : 0;
    engine_lock();
    if (!loaded) {
        say("EMPTY SLOT");
        return;
    }
    if (missing) say_missing_samples(missing, unreadable, "LOADED - ");
    else say("LOADED");
    undo_n = redo_n = 0;  // the history belonged to the project just replaced
    proj_current = slot;
    proj_open = 0;
}

void projects(int b) {
    switch (b) {
    case BTN_UP:
        proj_cursor = (proj_cursor + N_SLOTS - 1) % N_SLOTS;
        proj_confirm = -1;
        break;
    case BTN_DOWN:
        proj_cursor = (proj_cursor + 1) % N_SLOTS;
        proj_confirm = -1;
        break;
    case BTN_X: save_slot(proj_cursor); break;
    case BTN_A: load_slot(proj_cursor); break;
    case BTN_B: case BTN_START: case BTN_MENU: proj_open = 0; break;
    // Marked as used, as in every other overlay, so that letting it go does not
    // arm or disarm record behind the user's back.
    case BTN_SELECT: sel_used = 1; break;
    default: break;
    }
}
