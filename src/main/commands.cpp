// commands.cpp — what a button press does: the open overlay that owns it (the
// table in overlays.cpp says which) or the main screen; the help pages'
// presses, and the main screen's commands, each a small change of the engine
// or the UI state and a toast.
#include <cstdio>

#include "engine/engine.h"
#include "main/overlay.h"
#include "main/ui.h"

uint32_t (*ui_ticks)(void) = SDL_GetTicks;

constexpr int HELP_PAGES = 7;
// R1 + X pressed again within this many milliseconds goes one step further.
constexpr uint32_t CLEAR_WINDOW_MS = 2999;
// Swing steps offered by R1 + L1, in percent.
static const int SW[6] = {50, 54, 58, 62, 66, 71};

// The clear cycle: 1 cleared, 2 pads emptied, 3 new kit; and when it last moved.
static int presses = 0;
static uint32_t cleared_at = 0;

void reset_commands(void) {
    presses = 0;
    cleared_at = 0;
}

static int slot_of(int b) {
    for (int s = 0; s < 8; s++)
        if (SLOT_BTN[s] == b) return s;
    return -1;
}

void help_press(int b) {
    switch (b) {
    case BTN_LEFT: case BTN_L1: help_open = (help_open + HELP_PAGES - 1) % HELP_PAGES; break;
    case BTN_RIGHT: case BTN_R1: help_open = (help_open + 1) % HELP_PAGES; break;
    case BTN_B: case BTN_MENU: help_open = -1; break;
    case BTN_START:  // the main loop saves on its way out
        // The page stays up: when that save fails the program stays open, and
        // START here again quits anyway.
        running = 0;
        break;
    case BTN_SELECT: sel_used = 1; break;
    default: break;
    }
}

void pattern_toast(void) {
    char msg[48];
    if (eng.queued >= 0) std::snprintf(msg, sizeof msg, "NEXT: PATTERN %c", 'A' + eng.queued);
    else std::snprintf(msg, sizeof msg, "PATTERN %c", 'A' + eng.current);
    say(msg);
}

static void step_pattern(int by) {
    int base = eng.queued >= 0 ? eng.queued : eng.current;
    engine_queue_pattern((base + by) % 8);
    pattern_toast();
}

// With SELECT held: 1 when the button had a SELECT meaning.
static int select_press(int b) {
    switch (b) {
    case BTN_R2:
        fm_msg[0] = '\0';
        fm_pad = selected;
        fm_row = 0;
        fm_open = 1;
        break;
    case BTN_START:
        song_open = 1;
        song_cursor = eng.song_mode && eng.playing ? eng.song_pos : 0;
        break;
    case BTN_R1: step_pattern(1); break;
    case BTN_L1:
        step_pattern(7);
        l1_used = 1;
        break;
    default: return 0;
    }
    sel_used = 1;
    return 1;
}

// A kit line whose files would not load leaves its pad the built-in sound:
// the toast names the pad (numbered 1..16 as the kit file numbers them), or
// counts them when there are more.
static void say_kit_kept(unsigned kept) {
    int n = 0, first = 0;
    for (int p = N_PADS - 1; p >= 0; p--)
        if (kept & (1u << p)) {
            n++;
            first = p;
        }
    char line[48];
    if (n == 1) std::snprintf(line, sizeof line, "NEW KIT - PAD %d KEPT ITS SOUND", first + 1);
    else std::snprintf(line, sizeof line, "NEW KIT - %d PADS KEPT THEIR SOUND", n);
    say(line);
}

static void clear_cycle(void) {
    uint32_t now = ui_ticks();
    presses = cleared_at != 0 && now - cleared_at <= CLEAR_WINDOW_MS ? (presses < 2 ? presses : 2) + 1 : 1;
    cleared_at = ui_ticks();
    if (presses == 1) {
        // Only the working pattern: pads, other patterns and settings stay, undoably.
        snapshot();
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);
        engine_fm_clear();
        say("CLEARED - X AGAIN: EMPTY PADS");
        return;
    }
    // The kit is made and the kit file's samples read without the lock.
    engine_unlock();
    if (presses == 2) engine_new(1);
    else engine_new_kit();
    engine_lock();
    say(presses == 2 ? "PADS EMPTY - X AGAIN: KIT" : "NEW KIT - X AGAIN: ANOTHER");
    if (presses > 2 && engine_kit_kept()) say_kit_kept(engine_kit_kept());
    undo_n = redo_n = 0;  // a new project has no history
    proj_current = -1;
}

static void next_swing(void) {
    int next = SW[0];
    for (int s : SW)
        if (s > eng.swing) {
            next = s;
            break;
        }
    eng.swing = next;
    char msg[48];
    std::snprintf(msg, sizeof msg, "SWING %d%%", eng.swing);
    say(msg);
}

static void set_bars(int bars) {
    snapshot();
    engine_set_bars(bars);
    char msg[48];
    std::snprintf(msg, sizeof msg, eng.work.len == 16 ? "%d BAR" : "%d BARS", eng.work.len / 16);
    say(msg);
}

