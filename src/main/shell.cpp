// shell.cpp — start-up, the main loop's frame and shut-down, and the saves of the
// project file on stop and at quit (every 20 s it is autosave.cpp's).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "fm1/fm1.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"
#include "midi/devices.h"
#include "net/net.h"

// The UI state that no one file owns. But for the paths, its start values are
// reset_ui_state's, below, which has every owner reset its own.
int running;
const char* pattern_path = "pattern.txt";
static char path[512];  // the game directory's project file, when one is named
char proj_dir[512] = "projects";
int selected;
int bank;
int fm_sel;
int edit_bar;
uint32_t last_clock;
uint32_t last_note;
uint32_t bridge_clock;
static uint32_t tried_out, tried_in;  // when route_fm1 last opened the FM-1's output and input
int folder_busy;
int project_unread;
static int quit_refused;  // a quit whose save failed: the next quit goes anyway
static int lock_fd = -1;
static int quit_saved = 0;

void reset_ui_state(void) {
    running = 1;
    reset_toast();
    selected = 0;
    bank = 0;
    fm_sel = 0;
    reset_input();
    reset_commands();
    edit_bar = 0;
    reset_overlays();
    reset_undo();
    last_clock = last_note = 0;
    bridge_clock = 0;
    device_reset();
    reset_status();
    tried_out = tried_in = 0;
    autosave_reset();
    shown = 0;
    folder_busy = project_unread = quit_refused = 0;
    frame_redraw();  // whatever the canvas showed before, the next frame draws whole
}

// Before main rather than in shell_start: the tools, the soak and the
// benchmarks use this state without ever starting the shell.
[[maybe_unused]] static const int ui_state_set = (reset_ui_state(), 1);

constexpr uint32_t RETRY_MS = 2000;      // FM-1 output and monitoring retries

int make_game_dir(const char* dir) {
    struct stat st;
    if (stat(dir, &st) == 0) return 1;
    // Made with its parents, as mkdir -p does; each one that exists is fine.
    char part[512];
    int n = std::snprintf(part, sizeof part, "%s", dir);
    if (n < 0 || n >= static_cast<int>(sizeof part)) {
        std::fprintf(stderr, "project: can't make the game directory %s: %s\n", dir, std::strerror(ENAMETOOLONG));
        return 0;
    }
    for (char* c = part + 1;; c++) {
        if (*c != '/' && *c != '\0') continue;
        char end = *c;
        *c = '\0';
        if (mkdir(part, 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "project: can't make the game directory %s: %s\n", dir, std::strerror(errno));
            return 0;
        }
        *c = end;
        if (!end) break;
    }
    std::fprintf(stderr, "project: made the game directory %s\n", dir);
    return 1;
}

int take_folder_lock(const char* dir) {
    char file[4096];
    // A cut name would make a stray file somewhere else: no lock then.
    int n = std::snprintf(file, sizeof file, "%s/.tumble-drum.lock", dir ? dir : ".");
    if (n < 0 || n >= static_cast<int>(sizeof file)) return -1;
    int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A card we can't write on can't be saved to either; the saves say so.
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? -2 : -1;
}

static void release_folder_lock(void) {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
}

// What went wrong is said once: on standard error as it happens, and the gravest
// last, so that it is the toast that shows.
void shell_load_project(const char* game) {
    // The callback already runs: engine_load reads everything without the lock
    // and takes it only to put the project in place.
    int loaded = engine_load(pattern_path);
    int err = errno;
    int unreadable = 0;
    int missing = engine_report_samples(&unreadable);
    if (missing) say_missing_samples(missing, unreadable, "");
    if (!loaded && err != ENOENT) {
        // Never replace a project we could not read with the start project:
        // this session's saves go to the slots only.
        project_unread = 1;
        std::fprintf(stderr, "project: can't read %s: %s; it will not be overwritten\n", pattern_path,
                     std::strerror(err));
        say("CAN'T READ THE PROJECT - SAVE TO A SLOT");
    }
    if (folder_busy) {
        std::fprintf(stderr, "project: another Tumble Drum is using %s; this one plays but saves nothing\n",
                     game ? game : ".");
        say("FOLDER IN USE - NOTHING WILL BE SAVED");
    }
}

