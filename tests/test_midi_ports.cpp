// test_midi_ports.cpp — the real-time bytes to every MIDI device (the ports):
// with the FM-1's, at its times, and a port that takes nothing for a while
// holds up nobody else.
//
// As in test_timing.cpp, the sender is driven against a made-up monotonic
// clock and callbacks feed the frame map; nothing here sleeps.
#include <cmath>

#include "fixture.h"

namespace {

constexpr int N = 512;  // frames a callback, as the device is opened
constexpr double START = 100.0;  // when the device asks for its first buffer
double ideal(long k) { return START + k * (N / static_cast<double>(RATE)); }

// What a device got: a byte and when (seconds of the made-up clock while the
// sender runs, the frame being mixed while it does not).
struct Got {
    uint8_t byte;
    double at;
    bool operator==(const Got& o) const { return byte == o.byte && at == o.at; }
};
using Stream = std::vector<Got>;

double fake_now = 0;
int queued = 1;  // the sender runs (driven by run_sender), else bytes go as made
Stream fm1;
Stream port[MIDI_PORTS];
long port_calls = 0;
// A device that refuses every byte from `from` to `to` on the made-up clock.
struct Stall {
    int who;  // -1 the FM-1, else a port
    double from, to;
};
std::vector<Stall> stalls;

int refusing(int who) {
    for (const Stall& s : stalls)
        if (s.who == who && fake_now >= s.from && fake_now < s.to) return 1;
    return 0;
}
double stamp(void) { return queued ? fake_now : static_cast<double>(mix_frame); }

int fm1_out(const uint8_t* bytes, int n) {
    if (refusing(-1)) return 0;
    for (int i = 0; i < n; i++) fm1.push_back({bytes[i], stamp()});
    return n;
}
int port_out(int slot, const uint8_t* bytes, int n) {
    port_calls++;
    if (refusing(slot)) return 0;
    for (int i = 0; i < n; i++) port[slot].push_back({bytes[i], stamp()});
    return n;
}
// A slot with no device, or the device the groovebox follows: it takes all.
int no_device(int, const uint8_t*, int n) {
    port_calls++;
    return n;
}

int real_time(uint8_t b) { return b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC; }
Stream real_time_of(const Stream& s) {
    Stream r;
    for (const Got& g : s)
        if (real_time(g.byte)) r.push_back(g);
    return r;
}

// Plays `seconds`: started at the first callback, stopped at `stop_at`, started
// again at `restart_at`, stopped at the end, a note on the FM-1 track at every
// step. Returns the times the sender was due at, in order.
std::vector<double> play(int bpm, int swing, double seconds, double stop_at, double restart_at) {
    fm1.clear();
    for (Stream& s : port) s.clear();
    port_calls = 0;
    eng.bpm = bpm;
    eng.swing = swing;
    for (int s = 0; s < eng.work.len; s++) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(40 + s), 100, 1};
    midi_queue_on(queued);
    fake_now = ideal(0) - 1;
    std::vector<double> dues;
    auto run_sender = [&dues](double to) {
        if (!queued) return;
        for (;;) {
            double due = midi_send_due(fake_now);
            if (due < 0 || due > to) break;
            dues.push_back(due);
            fake_now = due;
        }
        fake_now = to;
    };
    const long count = static_cast<long>(seconds * RATE / N);
    int16_t out[2 * N];
    engine_toggle_play();
    for (long k = 0; k < count; k++) {
        double t = ideal(k);
        if ((t >= stop_at && ideal(k - 1) < stop_at) || (t >= restart_at && ideal(k - 1) < restart_at) ||
            k == count - 1)
            engine_toggle_play();
        run_sender(t);
        timing_callback(t, mix_frame, N);
        engine_mix(out, N);
    }
    run_sender(ideal(count) + 1);
    midi_queue_on(0);
    return dues;
}

class MidiPorts : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_midi_out = fm1_out;
        engine_port_out = port_out;
        stalls.clear();
        queued = 1;
    }
    void TearDown() override {
        midi_queue_on(0);
        engine_port_out = nullptr;
        EngineTest::TearDown();
    }
};

// Every port gets the FM-1's start, clocks and stop, byte for byte, at the
// same times (the sender running) or frames (bytes written as they are made),
// and none of the FM-1 track's notes.
TEST_F(MidiPorts, EveryPortGetsTheFm1sStartClocksAndStopAtTheSameTimesAndNoNotes) {
    const struct {
        int bpm, swing;
    } cases[] = {{120, 50}, {97, 63}, {240, 75}, {40, 58}, {173, 50}};
    for (int q : {1, 0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.bpm << " BPM swing " << c.swing << (q ? " queued" : " as made"));
            SetUp();
            queued = q;
            const double stop_at = ideal(0) + 3.1, restart_at = ideal(0) + 3.5;
            play(c.bpm, c.swing, 6, stop_at, restart_at);
            Stream beat = real_time_of(fm1);
            ASSERT_LT(beat.size(), fm1.size()) << "the FM-1 got no notes";
            for (int p = 0; p < MIDI_PORTS; p++) EXPECT_EQ(port[p], beat) << "port " << p;
            // 24 clocks a beat between the first start and stop, the start's own
            // included (one more when the stop's frame has a clock of its own).
            ASSERT_EQ(port[0][0].byte, 0xFA);
            long clocks = 0;
            size_t i = 1;
            for (; i < port[0].size() && port[0][i].byte == 0xF8; i++) clocks++;
            ASSERT_LT(i, port[0].size());
            EXPECT_EQ(port[0][i].byte, 0xFC);
            double first_run = std::ceil((stop_at - ideal(0)) * RATE / N) * N;
            EXPECT_NEAR(clocks, first_run / (beat_frames(c.bpm) / 24), 1.0);
            // Then the second run, started and stopped once more.
            std::vector<uint8_t> marks;
            for (const Got& g : port[0])
                if (g.byte != 0xF8) marks.push_back(g.byte);
            EXPECT_EQ(marks, (std::vector<uint8_t>{0xFA, 0xFC, 0xFA, 0xFC}));
        }
    }
}

