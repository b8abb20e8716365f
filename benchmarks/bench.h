// bench.h — what the benchmark files share: the benchmarks themselves, the
// heap-call counter, the stick position the effects are measured at, and how a
// benchmark states the audio one iteration handles.
//
// Every benchmark runs on the main thread with no audio device open, so it is
// the only user of the engine and takes no lock.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "heap_watch.h"

void bench_mix_demo(benchmark::State& state);
void bench_mix_worst(benchmark::State& state);
// The worst case again with effect `fx` selected; fails when `fx` is not 1..21.
void bench_mix_worst_fx(benchmark::State& state, int fx);
// Mixes `buffers` buffers of the worst case with no effect, then as many with
// each effect in turn, for a counting run under callgrind (benchmarks/
// count_mix.py): it instruments only from the first buffer on and dumps the
// counts after each effect's buffers. 0 when the long sounds could not be made.
int count_mix_worst(int buffers);
void bench_build_kit(benchmark::State& state);
// Saving (with its flush to the disk) and loading a full eight-pattern project.
void bench_project_save(benchmark::State& state);
void bench_project_load(benchmark::State& state);
// Reading a 10 s stereo 48 kHz 16-bit WAV file onto a pad with load_wav.
void bench_load_wav(benchmark::State& state);
// Writes `seconds` of a tone as a 16-bit stereo 48 kHz WAV file, the format of
// bench_load_wav; 0 when the file cannot be written.
int bench_write_wav(const std::string& path, int seconds);
// Converting 10 s of 48 kHz mono to the engine's rate with rate_convert.
void bench_rate_convert(benchmark::State& state);

// The audio callback's path at the device's pace while the user interface
// presses buttons, loads a 30 s WAV file and saves the project: not a timing of
// the iteration, the counters worst_ms and over_half (share of buffers above
// half the 11.6 ms deadline) for the mix alone, worst_wait_ms and
// over_half_wait for the whole callback including its wait for the lock.
void bench_deadline(benchmark::State& state);

// The engine lock's holds by the main thread while a 30 s stereo 48 kHz WAV file
// is loaded onto a pad three times from the pad sheet (open, preview, set), the
// audio callback's path running at the device's pace: not a timing of the
// iteration, the counters hold_mean_ms, hold_p95_ms and hold_worst_ms over the
// longest hold of each command. Fails when any file work ran under the lock.
void bench_filework(benchmark::State& state);

// Release figures from fresh processes: start-up to the first frame drawn and
// resident memory (counters startup_ms, rss_start_mb, rss_loaded_mb), and the
// offline renderer's seconds of audio per CPU second (render_speed).
void bench_startup(benchmark::State& state);
void bench_render_speed(benchmark::State& state);
// A song of 32 four-bar parts bounced through engine_bounce: seconds of audio per
// CPU second (counter bounce_speed).
void bench_bounce_speed(benchmark::State& state);
// One 512-frame block through effect `fx` alone.
void bench_fx(benchmark::State& state, int fx);
// One whole frame drawn with the software renderer: the main screen playing, with
// overlay `overlay` (0 none) on top. Its "audio" is one 60 Hz display frame.
constexpr int DRAW_FIGURES = 8;
extern const char* const DRAW_NAMES[DRAW_FIGURES];
void bench_draw(benchmark::State& state, int overlay);
// One frame of the main loop as the program makes it, on its own window and
// with what it chose to show frames through (counter `window_surface`: 1 for
// the window's surface, 0 for its accelerated renderer): the main screen playing,
// recorded, drawn and presented (`changed` 1), or recorded and found the same
// as the last one shown (0). The wait for the display is not counted. Under a
// virtual X display when DISPLAY is set, otherwise SDL's dummy video.
void bench_frame_shown(benchmark::State& state, int changed);

// One fm1_send of a clock byte, as the audio callback makes it: with no FM-1, and
// with a pseudo-terminal standing in for its device. Figures per call.
void bench_fm1_send_unplugged(benchmark::State& state);
void bench_fm1_send_pty(benchmark::State& state);
// One clock byte through the MIDI sender's queues as the audio callback makes it
// and the sender writes it (midi_out, then midi_send_due), the FM-1 unplugged:
// `ports` 0 with no ports, 1 with four ports that take every byte, 2 with four
// of which one takes none. Figures per clock.
void bench_midi_sender_clock(benchmark::State& state, int ports);
// One fm1_pull, as the mixer makes it every frame: with the FM-1 monitored and the
// ring primed, and with monitoring off. Figures per call.
void bench_fm1_pull(benchmark::State& state, int monitoring);

// Following a 120 BPM external clock for 60 s with ticks jittered by up to
// jitter_ms either way: not a timing, the errors go into the counters
// tempo_mean and tempo_worst (BPM), pos_mean_ms and pos_worst_ms.
void bench_sync(benchmark::State& state, double jitter_ms);

// Where the stick is held while an effect is measured: full throw to the right,
// and Y above the middle. Most effects pass the centre zone through dry, which
// would measure nothing; at full throw every effect runs its whole path, and
// Y = 0.7 picks an inner entry of the effects' time tables.
constexpr float FX_STICK_X = 1.0f;
constexpr float FX_STICK_Y = 0.7f;

// Seconds of audio that one iteration produces; the figure printer divides it by
// the wall time of one iteration to give "x real time".
inline void set_audio_seconds(benchmark::State& state, double seconds) {
    state.counters["audio_s"] = seconds;
}

// Marks the run failed when the measured code touched the heap: the audio path
// must never allocate.
inline void check_heap(benchmark::State& state, const char* what, long calls) {
    state.counters["heap_calls"] = static_cast<double>(calls);
    if (calls == 0) return;
    char why[80];
    std::snprintf(why, sizeof why, "%s made %ld heap calls", what, calls);
    state.SkipWithError(why);
}
