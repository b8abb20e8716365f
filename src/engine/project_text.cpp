// project_text.cpp — the project as plain text, one row of KEYWORDS for each
// kind of line: the writer emits them in the table's order; the reader takes any
// mix of them back, keeps every line it understands and repairs what is out of
// range, so a hand-edited or damaged file never stops a project from opening.
// No project file is opened and no lock is taken here: the storage above
// (project_store.cpp) reads the file, reads its text onto a stage through here
// without the engine lock (the samples it names are staged as their lines
// come) and puts the stage in place under it; a save renders through here
// under the lock into memory and is written after.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/internal.h"

// One precision for every reader of a written value: the pad line's reader,
// the default test below and the bounce all keep what the file would give.
float as_saved(float v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return std::strtof(text, nullptr);
}

// A step's locks by number, for the lock lines below and for the step sheet.
int step_lock(const StepDetail& d, int i) {
    switch (i) {
    case 0: return d.lk_filter;
    case 1: return d.lk_cutoff;
    case 2: return d.lk_reso;
    case 3: return d.lk_decay;
    case 4: return d.lk_start;
    default: return d.lk_depth;
    }
}

// Each lock's value in its own field, as wide as its range needs.
static void lock_field(StepDetail* d, int i, int v) {
    switch (i) {
    case 0: d->lk_filter = static_cast<uint8_t>(v); break;
    case 1: d->lk_cutoff = static_cast<uint8_t>(v); break;
    case 2: d->lk_reso = static_cast<uint8_t>(v); break;
    case 3: d->lk_decay = static_cast<uint16_t>(v); break;
    case 4: d->lk_start = static_cast<uint16_t>(v); break;
    default: d->lk_depth = static_cast<uint8_t>(v); break;
    }
}

int step_lock_make(StepDetail* d, int i, int v) {
    if (i < 0 || i >= N_LOCKS || v < LOCK_MIN[i] || v > LOCK_MAX[i]) return 0;
    lock_field(d, i, v);
    d->locks = static_cast<uint8_t>(d->locks | 1u << i);
    return 1;
}

// The value goes back to 0 with the bit, so a step without locks is all zero
// again, as a plain step is.
void step_unlock(StepDetail* d, int i) {
    if (i < 0 || i >= N_LOCKS) return;
    lock_field(d, i, 0);
    d->locks = static_cast<uint8_t>(d->locks & ~(1u << i));
}

