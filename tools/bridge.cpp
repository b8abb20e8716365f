// bridge.cpp — tumble-bridge: a network MIDI bridge for the groovebox, to play it
// from a computer on the same network or to try its link without a hardware one.
// It answers the groovebox's question, sends it a MIDI clock at a chosen tempo
// (with jitter and drift on request, as a real sender has them), start, continue,
// stop and notes from a script or standard input, and can relay a raw MIDI device.
//
// It sends only to the addresses that asked it the question, never to a broadcast
// address. Everything runs on one thread around one ppoll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "midi/midi_decode.h"

namespace {

const char USAGE[] =
    "usage: tumble-bridge [--port P] [--bpm N] [--jitter MS] [--drift PPM] [--script FILE]\n"
    "                     [--relay DEVICE] [--seconds S] [--clock-log FILE]\n"
    "\n"
    "Answers the groovebox's question on UDP port P and sends it MIDI: a timing clock\n"
    "at N BPM (24 a beat), and start, continue, stop and notes from FILE or, without\n"
    "--script, from standard input. Commands wait until a groovebox has asked.\n"
    "  --port P       UDP port to listen on, 1..65535 (default 5999)\n"
    "  --bpm N        send a clock at N BPM, above 0 and at most 1000 (default: no clock)\n"
    "  --jitter MS    send each clock up to MS early or late at random, 0..100\n"
    "  --drift PPM    run the clock PPM parts per million fast (negative: slow),\n"
    "                 -100000..100000\n"
    "  --script FILE  commands to run, one a line, instead of standard input\n"
    "  --relay DEVICE also send what a raw MIDI device (or a file or a pty) gives\n"
    "  --seconds S    stop after S seconds (default: run until interrupted)\n"
    "  --clock-log FILE\n"
    "                 write a line for each clock sent: its number, when it was due\n"
    "                 on the tempo's grid, when with its jitter, when it went (ms of\n"
    "                 the monotonic clock) and to how many grooveboxes\n"
    "\n"
    "Commands: start, continue, stop, note NOTE VELOCITY (0..127, channel 1),\n"
    "bpm N (0 stops the clock), wait MS, quit; # starts a comment.\n"
    "Start, continue and stop go out with the next clock while one runs.\n";

constexpr int DEFAULT_PORT = 5999;
constexpr int MAX_PEERS = 8;
// The groovebox asks every 2 s while it knows the bridge and gives up after 6.
constexpr double PEER_GONE_S = 6.0;
constexpr int DATAGRAM_MAX = 512;
constexpr int TICKS_PER_BEAT = 24;
// Half the datagram: running status can double a message's length.
constexpr int RELAY_READ = DATAGRAM_MAX / 2;
constexpr int LINE_MAX = 256;
// The longest nap between looks at the peers and the clock's end.
constexpr double NAP_S = 0.2;

volatile sig_atomic_t stop_signal = 0;  // the one type a signal handler may set

void on_signal(int) { stop_signal = 1; }

double now_s(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int fail(const char* what, const char* arg) {
    std::fprintf(stderr, "tumble-bridge: %s%s\n", what, arg);
    return 2;
}

int number(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v) || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

int whole(const char* text, int lo, int hi, int* out) {
    double v;
    if (!number(text, lo, hi, &v) || v != std::floor(v)) return 0;
    *out = static_cast<int>(v);
    return 1;
}

// ---- Commands ----

enum class Cmd { start, cont, stop, note, bpm, wait, quit };

struct Command {
    Cmd kind;
    double a;
    double b;
};

// One line: 1 with *out set, 0 when it is blank or a comment, -1 when it is
// wrong, with the reason in why.
int parse_command(const char* line, Command* out, char* why, size_t why_len) {
    char text[LINE_MAX];
    std::snprintf(text, sizeof text, "%s", line);
    if (char* hash = std::strchr(text, '#')) *hash = '\0';
    char* words[4];
    int n = 0;
    for (char* w = std::strtok(text, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n")) {
        if (n == 4) {
            std::snprintf(why, why_len, "too many words");
            return -1;
        }
        words[n++] = w;
    }
    if (n == 0) return 0;
    struct Form {
        const char* word;
        Cmd kind;
        int args;
    };
    static const Form FORMS[] = {{"start", Cmd::start, 0}, {"continue", Cmd::cont, 0}, {"stop", Cmd::stop, 0},
                                 {"note", Cmd::note, 2},   {"bpm", Cmd::bpm, 1},        {"wait", Cmd::wait, 1},
                                 {"quit", Cmd::quit, 0}};
    for (const Form& f : FORMS) {
        if (std::strcmp(words[0], f.word) != 0) continue;
        if (n - 1 != f.args) {
            std::snprintf(why, why_len, "%s takes %d value%s", f.word, f.args, f.args == 1 ? "" : "s");
            return -1;
        }
        *out = Command{f.kind, 0, 0};
        int note, velocity;
        switch (f.kind) {
        case Cmd::note:
            if (!whole(words[1], 0, 127, &note) || !whole(words[2], 0, 127, &velocity)) {
                std::snprintf(why, why_len, "note takes NOTE and VELOCITY, each 0..127");
                return -1;
            }
            out->a = note;
            out->b = velocity;
            break;
        case Cmd::bpm:
            if (!number(words[1], 0, 1000, &out->a) || (out->a > 0 && out->a < 1e-3)) {
                std::snprintf(why, why_len, "bpm takes 0 (no clock) or a tempo up to 1000");
                return -1;
            }
            break;
        case Cmd::wait:
            if (!number(words[1], 0, 3600000, &out->a)) {
                std::snprintf(why, why_len, "wait takes milliseconds, 0..3600000");
                return -1;
            }
            break;
        default:
            break;
        }
        return 1;
    }
    std::snprintf(why, why_len, "unknown command \"%s\"", words[0]);
    return -1;
}

// A whole script is read before anything is sent, so a mistake on its last
// line does not leave a half-played script behind.
int read_script(const char* file, std::deque<Command>* out) {
    FILE* f = std::fopen(file, "r");
    if (!f) {
        std::fprintf(stderr, "tumble-bridge: cannot read %s: %s\n", file, std::strerror(errno));
        return 0;
    }
    char line[LINE_MAX];
    int number_of_line = 0;
    int ok = 1;
    while (ok && std::fgets(line, sizeof line, f)) {
        number_of_line++;
        Command c;
        char why[96];
        int r = parse_command(line, &c, why, sizeof why);
        if (r < 0) {
            std::fprintf(stderr, "tumble-bridge: %s:%d: %s\n", file, number_of_line, why);
            ok = 0;
        } else if (r > 0) {
            out->push_back(c);
        }
    }
    std::fclose(f);
    return ok;
}

// ---- Peers: the groovebox (or several) that asked ----

struct Peer {
    sockaddr_in addr;
    double asked;
    int used;
};

Peer peers[MAX_PEERS];
int sock = -1;
int ever_asked = 0;

const char* name_of(const sockaddr_in& a) {
    static char text[32];
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    std::snprintf(text, sizeof text, "%s:%d", host, ntohs(a.sin_port));
    return text;
}

// The number of peers it went to.
int send_all(const uint8_t* bytes, int n) {
    int count = 0;
    for (const Peer& p : peers)
        if (p.used) {
            // A lost datagram is lost, as on the network; the next clock follows.
            (void)sendto(sock, bytes, n, 0, reinterpret_cast<const sockaddr*>(&p.addr), sizeof p.addr);
            count++;
        }
    return count;
}

void heard_from(const sockaddr_in& from, double now) {
    Peer* slot = nullptr;
    for (Peer& p : peers)
        if (p.used && p.addr.sin_addr.s_addr == from.sin_addr.s_addr && p.addr.sin_port == from.sin_port) slot = &p;
    if (!slot) {
        // A full table gives way to the peer that asked longest ago.
        slot = &peers[0];
        for (Peer& p : peers)
            if (!p.used || (slot->used && p.asked < slot->asked)) slot = &p;
        if (slot->used) std::fprintf(stderr, "tumble-bridge: dropping %s\n", name_of(slot->addr));
        slot->addr = from;
        slot->used = 1;
        std::fprintf(stderr, "tumble-bridge: answering %s\n", name_of(from));
    }
    slot->asked = now;
    ever_asked = 1;
}

void forget_silent(double now) {
    for (Peer& p : peers) {
        if (!p.used || now - p.asked <= PEER_GONE_S) continue;
        std::fprintf(stderr, "tumble-bridge: %s stopped asking\n", name_of(p.addr));
        p.used = 0;
    }
}

void read_socket(double now) {
    uint8_t buf[DATAGRAM_MAX];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        if (n != 6 || std::memcmp(buf, "MIYOO?", 6) != 0 || from.sin_family != AF_INET) continue;
        heard_from(from, now);
        (void)sendto(sock, "BRIDGE", 6, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

// ---- The clock ----

struct Clock {
    double bpm = 0;  // 0: no clock
    double drift_ppm = 0;
    double jitter_s = 0;
    double anchor = 0;     // when tick 0 of this tempo is due
    long count = 0;        // ticks sent at this tempo
    double next_due = 0;   // the next tick's place on the grid, its jitter included
    double next_send = 0;  // when the next tick goes: its due time, or after the last
    double last_send = 0;
    std::vector<uint8_t> pending;  // start, continue, stop: sent with the next tick
    // Where the ticks' own schedule is written, next to when each really went:
    // the receiving end's clock cannot tell a late sender from a late reader.
    FILE* log = nullptr;
    long sent = 0;  // ticks sent at any tempo, numbering the log's lines
};

std::mt19937_64 rng{std::random_device{}()};

double interval_s(const Clock& c) { return 60.0 / (TICKS_PER_BEAT * c.bpm) / (1.0 + c.drift_ppm * 1e-6); }

// The next tick's place on the tempo's grid.
double grid_s(const Clock& c) { return c.anchor + c.count * interval_s(c); }

// Each tick is due on a steady grid and moved off it by its own jitter, so the
// jitter never adds up; a tick never goes before the one ahead of it.
void schedule(Clock* c) {
    double due = grid_s(*c);
    if (c->jitter_s > 0) due += std::uniform_real_distribution<double>(-c->jitter_s, c->jitter_s)(rng);
    c->next_due = due;
    c->next_send = std::max(due, c->last_send);
}

void set_tempo(Clock* c, double bpm, double now) {
    // A new tempo starts from where the next tick was due, so the beat carries on.
    double from = c->bpm > 0 ? c->anchor + c->count * interval_s(*c) : now;
    c->bpm = bpm;
    if (bpm <= 0) return;
    c->anchor = from;
    c->count = 0;
    schedule(c);
}

void tick(Clock* c, double now) {
    uint8_t bytes[DATAGRAM_MAX];
    int n = 0;
    for (uint8_t b : c->pending) bytes[n++] = b;
    c->pending.clear();
    bytes[n++] = 0xF8;
    int to = send_all(bytes, n);
    // `now` was read before the datagram went, so no receiver can have it sooner.
    if (c->log)
        std::fprintf(c->log, "clock %ld grid %.3f due %.3f sent %.3f to %d\n", c->sent, grid_s(*c) * 1000,
                     c->next_due * 1000, now * 1000, to);
    c->sent++;
    c->last_send = now;
    c->count++;
    schedule(c);
}

void transport(Clock* c, uint8_t byte) {
    // Between two clocks, so the receiver counts the next one as the first of the
    // new run, as a MIDI cable carries it.
    if (c->bpm > 0 && c->pending.size() < 8) {
        c->pending.push_back(byte);
        return;
    }
    send_all(&byte, 1);
}

// ---- Commands as they run ----

struct Runner {
    std::deque<Command> queue;
    double wait_until = 0;
    int quit = 0;
};

void run_commands(Runner* r, Clock* clock, double now) {
    while (ever_asked && !r->queue.empty() && now >= r->wait_until && !r->quit) {
        Command c = r->queue.front();
        r->queue.pop_front();
        switch (c.kind) {
        case Cmd::start: transport(clock, 0xFA); break;
        case Cmd::cont: transport(clock, 0xFB); break;
        case Cmd::stop: transport(clock, 0xFC); break;
        case Cmd::note: {
            uint8_t bytes[3] = {0x90, static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)};
            send_all(bytes, 3);
            break;
        }
        case Cmd::bpm: set_tempo(clock, c.a, now); break;
        case Cmd::wait: r->wait_until = now + c.a / 1000.0; break;
        case Cmd::quit: r->quit = 1; break;
        }
    }
}

// Standard input, a line at a time; a wrong line is reported and skipped.
struct LineReader {
    char buf[LINE_MAX];
    int len = 0;
    int open = 1;
};

void take_line(LineReader* in, Runner* r) {
    in->buf[in->len] = '\0';
    in->len = 0;
    Command c;
    char why[96];
    int got = parse_command(in->buf, &c, why, sizeof why);
    if (got < 0)
        std::fprintf(stderr, "tumble-bridge: %s\n", why);
    else if (got > 0)
        r->queue.push_back(c);
}

void read_stdin(LineReader* in, Runner* r) {
    char chunk[LINE_MAX];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        if (in->len > 0) take_line(in, r);  // a last line without its newline
        in->open = 0;
        return;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (chunk[i] == '\n')
            take_line(in, r);
        else if (in->len < LINE_MAX - 1)
            in->buf[in->len++] = chunk[i];
    }
}

// ---- The relay ----

struct Relay {
    int fd = -1;
    MidiDecoder decoder{};
};

int open_relay(Relay* relay, const char* path) {
    relay->fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (relay->fd < 0) {
        std::fprintf(stderr, "tumble-bridge: cannot open %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    // A terminal would hold bytes back until a newline and change some of them.
    termios raw;
    if (isatty(relay->fd) && tcgetattr(relay->fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(relay->fd, TCSANOW, &raw);
    }
    return 1;
}

void close_relay(Relay* relay, const char* why) {
    std::fprintf(stderr, "tumble-bridge: relay %s\n", why);
    close(relay->fd);
    relay->fd = -1;
}

// What one read gives goes out as one datagram of whole messages, running status
// written out; a message still incomplete waits in the decoder for the next read.
void read_relay(Relay* relay, short revents) {
    uint8_t in[RELAY_READ];
    ssize_t n = read(relay->fd, in, sizeof in);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        close_relay(relay, n == 0 || (revents & POLLHUP) ? "ended" : "failed");
        return;
    }
    uint8_t out[DATAGRAM_MAX];
    int len = 0;
    for (ssize_t i = 0; i < n; i++) {
        int msg[3];
        if (in[i] >= 0xF8) {
            out[len++] = in[i];
        } else if (midi_decode(&relay->decoder, in[i], msg)) {
            out[len++] = static_cast<uint8_t>(msg[0]);
            out[len++] = static_cast<uint8_t>(msg[1]);
            if (midi_data_len(msg[0]) == 2) out[len++] = static_cast<uint8_t>(msg[2]);
        }
    }
    if (len > 0) send_all(out, len);
}

// ---- Arguments ----

struct Options {
    int port = DEFAULT_PORT;
    double bpm = 0;
    double jitter_ms = 0;
    double drift_ppm = 0;
    const char* script = nullptr;
    const char* relay = nullptr;
    double seconds = 0;
    const char* clock_log = nullptr;
};

// 0 to go on, else the exit status (0 after --help).
int parse_args(int argc, char** argv, Options* o, int* done) {
    *done = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(USAGE, stdout);
            *done = 1;
            return 0;
        }
        static const char* const WITH_VALUE[] = {"--port",   "--bpm",   "--jitter",  "--drift",
                                                 "--script", "--relay", "--seconds", "--clock-log"};
        int known = 0;
        for (const char* w : WITH_VALUE) known |= !std::strcmp(a, w);
        if (!known) return fail("unknown option ", a);
        if (i + 1 >= argc) return fail(a, " needs a value");
        const char* v = argv[++i];
        if (!std::strcmp(a, "--port")) {
            if (!whole(v, 1, 65535, &o->port)) return fail("--port must be 1..65535, not ", v);
        } else if (!std::strcmp(a, "--bpm")) {
            if (!number(v, 1e-3, 1000, &o->bpm)) return fail("--bpm must be above 0 and at most 1000, not ", v);
        } else if (!std::strcmp(a, "--jitter")) {
            if (!number(v, 0, 100, &o->jitter_ms)) return fail("--jitter must be 0..100 ms, not ", v);
        } else if (!std::strcmp(a, "--drift")) {
            if (!number(v, -100000, 100000, &o->drift_ppm)) return fail("--drift must be -100000..100000 ppm, not ", v);
        } else if (!std::strcmp(a, "--script")) {
            o->script = v;
        } else if (!std::strcmp(a, "--relay")) {
            o->relay = v;
        } else if (!std::strcmp(a, "--seconds")) {
            if (!number(v, 1e-3, 1e7, &o->seconds)) return fail("--seconds must be above 0, not ", v);
        } else if (!std::strcmp(a, "--clock-log")) {
            o->clock_log = v;
        }
    }
    return 0;
}

int open_socket(int port) {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        std::fprintf(stderr, "tumble-bridge: no UDP socket: %s\n", std::strerror(errno));
        return 0;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);  // the question comes as a broadcast
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "tumble-bridge: cannot listen on UDP port %d: %s\n", port, std::strerror(errno));
        return 0;
    }
    return 1;
}

