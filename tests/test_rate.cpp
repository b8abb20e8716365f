// test_rate.cpp — the rate converter measured on sound: sines in the passband
// come through at their level and in place, what would fold back is at least
// 90 dB down, an impulse stays centred on its own instant, and swept sines at
// 8..192 kHz match what sox's best converter makes of them to within -80 dB.
// sox is a test-only tool (./test installs it); without it that check skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "temp_tree.h"

namespace {

std::vector<float> convert(const std::vector<float>& in, int rate) {
    std::vector<float> out(static_cast<size_t>(rate_frames(static_cast<int>(in.size()), rate)));
    rate_convert(in.data(), static_cast<int>(in.size()), rate, out.data(), static_cast<int>(out.size()));
    return out;
}

std::vector<float> sine(int rate, double hz, int frames, double level = 0.5) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) s[static_cast<size_t>(i)] = static_cast<float>(level * std::sin(2 * PI * hz * i / rate));
    return s;
}

double db(double ratio) { return 20 * std::log10(ratio); }

// The middle of a converted sine against the ideal one at RATE: its level (in
// dB against the input's) and the residual left over once the ideal is taken
// away (in dB against the ideal's level). The ends, where the kernel runs off
// the file, are left out.
struct Measured {
    double gain_db, residual_db;
};
Measured measure(const std::vector<float>& out, double hz, double level) {
    size_t from = out.size() / 8, to = out.size() - out.size() / 8;
    double c = 0, s = 0, err = 0, ref = 0;
    for (size_t n = from; n < to; n++) {
        double w = 2 * PI * hz * static_cast<double>(n) / RATE;
        c += out[n] * std::cos(w);
        s += out[n] * std::sin(w);
        double ideal = level * std::sin(w);
        err += (out[n] - ideal) * (out[n] - ideal);
        ref += ideal * ideal;
    }
    double amplitude = 2 * std::hypot(c, s) / static_cast<double>(to - from);
    return {db(amplitude / level), 10 * std::log10(err / ref + 1e-30)};
}

// The usual families, and rates whose output frames fall on thousands of
// places between two file frames (an old Macintosh's 22254.5 Hz, rounded).
const int RATES[] = {8000, 11025, 16000, 22050, 22255, 32000, 44056, 48000, 88200, 96000, 176400, 192000};

TEST(Rate, TheSameLengthOfTimeToTheNearestFrame) {
    const struct {
        int frames, rate, want;
    } cases[] = {
        {2205, 22050, 4410}, {4800, 48000, 4410}, {1000, 100, 441000}, {1, 22050, 2},
        {3, 96000, 1},       {1, 8000, 6},        {147, 48000, 135},   {0, 48000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rate_frames(c.frames, c.rate), c.want) << c.frames << " at " << c.rate;
}

// Flat within 0.1 dB to 20 kHz (or to 0.4535 of a slower file's rate), and
// the sine itself, not only its level: the residual against the ideal sine is
// at least 90 dB down, so nothing is shifted, bent or folded.
TEST(Rate, PassbandSinesComeThroughAtTheirLevelAndInPlace) {
    for (int rate : RATES) {
        double top = 20000.0 / 44100 * std::min(rate, RATE);
        for (double hz : {50.0, 440.0, 1000.0, 3000.0, 7000.0, 12000.0, 16000.0, 19000.0, 20000.0}) {
            if (hz > top) continue;
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            Measured m = measure(convert(sine(rate, hz, rate / 5), rate), hz, 0.5);
            EXPECT_LT(std::fabs(m.gain_db), 0.1);
            EXPECT_LT(m.residual_db, -90);
        }
    }
}

// Going down, the file's content between the mix's Nyquist and its own would
// fold back into the audible band: it must be at least 90 dB down. Going up,
// the file's sines must leave no image above its own Nyquist, which the
// residual against the pure sine measures.
TEST(Rate, WhatWouldFoldBackIsNinetyDecibelsDown) {
    for (int rate : {48000, 88200, 96000, 96001, 192000}) {
        for (double hz : {22050.0, 22100.0, 23000.0, 30000.0, 44000.0, 60000.0, 90000.0}) {
            if (hz >= rate / 2.0) continue;
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            std::vector<float> out = convert(sine(rate, hz, rate / 5), rate);
            double sum = 0;
            size_t from = out.size() / 8, to = out.size() - out.size() / 8;
            for (size_t n = from; n < to; n++) sum += static_cast<double>(out[n]) * out[n];
            double rms = std::sqrt(sum / static_cast<double>(to - from));
            EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), -90);
        }
    }
    for (int rate : {8000, 22050, 32000}) {
        double hz = 0.45 * rate;
        SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
        EXPECT_LT(measure(convert(sine(rate, hz, rate / 2), rate), hz, 0.5).residual_db, -90);
    }
}

