// test_deadline.cpp — the audio callback running on its own thread while the user
// interface works: pads pressed, a long WAV file loaded onto a pad and the project
// saved, all at once, as on stage. The mix must go on (every buffer rendered, the
// beat audible), the engine record must stay whole, and the saved project must
// load back as it was. The longest buffer is printed for a person to read; the
// deadline itself is measured by ./bench, not asserted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "main/ui.h"
#include "fixture.h"
#include "temp_tree.h"

namespace {

constexpr int BUFFER = 512;
constexpr int BUFFERS = 400;   // 4.6 s of audio at the least
constexpr int PRESSES = 64;    // a load and a save every 16
constexpr int LONG_FRAMES = 20 * RATE;

void expect_record_whole(void) {
    EXPECT_TRUE(eng.work.len == 16 || eng.work.len == 32 || eng.work.len == 48 || eng.work.len == 64);
    EXPECT_LT(eng.step, eng.work.len);
    EXPECT_TRUE(eng.queued == -1 || (eng.queued >= 0 && eng.queued < N_PATTERNS && eng.queued != eng.current));
    for (const Pad& p : eng.pads) {
        EXPECT_NE(std::memchr(p.name, 0, sizeof p.name), nullptr);
        EXPECT_TRUE(std::isfinite(p.start) && std::isfinite(p.end) && std::isfinite(p.vol));
    }
    for (const char* s : eng.sample) EXPECT_NE(std::memchr(s, 0, sizeof eng.sample[0]), nullptr);
}

}  // namespace

TEST(Deadline, TheMixGoesOnWhileTheUserPressesLoadsAndSaves) {
    TempTree game;
    game.dir("samples");
    game.wav("samples/long.wav", LONG_FRAMES);
    engine_setup(game.root().c_str());
    engine_midi_out = nullptr;
    engine_input = nullptr;
    engine_lock();
    eng.fx = 21;
    eng.space = 0.5f;
    engine_toggle_play();
    engine_unlock();

    // The device asks for buffers as fast as they come, until the user is done
    // and at least BUFFERS have played.
    std::atomic<int> user_done{0};
    int loud = 0;
    std::vector<double> ms;
    std::thread device([&] {
        std::vector<uint8_t> stream(BUFFER * 4);
        while (!user_done.load(std::memory_order_acquire) || static_cast<int>(ms.size()) < BUFFERS) {
            auto t0 = std::chrono::steady_clock::now();
            callback(nullptr, stream.data(), static_cast<int>(stream.size()));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            const int16_t* s = reinterpret_cast<const int16_t*>(stream.data());
            if (std::any_of(s, s + BUFFER * 2, [](int16_t x) { return x != 0; })) loud++;
        }
    });

    int loads = 0, saves = 0;
    std::string project = game.at("pattern.txt");
    for (int presses = 1; presses <= PRESSES; presses++) {
        int b = SLOT_BTN[presses % 8];
        press(b);
        release(b);
        if (presses % 16 == 0) {
            // As the commands make them: without the lock, which each takes
            // only to put its result in place or to render the text.
            loads += engine_set_sample(4 + loads % 4, "long.wav");
            saves += engine_save(project.c_str());
        }
        std::this_thread::yield();
    }
    user_done.store(1, std::memory_order_release);
    device.join();

    EXPECT_EQ(loads, PRESSES / 16);
    EXPECT_EQ(saves, PRESSES / 16);
    // The demonstration beat plays throughout: a silent stretch would be a stall.
    EXPECT_GT(loud, static_cast<int>(ms.size()) * 9 / 10);
    engine_lock();
    EXPECT_EQ(eng.pads[4].len, LONG_FRAMES);
    expect_record_whole();
    engine_unlock();

    std::string before = project_text_now();
    engine_lock();
    if (eng.playing) engine_toggle_play();
    engine_unlock();
    ASSERT_EQ(engine_save(project.c_str()), 1);
    engine_new(1);
    ASSERT_EQ(engine_load(project.c_str()), 1);
    std::string after = project_text_now();
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(after, before);
    std::printf("longest buffer: %.3f ms of %.1f ms (%zu buffers, %d loads, %d saves)\n",
                *std::max_element(ms.begin(), ms.end()), 1000.0 * BUFFER / RATE, ms.size(), loads, saves);
}
