// overlay_file_edit.cpp — the pad sheet's FILE tab: edits of the pad's sound
// that make a new file under samples/edits/ and put it on the pad (normalise,
// fades, trim, reverse), heard at once and undone with Y; its presses run with
// the engine lock held.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int file_row;  // start values: reset_file_tab
int fade_len[2];
int fade_power[2];

namespace {

enum { F_NORMALISE, F_FADE_IN, F_FADE_OUT, F_TRIM, F_REVERSE, N_FILE_ROWS };

struct FileRow {
    const char* label;
    SoundEdit edit;
};
const FileRow ROWS[N_FILE_ROWS] = {
    {"NORMALISE", SoundEdit::NORMALISE},     {"FADE IN", SoundEdit::FADE_IN},
    {"FADE OUT", SoundEdit::FADE_OUT},       {"TRIM TO SLICE", SoundEdit::TRIM},
    {"REVERSE SOUND", SoundEdit::REVERSE},
};

// A fade's lengths on offer: a tenth of the slice first (0), so a fade fits
// any sound, then fixed lengths for a click taken off or a long swell.
constexpr int FADE_MS[] = {0, 5, 10, 20, 50, 100, 200, 500};
constexpr int N_FADE_MS = static_cast<int>(sizeof FADE_MS / sizeof FADE_MS[0]);

int fade_of(int row) { return row == F_FADE_OUT ? 1 : 0; }

Line fade_value(int row) {
    int f = fade_of(row);
    const char* curve = fade_power[f] ? "EQ POWER" : "LINEAR";
    int ms = FADE_MS[fade_len[f]];
    return ms ? line("%d MS %s", ms, curve) : line("10%% %s", curve);
}

// "SAVED edits/KICK-001.wav", or with the file's name alone when the path
// would not fit the toast.
void say_saved(const char* rel) {
    char msg[sizeof toast];
    int n = std::snprintf(msg, sizeof msg, "SAVED %s", rel);
    if (n >= static_cast<int>(sizeof msg)) {
        const char* slash = std::strrchr(rel, '/');
        n = std::snprintf(msg, sizeof msg, "SAVED %s", slash ? slash + 1 : rel);
        if (n >= static_cast<int>(sizeof msg)) std::snprintf(msg, sizeof msg, "SAVED");
    }
    say(msg);
}

void do_edit(int p) {
    if (folder_busy) {  // the other program owns the folder's files
        say("FOLDER IN USE - CAN'T SAVE");
        return;
    }
    if (!eng.pads[p].data) {
        say("NO SOUND ON THIS PAD");
        return;
    }
    const FileRow& row = ROWS[file_row];
    int f = fade_of(file_row);
    char rel[sizeof eng.sample[0]];
    PadKeep was;
    engine_unlock();  // the sound is edited and written without the lock
    int ok = engine_sound_edit(p, row.edit, FADE_MS[fade_len[f]], fade_power[f] != 0, rel, sizeof rel, &was);
    int err = errno;
    engine_lock();
    if (!ok) {
        if (err == ENODATA) {
            say("SILENT - NOTHING TO NORMALISE");
        } else {
            std::fprintf(stderr, "edits: can't save in samples/edits: %s\n", std::strerror(err));
            say("CAN'T SAVE");
        }
        return;
    }
    snapshot_pad(&was);
    say_saved(rel);
    engine_play(p);
}

}  // namespace

void reset_file_tab(void) {
    file_row = 0;
    fade_len[0] = fade_len[1] = 0;
    fade_power[0] = fade_power[1] = 0;
}

void draw_file_tab(const Pad& pad) {
    for (int j = 0; j < N_FILE_ROWS; j++) {
        Line v = j == F_FADE_IN || j == F_FADE_OUT ? fade_value(j) : Line{};
        overlay_row(100 + 30 * j, ROWS[j].label, v.s, j == file_row);
    }
    const char* rel = eng.sample[browse_pad];
    text(86, 270, 1, MUTED, rel[0] ? line("FROM SAMPLES/%.70s", rel).s : "FROM THE BUILT-IN KIT");
    text(86, 286, 1, MUTED, "EACH EDIT SAVES A NEW FILE IN SAMPLES/EDITS/ AND PUTS IT ON THE PAD");
    draw_wave(pad);
    text(80, 420, 1, MUTED, "UP/DN ROW  </> LENGTH  L2/R2 CURVE  A DO  X HEAR  Y UNDO  L3 BACK  B CLOSE");
}

void file_tab_press(int b) {
    int p = browse_pad;
    int f = fade_of(file_row);
    bool fade = file_row == F_FADE_IN || file_row == F_FADE_OUT;
    switch (b) {
    case BTN_UP: file_row = (file_row + N_FILE_ROWS - 1) % N_FILE_ROWS; break;
    case BTN_DOWN: file_row = (file_row + 1) % N_FILE_ROWS; break;
    case BTN_LEFT: case BTN_RIGHT:
        if (fade) fade_len[f] = std::max(0, std::min(N_FADE_MS - 1, fade_len[f] + (b == BTN_RIGHT ? 1 : -1)));
        break;
    case BTN_L2: case BTN_R2:
        if (fade) fade_power[f] = b == BTN_R2;
        break;
    case BTN_A: do_edit(p); break;
    case BTN_X: engine_play(p); break;
    case BTN_Y:
        say(undo() ? "UNDO" : "NOTHING TO UNDO");
        engine_play(p);
        break;
    case BTN_B: case BTN_MENU: browse_pad = -1; break;
    default: break;
    }
}
