// test_output.cpp — choosing and swapping the audio output against real SDL drivers:
// the dummy driver, and a private PulseAudio server (with_pulse.sh) whose null sinks
// stand in for the handheld's codec, the FM-1, a USB audio device and other outputs.
//
// Each Pulse* and Alsa* suite expects the sink set its CTest entry starts the server
// with (see CMakeLists.txt beside this file); without a server they are skipped.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../stderr_capture.h"
#include "engine/internal.h"

namespace {

using Lines = std::vector<std::string>;

// Runs `cmd` and returns its standard output.
std::string run(const char* cmd) {
    std::string out;
    if (FILE* p = popen(cmd, "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Playback streams on each sink of the server, by sink name, as the server itself
// sees them: the proof of which device an open really reached.
std::map<std::string, int> streams() {
    std::map<int, std::string> name_of;
    std::map<std::string, int> count;
    char name[128];
    int index = 0;
    std::string sinks = run("pactl list short sinks");
    for (const char* at = sinks.c_str(); std::sscanf(at, "%d %127s", &index, name) == 2;) {
        name_of[index] = name;
        count[name] = 0;
        at = std::strchr(at, '\n');
        if (!at) break;
        at++;
    }
    std::string inputs = run("pactl list short sink-inputs");
    int sink = 0;
    for (const char* at = inputs.c_str(); std::sscanf(at, "%d %d", &index, &sink) == 2;) {
        count[name_of[sink]]++;
        at = std::strchr(at, '\n');
        if (!at) break;
        at++;
    }
    return count;
}

// `before` with `delta` added to the named sinks.
std::map<std::string, int> plus(std::map<std::string, int> before,
                                const std::map<std::string, int>& delta) {
    for (const auto& [sink, n] : delta) before[sink] += n;
    return before;
}

// How long a test waits for the server to show what it must before it fails:
// a loaded machine can keep the server and pactl waiting for seconds.
constexpr uint32_t WAIT_MS = 20000;

// The server drops a closed stream a moment after SDL returns: wait (bounded) for
// the expected picture before comparing.
void expect_streams(const std::map<std::string, int>& want) {
    std::map<std::string, int> got;
    for (uint32_t until = SDL_GetTicks() + WAIT_MS;;) {
        got = streams();
        if (got == want || static_cast<int32_t>(SDL_GetTicks() - until) > 0) break;
        SDL_Delay(20);
    }
    EXPECT_EQ(got, want);
}

// The error text of a failure line "audio: WHAT: ERROR", empty when it says ok.
std::string error_of(const std::string& line, const std::string& what) {
    std::string head = "audio: " + what + ": ";
    if (line.rfind(head, 0) != 0) return "(not a line for " + what + ")";
    std::string rest = line.substr(head.size());
    return rest == "ok" ? "" : rest;
}

void expect_playing(int id) {
    ASSERT_NE(id, 0);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(static_cast<SDL_AudioDeviceID>(id)), SDL_AUDIO_PLAYING);
}

void start_audio(const char* driver) {
    if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    engine_setup(nullptr);  // the lock and the kit the callback plays
}

// ---------------------------------------------------------------------------
// The dummy driver: one default device, which ignores AUDIODEV, so the bluetooth
// attempt opens, but what it opened is no bluetooth device; nothing is named like
// the FM-1.

class DummyOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_audio("dummy"); }
    static void TearDownTestSuite() {
        engine_close_output();
        SDL_Quit();
    }
};

TEST_F(DummyOutput, BluetoothFirstThenFm1SwapFailsAndKeepsTheDevice) {
    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: bluetooth: ok"});
    EXPECT_EQ(engine_output_is_bt(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    EXPECT_EQ(std::getenv("AUDIODEV"), nullptr) << "the bluetooth attempt must not leave AUDIODEV set";
    int bt = engine_output_id();
    expect_playing(bt);

    // No device is named like the FM-1: nothing to try, so nothing is logged. The
    // bluetooth flag is left out: the FM-1 search clears it before trying anything,
    // and whether it should survive a failed swap is not settled.
    StderrCapture log2;
    EXPECT_EQ(engine_set_output(1), 0);
    EXPECT_EQ(log2.lines("audio:"), Lines{});
    EXPECT_EQ(engine_output_id(), bt);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    expect_playing(bt);

    engine_close_output();
    EXPECT_EQ(engine_output_id(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 0);
}

// Drivers that accept any AUDIODEV by ignoring it: the bluetooth attempt opens
// their default device (logged as it happened), and the screen must not say BT.
TEST(DriversWithoutBluetooth, TheBluetoothAttemptOpensButDoesNotCount) {
    char raw[64];
    std::snprintf(raw, sizeof raw, "%s/out-%d.raw", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp",
                  static_cast<int>(getpid()));
    setenv("SDL_DISKAUDIOFILE", raw, 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    for (const char* driver : {"dummy", "disk"}) {
        SCOPED_TRACE(driver);
        start_audio(driver);
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), driver);
        StderrCapture log;
        ASSERT_EQ(engine_set_output(0), 1);
        EXPECT_EQ(log.lines("audio:"), Lines{"audio: bluetooth: ok"});
        EXPECT_EQ(engine_output_is_bt(), 0);
        expect_playing(engine_output_id());
        engine_close_output();
        SDL_Quit();
    }
    std::remove(raw);
}

// ---------------------------------------------------------------------------
// PulseAudio. The pulseaudio driver ignores AUDIODEV, so its "bluetooth" attempt
// is an open of the server's default sink. To reach the device walk the default
// opens must fail while named opens still work: libpulse connects a stream with no
// device named to the sink in PULSE_SINK, and fails when no sink has that name,
// while SDL opens a listed device by its sink name and never looks at PULSE_SINK.
// It is set before SDL starts: an SDL may keep one server connection for all its
// devices, made when it starts.

class PulseOutput : public ::testing::Test {
protected:
    static void start(bool defaults_fail) {
        if (!std::getenv("PULSE_SERVER")) return;
        if (defaults_fail) setenv("PULSE_SINK", "no-such-sink", 1);
        start_audio(nullptr);  // with_pulse.sh chose the driver
    }
    static void TearDownTestSuite() {
        if (!std::getenv("PULSE_SERVER")) return;
        engine_close_output();
        SDL_Quit();
    }
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs a server from with_pulse.sh";
        engine_close_output();
        before_ = streams();
    }
    std::map<std::string, int> before_;  // the keep-alive streams, one per sink
};

// Sinks (name=description): usb="USB Audio" fm1=FM-1 spk=Speaker rk817=rk817, in
// that order, so the walk has to pass a USB device, the FM-1 and an ordinary device
// before it reaches the codec.
class PulseCodec : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(true); }
};

