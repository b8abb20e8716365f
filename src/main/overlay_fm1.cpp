// overlay_fm1.cpp — the FM-1 panel: the link's state, the ten settings and
// commands of the FM-1, and a status line for the running take or the row's hint.
#include <cmath>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int fm_open;  // start values: the overlay table's and reset_fm1_panel
int fm_row;
int fm_pad;
int fm_loop_take;

void reset_fm1_panel(void) { fm_row = fm_pad = fm_loop_take = 0; }

static const char* const ROW[N_FM_ROWS] = {
    "RECORD ONTO PAD", "REC FREE", "REC THE LOOP", "KEYS PLAY", "SOUND",
    "IN LEVEL", "PO SYNC", "TRACK MUTE", "CLEAR THE TRACK", "MIDI CHANNEL",
};

// Indexed by the engine's `route` and `po_sync`, which are kept within 0..2.
static const char* const ROUTE_NAME[3] = {"EACH ITS OWN", "ALL ON THE FLIP", "ALL ON THE FM-1"};
static const char* const PO_NAME[3] = {"OFF", "2 A BEAT", "4 A BEAT"};
static const char* const SOUND_HINT[3] = {
    "FLIP ON ITS SPEAKER, FM-1 ON ITS JACK",
    "THE FM-1 COMES IN AND GOES THROUGH THE FLIP'S FX",
    "THE FLIP PLAYS OUT OF THE FM-1'S JACK",
};

static char bank_letter(int pad) { return pad > 7 ? 'B' : 'A'; }

// What the cursor row does under the current routing; empty for rows that say
// it in their label.
static const char* row_hint(int row) {
    switch (row) {
    case FM_KEYS:
        return eng.fm_dest < 0 ? "THE KEYS AND THE TRACK PLAY THE FM-1"
                               : "THE KEYS PLAY THE PAD IN TUNE: C4 = AS RECORDED";
    case FM_SOUND:
        return SOUND_HINT[eng.route];
    case FM_IN_LEVEL:
        return eng.route == 1 ? "HOW LOUD THE FM-1 COMES IN ON THE FLIP" : "FOR SOUND: ALL ON THE FLIP";
    case FM_PO_SYNC:
        // The pulses need the Flip's jack, which this routing gives to the FM-1.
        return eng.route == 2 ? "NOT WITH SOUND: ALL ON THE FM-1"
                              : "PO IN SY4 ON THE FLIP'S JACK: PULSES LEFT, SOUND RIGHT";
    default:
        return "";
    }
}

void draw_fm1_panel(const Fm1Status& st) {
    fill_panel(FM1_PANEL);
    text(80, 52, 2, INK, "FM-1");
    if (st.connected) {
        text(454, 52, 2, MINT, "CONNECTED");
    } else {
        text(454, 52, 2, RED, "NOT FOUND");
        text(80, 76, 1, MUTED, "PLUG IT IN THE BACK USB-C (THE FRONT ONE ONLY CHARGES)");
    }

    int taking = take_running(st.rec_state);
    int bars = eng.work.len / 16;
    const Line value[N_FM_ROWS] = {
        line("< %c%d %.8s >", bank_letter(fm_pad), fm_pad % 8 + 1, eng.pads[fm_pad].name),
        // A free take is stopped with A; a loop take stops by itself.
        line("%s", taking && !fm_loop_take ? "A STOP" : "A START"),
        line("%d BAR%s", bars, eng.work.len > 16 ? "S" : ""),
        eng.fm_dest < 0 ? line("< FM-1 SYNTH >")
                        : line("< PAD %c%d %.8s >", bank_letter(eng.fm_dest), eng.fm_dest % 8 + 1,
                               eng.pads[eng.fm_dest].name),
        line("< %s >", ROUTE_NAME[eng.route]),
        line("< %d%% >", static_cast<int>(std::lroundf(eng.in_gain * 100))),
        line("< %s >", PO_NAME[eng.po_sync]),
        line("%s", eng.fm_mute ? "ON" : "OFF"),
        Line{},
        line("< %d >", eng.fm_ch + 1),
    };
    for (int j = 0; j < N_FM_ROWS; j++) overlay_row(94 + 28 * j, ROW[j], value[j].s, j == fm_row);

    if (taking) {
        Line status = st.rec_state == Take::WAITING
                          ? line("WAITING FOR THE TOP OF THE LOOP")
                          : line("RECORDING %.1f S%s", st.rec_seconds, fm_loop_take ? "" : "  - A TO STOP");
        text(86, 378, 2, st.ticks / 300 % 2 ? RED : INK, status.s);
        float level = std::fmin(st.rec_level, 1.0f);
        fill(86, 402, 468, 8, BG);
        // Above 0.95 the take is about to clip. SDL draws an empty rectangle as
        // a one-pixel column, so silence skips the bar.
        int w = static_cast<int>(level * 468);
        if (w > 0) fill(86, 402, w, 8, level > 0.95f ? RED : MINT);
    } else if (fm_msg[0]) {
        text(86, 378, 1, MINT, fm_msg);
    } else {
        text(86, 378, 1, MUTED, row_hint(fm_row));
    }
    text(80, 420, 1, MUTED, "UP/DN ROW  </> CHANGE  A DO  X HEAR PAD  START PLAY  B CLOSE");
}
