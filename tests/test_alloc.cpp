// test_alloc.cpp — the audio path never touches the heap. This binary replaces
// malloc and friends for the whole process and counts the calls made while the
// mixer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "engine/internal.h"
#include "temp_tree.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

static std::atomic<bool> counting{false};
static std::atomic<long> allocations{0};

static void note(void) {
    if (counting.load(std::memory_order_relaxed)) allocations++;
}

extern "C" {
void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
    note();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    note();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    note();
    *out = __libc_memalign(align, n);
    return *out ? 0 : 12;
}
}

namespace {

float fake_input(void) { return 0.1f; }
int drop_midi(const uint8_t*, int count) { return count; }

TEST(Alloc, MixingABusyPatternThroughEveryEffectNeverAllocates) {
    engine_setup(nullptr);
    engine_midi_out = drop_midi;
    engine_input = fake_input;
    eng.bpm = 240;  // many steps per buffer
    eng.metro = 1;
    eng.po_sync = 2;
    eng.space = 0.5f;
    eng.song_mode = 1;
    eng.song_len = 3;
    eng.song[1] = 4;
    eng.song[2] = 6;
    eng.pads[3].reverse = 1;
    eng.pads[5].pitch = 12;
    for (int t = 0; t < N_PADS; t++) eng.work.grid[t][t] = 1;
    // Steps with detail: ratchets and nudges put hits in waiting.
    for (int t = 0; t < N_PADS; t++)
        step_detail_make(&eng.work.detail[t][t], 20 + 7 * t, 70, 1, 1 + t % 3, 1 + t % 4, t - 8, t % 5 - 2);
    // The FM-1 track plays to the FM-1 and, later, to a pad in tune.
    for (int s = 0; s < 16; s += 3) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(48 + s), 100, 2};
    for (KeyVoice& k : kv) k = KeyVoice{0, 0.5, 1, 1, 1, 0, 60, 8, 1, 0};
    preview = eng.pads[12];  // borrowed, never freed through the preview
    voice[16] = PadVoice{0, 1, 0, 0, 0};
    engine_set_bars(2);

    engine_lock();
    engine_toggle_play();
    engine_unlock();
    alignas(4) uint8_t buffer[512 * 4];
    counting = true;
    for (int b = 0; b < 2000; b++) {
        callback(nullptr, buffer, sizeof buffer);
        // Between buffers, as the user interface would: re-fires, queues, brake.
        if (b % 7 == 0) engine_hit(b % 16);
        if (b % 50 == 0) engine_queue_pattern((b / 50) % 8);
        eng.brake = b % 300 < 100 ? 0.6f : 0.0f;
        if (b == 1000) eng.roll_pad = 2;
        if (b == 700) engine_fm_set_dest(9);
        // Every effect, each for a few buffers, at a corner of the stick.
        eng.fx = (b / 20) % N_FX;
        eng.fx_x = b % 40 < 20 ? 1.0f : 0.0f;
        eng.fx_y = (b % 3) * 0.5f;
    }
    counting = false;
    preview = Pad{};
    EXPECT_GT(engine_loop_count(), 10);  // many wraps and pattern switches happened
    EXPECT_EQ(allocations.load(), 0);
}

// The MIDI file's pass notes every hit and FM-1 note as it fires, into a log
// made before: its slices make no heap call (the file is made after the last).
TEST(Alloc, TheMidiFilesPassNotesItsHitsWithoutAllocating) {
    engine_setup(nullptr);
    eng.bpm = 240;
    for (int t = 0; t < N_PADS; t++)
        for (int s = t % 3; s < 16; s += 3) {
            eng.work.grid[t][s] = 1;
            step_detail_make(&eng.work.detail[t][s], 30 + 5 * t, 80, 1, 1 + s % 2, 1 + (t + s) % 4, s % 7 - 3, 0);
        }
    for (int s = 0; s < 16; s += 2) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(50 + s), 90, 3};
    engine_set_bars(4);
    std::string file = temp_dir() + "/song.mid";
    ASSERT_EQ(engine_midi_begin(file.c_str()), 1);
    int slices = 0;
    for (;;) {
        counting = true;
        int r = engine_midi_step();
        counting = false;
        if (r != 1) {
            ASSERT_EQ(r, 0);
            allocations = 0;  // the last slice makes the file's bytes, after the mixing
            break;
        }
        ASSERT_EQ(allocations.load(), 0) << "slice " << slices;
        slices++;
    }
    EXPECT_GT(slices, 5);
}

