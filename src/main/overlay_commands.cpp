// overlay_commands.cpp — the commands of the song overlay, the pad sheet's edit
// tab and the FM-1 panel. Called by press with the engine lock held; a chop
// lets it go while it reads its file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "fm1/fm1.h"
#include "main/overlay.h"
#include "main/ui.h"

// Song overlay -----------------------------------------------------------------

static void song_insert(void) {
    if (eng.song_len >= SONG_MAX) return;
    int at = song_cursor + 1;
    std::memmove(&eng.song[at + 1], &eng.song[at], sizeof eng.song[0] * (eng.song_len - at));
    eng.song[at] = eng.song[song_cursor];
    song_cursor = at;
    eng.song_len++;
}

static void song_delete(void) {
    if (eng.song_len < 2) return;
    int after = eng.song_len - song_cursor - 1;
    std::memmove(&eng.song[song_cursor], &eng.song[song_cursor + 1], sizeof eng.song[0] * after);
    eng.song_len--;
    if (song_cursor >= eng.song_len) song_cursor = eng.song_len - 1;
    if (eng.song_pos >= eng.song_len) eng.song_pos = 0;
}

// No undo snapshot and no stop: the audio callback reads the chain at each loop end.
void song_press(int b) {
    switch (b) {
    case BTN_UP: eng.song[song_cursor] = (eng.song[song_cursor] + 1) % N_PATTERNS; break;
    case BTN_DOWN: eng.song[song_cursor] = (eng.song[song_cursor] + N_PATTERNS - 1) % N_PATTERNS; break;
    case BTN_LEFT: if (song_cursor > 0) song_cursor--; break;
    case BTN_RIGHT: if (song_cursor < eng.song_len - 1) song_cursor++; break;
    case BTN_A: song_insert(); break;
    case BTN_X: song_delete(); break;
    case BTN_Y:
        eng.song_pos = 0;
        eng.song_mode = !eng.song_mode;
        say(eng.song_mode ? "SONG MODE ON" : "SONG MODE OFF");
        break;
    case BTN_START: engine_toggle_play(); break;
    case BTN_SELECT:
        sel_used = 1;
        song_open = 0;
        break;
    case BTN_B: case BTN_MENU: song_open = 0; break;
    default: break;
    }
}

// Pad sheet, edit tab ----------------------------------------------------------

enum EditRow { ROW_VOLUME, ROW_PITCH, ROW_START, ROW_END, ROW_REVERSE, ROW_CHOP8, ROW_CHOP16, ROW_RESET, ROW_CHOP_MARKERS };
constexpr int N_EDIT_ROWS = 8;

int edit_rows(int p) { return eng.sample[p][0] && engine_marker_slices(p) >= 2 ? N_EDIT_ROWS + 1 : N_EDIT_ROWS; }
// The narrowest slice START and END leave between them.
constexpr float MIN_GAP = 0.005f;

// One fine (LEFT, RIGHT) or coarse (L2, R2) step on a value row; 1 when the pad
// changed and should be heard.
static int change_value(Pad& pad, int d, int coarse) {
    switch (edit_row) {
    case ROW_VOLUME:
        pad.vol = std::min(std::max(pad.vol + d * (coarse ? 0.25f : 0.05f), 0.0f), PAD_VOL_MAX);
        return 1;
    case ROW_PITCH: pad.pitch = std::min(std::max(pad.pitch + d * (coarse ? 12 : 1), -PAD_PITCH_MAX), PAD_PITCH_MAX); return 1;
    case ROW_START:
        // The outer floor only matters for an END below the gap (a hand-edited
        // project): a start below 0 would send the voice before its first frame.
        pad.start = std::max(0.0f, std::min(pad.end - MIN_GAP, std::max(pad.start + d * (coarse ? 0.05f : 0.005f), 0.0f)));
        return 1;
    case ROW_END:
        pad.end = std::min(std::max(pad.start + MIN_GAP, pad.end + d * (coarse ? 0.05f : 0.005f)), 1.0f);
        return 1;
    case ROW_REVERSE: pad.reverse = !pad.reverse; return 1;
    default: return 0;
    }
}

static void chop(int p, int slices) {
    if (!eng.sample[p][0]) {
        say("PICK A SAMPLE FIRST");
        return;
    }
    // The chop rewrites the paths of the pads it fills, this one's among them.
    char rel[sizeof eng.sample[0]];
    std::snprintf(rel, sizeof rel, "%s", eng.sample[p]);
    snapshot();
    int first = slices == 16 ? 0 : 8 * (p / 8);
    engine_unlock();
    int chopped = engine_chop(first, rel, slices);
    engine_lock();
    if (chopped)
        say(slices == 16 ? "16 SLICES ON ALL PADS" : "8 SLICES ON THIS BANK");
    else
        say("CAN'T READ WAV");
    browse_pad = -1;
}

// The slices go from the open pad onwards, as many as there are pads up to
// B8: a loop opened on a pad of bank B is cut into bank B and leaves bank A
// alone, and one opened on A1 may use all sixteen. Undo is the even chop's.
static void chop_markers(int p) {
    char rel[sizeof eng.sample[0]];
    std::snprintf(rel, sizeof rel, "%s", eng.sample[p]);
    snapshot();
    engine_unlock();
    int filled = engine_chop_markers(p, rel);
    engine_lock();
    char msg[48];
    if (filled) std::snprintf(msg, sizeof msg, "%d SLICES FROM PAD %c%d", filled, p > 7 ? 'B' : 'A', p % 8 + 1);
    else std::snprintf(msg, sizeof msg, "CAN'T READ WAV");
    say(msg);
    browse_pad = -1;
}

