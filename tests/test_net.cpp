// test_net.cpp — the network bridge: the datagram decoder and the rules for which
// datagrams the link takes, as tables; the discovery target's text; what midi_in
// does to the engine; and the link itself over real UDP sockets on the loopback
// interface, with test sockets standing in for bridges.
//
// Every link test points TUMBLE_BRIDGE at a loopback address, and the binary is
// run in a private network namespace (system/loopback.sh), so nothing here can
// reach a real network. Waits are polls of the state they wait for with generous
// deadlines; nothing here measures time by sleeping. The link's schedule is read
// from the kernel's stamp on each question, which on the loopback interface is
// taken as the link sends it, so a test thread that is slow to read does not
// move it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "stderr_capture.h"
#include "engine/internal.h"
#include "main/ui.h"
#include "net/datagram.h"
#include "net/net.h"
#include "waiting.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The decoder ----

struct Msg {
    int status, d1, d2;
    bool operator==(const Msg& o) const { return status == o.status && d1 == o.d1 && d2 == o.d2; }
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
    char text[32];
    std::snprintf(text, sizeof text, "{%02X %d %d}", m.status, m.d1, m.d2);
    return os << text;
}

std::vector<Msg> decode(const Bytes& bytes) {
    std::vector<NetMidi> out(bytes.size() + 1);
    int n = net_decode(bytes.data(), static_cast<int>(bytes.size()), out.data());
    std::vector<Msg> msgs;
    for (int i = 0; i < n; i++) msgs.push_back({out[i].status, out[i].d1, out[i].d2});
    return msgs;
}

struct DecodeCase {
    const char* name;
    Bytes bytes;
    std::vector<Msg> want;
};

