// test_decode.cpp — the sound file decoder on files made byte by byte here: a
// table of encodings with the exact floats each must give, the ADPCM decoders
// on blocks worked out by hand, the chunk layouts real writers make, the
// refusals with their reasons, the frames SDL's loader gave for every file it
// read, which the decoder must give bit for bit, and FLAC streams made here by
// libFLAC's own encoder.
#include <gtest/gtest.h>

#include <FLAC/stream_encoder.h>
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine/decode.h"
#include "fixture.h"

namespace {

// ---- Files byte by byte ----

std::string le(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
std::string be(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}
// Samples of `n` bytes each, little- or big-endian.
std::string ints(std::initializer_list<int64_t> v, int n, bool big = false) {
    std::string s;
    for (int64_t x : v) s += big ? be(static_cast<uint32_t>(x), n) : le(static_cast<uint32_t>(x), n);
    return s;
}
template <typename T>
std::string floats(std::initializer_list<T> v, bool big = false) {
    std::string s;
    for (T x : v) {
        char b[sizeof x];
        std::memcpy(b, &x, sizeof x);
        std::string one(b, sizeof x);
        if (big) one.assign(one.rbegin(), one.rend());
        s += one;
    }
    return s;
}

// A chunk with its pad byte when odd-sized (`pad` false leaves it out, as
// some writers do).
std::string chunk(const char* id, const std::string& body, bool big = false, bool pad = true) {
    uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(id, 4) + (big ? be(n, 4) : le(n, 4)) + body + (pad && (n & 1) ? std::string(1, '\0') : "");
}

struct WavFormat {
    uint16_t tag;
    int channels;
    uint32_t rate;
    int bits;
    int align;  // 0: channels * bytes a sample
};
// The fmt chunk's body; `ext` is the extra bytes after the cbSize field, which
// is written only when there are some.
std::string fmt_body(const WavFormat& w, const std::string& ext = "") {
    int align = w.align ? w.align : w.channels * ((w.bits + 7) / 8);
    std::string s = le(w.tag, 2) + le(static_cast<uint32_t>(w.channels), 2) + le(w.rate, 4) +
                    le(w.rate * static_cast<uint32_t>(align), 4) + le(static_cast<uint32_t>(align), 2) +
                    le(static_cast<uint32_t>(w.bits), 2);
    return ext.empty() ? s : s + le(static_cast<uint32_t>(ext.size()), 2) + ext;
}
std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }
std::string wav(const WavFormat& w, const std::string& data, const std::string& ext = "") {
    return riff(chunk("fmt ", fmt_body(w, ext)) + chunk("data", data));
}

const uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
// WAVE_FORMAT_EXTENSIBLE's extra bytes: valid bits, channel mask, sub-format.
std::string extensible(int valid_bits, uint16_t sub_tag, bool known_guid = true) {
    std::string guid = le(sub_tag, 2) + std::string(reinterpret_cast<const char*>(GUID_TAIL), 14);
    if (!known_guid) guid[15] = 0x72;
    return le(static_cast<uint32_t>(valid_bits), 2) + le(3, 4) + guid;
}

// The 80-bit extended float AIFF gives its rate in.
std::string extended(double rate) {
    int e;
    double m = std::frexp(rate, &e);  // rate = m * 2^e, 0.5 <= m < 1
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    return be(static_cast<uint32_t>(16383 + e - 1), 2) + be(static_cast<uint32_t>(mantissa >> 32), 4) +
           be(static_cast<uint32_t>(mantissa), 4);
}
// An AIFF file (AIFF-C when `compression` is given), the frames in its SSND
// after `offset` bytes of padding.
std::string aiff(int channels, uint32_t frames, int bits, double rate, const std::string& data,
                 const char* compression = nullptr, uint32_t offset = 0) {
    std::string comm = be(static_cast<uint32_t>(channels), 2) + be(frames, 4) + be(static_cast<uint32_t>(bits), 2) +
                       extended(rate);
    if (compression) comm += std::string(compression, 4) + bytes({0, 0});  // an empty name, padded
    std::string chunks = chunk("COMM", comm, true) + chunk("SSND", be(offset, 4) + be(0, 4) + std::string(offset, 'p') + data, true);
    if (compression) chunks = chunk("FVER", be(0xa2805140, 4), true) + chunks;
    return "FORM" + be(static_cast<uint32_t>(4 + chunks.size()), 4) + (compression ? "AIFC" : "AIFF") + chunks;
}

struct Decoded {
    Unplayable why;
    SoundFile file;
    std::vector<float> frames;
};
Decoded decode(const std::string& s) {
    Decoded d;
    d.why = sound_open(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &d.file);
    if (d.why == Unplayable::NONE) {
        d.frames.assign(static_cast<size_t>(d.file.frames), -99.0f);
        int got = sound_decode(d.file, d.frames.data());
        EXPECT_LE(got, d.file.frames);
        d.frames.resize(static_cast<size_t>(got));  // a FLAC stream that breaks off gives fewer
    }
    return d;
}

// Bit for bit: a float of one code, +0 and -0 told apart.
void expect_frames(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        EXPECT_EQ(a, b) << "frame " << i << ": " << got[i] << ", not " << want[i];
    }
}