timespec as_timespec(double s) {
    if (s < 0) s = 0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    return ts;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int done;
    int status = parse_args(argc, argv, &opt, &done);
    if (status || done) return status;

    Runner runner;
    if (opt.script && !read_script(opt.script, &runner.queue)) return 2;
    Relay relay;
    if (opt.relay && !open_relay(&relay, opt.relay)) return 1;
    if (!open_socket(opt.port)) return 1;
    Clock clock;
    if (opt.clock_log && !(clock.log = std::fopen(opt.clock_log, "w"))) {
        std::fprintf(stderr, "tumble-bridge: cannot write %s: %s\n", opt.clock_log, std::strerror(errno));
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: ppoll returns and the loop ends
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    LineReader in;
    in.open = opt.script == nullptr;
    if (in.open) fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    double began = now_s();
    double end = opt.seconds > 0 ? began + opt.seconds : 0;
    clock.drift_ppm = opt.drift_ppm;
    clock.jitter_s = opt.jitter_ms / 1000.0;
    if (opt.bpm > 0) set_tempo(&clock, opt.bpm, began);
    std::fprintf(stderr, "tumble-bridge: listening on UDP port %d\n", opt.port);

    while (!stop_signal && !runner.quit) {
        double now = now_s();
        if (end > 0 && now >= end) break;
        forget_silent(now);
        run_commands(&runner, &clock, now);
        if (clock.bpm > 0 && now >= clock.next_send) {
            tick(&clock, now);
            continue;
        }

        double wake = now + NAP_S;
        if (clock.bpm > 0) wake = std::min(wake, clock.next_send);
        if (ever_asked && !runner.queue.empty()) wake = std::min(wake, std::max(runner.wait_until, now));
        if (end > 0) wake = std::min(wake, end);
        pollfd p[3] = {{sock, POLLIN, 0}, {in.open ? STDIN_FILENO : -1, POLLIN, 0}, {relay.fd, POLLIN, 0}};
        timespec timeout = as_timespec(wake - now);
        if (ppoll(p, 3, &timeout, nullptr) <= 0) continue;
        now = now_s();
        if (p[0].revents & POLLIN) read_socket(now);
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) read_stdin(&in, &runner);
        if (relay.fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_relay(&relay, p[2].revents);
    }
    if (relay.fd >= 0) close(relay.fd);
    if (clock.log) std::fclose(clock.log);
    close(sock);
    return 0;
}
