// bounce.cpp — a bounce: the project played once (its song, or the current
// pattern) and then the tail of its sound, rendered offline through engine_mix
// in the sound card's 512-frame buffers into a 44100 Hz 16-bit stereo WAV file.
// The program's projects overlay and tumble-render both bounce through here,
// from the same clean state, so the same project makes the same file.
// Stems (stems.cpp) are the same bounce, its slices written to a file for
// each pad and one for their sum in place of the one file.
//
// A bounce borrows the one engine: while it runs the sound card gets silence,
// the FM-1 no MIDI and the readers' messages are dropped (engine_bouncing), and
// when it ends the session's record is put back as it was, transport stopped.
// Slices are rendered under the lock and written after letting it go.
//
// A bounce without a file or stems (a null path) is the same pass with nothing written
// and no tail: the MIDI file's (midi_file.cpp), which notes the hits as they
// fire and needs the very draws of chance and conditions this pass makes.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

int bounce_on = 0;

namespace {

constexpr int BUFFER = 512;                 // what the sound card asks for
constexpr int SLICE = BOUNCE_SLICE;         // frames rendered in one hold of the lock
static_assert(SLICE % BUFFER == 0, "a slice is whole buffers");
// The tail ends once the sound has stayed below -80 dBFS (1e-4 of full scale)
// for 100 ms, or after 8 s whatever it does.
constexpr double TAIL_FLOOR = 32768 * 1e-4;
constexpr int64_t TAIL_QUIET = RATE / 10;
constexpr int64_t TAIL_MAX = 8 * RATE;

struct Bounce {
    WavFile wav;
    int to_file;            // 0: the pass alone, ending with the music: no file, no stems
    int64_t music;          // frames of the song or the pattern once
    int64_t done;           // frames rendered so far, tail included
    int64_t quiet;          // tail frames in a row below the floor
    int finished;           // the tail has ended: nothing more to render
    Engine* kept;           // the session's record, put back at the end
    int64_t kept_mix_frame;
    float (*kept_input)(void);
    int fx;                 // the stick's effect as the project saves it
    float fx_x, fx_y;
    Stems* stems;           // stems are written in place of the file (stems.cpp), or null
    int16_t pcm[SLICE * 2];
};

Bounce* job = nullptr;

// Frames of the song once, or of the current pattern once (a swung pair of
// steps always lasts an eighth note, so a bar is four beats whatever the swing).
// A part naming a pattern never used plays a copy of the one before it, as the
// pattern switch makes it.
int64_t music_frames(void) {
    if (!eng.song_mode || eng.song_len == 0)
        return static_cast<int64_t>(std::ceil(engine_loop_len()));
    int steps[N_PATTERNS];
    for (int p = 0; p < N_PATTERNS; p++) steps[p] = eng.pat[p].len;
    steps[eng.current] = eng.work.len;
    double bar = 4 * beat_frames(eng.bpm);
    double total = 0;
    int before = eng.current;
    for (int i = 0; i < eng.song_len; i++) {
        int p = eng.song[i];
        if (steps[p] == 0) steps[p] = steps[before];
        before = p;
        total += steps[p] / 16 * bar;
    }
    return static_cast<int64_t>(std::ceil(total));
}

// Lock held, before every slice: the settings the bounce plays with, whatever
// a stick or a button let go of meanwhile.
void pin(void) {
    eng.fx = job->fx;
    eng.fx_x = job->fx_x;
    eng.fx_y = job->fx_y;
    eng.fx_touch = 0;  // no finger is on the stick in a bounce: the recorded moves play
    eng.space = 0;
    eng.brake = 0;
    eng.bend = 1.0f;
    eng.metro = 0;
    eng.po_sync = 0;
    eng.rec_on = 0;
    eng.roll_pad = -1;
    eng.ext_bpm = 0;
}

// Lock held. Everything the session plays with but the project leaves out is
// set aside: the live voices, effect and reverb state, the clock, the reverb
// send and tape stop, the bend, the metronome and sync pulses, the FM-1's input
// and the followed clock.
void set_up(Engine* kept) {
    if (eng.playing) engine_toggle_play();  // the FM-1 hears the stop while MIDI still goes out
    *kept = eng;  // after the stop, so the session comes back stopped
    job->kept = kept;
    job->kept_input = engine_input;
    bounce_on = 1;
    midi_out_silence(1);
    engine_input = nullptr;
    noise_set_aside();
    engine_reset_dsp();
    job->kept_mix_frame = clock_set_frame(0);
    live_clear();  // (a hit by hand waits in the card's frames, not the bounce's)
    job->fx = eng.fx;
    // The bounce plays the project as its file says (as_saved), so a stick at
    // 0.537 plays at 0.54, as tumble-render reads it.
    job->fx_x = as_saved(eng.fx_x, LEVEL_DECIMALS);
    job->fx_y = as_saved(eng.fx_y, LEVEL_DECIMALS);
    pin();
    eng.queued = -1;
    for (Pad& p : eng.pads) {
        p.start = as_saved(p.start, PLACE_DECIMALS);
        p.end = as_saved(p.end, PLACE_DECIMALS);
        p.vol = as_saved(p.vol, LEVEL_DECIMALS);
    }
    job->music = music_frames();
    engine_toggle_play();
}

// Lock held. The record as it was, but for the pads (the bounce never changes
// a pad's sound, and a pad's buffer is only ever the pads' to free) and the
// count of loops, which the FM-1 capture reads as only ever going up.
void put_back(void) {
    if (eng.playing) engine_toggle_play();
    engine_reset_dsp();
    if (job->kept) {
        // Copied around both, the pads first in the record, the count atomic.
        static_assert(offsetof(Engine, pads) == 0, "the pads open the record");
        auto* to = reinterpret_cast<char*>(&eng);
        const auto* from = reinterpret_cast<const char*>(job->kept);
        size_t first = sizeof eng.pads, count = offsetof(Engine, loop_count), past = count + sizeof eng.loop_count;
        std::memcpy(to + first, from + first, count - first);
        std::memcpy(to + past, from + past, sizeof(Engine) - past);
        for (int p = 0; p < N_PADS; p++) {  // the settings as the session had them, unrounded
            eng.pads[p].start = job->kept->pads[p].start;
            eng.pads[p].end = job->kept->pads[p].end;
            eng.pads[p].vol = job->kept->pads[p].vol;
        }
    }
    clock_set_frame(job->kept_mix_frame);
    live_clear();
    engine_input = job->kept_input;
    noise_put_back();
    midi_out_silence(0);
    timing_late_restart();  // the card played silence meanwhile: no buffer was late
    bounce_on = 0;
}

// Lock held: n frames of the slice from frame `at` on, and the stems' with them.
void mix_at(int at, int n) {
    int16_t* out = job->pcm + 2 * at;
    if (job->stems)
        engine_mix_stems(out, n, stems_slice(job->stems, at));
    else
        engine_mix(out, n);
}

// Lock held: up to SLICE frames into job->pcm; how many.
int render_slice(void) {
    pin();
    int made = 0;
    while (made + BUFFER <= SLICE && !job->finished) {
        int16_t* out = job->pcm + 2 * made;
        if (job->done < job->music) {
            int n = static_cast<int>(std::min<int64_t>(BUFFER, job->music - job->done));
            mix_at(made, n);
            made += n;
            job->done += n;
            if (job->done == job->music) {
                engine_toggle_play();  // the voices ring on
                if (!job->to_file) job->finished = 1;
            }
            continue;
        }
        mix_at(made, BUFFER);
        int n = 0;
        while (n < BUFFER) {
            int loud = std::abs(out[2 * n]) >= TAIL_FLOOR || std::abs(out[2 * n + 1]) >= TAIL_FLOOR;
            job->quiet = loud ? 0 : job->quiet + 1;
            n++;
            int64_t tail = job->done + n - job->music;
            if (job->quiet >= TAIL_QUIET || tail >= TAIL_MAX) {
                job->finished = 1;
                break;
            }
        }
        made += n;
        job->done += n;
    }
    return made;
}

void end_job(int keep_file) {
    if (!keep_file && job->stems) stems_abandon(job->stems);
    else if (!keep_file && job->to_file) wav_abandon(&job->wav);
    stems_free(job->stems);
    engine_lock();
    put_back();
    engine_unlock();
    delete job->kept;
    std::free(job);
    job = nullptr;
}

}  // namespace

