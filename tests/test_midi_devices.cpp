// test_midi_devices.cpp — MIDI controllers on USB: card names from the card
// list, the bytes' decoding, what the handler does with notes, program changes
// and clocks (the bridge's among them), and the reader thread over real
// pseudo-terminals standing in for raw MIDI devices: several at once beside the
// FM-1, plugged and pulled while the engine plays, a clock followed, a sender
// that never waits.
//
// Waits are polls of the state they wait for, with deadlines generous enough for
// a loaded machine running sanitized code; nothing here measures time by sleeping.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "fm1/fm1.h"
#include "main/ui.h"
#include "midi/card_list.h"
#include "midi/devices.h"
#include "stderr_capture.h"
#include "temp_tree.h"
#include "virtual_fm1_device.h"
#include "waiting.h"

namespace {

// ---------------------------------------------------------------- pure parts

TEST(CardName, FromTheCardsFirstLine) {
    struct Case {
        const char* line;
        int ok;
        const char* name;
    };
    const Case cases[] = {
        {" 1 [nanoKEY2       ]: USB-Audio - nanoKEY2\n", 1, "nanoKEY2"},
        {" 2 [Pads           ]: USB-Audio - LPD8 mk2 \n", 1, "LPD8 mk2"},
        {"12 [MiniLab        ]: USB-Audio\n", 1, "MiniLab"},  // no long name: the short one
        {" 3 [X              ]: USB-Audio - A very long controller name that goes on\n", 1,
         "A very long controller name tha"},
        {" 4 [Odd            ]: USB-Audio - Caf\xc3\xa9\tX\n", 1, "Caf??\tX"},
        {"                      Korg at usb-xhci-hcd.0-1, full speed\n", 0, ""},
        {"--- no soundcards ---\n", 0, ""},
        {" 5 [               ]: USB-Audio\n", 0, ""},
    };
    for (const Case& c : cases) {
        char name[32] = "";
        EXPECT_EQ(card_name(c.line, name, sizeof name), c.ok) << c.line;
        if (c.ok) {
            std::string want = c.name;
            for (char& ch : want)
                if (ch == '\t') ch = '?';
            EXPECT_EQ(std::string(name), want) << c.line;
        }
    }
}

struct Got {
    int slot, status, d1, d2;
    bool operator==(const Got& o) const {
        return slot == o.slot && status == o.status && d1 == o.d1 && d2 == o.d2;
    }
};
std::vector<Got> decoded;
void collect(int slot, int status, int d1, int d2, double) { decoded.push_back({slot, status, d1, d2}); }

TEST(MidiDevicesDecode, ClockBytesWhereTheyStandAndMessagesWhole) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<Got> want;
    };
    const Case cases[] = {
        {"note, running status", {0x90, 36, 100, 37, 90}, {{2, 0x90, 36, 100}, {2, 0x90, 37, 90}}},
        {"clock inside a note", {0x99, 40, 0xF8, 64}, {{2, 0xF8, 0, 0}, {2, 0x99, 40, 64}}},
        {"start, continue, stop", {0xFA, 0xFB, 0xFC}, {{2, 0xFA, 0, 0}, {2, 0xFB, 0, 0}, {2, 0xFC, 0, 0}}},
        {"active sensing and reset pass", {0xFE, 0xC0, 0xFF, 3}, {{2, 0xC0, 3, 0}}},
        {"sysex skipped, clock within it kept", {0xF0, 0x90, 0xF8, 36, 0xF7, 0x80, 36, 0},
         {{2, 0xF8, 0, 0}, {2, 0x80, 36, 0}}},
        {"song position ends running status", {0x90, 36, 1, 0xF2, 36, 100}, {{2, 0x90, 36, 1}}},
    };
    for (const Case& c : cases) {
        decoded.clear();
        MidiDecoder dec{};
        midi_devices_decode(&dec, 2, c.bytes.data(), static_cast<int>(c.bytes.size()), 0, collect);
        EXPECT_EQ(decoded, c.want) << c.what;
    }
}

// ---------------------------------------------------------------- the handler

uint32_t fake_now = 5000;
uint32_t fake_ticks(void) { return fake_now; }

