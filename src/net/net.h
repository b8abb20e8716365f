// net.h — the network MIDI bridge: found by a UDP question, kept alive, relaying
// MIDI clock, start, stop and notes to the groovebox.
//
// Rules: net_start and net_stop are called once each, by the main thread, without
// the engine lock. The handler runs on the bridge's reader thread "net", once per
// decoded message, and takes the engine lock itself; it gets the time the datagram
// arrived in milliseconds on CLOCK_MONOTONIC (the kernel's receive stamp when it
// gives one, else the time it was read), taken before it waits for the lock.
// net_connected reads one atomic and may be called from any thread.
// Nothing is ever sent but the question "MIYOO?".
#pragma once

typedef void (*NetHandler)(int status, int d1, int d2, double t_ms);

// Where the question goes while no bridge is known is read from TUMBLE_BRIDGE
// ("HOST:PORT", default "255.255.255.255:5999") when net_start runs. A value that
// does not read as an IPv4 address and a port prints "net: bad TUMBLE_BRIDGE" and
// the link stays off: no socket, no thread, nothing sent.
void net_start(NetHandler handler);
void net_stop(void);
int net_connected(void);
