// sound_edits.cpp — edits of a pad's sound that make a new file: normalise,
// fade in, fade out, trim to the slice and reverse, as pure functions of a mono
// float buffer, and the shell that writes the edited sound under
// samples/edits/ and puts it on the pad. The user's own file is only read.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

// The frames a pad plays: the voice runs from (len - 1) * start to
// (len - 1) * end, reading the frame after its position, so the slice holds
// both ends' frames; at least two, as a pad's sound always has.
void edit_slice(int len, float start, float end, int* s, int* e) {
    float last = static_cast<float>(len - 1);
    int a = static_cast<int>(std::floor(last * start));
    int b = static_cast<int>(std::ceil(last * end)) + 1;
    a = std::max(0, std::min(a, len - 2));
    b = std::max(a + 2, std::min(b, len));
    *s = a;
    *e = b;
}

int edit_fade_frames(int ms, int s, int e) {
    int n = e - s;
    if (ms <= 0) return n / 10;
    long f = static_cast<long>(ms) * RATE / 1000;
    return static_cast<int>(std::min<long>(f, n));
}

int edit_normalise(float* d, int len) {
    float peak = 0;
    for (int i = 0; i < len; i++) peak = std::max(peak, std::fabs(d[i]));
    if (!(peak > 0)) return 0;
    float g = EDIT_PEAK / peak;
    for (int i = 0; i < len; i++) d[i] *= g;
    return 1;
}

// Frame k of the ramp's `frames` has gain k/frames (or its quarter sine): the
// first frame silent, the frame after the ramp untouched. A fade out is the
// same ramp read from the slice's last frame back, so fading out a sound is
// fading in its reverse.
void edit_fade(float* d, int s, int e, int frames, bool out, bool equal_power) {
    frames = std::min(frames, e - s);
    for (int k = 0; k < frames; k++) {
        float t = static_cast<float>(k) / static_cast<float>(frames);
        float g = equal_power ? std::sin(t * static_cast<float>(M_PI) / 2) : t;
        d[out ? e - 1 - k : s + k] *= g;
    }
}

void edit_reverse(float* d, int len) {
    for (int i = 0, j = len - 1; i < j; i++, j--) std::swap(d[i], d[j]);
}

// Frame i of the old sound is frame len - 1 - i of the reversed one, and the
// voice's positions are fractions of len - 1: the points mirror about a half.
void edit_mirror(float* start, float* end) {
    float s = *start;
    *start = 1 - *end;
    *end = 1 - s;
}

namespace {

constexpr int REL_LEN = static_cast<int>(sizeof eng.sample[0]);
static_assert(sizeof(PadKeep::sample) == sizeof eng.sample[0], "a keep holds a whole sample path");
// The toast's 47 characters hold "SAVED ", the stem and "-NNN.wav" at least.
constexpr int NAME_MAX_CHARS = 33;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The file name's stem a new file is called after: the pad's file without its
// folders and extension (an earlier edit's without its "-NNN" too, so edits of
// edits count on as KICK-002), else the pad's own name; anything but letters,
// digits, '-' and '_' becomes '_', so the name is one a card's file system and
// the project's line both take as it is.
void edit_stem(const char* sample, const char* pad_name, char (&stem)[NAME_MAX_CHARS + 1]) {
    const char* slash = std::strrchr(sample, '/');
    const char* from = sample[0] ? (slash ? slash + 1 : sample) : pad_name;
    int n = static_cast<int>(std::strlen(from));
    if (sample[0]) {
        const char* dot = std::strrchr(from, '.');
        if (dot && dot != from) n = static_cast<int>(dot - from);
        if (std::strncmp(sample, "edits/", 6) == 0 && n > 4 && from[n - 4] == '-' && is_digit(from[n - 3]) &&
            is_digit(from[n - 2]) && is_digit(from[n - 1]))
            n -= 4;
    }
    n = std::min(n, NAME_MAX_CHARS);
    for (int i = 0; i < n; i++) {
        char c = from[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
        stem[i] = ok ? c : '_';
    }
    stem[n] = '\0';
    if (n == 0) std::snprintf(stem, sizeof stem, "SOUND");
}

// The edited frames in a buffer of their own; `len`, start and end become the
// new sound's.
float* edited(const Pad& pad, SoundEdit edit, int fade_ms, bool equal_power, int* len, float* start, float* end) {
    int s, e;
    edit_slice(pad.len, pad.start, pad.end, &s, &e);
    int from = edit == SoundEdit::TRIM ? s : 0;
    int n = edit == SoundEdit::TRIM ? e - s : pad.len;
    float* d = static_cast<float*>(std::malloc(static_cast<size_t>(n) * sizeof(float)));
    if (!d) return nullptr;
    std::memcpy(d, pad.data + from, static_cast<size_t>(n) * sizeof(float));
    *len = n;
    *start = pad.start;
    *end = pad.end;
    switch (edit) {
    case SoundEdit::NORMALISE:
        if (!edit_normalise(d, n)) {
            std::free(d);
            errno = ENODATA;
            return nullptr;
        }
        break;
    case SoundEdit::FADE_IN:
    case SoundEdit::FADE_OUT:
        edit_fade(d, s, e, edit_fade_frames(fade_ms, s, e), edit == SoundEdit::FADE_OUT, equal_power);
        break;
    case SoundEdit::TRIM:
        *start = 0;
        *end = 1;
        break;
    case SoundEdit::REVERSE:
        edit_reverse(d, n);
        edit_mirror(start, end);
        break;
    }
    return d;
}

}  // namespace

int engine_sound_edit(int p, SoundEdit edit, int fade_ms, bool equal_power, char* rel, int size, PadKeep* was) {
    if (p < 0 || p >= N_PADS || size < 1) {
        errno = EINVAL;
        return 0;
    }
    rel[0] = '\0';
    // Only this thread puts sounds on pads, so the pad's frames stay while
    // they are read without the lock; the settings are copied under it.
    engine_lock();
    Pad pad = eng.pads[p];
    char stem[NAME_MAX_CHARS + 1];
    edit_stem(eng.sample[p], pad.name, stem);
    engine_unlock();
    if (!pad.data || pad.len < 2) {
        errno = ENODATA;
        return 0;
    }
    int len;
    float start, end;
    float* d = edited(pad, edit, fade_ms, equal_power, &len, &start, &end);
    if (!d) {
        if (errno != ENODATA) errno = ENOMEM;
        return 0;
    }
    char folder[700], full[800];
    std::snprintf(folder, sizeof folder, "%s/edits", sample_dir);
    if (!wav_write_numbered(full, sizeof full, folder, stem, d, len, 1, 32)) {
        int err = errno;
        std::free(d);
        errno = err;
        return 0;
    }
    int n = std::snprintf(rel, static_cast<size_t>(size), "%s", full + std::strlen(sample_dir) + 1);
    if (n >= size || n >= REL_LEN) {  // the stem is short enough that this never happens
        std::free(d);
        rel[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }

    engine_lock();
    Pad now = eng.pads[p];
    now.data = d;
    now.len = len;
    now.start = start;
    now.end = end;
    *was = PadKeep{};
    was->pad = p;
    was->was = now;
    std::memcpy(was->sample, rel, std::strlen(rel) + 1);
    // The new sound goes on as a trade, so what comes back is the pad as it was.
    engine_pad_trade(was);
    name_pad_from_sample(p);
    engine_unlock();
    return 1;
}
