// filework.cpp — how long file work holds the engine lock. A thread plays the
// device's part (the audio callback, a 512-frame buffer every 11.6 ms) while
// the user interface loads a 30 s stereo 48 kHz WAV file onto a pad three
// times, as the user does it from the pad sheet: the sheet opened (a folder
// scan), the file heard as the cursor lands on it (a preview), then set. Each
// of those commands is pressed through press(); engine_lock_watch times every
// hold of the lock by the main thread, and a command's longest hold is one
// sample of the figure. The sound waits for as long as a hold lasts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "engine/internal.h"
#include "main/overlay.h"
#include "main/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BUFFER = 512;
constexpr int LOADS = 3;
constexpr int LONG_SECONDS = 30;
constexpr int PAD = 4;  // pad A5: slot 4 of bank A

// The main thread's holds, timed by the watch on that thread only.
SDL_threadID main_thread = 0;
uint64_t taken_at = 0;
double longest_ms = 0;

void watch(int taken) {
    if (SDL_ThreadID() != main_thread) return;
    uint64_t now = SDL_GetPerformanceCounter();
    if (taken) {
        taken_at = now;
        return;
    }
    double ms = 1000.0 * static_cast<double>(now - taken_at) / static_cast<double>(SDL_GetPerformanceFrequency());
    longest_ms = std::max(longest_ms, ms);
}

// The device: a buffer every 11.6 ms until the user interface is done.
void play(std::atomic<int>* done) {
    uint8_t out[BUFFER * 4];
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 * BUFFER / RATE));
    Clock::time_point due = Clock::now();
    while (!done->load(std::memory_order_acquire)) {
        std::this_thread::sleep_until(due);
        callback(nullptr, out, static_cast<int>(sizeof out));
        due += period;
    }
}

// The longest hold of the lock while button b is pressed and let go.
double hold_of(int b) {
    longest_ms = 0;
    press(b);
    release(b);
    return longest_ms;
}

// The samples folder holds the one long file, so the sheet's list is that
// file alone and every cursor move lands on it.
std::string make_game_dir(void) {
    char tmpl[] = "/tmp/tumble-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    if (mkdir((dir + "/samples").c_str(), 0755) != 0 || !bench_write_wav(dir + "/samples/long.wav", LONG_SECONDS))
        return "";
    return dir;
}

void remove_game_dir(const std::string& dir) {
    std::remove((dir + "/samples/long.wav").c_str());
    rmdir((dir + "/samples").c_str());
    rmdir(dir.c_str());
}

}  // namespace

void bench_filework(benchmark::State& state) {
    std::string game = make_game_dir();
    if (game.empty()) {
        state.SkipWithError("cannot write the game directory");
        return;
    }
    engine_setup(game.c_str());
    engine_midi_out = nullptr;
    engine_input = nullptr;
    help_open = browse_pad = -1;
    fm_open = proj_open = song_open = 0;
    pad_tab = 0;
    bank = 0;
    cur_dir[0] = '\0';
    for (int& h : held) h = 0;
    engine_lock();
    engine_toggle_play();
    engine_unlock();

    main_thread = SDL_ThreadID();
    engine_lock_watch = watch;
    long locked_before = file_work_locked();
    std::vector<double> holds;
    int set = 0;
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::thread device(play, &done);
        for (int load = 0; load < LOADS; load++) {
            held[BTN_SELECT] = 1;  // SELECT held: the pad's button opens its sheet
            holds.push_back(hold_of(SLOT_BTN[PAD]));
            held[BTN_SELECT] = 0;
            holds.push_back(hold_of(BTN_DOWN));  // lands on long.wav: a preview
            holds.push_back(hold_of(BTN_A));     // set
            set += eng.pads[PAD].len >= LONG_SECONDS * RATE - 8;
        }
        done.store(1, std::memory_order_release);
        device.join();
    }
    engine_lock_watch = nullptr;
    engine_lock();
    if (eng.playing) engine_toggle_play();
    engine_unlock();
    engine_setup(nullptr);
    remove_game_dir(game);

    if (set != LOADS * static_cast<int>(state.iterations())) state.SkipWithError("the file did not go on the pad");
    if (file_work_locked() != locked_before) state.SkipWithError("file work was done under the lock");
    std::sort(holds.begin(), holds.end());
    double sum = 0;
    for (double ms : holds) sum += ms;
    state.counters["hold_mean_ms"] = holds.empty() ? 0 : sum / static_cast<double>(holds.size());
    state.counters["hold_p95_ms"] = holds.empty() ? 0 : holds[(holds.size() * 95 + 99) / 100 - 1];
    state.counters["hold_worst_ms"] = holds.empty() ? 0 : holds.back();
}