namespace {

// Judged as the pad line would write them: single-precision steps up and back
// down leave a volume of 0.99999994, which a line would give as "1.00"; such a
// line says nothing, the next load drops it, and the project would not save to
// the same text after a restart.
bool default_settings(const Pad& p) {
    return as_saved(p.start, PLACE_DECIMALS) == 0 && as_saved(p.end, PLACE_DECIMALS) == 1 &&
           as_saved(p.vol, LEVEL_DECIMALS) == 1 && p.pitch == 0 && p.reverse == 0;
}

// A step line or a lock line for a step past its pattern's length as it
// stood when the line was read: it can only be a step of a track longer than
// its pattern, whose line comes later in the file, so it waits for the end.
struct Beyond {
    int pat, track, step;
    int lock;  // -1: a step line with its seven values; else the lock's number and v[0]
    int v[7];
};

// What the reader remembers between lines.
struct Reading {
    int bars = 1;
    int current = 1;
    int target = 0;  // pattern that rows go to; rows before any pattern line are A's
    int row = 0;     // rows already read for the target; 16 takes no more
    // The track and free lines, put in place once every pattern's length is
    // known, so that a LENGTH equal to it follows it whatever the file's order
    // (length 0: no line).
    int track_len[N_PATTERNS][N_PADS] = {};
    int track_speed[N_PATTERNS][N_PADS] = {};
    bool free[N_PATTERNS] = {};
    std::vector<Beyond> beyond;
};

// The steps of track t that the rows and detail lines hold: the pattern's, or
// the track's own when it is longer.
int reach(const Pattern& p, int t) { return std::max(p.len, track_length(p, t)); }

// Nothing but blanks and the line's end after `s`: the new lines take no
// field they do not know.
bool rest_blank(const char* s) { return s[std::strspn(s, " \t\r\n")] == '\0'; }

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

float clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Hand-edited values come back within their range; one that is not a number at
// all leaves the field as it was, so nothing downstream ever sees a NaN. 1 when
// the field was set.
int set_clamped(float* field, float v, float lo, float hi) {
    if (std::isnan(v)) return 0;
    *field = clamp(v, lo, hi);
    return 1;
}

// A pad's settings are kept at the precision the writer gives them (five
// decimals for start and end, two for vol), so what loads saves and loads back
// the same: a slice from 0.123456 to 0.1234565 would otherwise be saved as one
// from 0.12346 to 0.12346, which the next load drops with its pitch and reverse.
void pad_line(Engine& e, int n, float start, float end, float vol, int pitch, int reverse) {
    if (!in(n, 1, 16) || std::isnan(start) || std::isnan(end) || std::isnan(vol)) return;
    start = as_saved(start, PLACE_DECIMALS);
    end = as_saved(end, PLACE_DECIMALS);
    if (!(start >= 0) || !(end <= 1) || !(start < end)) return;
    Pad& pad = e.pads[n - 1];
    pad.start = start;
    pad.end = end;
    pad.vol = as_saved(clamp(vol, 0, PAD_VOL_MAX), LEVEL_DECIMALS);
    pad.pitch = pitch < -PAD_PITCH_MAX ? -PAD_PITCH_MAX : pitch > PAD_PITCH_MAX ? PAD_PITCH_MAX : pitch;
    pad.reverse = reverse != 0;
    if (start > 0 || end < 1) {
        // A sliver near the end of a sample gives a big slice number; it still fits the name.
        int slice = static_cast<int>(start / (end - start) + 0.5f) + 1;
        unsigned short shown = static_cast<unsigned short>(slice < 65535 ? slice : 65535);
        std::snprintf(pad.name, sizeof pad.name, "SLICE %hu", shown);
    }
}

void fm_line(Engine& e, int pat, int step, int note, int vel, int len) {
    if (!in(pat, 1, 8) || !in(step, 1, 64) || !in(note, 1, 127)) return;
    for (FmNote& n : e.pat[pat - 1].fm_grid[step - 1]) {
        if (n.note) continue;
        n.note = static_cast<uint8_t>(note);
        n.vel = static_cast<uint8_t>(in(vel, 1, 127) ? vel : 100);
        n.len = static_cast<uint8_t>(len < 1 ? 1 : len > 64 ? 64 : len);
        return;
    }
}

void song_line(Engine& e, const char* s) {
    int parts[SONG_MAX];
    int n = 0, v, used;
    while (n < SONG_MAX && std::sscanf(s, "%d%n", &v, &used) == 1) {
        s += used;
        if (in(v, 1, 8)) parts[n++] = v - 1;
    }
    if (n == 0) return;
    std::memcpy(e.song, parts, sizeof(int) * n);
    e.song_len = n;
}

void pattern_row(Engine& e, const char* line, Reading& r) {
    if (r.row > 15 || std::strlen(line) < 16) return;
    uint8_t* cells = e.pat[r.target].grid[r.row];
    for (int i = 0; i < N_STEPS && line[i] && line[i] != '\n'; i++) cells[i] = line[i] == 'x';
    r.row++;
}

// The fields after a keyword, read as sscanf reads them after "keyword ": blanks
// before a number skipped, a sign taken, whatever follows the last one ignored.
bool int_field(const char* s, int* v) { return std::sscanf(s, "%d", v) == 1; }
bool float_field(const char* s, float* v) { return std::sscanf(s, "%f", v) == 1; }

// Any number but 0 turns a flag on.
int flag_field(const char* s, int* flag) {
    int v;
    if (!int_field(s, &v)) return 0;
    *flag = v != 0;
    return 1;
}

// A choice out of range is taken as the first one.
int choice_field(const char* s, int* choice, int count) {
    int v;
    if (!int_field(s, &v)) return 0;
    *choice = in(v, 0, count - 1) ? v : 0;
    return 1;
}

// A keyword's reader takes the rest of its line; 0 leaves the whole line to
// pattern_row, as when its fields would not read (a row of 16 characters may
// begin with anything).
int on_bpm(char* s, Reading&, Stage& st) {
    if (!int_field(s, &st.rec.bpm)) return 0;
    st.named |= NAMED_BPM;
    return 1;
}

// The effect alone is taken and named, but its line still goes on to be a row.
int on_fx(char* s, Reading&, Stage& st) {
    int fx;
    float x;
    int got = std::sscanf(s, "%d %f", &fx, &x);
    if (got >= 1) {
        st.rec.fx = fx;
        st.named |= NAMED_FX;
    }
    if (got != 2) return 0;
    if (set_clamped(&st.rec.fx_x, x, 0, 1)) st.named |= NAMED_FX_X;
    return 1;
}

int on_fxb(char* s, Reading&, Stage& st) {
    float y;
    if (!float_field(s, &y)) return 0;
    if (set_clamped(&st.rec.fx_y, y, 0, 1)) st.named |= NAMED_FX_Y;
    return 1;
}

// The path is the rest of the line, blanks inside it kept.
int on_sample(char* s, Reading&, Stage& st) {
    int pad, at = 0;
    if (std::sscanf(s, "%d %n", &pad, &at) != 1 || !in(pad, 1, 16)) return 0;
    s[std::strcspn(s, "\r\n")] = '\0';
    if (!stage_sample(&st, pad - 1, s + at)) stage_keep_missing(&st, pad - 1, s + at);
    return 1;
}

int on_empty(char* s, Reading&, Stage& st) {
    int pad;
    if (!int_field(s, &pad)) return 0;
    if (in(pad, 1, 16)) stage_empty(&st, pad - 1);
    return 1;
}

int on_bars(char* s, Reading& r, Stage&) { return int_field(s, &r.bars); }

int on_swing(char* s, Reading&, Stage& st) { return int_field(s, &st.rec.swing); }

int on_pad(char* s, Reading&, Stage& st) {
    int n, pitch, reverse;
    float start, end, vol;
    if (std::sscanf(s, "%d %f %f %f %d %d", &n, &start, &end, &vol, &pitch, &reverse) != 6) return 0;
    pad_line(st.rec, n, start, end, vol, pitch, reverse);
    return 1;
}

int on_current(char* s, Reading& r, Stage&) { return int_field(s, &r.current); }

int on_fm(char* s, Reading&, Stage& st) {
    int pat, step, note, vel, len;
    if (std::sscanf(s, "%d %d %d %d %d", &pat, &step, &note, &vel, &len) != 5) return 0;
    fm_line(st.rec, pat, step, note, vel, len);
    return 1;
}

int on_fmch(char* s, Reading&, Stage& st) {
    int ch;
    if (!int_field(s, &ch)) return 0;
    if (in(ch, 1, 16)) {
        st.rec.fm_ch = ch - 1;
        st.named |= NAMED_FM_CH;
    }
    return 1;
}

int on_fmmute(char* s, Reading&, Stage& st) { return flag_field(s, &st.rec.fm_mute); }

int on_fmdest(char* s, Reading&, Stage& st) {
    int v;
    if (!int_field(s, &v)) return 0;
    st.rec.fm_dest = in(v, 1, 16) ? v - 1 : -1;
    return 1;
}

int on_ingain(char* s, Reading&, Stage& st) {
    float g;
    if (!float_field(s, &g)) return 0;
    if (set_clamped(&st.rec.in_gain, g, 0, IN_GAIN_MAX)) st.named |= NAMED_IN_GAIN;
    return 1;
}

int on_posync(char* s, Reading&, Stage& st) {
    if (!choice_field(s, &st.rec.po_sync, N_PO_SYNC)) return 0;
    st.named |= NAMED_PO_SYNC;
    return 1;
}

int on_route(char* s, Reading&, Stage& st) {
    if (!choice_field(s, &st.rec.route, N_ROUTES)) return 0;
    st.named |= NAMED_ROUTE;
    return 1;
}

int on_songmode(char* s, Reading&, Stage& st) { return flag_field(s, &st.rec.song_mode); }

// Unlike the other keywords, "song" takes exactly one blank before its numbers;
// a bare "song" (an empty song as written) is left to pattern_row.
int on_song(char* s, Reading&, Stage& st) {
    if (s[0] != ' ') return 0;
    song_line(st.rec, s + 1);
    return 1;
}

int on_pattern(char* s, Reading& r, Stage& st) {
    int pat, bars;
    if (std::sscanf(s, "%d %d", &pat, &bars) != 2) return 0;
    if (in(pat, 1, 8) && in(bars, 1, 4)) {
        st.rec.pat[pat - 1].len = bars * 16;
        r.target = pat - 1;
        r.row = 0;
    } else {
        r.row = 16;  // the rows of a pattern that cannot be must not overwrite another's
    }
    return 1;
}

int on_mute(char* s, Reading&, Stage& st) {
    int pad;
    if (!int_field(s, &pad)) return 0;
    if (in(pad, 1, 16)) st.rec.mute[pad - 1] = 1;
    return 1;
}

// The step's locks are kept: a hand-edited file may give them first.
void step_values(StepDetail* at, const int v[7]) {
    StepDetail d = *at;
    if (step_detail_make(&d, v[0], v[1], v[2], v[3], v[4], v[5], v[6])) *at = d;
}

// A step's detail, taken whole or not at all: a value out of its range is a
// typo, not a wish, so it is not brought into range (a 1270 is no accent).
int on_step(char* s, Reading& r, Stage& st) {
    int pat, track, step, v[7];
    if (std::sscanf(s, "%d %d %d %d %d %d %d %d %d %d", &pat, &track, &step, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &v[6]) != 10)
        return 0;
    if (!in(pat, 1, N_PATTERNS) || !in(track, 1, N_PADS) || !in(step, 1, N_STEPS)) return 1;
    Pattern& p = st.rec.pat[pat - 1];
    if (step > p.len) {
        Beyond b{pat - 1, track - 1, step - 1, -1, {}};
        std::copy(v, v + 7, b.v);
        r.beyond.push_back(b);
        return 1;
    }
    if (p.grid[track - 1][step - 1]) step_values(&p.detail[track - 1][step - 1], v);
    return 1;
}

// An effect move, whole or not at all, like a step's detail.
int on_fxstep(char* s, Reading&, Stage& st) {
    int pat, step, fx;
    float x, y;
    if (std::sscanf(s, "%d %d %d %f %f", &pat, &step, &fx, &x, &y) != 5) return 0;
    if (!in(pat, 1, N_PATTERNS) || !in(fx, 1, N_FX - 1) || !(x >= 0 && x <= 1) || !(y >= 0 && y <= 1)) return 1;
    Pattern& p = st.rec.pat[pat - 1];
    if (in(step, 1, p.len)) p.fx_move[step - 1] = FxMove{static_cast<uint8_t>(fx), x, y};
    return 1;
}

// A pad's choke group, whole or not at all: a pad or group out of range
// leaves every pad as it was.
int on_choke(char* s, Reading&, Stage& st) {
    int pad, group;
    if (std::sscanf(s, "%d %d", &pad, &group) != 2) return 0;
    if (in(pad, 1, N_PADS) && in(group, 1, N_CHOKE)) st.rec.pads[pad - 1].choke = group;
    return 1;
}

// A pad's sound, whole or not at all, as a step's detail is: the values as the
// user sees them, every one in its range.
int on_sound(char* s, Reading&, Stage& st) {
    int n, v[12];
    if (std::sscanf(s, "%d %d %d %d %d %d %d %d %d %d %d %d %d", &n, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &v[8], &v[9], &v[10], &v[11]) != 13)
        return 0;
    PadSound sound{};
    if (in(n, 1, N_PADS) && sound_make(&sound, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]))
        st.rec.pads[n - 1].sound = sound;
    return 1;
}

