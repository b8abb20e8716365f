// samples.cpp — sound files onto pads: reading them, decoding (decode.cpp) and
// converting to mono float at 44100 Hz, naming pads after their files, chopping
// one file across pads, the browser's preview, and the numbered user samples
// that replace kit sounds at start.
//
// Every file is read and converted without the engine lock; the lock is taken
// only to put the sound on its pad, and the buffer it replaces is freed after.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/decode.h"
#include "engine/internal.h"

namespace {
// Owner of the loader's temporary buffers: each goes on every way out.
struct FreeMem {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeMem>;

// The whole file in memory, for the decoder. No file that plays is anywhere
// near 2 GB (SDL's loader, before, took no more than that either); past it the
// size is not believed. 0 when it can't be opened (or there is no memory).
int read_file(const char* path, Buffer* bytes, size_t* size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    size_t want = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT_MAX) want = static_cast<size_t>(st.st_size);
    bytes->reset(static_cast<uint8_t*>(std::malloc(want ? want : 1)));
    size_t got = 0;
    while (bytes->get() && got < want) {
        ssize_t n = read(fd, bytes->get() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // cut short while being read: what there is
        got += static_cast<size_t>(n);
    }
    close(fd);
    *size = got;
    return bytes->get() != nullptr;
}

// Frames tamed again after the rate converter, whose filter can ring past the
// level the decoder held.
void tame(float* data, int frames) {
    for (int i = 0; i < frames; i++) {
        float x = data[i];
        data[i] = std::isnan(x) ? 0.0f : x < -MAX_FRAME_LEVEL ? -MAX_FRAME_LEVEL : x > MAX_FRAME_LEVEL ? MAX_FRAME_LEVEL : x;
    }
}
}  // namespace

int read_sound(const char* path, Sound* out, Unplayable* why) {
    Unplayable no;
    if (!why) why = &no;
    *why = Unplayable::UNREADABLE;
    file_work();
    Buffer file;
    size_t size = 0;
    if (!read_file(path, &file, &size)) return 0;
    SoundFile f;
    *why = sound_open(file.get(), size, &f);
    if (*why != Unplayable::NONE) return 0;
    *why = Unplayable::NO_MEMORY;

    // At the mix's own rate the decoder writes the pad's buffer itself. A file
    // of fewer than two frames cannot be played: refuse it.
    if (f.rate == RATE) {
        float* data = static_cast<float*>(std::malloc(static_cast<size_t>(f.frames) * sizeof(float)));
        if (!data) return 0;
        int frames = sound_decode(f, data);
        if (frames < 2) {
            std::free(data);
            *why = Unplayable::NO_FRAMES;
            return 0;
        }
        out->data = data;
        out->len = frames;
        *why = Unplayable::NONE;
        return 1;
    }

    // Any other rate goes through the groovebox's own converter
    // (rate_convert.cpp), the same bits on every handheld. The decoder has
    // already made every frame finite, as the converter needs.
    float* decoded = static_cast<float*>(std::malloc(static_cast<size_t>(f.frames) * sizeof(float)));
    if (!decoded) return 0;
    int n = sound_decode(f, decoded);
    file.reset();  // the file's bytes are not needed past here
    float* data = nullptr;
    int frames = 0;
    int converted = rate_convert(decoded, n, f.rate, &data, &frames);
    std::free(decoded);
    if (!converted) return 0;
    if (frames < 2) {
        std::free(data);
        *why = Unplayable::NO_FRAMES;
        return 0;
    }
    tame(data, frames);
    out->data = data;
    out->len = frames;
    *why = Unplayable::NONE;
    return 1;
}

// The sound onto `pad` with plain play settings; its old buffer is the caller's.
static void take_sound(Pad* pad, const Sound& s) {
    pad->data = s.data;
    pad->len = s.len;
    pad_default_settings(*pad);
}

int load_wav(const char* path, Pad* pad) {
    Sound s;
    if (!read_sound(path, &s)) return 0;
    PadMarks m;
    read_markers(path, s, &m);
    free_sound(pad->data);
    take_sound(pad, s);
    if (pad >= eng.pads && pad < eng.pads + N_PADS) set_pad_markers(static_cast<int>(pad - eng.pads), m);
    return 1;
}

// The user samples of the last load that exist but would not load, one bit a pad.
static unsigned user_failed = 0;
// Pads whose project line named a sample that could not be loaded: the path is
// kept, and saved again, so a card swapped or a folder renamed loses nothing.
static bool missing[N_PADS];

// Full sample paths: sample_dir, '/', then the relative path.
constexpr int FULL_PATH_LEN = 640;
// Stored relative paths: the size of an `eng.sample` entry.
constexpr int REL_PATH_LEN = static_cast<int>(sizeof eng.sample[0]);
constexpr int PREVIEW_VOICE = N_PADS;

static void drop(Stage* st, float* data) {
    if (data) st->drop.push_back(data);
}

void load_user_samples(Stage* st, const char* game_dir) {
    st->user_read = 1;
    st->user_failed = 0;
    if (!game_dir) return;
    for (int i = 1; i <= N_PADS; i++) {
        char path[PATH_LEN];
        // A cut path would name some other file: skip it like a missing one.
        if (std::snprintf(path, sizeof path, "%s/%02d.wav", game_dir, i) >= PATH_LEN) continue;
        Pad& pad = st->rec.pads[i - 1];
        Sound s;
        if (read_sound(path, &s)) {
            drop(st, pad.data);
            take_sound(&pad, s);
            std::snprintf(pad.name, sizeof pad.name, "WAV %02d", i);
        } else if (access(path, F_OK) == 0) {
            st->user_failed |= 1u << (i - 1);
        }
    }
}

unsigned engine_user_samples_failed(void) { return user_failed; }

const char* engine_sample_dir(void) { return sample_dir; }

// What an emptied pad holds: no sound, plain settings, named so.
static Pad empty_sound(void) {
    Pad pad{};
    pad_default_settings(pad);
    std::snprintf(pad.name, sizeof pad.name, "EMPTY");
    return pad;
}

void empty_pad(int p) {
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    free_sound(eng.pads[p].data);
    eng.pads[p] = empty_sound();
    eng.sample[p][0] = '\0';
    clear_pad_markers(p);
}

void stage_empty(Stage* st, int p) {
    if (p < 0 || p >= N_PADS) return;
    drop(st, st->rec.pads[p].data);
    st->rec.pads[p] = empty_sound();
    st->rec.sample[p][0] = '\0';
    st->changed |= 1u << p;
    st->stopped |= 1u << p;
}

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

int engine_sound_file_name(const char* name) {
    static const char* const KINDS[] = {".wav", ".flac", ".aif", ".aiff", ".aifc"};
    size_t n = std::strlen(name);
    for (const char* kind : KINDS) {
        size_t k = std::strlen(kind);
        if (n > k && strcasecmp(name + n - k, kind) == 0) return 1;
    }
    return 0;
}

// The stored path must name the file the pad holds (the project file reloads
// it from there), so a path too long to keep whole is refused rather than cut.
static int storable(const char* rel) {
    return std::strlen(rel) < static_cast<size_t>(REL_PATH_LEN) && engine_sample_name_ok(rel);
}

// A sample's path, checked and copied, and the file it names: 0 for a path no
// pad may keep, or one too long to reach whole.
static int sample_paths(const char* rel, char (&keep)[REL_PATH_LEN], char (&full)[FULL_PATH_LEN]) {
    if (!storable(rel) || !full_sample_path(rel, full)) return 0;
    std::memcpy(keep, rel, std::strlen(rel) + 1);
    return 1;
}

// A loaded sample on a pad, live or staged: the sound with plain settings, the
// path it came from and the name that path gives.
static void put_sample(Pad& pad, char (&path)[REL_PATH_LEN], bool& was_missing, const Sound& s, const char* rel) {
    take_sound(&pad, s);
    std::memmove(path, rel, std::strlen(rel) + 1);
    name_from_path(path, pad.name);
    was_missing = false;
}

int engine_set_sample(int p, const char* rel, const char** why) {
    const char* no;
    if (!why) why = &no;
    *why = "CAN'T OPEN FILE";
    if (p < 0 || p >= N_PADS) return 0;
    char keep[REL_PATH_LEN];
    char full[FULL_PATH_LEN];
    if (!sample_paths(rel, keep, full)) return 0;
    Sound s;
    Unplayable refusal;
    int ok = read_sound(full, &s, &refusal);
    *why = unplayable_text(refusal);
    PadMarks m{};
    if (ok) read_markers(full, s, &m);
    float* old = nullptr;
    engine_lock();
    voice[p].on = 0;
    if (ok) {
        old = eng.pads[p].data;
        put_sample(eng.pads[p], eng.sample[p], missing[p], s, keep);
        set_pad_markers(p, m);
    }
    engine_unlock();
    free_sound(old);
    return ok;
}

int stage_sample(Stage* st, int p, const char* rel, const char** why) {
    const char* no;
    if (!why) why = &no;
    *why = "CAN'T OPEN FILE";
    if (p < 0 || p >= N_PADS) return 0;
    char keep[REL_PATH_LEN];
    char full[FULL_PATH_LEN];
    if (!sample_paths(rel, keep, full)) return 0;
    st->stopped |= 1u << p;
    Sound s;
    Unplayable refusal;
    int ok = read_sound(full, &s, &refusal);
    *why = unplayable_text(refusal);
    if (!ok) return 0;
    read_markers(full, s, &st->marks[p]);
    drop(st, st->rec.pads[p].data);
    put_sample(st->rec.pads[p], st->rec.sample[p], st->missing[p], s, keep);
    st->changed |= 1u << p;
    return 1;
}

int stage_keep_missing(Stage* st, int p, const char* rel) {
    if (p < 0 || p >= N_PADS || !rel[0] || !storable(rel)) return 0;
    std::memmove(st->rec.sample[p], rel, std::strlen(rel) + 1);
    st->missing[p] = true;
    st->changed |= 1u << p;
    return 1;
}

void install_pads(Stage* st) {
    for (int p = 0; p < N_PADS; p++) {
        unsigned bit = 1u << p;
        if (st->stopped & bit) voice[p].on = 0;
        if (!(st->changed & bit)) continue;
        drop(st, eng.pads[p].data);
        eng.pads[p] = st->rec.pads[p];
        std::memcpy(eng.sample[p], st->rec.sample[p], sizeof eng.sample[p]);
        missing[p] = st->missing[p];
        set_pad_markers(p, st->marks[p]);
    }
    if (st->user_read) user_failed = st->user_failed;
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
        file_work();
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
    char full[FULL_PATH_LEN];
    Sound s;
    int ok = full_sample_path(rel, full) && read_sound(full, &s);
    float* old = nullptr;
    engine_lock();
    voice[PREVIEW_VOICE].on = 0;
    if (ok) {
        old = preview.data;
        take_sound(&preview, s);
        voice[PREVIEW_VOICE] = PadVoice{};
        voice[PREVIEW_VOICE].on = 1;
    }
    engine_unlock();
    free_sound(old);
    return ok;
}

// A copy of a sound's frames; 0 when there is no memory for one.
static int copy_sound(const Sound& from, Sound* to) {
    size_t bytes = static_cast<size_t>(from.len) * sizeof(float);
    to->data = static_cast<float*>(std::malloc(bytes));
    if (!to->data) return 0;
    std::memcpy(to->data, from.data, bytes);
    to->len = from.len;
    return 1;
}

// The file is read once and each slice gets its own copy of the frames, so
// every pad stays independent of the others (emptying or replacing one touches
// no other). Should memory run out part way, the slices that have their copy
// go on their pads and the next pad stops, as a failed load stops it. The
// sound `s0` (ok 0 when its file would not read) goes on pads first up to
// first + n - 1, slice b from start[b] to end[b]; how many pads got theirs.
static int put_slices(int first, const char* keep, Sound s0, int ok, int n, const float* start, const float* end) {
    Sound s[N_PADS];
    s[0] = s0;
    int got = ok ? 1 : 0;
    while (got > 0 && got < n && got < N_PADS && copy_sound(s[0], &s[got])) got++;

    float* old[N_PADS] = {};
    engine_lock();
    for (int b = 0; b < got && b < N_PADS; b++) {
        int p = first + b;
        voice[p].on = 0;
        old[b] = eng.pads[p].data;
        Pad& pad = eng.pads[p];
        put_sample(pad, eng.sample[p], missing[p], s[b], keep);
        pad.start = start[b];
        pad.end = end[b];
        std::snprintf(pad.name, sizeof pad.name, "SLICE %d", b + 1);
        clear_pad_markers(p);  // a slice is cut already
    }
    if (got < n) voice[first + got].on = 0;
    engine_unlock();
    for (int b = 0; b < got; b++) free_sound(old[b]);
    return got;
}

int engine_chop(int first, const char* rel, int slices) {
    if (slices < 1 || first < 0 || first >= N_PADS) return 1;
    char keep[REL_PATH_LEN];
    char full[FULL_PATH_LEN];
    if (!sample_paths(rel, keep, full)) return 0;
    int n = std::min(slices, N_PADS - first);
    float start[N_PADS], end[N_PADS];
    for (int b = 0; b < n; b++) {
        start[b] = static_cast<float>(b) / static_cast<float>(slices);
        end[b] = static_cast<float>(b + 1) / static_cast<float>(slices);
    }
    Sound s{};
    int ok = read_sound(full, &s);
    return put_slices(first, keep, s, ok, n, start, end) == n;
}

// A voice starts at (len - 1) * start, so a slice's fraction is of the last
// frame, and a slice begins on its marker's frame.
int engine_chop_markers(int first, const char* rel) {
    if (first < 0 || first >= N_PADS) return 0;
    char keep[REL_PATH_LEN];
    char full[FULL_PATH_LEN];
    if (!sample_paths(rel, keep, full)) return 0;
    Sound s;
    if (!read_sound(full, &s)) return 0;
    PadMarks m;
    read_markers(full, s, &m);
    int bounds[MAX_MARKERS + 2];
    int k = marker_slices(m.at, m.n, s.len, bounds);
    if (k < 2) {
        free_sound(s.data);
        return 0;
    }
    int n = std::min(k, N_PADS - first);
    float start[N_PADS], end[N_PADS];
    double last = s.len - 1;
    for (int b = 0; b < n; b++) {
        start[b] = static_cast<float>(bounds[b] / last);
        end[b] = b + 1 == k ? 1.0f : static_cast<float>(bounds[b + 1] / last);
        // Markers a frame apart in ten minutes of sound are closer than a
        // float tells apart: the slice still ends after it starts.
        if (end[b] <= start[b]) end[b] = std::nextafter(start[b], 2.0f);
    }
    return put_slices(first, keep, s, 1, n, start, end);
}

void engine_reset_pad(int p) {
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    pad_default_settings(eng.pads[p]);
    eng.pads[p].choke = 0;
    eng.pads[p].sound = PadSound{};
}

void engine_pad_trade(PadKeep* k) {
    int p = k->pad;
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    std::swap(eng.pads[p], k->was);
    std::swap(eng.sample[p], k->sample);
    int m = missing[p];
    missing[p] = k->missing != 0;
    k->missing = m;
}

void engine_pad_keep_free(PadKeep* k) {
    if (k->pad >= 0) free_sound(k->was.data);
    *k = PadKeep{};
}

void name_pad_from_sample(int p) { name_from_path(eng.sample[p], eng.pads[p].name); }