TEST(NetDatagram, DecodesTheTable) {
    const DecodeCase cases[] = {
        {"empty", {}, {}},
        {"one clock", {0xF8}, {{0xF8, 0, 0}}},
        {"clock, note, clock", {0xF8, 0x90, 0x24, 0x64, 0xF8}, {{0xF8, 0, 0}, {0x90, 36, 100}, {0xF8, 0, 0}}},
        {"start, continue, stop", {0xFA, 0xFB, 0xFC}, {{0xFA, 0, 0}, {0xFB, 0, 0}, {0xFC, 0, 0}}},
        {"every real-time byte", {0xF9, 0xFD, 0xFE, 0xFF}, {{0xF9, 0, 0}, {0xFD, 0, 0}, {0xFE, 0, 0}, {0xFF, 0, 0}}},
        {"a note cut off after its note", {0xF8, 0x90, 0x24}, {{0xF8, 0, 0}}},
        {"a note cut off after its status", {0x90}, {}},
        {"the rest after a cut-off note", {0x93, 0x24}, {}},
        {"stray data bytes", {0x24, 0x64, 0xF8, 0x7F}, {{0xF8, 0, 0}}},
        {"no running status", {0x90, 0x24, 0x64, 0x26, 0x64}, {{0x90, 36, 100}}},
        {"program change", {0xC5, 7, 0xF8}, {{0xC5, 7, 0}, {0xF8, 0, 0}}},
        {"channel pressure", {0xD0, 99}, {{0xD0, 99, 0}}},
        {"program change cut off", {0xF8, 0xC0}, {{0xF8, 0, 0}}},
        {"note-off, controller, pitch bend",
         {0x80, 36, 0, 0xB1, 7, 100, 0xE2, 0, 64},
         {{0x80, 36, 0}, {0xB1, 7, 100}, {0xE2, 0, 64}}},
        {"aftertouch", {0xA0, 60, 5}, {{0xA0, 60, 5}}},
        {"system exclusive skipped byte by byte",
         {0xF0, 0x7E, 0x01, 0xF7, 0xF8},
         {{0xF8, 0, 0}}},
        {"system common skipped", {0xF2, 0x10, 0x20, 0xF1, 0x05, 0xF6, 0xF8}, {{0xF8, 0, 0}}},
        // A data byte is taken as it is, so a clock byte inside a note is its velocity.
        {"data bytes with the high bit", {0x90, 0x24, 0xF8}, {{0x90, 36, 0xF8}}},
        {"a status byte as data", {0x90, 0x91, 0x40, 0xF8}, {{0x90, 0x91, 0x40}, {0xF8, 0, 0}}},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.name;
}

TEST(NetDatagram, ATruncatedNoteIsNotCompletedByTheNextDatagram) {
    EXPECT_EQ(decode({0x90, 0x24}), std::vector<Msg>{});
    // The velocity arriving alone is a stray byte.
    EXPECT_EQ(decode({0x64}), std::vector<Msg>{});
    EXPECT_EQ(decode({0x64, 0xF8}), (std::vector<Msg>{{0xF8, 0, 0}}));
}

TEST(NetDatagram, AFullDatagramOfClocksGivesOneMessageAByte) {
    Bytes clocks(NET_DATAGRAM_MAX, 0xF8);
    EXPECT_EQ(decode(clocks).size(), static_cast<size_t>(NET_DATAGRAM_MAX));
}

// ---- Which datagrams the link takes ----

uint32_t host(const char* dotted) { return inet_addr(dotted); }

NetKind classify(const Bytes& b, int known, const char* bridge, const char* from) {
    return net_classify(b.data(), static_cast<int>(b.size()), known, host(bridge), host(from));
}

TEST(NetDatagram, AReplyIsExactlyTheSixBytesFromAnyHost) {
    Bytes reply = {'B', 'R', 'I', 'D', 'G', 'E'};
    EXPECT_EQ(classify(reply, 0, "0.0.0.0", "127.0.0.1"), NetKind::reply);
    EXPECT_EQ(classify(reply, 1, "127.0.0.1", "127.0.0.2"), NetKind::reply);
    EXPECT_EQ(classify(reply, 1, "127.0.0.1", "127.0.0.1"), NetKind::reply);

    Bytes with_nul = {'B', 'R', 'I', 'D', 'G', 'E', 0};
    EXPECT_EQ(classify(with_nul, 0, "0.0.0.0", "127.0.0.1"), NetKind::ignored);
    // From the known bridge it is MIDI: seven bytes of strays.
    EXPECT_EQ(classify(with_nul, 1, "127.0.0.1", "127.0.0.1"), NetKind::midi);
    EXPECT_EQ(classify({'B', 'R', 'I', 'D', 'G'}, 0, "0.0.0.0", "127.0.0.1"), NetKind::ignored);
    EXPECT_EQ(classify({'b', 'r', 'i', 'd', 'g', 'e'}, 0, "0.0.0.0", "127.0.0.1"), NetKind::ignored);
    EXPECT_EQ(classify({'M', 'I', 'Y', 'O', 'O', '?'}, 0, "0.0.0.0", "127.0.0.1"), NetKind::ignored);
}

TEST(NetDatagram, MidiIsTakenOnlyFromTheKnownBridgesHost) {
    Bytes clock = {0xF8};
    EXPECT_EQ(classify(clock, 0, "0.0.0.0", "127.0.0.1"), NetKind::ignored);
    // Before the first reply `bridge` is all zeros: a datagram from 0.0.0.0 is no exception.
    EXPECT_EQ(classify(clock, 0, "0.0.0.0", "0.0.0.0"), NetKind::ignored);
    EXPECT_EQ(classify(clock, 1, "127.0.0.1", "127.0.0.1"), NetKind::midi);
    EXPECT_EQ(classify(clock, 1, "127.0.0.1", "127.0.0.2"), NetKind::ignored);
}

// ---- The discovery target ----

TEST(NetTarget, ReadsAnAddressAndAPort) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    const Case good[] = {
        {"255.255.255.255:5999", "255.255.255.255", 5999},
        {"127.0.0.1:5999", "127.0.0.1", 5999},
        {"127.255.255.255:1", "127.255.255.255", 1},
        {"10.0.0.7:65535", "10.0.0.7", 65535},
    };
    for (const Case& c : good) {
        uint32_t h = 0;
        uint16_t p = 0;
        ASSERT_EQ(net_parse_target(c.text, &h, &p), 1) << c.text;
        EXPECT_EQ(h, host(c.host)) << c.text;
        EXPECT_EQ(p, c.port) << c.text;
    }
}