// An impulse at a file frame that falls on an output frame stays centred
// there: the converted pulse is symmetric about it, to float rounding.
TEST(Rate, AnImpulseStaysCentredOnItsInstant) {
    const struct {
        int rate, at_in, at_out;
    } cases[] = {{88200, 2000, 1000}, {48000, 1600, 1470}, {22050, 500, 1000}, {32000, 3200, 4410}, {192000, 64000, 14700},
                 {22255, 4451, 8820}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<float> in(static_cast<size_t>(c.at_in * 2), 0.0f);
        in[static_cast<size_t>(c.at_in)] = 1;
        std::vector<float> out = convert(in, c.rate);
        size_t mid = static_cast<size_t>(c.at_out);
        for (size_t j = 1; j < 200; j++) ASSERT_NEAR(out[mid + j], out[mid - j], 1e-6) << j;
        for (size_t j = 1; j < 200; j++) ASSERT_LT(out[mid + j], out[mid]);
    }
}

TEST(Rate, SilenceStaysSilentAndALevelStaysItsLevel) {
    for (int rate : RATES) {
        SCOPED_TRACE(rate);
        for (float x : convert(std::vector<float>(static_cast<size_t>(rate / 10), 0.0f), rate)) ASSERT_EQ(x, 0.0f);
        std::vector<float> out = convert(std::vector<float>(static_cast<size_t>(rate / 10), 0.5f), rate);
        for (size_t n = out.size() / 4; n < out.size() * 3 / 4; n++) ASSERT_NEAR(out[n], 0.5f, 0.5e-5);
    }
}

// ---- Against sox ----

bool have_sox(void) { return std::system("sox --version >/dev/null 2>&1") == 0; }

void write_floats(const std::string& path, const std::vector<float>& v) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                static_cast<std::streamsize>(v.size() * sizeof(float)));
}
std::vector<float> read_floats(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<float> v(static_cast<size_t>(f.tellg()) / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

// A logarithmic sweep from 20 Hz to `top` over `seconds`, faded in and out over
// its first and last tenth so neither converter meets an edge.
std::vector<float> sweep(int rate, double top, double seconds) {
    int n = static_cast<int>(seconds * rate);
    std::vector<float> s(static_cast<size_t>(n));
    double k = std::log(top / 20);
    for (int i = 0; i < n; i++) {
        double t = static_cast<double>(i) / rate;
        double phase = 2 * PI * 20 * seconds / k * (std::exp(k * t / seconds) - 1);
        double edge = std::min(1.0, std::min(t, seconds - t) / (0.1 * seconds));
        s[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(phase) * (0.5 - 0.5 * std::cos(PI * edge)));
    }
    return s;
}

// sox's very-high-quality linear-phase converter and ours on the same sweep, to
// 0.44 of the narrower rate (inside both converters' flat band): what they
// differ by is at least 80 dB below the sweep.
TEST(Rate, SweptSinesMatchSoxWithinEightyDecibels) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed (./test installs it)";
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::string in = tree.root() + "/in.f32", theirs = tree.root() + "/out.f32";
    for (int rate : RATES) {
        SCOPED_TRACE(rate);
        std::vector<float> s = sweep(rate, std::min(20000.0, 0.44 * std::min(rate, RATE)), 1.0);
        write_floats(in, s);
        std::string command = "sox -q -t f32 -r " + std::to_string(rate) + " -c 1 '" + in + "' -t f32 '" + theirs +
                              "' rate -v -L " + std::to_string(RATE);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<float> want = read_floats(theirs), got = convert(s, rate);
        ASSERT_NEAR(static_cast<double>(want.size()), static_cast<double>(got.size()), 1);
        size_t n = std::min(want.size(), got.size());
        double err = 0, ref = 0;
        for (size_t i = 0; i < n; i++) {
            err += (got[i] - want[i]) * static_cast<double>(got[i] - want[i]);
            ref += static_cast<double>(want[i]) * want[i];
        }
        EXPECT_LT(10 * std::log10(err / ref), -80);
    }
}

}  // namespace
