// fuzz_wav.cpp — any bytes as a sample file: loaded into a pad record of its own,
// which must then hold at least two finite frames; then set on a pad, chopped
// over two more and previewed, and played at full level with the reverb open:
// forwards from the start, backwards from the end and pitched up, so the mixer
// reads both ends of what it was given.
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/internal.h"
#include "fuzz_common.h"

namespace {

std::string wav_file;
constexpr int MIX_FRAMES = 2048;

void check_frames(const Pad& pad, const char* where) {
    if (!pad.data || pad.len < 2) fuzz_fail(where, "a loaded sound of fewer than two frames");
    for (int i = 0; i < pad.len; i++)
        if (!std::isfinite(pad.data[i])) fuzz_fail(where, "a loaded frame that is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_engine_setup();
    wav_file = fuzz_game_dir() + "/samples/fuzz.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write(wav_file, data, size);
    Pad pad{};
    if (!load_wav(wav_file.c_str(), &pad)) {
        if (pad.data || pad.len) fuzz_fail("load_wav", "a refused file changed the pad");
        return 0;
    }
    check_frames(pad, "load_wav");
    int len = pad.len;
    std::free(pad.data);

    engine_lock();
    engine_reset_dsp();
    if (!engine_set_sample(3, "fuzz.wav")) fuzz_fail("set", "a file load_wav took was refused");
    if (eng.pads[3].len != len) fuzz_fail("set", "a second load gave another length");
    check_frames(eng.pads[3], "engine_set_sample");
    if (!engine_chop(14, "fuzz.wav", 2)) fuzz_fail("chop", "a file load_wav took was refused");
    if (!engine_preview("fuzz.wav")) fuzz_fail("preview", "a file load_wav took was refused");
    eng.pads[3].vol = 2;
    eng.pads[14].reverse = 1;
    eng.pads[15].pitch = 24;
    eng.space = 1;
    for (int p : {3, 14, 15}) fire(p);
    fuzz_mix(len < MIX_FRAMES - 64 ? len + 64 : MIX_FRAMES);
    eng.space = 0;
    fuzz_check_engine("after playing the sound");
    engine_unlock();
    return 0;
}
