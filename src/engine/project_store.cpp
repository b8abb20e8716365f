// project_store.cpp — files on the memory card and projects in them: every file is
// written under a temporary name of the writer's own, flushed to the card and then
// renamed over the old one, so a power cut leaves the old file or the new one,
// never a torn one, and two programs saving at once never mix their texts.
// A project's load and save start here and go down to its text
// (project_text.cpp): a load reads the whole file, reads its text onto a stage
// without the lock and puts it in place under it; a save renders the text into
// memory under the engine lock and writes it after the lock is let go. Also what
// a new project is, and how a staged one is put in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    file_work();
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
    file_work();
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
    file_work();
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

// The whole file, or 0 with errno saying why (a directory in its place, an I/O
// error part way): a project is only replaced by a file read to its end.
// *opened (when given) tells a file that would not open from one that broke off.
static int read_all(const char* path, std::string* text, int* opened = nullptr) {
    file_work();
    FILE* f = std::fopen(path, "rb");
    if (opened) *opened = f != nullptr;
    if (!f) return 0;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) errno = err;
    return err == 0;
}

int engine_load(const char* path) {
    std::string text;
    if (!read_all(path, &text)) return 0;
    Stage st{};
    stage_new(&st, 0);
    st.loaded = 1;
    project_read(text, &st);
    stage_commit(&st);
    return 1;
}

int engine_project_summary(const char* path, ProjectSummary* out) {
    std::string text;
    int opened = 0;
    read_all(path, &text, &opened);  // a file that breaks off shows what was read
    if (!opened) return 0;
    *out = project_summary(text);
    return 1;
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

int engine_save_changed(const char* path, char** kept, int* kept_len) {
    char* text = nullptr;
    int len = 0;
    engine_lock();
    int made = engine_save_text(&text, &len);
    engine_unlock();
    if (!made) return -1;
    if (kept && *kept && *kept_len == len && std::memcmp(*kept, text, static_cast<size_t>(len)) == 0) {
        std::free(text);  // nothing changed: the card is not written
        return -1;
    }
    // Written outside the lock, so the audio never waits for the card.
    int ok = engine_write_file(path, text, len);
    int err = errno;  // a caller reports why a save failed
    if (ok && kept) {
        std::free(*kept);
        *kept = text;
        *kept_len = len;
    } else {
        std::free(text);
    }
    errno = err;
    return ok;
}

int engine_save(const char* path) { return engine_save_changed(path, nullptr, nullptr) == 1; }

// A new project: sounds, patterns, song and FM-1 track start over; tempo,
// transport and the performance and FM-1 set-up carry on.
void stage_new(Stage* st, int empty) {
    st->whole = 1;
    if (empty) {
        for (int p = 0; p < N_PADS; p++) stage_empty(st, p);
    } else {
        build_start_sounds(st, game_dir_copy[0] ? game_dir_copy : nullptr);
    }
    st->changed = st->stopped = (1u << N_PADS) - 1;
    Engine& e = st->rec;
    e.work = Pattern{};
    for (Pattern& pat : e.pat) pat = Pattern{};
    std::memset(e.mute, 0, sizeof e.mute);
    e.fm_mute = 0;
    e.fm_dest = -1;
    e.swing = 50;
    e.work.len = 16;
    std::memset(e.song, 0, sizeof e.song);
    e.song_len = 1;
    e.song_mode = 0;
    e.current = 0;
}

void stage_install(Stage* st) {
    if (st->whole)
        for (PadVoice& v : voice) v.on = 0;
    install_pads(st);
    if (!st->whole) return;
    const Engine& e = st->rec;
    eng.work = e.work;
    std::copy(std::begin(e.pat), std::end(e.pat), eng.pat);
    std::memcpy(eng.mute, e.mute, sizeof eng.mute);
    eng.fm_mute = e.fm_mute;
    // The notes the FM-1 track has sounding end as a new project's do, with
    // the destination gone back to the FM-1 itself; the project's own comes after.
    eng.fm_dest = -1;
    engine_fm_all_off();
    eng.fm_dest = e.fm_dest;
    eng.queued = -1;
    eng.swing = e.swing;
    clock_fold(16);
    std::memcpy(eng.song, e.song, sizeof eng.song);
    eng.song_len = e.song_len;
    eng.song_pos = 0;
    eng.song_mode = e.song_mode;
    eng.current = e.current;
    if (!st->loaded) return;

    // The settings a project file names; the others carry on.
    put_named(st->named, e, eng);
    eng.bpm = project_bpm(eng.bpm);
    if (eng.fx < 0 || eng.fx > N_FX - 1) eng.fx = 0;
}

// A buffer dropped by a stage may be on a pad again: the fuzz targets' kept
// start sounds are shared by each new project rather than copied.
static int on_a_pad(const float* data) {
    for (const Pad& pad : eng.pads)
        if (pad.data == data) return 1;
    return 0;
}

// Runs after the lock is let go; only the main thread changes the pads, so it
// reads them without it.
void stage_release(Stage* st) {
    for (float* data : st->drop)
        if (!on_a_pad(data)) free_sound(data);
    st->drop.clear();
}

void stage_commit(Stage* st) {
    st->drop.reserve(st->drop.size() + N_PADS);  // the install under the lock allocates nothing
    engine_lock();
    stage_install(st);
    engine_unlock();
    stage_release(st);
}

void engine_new(int empty) {
    Stage st{};
    stage_new(&st, empty);
    stage_commit(&st);
}
