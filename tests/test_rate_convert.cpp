// test_rate_convert.cpp — the rate converter measured on its sound: a RATE
// file untouched, hits landing on the frame the rates say, tones kept level,
// what would fold back or image gone by 90 dB, and swept sines against sox's
// own converter at every common rate and depth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "temp_tree.h"

namespace {

constexpr double TWO_PI = 2 * PI;
// Edges of a converted tone are its start and end, not its steady sound: the
// measures skip this much of the output at each end (50 ms).
constexpr int EDGE = RATE / 20;

struct Converted {
    std::vector<float> frames;
    int ok = 0;
};

Converted convert(const std::vector<float>& in, int rate_in) {
    Converted c;
    float* out = nullptr;
    int n = 0;
    c.ok = rate_convert(in.data(), static_cast<int>(in.size()), rate_in, &out, &n);
    if (c.ok) {
        c.frames.assign(out, out + n);
        std::free(out);
    }
    return c;
}

std::vector<float> tone(int rate, double hz, double seconds, double amp) {
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<float>(amp * std::sin(TWO_PI * hz * i / rate));
    return v;
}

double db(double ratio) { return 10 * std::log10(ratio); }

// The tone at `hz` in out[EDGE .. end - EDGE) fitted by least squares: its
// amplitude, and the energy of what is left over the energy of a tone of
// amplitude `ref`.
struct Fit {
    double amp;
    double rest_db;
};

Fit fit_tone(const std::vector<float>& out, double hz, double ref) {
    int from = EDGE, to = static_cast<int>(out.size()) - EDGE;
    double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
    for (int i = from; i < to; i++) {
        double c = std::cos(TWO_PI * hz * i / RATE), s = std::sin(TWO_PI * hz * i / RATE);
        cc += c * c;
        cs += c * s;
        ss += s * s;
        yc += out[i] * c;
        ys += out[i] * s;
    }
    double det = cc * ss - cs * cs;
    double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double rest = 0;
    for (int i = from; i < to; i++) {
        double e = out[i] - a * std::cos(TWO_PI * hz * i / RATE) - b * std::sin(TWO_PI * hz * i / RATE);
        rest += e * e;
    }
    return {std::sqrt(a * a + b * b), db(rest / (ref * ref / 2 * (to - from)))};
}

TEST(RateConvert, RateInputIsAPlainCopy) {
    std::vector<float> in = {0.0f, -0.0f, 1e-40f, -1.0f, 0.3f, 15.9f, -2.5e-7f};
    for (int i = 0; i < 1000; i++) in.push_back(static_cast<float>(std::sin(i * 0.37)) * 0.77f);
    Converted c = convert(in, RATE);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.frames.size(), in.size());
    EXPECT_EQ(std::memcmp(c.frames.data(), in.data(), in.size() * sizeof(float)), 0);
}

TEST(RateConvert, RefusesRatesOutOfRangeAndResultsTooLong) {
    std::vector<float> in(64, 0.25f);
    float* out = nullptr;
    int n = 0;
    for (int rate : {0, -48000, RATE_CONVERT_MIN - 1, RATE_CONVERT_MAX + 1})
        EXPECT_FALSE(rate_convert(in.data(), 64, rate, &out, &n)) << rate;
    EXPECT_FALSE(rate_convert(in.data(), 0, 48000, &out, &n));
    for (int rate : {RATE_CONVERT_MIN, RATE_CONVERT_MAX}) {
        ASSERT_TRUE(rate_convert(in.data(), 64, rate, &out, &n)) << rate;
        EXPECT_EQ(n, (64LL * RATE + rate - 1) / rate) << rate;
        std::free(out);
    }
    // At 100 Hz every input frame makes 441 output frames: 60000 of them are
    // exactly ten minutes, one more is past them. Refused before any work, so
    // the input need not hold real frames past its first.
    std::vector<float> big(60001, 0.0f);
    EXPECT_FALSE(rate_convert(big.data(), 60001, 100, &out, &n));
    std::vector<float> long_same(static_cast<size_t>(MAX_CONVERTED_FRAMES) + 1, 0.0f);
    EXPECT_FALSE(rate_convert(long_same.data(), static_cast<int>(long_same.size()), RATE, &out, &n));
}