// The locks' names in their lines, in the order of their bits.
const char* const LOCK_WORD[N_LOCKS] = {"filter", "cutoff", "reso", "decay", "start", "depth"};

// One lock of a set step, whole or not at all: a lock under a step that is
// not set has no hit to change.
int on_lock(char* s, Reading& r, Stage& st) {
    int pat, track, step, v;
    char word[16];
    if (std::sscanf(s, "%d %d %d %15s %d", &pat, &track, &step, word, &v) != 5) return 0;
    if (!in(pat, 1, N_PATTERNS) || !in(track, 1, N_PADS) || !in(step, 1, N_STEPS)) return 1;
    Pattern& p = st.rec.pat[pat - 1];
    for (int i = 0; i < N_LOCKS; i++) {
        if (std::strcmp(word, LOCK_WORD[i]) != 0) continue;
        if (step > p.len) r.beyond.push_back(Beyond{pat - 1, track - 1, step - 1, i, {v}});
        else if (p.grid[track - 1][step - 1]) step_lock_make(&p.detail[track - 1][step - 1], i, v);
    }
    return 1;
}

// A track's own length and speed, whole or not at all, kept until the end of
// the file (project_read puts them in place). A field missing leaves the line
// to pattern_row, as for the other lines; one too many, a LENGTH outside
// 1..64 or a SPEED not written as the writer writes it skips the line.
int on_track(char* s, Reading& r, Stage&) {
    int pat, track, length, at = 0;
    char speed[8];
    if (std::sscanf(s, "%d %d %d %7s%n", &pat, &track, &length, speed, &at) != 4) return 0;
    int sp = track_speed_of(speed);
    if (!rest_blank(s + at) || !in(pat, 1, N_PATTERNS) || !in(track, 1, N_PADS) || !in(length, 1, N_STEPS) || sp < 0)
        return 1;
    r.track_len[pat - 1][track - 1] = length;
    r.track_speed[pat - 1][track - 1] = sp;
    return 1;
}

