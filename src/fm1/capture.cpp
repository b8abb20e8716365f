// capture.cpp — the FM-1's audio: monitoring and takes. Not built yet: the
// capture device never opens.
#include "fm1/fm1.h"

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
int fm1_rec_save(const char*) { return 0; }
