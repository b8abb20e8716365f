// test_stream.cpp — the beat in the stream the device gets, against SDL's disk
// driver in real time: it writes every frame it is given to a file and asks
// for the next buffer a buffer's length after the last, however late that one
// came. Beside it a busy loop on each core, and in one case the audio thread
// held up by the engine lock now and then, so callbacks come late, in runs.
// Late callbacks move when a frame is heard, never the frames: a click every
// eight steps at 120 BPM is exactly 44100 frames from the one before, always.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"

namespace {

constexpr int CLICK_FRAMES = 40;
constexpr long INTERVAL = 44100;  // eight steps at 120 BPM: four beats of 22050 frames

// The starts of the clicks in a raw S16LE stereo file: a frame well above
// silence after at least a thousand silent ones, on the right channel (the
// left may carry sync pulses).
std::vector<long> click_starts(const std::string& path) {
    std::vector<long> starts;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return starts;
    int16_t frame[2];
    long at = 0, quiet = 0;
    while (std::fread(frame, sizeof frame, 1, f) == 1) {
        int v = frame[1] < 0 ? -frame[1] : frame[1];
        if (v > 2000 && quiet >= 1000) starts.push_back(at);
        quiet = v < 200 ? quiet + 1 : 0;
        at++;
    }
    std::fclose(f);
    return starts;
}

// Every pad empty but the first, a short click, on steps 1 and 9 of one bar.
void click_every_eight_steps(void) {
    for (int p = 0; p < N_PADS; p++) empty_pad(p);
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
    Pad& pad = eng.pads[0];
    pad.data = static_cast<float*>(std::malloc(sizeof(float) * CLICK_FRAMES));
    for (int i = 0; i < CLICK_FRAMES; i++) pad.data[i] = 0.8f;
    pad.len = CLICK_FRAMES;
    pad_default_settings(pad);
    eng.work.grid[0][0] = eng.work.grid[0][8] = 1;
    eng.bpm = 120;
    eng.swing = 50;
}

struct Case {
    const char* what;
    bool hold_ups;  // the engine lock taken for 60 ms once a second
};

TEST(DiskStream, ClicksEightStepsApartAreExactlyTheirFramesApartWhenCallbacksComeLate) {
    const Case cases[] = {
        {"beside a busy loop on each core", false},
        {"and the audio thread held up 60 ms once a second", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char raw[96];
        std::snprintf(raw, sizeof raw, "%s/stream-%d.raw", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp",
                      static_cast<int>(getpid()));
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw, 1);
        unsetenv("SDL_DISKAUDIODELAY");  // a buffer's length between callbacks: real time
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        engine_init(nullptr);
        ASSERT_NE(engine_output_id(), 0) << "no audio device";

        std::atomic<bool> running{true};
        std::vector<std::thread> load;
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; i++)
            load.emplace_back([&running] {
                volatile unsigned long spin = 0;
                while (running.load(std::memory_order_relaxed)) spin = spin + 1;
            });
        if (c.hold_ups)
            load.emplace_back([&running] {
                while (running.load()) {
                    SDL_Delay(1000);
                    engine_lock();
                    SDL_Delay(60);
                    engine_unlock();
                }
            });

        engine_lock();
        click_every_eight_steps();
        engine_toggle_play();
        engine_unlock();
        SDL_Delay(8000);  // the run itself: eight bars or so, not a measurement
        engine_close_output();
        running = false;
        for (std::thread& t : load) t.join();
        SDL_Quit();

        std::vector<long> starts = click_starts(raw);
        std::remove(raw);
        ASSERT_GE(starts.size(), 4u) << "the device took too few frames on this machine";
        for (size_t i = 1; i < starts.size(); i++) EXPECT_EQ(starts[i] - starts[i - 1], INTERVAL) << "click " << i;
    }
}

}  // namespace
