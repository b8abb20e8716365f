// steps.cpp — what the pad tracks' steps play: each set step's velocity, chance,
// condition, ratchets, nudge and pitch. A plain step fires its pad on the step's
// first frame, as it always has; a step with ratchets or a nudge puts hits off
// to later frames of the beat, which the mixer fires on their frame.
//
// A step's length L is its length in frames at the tempo and swing in force as
// it is reckoned. Its hit k of R sits ⌊k L / R⌋ frames into it, moved by the
// nudge's N/24 of L, rounded to the nearest frame. A step nudged earlier begins
// before its own step does, so it is reckoned ahead: as the step before it
// begins, or the one before that when its hit comes earlier still (a long
// swung step nudged well back reaches past the short one before it); at the
// loop's end, with the pattern the next pass plays. The first step after a
// start, which has no step before it, plays at once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

#include "engine/internal.h"

int64_t beat_frame = 0;
int64_t hit_due = INT64_MAX;

namespace {

struct PendingHit {
    int64_t due;  // beat frame
    uint32_t seq; // the order it was put off in
    int pad;
    StepDetail d; // the step's velocity, pitch and locks
    float len;    // the step's length in frames, for the MIDI file's log
};

// Each track has at most the hits of three steps waiting (the one before, which
// a nudge can carry into this one, this one and the next one, nudged earlier),
// four each; the rest is room for a tempo that changed in between.
constexpr int N_PENDING = N_PADS * 16;
// A heap, soonest first (of two due on the same frame, the one put off first),
// so that the frame loop finds the hits due without looking at every other.
PendingHit pending[N_PENDING];
int n_pending = 0;
uint32_t pending_seq = 0;

bool sooner(const PendingHit& a, const PendingHit& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; }

// Both move a hole rather than swapping the hit along: the same comparisons
// and the same heap, with one copy a level instead of three (room in the
// frame loop for the MIDI file's test of its log at each hit).
void pending_push(const PendingHit& h) {
    int i = n_pending++;
    while (i > 0 && sooner(h, pending[(i - 1) / 2])) {
        pending[i] = pending[(i - 1) / 2];
        i = (i - 1) / 2;
    }
    pending[i] = h;
}

PendingHit pending_pop(void) {
    PendingHit top = pending[0];
    const PendingHit last = pending[--n_pending];
    int i = 0;
    for (;;) {
        int l = 2 * i + 1, r = l + 1, m = i;
        const PendingHit* best = &last;
        if (l < n_pending && sooner(pending[l], *best)) best = &pending[m = l];
        if (r < n_pending && sooner(pending[r], *best)) best = &pending[m = r];
        if (m == i) break;
        pending[i] = pending[m];
        i = m;
    }
    pending[i] = last;
    return top;
}

// Passes of each pattern begun since the transport started.
int passes[N_PATTERNS];
// Each track's steps already reckoned ahead (their hits wait, or their chance
// or condition said no): the step count they were to play at, the pattern and
// the step; count -1 when none was. Reckoning reaches two steps on, so each
// track keeps two, by the count's parity. A step that comes otherwise than
// reckoned (the follower jumped, another pattern was queued) is not one of them.
struct Reckoned {
    int64_t count;
    int pattern;
    int step;
};
Reckoned ahead[N_PADS][2];

bool reckoned(int t, int64_t count, int pattern, int step) {
    const Reckoned& r = ahead[t][count & 1];
    return r.count == count && r.pattern == pattern && r.step == step;
}
// The chance draws: the same numbers from every start.
constexpr uint32_t CHANCE_SEED = 0x2545F491u;
uint32_t chance_state = CHANCE_SEED;

uint32_t chance_next(void) {
    uint32_t x = chance_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return chance_state = x;
}

// hit_due is the sooner of the next hit waiting (pending_due) and the next
// step of a track of its own (track_due), so that the frame loop asks once a
// frame.
int64_t pending_due = INT64_MAX;

// A hit `at` frames from now: now when 0, else waiting for its frame. With no
// room left it plays now rather than not at all.
void hit_at(int64_t at, int pad, const StepDetail& d, double len) {
    if (at <= 0 || n_pending == N_PENDING) {
        fire(pad, d.vel, d.pitch, &d);
        if (hit_log) hit_log_pad(pad, d.vel, len / step_ratchet(d));
        return;
    }
    pending_push(PendingHit{beat_frame + at, pending_seq++, pad, d, static_cast<float>(len)});
    pending_due = std::min(pending_due, beat_frame + at);
    hit_due = std::min(hit_due, beat_frame + at);
}

// Whether the step plays on this pass: its condition first, then its chance,
// so a step that its condition leaves out draws no number.
bool plays(const StepDetail& d, int pass) {
    if ((pass - 1) % step_cond_b(d) != step_cond_a(d) - 1) return false;
    return step_chance(d) >= STEP_CHANCE_MAX || static_cast<int>(chance_next() % 100) < step_chance(d);
}

// Hit k of the step sits this many frames into it.
int64_t hit_offset(const StepDetail& d, int k, double len, int nudged) {
    int64_t at = static_cast<int64_t>(std::floor(k * len / step_ratchet(d)));
    if (nudged) at += std::lround(d.nudge * len / 24);
    return at;
}

// The step's hits, `first` frames from now for the step's first frame.
void schedule(int pad, const StepDetail& d, double len, int64_t first, int nudged) {
    for (int k = 0; k < step_ratchet(d); k++) hit_at(first + hit_offset(d, k, len, nudged), pad, d, len);
}

// The pattern the next pass plays: a queued one, or the song's next entry.
int next_pass_pattern(void) {
    if (eng.queued >= 0) return eng.queued;
    if (eng.song_mode && eng.song_len != 0) return eng.song[(eng.song_pos + 1) % eng.song_len];
    return eng.current;
}

const Pattern& pattern_of(int p) { return p == eng.current || eng.pat[p].len == 0 ? eng.work : eng.pat[p]; }

// A pad track's own step clock (a track of its own length or speed). `k`
// counts its steps since the loop's top (FREE: since the start), `count`
// since the start (the reckoning's count, as step_count is the pattern's);
// its position in its step is pos_at frames at beat frame `base`, so pos_at +
// (beat_frame - base) in the frame loop, exactly as the pattern's step_pos
// counts; `len` is the step's length at the tempo now and `due` the beat frame
// its next step begins on.
struct TrackClock {
    bool own;
    int64_t k, count;
    int pass;           // its passes since the start: one each time it begins its step 0
    int step;           // the step of its own it plays now
    double pos_at, len;
    int64_t base, due;
};
TrackClock clocks[N_PADS];
double clock_beat = 0;  // the beat in frames the lengths are worked out at

bool own_clock(int t) { return clocks[t].own; }

bool wants_clock(const Pattern& p, int t) { return p.track_len[t] != 0 || p.track_speed[t] != 0; }

// The length of a track's step k at a beat of `beat` frames: the pattern's
// step of k's parity, over the track's speed.
double track_step_len(int t, int64_t k, double beat) {
    double pair = beat * 0.5;
    double even = pair * eng.swing / 100.0;
    double len = k % 2 == 0 ? even : pair - even;
    int speed = track_speed(eng.work, t);
    return len * TRACK_SPEED_DEN[speed] / TRACK_SPEED_NUM[speed];
}

// The track's steps in one loop (the pattern's length over its speed comes out
// whole for every length and speed): with FREE off the loop's top begins the
// next.
int64_t track_loop_steps(int t) {
    int speed = track_speed(eng.work, t);
    return static_cast<int64_t>(eng.work.len) * TRACK_SPEED_NUM[speed] / TRACK_SPEED_DEN[speed];
}

// The first beat frame from `base` on at which the track's position reaches
// its step's length: worked out, then checked against the frame loop's own
// comparison, so that it is the very frame that comparison would give.
int64_t due_of(const TrackClock& c) {
    double need = c.len - c.pos_at;
    if (!(need > 0)) return c.base;
    int64_t d = static_cast<int64_t>(std::ceil(need));
    while (d > 0 && c.pos_at + static_cast<double>(d - 1) >= c.len) d--;
    while (c.pos_at + static_cast<double>(d) < c.len) d++;
    return c.base + d;
}

void find_track_due(void) {
    track_due = INT64_MAX;
    for (const TrackClock& c : clocks)
        if (c.own) track_due = std::min(track_due, c.due);
    hit_due = std::min(pending_due, track_due);
}

// The pass the track's step k + on plays in.
int pass_at(const TrackClock& c, int len, int on) {
    int pass = c.pass;
    for (int j = 1; j <= on; j++) pass += (c.k + j) % len == 0;
    return pass;
}

// Track t's step now beginning, as steps_play plays a pattern's step: its
// hits, then the next two of its steps' hits that come before they begin.
void track_play(int t) {
    TrackClock& c = clocks[t];
    const Pattern& pat = eng.work;
    int len = track_length(pat, t);
    c.step = static_cast<int>(c.k % len);
    if (c.step == 0) c.pass++;
    int s = c.step;
    if (!reckoned(t, c.count, eng.current, s) && pat.grid[t][s] && !eng.mute[t]) {
        sound_live_record(t, s);
        const StepDetail& d = pat.detail[t][s];
        if (plays(d, std::max(c.pass, 1))) schedule(t, d, c.len, 0, d.nudge > 0);
    }
    double from = c.len - c.pos_at;  // frames from now to the next step's exact start
    double before = 0;
    for (int j = 1; j <= 2; j++) {
        int64_t kk = c.k + j;
        if (!pat.free && kk >= track_loop_steps(t)) return;
        int n = static_cast<int>(kk % len);
        double n_len = track_step_len(t, kk, clock_beat);
        int64_t first = static_cast<int64_t>(std::ceil(from));
        int64_t count = c.count + j;
        const StepDetail& d = pat.detail[t][n];
        if (d.nudge < 0 && pat.grid[t][n] && !eng.mute[t] && !reckoned(t, count, eng.current, n) &&
            !(j == 2 && first + hit_offset(d, 0, n_len, 1) >= static_cast<int64_t>(std::ceil(before)))) {
            ahead[t][count & 1] = Reckoned{count, eng.current, n};
            if (plays(d, pass_at(c, len, j))) schedule(t, d, n_len, first, 1);
        }
        before = from;
        from += n_len;
    }
}

// Track t from its step 0, this frame, at `pos` frames into it.
void track_restart(int t, double pos, int play) {
    TrackClock& c = clocks[t];
    c.k = 0;
    c.pos_at = pos;
    c.base = beat_frame;
    c.len = track_step_len(t, 0, clock_beat);
    if (play) {
        track_play(t);
        c.count++;
    }
    c.due = due_of(c);
}

}  // namespace

