// midi_bytes.h — the MIDI status bytes by name, and the few tests of a byte that
// everything here making or reading MIDI shares: the engine's clock and sender,
// the FM-1's track, the decoders, and the handlers of the FM-1, the bridge and
// the controllers. It is the engine's, below every module that speaks MIDI, so
// each of them can use it; it holds nothing but constants and constexpr tests.
#pragma once

// Channel messages: the kind in the high nibble, the channel in the low one.
constexpr int MIDI_NOTE_OFF = 0x80;
constexpr int MIDI_NOTE_ON = 0x90;  // with velocity 0, a note-off
constexpr int MIDI_PROGRAM = 0xC0;  // program change
constexpr int MIDI_PRESSURE = 0xD0;  // channel pressure
// Notes 36..51 are the pads 1..16, as a pad controller's first bank starts on
// the kick drum's note, 36; drums are customarily on channel 10 (9 in the byte).
constexpr int MIDI_FIRST_PAD_NOTE = 36;
constexpr int MIDI_DRUM_CHANNEL = 9;
// System exclusive runs from its start to its end byte; 0xF1..0xF6 between them
// are the system common messages.
constexpr int MIDI_SYSEX = 0xF0;
constexpr int MIDI_SYSEX_END = 0xF7;
// Real-time bytes, 0xF8..0xFF: a message of one byte each, which may come between
// any two bytes of another message.
constexpr int MIDI_CLOCK = 0xF8;  // 24 a beat
constexpr int MIDI_START = 0xFA;
constexpr int MIDI_CONTINUE = 0xFB;
constexpr int MIDI_STOP = 0xFC;

constexpr bool midi_status_byte(int b) { return b >= 0x80; }
constexpr int midi_kind(int status) { return status & 0xF0; }
constexpr bool midi_real_time(int b) { return b >= MIDI_CLOCK; }
// Clock, start, continue and stop: the real-time bytes that carry the beat, the
// only ones followed and the only ones the other MIDI devices are sent.
constexpr bool midi_beat_byte(int b) {
    return b == MIDI_CLOCK || b == MIDI_START || b == MIDI_CONTINUE || b == MIDI_STOP;
}
// Data bytes that follow channel status `status`: 1 for program change and
// channel pressure, 2 for the other channel messages.
constexpr int midi_data_len(int status) {
    return midi_kind(status) == MIDI_PROGRAM || midi_kind(status) == MIDI_PRESSURE ? 1 : 2;
}