TEST(NetTarget, RefusesAnythingElse) {
    const char* const bad[] = {
        "", "127.0.0.1", "127.0.0.1:", ":5999", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:99999999999",
        "127.0.0.1:59a", "127.0.0.1: 5999", " 127.0.0.1:5999", "127.0.0.1:5999 ", "127.0.0.1:+5999",
        "127.0.0.1:-1", "localhost:5999", "127.1:5999", "256.0.0.1:5999", "1.2.3.4.5:5999",
        "127.0.0.1:5999:1", "[::1]:5999", "::1:5999", "0x7f.0.0.1:5999", "1234567890123456:1",
    };
    for (const char* text : bad) {
        uint32_t h = 0xDEADBEEF;
        uint16_t p = 4321;
        EXPECT_EQ(net_parse_target(text, &h, &p), 0) << '"' << text << '"';
        EXPECT_EQ(h, 0xDEADBEEFu) << text;
        EXPECT_EQ(p, 4321) << text;
    }
    EXPECT_EQ(net_parse_target(nullptr, nullptr, nullptr), 0);
}

// ---- midi_in: what the bridge's messages do ----

uint32_t fixed_ticks(void) { return 424242; }

class MidiIn : public ::testing::Test {
protected:
    void SetUp() override {
        engine_setup(nullptr);
        follow_reset();
        engine_midi_out = nullptr;
        selected = 0;
        fm_sel = 0;
        last_note = 0;
        last_clock = 0;
        undo_n = 0;
        age_all();
    }
    void TearDown() override { ui_ticks = SDL_GetTicks; }

    static void age_all(void) {
        for (int& a : eng.hit_age) a = 1000;
    }
    // The pads hit since age_all.
    static std::vector<int> hit(void) {
        std::vector<int> pads;
        for (int p = 0; p < N_PADS; p++)
            if (eng.hit_age[p] == 0) pads.push_back(p);
        return pads;
    }
};

TEST_F(MidiIn, NotesThirtyTwoToFortySevenPlayThePads) {
    struct Case {
        int status, note, velocity;
        std::vector<int> pads;
    };
    const Case cases[] = {
        {0x90, 31, 100, {}},  {0x90, 32, 100, {0}}, {0x90, 36, 100, {4}}, {0x90, 47, 1, {15}},
        {0x90, 48, 100, {}},  {0x90, 36, 0, {}},    {0x80, 36, 100, {}},  {0x99, 40, 127, {8}},
        {0x9F, 33, 64, {1}},  {0xA0, 36, 100, {}},  {0xB0, 36, 100, {}},  {0x90, 0xA4, 100, {}},
    };
    for (const Case& c : cases) {
        age_all();
        selected = 7;
        uint32_t before = SDL_GetTicks();
        midi_in(c.status, c.note, c.velocity, 1000.0);
        EXPECT_EQ(hit(), c.pads) << std::hex << c.status << std::dec << " " << c.note << " " << c.velocity;
        if (c.pads.empty()) {
            EXPECT_EQ(selected, 7);
        } else {
            EXPECT_EQ(selected, c.pads[0]);
            EXPECT_GE(last_note, before);
            EXPECT_LE(last_note, SDL_GetTicks());
        }
    }
    // Network notes leave the FM-1 track's selection and the undo history alone.
    EXPECT_EQ(fm_sel, 0);
    EXPECT_EQ(undo_n, 0);
}

TEST_F(MidiIn, ARecordedNoteLandsInThePattern) {
    engine_toggle_play();
    eng.rec_on = 1;
    midi_in(0x90, 45, 90, 1000.0);  // pad 13 at step 0
    EXPECT_EQ(eng.work.grid[13][0], 1);
    EXPECT_EQ(undo_n, 0);
}

