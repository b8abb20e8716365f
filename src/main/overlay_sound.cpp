// overlay_sound.cpp — the pad sheet's SOUND tab: the pad's envelope, filter and
// LFO, one row each, with pictures of the envelope's shape and the filter's
// curve; its presses (with the engine lock held), and the live copy of the
// sound that records locks while recording and playing.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

int sound_row;  // start value: reset_sound_tab
void (*sound_live_out)(int pad, const PadSound* live) = engine_sound_live;

namespace {

// The live copy: the sound the pad plays while a change to a lockable row is
// recorded, on pad `live_pad` (-1 none) of the sheet opened on tab `live_tab`.
PadSound live;
int live_pad = -1;
int live_tab;

// The rows, in the order of sound_make's values, which is how the user walks
// them: the envelope and the filter in the left column, the LFO in the right.
enum {
    S_ATTACK, S_HOLD, S_DECAY, S_FILTER, S_CUTOFF, S_RESO, S_ENV,
    S_LFO, S_LFO_RATE, S_LFO_TO, S_DEPTH, S_LFO_SYNC, N_SOUND_ROWS
};
constexpr int LEFT_ROWS = S_LFO;

struct SoundValues {
    int v[N_SOUND_ROWS];
};

SoundValues values_of(const PadSound& s) {
    return {{sound_attack(s), sound_hold(s), sound_decay(s), sound_filter(s), sound_cutoff(s), sound_reso(s),
             sound_env(s), sound_lfo(s), sound_lfo_rate(s), sound_lfo_to(s), sound_lfo_depth(s), sound_lfo_sync(s)}};
}

void put_values(PadSound* s, const SoundValues& x) {
    sound_make(s, x.v[S_ATTACK], x.v[S_HOLD], x.v[S_DECAY], x.v[S_FILTER], x.v[S_CUTOFF], x.v[S_RESO], x.v[S_ENV],
               x.v[S_LFO], x.v[S_LFO_RATE], x.v[S_LFO_TO], x.v[S_DEPTH], x.v[S_LFO_SYNC]);
}

// The LFO's periods on offer, in 96ths of a step: the straight note values
// from an eighth of a step to 16 bars, each with its triplet (two thirds of it)
// and its dotted value (half as long again), shortest first. A step is a
// sixteenth note, 96; a bar 1536.
struct Rate {
    int period;
    const char* name;
};
constexpr Rate RATES[] = {
    {8, "1/128T"},      {12, "1/128"},     {16, "1/64T"},     {18, "1/128D"},     {24, "1/64"},
    {32, "1/32T"},      {36, "1/64D"},     {48, "1/32"},      {64, "1/16T"},      {72, "1/32D"},
    {96, "1/16"},       {128, "1/8T"},     {144, "1/16D"},    {192, "1/8"},       {256, "1/4T"},
    {288, "1/8D"},      {384, "1/4"},      {512, "1/2T"},     {576, "1/4D"},      {768, "1/2"},
    {1024, "1 BAR T"},  {1152, "1/2D"},    {1536, "1 BAR"},   {2048, "2 BARS T"}, {2304, "1 BAR D"},
    {3072, "2 BARS"},   {4096, "4 BARS T"}, {4608, "2 BARS D"}, {6144, "4 BARS"}, {8192, "8 BARS T"},
    {9216, "4 BARS D"}, {12288, "8 BARS"}, {16384, "16 BARS T"}, {18432, "8 BARS D"}, {24576, "16 BARS"},
};
constexpr int N_RATES = static_cast<int>(sizeof RATES / sizeof RATES[0]);
static_assert(RATES[0].period == LFO_RATE_MIN && RATES[N_RATES - 1].period == LFO_RATE_MAX,
              "the offered periods span the LFO's whole range");
// L2/R2 move three periods: the next straight value, an octave away.
constexpr int RATE_COARSE = 3;

const char* const FILTER_NAMES[N_FILTERS] = {"OFF", "LP", "HP", "BP"};
const char* const LFO_NAMES[N_LFO_SHAPES] = {"OFF", "SINE", "TRIANGLE", "SQUARE", "SAW", "RANDOM"};
const char* const TARGET_NAMES[N_LFO_TARGETS] = {"PITCH", "CUTOFF", "VOLUME", "START"};
const char* const SYNC_NAMES[2] = {"FREE", "HIT"};

// How a row's value moves: TIME in steps that grow with the time, HOLD the
// same with endless above its longest, LIST round its names, LINEAR by 1
// (L2/R2 by `coarse`), RATE along the offered periods.
enum class Kind { TIME, HOLD, LIST, LINEAR, RATE };

struct Setting {
    const char* label;
    Kind kind;
    int lo, hi;
    int coarse;
    const char* const* names;  // LIST: one for each value lo..hi
    int lock;                  // the step lock a live change records, 0 for none
};

// One row each, in the order of the rows above. CUTOFF's coarse step is about
// an octave: the 127 steps span 20 Hz..20 kHz, ten octaves.
const Setting SETTINGS[N_SOUND_ROWS] = {
    {"ATTACK", Kind::TIME, 0, SOUND_ATTACK_MAX, 0, nullptr, 0},
    {"HOLD", Kind::HOLD, 0, SOUND_HOLD_MAX, 0, nullptr, 0},
    {"DECAY", Kind::TIME, SOUND_DECAY_MIN, SOUND_DECAY_MAX, 0, nullptr, LOCK_DECAY},
    {"FILTER", Kind::LIST, 0, N_FILTERS - 1, 0, FILTER_NAMES, LOCK_FILTER},
    {"CUTOFF", Kind::LINEAR, 0, SOUND_CUTOFF_MAX, 13, nullptr, LOCK_CUTOFF},
    {"RESO", Kind::LINEAR, 0, SOUND_RESO_MAX, 10, nullptr, LOCK_RESO},
    {"ENV", Kind::LINEAR, -SOUND_ENV_MAX, SOUND_ENV_MAX, 10, nullptr, 0},
    {"LFO", Kind::LIST, 0, N_LFO_SHAPES - 1, 0, LFO_NAMES, 0},
    {"LFO RATE", Kind::RATE, LFO_RATE_MIN, LFO_RATE_MAX, 0, nullptr, 0},
    {"LFO TO", Kind::LIST, 0, N_LFO_TARGETS - 1, 0, TARGET_NAMES, 0},
    {"DEPTH", Kind::LINEAR, 0, LFO_DEPTH_MAX, 10, nullptr, LOCK_DEPTH},
    {"LFO SYNC", Kind::LIST, LFO_FREE, LFO_HIT, 0, SYNC_NAMES, 0},
};

// Milliseconds move by 1 below 20, 5 below 100, 10 below 500, 50 below 2000
// and 250 above: a short attack is set to the millisecond and a long decay
// reached in a few presses. Each bound is a multiple of the grain above it, so
// a value off the grid (from a project file) moves onto it, and up and down
// walk the same values. L2/R2 take ten of these.
int time_grain(int ms) { return ms < 20 ? 1 : ms < 100 ? 5 : ms < 500 ? 10 : ms < 2000 ? 50 : 250; }

int time_next(int ms, int d) {
    if (d > 0) return ms - ms % time_grain(ms) + time_grain(ms);
    int g = time_grain(std::max(ms - 1, 0));
    return (ms - 1) / g * g;
}

int rate_index_next(int period, int d) {
    if (d > 0) {
        for (int i = 0; i < N_RATES; i++)
            if (RATES[i].period > period) return i;
        return N_RATES - 1;
    }
    for (int i = N_RATES - 1; i >= 0; i--)
        if (RATES[i].period < period) return i;
    return 0;
}

// The value of row `row` moved from `v` by one press in direction d (+1, -1).
int moved(int row, int v, int d, int coarse) {
    const Setting& st = SETTINGS[row];
    int n = coarse ? 10 : 1;
    switch (st.kind) {
    case Kind::TIME:
        for (int i = 0; i < n; i++) v = std::min(std::max(time_next(v, d), st.lo), st.hi);
        return v;
    case Kind::HOLD: {
        // Endless sits one past the longest hold.
        int u = v == SOUND_HOLD_ENDLESS ? st.hi + 1 : v;
        for (int i = 0; i < n; i++) {
            if (d > 0) u = u >= st.hi ? st.hi + 1 : std::min(time_next(u, d), st.hi);
            else u = u > st.hi ? st.hi : std::max(time_next(u, d), st.lo);
        }
        return u > st.hi ? SOUND_HOLD_ENDLESS : u;
    }
    case Kind::LIST: {
        int count = st.hi - st.lo + 1;
        return (v - st.lo + d + count) % count + st.lo;
    }
    case Kind::LINEAR: return std::min(std::max(v + d * (coarse ? st.coarse : 1), st.lo), st.hi);
    case Kind::RATE: {
        int i = rate_index_next(v, d);
        if (coarse) i = std::min(std::max(i + d * (RATE_COARSE - 1), 0), N_RATES - 1);
        return RATES[i].period;
    }
    }
    return v;
}

Line shown_value(int row, int v) {
    const Setting& st = SETTINGS[row];
    switch (row) {
    case S_HOLD:
        if (v == SOUND_HOLD_ENDLESS) return line("INF");
        return line("%d MS", v);
    case S_CUTOFF: {
        double hz = 20 * std::pow(1000.0, v / static_cast<double>(SOUND_CUTOFF_MAX));
        if (hz < 999.5) return line("%ld HZ", std::lround(hz));
        return line("%.1f KHZ", hz / 1000);
    }
    case S_ENV: return v ? line("%+d%%", v) : line("0%%");
    case S_LFO_RATE:
        for (const Rate& r : RATES)
            if (r.period == v) return line("%s", r.name);
        return line("%.2f STEPS", v / 96.0);  // a period from a project file
    default: break;
    }
    if (st.kind == Kind::TIME) return line("%d MS", v);
    if (st.kind == Kind::LIST) return line("%s", st.names[v - st.lo]);
    return line("%d%%", v);
}

int recording_live(void) { return eng.rec_on && eng.playing; }

void end_live(void) {
    if (live_pad < 0) return;
    int p = live_pad;
    live_pad = -1;
    sound_live_out(p, nullptr);
}

// What the tab shows of pad p: its live copy while there is one.
const PadSound& shown_sound(int p) { return live_pad == p ? live : eng.pads[p].sound; }

// Row `row` of pad p set to `v`, and heard. While recording and playing a
// lockable row changes the live copy only (begun from the pad's sound), with
// one undo step per pass of the loop for the locks it records, as hits
// recorded from the pads have; every other row changes the pad's own sound,
// and the live copy with it, so the pad plays it at once either way.
void set_row(int p, int row, int v) {
    if (values_of(shown_sound(p)).v[row] != v) {
        if (SETTINGS[row].lock && recording_live()) {
            if (live_pad != p) {
                end_live();
                live = eng.pads[p].sound;
                live_pad = p;
                live_tab = pad_tab;
            }
            if (snap_pass != pass) {
                snapshot();
                snap_pass = pass;
            }
        } else {
            SoundValues own = values_of(eng.pads[p].sound);
            own.v[row] = v;
            put_values(&eng.pads[p].sound, own);
        }
        if (live_pad == p) {
            SoundValues x = values_of(live);
            x.v[row] = v;
            put_values(&live, x);
            sound_live_out(p, &live);
        }
    }
    engine_play(p);
}

// The pictures below the rows: a well each, a caption above it.
constexpr int WELL_Y = 296, WELL_H = 80;
constexpr int ENV_X = 86, FILTER_X = 334, WELL_W = 220;

// The level over time, one column per pixel: the attack's rise, the hold and
// the fall by 60 dB over the decay, all in the well's width; an endless hold
// stays full to the well's end, as the voice does until its sample ends.
void draw_envelope(const SoundValues& x) {
    fill(ENV_X, WELL_Y, WELL_W, WELL_H, BG);
    double a = x.v[S_ATTACK], h = x.v[S_HOLD], d = x.v[S_DECAY];
    int endless = x.v[S_HOLD] == SOUND_HOLD_ENDLESS;
    double span = endless ? std::max(2 * a, 1.0) : a + h + d;
    for (int k = 0; k < WELL_W; k++) {
        double t = span * (k + 0.5) / WELL_W;
        double level = t < a ? t / a : endless || t < a + h ? 1.0 : std::pow(10.0, -3.0 * (t - a - h) / d);
        int top = static_cast<int>(std::lround(level * (WELL_H - 4)));
        if (top > 0) fill(ENV_X + k, WELL_Y + WELL_H - top, 1, top, DIM);
        fill(ENV_X + k, WELL_Y + WELL_H - 2 - top, 1, 2, MINT);
    }
}

// The filter's magnitude over 20 Hz..20 kHz in octaves, +24 dB at the top and
// -48 dB at the bottom, from the analogue prototype of the voices' 12 dB/octave
// state-variable filter: damping sqrt 2 (flat, -3 dB at the corner) at RESO 0,
// falling toward 0 at RESO 100. The line at a third of the way down is 0 dB.
void draw_filter(const SoundValues& x) {
    fill(FILTER_X, WELL_Y, WELL_W, WELL_H, BG);
    constexpr double TOP_DB = 24, RANGE_DB = 72;
    fill(FILTER_X, WELL_Y + static_cast<int>(WELL_H * TOP_DB / RANGE_DB), WELL_W, 1, PAD);
    double corner = 20 * std::pow(1000.0, x.v[S_CUTOFF] / static_cast<double>(SOUND_CUTOFF_MAX));
    double damp = std::sqrt(2.0) * (1 - 0.97 * x.v[S_RESO] / SOUND_RESO_MAX);
    int last = -1;
    for (int k = 0; k < WELL_W; k++) {
        double w = 20 * std::pow(1000.0, k / static_cast<double>(WELL_W - 1)) / corner;
        double den = (1 - w * w) * (1 - w * w) + damp * damp * w * w;
        double num = x.v[S_FILTER] == FILTER_LP ? 1 : x.v[S_FILTER] == FILTER_HP ? w * w * w * w : damp * damp * w * w;
        double db = x.v[S_FILTER] == FILTER_OFF ? 0 : 10 * std::log10(std::max(num / den, 1e-12));
        int y = static_cast<int>(std::lround((TOP_DB - db) / RANGE_DB * (WELL_H - 2)));
        y = std::min(std::max(y, 0), WELL_H - 2);
        int from = last < 0 ? y : std::min(last, y), to = last < 0 ? y : std::max(last, y);
        if (WELL_H - to > 0) fill(FILTER_X + k, WELL_Y + to, 1, WELL_H - to, DIM);
        fill(FILTER_X + k, WELL_Y + from, 1, to - from + 2, MINT);
        last = y;
    }
}

}  // namespace

