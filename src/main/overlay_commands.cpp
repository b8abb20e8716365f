// overlay_commands.cpp — the commands of the pad sheet's edit tab, the song and
// the FM-1 panel. Only closing them works yet.
#include "main/ui.h"

void sheet_edit_press(int b) {
    if (b == BTN_B || b == BTN_MENU) browse_pad = -1;
}

void song_press(int b) {
    if (b == BTN_SELECT) sel_used = 1;
    if (b == BTN_B || b == BTN_MENU || b == BTN_SELECT) song_open = 0;
}

void fm_panel_press(int b) {
    if (b == BTN_SELECT) sel_used = 1;
    if (b == BTN_B || b == BTN_MENU || b == BTN_SELECT) fm_open = 0;
}
