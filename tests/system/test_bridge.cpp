// test_bridge.cpp — tumble-bridge as a program: its arguments, its answer, its
// clock, script, standard input and relay, seen from test sockets; and the
// groovebox's link and clock follower following the real bridge for ten seconds,
// behind a stand-in sound card with a clock of its own or a real SDL device; and
// the same run with a MIDI controller's clock, a pty played by the test, in the
// bridge's place, measured and judged alike.
//
// Runs in network and process namespaces of its own (loopback.sh): the bridge
// listens on every address of a free port, and the groovebox is pointed at it on
// 127.0.0.1; the controller's run needs no network and runs in the sandbox
// (isolated.sh). Waits are polls with generous deadlines; nothing here measures
// time by sleeping. The clock's timing is judged from the bridge's own record of when
// each tick was due and when it went (--clock-log), never from when a test socket
// got round to reading it: on a busy machine the reader's delays are not the
// sender's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "main/ui.h"
#include "midi/devices.h"
#include "net/net.h"
#include "../temp_tree.h"
#include "virtual_fm1_device.h"

extern char** environ;

namespace {

// The position error that all but the worst twentieth of the follower's clocks
// stay within, behind a card that keeps time. Sanitized code runs several times
// slower, and a buffer late on a loaded machine is then no fault of the
// follower: there the path is checked, with the looser bound the follower keeps
// by itself (further off than 1.5 steps, it jumps).
constexpr double JUMP_STEPS = 1.5;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double MOST_STEPS = JUMP_STEPS;
#else
constexpr double MOST_STEPS = 0.75;
#endif

// How long a test waits for something that must happen before it fails: long
// enough for a loaded machine running sanitized code, short of the ctest timeout.
constexpr int WAIT_MS = 20000;

using Bytes = std::vector<uint8_t>;

// The clock the bridge writes its log in, so the two can be compared.
double now_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec * 1e-6;
}

// Made as the tests need them, removed when the run ends.
struct TempFiles {
    std::vector<std::string> made;
    ~TempFiles() {
        for (const std::string& f : made) unlink(f.c_str());
    }
} temp_files;

std::string temp_file(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tumble-bridge-" + stem + "-XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    temp_files.made.push_back(buf.data());
    return buf.data();
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// A port nobody uses now: the system's pick for a socket that is then closed.
int free_port(void) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    close(fd);
    return ntohs(at.sin_port);
}

// tumble-bridge as a child process, its standard error in a file and its
// standard input a pipe the test writes to.
class Bridge {
public:
    ~Bridge() { stop(); }

