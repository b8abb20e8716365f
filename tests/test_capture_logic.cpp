// test_capture_logic.cpp — the FM-1 capture without any device: the capture
// callback is fed synthetic blocks by hand (the device is only pretended open),
// the mixer side is pulled frame by frame, and finished takes go through the
// main loop's save into real files in a private folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fm1/capture_internal.h"
#include "fm1/fm1.h"
#include "full_card.h"
#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

// An id SDL never hands out (it numbers its open devices from 1, a few at a time).
constexpr uint32_t FAKE_DEVICE = 0x7ffff001;
constexpr double TWO_PI = 6.283185307179586;

// Feeds the mono frames as stereo float blocks of `block` frames; each frame is
// put all on the left side, doubled, so only the average of the sides gives it
// back (exactly: doubling and halving lose no bits).
void feed(const std::vector<float>& mono, int block = 512) {
    std::vector<float> stereo;
    for (size_t at = 0; at < mono.size(); at += block) {
        size_t n = std::min(mono.size() - at, static_cast<size_t>(block));
        stereo.assign(2 * n, 0);
        for (size_t i = 0; i < n; i++) {
            stereo[2 * i] = mono[at + i] * 2.0f;
            stereo[2 * i + 1] = 0;
        }
        cap_cb(nullptr, reinterpret_cast<uint8_t*>(stereo.data()), static_cast<int>(8 * n));
    }
}

std::vector<float> frames(int n, const std::function<float(int)>& fn) {
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = fn(i);
    return v;
}

// A sample value that tells its position apart from any other in the ring.
// Exact in a float, and below 0.1 for the first 100000.
float mark(int i) { return static_cast<float>(i + 1) / 1048576.0f; }

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The samples of a take file (after its 44-byte header).
std::vector<int16_t> samples_of(const std::vector<uint8_t>& b) {
    std::vector<int16_t> s;
    for (size_t at = 44; at + 1 < b.size(); at += 2)
        s.push_back(static_cast<int16_t>(b[at] | (b[at + 1] << 8)));
    return s;
}

// The header as the format lays it out, field by field.
std::vector<uint8_t> header_for(uint32_t n) {
    std::vector<uint8_t> h;
    auto text = [&h](const char* s) {
        for (; *s; s++) h.push_back(static_cast<uint8_t>(*s));
    };
    auto le = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    text("RIFF");
    le(36 + 2 * n, 4);
    text("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(2 * n, 4);
    return h;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        engine_setup(tree.root().c_str());
        engine_midi_out = nullptr;
        engine_input = fm1_pull;
        reset_ui_state();
        capture_reset();
    }
    void TearDown() override {
        capture_reset();
        engine_input = nullptr;
        unsetenv("TUMBLE_BUFFER_FRAMES");
        engine_read_latency_offset();
    }
    // Monitoring on a pretended device, the output opened with `buffer` frames.
    void monitor_on(int buffer = 512) {
        setenv("TUMBLE_BUFFER_FRAMES", std::to_string(buffer).c_str(), 1);
        engine_read_latency_offset();
        ASSERT_EQ(engine_buffer_frames(), buffer);
        capture_pretend_open(FAKE_DEVICE);
        ASSERT_EQ(fm1_monitor(1), 1);
    }
    std::string take_path(int i) const {
        char name[32];
        std::snprintf(name, sizeof name, "samples/fm1/fm1-%03d.wav", i);
        return tree.at(name);
    }
    TempTree tree;
};

// ---------------------------------------------------------------------------
// Pure arithmetic

TEST(CaptureArithmetic, HeaderIsLittleEndianSixteenBitMono44100) {
    for (uint32_t n : {0u, 1u, 88200u, 1323000u}) {
        uint8_t h[WAV_S16_HEADER_BYTES];
        wav_header(h, static_cast<int>(n), 1, 16);
        EXPECT_EQ(std::vector<uint8_t>(h, h + WAV_S16_HEADER_BYTES), header_for(n)) << n;
    }
}

TEST(CaptureArithmetic, LoopTakeLengthIsTheRoundedLoopUpToThirtySeconds) {
    const struct { double target; int want; } cases[] = {
        {88200.0, 88200}, {88199.5, 88200}, {88200.49, 88200}, {88200.5, 88201},
        {0.4, 0}, {1322999.6, 1323000}, {1323000.0, 1323000}, {5e6, 1323000},
    };
    for (const auto& c : cases) EXPECT_EQ(take_limit(c.target), c.want) << c.target;
}

