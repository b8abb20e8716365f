// fuzz_bridge.cpp — the network bridge's bytes: the datagram decoder, the
// classifier and the target parser on the whole input, then the input read as a
// run of datagrams, each with its arrival time, decoded and handed to midi_in as
// the bridge's reader thread does, with audio rendered in between so the
// external clock follower meets odd timings while the sequencer runs.
//
// Input layout: byte 0 sets the scene (bit 0 record, bit 1 metronome, bits 2-3
// sync pulses, bits 4-5 bars - 1, bit 6 a song of three patterns), byte 1 the
// tempo; then records of a header byte (bits 0-5 the datagram's length, bits 6-7
// what is rendered after it), two bytes of time since the last datagram in
// sixteenths of a millisecond, and the datagram.
#include <cstring>
#include <string>

#include "engine/internal.h"
#include "fuzz_common.h"
#include "main/ui.h"
#include "net/datagram.h"

namespace {

Engine start_state;
constexpr long FRAMES_MAX = 8192;  // rendered per input, so one input stays quick

uint32_t ticks_now = 0;
uint32_t test_ticks(void) { return ticks_now; }

// Back to the state right after start-up. The pads' sounds are the kit's and
// nothing here replaces them, so the whole record can be copied back.
void restart(void) {
    std::memcpy(&eng, &start_state, sizeof eng);
    engine_reset_dsp();
    fm_track_reset();
    follow_reset();
    selected = 0;
    last_clock = last_note = 0;
    undo_n = redo_n = 0;
    ticks_now = 0;
}

void scene(uint8_t s, uint8_t tempo) {
    eng.rec_on = s & 1;
    eng.metro = (s >> 1) & 1;
    eng.po_sync = ((s >> 2) & 3) % 3;
    engine_set_bars(((s >> 4) & 3) + 1);
    if (s & 0x40) {
        eng.song_mode = 1;
        eng.song_len = 3;
        eng.song[0] = 0;
        eng.song[1] = 2;
        eng.song[2] = 1;
    }
    eng.bpm = 40 + tempo * 200 / 255;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    ui_ticks = test_ticks;
    std::memcpy(&start_state, &eng, sizeof eng);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The pure functions on the whole input, cut as the link cuts a datagram.
    int n = size < static_cast<size_t>(NET_DATAGRAM_MAX) ? static_cast<int>(size) : NET_DATAGRAM_MAX;
    NetMidi all[NET_DATAGRAM_MAX];
    int count = net_decode(data, n, all);
    if (count < 0 || count > n) fuzz_fail("decode", "more messages than bytes");
    for (int i = 0; i < count; i++)
        if (all[i].status < 0x80 || all[i].status > 0xFF || all[i].d1 < 0 || all[i].d1 > 0xFF || all[i].d2 < 0 ||
            all[i].d2 > 0xFF)
            fuzz_fail("decode", "a message with impossible bytes");
    uint32_t host = 0x0100007f;
    NetKind kind = net_classify(data, n, n > 0 && (data[0] & 1), host, n > 1 && (data[1] & 1) ? host : 0);
    if (kind == NetKind::reply && (n != 6 || std::memcmp(data, "BRIDGE", 6) != 0))
        fuzz_fail("classify", "a reply that is not BRIDGE");
    std::string target(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    uint32_t got_host = 0;
    uint16_t got_port = 0;
    if (net_parse_target(target.c_str(), &got_host, &got_port) && got_port == 0)
        fuzz_fail("target", "port 0 accepted");

    if (size < 2) return 0;
    engine_lock();
    restart();
    scene(data[0], data[1]);
    fuzz_check_live("after the scene");
    engine_unlock();

    double t = 1000.0;
    long budget = FRAMES_MAX;
    NetMidi msgs[64];
    for (size_t at = 2; at < size;) {
        uint8_t head = data[at++];
        uint32_t dt = 0;
        if (at < size) dt = data[at++];
        if (at < size) dt |= static_cast<uint32_t>(data[at++]) << 8;
        int len = head & 0x3F;
        if (static_cast<size_t>(len) > size - at) len = static_cast<int>(size - at);
        t += dt / 16.0;
        ticks_now = static_cast<uint32_t>(t);
        int m = net_decode(data + at, len, msgs);
        at += static_cast<size_t>(len);
        if (m < 0 || m > len) fuzz_fail("decode", "more messages than bytes");
        for (int i = 0; i < m; i++) midi_in(msgs[i].status, msgs[i].d1, msgs[i].d2, t);
        engine_lock();
        fuzz_check_live("after a datagram");
        // The main loop's check for a clock that went silent.
        if (eng.ext_bpm > 0 && ticks_now - last_clock > 1000) engine_ext_lost();
        fuzz_render(head >> 6, &budget);
        fuzz_check_live("after rendering");
        engine_unlock();
    }
    // The mixer meets whatever state the datagrams left, rendered or not.
    engine_lock();
    fuzz_mix(32);
    fuzz_check_engine("after the last datagram");
    engine_unlock();
    return 0;
}