    bool start(std::vector<std::string> args) {
        err_path_ = temp_file("stderr");
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_TRUNC, 0644);
        std::vector<char*> argv;
        std::string exe = TUMBLE_BRIDGE_EXE;
        argv.push_back(exe.data());
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int r = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        stdin_ = in[1];
        if (r != 0) pid_ = -1;
        return r == 0;
    }

    void type(const std::string& text) {
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_stdin(void) {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // The exit status once it has ended by itself within `ms`; -1 if it has not.
    int wait_exit(int ms) {
        for (int waited = 0; pid_ > 0; waited += 5) {
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (waited >= ms) return -1;
            SDL_Delay(5);
        }
        return -1;
    }

    void stop(void) {
        close_stdin();
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (wait_exit(WAIT_MS) < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::string err(void) const { return slurp(err_path_); }

    // Whether its standard error has come to hold `text` within `ms`.
    bool wait_said(const std::string& text, int ms) {
        for (double until = now_ms() + ms;; SDL_Delay(5)) {
            if (err().find(text) != std::string::npos) return true;
            if (now_ms() > until) return false;
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string err_path_;
};

// A test socket playing the groovebox: it asks the question and reads MIDI.
class Asker {
public:
    explicit Asker(int bridge_port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        bridge_ = at;
        bridge_.sin_port = htons(static_cast<uint16_t>(bridge_port));
    }
    ~Asker() { close(fd_); }

    void send(const Bytes& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&bridge_), sizeof bridge_);
    }
    void ask(void) { send({'M', 'I', 'Y', 'O', 'O', '?'}); }

    // One datagram within `ms`. A clock among them (a lone 0xF8, or one with
    // start, continue or stop ahead of it) is counted with the time it was read.
    bool receive(Bytes* bytes, int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        uint8_t buf[2048];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return false;
        bytes->assign(buf, buf + n);
        if (n > 0 && buf[n - 1] == 0xF8) clocks_.push_back(now_ms());
        return true;
    }

    // Asks until the bridge answers (it may still be starting), within `ms`.
    bool find_bridge(int ms) {
        for (double until = now_ms() + ms; now_ms() < until;) {
            ask();
            Bytes b;
            while (receive(&b, 100))
                if (is_answer(b)) return true;
        }
        return false;
    }

    // The next datagram that is not another answer: a bridge that was slow to
    // read answers every question that waited for it.
    bool next(Bytes* bytes, int ms) {
        for (double until = now_ms() + ms; receive(bytes, std::max(0, static_cast<int>(until - now_ms())));)
            if (!is_answer(*bytes)) return true;
        return false;
    }

    // The next datagram that is neither an answer nor a lone clock.
    bool next_not_clock(Bytes* bytes, int ms) {
        for (double until = now_ms() + ms; next(bytes, std::max(0, static_cast<int>(until - now_ms())));)
            if (*bytes != Bytes{0xF8}) return true;
        return false;
    }

    // Reads until `count` clocks have come in all, within `ms`.
    bool hear_clocks(size_t count, int ms) {
        Bytes b;
        for (double until = now_ms() + ms; clocks_.size() < count;)
            if (!receive(&b, std::max(0, static_cast<int>(until - now_ms())))) return false;
        return true;
    }

    // Whatever is still waiting, once the bridge has ended.
    void drain(void) {
        Bytes b;
        while (receive(&b, 0)) {
        }
    }

    // When each clock so far was read (ms of the monotonic clock).
    const std::vector<double>& clocks(void) const { return clocks_; }

private:
    static bool is_answer(const Bytes& b) { return b == Bytes{'B', 'R', 'I', 'D', 'G', 'E'}; }

    int fd_ = -1;
    sockaddr_in bridge_{};
    std::vector<double> clocks_;
};

std::string hex(const Bytes& b) {
    std::string s;
    char x[4];
    for (uint8_t v : b) {
        std::snprintf(x, sizeof x, "%02X ", v);
        s += x;
    }
    return s;
}

// Least-squares tempo of tick times (ms), and each tick's distance from the line.
struct Fit {
    double bpm;
    std::vector<double> residual;
};

Fit fit(const std::vector<double>& t) {
    double n = static_cast<double>(t.size()), sj = 0, sy = 0, sjj = 0, sjy = 0;
    for (size_t j = 0; j < t.size(); j++) {
        double y = t[j] - t[0];
        sj += j;
        sy += y;
        sjj += static_cast<double>(j) * j;
        sjy += j * y;
    }
    double s = (n * sjy - sj * sy) / (n * sjj - sj * sj);
    double i0 = (sy - s * sj) / n;
    Fit f{60000.0 / (24 * s), {}};
    for (size_t j = 0; j < t.size(); j++) f.residual.push_back(t[j] - t[0] - (i0 + s * j));
    return f;
}

// One line of the bridge's --clock-log: the tick's place on the tempo's grid,
// that place moved by its jitter, when it really went (ms of the monotonic
// clock), and to how many askers.
struct Sent {
    long number;
    double grid, due, sent;
    int to;
};

// The clocks of the log that went to one asker, in the order they went.
std::vector<Sent> sent_to_one(const std::string& path) {
    std::vector<Sent> out;
    std::string text = slurp(path);
    long expect = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        Sent c{};
        char tail;
        int got = std::sscanf(line.c_str(), "clock %ld grid %lf due %lf sent %lf to %d%c", &c.number, &c.grid, &c.due,
                              &c.sent, &c.to, &tail);
        EXPECT_EQ(got, 5) << "clock log line \"" << line << '"';
        EXPECT_EQ(c.number, expect++) << line;
        if (got == 5 && c.to == 1) out.push_back(c);
    }
    return out;
}

template <class F>
std::vector<double> each(const std::vector<Sent>& sent, F field) {
    std::vector<double> v;
    for (const Sent& c : sent) v.push_back(field(c));
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The log's precision: three decimals of a millisecond.
constexpr double LOGGED = 0.001;

// What the socket heard against what the bridge says it sent: every clock that
// went to the asker came, in order, none lost or added, none before it went.
void expect_heard_as_sent(const std::vector<double>& heard, const std::vector<Sent>& sent) {
    ASSERT_EQ(heard.size(), sent.size());
    for (size_t k = 0; k < sent.size(); k++) ASSERT_GE(heard[k], sent[k].sent - LOGGED) << "clock " << k;
}

// A tick goes at its time, never before it or before the tick ahead of it; how
// late it goes is up to the machine, which may stall any process for tens of
// milliseconds, so only the typical tick is held to a bound: a sender that kept
// missing its time by more than that would not be keeping the tempo at all.
constexpr double TYPICAL_LATE_MS = 5;

void expect_sent_on_time(const std::vector<Sent>& sent) {
    std::vector<double> late;
    for (size_t k = 0; k < sent.size(); k++) {
        EXPECT_GE(sent[k].sent, sent[k].due - LOGGED) << "clock " << k << " went early";
        if (k > 0) {
            EXPECT_GE(sent[k].sent, sent[k - 1].sent) << "clock " << k << " went before the one ahead";
        }
        late.push_back(sent[k].sent - sent[k].due);
    }
    std::sort(late.begin(), late.end());
    if (late.empty()) return;
    std::printf("sent behind their time: median %.3f ms, 95th percentile %.3f ms, worst %.3f ms\n",
                late[late.size() / 2], late[late.size() * 95 / 100], late.back());
    EXPECT_LT(late[late.size() / 2], TYPICAL_LATE_MS);
}

int one_line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// ---- The program's arguments ----

TEST(BridgeTool, HelpPrintsTheUsage) {
    std::string out = temp_file("help");
    std::string cmd = std::string(TUMBLE_BRIDGE_EXE) + " --help >" + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(out).rfind("usage: tumble-bridge", 0), 0u);
    std::remove(out.c_str());
}

TEST(BridgeTool, BadArgumentsAreOneLineAndAFailure) {
    std::string script = temp_file("script");
    write_file(script, "start\nwait 100\nstart now\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--bpm"}, 2, "tumble-bridge: --bpm needs a value\n"},
        {{"--bpm", "0"}, 2, "tumble-bridge: --bpm must be above 0 and at most 1000, not 0\n"},
        {{"--bpm", "fast"}, 2, "tumble-bridge: --bpm must be above 0 and at most 1000, not fast\n"},
        {{"--port", "70000"}, 2, "tumble-bridge: --port must be 1..65535, not 70000\n"},
        {{"--port", "59.5"}, 2, "tumble-bridge: --port must be 1..65535, not 59.5\n"},
        {{"--jitter", "-1"}, 2, "tumble-bridge: --jitter must be 0..100 ms, not -1\n"},
        {{"--drift", "1e9"}, 2, "tumble-bridge: --drift must be -100000..100000 ppm, not 1e9\n"},
        {{"--seconds", "0"}, 2, "tumble-bridge: --seconds must be above 0, not 0\n"},
        {{"--loud"}, 2, "tumble-bridge: unknown option --loud\n"},
        {{"--script", script}, 2, nullptr},
        {{"--script", script + ".missing"}, 2, nullptr},
        {{"--relay", script + ".missing", "--seconds", "1"}, 1, nullptr},
        {{"--clock-log", script + ".missing/clocks", "--seconds", "1"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        Bridge b;
        ASSERT_TRUE(b.start(c.args));
        EXPECT_EQ(b.wait_exit(WAIT_MS), c.status) << c.args[0];
        std::string err = b.err();
        EXPECT_EQ(one_line_count(err), 1) << err;
        EXPECT_EQ(err.rfind("tumble-bridge: ", 0), 0u) << err;
        if (c.says) {
            EXPECT_EQ(err, c.says);
        }
    }
    Bridge b;
    ASSERT_TRUE(b.start({"--script", script}));
    b.wait_exit(WAIT_MS);
    EXPECT_EQ(b.err(), "tumble-bridge: " + script + ":3: start takes 0 values\n");
    std::remove(script.c_str());
}

// ---- Answers and clock ----

TEST(BridgeTool, AnswersOnlyTheQuestionAndSendsOnlyToWhoAsked) {
    int port = free_port();
    Bridge b;
    ASSERT_TRUE(b.start({"--port", std::to_string(port), "--bpm", "120", "--seconds", "60"}));
    Asker asker(port), silent(port);
    ASSERT_TRUE(asker.find_bridge(WAIT_MS)) << b.err();

    // Near misses get no answer; the silent socket never hears a thing, while the
    // one that asked hears half a second's clocks.
    silent.send({'M', 'I', 'Y', 'O', 'O', '?', 0});
    silent.send({'M', 'I', 'Y', 'O', 'O'});
    silent.send({'m', 'i', 'y', 'o', 'o', '?'});
    EXPECT_TRUE(asker.hear_clocks(24, WAIT_MS));
    Bytes got;
    EXPECT_FALSE(silent.receive(&got, 0)) << hex(got);
    EXPECT_NE(b.err().find("tumble-bridge: answering 127.0.0.1:"), std::string::npos) << b.err();
}

// Three seconds of clocks at 120 BPM from a bridge that logs its ticks; the bridge
// is then stopped, so the log is whole and every clock it sent has arrived.
struct ClockRun {
    std::vector<Sent> sent;
    std::vector<double> heard;
    std::string err;
};

ClockRun run_clock(const std::vector<std::string>& options) {
    ClockRun run;
    std::string log = temp_file("clocks");
    int port = free_port();
    std::vector<std::string> args = {"--port", std::to_string(port), "--clock-log", log, "--seconds", "60"};
    args.insert(args.end(), options.begin(), options.end());
    Bridge b;
    EXPECT_TRUE(b.start(args));
    Asker asker(port);
    EXPECT_TRUE(asker.find_bridge(WAIT_MS)) << b.err();
    EXPECT_TRUE(asker.hear_clocks(144, WAIT_MS));
    b.stop();
    asker.drain();
    run.sent = sent_to_one(log);
    run.heard = asker.clocks();
    run.err = b.err();
    std::remove(log.c_str());
    return run;
}

TEST(BridgeTool, TheClockKeepsItsTempoAndItsDrift) {
    struct Case {
        const char* drift;
        double bpm;
    };
    for (Case c : {Case{"0", 120.0}, Case{"5000", 120.6}, Case{"-2000", 119.76}}) {
        SCOPED_TRACE(std::string("drift ") + c.drift);
        ClockRun run = run_clock({"--bpm", "120", "--drift", c.drift});
        expect_heard_as_sent(run.heard, run.sent);
        ASSERT_GE(run.sent.size(), 144u) << run.err;
        // The grid is the tempo itself; without jitter each tick is due on it.
        double bpm = fit(each(run.sent, [](const Sent& k) { return k.grid; })).bpm;
        EXPECT_NEAR(bpm, c.bpm, 1e-3);
        for (const Sent& k : run.sent) ASSERT_NEAR(k.due, k.grid, LOGGED) << "clock " << k.number;
        expect_sent_on_time(run.sent);
        std::printf("drift %s ppm: %.4f BPM over %zu ticks\n", c.drift, bpm, run.sent.size());
    }
}

TEST(BridgeTool, JitterMovesEachClockWithinItsBound) {
    ClockRun run = run_clock({"--bpm", "120", "--jitter", "2"});
    expect_heard_as_sent(run.heard, run.sent);
    ASSERT_GE(run.sent.size(), 144u) << run.err;
    EXPECT_NEAR(fit(each(run.sent, [](const Sent& k) { return k.grid; })).bpm, 120.0, 1e-3);

    // Each tick is moved off its own place on the grid, never further than 2 ms,
    // so the jitter never adds up; uniform over +-2 ms puts half the ticks within
    // 1 ms of their place, and as many early as late.
    std::vector<double> off = each(run.sent, [](const Sent& k) { return k.due - k.grid; });
    std::vector<double> size;
    int early = 0;
    for (double o : off) {
        EXPECT_LE(std::fabs(o), 2.0 + LOGGED);
        size.push_back(std::fabs(o));
        early += o < 0;
    }
    double typical = median(size);
    double bpm = fit(each(run.sent, [](const Sent& k) { return k.due; })).bpm;
    std::printf("jitter 2 ms: %.3f BPM, median |offset| %.2f ms, %d of %zu early\n", bpm, typical, early, off.size());
    EXPECT_NEAR(bpm, 120.0, 0.1);
    EXPECT_GT(typical, 0.6);
    EXPECT_LT(typical, 1.5);
    EXPECT_GT(early, static_cast<int>(off.size()) / 4);
    EXPECT_LT(early, static_cast<int>(off.size()) * 3 / 4);
    expect_sent_on_time(run.sent);
}

// ---- Script and standard input ----

TEST(BridgeTool, AScriptWaitsForAnAskerAndSendsTransportWithTheNextClock) {
    std::string script = temp_file("script");
    write_file(script, "# a bar, one note and a stop\nstart\nwait 200\nnote 36 100\n\nnote 36 0 # its end\nstop\n");
    int port = free_port();
    Bridge b;
    ASSERT_TRUE(b.start({"--port", std::to_string(port), "--bpm", "120", "--script", script, "--seconds", "60"}));
    Asker asker(port);
    // Asked late on purpose: a script that did not wait would have run to its
    // stop, 200 ms after its start, before anyone asked.
    ASSERT_TRUE(b.wait_said("tumble-bridge: listening on UDP port", WAIT_MS)) << b.err();
    SDL_Delay(300);
    ASSERT_TRUE(asker.find_bridge(WAIT_MS)) << b.err();
    Bytes got;
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0xFA, 0xF8}));
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0x90, 36, 100}));
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0x90, 36, 0}));
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0xFC, 0xF8}));
    std::remove(script.c_str());
}

