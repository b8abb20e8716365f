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
//
// A message leaves however late the program, its threads or the machine made
// it: a clock held up goes out late and the ones after it on time, so the
// FM-1, which counts clocks, never falls a tick behind. Only a device that
// refuses bytes (its writes would block) loses something: while it does, a
// clock or note-on that could not leave within 50 ms of its time is dropped,
// since a burst of old beats when the device reads again is worse than a gap.
// Note-offs, start, stop and everything else wait for it, since a lost
// note-off hangs a note; a note-off whose note-on was dropped goes with it.
// What has waited past its time is sorted out of the queue at once, so the
// queue does not fill with clocks nobody will send.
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
constexpr double STALE_S = 0.05;
// A device that takes nothing is tried again this often.
constexpr double RETRY_S = 0.002;
// Messages held up by a device that takes nothing, after the clocks and
// note-ons were dropped from them: note-offs of the notes that got through,
// start, stop and the rest, a handful at a time.
constexpr int HELD_LEN = 256;

struct Entry {
    int64_t frame;
    uint8_t n;
    uint8_t part;  // 1 once some of its bytes went: the rest leave as they are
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
// The sender's own (or, stopped, the lock holder's).
Entry held[HELD_LEN];
int held_n = 0;
uint8_t dropped_on[16][128];  // a note-on was dropped: its note-off goes too

void push(const uint8_t* bytes, int n) {
    uint32_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= QUEUE_LEN) return;  // full: dropped
    Entry& e = queue[h % QUEUE_LEN];
    e.frame = mix_frame;
    e.n = static_cast<uint8_t>(n);
    e.part = 0;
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


// The length of the message that starts with `status`; 1 for what is not a
// status byte (running status, stray data), which is passed on as it is.
int message_len(uint8_t status) {
    if (status < 0x80 || status >= 0xF0) return 1;
    int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// Whether a message may leave, `stale` when it could not leave in time.
int may_leave(const uint8_t* m, int len, int stale) {
    if (m[0] == 0xF8) return !stale;
    if (len != 3) return 1;
    int kind = m[0] & 0xF0;
    uint8_t& dropped = dropped_on[m[0] & 15][m[1] & 127];
    if (kind == 0x90 && m[2] > 0) {
        dropped = static_cast<uint8_t>(stale);
        return !stale;
    }
    if (kind == 0x80 || kind == 0x90) {
        int goes = !dropped;
        dropped = 0;
        return goes;
    }
    return 1;
}

// Takes out of an entry what may not leave.
void sort_out(Entry* e, int stale) {
    if (e->part) return;
    uint8_t kept[3];
    int n = 0;
    for (int at = 0; at < e->n;) {
        int len = message_len(e->bytes[at]);
        if (len > e->n - at) len = e->n - at;
        if (may_leave(e->bytes + at, len, stale))
            for (int i = 0; i < len; i++) kept[n++] = e->bytes[at + i];
        at += len;
    }
    std::memcpy(e->bytes, kept, static_cast<size_t>(n));
    e->n = static_cast<uint8_t>(n);
}

// Writes an entry; 0 when the device did not take all of it, and what is left
// stays in the entry.
int write_entry(Entry* e) {
    if (e->n == 0) return 1;
    int took = engine_midi_out(e->bytes, e->n);
    if (took >= e->n) return 1;
    if (took > 0) {
        std::memmove(e->bytes, e->bytes + took, static_cast<size_t>(e->n - took));
        e->n = static_cast<uint8_t>(e->n - took);
        e->part = 1;
    }
    return 0;
}

// The held-up messages, oldest first; 0 while the device still takes nothing.
int send_held(void) {
    int sent = 0;
    while (sent < held_n && write_entry(&held[sent])) sent++;
    std::memmove(held, held + sent, sizeof(Entry) * static_cast<size_t>(held_n - sent));
    held_n -= sent;
    return held_n == 0;
}

// The device takes nothing now: every queued message past its time is sorted
// out and the rest of it put with the held-up ones, then a retry soon.
double device_busy(double now) {
    for (;;) {
        uint32_t t = tail.load(std::memory_order_relaxed);
        if (t == head.load(std::memory_order_acquire)) break;
        Entry& e = queue[t % QUEUE_LEN];
        double due;
        if (timing_heard_at(static_cast<double>(e.frame), &due) && now - due <= STALE_S) break;
        sort_out(&e, 1);
        if (e.n > 0 && held_n < HELD_LEN) held[held_n++] = e;
        tail.store(t + 1, std::memory_order_release);
    }
    return now + RETRY_S;
}

}  // namespace

int64_t mix_frame = 0;

static int silenced = 0;

void midi_out_silence(int on) { silenced = on; }

void midi_out(const uint8_t* bytes, int n) {
    if (!engine_midi_out || n <= 0 || silenced) return;
    if (!queueing.load(std::memory_order_relaxed)) {
        engine_midi_out(bytes, n);
        return;
    }
    for (int at = 0; at < n; at += 3) push(bytes + at, n - at < 3 ? n - at : 3);
}

double midi_send_due(double now) {
    for (;;) {
        if (!send_held()) return now < 0 ? -1 : device_busy(now);
        uint32_t t = tail.load(std::memory_order_relaxed);
        if (t == head.load(std::memory_order_acquire)) return -1;
        Entry& e = queue[t % QUEUE_LEN];
        double due;
        int known = now >= 0 && timing_heard_at(static_cast<double>(e.frame), &due);
        if (known && due > now && due < now + FURTHEST_AHEAD_S) return due;
        // The device took the last bytes it was given: late or not, this goes.
        sort_out(&e, 0);
        if (!write_entry(&e)) {
            // Flushing at a stop, a device that takes nothing gets nothing more.
            if (now < 0) return -1;
            if (held_n < HELD_LEN) held[held_n++] = e;
            tail.store(t + 1, std::memory_order_release);
            return device_busy(now);
        }
        tail.store(t + 1, std::memory_order_release);
    }
}

void midi_queue_on(int on) {
    head.store(0);
    tail.store(0);
    held_n = 0;
    std::memset(dropped_on, 0, sizeof dropped_on);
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
