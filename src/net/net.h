// net.h — the network MIDI bridge: found by a UDP question, kept alive, relaying
// MIDI clock and notes. The handler given to net_start runs on the bridge thread
// and takes the engine lock itself.
#pragma once

#include <cstdint>

typedef void (*NetHandler)(const uint8_t* msg, int len);

void net_start(NetHandler handler);
void net_stop(void);
int net_connected(void);