int shell_start(int argc, char** argv) {
    const char* game = argc > 1 ? argv[1] : nullptr;
    if (game) {
        std::snprintf(path, sizeof path, "%s/pattern.txt", game);
        pattern_path = path;
        std::snprintf(proj_dir, sizeof proj_dir, "%s/projects", game);
        make_game_dir(game);
    }
    // One program per game directory: a second one on the same folder would
    // overwrite the first one's project and slots with its own.
    lock_fd = take_folder_lock(game);
    folder_busy = lock_fd == -2;
    // Over a file-size limit a write must fail and keep the old project, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // SDL's audio thread asks for the highest priority; with this it asks for
    // real-time scheduling, where the system grants it, instead of only a
    // lower nice value. A busy user interface or a compiler on the same cores
    // then cannot starve the sound card, whose every underrun would put the
    // beat (and the FM-1's clock with it) later for good. Named by its text so
    // that older SDL versions, which do not know it, build and ignore it.
    SDL_SetHint("SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL", "1");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    window_open();

    engine_read_latency_settings(game);
    engine_init(game);
    engine_midi_out = fm1_send;
    engine_port_out = midi_devices_send;  // start, stop and the clock for every other MIDI device
    engine_input = fm1_pull;
    engine_midi_sender_start();
    net_start(midi_in);
    fm1_start(fm1_in);
    midi_devices_start(device_in);

    shell_load_project(game);
    return 0;
}

static void bookkeeping(void) {
    if (eng.ext_bpm > 0 && ui_ticks() - last_clock > CLOCK_LOST_MS) {
        engine_lock();
        engine_ext_lost();
        engine_unlock();
    }
    engine_lock();
    undo_frame();
    sound_live_check();  // recording or playing may have stopped from elsewhere
    device_bookkeeping();
    for (int& age : eng.hit_age)
        if (age <= 998) age++;
    if (eng.fm_hit_age <= 998) eng.fm_hit_age++;
    engine_unlock();
}

static void route_fm1(void) {
    int connected = fm1_connected();
    int want_out = connected && eng.route == 2;
    int want_in = connected && eng.route == 1;
    uint32_t now = SDL_GetTicks();
    if (engine_output_is_fm1() != want_out && now - tried_out > RETRY_MS) {
        tried_out = now;
        if (!engine_set_output(want_out) && want_out) say("FM-1 OUTPUT WON'T OPEN");
    }
    if (fm1_monitoring() != want_in && now - tried_in > RETRY_MS) {
        tried_in = now;
        if (!fm1_monitor(want_in) && want_in) say("FM-1 INPUT WON'T OPEN");
    }
}

void say_missing_samples(int missing, int unreadable, const char* before) {
    char msg[48];
    std::snprintf(msg, sizeof msg, "%s%d SAMPLE%s %s", before, missing, missing > 1 ? "S" : "",
                  unreadable ? "NOT LOADED" : "MISSING");
    say(msg);
}

void save_failed(const char* file, int err) {
    std::fprintf(stderr, "project: can't save %s: %s\n", file, std::strerror(err));
    say("CAN'T SAVE");
}

int saves_project(void) { return !folder_busy && !project_unread; }

int save_project(void) {
    if (!saves_project()) return 1;
    if (engine_save(pattern_path)) return 1;
    save_failed(pattern_path, errno);
    return 0;
}

static void draw(void) {
    frame_begin();
    draw_main();
    draw_overlays();
    draw_toast();
}

double event_stamp = 0;

// An event as it is read: stamped then, so that a press by hand is heard the
// same time after it whenever it came.
static void take_event(const SDL_Event& e) {
    event_stamp = engine_now();
    window_event(e);
    if (!bounce_running || !bounce_event(e)) handle_event(e);
    event_stamp = 0;
}

int shell_frame(void) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) take_event(e);
    poll_status();
    if (bounce_running) {
        bounce_frame();  // the record is the bounce's: nothing may read or save it meanwhile
    } else {
        bookkeeping();
        if (fm1_rec_state() == Take::FINISHED) fm_take_done();
        if (resample_ended(engine_resample_state())) resample_done();
        route_fm1();
        autosave();
    }
    draw();
    int presented = window_present();
    // Waiting out the frame, an event is handled as it comes, not with the
    // next frame: a press is read within a millisecond.
    window_pace_begin();
    while (window_pace_event(&e)) take_event(e);
    return presented;
}

int shell_may_quit(void) {
    bounce_stop();  // the session comes back before it is saved
    int ok = save_project();
    quit_saved = ok;
    // The second try goes whatever the card says: the user has been told.
    if (ok || quit_refused) return 1;
    quit_refused = 1;
    running = 1;
    return 0;
}

void shell_stop(void) {
    // The save comes before anything that can take time: a handheld that ends
    // a program with SIGTERM may follow with SIGKILL soon after.
    bounce_stop();
    if (!quit_saved) save_project();
    net_stop();
    engine_lock();
    if (eng.playing) engine_toggle_play();
    engine_unlock();
    engine_midi_sender_stop();  // the stop byte leaves before the link closes
    fm1_stop();
    midi_devices_stop();
    autosave_stop();
    release_folder_lock();
    window_close();
    SDL_Quit();
}
