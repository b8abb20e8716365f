// timing.cpp — when a mixed frame is heard: a delay-locked loop over the audio
// callback's times gives a smooth line from frame numbers to the monotonic
// clock, and the output latency moves it on to the listener.
//
// The callback runs when the device wants more, so its times carry every hiccup
// of the scheduler, the sound server and the machine. The loop follows the
// device's real rate and offset over a second or so and lets single late or
// early callbacks pass with a tiny pull. The audio thread updates it under the
// engine lock; the MIDI sender reads a copy published through a sequence lock.
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

namespace {

// A callback comes when the device needs a buffer, or later: the thread was
// held up, or the sound server asked for two buffers at once. The line is
// therefore kept at the earliest callbacks, a lower envelope: a callback early
// against the line pulls it in full, a late one by LATE_FEED_S at most, so the
// line can still follow a device that slows down.
constexpr double LATE_FEED_S = 0.00025;
// Further off than this a callback is an outlier and moves nothing: a stall and
// the burst that catches up after it, the second of a pair, the buffers SDL
// fills ahead at start. A device that really moved shows otherwise: a run of
// late ones in a row (a starved device starting again later, another device
// opened after a silence), or early ones again and again within a few seconds
// (the line was started from a late callback). The line then starts again from
// the callback at hand. Only callbacks at the device's pace count towards a
// late run: those of the burst that catches up after a stall come one right
// after the other, each less late, and the line is right again once they end.
constexpr double OUTLIER_S = 0.003;
constexpr int LATE_RUN = 8;
constexpr int EARLY_COUNT = 8;
constexpr double EARLY_WINDOW_S = 3.0;
// Bandwidth of the loop: a second or two to learn a device's own rate after
// a start, then slow enough that jitter hardly moves the line.
constexpr double SETTLE_HZ = 3;
constexpr double STEADY_HZ = 0.5;
constexpr double SETTLE_S = 1.0;
// What the user's latency offset may add to the estimate.
constexpr double OFFSET_MIN_MS = -100;
constexpr double OFFSET_MAX_MS = 500;
// The output's buffer: what the card may ask for. 512 frames (11.6 ms) is the
// default that every handheld plays without a gap; a short one (64 or 128)
// takes most of that delay off a live hit, and costs a callback every 1.5 or
// 2.9 ms, which a busy handheld may not keep up with.
constexpr int BUFFER_CHOICES[] = {64, 128, 256, 512, 1024};
constexpr int BUFFER_DEFAULT = 512;
// A callback is late once it comes more than a buffer and this part of one
// after the one before. At the device's pace callbacks come within a small
// part of a buffer of their time (the frame map's pace test uses half too);
// the device and the sound server still hold frames beyond the buffer being
// filled, so up to half a buffer late is heard on time, and later than that
// has used up most of what they hold: the lateness that crackles.
constexpr double LATE_MARGIN = 0.5;

FrameMap map;
// The offset in use: the audio thread reads it for every publish, the main
// thread sets it when the output device changes.
std::atomic<double> offset_s{0};

// Where each offset comes from. TUMBLE_LATENCY_MS wins over the card's
// settings file; there, bt_latency_ms is for a bluetooth output and
// latency_ms for every other (and for bluetooth too without its own line).
struct Offsets {
    int env_given;
    double env_s;
    int file_given, bt_given;
    double file_s, bt_s;
    int output_bt;
};
Offsets offsets{};

// The buffer, as for the offsets: TUMBLE_BUFFER_FRAMES wins over the card's
// buffer_frames. Read and used on the main thread only (the output opens there).
struct Buffer {
    int env, file;  // 0: not given
};
Buffer buffer{};

// Late callbacks: counted on the audio thread, read by the main thread.
LateBuffers late{};
std::atomic<uint32_t> late_total{0};
std::atomic<int> late_restart{0};  // set by timing_late_restart, taken by the next callback
uint32_t late_reported = 0;        // the main thread's
double late_said_at = -1;

void choose_offset(void) {
    double s = 0;
    if (offsets.env_given) s = offsets.env_s;
    else if (offsets.output_bt && offsets.bt_given) s = offsets.bt_s;
    else if (offsets.file_given) s = offsets.file_s;
    offset_s.store(s, std::memory_order_relaxed);
}

// A whole number of milliseconds or a decimal one, within the bounds.
int parse_ms(const char* text, double* ms) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= OFFSET_MIN_MS && v <= OFFSET_MAX_MS)) return 0;
    *ms = v;
    return 1;
}

// One of BUFFER_CHOICES, in whole frames; 0 for anything else.
int parse_buffer(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    for (int c : BUFFER_CHOICES)
        if (v == c) return c;
    return 0;
}

