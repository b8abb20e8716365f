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

static void bounce_failed(const char* file, int err) {
    std::fprintf(stderr, "bounce: can't save %s: %s\n", file, std::strerror(err));
    say("CAN'T SAVE");
}

// The next free name, from bounce-001.wav on; with all taken the last is written over.
static void start_bounce(void) {
    if (folder_busy) {
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    engine_unlock();
    char folder[BOUNCE_PATH_LEN];
    std::snprintf(folder, sizeof folder, "%s/bounces", engine_sample_dir());
    char* full = bounce_path;
    int ok = file_numbered(full, sizeof bounce_path, folder, "bounce", "wav") && engine_bounce_begin(full);
    bounce_name = std::strrchr(full, '/') ? std::strrchr(full, '/') + 1 : full;
    int err = errno;
    engine_lock();
    if (!ok) {
        bounce_failed(full, err);
        return;
    }
    bounce_running = 1;
    proj_confirm = -1;
}

// Stems into the next free folder, from stems-001 on; as a bounce, but for its
// name and its words.
int stems_running = 0;

static void stems_failed(const char* folder, int err) {
    std::fprintf(stderr, "stems: can't save %s: %s\n", folder, std::strerror(err));
    say("CAN'T SAVE");
}

static void start_stems(void) {
    if (folder_busy) {
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    engine_unlock();
    char folder[BOUNCE_PATH_LEN];
    std::snprintf(folder, sizeof folder, "%s/bounces", engine_sample_dir());
    char* full = bounce_path;
    int ok = file_numbered(full, sizeof bounce_path, folder, "stems", "") && engine_stems_begin(full);
    bounce_name = std::strrchr(full, '/') ? std::strrchr(full, '/') + 1 : full;
    int err = errno;
    engine_lock();
    if (!ok) {
        stems_failed(full, err);
        return;
    }
    bounce_running = 1;
    stems_running = 1;
    proj_confirm = -1;
}

static void stems_ended(int r, int err) {
    stems_running = 0;
    if (r == 0) say(line("STEMS %s", bounce_name).s);
    else stems_failed(bounce_path, err);
}
static void midi_frame(void);

void bounce_frame(void) {
    if (midi_running) {
        midi_frame();
        return;
    }
    if (!bounce_running) return;
    uint32_t from = ui_ticks();
    int r;
    do r = engine_bounce_step();
    while (r == 1 && ui_ticks() - from < BOUNCE_SLICE_MS);
    if (r == 1) return;
    int err = errno;
    bounce_running = 0;
    if (stems_running) stems_ended(r, err);
    else if (r == 0) say(line("BOUNCED %s", bounce_name).s);
    else bounce_failed(bounce_path, err);
}

static void midi_stop(void);

void bounce_stop(void) {
    if (midi_running) {
        midi_stop();
        return;
    }
    if (!bounce_running) return;
    engine_bounce_cancel();
    bounce_running = 0;
    stems_running = 0;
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

// While a bounce renders only B does anything: it cancels, and no file is left.
static void bounce_press(int b) {
    if (b == BTN_SELECT) sel_used = 1;
    if (b != BTN_B) return;
    int stems = stems_running;
    engine_unlock();  // the file is removed and the session put back without it
    bounce_stop();
    engine_lock();
    say(stems ? "STEMS CANCELLED" : "BOUNCE CANCELLED");
}

// The MIDI file (R1): the bounce's own pass, its notes written as
// samples/bounces/song-NNN.mid. While it renders it is the running bounce
// (bounce_running), so the shell gives it the frames and keeps the events from
// the engine as for a bounce; only B does anything, and it cancels.
int midi_running = 0;

static void midi_failed(const char* file, int err) {
    std::fprintf(stderr, "midi file: can't save %s: %s\n", file, std::strerror(err));
    say("CAN'T SAVE");
}

static void start_midi_file(void) {
    if (folder_busy) {
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    engine_unlock();
    char folder[BOUNCE_PATH_LEN];
    std::snprintf(folder, sizeof folder, "%s/bounces", engine_sample_dir());
    char* full = bounce_path;
    int ok = file_numbered(full, sizeof bounce_path, folder, "song", "mid") && engine_midi_begin(full);
    bounce_name = std::strrchr(full, '/') ? std::strrchr(full, '/') + 1 : full;
    int err = errno;
    engine_lock();
    if (!ok) {
        midi_failed(full, err);
        return;
    }
    bounce_running = midi_running = 1;
    proj_confirm = -1;
}

static void midi_frame(void) {
    uint32_t from = ui_ticks();
    int r;
    do r = engine_midi_step();
    while (r == 1 && ui_ticks() - from < BOUNCE_SLICE_MS);
    if (r == 1) return;
    int err = errno;
    bounce_running = midi_running = 0;
    if (r == 0) say(line("SAVED %s", bounce_name).s);
    else midi_failed(bounce_path, err);
}

static void midi_stop(void) {
    engine_midi_cancel();
    bounce_running = midi_running = 0;
}

static void midi_press(int b) {
    if (b == BTN_SELECT) sel_used = 1;
    if (b != BTN_B) return;
    engine_unlock();  // the session is put back without the lock
    midi_stop();
    engine_lock();
    say("MIDI FILE CANCELLED");
}

void projects(int b) {
    if (midi_running) {
        midi_press(b);
        return;
    }
    if (bounce_running) {
        bounce_press(b);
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
    case BTN_Y: start_bounce(); break;
    case BTN_L1: start_stems(); break;
    case BTN_R1: start_midi_file(); break;
    case BTN_B: case BTN_START: case BTN_MENU: proj_open = 0; break;
    // Marked as used, as in every other overlay, so that letting it go does not
    // arm or disarm record behind the user's back.
    case BTN_SELECT: sel_used = 1; break;
    default: break;
    }
}
