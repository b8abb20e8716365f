// decode.h — sound files read from bytes in memory: WAV (RIFF, RF64), AIFF,
// AIFF-C and FLAC, known by what they hold, never by their names.
//
// The rules of this unit:
// - Pure: bytes in, frames out. No file, no lock, no engine state; the caller
//   reads the file and owns both buffers.
// - sound_open only reads the header: it says what the file holds, or why it
//   can't be played. sound_decode writes the frames, mixed to mono, into the
//   caller's buffer of SoundFile::frames floats. Neither allocates, but for
//   the decoder libFLAC makes for each pass over a FLAC stream (and a FLAC
//   stream that doesn't say how long it is is decoded once to count).
// - Bounded: a file that would give more than MAX_SOUND_FRAMES at RATE or
//   claims fewer than MIN_FILE_RATE frames a second is refused before any
//   frame is read; every frame written is finite and within MAX_FRAME_LEVEL.
// - What a file claims and does not hold is not read: a data chunk longer than
//   the file gives the whole frames it has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

// Ten minutes (106 MB of frames) is far more than any pad plays. A header that
// claims a sample rate of a few hertz would otherwise turn a file of a few
// kilobytes into gigabytes.
constexpr double MAX_SOUND_FRAMES = 10 * 60 * RATE;
// No recording is made at fewer frames a second than this. Below it a header
// is damage, and a file of a few hundred bytes would still be stretched
// thousands of times over into minutes of sound.
constexpr int MIN_FILE_RATE = 100;
// Float files may hold any value; past this (24 dB over full scale) a frame is
// damage, not sound, and overflowing sums would poison the reverb for good.
constexpr float MAX_FRAME_LEVEL = 16.0f;

// Why a file can't be played; unplayable_text gives each a short upper-case
// line for a toast.
enum class Unplayable : uint8_t {
    NONE,
    UNREADABLE,       // no such file, or one that can't be opened
    NOT_SOUND,        // neither WAV, AIFF nor FLAC
    DAMAGED,          // a header that contradicts itself or is cut short
    NO_FRAMES,        // a well-formed file with no frame in it
    COMPRESSED_WAV,   // a WAV encoding not read here (MP3 in WAV, GSM ...)
    COMPRESSED_AIFF,  // an AIFF-C compression not read here
    SAMPLE_BITS,      // a sample size the encoding can't have
    RATE_TOO_LOW,     // below MIN_FILE_RATE
    RATE_TOO_HIGH,    // above RATE_CONVERT_MAX, the most the rate converter takes
    TOO_LONG,         // more than MAX_SOUND_FRAMES once at RATE
    FLAC_BITS,        // a FLAC sample size this build's libFLAC doesn't decode
    FLAC_DAMAGED,     // a FLAC stream without a readable STREAMINFO or frames
    NO_MEMORY,
};
const char* unplayable_text(Unplayable why);

// How the frames are stored. PCM is integer samples of `sample_bytes` bytes,
// the most significant bits used (a 12-bit sample sits in the top of 16).
enum class Codec : uint8_t { PCM_U8, PCM_LE, PCM_BE, FLOAT_LE, FLOAT_BE, ALAW, MULAW, MS_ADPCM, IMA_ADPCM, FLAC, OGG_FLAC };

struct SoundFile {
    int channels;
    int rate;    // frames a second
    int frames;  // whole frames the file holds, as far as it holds them
    // Filled by sound_open for sound_decode.
    Codec codec;
    const uint8_t* data;  // the first frame's bytes (FLAC: the whole stream)
    size_t bytes;         // what the file holds of them
    int sample_bytes;     // PCM and float: bytes a sample
    int block_align;      // PCM and float: bytes a frame; ADPCM: bytes a block
    int block_frames;     // ADPCM: frames a block
    const uint8_t* coefs; // MS ADPCM: the fmt chunk's predictor pairs (null: the standard seven)
    int n_coefs;
};

Unplayable sound_open(const uint8_t* bytes, size_t size, SoundFile* f);
// The frames as mono float, the channels averaged (what SDL's conversion gave
// for stereo, (L + R) / 2); integers as x / 2^(bits - 1). Gives the frames
// written: f.frames, or fewer when a FLAC stream breaks off.
int sound_decode(const SoundFile& f, float* out);

// Shared by the decoders: the limits above for `frames` at `rate` (NONE when
// they pass), and a frame's sum of `channels` samples averaged and tamed.
Unplayable sound_limits(int64_t frames, int64_t rate);
float average_frame(float sum, int channels);

// FLAC (decode_flac.cpp). flac_stream: the bytes start a FLAC stream, native
// (perhaps behind an ID3v2 tag) or in Ogg (`ogg`) when this build reads Ogg.
// flac_bits_text is FLAC_BITS's line, naming the largest size the build's
// libFLAC decodes ("FLAC OVER 24 BITS" before libFLAC 1.4).
bool flac_stream(const uint8_t* bytes, size_t size, bool* ogg);
const char* flac_bits_text(void);
Unplayable flac_open(const uint8_t* bytes, size_t size, bool ogg, SoundFile* f);
int flac_decode(const SoundFile& f, float* out);
