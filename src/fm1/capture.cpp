// capture.cpp — the FM-1's audio: its capture device feeds the mixer through a
// lock-free ring (monitoring) and records takes, which the main loop writes out
// as 16-bit mono WAV files.
//
// Three threads meet here. SDL's capture thread runs cap_cb: the only writer of
// ring_w, the take buffer and the level. The output's audio thread runs fm1_pull
// inside the mixer: the only writer of ring_r and the reader's state. Both take no lock,
// allocate nothing and make no system call. The main thread runs everything else.
// rec_state is the one field both the main and the capture thread change; the
// capture thread moves it only by a conditional exchange, so a stop or a cancel
// made meanwhile is never undone.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/engine.h"
#include "fm1/capture_internal.h"
#include "fm1/fm1.h"

namespace {

constexpr int MIN_TAKE = 881;             // 20 ms: anything this short is a slip
constexpr float QUIET = 0.003f;           // about -50 dBFS: the FM-1 turned down
constexpr float TRIM_LEVEL = 0.02f;       // of the peak: where a note starts and ends
constexpr int TRIM_BEFORE = 220;          // 5 ms kept ahead of the attack
constexpr int TRIM_AFTER = 2205;          // 50 ms kept after the tail
constexpr float TAKE_LEVEL = 0.89f;       // about -1 dBFS, headroom for resampling on a pad
constexpr float METER_DECAY = 0.92f;      // per 512 frames: a 0.3 s fall to -20 dB

SDL_AudioDeviceID cap = 0;
std::atomic<int> monitor{0};

float ring[RING_SIZE];
std::atomic<uint32_t> ring_w{0};
std::atomic<uint32_t> ring_r{0};

std::atomic<Take> rec_state{Take::IDLE};
// Set by the main thread only while the capture callback cannot run: before the
// device opens, or with the device locked.
int rec_loops = 0;
double rec_target = 0;
std::atomic<int> rec_len{0};
float* rec = nullptr;
std::atomic<float> rec_peak{0};

// The steering of the read rate. The fill is smoothed over FILL_SMOOTH (0.3 s:
// the sawtooth of the buffers taken at once, 86 Hz at 512 frames, is down to a
// frame in it), and a proportional and an integral term make a critically
// damped loop with a natural period of STEER_SECONDS, slow enough that the rate
// never jumps, quick enough that a start a few hundred frames off settles in
// seconds. The rate stays within MAX_STEER of 1: 1000 ppm, 1.7 cents, where the
// clocks drift apart by tens.
constexpr double FILL_SMOOTH = 0.3 * RATE;
constexpr double STEER_SECONDS = 3.0;
constexpr double STEER_OMEGA = 1.0 / (STEER_SECONDS * RATE);
constexpr double STEER_P = 2.0 * STEER_OMEGA;
constexpr double STEER_I = STEER_OMEGA * STEER_OMEGA;
constexpr double MAX_STEER = 0.001;

// The reader's state, the audio thread's alone. win holds four consecutive
// samples taken from the ring; what is heard lies `frac` of the way from win[1]
// to win[2]. drift is the integral term: what the loop has learnt of the two
// clocks, kept across gaps.
int primed = 0;
float last = 0;
float win[4] = {0, 0, 0, 0};
double frac = 0;
double rate = 1;
double smooth_fill = 0;
double drift = 0;

// The output buffer the ring is sized for, set by the main thread as monitoring
// starts. A mixer still inside a pull from before a switch off may read it, so it
// is atomic; the reader keeps its own copy of the figures from each priming.
std::atomic<int> sized_for{0};

struct RingFigures {
    uint32_t prime;     // in before playback starts: a buffer and a block
    uint32_t set_fill;  // kept at the start, the rest skipped: and WAKE_SLACK
    double target;      // the fill the steering holds
};

RingFigures figures_for(int buffer_frames) {
    RingFigures f;
    f.prime = static_cast<uint32_t>(buffer_frames) + CAPTURE_PERIOD;
    f.set_fill = f.prime + WAKE_SLACK;
    // The mixer meets set_fill at the top of a buffer and takes the buffer in
    // one go: half of it below that, on average.
    f.target = f.set_fill - buffer_frames / 2.0;
    return f;
}

RingFigures sized = figures_for(0);  // the reader's copy

// Moves the take from `from` to `to` unless the other thread moved it first.
void take_moves(Take from, Take to) { rec_state.compare_exchange_strong(from, to, std::memory_order_acq_rel); }

void close_cap(void) {
    if (cap) SDL_CloseAudioDevice(cap);
    cap = 0;
}

void set_take(int loops, double target) {
    rec_loops = loops;
    rec_len.store(0, std::memory_order_relaxed);
    rec_target = target;
    rec_state.store(target > 0 ? Take::WAITING : Take::RECORDING, std::memory_order_release);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure arithmetic of a take.

int take_limit(double target) {
    if (!(target < REC_MAX)) return REC_MAX;
    return static_cast<int>(std::lround(target));
}

int take_range(const float* x, int n, int loop, int* from, int* to, float* peak) {
    if (n <= MIN_TAKE) return 0;
    float p = 0;
    for (int i = 0; i < n; i++) p = std::max(p, std::fabs(x[i]));
    if (p < QUIET) return 0;
    *peak = p;
    if (loop) {
        // A loop take is a bar of the song: its length is the point, silence and all.
        *from = 0;
        *to = n;
        return 1;
    }
    float threshold = TRIM_LEVEL * p;
    int first = 0;
    while (std::fabs(x[first]) < threshold) first++;
    int end = n - 1;
    while (std::fabs(x[end]) < threshold) end--;
    *from = std::max(first - TRIM_BEFORE, 0);
    *to = std::min(end + 1 + TRIM_AFTER, n);
    return 1;
}

int16_t take_sample(float x, float gain) {
    float v = x * gain;
    // -32767 rather than -32768, so a clipped wave stays symmetric.
    if (v > 1) return 32767;
    if (v < -1) return -32767;
    return static_cast<int16_t>(std::lround(v * 32767));
}

// ---------------------------------------------------------------------------
// The real-time side.

void cap_cb(void*, uint8_t* stream, int len) {
    const float* in = reinterpret_cast<const float*>(stream);
    int frames = len / 8;
    int limit = rec_target > 0 ? take_limit(rec_target) : REC_MAX;
    int mon = monitor.load(std::memory_order_acquire);
    float block_peak = 0;
    for (int f = 0; f < frames; f++) {
        float x = (in[2 * f] + in[2 * f + 1]) * 0.5f;
        block_peak = std::max(block_peak, std::fabs(x));

        if (mon) {
            uint32_t w = ring_w.load(std::memory_order_relaxed);
            if (w - ring_r.load(std::memory_order_acquire) < RING_SIZE) {
                ring[w % RING_SIZE] = x;
                ring_w.store(w + 1, std::memory_order_release);
            }
            // A full ring drops the newest: the mixer is not pulling, and it will
            // jump to the newest it finds once it does.
        }

        Take s = rec_state.load(std::memory_order_acquire);
        if (s == Take::WAITING && engine_loop_count() != rec_loops) {
            // The loop's top: this very frame is the take's first.
            take_moves(Take::WAITING, Take::RECORDING);
            s = rec_state.load(std::memory_order_acquire);
        }
        if (s == Take::RECORDING) {
            int n = rec_len.load(std::memory_order_relaxed);
            if (n < limit) {
                rec[n] = x;
                rec_len.store(n + 1, std::memory_order_release);
            } else {
                take_moves(Take::RECORDING, Take::FINISHED);
            }
        }
    }
    float p = rec_peak.load(std::memory_order_relaxed);
    float decay = std::pow(METER_DECAY, static_cast<float>(frames) / 512.0f);
    rec_peak.store(block_peak > p ? block_peak : p * decay, std::memory_order_relaxed);
}

// Catmull-Rom through the four samples, t from win[1] (0) to win[2] (1): it
// passes through every sample, so a read rate of exactly 1 gives them back as
// they are.
static float cubic(const float* x, float t) {
    float a = 0.5f * (x[3] - x[0]) + 1.5f * (x[1] - x[2]);
    float b = x[0] - 2.5f * x[1] + 2.0f * x[2] - 0.5f * x[3];
    float c = 0.5f * (x[2] - x[0]);
    return ((a * t + b) * t + c) * t + x[1];
}

float fm1_pull(void) {
    if (!monitor.load(std::memory_order_acquire)) return 0;
    uint32_t r = ring_r.load(std::memory_order_relaxed);
    uint32_t w = ring_w.load(std::memory_order_acquire);
    if (primed && w - r > BACKLOG) primed = 0;
    if (!primed) {
        sized = figures_for(sized_for.load(std::memory_order_relaxed));
        if (w - r < sized.prime) return last *= GAP_FADE;
        // Set once, before anything is heard: the oldest beyond set_fill go, and
        // the window starts on the first kept sample (the fill three short, as
        // the window holds them). Less than set_fill the steering makes up.
        if (w - r > sized.set_fill) r = w - sized.set_fill;
        win[0] = win[1] = ring[r % RING_SIZE];
        win[2] = ring[(r + 1) % RING_SIZE];
        win[3] = ring[(r + 2) % RING_SIZE];
        r += 3;
        frac = 0;
        smooth_fill = sized.target;
        primed = 1;
    }
    float out = cubic(win, static_cast<float>(frac));
    frac += rate;
    while (frac >= 1) {
        if (w == r) {
            // Dry: this sample is the last until the ring is set again.
            primed = 0;
            break;
        }
        frac -= 1;
        win[0] = win[1];
        win[1] = win[2];
        win[2] = win[3];
        win[3] = ring[r % RING_SIZE];
        r++;
    }
    ring_r.store(r, std::memory_order_release);

    // Steering, from the fill as the mixer meets it (what the window holds is
    // part of the fixed delay, not of the fill).
    double fill = static_cast<double>(w - r) - frac;
    smooth_fill += (fill - smooth_fill) * (1.0 / FILL_SMOOTH);
    double err = smooth_fill - sized.target;
    double steer = drift + STEER_P * err;
    if (steer > MAX_STEER) {
        steer = MAX_STEER;
    } else if (steer < -MAX_STEER) {
        steer = -MAX_STEER;
    } else {
        // Learnt only while the rate is free to move, so a long way off does not
        // wind it up into an overshoot.
        drift += STEER_I * err;
    }
    rate = 1 + steer;
    last = out;
    return out;
}

// ---------------------------------------------------------------------------
// The main thread's side.

int open_capture(void) {
    if (cap) return 1;
    int count = SDL_GetNumAudioDevices(1);
    int chosen = -1;
    for (int i = 0; i < count; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        std::fprintf(stderr, "fm1: capture device %d: %s\n", i, name ? name : "?");
        if (chosen < 0 && name && (std::strstr(name, "FM-1") || std::strstr(name, "FM1"))) chosen = i;
    }
    if (chosen < 0) {
        std::fprintf(stderr, "fm1: no FM-1 capture device\n");
        return 0;
    }
    SDL_AudioSpec want{};
    want.freq = RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = CAPTURE_PERIOD;
    want.callback = cap_cb;
    // No format change allowed: SDL converts whatever the FM-1 delivers.
    cap = SDL_OpenAudioDevice(SDL_GetAudioDeviceName(chosen, 1), 1, &want, nullptr, 0);
    if (!cap) {
        std::fprintf(stderr, "fm1: capture: %s\n", SDL_GetError());
        return 0;
    }
    SDL_PauseAudioDevice(cap, 0);
    return 1;
}

int fm1_monitoring(void) { return monitor.load(std::memory_order_relaxed); }

int fm1_monitor(int on) {
    on = on ? 1 : 0;
    if (monitor.load(std::memory_order_relaxed) == on) return 1;
    if (on) {
        // Neither thread touches the ring while monitor is 0, so the reader's
        // index can be moved from here.
        ring_r.store(ring_w.load(std::memory_order_acquire), std::memory_order_release);
        sized_for.store(engine_buffer_frames(), std::memory_order_relaxed);
        if (!open_capture()) return 0;
        monitor.store(1, std::memory_order_release);
        return 1;
    }
    monitor.store(0, std::memory_order_release);
    if (!take_running(rec_state.load(std::memory_order_acquire))) close_cap();
    return 1;
}

void fm1_capture_lost(int id) {
    if (!cap || static_cast<int>(cap) != id) return;
    close_cap();
    monitor.store(0, std::memory_order_release);
    take_moves(Take::WAITING, Take::FAILED);
    take_moves(Take::RECORDING, Take::FAILED);
}

int fm1_rec_start(int loops, double target) {
    if (!rec) {
        // Written through once here, so the capture thread never meets a page
        // the system has yet to hand over.
        rec = new (std::nothrow) float[REC_MAX]();
        if (!rec) return 0;
    }
    if (cap) {
        SDL_LockAudioDevice(cap);
        set_take(loops, target);
        SDL_UnlockAudioDevice(cap);
        return 1;
    }
    set_take(loops, target);
    if (!open_capture()) {
        rec_state.store(Take::FAILED, std::memory_order_release);
        return 0;
    }
    return 1;
}

void fm1_rec_stop(void) {
    take_moves(Take::WAITING, Take::FINISHED);
    take_moves(Take::RECORDING, Take::FINISHED);
}

void fm1_rec_cancel(void) {
    if (!monitor.load(std::memory_order_relaxed)) close_cap();
    rec_state.store(Take::IDLE, std::memory_order_release);
    rec_len.store(0, std::memory_order_relaxed);
}

Take fm1_rec_state(void) {
    // The 30 s limit holds even if the capture stalls right at it.
    if (rec_state.load(std::memory_order_acquire) == Take::RECORDING && rec_target <= 0 &&
        rec_len.load(std::memory_order_relaxed) >= REC_MAX)
        take_moves(Take::RECORDING, Take::FINISHED);
    return rec_state.load(std::memory_order_acquire);
}

float fm1_rec_level(void) { return rec_peak.load(std::memory_order_relaxed); }

float fm1_rec_seconds(void) {
    return static_cast<float>(rec_len.load(std::memory_order_relaxed)) / static_cast<float>(RATE);
}

int fm1_rec_save(const char* path) {
    if (!monitor.load(std::memory_order_relaxed)) close_cap();
    int n = rec_len.load(std::memory_order_acquire);
    rec_state.store(Take::IDLE, std::memory_order_release);
    int from = 0, to = 0;
    float peak = 0;
    if (!rec || !take_range(rec, n, rec_target > 0, &from, &to, &peak)) return 0;

    // Written under a name of its own and renamed into place: a full card or
    // a power cut never leaves a cut-off take behind, reported as saved.
    WavFile w;
    if (!wav_begin(&w, path, 1, 16)) return 0;
    float gain = TAKE_LEVEL / peak;
    constexpr int CHUNK = 2048;  // samples converted between writes
    int16_t chunk[CHUNK];
    for (int i = from; i < to;) {
        int m = std::min(to - i, CHUNK);
        for (int k = 0; k < m; k++) chunk[k] = take_sample(rec[i + k], gain);
        if (!wav_add(&w, chunk, m)) return 0;
        i += m;
    }
    return wav_finish(&w);
}

// ---------------------------------------------------------------------------
// Seams for tests.

void capture_pretend_open(uint32_t id) { cap = id; }

void capture_reset(uint32_t index) {
    close_cap();
    monitor.store(0);
    ring_w.store(index);
    ring_r.store(index);
    std::memset(ring, 0, sizeof ring);
    rec_state.store(Take::IDLE);
    rec_loops = 0;
    rec_target = 0;
    rec_len.store(0);
    rec_peak.store(0);
    primed = 0;
    last = 0;
    std::memset(win, 0, sizeof win);
    frac = 0;
    rate = 1;
    smooth_fill = 0;
    drift = 0;
    sized_for.store(0);
    sized = figures_for(0);
}

uint32_t capture_fill(void) { return ring_w.load() - ring_r.load(); }
uint32_t capture_prime(void) { return figures_for(sized_for.load()).prime; }
uint32_t capture_set_fill(void) { return figures_for(sized_for.load()).set_fill; }
double capture_fill_target(void) { return figures_for(sized_for.load()).target; }
double capture_read_rate(void) { return rate; }
uint32_t capture_device(void) { return cap; }
int capture_primed(void) { return primed; }
int capture_take_frames(void) { return rec_len.load(); }
const float* capture_take(void) { return rec; }