// 24 ticks a beat at 120 BPM.
constexpr double TICK_MS = 60000.0 / (24 * 120);

TEST_F(MidiIn, ClocksAreFollowedAndStampTheLastClock) {
    ui_ticks = fixed_ticks;
    for (int k = 0; k < 30; k++) midi_in(0xF8, 0, 0, 5000.0 + k * TICK_MS);
    EXPECT_NEAR(eng.ext_bpm, 120.0, 1e-6);
    EXPECT_EQ(last_clock, 424242u);
    EXPECT_EQ(eng.playing, 0);
}

TEST_F(MidiIn, StartAndContinueStartTheTransportAtTheNextClockAndStopStopsIt) {
    for (int start : {0xFA, 0xFB}) {
        double t = 1000.0 * start;
        midi_in(start, 0, 0, t);
        EXPECT_EQ(eng.playing, 0) << start;
        midi_in(0xF8, 0, 0, t + TICK_MS);
        EXPECT_EQ(eng.playing, 1) << start;
        midi_in(0xFC, 0, 0, t + 2 * TICK_MS);
        EXPECT_EQ(eng.playing, 0) << start;
    }
}

TEST_F(MidiIn, OtherRealTimeBytesDoNothing) {
    for (int status : {0xF9, 0xFD, 0xFE, 0xFF}) midi_in(status, 0, 0, 1000.0);
    EXPECT_EQ(last_clock, 0u);
    midi_in(0xF8, 0, 0, 1000.0 + TICK_MS);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(hit(), std::vector<int>{});
}

// ---- The link over the loopback interface ----

// The clock arrival times are given on.
double now_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec / 1e6;
}

// Milliseconds of the clock the kernel stamps datagrams with.
double wall_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec * 1e-6;
}

sockaddr_in address(const char* dotted, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(dotted);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// The kernel stamps datagrams only while some socket asks for it, and it takes
// a moment to begin; a socket kept open for the whole run keeps it on.
void keep_stamping(void) {
    static const int fd = [] {
        int f = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(f, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        return f;
    }();
    (void)fd;
}

// A UDP socket standing in for a bridge, or for another host on the network.
class Peer {
public:
    explicit Peer(const char* dotted, int port = 0) {
        keep_stamping();
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in at = address(dotted, port);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        socklen_t len = sizeof at;
        if (bound_) getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
        port_ = ntohs(at.sin_port);
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok(void) const { return bound_; }
    int port(void) const { return port_; }

    // One datagram within `ms`, with when it was sent (the kernel's stamp, as
    // wall_ms).
    bool receive(Bytes* bytes, sockaddr_in* from, double* sent, int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        uint8_t buf[2048];
        alignas(cmsghdr) char control[256];
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_name = from;
        m.msg_namelen = sizeof *from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &m, 0);
        if (n < 0) return false;
        *sent = wall_ms();  // should the stamp be missing, at the latest now
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                *sent = static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec * 1e-6;
            }
        bytes->assign(buf, buf + n);
        return true;
    }
    // The next question within `ms`: its source and when it was sent.
    bool question(sockaddr_in* from, double* sent, int ms = WAIT_MS) {
        Bytes b;
        if (!receive(&b, from, sent, ms)) return false;
        EXPECT_EQ(std::string(b.begin(), b.end()), "MIYOO?");
        return true;
    }
    void send(const sockaddr_in& to, const Bytes& bytes) {
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    void reply(const sockaddr_in& to) { send(to, {'B', 'R', 'I', 'D', 'G', 'E'}); }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};

struct Got {
    int status, d1, d2;
    double t;
};

std::mutex got_mutex;
std::vector<Got> got;

void record(int status, int d1, int d2, double t) {
    std::lock_guard<std::mutex> hold(got_mutex);
    got.push_back({status, d1, d2, t});
}

std::vector<Got> received(void) {
    std::lock_guard<std::mutex> hold(got_mutex);
    return got;
}

size_t received_count(void) { return received().size(); }

// The link's loop comes round at least every receive timeout (250 ms), so a
// question goes out at most that much after its time, and the loss is noticed
// as late. SLACK_MS is what a loaded machine running sanitized code may add by
// waking the link's thread late: generous, yet each bound stays short of the
// next coarser behaviour (searching at the keep-alive's pace, say).
constexpr double LOOP_MS = 250;
constexpr double SLACK_MS = 750;
// The link reads a millisecond clock; a question may go out a moment before a
// whole interval of the kernel's clock has passed.
constexpr double EARLY_MS = 50;

class NetLink : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(got_mutex);
        got.clear();
    }
    void TearDown() override {
        net_stop();
        unsetenv("TUMBLE_BRIDGE");
    }

    // Only ever a loopback address: nothing a test starts may leave the machine.
    void start(const std::string& target) {
        ASSERT_EQ(target.rfind("127.", 0), 0u) << target;
        setenv("TUMBLE_BRIDGE", target.c_str(), 1);
        net_start(record);
    }
    void start_at(const Peer& target) { start("127.0.0.1:" + std::to_string(target.port())); }

    // Starts the link, takes its first question at `bridge` and answers it.
    void connect_to(Peer& bridge) {
        start_at(bridge);
        double at;
        ASSERT_TRUE(bridge.question(&groovebox, &at));
        bridge.reply(groovebox);
        ASSERT_TRUE(wait_for(net_connected));
    }

    sockaddr_in groovebox{};
};