void say_buffer_choices(const char* what, int line) {
    char where[48] = "";
    if (line) std::snprintf(where, sizeof where, "settings.txt line %d: ", line);
    std::fprintf(stderr, "audio: %s%s must be 64, 128, 256, 512 or 1024\n", where, what);
}

// What other threads read, in two copies: a publish writes the copy readers
// are not pointed at, then points them at it. A reader never waits for the
// audio thread (which may be preempted half way, by the very reader perhaps);
// it only reads again if two publishes passed during its read. Every field is
// atomic, so a torn read is detected rather than undefined.
struct Published {
    std::atomic<uint32_t> seq{0};  // odd while the copy is being written
    std::atomic<int> ok{0};
    std::atomic<int64_t> f0{0};
    std::atomic<double> t0{0};
    std::atomic<double> spf{0};  // seconds a frame
    std::atomic<double> latency{0};
};
Published copies[2];
std::atomic<uint32_t> generation{0};  // publishes so far; the readers' copy is generation % 2

void start_line(FrameMap* m, double t, int64_t first, int n) {
    m->n = n;
    m->f0 = first;
    m->t0 = t;
    m->period = static_cast<double>(n) / RATE;
    m->t1 = t + m->period;
    m->last_t = t;
    m->late_run = 0;
    m->early = 0;
    m->last_early = 0;
    m->age = 0;
    m->ok = 1;
}

void publish(void) {
    uint32_t g = generation.load(std::memory_order_relaxed);
    Published& c = copies[(g + 1) % 2];
    uint32_t seq = c.seq.load(std::memory_order_relaxed);
    c.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    c.ok.store(map.ok, std::memory_order_relaxed);
    c.f0.store(map.f0, std::memory_order_relaxed);
    c.t0.store(map.t0, std::memory_order_relaxed);
    c.spf.store(map.ok ? (map.t1 - map.t0) / map.n : 0, std::memory_order_relaxed);
    c.latency.store(map.ok ? frame_map_latency(&map) : 0, std::memory_order_relaxed);
    c.seq.store(seq + 2, std::memory_order_release);
    generation.store(g + 1, std::memory_order_release);
}

}  // namespace

void frame_map_update(FrameMap* m, double t, int64_t first, int n) {
    if (n <= 0) return;
    if (!m->ok || n != m->n || first != m->f0 + m->n) {
        start_line(m, t, first, n);
        return;
    }
    double e = t - m->t1;
    // A callback a good part of a buffer after the one before: the device is
    // taking frames at its pace again, not catching up after a stall.
    bool paced = t - m->last_t > m->period / 2;
    bool settled = m->age * m->period >= SETTLE_S;
    m->f0 = first;
    m->t0 = m->t1;
    m->last_t = t;
    m->age++;
    if (e > OUTLIER_S && paced && ++m->late_run >= LATE_RUN) {
        start_line(m, t, first, n);
        return;
    }
    if (e < -OUTLIER_S) {
        if ((m->age - m->last_early) * m->period > EARLY_WINDOW_S) m->early = 0;
        m->last_early = m->age;
        if (++m->early >= EARLY_COUNT) {
            start_line(m, t, first, n);
            return;
        }
    }
    if (std::fabs(e) > OUTLIER_S) {
        m->t1 += m->period;
        return;
    }
    m->late_run = 0;
    if (e > LATE_FEED_S) e = LATE_FEED_S;
    // The second-order loop of Adriaensen's "Using a DLL to filter time".
    double hz = settled ? STEADY_HZ : SETTLE_HZ;
    double w = 2 * PI * hz * m->period;
    m->t1 += std::sqrt(2.0) * w * e + m->period;
    m->period += w * w * e;
}

double frame_map_time(const FrameMap* m, double frame) {
    return m->t0 + (frame - static_cast<double>(m->f0)) * (m->t1 - m->t0) / m->n;
}

double frame_map_frame(const FrameMap* m, double t) {
    return static_cast<double>(m->f0) + (t - m->t0) * m->n / (m->t1 - m->t0);
}

// The frames of a buffer begin to sound once the buffer before them has played:
// one buffer after the callback. SDL says no more than that about the device.
double frame_map_latency(const FrameMap* m) {
    return static_cast<double>(m->n) / RATE + offset_s.load(std::memory_order_relaxed);
}