int engine_bouncing(void) { return bounce_on; }

int engine_bounce_begin(const char* path) { return bounce_begin(path, nullptr); }

int bounce_begin(const char* path, Stems* stems) {
    if (job) {
        errno = EBUSY;
        return 0;
    }
    job = static_cast<Bounce*>(std::calloc(1, sizeof(Bounce)));
    Engine* kept = new Engine;
    if (!job) {
        delete kept;
        errno = ENOMEM;
        return 0;
    }
    job->stems = stems;
    job->to_file = path != nullptr || stems != nullptr;
    if (path && !wav_begin(&job->wav, path, 2, 16)) {
        int err = errno;
        delete kept;
        std::free(job);
        job = nullptr;
        errno = err;
        return 0;
    }
    engine_lock();
    set_up(kept);
    engine_unlock();
    return 1;
}

int engine_bounce_step(void) {
    if (!job) return 0;
    engine_lock();
    int n = render_slice();
    engine_unlock();
    if (job->stems ? !stems_add(job->stems, n) : job->to_file && !wav_add(&job->wav, job->pcm, n)) {
        int err = errno;
        end_job(0);
        errno = err;
        return -1;
    }
    if (!job->finished) return 1;
    int ok = job->stems ? stems_finish(job->stems) : !job->to_file || wav_finish(&job->wav);
    int err = errno;
    end_job(ok);
    errno = err;
    return ok ? 0 : -1;
}

int64_t engine_bounce_music(void) { return job ? job->music : 0; }

float engine_bounce_progress(void) {
    if (!job) return 0;
    int64_t most = job->music + (job->to_file ? TAIL_MAX : 0);
    return static_cast<float>(static_cast<double>(job->done) / static_cast<double>(std::max<int64_t>(most, 1)));
}

void engine_bounce_cancel(void) {
    if (job) end_job(0);
}

int engine_bounce(const char* path) {
    if (!engine_bounce_begin(path)) return 0;
    int r;
    while ((r = engine_bounce_step()) == 1) {
    }
    return r == 0;
}