int64_t track_due = INT64_MAX;

// Where a beat's pairs stand, straight (unswung), for a step clock at step k
// (parity) `pos` frames into it, its pair `pair` frames long: the pair's share
// before the step, plus its frames.
static double straight_at(int64_t k, double pos, double pair) {
    return static_cast<double>(k / 2) + (k % 2 ? eng.swing / 100.0 : 0) + pos / pair;
}

void tracks_plan(double beat) {
    double was = clock_beat;
    clock_beat = beat;
    bool any = false;
    // A new tempo keeps the pattern's frames into its step and moves the rest
    // of the loop; a track of its own speed (other than 1, which counts as the
    // pattern does) moves as far, counted in its own steps, so that its steps
    // fall where the pattern's put them at the new tempo. No step plays twice.
    double jump = 0;  // in the pattern's pairs
    if (was > 0 && beat != was && eng.playing)
        jump = eng.step_pos / (beat * 0.5) - eng.step_pos / (was * 0.5);
    for (int t = 0; t < N_PADS; t++) {
        TrackClock& c = clocks[t];
        if (!c.own) continue;
        any = true;
        if (c.due == INT64_MAX) continue;  // waiting for the loop's top
        int speed = track_speed(eng.work, t);
        if (jump != 0 && speed != TRACK_SPEED_PLAIN) {
            double ratio = static_cast<double>(TRACK_SPEED_NUM[speed]) / TRACK_SPEED_DEN[speed];
            double pos = c.pos_at + static_cast<double>(beat_frame - c.base);
            double old_pair = was * 0.5 / ratio, new_pair = beat * 0.5 / ratio;
            double v = straight_at(c.k, pos, old_pair) + jump * ratio;
            double start = straight_at(c.k, 0, new_pair);
            // Past its end, the step ends with the next frame and the next
            // one begins that far in, as the pattern's does; before its start
            // (the tempo fell), the step playing lasts that much longer.
            c.pos_at = (v - start) * new_pair;
            c.base = beat_frame;
        }
        c.len = track_step_len(t, c.k, beat);
        c.due = due_of(c);
    }
    if (any) find_track_due();
}