void reset_sound_tab(void) {
    sound_row = 0;
    if (live_pad < 0) return;
    engine_lock();  // the engine is told under the lock, as everywhere
    end_live();
    engine_unlock();
}

void sound_live_check(void) {
    if (live_pad >= 0 && (!recording_live() || browse_pad != live_pad || pad_tab != live_tab)) end_live();
}

// Two columns of rows at scale 2, as overlay_row draws them but half as wide;
// while recording and playing a red mark stands before each row that records
// locks.
void draw_sound_tab(const Pad&) {
    int p = browse_pad;
    SoundValues x = values_of(shown_sound(p));
    int rec = recording_live();
    for (int row = 0; row < N_SOUND_ROWS; row++) {
        int right = row >= LEFT_ROWS;
        int bx = right ? 322 : 76, y = 92 + 26 * (right ? row - LEFT_ROWS : row);
        int at = row == sound_row;
        if (at) fill(bx, y - 5, 242, 24, RED);
        if (rec && SETTINGS[row].lock) fill(bx + 3, y + 4, 4, 4, at ? INK : RED);
        text(bx + 10, y, 2, at ? INK : MUTED, SETTINGS[row].label);
        Line v = shown_value(row, x.v[row]);
        text(bx + 234 - 12 * v.n, y, 2, INK, v.s);
    }
    text(ENV_X, WELL_Y - 12, 1, MUTED, "ENVELOPE");
    text(FILTER_X, WELL_Y - 12, 1, MUTED, "FILTER");
    draw_envelope(x);
    draw_filter(x);
    if (rec)
        text(80, 390, 1, RED, "REC LOCKS: FILTER CUTOFF RESO DECAY DEPTH LOCK EACH STEP PLAYED");
    else
        text(80, 390, 1, MUTED, "REC ON AND PLAYING: FILTER CUTOFF RESO DECAY DEPTH RECORD LOCKS");
    text(80, 408, 1, MUTED, "UP/DN ROW  </> CHANGE  L2/R2 MORE  Y DEFAULT  X HEAR");
    text(80, 420, 1, MUTED, "START PLAY/STOP  L1/R1 TAB  R3 BACK  B CLOSE");
}

void sound_tab_press(int b) {
    int p = browse_pad;
    switch (b) {
    case BTN_UP: sound_row = (sound_row + N_SOUND_ROWS - 1) % N_SOUND_ROWS; break;
    case BTN_DOWN: sound_row = (sound_row + 1) % N_SOUND_ROWS; break;
    case BTN_LEFT: case BTN_RIGHT: case BTN_L2: case BTN_R2: {
        int d = b == BTN_RIGHT || b == BTN_R2 ? 1 : -1;
        set_row(p, sound_row, moved(sound_row, values_of(shown_sound(p)).v[sound_row], d, b == BTN_L2 || b == BTN_R2));
        break;
    }
    case BTN_Y: set_row(p, sound_row, values_of(PadSound{}).v[sound_row]); break;
    case BTN_X: engine_play(p); break;
    case BTN_START: engine_toggle_play(); break;
    case BTN_B: case BTN_MENU: browse_pad = -1; break;
    default: break;
    }
    sound_live_check();
}