TEST(CaptureArithmetic, SamplesClipSymmetricallyAndTheLoudestLandsAt29163) {
    float peak = 0.37f;
    float gain = 0.89f / peak;
    EXPECT_EQ(take_sample(peak, gain), 29163);
    EXPECT_EQ(take_sample(-peak, gain), -29163);
    EXPECT_EQ(take_sample(0, gain), 0);
    EXPECT_EQ(take_sample(2.0f, 1), 32767);
    EXPECT_EQ(take_sample(-2.0f, 1), -32767);  // never -32768
    EXPECT_EQ(take_sample(1.0f, 1), 32767);
    EXPECT_EQ(take_sample(-1.0f, 1), -32767);
}

TEST(CaptureArithmetic, FreeTakesTrimAroundTheLoudPartLoopTakesKeepEverything) {
    // Silence, a burst from 1000 to 1999 peaking at 0.5, a faint tail under 2 %.
    std::vector<float> x(10000, 0);
    for (int i = 1000; i < 2000; i++) x[i] = (i == 1500) ? -0.5f : 0.2f;
    for (int i = 2000; i < 3000; i++) x[i] = 0.0099f;  // below 0.02 x 0.5
    x[2500] = 0.01f;                                   // reaches it exactly
    int from = -1, to = -1;
    float peak = 0;
    ASSERT_EQ(take_range(x.data(), 10000, 0, &from, &to, &peak), 1);
    EXPECT_FLOAT_EQ(peak, 0.5f);
    EXPECT_EQ(from, 1000 - 220);
    EXPECT_EQ(to, 2500 + 1 + 2205);

    ASSERT_EQ(take_range(x.data(), 10000, 1, &from, &to, &peak), 1);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 10000);

    // At the edges the margins are cut to what was recorded.
    std::vector<float> edge(2000, 0.3f);
    ASSERT_EQ(take_range(edge.data(), 2000, 0, &from, &to, &peak), 1);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 2000);
}

TEST(CaptureArithmetic, TooShortOrTooQuietIsNothing) {
    std::vector<float> loud(2000, 0.5f), quiet(2000, 0.0029f), just(2000, 0.003f);
    int from, to;
    float peak;
    EXPECT_EQ(take_range(loud.data(), 881, 0, &from, &to, &peak), 0);
    EXPECT_EQ(take_range(loud.data(), 882, 0, &from, &to, &peak), 1);
    EXPECT_EQ(take_range(loud.data(), 881, 1, &from, &to, &peak), 0);
    EXPECT_EQ(take_range(quiet.data(), 2000, 0, &from, &to, &peak), 0);
    EXPECT_EQ(take_range(just.data(), 2000, 0, &from, &to, &peak), 1);
}

// ---------------------------------------------------------------------------
// Monitoring: the ring between the capture callback and the mixer

TEST_F(Capture, NotMonitoringTheMixerGetsSilenceAndTheRingStaysEmpty) {
    capture_pretend_open(FAKE_DEVICE);
    feed(frames(2048, mark));
    EXPECT_EQ(capture_fill(), 0u);
    EXPECT_EQ(fm1_pull(), 0.0f);
    EXPECT_EQ(fm1_monitoring(), 0);
}

TEST_F(Capture, TheLeftAndRightSidesAreAveraged) {
    monitor_on();
    std::vector<float> stereo(2 * 1024);
    for (int i = 0; i < 1024; i++) {
        stereo[2 * i] = 0.6f;
        stereo[2 * i + 1] = 0.2f;
    }
    cap_cb(nullptr, reinterpret_cast<uint8_t*>(stereo.data()), 8 * 1024);
    EXPECT_FLOAT_EQ(fm1_pull(), 0.4f);
}

