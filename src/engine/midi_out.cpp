// midi_out.cpp — MIDI to the FM-1 when its frame is heard, not when it is mixed.
//
// The mixer computes a buffer's clock bytes and notes some 10 ms before the
// buffer sounds and all at once; written there, they would leave in bursts,
// early, with every irregularity of the callback. Instead each message goes into
// a queue with the frame it belongs to, and a sender thread sleeps until that
// frame's time on the frame map (timing.cpp) plus the output latency, then
// writes it.
//
// Producers are whichever threads change the engine (the audio thread, the user
// interface, the bridge's reader): they all hold the engine lock, which orders
// them, so the queue has one producer at a time and one consumer. A push never
// waits: a full queue drops the message. Messages leave in the order they were
// made, each once.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/internal.h"

namespace {

// Far more than the few dozen messages a second at the latency in flight: the
// queue only fills if the sender stops running altogether.
constexpr uint32_t QUEUE_LEN = 4096;
// A wake-up at least this often: a stop is noticed, and a due time that a
// rebuilt frame map moved is looked at again.
constexpr double LONGEST_SLEEP_S = 0.05;
constexpr uint32_t IDLE_WAIT_MS = 100;
// A message whose frame the map puts further ahead than this is not waited for:
// the map is wrong (a device that stopped mid-line), and late beats never.
constexpr double FURTHEST_AHEAD_S = 1.0;

struct Entry {
    int64_t frame;
    uint8_t n;
    uint8_t bytes[3];
};

Entry queue[QUEUE_LEN];
std::atomic<uint32_t> head{0};  // next entry to fill; producers only
std::atomic<uint32_t> tail{0};  // next entry to send; the sender only
std::atomic<int> queueing{0};   // 1 while a sender thread owns the output
std::atomic<int> running{0};
std::atomic<int> idle{0};       // the sender is about to wait for a push
SDL_sem* wake = nullptr;
SDL_Thread* thread = nullptr;

void push(const uint8_t* bytes, int n) {
    uint32_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= QUEUE_LEN) return;  // full: dropped
    Entry& e = queue[h % QUEUE_LEN];
    e.frame = mix_frame;
    e.n = static_cast<uint8_t>(n);
    std::memcpy(e.bytes, bytes, static_cast<size_t>(n));
    head.store(h + 1, std::memory_order_release);
    if (idle.exchange(0)) SDL_SemPost(wake);
}

void sleep_until(double t) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Real-time scheduling where the system grants it, so a busy user interface
// does not delay a clock byte; the normal policy otherwise.
void raise_priority(void) {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

int sender(void*) {
    raise_priority();
    while (running.load()) {
        double now = mono_seconds();
        double due = midi_send_due(now);
        if (due >= 0) {
            sleep_until(due < now + LONGEST_SLEEP_S ? due : now + LONGEST_SLEEP_S);
            continue;
        }
        // Nothing queued. Say so before looking once more, so a push that the
        // look misses sees the flag and wakes us.
        idle.store(1);
        if (head.load(std::memory_order_acquire) != tail.load(std::memory_order_relaxed)) {
            idle.store(0);
            continue;
        }
        SDL_SemWaitTimeout(wake, IDLE_WAIT_MS);
    }
    return 0;
}

}  // namespace

int64_t mix_frame = 0;

void midi_out(const uint8_t* bytes, int n) {
    if (!engine_midi_out || n <= 0) return;
    if (!queueing.load(std::memory_order_relaxed)) {
        engine_midi_out(bytes, n);
        return;
    }
    for (int at = 0; at < n; at += 3) push(bytes + at, n - at < 3 ? n - at : 3);
}

double midi_send_due(double now) {
    for (;;) {
        uint32_t t = tail.load(std::memory_order_relaxed);
        if (t == head.load(std::memory_order_acquire)) return -1;
        const Entry& e = queue[t % QUEUE_LEN];
        double due;
        if (now >= 0 && timing_heard_at(static_cast<double>(e.frame), &due) && due > now &&
            due < now + FURTHEST_AHEAD_S)
            return due;
        engine_midi_out(e.bytes, e.n);
        tail.store(t + 1, std::memory_order_release);
    }
}

void midi_queue_on(int on) {
    head.store(0);
    tail.store(0);
    queueing.store(on);
}

int engine_midi_sender_start(void) {
    if (thread) return 1;
    if (!wake) wake = SDL_CreateSemaphore(0);
    if (!wake) return 0;
    running.store(1);
    midi_queue_on(1);
    thread = SDL_CreateThread(sender, "midi", nullptr);
    if (!thread) {
        midi_queue_on(0);
        running.store(0);
        return 0;
    }
    return 1;
}

void engine_midi_sender_stop(void) {
    if (!thread) return;
    running.store(0);
    SDL_SemPost(wake);
    SDL_WaitThread(thread, nullptr);
    thread = nullptr;
    // Whatever is still queued (the stop byte of a quit) leaves now, in order;
    // from here on messages are written as they are made.
    engine_lock();
    midi_send_due(-1);
    midi_queue_on(0);
    engine_unlock();
}
