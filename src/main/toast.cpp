// toast.cpp — what the program tells the user in words: the toast over the
// screen, and the FM-1 panel's line about the last take. Its text, how long it
// stays and its drawing are all here.
#include <cstdio>
#include <cstring>

#include "main/draw.h"
#include "main/ui.h"

constexpr int TOAST_FRAMES = 90;

char toast[48];
int toast_frames;
char fm_msg[48];

void say(const char* msg) {
    std::snprintf(toast, sizeof toast, "%s", msg);
    toast_frames = TOAST_FRAMES;
}

// Counted down as it is drawn: every frame draws it once, the frames of a
// running bounce too, so a toast stays for its frames whatever the loop does.
void draw_toast(void) {
    if (toast_frames <= 0) return;
    toast_frames--;
    int w = 12 * static_cast<int>(std::strlen(toast)) + 22;
    int x = (640 - w) / 2;
    batch_begin();
    fill(x, 200, w, 34, INK);
    text(x + 12, 210, 2, BG, toast);
    batch_end();
}

void reset_toast(void) {
    std::memset(toast, 0, sizeof toast);
    toast_frames = 0;
    std::memset(fm_msg, 0, sizeof fm_msg);
}