TEST_F(Capture, PlaybackWaitsForABufferAndABlockThenStartsOnTheOldestOfTheSetFill) {
    for (int buffer : {512, 128, 64}) {
        capture_reset();
        monitor_on(buffer);
        const int prime = static_cast<int>(capture_prime()), set = static_cast<int>(capture_set_fill());
        // Enough for the mixer to take a whole buffer with the next block still to
        // come, and no more than 4 ms above that: all the delay the ring adds.
        EXPECT_GE(prime, buffer + static_cast<int>(CAPTURE_PERIOD)) << buffer;
        EXPECT_LE(set, buffer + static_cast<int>(CAPTURE_PERIOD) + RATE / 250) << buffer;
        const struct { int in; int first; } cases[] = {
            {prime, 0},             // all of it heard
            {set, 0},
            {set + 300, 300},       // the oldest 300 go
        };
        for (const auto& c : cases) {
            capture_reset();
            monitor_on(buffer);
            feed(frames(prime - 1, mark), 7);
            for (int i = 0; i < 10; i++) EXPECT_EQ(fm1_pull(), 0.0f);
            EXPECT_EQ(capture_primed(), 0);
            feed(frames(c.in - (prime - 1), [prime](int i) { return mark(prime - 1 + i); }));
            // Every frame that came in, in turn (the last three wait in the window).
            for (int i = 0; i < c.in - c.first - 3; i++)
                ASSERT_NEAR(fm1_pull(), mark(c.first + i), 0.05f * mark(0)) << buffer << " " << c.in << " " << i;
            EXPECT_EQ(capture_primed(), 1);
        }
    }
}

TEST_F(Capture, AGapFadesByOnePercentAFrameUntilTheRingIsSetAgain) {
    monitor_on();
    const int prime = static_cast<int>(capture_prime());
    feed(std::vector<float>(prime, 0.5f));
    EXPECT_FLOAT_EQ(fm1_pull(), 0.5f);
    while (capture_primed()) ASSERT_FLOAT_EQ(fm1_pull(), 0.5f);
    float want = 0.5f;
    for (int i = 0; i < 600; i++) {
        want *= 0.99f;
        ASSERT_FLOAT_EQ(fm1_pull(), want) << i;
    }
    // A trickle below a buffer and a block does not restart playback.
    feed(std::vector<float>(prime - 1, 0.25f));
    want *= 0.99f;
    EXPECT_FLOAT_EQ(fm1_pull(), want);
    feed({0.25f});
    EXPECT_FLOAT_EQ(fm1_pull(), 0.25f);
}

TEST_F(Capture, ABacklogAboveItsBoundStartsOverFromTheSetFill) {
    monitor_on();
    const int set = static_cast<int>(capture_set_fill());
    feed(frames(set, mark));
    EXPECT_FLOAT_EQ(fm1_pull(), mark(0));
    // A stalled mixer comes back to BACKLOG frames: within bounds, read on.
    int in = set;
    int more = static_cast<int>(BACKLOG - capture_fill());
    feed(frames(more, [&](int i) { return mark(in + i); }));
    in += more;
    EXPECT_EQ(capture_fill(), BACKLOG);
    EXPECT_NEAR(fm1_pull(), mark(1), 0.05f * mark(0));
    // One more than the bound: the newest set fill are kept.
    feed(frames(2, [&](int i) { return mark(in + i); }));
    in += 2;
    EXPECT_FLOAT_EQ(fm1_pull(), mark(in - set));
    EXPECT_LT(capture_fill(), static_cast<uint32_t>(set));
}

TEST_F(Capture, AFullRingDropsNewInputAndTheFirstPullSkipsToTheNewestKept) {
    monitor_on();
    const int set = static_cast<int>(capture_set_fill());
    feed(frames(20000, mark), 512);
    EXPECT_EQ(capture_fill(), RING_SIZE);
    // Samples 16384 on were dropped: the newest kept is 16383.
    EXPECT_FLOAT_EQ(fm1_pull(), mark(16384 - set));
    for (int i = 1; i < 200; i++) ASSERT_NEAR(fm1_pull(), mark(16384 - set + i), 0.05f * mark(0));
}

TEST_F(Capture, TheOrderHoldsAcrossTheRingsEndAndTheCountersWrap) {
    capture_reset(0xffffffffu - 3000);
    monitor_on();
    // Pulled as an output pulls, a block behind the capture: 40 blocks pass the
    // ring's end and the counters' wrap, and the samples come out in turn, each
    // a frame on from the one before (give or take the steering), none skipped
    // or repeated.
    float before = -1;
    int heard = 0;
    for (int block = 0; block < 40; block++) {
        feed(frames(512, [block](int i) { return mark(block * 512 + i); }));
        for (int i = 0; i < 512; i++) {
            float v = fm1_pull();
            if (!capture_primed()) continue;
            if (before >= 0) {
                ASSERT_NEAR(v - before, mark(0), 0.01f * mark(0)) << heard;
            }
            before = v;
            heard++;
        }
    }
    EXPECT_GE(heard, 37 * 512);
}