TEST(BridgeTool, StandardInputCommandsRunAsTheyComeAndQuitEnds) {
    int port = free_port();
    std::string log = temp_file("clocks");
    Bridge b;
    ASSERT_TRUE(b.start({"--port", std::to_string(port), "--clock-log", log, "--seconds", "60"}));
    b.type("note 40 90\n");  // held until a groovebox asks
    Asker asker(port);
    ASSERT_TRUE(asker.find_bridge(WAIT_MS)) << b.err();
    Bytes got;
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0x90, 40, 90}));

    // Without a clock, transport goes out at once; a wrong line is skipped.
    b.type("bogus 1\nstart\nbpm 240\n");
    ASSERT_TRUE(asker.next_not_clock(&got, WAIT_MS));
    EXPECT_EQ(got, Bytes{0xFA});
    ASSERT_TRUE(asker.hear_clocks(48, WAIT_MS));
    b.type("quit");  // the last line needs no newline once input ends
    b.close_stdin();
    EXPECT_EQ(b.wait_exit(WAIT_MS), 0);
    EXPECT_NE(b.err().find("tumble-bridge: unknown command \"bogus\"\n"), std::string::npos) << b.err();

    asker.drain();
    std::vector<Sent> sent = sent_to_one(log);
    expect_heard_as_sent(asker.clocks(), sent);
    ASSERT_GE(sent.size(), 48u);
    EXPECT_NEAR(fit(each(sent, [](const Sent& k) { return k.grid; })).bpm, 240.0, 1e-3);
    expect_sent_on_time(sent);
    std::remove(log.c_str());
}

