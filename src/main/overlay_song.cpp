// overlay_song.cpp — the song editor: up to 32 parts, each a pattern letter, in
// eight columns and four rows, with a "+" cell where the next part goes.
#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"

int song_open;  // start values: the overlay table's and reset_song
int song_cursor;

void reset_song(void) { song_cursor = 0; }

void draw_song(void) {
    fill_panel(SONG_PANEL);
    text(50, 56, 2, INK, line("SONG  %d PART%s", eng.song_len, eng.song_len > 1 ? "S" : "").s);
    // Both end at x 594.
    if (eng.song_mode)
        text(508, 56, 2, MINT, "MODE ON");
    else
        text(496, 56, 2, MUTED, "MODE OFF");

    for (int j = 0; j < SONG_MAX; j++) {
        int x = 50 + 68 * (j % 8);
        int y = 96 + 62 * (j / 8);
        if (j < eng.song_len) {
            int at = j == song_cursor;
            fill(x, y, 60, 50, at ? RED : PAD);
            text(x + 21, y + 14, 3, INK, line("%c", 'A' + eng.song[j]).s);
            text(x + 4, y + 4, 1, at ? INK : MUTED, line("%d", j + 1).s);
            if (eng.song_mode && eng.playing && j == eng.song_pos) fill(x, y + 46, 60, 4, MINT);
        } else if (j == eng.song_len) {
            outline(x, y, 60, 50, DIM);
            text(x + 25, y + 18, 2, DIM, "+");
        }
    }
    text(50, 414, 1, MUTED, "< > PART   UP/DN PATTERN   A ADD AFTER   X REMOVE");
    text(50, 428, 1, MUTED, "Y SONG MODE ON/OFF   START PLAY   B CLOSE");
}
