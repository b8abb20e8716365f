// test_timing.cpp — when frames are heard and when MIDI leaves: the frame map
// under callbacks as real devices give them, the MIDI queue against a fake
// clock, and the clock follower lining up what is heard with the sender's beat.
//
// Times are seconds of a made-up monotonic clock; nothing here sleeps.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "stderr_capture.h"
#include "temp_tree.h"

namespace {

constexpr int N = 512;  // frames a callback, as the device is opened

// A device whose clock runs `ppm` fast asks for buffer k at ideal(k); its
// callbacks come at those times or later, as the patterns below make them.
struct Device {
    double start = 100.0;
    double ppm = 0;
    double period() const { return N / (RATE * (1 + ppm * 1e-6)); }
    double ideal(double k) const { return start + k * period(); }
};

enum class Pattern {
    steady,       // up to 1 ms late, at random
    pairs,        // every other callback waits for the next: two at once, 23 ms apart
    late_one,     // one callback 40 ms late, the ones it held up right behind it
    missed_one,   // one callback not made until the next is due
    start_burst,  // the first three buffers asked for at once
};

std::vector<double> callback_times(const Device& d, Pattern p, long count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0, 0.001);
    std::vector<double> t(static_cast<size_t>(count));
    for (long k = 0; k < count; k++) {
        double at = d.ideal(k) + jitter(rng);
        if (p == Pattern::pairs && k % 2 == 0) at = d.ideal(k + 1) + jitter(rng);
        if (p == Pattern::late_one && k == 300) at += 0.040;
        if (p == Pattern::missed_one && k == 300) at = d.ideal(k + 1);
        if (p == Pattern::start_burst && k < 3) at = d.start;
        // A callback never comes before the one it follows has finished.
        if (k > 0) at = std::max(at, t[k - 1] + 0.00005);
        t[static_cast<size_t>(k)] = at;
    }
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// After two seconds to settle, every frame's time on the map stays within half
// a millisecond of one fixed offset from its true time: what is left is a
// constant, which the latency takes up, and no jitter.
TEST(FrameMap, IrregularCallbacksGiveEachFrameItsTimeWithinHalfAMillisecond) {
    const struct {
        const char* what;
        Pattern pattern;
        double ppm;
    } cases[] = {
        {"steady", Pattern::steady, 0},
        {"a device 650 ppm fast", Pattern::steady, 650},
        {"a device 3 % fast", Pattern::steady, 30000},
        {"pairs", Pattern::pairs, 0},
        {"one late", Pattern::late_one, 0},
        {"one missed", Pattern::missed_one, 0},
        {"a burst at start", Pattern::start_burst, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        d.ppm = c.ppm;
        const long count = 1200;  // 14 s
        std::vector<double> times = callback_times(d, c.pattern, count);
        FrameMap m{};
        std::vector<double> err;
        for (long k = 0; k < count; k++) {
            frame_map_update(&m, times[static_cast<size_t>(k)], k * N, N);
            ASSERT_EQ(m.ok, 1);
            if (k < 172) continue;
            // A frame in the middle of the buffer just asked for, and one a
            // buffer ahead (where the MIDI of the next buffer will be placed).
            for (double f : {k * N + 100.0, (k + 1) * N + 300.0})
                err.push_back(frame_map_time(&m, f) - d.ideal(f / N));
        }
        double mid = median(err);
        EXPECT_GT(mid, -0.0005);
        EXPECT_LT(mid, d.period());
        double worst = 0;
        for (double e : err) worst = std::max(worst, std::fabs(e - mid));
        EXPECT_LT(worst, 0.0005) << "offset " << mid * 1000 << " ms";
        // The inverse agrees with the map.
        EXPECT_NEAR(frame_map_frame(&m, frame_map_time(&m, 1e6)), 1e6, 1e-3);
    }
}

// A device swapped or starved shows as callbacks far off the line: the map
// starts again from them instead of bending towards them for seconds.
TEST(FrameMap, ALongSilenceOrANewDeviceStartsTheLineAgain) {
    Device d;
    FrameMap m{};
    long k = 0;
    for (; k < 400; k++) frame_map_update(&m, d.ideal(k), k * N, N);
    // Half a second without callbacks (a device being closed and another opened):
    // once the new device's callbacks have shown their pace.
    d.start += 0.5;
    for (long until = k + 8; k < until; k++) frame_map_update(&m, d.ideal(k), k * N, N);
    EXPECT_NEAR(frame_map_time(&m, k * N), d.ideal(k), 1e-9);
    // Frames that jump (the count was reset) start it again as well.
    frame_map_update(&m, d.ideal(k), 7, N);
    EXPECT_NEAR(frame_map_time(&m, 7 + N), d.ideal(k + 1), 1e-9);
}

// A device that ran dry goes on later for good: once callbacks keep coming at
// its pace that much late, the line starts again there, once. A stall that the
// device rides out (its buffer lasted; the callbacks catch up in a burst) moves
// nothing, however long the burst.
TEST(FrameMap, ADeviceThatRanDryMovesTheLineOnceAndAStallItRodeOutDoesNot) {
    for (double slip : {0.004, 0.030, 0.080}) {
        SCOPED_TRACE(slip);
        Device d;
        FrameMap m{};
        int restarts = 0;
        for (long k = 0; k < 700; k++) {
            double t = d.ideal(k) + (k >= 300 ? slip : 0);
            long age = m.age;
            frame_map_update(&m, t, k * N, N);
            restarts += k > 0 && m.age < age;
        }
        EXPECT_EQ(restarts, 1);
        EXPECT_NEAR(frame_map_time(&m, 700 * N), d.ideal(700) + slip, 1e-4);
    }
    // A stall of 150 ms, the callbacks it held up all at once after it.
    Device d;
    FrameMap m{};
    double last = 0;
    for (long k = 0; k < 700; k++) {
        double t = std::max(d.ideal(k), k >= 300 && d.ideal(k) < d.ideal(300) + 0.150 ? d.ideal(300) + 0.150 : 0.0);
        t = std::max(t, last + 0.00005);
        last = t;
        long age = m.age;
        frame_map_update(&m, t, k * N, N);
        if (k > 0) {
            EXPECT_GT(m.age, age) << k;
        }
    }
    EXPECT_NEAR(frame_map_time(&m, 700 * N), d.ideal(700), 1e-4);
}

// The latency offset from the environment, with its bounds.
TEST(FrameMap, TheLatencyIsABufferPlusTheUsersOffset) {
    FrameMap m{};
    frame_map_update(&m, 1.0, 0, N);
    const struct {
        const char* text;
        double ms;
    } cases[] = {{nullptr, 0}, {"", 0}, {"12.5", 12.5}, {"-20", -20}, {"500", 500},
                 {"501", 0},   {"-101", 0}, {"7ms", 0}, {"nan", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        if (c.text)
            setenv("TUMBLE_LATENCY_MS", c.text, 1);
        else
            unsetenv("TUMBLE_LATENCY_MS");
        engine_read_latency_offset();
        EXPECT_NEAR(frame_map_latency(&m), N / static_cast<double>(RATE) + c.ms / 1000, 1e-12);
    }
    unsetenv("TUMBLE_LATENCY_MS");
    engine_read_latency_offset();
}

// The offsets kept on the card: latency_ms for any output, bt_latency_ms while
// the output is bluetooth, TUMBLE_LATENCY_MS over both; a bad line is reported
// with its number and left out, and the good lines around it still count.
TEST(FrameMap, TheCardsSettingsGiveTheOffsetForTheOutputInUse) {
    FrameMap m{};
    frame_map_update(&m, 1.0, 0, N);
    const struct {
        const char* what;
        const char* file;  // nullptr: no settings file
        const char* env;
        double ms, bt_ms;
        int errors;
    } cases[] = {
        {"no file", nullptr, nullptr, 0, 0, 0},
        {"one for every output", "latency_ms 12.5\n", nullptr, 12.5, 12.5, 0},
        {"bluetooth its own", "latency_ms 4\nbt_latency_ms 160\n", nullptr, 4, 160, 0},
        {"bluetooth only", "bt_latency_ms 180\n", nullptr, 0, 180, 0},
        {"comments, blanks, spaces", "# mine\n\n  latency_ms   -20   # the codec\n", nullptr, -20, -20, 0},
        {"the variable wins", "latency_ms 4\nbt_latency_ms 160\n", "30", 30, 30, 0},
        {"a bad variable leaves the file's", "latency_ms 4\n", "lots", 4, 4, 0},
        {"bad lines left out", "latency_ms 7ms\nlatency_ms 501\nbt_latency_ms\nlatency 5\nlatency_ms 1 2\n"
                               "bt_latency_ms nan\nlatency_ms 9\n", nullptr, 9, 9, 6},
        {"the last good line counts", "latency_ms 9\nlatency_ms -101\nlatency_ms 500\n", nullptr, 500, 500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        if (c.file) tree.text("settings.txt", c.file);
        if (c.env)
            setenv("TUMBLE_LATENCY_MS", c.env, 1);
        else
            unsetenv("TUMBLE_LATENCY_MS");
        StderrCapture err;
        engine_read_latency_settings(tree.root().c_str());
        std::vector<std::string> said = err.lines("audio: settings.txt line ");
        EXPECT_EQ(static_cast<int>(said.size()), c.errors);
        for (int bt : {0, 1, 0}) {
            engine_latency_output_bt(bt);
            EXPECT_NEAR(frame_map_latency(&m), N / static_cast<double>(RATE) + (bt ? c.bt_ms : c.ms) / 1000, 1e-12)
                << (bt ? "bluetooth" : "other output");
        }
        if (c.file) {  // read, never written
            std::ifstream f(tree.at("settings.txt"));
            std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(back, c.file);
        }
    }
    unsetenv("TUMBLE_LATENCY_MS");
    TempTree none;
    engine_read_latency_settings(none.root().c_str());
    engine_latency_output_bt(0);
}

// The buffer the output opens with: TUMBLE_BUFFER_FRAMES over the card's
// buffer_frames over 512; only the sizes the card may ask for, a bad line or
// variable said on standard error and left out.
TEST(BufferFrames, TheVariableOverTheCardOverTheDefault) {
    const struct {
        const char* what;
        const char* file;  // nullptr: no settings file
        const char* env;
        int frames;
        int file_errors, env_errors;
    } cases[] = {
        {"neither", nullptr, nullptr, 512, 0, 0},
        {"the card's", "buffer_frames 128\n", nullptr, 128, 0, 0},
        {"each size", "buffer_frames 64\nbuffer_frames 1024\n", nullptr, 1024, 0, 0},
        {"beside the offsets", "latency_ms 4\nbuffer_frames 256 # short\nbt_latency_ms 9\n", nullptr, 256, 0, 0},
        {"the variable wins", "buffer_frames 128\n", "64", 64, 0, 0},
        {"the variable alone", nullptr, "1024", 1024, 0, 0},
        {"a bad variable leaves the card's", "buffer_frames 128\n", "100", 128, 0, 1},
        {"bad lines left out", "buffer_frames 100\nbuffer_frames\nbuffer_frames 128.0\nbuffer_frames 2048\n"
                               "buffer_frames 0x80\nbuffer_frames -64\nbuffer_frames 64 128\n", nullptr, 512, 7, 0},
        {"the last good line counts", "buffer_frames 64\nbuffer_frames 32\n", nullptr, 64, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        if (c.file) tree.text("settings.txt", c.file);
        if (c.env)
            setenv("TUMBLE_BUFFER_FRAMES", c.env, 1);
        else
            unsetenv("TUMBLE_BUFFER_FRAMES");
        StderrCapture err;
        engine_read_latency_settings(tree.root().c_str());
        std::string said = err.text();
        EXPECT_EQ(engine_buffer_frames(), c.frames);
        int file_errors = 0, env_errors = 0;
        for (size_t at = 0; (at = said.find("buffer_frames must be 64, 128, 256, 512 or 1024", at)) != std::string::npos; at++)
            file_errors++;
        for (size_t at = 0; (at = said.find("audio: TUMBLE_BUFFER_FRAMES must be 64, 128, 256, 512 or 1024\n", at)) !=
                            std::string::npos;
             at++)
            env_errors++;
        EXPECT_EQ(file_errors, c.file_errors) << said;
        EXPECT_EQ(env_errors, c.env_errors) << said;
        if (c.file_errors) {
            EXPECT_NE(said.find("audio: settings.txt line "), std::string::npos) << said;
        }
    }
    unsetenv("TUMBLE_BUFFER_FRAMES");
    TempTree none;
    engine_read_latency_settings(none.root().c_str());
    EXPECT_EQ(engine_buffer_frames(), 512);
}

// Late buffers from made-up callback times: a callback more than a buffer and
// a half after the one before is late; the burst that catches up after it, a
// device opened again (frames that do not follow on) and another buffer
// length are not.
TEST(LateBuffers, ACallbackPastTheBufferBeforeIsCountedOnce) {
    struct Callback {
        double gap_buffers;  // since the one before, in its own buffers
        int64_t skip;        // frames left out before it (a new device, a bounce)
        int n;
        int late;
    };
    const struct {
        const char* what;
        std::vector<Callback> calls;
        uint32_t count;
    } cases[] = {
        {"on time", {{1, 0, 128, 0}, {1, 0, 128, 0}, {1.2, 0, 128, 0}, {0.8, 0, 128, 0}}, 0},
        {"just inside the margin", {{1, 0, 64, 0}, {1.49, 0, 64, 0}, {1, 0, 64, 0}}, 0},
        {"one late, then the burst", {{1, 0, 512, 0}, {1.6, 0, 512, 1}, {0.05, 0, 512, 0}, {0.05, 0, 512, 0}}, 1},
        {"a long stall is one", {{1, 0, 128, 0}, {40, 0, 128, 1}, {0, 0, 128, 0}, {1, 0, 128, 0}}, 1},
        {"pairs: the second waits for the next", {{1, 0, 64, 0}, {0, 0, 64, 0}, {2, 0, 64, 1}, {0, 0, 64, 0},
                                                   {2, 0, 64, 1}}, 2},
        {"frames that skip start again", {{1, 0, 128, 0}, {9, 4096, 128, 0}, {1, 0, 128, 0}, {2, 0, 128, 1}}, 1},
        {"another length starts again", {{1, 0, 512, 0}, {3, 0, 128, 0}, {1.7, 0, 128, 1}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LateBuffers l{};
        // The first callback has no one before it, however late it looks.
        EXPECT_EQ(late_buffers_update(&l, 5.0, 1000, c.calls[0].n), 0);
        double t = 5.0;
        int64_t frame = 1000 + c.calls[0].n;
        for (size_t i = 0; i < c.calls.size(); i++) {
            const Callback& k = c.calls[i];
            t += k.gap_buffers * k.n / RATE;
            frame += k.skip;
            EXPECT_EQ(late_buffers_update(&l, t, frame, k.n), k.late) << "callback " << i;
            frame += k.n;
        }
        EXPECT_EQ(l.count, c.count);
    }
}

// The main loop's line: what the audio thread counted since the last line, at
// most once a second, and nothing while there is nothing new.
TEST(LateBuffers, TheMainLoopSaysHowManyMoreAtMostOnceASecond) {
    const double P = static_cast<double>(N) / RATE;
    double t = 500.0;
    int64_t frame = 1 << 30;
    auto callbacks = [&](int on_time, int late) {
        for (int i = 0; i < on_time + late; i++) {
            t += i < on_time ? P : 2 * P;
            timing_callback(t, frame, N);
            frame += N;
        }
    };
    timing_late_restart();
    callbacks(1, 1);  // so that there is a line now, whatever tests before this one counted
    {
        StderrCapture err;
        engine_report_late_buffers(10000.0);
        EXPECT_NE(err.text().find(" late buffer"), std::string::npos);
    }
    const struct {
        int on_time, late;
        double now;
        const char* said;
    } steps[] = {
        {4, 0, 10000.5, ""},
        {2, 3, 10000.9, ""},                         // within the second of the last line
        {1, 0, 10001.0, "audio: 3 late buffers\n"},  // the second is up
        {0, 1, 10001.2, ""},
        {3, 1, 10002.1, "audio: 2 late buffers\n"},
        {5, 0, 10004.0, ""},                         // none since
        {0, 1, 10004.0, "audio: 1 late buffer\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        callbacks(s.on_time, s.late);
        StderrCapture err;
        engine_report_late_buffers(s.now);
        EXPECT_EQ(err.text(), s.said);
    }
    // After a bounce (or with a new device) the next callback has none before
    // it: a second of silence from the card, frames following on, is not late.
    uint32_t before = engine_late_buffers();
    timing_late_restart();
    t += 1.0;
    callbacks(2, 0);
    EXPECT_EQ(engine_late_buffers(), before);
    callbacks(0, 1);
    EXPECT_EQ(engine_late_buffers(), before + 1);
    timing_reset();
}

// The MIDI queue: what the mixer makes leaves when its frame is heard, in order,
// and a full queue never holds anyone up.
struct Written {
    std::vector<uint8_t> bytes;
    double at;
};
std::vector<Written> written;
double fake_now = 0;
int record(const uint8_t* bytes, int n) {
    written.push_back({{bytes, bytes + n}, fake_now});
    return n;
}

class MidiQueue : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_midi_out = record;
        written.clear();
        midi_queue_on(1);
    }
    void TearDown() override {
        midi_queue_on(0);
        EngineTest::TearDown();
    }
    // Sends what is due up to `to`, as a sender that wakes exactly when asked
    // would; the clock is at `to` after.
    static void run_sender(double to) {
        for (;;) {
            double due = midi_send_due(fake_now);
            if (due < 0 || due > to) break;
            fake_now = due;
        }
        fake_now = to;
    }
};

TEST_F(MidiQueue, EachClockLeavesWhenItsFrameIsHeardEvenWhenCallbacksComeInPairs) {
    Device d;
    eng.bpm = 120;
    engine_toggle_play();
    const long count = 400;
    std::vector<double> times = callback_times(d, Pattern::pairs, count);
    int16_t out[2 * N];
    written.clear();
    std::vector<double> clock_frames;
    for (long k = 0; k < count; k++) {
        // The sender runs up to the callback, then the callback mixes.
        run_sender(times[static_cast<size_t>(k)]);
        timing_callback(times[static_cast<size_t>(k)], mix_frame, N);
        engine_mix(out, N);
    }
    run_sender(times.back() + 1);
    // 120 BPM: a clock every 918.75 frames, 20.833 ms; they leave on that grid
    // (after the map has settled), not in buffer-sized bursts.
    std::vector<double> at;
    for (const Written& w : written)
        if (w.bytes == std::vector<uint8_t>{0xF8}) at.push_back(w.at);
    ASSERT_GT(at.size(), 200u);
    std::vector<double> gaps;
    for (size_t i = 120; i + 1 < at.size(); i++) gaps.push_back(at[i + 1] - at[i]);
    for (double g : gaps) EXPECT_NEAR(g, 0.0208333, 0.0002);
}

// Short buffers: with callbacks of 64 or 128 frames the map's line and its
// latency are that buffer's, so each clock leaves when its frame is heard, a
// short buffer after it was asked for, not the 512 frames of the default.
TEST_F(MidiQueue, WithAShortBufferEachClockLeavesAShortBufferAfterItsFrame) {
    for (int n : {64, 128}) {
        SCOPED_TRACE(n);
        timing_reset();
        written.clear();
        eng.bpm = 120;
        engine_toggle_play();
        const double start = 50.0;
        std::vector<int16_t> out(2 * static_cast<size_t>(n));
        const long count = 6 * RATE / n;  // six seconds
        for (long k = 0; k < count; k++) {
            double t = start + static_cast<double>(k) * n / RATE;
            run_sender(t);
            timing_callback(t, mix_frame, n);
            engine_mix(out.data(), n);
        }
        run_sender(start + static_cast<double>(count) * n / RATE + 1);
        engine_toggle_play();
        std::vector<double> at;
        for (const Written& w : written)
            if (w.bytes == std::vector<uint8_t>{0xF8}) at.push_back(w.at);
        // One clock every 918.75 frames from the start's own on; that one was
        // made before the first callback, with no map yet, and left at once.
        const double tick_frames = 22050.0 / 24;
        ASSERT_GT(at.size(), 200u);
        for (size_t i = 1; i < at.size(); i++) {
            double frame = std::ceil(static_cast<double>(i) * tick_frames);
            double heard = start + (frame + n) / RATE;
            EXPECT_NEAR(at[i], heard, 0.0002) << "clock " << i;
        }
    }
}

// The device runs dry for 30 ms and plays on that much later. The stream is
// the beat, so nothing in it moves: every clock the frames make leaves, each
// when its frame is heard, so from the slip on the whole grid is 30 ms later,
// none early and none lost.
TEST_F(MidiQueue, AfterTheDeviceRanDryEveryClockLeavesWithItsFrame) {
    Device d;
    eng.bpm = 120;
    engine_toggle_play();
    int16_t out[2 * N];
    const long count = 1000;
    for (long k = 0; k < count; k++) {
        double t = d.ideal(k) + (k >= 500 ? 0.030 : 0);
        run_sender(t);
        timing_callback(t, mix_frame, N);
        engine_mix(out, N);
    }
    run_sender(d.ideal(count) + 1);
    std::vector<double> at;
    for (const Written& w : written)
        if (w.bytes == std::vector<uint8_t>{0xF8}) at.push_back(w.at);
    // One clock every 918.75 frames from frame 0, the start's own included.
    const double tick_frames = 22050.0 / 24;
    ASSERT_EQ(static_cast<long>(at.size()), static_cast<long>(std::ceil(count * N / tick_frames)));
    const double tick = 60.0 / 120 / 24;
    for (size_t i = 100; i < at.size(); i++) {
        double r = at[i] - (at[100] + (i - 100) * tick);
        // Before the slip on the grid; after it, late by the slip once the
        // line has moved, and until then (eight callbacks) early by none.
        EXPECT_GT(r, -0.0005) << "clock " << i;
        EXPECT_LT(r, 0.0305) << "clock " << i;
        if (i * tick_frames < 500 * N) {
            EXPECT_LT(r, 0.0005) << "clock " << i;
        }
        if (i * tick_frames > 520 * N) {
            EXPECT_NEAR(r, 0.030, 0.0005) << "clock " << i;
        }
    }
}

TEST_F(MidiQueue, MessagesDueInThePastLeaveAtOnceInOrderAndAFullQueueDropsTheRest) {
    timing_callback(10.0, mix_frame, N);
    // Made between buffers (a press): stamped with the next frame to mix.
    const uint8_t start = 0xFA, off[3] = {0x80, 60, 0}, cc[3] = {0xB0, 7, 100}, stop = 0xFC;
    midi_out(&start, 1);
    midi_out(off, 3);
    midi_out(cc, 3);
    midi_out(&stop, 1);
    // Long after they were due: all at once, in order, each whole.
    fake_now = 20.0;
    EXPECT_LT(midi_send_due(fake_now), 0);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].bytes, std::vector<uint8_t>{0xFA});
    EXPECT_EQ(written[1].bytes, (std::vector<uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(written[2].bytes, (std::vector<uint8_t>{0xB0, 7, 100}));
    EXPECT_EQ(written[3].bytes, std::vector<uint8_t>{0xFC});

    // Nobody sends for a while: every message that fits is kept, the rest is
    // dropped, and the producer never waits.
    written.clear();
    const int fits = 4096;
    for (int i = 0; i < fits + 10; i++) {
        uint8_t b[3] = {0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(1 + i % 127)};
        midi_out(b, 3);
    }
    midi_send_due(-1);
    ASSERT_EQ(static_cast<int>(written.size()), fits);
    for (int i = 0; i < fits; i++) ASSERT_EQ(written[static_cast<size_t>(i)].bytes[1], i % 128);
}

// A sender held up past a message's time (the program, its threads or the
// machine were late) sends every message, late, in order: the FM-1 counts
// clocks, and one lost would leave it a tick behind until the next start.
TEST_F(MidiQueue, ASenderHeldUpSendsEveryMessageLateAndInOrder) {
    timing_callback(10.0, mix_frame, N);
    double due = 0;
    ASSERT_TRUE(timing_heard_at(static_cast<double>(mix_frame), &due));
    const uint8_t clock = 0xF8, stop = 0xFC;
    const uint8_t on60[3] = {0x90, 60, 100}, off60[3] = {0x80, 60, 0};
    const uint8_t on62[3] = {0x91, 62, 100}, off62[3] = {0x91, 62, 0};  // a note-on of velocity 0 ends it
    for (double late : {0.0, 0.049, 0.051, 0.150, 2.0}) {
        SCOPED_TRACE(late);
        written.clear();
        midi_out(&clock, 1);
        midi_out(on60, 3);
        midi_out(on62, 3);
        midi_out(&clock, 1);
        midi_out(off60, 3);
        midi_out(off62, 3);
        midi_out(&stop, 1);
        EXPECT_LT(midi_send_due(due + late), 0);
        std::vector<uint8_t> got;
        for (const Written& w : written) got.insert(got.end(), w.bytes.begin(), w.bytes.end());
        EXPECT_EQ(got, (std::vector<uint8_t>{0xF8, 0x90, 60, 100, 0x91, 62, 100, 0xF8, 0x80, 60, 0, 0x91, 62, 0,
                                             0xFC}));
    }
}

// The FM-1 takes nothing for 100 s while the groovebox plays, a note on every
// step. Nothing hangs: every note-on that went gets its note-off, none goes
// without its note-on, the stop goes; and when the device reads again it gets
// no burst of old clocks and notes, only what was due in the last 50 ms and
// the note-offs and stop that were held up.
std::atomic<int> refusing{0};
int refused_or_recorded(const uint8_t* bytes, int n) {
    if (refusing.load()) return 0;
    return record(bytes, n);
}

TEST_F(MidiQueue, ADeviceThatTakesNothingForAWhileGetsNoBurstOfOldBeatsAndNoHungNote) {
    engine_midi_out = refused_or_recorded;
    Device d;
    eng.bpm = 120;
    for (int s = 0; s < eng.work.len; s++) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(40 + s), 100, 1};
    engine_toggle_play();
    const long callbacks = static_cast<long>(115 * RATE / N);
    const double stalled_from = d.ideal(0) + 5, stalled_to = d.ideal(0) + 105;
    int16_t out[2 * N];
    for (long k = 0; k < callbacks; k++) {
        double t = d.ideal(k);
        refusing.store(t >= stalled_from && t < stalled_to);
        if (k == callbacks - 1) engine_toggle_play();  // stop: 0xFC and the last note-off
        run_sender(t);
        timing_callback(t, mix_frame, N);
        engine_mix(out, N);
    }
    run_sender(d.ideal(callbacks) + 1);
    engine_midi_out = record;

    int sounding[128] = {};
    long burst = 0, stops = 0;
    for (const Written& w : written) {
        uint8_t st = w.bytes[0];
        if ((st & 0xF0) == 0x90 && w.bytes[2] > 0) {
            EXPECT_EQ(sounding[w.bytes[1]]++, 0) << "note " << int(w.bytes[1]) << " at " << w.at;
        } else if ((st & 0xF0) == 0x80 || (st & 0xF0) == 0x90) {
            EXPECT_EQ(sounding[w.bytes[1]]--, 1) << "a note-off without its note-on, at " << w.at;
        }
        stops += st == 0xFC;
        if (w.at >= stalled_to && w.at < stalled_to + 0.005) burst += static_cast<long>(w.bytes.size());
    }
    for (int n = 0; n < 128; n++) EXPECT_EQ(sounding[n], 0) << "note " << n << " hangs";
    EXPECT_EQ(stops, 1);
    // 50 ms of clocks and notes at 120 BPM and the note-off held up: under 20
    // bytes, where 100 s of them would be some 11,000.
    EXPECT_LT(burst, 20);
    // The 15 s around the stall all went: 48 clocks and 16 notes a second.
    EXPECT_GT(written.size(), 900u);
}

TEST_F(MidiQueue, WithoutAMapMessagesLeaveAsTheyAreMade) {
    const uint8_t clock = 0xF8;
    midi_out(&clock, 1);
    fake_now = 5.0;
    EXPECT_LT(midi_send_due(fake_now), 0);
    EXPECT_EQ(written.size(), 1u);
}

}  // namespace

namespace {

// The follower with a device: callbacks come as a real one gives them (up to a
// millisecond late) and feed the frame map; ticks from a sender at 120 BPM
// arrive up to 2 ms early or late of its beat, in time order with the
// callbacks. What a listener and the FM-1 get is read off the map: each clock
// and each step's note-on, stamped with its frame, is heard at map time plus
// latency.
struct Heard {
    uint8_t status;
    double at;
};
std::vector<Heard> heard;
int hear(const uint8_t* bytes, int n) {
    double t = 0;
    if (timing_heard_at(static_cast<double>(mix_frame), &t)) heard.push_back({bytes[0], t});
    return n;
}

class FollowHeard : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_midi_out = hear;
        heard.clear();
        blank_project();
        eng.bpm = 100;  // the sender's 120 must be taken from its clock
        // A note on the FM-1 at every step: its note-on marks the step's first frame.
        for (int s = 0; s < eng.work.len; s++) eng.work.fm_grid[s][0] = FmNote{60, 100, 1};
    }
};

// Started by the sender while stopped, and again by it while already playing
// on its own: step 0 sounds when the start can make it, and from step 1 on
// every step is on the sender's beat.
TEST_F(FollowHeard, WhatIsHeardAndTheFm1ClockLandOnTheSendersBeatWithEarlyAndLateTicks) {
    for (int playing : {0, 1}) {
        SCOPED_TRACE(playing ? "a start while playing" : "a start while stopped");
        SetUp();
        const double tick_s = 60.0 / 120 / 24;
        const double sender_start = 10.0;  // tick k is due at sender_start + k tick_s
        const long start_tick = 28;        // the sender's start goes with this tick
        Device d;
        d.start = 9.5;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> late(0, 0.001), tick_jitter(-0.002, 0.002);
        int16_t out[2 * N];
        long k = 0, tick = 0;
        size_t from = 0;  // what was heard before the start is not the sender's
        double next_callback = d.ideal(0) + late(rng);
        double next_tick = sender_start + tick_jitter(rng);
        if (playing) engine_toggle_play();
        while (tick < start_tick + 24 * 2 * 40) {  // 40 s of clock after the start
            if (next_callback <= next_tick) {
                timing_callback(next_callback, mix_frame, N);
                engine_mix(out, N);
                k++;
                next_callback = std::max(d.ideal(k) + late(rng), next_callback + 0.00005);
            } else {
                if (tick == start_tick) {
                    engine_ext_start();
                    from = heard.size();
                }
                engine_ext_tick(next_tick * 1000);
                tick++;
                next_tick = sender_start + tick * tick_s + tick_jitter(rng);
            }
        }
        ASSERT_EQ(eng.playing, 1);
        EXPECT_NEAR(eng.ext_bpm, 120, 0.05);

        // Clock c (the start's own is 0) is the sender's tick start_tick + c; step
        // s begins with tick start_tick + 6 s. Measured from ten seconds on. A
        // start while playing is no start to the FM-1, whose count goes on, and
        // step 0 is not played again: there the steps are counted from 1.
        std::vector<double> clock_err, step_err, clock_at;
        long clocks = 0, steps = playing;
        for (size_t i = from; i < heard.size(); i++) {
            const Heard& h = heard[i];
            if (h.status == 0xF8) {
                clock_at.push_back(h.at);
                double due = sender_start + (start_tick + clocks++) * tick_s;
                if (due > sender_start + 10 && !playing) clock_err.push_back(h.at - due);
            } else if ((h.status & 0xF0) == 0x90) {
                long s = steps++;
                double due = sender_start + (start_tick + 6 * s) * tick_s;
                if (due > sender_start + 10) step_err.push_back(h.at - due);
                // Step 0 sounds when the start could make it; from step 1 on
                // the grid is the sender's.
                if (s >= 1 && s <= 9) {
                    EXPECT_NEAR(h.at, due, 0.003) << "step " << s;
                }
            }
        }
        if (!playing) {
            // The FM-1 hears its second clock one clock after the start's, and
            // none of the first step's closer than half a clock.
            ASSERT_GT(clock_at.size(), 7u);
            EXPECT_NEAR(clock_at[1] - clock_at[0], tick_s, 0.0003);
            for (size_t c = 2; c <= 6; c++) EXPECT_GT(clock_at[c] - clock_at[c - 1], tick_s / 2) << "clock " << c;
            ASSERT_GT(clock_err.size(), 1000u);
        }
        ASSERT_GT(step_err.size(), 200u);
        for (auto* errs : {&clock_err, &step_err}) {
            if (errs->empty()) continue;
            double sum = 0, worst = 0;
            for (double e : *errs) {
                sum += std::fabs(e);
                worst = std::max(worst, std::fabs(e));
            }
            EXPECT_LT(sum / errs->size(), 0.002);
            EXPECT_LT(worst, 0.004);
        }
    }
}

}  // namespace