int on_free(char* s, Reading& r, Stage&) {
    int pat, at = 0;
    if (std::sscanf(s, "%d%n", &pat, &at) != 1) return 0;
    if (rest_blank(s + at) && in(pat, 1, N_PATTERNS)) r.free[pat - 1] = true;
    return 1;
}

// A keyword's writer gives the lines of it the record holds (none, one, or one
// for each pad or step that is not plain), each beginning with the keyword.
void put_int(FILE* f, const char* word, int v) { std::fprintf(f, "%s %d\n", word, v); }
void put_level(FILE* f, const char* word, float v) { std::fprintf(f, "%s %.*f\n", word, LEVEL_DECIMALS, v); }

void write_swing(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.swing); }
void write_fxb(FILE* f, const char* w, const Engine& e) { put_level(f, w, e.fx_y); }
void write_bpm(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.bpm); }
void write_fx(FILE* f, const char* w, const Engine& e) {
    std::fprintf(f, "%s %d %.*f\n", w, e.fx, LEVEL_DECIMALS, e.fx_x);
}
void write_bars(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.work.len / 16); }

// A pad's sample, or "empty" in its place for a pad with no sound: one line
// for each pad, in the pads' order.
void write_sample(FILE* f, const char* w, const Engine& e) {
    for (int p = 0; p < N_PADS; p++) {
        // A path that could break its line is never written (none is ever stored).
        if (e.sample[p][0] && engine_sample_name_ok(e.sample[p])) std::fprintf(f, "%s %d %s\n", w, p + 1, e.sample[p]);
        else if (!e.pads[p].data) std::fprintf(f, "empty %d\n", p + 1);
    }
}

