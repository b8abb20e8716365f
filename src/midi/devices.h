// devices.h — MIDI controllers on USB: every sound card but the FM-1 that has a
// raw MIDI device, up to four at once, each in a slot 0..3 for as long as it is
// plugged in. One reader thread "devices" finds them (a search of the card list
// every 1.5 s, as the FM-1's link searches), decodes what they send and hands it
// to the handler; the clock sender writes to them through midi_devices_send.
//
// Rules: midi_devices_start and midi_devices_stop are called once each, by the
// main thread, without the engine lock (the handler takes it). The handler runs
// on the reader thread. midi_devices_send never blocks, never allocates and
// never takes a lock, so it may be called from any thread, the engine lock held
// or not. midi_devices_follow and midi_devices_followed read or write one atomic.
// Each device's coming and going is one line on standard error:
// "midi: NAME on PATH" and "midi: NAME unplugged".
#pragma once

#include <cstdint>

#include "midi/midi_decode.h"

constexpr int MIDI_DEVICES = 4;

// One message from the device in `slot`: a channel message (status, data 1,
// data 2 or 0), or a clock, start, continue or stop byte (status alone). t_ms is
// when its bytes were read, in milliseconds on CLOCK_MONOTONIC, as the bridge
// stamps its datagrams.
typedef void (*MidiDeviceHandler)(int slot, int status, int d1, int d2, double t_ms);

void midi_devices_start(MidiDeviceHandler handler);
void midi_devices_stop(void);
// 1 while a device is open in `slot`.
int midi_devices_connected(int slot);

// Writes `count` bytes to the device in `slot` with one write. Returns how many
// it took: 0 when it could take none now (full, or interrupted), `count` when the
// slot is empty or out of range, or is the followed device (a clock source is
// not sent its own clock back), or when the device is gone (its descriptor is
// then dropped, as an unplug would).
int midi_devices_send(int slot, const uint8_t* bytes, int count);

// The slot whose clock the groovebox follows, -1 for none. The handler that
// chooses it sets it; the sender skips it.
void midi_devices_follow(int slot);
int midi_devices_followed(void);

// What the reader does with bytes read from `slot` at t_ms, a pure function of
// `dec` and the bytes: each channel message `dec` completes, and each clock,
// start, continue and stop byte where it stands (it may sit inside a message
// without disturbing it), goes to `handler`. The other real-time bytes and
// system exclusive go nowhere.
void midi_devices_decode(MidiDecoder* dec, int slot, const uint8_t* bytes, int n, double t_ms,
                         MidiDeviceHandler handler);
