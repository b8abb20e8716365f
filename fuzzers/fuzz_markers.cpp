// fuzz_markers.cpp — any bytes as a WAV file's chunks: the walk for cue points
// and loops must stay inside the bytes and give markers sorted, each once, on
// the sound; a file that loads onto a pad and has markers is then chopped at
// them, and every slice must lie inside its sound, in order.
#include <cstring>
#include <string>

#include "engine/internal.h"
#include "fuzz_common.h"

namespace {

std::string wav_file;

// As fuzz_wav.cpp: SDL's loader reserves a chunk's declared size before it
// reads, so inputs that claim far more than they hold are not loaded (the walk
// for markers still runs on them, it reserves nothing).
constexpr size_t CLAIM_SLACK = 1u << 20;
bool claims_far_past_the_end(const uint8_t* data, size_t size) {
    for (size_t at = 12; size >= 8 && at <= size - 8;) {
        size_t len = data[at + 4] | data[at + 5] << 8 | data[at + 6] << 16 | static_cast<size_t>(data[at + 7]) << 24;
        if (len > size - at - 8 + CLAIM_SLACK) return true;
        at += 8 + len + (len & 1);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    wav_file = fuzz_game_dir() + "/samples/markers.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past them is the sanitizer's.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    WavMarkers m;
    if (!wav_markers(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &m)) {
        if (m.n || m.n_loops) fuzz_fail("wav_markers", "markers from bytes it refused");
        return 0;
    }
    if (m.n < 0 || m.n > MAX_MARKERS || m.n_loops < 0 || m.n_loops > MAX_LOOPS) fuzz_fail("wav_markers", "a count out of its table");
    for (int i = 0; i < m.n; i++) {
        if (m.at[i] < 0 || m.at[i] > m.frames) fuzz_fail("wav_markers", "a marker off the sound");
        if (i > 0 && m.at[i] <= m.at[i - 1]) fuzz_fail("wav_markers", "markers out of order or twice");
    }
    for (int i = 0; i < m.n_loops; i++)
        if (m.loop[i].start < 0 || m.loop[i].start > m.frames || m.loop[i].end > m.frames) fuzz_fail("wav_markers", "a loop off the sound");
    if (m.n == 0 || claims_far_past_the_end(data, size)) return 0;

    fuzz_write(wav_file, data, size);
    engine_lock();
    engine_reset_dsp();
    engine_unlock();
    if (!engine_set_sample(9, "markers.wav")) return 0;
    int at[MAX_MARKERS];
    engine_lock();
    int n = engine_pad_markers(9, at, MAX_MARKERS);
    int len = eng.pads[9].len;
    engine_unlock();
    for (int i = 0; i < n; i++)
        if (at[i] < 0 || at[i] >= len || (i > 0 && at[i] <= at[i - 1])) fuzz_fail("pad markers", "a marker off its pad's sound");
    int filled = engine_chop_markers(9, "markers.wav");
    engine_lock();
    if (filled > N_PADS - 9) fuzz_fail("chop", "more slices than pads");
    for (int p = 9; p < 9 + filled; p++) {
        const Pad& pad = eng.pads[p];
        if (!(pad.start >= 0 && pad.start < pad.end && pad.end <= 1)) fuzz_fail("chop", "a slice outside its sound");
        if (p > 9 && pad.start < eng.pads[p - 1].start) fuzz_fail("chop", "slices out of order");
    }
    fuzz_check_engine("after the chop");
    engine_unlock();
    return 0;
}