// With R1 held the d-pad and face buttons are commands, not pads.
static void r1_press(int b) {
    switch (b) {
    case BTN_UP: if (eng.bpm < BPM_MAX) eng.bpm++; break;
    case BTN_DOWN: if (eng.bpm > BPM_MIN) eng.bpm--; break;
    case BTN_RIGHT: eng.fx = (eng.fx + 1) % N_FX; break;
    case BTN_LEFT: eng.fx = (eng.fx + N_FX - 1) % N_FX; break;
    case BTN_Y: say(undo() ? "UNDO" : "NOTHING TO UNDO"); break;
    case BTN_A: say(redo() ? "REDO" : "NOTHING TO REDO"); break;
    case BTN_B:
        snapshot();
        if (fm_sel) engine_fm_clear();
        else engine_clear_track(selected);
        say(fm_sel ? "FM-1 TRACK CLEARED" : "PAD CLEARED");
        break;
    case BTN_X: clear_cycle(); break;
    case BTN_L1:
        next_swing();
        l1_used = 1;
        break;
    case BTN_L2: set_bars(eng.work.len / 16 - 1); break;
    case BTN_R2: set_bars(eng.work.len / 16 + 1); break;
    case BTN_START:
        read_slots();
        proj_confirm = -1;
        proj_open = 1;
        if (proj_current >= 0) proj_cursor = proj_current;
        break;
    case BTN_R3: open_track_sheet(); break;
    case BTN_L3:
        if (!engine_fx_moves()) {
            say("NO FX MOVES");
            break;
        }
        snapshot();
        engine_fx_moves_clear();
        say("FX MOVES CLEARED");
        break;
    case BTN_SELECT:
        eng.metro = !eng.metro;
        sel_used = 1;
        say(eng.metro ? "METRONOME ON" : "METRONOME OFF");
        break;
    default: break;
    }
}

static void pad_press(int slot) {
    int p = slot + 8 * bank;
    if (held[BTN_SELECT]) {
        open_sheet(p);
        sel_used = 1;
    } else if (held[BTN_R2]) {
        // Step edit: bank A's slots are steps 1-8 of the bar, bank B's 9-16, always
        // on the selected track.
        int s = edit_bar * 16 + 8 * bank + slot;
        // A step beyond the track's own length never plays: it is not edited
        // either, so nothing changes that the ear cannot check.
        if (!fm_sel && s >= track_length(eng.work, selected)) return;
        snapshot();
        if (fm_sel) {
            engine_fm_toggle_step(s);
        } else {
            engine_set_step(selected, s, !eng.work.grid[selected][s]);
            edit_step = s;  // R1 now opens the step sheet on it
            edit_step_track = selected;
        }
    } else if (held[BTN_L1]) {
        eng.mute[p] = !eng.mute[p];
        l1_used = 1;
    } else {
        // One undo step per pass of the loop while recording.
        if (eng.playing && eng.rec_on && snap_pass != pass) {
            snapshot();
            snap_pass = pass;
        }
        engine_hit_at(p, STEP_VEL_PLAIN, event_stamp);
        fm_sel = 0;
        selected = p;
        if (held[BTN_L2]) eng.roll_pad = p;
    }
}

static void other_press(int b) {
    switch (b) {
    case BTN_L1: l1_used = 0; break;
    case BTN_L2:
        if (held[BTN_R2]) edit_bar = (edit_bar + 1) % edit_bars();
        break;
    case BTN_R2: {
        // On the bar the track is playing: its own, when it has a length of its own.
        int now = fm_sel ? (eng.playing ? eng.step : -1) : track_playing_step(selected);
        edit_bar = now >= 0 ? now / 16 : 0;
        break;
    }
    case BTN_L3:
        fx_held = !fx_held;
        if (!fx_held) eng.fx_x = eng.fx_y = 0.5f;
        fx_touch_sync();
        say(fx_held ? "FX HELD" : "FX FREE");
        break;
    case BTN_R3:
        pitch_held = !pitch_held;
        if (!pitch_held) {
            eng.bend = 1.0f;
            eng.space = 0;
            eng.brake = 0;
        }
        say(pitch_held ? "RIGHT STICK HELD" : "RIGHT STICK FREE");
        break;
    case BTN_START:
        engine_toggle_play();
        if (!eng.playing) {
            engine_unlock();  // the save writes after rendering under the lock
            save_project();
            engine_lock();
        }
        break;
    case BTN_SELECT: sel_used = 0; break;
    case BTN_MENU: help_open = 0; break;
    default: break;
    }
}

static void main_press(int b) {
    if (held[BTN_SELECT] && select_press(b)) return;
    // R1 after R2 (step edit): the step sheet. R1 held first makes R2 add a bar.
    if (b == BTN_R1 && held[BTN_R2]) {
        open_step_sheet();
        return;
    }
    if (held[BTN_R1]) {
        r1_press(b);
        return;
    }
    int slot = slot_of(b);
    if (slot >= 0) pad_press(slot);
    other_press(b);
}

void press(int b) {
    if (b < 0 || b >= N_BUTTONS) return;
    held[b] = 1;
    if (b == BTN_R2) edit_step = -1;  // a new step edit begins
    engine_lock();
    const Overlay* owner = overlay_owning_presses();
    if (owner) owner->press(b);
    else main_press(b);
    // The bank belongs to the main screen: an L1 that went down on an overlay
    // (turning a help page, switching the sheet's tab, or nothing at all), or
    // that was held while one opened, is used up and must not switch it on the
    // way up, behind the overlay.
    if (held[BTN_L1] && (owner || any_overlay_open())) l1_used = 1;
    engine_unlock();
}
