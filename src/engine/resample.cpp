// resample.cpp — one loop of the mix as heard, taken onto the card for a pad:
// armed by the main thread, filled by the mixer from the top of the next loop to
// the top of the one after, written out by the main thread.
//
// The mixer's side (resample_mix) runs in engine_mix with the lock held, as
// everything there does: it copies into a buffer made before arming and makes
// no call. A loop begins only on the first frame of one of the mixer's
// stretches (a step starts a stretch) or before a buffer (the transport's
// start), so the loop count read after each stretch says whether that stretch
// opened a loop, and the take is every frame from that one to the frame before
// the next loop's first: the very frames a render of the loop has.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

// The longest loop a project can ask for: every step of a pattern at the
// slowest tempo. A buffer this long (2.1 MB) takes the loop whatever bars,
// pattern or tempo the user chooses while the take waits.
const double LONGEST_LOOP = N_STEPS / 4 * beat_frames(BPM_MIN);

std::atomic<Resample> state{Resample::IDLE};
int16_t* take = nullptr;      // the take's buffer; owned here from arming to the save or the cancel
int capacity = 0;             // frames it holds
std::atomic<int> taken{0};    // frames in it so far
int expected = 0;             // frames of the loop being taken, as its top reckoned them
int seen_loops = 0;           // the loop count the mixer last saw

// The buffer, taken out of the engine under the lock: the caller frees it
// after letting the lock go.
int16_t* detach(void) {
    int16_t* b = take;
    take = nullptr;
    capacity = 0;
    taken.store(0, std::memory_order_relaxed);
    expected = 0;
    state.store(Resample::IDLE, std::memory_order_release);
    return b;
}

// The folder takes go in, and a name in it as engine_set_sample takes it:
// under samples/ (none when the name would not fit).
void resample_folder(char (&folder)[700]) { std::snprintf(folder, sizeof folder, "%s/resample", engine_sample_dir()); }

void relative(char* rel, int size, const char* full) {
    size_t skip = std::strlen(engine_sample_dir()) + 1;
    std::snprintf(rel, static_cast<size_t>(size), "%s", std::strlen(full) > skip ? full + skip : "");
}

}  // namespace

int engine_resample_arm(void) {
    engine_lock();
    int busy = resample_running(state.load(std::memory_order_acquire));
    double loop = engine_loop_len();
    engine_unlock();
    if (busy) return 0;
    int frames = static_cast<int>(std::ceil(std::max(loop, LONGEST_LOOP))) + 1;
    // Value-initialised, so every page is the process's before the mixer writes.
    int16_t* b = new (std::nothrow) int16_t[frames]();
    if (!b) return 0;
    engine_lock();
    int16_t* old = detach();
    take = b;
    capacity = frames;
    // A loop that begins from here on is the take's: the next top while
    // playing, or the first step of the start below.
    seen_loops = engine_loop_count();
    state.store(Resample::WAITING, std::memory_order_release);
    if (!eng.playing) engine_toggle_play();
    engine_unlock();
    delete[] old;
    return 1;
}

void engine_resample_cancel(void) {
    engine_lock();
    int16_t* b = detach();
    engine_unlock();
    delete[] b;
}

Resample engine_resample_state(void) { return state.load(std::memory_order_acquire); }

float engine_resample_progress(void) {
    if (state.load(std::memory_order_acquire) != Resample::RECORDING || expected <= 0) return 0;
    return std::min(1.0f, static_cast<float>(taken.load(std::memory_order_relaxed)) / expected);
}

int engine_resample_name(char* rel, int size) {
    char folder[700], full[800];
    resample_folder(folder);
    int ok = file_next_number(full, sizeof full, folder, "res", "wav");
    relative(rel, size, full);
    return ok != 0;
}

int engine_resample_save(char* rel, int size) {
    engine_lock();
    int done = state.load(std::memory_order_acquire) == Resample::DONE;
    int n = taken.load(std::memory_order_relaxed);
    int16_t* b = done ? detach() : nullptr;
    engine_unlock();
    if (!done) {
        errno = EINVAL;
        return 0;
    }
    char folder[700], full[800];
    resample_folder(folder);
    // A 16-bit mono file, atomically: a full card or a power cut leaves no
    // cut-off take behind.
    int ok = wav_write_numbered(full, sizeof full, folder, "res", b, n, 1, 16) != 0;
    relative(rel, size, full);
    int err = errno;
    delete[] b;
    errno = err;
    return ok;
}

void resample_mix(const int16_t* s, int n) {
    Resample st = state.load(std::memory_order_relaxed);
    if (!resample_running(st)) return;
    int loops = engine_loop_count();
    if (st == Resample::RECORDING) {
        if (loops != seen_loops) {
            // A loop that began from a start (no step has passed since) means the
            // transport went round without this loop's end: not a loop.
            state.store(step_count == 0 ? Resample::STOPPED : Resample::DONE, std::memory_order_release);
            return;
        }
        if (!eng.playing) {
            state.store(Resample::STOPPED, std::memory_order_release);
            return;
        }
    } else {
        if (loops == seen_loops || !eng.playing) return;
        seen_loops = loops;
        expected = static_cast<int>(std::ceil(engine_loop_len()));
        taken.store(0, std::memory_order_relaxed);
        state.store(Resample::RECORDING, std::memory_order_release);
    }
    int at = taken.load(std::memory_order_relaxed);
    if (at + n > capacity) {
        // Only a followed clock far slower than any tempo of the project's own
        // gets here; the take stops rather than writing past its buffer.
        state.store(Resample::TOO_LONG, std::memory_order_release);
        return;
    }
    std::memcpy(take + at, s, sizeof *s * static_cast<size_t>(n));
    taken.store(at + n, std::memory_order_release);
}

void resample_reset(void) { delete[] detach(); }

int resample_frames(void) { return taken.load(std::memory_order_acquire); }
const int16_t* resample_take(void) { return take; }