// The output's side of a run: `seconds` of buffers of the size in use, each
// pulled at once, while the capture delivers its blocks on a clock `ppm`
// faster, the mark of each frame given by `sample`. Reports every pull's value
// and fill.
struct ClockRun {
    std::vector<float> out;
    std::vector<uint32_t> fill;
    double max_rate_step = 0;
    double last_second_rate = 0;  // the mean over it: the last pull's carries the sawtooth's ripple
    int dry = 0;
};
ClockRun run_clocks(double seconds, double ppm, const std::function<float(long)>& sample, int nudge = 0) {
    const int buffer = engine_buffer_frames();
    const int block = static_cast<int>(CAPTURE_PERIOD);
    ClockRun run;
    long written = 0;
    double owed = 0;
    auto write_block = [&]() {
        std::vector<float> b(block);
        for (int i = 0; i < block; i++) b[i] = sample(written + i);
        written += block;
        feed(b, block);
    };
    // In at once and skipped to the set fill, as when the device starts.
    while (written < capture_set_fill() + block) write_block();
    const long buffers = static_cast<long>(seconds * RATE / buffer);
    const long last_second = RATE / buffer * buffer;
    double rate_before = capture_read_rate();
    for (long k = 0; k < buffers; k++) {
        owed += buffer * (1 + ppm * 1e-6);
        while (owed >= block) {
            write_block();
            owed -= block;
        }
        if (k == 4 && nudge > 0) feed(std::vector<float>(nudge, sample(written)));
        for (int i = 0; i < buffer; i++) {
            if (k == 4 && i < -nudge) fm1_pull();
            float v = fm1_pull();
            if (k > 0 && !capture_primed()) run.dry++;
            run.out.push_back(v);
            run.fill.push_back(capture_fill());
            double rate = capture_read_rate();
            run.max_rate_step = std::max(run.max_rate_step, std::fabs(rate - rate_before));
            if (k >= buffers - RATE / buffer) run.last_second_rate += rate / static_cast<double>(last_second);
            rate_before = rate;
        }
    }
    return run;
}

double mean_fill(const ClockRun& run, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += run.fill[i];
    return sum / static_cast<double>(to - from);
}

TEST_F(Capture, TheFillSettlesAtItsTargetFromTooFullAndTooEmpty) {
    const struct { const char* what; int nudge; } cases[] = {
        {"as set", 0}, {"300 frames too full", 300}, {"150 frames too empty", -150},
    };
    for (int buffer : {512, 128}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(buffer) + " frames, " + c.what);
            capture_reset();
            monitor_on(buffer);
            const double target = capture_fill_target();
            ClockRun run = run_clocks(40, 0, [](long i) { return 0.1f * std::sin(0.01f * static_cast<float>(i % 628)); },
                                      c.nudge);
            EXPECT_EQ(run.dry, 0);
            size_t n = run.fill.size();
            EXPECT_NEAR(mean_fill(run, n - 2 * RATE, n), target, 4.0);
            if (c.nudge) {
                // Off by the nudge at first, as far as the sawtooth shows it.
                size_t at = 5 * static_cast<size_t>(buffer);
                EXPECT_NEAR(mean_fill(run, at, at + 2048), target + c.nudge, 30.0);
            }
            // The rate glides: never a step of more than 10 ppm from a pull to the next.
            EXPECT_LT(run.max_rate_step, 10e-6);
            EXPECT_NEAR(run.last_second_rate, 1.0, 2e-6);
        }
    }
}

