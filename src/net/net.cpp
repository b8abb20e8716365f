// net.cpp — the network MIDI bridge. Not built yet: no socket is opened and
// nothing is ever sent, so no bridge is found.
#include "net/net.h"

void net_start(NetHandler) {}
void net_stop(void) {}
int net_connected(void) { return 0; }