// ---- The relay ----

TEST(BridgeTool, RelaysARawMidiDeviceAsWholeMessages) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The bridge must not hold the master open, or it never sees the hang-up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::string device = ptsname(master);

    int port = free_port();
    Bridge b;
    ASSERT_TRUE(b.start({"--port", std::to_string(port), "--relay", device, "--seconds", "60"}));
    Asker asker(port);
    ASSERT_TRUE(asker.find_bridge(WAIT_MS)) << b.err();

    auto play = [&](const Bytes& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    Bytes got;
    // Running status is written out; a clock inside a note goes ahead of it.
    play({0x90, 36, 100, 38, 90});
    ASSERT_TRUE(asker.next(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0x90, 36, 100, 0x90, 38, 90})) << hex(got);
    play({0x91, 41, 0xF8, 100});
    ASSERT_TRUE(asker.next(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0xF8, 0x91, 41, 100})) << hex(got);
    // Half a message waits for its other half; system exclusive is left out.
    play({0xF0, 0x7E, 0x01, 0xF7, 0x80, 40});
    EXPECT_FALSE(asker.next(&got, 200)) << hex(got);
    play({0, 0xFA});
    ASSERT_TRUE(asker.next(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0x80, 40, 0, 0xFA})) << hex(got);
    // Bytes a terminal would change pass untouched.
    play({0xB0, 0x04, 0x0D, 0xC0, 0x13});
    ASSERT_TRUE(asker.next(&got, WAIT_MS));
    EXPECT_EQ(got, (Bytes{0xB0, 0x04, 0x0D, 0xC0, 0x13})) << hex(got);

    close(master);
    EXPECT_TRUE(b.wait_said("tumble-bridge: relay ended\n", WAIT_MS)) << b.err();
    EXPECT_EQ(b.wait_exit(0), -1);  // the bridge itself carries on
}

