// test_capture.cpp — the FM-1's audio against a real sound server: a private
// PulseAudio (with_pulse.sh) whose null sink "FM-1" stands in for the FM-1's USB
// audio (see virtual_fm1_audio.h) and whose sink "rk817" is the handheld's codec,
// where the groovebox plays. Sound goes in through pacat, is captured by SDL on
// its own thread, mixed on the output's thread, and comes out on the codec's
// sink, where parec hears it.
//
// Each suite runs in its own server (see CMakeLists.txt beside this file): the
// unplugging ones take the FM-1's sink away for good.
//
// The server, pacat and parec start and deliver when a loaded machine lets them,
// so nothing here assumes how soon a sound is heard: a test listens until it
// hears what it waits for, and fails only after a generous deadline. Takes are
// measured in frames, which the capture counts, not in seconds.
#include <algorithm>
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../stderr_capture.h"
#include "../temp_tree.h"
#include "engine/internal.h"
#include "fm1/capture_internal.h"
#include "fm1/fm1.h"
#include "main/overlay.h"
#include "main/ui.h"
#include "virtual_fm1_audio.h"

// Under ThreadSanitizer (./test runs this binary under it): the PulseAudio
// client library hands data between its threads through shared memory and its
// own lock-free queues, which the sanitizer cannot see into, since the library
// is not built with it. Only reports from inside that library are dropped; SDL's
// threads, the capture callback and the mixer stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon-*.so\n"
           "race:libpulse.so*\n";
}

namespace {

constexpr double TWO_PI = 6.283185307179586;

std::unique_ptr<TempTree> game;  // for a suite
std::string game_dir;

// How long a test waits for something that must happen before it fails.
constexpr int WAIT_MS = 20000;

std::vector<float> tone(double seconds, double hz, double level, double silence_before = 0,
                        double silence_after = 0) {
    int lead = static_cast<int>(silence_before * RATE);
    int n = static_cast<int>(seconds * RATE);
    std::vector<float> v(lead + n + static_cast<int>(silence_after * RATE), 0.0f);
    for (int i = 0; i < n; i++) v[lead + i] = static_cast<float>(level * std::sin(TWO_PI * hz * i / RATE));
    return v;
}

// Hands SDL's events to the shell's handler, as the main loop does, until
// `done` holds or `ms` have passed; returns whether it held.
int pump_until(int ms, const std::function<bool()>& done) {
    uint32_t until = SDL_GetTicks() + static_cast<uint32_t>(ms);
    for (;;) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle_event(e);
        if (done()) return 1;
        if (static_cast<int32_t>(SDL_GetTicks() - until) > 0) return 0;
        SDL_Delay(5);
    }
}

// A fresh recording of a monitor may begin with a few milliseconds of silence
// from before it started: only its last half second is judged.
std::vector<int16_t> last_half_second(const std::vector<int16_t>& stereo) {
    if (stereo.size() < static_cast<size_t>(RATE)) return stereo;
    return std::vector<int16_t>(stereo.end() - RATE, stereo.end());
}

int peak_of(const std::vector<int16_t>& stereo, int channel) {
    int peak = 0;
    for (size_t i = channel; i < stereo.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int>(stereo[i])));
    return peak;
}

// Half seconds of what the codec's sink plays, recorded one after another until
// one satisfies `heard` or the deadline passes; the last one.
std::vector<int16_t> listen_until(const std::function<bool(const std::vector<int16_t>&)>& heard) {
    std::vector<int16_t> last;
    uint32_t until = SDL_GetTicks() + WAIT_MS;
    do {
        last = last_half_second(record_sink("rk817", RATE * 6 / 10));
        if (last.size() == static_cast<size_t>(RATE) && heard(last)) break;
    } while (static_cast<int32_t>(SDL_GetTicks() - until) < 0);
    return last;
}

// The channel's peak within 5 % of `want`.
bool peak_near(const std::vector<int16_t>& stereo, int want) { return std::abs(peak_of(stereo, 1) - want) <= want / 20; }

