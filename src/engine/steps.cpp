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

#include "engine/internal.h"

int64_t beat_frame = 0;
int64_t hit_due = INT64_MAX;

namespace {

struct PendingHit {
    int64_t due;  // beat frame
    int pad;
    StepDetail d; // the step's velocity, pitch and locks
};

// Each track has at most the hits of three steps waiting (the one before, which
// a nudge can carry into this one, this one and the next one, nudged earlier),
// four each; the rest is room for a tempo that changed in between.
constexpr int N_PENDING = N_PADS * 16;
PendingHit pending[N_PENDING];
int n_pending = 0;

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

void find_due(void) {
    hit_due = INT64_MAX;
    for (int i = 0; i < n_pending; i++) hit_due = std::min(hit_due, pending[i].due);
}

// A hit `at` frames from now: now when 0, else waiting for its frame. With no
// room left it plays now rather than not at all.
void hit_at(int64_t at, int pad, const StepDetail& d) {
    if (at <= 0 || n_pending == N_PENDING) {
        fire(pad, d.vel, d.pitch, &d);
        return;
    }
    pending[n_pending++] = PendingHit{beat_frame + at, pad, d};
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
    for (int k = 0; k < step_ratchet(d); k++) hit_at(first + hit_offset(d, k, len, nudged), pad, d);
}

// The pattern the next pass plays: a queued one, or the song's next entry.
int next_pass_pattern(void) {
    if (eng.queued >= 0) return eng.queued;
    if (eng.song_mode && eng.song_len != 0) return eng.song[(eng.song_pos + 1) % eng.song_len];
    return eng.current;
}

const Pattern& pattern_of(int p) { return p == eng.current || eng.pat[p].len == 0 ? eng.work : eng.pat[p]; }

}  // namespace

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
    hit_due = INT64_MAX;
    beat_frame = 0;
    std::fill(std::begin(passes), std::end(passes), 0);
    for (auto& r : ahead) r[0].count = r[1].count = -1;
    chance_state = CHANCE_SEED;
    passes[eng.current] = 1;
}

void steps_stop(void) {
    n_pending = 0;
    hit_due = INT64_MAX;
    live_end();
}

void steps_pass_begun(void) { passes[eng.current]++; }

void steps_play(double to_next) {
    int step = eng.step;
    double len = step_length(step);
    for (int t = 0; t < N_PADS; t++) {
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
            if (d.nudge >= 0 || !pat.grid[t][n] || eng.mute[t] || reckoned(t, count, p, n)) continue;
            if (k == 2 && first + hit_offset(d, 0, n_len, 1) >= static_cast<int64_t>(std::ceil(before))) continue;
            ahead[t][count & 1] = Reckoned{count, p, n};
            if (plays(d, pass)) schedule(t, d, n_len, first, 1);
        }
        before = from;
        from += n_len;
    }
}

void steps_fire_due(void) {
    int kept = 0;
    for (int i = 0; i < n_pending; i++) {
        const PendingHit& h = pending[i];
        if (h.due > beat_frame) {
            pending[kept++] = h;
        } else if (!eng.mute[h.pad]) {
            fire(h.pad, h.d.vel, h.d.pitch, &h.d);
        }
    }
    n_pending = kept;
    find_due();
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

int engine_track_step(int track) {
    if (track < 0 || track >= N_PADS || !eng.playing) return -1;
    return eng.step % track_length(eng.work, track);
}
