// fm1.cpp — the FM-1 link. Not built yet: the FM-1 is never found, so nothing is
// sent or captured and every request to use it fails.
#include "fm1/fm1.h"

void fm1_start(Fm1Handler) {}
void fm1_stop(void) {}
int fm1_connected(void) { return 0; }
void fm1_send(const uint8_t*, int) {}

float fm1_pull(void) { return 0; }
int fm1_monitoring(void) { return 0; }
int fm1_monitor(int) { return 0; }
void fm1_capture_lost(int) {}
int fm1_rec_state(void) { return 0; }
float fm1_rec_seconds(void) { return 0; }
float fm1_rec_level(void) { return 0; }
int fm1_rec_start(int, double) { return 0; }
void fm1_rec_stop(void) {}
void fm1_rec_cancel(void) {}