TEST_F(Capture, ASineFromAClock100PpmOffPlaysFiveMinutesWithoutAClick) {
    constexpr double HZ = 1000, LEVEL = 0.5;
    // The steepest a frame of it can move, read up to 0.1 % fast.
    const double slope = LEVEL * TWO_PI * HZ / RATE * 1.001;
    for (int buffer : {512, 128}) {
        for (double ppm : {100.0, -100.0}) {
            SCOPED_TRACE(std::to_string(buffer) + " frames, " + std::to_string(ppm) + " ppm");
            capture_reset();
            monitor_on(buffer);
            const double target = capture_fill_target();
            ClockRun run = run_clocks(300, ppm, [](long i) {
                return static_cast<float>(LEVEL * std::sin(TWO_PI * HZ * static_cast<double>(i) / RATE));
            });
            EXPECT_EQ(run.dry, 0);
            double worst = 0;
            long at = 0;
            for (size_t i = 1; i < run.out.size(); i++) {
                double d = std::fabs(run.out[i] - run.out[i - 1]);
                if (d > worst) {
                    worst = d;
                    at = static_cast<long>(i);
                }
            }
            EXPECT_LE(worst, slope + 1e-4) << "at frame " << at;
            // The delay does not grow (unsteered it would, 4.4 frames a second:
            // 1300 in the five minutes). Now and then a block comes a buffer
            // early or late as the clocks slide past each other, and is steered
            // away within seconds (at most 1000 ppm, 44 frames a second): no ten
            // seconds average a block off.
            size_t n = run.fill.size();
            for (size_t at10 = 20 * RATE; at10 + 10 * RATE <= n; at10 += 10 * RATE)
                EXPECT_NEAR(mean_fill(run, at10, at10 + 10 * RATE), target, CAPTURE_PERIOD) << "at " << at10;
            EXPECT_NEAR(mean_fill(run, n - 30 * RATE, n), mean_fill(run, 30 * RATE, 60 * RATE), 16.0);
        }
    }
}

TEST_F(Capture, ATakeIsFrameForFrameWhatCameInWhileTheMonitorResamples) {
    monitor_on();
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    ClockRun run = run_clocks(5, 100, [](long i) { return mark(static_cast<int>(i)); });
    ASSERT_GT(run.out.size(), 0u);
    fm1_rec_stop();
    int n = capture_take_frames();
    ASSERT_GE(n, 5 * RATE);
    for (int i = 0; i < n; i++) ASSERT_EQ(capture_take()[i], mark(i)) << i;
}

TEST_F(Capture, MonitoredInputIsMixedWithTheInputGain) {
    monitor_on();
    feed(std::vector<float>(4096, 0.25f));
    eng.in_gain = 1.5f;
    // Nothing else sounds: the voices' sum is the input alone, times 0.7 like any voice.
    EXPECT_FLOAT_EQ(render_voices(), 0.7f * 0.25f * 1.5f);
    eng.in_gain = 0;
    EXPECT_FLOAT_EQ(render_voices(), 0.0f);

    // And through the whole mixer to the device's samples.
    eng.in_gain = 2.0f;
    int16_t out[2 * 256];
    engine_mix(out, 256);
    EXPECT_EQ(out[2 * 255], static_cast<int16_t>(std::tanh(0.7f * 0.25f * 2.0f) * 32000.0f));
}

TEST_F(Capture, SwitchingMonitoringOnEmptiesWhatWasLeftInTheRing) {
    monitor_on();
    feed(frames(3000, mark));
    ASSERT_EQ(fm1_monitor(0), 1);
    EXPECT_EQ(capture_device(), 0u);  // no take: the device closes
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_monitor(1), 1);
    EXPECT_EQ(capture_fill(), 0u);
}

// ---------------------------------------------------------------------------
// Takes and their states

TEST_F(Capture, ALoopTakeStartsOnTheFrameTheLoopCountMovesAndLastsOneBar) {
    capture_pretend_open(FAKE_DEVICE);
    eng.bpm = 120;
    eng.swing = 50;
    engine_set_bars(1);
    ASSERT_DOUBLE_EQ(engine_loop_len(), 88200.0);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), engine_loop_len()), 1);
    EXPECT_EQ(fm1_rec_state(), Take::WAITING);

    feed(std::vector<float>(5000, 0.9f));  // before the top: not recorded
    EXPECT_EQ(fm1_rec_state(), Take::WAITING);
    EXPECT_EQ(capture_take_frames(), 0);

    loop_count_bump();
    feed(frames(100000, [](int i) { return i < 44100 ? 0.0f : mark(i); }), 441);
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
    ASSERT_EQ(capture_take_frames(), 88200);
    EXPECT_EQ(capture_take()[44099], 0.0f);
    EXPECT_EQ(capture_take()[44100], mark(44100));
    EXPECT_EQ(capture_take()[88199], mark(88199));

    fm_pad = 0;
    fm_take_done();
    EXPECT_EQ(fm1_rec_state(), Take::IDLE);
    std::vector<uint8_t> file = read_bytes(take_path(1));
    ASSERT_EQ(file.size(), 44u + 2 * 88200);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), header_for(88200));
    std::vector<int16_t> s = samples_of(file);
    // A bar of the song is kept whole: the silent first half too.
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[88199], 29163);
    EXPECT_EQ(eng.pads[0].len, 88200);
    EXPECT_STREQ(fm_msg, "ON PAD A1: fm1-001.wav");
    EXPECT_STREQ(toast, "SAMPLED ONTO THE PAD");
}

