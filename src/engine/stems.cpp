// stems.cpp — stems: the bounce's pass again, written as a 32-bit float mono WAV
// file for each pad track that sounds in it (PP-NAME.wav) and dry-mix.wav, their
// sum, all taken before the performance effect and the master stage. Those two
// are not linear (a drive, a limiter), so only the dry sounds can add up to a
// mix: the stems are for mixing again elsewhere, the bounce is the mix as heard.
//
// The bounce's job renders them (bounce.cpp: its set-up, its slices, its tail
// decided from the full mix, so the files last exactly as long as its file).
// All seventeen are streamed slice by slice from the first frame, each through
// the atomic writer; a pad that never sounded has its file dropped at the end.
// A folder that is not there yet is written as a temporary one beside it and
// renamed into place once every file in it is whole, so a power cut never
// leaves a cut-off stems folder under the name the user keeps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

namespace {

constexpr int N_STEMS = N_PADS + 1;  // the pads, then the dry mix
constexpr int DRY = N_PADS;

}  // namespace

struct Stems {
    char dir[600];            // where the files are written
    char place[600];          // what dir is renamed to at the end, or "" when dir is the user's
    char name[N_STEMS][40];   // each file's name in dir
    WavFile wav[N_STEMS];
    int sounded[N_PADS];      // a frame of the pad's stem was not 0
    int begun;                // files opened, from 0
    int kept[N_STEMS];        // put in place by the finish
    float* at[N_STEMS];       // stems_slice's answer
    float buf[N_STEMS][BOUNCE_SLICE];
};

namespace {

// A pad's name as a file name keeps letters, digits, '-' and '_' (ASCII: the
// names are the program's own or a file name's, cut to the pad's 11 bytes).
void stem_name(char (&out)[40], int pad, const char* name) {
    char safe[sizeof(Pad::name)];
    int n = 0;
    for (; name[n] && n < static_cast<int>(sizeof safe) - 1; n++) {
        char c = name[n];
        int keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe[n] = keep ? c : '-';
    }
    safe[n] = '\0';
    if (n) std::snprintf(out, sizeof out, "%02d-%s.wav", pad + 1, safe);
    else std::snprintf(out, sizeof out, "%02d.wav", pad + 1);
}

void file_at(char (&path)[640], const Stems* s, int k, const char* dir) {
    std::snprintf(path, sizeof path, "%s/%s", dir, s->name[k]);
}

void sync_dir(const char* dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

float* const* stems_slice(Stems* s, int at) {
    for (int k = 0; k < N_STEMS; k++) s->at[k] = s->buf[k] + at;
    return s->at;
}

void stems_abandon(Stems* s) {
    if (!s) return;
    int err = errno;
    for (int k = 0; k < s->begun; k++) {
        wav_abandon(&s->wav[k]);
        if (!s->kept[k]) continue;
        char path[640];
        file_at(path, s, k, s->dir);
        unlink(path);
        s->kept[k] = 0;
    }
    s->begun = 0;
    // The temporary folder is the stems' own: it goes, now empty.
    if (s->place[0]) rmdir(s->dir);
    s->place[0] = '\0';
    errno = err;
}

void stems_free(Stems* s) { std::free(s); }

int stems_add(Stems* s, int n) {
    for (int p = 0; p < N_PADS; p++)
        for (int i = 0; i < n && !s->sounded[p]; i++) s->sounded[p] = s->buf[p][i] != 0.0f;
    for (int k = 0; k < N_STEMS; k++)
        if (!wav_add(&s->wav[k], s->buf[k], n)) {
            stems_abandon(s);
            return 0;
        }
    return 1;
}

int stems_finish(Stems* s) {
    for (int k = 0; k < N_STEMS; k++) {
        if (k != DRY && !s->sounded[k]) {
            wav_abandon(&s->wav[k]);
            continue;
        }
        if (!wav_finish(&s->wav[k])) {
            stems_abandon(s);
            return 0;
        }
        s->kept[k] = 1;
    }
    if (!s->place[0]) return 1;
    if (std::rename(s->dir, s->place) != 0) {
        stems_abandon(s);
        return 0;
    }
    // The folder holding the new name, so that the rename is on the card.
    char above[sizeof s->place];
    std::snprintf(above, sizeof above, "%s", s->place);
    char* slash = std::strrchr(above, '/');
    if (slash && slash != above) *slash = '\0';
    else std::snprintf(above, sizeof above, "%s", slash ? "/" : ".");
    sync_dir(above);
    return 1;
}

int engine_stems_begin(const char* dir) {
    Stems* s = static_cast<Stems*>(std::calloc(1, sizeof(Stems)));
    if (!s) {
        errno = ENOMEM;
        return 0;
    }
    struct stat st;
    file_work();
    int there = stat(dir, &st) == 0;
    int fits = there ? std::snprintf(s->dir, sizeof s->dir, "%s", dir) < static_cast<int>(sizeof s->dir)
                     : std::snprintf(s->place, sizeof s->place, "%s", dir) < static_cast<int>(sizeof s->place) &&
                           std::snprintf(s->dir, sizeof s->dir, "%s.tmpXXXXXX", dir) < static_cast<int>(sizeof s->dir);
    if (!fits) {
        std::free(s);
        errno = ENAMETOOLONG;
        return 0;
    }
    if (there && !S_ISDIR(st.st_mode)) {
        std::free(s);
        errno = ENOTDIR;
        return 0;
    }
    if (!there && !mkdtemp(s->dir)) {
        std::free(s);
        return 0;
    }
    if (!there) chmod(s->dir, 0755);  // mkdtemp's folder is private; the user's folders are not
    engine_lock();  // the names as the pads have them now
    for (int p = 0; p < N_PADS; p++) stem_name(s->name[p], p, eng.pads[p].name);
    engine_unlock();
    std::snprintf(s->name[DRY], sizeof s->name[DRY], "dry-mix.wav");
    for (int k = 0; k < N_STEMS; k++) {
        char path[640];
        file_at(path, s, k, s->dir);
        if (!wav_begin(&s->wav[k], path, 1, 32)) {
            stems_abandon(s);
            std::free(s);
            return 0;
        }
        s->begun = k + 1;
    }
    if (!bounce_begin(nullptr, s)) {
        stems_abandon(s);
        std::free(s);
        return 0;
    }
    return 1;
}

int engine_stems(const char* dir) {
    if (!engine_stems_begin(dir)) return 0;
    int r;
    while ((r = engine_bounce_step()) == 1) {
    }
    return r == 0;
}
