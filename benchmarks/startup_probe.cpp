// startup_probe.cpp — the groovebox's own start, measured from inside a fresh
// process: run as `tumble_startup_probe START_NS GAME_DIR`, where START_NS is the
// CLOCK_MONOTONIC time at which the caller started it. It starts the shell as
// the program does, draws one frame, then loads sixteen sounds from GAME_DIR's
// samples/ten-01.wav..ten-16.wav onto the pads, and prints
// "STARTUP_MS RSS_START_MB RSS_LOADED_MB" on one line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/engine.h"
#include "main/ui.h"

namespace {

double now_ns(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Resident set size in MB, from the kernel's page counts.
double resident_mb(void) {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    double start = std::strtod(argv[1], nullptr);
    char* shell_argv[] = {argv[0], argv[2], nullptr};
    if (shell_start(2, shell_argv) != 0) return 1;
    shell_frame();
    double startup_ms = (now_ns() - start) / 1e6;
    double rss_start = resident_mb();

    int loaded = 0;
    for (int p = 0; p < N_PADS; p++) {
        char name[32];
        std::snprintf(name, sizeof name, "ten-%02d.wav", p + 1);
        loaded += engine_set_sample(p, name);
    }
    double rss_loaded = resident_mb();
    std::printf("%.2f %.2f %.2f\n", startup_ms, rss_start, rss_loaded);
    std::fflush(stdout);
    // Nothing to keep: the numbers are out, and a save would only add a file.
    _exit(loaded == N_PADS ? 0 : 3);
}
