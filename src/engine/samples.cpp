// samples.cpp — WAV files onto pads: loading and converting to mono float at
// 44100 Hz, naming pads after their files, chopping one file across pads, the
// browser's preview, and the numbered user samples that replace kit sounds at start.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

// Ten minutes (106 MB of frames) is far more than any pad plays. A header that
// claims a sample rate of a few hertz would otherwise turn a file of a few
// kilobytes into gigabytes, converted while the audio waits on the lock.
constexpr double MAX_SOUND_FRAMES = 10 * 60 * RATE;
// No recording is made at fewer frames a second than this. Below it a header
// is damage, and a file of a few hundred bytes would still be stretched
// thousands of times over into minutes of sound.
constexpr int MIN_FILE_RATE = 100;
// Float files may hold any value; past this (24 dB over full scale) a frame is
// damage, not sound, and overflowing sums would poison the reverb for good.
constexpr float MAX_FRAME_LEVEL = 16.0f;

int load_wav(const char* path, Pad* pad) {
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 bytes = 0;
    if (!SDL_LoadWAV(path, &spec, &buf, &bytes)) return 0;
    // A data chunk that promises frames the file does not hold loads as no
    // buffer at all: nothing to convert, and nothing to play.
    if (!buf || bytes == 0) {
        SDL_FreeWAV(buf);
        return 0;
    }

    SDL_AudioCVT cvt;
    if (spec.freq < MIN_FILE_RATE || SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, RATE) < 0) {
        SDL_FreeWAV(buf);
        return 0;
    }
    size_t room = static_cast<size_t>(bytes) * static_cast<size_t>(cvt.len_mult);
    if (room > INT_MAX || static_cast<double>(bytes) * cvt.len_ratio / 4 > MAX_SOUND_FRAMES) {
        SDL_FreeWAV(buf);
        return 0;
    }
    cvt.len = static_cast<int>(bytes);
    cvt.buf = static_cast<Uint8*>(std::malloc(room));
    if (!cvt.buf) {
        SDL_FreeWAV(buf);
        return 0;
    }
    std::memcpy(cvt.buf, buf, bytes);
    SDL_FreeWAV(buf);
    // A file of fewer than two frames cannot be played: refuse it.
    if (SDL_ConvertAudio(&cvt) < 0 || cvt.len_cvt < 8) {
        std::free(cvt.buf);
        return 0;
    }
    int frames = cvt.len_cvt / 4;
    float* data = static_cast<float*>(std::malloc(static_cast<size_t>(frames) * sizeof(float)));
    if (!data) {
        std::free(cvt.buf);
        return 0;
    }
    std::memcpy(data, cvt.buf, static_cast<size_t>(frames) * sizeof(float));
    std::free(cvt.buf);
    for (int i = 0; i < frames; i++) {
        float x = data[i];
        data[i] = std::isnan(x) ? 0.0f : x < -MAX_FRAME_LEVEL ? -MAX_FRAME_LEVEL : x > MAX_FRAME_LEVEL ? MAX_FRAME_LEVEL : x;
    }

    free_sound(pad->data);
    pad->data = data;
    pad->len = frames;
    pad->pitch = 0;
    pad->reverse = 0;
    pad->vol = 1.0f;
    pad->start = 0;
    pad->end = 1;
    return 1;
}

// The user samples of the last load that exist but would not load, one bit a pad.
static unsigned user_failed = 0;
// Pads whose project line named a sample that could not be loaded: the path is
// kept, and saved again, so a card swapped or a folder renamed loses nothing.
static bool missing[N_PADS];

void load_user_samples(const char* game_dir) {
    user_failed = 0;
    if (!game_dir) return;
    for (int i = 1; i <= N_PADS; i++) {
        char path[PATH_LEN];
        // A cut path would name some other file: skip it like a missing one.
        if (std::snprintf(path, sizeof path, "%s/%02d.wav", game_dir, i) >= PATH_LEN) continue;
        Pad& pad = eng.pads[i - 1];
        voice[i - 1].on = 0;  // never let the mixer read a buffer being replaced
        if (load_wav(path, &pad)) std::snprintf(pad.name, sizeof pad.name, "WAV %02d", i);
        else if (access(path, F_OK) == 0) user_failed |= 1u << (i - 1);
    }
}

unsigned engine_user_samples_failed(void) { return user_failed; }

const char* engine_sample_dir(void) { return sample_dir; }

void empty_pad(int p) {
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    Pad& pad = eng.pads[p];
    free_sound(pad.data);
    pad = Pad{};
    pad.end = 1.0f;
    pad.vol = 1.0f;
    std::snprintf(pad.name, sizeof pad.name, "EMPTY");
    eng.sample[p][0] = '\0';
}

