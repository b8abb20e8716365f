// browser.cpp — the pad sheet's sample list. Only opening and closing the sheet
// work yet: no folder is listed.
#include "main/ui.h"

void open_sheet(int pad) {
    browse_pad = pad;
    pad_tab = 0;
    cursor = 0;
}

void sample_list_press(int b) {
    if (b == BTN_B || b == BTN_MENU) browse_pad = -1;
}