class DeviceIn : public ::testing::Test {
protected:
    void SetUp() override {
        engine_setup(nullptr);
        follow_reset();
        engine_midi_out = nullptr;
        reset_ui_state();
        fake_now = 5000;
        ui_ticks = fake_ticks;
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);
        age_all();
    }
    void TearDown() override {
        ui_ticks = SDL_GetTicks;
        reset_ui_state();
    }
    static void age_all(void) {
        for (int& a : eng.hit_age) a = 1000;
    }
    static std::vector<int> hit(void) {
        std::vector<int> pads;
        for (int p = 0; p < N_PADS; p++)
            if (eng.hit_age[p] == 0) pads.push_back(p);
        return pads;
    }
    // 24 ticks a beat at `bpm` from `slot`, the wall clock moved with them.
    static void clocks(int slot, int n, double bpm, double* t) {
        for (int i = 0; i < n; i++) {
            device_in(slot, 0xF8, 0, 0, *t);
            *t += 60000.0 / 24 / bpm;
            fake_now = static_cast<uint32_t>(*t);
        }
    }
};

// Recording while playing, so each hit is also seen in the pattern with its
// velocity: the step stays 0, nothing being rendered.
TEST_F(DeviceIn, NotesThirtySixToFiftyOnePlayThePadsAtTheirVelocities) {
    struct Case {
        int status, note, velocity;
        int pad;  // -1: nothing
    };
    const Case cases[] = {
        {0x90, 35, 100, -1}, {0x90, 36, 100, 0},  {0x90, 43, 1, 7},   {0x99, 44, 127, 8},
        {0x9F, 51, 64, 15},  {0x90, 52, 100, -1}, {0x90, 40, 0, -1},  {0x80, 40, 100, -1},
        {0xA0, 40, 100, -1}, {0xB0, 40, 100, -1}, {0x95, 38, 30, 2},  {0xE0, 40, 100, -1},
    };
    engine_toggle_play();
    eng.rec_on = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << std::dec << " " << c.note << " " << c.velocity);
        age_all();
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);
        selected = 5;
        constexpr uint32_t UNTOUCHED = 0xFFFFFFFF;
        last_note = UNTOUCHED;
        uint32_t before = SDL_GetTicks();
        device_in(1, c.status, c.note, c.velocity, 1000.0);
        if (c.pad < 0) {
            EXPECT_TRUE(hit().empty());
            EXPECT_EQ(selected, 5);
            EXPECT_EQ(last_note, UNTOUCHED);
            continue;
        }
        EXPECT_EQ(hit(), std::vector<int>{c.pad});
        EXPECT_EQ(selected, c.pad);
        // The screen shows MIDI: the indicator reads this against SDL's clock.
        EXPECT_GE(last_note, before);
        EXPECT_LE(last_note, SDL_GetTicks());
        EXPECT_EQ(eng.work.grid[c.pad][0], 1);
        EXPECT_EQ(step_velocity(eng.work.detail[c.pad][0]), c.velocity);
    }
}