void write_mute(FILE* f, const char* w, const Engine& e) {
    for (int p = 0; p < N_PADS; p++)
        if (e.mute[p]) put_int(f, w, p + 1);
}

void write_pad(FILE* f, const char* w, const Engine& e) {
    for (int p = 0; p < N_PADS; p++) {
        const Pad& pad = e.pads[p];
        if (!default_settings(pad))
            std::fprintf(f, "%s %d %.*f %.*f %.*f %d %d\n", w, p + 1, PLACE_DECIMALS, pad.start, PLACE_DECIMALS, pad.end,
                         LEVEL_DECIMALS, pad.vol, pad.pitch, pad.reverse);
    }
}

void write_fmch(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.fm_ch + 1); }
void write_fmmute(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.fm_mute); }
void write_fmdest(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.fm_dest + 1); }
void write_route(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.route); }
void write_ingain(FILE* f, const char* w, const Engine& e) { put_level(f, w, e.in_gain); }
void write_posync(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.po_sync); }
void write_current(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.current + 1); }
void write_songmode(FILE* f, const char* w, const Engine& e) { put_int(f, w, e.song_mode); }

void write_song(FILE* f, const char* w, const Engine& e) {
    std::fputs(w, f);
    for (int i = 0; i < e.song_len; i++) std::fprintf(f, " %d", e.song[i] + 1);
    std::fputc('\n', f);
}