// Full sample paths: sample_dir, '/', then the relative path.
constexpr int FULL_PATH_LEN = 640;
// Stored relative paths: the size of an `eng.sample` entry.
constexpr int REL_PATH_LEN = static_cast<int>(sizeof eng.sample[0]);
constexpr int PREVIEW_VOICE = N_PADS;

// Forms the full path of `rel`; 0 when it would not fit, since a cut path could
// name a different file than the one asked for.
static int full_sample_path(const char* rel, char (&full)[FULL_PATH_LEN]) {
    int n = std::snprintf(full, sizeof full, "%s/%s", sample_dir, rel);
    return n >= 0 && n < FULL_PATH_LEN;
}

// The pad name of a file: its name up to the first '.', at most 11 characters,
// '-' and '_' as blanks, letters in upper case (the font has capitals only).
static void name_from_path(const char* rel, char (&name)[12]) {
    const char* slash = std::strrchr(rel, '/');
    const char* file = slash ? slash + 1 : rel;
    int n = 0;
    for (; n < 11 && file[n] && file[n] != '.'; n++) {
        char c = file[n];
        if (c == '-' || c == '_') c = ' ';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        name[n] = c;
    }
    name[n] = '\0';
}

int engine_sample_name_ok(const char* rel) {
    // The project keeps one setting a line: a line feed in a file's name would
    // write lines of its own into it (a file "a\nbpm 240.wav" would set the
    // tempo at the next load). No control character is ever stored.
    for (const char* c = rel; *c; c++)
        if (static_cast<unsigned char>(*c) < 32 || *c == 127) return 0;
    return 1;
}

// The stored path must name the file the pad holds (the project file reloads
// it from there), so a path too long to keep whole is refused rather than cut.
static int storable(const char* rel) {
    return std::strlen(rel) < static_cast<size_t>(REL_PATH_LEN) && engine_sample_name_ok(rel);
}

int engine_set_sample(int p, const char* rel) {
    if (p < 0 || p >= N_PADS) return 0;
    char full[FULL_PATH_LEN];
    if (!storable(rel) || !full_sample_path(rel, full)) return 0;
    voice[p].on = 0;
    if (!load_wav(full, &eng.pads[p])) return 0;
    std::memmove(eng.sample[p], rel, std::strlen(rel) + 1);  // rel may be this very entry
    name_from_path(eng.sample[p], eng.pads[p].name);
    missing[p] = false;
    return 1;
}

int keep_missing_sample(int p, const char* rel) {
    if (p < 0 || p >= N_PADS || !rel[0] || !storable(rel)) return 0;
    std::memmove(eng.sample[p], rel, std::strlen(rel) + 1);
    missing[p] = true;
    return 1;
}

int engine_sample_missing(int p) {
    // Whatever cleared the path (emptying, a new kit, a new project) ended it.
    return p >= 0 && p < N_PADS && missing[p] && eng.sample[p][0];
}

int engine_report_samples(int* unreadable) {
    int n = 0, bad = 0;
    for (int p = 0; p < N_PADS; p++) {
        if (!engine_sample_missing(p)) continue;
        char full[FULL_PATH_LEN];
        int there = full_sample_path(eng.sample[p], full) && access(full, F_OK) == 0;
        std::fprintf(stderr, "samples: %s %s\n", there ? "can't read" : "missing", eng.sample[p]);
        n++;
        bad += there;
    }
    for (int i = 0; i < N_PADS; i++) {
        if (!(user_failed & (1u << i))) continue;
        std::fprintf(stderr, "samples: can't read %s/%02d.wav\n", game_dir_copy, i + 1);
        n++;
        bad++;
    }
    if (unreadable) *unreadable = bad;
    return n;
}

int engine_preview(const char* rel) {
    voice[PREVIEW_VOICE].on = 0;
    char full[FULL_PATH_LEN];
    if (!full_sample_path(rel, full) || !load_wav(full, &preview)) return 0;
    voice[PREVIEW_VOICE].pos = 0;
    voice[PREVIEW_VOICE].on = 1;
    return 1;
}

// Each slice loads the file afresh and owns its copy, so every pad stays
// independent of the others (emptying or replacing one touches no other).
int engine_chop(int first, const char* rel, int slices) {
    if (slices < 1 || first < 0 || first >= N_PADS) return 1;
    for (int b = 0; b < slices && first + b < N_PADS; b++) {
        int p = first + b;
        if (!engine_set_sample(p, rel)) return 0;
        Pad& pad = eng.pads[p];
        pad.start = static_cast<float>(b) / static_cast<float>(slices);
        pad.end = static_cast<float>(b + 1) / static_cast<float>(slices);
        std::snprintf(pad.name, sizeof pad.name, "SLICE %d", b + 1);
    }
    return 1;
}

void engine_reset_pad(int p) {
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    Pad& pad = eng.pads[p];
    pad.start = 0;
    pad.end = 1;
    pad.vol = 1.0f;
    pad.pitch = 0;
    pad.reverse = 0;
}
