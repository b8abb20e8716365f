// midi_decode.cpp — the MIDI byte decoder (see midi_decode.h).
#include "midi/midi_decode.h"

int midi_decode(MidiDecoder* m, uint8_t b, int out[3]) {
    // Real-time bytes may come between any two bytes of a message; the FM-1's own
    // clock among them is not followed.
    if (midi_real_time(b)) return 0;
    if (b == MIDI_SYSEX) {
        m->in_sysex = 1;
        return 0;
    }
    if (b == MIDI_SYSEX_END) {
        m->in_sysex = 0;
        return 0;
    }
    if (m->in_sysex) return 0;
    if (b > MIDI_SYSEX) {
        // Song position, song select, tune request: their data bytes must not be
        // read as another note of the running status.
        m->status = 0;
        return 0;
    }
    if (midi_status_byte(b)) {
        m->status = b;
        m->need = midi_data_len(b);
        m->got = 0;
        return 0;
    }
    if (m->status == 0) return 0;
    m->d[m->got++] = b;
    if (m->got < m->need) return 0;
    m->got = 0;
    out[0] = m->status;
    out[1] = m->d[0];
    out[2] = m->need == 2 ? m->d[1] : 0;
    return 1;
}
