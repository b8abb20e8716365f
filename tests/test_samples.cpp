// test_samples.cpp — sound files onto pads: conversion, refusal of bad files,
// the frames SDL's loader gave, AIFF and FLAC as their WAV, naming, chopping,
// preview, user samples and the kit file, on real files in a temporary folder
// tree.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "engine/decode.h"
#include "fixture.h"
#include "stderr_capture.h"
#include "temp_tree.h"

namespace fs = std::filesystem;

namespace {

// ---- WAV files written byte by byte, so every header field is ours ----

struct Format {
    uint16_t tag;  // 1 integer PCM, 3 IEEE float
    int channels;
    uint32_t rate;
    int bits;
};
constexpr Format PCM16 = {1, 1, 44100, 16};
constexpr Format FLOAT_MONO = {3, 1, 44100, 32};

// Writes the low byte first, as RIFF files store numbers, and drops everything above 16 bits. A
// negative sample cast to unsigned therefore comes out as its two's complement: -16384 is written
// as the bytes 00 C0.
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
// The low half goes first, so the four bytes are little-endian whatever the byte order of the
// machine running the test.
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Scales a level in -1..1 to the format's own sample size and appends it. The clamps matter at the
// top end, where +1.0 lies one step past the largest integer: 1.0 * 32768 is 32768 and is stored
// as 32767.
void put_sample(std::string& s, const Format& f, double v) {
    switch (f.bits) {
    // 8-bit WAV samples are unsigned with silence at 128, so 0.5 becomes 192 and -0.5 becomes 64.
    case 8: s += static_cast<char>(std::clamp(128 + std::lround(v * 128), 0L, 255L)); break;
    case 16: put16(s, static_cast<uint32_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L))); break;
    case 24: {
        // The cast to unsigned keeps the two's complement, whose low 24 bits are the sample. They
        // go out as two bytes and then the third, lowest first.
        uint32_t x = static_cast<uint32_t>(std::clamp(std::lround(v * 8388608), -8388608L, 8388607L));
        put16(s, x & 0xffff);
        s += static_cast<char>((x >> 16) & 0xff);
        break;
    }
    // 32-bit samples are floats and are not clamped, so NaN, infinities and levels beyond 1 reach
    // the file as given; the test of untamed float frames needs that.
    default: {
        float x = static_cast<float>(v);
        // The float's bits are copied, not converted, since put32 must write the IEEE pattern
        // itself.
        uint32_t u;
        std::memcpy(&u, &x, 4);
        put32(s, u);
    }
    }
}

// A step: every channel at +level for the first half of the frames and -level for
// the second; channel c carries level / (c + 1), so a stereo file's mono mix is
// 0.75 of the level.
std::string wav(const Format& f, int frames, double level = 0.5) {
    // The samples are built before the header because two header fields hold their size in bytes.
    std::string data;
    // Rounding the half up puts the middle frame of an odd count on the positive side: of 441
    // frames the first 221 are positive. A single frame is positive too.
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < f.channels; c++) put_sample(data, f, (i < (frames + 1) / 2 ? level : -level) / (c + 1));
    // Bytes in one frame over all channels, for example 2 channels * 16 bits / 8 = 4; the byte
    // rate below is this times the frame rate.
    uint32_t align = static_cast<uint32_t>(f.channels * f.bits / 8);
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make the 36.
    put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, f.tag);
    put16(s, static_cast<uint32_t>(f.channels));
    put32(s, f.rate);
    put32(s, f.rate * align);
    put16(s, align);
    put16(s, static_cast<uint32_t>(f.bits));
    s += "data";
    // This field lies at offset 40 and the samples start at 44. The helpers that patch sizes, cut
    // files short or take the samples out again rely on these offsets, so a chunk added to the
    // header would break them.
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

// The data chunk's size field claims `frames` frames whatever follows it.
std::string with_data_size(std::string s, uint32_t bytes) {
    // The field is built apart and then overwrites the four bytes at offset 40, leaving the length
    // of the file and its RIFF size as they were.
    std::string field;
    put32(field, bytes);
    s.replace(40, 4, field);
    return s;
}

// Ten milliseconds at the engine's own rate, so a pad loaded from it has exactly 441 frames with
// no rate conversion in between.
std::string small_wav(void) { return wav(FLOAT_MONO, 441); }

// An output stream doesn't create folders, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, which means the bytes are on disk before the
// engine is asked to read them.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- A game directory of our own for every test ----

uint32_t fixed_seed = 1;
// Stands in for the clock as the kit's seed source. It reads the variable when called, so a test
// picks the seed of the next kit just by assigning fixed_seed.
uint32_t fixed_source(void) { return fixed_seed; }

// Gives each test an engine pointed at its own temporary game directory and a kit seed it
// controls. Both the engine and the seed source are global state, so TearDown has to undo what
// SetUp changed.
class Samples : public EngineTest {
protected:
    // Held by pointer so that TearDown can delete the folder at a chosen moment, rather than when
    // the fixture object is destroyed.
    std::unique_ptr<TempTree> tree;
    fs::path game;

    void SetUp() override {
        EngineTest::SetUp();
        tree = std::make_unique<TempTree>();
        // With an empty root the paths below would be relative, and the test would write into the
        // working directory.
        ASSERT_FALSE(tree->root().empty());
        game = tree->root();
        fs::create_directories(game / "samples");
        engine_setup(game.c_str());
        // The seed is a global that earlier tests leave at their last value, so it is set back to
        // 1 each time.
        fixed_seed = 1;
        kit_seed_source = fixed_source;
    }
    void TearDown() override {
        kit_seed_source = kit_seed_now;
        engine_setup(nullptr);  // frees the pads and points sample_dir away from the folder
        // The folder is removed only after the engine has been pointed away from it.
        tree.reset();
        EngineTest::TearDown();
    }

    // Only writes the file, making subfolders named in rel on the way; putting it on a pad is a
    // separate call.
    void sample(const std::string& rel, const std::string& bytes) { write_file(game / "samples" / rel, bytes); }
    // Replaces any kit.txt from an earlier call and applies it at once. The result is the engine's
    // count of lines that set a sample.
    int kit(const std::string& text) {
        write_file(game / "kit.txt", text);
        return engine_apply_kit();
    }
};

// Everything about a pad that a refused load must leave alone.
struct PadState {
    // The address is kept, not the frames, so a comparison shows whether the pad still holds the
    // same buffer.
    const float* data;
    int len;
    // Name and path are copied into strings, as the engine's own arrays may be rewritten in place
    // before the comparison.
    std::string name;
    float start, end, vol;
    int pitch, reverse;
    std::string path;
};
PadState state_of(int p) {
    const Pad& d = eng.pads[p];
    return {d.data, d.len, d.name, d.start, d.end, d.vol, d.pitch, d.reverse, eng.sample[p]};
}
// Floats are compared exactly, since an untouched setting has had no arithmetic done to it. EXPECT
// rather than ASSERT lets one failure list all the fields that moved.
void expect_same(const PadState& a, const PadState& b) {
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.len, b.len);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.vol, b.vol);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.reverse, b.reverse);
    EXPECT_EQ(a.path, b.path);
}

// A pad holding a loaded sample with every play setting moved off its default.
void prepare_kept_pad(int p) {
    // The load has to come first because a successful one puts the play settings back to their
    // defaults. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(engine_set_sample(p, "keep.wav"), 1);
    Pad& pad = eng.pads[p];
    pad.start = 0.25f;
    pad.end = 0.75f;
    pad.vol = 1.5f;
    pad.pitch = 3;
    pad.reverse = 1;
}

// ---- Loading and converting ----

struct LoadCase {
    const char* what;
    std::string bytes;
    double seconds;  // 0: the file is refused
    double level;    // expected value of the first quarter; the last quarter is its negative
};