// Each pattern in use, its line followed by a row of its steps for each pad.
void write_pattern(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++) {
        int len = e.pat[pat].len;
        if (len == 0) continue;
        std::fprintf(f, "%s %d %d\n", w, pat + 1, len / 16);
        // A track longer than its pattern has a longer row: a build that knows no
        // track lines keeps the steps past the loop unplayed (pattern_row reads a
        // row whole), and every row of a pattern whose tracks follow it is as ever.
        for (int t = 0; t < N_PADS; t++) {
            char row[N_STEPS + 1];
            int n = reach(e.pat[pat], t);
            for (int s = 0; s < n; s++) row[s] = e.pat[pat].grid[t][s] ? 'x' : '.';
            row[n] = '\n';
            std::fwrite(row, 1, static_cast<size_t>(n) + 1, f);
        }
    }
}

void write_fm(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++)
        for (int s = 0; s < e.pat[pat].len; s++)
            for (const FmNote& n : e.pat[pat].fm_grid[s])
                if (n.note) std::fprintf(f, "%s %d %d %d %d %d\n", w, pat + 1, s + 1, n.note, n.vel, n.len);
}

void write_step(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++)
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < reach(e.pat[pat], t); s++) {
                const StepDetail& d = e.pat[pat].detail[t][s];
                if (!e.pat[pat].grid[t][s] || step_plain(d)) continue;
                std::fprintf(f, "%s %d %d %d %d %d %d %d %d %d %d\n", w, pat + 1, t + 1, s + 1, step_velocity(d),
                             step_chance(d), step_cond_a(d), step_cond_b(d), step_ratchet(d), d.nudge, d.pitch);
            }
}

void write_fxstep(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++)
        for (int s = 0; s < e.pat[pat].len; s++) {
            const FxMove& m = e.pat[pat].fx_move[s];
            if (m.fx)
                std::fprintf(f, "%s %d %d %d %.*f %.*f\n", w, pat + 1, s + 1, m.fx, LEVEL_DECIMALS, m.x, LEVEL_DECIMALS,
                             m.y);
        }
}

void write_choke(FILE* f, const char* w, const Engine& e) {
    for (int p = 0; p < N_PADS; p++)
        if (e.pads[p].choke) std::fprintf(f, "%s %d %d\n", w, p + 1, e.pads[p].choke);
}

// Each pad whose sound is not the start sound, its values as sound_make takes them.
void write_sound(FILE* f, const char* w, const Engine& e) {
    for (int p = 0; p < N_PADS; p++) {
        const PadSound& s = e.pads[p].sound;
        if (sound_plain(s)) continue;
        std::fprintf(f, "%s %d %d %d %d %d %d %d %d %d %d %d %d %d\n", w, p + 1, sound_attack(s), sound_hold(s),
                     sound_decay(s), sound_filter(s), sound_cutoff(s), sound_reso(s), sound_env(s), sound_lfo(s),
                     sound_lfo_rate(s), sound_lfo_to(s), sound_lfo_depth(s), sound_lfo_sync(s));
    }
}

// Pattern by pattern, track by track, step by step, and a step's locks in
// the order of their bits.
void write_lock(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++)
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < reach(e.pat[pat], t); s++) {
                const StepDetail& d = e.pat[pat].detail[t][s];
                if (!e.pat[pat].grid[t][s]) continue;
                for (int i = 0; i < N_LOCKS; i++)
                    if (d.locks & 1u << i)
                        std::fprintf(f, "%s %d %d %d %s %d\n", w, pat + 1, t + 1, s + 1, LOCK_WORD[i], step_lock(d, i));
            }
}

// Each track of a pattern in use that is not at the defaults, its LENGTH
// written whole (a track that follows its pattern gives the pattern's).
void write_track(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++) {
        const Pattern& p = e.pat[pat];
        if (p.len == 0) continue;
        for (int t = 0; t < N_PADS; t++)
            if (p.track_len[t] || p.track_speed[t])
                std::fprintf(f, "%s %d %d %d %s\n", w, pat + 1, t + 1, track_length(p, t),
                             track_speed_name(track_speed(p, t)));
    }
}

void write_free(FILE* f, const char* w, const Engine& e) {
    for (int pat = 0; pat < N_PATTERNS; pat++)
        if (e.pat[pat].len && e.pat[pat].free) put_int(f, w, pat + 1);
}

