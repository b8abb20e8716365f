// test_virtual_fm1.cpp — tumble-virtual-fm1 as a program: its arguments, and how
// it ends, seen from a test that holds its standard input and opens the MIDI
// device it makes, as the groovebox does.
//
// Waits are polls with generous deadlines; nothing here measures time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../temp_tree.h"

extern char** environ;

namespace {

// How long a test waits for something that must happen before it fails.
constexpr int WAIT_MS = 20000;
constexpr int STEP_MS = 5;

void nap(void) { std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS)); }

// tumble-virtual-fm1 as a child process: its standard input a pipe the test
// writes to, its standard output and error in files under `dir`.
class Tool {
public:
    explicit Tool(const std::string& dir) : out_(dir + "/stdout"), err_(dir + "/stderr") {}
    ~Tool() { stop(); }

    bool start(std::vector<std::string> args) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        std::string exe = TUMBLE_VIRTUAL_FM1_EXE;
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
        for (int waited = 0; pid_ > 0; waited += STEP_MS) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (waited >= ms) return -1;
            nap();
        }
        return -1;
    }

    // Whether its standard output has come to hold `text` within WAIT_MS.
    bool wait_said(const std::string& text) {
        for (int waited = 0; waited < WAIT_MS; waited += STEP_MS) {
            if (out().find(text) != std::string::npos) return true;
            nap();
        }
        return out().find(text) != std::string::npos;
    }

    void stop(void) {
        close_stdin();
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string out(void) const { return slurp(out_); }
    std::string err(void) const { return slurp(err_); }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string out_, err_;
};

TEST(VirtualFm1Tool, ArgumentsGiveTheUsageOrARefusal) {
    const std::string usage = "usage: tumble-virtual-fm1 DIR [CARD]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage_on_stdout;  // the whole usage there, nothing on stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{}, 2, false},
        {{"a", "1", "extra"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
        TempTree tree;
        Tool tool(tree.root());
        ASSERT_TRUE(tool.start(c.args));
        tool.close_stdin();
        EXPECT_EQ(tool.wait_exit(WAIT_MS), c.status);
        if (c.usage_on_stdout) {
            EXPECT_EQ(tool.out().rfind(usage, 0), 0u) << tool.out();
            EXPECT_NE(tool.out().find("quit"), std::string::npos) << "the commands are listed";
            EXPECT_EQ(tool.err(), "");
        } else {
            EXPECT_EQ(tool.out(), "");
            EXPECT_EQ(tool.err(), usage);
        }
    }
}

// However it is told to end, it unplugs the FM-1 (the list no longer names it,
// the device goes, and whoever has it open sees the cable pulled) and exits 0.
TEST(VirtualFm1Tool, QuitAndTheEndOfItsInputBothUnplugAndEnd) {
    struct Case {
        const char* name;
        const char* last;   // typed after a key, before the end
        bool close_input;
        const char* says;   // on standard output, after the export line
    };
    const Case cases[] = {
        {"quit", "quit\n", false, ""},
        {"end of input", "", true, ""},
        {"a last line without its newline, then the end of input", "unplug", true, "unplugged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        Tool tool(tree.root());
        ASSERT_TRUE(tool.start({tree.root()}));
        ASSERT_TRUE(tool.wait_said("export TUMBLE_ASOUND_CARDS=")) << tool.err();
        EXPECT_NE(slurp(tree.at("cards")).find("FM-1"), std::string::npos);

        // The groovebox's side of the cable, and a key that reaches it.
        int dev = open(tree.at("snd/midiC1D0").c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(dev, 0);
        tool.type("on 60 90\n");
        std::vector<uint8_t> got;
        for (int waited = 0; got.size() < 3 && waited < WAIT_MS; waited += STEP_MS) {
            uint8_t buf[16];
            ssize_t n = read(dev, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
            else nap();
        }
        EXPECT_EQ(got, (std::vector<uint8_t>{0x90, 60, 90}));

        tool.type(c.last);
        if (c.close_input) tool.close_stdin();
        EXPECT_EQ(tool.wait_exit(WAIT_MS), 0) << "still running";
        std::string out = tool.out();
        size_t after = out.find('\n', out.find("export "));
        ASSERT_NE(after, std::string::npos) << out;
        EXPECT_EQ(out.substr(after + 1), c.says);
        EXPECT_EQ(tool.err(), "");
        EXPECT_EQ(slurp(tree.at("cards")).find("FM-1"), std::string::npos);
        struct stat st;
        EXPECT_NE(lstat(tree.at("snd/midiC1D0").c_str(), &st), 0) << "the device is still there";
        pollfd p{dev, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        close(dev);
    }
}

}  // namespace
