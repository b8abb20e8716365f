// midi_decode.h — the MIDI byte decoder: a pure function of a small state and one
// byte at a time, so it is tested with tables of bytes and needs no device.
//
// It keeps running status, lets real-time bytes (0xF8..0xFF) pass without
// disturbing a message in progress, swallows system exclusive, and treats the
// system common bytes (0xF1..0xF6) as the end of running status. It allocates
// nothing and touches nothing but its state.
#pragma once

#include <cstdint>

#include "engine/midi_bytes.h"

struct MidiDecoder {
    int in_sysex;  // inside 0xF0 .. 0xF7
    int status;    // running status, 0 = none
    int need;      // data bytes the status takes: 1 or 2
    int got;       // data bytes collected so far
    int d[2];
};

// Feeds one byte. When it completes a channel message, writes status, data 1 and
// data 2 (0 for one-byte messages) to out and returns 1; otherwise returns 0.
// A zeroed MidiDecoder is the state before the first byte.
int midi_decode(MidiDecoder* m, uint8_t b, int out[3]);