// ---- The groovebox following a clock ----

struct Sample {
    double t;       // arrival of the clock, ms of the monotonic clock
    double now;     // when the step clock was read, ms of the monotonic clock
    int64_t ticks;  // the follower's count of clocks since the start
    double step;    // the position heard at `now`, in steps
    double loop;    // the loop's length, in steps
    double bpm;     // ext_bpm after it
    int playing;
};

std::vector<Sample> samples;  // written on the clock's reader thread, read once it has stopped

// The frame being heard at a time (ms): given by the stand-in card below,
// which knows; behind a real device, the engine's own frame map is all there is.
std::atomic<double (*)(double)> heard_frame_at{nullptr};

// After the groovebox's own handler has taken a clock that arrived at `t`, a
// look at where what is heard stands: the step clock's position at the last
// frame mixed, less the frames between the one being heard and it.
void measure_heard(int status, double t) {
    if (status != 0xF8) return;
    engine_lock();
    double now = now_ms();
    double heard = static_cast<double>(mix_frame);
    const FrameMap* map = timing_map();
    if (double (*card_frame)(double) = heard_frame_at.load())
        heard = card_frame(now);
    else if (map->ok)
        heard = frame_map_frame(map, now / 1000 - frame_map_latency(map));
    double len = step_length(eng.step);
    double step = eng.step + (eng.step_pos - (static_cast<double>(mix_frame) - heard)) / len;
    if (samples.size() < 10000)
        samples.push_back({t, now, ticks, step, static_cast<double>(eng.work.len), eng.ext_bpm, eng.playing});
    engine_unlock();
}

void measured_midi_in(int status, int d1, int d2, double t) {
    midi_in(status, d1, d2, t);
    measure_heard(status, t);
}

// A sound card with a clock of its own, 3 % fast: on its own thread it renders,
// in 512-frame buffers, every frame its clock has reached, and after a stall of
// the machine all it missed at once, as a card's clock goes on while the machine
// is busy. No real card is that far off; it makes the follower pull the beat
// back all the time. (SDL's dummy driver would stand in for a card badly here:
// it sleeps a buffer's length after each, so its pace is whatever the machine's
// scheduling makes of those sleeps, a few per cent either way.)
//
// It asks for a buffer once its clock has reached the buffer's last frame, so
// a frame is heard about a buffer before the callback that makes it, where
// the engine reckons with a buffer after: the test tells the engine so through
// the latency offset, as a user would for an unusual device.
class PacedDevice {
public:
    static constexpr double PACE = 1.03;
    static constexpr double LATENCY_OFFSET_MS = -2 * 512 * 1000.0 / RATE / PACE;

