// fuzz_decode.cpp — any bytes as a sound file, straight into the decoder with
// no file and no engine: a file it takes must name frames within the limits
// (for WAV and AIFF, no more than two frames a byte, the most ADPCM packs) and
// decode to that many (FLAC: at most that many), each finite and within
// MAX_FRAME_LEVEL; a file it refuses must say why. The input buffer is exactly
// the input's size, so the sanitizer stops any read past what the file holds.
#include <cmath>
#include <vector>

#include "engine/decode.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundFile f;
    Unplayable why = sound_open(data, size, &f);
    if (why != Unplayable::NONE) {
        if (!unplayable_text(why)[0]) fuzz_fail("sound_open", "a refusal without a reason");
        return 0;
    }
    if (f.frames < 1 || f.channels < 1 || f.rate < MIN_FILE_RATE) fuzz_fail("sound_open", "a sound it cannot be");
    if (static_cast<double>(f.frames) * RATE / f.rate > MAX_SOUND_FRAMES) fuzz_fail("sound_open", "past the limit");
    bool flac = f.codec == Codec::FLAC || f.codec == Codec::OGG_FLAC;
    if (!flac && static_cast<size_t>(f.frames) > 2 * size + 2) fuzz_fail("sound_open", "more frames than the bytes can hold");
    if (f.data < data || f.data + f.bytes > data + size) fuzz_fail("sound_open", "frames outside the file");
    // A FLAC count of millions of frames (a silent stream packs thousands into
    // a byte) decodes the same way as a short one, only slower: left out.
    if (flac && f.frames > 1 << 20) return 0;
    std::vector<float> out(static_cast<size_t>(f.frames) + 1, 1234.0f);
    int got = sound_decode(f, out.data());
    if (flac ? got < 0 || got > f.frames : got != f.frames) fuzz_fail("sound_decode", "another count of frames");
    for (int i = 0; i < got; i++)
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > MAX_FRAME_LEVEL) fuzz_fail("sound_decode", "a frame that is not sound");
    if (out[static_cast<size_t>(f.frames)] != 1234.0f) fuzz_fail("sound_decode", "a frame written past the end");
    return 0;
}
