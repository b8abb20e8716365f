// autosave.cpp — the project file saved every 20 s while it changes: rendered
// under the lock and written after it (engine_save_changed), and only when its
// text differs from the one this wrote last, so a project left alone never
// wears the card.
#include <cerrno>
#include <cstdlib>

#include "engine/engine.h"
#include "main/ui.h"

constexpr uint32_t AUTOSAVE_MS = 20000;

static uint32_t last;     // when the last autosave was due (ui_ticks)
static char* saved;       // the text it last wrote, saved_len bytes; null before any
static int saved_len;

void autosave(void) {
    uint32_t now = ui_ticks();
    if (now - last <= AUTOSAVE_MS - 1) return;
    last = now;
    if (!saves_project()) return;
    if (engine_save_changed(pattern_path, &saved, &saved_len) == 0) save_failed(pattern_path, errno);
}

void autosave_wait(uint32_t now) { last = now; }

const char* autosave_text(int* len) {
    *len = saved_len;
    return saved;
}

void autosave_reset(void) {
    last = 0;
    autosave_stop();
}

void autosave_stop(void) {
    std::free(saved);
    saved = nullptr;
    saved_len = 0;
}