// A hit at input frame k peaks on the output frame nearest k * RATE / rate; when
// that instant is a whole frame, the sound around it is the same both ways, bit
// for bit (or, for a rate whose instants fall between the table's rows, to the
// precision of blending two rows).
TEST(RateConvert, HitLandsOnItsFrameAndRingsSymmetrically) {
    struct Case {
        int rate;
        int k;
    } cases[] = {
        {48000, 4800},   {48000, 1000},   {48000, 479520}, {96000, 9600},  {192000, 38400},
        {22050, 301},    {8000, 80},      {11025, 7},      {32000, 3200},  {88200, 1000},
        {44101, 44101},  {44101, 12345},  {100, 20},       {384000, 3840},
    };
    for (const Case& c : cases) {
        int n = std::max(c.k * 2, c.k + c.rate / 10);
        std::vector<float> in(static_cast<size_t>(n), 0.0f);
        in[c.k] = 1.0f;
        Converted out = convert(in, c.rate);
        ASSERT_TRUE(out.ok) << c.rate;
        double at = static_cast<double>(c.k) * RATE / c.rate;
        int nearest = static_cast<int>(std::floor(at + 0.5));
        int peak = 0;
        for (int i = 1; i < static_cast<int>(out.frames.size()); i++)
            if (std::fabs(out.frames[i]) > std::fabs(out.frames[peak])) peak = i;
        EXPECT_EQ(peak, nearest) << c.rate << " Hz, hit at " << c.k;
        if (at != nearest) continue;
        int span = std::min(nearest, static_cast<int>(out.frames.size()) - 1 - nearest);
        span = std::min(span, 2000);
        int bitwise = 1;
        for (int d = 1; d <= span; d++) {
            float before = out.frames[nearest - d], after = out.frames[nearest + d];
            if (c.rate == 44101) {
                EXPECT_NEAR(before, after, 1e-6) << c.rate << " Hz, " << d << " frames from the hit";
            } else if (before != after) {
                bitwise = 0;
            }
        }
        EXPECT_TRUE(bitwise) << c.rate << " Hz, hit at " << c.k;
    }
}

// Tones in the pass band keep their level within 0.1 dB, and nothing else comes
// out of them: what is left after taking out the tone is 90 dB down.
TEST(RateConvert, PassBandTonesKeepTheirLevel) {
    struct Case {
        int rate;
        double hz;
    } cases[] = {
        {48000, 1000},  {48000, 19000},  {96000, 1000},  {96000, 19000}, {192000, 19000},
        {88200, 19000}, {44101, 19000},  {384000, 19000}, {32000, 1000}, {32000, 14300},
        {22050, 1000},  {22050, 9900},   {11025, 4900},  {8000, 3500},
    };
    const double amp = 0.5;
    for (const Case& c : cases) {
        Converted out = convert(tone(c.rate, c.hz, 0.5, amp), c.rate);
        ASSERT_TRUE(out.ok) << c.rate;
        Fit f = fit_tone(out.frames, c.hz, amp);
        EXPECT_LT(std::fabs(20 * std::log10(f.amp / amp)), 0.1) << c.rate << " Hz in, a tone at " << c.hz;
        EXPECT_LT(f.rest_db, -90) << c.rate << " Hz in, a tone at " << c.hz;
    }
}