void tracks_begin(int start) {
    if (start) clock_beat = beat_frames(eng.ext_bpm > 0 ? eng.ext_bpm : eng.bpm);
    for (int t = 0; t < N_PADS; t++) {
        TrackClock& c = clocks[t];
        bool was = c.own;
        c.own = wants_clock(eng.work, t);
        if (!c.own) continue;
        if (start) {
            c.count = 0;
            c.pass = 0;
        }
        if (start || !was || !eng.work.free) track_restart(t, eng.step_pos, 1);
    }
    find_track_due();
}

void tracks_step_due(void) {
    int64_t next = INT64_MAX;
    for (int t = 0; t < N_PADS; t++) {
        TrackClock& c = clocks[t];
        if (!c.own) continue;
        if (c.due <= beat_frame) {
            c.pos_at += static_cast<double>(beat_frame - c.base) - c.len;
            c.base = beat_frame;
            c.k++;
            if (!eng.work.free && c.k >= track_loop_steps(t)) {
                c.due = INT64_MAX;  // the loop's top begins its step 0
                continue;
            }
            c.len = track_step_len(t, c.k, clock_beat);
            track_play(t);
            c.count++;
            c.due = due_of(c);
        }
        next = std::min(next, c.due);
    }
    track_due = next;
    hit_due = std::min(pending_due, track_due);
}

