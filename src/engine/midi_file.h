// midi_file.h — the Standard MIDI File writer (midi_file.cpp): a pure function
// of the notes, in ticks, to the file's bytes. The MIDI file job that feeds it
// from the bounce's pass is in engine.h (engine_midi_*).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Ticks a quarter note: a sixteenth step is 24, and 96 divides by the 2, 3 and
// 4 that ratchets and track speeds split a step into.
constexpr int SMF_TICKS = 96;

struct SmfNote {
    int64_t on, off;  // ticks from the start; off > on
    int note;         // 0..127
    int vel;          // 1..127
};

struct SmfTrack {
    std::string name;
    int channel;      // 0..15
    std::vector<SmfNote> notes;  // in any order
};

// A type 1 file at SMF_TICKS a quarter note: a first track with `title`, the
// tempo (60,000,000 / bpm microseconds a quarter note, rounded) and 4/4, then
// each of `tracks` with its name and notes. Within a track the notes go in
// the order of their ticks, a note's end before another's start on the same
// tick (so a note played again on the tick it ends is two notes, not one cut
// short), and notes that start together by number. A note ends with note off
// (0x8n) at velocity 64; no running status. Every track's End of Track comes
// at `end` ticks, or with its last note off when that is later.
std::vector<uint8_t> smf_bytes(const std::string& title, int bpm, int64_t end, const std::vector<SmfTrack>& tracks);

// A variable-length quantity (the file's delta times and lengths): seven bits a
// byte, the high bit set on every byte but the last. Values up to 0x0FFFFFFF.
void smf_vlq(std::vector<uint8_t>& out, uint32_t v);
