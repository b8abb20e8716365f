// project.cpp — the cost of saving and loading a full project: eight four-bar
// patterns with every FM-1 slot used. Both run with the engine lock held, so
// this is how long the sound stops for a slot save or load. The save includes
// the flush to the disk (fsync) that makes it safe against a power cut.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"
#include "engine/internal.h"

namespace {

std::string project_file(void) {
    static std::string file;
    if (file.empty()) {
        char tmpl[] = "/tmp/tumble-bench-XXXXXX";
        if (char* dir = mkdtemp(tmpl)) file = std::string(dir) + "/full.txt";
    }
    return file;
}

void full_project(void) {
    engine_setup(nullptr);
    for (int p = 0; p < N_PATTERNS; p++) {
        switch_pattern(p);
        engine_set_bars(4);
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++) eng.work.grid[t][s] = (s + t + p) % 3 == 0;
        for (int s = 0; s < N_STEPS; s++)
            for (int k = 0; k < 4; k++) eng.work.fm_grid[s][k] = FmNote{static_cast<uint8_t>(40 + k + s % 12), 100, 2};
    }
    eng.song_len = SONG_MAX;
}

}  // namespace

void bench_project_save(benchmark::State& state) {
    full_project();
    std::string file = project_file();
    for (auto _ : state)
        if (!engine_save(file.c_str())) state.SkipWithError("cannot save");
}

void bench_project_load(benchmark::State& state) {
    full_project();
    std::string file = project_file();
    if (!engine_save(file.c_str())) state.SkipWithError("cannot save");
    for (auto _ : state)
        if (!engine_load(file.c_str())) state.SkipWithError("cannot load");
}
