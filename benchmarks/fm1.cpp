// fm1.cpp — what one fm1_send costs the audio callback, which calls it for every
// clock byte and FM-1 track note: with no FM-1 (a load and a compare) and with
// the FM-1 plugged in (one non-blocking write to its device), the device here
// being a pseudo-terminal whose far end is read as fast as the bytes come. And
// what one clock costs through the MIDI sender's queues, to the FM-1 alone and
// to the FM-1 and the four MIDI ports.
#include <poll.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench.h"
#include "engine/internal.h"
#include "fm1/fm1.h"
#include "virtual_fm1_device.h"

namespace {

const uint8_t CLOCK = 0xF8;  // the byte the callback sends most: 24 a beat

struct Folder {
    char path[256] = "";
    ~Folder() {
        if (!path[0]) return;
        char cards[300];
        std::snprintf(cards, sizeof cards, "%s/cards", path);
        std::remove(cards);
        std::snprintf(cards, sizeof cards, "%s/snd", path);
        rmdir(cards);
        rmdir(path);
    }
};

// The link reads its paths once, so one folder serves every run.
const char* bench_dir(void) {
    static Folder f;
    if (f.path[0]) return f.path;
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(f.path, sizeof f.path, "%s/tumble-bench-fm1-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(f.path)) {
        f.path[0] = '\0';
        return nullptr;
    }
    VirtualFm1 probe;
    std::snprintf(probe.dir, sizeof probe.dir, "%s", f.path);
    char cards[512], snd[512];
    vfm1_cards_file(&probe, cards, sizeof cards);
    vfm1_snd_dir(&probe, snd, sizeof snd);
    setenv("TUMBLE_ASOUND_CARDS", cards, 1);
    setenv("TUMBLE_SND_DIR", snd, 1);
    return f.path;
}

// The ports' devices: each takes every byte (no device, or one that reads as
// fast as it is written), or slot 1 takes none, so the sender holds its bytes up
// and sorts out its stale clocks at every clock.
int port_takes_all(int, const uint8_t*, int count) { return count; }
int port_1_refuses(int slot, const uint8_t*, int count) { return slot == 1 ? 0 : count; }

void measure_sends(benchmark::State& state) {
    long before = heap_calls();
    for (auto _ : state) {
        heap_watch(1);
        fm1_send(&CLOCK, 1);
        heap_watch(0);
    }
    check_heap(state, "fm1_send", heap_calls() - before);
}

}  // namespace

void bench_fm1_send_unplugged(benchmark::State& state) {
    if (fm1_connected()) {
        state.SkipWithError("an FM-1 is connected");
        return;
    }
    measure_sends(state);
}

void bench_fm1_send_pty(benchmark::State& state) {
    const char* dir = bench_dir();
    VirtualFm1 fm1;
    if (!dir || !vfm1_plug(&fm1, dir, 1)) {
        state.SkipWithError("no pseudo-terminal for the FM-1");
        return;
    }
    // Past 1.5 s from start-up the link searches at once.
    fm1_start(nullptr);
    uint32_t until = SDL_GetTicks() + 4000;
    while (!fm1_connected() && SDL_GetTicks() < until) SDL_Delay(5);
    if (!fm1_connected()) {
        fm1_stop();
        vfm1_unplug(&fm1);
        state.SkipWithError("the link did not find the FM-1");
        return;
    }
    // The FM-1's side reads all it is sent, so every write finds room. ppoll: the
    // user interface linked in here owns a global named `poll`.
    std::atomic<int> draining{1};
    std::thread drain([&] {
        uint8_t buf[4096];
        while (draining.load()) {
            pollfd p{fm1.master, POLLIN, 0};
            timespec wait{0, 10000000};
            if (ppoll(&p, 1, &wait, nullptr) > 0) vfm1_take(&fm1, buf, sizeof buf);
        }
    });
    measure_sends(state);
    draining = 0;
    drain.join();
    fm1_stop();
    vfm1_unplug(&fm1);
}

void bench_midi_sender_clock(benchmark::State& state, int ports) {
    engine_setup(nullptr);
    engine_midi_out = fm1_send;  // as the program sets it; no FM-1 here
    engine_port_out = ports == 0 ? nullptr : ports == 1 ? port_takes_all : port_1_refuses;
    // Queued as while the sender thread runs; with no frame map every clock is
    // due at once, so one midi_send_due writes it.
    midi_queue_on(1);
    timing_reset();
    const double now = 1.0;
    long before = heap_calls();
    for (auto _ : state) {
        heap_watch(1);
        midi_out(&CLOCK, 1);
        benchmark::DoNotOptimize(midi_send_due(now));
        heap_watch(0);
    }
    check_heap(state, "the MIDI sender", heap_calls() - before);
    midi_queue_on(0);
    engine_port_out = nullptr;
    engine_midi_out = nullptr;
}
