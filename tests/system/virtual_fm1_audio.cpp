// virtual_fm1_audio.cpp — pacat into a sink, parec from its monitor, pactl to
// unload it.
#include "virtual_fm1_audio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Starts argv with standard output to `out_fd` (or inherited when -1).
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks the child to stop and, should it not within a few seconds (a client of a
// server that is stuck can hang in its connection), makes it.
void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 5000; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A buffer of a quarter of a second for recording and a whole second for playing:
// on a busy machine a shorter one runs dry whenever pacat is not scheduled in
// time, and the server then stretches the sound with silence where there was
// none. pacat plays from a file, which fills any buffer at once.
std::vector<std::string> stream_args(const char* tool, const char* device, const char* latency = "250") {
    return {tool, "-d", device, "--raw", "--format=s16le", "--rate=44100", "--channels=2",
            std::string("--latency-msec=") + latency};
}

}  // namespace

int SinkPlayer::play(const std::vector<float>& mono, const char* sink) {
    stop();
    const char* tmp = std::getenv("TMPDIR");
    char name[256];
    std::snprintf(name, sizeof name, "%s/fm1-play-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    int fd = mkstemp(name);
    if (fd < 0) return 0;
    file_ = name;
    std::vector<int16_t> raw(2 * mono.size());
    for (size_t i = 0; i < mono.size(); i++) {
        float v = std::min(std::max(mono[i], -1.0f), 1.0f);
        raw[2 * i] = raw[2 * i + 1] = static_cast<int16_t>(v * 32767);
    }
    ssize_t want = static_cast<ssize_t>(raw.size() * sizeof raw[0]);
    ssize_t wrote = write(fd, raw.data(), want);
    close(fd);
    if (wrote != want) return 0;
    std::vector<std::string> args = stream_args("pacat", sink, "1000");
    args.push_back(file_);
    pid_ = spawn(args, -1);
    return pid_ > 0;
}

int SinkPlayer::playing(void) {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

void SinkPlayer::stop(void) {
    end(pid_);
    pid_ = -1;
    if (!file_.empty()) std::remove(file_.c_str());
    file_.clear();
}

std::string run_output(const char* cmd) {
    std::string out;
    if (FILE* p = popen(cmd, "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

int unplug_sink(const char* sink) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "pactl list short modules | awk '/sink_name=%s( |$)/ { print $1; exit }'", sink);
    int module = std::atoi(run_output(cmd).c_str());
    if (module <= 0) return 0;
    std::snprintf(cmd, sizeof cmd, "pactl unload-module %d", module);
    return std::system(cmd) == 0;
}

int streams_on(const char* sink) {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "i=$(pactl list short sinks | awk '$2 == \"%s\" { print $1 }'); "
                  "pactl list sink-inputs | awk -v i=\"$i\" -v pid='\"%d\"' "
                  "'/^Sink Input #/ { on = 0 } /^\tSink: / { on = $2 == i } "
                  "/application.process.id = / && on && $3 == pid { n++ } END { print n + 0 }'",
                  sink, static_cast<int>(getpid()));
    return std::atoi(run_output(cmd).c_str());
}

std::vector<int16_t> record_sink(const char* sink, int frames) {
    std::vector<int16_t> out;
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return out;
    std::string monitor = std::string(sink) + ".monitor";
    pid_t pid = spawn(stream_args("parec", monitor.c_str()), pipe_fd[1]);
    close(pipe_fd[1]);
    if (pid <= 0) {
        close(pipe_fd[0]);
        return out;
    }
    std::vector<uint8_t> bytes;
    size_t want = static_cast<size_t>(frames) * 4;
    uint8_t buf[8192];
    // A new stream on a monitor waits up to about 2 s before its first bytes.
    timespec wait{4, 0};
    while (bytes.size() < want) {
        // ppoll, not poll: the user interface this is linked with keeps a
        // global int named `poll`, which the linker takes for the function.
        pollfd p{pipe_fd[0], POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) <= 0) break;
        wait = timespec{1, 0};
        ssize_t n = read(pipe_fd[0], buf, std::min(sizeof buf, want - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(pipe_fd[0]);
    end(pid);
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}