constexpr float S16 = 1.0f / 32768, S24 = 1.0f / 8388608, S32 = 1.0f / 2147483648.0f;

// ---- Every encoding gives its exact floats ----

struct Case {
    const char* what;
    std::string file;
    int channels, rate;
    std::vector<float> want;
};

TEST(Decode, EachEncodingGivesTheExactFloatsMixedToMono) {
    const WavFormat u8 = {1, 1, 44100, 8, 0}, s16 = {1, 1, 44100, 16, 0}, s24 = {1, 1, 48000, 24, 0},
                    s32 = {1, 1, 44100, 32, 0}, f32 = {3, 1, 44100, 32, 0}, f64 = {3, 1, 96000, 64, 0};
    const Case cases[] = {
        {"WAV 8-bit, unsigned", wav(u8, bytes({0, 128, 255, 64})), 1, 44100, {-1, 0, 127 / 128.0f, -0.5f}},
        {"WAV 16-bit", wav(s16, ints({-32768, 0, 32767, 16384, -1}, 2)), 1, 44100,
         {-1, 0, 32767 * S16, 0.5f, -S16}},
        {"WAV 24-bit", wav(s24, ints({-8388608, 8388607, 1, -2}, 3)), 1, 48000, {-1, 8388607 * S24, S24, -2 * S24}},
        // Rounded to the float's 24 bits: the largest is 1.
        {"WAV 32-bit", wav(s32, ints({INT32_MIN, INT32_MAX, 256, 255, -1}, 4)), 1, 44100,
         {-1, 1, S24, 255 * S32, -S32}},
        {"WAV 12-bit in 16", wav({1, 1, 44100, 12, 0}, ints({0x7ff0, -0x8000, 0x0010}, 2)), 1, 44100,
         {0x7ff0 * S16, -1, 16 * S16}},
        {"WAV 32-bit float", wav(f32, floats<float>({0.25f, -1.5f, 1e-30f})), 1, 44100, {0.25f, -1.5f, 1e-30f}},
        {"WAV 64-bit float", wav(f64, floats<double>({0.1, -0.75})), 1, 96000, {static_cast<float>(0.1), -0.75f}},
        // Standard G.711 values: the smallest and largest of each sign.
        {"WAV A-law", wav({6, 1, 8000, 8, 0}, bytes({0xd5, 0x55, 0xaa, 0x2a})), 1, 8000,
         {8 * S16, -8 * S16, 32256 * S16, -32256 * S16}},
        {"WAV mu-law", wav({7, 1, 8000, 8, 0}, bytes({0xff, 0x7f, 0x00, 0x80})), 1, 8000,
         {0, 0, -32124 * S16, 32124 * S16}},
        {"WAV 16-bit stereo: (L + R) / 2", wav({1, 2, 44100, 16, 0}, ints({1000, 3000, -32768, 32767}, 2)), 2, 44100,
         {2000 * S16, -0.5f * S16}},
        {"WAV 8-bit stereo", wav({1, 2, 22050, 8, 0}, bytes({255, 1, 128, 192})), 2, 22050,
         {0, 0.25f}},
        {"WAV float stereo, rounded as a float sum", wav({3, 2, 44100, 32, 0}, floats<float>({0.1f, 0.2f})), 2, 44100,
         {(0.1f + 0.2f) * 0.5f}},
        {"WAV three channels: their average", wav({1, 3, 44100, 16, 0}, ints({300, 600, 900}, 2)), 3, 44100,
         {600 * S16}},
        {"WAV block alignment with padding past the samples", wav({1, 1, 44100, 16, 4}, ints({100, 7777, -100, 7777}, 2)),
         1, 44100, {100 * S16, -100 * S16}},
        {"WAV extensible 24-bit stereo", wav({0xfffe, 2, 48000, 24, 0}, ints({100, 300, -8, -8}, 3), extensible(24, 1)),
         2, 48000, {200 * S24, -8 * S24}},
        {"WAV extensible 20 valid bits in 24", wav({0xfffe, 1, 44100, 24, 0}, ints({0x7ffff0}, 3), extensible(20, 1)), 1,
         44100, {0x7ffff0 * S24}},
        {"WAV extensible float", wav({0xfffe, 1, 44100, 32, 0}, floats<float>({-0.125f}), extensible(32, 3)), 1, 44100,
         {-0.125f}},
        {"AIFF 16-bit, big-endian", aiff(1, 3, 16, 44100, ints({-32768, 1, 32767}, 2, true)), 1, 44100,
         {-1, S16, 32767 * S16}},
        {"AIFF 8-bit, signed", aiff(1, 3, 8, 44100, bytes({0x80, 0x7f, 0x01})), 1, 44100, {-1, 127 / 128.0f, 1 / 128.0f}},
        {"AIFF 24-bit stereo", aiff(2, 1, 24, 48000, ints({2, 4}, 3, true)), 2, 48000, {3 * S24}},
        {"AIFF 32-bit", aiff(1, 1, 32, 44100, ints({0x12345678}, 4, true)), 1, 44100, {0x12345680 * S32}},
        {"AIFF 12-bit in 16", aiff(1, 1, 12, 44100, ints({0x7ff0}, 2, true)), 1, 44100, {0x7ff0 * S16}},
        {"AIFF old Macintosh rate 22254.545 Hz", aiff(1, 1, 16, 22254.5454545, ints({8}, 2, true)), 1, 22255, {8 * S16}},
        {"AIFF with an SSND offset", aiff(1, 2, 16, 44100, ints({5, 6}, 2, true), nullptr, 6), 1, 44100,
         {5 * S16, 6 * S16}},
        {"AIFF-C NONE", aiff(1, 1, 16, 44100, ints({-2}, 2, true), "NONE"), 1, 44100, {-2 * S16}},
        {"AIFF-C twos", aiff(1, 1, 16, 44100, ints({3}, 2, true), "twos"), 1, 44100, {3 * S16}},
        {"AIFF-C sowt, little-endian", aiff(2, 1, 16, 44100, ints({1000, -3000}, 2), "sowt"), 2, 44100, {-1000 * S16}},
        {"AIFF-C fl32", aiff(1, 2, 32, 44100, floats<float>({0.5f, -2.0f}, true), "fl32"), 1, 44100, {0.5f, -2.0f}},
        {"AIFF-C FL32", aiff(1, 1, 32, 44100, floats<float>({0.5f}, true), "FL32"), 1, 44100, {0.5f}},
        {"AIFF-C fl64", aiff(1, 1, 64, 44100, floats<double>({-0.375}, true), "fl64"), 1, 44100, {-0.375f}},
        {"AIFF-C ulaw", aiff(1, 1, 16, 8000, bytes({0x00}), "ulaw"), 1, 8000, {-32124 * S16}},
        {"AIFF-C alaw", aiff(1, 1, 16, 8000, bytes({0xaa}), "alaw"), 1, 8000, {32256 * S16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        EXPECT_EQ(d.file.channels, c.channels);
        EXPECT_EQ(d.file.rate, c.rate);
        expect_frames(d.frames, c.want);
    }
}

// What is not sound never leaves the decoder: a NaN is silence, anything past
// 16 (24 dB over full scale) is 16, and +inf beside -inf in a frame is NaN.
TEST(Decode, FloatFramesThatAreNotSoundAreTamed) {
    const float inf = INFINITY;
    Decoded mono = decode(wav({3, 1, 44100, 32, 0}, floats<float>({NAN, inf, -inf, 1e30f, -17.0f, 15.5f})));
    expect_frames(mono.frames, {0, 16, -16, 16, -16, 15.5f});
    Decoded stereo = decode(wav({3, 2, 44100, 32, 0}, floats<float>({inf, -inf, 3e38f, 3e38f})));
    expect_frames(stereo.frames, {0, 16});
    Decoded wide = decode(wav({3, 1, 44100, 64, 0}, floats<double>({1e300, NAN})));
    expect_frames(wide.frames, {16, 0});
}

// ---- ADPCM on blocks worked out by hand ----

// One mono IMA block of nine frames: the header's sample and step index,
// then four bytes of nibbles, low nibble first.
std::string ima_wav(int first, int index, const std::string& nibbles) {
    std::string block = le(static_cast<uint32_t>(first), 2) + bytes({index, 0}) + nibbles;
    return wav({0x11, 1, 22050, 4, static_cast<int>(block.size())}, block, le(9, 2));
}
// One mono MS block of six frames: predictor pair, step, last sample, the one
// before, then two bytes of nibbles, high nibble first. The fmt chunk carries
// the standard pairs, as SDL's loader wants.
std::string ms_ext(int per_block) {
    std::string ext = le(static_cast<uint32_t>(per_block), 2) + le(7, 2);
    for (auto c : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) ext += le(static_cast<uint32_t>(c), 2);
    return ext;
}
std::string ms_wav(int pair, int delta, int s1, int s2, const std::string& nibbles) {
    std::string block = bytes({pair}) + le(static_cast<uint32_t>(delta), 2) + le(static_cast<uint32_t>(s1), 2) +
                        le(static_cast<uint32_t>(s2), 2) + nibbles;
    return wav({2, 1, 22050, 4, static_cast<int>(block.size())}, block, ms_ext(6));
}

std::vector<float> scaled(std::initializer_list<int> v) {
    std::vector<float> s;
    for (int x : v) s.push_back(static_cast<float>(x) * S16);
    return s;
}

TEST(Decode, AdpcmBlocksGiveTheSamplesWorkedOutByHand) {
    const struct {
        const char* what;
        std::string file;
        std::vector<float> want;
    } cases[] = {
        // Step 7: nibble 7 adds 0 + 7 + 3 + 1 = 11 and moves eight steps on (16);
        // 0 adds 16 >> 3 = 2, one step back (14); 8 takes 14 >> 3 = 1 away (13);
        // F takes 1 + 13 + 6 + 3 = 23 away (step 28); then four zeros add
        // 28, 25, 23 and 21 >> 3.
        {"IMA from silence", ima_wav(0, 0, bytes({0x07, 0xf8, 0x00, 0x00})), scaled({0, 11, 13, 12, -11, -8, -5, -3, -1})},
        // The largest step overshoots: the sample stops at full scale and the
        // index at the table's end; then 4095 + 32767 + 16383 + 8191 comes off.
        {"IMA at full scale", ima_wav(32760, 88, bytes({0xf7, 0x00, 0x00, 0x00})),
         scaled({32760, 32767, -28669, -24574, -20850, -17465, -14388, -11590, -9047})},
        // Pair 0 predicts the last sample; nibble 1 adds one step (16), F takes
        // one away, 7 adds seven and moves the step to 16 * 614 / 256 = 38, 8
        // takes eight of those.
        {"MS, pair 0", ms_wav(0, 16, 100, 50, bytes({0x1f, 0x78})), scaled({50, 100, 116, 100, 212, -92})},
        // Pair 3 predicts (192 * -1 + 64 * 0) / 256, which is 0: the division
        // truncates where a shift would give -1.
        {"MS, pair 3 truncates", ms_wav(3, 16, -1, 0, bytes({0x00, 0x00})), scaled({0, -1, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        expect_frames(d.frames, c.want);
    }
}

// A stereo block interleaves the channels (IMA: four bytes a channel in turn;
// MS: a nibble a channel): its mono mix is the average of the two channels
// decoded alone.
TEST(Decode, StereoAdpcmIsTheAverageOfItsChannelsAlone) {
    std::string ima_l = bytes({0x9a, 0x31, 0x7c, 0x05}), ima_r = bytes({0x44, 0xe2, 0x18, 0xb6});
    std::string ima = le(500, 2) + bytes({20, 0}) + le(static_cast<uint32_t>(-700), 2) + bytes({35, 0}) + ima_l + ima_r;
    Decoded both = decode(wav({0x11, 2, 22050, 4, static_cast<int>(ima.size())}, ima, le(9, 2)));
    Decoded left = decode(ima_wav(500, 20, ima_l)), right = decode(ima_wav(-700, 35, ima_r));

    // Nibbles L R L R: the left channel's are 0x3, 0x1, 0x7, 0x9; the right's 0xc, 0x5, 0x2, 0x8.
    std::string ms = bytes({1, 4}) + le(40, 2) + le(300, 2) + le(1200, 2) + le(static_cast<uint32_t>(-900), 2) +
                     le(static_cast<uint32_t>(-5), 2) + le(77, 2) + bytes({0x3c, 0x15, 0x72, 0x98});
    Decoded ms_both = decode(wav({2, 2, 22050, 4, static_cast<int>(ms.size())}, ms, ms_ext(6)));
    Decoded ms_left = decode(ms_wav(1, 40, 1200, -5, bytes({0x31, 0x79})));
    Decoded ms_right = decode(ms_wav(4, 300, -900, 77, bytes({0xc5, 0x28})));

    for (auto [mix, a, b] : {std::tuple{&both, &left, &right}, std::tuple{&ms_both, &ms_left, &ms_right}}) {
        ASSERT_EQ(mix->why, Unplayable::NONE);
        std::vector<float> want;
        for (size_t i = 0; i < a->frames.size(); i++) want.push_back((a->frames[i] + b->frames[i]) * 0.5f);
        expect_frames(mix->frames, want);
    }
}

// The last block may be cut short (the whole nibble groups it holds are
// played), and the fact chunk's count drops the block's padding.
TEST(Decode, AdpcmLengthComesFromWholeBlocksTheCutOneAndTheFactChunk) {
    std::string block = le(0, 2) + bytes({0, 0}) + std::string(8, '\x11');  // 1 + 16 frames
    WavFormat w = {0x11, 1, 22050, 4, 12};
    const struct {
        const char* what;
        std::string file;
        int frames;
    } cases[] = {
        {"two blocks", wav(w, block + block, le(17, 2)), 34},
        {"a block and half of one", wav(w, block + block.substr(0, 8), le(17, 2)), 17 + 9},
        {"a block and a header", wav(w, block + block.substr(0, 5), le(17, 2)), 17 + 1},
        {"fewer frames a block than it could hold", wav(w, block, le(5, 2)), 5},
        {"frames a block past what it holds: what it holds", wav(w, block, le(40, 2)), 17},
        {"fact chunk", riff(chunk("fmt ", fmt_body(w, le(17, 2))) + chunk("fact", le(30, 4)) + chunk("data", block + block)),
         30},
        {"fact chunk of zero: not filled in", riff(chunk("fmt ", fmt_body(w, le(17, 2))) + chunk("fact", le(0, 4)) +
                                               chunk("data", block + block)),
         34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        EXPECT_EQ(d.file.frames, c.frames);
    }
}

// ---- Layouts ----

TEST(Decode, ChunkLayoutsThatWritersMakeAllReachTheFrames) {
    const WavFormat s16 = {1, 1, 44100, 16, 0};
    const std::string fmt = chunk("fmt ", fmt_body(s16)), data = chunk("data", ints({1, 2, 3}, 2));
    std::string wrong_size = riff(fmt + data);
    wrong_size.replace(4, 4, le(0, 4));
    std::string huge_size = riff(fmt + data);
    huge_size.replace(4, 4, le(0xffffffff, 4));
    std::string rf64 = riff(chunk("ds64", std::string(28, '\0')) + fmt + data);
    rf64.replace(0, 8, "RF64" + le(0xffffffff, 4));
    std::string long_claim = riff(fmt + chunk("data", ints({1, 2, 3}, 2)));
    long_claim.replace(long_claim.size() - 10, 4, le(1000, 4));
    const struct {
        const char* what;
        std::string file;
        int frames;
    } cases[] = {
        {"plain", riff(fmt + data), 3},
        {"LIST and an odd-sized chunk before fmt",
         riff(chunk("LIST", "INFOISFT" + le(5, 4) + "abcde" + std::string(1, '\0')) + chunk("junk", "odd") + fmt + data), 3},
        {"an odd-sized chunk without its pad byte", riff(chunk("bext", "abc", false, false) + fmt + data), 3},
        {"an odd-sized chunk with its pad byte", riff(chunk("bext", "abc") + fmt + data), 3},
        {"an odd-sized chunk whose pad byte is a blank", riff("bext" + le(3, 4) + "abc " + fmt + data), 3},
        {"fmt after data", riff(data + chunk("cue ", le(0, 4)) + fmt), 3},
        {"chunks after the data", riff(fmt + data + chunk("smpl", std::string(36, '\0'))), 3},
        {"RIFF size 0", wrong_size, 3},
        {"RIFF size past the end", huge_size, 3},
        {"RIFF size short of the data", riff(fmt + data).replace(4, 4, le(20, 4)), 3},
        {"RF64", rf64, 3},
        {"WAVE without RIFF", "WAVE" + fmt + data, 3},
        {"data claims more than the file holds: its whole frames", long_claim, 3},
        {"data cut inside a frame", riff(fmt + chunk("data", ints({1, 2}, 2) + "x")).substr(0, 12 + 24 + 8 + 5), 2},
        {"AIFF COMM claims more frames than SSND holds", aiff(1, 50, 16, 44100, ints({1, 2}, 2, true)), 2},
        {"AIFF COMM claims fewer frames than SSND holds", aiff(1, 1, 16, 44100, ints({1, 2}, 2, true)), 1},
        {"AIFF SSND cut short", aiff(1, 3, 16, 44100, ints({1, 2, 3}, 2, true)).substr(0, 12 + 26 + 16 + 3), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        ASSERT_EQ(d.file.frames, c.frames);
        for (int i = 0; i < c.frames; i++) EXPECT_EQ(d.frames[static_cast<size_t>(i)], static_cast<float>(i + 1) * S16);
    }
}

TEST(Decode, FilesThatCantBePlayedSayWhy) {
    const WavFormat s16 = {1, 1, 44100, 16, 0};
    const std::string fmt = chunk("fmt ", fmt_body(s16)), data = chunk("data", ints({1, 2, 3}, 2));
    const struct {
        const char* what;
        std::string file;
        Unplayable why;
        const char* text;
    } cases[] = {
        {"empty", "", Unplayable::NOT_SOUND, "NOT A SOUND FILE"},
        {"text", "kick snare hat, not a sound\n", Unplayable::NOT_SOUND, "NOT A SOUND FILE"},
        {"an Ogg stream", "OggS" + std::string(60, '\0'), Unplayable::NOT_SOUND, "NOT A SOUND FILE"},
        {"RIFF of another kind", "RIFF" + le(4, 4) + "AVI " + fmt, Unplayable::NOT_SOUND, "NOT A SOUND FILE"},
        {"RIFF WAVE and nothing", riff(""), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"no fmt chunk", riff(data), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"no data chunk", riff(fmt), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"fmt too short", riff(chunk("fmt ", fmt_body(s16).substr(0, 14)) + data), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"no channels", wav({1, 0, 44100, 16, 2}, ints({1}, 2)), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"extensible without its extra bytes", wav({0xfffe, 1, 44100, 16, 0}, ints({1}, 2), le(16, 2)),
         Unplayable::DAMAGED, "DAMAGED FILE"},
        {"ADPCM block too small for its header", wav({0x11, 2, 44100, 4, 6}, std::string(12, '\0')),
         Unplayable::DAMAGED, "DAMAGED FILE"},
        {"AIFF without SSND", aiff(1, 1, 16, 44100, "").substr(0, 12 + 26), Unplayable::DAMAGED, "DAMAGED FILE"},
        {"AIFF rate of infinity",
         aiff(1, 1, 16, 44100, ints({1}, 2, true)).replace(12 + 16, 10, be(0x7fff, 2) + std::string(8, '\0')),
         Unplayable::DAMAGED, "DAMAGED FILE"},
        {"no frames", wav(s16, ""), Unplayable::NO_FRAMES, "NO SOUND IN FILE"},
        {"half a frame", wav(s16, "x"), Unplayable::NO_FRAMES, "NO SOUND IN FILE"},
        {"AIFF of no frames", aiff(1, 0, 16, 44100, ints({1}, 2, true)), Unplayable::NO_FRAMES, "NO SOUND IN FILE"},
        {"MPEG in WAV", wav({0x55, 2, 44100, 0, 1}, std::string(100, '\xff')), Unplayable::COMPRESSED_WAV,
         "COMPRESSED WAV"},
        {"GSM in WAV", wav({0x31, 1, 8000, 0, 65}, std::string(65, '\0')), Unplayable::COMPRESSED_WAV, "COMPRESSED WAV"},
        {"extensible of an unknown GUID", wav({0xfffe, 1, 44100, 16, 0}, ints({1}, 2), extensible(16, 1, false)),
         Unplayable::COMPRESSED_WAV, "COMPRESSED WAV"},
        {"AIFF-C ima4", aiff(1, 64, 16, 44100, std::string(34, '\0'), "ima4"), Unplayable::COMPRESSED_AIFF,
         "COMPRESSED AIFF"},
        {"16-bit float", wav({3, 1, 44100, 16, 0}, ints({1}, 2)), Unplayable::SAMPLE_BITS, "ODD SAMPLE SIZE"},
        {"40-bit PCM", wav({1, 1, 44100, 40, 0}, std::string(5, '\0')), Unplayable::SAMPLE_BITS, "ODD SAMPLE SIZE"},
        {"8-bit ADPCM", wav({0x11, 1, 44100, 8, 256}, std::string(256, '\0')), Unplayable::SAMPLE_BITS,
         "ODD SAMPLE SIZE"},
        {"AIFF of 0-bit samples", aiff(1, 1, 0, 44100, ints({1}, 2, true)), Unplayable::SAMPLE_BITS, "ODD SAMPLE SIZE"},
        {"99 Hz", wav({1, 1, 99, 16, 0}, ints({1, 2}, 2)), Unplayable::RATE_TOO_LOW, "RATE TOO LOW"},
        {"0 Hz", wav({1, 1, 0, 16, 0}, ints({1, 2}, 2)), Unplayable::RATE_TOO_LOW, "RATE TOO LOW"},
        {"AIFF at 99.4 Hz", aiff(1, 1, 16, 99.4, ints({1}, 2, true)), Unplayable::RATE_TOO_LOW, "RATE TOO LOW"},
        // 60 001 frames at 100 Hz are ten minutes and a hundredth of a second.
        {"past ten minutes", wav({1, 1, 100, 8, 0}, std::string(60001, '\x80')), Unplayable::TOO_LONG,
         "OVER TEN MINUTES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        EXPECT_EQ(d.why, c.why);
        EXPECT_STREQ(unplayable_text(d.why), c.text);
    }
    EXPECT_EQ(decode(wav({1, 1, 100, 8, 0}, std::string(60000, '\x80'))).why, Unplayable::NONE);  // ten minutes exactly
}

// ---- The frames SDL's loader gave ----

// A little noise of every byte value, the same on every run.
std::string noise_bytes(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        s += static_cast<char>(seed >> 24);
    }
    return s;
}

// ADPCM blocks of noise nibbles behind headers SDL takes (step indexes within
// the table, MS pairs within the seven and steps of at least 16).
std::string adpcm_blocks(bool ms, int channels, int align, int blocks, uint32_t seed) {
    std::string s;
    for (int b = 0; b < blocks; b++) {
        std::string block = noise_bytes(static_cast<size_t>(align), seed + static_cast<uint32_t>(b));
        for (int c = 0; c < channels; c++) {
            if (ms) {
                block[static_cast<size_t>(c)] = static_cast<char>(static_cast<uint8_t>(block[static_cast<size_t>(c)]) % 7);
                block[static_cast<size_t>(channels + 2 * c + 1)] &= 0x0f;  // a step of at most 4095 ...
                block[static_cast<size_t>(channels + 2 * c)] |= 0x10;      // ... and at least 16
            } else {
                block[static_cast<size_t>(4 * c + 2)] = static_cast<char>(static_cast<uint8_t>(block[static_cast<size_t>(4 * c + 2)]) % 89);
                block[static_cast<size_t>(4 * c + 3)] = 0;
            }
        }
        s += block;
    }
    return s;
}

TEST(Decode, EveryFileSdlReadGivesTheFramesItGave) {
    std::string noise = noise_bytes(4800, 7);
    auto ima_per_block = [](int align, int ch) { return 1 + (align - 4 * ch) / (4 * ch) * 8; };
    auto ms_per_block = [](int align, int ch) { return 2 + (align - 7 * ch) * 2 / ch; };
    // SDL scaled 24- and 32-bit samples by 1/8388607, not 1/8388608, and
    // dropped the lowest byte of 32: those come within three steps of 2^-23.
    const float near = 3 * S24;
    const struct {
        const char* what;
        std::string file;
        float within = 0;  // 0: bit for bit
    } cases[] = {
        {"8-bit mono", wav({1, 1, 44100, 8, 0}, noise)},
        {"8-bit stereo", wav({1, 2, 48000, 8, 0}, noise)},
        {"16-bit mono", wav({1, 1, 44100, 16, 0}, noise)},
        {"16-bit stereo", wav({1, 2, 44100, 16, 0}, noise)},
        {"24-bit stereo", wav({1, 2, 96000, 24, 0}, noise), near},
        {"32-bit mono", wav({1, 1, 44100, 32, 0}, noise), near},
        {"32-bit stereo", wav({1, 2, 44100, 32, 0}, noise), near},
        {"float stereo", wav({3, 2, 44100, 32, 0}, floats<float>({0.1f, 0.7f, -0.3f, 1.5f, 1e-3f, -2.5f, 0.3333f, 0.6667f}))},
        {"A-law stereo", wav({6, 2, 8000, 8, 0}, noise)},
        {"mu-law mono", wav({7, 1, 8000, 8, 0}, noise)},
        {"extensible 24-bit", wav({0xfffe, 2, 48000, 24, 0}, noise, extensible(24, 1)), near},
        {"extensible 16-bit", wav({0xfffe, 2, 48000, 16, 0}, noise, extensible(16, 1))},
        {"IMA ADPCM mono", wav({0x11, 1, 22050, 4, 256}, adpcm_blocks(false, 1, 256, 4, 1), le(static_cast<uint32_t>(ima_per_block(256, 1)), 2))},
        {"IMA ADPCM stereo", wav({0x11, 2, 44100, 4, 512}, adpcm_blocks(false, 2, 512, 3, 2), le(static_cast<uint32_t>(ima_per_block(512, 2)), 2))},
        {"MS ADPCM mono", wav({2, 1, 22050, 4, 256}, adpcm_blocks(true, 1, 256, 4, 3), ms_ext(ms_per_block(256, 1)))},
        {"MS ADPCM stereo", wav({2, 2, 44100, 4, 512}, adpcm_blocks(true, 2, 512, 3, 4), ms_ext(ms_per_block(512, 2)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> want = sdl_frames(c.file);
        ASSERT_FALSE(want.empty()) << SDL_GetError();
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        if (c.within == 0) {
            expect_frames(d.frames, want);
            continue;
        }
        ASSERT_EQ(d.frames.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) ASSERT_NEAR(d.frames[i], want[i], c.within) << i;
    }
}

// ---- FLAC, made by libFLAC's encoder ----

struct FlacMaking {
    int channels = 1;
    int bits = 16;
    int rate = 44100;
    bool total_known = true;  // STREAMINFO counts the frames; or leaves 0, as a streaming encoder does
    bool ogg = false;
};

FLAC__StreamEncoderWriteStatus append(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                      uint32_t, void* out) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The interleaved samples as a FLAC stream of 256-frame blocks.
std::string flac(const FlacMaking& m, const std::vector<int32_t>& samples) {
    std::string out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, static_cast<uint32_t>(m.channels));
    FLAC__stream_encoder_set_bits_per_sample(e, static_cast<uint32_t>(m.bits));
    FLAC__stream_encoder_set_sample_rate(e, static_cast<uint32_t>(m.rate));
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FLAC__stream_encoder_set_blocksize(e, 256);
    if (m.total_known) FLAC__stream_encoder_set_total_samples_estimate(e, samples.size() / static_cast<size_t>(m.channels));
    FLAC__StreamEncoderInitStatus init =
        m.ogg ? FLAC__stream_encoder_init_ogg_stream(e, nullptr, append, nullptr, nullptr, nullptr, &out)
              : FLAC__stream_encoder_init_stream(e, append, nullptr, nullptr, nullptr, &out);
    EXPECT_EQ(init, FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, samples.data(),
                                                         static_cast<uint32_t>(samples.size() / static_cast<size_t>(m.channels))));
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    return out;
}

// A sweep across the whole range of `bits`, with both ends in it.
std::vector<int32_t> sweep(int frames, int channels, int bits) {
    int64_t top = (int64_t{1} << (bits - 1)) - 1;
    std::vector<int32_t> s;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            double x = std::sin(0.001 * i * i + c) * static_cast<double>(top);
            s.push_back(i == 1 ? static_cast<int32_t>(-top - 1) : i == 2 ? static_cast<int32_t>(top) : static_cast<int32_t>(x));
        }
    return s;
}

// The floats the samples must give: x / 2^(bits - 1), channels averaged.
std::vector<float> expected(const std::vector<int32_t>& s, int channels, int bits) {
    float scale = std::ldexp(1.0f, 1 - bits);
    std::vector<float> want;
    for (size_t i = 0; i < s.size(); i += static_cast<size_t>(channels)) {
        float sum = static_cast<float>(s[i]) * scale;
        for (int c = 1; c < channels; c++) sum += static_cast<float>(s[i + static_cast<size_t>(c)]) * scale;
        want.push_back(channels == 1 ? sum : sum / static_cast<float>(channels));
    }
    return want;
}

TEST(DecodeFlac, EachSampleSizeAndLayoutGivesTheExactFloats) {
    std::vector<FlacMaking> cases = {
        {1, 16, 44100, true, false}, {2, 16, 44100, true, false}, {1, 8, 22050, true, false},
        {1, 12, 32000, true, false}, {2, 20, 48000, true, false}, {2, 24, 96000, true, false},
        {6, 16, 48000, true, false}, {2, 16, 44100, false, false},  // no count in STREAMINFO
    };
    if (FLAC__REFERENCE_CODEC_MAX_BITS_PER_SAMPLE >= 32) cases.push_back({2, 32, 44100, true, false});
    if (FLAC_API_SUPPORTS_OGG_FLAC) cases.push_back({2, 16, 44100, true, true});
    for (const FlacMaking& m : cases) {
        SCOPED_TRACE(::testing::Message() << m.channels << " channels of " << m.bits << " bits at " << m.rate
                                          << (m.total_known ? "" : ", uncounted") << (m.ogg ? ", in Ogg" : ""));
        std::vector<int32_t> s = sweep(1000, m.channels, m.bits);
        Decoded d = decode(flac(m, s));
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        EXPECT_EQ(d.file.channels, m.channels);
        EXPECT_EQ(d.file.rate, m.rate);
        expect_frames(d.frames, expected(s, m.channels, m.bits));
    }
}

// STREAMINFO's bits: the sample rate's 20, the channels' 3, the sample size's 5
// and the frame count's 36, from byte 18 of the stream.
std::string with_total(std::string f, uint64_t total) {
    f[21] = static_cast<char>((f[21] & 0xf0) | static_cast<int>((total >> 32) & 0x0f));
    for (int i = 0; i < 4; i++) f[static_cast<size_t>(22 + i)] = static_cast<char>((total >> (24 - 8 * i)) & 0xff);
    return f;
}

TEST(DecodeFlac, TheFramesAreThoseTheStreamHoldsWhateverItsHeaderClaims) {
    std::vector<int32_t> s = sweep(1000, 1, 16);
    const std::string whole = flac({}, s);
    std::string id3 = "ID3" + bytes({4, 0, 0x10, 0, 0, 0, 5}) + "TIT2x" + "3DI" + bytes({4, 0, 0x10, 0, 0, 0, 5});
    const struct {
        const char* what;
        std::string file;
        int frames;
    } cases[] = {
        {"as made", whole, 1000},
        {"behind an ID3v2 tag with a footer", id3 + whole, 1000},
        {"a count of more frames than the bytes could hold: counted", with_total(whole, uint64_t{1} << 35), 1000},
        {"a count of fewer: those", with_total(whole, 300), 300},
        // Four of its 256-frame blocks: the stream cut inside the fourth.
        {"cut short: its whole blocks", whole.substr(0, whole.size() - 200), 768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.file);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        std::vector<float> want = expected(s, 1, 16);
        want.resize(static_cast<size_t>(c.frames));
        expect_frames(d.frames, want);
    }
}

// Damage inside a block loses that block, not the sound around it; every
// frame that comes out is sound.
TEST(DecodeFlac, ADamagedBlockLeavesTheRestPlayable) {
    std::vector<int32_t> s = sweep(2048, 2, 16);
    std::string f = flac({2, 16, 44100, true, false}, s);
    for (size_t at : {f.size() / 2, f.size() / 3, f.size() - 40}) {
        SCOPED_TRACE(at);
        std::string damaged = f;
        for (size_t i = at; i < at + 8; i++) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        Decoded d = decode(damaged);
        ASSERT_EQ(d.why, Unplayable::NONE) << unplayable_text(d.why);
        ASSERT_GE(d.frames.size(), 2048u - 2 * 256);
        std::vector<float> want = expected(s, 2, 16);
        for (float x : d.frames) EXPECT_TRUE(std::isfinite(x));
        for (size_t i = 0; i < 256; i++) EXPECT_EQ(d.frames[i], want[i]) << i;
    }
}

TEST(DecodeFlac, StreamsThatCantBePlayedSayWhy) {
    std::vector<int32_t> ten_minutes(60001, 0);  // at 100 Hz, a hundredth of a second past
    const std::string good = flac({}, sweep(600, 1, 16));
    const struct {
        const char* what;
        std::string file;
        Unplayable why;
        const char* text;
    } cases[] = {
        {"the marker alone", "fLaC", Unplayable::FLAC_DAMAGED, "DAMAGED FLAC"},
        {"the marker and noise", "fLaC" + noise_bytes(2000, 3), Unplayable::FLAC_DAMAGED, "DAMAGED FLAC"},
        {"STREAMINFO uncounted and no frames", with_total(good, 0).substr(0, 42), Unplayable::NO_FRAMES,
         "NO SOUND IN FILE"},
        {"99 Hz", flac({1, 16, 99, true, false}, sweep(600, 1, 16)), Unplayable::RATE_TOO_LOW, "RATE TOO LOW"},
        {"past ten minutes", flac({1, 16, 100, true, false}, ten_minutes), Unplayable::TOO_LONG, "OVER TEN MINUTES"},
        {"past ten minutes, uncounted", flac({1, 16, 100, false, false}, ten_minutes), Unplayable::TOO_LONG,
         "OVER TEN MINUTES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file).why, c.why);
        EXPECT_STREQ(unplayable_text(decode(c.file).why), c.text);
    }
    ten_minutes.pop_back();
    EXPECT_EQ(decode(flac({1, 16, 100, true, false}, ten_minutes)).why, Unplayable::NONE);
    // STREAMINFO claiming 32-bit samples: a libFLAC older than 1.4 decodes no
    // more than 24, and the file says so; a newer one takes it.
    std::string wide = flac({1, 24, 44100, true, false}, sweep(600, 1, 24));
    wide[20] = static_cast<char>(wide[20] | 0x01);
    wide[21] = static_cast<char>(wide[21] | 0xf0);
    Decoded d = decode(wide);
    if (FLAC__REFERENCE_CODEC_MAX_BITS_PER_SAMPLE < 32) {
        EXPECT_EQ(d.why, Unplayable::FLAC_BITS);
        EXPECT_STREQ(unplayable_text(d.why), "FLAC OVER 24 BITS");
    } else {
        for (float x : d.frames) EXPECT_TRUE(std::isfinite(x));
    }
    // A stream cut after STREAMINFO is opened on its count and decodes to nothing.
    Decoded cut = decode(good.substr(0, 42));
    EXPECT_EQ(cut.why, Unplayable::NONE);
    EXPECT_EQ(cut.file.frames, 600);
    EXPECT_TRUE(cut.frames.empty());
}

}  // namespace
