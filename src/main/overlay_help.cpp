// overlay_help.cpp — the help pages: seven pages of controls and what they do.
#include <cstring>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"

int help_open;  // start value: the overlay table's

// Draws one page of a fixed table of controls, with no state of its own beyond the page number it
// reads from help_open. The overlay table in overlays.cpp reaches it through a function pointer,
// and only while the help is open. The titles and the rows are two parallel arrays indexed by the
// same page number, so a page added, removed or moved in one has to change in the other and in the
// page count.
constexpr int PAGES = 7;
// Slots per page; a page's own lines end at its first slot without a left text,
// and no page has more than 12 rows (checked below), so every page ends inside
// its slots.
constexpr int SLOTS = 13;

// The effect pages open with rows made from the effect table, in the order of
// the effects' numbers: the name, then "X ..  Y .." of its help labels. So many
// on each page; every effect but NO FX has one.
constexpr int FX_ROWS[PAGES] = {0, 0, 0, 9, 5, 7, 0};

struct HelpLine {
    const char* left;   // the control
    // Must be set wherever the left text is: the drawing loop tests only the left one, then takes
    // the length of this one.
    const char* right;  // what it does
};

static const char* const HELP_TITLE[PAGES] = {
    "PLAY", "R1 + ...", "STICKS AND PADS", "EFFECTS (LEFT STICK)", "MORE EFFECTS",
    "EVEN MORE EFFECTS", "FM-1 (BACK USB-C)",
};

// Each page's own lines. The effect pages add theirs after the effects' rows.
constexpr HelpLine HELP[PAGES][SLOTS] = {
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
        {"R3", "TRACK: LENGTH, SPEED, FREE"},
        {"TRACK SHEET: FILL", "HITS SPREAD EVEN, ROTATE"},
        {"START, THEN L1", "STEMS: A FILE PER PAD"},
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
        {"PAD SHEET: L3", "FILE: NORMALISE, FADE, TRIM"},
        {"FILE: A / Y", "A NEW FILE ON THE PAD / UNDO"},
        {"EDIT: CHOP BY MARKERS", "SLICES AT ITS MARKERS"},
    },
    {
        {"LET GO", "BACK TO CLEAN"},
        {"PAD SHEET: R3", "SOUND TAB AND BACK"},
        {"SOUND: < > L2 R2", "SHAPE IT, HEARD AT ONCE"},
        {"SOUND: Y", "THE SETTING'S DEFAULT"},
        {"REC ON + SOUND TAB", "CHANGES LOCK THE STEPS"},
        {"STEP SHEET: L3 / R3", "LOCKS: CUTOFF, DECAY..."},
        {"PAD SHEET EDIT: START", "CHOKE GROUP NONE, 1-4"},
    },
    {
        {"PAD SHEET EDIT: Y", "THE LOOP WITH FX ON A PAD"},
        {"R1 + START, THEN Y", "BOUNCE TO THE CARD"},
        {"R1 + START, THEN R1", "THE SONG AS A MIDI FILE"},
        {"REC ON + LEFT STICK", "MOVES GO IN THE LOOP"},
        {"R1 + L3", "CLEAR THE FX MOVES"},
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

// Slots left out of a page's list are zero: a null left text ends it too.
constexpr int own_lines(int p) {
    int n = 0;
    while (n < SLOTS && HELP[p][n].left && HELP[p][n].left[0]) n++;
    return n;
}

// The number of the first effect on page p.
constexpr int first_fx(int p) {
    int fx = 1;
    for (int q = 0; q < p; q++) fx += FX_ROWS[q];
    return fx;
}

constexpr int pages_fit(void) {
    for (int p = 0; p < PAGES; p++)
        if (FX_ROWS[p] + own_lines(p) > SLOTS - 1) return 0;
    return 1;
}

static_assert(first_fx(PAGES) == N_FX, "the effect pages give every effect of the table one row");
static_assert(pages_fit(), "a help page holds 12 rows: move a row to another page");

static void help_row(int i, const char* left, const char* right) {
    int y = 82 + 30 * i;
    // Every second row on a darker stripe, so the eye can follow a row across.
    if (i % 2) fill(40, y - 8, 560, 30, BG);
    text(50, y, 2, INK, left);
    text(592 - 12 * static_cast<int>(std::strlen(right)), y, 2, MUTED, right);
}

void draw_help(void) {
    int p = help_open;
    fill_panel(HELP_PANEL);
    text(50, 46, 2, INK, line("%d/%d  %s", p + 1, PAGES, HELP_TITLE[p]).s);
    for (int i = 0, fx = first_fx(p); i < FX_ROWS[p]; i++, fx++)
        help_row(i, fx_name(fx), line("X %s  Y %s", fx_help(fx, 0), fx_help(fx, 1)).s);
    for (int i = 0; i < own_lines(p); i++) help_row(FX_ROWS[p] + i, HELP[p][i].left, HELP[p][i].right);
    text(50, 430, 1, MUTED, "< > PAGE    B / MENU CLOSE    START SAVE AND QUIT");
}