// The typical distance in frames between rising zero crossings: the tone's
// period. A median, so a gap the sound server leaves under load does not count.
double period_of(const std::vector<int16_t>& stereo, int channel) {
    std::vector<long> gaps;
    long last_rise = -1;
    for (size_t i = channel + 2; i < stereo.size(); i += 2)
        if (stereo[i - 2] < 0 && stereo[i] >= 0) {
            long frame = static_cast<long>(i / 2);
            if (last_rise >= 0) gaps.push_back(frame - last_rise);
            last_rise = frame;
        }
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return static_cast<double>(gaps[gaps.size() / 2]);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

int loudest_in_file(const std::vector<uint8_t>& b) {
    int loudest = 0;
    for (size_t at = 44; at + 1 < b.size(); at += 2) {
        int v = static_cast<int16_t>(b[at] | (b[at + 1] << 8));
        if (std::abs(v) > std::abs(loudest)) loudest = v;
    }
    return loudest;
}

std::string take_file(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "/samples/fm1/fm1-%03d.wav", i);
    return game_dir + name;
}

// Whether the running take has a loud frame with `after` frames behind the last.
bool take_has_note_then(int after) {
    const float* x = capture_take();
    if (!x) return false;
    for (int i = capture_take_frames() - 1, quiet = 0; i >= 0; i--, quiet++)
        if (std::fabs(x[i]) > 0.1f) return quiet >= after;
    return false;
}

int exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class PulseCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("PULSE_SERVER")) return;
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        game = std::make_unique<TempTree>("tumble-capture");
        game_dir = game->root();
        ASSERT_FALSE(game_dir.empty());
        engine_setup(game_dir.c_str());
        engine_input = fm1_pull;
        // The codec, where the groovebox plays (PULSE_SINK names it the default).
        ASSERT_EQ(engine_set_output(0), 1);
    }
    static void TearDownTestSuite() {
        if (!std::getenv("PULSE_SERVER")) return;
        fm1_rec_cancel();
        fm1_monitor(0);
        engine_close_output();
        SDL_Quit();
        game.reset();
    }
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs a server from with_pulse.sh";
        if (!std::getenv("SDL_AUDIO_INCLUDE_MONITORS")) GTEST_SKIP() << "needs SDL_AUDIO_INCLUDE_MONITORS=1";
        fm_msg[0] = '\0';
    }
    void TearDown() override {
        player.stop();
        engine_lock();
        if (eng.playing) engine_toggle_play();
        engine_unlock();
        fm1_rec_cancel();
        fm1_monitor(0);
    }
    SinkPlayer player;
};

// ---------------------------------------------------------------------------
// With the FM-1 plugged in throughout.

using PulseFm1 = PulseCapture;

TEST_F(PulseFm1, MonitoringPlaysTheFm1ThroughTheMixerOnTheCodec) {
    StderrCapture log;
    ASSERT_EQ(fm1_monitor(1), 1);
    std::vector<std::string> lines = log.lines("fm1:");
    // Every capture device is listed; the FM-1's monitor is among them.
    int listed_fm1 = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("fm1: capture device ", 0), 0u) << l;
        if (l.find(": Monitor of FM-1") != std::string::npos) listed_fm1 = 1;
    }
    EXPECT_TRUE(listed_fm1);
    EXPECT_EQ(fm1_monitoring(), 1);
    ASSERT_NE(capture_device(), 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(capture_device()), SDL_AUDIO_PLAYING);

    // 1 kHz at half scale on both sides; with the input gain of 2 the mixer
    // carries 0.7 x 2 x 0.5 = 0.7, which the soft clip makes tanh(0.7) x 32000.
    ASSERT_EQ(player.play(tone(60, 1000, 0.5)), 1);
    int want = static_cast<int>(std::tanh(0.7) * 32000);
    std::vector<int16_t> heard = listen_until([&](const std::vector<int16_t>& h) { return peak_near(h, want); });
    ASSERT_EQ(heard.size(), static_cast<size_t>(RATE)) << "pacat playing: " << player.playing();
    EXPECT_NEAR(peak_of(heard, 1), want, want / 20) << "pacat playing: " << player.playing();
    EXPECT_NEAR(period_of(heard, 1), 44.1, 1.0);  // 1 kHz
    // The ring holds the delay within its bounds while both sides run. Either
    // side may stall for a moment on a busy machine and let it pile up until the
    // mixer next pulls, so it is the typical fill that is held to the bound.
    std::vector<uint32_t> fills;
    for (int i = 0; i < 21; i++) {
        fills.push_back(capture_fill());
        SDL_Delay(10);
    }
    std::sort(fills.begin(), fills.end());
    EXPECT_LE(fills[fills.size() / 2], capture_set_fill() + 2048);

    // The input gain scales it.
    engine_lock();
    eng.in_gain = 0.5f;
    engine_unlock();
    want = static_cast<int>(std::tanh(0.7 * 0.25) * 32000);
    heard = listen_until([&](const std::vector<int16_t>& h) { return peak_near(h, want); });
    EXPECT_NEAR(peak_of(heard, 1), want, want / 20);
    engine_lock();
    eng.in_gain = 2.0f;
    engine_unlock();

    // The FM-1 falls silent: so does the mix.
    player.stop();
    heard = listen_until([](const std::vector<int16_t>& h) { return peak_of(h, 1) < 50; });
    EXPECT_LT(peak_of(heard, 1), 50);

    ASSERT_EQ(fm1_monitor(0), 1);
    EXPECT_EQ(fm1_monitoring(), 0);
    EXPECT_EQ(capture_device(), 0u);
}

