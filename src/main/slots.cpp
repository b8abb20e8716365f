// slots.cpp — the eight numbered project slots, 01.txt to 08.txt in the projects
// directory: their one-line summaries and the overlay's save and load, and its
// bounce, its stems and its MIDI file into samples/bounces. Runs inside press,
// with the engine lock held, but for the file work: reading the summaries,
// saving, loading and bouncing let the lock go while they read and write.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "main/overlay.h"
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

constexpr int BOUNCE_PATH_LEN = 640;  // the samples folder (under 512) and a bounce's name

int bounce_running = 0;
static char bounce_path[BOUNCE_PATH_LEN];
static const char* bounce_name = bounce_path;  // the file's own name, in bounce_path
// Of a 16.7 ms frame, what the bounce may take: the rest draws the bar and
// reads B in time.
constexpr uint32_t BOUNCE_SLICE_MS = 10;

// The projects overlay's three exports, each the bounce's pass written into
// the next free name under samples/bounces (from NNN 001 on; with all taken
// the last is written over): the bounce (Y), the stems (L1, a folder) and the
// song as a MIDI file (R1). While one renders it is the running bounce
// (bounce_running), so the shell gives it the frames and keeps the events from
// the engine; only B does anything, and it cancels, leaving no file.
struct Export {
    const char* prefix;
    const char* ext;        // "" names a folder
    const char* who;        // standard error's "bounce: can't save PATH: REASON"
    int (*begin)(const char* path);
    int (*step)(void);      // 1 more to come, 0 written, -1 failed with errno
    void (*cancel)(void);
    const char* done;       // the toast's word before the file's own name
    const char* cancelled;
    int* running;           // its flag beside bounce_running, or null
};
int stems_running = 0;
int midi_running = 0;
enum { EXPORT_BOUNCE, EXPORT_STEMS, EXPORT_MIDI };  // EXPORTS' rows
static const Export EXPORTS[] = {
    {"bounce", "wav", "bounce", engine_bounce_begin, engine_bounce_step, engine_bounce_cancel, "BOUNCED",
     "BOUNCE CANCELLED", nullptr},
    {"stems", "", "stems", engine_stems_begin, engine_bounce_step, engine_bounce_cancel, "STEMS",
     "STEMS CANCELLED", &stems_running},
    {"song", "mid", "midi file", engine_midi_begin, engine_midi_step, engine_midi_cancel, "SAVED",
     "MIDI FILE CANCELLED", &midi_running},
};

// The one running while bounce_running, told by its flag.
static const Export& running_export(void) {
    return EXPORTS[midi_running ? EXPORT_MIDI : stems_running ? EXPORT_STEMS : EXPORT_BOUNCE];
}

static void export_failed(const Export& x, const char* file, int err) {
    std::fprintf(stderr, "%s: can't save %s: %s\n", x.who, file, std::strerror(err));
    say("CAN'T SAVE");
}

static void export_ended(void) { bounce_running = stems_running = midi_running = 0; }

static void start_export(const Export& x) {
    if (folder_busy) {
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    engine_unlock();
    char folder[BOUNCE_PATH_LEN];
    std::snprintf(folder, sizeof folder, "%s/bounces", engine_sample_dir());
    char* full = bounce_path;
    int ok = file_numbered(full, sizeof bounce_path, folder, x.prefix, x.ext) && x.begin(full);
    bounce_name = std::strrchr(full, '/') ? std::strrchr(full, '/') + 1 : full;
    int err = errno;
    engine_lock();
    if (!ok) {
        export_failed(x, full, err);
        return;
    }
    bounce_running = 1;
    if (x.running) *x.running = 1;
    proj_confirm = -1;
}

void bounce_frame(void) {
    if (!bounce_running) return;
    const Export& x = running_export();
    uint32_t from = ui_ticks();
    int r;
    do r = x.step();
    while (r == 1 && ui_ticks() - from < BOUNCE_SLICE_MS);
    if (r == 1) return;
    int err = errno;
    export_ended();
    if (r == 0) say(line("%s %s", x.done, bounce_name).s);
    else export_failed(x, bounce_path, err);
}

void bounce_stop(void) {
    if (!bounce_running) return;
    const Export& x = running_export();
    x.cancel();
    export_ended();
}

int bounce_event(const SDL_Event& e) {
    switch (e.type) {
    // Sticks and touch would play into the bounce; buttons go to the overlay.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_CONTROLLERAXISMOTION:
        return 1;
    case SDL_KEYDOWN:
        return key_btn(e.key.keysym.sym) < 0;
    default:
        return 0;
    }
}

// While an export renders only B does anything: it cancels, and no file is left.
static void export_press(int b) {
    if (b == BTN_SELECT) sel_used = 1;
    if (b != BTN_B) return;
    const char* cancelled = running_export().cancelled;
    engine_unlock();  // the file is removed and the session put back without it
    bounce_stop();
    engine_lock();
    say(cancelled);
}

void projects(int b) {
    if (bounce_running) {
        export_press(b);
        return;
    }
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
    case BTN_Y: start_export(EXPORTS[EXPORT_BOUNCE]); break;
    case BTN_L1: start_export(EXPORTS[EXPORT_STEMS]); break;
    case BTN_R1: start_export(EXPORTS[EXPORT_MIDI]); break;
    case BTN_B: case BTN_START: case BTN_MENU: proj_open = 0; break;
    // Marked as used, as in every other overlay, so that letting it go does not
    // arm or disarm record behind the user's back.
    case BTN_SELECT: sel_used = 1; break;
    default: break;
    }
}
