// deadline.cpp — the audio callback's deadline under load. A thread plays the
// device's part: every 512 frames (11.6 ms) it runs the callback's path, taking
// the engine lock and mixing one buffer, while the user interface on the main
// thread presses pads, loads a 30 s WAV file onto a pad and saves the project,
// as its commands do: the file read and written without the lock, which is
// taken only to put the sound in place and to render the text. The mix time is
// what the audio itself costs; the wait for the lock is what the user
// interface's holds of it add.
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
#include "main/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BUFFER = 512;
constexpr double DEADLINE_MS = 1000.0 * BUFFER / RATE;
constexpr int RUN_BUFFERS = 260;   // three seconds of audio a run
constexpr int FILE_WORK_EVERY = 40;  // buffers between a load and a save (about half a second)
constexpr int LONG_SECONDS = 30;

struct BufferTime {
    double wait_ms;  // from the device's call to holding the lock
    double mix_ms;   // the mix with the lock held
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The device: one buffer every 11.6 ms, on time even when one ran late, as a
// real device's ring would ask for them.
void play(std::vector<BufferTime>* times, std::atomic<int>* done) {
    int16_t out[BUFFER * 2];
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 * BUFFER / RATE));
    Clock::time_point due = Clock::now();
    for (int b = 0; b < RUN_BUFFERS; b++) {
        std::this_thread::sleep_until(due);
        Clock::time_point called = Clock::now();
        engine_lock();
        Clock::time_point locked = Clock::now();
        engine_mix(out, BUFFER);
        Clock::time_point mixed = Clock::now();
        engine_unlock();
        (*times)[b] = {ms_between(called, locked), ms_between(locked, mixed)};
        due += period;
    }
    done->store(1, std::memory_order_release);
}

std::string game_dir(void) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tumble-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return "";
        std::string d = tmpl;
        std::string samples = d + "/samples";
        if (mkdir(samples.c_str(), 0755) != 0 || !bench_write_wav(samples + "/long.wav", LONG_SECONDS)) return "";
        dir = d;
    }
    return dir;
}

}  // namespace

void bench_deadline(benchmark::State& state) {
    std::string game = game_dir();
    if (game.empty()) {
        state.SkipWithError("cannot write the game directory");
        return;
    }
    std::string project = game + "/pattern.txt";
    engine_setup(game.c_str());
    engine_midi_out = nullptr;
    engine_input = nullptr;
    // The demonstration beat playing through the dearest kind of effect and the
    // reverb, so the mix does its most.
    eng.fx = 21;
    eng.fx_x = FX_STICK_X;
    eng.fx_y = FX_STICK_Y;
    eng.space = 0.5f;
    engine_toggle_play();

    std::vector<double> mix, whole;
    for (auto _ : state) {
        std::vector<BufferTime> times(RUN_BUFFERS);
        std::atomic<int> done{0};
        std::thread device(play, &times, &done);
        int pad = 0;
        Clock::time_point next_file = Clock::now();
        int loads = 0;
        while (!done.load(std::memory_order_acquire)) {
            // A pad pressed and released, as fast as a drummer's fingers go.
            press(SLOT_BTN[pad % 8]);
            release(SLOT_BTN[pad % 8]);
            pad++;
            if (Clock::now() >= next_file) {
                engine_set_sample(3 + loads % 4, "long.wav");
                engine_save(project.c_str());
                loads++;
                next_file += std::chrono::milliseconds(static_cast<int>(FILE_WORK_EVERY * DEADLINE_MS));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        device.join();
        for (const BufferTime& t : times) {
            mix.push_back(t.mix_ms);
            whole.push_back(t.wait_ms + t.mix_ms);
        }
    }
    engine_lock();
    if (eng.playing) engine_toggle_play();
    engine_unlock();

    auto over_half = [](const std::vector<double>& v) {
        long n = std::count_if(v.begin(), v.end(), [](double ms) { return ms > DEADLINE_MS / 2; });
        return v.empty() ? 0.0 : 100.0 * n / v.size();
    };
    state.counters["worst_ms"] = mix.empty() ? 0 : *std::max_element(mix.begin(), mix.end());
    state.counters["over_half"] = over_half(mix);
    state.counters["worst_wait_ms"] = whole.empty() ? 0 : *std::max_element(whole.begin(), whole.end());
    state.counters["over_half_wait"] = over_half(whole);
    state.counters["deadline_ms"] = DEADLINE_MS;
}