TEST_F(Capture, AFreeTakeIsTrimmedToTheNoteAndNormalised) {
    // One second of silence, then ten seconds of a decaying note.
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    EXPECT_EQ(fm1_rec_state(), Take::RECORDING);
    const int note_at = 44100, note_len = 441000;
    std::vector<float> x = frames(note_at + note_len, [](int i) {
        if (i < note_at) return 0.0f;
        double t = static_cast<double>(i - note_at) / 44100;
        return static_cast<float>(0.3 * std::exp(-t / 2.5) * std::sin(TWO_PI * 220 * t));
    });
    feed(x);
    fm1_rec_stop();
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);

    // Worked out here from the recorded frames: the first and last frame
    // reaching 2 % of the loudest.
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(x.size()); i++)
        if (std::fabs(x[i]) >= 0.02f * peak) {
            if (first < 0) first = i;
            last = i;
        }
    ASSERT_GE(first, note_at);
    int from = first - 220;
    int to = std::min(last + 1 + 2205, static_cast<int>(x.size()));

    fm_pad = 11;
    fm_take_done();
    std::vector<uint8_t> file = read_bytes(take_path(1));
    ASSERT_EQ(file.size(), 44u + 2 * static_cast<size_t>(to - from));
    EXPECT_EQ(u32_at(file, 40), 2u * (to - from));
    std::vector<int16_t> s = samples_of(file);
    int loudest = 0;
    for (int16_t v : s) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_EQ(loudest, 29163);
    EXPECT_EQ(s[220], take_sample(x[first], 0.89f / peak));  // 5 ms in: the note
    for (int i = 0; i < to - from; i++) ASSERT_EQ(s[i], take_sample(x[from + i], 0.89f / peak)) << i;
    EXPECT_STREQ(fm_msg, "ON PAD B4: fm1-001.wav");
    EXPECT_STREQ(eng.sample[11], "fm1/fm1-001.wav");
    EXPECT_EQ(eng.pads[11].len, to - from);
}

TEST_F(Capture, TheLoudestSampleIsStoredAsPlusOrMinus29163) {
    for (float sign : {1.0f, -1.0f}) {
        capture_reset();
        capture_pretend_open(FAKE_DEVICE);
        ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
        feed(frames(5000, [sign](int i) { return i == 2500 ? sign * 0.123f : 0.05f * std::sin(i * 0.1f); }));
        fm1_rec_stop();
        std::string path = tree.at("take.wav");
        ASSERT_EQ(fm1_rec_save(path.c_str()), 1);
        std::vector<int16_t> s = samples_of(read_bytes(path));
        int loudest = 0;
        for (int16_t v : s)
            if (std::abs(static_cast<int>(v)) > std::abs(loudest)) loudest = v;
        EXPECT_EQ(loudest, sign > 0 ? 29163 : -29163);
    }
}

