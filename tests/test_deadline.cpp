// test_deadline.cpp — the audio callback running on its own thread while the user
// interface works: pads pressed, a long WAV file loaded onto a pad and the project
// saved, all at once, as on stage. The mix must go on (every buffer rendered, the
// beat audible), no hold of the lock by the user's side may cost more than a few
// buffers' mixing, the engine record must stay whole, and the saved project must
// load back as it was. The longest buffer in wall time is printed for a person
// to read; ./bench measures it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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

// Time spent working by the calling thread alone: a thread waiting for the
// processor or for the lock does not add to it, so a loaded machine leaves it
// as it is.
double thread_cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The work each hold of the lock through engine_lock did, on whichever thread
// held it. The device's callback takes the mutex itself and is not counted.
thread_local double hold_from = 0;
std::mutex holds_lock;
double longest_hold_ms = 0;
void watch_hold(int taken) {
    if (taken) {
        hold_from = thread_cpu_ms();
        return;
    }
    double ms = thread_cpu_ms() - hold_from;
    std::lock_guard<std::mutex> keep(holds_lock);
    longest_hold_ms = std::max(longest_hold_ms, ms);
}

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
    longest_hold_ms = 0;
    engine_lock_watch = watch_hold;

    // The device asks for buffers as fast as they come, until the user is done
    // and at least BUFFERS have played.
    std::atomic<int> user_done{0};
    int loud = 0;
    std::vector<double> ms, mix_ms;
    std::thread device([&] {
        std::vector<uint8_t> stream(BUFFER * 4);
        while (!user_done.load(std::memory_order_acquire) || static_cast<int>(ms.size()) < BUFFERS) {
            auto t0 = std::chrono::steady_clock::now();
            double work_from = thread_cpu_ms();
            callback(nullptr, stream.data(), static_cast<int>(stream.size()));
            mix_ms.push_back(thread_cpu_ms() - work_from);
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
    engine_lock_watch = nullptr;

    EXPECT_EQ(loads, PRESSES / 16);
    EXPECT_EQ(saves, PRESSES / 16);
    // The demonstration beat plays throughout: its tails fill nearly every buffer.
    EXPECT_GT(loud, static_cast<int>(ms.size()) * 9 / 10);
    // The deadline: the device waits for the lock only while the user's side
    // holds it, so what a hold costs decides whether a buffer is late. Taken to
    // put a sound in place or to render a project's text, a hold costs about one
    // buffer's mixing; reading the 20 s file or converting it under the lock
    // costs a hundred and more, so twenty leaves room for a hold's own spread
    // and none for such a fault. Both are counted in their own threads' working
    // time, which a loaded machine leaves alone and a slow machine or a
    // sanitizer's build lengthens alike.
    std::nth_element(mix_ms.begin(), mix_ms.begin() + mix_ms.size() / 2, mix_ms.end());
    double mix_median_ms = mix_ms[mix_ms.size() / 2];
    EXPECT_LT(longest_hold_ms, 20 * mix_median_ms) << "a buffer mixes in " << mix_median_ms << " ms";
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
    std::printf("longest buffer: %.3f ms of %.1f ms (%zu buffers, %d loads, %d saves); work of the longest hold "
                "%.3f ms, of a buffer's mix %.3f ms\n",
                *std::max_element(ms.begin(), ms.end()), 1000.0 * BUFFER / RATE, ms.size(), loads, saves,
                longest_hold_ms, mix_median_ms);
}
