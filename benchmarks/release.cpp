// release.cpp — figures a user feels, each from a fresh process so nothing the
// other benchmarks loaded or touched counts: how long the groovebox takes from
// being started to its first frame, the memory it holds then and with sixteen
// ten-second sounds on its pads, and how fast the offline renderer runs.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench.h"

extern char** environ;

namespace {

constexpr double RENDER_SECONDS = 120;

std::string release_dir(void) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tumble-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return "";
        std::string d = tmpl;
        if (mkdir((d + "/samples").c_str(), 0755) != 0 || mkdir((d + "/battery").c_str(), 0755) != 0) return "";
        for (int p = 1; p <= 16; p++) {
            char name[32];
            std::snprintf(name, sizeof name, "/samples/ten-%02d.wav", p);
            if (!bench_write_wav(d + name, 10)) return "";
        }
        // The handheld's status files, so nothing of this machine's is read; no
        // sound card names the FM-1, and the bridge is looked for on loopback.
        FILE* f = std::fopen((d + "/system.json").c_str(), "w");
        if (f) std::fputs("{ \"vol\": 10 }\n", f), std::fclose(f);
        f = std::fopen((d + "/cards").c_str(), "w");
        if (f) std::fclose(f);
        setenv("TUMBLE_SYSTEM_JSON", (d + "/system.json").c_str(), 1);
        setenv("TUMBLE_BATTERY_DIR", (d + "/battery").c_str(), 1);
        setenv("TUMBLE_ASOUND_CARDS", (d + "/cards").c_str(), 1);
        setenv("TUMBLE_BRIDGE", "127.0.0.1:5999", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir = d;
    }
    return dir;
}

double now_ns(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Runs argv[0] with its standard output into `out` (when given); returns its
// exit status, or -1, and the CPU seconds it used in *cpu.
int run(char* const argv[], std::string* out, double* cpu) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fd[1]);
    if (spawned != 0) {
        close(pipe_fd[0]);
        return -1;
    }
    char buf[256];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0)
        if (out) out->append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (cpu)
        *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void bench_startup(benchmark::State& state) {
    std::string dir = release_dir();
    if (dir.empty()) {
        state.SkipWithError("cannot write the game directory");
        return;
    }
    double startup = 0, rss_start = 0, rss_loaded = 0;
    for (auto _ : state) {
        char start[32];
        std::snprintf(start, sizeof start, "%.0f", now_ns());
        std::string probe = TUMBLE_STARTUP_PROBE;
        char* argv[] = {probe.data(), start, dir.data(), nullptr};
        std::string out;
        if (run(argv, &out, nullptr) != 0 || std::sscanf(out.c_str(), "%lf %lf %lf", &startup, &rss_start, &rss_loaded) != 3) {
            state.SkipWithError("the start-up probe failed");
            break;
        }
    }
    state.counters["startup_ms"] = startup;
    state.counters["rss_start_mb"] = rss_start;
    state.counters["rss_loaded_mb"] = rss_loaded;
}

void bench_render_speed(benchmark::State& state) {
    std::string dir = release_dir();
    if (dir.empty()) {
        state.SkipWithError("cannot write the game directory");
        return;
    }
    double speed = 0;
    for (auto _ : state) {
        std::string render = TUMBLE_RENDER;
        std::string seconds = std::to_string(static_cast<int>(RENDER_SECONDS));
        std::string wav = dir + "/demo.wav";
        char flag[] = "--seconds";
        char* argv[] = {render.data(), flag, seconds.data(), wav.data(), nullptr};
        double cpu = 0;
        if (run(argv, nullptr, &cpu) != 0 || cpu <= 0) {
            state.SkipWithError("tumble-render failed");
            break;
        }
        speed = RENDER_SECONDS / cpu;
    }
    state.counters["render_speed"] = speed;
}