// A card that fills up mid-take: the save says so and leaves no cut-off file.
TEST_F(Capture, ATakeThatCannotBeWrittenWholeIsNotReportedAsSaved) {
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(frames(40000, [](int i) { return 0.5f * std::sin(i * 0.05f); }));
    fm1_rec_stop();
    std::string path = tree.at("full.wav");
    EXPECT_EQ(on_a_full_card(1000, [&] { return fm1_rec_save(path.c_str()); }), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Capture, NamesGoOnFromTheLastTakeOnTheCard) {
    tree.dir("samples/fm1");
    tree.wav("samples/fm1/fm1-001.wav");
    tree.wav("samples/fm1/fm1-002.wav");
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(4410, 0.5f));
    fm1_rec_stop();
    fm_pad = 11;
    fm_take_done();
    EXPECT_TRUE(tree.exists("samples/fm1/fm1-003.wav"));
    EXPECT_FALSE(tree.exists("samples/fm1/fm1-004.wav"));
    EXPECT_STREQ(fm_msg, "ON PAD B4: fm1-003.wav");
    EXPECT_STREQ(toast, "SAMPLED ONTO THE PAD");
    EXPECT_STREQ(eng.sample[11], "fm1/fm1-003.wav");
}

TEST_F(Capture, NothingHeardForQuietShortOrEmptyTakes) {
    const struct {
        const char* what;
        double target;  // 0: a free take
        int frames;
        float level;
    } cases[] = {
        {"quiet", 0, 44100, 0.0029f},
        {"short", 0, 881, 0.8f},
        {"a loop take stopped before the loop came round", 88200, 0, 0},
    };
    for (const auto& c : cases) {
        capture_reset();
        fm_msg[0] = toast[0] = '\0';
        capture_pretend_open(FAKE_DEVICE);
        ASSERT_EQ(fm1_rec_start(engine_loop_count(), c.target), 1) << c.what;
        feed(std::vector<float>(c.frames, c.level));
        fm1_rec_stop();
        EXPECT_EQ(fm1_rec_state(), Take::FINISHED) << c.what;
        fm_take_done();
        EXPECT_EQ(fm1_rec_state(), Take::IDLE) << c.what;
        EXPECT_STREQ(fm_msg, "NOTHING HEARD - TURN THE FM-1 UP") << c.what;
        EXPECT_STREQ(toast, "NOTHING HEARD") << c.what;
        EXPECT_EQ(toast_frames, 90) << c.what;
        EXPECT_FALSE(tree.exists("samples/fm1/fm1-001.wav")) << c.what;
    }
    // One frame more than the shortest refused is a take.
    capture_reset();
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(882, 0.8f));
    fm1_rec_stop();
    fm_take_done();
    EXPECT_TRUE(tree.exists("samples/fm1/fm1-001.wav"));
}

TEST_F(Capture, ATakeTheEngineCannotLoadIsKeptAndNamed) {
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(4410, 0.5f));
    fm1_rec_stop();
    fm_pad = 16;  // no such pad: the engine refuses it
    fm_take_done();
    EXPECT_TRUE(tree.exists("samples/fm1/fm1-001.wav"));
    EXPECT_STREQ(fm_msg, "SAVED fm1-001.wav");
    EXPECT_STREQ(toast, "CAN'T READ THE TAKE");
}

TEST_F(Capture, AFreeTakeEndsByItselfAtThirtySeconds) {
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(REC_MAX, 0.1f), 4096);
    // Every frame is in; the callback has not yet seen one past the end, but
    // asking for the state ends the take all the same.
    EXPECT_EQ(capture_take_frames(), REC_MAX);
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);

    capture_reset();
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(REC_MAX + 1000, 0.1f), 4096);
    EXPECT_EQ(capture_take_frames(), REC_MAX);
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
    EXPECT_FLOAT_EQ(fm1_rec_seconds(), 30.0f);
}