TEST_F(NetLink, AsksTheTargetAboutOnceASecondUntilABridgeAnswers) {
    Peer target("127.0.0.1");
    ASSERT_TRUE(target.ok());
    start_at(target);
    sockaddr_in from;
    double first, second, third;
    ASSERT_TRUE(target.question(&from, &first));
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.1"));
    ASSERT_TRUE(target.question(&from, &second));
    ASSERT_TRUE(target.question(&from, &third));
    for (double gap : {second - first, third - second}) {
        EXPECT_GE(gap, 1000 - EARLY_MS);
        EXPECT_LE(gap, 1000 + LOOP_MS + SLACK_MS);
    }
    EXPECT_EQ(net_connected(), 0);
}

TEST_F(NetLink, ConnectedAfterAReplyAndAskedEveryTwoSecondsWhileConnected) {
    Peer bridge("127.0.0.1");
    ASSERT_TRUE(bridge.ok());
    start_at(bridge);
    EXPECT_EQ(net_connected(), 0);
    double at;
    ASSERT_TRUE(bridge.question(&groovebox, &at));
    EXPECT_EQ(net_connected(), 0);
    bridge.reply(groovebox);
    ASSERT_TRUE(wait_for(net_connected));

    double last = at;
    for (int i = 0; i < 3; i++) {
        sockaddr_in from;
        double next;
        ASSERT_TRUE(bridge.question(&from, &next));
        // Always from the same socket: everything from the bridge comes back to it.
        EXPECT_EQ(from.sin_port, groovebox.sin_port);
        EXPECT_GE(next - last, 2000 - EARLY_MS);
        EXPECT_LE(next - last, 2000 + LOOP_MS + SLACK_MS);
        EXPECT_EQ(net_connected(), 1);
        bridge.reply(from);
        last = next;
    }
}