TEST_F(PulseFm1, ALoopTakeWaitsForTheTopOfTheLoopAndRecordsOneBar) {
    mkdir((game_dir + "/samples").c_str(), 0755);
    mkdir((game_dir + "/samples/fm1").c_str(), 0755);
    for (int i : {1, 2}) {
        FILE* f = std::fopen(take_file(i).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(player.play(tone(60, 440, 0.25)), 1);

    engine_lock();
    eng.bpm = 120;
    eng.swing = 50;
    engine_set_bars(1);
    double bar = engine_loop_len();
    int loops = engine_loop_count();
    engine_unlock();
    ASSERT_EQ(bar, 88200.0);

    // The transport is stopped: the loop never comes round, and the take waits
    // while the meter runs.
    ASSERT_EQ(fm1_rec_start(loops, bar), 1);
    // (The capture sets the meter after each block's frames, so by the time it
    // shows the tone a take that began too soon would show as begun.)
    EXPECT_TRUE(pump_until(WAIT_MS, [] { return fm1_rec_level() > 0.2f; })) << "pacat playing: " << player.playing();
    EXPECT_EQ(fm1_rec_state(), Take::WAITING);
    EXPECT_EQ(capture_take_frames(), 0);

    // Starting the transport counts a loop: the take begins with the first step,
    // within the bar that starts there rather than at the top of a later one.
    engine_lock();
    engine_toggle_play();
    engine_unlock();
    uint32_t started = SDL_GetTicks();
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return fm1_rec_state() == Take::RECORDING; }));
    engine_lock();
    int began_in = engine_loop_count();
    engine_unlock();
    EXPECT_EQ(began_in, loops + 1);
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return fm1_rec_state() == Take::FINISHED; }));
    // A bar is 88200 frames of the capture, however long the machine took to
    // deliver them; the seconds are for a person to read.
    std::printf("the bar's take came in %u ms\n", SDL_GetTicks() - started);
    EXPECT_EQ(capture_take_frames(), 88200);

    fm_pad = 11;
    fm_take_done();
    EXPECT_EQ(fm1_rec_state(), Take::IDLE);
    EXPECT_STREQ(fm_msg, "ON PAD B4: fm1-003.wav");
    EXPECT_STREQ(toast, "SAMPLED ONTO THE PAD");
    std::vector<uint8_t> file = read_bytes(take_file(3));
    ASSERT_EQ(file.size(), 44u + 2 * 88200);
    EXPECT_EQ(std::abs(loudest_in_file(file)), 29163);
    engine_lock();
    EXPECT_STREQ(eng.sample[11], "fm1/fm1-003.wav");
    EXPECT_EQ(eng.pads[11].len, 88200);
    engine_unlock();
    // Saved while not monitoring: the device is closed again.
    EXPECT_EQ(capture_device(), 0u);
}