double mono_seconds(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double engine_now(void) { return mono_seconds(); }

int late_buffers_update(LateBuffers* l, double t, int64_t first, int n) {
    int is_late = l->ok && n == l->n && first == l->next && t - l->last_t > (1 + LATE_MARGIN) * n / RATE;
    // Another length or frames that do not follow on: the output was opened
    // again or the engine stood aside (a bounce), and the gap is no lateness.
    l->ok = 1;
    l->n = n;
    l->next = first + n;
    l->last_t = t;
    l->count += static_cast<uint32_t>(is_late);
    return is_late;
}

void timing_callback(double t, int64_t first, int n) {
    frame_map_update(&map, t, first, n);
    publish();
    if (late_restart.exchange(0, std::memory_order_relaxed)) late.ok = 0;
    if (late_buffers_update(&late, t, first, n)) late_total.store(late.count, std::memory_order_relaxed);
}

void timing_late_restart(void) { late_restart.store(1, std::memory_order_relaxed); }

uint32_t engine_late_buffers(void) { return late_total.load(std::memory_order_relaxed); }

void engine_report_late_buffers(double now) {
    uint32_t total = engine_late_buffers();
    if (total == late_reported || (late_said_at >= 0 && now - late_said_at < 1.0)) return;
    uint32_t n = total - late_reported;
    std::fprintf(stderr, "audio: %u late buffer%s\n", n, n == 1 ? "" : "s");
    late_reported = total;
    late_said_at = now;
}

const FrameMap* timing_map(void) { return &map; }

void timing_reset(void) {
    map = FrameMap{};
    publish();
}

int timing_heard_at(double frame, double* t) {
    for (;;) {
        const Published& c = copies[generation.load(std::memory_order_acquire) % 2];
        uint32_t seq = c.seq.load(std::memory_order_acquire);
        int ok = c.ok.load(std::memory_order_relaxed);
        int64_t f0 = c.f0.load(std::memory_order_relaxed);
        double t0 = c.t0.load(std::memory_order_relaxed);
        double spf = c.spf.load(std::memory_order_relaxed);
        double latency = c.latency.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Rewritten while being read: two publishes passed. The copy now
        // pointed at is whole.
        if ((seq & 1) || c.seq.load(std::memory_order_relaxed) != seq) continue;
        if (!ok) return 0;
        *t = t0 + (frame - static_cast<double>(f0)) * spf + latency;
        return 1;
    }
}

void engine_read_latency_offset(void) {
    const char* frames = std::getenv("TUMBLE_BUFFER_FRAMES");
    buffer.env = frames && *frames ? parse_buffer(frames) : 0;
    if (frames && *frames && !buffer.env) say_buffer_choices("TUMBLE_BUFFER_FRAMES", 0);
    const char* text = std::getenv("TUMBLE_LATENCY_MS");
    offsets.env_given = 0;
    double ms = 0;
    if (text && *text) {
        if (parse_ms(text, &ms)) {
            offsets.env_given = 1;
            offsets.env_s = ms / 1000;
        } else {
            std::fprintf(stderr, "audio: TUMBLE_LATENCY_MS must be a number of milliseconds from %g to %g\n",
                         OFFSET_MIN_MS, OFFSET_MAX_MS);
        }
    }
    choose_offset();
}

void engine_read_latency_settings(const char* game_dir) {
    offsets.file_given = offsets.bt_given = 0;
    buffer.file = 0;
    char path[512];
    int n = std::snprintf(path, sizeof path, "%s%ssettings.txt", game_dir ? game_dir : "", game_dir ? "/" : "");
    file_work();
    FILE* f = n > 0 && n < static_cast<int>(sizeof path) ? std::fopen(path, "r") : nullptr;
    if (f) {
        // Read, never written: what the user typed stays as it is.
        char text[256];
        int line = 0;
        while (std::fgets(text, sizeof text, f)) {
            line++;
            char key[32], value[64], extra[2];
            int got = std::sscanf(text, "%31s %63s %1s", key, value, extra);
            if (got <= 0 || key[0] == '#') continue;  // blank, or a comment
            if (got == 3 && extra[0] == '#') got = 2;  // a comment after the value
            if (std::strcmp(key, "buffer_frames") == 0) {
                int frames = got == 2 ? parse_buffer(value) : 0;
                if (frames) buffer.file = frames;
                else say_buffer_choices(key, line);
                continue;
            }
            int bt = std::strcmp(key, "bt_latency_ms") == 0;
            if (!bt && std::strcmp(key, "latency_ms") != 0) {
                std::fprintf(stderr, "audio: settings.txt line %d: unknown setting %s\n", line, key);
                continue;
            }
            double ms = 0;
            if (got != 2 || !parse_ms(value, &ms)) {
                std::fprintf(stderr, "audio: settings.txt line %d: %s must be a number of milliseconds from %g to %g\n",
                             line, key, OFFSET_MIN_MS, OFFSET_MAX_MS);
                continue;
            }
            (bt ? offsets.bt_given : offsets.file_given) = 1;
            (bt ? offsets.bt_s : offsets.file_s) = ms / 1000;
        }
        std::fclose(f);
    }
    engine_read_latency_offset();
}

int engine_buffer_frames(void) {
    if (buffer.env) return buffer.env;
    return buffer.file ? buffer.file : BUFFER_DEFAULT;
}

void engine_latency_output_bt(int bt) {
    offsets.output_bt = bt ? 1 : 0;
    choose_offset();
}
