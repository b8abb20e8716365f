// net.cpp — the bridge link's shell: one UDP socket and the reader thread that
// asks for the bridge, keeps it alive and hands its MIDI to the handler. What a
// datagram means is decided in datagram.cpp.
#include "net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/datagram.h"

namespace {

constexpr char QUESTION[] = "MIYOO?";
constexpr int QUESTION_LEN = 6;  // no terminator on the wire
// Looking for a bridge costs one datagram a second; a known one is asked half as
// often, and three unanswered questions in a row lose it.
constexpr uint32_t SEARCH_EVERY_MS = 1000;
constexpr uint32_t KEEP_ALIVE_MS = 2000;
constexpr uint32_t LOST_AFTER_MS = 6000;
// Bounds how late a question goes out. net_stop does not wait for it: it wakes
// the reader through `wake`.
constexpr int RECEIVE_TIMEOUT_MS = 250;
constexpr char DEFAULT_TARGET[] = "255.255.255.255:5999";
// A kernel stamp older than this when read is not believed (see receive).
constexpr double MAX_STAMP_AGE_MS = 1000;

int sock = -1;
int wake = -1;  // an eventfd that net_stop writes to; -1 if none could be made
std::atomic<int> running{0};
std::atomic<int> connected{0};
// Written before the thread starts, read only by it.
sockaddr_in target{};
NetHandler on_midi = nullptr;
SDL_Thread* thread = nullptr;

// Everything below belongs to the reader thread.
sockaddr_in bridge{};
int bridge_known = 0;

int read_target(sockaddr_in* to) {
    const char* text = std::getenv("TUMBLE_BRIDGE");
    if (!text || !*text) text = DEFAULT_TARGET;
    uint32_t host;
    uint16_t port;
    if (!net_parse_target(text, &host, &port)) return 0;
    *to = sockaddr_in{};
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = host;
    to->sin_port = htons(port);
    return 1;
}

void ask(const sockaddr_in& to) {
    // A failed send is tried again at the next interval; nothing to report.
    (void)sendto(sock, QUESTION, QUESTION_LEN, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

double ms_of(const timespec& ts) { return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec / 1e6; }

// One datagram and when it arrived, in ms on CLOCK_MONOTONIC: the kernel's
// stamp when it gives one (taken as the datagram came in, before this thread
// was scheduled), else the time it was read. The kernel stamps on the wall
// clock; its age then is the same on the monotonic one.
ssize_t receive(uint8_t* buf, size_t size, sockaddr_in* from, double* t_ms) {
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n < 0) return n;
    timespec mono, wall;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    *t_ms = ms_of(mono);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        double age = ms_of(wall) - ms_of(stamp);
        // A wall clock set meanwhile makes the age meaningless: keep the read time.
        if (age >= 0 && age < MAX_STAMP_AGE_MS) *t_ms -= age;
    }
    return n;
}

void take(const uint8_t* bytes, int n, double t) {
    if (!on_midi) return;
    NetMidi msgs[NET_DATAGRAM_MAX];
    int count = net_decode(bytes, n, msgs);
    for (int i = 0; i < count; i++) on_midi(msgs[i].status, msgs[i].d1, msgs[i].d2, t);
}

int reader(void*) {
    uint32_t asked = 0;
    uint32_t replied = 0;
    uint8_t buf[NET_DATAGRAM_MAX];
    while (running.load()) {
        uint32_t now = SDL_GetTicks();
        if (connected.load() && now - replied > LOST_AFTER_MS) connected.store(0);
        if (connected.load()) {
            if (now - asked > KEEP_ALIVE_MS) {
                ask(bridge);
                asked = now;
            }
        } else if (now - asked > SEARCH_EVERY_MS) {
            ask(target);
            asked = now;
        }

        // A stop wakes the wait at once; without a wake-up descriptor it is
        // seen at the latest when the wait runs out. Any event on the socket is
        // read, so that an error it reports is taken off it, not polled again.
        pollfd p[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, RECEIVE_TIMEOUT_MS) <= 0 || !p[0].revents) continue;
        sockaddr_in from{};
        double t;
        ssize_t n = receive(buf, sizeof buf, &from, &t);
        if (n < 0) continue;
        int len = static_cast<int>(n);
        switch (net_classify(buf, len, bridge_known, bridge.sin_addr.s_addr, from.sin_addr.s_addr)) {
        case NetKind::reply:
            bridge = from;
            bridge_known = 1;
            replied = SDL_GetTicks();
            connected.store(1);
            break;
        case NetKind::midi:
            take(buf, len, t);
            break;
        case NetKind::ignored:
            break;
        }
    }
    return 0;
}

void close_fds(void) {
    if (sock >= 0) close(sock);
    if (wake >= 0) close(wake);
    sock = wake = -1;
}

}  // namespace

void net_start(NetHandler handler) {
    // SDL starts its clocks on first use, without a lock: start them here,
    // before the reader thread and its caller can both be the first.
    SDL_GetTicks();
    SDL_GetPerformanceFrequency();
    connected.store(0);
    bridge = sockaddr_in{};
    bridge_known = 0;
    on_midi = handler;
    if (!read_target(&target)) {
        std::fprintf(stderr, "net: bad TUMBLE_BRIDGE\n");
        return;
    }
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return;
    int on = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    (void)setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running.store(1);
    thread = SDL_CreateThread(reader, "net", nullptr);
    if (!thread) {
        running.store(0);
        close_fds();
    }
}

void net_stop(void) {
    running.store(0);
    if (thread) {
        if (wake >= 0) (void)eventfd_write(wake, 1);
        SDL_WaitThread(thread, nullptr);
        thread = nullptr;
    }
    close_fds();
}

int net_connected(void) { return connected.load(); }