// One row for each line a project file may hold: its keyword, its reader, its
// writer (none for a line another writes) and the settings of the record it
// names, which a file that does not name them leaves as they were (put_named).
// The rows are in the order the file is written; the reader takes the lines in
// any order. A new line of the project is one row here with its two functions.
struct Keyword {
    const char* word;
    int (*read)(char* rest, Reading& r, Stage& st);
    void (*write)(FILE* f, const char* word, const Engine& e);
    NamedSetting names[2];
};

const Keyword KEYWORDS[] = {
    {"swing", on_swing, write_swing, {}},
    {"fxb", on_fxb, write_fxb, {{NAMED_FX_Y, nullptr, &Engine::fx_y}}},
    {"bpm", on_bpm, write_bpm, {{NAMED_BPM, &Engine::bpm, nullptr}}},
    {"fx", on_fx, write_fx, {{NAMED_FX, &Engine::fx, nullptr}, {NAMED_FX_X, nullptr, &Engine::fx_x}}},
    {"bars", on_bars, write_bars, {}},
    {"sample", on_sample, write_sample, {}},
    {"empty", on_empty, nullptr, {}},  // written in its pad's place among the samples
    {"mute", on_mute, write_mute, {}},
    {"pad", on_pad, write_pad, {}},
    {"fmch", on_fmch, write_fmch, {{NAMED_FM_CH, &Engine::fm_ch, nullptr}}},
    {"fmmute", on_fmmute, write_fmmute, {}},
    {"fmdest", on_fmdest, write_fmdest, {}},
    {"route", on_route, write_route, {{NAMED_ROUTE, &Engine::route, nullptr}}},
    {"ingain", on_ingain, write_ingain, {{NAMED_IN_GAIN, nullptr, &Engine::in_gain}}},
    {"posync", on_posync, write_posync, {{NAMED_PO_SYNC, &Engine::po_sync, nullptr}}},
    {"current", on_current, write_current, {}},
    {"songmode", on_songmode, write_songmode, {}},
    {"song", on_song, write_song, {}},
    {"pattern", on_pattern, write_pattern, {}},
    {"fm", on_fm, write_fm, {}},
    // Last of all, so that a build that knows no step detail reads them as rows
    // past a pattern's sixteenth, which it skips, and keeps every hit.
    {"step", on_step, write_step, {}},
    // The effect moves after the steps' detail, for the same reason.
    {"fxstep", on_fxstep, write_fxstep, {}},
    // The choke groups after the effect moves: a build that knows none skips
    // them (too short for a pattern row), and every pad sounds on as before.
    {"choke", on_choke, write_choke, {}},
    // The pads' sounds and the steps' locks after all of these: a build that
    // knows neither reads them as rows past the last pattern's sixteenth, which
    // it skips, and plays every pad and step as it always has.
    {"sound", on_sound, write_sound, {}},
    {"lock", on_lock, write_lock, {}},
    // The tracks' own lengths and speeds and the patterns' FREE after all of
    // these: a build that knows neither reads them as rows past the last
    // pattern's sixteenth (or, for free, lines too short to be one), skips
    // them, and plays every track with its pattern.
    {"track", on_track, write_track, {}},
    {"free", on_free, write_free, {}},
};

// The longest keyword the line begins with, not the line's whole first word:
// a number may follow a keyword without a blank, and "nan" and "inf" are
// numbers to %f, so "fxbnan" is an fxb line. A shorter keyword inside a longer
// one ("fx" in "fxb", "fm" in "fmch") is never the one meant, as what follows
// it then is letters where its first field wants a whole number.
const Keyword* keyword_of(const char* line) {
    const Keyword* found = nullptr;
    size_t found_len = 0;
    for (const Keyword& k : KEYWORDS) {
        size_t n = std::strlen(k.word);
        if (n > found_len && std::strncmp(line, k.word, n) == 0) {
            found = &k;
            found_len = n;
        }
    }
    return found;
}

// One line: a keyword line, or else one of a pattern's rows.
void read_line(char* line, Reading& r, Stage& st) {
    const Keyword* k = keyword_of(line);
    if (k && k->read(line + std::strlen(k->word), r, st)) return;
    pattern_row(st.rec, line, r);
}

}  // namespace

void save_to(FILE* f) {
    // The current pattern is always in the file, as it is now.
    eng.pat[eng.current] = eng.work;
    for (const Keyword& k : KEYWORDS)
        if (k.write) k.write(f, k.word, eng);
}

