// test_midi_port.cpp — the raw MIDI port that the FM-1's link and the controllers
// share, on pipes standing in for its devices: what one wait hands over and which
// devices it finds gone, and what a send does with a closed, a roomy, a full and
// a vanished device. The ports over real pseudo-terminals, with their reader
// threads, are in test_fm1_link.cpp and test_midi_devices.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "midi/port.h"

namespace {

// A pipe, its read end as a port's device.
struct Cable {
    int read_end = -1;
    int write_end = -1;
    Cable() {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Cable() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;
    void pull(void) {
        close(write_end);
        write_end = -1;
    }
};

std::vector<std::vector<uint8_t>> got(MIDI_WAIT_MAX);

void collect(int i, const uint8_t* bytes, int n) {
    std::vector<uint8_t>& to = got[static_cast<size_t>(i)];
    to.insert(to.end(), bytes, bytes + n);
}

}  // namespace

TEST(MidiPortWait, HandsOverWhatEachDeviceSentAndFindsThoseGone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> sent;  // by the device in port 1; port 0 is closed
        bool pulled;                // its cable pulled after sending
    };
    const Case cases[] = {
        {"bytes", {0x90, 60, 100}, false},
        // The note-off sent just before the cable went still arrives.
        {"bytes, then the cable out", {0x80, 60, 0}, true},
        {"the cable out, nothing sent", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cable cable;
        ASSERT_GE(cable.read_end, 0);
        MidiPort closed;
        MidiPort port;
        port.fd = cable.read_end;
        if (!c.sent.empty()) {
            ASSERT_EQ(write(cable.write_end, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        if (c.pulled) cable.pull();
        for (auto& g : got) g.clear();
        MidiPort* const ports[2] = {&closed, &port};
        // There is something to see, so the wait returns without its time running out.
        int gone = midi_ports_wait(ports, 2, -1, MIDI_POLL_MS, collect);
        EXPECT_EQ(gone, c.pulled ? 1 << 1 : 0);
        EXPECT_TRUE(got[0].empty());
        EXPECT_EQ(got[1], c.sent);
        port.fd = -1;  // the cable's to close
    }
}

TEST(MidiPortSend, OneWriteThatNeverWaits) {
    // A vanished pipe reader is a write error, as an unplugged device's EIO is;
    // the signal it would raise is not the port's business here.
    auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    enum class Device { none, room, full, gone };
    struct Case {
        const char* name;
        Device device;
        int took;       // of the 3 bytes
        int open_after; // whether the port still takes sends
    };
    const Case cases[] = {
        {"no device: as if sent", Device::none, 3, 0},
        {"a device with room takes all", Device::room, 3, 1},
        {"a full device takes nothing now", Device::full, 0, 1},
        {"a vanished device: as if sent, and no more sends", Device::gone, 3, 0},
    };
    const uint8_t note[3] = {0x90, 36, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cable cable;
        ASSERT_GE(cable.read_end, 0);
        MidiPort port;
        if (c.device != Device::none) port.out.store(cable.write_end);
        if (c.device == Device::full) {
            uint8_t block[4096] = {};
            while (write(cable.write_end, block, sizeof block) > 0) {
            }
        }
        if (c.device == Device::gone) {
            close(cable.read_end);
            cable.read_end = -1;
        }
        EXPECT_EQ(midi_port_send(&port, note, 3), c.took);
        EXPECT_EQ(midi_port_connected(&port), c.open_after);
        EXPECT_EQ(port.sending.load(), 0);
        if (c.device == Device::room) {
            uint8_t back[3] = {};
            EXPECT_EQ(read(cable.read_end, back, sizeof back), 3);
            EXPECT_EQ(back[1], 36);
        }
    }
    std::signal(SIGPIPE, old_pipe);
}

TEST(MidiPortOpen, APathThatDoesNotFitOpensNothing) {
    MidiPort port;
    char path[8];
    EXPECT_EQ(midi_port_open(&port, 1, path, sizeof path), 0);
    EXPECT_EQ(port.fd, -1);
    EXPECT_EQ(midi_port_connected(&port), 0);
}