// Each case is loaded over a prepared pad. An accepted file must replace sound, name, path and
// settings; a refused one must change none of them. The stereo level follows from the step's
// channels: (0.5 + 0.25) / 2 = 0.375.
TEST_F(Samples, EachFileLoadsConvertedToMono44100OrIsRefusedLeavingThePadAsItWas) {
    const Format u8_stereo_48k = {1, 2, 48000, 8};
    const Format s24 = {1, 1, 44100, 24};
    const Format s16_stereo = {1, 2, 44100, 16};
    const Format s16_22k = {1, 1, 22050, 16};
    const Format s16_stereo_48k = {1, 2, 48000, 16};
    const Format f32_stereo_22k = {3, 2, 22050, 32};
    // 44 header bytes and 8820 of samples. The cuts below fall at chosen places in the header: 12
    // ends the RIFF part, 36 the format chunk, 40 comes just before the data size and 44 just
    // before the first sample.
    const std::string full = wav(PCM16, 4410);
    const LoadCase cases[] = {
        {"8-bit mono", wav({1, 1, 44100, 8}, 4410), 0.1, 0.5},
        {"16-bit mono", full, 0.1, 0.5},
        {"24-bit mono", wav(s24, 4410), 0.1, 0.5},
        {"32-bit float mono", wav(FLOAT_MONO, 4410), 0.1, 0.5},
        {"16-bit stereo mixed to mono", wav(s16_stereo, 4410), 0.1, 0.375},
        {"16-bit 22050 Hz", wav(s16_22k, 2205), 0.1, 0.5},
        {"16-bit stereo 48000 Hz", wav(s16_stereo_48k, 4800), 0.1, 0.375},
        {"8-bit stereo 48000 Hz", wav(u8_stereo_48k, 4800), 0.1, 0.375},
        {"float stereo 22050 Hz", wav(f32_stereo_22k, 2205), 0.1, 0.375},
        {"two frames, the shortest playable", wav(FLOAT_MONO, 2), 2.0 / 44100, 0.5},
        {"data chunk longer than the file: what is there", with_data_size(full, 2 * 8820), 0.1, 0.5},
        {"no frames", wav(PCM16, 0), 0, 0},
        {"one frame", wav(PCM16, 1), 0, 0},
        {"one float frame", wav(FLOAT_MONO, 1), 0, 0},
        {"data chunk claims frames that are not there", with_data_size(full.substr(0, 44), 8820), 0, 0},
        {"empty file", "", 0, 0},
        {"RIFF alone", full.substr(0, 4), 0, 0},
        {"RIFF WAVE and nothing else", full.substr(0, 12), 0, 0},
        {"cut inside the format chunk", full.substr(0, 24), 0, 0},
        {"format chunk and no data chunk", full.substr(0, 36), 0, 0},
        {"cut inside the data chunk header", full.substr(0, 40), 0, 0},
        {"text named .wav", "this is a list of drum names, not a sound\n", 0, 0},
        {"unknown encoding", wav({0x55, 1, 44100, 16}, 4410), 0, 0},
        {"100 Hz: ten seconds from a thousand frames", wav({1, 1, 100, 16}, 1000), 10.0, 0.5},
        // 2 kB that would convert to 1000 s (176 MB), the audio waiting all the while.
        {"1 Hz: longer than ten minutes", wav({1, 1, 1, 16}, 1000), 0, 0},
        // 1 kB that would be stretched into more than eight minutes of sound.
        {"1 Hz: five hundred frames", wav({1, 1, 1, 16}, 500), 0, 0},
        {"99 Hz: below any recording", wav({1, 1, 99, 16}, 990), 0, 0},
    };
    // Its level and length differ from those of the accepted cases, so a kept sound can't be taken
    // for a newly loaded one.
    sample("keep.wav", wav(PCM16, 1000, 0.9));
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Prepared again for each case, because an accepted file leaves its own sound and default
        // settings behind.
        prepare_kept_pad(5);
        PadState before = state_of(5);
        sample("case.wav", c.bytes);
        int ok = engine_set_sample(5, "case.wav");
        // Zero is written as a literal in the table and serves as the mark of a refusal, so the
        // exact comparison is sound.
        if (c.seconds == 0) {
            EXPECT_EQ(ok, 0);
            expect_same(state_of(5), before);
            continue;
        }
        ASSERT_EQ(ok, 1);
        const Pad& pad = eng.pads[5];
        // The allowance of 4 frames is for the rate converter's rounding. 4800 frames at 48000 Hz
        // are 0.1 s and should give about 4410; 1000 frames at 100 Hz should give about 441000.
        EXPECT_NEAR(pad.len, c.seconds * RATE, 4);
        // Keeps the two reads below inside the buffer and on different halves: with 2 frames they
        // hit index 0 and index 1.
        ASSERT_GE(pad.len, 2);
        // The quarter points lie far from the jump in the middle of a longer file, where rate
        // conversion may smear the step.
        EXPECT_NEAR(pad.data[pad.len / 4], c.level, 0.01);
        EXPECT_NEAR(pad.data[pad.len * 3 / 4], -c.level, 0.01);
        EXPECT_STREQ(eng.sample[5], "case.wav");
        EXPECT_STREQ(pad.name, "CASE");
        EXPECT_EQ(pad.start, 0.0f);
        EXPECT_EQ(pad.end, 1.0f);
        EXPECT_EQ(pad.vol, 1.0f);
        EXPECT_EQ(pad.pitch, 0);
        EXPECT_EQ(pad.reverse, 0);
    }
}

// A float file can hold anything; what is not a sound must not reach the mixer,
// where one NaN would stay in the reverb's lines for good.
TEST_F(Samples, FloatFramesThatAreNotSoundAreTamed) {
    // Pairs each input with the frame the pad should hold: NaN becomes silence, anything beyond 16
    // either way is held at 16, and loud but plausible values such as -12 pass unchanged.
    const float inf = INFINITY;
    const struct {
        float in, want;
    } frames[] = {{0.5f, 0.5f},  {NAN, 0.0f},     {inf, 16.0f},     {-inf, -16.0f},  {1e30f, 16.0f},
                  {-1e30f, -16.0f}, {1.5f, 1.5f},   {-12.0f, -12.0f}, {3e38f, 16.0f}, {0.25f, 0.25f}};
    std::string data;
    for (const auto& f : frames) put_sample(data, FLOAT_MONO, f.in);
    std::string file = "RIFF";
    put32(file, static_cast<uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    // Writes the format chunk as 32-bit words, each packing two 16-bit fields where needed: its
    // size 16, then tag 3 with 1 channel, the rate, the byte rate, and 4 bytes per frame with 32
    // bits per sample.
    for (uint32_t v : {16u, 3u | 1u << 16, 44100u, 44100u * 4, 4u | 32u << 16}) put32(file, v);
    file += "data";
    put32(file, static_cast<uint32_t>(data.size()));
    sample("odd.wav", file + data);
    ASSERT_EQ(engine_set_sample(2, "odd.wav"), 1);
    const Pad& pad = eng.pads[2];
    // Stops the test before the loop below could index past the ten expected values.
    ASSERT_EQ(pad.len, 10);
    // The file is already at 44100 Hz, so no rate conversion blurs the values and they can be
    // compared exactly.
    for (int i = 0; i < pad.len; i++) EXPECT_EQ(pad.data[i], frames[i].want) << i;

    // Full reverb and a raised volume drive the extreme frames into the effect. The pad itself is
    // only ten frames long, so nearly all of the render is the reverb's answer to them.
    eng.pads[2].vol = 2;
    eng.space = 1;
    fire(2);
    render(1400);  // past the longest comb: every line's first answers are out
    EXPECT_TRUE(master_state_sound());
    EXPECT_TRUE(std::isfinite(eng.peak));
}

// ---- The frames SDL's loader gave, and the other formats ----

// What a pad got before the decoder: SDL_LoadWAV and SDL's converter to mono
// float, at the file's own rate; then, for another rate than 44100 Hz, the
// groovebox's rate converter, which took over from SDL's.
std::vector<float> sdl_loaded(const std::string& file) {
    int rate = RATE;
    std::vector<float> out = sdl_frames(file, &rate);
    // An empty result means SDL refused the file. It is passed on as it is, and the caller checks
    // for it before comparing.
    if (rate == RATE || out.empty()) return out;
    float* converted = nullptr;
    int n = 0;
    // The converter hands back a buffer it allocated, which has to be released with free once the
    // frames are copied out.
    if (!rate_convert(out.data(), static_cast<int>(out.size()), rate, &converted, &n)) return {};
    std::vector<float> at_rate(converted, converted + n);
    std::free(converted);
    return at_rate;
}

// A sweep whose every channel differs, as the file's own samples.
std::vector<double> sweep_levels(int frames, int channels) {
    // The phase grows with the square of the frame number, so the pitch keeps rising, and each
    // channel is offset by 1.3 radians so that a swapped or dropped channel would show. The 0.9
    // peak stays clear of clipping.
    std::vector<double> v;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) v.push_back(0.9 * std::sin(0.0007 * i * i + 1.3 * c));
    return v;
}
std::string wav_of(const Format& f, const std::vector<double>& levels) {
    // An empty file supplies the 44-byte header; the data size at offset 40 and the RIFF size at
    // offset 4 are then patched to match the samples appended at the end.
    std::string s = wav(f, 0);
    std::string data;
    for (double v : levels) put_sample(data, f, v);
    std::string size;
    put32(size, static_cast<uint32_t>(data.size()));
    s.replace(40, 4, size);
    s.replace(4, 4, [&] { std::string r; put32(r, static_cast<uint32_t>(36 + data.size())); return r; }());
    return s + data;
}

