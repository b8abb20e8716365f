// fuzz_common.h — what the fuzz targets share: a private scratch folder with a
// small game directory in it, files written from the fuzzer's bytes, a MIDI sink
// that checks every byte the engine sends, and the engine record's invariants,
// each broken one reported and turned into an abort() so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The scratch folder, made once per process and removed at its exit.
const std::string& fuzz_scratch(void);

// A game directory under the scratch folder: "01.wav" (a user sample) and a
// samples/ tree with a few tiny WAV files of different formats, sub-folders, an
// empty folder and files that are not sounds. Made once; returns its path.
const std::string& fuzz_game_dir(void);

// Writes `size` bytes to `path`, replacing it; aborts when that fails, since a
// target that cannot write its input tests nothing.
void fuzz_write(const std::string& path, const uint8_t* data, size_t size);

// A WAV file header and frames of a ramp, for the seed tree.
std::string fuzz_wav_bytes(int tag, int channels, uint32_t rate, int bits, int frames);

// engine_setup on the game directory, with the engine's MIDI hook pointing at a
// sink that aborts on any malformed message the engine sends.
void fuzz_engine_setup(void);

// Every invariant of the engine record that holds between two engine calls;
// `where` names the moment in the report. Call with the lock held.
void fuzz_check_engine(const char* where);

// The same less the stored patterns (eight grids and eight FM-1 tracks, most of
// the record): what the targets check after each message, with the whole record
// checked once an input is done. A stored pattern changes only by a copy of the
// live grid and track, which this checks every time.
void fuzz_check_live(const char* where);

// Renders `frames` frames with the lock held (the caller holds it) and checks
// the output buffer was fully written.
void fuzz_mix(int frames);

// Moves the step clock to the last frame of the current step, so the next frame
// rendered starts the next step: the sequencer advances without rendering a
// whole step's worth of frames. Lock held, transport running.
void fuzz_skip_to_step_end(void);

// Time passing between two messages, chosen by an input byte: 0 none, 1 a short
// buffer (16 frames), 2 a long one (128), 3 on to the next step. Stops rendering
// once `budget` frames are spent, so one input cannot render for long. Lock held.
void fuzz_render(int how, long* budget);

[[noreturn]] void fuzz_fail(const char* where, const char* what);