TEST_F(DeviceIn, ProgramChangesQueuePatternsAndTheMainLoopSaysSo) {
    engine_toggle_play();
    struct Case {
        int program;
        int queued;  // -1: left as it was
        const char* toast;
    };
    const Case cases[] = {{3, 3, "NEXT: PATTERN D"}, {7, 7, "NEXT: PATTERN H"}, {8, -1, ""}, {0x7F, -1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        eng.queued = -1;
        toast[0] = '\0';
        last_note = 0xFFFFFFFF;
        device_in(0, 0xC5, c.program, 0, 1000.0);
        EXPECT_EQ(eng.queued, c.queued);
        EXPECT_EQ(toast[0], '\0');  // not from the reader thread
        device_bookkeeping();
        EXPECT_STREQ(toast, c.toast);
        EXPECT_EQ(last_note != 0xFFFFFFFF, c.queued >= 0);
    }
}

TEST_F(DeviceIn, ClockStartAndStopDriveTheFollower) {
    double t = 5000;
    device_in(2, 0xFA, 0, 0, t);
    EXPECT_EQ(midi_devices_followed(), 2);
    clocks(2, 24 * 4, 120, &t);
    EXPECT_EQ(eng.playing, 1);
    EXPECT_NEAR(eng.ext_bpm, 120, 0.5);
    EXPECT_GT(last_clock, 5000u);  // the main loop's lost-clock check sees the device's clock
    device_in(2, 0xFC, 0, 0, t);
    EXPECT_EQ(eng.playing, 0);
    device_in(2, 0xFB, 0, 0, t);
    clocks(2, 1, 120, &t);
    EXPECT_EQ(eng.playing, 1);  // continue plays from the top, as start does
}

// Only one clock at a time: the first device's, until it has been quiet for the
// lost-clock time; and never a device's while the bridge's runs.
TEST_F(DeviceIn, OneClockAtATimeAndTheBridgeWins) {
    double t = 5000;
    clocks(1, 24 * 2, 120, &t);
    ASSERT_EQ(midi_devices_followed(), 1);
    double bpm = eng.ext_bpm;
    ASSERT_NEAR(bpm, 120, 0.5);

    // Another device's clock and transport go nowhere while the first runs.
    double t3 = t;
    device_in(3, 0xFA, 0, 0, t3);
    clocks(3, 24, 90, &t3);
    EXPECT_EQ(midi_devices_followed(), 1);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_NEAR(eng.ext_bpm, bpm, 0.5);

    // The first goes quiet: the main loop lets go of it, and the other takes over.
    fake_now += CLOCK_LOST_MS;
    device_bookkeeping();
    EXPECT_EQ(midi_devices_followed(), -1);
    t = fake_now;
    device_in(3, 0xFA, 0, 0, t);
    clocks(3, 24 * 3, 90, &t);
    EXPECT_EQ(midi_devices_followed(), 3);
    EXPECT_EQ(eng.playing, 1);
    EXPECT_NEAR(eng.ext_bpm, 90, 0.5);

    // The bridge's clock comes: from its first tick on the device is ignored,
    // its stop included, until the bridge has been quiet for the lost-clock time.
    midi_in(0xF8, 0, 0, t);
    uint32_t bridge_at = fake_now;
    int64_t before = follow_run_ticks();
    clocks(3, 10, 90, &t);
    device_in(3, 0xFC, 0, 0, t);
    EXPECT_EQ(follow_run_ticks(), before);
    EXPECT_EQ(eng.playing, 1);
    fake_now = bridge_at + CLOCK_LOST_MS - 1;
    device_in(3, 0xFC, 0, 0, t);
    EXPECT_EQ(eng.playing, 1);
    fake_now = bridge_at + CLOCK_LOST_MS;
    device_in(3, 0xFC, 0, 0, t);
    EXPECT_EQ(eng.playing, 0);
}

TEST_F(DeviceIn, NothingDuringABounce) {
    bounce_on = 1;
    device_in(0, 0x90, 36, 100, 1000.0);
    device_in(0, 0xC0, 2, 0, 1000.0);
    device_in(0, 0xFA, 0, 0, 1000.0);
    bounce_on = 0;
    EXPECT_TRUE(hit().empty());
    EXPECT_EQ(eng.queued, -1);
    EXPECT_EQ(midi_devices_followed(), -1);
}

// ---------------------------------------------------------------- the devices

// The devices' paths are read once per process, so all tests of this binary
// share one folder, named in the environment before anything looks.
const std::string& link_dir(void) {
    static TempTree tree("tumble-midi");
    static const int named = [] {
        mkdir((tree.root() + "/snd").c_str(), 0755);
        setenv("TUMBLE_ASOUND_CARDS", (tree.root() + "/cards").c_str(), 1);
        setenv("TUMBLE_SND_DIR", (tree.root() + "/snd").c_str(), 1);
        return 1;
    }();
    (void)named;
    return tree.root();
}

// A raw MIDI device on a pty: its card in the list and "snd/midiC<card>D0"
// linked to the pty's slave. Closing the master is pulling the cable.
struct Device {
    int card = 0;
    std::string name;
    int master = -1;
    int slave = -1;  // held so the raw mode set on it stays

    bool plug(void) {
        char pts[64];
        if (!raw_pty_open(&master, &slave, pts, sizeof pts)) return false;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::string link = path();
        unlink(link.c_str());
        return symlink(pts, link.c_str()) == 0;
    }
    void unplug(void) {
        unlink(path().c_str());
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = slave = -1;
    }
    bool plugged(void) const { return master >= 0; }
    std::string path(void) const { return link_dir() + "/snd/midiC" + std::to_string(card) + "D0"; }
    void play(std::vector<uint8_t> bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the groovebox sent, without waiting.
    std::vector<uint8_t> take(void) const {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
        return got;
    }
};

class MidiDevices : public ::testing::Test {
protected:
    void SetUp() override {
        dir = link_dir();
        engine_setup(nullptr);  // before the readers run: they take the engine lock
        follow_reset();
        engine_midi_out = fm1_send;
        engine_input = nullptr;
        reset_ui_state();
        for (int t = 0; t < N_PADS; t++) engine_clear_track(t);
        fm1.card = 1;
        fm1.name = "FM-1";
        for (int i = 0; i < 5; i++) {
            pads[i].card = 2 + i;
            pads[i].name = "Pads " + std::to_string(i + 1);
        }
        write_cards();
        err.start(dir + "/stderr");
    }
    void TearDown() override {
        midi_devices_stop();
        fm1_stop();
        fm1.unplug();
        for (Device& d : pads) d.unplug();
        write_cards();
        engine_midi_out = nullptr;
        err.stop();
        if (HasFailure()) std::fprintf(stderr, "standard error:\n%s", err.text().c_str());
    }

    // The handheld's codec (no MIDI device), then every card plugged in.
    void write_cards(void) {
        std::string text = " 0 [rk817          ]: rk817 - rk817-codec\n                      rockchip,rk817-codec\n";
        auto add = [&](const Device& d, const char* id) {
            if (!d.plugged()) return;
            char line[160];
            std::snprintf(line, sizeof line, "%2d [%-15s]: USB-Audio - %s\n                      %s at usb-1\n",
                          d.card, id, d.name.c_str(), d.name.c_str());
            text += line;
        };
        add(fm1, "FM1");
        for (const Device& d : pads) add(d, "Pads");
        std::string tmp = dir + "/cards.new";
        FILE* f = std::fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        rename(tmp.c_str(), (dir + "/cards").c_str());  // a search never reads half a list
    }
    void plug(Device& d) {
        ASSERT_TRUE(d.plug());
        write_cards();
    }
    void unplug(Device& d) {
        d.unplug();
        write_cards();
    }
    std::string on_line(const Device& d) const { return "midi: " + d.name + " on " + d.path() + "\n"; }
    std::string gone_line(const Device& d) const { return "midi: " + d.name + " unplugged\n"; }
    bool said(const std::string& line, int times) {
        return wait_for([&] { return count_of(err.text(), line) == times; });
    }
    int connected(void) {
        int n = 0;
        for (int s = 0; s < MIDI_DEVICES; s++) n += midi_devices_connected(s);
        return n;
    }

    std::string dir;
    StderrToFile err;
    Device fm1;
    Device pads[5];
};

// The engine plays meanwhile: an audio thread mixes and a sender writes to every
// slot, as the clock sender will, so the unplugs meet both.
class Playing {
public:
    Playing() {
        locked([] {
            eng.bpm = 120;
            eng.rec_on = 1;
            engine_toggle_play();
            return 0;
        });
        thread_ = std::thread([this] {
            int16_t out[2 * 256];
            const uint8_t clock = 0xF8;
            while (on_.load()) {
                locked([&] {
                    engine_mix(out, 256);
                    return 0;
                });
                for (int s = 0; s < MIDI_DEVICES; s++) midi_devices_send(s, &clock, 1);
                buffers_++;
                SDL_Delay(1);
            }
        });
    }
    ~Playing() {
        on_ = false;
        thread_.join();
    }
    long buffers(void) const { return buffers_.load(); }

private:
    std::atomic<bool> on_{true};
    std::atomic<long> buffers_{0};
    std::thread thread_;
};

// Which step of pad track `pad` holds a hit recorded at `velocity`; -1 none.
int recorded_at(int pad, int velocity) {
    return locked([&] {
        for (int s = 0; s < eng.work.len; s++)
            if (eng.work.grid[pad][s] && step_velocity(eng.work.detail[pad][s]) == velocity) return s;
        return -1;
    });
}

TEST_F(MidiDevices, TwoControllersBesideTheFm1PluggedAndPulledWhilePlaying) {
    plug(fm1);
    plug(pads[0]);
    plug(pads[1]);
    fm1_start(fm1_in);
    midi_devices_start(device_in);
    ASSERT_TRUE(said(on_line(pads[0]), 1));
    ASSERT_TRUE(said(on_line(pads[1]), 1));
    ASSERT_TRUE(wait_for(fm1_connected));
    EXPECT_EQ(connected(), 2);
    EXPECT_EQ(count_of(err.text(), "midi: FM-1"), 0);  // the FM-1 is its own link's

    Playing playing;
    struct Case {
        int device;
        std::vector<uint8_t> bytes;
        int pad, velocity;
    };
    const Case cases[] = {
        {0, {0x90, 36, 101}, 0, 101}, {1, {0x9A, 51, 17}, 15, 17}, {0, {0x93, 44, 127}, 8, 127},
        {1, {0x90, 40, 2}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        pads[c.device].play(c.bytes);
        EXPECT_TRUE(wait_for([&] { return recorded_at(c.pad, c.velocity) >= 0; }));
    }
    // Outside the pads' notes, nothing is recorded.
    pads[0].play({0x90, 35, 99, 52, 99});
    pads[1].play({0xC0, 6});
    ASSERT_TRUE(wait_for([] { return locked([] { return eng.queued; }) == 6; }));
    for (int p = 0; p < N_PADS; p++) EXPECT_EQ(recorded_at(p, 99), -1) << p;

    // The FM-1's keys still reach it.
    fm1.play({0x90, 60, 100});
    EXPECT_TRUE(wait_for([] { return locked([] { return eng.fm_last_note; }) == 60; }));

    // Pulled while the engine plays and the sender writes: the line comes, the
    // audio goes on, the other controller still plays.
    unplug(pads[0]);
    ASSERT_TRUE(said(gone_line(pads[0]), 1));
    EXPECT_EQ(connected(), 1);
    long before = playing.buffers();
    EXPECT_TRUE(wait_for([&] { return playing.buffers() > before + 10; }));
    pads[1].play({0x90, 37, 77});
    EXPECT_TRUE(wait_for([&] { return recorded_at(1, 77) >= 0; }));
    unplug(pads[1]);
    unplug(fm1);
    ASSERT_TRUE(said(gone_line(pads[1]), 1));
    EXPECT_TRUE(wait_for([] { return !fm1_connected(); }));
    before = playing.buffers();
    EXPECT_TRUE(wait_for([&] { return playing.buffers() > before + 10; }));
    EXPECT_EQ(connected(), 0);
}

// Four at once, the fifth waits for a free slot; a device pulled and plugged
// five times comes back each time, in the slot it left.
TEST_F(MidiDevices, FourSlotsReusedAndAFifthNotTaken) {
    for (Device& d : pads) plug(d);
    midi_devices_start(device_in);
    for (int i = 0; i < 4; i++) ASSERT_TRUE(said(on_line(pads[i]), 1));
    // Two searches later the fifth is still out.
    uint32_t until = SDL_GetTicks() + 3200;
    ASSERT_TRUE(wait_for([&] { return SDL_GetTicks() > until; }, 10000));
    EXPECT_EQ(count_of(err.text(), on_line(pads[4])), 0);
    EXPECT_EQ(connected(), 4);

    Playing playing;
    for (int cycle = 1; cycle <= 5; cycle++) {
        SCOPED_TRACE(cycle);
        Device& d = pads[1];
        unplug(d);
        ASSERT_TRUE(said(gone_line(d), cycle));
        if (cycle == 1) {
            // Its slot goes to the waiting fifth, then back to nobody.
            ASSERT_TRUE(said(on_line(pads[4]), 1));
            unplug(pads[4]);
            ASSERT_TRUE(said(gone_line(pads[4]), 1));
        }
        // Nobody else waits now: the slot stays free until the device is back.
        ASSERT_TRUE(wait_for([&] { return connected() == 3; }));
        int left = -1;
        for (int s = 0; s < MIDI_DEVICES; s++)
            if (!midi_devices_connected(s)) left = s;
        plug(d);
        ASSERT_TRUE(said(on_line(d), cycle + 1));
        ASSERT_TRUE(wait_for([&] { return connected() == 4; }));
        EXPECT_EQ(midi_devices_connected(left), 1);
        d.play({0x90, static_cast<uint8_t>(36 + cycle), static_cast<uint8_t>(10 + cycle)});
        EXPECT_TRUE(wait_for([&] { return recorded_at(cycle, 10 + cycle) >= 0; }));
    }
    EXPECT_EQ(count_of(err.text(), "midi: "), 4 + 2 + 5 * 2);
}

// A clock sent at 120 BPM (each tick at its due time on the monotonic clock)
// is measured at 120; start and stop start and stop the transport.
TEST_F(MidiDevices, AClockAt120IsFollowed) {
    plug(pads[2]);
    midi_devices_start(device_in);
    ASSERT_TRUE(said(on_line(pads[2]), 1));
    std::atomic<bool> on{true};
    std::thread sender([&] {
        const uint8_t start = 0xFA, clock = 0xF8;
        (void)write(pads[2].master, &start, 1);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (on.load()) {
            (void)write(pads[2].master, &clock, 1);
            next.tv_nsec += 20833333;  // 60 s / 120 / 24
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });
    bool playing = wait_for([] { return locked([] { return eng.playing; }) == 1; });
    bool measured = wait_for([] { return locked([] { return std::fabs(eng.ext_bpm - 120) < 1.0; }); });
    int followed = midi_devices_followed();
    on = false;
    sender.join();
    EXPECT_TRUE(playing);
    EXPECT_TRUE(measured) << locked([] { return eng.ext_bpm; });
    int slot = -1;
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (midi_devices_connected(s)) slot = s;
    EXPECT_EQ(followed, slot);
    // The clock is not sent back to the device it comes from.
    const uint8_t clock = 0xF8;
    pads[2].take();
    EXPECT_EQ(midi_devices_send(slot, &clock, 1), 1);
    EXPECT_TRUE(pads[2].take().empty());

    pads[2].play({0xFC});
    EXPECT_TRUE(wait_for([] { return locked([] { return eng.playing; }) == 0; }));
}

// Each device's bytes as they come, stamped when read (a recorder thread per
// device, as a device on a cable gets them).
class Recorder {
public:
    explicit Recorder(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Recorder() { stop(); }
    void stop(void) {
        on_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // The clock bytes' times, and every byte in order.
    std::vector<double> clocks;
    std::vector<uint8_t> bytes;

private:
    void run(void) {
        while (on_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[256];
            ssize_t n = read(fd_, buf, sizeof buf);
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            double at = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
            for (ssize_t i = 0; i < n; i++) {
                bytes.push_back(buf[i]);
                if (buf[i] == 0xF8) clocks.push_back(at);
            }
        }
    }
    int fd_;
    std::atomic<bool> on_{true};
    std::thread thread_;
};

// The real sender, behind a sound card paced by the wall clock: the FM-1 and
// two controllers get the same start, clocks and stop, in the same order and at
// the same moments, 24 clocks a beat; the FM-1 track's notes reach the FM-1
// alone.
TEST_F(MidiDevices, EveryControllerGetsTheFm1sStartClocksAndStop) {
    plug(fm1);
    plug(pads[0]);
    plug(pads[1]);
    fm1_start(fm1_in);
    midi_devices_start(device_in);
    ASSERT_TRUE(said(on_line(pads[0]), 1));
    ASSERT_TRUE(said(on_line(pads[1]), 1));
    ASSERT_TRUE(wait_for(fm1_connected));
    for (Device* d : {&fm1, &pads[0], &pads[1]}) d->take();
    engine_port_out = midi_devices_send;
    ASSERT_TRUE(engine_midi_sender_start());

    Recorder to_fm1(fm1.master), to_a(pads[0].master), to_b(pads[1].master);
    locked([] {
        eng.bpm = 120;
        eng.work.fm_grid[0][0] = FmNote{60, 100, 1};  // a note on the FM-1 track's first step
        engine_toggle_play();
        return 0;
    });
    // A card asking for a buffer every 11.6 ms of the wall clock, for three
    // seconds of it: six beats.
    std::thread card([] {
        std::vector<uint8_t> buf(512 * 4);
        uint32_t began = SDL_GetTicks();
        long asked = 0;
        while (SDL_GetTicks() - began < 3000) {
            long due = static_cast<long>((SDL_GetTicks() - began) * (RATE / 1000.0) / 512);
            if (asked > due) {
                SDL_Delay(1);
                continue;
            }
            callback(nullptr, buf.data(), static_cast<int>(buf.size()));
            asked++;
        }
        locked([] {
            engine_toggle_play();
            return 0;
        });
    });
    card.join();
    engine_midi_sender_stop();  // what is still queued, the stop among it, leaves now
    engine_port_out = nullptr;
    SDL_Delay(200);  // the last bytes through the ptys
    to_fm1.stop();
    to_a.stop();
    to_b.stop();

    std::vector<uint8_t> realtime;
    int notes = 0;
    for (uint8_t b : to_fm1.bytes) {
        if (b >= 0xF8) realtime.push_back(b);
        notes += b == 0x90;
    }
    EXPECT_GE(notes, 1) << "the FM-1 track's note";
    ASSERT_FALSE(realtime.empty());
    EXPECT_EQ(realtime.front(), 0xFA);
    EXPECT_EQ(realtime.back(), 0xFC);
    // Six beats, less what the sender's wait for the heard time keeps back.
    EXPECT_GE(to_fm1.clocks.size(), 24u * 5);
    EXPECT_LE(to_fm1.clocks.size(), 24u * 6 + 2);
    for (const Recorder* r : {&to_a, &to_b}) {
        EXPECT_EQ(r->bytes, realtime) << "a controller gets the FM-1's start, clocks and stop, and nothing else";
        if (r->clocks.size() != to_fm1.clocks.size()) continue;
        // Written one after the other by the same thread: the same moments.
        std::vector<double> apart;
        for (size_t i = 0; i < r->clocks.size(); i++) apart.push_back(std::fabs(r->clocks[i] - to_fm1.clocks[i]));
        std::sort(apart.begin(), apart.end());
        EXPECT_LT(apart[apart.size() / 2], 2.0) << "ms between a clock at the FM-1 and at a controller (median)";
    }
}

// The sender: bytes reach the slot's device; an empty slot or one out of range
// takes everything; a full device takes nothing and never waits; a pulled one
// takes everything again.
TEST_F(MidiDevices, SendWritesOnceAndNeverWaits) {
    plug(pads[3]);
    midi_devices_start(device_in);
    ASSERT_TRUE(said(on_line(pads[3]), 1));
    int slot = 0;
    ASSERT_EQ(midi_devices_connected(slot), 1);
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_EQ(midi_devices_send(slot, note, 3), 3);
    std::vector<uint8_t> got;
    ASSERT_TRUE(wait_for([&] {
        std::vector<uint8_t> more = pads[3].take();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<uint8_t>{0x90, 60, 100}));
    for (int empty : {1, 3, -1, 4}) EXPECT_EQ(midi_devices_send(empty, note, 3), 3) << empty;

    // Nobody reads: the pty fills, and a send then takes less, down to nothing.
    uint8_t block[256];
    std::memset(block, 0xF8, sizeof block);
    long total = 0;
    int last = -1;
    for (int i = 0; i < 100000 && last != 0; i++) {
        last = midi_devices_send(slot, block, sizeof block);
        total += last;
    }
    EXPECT_EQ(last, 0);
    EXPECT_GT(total, 0);
    EXPECT_EQ(midi_devices_connected(slot), 1);  // full is not gone

    unplug(pads[3]);
    ASSERT_TRUE(said(gone_line(pads[3]), 1));
    EXPECT_EQ(midi_devices_send(slot, note, 3), 3);
}

}  // namespace
