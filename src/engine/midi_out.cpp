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
//
// The other MIDI devices (the ports) get the real-time bytes alone: clock,
// start, continue and stop, at the same times as the FM-1. They have a queue of
// their own, served by the same thread at each byte's time whatever the FM-1
// does, and each port holds up its own bytes: one that takes nothing holds up
// neither the FM-1 nor the other ports, and is handled like the FM-1 (a clock
// that could not leave within 50 ms of its time is dropped, start, stop and
// continue wait, in order).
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
// The ports' real-time bytes: at most 96 clocks a second (240 BPM), so a
// second's worth and more in flight.
constexpr uint32_t BEAT_QUEUE_LEN = 1024;
// What one port holds up: the clocks of the last 50 ms (five at 240 BPM), and
// the starts and stops pressed while it takes nothing.
constexpr int PORT_HELD_LEN = 32;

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

struct Beat {
    int64_t frame;
    uint8_t byte;
};

Beat beats[BEAT_QUEUE_LEN];
std::atomic<uint32_t> beat_head{0};  // producers only
std::atomic<uint32_t> beat_tail{0};  // the sender only
// The sender's own (or, stopped, the lock holder's): each port's held-up bytes.
struct Port {
    Beat held[PORT_HELD_LEN];
    int n;
};
Port ports[MIDI_PORTS];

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