TEST_F(NetLink, LostAfterSixSecondsOfSilenceThenAsksTheTargetAgain) {
    Peer target("127.0.0.1");
    Peer bridge("127.0.0.2");
    ASSERT_TRUE(target.ok());
    ASSERT_TRUE(bridge.ok());
    start_at(target);
    double at;
    ASSERT_TRUE(target.question(&groovebox, &at));
    // The bridge at another address answers once and then falls silent. The
    // time is read before the reply goes, so the link cannot have heard it sooner.
    double replied = wall_ms();
    bridge.reply(groovebox);
    ASSERT_TRUE(wait_for(net_connected));

    // Meanwhile the questions go to the bridge, not to the target.
    sockaddr_in from;
    double asked;
    ASSERT_TRUE(bridge.question(&from, &asked));
    EXPECT_EQ(from.sin_port, groovebox.sin_port);
    ASSERT_TRUE(bridge.question(&from, &asked));

    ASSERT_TRUE(wait_for([] { return net_connected() == 0; }));
    double lost = wall_ms();
    EXPECT_GE(lost - replied, 6000 - EARLY_MS);
    EXPECT_LE(lost - replied, 6000 + LOOP_MS + SLACK_MS);

    // The search starts again within a search interval, from the same socket.
    ASSERT_TRUE(target.question(&from, &at));
    EXPECT_GE(at - replied, 6000 - EARLY_MS);
    EXPECT_LE(at - lost, 1000 + LOOP_MS + SLACK_MS);
    EXPECT_EQ(from.sin_port, groovebox.sin_port);
}

TEST_F(NetLink, AReplyFromAnotherHostReplacesTheBridge) {
    Peer first("127.0.0.1");
    Peer second("127.0.0.2");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    connect_to(first);
    second.reply(groovebox);

    // The next question goes to the new bridge, and the old one hears nothing.
    sockaddr_in from;
    double at;
    ASSERT_TRUE(second.question(&from, &at));
    Bytes stray;
    EXPECT_FALSE(first.receive(&stray, &from, &at, 0));
    EXPECT_EQ(net_connected(), 1);

    // MIDI now counts only from the new bridge's host.
    first.send(groovebox, {0x90, 36, 100});
    second.send(groovebox, {0xFA});
    ASSERT_TRUE(wait_for([] { return received_count() >= 1; }));
    std::vector<Got> g = received();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].status, 0xFA);
}

TEST_F(NetLink, MidiComesOnlyFromTheBridgesHostWithItsArrivalTime) {
    Peer bridge("127.0.0.1");
    Peer same_host("127.0.0.1");
    Peer other_host("127.0.0.2");
    ASSERT_TRUE(bridge.ok());
    ASSERT_TRUE(same_host.ok());
    ASSERT_TRUE(other_host.ok());
    start_at(bridge);
    double at;
    ASSERT_TRUE(bridge.question(&groovebox, &at));

    // Before any reply: neither MIDI nor a reply with a terminator is taken.
    bridge.send(groovebox, {0xF8});
    bridge.send(groovebox, {'B', 'R', 'I', 'D', 'G', 'E', 0});
    bridge.reply(groovebox);
    ASSERT_TRUE(wait_for(net_connected));
    EXPECT_EQ(received_count(), 0u);

    // From the bridge's host, whatever the port; from another host, nothing.
    other_host.send(groovebox, {0xFC});
    double before = now_ms();
    same_host.send(groovebox, {0xF8, 0x90, 0x24, 0x64, 0xF8});
    ASSERT_TRUE(wait_for([] { return received_count() >= 3; }));
    double after = now_ms();
    std::vector<Got> g = received();
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].status, 0xF8);
    EXPECT_EQ(g[1].status, 0x90);
    EXPECT_EQ(g[1].d1, 36);
    EXPECT_EQ(g[1].d2, 100);
    EXPECT_EQ(g[2].status, 0xF8);
    EXPECT_EQ(g[0].t, g[1].t);
    EXPECT_EQ(g[1].t, g[2].t);
    EXPECT_GE(g[0].t, before);
    EXPECT_LE(g[0].t, after);
}

TEST_F(NetLink, ATruncatedNoteIsDroppedAndNotCompletedByTheNextDatagram) {
    Peer bridge("127.0.0.1");
    ASSERT_TRUE(bridge.ok());
    connect_to(bridge);
    bridge.send(groovebox, {0xF8, 0x90, 0x24});
    bridge.send(groovebox, {0x64, 0xF8});
    bridge.send(groovebox, {0xFC});
    ASSERT_TRUE(wait_for([] { return received_count() >= 3; }));
    std::vector<Got> g = received();
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].status, 0xF8);
    EXPECT_EQ(g[1].status, 0xF8);
    EXPECT_EQ(g[2].status, 0xFC);
    EXPECT_LT(g[0].t, g[1].t);
}

