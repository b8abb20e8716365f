// browser.cpp — the pad sheet's sample list: the sound files and folders under the
// samples directory, walked folder by folder, each file heard as the cursor lands
// on it. Runs inside press, with the engine lock held, but for the file work:
// folder scans, previews and setting a sample let the lock go while they read.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "main/overlay.h"
#include "main/ui.h"

constexpr int MAX_NAME = 120;  // longer names are left out of the list

static const char UP_ENTRY[] = "../";

char cur_dir[160];  // start values: reset_sample_list
char* files[MAX_FILES];
int n_files;
int list_cut;
int list_error;
int cursor;

void reset_sample_list(void) {
    std::memset(cur_dir, 0, sizeof cur_dir);
    for (int i = 0; i < n_files; i++) {
        std::free(files[i]);
        files[i] = nullptr;
    }
    n_files = 0;
    list_cut = list_error = 0;
    cursor = 0;
}

static int is_folder(const char* entry) {
    size_t n = std::strlen(entry);
    return n > 0 && entry[n - 1] == '/';
}

static int is_wav_name(const char* name) { return engine_sound_file_name(name); }

// Copies as much of src as fits: a cut path names a folder that may not exist,
// which the scan then shows as an empty list.
static void copy_cut(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// "../" first, then folders, then files, each group without regard to case.
// Names equal but for case go in byte order, so a list cut at MAX_FILES keeps
// the same entries whatever order the system reads the folder in.
static int by_name(const char* a, const char* b) {
    int a_up = std::strcmp(a, UP_ENTRY) == 0, b_up = std::strcmp(b, UP_ENTRY) == 0;
    if (a_up || b_up) return b_up - a_up;
    int a_dir = is_folder(a), b_dir = is_folder(b);
    if (a_dir != b_dir) return b_dir - a_dir;
    int c = strcasecmp(a, b);
    return c ? c : std::strcmp(a, b);
}

static bool sorts_before(const char* a, const char* b) { return by_name(a, b) < 0; }

// While the folder is read, `files` is a heap whose top is the entry that sorts
// last; once the list is full, a new entry that sorts before it takes its place.
// So a folder of any size costs at most MAX_FILES names and shows its first ones.
static void add_entry(const char* text) {
    if (n_files == MAX_FILES) {
        list_cut = 1;
        if (!sorts_before(text, files[0])) return;
        std::pop_heap(files, files + n_files, sorts_before);
        std::free(files[--n_files]);
        files[n_files] = nullptr;
    }
    char* copy = strdup(text);
    if (!copy) return;
    files[n_files++] = copy;
    std::push_heap(files, files + n_files, sorts_before);
}

// The folder being shown, as the system names it.
static void folder_path(char (&out)[512]) {
    std::snprintf(out, sizeof out, "%s%s%s", engine_sample_dir(), cur_dir[0] ? "/" : "", cur_dir);
}

// The list is the main thread's own: the folder is read without the lock.
static void read_folder(const char* dir) {
    file_work();
    DIR* d = opendir(dir);
    if (!d) {
        list_error = errno ? errno : ENOENT;
        return;
    }
    if (cur_dir[0]) add_entry(UP_ENTRY);
    while (const dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // A leading dot covers "." and ".." as well as hidden files.
        if (name[0] == '.' || std::strlen(name) > MAX_NAME) continue;
        char full[768];
        std::snprintf(full, sizeof full, "%s/%s", dir, name);
        if (DIR* sub = opendir(full)) {
            closedir(sub);
            char entry[MAX_NAME + 2];
            std::snprintf(entry, sizeof entry, "%s/", name);
            add_entry(entry);
        } else if (is_wav_name(name)) {
            add_entry(name);
        }
    }
    closedir(d);
    std::sort_heap(files, files + n_files, sorts_before);
}

static void scan_samples(void) {
    for (int i = 0; i < n_files; i++) {
        std::free(files[i]);
        files[i] = nullptr;
    }
    n_files = 0;
    list_cut = 0;
    list_error = 0;

    char dir[512];
    folder_path(dir);
    engine_unlock();
    read_folder(dir);
    engine_lock();
}

// An empty list says why: the folder has gone, cannot be read, or is a file.
static void say_unopened(void) {
    char dir[512];
    folder_path(dir);
    std::fprintf(stderr, "samples: cannot open %s: %s\n", dir, std::strerror(list_error));
    say(cur_dir[0] ? "CAN'T OPEN FOLDER" : "CAN'T OPEN SAMPLES FOLDER");
}

static int find_entry(const char* entry) {
    for (int i = 0; i < n_files; i++)
        if (std::strcmp(files[i], entry) == 0) return i;
    return -1;
}

// Into a folder entry, or up one for "../" with the cursor on the folder just left.
static void enter(int index) {
    const char* entry = files[index];
    if (std::strcmp(entry, UP_ENTRY) == 0) {
        char left[128];
        char* cut = std::strrchr(cur_dir, '/');
        // A name too long for `left` cannot be an entry (those are 121 at most).
        int fits = std::snprintf(left, sizeof left, "%s/", cut ? cut + 1 : cur_dir) < static_cast<int>(sizeof left);
        if (cut) *cut = '\0';
        else cur_dir[0] = '\0';
        scan_samples();
        if (list_error) say_unopened();
        int at = fits ? find_entry(left) : -1;
        cursor = at >= 0 ? at : 0;
        return;
    }
    if (!is_folder(entry)) return;
    char next[256];
    std::snprintf(next, sizeof next, "%s%s%.*s", cur_dir, cur_dir[0] ? "/" : "",
                  static_cast<int>(std::strlen(entry) - 1), entry);
    copy_cut(cur_dir, sizeof cur_dir, next);
    scan_samples();
    if (list_error) say_unopened();
    cursor = 0;
}

// The path of an entry as the engine takes it: relative to the samples directory.
static void sample_path(char (&out)[256], const char* name) {
    std::snprintf(out, sizeof out, "%s%s%s", cur_dir, cur_dir[0] ? "/" : "", name);
}

static void preview_at_cursor(void) {
    if (is_folder(files[cursor])) return;
    char rel[256];
    sample_path(rel, files[cursor]);
    engine_unlock();
    engine_preview(rel);  // a failed preview is silent
    engine_lock();
}

void open_sheet(int pad) {
    sel_used = 1;
    const char* own = eng.sample[pad];
    if (own[0]) {
        copy_cut(cur_dir, sizeof cur_dir, own);
        char* cut = std::strrchr(cur_dir, '/');
        if (cut) *cut = '\0';
        else cur_dir[0] = '\0';
    }
    scan_samples();
    if (n_files == 0 && cur_dir[0]) {
        // The folder has gone (or was cut short): show the samples directory.
        cur_dir[0] = '\0';
        scan_samples();
    }
    if (list_error) say_unopened();
    browse_pad = pad;
    selected = pad;
    cursor = 0;
    if (n_files == 0) {
        pad_tab = 1;  // nothing to pick: the edit tab is all there is
        return;
    }
    const char* slash = std::strrchr(own, '/');
    int at = find_entry(slash ? slash + 1 : own);
    if (own[0] && at >= 0) cursor = at;
}

void sample_list_press(int b) {
    if (n_files == 0) {
        if (b == BTN_B || b == BTN_MENU) browse_pad = -1;
        return;
    }
    int move = 0;
    switch (b) {
    case BTN_UP: move = -1; break;
    case BTN_DOWN: move = 1; break;
    case BTN_LEFT: move = -10; break;
    case BTN_RIGHT: move = 10; break;
    case BTN_X: preview_at_cursor(); return;
    case BTN_A:
        if (is_folder(files[cursor])) {
            enter(cursor);
        } else {
            char rel[256];
            sample_path(rel, files[cursor]);
            if (!engine_sample_name_ok(rel)) {
                say("BAD CHARACTER IN FILE NAME");
            } else {
                engine_unlock();
                const char* why = "";
                int set = engine_set_sample(browse_pad, rel, &why);
                engine_lock();
                char line[48];
                std::snprintf(line, sizeof line, "CAN'T READ: %s", why);
                say(set ? "SAMPLE SET" : line);
            }
            browse_pad = -1;
        }
        return;
    case BTN_Y:
        if (cur_dir[0]) enter(0);  // entry 0 of any sub-folder is "../"
        return;
    case BTN_B: case BTN_MENU: browse_pad = -1; return;
    default: return;
    }
    cursor = (cursor + move + 10 * n_files) % n_files;
    preview_at_cursor();
}