void tracks_moved(double frames, int64_t counted) {
    for (TrackClock& c : clocks) {
        if (!c.own || c.due == INT64_MAX) continue;
        c.pos_at += frames - static_cast<double>(counted);
        if (c.pos_at + static_cast<double>(beat_frame - c.base) < 0) c.pos_at = static_cast<double>(c.base - beat_frame);
        c.due = due_of(c);
    }
    find_track_due();
}

void tracks_sync(void) {
    if (!eng.playing) return;
    // Where the loop stands, in frames from its top at the tempo now.
    double at = eng.step_pos;
    for (int s = 0; s < eng.step; s++) at += step_length(s);
    for (int t = 0; t < N_PADS; t++) {
        TrackClock& c = clocks[t];
        c.own = wants_clock(eng.work, t);
        if (!c.own) continue;
        int64_t k = 0;
        double start = 0;
        for (int guard = 0; guard < 4 * N_STEPS; guard++) {
            double len = track_step_len(t, k, clock_beat);
            if (start + len > at) break;
            start += len;
            k++;
        }
        int64_t steps = track_loop_steps(t);
        c.k = std::min(k, steps - 1);
        c.len = track_step_len(t, c.k, clock_beat);
        c.pos_at = at - start;
        c.base = beat_frame;
        c.step = static_cast<int>(c.k % track_length(eng.work, t));
        c.due = due_of(c);
    }
    find_track_due();
}

int track_nearer_step(int t, double back) {
    if (t < 0 || t >= N_PADS || !eng.playing || !clocks[t].own) return -1;
    const TrackClock& c = clocks[t];
    int len = track_length(eng.work, t);
    if (c.due == INT64_MAX) return 0;  // the loop's top is next
    double pos = c.pos_at + static_cast<double>(beat_frame - c.base) - back;
    int64_t k = c.k;
    for (int guard = 0; pos < 0 && k > 0 && guard < 4 * N_STEPS; guard++) pos += track_step_len(t, --k, clock_beat);
    if (pos > track_step_len(t, k, clock_beat) / 2) k++;
    return static_cast<int>(k % len);
}