TEST_F(PulseCodec, Fm1SearchOpensTheFm1) {
    StderrCapture log;
    ASSERT_EQ(engine_set_output(1), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: FM-1: ok"});
    EXPECT_EQ(engine_output_is_fm1(), 1);
    EXPECT_EQ(engine_output_is_bt(), 0);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{"fm1", 1}}));
}

TEST_F(PulseCodec, DefaultsFailingTheWalkPrefersTheCodec) {
    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    Lines lines = log.lines("audio:");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(error_of(lines[0], "bluetooth"), "");
    EXPECT_NE(error_of(lines[1], "default"), "");
    EXPECT_EQ(lines[2], "audio: rk817: ok");  // never tried: "USB Audio", "FM-1", "Speaker"
    EXPECT_EQ(engine_output_is_bt(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{"rk817", 1}}));
}

// Codec, FM-1 and back: every swap opens a new device and closes the old one.
TEST_F(PulseCodec, SwapsBetweenCodecAndFm1) {
    ASSERT_EQ(engine_set_output(0), 1);
    int codec = engine_output_id();

    StderrCapture log;
    ASSERT_EQ(engine_set_output(1), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: FM-1: ok"});
    int fm1 = engine_output_id();
    EXPECT_NE(fm1, codec);
    EXPECT_EQ(engine_output_is_fm1(), 1);
    expect_playing(fm1);
    expect_streams(plus(before_, {{"fm1", 1}}));

    ASSERT_EQ(engine_set_output(0), 1);
    EXPECT_NE(engine_output_id(), fm1);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    EXPECT_EQ(engine_output_is_bt(), 0);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{"rk817", 1}}));
}

// The same sinks, with the default device working: the bluetooth attempt opens
// the default sink (here "usb"), since the pulseaudio driver ignores AUDIODEV,
// and so it does not count as bluetooth.
class PulseBluetooth : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(false); }
};

TEST_F(PulseBluetooth, BluetoothToFm1AndBackRunsTheWholeSearchAgain) {
    std::string default_sink = run("pactl get-default-sink");
    if (!default_sink.empty() && default_sink.back() == '\n') default_sink.pop_back();

    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: bluetooth: ok"});
    EXPECT_EQ(engine_output_is_bt(), 0);
    int bt = engine_output_id();
    expect_streams(plus(before_, {{default_sink, 1}}));

    StderrCapture log2;
    ASSERT_EQ(engine_set_output(1), 1);
    EXPECT_EQ(log2.lines("audio:"), Lines{"audio: FM-1: ok"});
    EXPECT_EQ(engine_output_is_bt(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 1);
    int fm1 = engine_output_id();
    EXPECT_NE(fm1, bt);
    expect_streams(plus(before_, {{"fm1", 1}}));

    StderrCapture log3;
    ASSERT_EQ(engine_set_output(0), 1);
    EXPECT_EQ(log3.lines("audio:"), Lines{"audio: bluetooth: ok"});
    EXPECT_EQ(engine_output_is_bt(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    EXPECT_NE(engine_output_id(), fm1);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{default_sink, 1}}));
}