// A tone that would fold back into the output (above 22.05 kHz in a faster
// file) comes out at least 90 dB down; so do the images of a slower file's tone
// (a 22.05 kHz file's 10 kHz tone images at 12.05 kHz) once the tone itself is
// taken out.
TEST(RateConvert, FoldsAndImagesAreNinetyDecibelsDown) {
    struct Case {
        int rate;
        double hz;
        int passes;  // the tone itself is in the pass band and is taken out first
    } cases[] = {
        {48000, 23000, 0},  {48000, 22100, 0}, {96000, 30000, 0}, {192000, 60000, 0},
        {44101, 22050.2, 0},  {384000, 170000, 0},
        {22050, 10000, 1},  {32000, 14000, 1}, {8000, 3500, 1},  {11025, 4500, 1},
    };
    const double amp = 0.5;
    for (const Case& c : cases) {
        Converted out = convert(tone(c.rate, c.hz, 0.5, amp), c.rate);
        ASSERT_TRUE(out.ok) << c.rate;
        double left;
        if (c.passes) {
            left = fit_tone(out.frames, c.hz, amp).rest_db;
        } else {
            double e = 0;
            int from = EDGE, to = static_cast<int>(out.frames.size()) - EDGE;
            for (int i = from; i < to; i++) e += static_cast<double>(out.frames[i]) * out.frames[i];
            left = db(e / (amp * amp / 2 * (to - from)));
        }
        EXPECT_LT(left, -90) << c.rate << " Hz in, a tone at " << c.hz;
    }
}

// The same bits on every machine: conversions of a fixed sound, made with
// integer arithmetic alone so that the input is the same everywhere, summed up
// as a hash of their bits. The hashes were made on x86_64 and checked on ARM64
// (the handheld's build, under qemu); a change of the converter's design
// changes them, and they are then made again on both. The rates take each path:
// down, up, odd ratios, and 44101 Hz, whose instants fall between the table's
// rows.
uint64_t fnv1a(const std::vector<float>& v) {
    uint64_t h = 14695981039346656037ull;
    for (float f : v) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int i = 0; i < 4; i++) {
            h ^= (u >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    return h;
}

TEST(RateConvert, SameBitsOnEveryMachine) {
    struct Case {
        int rate;
        uint64_t hash;
    } cases[] = {
        {8000, 0x5380e88c9e2c2260},   {22050, 0x332f4e783e11c07d},  {32000, 0x876804a6b9c9669c},
        {44101, 0x78b85d9a221c194e},  {48000, 0xdbe000fc04dd7499},  {96000, 0xd5db600e2f7e9600},
        {192000, 0xf5770440758f748d}, {384000, 0xf5c34dd806313fb8},
    };
    for (const Case& c : cases) {
        // Noise from a xorshift and a ramp, as integers over a power of two.
        std::vector<float> in(static_cast<size_t>(c.rate / 8));
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < in.size(); i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            int noise = static_cast<int>(x >> 16) - 32768;
            int ramp = static_cast<int>(i % 101) * 300 - 15000;
            in[i] = static_cast<float>(noise / 2 + ramp) / 65536.0f;
        }
        Converted out = convert(in, c.rate);
        ASSERT_TRUE(out.ok) << c.rate;
        EXPECT_EQ(fnv1a(out.frames), c.hash) << c.rate << " Hz: 0x" << std::hex << fnv1a(out.frames);
    }
}

// --- Against sox ------------------------------------------------------------

constexpr const char* SOX = "/usr/bin/sox";

void put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A mono WAV file of `frames` at `bits` (16 or 24: integers; 32: float), and
// the frames as the file holds them, which is what both converters read.
std::vector<float> write_wav(const std::string& path, const std::vector<double>& x, int rate, int bits) {
    std::vector<float> held(x.size());
    std::string data;
    for (size_t i = 0; i < x.size(); i++) {
        if (bits == 32) {
            float f = static_cast<float>(x[i]);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put(data, u, 4);
            held[i] = f;
        } else {
            double full = bits == 16 ? 32768.0 : 8388608.0;
            long v = std::lround(x[i] * (full - 1));
            put(data, static_cast<uint32_t>(v), bits / 8);
            held[i] = static_cast<float>(v / full);
        }
    }
    std::string s = "RIFF";
    put(s, static_cast<uint32_t>(36 + data.size()), 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, bits == 32 ? 3 : 1, 2);
    put(s, 1, 2);
    put(s, static_cast<uint32_t>(rate), 4);
    put(s, static_cast<uint32_t>(rate * bits / 8), 4);
    put(s, static_cast<uint32_t>(bits / 8), 2);
    put(s, static_cast<uint32_t>(bits), 2);
    s += "data";
    put(s, static_cast<uint32_t>(data.size()), 4);
    s += data;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    size_t wrote = std::fwrite(s.data(), 1, s.size(), f);
    if (std::fclose(f) != 0 || wrote != s.size()) return {};
    return held;
}

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// The frames of a mono 32-bit float WAV file; empty when it is not one.
std::vector<float> read_float_wav(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
    std::fclose(f);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return {};
    int channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= s.size();) {
        uint32_t len = le(s, at + 4, 4);
        if (s.compare(at, 4, "fmt ") == 0 && len >= 16) {
            channels = static_cast<int>(le(s, at + 10, 2));
            bits = static_cast<int>(le(s, at + 22, 2));
        } else if (s.compare(at, 4, "data") == 0) {
            if (channels != 1 || bits != 32) return {};
            size_t n = std::min<size_t>(len, s.size() - at - 8) / 4;
            std::vector<float> v(n);
            std::memcpy(v.data(), s.data() + at + 8, n * 4);
            return v;
        }
        at += 8 + len + (len & 1);
    }
    return {};
}

