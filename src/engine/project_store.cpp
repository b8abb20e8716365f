// project_store.cpp — files on the memory card and projects in them: every file is
// written under a temporary name of the writer's own, flushed to the card and then
// renamed over the old one, so a power cut leaves the old file or the new one,
// never a torn one, and two programs saving at once never mix their texts.
// Projects are rendered into memory first. Also what a new project is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

// Writes all of `len` bytes, through short writes and interrupted calls.
static int write_all(int fd, const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

int file_begin(const char* path, WriteFile* w) {
    w->fd = -1;
    w->target[0] = '\0';
    w->tmp[0] = '\0';
    int n = std::snprintf(w->target, sizeof w->target, "%s", path);
    int m = std::snprintf(w->tmp, sizeof w->tmp, "%s.tmpXXXXXX", path);
    // A cut name would be some other file: refuse rather than write there.
    if (n < 0 || m < 0 || n >= static_cast<int>(sizeof w->target) || m >= static_cast<int>(sizeof w->tmp)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // A name of this writer's own: two programs saving into one folder at once
    // never write into each other's temporary file.
    w->fd = mkstemp(w->tmp);
    if (w->fd < 0) return 0;
    // mkstemp makes the file private; a project is as readable as any file the
    // user saves, or keeps the permissions of the file it replaces.
    struct stat old;
    fchmod(w->fd, stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644);
    return 1;
}

int file_write(WriteFile* w, const void* bytes, size_t len) {
    return w->fd >= 0 && write_all(w->fd, static_cast<const char*>(bytes), len);
}

void file_abandon(WriteFile* w) {
    int err = errno;
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
    if (w->tmp[0]) unlink(w->tmp);
    w->tmp[0] = '\0';
    errno = err;
}

// The rename is on the card only once the folder holding it is: without this a
// power cut just after a save can bring back the old file, or none.
static void sync_folder(const char* path) {
    char dir[sizeof(WriteFile::target)];
    std::snprintf(dir, sizeof dir, "%s", path);
    char* slash = std::strrchr(dir, '/');
    if (slash == dir) slash[1] = '\0';
    else if (slash) *slash = '\0';
    else std::snprintf(dir, sizeof dir, ".");
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int file_commit(WriteFile* w) {
    if (w->fd < 0) return 0;
    // A file system that cannot sync (EINVAL) still took the bytes; any other
    // failure means the card may not hold them.
    if (fsync(w->fd) != 0 && errno != EINVAL) {
        file_abandon(w);
        return 0;
    }
    int fd = w->fd;
    w->fd = -1;
    if (close(fd) != 0 || std::rename(w->tmp, w->target) != 0) {
        file_abandon(w);
        return 0;
    }
    w->tmp[0] = '\0';
    sync_folder(w->target);
    return 1;
}

int engine_write_file(const char* path, const char* text, int len) {
    if (len < 0) {
        errno = EINVAL;
        return 0;
    }
    WriteFile w;
    if (!file_begin(path, &w)) return 0;
    // A failed write removes its temporary file; the target is untouched.
    if (!file_write(&w, text, static_cast<size_t>(len))) {
        file_abandon(&w);
        return 0;
    }
    return file_commit(&w);
}

int engine_save_text(char** text, int* len) {
    *text = nullptr;
    *len = 0;
    size_t size = 0;
    FILE* f = open_memstream(text, &size);
    if (!f) return 0;
    save_to(f);
    std::fclose(f);
    *len = static_cast<int>(size);
    return *text != nullptr;
}

int engine_save(const char* path) {
    char* text = nullptr;
    int len = 0;
    if (!engine_save_text(&text, &len)) return 0;
    int ok = engine_write_file(path, text, len);
    int err = errno;  // a caller reports why a save failed
    std::free(text);
    errno = err;
    return ok;
}

// A new project in place: sounds, patterns, song and FM-1 track start over;
// tempo, transport and the performance and FM-1 set-up carry on.
void engine_new(int empty) {
    for (PadVoice& v : voice) v.on = 0;
    for (int p = 0; p < N_PADS; p++) {
        free_sound(eng.pads[p].data);
        eng.pads[p].data = nullptr;
        eng.sample[p][0] = '\0';
    }
    if (empty) {
        for (int p = 0; p < N_PADS; p++) empty_pad(p);
    } else {
        build_start_sounds(game_dir_copy[0] ? game_dir_copy : nullptr);
    }
    std::memset(eng.grid, 0, sizeof eng.grid);
    std::memset(eng.pat_grid, 0, sizeof eng.pat_grid);
    std::memset(eng.pat_len, 0, sizeof eng.pat_len);
    std::memset(eng.mute, 0, sizeof eng.mute);
    std::memset(eng.fm_grid, 0, sizeof eng.fm_grid);
    std::memset(eng.fm_pat, 0, sizeof eng.fm_pat);
    eng.fm_mute = 0;
    eng.fm_dest = -1;
    engine_fm_all_off();
    eng.queued = -1;
    eng.swing = 50;
    eng.loop_len = 16;
    eng.step %= 16;
    std::memset(eng.song, 0, sizeof eng.song);
    eng.song_len = 1;
    eng.song_pos = 0;
    eng.song_mode = 0;
    eng.current = 0;
}
