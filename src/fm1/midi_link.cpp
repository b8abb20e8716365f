// midi_link.cpp — the FM-1's raw MIDI device. Not built yet: the FM-1 is never
// found, so nothing is sent.
#include "fm1/fm1.h"

void fm1_start(Fm1Handler) {}
void fm1_stop(void) {}
int fm1_connected(void) { return 0; }
void fm1_send(const uint8_t*, int) {}
