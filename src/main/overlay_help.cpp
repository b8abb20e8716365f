// overlay_help.cpp — the help pages: seven pages of controls and what they do.
#include <cstring>

#include "main/draw.h"
#include "main/overlay.h"

int help_open;  // start value: the overlay table's

constexpr int PAGES = 7;
// Slots per page; a page ends at its first slot without a left text, and no page
// has more than 12 rows, so every page ends inside its slots.
constexpr int SLOTS = 13;

struct HelpLine {
    const char* left;   // the control
    const char* right;  // what it does
};

static const char* const HELP_TITLE[PAGES] = {
    "PLAY", "R1 + ...", "STICKS AND PADS", "EFFECTS (LEFT STICK)", "MORE EFFECTS",
    "EVEN MORE EFFECTS", "FM-1 (BACK USB-C)",
};

static const HelpLine HELP[PAGES][SLOTS] = {
    {
        {"D-PAD  A B X Y", "PLAY PADS"},
        {"L1", "SWITCH BANK A / B"},
        {"L1 + PAD", "MUTE THE PAD"},
        {"L2 + PAD", "ROLL WHILE HELD"},
        {"R2 + PAD", "STEP EDIT THE LAST PAD"},
        {"R2 + L2", "STEP EDIT: NEXT BAR"},
        {"START", "PLAY / STOP"},
        {"SELECT", "RECORD ON / OFF"},
        {"SELECT + PAD", "PAD SHEET: SAMPLE, EDIT"},
        {"SELECT + L1/R1", "PATTERN A-H"},
        {"SELECT + START", "SONG: CHAIN PATTERNS"},
        {"R2 + R1", "STEP SHEET: VELOCITY, CHANCE"},
    },
    {
        {"< >", "CHANGE EFFECT"},
        {"UP / DOWN", "TEMPO"},
        {"L1", "SWING 50-71%"},
        {"L2 / R2", "LOOP 1 BAR LESS / MORE"},
        {"SELECT", "METRONOME"},
        {"START", "PROJECTS: SAVE / LOAD"},
        {"Y / A", "UNDO / REDO"},
        {"B", "CLEAR THE LAST PAD"},
        {"X", "CLEAR, X2 EMPTY, X3+ KIT"},
    },
    {
        {"LEFT STICK", "PLAY THE EFFECT"},
        {"L3 (PRESS IT)", "HOLD THE EFFECT / LET GO"},
        {"RIGHT STICK < >", "BEND THE PITCH"},
        {"RIGHT STICK UP", "SPACE: REVERB"},
        {"RIGHT STICK DOWN", "BRAKE: TAPE STOP"},
        {"R3 (PRESS IT)", "HOLD THE RIGHT STICK"},
        {"PAD SHEET L1/R1", "SAMPLE LIST / EDIT"},
        {"SAMPLE: A", "OPEN FOLDER / SET"},
        {"SAMPLE: Y", "UP ONE FOLDER"},
        {"EDIT: < > L2 R2", "CHANGE THE VALUE"},
        {"EDIT: CHOP", "SLICES ONTO THE PADS"},
    },
    {
        {"DJ FILTER", "X LOW < > HIGH  Y RESO"},
        {"LOWPASS", "X CUTOFF  Y RESO"},
        {"HIGHPASS", "X CUTOFF  Y RESO"},
        {"WOBBLE", "X DEPTH  Y SPEED"},
        {"DELAY", "X SEND  Y TIME"},
        {"STUTTER", "X LENGTH  Y MIX"},
        {"CRUSH", "X AMOUNT  Y BITS/RATE"},
        {"TAPE", "X WOW  Y DRIVE"},
        {"PHASER", "X DEPTH  Y SPEED"},
    },
    {
        {"FLANGER", "X DEPTH  Y FEEDBACK"},
        {"RING MOD", "X MIX  Y PITCH"},
        {"GATE", "X DEPTH  Y DIVISION"},
        {"REVERSE", "X MIX  Y LENGTH"},
        {"VINYL", "X AMOUNT  Y AGE"},
        {"LET GO", "BACK TO CLEAN"},
    },
    {
        {"PUMP", "X DEPTH  Y 1/4 - 1/8"},
        {"ISOLATOR", "X KILL LOW < > HIGH  Y MID"},
        {"RADIO", "X NARROW  Y DRIVE"},
        {"DRIVE", "X DRIVE  Y TONE"},
        {"CHORUS", "X MIX  Y SPEED"},
        {"RESONATOR", "X AMOUNT  Y NOTE"},
        {"PITCH SHIFT", "X MIX  Y -12 TO +12"},
        {"PAD SHEET EDIT: Y", "THE LOOP WITH FX ON A PAD"},
        {"R1 + START, THEN Y", "BOUNCE TO THE CARD"},
        {"REC ON + LEFT STICK", "MOVES GO IN THE LOOP"},
        {"R1 + L3", "CLEAR THE FX MOVES"},
        {"PAD SHEET EDIT: START", "CHOKE GROUP NONE, 1-4"},
    },
    {
        {"PLUG IT IN", "BACK USB-C, NOT THE FRONT"},
        {"START", "THE FM-1 FOLLOWS THE TEMPO"},
        {"REC ON + FM-1 KEYS", "THEY GO IN THE LOOP"},
        {"PLAY ITS KEYS", "ITS TRACK SHOWS BELOW"},
        {"R2 + PAD", "STEP: LAST NOTE / EMPTY"},
        {"R1 + B", "CLEAR THE FM-1 TRACK"},
        {"SELECT + R2", "FM-1 PANEL"},
        {"PANEL: REC FREE", "SAMPLE WHAT YOU PLAY"},
        {"PANEL: REC THE LOOP", "A LOOP IN TIME ON A PAD"},
        {"PANEL: KEYS PLAY", "A PAD IN TUNE ON ITS KEYS"},
        {"PANEL: SOUND", "ALL ON THE FLIP OR FM-1"},
        {"PANEL: PO SYNC", "A POCKET OPERATOR FOLLOWS"},
    },
};

void draw_help(void) {
    int p = help_open;
    fill_panel(HELP_PANEL);
    text(50, 46, 2, INK, line("%d/%d  %s", p + 1, PAGES, HELP_TITLE[p]).s);
    // Slots left out of a page's list are zero: a null left text ends it too.
    for (int i = 0; i < SLOTS && HELP[p][i].left && HELP[p][i].left[0]; i++) {
        int y = 82 + 30 * i;
        // Every second row on a darker stripe, so the eye can follow a row across.
        if (i % 2) fill(40, y - 8, 560, 30, BG);
        text(50, y, 2, INK, HELP[p][i].left);
        const char* right = HELP[p][i].right;
        text(592 - 12 * static_cast<int>(std::strlen(right)), y, 2, MUTED, right);
    }
    text(50, 430, 1, MUTED, "< > PAGE    B / MENU CLOSE    START SAVE AND QUIT");
}
