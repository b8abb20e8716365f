// slots.cpp — the eight numbered project slots. Only closing the overlay works
// yet: the slots are not read or written.
#include "main/ui.h"

void read_slots(void) {}

void projects(int b) {
    if (b == BTN_B || b == BTN_START || b == BTN_MENU) proj_open = 0;
}