// Returns a copy, so the frames stay valid after the pad is loaded again.
std::vector<float> pad_frames(int p) { return std::vector<float>(eng.pads[p].data, eng.pads[p].data + eng.pads[p].len); }

void expect_same_frames(const std::vector<float>& got, const std::vector<float>& want) {
    // The sizes must agree before the bytes are compared, because memcmp reads the same count from
    // both buffers.
    ASSERT_EQ(got.size(), want.size());
    // Compares bit for bit, which is stricter than ==: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
}

// The decoder replaced SDL's loader under every pad: a file of the sizes SDL
// scaled exactly (8 and 16 bits, float) decodes to the very frames it gave, at
// 44100 Hz and, through the rate converter, at every other rate.
TEST_F(Samples, FilesGiveThePadTheFramesSdlsLoaderGave) {
    const Format formats[] = {
        {1, 1, 44100, 16}, {1, 2, 44100, 16}, {1, 1, 22050, 16}, {1, 2, 48000, 16}, {1, 2, 96000, 16},
        {1, 1, 44100, 8},  {1, 2, 48000, 8},  {3, 1, 44100, 32}, {3, 2, 22050, 32}, {1, 2, 8000, 16},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(::testing::Message() << f.channels << " channels, " << f.bits << " bits, tag " << f.tag << ", "
                                          << f.rate << " Hz");
        // A tenth of a second at the file's own rate, so 9600 frames at 96000 Hz and 800 at 8000
        // Hz, all about 4410 once converted.
        std::string file = wav_of(f, sweep_levels(static_cast<int>(f.rate / 10), f.channels));
        std::vector<float> want = sdl_loaded(file);
        // Without this, a file that SDL itself refused would be reported as a decoder fault.
        ASSERT_FALSE(want.empty()) << SDL_GetError();
        sample("same.wav", file);
        ASSERT_EQ(engine_set_sample(6, "same.wav"), 1);
        expect_same_frames(pad_frames(6), want);
    }
}

// The n lowest bytes of v, highest first, as AIFF stores its numbers: be_bytes(44100, 4) gives 00
// 00 AC 44.
std::string be_bytes(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
// The 16-bit samples of `wav16` (a file of wav_of) as AIFF, or as AIFF-C with
// little-endian samples.
std::string aiff_of(const std::string& wav16, int channels, uint32_t rate, bool sowt) {
    std::string data = wav16.substr(44);
    // WAV samples are little-endian and plain AIFF wants them big-endian, so the bytes of each
    // pair change places. The sowt form keeps the WAV order.
    if (!sowt)
        for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    // AIFF stores its rate as an 80-bit float: an exponent biased by 16383 and a 64-bit mantissa
    // whose leading 1 is written out. frexp gives a fraction from 0.5 up to 1, hence the e - 1
    // below. For 44100 that is about 0.6729 * 2^16, so the exponent field is 16383 + 15 = 16398.
    int e;
    double m = std::frexp(static_cast<double>(rate), &e);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    // Channels, frame count, bits per sample and rate take 2 + 4 + 2 + 10 = 18 bytes. The frame
    // count is the data size divided by 2 bytes and by the channels.
    std::string comm = be_bytes(static_cast<uint32_t>(channels), 2) +
                       be_bytes(static_cast<uint32_t>(data.size() / 2 / static_cast<size_t>(channels)), 4) +
                       be_bytes(16, 2) + be_bytes(static_cast<uint32_t>(16383 + e - 1), 2) +
                       be_bytes(static_cast<uint32_t>(mantissa >> 32), 4) + be_bytes(static_cast<uint32_t>(mantissa), 4);
    // AIFF-C adds a four-letter compression type and its name, here an empty one padded to an even
    // two bytes.
    if (sowt) comm += std::string("sowt") + std::string(2, '\0');
    // The sound chunk opens with an offset and a block size, both zero here, so its size is 8 more
    // than the samples. 16-bit data has an even length and needs no padding byte.
    std::string chunks = "COMM" + be_bytes(static_cast<uint32_t>(comm.size()), 4) + comm + "SSND" +
                         be_bytes(static_cast<uint32_t>(8 + data.size()), 4) + std::string(8, '\0') + data;
    // The FORM size counts the four-letter form type and the chunks, but not the 8 bytes of its
    // own header.
    return "FORM" + be_bytes(static_cast<uint32_t>(4 + chunks.size()), 4) + (sowt ? "AIFC" : "AIFF") + chunks;
}

// The encoder's write callback. libFLAC calls it repeatedly as blocks are finished, and the last
// argument is the string passed at init, which collects the whole stream in order.
FLAC__StreamEncoderWriteStatus append_to(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                         uint32_t, void* out) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
std::string flac_of(const std::string& wav16, int channels, uint32_t rate) {
    std::vector<int32_t> samples;
    // Samples begin after the 44-byte header. Each byte goes through uint8_t first, since a
    // negative char would spread its sign over the other half; the final int16_t then restores the
    // sample's own sign.
    for (size_t i = 44; i + 1 < wav16.size(); i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav16[i]) | static_cast<uint8_t>(wav16[i + 1]) << 8));
    std::string out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, static_cast<uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    // With no seek callback libFLAC can't go back and fill in the stream header when it finishes,
    // so the total frame count there stays unknown. A file like this loads only if the reader
    // copes without that count.
    FLAC__stream_encoder_init_stream(e, append_to, nullptr, nullptr, nullptr, &out);
    // The count is in samples per channel, not in values: 8820 interleaved stereo values are
    // passed as 4410.
    FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<uint32_t>(samples.size()) / static_cast<uint32_t>(channels));
    // Pushes the last, partly filled block through the callback, so it has to run before the
    // encoder is deleted and the string returned.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return out;
}

// The same samples in AIFF, AIFF-C or FLAC give the pad what the WAV gives,
// whatever the file is named: the content says what it is.
TEST_F(Samples, AiffAndFlacGiveThePadWhatTheirWavGives) {
    // Stereo at the engine's own rate checks the mix to mono; mono at 48000 Hz checks that each
    // format also goes through the rate converter alike.
    for (const Format& f : {Format{1, 2, 44100, 16}, Format{1, 1, 48000, 16}}) {
        SCOPED_TRACE(f.rate);
        std::string file = wav_of(f, sweep_levels(static_cast<int>(f.rate / 10), f.channels));
        sample("as.wav", file);
        ASSERT_EQ(engine_set_sample(6, "as.wav"), 1);
        // The WAV's frames are copied from pad 6 while the other formats load onto pad 7, so the
        // reference can't be overwritten.
        std::vector<float> want = pad_frames(6);
        const struct {
            const char* name;
            std::string bytes;
        } others[] = {
            {"as.aif", aiff_of(file, f.channels, f.rate, false)},
            {"as.aifc", aiff_of(file, f.channels, f.rate, true)},
            {"as.flac", flac_of(file, f.channels, f.rate)},
            {"flac named.wav", flac_of(file, f.channels, f.rate)},
        };
        for (const auto& o : others) {
            SCOPED_TRACE(o.name);
            sample(o.name, o.bytes);
            ASSERT_EQ(engine_set_sample(7, o.name), 1);
            expect_same_frames(pad_frames(7), want);
        }
    }
}

