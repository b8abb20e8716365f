// fuzz_fm1.cpp — the FM-1's MIDI bytes through the byte decoder and every
// decoded message into fm1_in, as the FM-1's reader thread does, mixed with
// transport, record and panel changes and rendered audio, so that live recording
// into the note track, its playback and the keyed voices all meet odd input.
//
// Input layout: byte 0 sets the scene (bits 0-1 bars - 1, bit 2 metronome,
// bit 3 song mode over two patterns), byte 1 the tempo; then chunks of a control
// byte and up to eight MIDI bytes: bits 0-2 the MIDI byte count - 1, bit 3 toggles
// play, bit 4 toggles record, bits 5-6 what is rendered after the chunk, bit 7
// takes one more byte for the FM-1 panel: with its top bit the track's mute
// toggles, else its low five bits - 1 become the destination (-1 the FM-1, 0..15 a
// pad, anything above is refused as the FM-1).
#include <cstring>

#include "engine/internal.h"
#include "midi/midi_decode.h"
#include "fuzz_common.h"
#include "main/ui.h"

namespace {

Engine start_state;
constexpr long FRAMES_MAX = 8192;
int last_step;  // the step of the last count_pass

void restart(void) {
    std::memcpy(&eng, &start_state, sizeof eng);
    engine_reset_dsp();
    fm_track_reset();
    follow_reset();
    undo_n = redo_n = 0;
    pass = 0;
    snap_pass = -1;
    fm_sel = 0;
    last_step = 0;
}

void scene(uint8_t s, uint8_t tempo) {
    engine_set_bars((s & 3) + 1);
    eng.metro = (s >> 2) & 1;
    if (s & 8) {
        eng.song_mode = 1;
        eng.song_len = 2;
        eng.song[0] = 0;
        eng.song[1] = 1;
    }
    eng.bpm = 40 + tempo * 200 / 255;
}

// The main loop's count of passes: a new one each time the step goes back.
void count_pass(void) {
    if (eng.step < last_step) pass++;
    last_step = eng.step;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    std::memcpy(&start_state, &eng, sizeof eng);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    engine_lock();
    restart();
    scene(data[0], data[1]);
    engine_unlock();

    MidiDecoder dec{};
    long budget = FRAMES_MAX;
    for (size_t at = 2; at < size;) {
        uint8_t c = data[at++];
        if (c & 0x80 && at < size) {
            uint8_t arg = data[at++];
            engine_lock();
            if (arg & 0x80)
                eng.fm_mute = !eng.fm_mute;
            else
                engine_fm_set_dest((arg & 0x1F) - 1);
            engine_unlock();
        }
        size_t n = (c & 7) + 1u;
        for (size_t i = 0; i < n && at < size; i++) {
            int out[3];
            if (!midi_decode(&dec, data[at++], out)) continue;
            if (out[0] < 0x80 || out[0] > 0xEF || out[1] < 0 || out[1] > 0x7F || out[2] < 0 || out[2] > 0x7F)
                fuzz_fail("decode", "a message that is no channel message");
            fm1_in(out[0], out[1], out[2]);
        }
        engine_lock();
        if (c & 8) engine_toggle_play();
        if (c & 16) eng.rec_on = !eng.rec_on;
        fuzz_render((c >> 5) & 3, &budget);
        count_pass();
        fuzz_check_live("after a chunk");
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