// Checks `got` against `due`, what a port that takes everything got: the same
// bytes, in order, each at its time, except while the device refused bytes
// (from `from` to `to`): then a clock is lost if it could not leave within
// 50 ms of its time, and the rest leave once the device reads again (within a
// retry of `to`). Returns how many clocks were lost.
long check_stalled(const Stream& got, const Stream& due, double from, double to) {
    const double retry = 0.002;
    size_t j = 0;
    long lost = 0;
    for (const Got& d : due) {
        bool taken = j < got.size() && got[j].byte == d.byte && got[j].at >= d.at &&
                     (d.byte != 0xF8 || got[j].at - d.at <= 0.050 + 1e-9);
        if (!taken) {
            EXPECT_EQ(d.byte, 0xF8) << "a byte other than a clock was lost, due at " << d.at;
            EXPECT_TRUE(d.at >= from && d.at < to) << "a clock lost outside the stall, due at " << d.at;
            EXPECT_GT(to + retry - d.at, 0.050 - 1e-9) << "a clock lost that could have left in time";
            lost++;
            continue;
        }
        if (d.at < from || d.at >= to + retry) {
            EXPECT_EQ(got[j].at, d.at) << "a byte off its time outside the stall";
        } else {
            EXPECT_GE(got[j].at, to) << "a byte went while the device refused";
            EXPECT_LE(got[j].at, to + retry + 1e-9) << "a held byte was slow to leave";
        }
        j++;
    }
    EXPECT_EQ(j, got.size()) << "bytes no port was due";
    return lost;
}

// One device refuses bytes for 700 ms while a stop and a start happen: it
// loses only the clocks that could not leave within 50 ms of their time, gets
// the stop and the start in order when it reads again; the FM-1 and the other
// ports get everything on time. An FM-1 that takes nothing holds no port up.
TEST_F(MidiPorts, ADeviceThatTakesNothingLosesOnlyItsLateClocksAndHoldsUpNobodyElse) {
    const double from = ideal(0) + 2.8, to = ideal(0) + 3.5;
    const double stop_at = ideal(0) + 3.0, restart_at = ideal(0) + 3.3;
    const struct {
        const char* name;
        std::vector<Stall> stalls;
    } cases[] = {
        {"port 1", {{1, from, to}}},
        {"port 3 and the FM-1", {{3, from, to}, {-1, from - 0.4, to + 0.2}}},
        {"the FM-1", {{-1, from, to}}},
        {"ports 0 and 2, one after the other", {{0, from, to}, {2, to + 0.3, to + 0.9}}},
    };
    for (int bpm : {120, 240}) {
        SetUp();
        play(bpm, 50, 5, stop_at, restart_at);
        const Stream fm1_due = fm1, due = port[0];
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << bpm << " BPM");
            SetUp();
            stalls = c.stalls;
            play(bpm, 50, 5, stop_at, restart_at);
            // An FM-1 that refuses is checked in test_timing.cpp; one that
            // takes everything gets all of it on time, notes included.
            bool fm1_stalled = false;
            for (const Stall& s : stalls) fm1_stalled |= s.who == -1;
            if (!fm1_stalled) {
                EXPECT_EQ(fm1, fm1_due);
            }
            for (int p = 0; p < MIDI_PORTS; p++) {
                SCOPED_TRACE(testing::Message() << "port " << p);
                const Stall* stall = nullptr;
                for (const Stall& s : stalls)
                    if (s.who == p) stall = &s;
                if (!stall) {
                    EXPECT_EQ(port[p], due);
                    continue;
                }
                long lost = check_stalled(port[p], due, stall->from, stall->to);
                EXPECT_GT(lost, 10) << "the stall lost nothing: the test shows nothing";
                // Only what was due in the last 50 ms and the held stop and start
                // come in a burst.
                long burst = 0;
                for (const Got& g : port[p]) burst += g.at >= stall->to && g.at < stall->to + 0.003;
                EXPECT_LE(burst, 2 + static_cast<long>(0.050 / (beat_frames(bpm) / 24 / RATE)) + 1);
            }
        }
    }
}

// A slot with no device, or the followed one, takes every byte: the sender
// writes each due batch to it once and never wakes for it, so its wake-ups
// are those it has with no ports at all, each one for the FM-1's bytes.
TEST_F(MidiPorts, APortThatTakesEverythingCostsOneWriteABatchAndNoWakeUp) {
    engine_port_out = nullptr;
    std::vector<double> alone = play(120, 58, 4, ideal(0) + 1.5, ideal(0) + 2.0);
    SetUp();
    engine_port_out = no_device;
    std::vector<double> with_ports = play(120, 58, 4, ideal(0) + 1.5, ideal(0) + 2.0);
    EXPECT_EQ(with_ports, alone);
    // And every wake-up wrote something to the FM-1: none was for the ports.
    size_t w = 0;
    for (double due : with_ports) {
        while (w < fm1.size() && fm1[w].at < due) w++;
        ASSERT_TRUE(w < fm1.size() && fm1[w].at == due) << "a wake-up at " << due << " wrote nothing";
    }
    long beats = static_cast<long>(real_time_of(fm1).size());
    ASSERT_GT(beats, 150);
    EXPECT_GT(port_calls, 0);
    EXPECT_LE(port_calls, MIDI_PORTS * beats);
}

}  // namespace