// A refusal comes with its reason, for the screen to say.
TEST_F(Samples, ARefusedFileSaysWhy) {
    const struct {
        const char* what;
        const char* name;  // null: not written
        std::string bytes;
        Unplayable why;
    } cases[] = {
        {"no such file", "none.wav", "", Unplayable::UNREADABLE},
        {"a folder", nullptr, "", Unplayable::NOT_SOUND},
        {"text", "notes.wav", "a list of drums\n", Unplayable::NOT_SOUND},
        {"no frames", "empty.wav", wav(PCM16, 0), Unplayable::NO_FRAMES},
        {"one frame", "one.wav", wav(PCM16, 1), Unplayable::NO_FRAMES},
        {"two frames at 96000 Hz: one at 44100", "two96.wav", wav({1, 1, 96000, 16}, 2), Unplayable::NO_FRAMES},
        {"MPEG in WAV", "mp3.wav", wav({0x55, 1, 44100, 16}, 100), Unplayable::COMPRESSED_WAV},
        {"a sound", "good.wav", wav(PCM16, 100), Unplayable::NONE},
    };
    fs::create_directories(game / "samples" / "folder.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty bytes mean the file is left unwritten, which is how the missing-file case stays
        // missing. A null name selects the folder made above, whose name ends in .wav.
        if (c.name && !c.bytes.empty()) sample(c.name, c.bytes);
        std::string path = (game / "samples" / (c.name ? c.name : "folder.wav")).string();
        // Zeroed so that the free at the end of the round has a defined pointer even if a refused
        // read leaves the struct alone.
        Sound s{};
        Unplayable why = Unplayable::NONE;
        int ok = read_sound(path.c_str(), &s, &why);
        EXPECT_EQ(ok, c.why == Unplayable::NONE);
        EXPECT_EQ(why, c.why) << unplayable_text(why);
        std::free(s.data);
    }
}

// load_wav takes a full path and replaces only the frames; naming the pad and recording its path
// belong to engine_set_sample, so text put there beforehand must survive.
TEST_F(Samples, LoadWavTouchesNeitherNameNorPath) {
    sample("snare.wav", small_wav());
    std::snprintf(eng.pads[2].name, sizeof eng.pads[2].name, "MINE");
    std::snprintf(eng.sample[2], sizeof eng.sample[2], "old/path.wav");
    ASSERT_EQ(load_wav((game / "samples" / "snare.wav").c_str(), &eng.pads[2]), 1);
    EXPECT_EQ(eng.pads[2].len, 441);
    EXPECT_STREQ(eng.pads[2].name, "MINE");
    EXPECT_STREQ(eng.sample[2], "old/path.wav");
}

// The voice is cut whether or not the load succeeds, while the pad's sound, settings, name and
// path stay as they were.
TEST_F(Samples, AMissingFileIsRefusedButStillStopsThePad) {
    fire(4);
    ASSERT_EQ(voice[4].on, 1);
    PadState before = state_of(4);
    EXPECT_EQ(engine_set_sample(4, "nowhere/none.wav"), 0);
    EXPECT_EQ(voice[4].on, 0);
    expect_same(state_of(4), before);
}

// ---- Naming ----

TEST_F(Samples, APadIsNamedAfterItsFileAndKeepsThePathAsGiven) {
    // The name is the last path component up to its first dot, in capitals, with dashes and
    // underscores as spaces, cut to 11 characters. The cut can leave a trailing space, as in SNARE
    // ROLL. A dot in a folder name doesn't count, and a file that starts with a dot gives an empty
    // name.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"drums/big-kick_01.wav", "BIG KICK 01"},
        {"snare_roll_long.wav", "SNARE ROLL "},
        {"a/b/Hat.Open.wav", "HAT"},
        {"dir.v2/rim", "RIM"},
        {"9 lives!.wav", "9 LIVES!"},
        {"x/.hidden.wav", ""},
        {"abcdefghijklmnop.wav", "ABCDEFGHIJK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sample(c.path, small_wav());
        ASSERT_EQ(engine_set_sample(7, c.path), 1);
        EXPECT_STREQ(eng.pads[7].name, c.name);
        EXPECT_STREQ(eng.sample[7], c.path);
    }
}

// A cut path would be saved in the project and name some other file (or none),
// so the sound would be lost or replaced on the next load: such paths are refused.
TEST_F(Samples, ARelativePathIsKeptWholeOrRefused) {
    // 187 + 4 = 191 characters is the longest path kept, and one more is refused. Both files
    // really exist, so the second refusal can only come from the length.
    std::string fits = std::string(187, 'a') + ".wav";
    std::string too_long = std::string(188, 'a') + ".wav";
    sample(fits, small_wav());
    sample(too_long, small_wav());
    ASSERT_EQ(fits.size(), 191u);
    EXPECT_EQ(engine_set_sample(0, fits.c_str()), 1);
    EXPECT_EQ(eng.sample[0], fits);
    PadState before = state_of(1);
    EXPECT_EQ(engine_set_sample(1, too_long.c_str()), 0);
    expect_same(state_of(1), before);
}

TEST_F(Samples, AFullPathThatWouldBeCutIsNotLoadedAsAnotherFile) {
    // Directories deep enough that sample_dir + '/' + the path runs past 639
    // characters inside the file's name, and a real file at the name the cut
    // would leave.
    std::string rel;
    // The length of the sample folder plus its slash. With a base of 30, five folders of 101
    // characters bring the total to 535; the 204-character file name then takes it to 739, and a
    // cut at 639 would leave 104 of its 200 k's.
    size_t base = std::strlen(engine_sample_dir()) + 1;
    while (base + rel.size() < 500) rel += std::string(100, 'd') + "/";
    ASSERT_LT(base + rel.size(), 639u);
    rel += std::string(200, 'k') + ".wav";
    ASSERT_GT(base + rel.size(), 639u);
    sample(rel, small_wav());
    sample(rel.substr(0, 639 - base), wav(FLOAT_MONO, 441, 0.9));
    EXPECT_EQ(engine_preview(rel.c_str()), 0);
    EXPECT_EQ(voice[N_PADS].on, 0);
}

// ---- Chop, reset, empty ----

TEST_F(Samples, ChopSlicesTheFileAcrossPadsFromTheFirstUpToPad16) {
    // The last pad is first + slices - 1, but no further than 15: sixteen slices from pad 8 fill
    // only pads 8 to 15, with the first eight slices. A start outside the pads or zero slices sets
    // nothing, yet the call still returns 1.
    const struct {
        int first, slices, last;  // last pad set, -1 for none
    } cases[] = {
        {8, 8, 15}, {0, 16, 15}, {8, 16, 15}, {15, 4, 15}, {3, 1, 3}, {0, 0, -1}, {16, 8, -1}, {-1, 4, -1},
    };
    sample("loops/break.wav", wav(PCM16, 8820));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chop " << c.slices << " from pad " << c.first);
        // Brings the starting kit back, so the slices of the previous case don't count as this
        // case's earlier state.
        engine_setup(game.c_str());
        std::vector<PadState> before;
        for (int p = 0; p < N_PADS; p++) before.push_back(state_of(p));
        EXPECT_EQ(engine_chop(c.first, "loops/break.wav", c.slices), 1);
        for (int p = 0; p < N_PADS; p++) {
            SCOPED_TRACE(p);
            if (c.last < 0 || p < c.first || p > c.last) {
                expect_same(state_of(p), before[p]);
                continue;
            }
            int k = p - c.first;
            const Pad& pad = eng.pads[p];
            EXPECT_EQ(pad.name, "SLICE " + std::to_string(k + 1));
            // Each pad holds the whole file and only its start and end mark the slice, which is
            // why the length below stays 8820. Pad 10 of an eight-slice chop from pad 8 has k = 2
            // and plays 0.25 to 0.375.
            EXPECT_EQ(pad.start, static_cast<float>(k) / static_cast<float>(c.slices));
            EXPECT_EQ(pad.end, static_cast<float>(k + 1) / static_cast<float>(c.slices));
            EXPECT_STREQ(eng.sample[p], "loops/break.wav");
            EXPECT_EQ(pad.len, 8820);
            if (p > c.first) {
                EXPECT_NE(pad.data, eng.pads[p - 1].data);  // each pad owns its copy
            }
        }
    }
}

