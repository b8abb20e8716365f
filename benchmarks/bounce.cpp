// bounce.cpp — the bounce's speed: a song of 32 four-bar parts, kit sounds on
// every pattern and an effect with a tail, bounced to a file through
// engine_bounce, in seconds of audio per CPU second of this process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench.h"
#include "engine/internal.h"

namespace {

double cpu_seconds(void) {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Eight four-bar patterns, each with its own beat, chained A..H four times.
void song_of_32(void) {
    engine_setup(nullptr);
    eng.bpm = 120;
    for (int p = 0; p < N_PATTERNS; p++) {
        switch_pattern(p);
        engine_set_bars(4);
        for (int t = 0; t < 8; t++)
            for (int s = 0; s < eng.work.len; s++) eng.work.grid[t][s] = (s * (t + 3) + p) % (t + 4) == 0;
    }
    switch_pattern(0);
    eng.song_mode = 1;
    eng.song_len = 32;
    for (int i = 0; i < 32; i++) eng.song[i] = i % N_PATTERNS;
    eng.fx = 5;  // DELAY, whose echoes make the tail
    eng.fx_x = 0.7f;
    eng.fx_y = 0.3f;
}

}  // namespace

void bench_bounce_speed(benchmark::State& state) {
    char dir[] = "/tmp/tumble-bench-bounceXXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    std::string file = std::string(dir) + "/bounce.wav";
    double speed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        song_of_32();
        state.ResumeTiming();
        double from = cpu_seconds();
        int ok = engine_bounce(file.c_str());
        double cpu = cpu_seconds() - from;
        struct stat st;
        if (!ok || stat(file.c_str(), &st) != 0 || cpu <= 0) {
            state.SkipWithError("the bounce failed");
            break;
        }
        double seconds = static_cast<double>(st.st_size - WAV_S16_HEADER_BYTES) / 4 / RATE;
        speed = seconds / cpu;
    }
    unlink(file.c_str());
    rmdir(dir);
    state.counters["bounce_speed"] = speed;
}
