// test_frames.cpp — the program's own main loop (shell_start, shell_frame) under
// SDL's dummy video and audio, whose presents never wait for a display: frames
// still come at the display's rate, and a frame is presented only when the
// screen changed or the window lost its pixels. Run inside the tests' sandbox
// (isolated.sh: no network), with the bridge looked for on loopback besides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "main/ui.h"

namespace {

std::string dir;

class ShellFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tumble-frames-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        FILE* cards = std::fopen((dir + "/cards").c_str(), "w");  // no sound card names the FM-1
        ASSERT_NE(cards, nullptr);
        std::fclose(cards);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("TUMBLE_BRIDGE", "127.0.0.1:5999", 1);
        setenv("TUMBLE_ASOUND_CARDS", (dir + "/cards").c_str(), 1);
        setenv("TUMBLE_SND_DIR", (dir + "/snd").c_str(), 1);
        setenv("TUMBLE_SYSTEM_JSON", (dir + "/none.json").c_str(), 1);
        setenv("TUMBLE_BATTERY_DIR", (dir + "/none").c_str(), 1);
        std::string game = dir + "/game";
        char name[] = "frames_tests";
        char* argv[] = {name, game.data(), nullptr};
        ASSERT_EQ(shell_start(2, argv), 0);
        ASSERT_NE(win, nullptr);
    }
    static void TearDownTestSuite() {
        shell_stop();
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }

    // Frames until one is not presented (the start's toasts and flashes over);
    // 0 when the screen never settled.
    static int settle(void) {
        for (int i = 0; i < 600; i++)
            if (!shell_frame()) return 1;
        return 0;
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The dummy video's presents come back at once: without pacing of its own the
// loop ran at over 500 frames a second, and every frame-counted time (toasts,
// flashes, the volume overlay) was that many times short. The bound leaves
// room for any stall of a loaded machine; the fault it catches is nine times over.
TEST_F(ShellFrames, ComeAtTheDisplaysRate) {
    SDL_DisplayMode mode;
    int hz = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(win), &mode) == 0 && mode.refresh_rate > 0
                 ? mode.refresh_rate
                 : 60;
    shell_frame();
    int frames = 0;
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < 2.0) {
        shell_frame();
        frames++;
    }
    double elapsed = seconds_since(start);
    EXPECT_LE(frames, 1.5 * hz * elapsed) << frames << " frames in " << elapsed << " s";
    EXPECT_GE(frames, 10) << "the loop hardly ran";
}

TEST_F(ShellFrames, OnlyAChangedOrLostScreenIsPresented) {
    auto window_event = [](Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(win);
        SDL_PushEvent(&e);
    };
    auto event = [](Uint32 type) {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    };
    const struct {
        const char* name;
        std::function<void()> between;
        int presented;
    } cases[] = {
        {"nothing", [] {}, 0},
        {"the window exposed", [&] { window_event(SDL_WINDOWEVENT_EXPOSED); }, 1},
        {"the window resized", [&] { window_event(SDL_WINDOWEVENT_SIZE_CHANGED); }, 1},
        {"the render targets reset", [&] { event(SDL_RENDER_TARGETS_RESET); }, 1},
        {"the render device reset", [&] { event(SDL_RENDER_DEVICE_RESET); }, 1},
        {"the window moved", [&] { window_event(SDL_WINDOWEVENT_MOVED); }, 0},
        {"a toast", [] { say("SAVED"); }, 1},
        {"a pad hit", [] {
             engine_lock();
             eng.hit_age[6] = 0;
             engine_unlock();
         }, 1},
        {"the cursor on another pad", [] { selected = (selected + 1) % N_PADS; }, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settle()) << "the screen never stopped changing";
        EXPECT_EQ(shell_frame(), 0) << "the same screen twice";
        c.between();
        EXPECT_EQ(shell_frame(), c.presented) << c.name;
    }
}

}  // namespace
