// screen.cpp — the main screen, redrawn from scratch every frame from the
// engine record and the UI state. Engine fields are read without the
// lock (a torn value shows one frame late); only the output peak, which the audio
// callback raises, is read and cleared under it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "fm1/fm1.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"
#include "net/net.h"

float shown;

namespace {

// Frames a pad's red flash takes to fade, and its strength on the firing frame.
constexpr int FLASH_FRAMES = 12;
constexpr float FLASH_PEAK = 0.85f;
// The meter's full width stands for 1.2, so a little clipping is still visible.
constexpr float METER_TOP = 1.2f;
constexpr int METER_W = 102;
// The bridge item reads MIDI for 150 ms after a note, LINK otherwise.
constexpr uint32_t NOTE_SHOWN_MS = 150;

const char* const NN[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

int pad_base(int p) { return p / 8 == bank ? PAD : PANEL; }

// Bar the pattern is playing: the one the FM-1 track shows, and every pad
// track's while it and the pattern are at the defaults (track_bar).
int playing_bar(void) { return eng.playing ? eng.step / 16 : 0; }

int chars(const char* s) { return static_cast<int>(std::strlen(s)); }

void draw_title(void) { text(20, 16, 3, INK, "TUMBLE DRUM"); }

void draw_pattern_box(void) {
    int box = PAD;
    // A queued pattern blinks the box every 250 ms until it takes over.
    if (eng.queued >= 0 && (SDL_GetTicks() / 250) % 2 == 1) box = PANEL;
    fill(234, 12, 74, 34, box);
    text(242, 16, 1, MUTED, "PATTERN");
    char line[48];
    if (eng.queued >= 0) {
        std::snprintf(line, sizeof line, "%c>%c", 'A' + eng.current, 'A' + eng.queued);
        text(242, 26, 2, MINT, line);
    } else {
        std::snprintf(line, sizeof line, "%c", 'A' + eng.current);
        text(242, 26, 2, INK, line);
    }
}

void draw_transport(void) {
    if (eng.rec_on) {
        fill(322, 16, 22, 22, RED);
        text(350, 20, 2, RED, "REC");
    } else if (eng.playing) {
        text(330, 20, 2, MINT, "PLAY");
    } else {
        text(330, 20, 2, MUTED, "STOP");
    }
}

// The readout shows what the player is doing to the sound before where the
// loop is: a brake or space throw, then a bend, then the position.
void draw_readout(void) {
    char line[48];
    int colour = MINT;
    int semis = eng.bend > 0.0f ? static_cast<int>(std::lroundf(12.0f * std::log2f(eng.bend))) : 0;
    if (eng.brake > 0.05f) {
        std::snprintf(line, sizeof line, "BRAKE %d%%", static_cast<int>(eng.brake * 100.0f));
    } else if (eng.space > 0.05f) {
        std::snprintf(line, sizeof line, "SPACE %d%%", static_cast<int>(eng.space * 100.0f));
    } else if (semis != 0) {
        std::snprintf(line, sizeof line, "PITCH %+d", semis);
    } else if (eng.playing) {
        int s = eng.step;
        std::snprintf(line, sizeof line, "%d.%d.%d", s / 16 + 1, s % 16 / 4 + 1, s % 4 + 1);
        colour = INK;
    } else {
        std::snprintf(line, sizeof line, "-.-.-");
        colour = MUTED;
    }
    text(623 - 18 * chars(line), 14, 3, colour, line);
}

// Draws one status item ending at `right`; returns the next item's right edge.
int status_item(int right, int colour, const char* s) {
    int left = right - text_width(s, 1);
    text(left, 42, 1, colour, s);
    return left - 14;
}

int fm1_colour(void) {
    if (eng.fm_hit_age < 8) return INK;  // it just played
    return eng.fm_mute ? RED : MINT;
}

void draw_status(void) {
    char line[48];
    int r = 620;
    if (volume >= 0) {
        std::snprintf(line, sizeof line, "VOL %d", volume);
        r = status_item(r, volume == 0 ? RED : MUTED, line);
    }
    if (battery >= 0) {
        std::snprintf(line, sizeof line, charging ? "BAT %d%%+" : "BAT %d%%", battery);
        r = status_item(r, charging ? MINT : battery > 15 ? MUTED : RED, line);
    }
    if (engine_output_is_bt()) r = status_item(r, MINT, "BT");
    if (fm1_connected()) r = status_item(r, fm1_colour(), "FM-1");
    if (net_connected() || eng.ext_bpm > 0) {
        int recent = SDL_GetTicks() - last_note < NOTE_SHOWN_MS;
        status_item(r, MINT, recent ? "MIDI" : "LINK");
    }
}

void draw_header(void) {
    draw_title();
    draw_pattern_box();
    draw_transport();
    draw_readout();
    draw_status();
}

// ---- pads ------------------------------------------------------------------

int flash_colour(int p, int base) {
    int age = eng.hit_age[p];
    float f = age < FLASH_FRAMES ? (1.0f - age / static_cast<float>(FLASH_FRAMES)) * FLASH_PEAK : 0.0f;
    return mix(base, RED, f);
}

int strip_colour(int p, int set, int now, int k) {
    int base = pad_base(p);
    if (set && now) return INK;
    if (set) return p / 8 == bank ? MINT : mix(PANEL, MINT, 0.45f);
    if (now) return mix(base, INK, 0.35f);
    if (k % 4 == 0) return mix(base, INK, 0.12f);
    return mix(base, BG, 0.4f);
}

// A set step's detail as its cell shows it: a softer hit lights less of the
// cell, from the bottom, out of `h` rows; louder than plain is an accent.
int lit_rows(const StepDetail& d, int h) {
    int vel = step_velocity(d);
    return vel >= STEP_VEL_PLAIN ? h : 1 + (vel - STEP_VEL_MIN) * (h - 1) / (STEP_VEL_PLAIN - STEP_VEL_MIN);
}
int accented(const StepDetail& d) { return step_velocity(d) > STEP_VEL_PLAIN; }
// Whatever moves when or whether the step plays (the pitch only colours it).
int timing_marked(const StepDetail& d) {
    return step_chance(d) < STEP_CHANCE_MAX || step_cond_b(d) > 1 || step_ratchet(d) > 1 || d.nudge != 0;
}

// A plain step is one cell of its colour; the playhead over a step shows it
// whole, as it always has.
void draw_strip_cell(int p, int x, int y, int k, int set, int now, const StepDetail& d) {
    int colour = strip_colour(p, set, now, k);
    int lit = set && !now ? lit_rows(d, 4) : 4;
    if (set && !now && accented(d)) colour = p / 8 == bank ? RED : mix(PANEL, RED, 0.45f);
    if (lit < 4) fill(x, y, 4, 4 - lit, strip_colour(p, 0, now, k));
    fill(x, y + 4 - lit, 4, lit, colour);
    // One pixel row under the cell: small, but the strip has nothing below it.
    if (set && timing_marked(d)) fill(x, y + 5, 4, 1, p / 8 == bank ? INK : MUTED);
}

// The bar a pad track is playing: the pattern's, or its own for a track of its
// own length or speed.
int track_bar(int p) {
    int now = track_playing_step(p);
    return now >= 0 ? now / 16 : 0;
}

// A step beyond a track's own length, on `base`: an unset one hardly there, so
// the track is seen to end; a set one (kept for a longer length) still told apart.
int beyond_colour(int base, int set) { return set ? mix(base, MINT, 0.3f) : mix(base, BG, 0.6f); }

void draw_strip(int p, int x, int y) {
    int b = track_bar(p), at = track_playing_step(p), n = track_length(eng.work, p);
    for (int k = 0; k < 16; k++) {
        int s = 16 * b + k;
        if (s >= n) {
            if (eng.work.grid[p][s]) fill(x + 8 + 5 * k, y + 22, 4, 4, beyond_colour(pad_base(p), 1));
            continue;
        }
        draw_strip_cell(p, x + 8 + 5 * k, y + 22, k, eng.work.grid[p][s] != 0, s == at, eng.work.detail[p][s]);
    }
}

void draw_pad_name(int p, int x, int y, int colour) {
    char name[sizeof eng.pads[0].name + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof eng.pads[0].name), eng.pads[p].name);
    // Seven characters fill the pad at scale 2; longer names drop to scale 1.
    if (12 * chars(name) <= 86)
        text(x + 8, y + 52, 2, colour, name);
    else
        text(x + 8, y + 58, 1, colour, name);
}

void draw_pad(int p) {
    int x = pad_x(p), y = pad_y(p);
    int current = p / 8 == bank;
    fill(x, y, PAD_W, PAD_H, flash_colour(p, pad_base(p)));
    // Top right, level with the slot label: a seven-letter name at scale 2 takes
    // the whole width of the pad's lower half.
    if (eng.mute[p]) text(x + 80, y + 8, 2, RED, "M");
    if (p == selected) outline(x, y, PAD_W, PAD_H, MINT);
    text(x + 8, y + 8, 1, current ? MUTED : DIM, SLOT_LABEL[p % 8]);
    draw_pad_name(p, x, y, current ? INK : DIM);
    draw_strip(p, x, y);
}

void draw_pads(void) {
    for (int p = 0; p < N_PADS; p++) draw_pad(p);
}

// ---- effect panel ----------------------------------------------------------

int fx_valid(void) { return eng.fx >= 0 && eng.fx < N_FX; }

void draw_xy(void) {
    constexpr int PUCK = 6;
    constexpr int MID = XY_SIZE / 2 - 1;  // the cross hairs, 2 pixels wide
    fill(XY_X, XY_Y, XY_SIZE, XY_SIZE, BG);
    fill(XY_X + MID, XY_Y, 2, XY_SIZE, DIM);
    fill(XY_X, XY_Y + MID, XY_SIZE, 2, DIM);
    int px = XY_X + static_cast<int>(eng.fx_x * static_cast<float>(XY_SIZE - PUCK));
    int py = XY_Y + static_cast<int>((1.0f - eng.fx_y) * static_cast<float>(XY_SIZE - PUCK));
    fill(px, py, PUCK, PUCK, fx_held ? MINT : RED);
    char line[48];
    std::snprintf(line, sizeof line, "X %s", fx_knob(eng.fx, 0));
    text(530, 110, 1, MUTED, line);
    std::snprintf(line, sizeof line, "Y %s", fx_knob(eng.fx, 1));
    text(530, 128, 1, MUTED, line);
}

void draw_effect(void) {
    text(482, 70, 1, MUTED, "EFFECT  R1 + < >");
    if (!fx_valid()) return;
    text(482, 86, 2, INK, fx_name(eng.fx));
    if (eng.fx != 0) draw_xy();
}

void draw_tempo(void) {
    char line[48];
    if (eng.ext_bpm > 0) {
        text(482, 150, 1, MINT, "TEMPO SYNC");
        std::snprintf(line, sizeof line, "%d", static_cast<int>(std::lround(eng.ext_bpm)));
    } else {
        text(482, 150, 1, MUTED, "TEMPO");
        std::snprintf(line, sizeof line, "%d", eng.bpm);
    }
    text(482, 166, 4, INK, line);
}

void draw_swing(void) {
    char line[48];
    text(566, 150, 1, MUTED, "SWING");
    std::snprintf(line, sizeof line, "%d%%", eng.swing);
    text(566, 170, 2, eng.swing > 50 ? MINT : INK, line);
}

void draw_row(int y, const char* label, const char* value, int colour) {
    text(482, y, 1, MUTED, label);
    text(609 - 6 * chars(value), y, 1, colour, value);
}

void draw_rows(void) {
    char value[16];
    std::snprintf(value, sizeof value, "%d BAR%s", eng.work.len / 16, eng.work.len >= 17 ? "S" : "");
    draw_row(212, "LOOP", value, INK);
    draw_row(230, "METRO", eng.metro ? "ON" : "OFF", eng.metro ? MINT : INK);
    if (proj_current >= 0)
        std::snprintf(value, sizeof value, "%d", proj_current + 1);
    else
        std::snprintf(value, sizeof value, "-");
    draw_row(248, "PROJECT", value, INK);
    if (eng.song_mode)
        std::snprintf(value, sizeof value, "%d/%d", eng.song_pos + 1, eng.song_len);
    else
        std::snprintf(value, sizeof value, "OFF");
    draw_row(266, "SONG", value, eng.song_mode ? MINT : INK);
}

void draw_muted_count(void) {
    int n = 0;
    for (int p = 0; p < N_PADS; p++) n += eng.mute[p] != 0;
    if (n == 0) return;
    char line[48];
    std::snprintf(line, sizeof line, "%d MUTED", n);
    text(482, 284, 1, RED, line);
}

// Beside the muted count, only while the pattern carries effect moves: lit
// while the step now playing has one.
void draw_fx_moves(void) {
    if (!engine_fx_moves()) return;
    int now = eng.playing && eng.step >= 0 && eng.step < N_STEPS && eng.work.fx_move[eng.step].fx != 0;
    text(609 - 6 * chars("FX MOVES"), 284, 1, now ? MINT : MUTED, "FX MOVES");
}

// Peak hold with a 0.9-per-frame fall, so single loud buffers stay readable.
void draw_meter(void) {
    engine_lock();
    float peak = eng.peak;
    eng.peak = 0.0f;
    engine_unlock();
    shown = peak > shown ? peak : shown * 0.9f;
    float level = shown < METER_TOP ? shown : METER_TOP;
    int w = static_cast<int>(level / METER_TOP * METER_W);
    text(482, 302, 1, MUTED, "OUT");
    fill(506, 302, METER_W, 7, BG);
    fill(506, 302, w, 7, shown <= 1.0f ? MINT : RED);
    fill(591, 300, 1, 11, DIM);  // full scale: 1.0 of 1.2 across 102 pixels
}

void draw_menu_box(void) {
    fill(MENU_X, MENU_Y, MENU_W, MENU_H, BG);
    text(MENU_X + 40, MENU_Y + 4, 2, INK, "MENU");
    text(MENU_X + 51, MENU_Y + 20, 1, MUTED, "HELP");
}

void draw_panel(void) {
    fill(470, 56, 150, 320, PANEL);
    draw_effect();
    draw_tempo();
    draw_swing();
    draw_rows();
    draw_muted_count();
    draw_fx_moves();
    draw_meter();
    draw_menu_box();
}

// ---- track area ------------------------------------------------------------

// What the 16 cells of the shown bar hold in the FM-1 view: the note starting
// there (0 for none) and whether an earlier note is still sounding.
struct FmBar {
    int note[16];
    int tie[16];
};

FmBar fm_bar(int b) {
    FmBar bar{};
    int loop = eng.work.len < N_STEPS ? eng.work.len : N_STEPS;
    for (int j = 0; j < loop; j++) {
        for (const FmNote& e : eng.work.fm_grid[j]) {
            if (!e.note || !e.len) continue;
            if (j / 16 == b && !bar.note[j % 16]) bar.note[j % 16] = e.note;
            // A note may run past the loop's end and carry on at its start.
            for (int l = 1; l < e.len; l++) {
                int m = (j + l) % loop;
                if (m / 16 == b) bar.tie[m % 16] = 1;
            }
        }
    }
    return bar;
}

void draw_track_title(int b, int bars) {
    char title[24];
    if (fm_sel) {
        const char* muted = eng.fm_mute ? " (MUTED)" : "";
        if (eng.fm_dest < 0)
            std::snprintf(title, sizeof title, "FM-1%s", muted);
        else
            std::snprintf(title, sizeof title, "KEYS %c%d%s", eng.fm_dest > 7 ? 'B' : 'A', eng.fm_dest % 8 + 1, muted);
    } else {
        std::snprintf(title, sizeof title, "%.*s", static_cast<int>(sizeof eng.pads[0].name), eng.pads[selected].name);
    }
    char line[48];
    // A loop has at most four bars; saying so keeps the line's length in sight.
    std::snprintf(line, sizeof line, "%s  BAR %d/%d", title, (b & 3) + 1, bars & 7);
    text(20, 398, 1, fm_sel ? MINT : MUTED, line);
    // A track of its own length or speed, or a pattern with FREE, says so after it.
    const Pattern& p = eng.work;
    if (fm_sel || !(p.track_len[selected] || p.track_speed[selected] || p.free)) return;
    char own[48];
    std::snprintf(own, sizeof own, "%d STEPS  SPEED %s%s", track_length(p, selected),
                  track_speed_name(track_speed(p, selected)), p.free ? "  FREE" : "");
    text(20 + 6 * chars(line) + 12, 398, 1, INK, own);
}

int cell_x(int k) { return 19 + 38 * k; }

void draw_cell_texts(int k, int set, int note) {
    int x = cell_x(k);
    char line[48];
    if (fm_sel && set) {
        std::snprintf(line, sizeof line, "%s%d", NN[note % 12], note / 12 - 1);
        text(x + 4, 427, 1, BG, line);
    }
    if (k % 4 == 0) {
        std::snprintf(line, sizeof line, "%d", k / 4 + 1);
        text(x + 4, 415, 1, set ? BG : MUTED, line);
    }
}

// In step edit the button under each cell of the current bank's half toggles it.
void draw_cell_button(int k, int set) {
    if (k / 8 != bank) return;
    int x = cell_x(k);
    const char* label = SLOT_LABEL[k % 8];
    outline(x, 411, 38, 28, INK);
    text(x + 1 + (37 - 6 * chars(label)) / 2, 422, 1, set ? BG : INK, label);
}

// The step's timing marks, each kind in a place of its own along the foot of
// the cell: chance, condition, ratchet hits, nudge late or early.
void draw_cell_marks(int x, const StepDetail& d, int colour) {
    if (step_chance(d) < STEP_CHANCE_MAX) text(x + 3, 430, 1, colour, "%");
    if (step_cond_b(d) > 1) text(x + 11, 430, 1, colour, ":");
    char hits[2] = {static_cast<char>('0' + step_ratchet(d)), '\0'};
    if (step_ratchet(d) > 1) text(x + 19, 430, 1, colour, hits);
    if (d.nudge != 0) text(x + 27, 430, 1, colour, d.nudge > 0 ? ">" : "<");
}

// A step beyond the track's own length: dimmed, with no button in step edit,
// where pressing it does nothing.
void draw_beyond_cell(int k, int set, int step_edit) {
    int x = cell_x(k);
    fill(x + 1, 412, 36, 26, beyond_colour(mix(PANEL, BG, 0.5f), set));
    if (step_edit || k % 4 != 0) return;
    char beat[4];
    std::snprintf(beat, sizeof beat, "%d", k / 4 + 1);
    text(x + 4, 415, 1, DIM, beat);
}

void draw_cells(int b, int step_edit) {
    FmBar bar{};
    if (fm_sel) bar = fm_bar(b);
    int tie_colour = mix(PANEL, MINT, 0.35f);
    int n = fm_sel ? N_STEPS : track_length(eng.work, selected);
    int at = fm_sel ? (eng.playing ? eng.step : -1) : track_playing_step(selected);
    for (int k = 0; k < 16; k++) {
        int x = cell_x(k);
        if (16 * b + k >= n) {
            draw_beyond_cell(k, eng.work.grid[selected][16 * b + k] != 0, step_edit);
            continue;
        }
        int set = fm_sel ? bar.note[k] != 0 : eng.work.grid[selected][16 * b + k] != 0;
        int colour = set ? MINT : fm_sel && bar.tie[k] ? tie_colour : k % 4 == 0 ? DIM : PANEL;
        // A pad step's velocity and accent as in the strips, at the cell's size.
        StepDetail d = !fm_sel && set ? eng.work.detail[selected][16 * b + k] : StepDetail{};
        int lit = lit_rows(d, 26);
        if (accented(d)) colour = RED;
        if (lit < 26) fill(x + 1, 412, 36, 26 - lit, k % 4 == 0 ? DIM : PANEL);
        fill(x + 1, 438 - lit, 36, lit, colour);
        if (16 * b + k == at) {
            outline(x - 1, 410, 40, 30, RED);
            outline(x, 411, 38, 28, RED);
        }
        if (set && timing_marked(d)) draw_cell_marks(x, d, lit >= 8 ? BG : INK);
        // A step that locks some of the pad's sound: a square in the top right
        // corner, where nothing else is drawn, dark where its middle row is lit.
        if (set && step_locked(d)) fill(x + 31, 414, 3, 3, 438 - lit <= 415 ? BG : INK);
        // The cell's text is dark where it lies on the lit part.
        if (step_edit)
            draw_cell_button(k, set && 438 - lit <= 422);
        else
            draw_cell_texts(k, set && 438 - lit <= 415, bar.note[k]);
        // After a track's own last step, a bar down the gap to the next cell.
        if (!fm_sel && eng.work.track_len[selected] && 16 * b + k == n - 1) fill(x + 37, 406, 2, 38, INK);
    }
}

// A loop shorter than a bar has no whole bars, so no marks.
void draw_bar_marks(int b, int bars) {
    for (int j = 0; j < bars; j++) fill(20 + 14 * j, 450, 10, 4, j == b ? RED : DIM);
}

void draw_track(void) {
    int bars = edit_bars();
    if (edit_bar >= bars) edit_bar = 0;  // the loop was shortened below it
    int step_edit = held[BTN_R2] && !held[BTN_R1];
    int b = step_edit ? edit_bar : fm_sel ? playing_bar() : track_bar(selected);
    draw_track_title(b, bars);
    if (!step_edit) text(525, 398, 1, MUTED, bank == 0 ? "BANK A - L1 FOR B" : "BANK B - L1 FOR A");
    draw_cells(b, step_edit);
    if (step_edit) text(324, 398, 1, INK, "STEP EDIT - L2 NEXT BAR");
    draw_bar_marks(b, bars);
}

}  // namespace

// What an open overlay's panel hides is left out: the overlays come next.
void draw_main(void) {
    if (!ren) return;
    batch_begin();
    cover_overlays();
    fill(0, 0, 640, 480, BG);
    draw_header();
    draw_pads();
    draw_panel();
    draw_track();
    uncover();
    batch_end();
}