int engine_track_step(int track) {
    if (track < 0 || track >= N_PADS || !eng.playing) return -1;
    if (!clocks[track].own) return eng.step % track_length(eng.work, track);
    return clocks[track].step;
}

// Live locks (engine_sound_live): the sound each live pad plays while
// recording, and the steps as they were before the latest run of recording
// locks, for its undo step. A run ends with its pass of the loop or when the
// shell breaks it, as the stick's moves' runs do.
static PadSound live[N_PADS];
static bool live_on[N_PADS];
static StepDetail live_before[N_PADS][N_STEPS];
static int live_runs = 0;
static int live_loop = -1;
static bool live_in_run = false;

static void live_end(void) { std::fill(std::begin(live_on), std::end(live_on), false); }

static bool live_now(int p) {
    if (!live_on[p]) return false;
    if (eng.playing && eng.rec_on) return true;
    live_end();
    return false;
}

const PadSound& sound_now(int p) { return live_now(p) ? live[p] : eng.pads[p].sound; }

void engine_sound_live(int pad, const PadSound* sound) {
    if (pad < 0 || pad >= N_PADS) return;
    live_on[pad] = sound && eng.playing && eng.rec_on;
    if (live_on[pad]) live[pad] = *sound;
}

int engine_sound_rec_run(void) { return live_runs; }

const StepDetail (*engine_sound_rec_before(void))[N_STEPS] { return live_before; }

void engine_sound_rec_break(void) { live_in_run = false; }

void sound_live_record(int p, int step) {
    if (!live_now(p) || step < 0 || step >= N_STEPS) return;
    const PadSound& own = eng.pads[p].sound;
    const PadSound& now = live[p];
    StepDetail& d = eng.work.detail[p][step];
    unsigned locks = 0;
    if (sound_filter(now) != sound_filter(own)) locks |= LOCK_FILTER;
    if (sound_cutoff(now) != sound_cutoff(own)) locks |= LOCK_CUTOFF;
    if (sound_reso(now) != sound_reso(own)) locks |= LOCK_RESO;
    if (sound_decay(now) != sound_decay(own)) locks |= LOCK_DECAY;
    if (sound_lfo_depth(now) != sound_lfo_depth(own)) locks |= LOCK_DEPTH;
    if (!locks) return;
    int loop = engine_loop_count();
    if (!live_in_run || loop != live_loop) {
        std::copy(&eng.work.detail[0][0], &eng.work.detail[0][0] + N_PADS * N_STEPS, &live_before[0][0]);
        live_runs++;
        live_loop = loop;
        live_in_run = true;
    }
    d.locks = static_cast<uint8_t>(d.locks | locks);
    if (locks & LOCK_FILTER) d.lk_filter = static_cast<uint8_t>(sound_filter(now));
    if (locks & LOCK_CUTOFF) d.lk_cutoff = static_cast<uint8_t>(sound_cutoff(now));
    if (locks & LOCK_RESO) d.lk_reso = static_cast<uint8_t>(sound_reso(now));
    if (locks & LOCK_DECAY) d.lk_decay = static_cast<uint16_t>(sound_decay(now));
    if (locks & LOCK_DEPTH) d.lk_depth = static_cast<uint8_t>(sound_lfo_depth(now));
}

void steps_start(void) {
    n_pending = 0;
    pending_seq = 0;
    hit_due = pending_due = INT64_MAX;
    beat_frame = 0;
    std::fill(std::begin(passes), std::end(passes), 0);
    for (auto& r : ahead) r[0].count = r[1].count = -1;
    chance_state = CHANCE_SEED;
    passes[eng.current] = 1;
}

void steps_stop(void) {
    n_pending = 0;
    hit_due = pending_due = INT64_MAX;
    live_end();
    for (TrackClock& c : clocks) c.own = false;
    track_due = INT64_MAX;
}

void steps_pass_begun(void) { passes[eng.current]++; }

