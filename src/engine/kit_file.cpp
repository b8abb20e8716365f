// kit_file.cpp — the kit file: each line names a pad and the samples it may get,
// and one of them is drawn at random; the line reader and the candidate lists
// are kept apart from the drawing so they can be checked on their own.
#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/internal.h"

uint32_t kit_seed = 0;
uint32_t (*kit_seed_source)(void) = kit_seed_now;

namespace {

// Lines longer than this are cut here; the rest of such a line is dropped
// rather than read as a line of its own.
constexpr int LINE_LEN = 512;
// Listed candidates: the directory part as written and the file's name.
constexpr size_t CANDIDATE_MAX = 399;
// Picks that avoid files already on another pad; the last pick takes anything,
// so a line naming one file still fills its pad.
constexpr int PICKS = 8;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// A file counts when it is visible and named as a sound file.
bool is_wav_name(const char* name) { return name[0] != '.' && engine_sound_file_name(name); }

// Adds the sound files directly in `dir`/`dir_part` whose names begin with
// `prefix` (any case); a directory that cannot be opened adds nothing.
void list_dir(const char* dir, const std::string& dir_part, const std::string& prefix,
              std::vector<std::string>* pool) {
    std::string where = dir_part.empty() ? std::string(dir) : std::string(dir) + "/" + dir_part;
    file_work();
    std::unique_ptr<DIR, DirCloser> d(opendir(where.c_str()));
    if (!d) return;
    while (pool->size() < static_cast<size_t>(KIT_POOL)) {
        const dirent* e = readdir(d.get());
        if (!e) break;
        if (!is_wav_name(e->d_name) || strncasecmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        // A cut candidate would name some other file: leave it out instead.
        if (dir_part.size() + std::strlen(e->d_name) > CANDIDATE_MAX) continue;
        pool->push_back(dir_part + e->d_name);
    }
}

// Reads one line into `line`, cut at LINE_LEN - 1 characters; 0 at the end.
int read_line(FILE* f, char (&line)[LINE_LEN]) {
    if (!std::fgets(line, LINE_LEN, f)) return 0;
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return 1;
}

int taken_by_another_pad(const Stage* st, int pad, const std::string& path) {
    for (int p = 0; p < N_PADS; p++)
        if (p != pad && path == st->rec.sample[p]) return 1;
    return 0;
}

// Draws candidates for `pad` until one loads; 1 when the pad got a sample. A
// pad none of whose draws loads keeps its sound, and says so on standard
// error with the last file it tried and why that one would not load.
int pick(Stage* st, int pad, const std::vector<std::string>& pool, unsigned* kept) {
    const std::string* tried = nullptr;
    const char* why = "";
    for (int i = 1; i <= PICKS; i++) {
        kit_seed = kit_next(kit_seed);
        const std::string& c = pool[kit_seed % pool.size()];
        if (i < PICKS && taken_by_another_pad(st, pad, c)) continue;
        if (stage_sample(st, pad, c.c_str(), &why)) return 1;
        tried = &c;
    }
    *kept |= 1u << pad;
    if (tried) std::fprintf(stderr, "kit: pad %d kept its sound: can't read %s (%s)\n", pad + 1, tried->c_str(), why);
    return 0;
}

// The pads that kept their sound at the last kit (main thread only).
unsigned last_kept = 0;

}  // namespace

int kit_parse_line(const char* line, std::vector<std::string>* alternatives) {
    alternatives->clear();
    // The pad number as "%d %n" reads it: blanks before, any sign, blanks after.
    char* after = nullptr;
    errno = 0;
    long number = std::strtol(line, &after, 10);
    if (after == line || errno == ERANGE || number < 1 || number > N_PADS) return -1;
    while (std::isspace(static_cast<unsigned char>(*after))) after++;
    size_t rest = std::strcspn(after, "\r\n");
    if (rest == 0) return -1;

    const char* end = after + rest;
    for (const char* a = after; a <= end;) {
        const char* bar = static_cast<const char*>(std::memchr(a, '|', static_cast<size_t>(end - a)));
        const char* stop = bar ? bar : end;
        const char* b = a;
        const char* e = stop;
        while (b < e && *b == ' ') b++;
        while (e > b && e[-1] == ' ') e--;
        if (e > b) alternatives->emplace_back(b, e);
        a = stop + 1;
    }
    return static_cast<int>(number) - 1;
}

void kit_collect(const char* dir, const std::vector<std::string>& alternatives, std::vector<std::string>* pool) {
    pool->clear();
    for (const std::string& alt : alternatives) {
        if (pool->size() >= static_cast<size_t>(KIT_POOL)) break;
        char last = alt.back();
        if (last == '/') {
            list_dir(dir, alt, "", pool);
        } else if (last == '*') {
            size_t slash = alt.rfind('/');
            size_t name_at = slash == std::string::npos ? 0 : slash + 1;
            list_dir(dir, alt.substr(0, name_at), alt.substr(name_at, alt.size() - 1 - name_at), pool);
        } else {
            pool->push_back(alt);  // whether it exists matters only if it is drawn
        }
    }
}

// 2654435761 is Knuth's multiplicative hash constant: it spreads the few bits
// that differ between two starts a moment apart over the whole word. A zero
// state would keep xorshift at zero for ever.
uint32_t kit_seed_from(uint32_t ms, uint32_t seconds) {
    uint32_t seed = (ms * 2654435761u) ^ seconds;
    return seed ? seed : 1;
}

// Marsaglia's 32-bit xorshift with shifts 13, 17, 5.
uint32_t kit_next(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

uint32_t kit_seed_now(void) {
    return kit_seed_from(SDL_GetTicks(), static_cast<uint32_t>(std::time(nullptr)));
}

// The picks are drawn and their files read on the stage; the pads they go on
// are only swapped under the lock.
int stage_kit(Stage* st) {
    last_kept = 0;
    char path[PATH_LEN + 16];
    std::snprintf(path, sizeof path, "%s/kit.txt", game_dir_copy[0] ? game_dir_copy : ".");
    file_work();
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "r"));
    if (!f) return 0;
    kit_seed = kit_seed_source();

    std::vector<std::string> alternatives;
    std::vector<std::string> pool;
    pool.reserve(KIT_POOL);
    int set = 0;
    char line[LINE_LEN];
    while (read_line(f.get(), line)) {
        int pad = kit_parse_line(line, &alternatives);
        if (pad < 0) continue;
        kit_collect(sample_dir, alternatives, &pool);
        if (!pool.empty()) set += pick(st, pad, pool, &last_kept);
    }
    return set;
}

// A pad's sound is the user's shaping of whatever sample it holds, so a kit
// puts new samples under it and leaves it. Only the main thread changes it,
// so it is read without the lock.
static void keep_sounds(Stage* st) {
    for (int p = 0; p < N_PADS; p++) st->rec.pads[p].sound = eng.pads[p].sound;
}

int engine_apply_kit(void) {
    Stage st{};
    // The picks avoid the files other pads hold now. Only the main thread
    // changes the paths, so it reads them without the lock.
    std::memcpy(st.rec.sample, eng.sample, sizeof eng.sample);
    int set = stage_kit(&st);
    keep_sounds(&st);
    if (st.stopped) stage_commit(&st);
    return set;
}

unsigned engine_kit_kept(void) { return last_kept; }

int engine_new_kit(void) {
    Stage st{};
    stage_new(&st, 0);
    int set = stage_kit(&st);
    keep_sounds(&st);
    stage_commit(&st);
    return set;
}
