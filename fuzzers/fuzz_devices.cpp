// fuzz_devices.cpp — the MIDI controllers' bytes through the devices' decoding
// (the FM-1's byte decoder, one per slot, with the clock bytes picked out) and
// every message into device_in, as their reader thread does, with time passing,
// the bridge's clock now and then, the main loop's checks and rendered audio in
// between, so pads, queued patterns and the clock follower meet odd input from
// four devices at once.
//
// Input layout: byte 0 sets the scene (bit 0 record, bit 1 metronome, bits 2-3
// bars - 1, bit 4 a song of two patterns), byte 1 the tempo; then chunks of a
// control byte and up to eight MIDI bytes: bits 0-2 the byte count - 1, bits 3-4
// the device slot, bits 5-6 what is rendered after the chunk, bit 7 takes one
// more byte: the milliseconds that pass before the chunk, and with its lowest
// bit set a clock tick from the bridge.
#include <cstring>

#include "engine/internal.h"
#include "fuzz_common.h"
#include "main/ui.h"
#include "midi/devices.h"

namespace {

Engine start_state;
constexpr long FRAMES_MAX = 8192;  // rendered per input, so one input stays quick

uint32_t ticks_now = 0;
uint32_t test_ticks(void) { return ticks_now; }

void restart(void) {
    std::memcpy(&eng, &start_state, sizeof eng);
    engine_reset_dsp();
    fm_track_reset();
    follow_reset();
    selected = 0;
    last_clock = last_note = bridge_clock = 0;
    device_reset();
    undo_n = redo_n = 0;
    ticks_now = 1;
}

void scene(uint8_t s, uint8_t tempo) {
    eng.rec_on = s & 1;
    eng.metro = (s >> 1) & 1;
    engine_set_bars(((s >> 2) & 3) + 1);
    if (s & 0x10) {
        eng.song_mode = 1;
        eng.song_len = 2;
        eng.song[0] = 0;
        eng.song[1] = 1;
    }
    eng.bpm = 40 + tempo * 200 / 255;
}

// What the decoding hands on must be a whole channel message or one of the four
// clock bytes, from a real slot.
void checked_in(int slot, int status, int d1, int d2, double t_ms) {
    int clock = status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC;
    int channel = status >= 0x80 && status <= 0xEF && d1 >= 0 && d1 <= 0x7F && d2 >= 0 && d2 <= 0x7F;
    if (slot < 0 || slot >= MIDI_DEVICES) fuzz_fail("decode", "a message from no slot");
    if (!clock && !channel) fuzz_fail("decode", "a message that is neither a channel message nor a clock byte");
    if (clock && (d1 || d2)) fuzz_fail("decode", "a clock byte with data");
    device_in(slot, status, d1, d2, t_ms);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    ui_ticks = test_ticks;
    std::memcpy(&start_state, &eng, sizeof eng);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    engine_lock();
    restart();
    scene(data[0], data[1]);
    engine_unlock();

    MidiDecoder decoders[MIDI_DEVICES] = {};
    long budget = FRAMES_MAX;
    for (size_t at = 2; at < size;) {
        uint8_t c = data[at++];
        if (c & 0x80 && at < size) {
            uint8_t dt = data[at++];
            ticks_now += dt;
            if (dt & 1) midi_in(0xF8, 0, 0, ticks_now);
        }
        int slot = (c >> 3) & 3;
        size_t n = (c & 7) + 1u;
        if (n > size - at) n = size - at;
        midi_devices_decode(&decoders[slot], slot, data + at, static_cast<int>(n), ticks_now, checked_in);
        at += n;
        engine_lock();
        fuzz_check_live("after a chunk");
        // The main loop's bookkeeping: a clock gone silent, a device let go of,
        // the toast of a queued pattern.
        if (eng.ext_bpm > 0 && ticks_now - last_clock > CLOCK_LOST_MS) engine_ext_lost();
        device_bookkeeping();
        int f = midi_devices_followed();
        if (f < -1 || f >= MIDI_DEVICES) fuzz_fail("follow", "a followed slot out of range");
        if (eng.queued < -1 || eng.queued > 7) fuzz_fail("program", "a queued pattern out of range");
        fuzz_render((c >> 5) & 3, &budget);
        fuzz_check_live("after rendering");
        engine_unlock();
    }
    engine_lock();
    // The mixer meets whatever state the chunks left, rendered or not.
    fuzz_mix(32);
    fuzz_check_engine("after the last chunk");
    if (eng.playing) engine_toggle_play();
    fuzz_check_live("after stopping");
    engine_unlock();
    return 0;
}