// Every pad shaped (envelope, each filter, the LFO on each target), every set
// step locked, keyed voices on a shaped pad and a live sound recording locks:
// no heap call either.
TEST(Alloc, ShapedSoundsLocksAndLiveLocksNeverAllocate) {
    engine_setup(nullptr);
    engine_midi_out = drop_midi;
    engine_input = nullptr;
    eng.bpm = 240;
    for (int p = 0; p < N_PADS; p++) {
        ASSERT_TRUE(sound_make(&eng.pads[p].sound, p % 3, p % 4 ? 30 * p : SOUND_HOLD_ENDLESS, 50 + 40 * p, p % 4,
                               20 + 7 * p, 6 * p, 10 * (p % 5) - 20, p % N_LFO_SHAPES, 24 + 50 * p, p % N_LFO_TARGETS,
                               5 * p, p % 2));
        for (int s = p % 3; s < 16; s += 3) {
            eng.work.grid[p][s] = 1;
            StepDetail& d = eng.work.detail[p][s];
            step_detail_make(&d, 90, 100, 1, 1, 1 + s % 4, s % 5 - 2, 0);
            d.locks = static_cast<uint8_t>((1 << N_LOCKS) - 1);
            d.lk_filter = static_cast<uint8_t>(s % N_FILTERS);
            d.lk_cutoff = static_cast<uint8_t>(8 * s);
            d.lk_reso = static_cast<uint8_t>(6 * s);
            d.lk_decay = static_cast<uint16_t>(100 + 50 * s);
            d.lk_start = static_cast<uint16_t>(60 * s);
            d.lk_depth = static_cast<uint8_t>(6 * s);
        }
    }
    for (int s = 0; s < 16; s += 3) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(48 + s), 100, 2};
    engine_fm_set_dest(5);
    eng.rec_on = 1;
    engine_lock();
    engine_toggle_play();
    engine_unlock();
    PadSound live = eng.pads[4].sound;
    live.cutoff = -60;
    alignas(4) uint8_t buffer[512 * 4];
    counting = true;
    for (int b = 0; b < 600; b++) {
        callback(nullptr, buffer, sizeof buffer);
        if (b == 100) engine_sound_live(4, &live);
        if (b == 400) engine_sound_live(4, nullptr);
        if (b % 9 == 0) engine_hit(b % 16);
    }
    counting = false;
    EXPECT_GT(engine_sound_rec_run(), 0);
    EXPECT_EQ(allocations.load(), 0);
}

// The bridge's calls land between buffers: ticks with a wobble, starts, stops,
// a silence that starts a new run and a lost clock; the MIDI sender thread runs
// and must not allocate either.
TEST(Alloc, FollowingAnExternalClockNeverAllocates) {
    engine_setup(nullptr);
    engine_midi_out = drop_midi;
    engine_input = nullptr;
    for (int s = 0; s < 16; s += 3) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(48 + s), 100, 2};
    alignas(4) uint8_t buffer[512 * 4];
    const double buffer_ms = 512 * 1000.0 / RATE;
    double next_tick = 0;
    int k = 0;
    // As in the program: what the mixer makes goes through the sender's queue.
    ASSERT_TRUE(engine_midi_sender_start());
    counting = true;
    for (int b = 0; b < 4000; b++) {
        double end = (b + 1) * buffer_ms;
        engine_lock();
        while (next_tick < end) {
            engine_ext_tick(next_tick + (k % 7) * 0.5);
            k++;
            next_tick += 60000.0 / (120 + b / 400) / 24;
        }
        if (b % 500 == 10) engine_ext_start();
        if (b % 500 == 400) engine_ext_stop();
        if (b == 2000) next_tick += 1500;
        if (b == 3000) engine_ext_lost();
        engine_unlock();
        callback(nullptr, buffer, sizeof buffer);
    }
    counting = false;
    engine_midi_sender_stop();
    EXPECT_GT(eng.ext_bpm, 0);
    EXPECT_GT(engine_loop_count(), 4);
    EXPECT_EQ(allocations.load(), 0);
}

// The sender writing to the four MIDI ports as well, one of them taking
// nothing every other time it is asked, so bytes are held up and sorted out.
std::atomic<long> port_writes{0};
int fickle_port(int slot, const uint8_t*, int count) {
    long w = port_writes.fetch_add(1);
    return slot == 2 && w % 2 ? 0 : count;
}

TEST(Alloc, TheSenderServingTheMidiPortsNeverAllocates) {
    engine_setup(nullptr);
    engine_midi_out = drop_midi;
    engine_port_out = fickle_port;
    engine_input = nullptr;
    eng.bpm = 240;
    alignas(4) uint8_t buffer[512 * 4];
    ASSERT_TRUE(engine_midi_sender_start());
    counting = true;
    for (int b = 0; b < 3000; b++) {
        if (b % 300 == 0 || b % 300 == 200) {
            engine_lock();
            engine_toggle_play();
            engine_unlock();
        }
        callback(nullptr, buffer, sizeof buffer);
    }
    counting = false;
    engine_midi_sender_stop();
    engine_port_out = nullptr;
    EXPECT_GT(port_writes.load(), 20);  // at the least the flush at the stop, 32 bytes a write
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