    static double frame_at(double ms) { return (ms - began_.load()) * RATE * PACE / 1000.0; }

    void start(void) {
        running_ = 1;
        began_ = now_ms();
        heard_frame_at = frame_at;
        thread_ = std::thread([this] {
            std::vector<uint8_t> buf(512 * 4);
            double began = began_.load();
            long rendered = 0;
            while (running_.load()) {
                long due = static_cast<long>((now_ms() - began) * RATE * PACE / 1000.0);
                if (rendered + 512 > due) {
                    SDL_Delay(2);
                    continue;
                }
                callback(nullptr, buf.data(), static_cast<int>(buf.size()));
                rendered += 512;
            }
        });
    }
    void stop(void) {
        running_ = 0;
        if (thread_.joinable()) thread_.join();
        heard_frame_at = nullptr;
    }
    ~PacedDevice() { stop(); }

private:
    static std::atomic<double> began_;
    std::atomic<int> running_{0};
    std::thread thread_;
};

std::atomic<double> PacedDevice::began_{0};

// The card above, unless the test's entry chose an SDL driver: a sound
// server's null sink, whose clock keeps real time. The driver's name, or null
// for the card.
const char* open_card(PacedDevice* card) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver && *driver) {
        EXPECT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        engine_init(nullptr);
        EXPECT_NE(engine_output_id(), 0) << "no audio device";
        return driver;
    }
    EXPECT_EQ(SDL_Init(0), 0) << SDL_GetError();
    setenv("TUMBLE_LATENCY_MS", std::to_string(PacedDevice::LATENCY_OFFSET_MS).c_str(), 1);
    engine_read_latency_offset();
    unsetenv("TUMBLE_LATENCY_MS");
    engine_setup(nullptr);
    card->start();
    return nullptr;
}

// Once the run is judged: the engine's latency offset back to none (the
// variable is unset), and SDL closed for the next test.
void close_sdl(void) {
    engine_read_latency_offset();
    SDL_Quit();
}

constexpr double FOLLOW_SECONDS = 10;
constexpr double SETTLE_MS = 2000;  // one beat to measure, a few checks to pull in

template <class F>
bool wait_until(F cond, uint32_t ms) {
    uint32_t end = SDL_GetTicks() + ms;
    while (!cond() && SDL_GetTicks() < end) SDL_Delay(5);
    return cond();
}

bool wait_playing(void) {
    return wait_until([] {
        engine_lock();
        int p = eng.playing;
        engine_unlock();
        return p == 1;
    }, WAIT_MS);
}