// SDL's alsa driver does honour AUDIODEV, and no ALSA device "bluealsa" exists here:
// the bluetooth attempt fails and ALSA's default device (the server's default
// sink) opens. Sinks: rk817=rk817 usb="USB Audio".
class AlsaNoBluetooth : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(false); }
};

TEST_F(AlsaNoBluetooth, DefaultDeviceOpensAfterOneFailedLine) {
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "alsa");
    std::string default_sink = run("pactl get-default-sink");
    if (!default_sink.empty() && default_sink.back() == '\n') default_sink.pop_back();

    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    Lines lines = log.lines("audio:");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(error_of(lines[0], "bluetooth"), "");
    EXPECT_EQ(engine_output_is_bt(), 0);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{default_sink, 1}}));
}

// The alsa driver again, now with an ALSA device "bluealsa" that plays into the
// server's sink "bt": a stand-in for the bluealsa plug-in with a speaker connected
// (its CTest entry defines it). Sinks: rk817=rk817 bt=Bluetooth, so the server's
// default is not the bluetooth sink and the stream shows where the open went.
class AlsaBluetooth : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(false); }
};

TEST_F(AlsaBluetooth, TheBluealsaDeviceOpensAndCountsAsBluetooth) {
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "alsa");
    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: bluetooth: ok"});
    EXPECT_EQ(engine_output_is_bt(), 1);
    EXPECT_EQ(engine_output_is_fm1(), 0);
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{"bt", 1}}));
}

// Sinks: usbspk="Speaker (USB)" fm1="FM-1 Synth" line="Line Out" hdmi="HDMI Out":
// no codec, and the names hold "USB" and "FM-1" only as parts.
class PulseNoCodec : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(true); }
};

TEST_F(PulseNoCodec, WalkTakesTheFirstOrdinaryDevice) {
    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    Lines lines = log.lines("audio:");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(error_of(lines[0], "bluetooth"), "");
    EXPECT_NE(error_of(lines[1], "default"), "");
    EXPECT_EQ(lines[2], "audio: Line Out: ok");
    expect_playing(engine_output_id());
    expect_streams(plus(before_, {{"line", 1}}));
}

TEST_F(PulseNoCodec, Fm1SearchMatchesPartOfTheName) {
    StderrCapture log;
    ASSERT_EQ(engine_set_output(1), 1);
    EXPECT_EQ(log.lines("audio:"), Lines{"audio: FM-1 Synth: ok"});
    expect_streams(plus(before_, {{"fm1", 1}}));
}

// A codec plugged in after start is found: the search counts SDL's devices each
// time, and SDL's list follows the server.
TEST_F(PulseNoCodec, FindsACodecAddedWhileRunning) {
    std::string module = run(
        "pactl load-module module-null-sink sink_name=rk817 rate=44100 channels=2 "
        "sink_properties=device.description=rk817");
    ASSERT_NE(module, "");
    bool listed = false;
    for (uint32_t until = SDL_GetTicks() + WAIT_MS; !listed && static_cast<int32_t>(SDL_GetTicks() - until) < 0;) {
        for (int d = 0, n = SDL_GetNumAudioDevices(0); d < n; d++) {
            const char* name = SDL_GetAudioDeviceName(d, 0);
            if (name && std::strcmp(name, "rk817") == 0) listed = true;
        }
        if (!listed) SDL_Delay(20);
    }
    ASSERT_TRUE(listed) << "SDL never listed the new sink";

    StderrCapture log;
    ASSERT_EQ(engine_set_output(0), 1);
    Lines lines = log.lines("audio:");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "audio: rk817: ok");
    expect_streams(plus(before_, {{"rk817", 1}}));

    engine_close_output();
    run(("pactl unload-module " + module).c_str());
}

// Sinks: usb="USB Audio" fm1=FM-1: nothing the normal search may take.
class PulseOnlyUsb : public PulseOutput {
protected:
    static void SetUpTestSuite() { start(true); }
};

TEST_F(PulseOnlyUsb, NormalSearchNeverTakesUsbOrFm1) {
    StderrCapture log;
    EXPECT_EQ(engine_set_output(0), 0);
    Lines lines = log.lines("audio:");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(error_of(lines[0], "bluetooth"), "");
    std::string error = error_of(lines[1], "default");
    EXPECT_NE(error, "");
    EXPECT_EQ(lines[2], "audio: " + error);  // SDL's last error: the default device's
    EXPECT_EQ(engine_output_id(), 0);
    expect_streams(before_);
}

TEST_F(PulseOnlyUsb, FailedSwapKeepsTheFm1Playing) {
    ASSERT_EQ(engine_set_output(1), 1);
    int fm1 = engine_output_id();

    EXPECT_EQ(engine_set_output(0), 0);
    EXPECT_EQ(engine_output_id(), fm1);
    EXPECT_EQ(engine_output_is_fm1(), 1);
    expect_playing(fm1);
    expect_streams(plus(before_, {{"fm1", 1}}));
}

}  // namespace