void steps_play(double to_next) {
    int step = eng.step;
    double len = step_length(step);
    for (int t = 0; t < N_PADS; t++) {
        if (own_clock(t)) continue;
        if (reckoned(t, step_count, eng.current, step)) continue;
        if (!eng.work.grid[t][step] || eng.mute[t]) continue;
        sound_live_record(t, step);
        const StepDetail& d = eng.work.detail[t][step];
        if (!plays(d, std::max(passes[eng.current], 1))) continue;
        // Not reckoned ahead (the first step of a start, a step set or moved
        // to since): an earlier nudge can no longer be kept, so it plays now.
        schedule(t, d, len, 0, d.nudge > 0);
    }

    // The next two steps' hits that come before they begin: the next one's,
    // and those of the one after that come before the next one begins.
    double from = to_next;  // frames from now to the step's exact start
    double before = 0;      // ... and to the step before it
    for (int k = 1; k <= 2; k++) {
        int at = step + k;
        int crosses = at >= eng.work.len;
        int p = crosses ? next_pass_pattern() : eng.current;
        const Pattern& pat = pattern_of(p);
        int n = crosses ? at - eng.work.len : at;
        if (n >= pat.len) return;
        int pass = crosses ? passes[p] + 1 : std::max(passes[p], 1);
        double n_len = step_length(n);
        int64_t first = static_cast<int64_t>(std::ceil(from));
        int64_t count = step_count + k;
        for (int t = 0; t < N_PADS; t++) {
            const StepDetail& d = pat.detail[t][n];
            if (own_clock(t) || d.nudge >= 0 || !pat.grid[t][n] || eng.mute[t] || reckoned(t, count, p, n)) continue;
            if (k == 2 && first + hit_offset(d, 0, n_len, 1) >= static_cast<int64_t>(std::ceil(before))) continue;
            ahead[t][count & 1] = Reckoned{count, p, n};
            if (plays(d, pass)) schedule(t, d, n_len, first, 1);
        }
        before = from;
        from += n_len;
    }
}

void steps_fire_due(void) {
    if (beat_frame >= track_due) tracks_step_due();
    if (beat_frame < pending_due) return;
    // Every hit due by now, fired in the order they were put off in (a move
    // of the beat can bring several due at once).
    PendingHit due[N_PENDING];
    int m = 0;
    while (n_pending > 0 && pending[0].due <= beat_frame) due[m++] = pending_pop();
    for (int i = 1; i < m; i++)
        for (int j = i; j > 0 && due[j].seq < due[j - 1].seq; j--) std::swap(due[j], due[j - 1]);
    for (int i = 0; i < m; i++) {
        if (eng.mute[due[i].pad]) continue;
        fire(due[i].pad, due[i].d.vel, due[i].d.pitch, &due[i].d);
        if (hit_log) hit_log_pad(due[i].pad, due[i].d.vel, due[i].len / step_ratchet(due[i].d));
    }
    pending_due = n_pending > 0 ? pending[0].due : INT64_MAX;
    hit_due = std::min(pending_due, track_due);
}

void steps_move(int64_t frames) { beat_frame += frames; }

int step_detail_make(StepDetail* d, int vel, int chance, int a, int b, int ratchet, int nudge, int pitch) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in(vel, STEP_VEL_MIN, STEP_VEL_MAX) || !in(chance, STEP_CHANCE_MIN, STEP_CHANCE_MAX) ||
        !in(b, 1, STEP_COND_MAX) || !in(a, 1, b) || !in(ratchet, 1, STEP_RATCHET_MAX) ||
        !in(nudge, -STEP_NUDGE_MAX, STEP_NUDGE_MAX) || !in(pitch, -STEP_PITCH_MAX, STEP_PITCH_MAX))
        return 0;
    d->vel = static_cast<int8_t>(vel - STEP_VEL_PLAIN);
    d->miss = static_cast<int8_t>(STEP_CHANCE_MAX - chance);
    d->cond_a = static_cast<uint8_t>(a - 1);
    d->cond_b = static_cast<uint8_t>(b - 1);
    d->ratchet = static_cast<uint8_t>(ratchet - 1);
    d->nudge = static_cast<int8_t>(nudge);
    d->pitch = static_cast<int8_t>(pitch);
    return 1;
}