// How well the groovebox followed a clock whose sender logged `sent`: the
// samples taken as its clocks came, `source` naming it in the printout, which
// also says how long after the start it was found and how much later it
// played. `driver` is the SDL driver played through, or null for the card.
void expect_followed(const char* source, uint32_t found_ms, uint32_t playing_ms, const std::vector<Sent>& sent,
                     const char* driver) {
    ASSERT_FALSE(samples.empty());
    // The groovebox got every clock sent to it until it stopped listening.
    ASSERT_LE(samples.size(), sent.size());

    // Where what is heard stands against where the sender's clock is at that
    // moment: the clocks counted since the start, and the part of a tick that
    // has passed since the last one's place on the sender's grid. Measured so,
    // a clock that the machine delivered late (the sender or the link kept
    // waiting) is not counted against the follower, which is told how late it
    // came and allows for it; what is left is how well it follows.
    double interval = sent.size() > 1 ? sent[1].grid - sent[0].grid : 1;
    double t0 = samples.front().t;
    for (const Sample& s : samples)
        if (s.playing) {
            t0 = s.t;
            break;
        }
    std::vector<double> error, tempo_off;
    double lo = 1e9, hi = -1e9, sum_bpm = 0;
    int stopped = 0;
    for (size_t k = 0; k < samples.size(); k++) {
        const Sample& s = samples[k];
        if (s.t < t0 + SETTLE_MS) continue;
        stopped += !s.playing;
        lo = std::min(lo, s.bpm);
        hi = std::max(hi, s.bpm);
        sum_bpm += s.bpm;
        tempo_off.push_back(std::fabs(s.bpm - 120.0));
        double target = std::fmod((s.ticks + (s.now - sent[k].grid) / interval) / 6.0, s.loop);
        double e = target - s.step;
        if (e > s.loop / 2.0) e -= s.loop;
        if (e < -s.loop / 2.0) e += s.loop;
        error.push_back(e);
    }
    size_t n = error.size();
    ASSERT_GT(n, 24u * 2 * 7);  // about 8 s of clocks at two beats a second
    std::vector<double> size;
    double sum = 0;
    for (double e : error) {
        sum += e;
        size.push_back(std::fabs(e));
    }
    std::sort(size.begin(), size.end());
    double typical = size[n / 2], p95 = size[n * 95 / 100], worst = size.back();
    double step_ms = 60000.0 / 120 / 4;
    std::printf("%s found %u ms after start, playing %u ms later; %zu clocks measured\n", source, found_ms,
                playing_ms, n);
    std::printf("ext_bpm mean %.4f, range %.4f..%.4f\n", sum_bpm / n, lo, hi);
    std::printf("audio %s; position error (%s's clock minus step clock) mean %+.4f steps (%+.2f ms),\n"
                "median |e| %.4f steps (%.2f ms), 95th percentile %.4f steps, worst %.4f steps (%.2f ms)\n",
                driver ? SDL_GetCurrentAudioDriver() : "card 3 % fast", source, sum / n, sum / n * step_ms, typical,
                typical * step_ms, p95, worst, worst * step_ms);
    ::testing::Test::RecordProperty("ext_bpm_mean", std::to_string(sum_bpm / n));
    ::testing::Test::RecordProperty("position_error_median_steps", std::to_string(typical));
    ::testing::Test::RecordProperty("position_error_p95_steps", std::to_string(p95));
    ::testing::Test::RecordProperty("position_error_worst_steps", std::to_string(worst));

    EXPECT_EQ(stopped, 0);
    // The tempo is measured from when the clocks arrive, and a burst of them
    // that the machine held back (a stall of a few hundred milliseconds is not
    // rare on a loaded machine) tilts it by a BPM or so until the burst has
    // moved on through the measurement: the typical reading is held close, and
    // all but the worst twentieth within 2 BPM.
    std::sort(tempo_off.begin(), tempo_off.end());
    EXPECT_LT(tempo_off[n / 2], 0.1);
    EXPECT_LT(tempo_off[n * 95 / 100], 2.0);
    // One 512-frame buffer is 0.09 of a step at 120 BPM: the step clock moves in
    // those jumps, and the rest is what the corrections leave.
    EXPECT_LT(typical, 0.25);
    // An SDL device does not make up for the frames a stall of its thread lost,
    // and the beat then stays late until the follower pulls it back in: behind
    // one only the follower's own bound holds.
    EXPECT_LT(p95, driver ? JUMP_STEPS : MOST_STEPS);
}

// ---- The groovebox following the bridge ----