void push_beat(uint8_t b) {
    uint32_t h = beat_head.load(std::memory_order_relaxed);
    if (h - beat_tail.load(std::memory_order_acquire) >= BEAT_QUEUE_LEN) return;  // full: dropped
    beats[h % BEAT_QUEUE_LEN] = Beat{mix_frame, b};
    beat_head.store(h + 1, std::memory_order_release);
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
        if (head.load(std::memory_order_acquire) != tail.load(std::memory_order_relaxed) ||
            beat_head.load(std::memory_order_acquire) != beat_tail.load(std::memory_order_relaxed)) {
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
    if (!midi_status_byte(status) || status >= MIDI_SYSEX) return 1;
    return 1 + midi_data_len(status);
}

// Whether a message may leave, `stale` when it could not leave in time.
int may_leave(const uint8_t* m, int len, int stale) {
    if (m[0] == MIDI_CLOCK) return !stale;
    if (len != 3) return 1;
    int kind = midi_kind(m[0]);
    uint8_t& dropped = dropped_on[m[0] & 15][m[1] & 127];
    if (kind == MIDI_NOTE_ON && m[2] > 0) {
        dropped = static_cast<uint8_t>(stale);
        return !stale;
    }
    if (kind == MIDI_NOTE_OFF || kind == MIDI_NOTE_ON) {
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

// The FM-1's queue: what midi_send_due does for it.
double fm1_send_due(double now) {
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

// Takes out of what a port holds up the clocks that could not leave within
// STALE_S of their time (none when flushing, `now` < 0).
void port_sort_out(Port& port, double now) {
    if (now < 0) return;
    int kept = 0;
    for (int i = 0; i < port.n; i++) {
        const Beat& b = port.held[i];
        double due;
        int stale = b.byte == MIDI_CLOCK &&
                    !(timing_heard_at(static_cast<double>(b.frame), &due) && now - due <= STALE_S);
        if (!stale) port.held[kept++] = b;
    }
    port.n = kept;
}

// Puts a byte behind what `port` holds up. Full, it first lets go of the
// clocks that are past saving; still full, the byte is dropped.
void port_hold(Port& port, Beat b, double now) {
    if (port.n == PORT_HELD_LEN) port_sort_out(port, now);
    if (port.n < PORT_HELD_LEN) port.held[port.n++] = b;
}

// Writes what port `p` holds up, oldest first, in one write; 1 once it holds
// nothing.
int port_flush(int p, double now) {
    Port& port = ports[p];
    port_sort_out(port, now);
    if (port.n == 0) return 1;
    uint8_t bytes[PORT_HELD_LEN];
    for (int i = 0; i < port.n; i++) bytes[i] = port.held[i].byte;
    int took = engine_port_out(p, bytes, port.n);
    if (took <= 0) return 0;
    if (took > port.n) took = port.n;
    std::memmove(port.held, port.held + took, sizeof(Beat) * static_cast<size_t>(port.n - took));
    port.n -= took;
    return port.n == 0;
}

// Gives port `p` the bytes that are due now (`n` of them, maybe none); 0 while
// it holds some up. A port that holds nothing gets them in one write straight
// from `bytes`, so one that takes everything (no device) costs a call.
int port_send(int p, const Beat* due, const uint8_t* bytes, int n, double now) {
    Port& port = ports[p];
    if (port.n == 0) {
        if (n == 0) return 1;
        int took = engine_port_out(p, bytes, n);
        if (took >= n) return 1;
        for (int i = took > 0 ? took : 0; i < n; i++) port_hold(port, due[i], now);
        return 0;  // tried just now: the retry comes later
    }
    for (int i = 0; i < n; i++) port_hold(port, due[i], now);
    return port_flush(p, now);
}

// The ports' queue: what midi_send_due does for them. Every byte leaves the
// queue at its time, whether or not a port takes it.
double ports_send_due(double now) {
    double next = -1;
    int waiting = 0;
    for (;;) {
        Beat due[PORT_HELD_LEN];
        uint8_t bytes[PORT_HELD_LEN];
        int n = 0;
        for (; n < PORT_HELD_LEN; n++) {
            uint32_t t = beat_tail.load(std::memory_order_relaxed);
            if (t == beat_head.load(std::memory_order_acquire)) break;
            const Beat& b = beats[t % BEAT_QUEUE_LEN];
            double at;
            int known = now >= 0 && timing_heard_at(static_cast<double>(b.frame), &at);
            if (known && at > now && at < now + FURTHEST_AHEAD_S) {
                next = at;
                break;
            }
            due[n] = b;
            bytes[n] = b.byte;
            beat_tail.store(t + 1, std::memory_order_release);
        }
        waiting = 0;
        if (engine_port_out)
            for (int p = 0; p < MIDI_PORTS; p++) waiting |= !port_send(p, due, bytes, n, now);
        if (n < PORT_HELD_LEN) break;
    }
    if (now < 0) {
        // Flushing at a stop, a port that takes nothing gets nothing more.
        for (Port& port : ports) port.n = 0;
        return -1;
    }
    if (waiting && (next < 0 || now + RETRY_S < next)) next = now + RETRY_S;
    return next;
}

}  // namespace

static int silenced = 0;

void midi_out_silence(int on) { silenced = on; }

// The real-time bytes of a message, for the ports.
static void ports_out(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; i++) {
        if (!midi_beat_byte(bytes[i])) continue;
        if (queueing.load(std::memory_order_relaxed)) {
            push_beat(bytes[i]);
        } else {
            for (int p = 0; p < MIDI_PORTS; p++) engine_port_out(p, bytes + i, 1);
        }
    }
}

void midi_out(const uint8_t* bytes, int n) {
    if (n <= 0 || silenced) return;
    if (engine_midi_out) {
        if (!queueing.load(std::memory_order_relaxed))
            engine_midi_out(bytes, n);
        else
            for (int at = 0; at < n; at += 3) push(bytes + at, n - at < 3 ? n - at : 3);
    }
    if (engine_port_out) ports_out(bytes, n);
}

double midi_send_due(double now) {
    double fm1 = fm1_send_due(now);
    double ports = ports_send_due(now);
    if (fm1 < 0) return ports;
    return ports < 0 || fm1 < ports ? fm1 : ports;
}

void midi_queue_on(int on) {
    head.store(0);
    tail.store(0);
    held_n = 0;
    std::memset(dropped_on, 0, sizeof dropped_on);
    beat_head.store(0);
    beat_tail.store(0);
    for (Port& port : ports) port.n = 0;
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