// The file is refused before any pad is altered, so a failed chop can't leave some pads sliced and
// others not.
TEST_F(Samples, AChopOfAnUnreadableFileChangesNothing) {
    sample("bad.wav", "not a sound");
    std::vector<PadState> before;
    for (int p = 0; p < N_PADS; p++) before.push_back(state_of(p));
    EXPECT_EQ(engine_chop(8, "bad.wav", 8), 0);
    for (int p = 0; p < N_PADS; p++) expect_same(state_of(p), before[p]);
}

TEST_F(Samples, ResetRestoresPlaySettingsAndKeepsSoundNameAndPath) {
    sample("loop.wav", wav(PCM16, 4410));
    // Chopping gives pad 2 a start of 0.5, an end of 0.75 and the name SLICE 3, so the reset has a
    // range to widen and a name to keep.
    ASSERT_EQ(engine_chop(0, "loop.wav", 4), 1);
    Pad& pad = eng.pads[2];
    pad.vol = 0.3f;
    pad.pitch = -7;
    pad.reverse = 1;
    fire(2);
    // Taken before the reset, so the check below shows the sound was kept in place and not loaded
    // again.
    const float* data = pad.data;
    engine_reset_pad(2);
    EXPECT_EQ(pad.start, 0.0f);
    EXPECT_EQ(pad.end, 1.0f);
    EXPECT_EQ(pad.vol, 1.0f);
    EXPECT_EQ(pad.pitch, 0);
    EXPECT_EQ(pad.reverse, 0);
    EXPECT_EQ(voice[2].on, 0);
    EXPECT_STREQ(pad.name, "SLICE 3");
    EXPECT_EQ(pad.data, data);
    EXPECT_EQ(pad.len, 4410);
    EXPECT_STREQ(eng.sample[2], "loop.wav");
}

TEST_F(Samples, AnEmptiedPadIsSilentNamedEmptyAndForgetsItsPath) {
    sample("tom.wav", small_wav());
    ASSERT_EQ(engine_set_sample(6, "tom.wav"), 1);
    eng.pads[6].pitch = 5;
    fire(6);
    // Emptying stops the voice as well as dropping the frames, because a voice left on would go on
    // reading a sound the pad no longer has.
    empty_pad(6);
    const Pad& pad = eng.pads[6];
    EXPECT_EQ(pad.data, nullptr);
    EXPECT_EQ(pad.len, 0);
    EXPECT_STREQ(pad.name, "EMPTY");
    EXPECT_EQ(pad.pitch, 0);
    EXPECT_EQ(pad.end, 1.0f);
    EXPECT_EQ(voice[6].on, 0);
    EXPECT_STREQ(eng.sample[6], "");
}

// ---- Preview ----

float loudest(const std::vector<int16_t>& out) {
    // The peak over both channels. Converting to float before taking the absolute value keeps
    // -32768 in range.
    float m = 0;
    for (int16_t s : out) m = std::max(m, std::fabs(static_cast<float>(s)));
    return m;
}

TEST_F(Samples, APreviewRestartsVoice16AndAFailedOneLeavesItSilent) {
    // The exact silence expected at the end means something only if nothing but the preview can
    // sound.
    blank_project();
    sample("first.wav", wav(PCM16, 44100));
    sample("second.wav", wav(PCM16, 22050));
    ASSERT_EQ(engine_preview("first.wav"), 1);
    EXPECT_EQ(voice[N_PADS].on, 1);
    EXPECT_EQ(voice[N_PADS].pos, 0.0);
    EXPECT_GT(loudest(render(1000)), 1000.0f);
    // Playing 1000 frames moves the position by about as many. It also makes the zero after the
    // second preview proof of a restart.
    EXPECT_GT(voice[N_PADS].pos, 900.0);

    ASSERT_EQ(engine_preview("second.wav"), 1);
    EXPECT_EQ(voice[N_PADS].pos, 0.0);
    EXPECT_EQ(preview.len, 22050);
    EXPECT_STREQ(preview.name, "");
    // A preview has its own voice and buffer after the sixteen pads, so listening to a file must
    // not write a path into the project.
    for (int p = 0; p < N_PADS; p++) EXPECT_STREQ(eng.sample[p], "");

    EXPECT_EQ(engine_preview("missing.wav"), 0);
    EXPECT_EQ(voice[N_PADS].on, 0);
    EXPECT_EQ(loudest(render(1000)), 0.0f);
}

// ---- User samples ----

TEST_F(Samples, NumberedFilesInTheGameDirectoryReplaceKitSounds) {
    write_file(game / "01.wav", wav(PCM16, 2000));
    write_file(game / "16.wav", wav(FLOAT_MONO, 3000));
    write_file(game / "02.wav", "broken");
    write_file(game / "3.wav", wav(PCM16, 2000));  // not two digits: not a user sample
    // The fixture has already run the setup on an empty folder; it runs again to pick up the
    // numbered files just written.
    engine_setup(game.c_str());
    EXPECT_STREQ(eng.pads[0].name, "WAV 01");
    EXPECT_EQ(eng.pads[0].len, 2000);
    EXPECT_STREQ(eng.pads[15].name, "WAV 16");
    EXPECT_EQ(eng.pads[15].len, 3000);
    EXPECT_STREQ(eng.pads[1].name, "SNARE");
    EXPECT_STREQ(eng.pads[2].name, "HAT");
    for (int p = 0; p < N_PADS; p++) EXPECT_STREQ(eng.sample[p], "");
    // A numbered file that is there but won't load is named; missing ones are not.
    EXPECT_EQ(engine_user_samples_failed(), 1u << 1);
    // Capturing has to begin before the report runs, as the report writes its lines to standard
    // error.
    StderrCapture err;
    EXPECT_EQ(engine_report_samples(nullptr), 1);
    EXPECT_EQ(err.lines("samples: "), std::vector<std::string>{"samples: can't read " + game.string() + "/02.wav"});
}

// ---- Samples a project names that can't be loaded ----