TEST(BridgeSync, TheGrooveboxFollowsTheBridgesClockForTenSeconds) {
    PacedDevice card;
    const char* driver = open_card(&card);
    ASSERT_FALSE(HasFailure());

    std::string script = temp_file("script");
    std::string log = temp_file("clocks");
    write_file(script, "start\n");
    int port = free_port();
    Bridge b;
    ASSERT_TRUE(b.start({"--port", std::to_string(port), "--bpm", "120", "--jitter", "2", "--script", script,
                         "--clock-log", log, "--seconds", "120"}));
    setenv("TUMBLE_BRIDGE", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    net_start(measured_midi_in);

    uint32_t began = SDL_GetTicks();
    bool connected = wait_until(net_connected, WAIT_MS);
    uint32_t found = SDL_GetTicks();
    bool playing = wait_playing();
    uint32_t started = SDL_GetTicks();
    SDL_Delay(static_cast<uint32_t>(FOLLOW_SECONDS * 1000));  // the run itself, not a measurement
    int still_connected = net_connected();
    net_stop();
    unsetenv("TUMBLE_BRIDGE");
    card.stop();
    engine_close_output();
    b.stop();
    std::vector<Sent> sent = sent_to_one(log);
    std::remove(script.c_str());
    std::remove(log.c_str());

    ASSERT_TRUE(connected) << b.err();
    ASSERT_TRUE(playing);
    EXPECT_EQ(still_connected, 1);
    expect_followed("bridge", found - began, started - found, sent, driver);
    close_sdl();
}

// ---- The groovebox following a controller ----

// A class-compliant controller's raw MIDI device, played by the test: a pty in
// raw mode linked as card 2's "midiC2D0" in a card list the test writes, and a
// sender thread that keeps a clock at 120 BPM with 2 ms of jitter, as the
// bridge's does, writing down when each tick was due and when it went. It
// schedules on the monotonic clock to absolute times, at a real-time priority
// where the machine grants one, as a device's own clock would.
class Controller {
public:
    static constexpr int CARD = 2;
    static constexpr double JITTER_MS = 2;

    Controller() : tree_("tumble-controller") {
        mkdir(tree_.at("snd").c_str(), 0755);
        tree_.text("cards", " 0 [rk817          ]: rk817 - rk817-codec\n"
                            "                      rockchip,rk817-codec\n"
                            " 2 [Pads           ]: USB-Audio - Pads\n"
                            "                      Pads at usb-1\n");
    }
    ~Controller() {
        stop();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // Where the groovebox looks for it: to be named before anything looks.
    std::string cards(void) const { return tree_.at("cards"); }
    std::string snd(void) const { return tree_.at("snd"); }

    bool plug(void) {
        char pts[64];
        if (!raw_pty_open(&master_, &slave_, pts, sizeof pts)) return false;
        return symlink(pts, (snd() + "/midiC" + std::to_string(CARD) + "D0").c_str()) == 0;
    }

    // Start with the first tick, then a tick every 1/24 beat until stop().
    void start(void) {
        on_ = 1;
        thread_ = std::thread([this] { send_clock(); });
    }
    void stop(void) {
        on_ = 0;
        if (thread_.joinable()) thread_.join();
    }

    // Every tick that went, in order; read once stopped.
    const std::vector<Sent>& sent(void) const { return sent_; }
    bool real_time(void) const { return real_time_; }

private:
    void send_clock(void) {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
        real_time_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
        std::mt19937_64 rng{std::random_device{}()};
        std::uniform_real_distribution<double> jitter(-JITTER_MS, JITTER_MS);
        const double interval = 60000.0 / 120 / 24;
        const double anchor = now_ms();
        double last = 0;
        for (long k = 0; on_.load(); k++) {
            // Each tick is due on a steady grid, moved off it by its own
            // jitter, and never goes before the one ahead of it.
            double grid = anchor + k * interval;
            double due = grid + jitter(rng);
            double at = std::max(due, last);
            timespec ts;
            ts.tv_sec = static_cast<time_t>(at / 1000);
            ts.tv_nsec = static_cast<long>((at - ts.tv_sec * 1000.0) * 1e6);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            const uint8_t start_and_tick[] = {0xFA, 0xF8};
            const uint8_t* bytes = k == 0 ? start_and_tick : start_and_tick + 1;
            size_t count = k == 0 ? 2 : 1;
            // Read before the write, so no reader can have the tick sooner.
            double now = now_ms();
            if (write(master_, bytes, count) != static_cast<ssize_t>(count)) break;
            sent_.push_back({k, grid, due, now, 1});
            last = now;
        }
    }

    TempTree tree_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<int> on_{0};
    std::thread thread_;
    std::vector<Sent> sent_;
    bool real_time_ = false;
};

// device_in with the same look as measured_midi_in; `t` is when the devices'
// reader read the bytes, stamped before the handler waits for the lock.
void measured_device_in(int slot, int status, int d1, int d2, double t) {
    device_in(slot, status, d1, d2, t);
    measure_heard(status, t);
}

TEST(ControllerSync, TheGrooveboxFollowsAControllersClockForTenSeconds) {
    Controller pads;
    // The devices' paths are read once, when first looked at.
    setenv("TUMBLE_ASOUND_CARDS", pads.cards().c_str(), 1);
    setenv("TUMBLE_SND_DIR", pads.snd().c_str(), 1);
    ASSERT_TRUE(pads.plug());

    PacedDevice card;
    const char* driver = open_card(&card);
    ASSERT_FALSE(HasFailure());
    samples.clear();
    midi_devices_start(measured_device_in);

    uint32_t began = SDL_GetTicks();
    auto connected_slot = [] {
        for (int s = 0; s < MIDI_DEVICES; s++)
            if (midi_devices_connected(s)) return s;
        return -1;
    };
    bool connected = wait_until([&] { return connected_slot() >= 0; }, WAIT_MS);
    uint32_t found = SDL_GetTicks();
    int slot = connected_slot();
    // Its clock starts once it is open, as a controller's would once plugged:
    // ticks written before would wait in the pty and come all at once.
    if (connected) pads.start();
    bool playing = wait_playing();
    uint32_t started = SDL_GetTicks();
    SDL_Delay(static_cast<uint32_t>(FOLLOW_SECONDS * 1000));  // the run itself, not a measurement
    int still_connected = midi_devices_connected(slot);
    int followed = midi_devices_followed();
    pads.stop();
    midi_devices_stop();
    card.stop();
    engine_close_output();

    ASSERT_TRUE(connected);
    ASSERT_TRUE(playing);
    EXPECT_EQ(still_connected, 1);
    EXPECT_EQ(followed, slot);
    std::printf("controller's clock %s\n", pads.real_time() ? "at a real-time priority" : "at the normal priority");
    for (size_t k = 0; k < pads.sent().size(); k++) {
        const Sent& c = pads.sent()[k];
        ASSERT_GE(c.sent, c.due - LOGGED) << "clock " << k << " went early";
    }
    expect_followed("controller", found - began, started - found, pads.sent(), driver);
    close_sdl();
}

}  // namespace