void put_named(unsigned named, const Engine& from, Engine& to) {
    for (const Keyword& k : KEYWORDS)
        for (const NamedSetting& n : k.names) {
            if (!(named & n.bit)) continue;
            if (n.whole) to.*n.whole = from.*n.whole;
            if (n.part) to.*n.part = from.*n.part;
        }
}

// The next line as fgets would give it into line[256]: up to and including its
// line feed, or the first 255 bytes of a longer one (its rest is the next line).
static size_t next_line(const std::string& text, size_t at, char (&line)[256]) {
    size_t n = std::min(sizeof line - 1, text.size() - at);
    const void* end = std::memchr(text.data() + at, '\n', n);
    if (end) n = static_cast<size_t>(static_cast<const char*>(end) - (text.data() + at)) + 1;
    std::memcpy(line, text.data() + at, n);
    line[n] = '\0';
    return at + n;
}

void project_read(const std::string& text, Stage* st) {
    Reading r;
    char line[256];
    for (size_t at = 0; at < text.size();) {
        at = next_line(text, at, line);
        read_line(line, r, *st);
    }

    Engine& e = st->rec;
    if (!in(e.swing, SWING_MIN, SWING_MAX)) e.swing = SWING_MIN;
    // A file from before patterns: its rows and bars describe pattern A.
    if (e.pat[0].len == 0 && e.pat[r.target].len == 0) e.pat[0].len = in(r.bars, 1, 4) ? r.bars * 16 : 16;
    if (in(r.current, 1, 8) && e.pat[r.current - 1].len != 0) {
        e.current = r.current - 1;
    } else {
        e.current = 0;
        if (e.pat[0].len == 0) e.pat[0].len = 16;
    }
    // The tracks against their patterns' final lengths; a pattern not in the
    // file has no tracks of its own to set.
    for (int p = 0; p < N_PATTERNS; p++) {
        Pattern& pat = e.pat[p];
        if (pat.len == 0) continue;
        for (int t = 0; t < N_PADS; t++)
            if (r.track_len[p][t]) track_set(&pat, t, r.track_len[p][t], r.track_speed[p][t]);
        pat.free = r.free[p];
    }
    // The detail of steps past a pattern's length, in the file's order, where
    // a track of its own length reaches them (without one, as ever, none).
    for (const Beyond& b : r.beyond) {
        Pattern& pat = e.pat[b.pat];
        if (b.step < pat.len || b.step >= track_length(pat, b.track) || !pat.grid[b.track][b.step]) continue;
        StepDetail* d = &pat.detail[b.track][b.step];
        if (b.lock < 0) step_values(d, b.v);
        else step_lock_make(d, b.lock, b.v[0]);
    }
    // A step is plain unless set: a row read again after its step lines
    // (a hand-edited file) must not leave detail under a step it unset.
    for (Pattern& pat : e.pat)
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++)
                if (!pat.grid[t][s] || s >= reach(pat, t)) pat.detail[t][s] = StepDetail{};
    // Likewise a move past a pattern made shorter by a later pattern line.
    for (Pattern& pat : e.pat)
        for (int s = pat.len; s < N_STEPS; s++) pat.fx_move[s] = FxMove{};
    e.work = e.pat[e.current];
    // Tempo and effect are repaired as they go in place (stage_install): a file
    // that does not name them leaves the record's own.
}

int project_bpm(int bpm) { return bpm < BPM_MIN || bpm > BPM_MAX ? BPM_START : bpm; }

// Read by the load's own readers, but only the lines the summary shows: the
// others would stage the samples a file names.
ProjectSummary project_summary(const std::string& text) {
    std::unique_ptr<Stage> st(new Stage{});
    st->rec.swing = 50;
    Reading r;
    char line[256];
    for (size_t at = 0; at < text.size();) {
        at = next_line(text, at, line);
        const Keyword* k = keyword_of(line);
        if (k && (k->read == on_bpm || k->read == on_bars || k->read == on_swing))
            k->read(line + std::strlen(k->word), r, *st);
    }
    // The tempo as the load puts it in place; a file naming none shows 0.
    return ProjectSummary{st->named & NAMED_BPM ? project_bpm(st->rec.bpm) : 0, r.bars, st->rec.swing};
}