static void edit_do(int p) {
    switch (edit_row) {
    case ROW_REVERSE: eng.pads[p].reverse = !eng.pads[p].reverse; engine_play(p); break;
    case ROW_CHOP8: chop(p, 8); break;
    case ROW_CHOP16: chop(p, 16); break;
    case ROW_CHOP_MARKERS: chop_markers(p); break;
    case ROW_RESET:
        engine_reset_pad(p);
        say("PAD RESET");
        break;
    default: engine_play(p); break;
    }
}

// START walks the pad's choke group: none, 1..N_CHOKE, none again. Like the
// other pad settings it is no part of the pattern, so undo leaves it alone.
static void next_choke(int p) {
    Pad& pad = eng.pads[p];
    pad.choke = (pad.choke + 1) % (N_CHOKE + 1);
    char msg[32];
    if (pad.choke) std::snprintf(msg, sizeof msg, "CHOKE GROUP %d", pad.choke);
    else std::snprintf(msg, sizeof msg, "NO CHOKE GROUP");
    say(msg);
}

void sheet_edit_press(int b) {
    int p = browse_pad;
    // A sample picked on the list may have taken the markers row away.
    int rows = edit_rows(p);
    edit_row = std::min(edit_row, rows - 1);
    switch (b) {
    case BTN_UP: edit_row = (edit_row + rows - 1) % rows; break;
    case BTN_DOWN: edit_row = (edit_row + 1) % rows; break;
    case BTN_LEFT: case BTN_RIGHT: case BTN_L2: case BTN_R2: {
        int d = b == BTN_RIGHT || b == BTN_R2 ? 1 : -1;
        if (change_value(eng.pads[p], d, b == BTN_L2 || b == BTN_R2)) engine_play(p);
        break;
    }
    case BTN_A: edit_do(p); break;
    case BTN_X: engine_play(p); break;
    case BTN_Y: resample_onto(p); break;
    case BTN_START: next_choke(p); break;
    case BTN_B: case BTN_MENU: browse_pad = -1; break;
    default: break;
    }
}

// FM-1 panel ---------------------------------------------------------------------

constexpr float IN_GAIN_STEP = 0.25f;

static void start_take(int loop) {
    if (!fm1_connected()) {
        say("PLUG THE FM-1 IN THE BACK");
        return;
    }
    if (folder_busy) {  // a take could not be saved: don't let one be played in vain
        say("FOLDER IN USE - CAN'T RECORD");
        return;
    }
    fm_loop_take = loop;
    // A loop take waits for the loop count to move on; starting the transport
    // moves it, so the take begins with the first step.
    if (!fm1_rec_start(engine_loop_count(), loop ? engine_loop_len() : 0)) {
        say("FM-1 AUDIO WON'T OPEN");
        return;
    }
    if (loop && !eng.playing) engine_toggle_play();
}

static void fm_value(int d) {
    switch (fm_row) {
    case FM_ONTO_PAD: fm_pad = (fm_pad + N_PADS + d) % N_PADS; break;
    // -1 (the FM-1 itself), then pads 0..15, then round again.
    case FM_KEYS: engine_fm_set_dest((eng.fm_dest + N_PADS + 2 + d) % (N_PADS + 1) - 1); break;
    case FM_SOUND: eng.route = (eng.route + N_ROUTES + d) % N_ROUTES; break;
    case FM_IN_LEVEL: eng.in_gain = std::min(std::max(eng.in_gain + d * IN_GAIN_STEP, 0.0f), IN_GAIN_MAX); break;
    case FM_PO_SYNC: eng.po_sync = (eng.po_sync + N_PO_SYNC + d) % N_PO_SYNC; break;
    case FM_MUTE: eng.fm_mute = !eng.fm_mute; break;
    case FM_CHANNEL:
        engine_fm_all_off();  // no note may hang on the channel being left
        eng.fm_ch = (eng.fm_ch + 16 + d) % 16;
        break;
    default: break;
    }
}

static void fm_do(void) {
    switch (fm_row) {
    case FM_ONTO_PAD: engine_play(fm_pad); break;
    case FM_REC_FREE: start_take(0); break;
    case FM_REC_LOOP: start_take(1); break;
    case FM_KEYS: engine_fm_set_dest(eng.fm_dest == -1 ? selected : -1); break;
    case FM_SOUND: eng.route = (eng.route + 1) % N_ROUTES; break;
    case FM_PO_SYNC: eng.po_sync = (eng.po_sync + 1) % N_PO_SYNC; break;
    case FM_MUTE: eng.fm_mute = !eng.fm_mute; break;
    case FM_CLEAR:
        snapshot();
        engine_fm_clear();
        say("FM-1 TRACK CLEARED");
        break;
    default: break;
    }
}

void fm_panel_press(int b) {
    int taking = take_running(fm1_rec_state());
    if (b == BTN_B || b == BTN_MENU || b == BTN_SELECT) {
        if (b == BTN_SELECT) sel_used = 1;
        // A running take always has the panel open: closing it drops the take.
        if (taking) fm1_rec_cancel();
        fm_open = 0;
        return;
    }
    if (b == BTN_START) {
        engine_toggle_play();
        return;
    }
    if (taking) {
        if (b == BTN_A || b == BTN_X) fm1_rec_stop();  // the main loop saves it
        return;
    }
    switch (b) {
    case BTN_UP: fm_row = (fm_row + N_FM_ROWS - 1) % N_FM_ROWS; break;
    case BTN_DOWN: fm_row = (fm_row + 1) % N_FM_ROWS; break;
    case BTN_LEFT: fm_value(-1); break;
    case BTN_RIGHT: fm_value(1); break;
    case BTN_X: if (fm_row == FM_ONTO_PAD) engine_play(fm_pad); break;
    case BTN_A: fm_do(); break;
    default: break;
    }
}