// The card was swapped or a folder renamed: the pad plays what it had, and its
// line is saved back unchanged until the user changes that pad.
TEST_F(Samples, AProjectKeepsASampleItCannotLoadUntilThePadChanges) {
    sample("there.wav", small_wav());
    sample("notes.wav", "not a sound");
    // Project lines count pads from 1 while the arrays count from 0, so sample 3 is checked below
    // as index 2.
    write_file(game / "pattern.txt", "sample 3 gone/missing.wav\nsample 4 notes.wav\nsample 5 there.wav\n"
                                     "sample 6 gone/x.wav\nsample 7 gone/y.wav\nsample 8 gone/z.wav\n");
    ASSERT_EQ(engine_load((game / "pattern.txt").c_str()), 1);
    EXPECT_STREQ(eng.pads[2].name, "HAT");
    EXPECT_NE(eng.pads[2].data, nullptr);
    // The path names the lost file although the pad still plays the kit's hat: the path is what
    // gets saved, the sound is what was there before.
    EXPECT_STREQ(eng.sample[2], "gone/missing.wav");
    EXPECT_EQ(engine_sample_missing(2), 1);
    EXPECT_EQ(engine_sample_missing(3), 1);
    EXPECT_EQ(engine_sample_missing(4), 0);
    {
        StderrCapture err;
        int unreadable = -1;
        // Five of the six lines fail: four files are missing and one, notes.wav, is there but is
        // no sound. Only that one is counted as unreadable.
        EXPECT_EQ(engine_report_samples(&unreadable), 5);
        EXPECT_EQ(unreadable, 1);
        std::vector<std::string> lines = err.lines("samples: ");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "samples: missing gone/missing.wav");
        EXPECT_EQ(lines[1], "samples: can't read notes.wav");
    }

    // Saved and loaded again, any number of times: the lines stay.
    ASSERT_EQ(engine_save((game / "pattern.txt").c_str()), 1);
    // Resetting the engine between save and load means the paths checked below can only have come
    // from the saved file.
    engine_setup(game.c_str());
    ASSERT_EQ(engine_load((game / "pattern.txt").c_str()), 1);
    char* text = nullptr;
    int len = 0;
    // The engine allocates the text, and the caller frees it after copying it by its length.
    ASSERT_EQ(engine_save_text(&text, &len), 1);
    std::string saved(text, static_cast<size_t>(len));
    std::free(text);
    for (const char* line : {"sample 3 gone/missing.wav\n", "sample 4 notes.wav\n", "sample 5 there.wav\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;

    // Until the pad changes: another sample, emptied, a new project.
    ASSERT_EQ(engine_set_sample(2, "there.wav"), 1);
    EXPECT_EQ(engine_sample_missing(2), 0);
    EXPECT_STREQ(eng.sample[2], "there.wav");
    empty_pad(3);
    EXPECT_EQ(engine_sample_missing(3), 0);
    EXPECT_STREQ(eng.sample[3], "");
    engine_new(0);
    for (int p = 0; p < N_PADS; p++) EXPECT_EQ(engine_sample_missing(p), 0) << p;

    // The card comes back: the next load finds the file and plays it.
    sample("gone/x.wav", small_wav());
    // pattern.txt still holds the lines saved earlier, so pad 6 finds its file now while pad 7,
    // whose file is still gone, stays marked as missing.
    ASSERT_EQ(engine_load((game / "pattern.txt").c_str()), 1);
    EXPECT_EQ(engine_sample_missing(5), 0);
    EXPECT_STREQ(eng.pads[5].name, "X");
    EXPECT_EQ(engine_sample_missing(6), 1);
}

// A file's name is outside bytes: none may add a line to the project. A name
// with a control character in it is refused wherever a sample is set, and a
// hand-edited line that holds one is not kept.
TEST_F(Samples, NamesWithAControlCharacterNeverReachTheProject) {
    // The newline names are the harmful ones: written into a project, the first would end its
    // sample line early and leave bpm 240.wav as a line of its own. The last has the control
    // character in the folder part.
    const char* names[] = {"nl\nbpm 240.wav", "cr\rbpm 240.wav", "tab\t.wav", "bell\a.wav", "del\x7f.wav",
                           "dir\n/kick.wav"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        sample(name, small_wav());
        // Shows that the file system took the name, so the refusal below is about the name and not
        // about a missing file.
        ASSERT_TRUE(fs::exists(game / "samples" / name));
        PadState before = state_of(0);
        EXPECT_EQ(engine_set_sample(0, name), 0);
        expect_same(state_of(0), before);
        EXPECT_EQ(engine_chop(8, name, 8), 0);
        EXPECT_STREQ(eng.sample[8], "");
        EXPECT_EQ(engine_sample_name_ok(name), 0);
    }
    EXPECT_EQ(engine_sample_name_ok("my drums/kick one.wav"), 1);

    // The tab and the bell sit inside one line each, so this reaches the loader as a hand-edited
    // project would, past the checks made when a sample is set.
    write_file(game / "pattern.txt", "bpm 100\nsample 1 tab\t.wav\nsample 2 bell\a.wav\n");
    ASSERT_EQ(engine_load((game / "pattern.txt").c_str()), 1);
    EXPECT_STREQ(eng.sample[0], "");
    EXPECT_STREQ(eng.sample[1], "");
    ASSERT_EQ(engine_save((game / "pattern.txt").c_str()), 1);
    ASSERT_EQ(engine_load((game / "pattern.txt").c_str()), 1);
    EXPECT_EQ(eng.bpm, 100);
    std::ifstream in(game / "pattern.txt", std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cast keeps bytes above 127, which may be negative as plain char, from being taken for
    // control characters.
    for (char c : saved) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << static_cast<int>(c);
}

// ---- The kit file ----

TEST(KitFile, LinesGiveAPadAndItsAlternatives) {
    // A line is a pad number from 1 to 16, a blank, and alternatives split at bars. Blanks around
    // an alternative are trimmed, those inside it kept, and empty ones dropped. A number too long
    // for an integer is refused and must not wrap round to a valid pad.
    const struct {
        const char* line;
        int pad;
        std::vector<std::string> alternatives;
    } cases[] = {
        {"1 kick.wav", 0, {"kick.wav"}},
        {"16 drums/ | perc/sh* |hat.wav\n", 15, {"drums/", "perc/sh*", "hat.wav"}},
        {"  3   a b.wav||   |c.wav  \r\n", 2, {"a b.wav", "c.wav"}},
        {"7\tsnare.wav", 6, {"snare.wav"}},
        {"2 |", 1, {}},
        {"", -1, {}},
        {"\n", -1, {}},
        {"# 1 kick.wav", -1, {}},
        {"kick 1 kick.wav", -1, {}},
        {"0 kick.wav", -1, {}},
        {"17 kick.wav", -1, {}},
        {"-1 kick.wav", -1, {}},
        {"99999999999999999999 kick.wav", -1, {}},
        {"5", -1, {}},
        {"5    \r\n", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The old entry shows that the parser replaces the list rather than adding to it. For a
        // line it refuses, the content of the list is not checked.
        std::vector<std::string> alternatives = {"left over"};
        EXPECT_EQ(kit_parse_line(c.line, &alternatives), c.pad);
        if (c.pad >= 0) {
            EXPECT_EQ(alternatives, c.alternatives);
        }
    }
}

// The seed is the milliseconds times 2654435761, cut to 32 bits, xor the seconds, with 1 in place
// of 0. For 2 ms the product 5308871522 wraps to 1013904226. Zero has to be avoided because an
// xorshift started at 0 never leaves it.
TEST(KitFile, TheSeedMixesMillisecondsAndSecondsAndIsNeverZero) {
    const struct {
        uint32_t ms, seconds, seed;
    } cases[] = {
        {0, 0, 1},
        {1, 0, 2654435761u},
        {2, 0, 1013904226u},  // the product wraps at 32 bits
        {0, 12345, 12345},
        {1000, 1700000000u, 1843440232u},
        {1, 2654435761u, 1},  // equal halves would give 0
    };
    for (const auto& c : cases) EXPECT_EQ(kit_seed_from(c.ms, c.seconds), c.seed) << c.ms << " " << c.seconds;
}

TEST(KitFile, ThePickerIsMarsaglias32BitXorshift) {
    // The start of the published sequence from state 1.
    const uint32_t want[] = {270369u, 67634689u, 2647435461u, 307599695u};
    // Each result is the state for the next step. With shifts of 13, 17 and 5, state 1 becomes
    // 8193, stays 8193, and then 8193 xor 262176 gives 270369.
    uint32_t x = 1;
    for (uint32_t w : want) EXPECT_EQ(x = kit_next(x), w);
}

// Folders are listed in no fixed order, so their candidates are compared as sets; a separate size
// check catches duplicates that a set would hide.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(Samples, AlternativesListFilesDirectoriesAndPrefixes) {
    for (const char* f : {"kick.wav", "Kick_2.WAV", "a.wav", ".hidden.wav", ".wav", "notes.txt", "drums/BigKick.wav",
                          "drums/bigsnare.wav", "drums/hat.wav", "drums/sub/deep.wav", "perc/shaker.wav",
                          "perc/Shaker2.WAV", "perc/tamb.wav"})
        sample(f, small_wav());
    fs::create_directories(game / "samples" / "empty");
    // A trailing slash lists the sound files directly in that folder, without subfolders, hidden
    // files or other types. A star matches the start of the name whatever its case. A plain name
    // is taken as written, even if no such file exists.
    const struct {
        std::vector<std::string> alternatives;
        std::set<std::string> candidates;
    } cases[] = {
        {{"drums/"}, {"drums/BigKick.wav", "drums/bigsnare.wav", "drums/hat.wav"}},
        {{"drums/big*"}, {"drums/BigKick.wav", "drums/bigsnare.wav"}},
        {{"drums/*"}, {"drums/BigKick.wav", "drums/bigsnare.wav", "drums/hat.wav"}},
        {{"KI*"}, {"kick.wav", "Kick_2.WAV"}},
        {{"*"}, {"kick.wav", "Kick_2.WAV", "a.wav"}},
        {{"drums/", "perc/sh*"},
         {"drums/BigKick.wav", "drums/bigsnare.wav", "drums/hat.wav", "perc/shaker.wav", "perc/Shaker2.WAV"}},
        {{"missing.wav"}, {"missing.wav"}},
        {{"empty/"}, {}},
        {{"nowhere/"}, {}},
        {{"nowhere/k*"}, {}},
        {{"drums/zz*"}, {}},
    };
    // kit_collect must clear the pool first, or this entry and those of earlier cases would show
    // up in the next one.
    std::vector<std::string> pool = {"left over"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alternatives[0]);
        kit_collect(engine_sample_dir(), c.alternatives, &pool);
        EXPECT_EQ(as_set(pool), c.candidates);
        EXPECT_EQ(pool.size(), c.candidates.size());
    }
    kit_collect(engine_sample_dir(), {"b.wav", "a.wav", "b.wav"}, &pool);
    EXPECT_EQ(pool, (std::vector<std::string>{"b.wav", "a.wav", "b.wav"}));  // files as written, in order
}

TEST_F(Samples, AMissingKitFileChangesNothing) {
    // A value no seed source here would give, to show that the picker is not reseeded when there
    // is no kit file to apply.
    kit_seed = 77;
    std::vector<PadState> before;
    for (int p = 0; p < N_PADS; p++) before.push_back(state_of(p));
    EXPECT_EQ(engine_apply_kit(), 0);
    EXPECT_EQ(kit_seed, 77u);
    for (int p = 0; p < N_PADS; p++) expect_same(state_of(p), before[p]);
}

TEST_F(Samples, LinesThatGiveNoCandidateAreSkipped) {
    sample("kick.wav", small_wav());
    sample("drums/hat.wav", small_wav());
    fs::create_directories(game / "samples" / "empty");
    std::vector<PadState> before;
    for (int p = 0; p < N_PADS; p++) before.push_back(state_of(p));
    // Only the line for pad 7 sets anything, and it ends in a carriage return as a file from
    // Windows would. The others are no kit lines, have a pad number out of range, or yield nothing
    // to draw; pad 8 has a candidate, but one that can't be loaded.
    int set = kit("\n"
                  "# pads for the live set\n"
                  "kick.wav on pad 1\n"
                  "0 kick.wav\n"
                  "17 kick.wav\n"
                  "2\n"
                  "3 empty/\n"
                  "4 nowhere/\n"
                  "5 drums/zz*\n"
                  "6 | |\n"
                  "7 drums/hat.wav\r\n"
                  "8 gone.wav\n");
    EXPECT_EQ(set, 1);
    for (int p = 0; p < N_PADS; p++) {
        if (p == 6) continue;
        SCOPED_TRACE(p);
        expect_same(state_of(p), before[p]);
    }
    EXPECT_STREQ(eng.sample[6], "drums/hat.wav");
    EXPECT_STREQ(eng.pads[6].name, "HAT");
}

// A kit line's folders and prefixes draw from AIFF and FLAC files too.
TEST_F(Samples, AlternativesTakeAiffAndFlacFiles) {
    // Candidates are chosen by extension alone, in any case. All of these files hold WAV data, so
    // the mp3, ogg and wave ones are left out for their names, not for their content.
    for (const char* f : {"mix/kick.flac", "mix/KICK2.AIFF", "mix/kick3.aif", "mix/kick4.aifc", "mix/kick5.Wav",
                          "mix/kick.mp3", "mix/kick.ogg", "mix/kick.wave", "mix/.kick.flac"})
        sample(f, small_wav());
    std::vector<std::string> pool;
    kit_collect(engine_sample_dir(), {"mix/"}, &pool);
    EXPECT_EQ(as_set(pool), (std::set<std::string>{"mix/kick.flac", "mix/KICK2.AIFF", "mix/kick3.aif", "mix/kick4.aifc",
                                                   "mix/kick5.Wav"}));
    kit_collect(engine_sample_dir(), {"mix/kick*"}, &pool);
    EXPECT_EQ(pool.size(), 5u);
    // The file is named .flac but holds a WAV, and it still loads because the decoder goes by the
    // content.
    EXPECT_EQ(kit("1 mix/kick.flac\n"), 1);
    EXPECT_STREQ(eng.sample[0], "mix/kick.flac");
}

// A kit line whose draws all fail to load leaves the pad its sound and says,
// on standard error, which pad, the last file tried and why it won't load.
TEST_F(Samples, AKitLineWhoseFilesWontLoadKeepsThePadsSoundAndSaysWhy) {
    sample("good.wav", small_wav());
    sample("bad.flac", "fLaC and nothing a decoder could read");
    sample("notes.aif", "a list of drums");
    sample("mp3.wav", wav({0x55, 1, 44100, 16}, 100));
    // The buffers' addresses before the kit is applied, to show later that the failed lines did
    // not replace any sound.
    const float* kept_data[N_PADS];
    for (int p = 0; p < N_PADS; p++) kept_data[p] = eng.pads[p].data;
    StderrCapture err;
    EXPECT_EQ(kit("1 good.wav\n3 bad.flac\n5 notes.aif\n7 mp3.wav\n9 gone.wav\n"), 1);
    // One bit per pad from 0, so pads 3, 5, 7 and 9 give bits 2, 4, 6 and 8. Pad 1 loaded and has
    // no bit.
    EXPECT_EQ(engine_kit_kept(), 1u << 2 | 1u << 4 | 1u << 6 | 1u << 8);
    for (int p : {2, 4, 6, 8}) EXPECT_EQ(eng.pads[p].data, kept_data[p]) << p;
    EXPECT_EQ(err.lines("kit: "), (std::vector<std::string>{
                                      "kit: pad 3 kept its sound: can't read bad.flac (DAMAGED FLAC)",
                                      "kit: pad 5 kept its sound: can't read notes.aif (NOT A SOUND FILE)",
                                      "kit: pad 7 kept its sound: can't read mp3.wav (COMPRESSED WAV)",
                                      "kit: pad 9 kept its sound: can't read gone.wav (CAN'T OPEN FILE)",
                                  }));
    EXPECT_EQ(kit("1 good.wav\n"), 1);
    // The mask describes the latest application only: a kit that loads fully clears what the one
    // before it had set.
    EXPECT_EQ(engine_kit_kept(), 0u);
}

TEST_F(Samples, WithSeedOneTheFirstDrawTakesTheSecondOfFour) {
    for (const char* f : {"a.wav", "b.wav", "c.wav", "d.wav"}) sample(f, small_wav());
    EXPECT_EQ(kit("1 a.wav|b.wav|c.wav|d.wav\n"), 1);  // 270369 mod 4 = 1
    EXPECT_STREQ(eng.sample[0], "b.wav");
}

TEST_F(Samples, EachApplicationReseedsSoTheSameSeedGivesTheSameKit) {
    for (const char* f : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) sample(f, small_wav());
    // Four lines draw from the same five files, so the later picks depend on the earlier ones and
    // the whole sequence has to repeat, not just the first draw.
    const std::string text = "1 *\n2 *\n3 *\n4 *\n";
    for (uint32_t seed : {5u, 99u, 123456u}) {
        // Lines avoid what other pads hold, so both applications start from the kit.
        fixed_seed = seed;
        engine_setup(game.c_str());
        ASSERT_EQ(kit(text), 4);
        std::vector<std::string> first(eng.sample, eng.sample + 4);
        engine_setup(game.c_str());
        ASSERT_EQ(kit(text), 4);
        EXPECT_EQ(std::vector<std::string>(eng.sample, eng.sample + 4), first) << seed;
    }
}

TEST_F(Samples, ADirectoryAndAPrefixAreDrawnFromTogether) {
    for (const char* f : {"drums/kick1.wav", "drums/kick2.wav", "drums/snare.wav", "perc/shaker.wav",
                          "perc/Shaker2.WAV", "perc/tamb.wav"})
        sample(f, small_wav());
    std::set<std::string> drawn;
    // With five candidates, 200 fair draws would miss a given one about once in 10^19 runs. The
    // seeds are fixed, so the outcome doesn't vary between runs anyway. tamb.wav doesn't match the
    // prefix and must never appear.
    for (uint32_t seed = 1; seed <= 200; seed++) {
        fixed_seed = seed;
        ASSERT_EQ(kit("1 drums/ | perc/sh*\n"), 1);
        drawn.insert(eng.sample[0]);
    }
    EXPECT_EQ(drawn, (std::set<std::string>{"drums/kick1.wav", "drums/kick2.wav", "drums/snare.wav",
                                            "perc/shaker.wav", "perc/Shaker2.WAV"}));
}

TEST_F(Samples, TheSameSingleFileForTwoPadsFillsBoth) {
    sample("kick.wav", small_wav());
    // Avoiding a file that is already taken gives way when there is no other candidate; the second
    // pad gets the same file rather than nothing.
    EXPECT_EQ(kit("1 kick.wav\n2 kick.wav\n"), 2);
    EXPECT_STREQ(eng.sample[0], "kick.wav");
    EXPECT_STREQ(eng.sample[1], "kick.wav");
    EXPECT_STREQ(eng.pads[1].name, "KICK");
}

TEST_F(Samples, LaterLinesAvoidFilesThatEarlierLinesChose) {
    // Without the duplicate test the second pad would repeat the first half the
    // time; with it, only when eight draws in a row hit the taken file.
    sample("a.wav", small_wav());
    sample("b.wav", small_wav());
    int repeats = 0;
    for (uint32_t seed = 1; seed <= 100; seed++) {
        fixed_seed = seed;
        ASSERT_EQ(kit("1 a.wav|b.wav\n2 a.wav|b.wav\n"), 2);
        repeats += std::strcmp(eng.sample[0], eng.sample[1]) == 0;
    }
    // Eight hits in a row have a chance of (1/2)^8, about 0.4 %, so fewer than one repeat is
    // expected in 100 seeds and 5 leaves ample room.
    EXPECT_LE(repeats, 5);
}

TEST_F(Samples, AnUnreadableDrawIsDrawnAgain) {
    sample("good.wav", small_wav());
    sample("bad.wav", "not a sound");
    int filled = 0;
    for (uint32_t seed = 1; seed <= 100; seed++) {
        fixed_seed = seed;
        // The count is checked as well as the path, because when all draws fail the pad still
        // holds good.wav from an earlier seed.
        filled += kit("1 bad.wav|missing.wav|good.wav\n") == 1 && std::strcmp(eng.sample[0], "good.wav") == 0;
    }
    EXPECT_GE(filled, 90);  // all eight draws miss it only (2/3)^8, about 4 % of the time
}

TEST_F(Samples, TheResultCountsPadsThatGotASample) {
    sample("a.wav", small_wav());
    sample("b.wav", small_wav());
    // Lines that set a sample are counted, so pad 3 counts twice and keeps the file of its later
    // line. With pad 1 that makes 3; the missing file on pad 2 adds nothing.
    EXPECT_EQ(kit("1 a.wav\n2 missing.wav\n3 a.wav|b.wav\n3 b.wav\n"), 3);
    EXPECT_STREQ(eng.sample[1], "");
    EXPECT_STREQ(eng.pads[1].name, "SNARE");
    EXPECT_STREQ(eng.sample[2], "b.wav");
}

TEST_F(Samples, ALineOfMoreThan512CandidatesKeepsTheFirst512) {
    // Two frames, the shortest playable sound, keep the 600 files small.
    for (int i = 0; i < 600; i++) sample("many/" + std::to_string(i) + ".wav", wav(FLOAT_MONO, 2));
    sample("extra.wav", small_wav());
    std::vector<std::string> pool;
    kit_collect(engine_sample_dir(), {"many/", "extra.wav"}, &pool);
    EXPECT_EQ(pool.size(), 512u);
    // The alternatives are collected in the order written, so the folder fills all 512 places
    // before extra.wav is reached.
    EXPECT_EQ(std::count(pool.begin(), pool.end(), "extra.wav"), 0);
    for (uint32_t seed = 1; seed <= 20; seed++) {
        fixed_seed = seed;
        ASSERT_EQ(kit("1 many/|extra.wav\n"), 1);
        // rfind with position 0 tests only the start of the path, so this checks that each draw
        // came from the folder.
        EXPECT_EQ(std::string(eng.sample[0]).rfind("many/", 0), 0u) << eng.sample[0];
    }
}

TEST_F(Samples, TheRestOfAnOverlongLineIsNotReadAsALine) {
    sample("kick.wav", small_wav());
    std::string comment = "# " + std::string(509, '-');  // 511 characters, the most a line holds
    // The comment fills the line buffer exactly, leaving 2 kick.wav as the tail of the same line.
    // If reading resumed there, pad 2 would be filled and the count would be 2.
    EXPECT_EQ(kit(comment + "2 kick.wav\n1 kick.wav\n"), 1);
    EXPECT_STREQ(eng.sample[1], "");
    EXPECT_STREQ(eng.sample[0], "kick.wav");
}

// A pad's sound stays through the kit file and a new kit, whose samples come
// and go under it; a new project starts it over.
TEST_F(Samples, AKitLeavesEveryPadsSoundAndANewProjectStartsItOver) {
    sample("kick.wav", small_wav());
    PadSound shaped{};
    ASSERT_TRUE(sound_make(&shaped, 10, 50, 400, FILTER_LP, 60, 30, 20, LFO_SINE, 96, LFO_TO_PITCH, 40, LFO_FREE));
    for (Pad& pad : eng.pads) pad.sound = shaped;
    // Returns text rather than a flag, so that a failed check names the step and says how many
    // pads still had the sound.
    auto kept = [&](const char* what) {
        int n = 0;
        for (const Pad& pad : eng.pads) n += std::memcmp(&pad.sound, &shaped, sizeof shaped) == 0;
        return n == N_PADS ? std::string("kept") : std::string(what) + ": " + std::to_string(n) + " pads kept it";
    };
    EXPECT_EQ(kit("1 kick.wav\n4 kick.wav\n"), 2);
    EXPECT_EQ(kept("the kit file"), "kept");
    engine_new_kit();
    EXPECT_EQ(kept("a new kit"), "kept");
    engine_new(0);
    for (const Pad& pad : eng.pads) EXPECT_TRUE(sound_plain(pad.sound));
}

TEST_F(Samples, WithoutAGameDirectoryTheKitFileIsReadFromTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is remembered here and restored
    // for the tests that follow.
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    engine_setup(nullptr);
    write_file(game / "kit.txt", "4 clap.wav\n");
    sample("clap.wav", small_wav());
    ASSERT_EQ(chdir(game.c_str()), 0);
    // The real clock-based source is used here, which lets the last check show that it yields a
    // usable, nonzero seed.
    kit_seed_source = kit_seed_now;
    // The result is only stored here and checked after the directory is restored, so a wrong count
    // can't leave the process in the temporary folder.
    int set = engine_apply_kit();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(set, 1);
    EXPECT_STREQ(eng.sample[3], "clap.wav");
    EXPECT_NE(kit_seed, 0u);
}

}  // namespace