TEST_F(PulseFm1, AFreeTakeIsTrimmedToItsNoteAndNormalised) {
    ASSERT_EQ(fm1_rec_start(0, 0), 1);
    EXPECT_EQ(fm1_rec_state(), Take::RECORDING);
    // Half a second of silence, one second of a note, silence after. The take
    // runs until it holds the note and a fifth of a second after it, however far
    // behind the capture runs.
    ASSERT_EQ(player.play(tone(1, 440, 0.3, 0.5, 0.5)), 1);
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return take_has_note_then(RATE / 5); }));
    EXPECT_GT(fm1_rec_seconds(), 1.5f);
    fm1_rec_stop();
    ASSERT_EQ(fm1_rec_state(), Take::FINISHED);

    for (int i = 1; i <= 3; i++) std::remove(take_file(i).c_str());
    fm_pad = 2;
    fm_take_done();
    EXPECT_STREQ(fm_msg, "ON PAD A3: fm1-001.wav");
    std::vector<uint8_t> file = read_bytes(take_file(1));
    // The note (the sine's first frame is its zero crossing), 5 ms before it
    // and 50 ms after its last loud frame; a frame either way for where the
    // 2 % threshold falls on the sine's slopes.
    int frames = static_cast<int>(file.size()) - 44;
    frames /= 2;
    EXPECT_NEAR(frames, 220 + RATE + 2205, 3);
    EXPECT_EQ(std::abs(loudest_in_file(file)), 29163);
}

TEST_F(PulseFm1, ATakeOfSilenceIsNothingHeard) {
    ASSERT_EQ(fm1_rec_start(0, 0), 1);
    SDL_Delay(500);
    fm1_rec_stop();
    ASSERT_EQ(fm1_rec_state(), Take::FINISHED);
    for (int i = 1; i <= 3; i++) std::remove(take_file(i).c_str());
    fm_take_done();
    EXPECT_STREQ(fm_msg, "NOTHING HEARD - TURN THE FM-1 UP");
    EXPECT_STREQ(toast, "NOTHING HEARD");
    EXPECT_FALSE(exists(take_file(1)));
}

// ---------------------------------------------------------------------------
// The FM-1 pulled out.

using PulseFm1Unplug = PulseCapture;

TEST_F(PulseFm1Unplug, PullingTheFm1DuringATakeLosesItAndWritesNothing) {
    ASSERT_EQ(fm1_monitor(1), 1);
    ASSERT_EQ(player.play(tone(60, 440, 0.3)), 1);
    ASSERT_EQ(fm1_rec_start(0, 0), 1);
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return capture_take_frames() > RATE / 2; }));
    EXPECT_EQ(fm1_rec_state(), Take::RECORDING);

    ASSERT_EQ(unplug_sink(), 1);
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return fm1_rec_state() == Take::FAILED; }));
    EXPECT_EQ(fm1_monitoring(), 0);
    EXPECT_EQ(capture_device(), 0u);
    // The main loop saves only state 3: nothing is written.
    pump_until(300, [] { return false; });
    EXPECT_EQ(fm1_rec_state(), Take::FAILED);
    EXPECT_FALSE(exists(take_file(1)));

    // Gone from the list: monitoring cannot start again.
    StderrCapture log;
    EXPECT_EQ(fm1_monitor(1), 0);
    std::vector<std::string> lines = log.lines("fm1:");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "fm1: no FM-1 capture device");
}

TEST_F(PulseFm1Unplug, TheOutputMovesToTheFm1AndBackWhenItIsPulled) {
    ASSERT_EQ(streams_on("rk817"), 1);
    ASSERT_EQ(engine_set_output(1), 1);
    EXPECT_EQ(engine_output_is_fm1(), 1);
    EXPECT_TRUE(pump_until(WAIT_MS, [] { return streams_on("fm1") == 1 && streams_on("rk817") == 0; }));

    ASSERT_EQ(unplug_sink(), 1);
    ASSERT_TRUE(pump_until(WAIT_MS, [] { return engine_output_is_fm1() == 0; }));
    ASSERT_NE(engine_output_id(), 0);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(static_cast<SDL_AudioDeviceID>(engine_output_id())), SDL_AUDIO_PLAYING);
    EXPECT_TRUE(pump_until(WAIT_MS, [] { return streams_on("rk817") == 1; }));
}

}  // namespace