TEST_F(NetLink, ALongDatagramIsCutToFiveHundredAndTwelveBytes) {
    Peer bridge("127.0.0.1");
    ASSERT_TRUE(bridge.ok());
    connect_to(bridge);
    Bytes clocks(NET_DATAGRAM_MAX + 100, 0xF8);
    bridge.send(groovebox, clocks);
    bridge.send(groovebox, {0xFC});
    ASSERT_TRUE(wait_for([] { return received_count() >= NET_DATAGRAM_MAX + 1; }));
    std::vector<Got> g = received();
    ASSERT_EQ(g.size(), static_cast<size_t>(NET_DATAGRAM_MAX + 1));
    EXPECT_EQ(g.back().status, 0xFC);
}

TEST_F(NetLink, AMalformedTargetTurnsTheLinkOff) {
    Peer target("127.0.0.1");
    ASSERT_TRUE(target.ok());
    StderrCapture err;
    // Looks like the target, but the port is out of range: nothing may be sent.
    start("127.0.0.1:" + std::to_string(target.port()) + "0000");
    net_stop();
    EXPECT_EQ(err.text(), "net: bad TUMBLE_BRIDGE\n");
    EXPECT_EQ(net_connected(), 0);
}

TEST_F(NetLink, StopsAndStartsAgainFromNotConnected) {
    Peer bridge("127.0.0.1");
    ASSERT_TRUE(bridge.ok());
    connect_to(bridge);
    double before = now_ms();
    net_stop();
    // One receive timeout at most, and room for a busy machine.
    EXPECT_LE(now_ms() - before, LOOP_MS + SLACK_MS);
    start_at(bridge);
    EXPECT_EQ(net_connected(), 0);
    sockaddr_in from;
    double at;
    // The new socket asks the target again, as at start-up.
    ASSERT_TRUE(bridge.question(&from, &at));
    EXPECT_EQ(net_connected(), 0);
}

// Each stop comes just after a question, when the link has begun to wait for an
// answer: a link that saw the stop only once its wait ran out would take about
// LOOP_MS every time, where a woken one takes next to nothing.
TEST_F(NetLink, AStopWakesTheLinkFromItsWait) {
    Peer target("127.0.0.1");
    ASSERT_TRUE(target.ok());
    constexpr int STOPS = 5;
    double took = 0;
    for (int i = 0; i < STOPS; i++) {
        start_at(target);
        sockaddr_in from;
        double at;
        ASSERT_TRUE(target.question(&from, &at));
        double before = now_ms();
        net_stop();
        took += now_ms() - before;
    }
    EXPECT_LT(took, STOPS * LOOP_MS / 2);
}

// The question as a broadcast: a bridge listening on every address of its port
// hears it and answers. 255.255.255.255 cannot be reached in the sandbox, which
// has only its loopback interface; that interface's own broadcast address is
// 127.255.255.255.
TEST(NetBroadcast, ABridgeOnTheWildcardAddressHearsTheQuestionAndIsFound) {
    Peer bridge("0.0.0.0");
    ASSERT_TRUE(bridge.ok());
    setenv("TUMBLE_BRIDGE", ("127.255.255.255:" + std::to_string(bridge.port())).c_str(), 1);
    net_start(record);
    sockaddr_in groovebox;
    double at;
    bool asked = bridge.question(&groovebox, &at);
    if (asked) bridge.reply(groovebox);
    bool found = asked && wait_for(net_connected);
    net_stop();
    unsetenv("TUMBLE_BRIDGE");
    EXPECT_TRUE(asked);
    EXPECT_TRUE(found);
}

}  // namespace