TEST_F(Capture, TheTakeStateFollowsItsTable) {
    // A start with no capture device at all fails.
    {
        capture_reset();
        EXPECT_EQ(fm1_rec_start(engine_loop_count(), 0), 0);
        EXPECT_EQ(fm1_rec_state(), Take::FAILED);
    }
    // Stop: waiting or recording becomes finished.
    for (double target : {88200.0, 0.0}) {
        capture_reset();
        capture_pretend_open(FAKE_DEVICE);
        ASSERT_EQ(fm1_rec_start(engine_loop_count(), target), 1);
        EXPECT_EQ(fm1_rec_state(), target > 0 ? Take::WAITING : Take::RECORDING);
        fm1_rec_stop();
        EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
        fm1_rec_stop();  // nothing to stop any more
        EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
    }
    // Cancel: back to idle; the device closes unless it is monitored.
    for (int monitoring : {0, 1}) {
        capture_reset();
        capture_pretend_open(FAKE_DEVICE);
        if (monitoring) {
            ASSERT_EQ(fm1_monitor(1), 1);
        }
        ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
        feed(std::vector<float>(1000, 0.5f));
        fm1_rec_cancel();
        EXPECT_EQ(fm1_rec_state(), Take::IDLE);
        EXPECT_EQ(fm1_rec_seconds(), 0.0f);
        EXPECT_EQ(capture_device(), monitoring ? FAKE_DEVICE : 0u);
    }
    // The device going away: only the open one counts.
    for (double target : {88200.0, 0.0}) {
        capture_reset();
        capture_pretend_open(FAKE_DEVICE);
        ASSERT_EQ(fm1_monitor(1), 1);
        ASSERT_EQ(fm1_rec_start(engine_loop_count(), target), 1);
        fm1_capture_lost(static_cast<int>(FAKE_DEVICE + 1));
        EXPECT_EQ(fm1_rec_state(), target > 0 ? Take::WAITING : Take::RECORDING);
        fm1_capture_lost(static_cast<int>(FAKE_DEVICE));
        EXPECT_EQ(fm1_rec_state(), Take::FAILED);
        EXPECT_EQ(fm1_monitoring(), 0);
        EXPECT_EQ(capture_device(), 0u);
    }
    // A lost device after the take finished leaves it to be saved.
    capture_reset();
    capture_pretend_open(FAKE_DEVICE);
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    fm1_rec_stop();
    fm1_capture_lost(static_cast<int>(FAKE_DEVICE));
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
}

TEST_F(Capture, MonitoringOffKeepsTheDeviceForAWaitingTakeThatSavingThenCloses) {
    monitor_on();
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 1000), 1);
    ASSERT_EQ(fm1_monitor(0), 1);
    EXPECT_EQ(capture_device(), FAKE_DEVICE);
    loop_count_bump();
    feed(std::vector<float>(2000, 0.5f));
    EXPECT_EQ(fm1_rec_state(), Take::FINISHED);
    EXPECT_EQ(capture_take_frames(), 1000);
    EXPECT_EQ(capture_fill(), 0u);  // not monitored: nothing for the mixer
    fm_take_done();
    EXPECT_EQ(capture_device(), 0u);
    EXPECT_TRUE(tree.exists("samples/fm1/fm1-001.wav"));
}

TEST_F(Capture, ARestartedTakeBeginsAfresh) {
    monitor_on();
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    feed(std::vector<float>(3000, 0.5f));
    ASSERT_EQ(fm1_rec_start(engine_loop_count(), 0), 1);
    EXPECT_EQ(capture_take_frames(), 0);
    feed(std::vector<float>(100, 0.5f));
    EXPECT_EQ(capture_take_frames(), 100);
}

TEST_F(Capture, TheLevelFollowsEachBlocksPeakAndFallsByEightPercentIn512Frames) {
    capture_pretend_open(FAKE_DEVICE);
    std::vector<float> block(512, 0.1f);
    block[300] = -0.8f;
    feed(block);
    EXPECT_FLOAT_EQ(fm1_rec_level(), 0.8f);
    feed(std::vector<float>(512, 0.1f));
    EXPECT_FLOAT_EQ(fm1_rec_level(), 0.8f * 0.92f);
    feed(std::vector<float>(512, 0.1f));
    EXPECT_FLOAT_EQ(fm1_rec_level(), 0.8f * 0.92f * 0.92f);
    feed(std::vector<float>(512, 0.7f));
    EXPECT_FLOAT_EQ(fm1_rec_level(), 0.7f);
    // Shorter blocks fall as far in the same time.
    for (int i = 0; i < 8; i++) feed(std::vector<float>(64, 0.1f), 64);
    EXPECT_NEAR(fm1_rec_level(), 0.7f * 0.92f, 1e-6f);
}

TEST_F(Capture, WithoutAnFm1DeviceItSaysSoAndNothingOpens) {
    std::fflush(stderr);
    int saved = dup(2);
    FILE* log = std::tmpfile();
    dup2(fileno(log), 2);
    int monitored = fm1_monitor(1);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(monitored, 0);
    EXPECT_EQ(fm1_monitoring(), 0);
    std::rewind(log);
    char line[128] = "";
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "fm1: no FM-1 capture device\n");
    std::fclose(log);
}

}  // namespace