// Both converters on a swept sine, 20 Hz up to 0.45 of the lower rate, at every
// common rate and at 16 and 24-bit and float: the difference's energy over the
// signal's, skipping the first and last 50 ms, must be 80 dB down or more.
TEST(RateConvert, SweptSinesMatchSox) {
    if (access(SOX, X_OK) != 0) GTEST_SKIP() << SOX << " is missing: install the sox package to compare with it";
    const int rates[] = {8000, 11025, 22050, 32000, 48000, 88200, 96000, 192000};
    const int depths[] = {16, 24, 32};
    const double seconds = 2.0, amp = 0.5, fade = 0.02;
    TempTree dir("tumble-rate");
    ASSERT_FALSE(dir.root().empty());
    std::string table = "rate convert against sox, residual in dB (rate x depth)\n";
    table += "     rate       16-bit    24-bit    float\n";
    for (int rate : rates) {
        char row[96];
        std::snprintf(row, sizeof row, "%9d Hz", rate);
        table += row;
        // An exponential sweep, faded in and out over 20 ms so its ends are not
        // clicks that would spread past the 50 ms skipped.
        double f0 = 20, f1 = 0.45 * std::min(rate, RATE);
        double k = std::log(f1 / f0) / seconds;
        std::vector<double> x(static_cast<size_t>(rate * seconds));
        for (size_t i = 0; i < x.size(); i++) {
            double t = static_cast<double>(i) / rate;
            double g = std::min({1.0, t / fade, (seconds - t) / fade});
            x[i] = amp * g * std::sin(TWO_PI * f0 * (std::exp(k * t) - 1) / k);
        }
        for (int bits : depths) {
            std::string in = dir.at("in" + std::to_string(rate) + "_" + std::to_string(bits) + ".wav");
            std::string out = in + ".sox.wav";
            std::vector<float> held = write_wav(in, x, rate, bits);
            ASSERT_EQ(held.size(), x.size());
            std::string cmd = std::string(SOX) + " -V1 '" + in + "' -r 44100 -c 1 -e floating-point -b 32 '" + out +
                              "' rate -v";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::vector<float> theirs = read_float_wav(out);
            ASSERT_GT(theirs.size(), static_cast<size_t>(4 * EDGE)) << out;
            Converted ours = convert(held, rate);
            ASSERT_TRUE(ours.ok);
            size_t n = std::min(theirs.size(), ours.frames.size());
            double diff = 0, sig = 0;
            for (size_t i = EDGE; i + EDGE < n; i++) {
                double d = static_cast<double>(ours.frames[i]) - theirs[i];
                diff += d * d;
                sig += static_cast<double>(theirs[i]) * theirs[i];
            }
            double residual = db(diff / sig);
            std::snprintf(row, sizeof row, "  %8.1f", residual);
            table += row;
            EXPECT_LT(residual, -80) << rate << " Hz, " << bits << " bits";
        }
        table += "\n";
    }
    std::printf("%s", table.c_str());
}

}  // namespace
