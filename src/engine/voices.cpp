// voices.cpp — pad voices (one play head per pad plus the preview head) and the
// keyed voices that play a pad in tune, each through its pad's sound (envelope,
// filter, LFO; the preview plays plain), summed into the effect stage's input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/internal.h"

PadVoice voice[N_VOICES];
Pad preview;
KeyVoice kv[N_KEY_VOICES];
uint32_t kv_clock = 0;
double semitone[49];

// Edge fades last 132 output frames (3 ms): long enough to remove the click of a
// cut waveform, short enough to keep a drum's attack.
constexpr double FADE_FRAMES = 132.0;
// A released keyed voice falls linearly to silence in 2646 frames (60 ms).
constexpr float KEY_RELEASE_STEP = 1.0f / 2646.0f;
// A choked voice falls linearly to silence in 220 frames (5 ms, 0.005 x 44100):
// an open hat stops as the closed one starts, and no click is left where it was
// cut. The fade's first frame is the choking hit's first frame, at full level.
constexpr int CHOKE_FRAMES = 220;

// The voices of the other pads of pad p's group start their fade; one already
// fading carries on with its own. A pad never chokes itself: its own voice is
// restarted by the hit as always.
void choke_group(int p) {
    int group = eng.pads[p].choke;
    if (!group) return;
    for (int q = 0; q < N_PADS; q++)
        if (q != p && eng.pads[q].choke == group && voice[q].on && !voice[q].choke) voice[q].choke = CHOKE_FRAMES;
    for (KeyVoice& k : kv)
        if (k.active && k.pad != p && eng.pads[k.pad].choke == group && !k.choke) k.choke = CHOKE_FRAMES;
}

void fire(int p, int vel, int pitch, const StepDetail* locks) {
    if (p < 0 || p >= N_PADS) return;
    const Pad& pad = eng.pads[p];
    if (!pad.data || pad.len < 2) return;
    float last = static_cast<float>(pad.len - 1);
    double from = shape_start(voice[p].shape, p, locks);
    // A reverse voice starts one frame inside its end point.
    voice[p].pos = pad.reverse ? last * pad.end - 1.0f : last * pad.start;
    if (from > 0) voice[p].pos += (pad.reverse ? -from : from) * (last * pad.end - last * pad.start - 1.0f);
    voice[p].vel = vel;
    voice[p].pitch = pitch;
    voice[p].choke = 0;
    eng.hit_age[p] = 0;
    voice[p].on = 1;
    choke_group(p);
}

int sound_make(PadSound* s, int attack, int hold, int decay, int filter, int cutoff, int reso, int env, int lfo,
               int lfo_rate, int lfo_to, int lfo_depth, int lfo_sync) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in(attack, 0, SOUND_ATTACK_MAX) || !(hold == SOUND_HOLD_ENDLESS || in(hold, 0, SOUND_HOLD_MAX)) ||
        !in(decay, SOUND_DECAY_MIN, SOUND_DECAY_MAX) || !in(filter, 0, N_FILTERS - 1) ||
        !in(cutoff, 0, SOUND_CUTOFF_MAX) || !in(reso, 0, SOUND_RESO_MAX) || !in(env, -SOUND_ENV_MAX, SOUND_ENV_MAX) ||
        !in(lfo, 0, N_LFO_SHAPES - 1) || !in(lfo_rate, LFO_RATE_MIN, LFO_RATE_MAX) ||
        !in(lfo_to, 0, N_LFO_TARGETS - 1) || !in(lfo_depth, 0, LFO_DEPTH_MAX) || !in(lfo_sync, LFO_FREE, LFO_HIT))
        return 0;
    s->attack = static_cast<int16_t>(attack);
    s->hold = static_cast<int16_t>(hold == SOUND_HOLD_ENDLESS ? 0 : hold + 1);
    s->decay = static_cast<int16_t>(decay - SOUND_DECAY_START);
    s->filter = static_cast<uint8_t>(filter);
    s->cutoff = static_cast<int8_t>(cutoff - SOUND_CUTOFF_MAX);
    s->reso = static_cast<uint8_t>(reso);
    s->env = static_cast<int8_t>(env);
    s->lfo = static_cast<uint8_t>(lfo);
    s->lfo_rate = static_cast<int16_t>(lfo_rate - LFO_RATE_START);
    s->lfo_to = static_cast<uint8_t>((lfo_to + N_LFO_TARGETS - LFO_TO_CUTOFF) % N_LFO_TARGETS);
    s->lfo_depth = static_cast<uint8_t>(lfo_depth);
    s->lfo_free = lfo_sync == LFO_FREE;
    return 1;
}

// Even steps in dB on either side of 100, worked out before main: the mixer
// looks them up.
static const std::array<float, STEP_VEL_MAX + 1> vel_gain = [] {
    std::array<float, STEP_VEL_MAX + 1> g{};
    for (int v = STEP_VEL_MIN; v <= STEP_VEL_MAX; v++) {
        double db = v >= STEP_VEL_PLAIN ? 6.0 * (v - STEP_VEL_PLAIN) / (STEP_VEL_MAX - STEP_VEL_PLAIN)
                                        : -40.0 * (STEP_VEL_PLAIN - v) / (STEP_VEL_PLAIN - STEP_VEL_MIN);
        g[v] = static_cast<float>(std::pow(10.0, db / 20));
    }
    return g;
}();

float step_gain(int velocity) { return vel_gain[std::clamp(velocity, STEP_VEL_MIN, STEP_VEL_MAX)]; }

static inline float sample_at(const float* data, double pos) {
    int i = static_cast<int>(pos);
    float frac = static_cast<float>(pos - i);
    return data[i] + (data[i + 1] - data[i]) * frac;
}

static inline int semitone_index(int pitch) {
    return pitch < -24 ? 0 : pitch > 24 ? 48 : pitch + 24;
}

// Frames a head moving `step` a frame from `pos` can surely take before it
// comes within two frames of `limit` (0 when it is already there, or when
// anything is not a number): inside them no bound or fade test can come out
// true, so they need none. The two frames cover the rounding of adding the
// step frame after frame, which is far below a frame over any stretch.
static int clear_frames(double pos, double limit, double step, int most) {
    double k = (limit - pos) / step - 2;
    if (!(k > 0)) return 0;
    return k < most ? static_cast<int>(k) : most;
}

// A voice's frame into the sum it adds to, or (STORE) into a buffer of its own.
template <int STORE>
static inline void put(float& to, float x) {
    if (STORE)
        to = x;
    else
        to += x;
}

// Adds a pad voice's next `n` frames to acc[0..n-1] (STORE: puts them there);
// stops at the frame where the head leaves its sound (that frame adds +0, as a
// voice does whose head has just run out). Everything but the head is fixed
// for the stretch, so it is worked out once. Away from the bounds and the edge
// fades the frames skip the tests that cannot be true there; each frame's
// arithmetic is the same, operation for operation, either way and whatever the
// stretch's length.
template <int STORE = 0>
static int render_pad_voice(PadVoice& v, const Pad& pad, float* acc, int n, double bent = 1.0) {
    if (!pad.data || pad.len < 2) {
        v.on = 0;
        put<STORE>(acc[0], 0.0f);
        return 0;
    }
    double last = pad.len - 1;
    double len = pad.len;
    double a = static_cast<float>(last) * pad.start;
    double b = static_cast<float>(last) * pad.end;
    double r = eng.bend * semitone[semitone_index(pad.pitch + v.pitch)];
    if (bent != 1.0) r *= bent;
    double fade = FADE_FRAMES * r;  // in data frames, so 132 output frames at any pitch
    const float* data = pad.data;
    float vol = v.vel ? pad.vol * step_gain(STEP_VEL_PLAIN + v.vel) : pad.vol;
    int reverse = pad.reverse;
    // A reverse head starts at the end point and runs towards the start.
    int use_head = reverse ? pad.end < 1 : pad.start > 0;
    double step = reverse ? -r : r;
    // Where the clear run ends: the tail fade, the end point or the sound's end.
    double limit = reverse ? std::max(a + fade, a) : std::min(std::min(b - fade, b), len - 1);
    double pos = v.pos;
    int choke = v.choke;
    int i = 0;
    while (i < n) {
        // Clear frames need the head already past its fade-in and inside its
        // bounds, and the voice not choked.
        int clear = 0;
        if (!choke && pos >= a && pos < b && pos + 1 < len && !(use_head && (reverse ? b - pos : pos - a) < fade))
            clear = clear_frames(pos, limit, step, n - i);
        for (int end = i + clear; i < end; i++, pos += step) put<STORE>(acc[i], sample_at(data, pos) * vol);
        if (i == n) break;
        // The fade-in, away from the tail and the bounds and unchoked: the
        // frames the one-frame path below would make, without its tests.
        if (!choke && use_head && pos >= a && pos < b && pos + 1 < len) {
            double head_end = reverse ? b - fade : a + fade;
            int fading = std::min(clear_frames(pos, head_end, step, n - i), clear_frames(pos, limit, step, n - i));
            for (int end = i + fading; i < end; i++, pos += step) {
                float x = sample_at(data, pos) * vol;
                double head = reverse ? b - pos : pos - a;
                x *= static_cast<float>(head / fade);
                put<STORE>(acc[i], x);
            }
            if (fading > 0) continue;
        }
        if (pos < a || pos >= b || pos + 1 >= len) {
            v.on = 0;
            put<STORE>(acc[i], 0.0f);
            break;
        }
        double head = reverse ? b - pos : pos - a;
        double tail = reverse ? pos - a : b - pos;
        float x = sample_at(data, pos) * vol;
        if (use_head && head < fade) x *= static_cast<float>(head / fade);
        if (tail < fade) x *= static_cast<float>(tail / fade);
        if (choke) x *= static_cast<float>(choke) / CHOKE_FRAMES;
        put<STORE>(acc[i], x);
        i++;
        pos += step;
        if (choke && --choke == 0) {
            v.on = 0;
            break;
        }
    }
    v.pos = pos;
    v.choke = choke;
    return i;
}

// A pad's sound. The envelope runs from the hit's first frame, frame by frame;
// the LFO and the envelope move the cutoff (and the LFO the pitch) at control
// points CONTROL_FRAMES apart in the voice's own frames, the coefficients
// gliding in a straight line from one point to the next, so a moving cutoff
// never steps and a fixed one is worked out once, as the hit begins. Counted
// in the voice's frames, every value lands on the same frame however the
// buffers split. The first block ends where the mixer's frame count next
// reaches a multiple of CONTROL_FRAMES, so that the voices mixed together
// share their control points and the filters run four at a time through
// whole blocks, not between one voice's point and the next's.
constexpr int CONTROL_FRAMES = 88;                      // 2 ms
// The coefficients take a step towards the next point every RAMP_FRAMES
// frames of the block: eleven steps a block, far finer than any zipper is heard.
constexpr int RAMP_FRAMES = 4;  // (the filters run four frames at a time between steps)
constexpr double FRAMES_A_MS = RATE / 1000.0;
// 0..127 cutoff units span 20 Hz..20 kHz, ten octaves less a little.
constexpr double CUTOFF_OCTAVE = SOUND_CUTOFF_MAX / 9.965784284662087;  // log2(1000)
constexpr double LFO_OCTAVES = 5;                       // CUTOFF at full depth: +-5 octaves
// RESO 0..100 % runs the Q evenly in octaves from a maximally flat corner to
// 40, where the poles sit just inside the unit circle at every cutoff.
constexpr double Q_FLAT = 0.70710678118654752;
constexpr double Q_MOST = 40;
enum EnvStage { ENV_ATTACK, ENV_HOLD, ENV_DECAY, ENV_END };
// The decay falls 60 dB, a factor of 1000, over its frames.
constexpr double LN_1000 = 6.907755278982137;

// The filter's response is a second-order section whose magnitude matches the
// analogue prototype's (1, s^2 or s/Q over s^2 + s/Q + 1) across the band, after
// Martin Vicanek, "Matched Second Order Digital Filters" (2016): poles by impulse
// invariance, zeros chosen to meet the prototype's magnitude at DC, at the
// corner and at Nyquist. A bilinear (trapezoidal, prewarped) state-variable
// filter alone is exact at its corner but squeezes the band towards Nyquist:
// with a 5 kHz corner its low pass is 2.5 dB below the prototype an octave up,
// where this response stays within 0.05 dB.
// That response runs through the trapezoidal (TPT) state-variable filter of
// Vadim Zavalishin, "The Art of VA Filter Design" (ch. 4), in Andrew Simper's
// form: its cutoff g and damping k are chosen to put its poles where the matched
// ones are, and its low, band and high pass outputs are mixed to give the
// matched zeros (the three span every numerator of second order). A direct form
// would give the same response held still, but a cutoff swept fast at high
// resonance pumps energy into its state until it overflows; the state-variable
// form's state is the integrators' and stays bounded while it moves. Worked out
// in double precision, a frame is
//   u = a1 s1 + a2 (x - s2),  y = m0 x + n1 u + m2 s2,  s1' = u - s1,  s2' = s2 + g u
// with a1 = 2 / (1 + g (g + k)) and a2 = g a1: Simper's v1 = (s1 + g (x - s2)) /
// (1 + g (g + k)), v2 = s2 + g v1, s1' = 2 v1 - s1, s2' = 2 v2 - s2,
// y = m0 x + m1 v1 + m2 v2 with u = 2 v1 and n1 = (m1 + m2 g) / 2: the same
// filter in eleven operations a frame where that form takes fourteen. What
// glides is g, k and the mix, each in a straight line, and a1 and a2 follow
// from g and k at each step: every step is a state-variable filter of its own,
// which a cutoff swept across the band at full resonance cannot push out of
// bounds (a glide of a1 and a2 themselves passes through sets that are none).
static void svf_of(const double* b, double a1, double a2, double* c) {
    double g = std::sqrt((1 + a1 + a2) / (1 - a1 + a2));
    double d = 4 / (1 - a1 + a2);  // 1 + g k + g^2
    double k = (1 - a2) * d / (2 * g);
    double hp = d * (b[0] - b[1] + b[2]) / 4;
    double bp = d * (b[0] - b[2]) / (2 * g);
    double lp = d * (b[0] + b[1] + b[2]) / (4 * g * g);
    double m1 = bp - hp * k, m2 = lp - hp;
    c[0] = g;
    c[1] = k;
    c[2] = hp;
    c[3] = (m1 + m2 * g) / 2;
    c[4] = m2;
}

// e^x and sin x for the coefficients and the envelope's decay, worked out for
// every row of coefficients and at hits and control points: the library's are
// as exact as a double allows, at several times the cost, where these are
// within 1e-13 over the ranges they take (x of exp_near in -8..8, of sin_near
// in 0..pi/2), far below the response's own difference from the prototype.
// exp_near is e^f 2^k with f within ln 2 / 2 of 0, its Taylor series to the
// 12th power; sin_near its series to the 17th.
static double exp_near(double x) {
    constexpr double LN2_HI = 0.693147180369123816490, LN2_LO = 1.90821492927058770002e-10;
    double kf = x * 1.4426950408889634074;
    int k = static_cast<int>(kf + (kf >= 0 ? 0.5 : -0.5));
    double f = (x - k * LN2_HI) - k * LN2_LO;
    double p = 1.0 / 479001600;
    for (double d : {39916800.0, 3628800.0, 362880.0, 40320.0, 5040.0, 720.0, 120.0, 24.0, 6.0, 2.0, 1.0, 1.0})
        p = p * f + 1.0 / d;
    uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

static double sin_near(double x) {
    double x2 = x * x;
    double p = 1.0 / 355687428096000.0;  // 1/17!
    for (double d : {-1307674368000.0, 6227020800.0, -39916800.0, 362880.0, -5040.0, 120.0, -6.0, 1.0})
        p = p * x2 + 1.0 / d;
    return p * x;
}

// The coefficients of `filter` (not FILTER_OFF) with its corner at `units` on
// the 0..127 cutoff scale, held to it, and Q `q`, as svf_of gives them.
static void matched(int filter, double units, double q, double* c) {
    units = std::clamp(units, 0.0, static_cast<double>(SOUND_CUTOFF_MAX));
    double w0 = 2 * PI * 20.0 / RATE * exp_near(units * (LN_1000 / SOUND_CUTOFF_MAX));
    double zeta = 0.5 / q;
    double r = exp_near(-zeta * w0);
    double half = sin_near(std::sqrt(1 - zeta * zeta) * w0 / 2);  // cos w = 1 - 2 sin^2 w/2
    double a1 = -2 * r * (1 - 2 * half * half);
    double a2 = r * r;
    double A0 = (1 + a1 + a2) * (1 + a1 + a2), A1 = (1 - a1 + a2) * (1 - a1 + a2), A2 = -4 * a2;
    double sh = sin_near(w0 / 2);
    double p1 = sh * sh, p0 = 1 - p1, p2 = 4 * p0 * p1;
    double R1 = A0 * p0 + A1 * p1 + A2 * p2;
    double b0, b1, b2;
    if (filter == FILTER_LP) {
        double B1 = (R1 * q * q - A0 * p0) / p1;
        b0 = 0.5 * (std::sqrt(A0) + std::sqrt(std::max(B1, 0.0)));
        b1 = std::sqrt(A0) - b0;
        b2 = 0;
    } else if (filter == FILTER_HP) {
        b0 = std::sqrt(std::max(R1, 0.0)) * q / (4 * p1);
        b1 = -2 * b0;
        b2 = b0;
    } else {
        double R2 = -A0 + A1 + 4 * (p0 - p1) * A2;
        double B2 = (R1 - R2 * p1) / (4 * p1 * p1);
        double B1 = R2 + 4 * (p1 - p0) * B2;
        b1 = -0.5 * std::sqrt(std::max(B1, 0.0));
        b0 = 0.5 * (std::sqrt(std::max(B2 + b1 * b1, 0.0)) - b1);
        b2 = -b0 - b1;
    }
    const double b[3] = {b0, b1, b2};
    svf_of(b, a1, a2, c);
}

// The coefficients of every whole cutoff unit for one filter and one RESO,
// worked out the first time a hit uses them (a row takes about as long as
// 128 control points did, once): a control point reads two neighbours and
// goes the rest of the way in a straight line. A unit is under a twelfth of
// an octave, over which the coefficients curve so little that the corner
// stays within 0.05 % of where `matched` puts it. Filled under the engine's
// lock, as every voice is started and rendered.
static double coef_rows[N_FILTERS - 1][SOUND_RESO_MAX + 1][SOUND_CUTOFF_MAX + 1][N_COEF];
static bool coef_done[N_FILTERS - 1][SOUND_RESO_MAX + 1];

static const double* coef_row(int filter, int reso) {
    double(*row)[N_COEF] = coef_rows[filter - 1][reso];
    if (!coef_done[filter - 1][reso]) {
        double q = Q_FLAT * std::pow(Q_MOST / Q_FLAT, reso / 100.0);
        for (int u = 0; u <= SOUND_CUTOFF_MAX; u++) matched(filter, u, q, row[u]);
        coef_done[filter - 1][reso] = true;
    }
    return row[0];
}

// The coefficients at `units` on the 0..127 scale, held to it, from a row.
static void coef_at(const double* row, double units, double* c) {
    units = std::clamp(units, 0.0, static_cast<double>(SOUND_CUTOFF_MAX));
    int at = std::min(static_cast<int>(units), SOUND_CUTOFF_MAX - 1);
    double f = units - at;
    const double* lo = row + N_COEF * at;
    for (int k = 0; k < N_COEF; k++) c[k] = lo[k] + (lo[k + N_COEF] - lo[k]) * f;
}

static double tempo_now(void) { return eng.ext_bpm > 0 ? eng.ext_bpm : eng.bpm; }

// An LFO period of `rate` 96ths of a step in frames at the tempo now: swing
// moves steps within their pair, never the pair, so it leaves the LFO alone.
static double lfo_period(int rate) { return rate / 96.0 * beat_frames(tempo_now()) / 4; }

// Where a FREE LFO stands in its cycle, in frames: it has run since the start
// of play in straight steps (the pair the step is in, and the way into it).
static double free_pos(double period) {
    if (!eng.playing) return 0;
    double quarter = beat_frames(tempo_now()) / 4;
    int odd = eng.step % 2;
    double into = eng.step_pos + (odd ? step_length(eng.step - 1) : 0);
    double steps = static_cast<double>(std::max<int64_t>(step_count - odd, 0)) + into / quarter;
    double at = std::fmod(steps * quarter, period);
    return at >= 0 && at < period ? at : 0;
}

static uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The LFO's value -1..1 at `phase` 0..1 of cycle `cycle`. The sine is a
// parabola pair refined to within 0.001 of the true one, cheap enough for
// every frame of a voice whose volume it moves; RANDOM draws a new value for
// each cycle from the hit's seed.
static float lfo_wave(int shape, double phase, uint32_t seed, uint32_t cycle) {
    float p = static_cast<float>(phase);
    switch (shape) {
    case LFO_SINE: {
        float t = 2 * p - 1;
        float y = 4 * t * (1 - std::fabs(t));
        return -(0.225f * (y * std::fabs(y) - y) + y);
    }
    case LFO_TRIANGLE: return p < 0.25f ? 4 * p : p < 0.75f ? 2 - 4 * p : 4 * p - 4;
    case LFO_SQUARE: return p < 0.5f ? 1.0f : -1.0f;
    case LFO_SAW: return 1 - 2 * p;
    case LFO_RANDOM: return static_cast<float>(mix32(seed + cycle * 0x9E3779B9U)) / 2147483648.0f - 1.0f;
    default: return 0;
    }
}

static float lfo_at(const VoiceShape& s, double pos) {
    uint32_t cycle = s.cycle;
    if (pos >= s.period) {
        pos -= s.period;
        cycle++;
    }
    return lfo_wave(s.lfo, pos / s.period, s.seed, cycle);
}

static float lfo_volume(float v, float depth) { return 1 - depth * (1 - v) * 0.5f; }

// A voice whose filter runs four voices at a time (render_grouped): filtered,
// with nothing moving its pitch or its volume frame by frame.
static int shape_grouped(const VoiceShape& s) {
    return s.on && s.filter && !(s.lfo && (s.lfo_to == LFO_TO_VOLUME || s.lfo_to == LFO_TO_PITCH));
}

// The envelope's next stage, from the one that just ran out.
static void env_next(VoiceShape& s) {
    for (;;) {
        if (s.stage == ENV_ATTACK) {
            s.stage = ENV_HOLD;
            s.level = 1;
            s.mul = 1;
            s.add = 0;
            s.left = s.hold < 0 ? INT32_MAX : s.hold;
        } else if (s.stage == ENV_HOLD) {
            s.stage = ENV_DECAY;
            s.level = 1;
            s.mul = exp_near(-LN_1000 / s.decay);
            s.mul_block = exp_near(-LN_1000 * CONTROL_FRAMES / s.decay);
            s.add = 0;
            s.left = s.decay;
        } else {
            s.stage = ENV_END;
            s.left = INT32_MAX;
            return;
        }
        if (s.left > 0) return;
    }
}

// The envelope's level k frames on, its stages taken as they come (the
// voice ends where its decay does: there it is left as it ends).
static double env_ahead(const VoiceShape& s, int k) {
    int stage = s.stage, left = s.left;
    double level = s.level, add = s.add;
    for (;;) {
        if (stage == ENV_END || k == 0) return level;
        if (k < left || stage == ENV_DECAY) {
            int n = std::min(k, left);
            if (stage == ENV_ATTACK) return level + add * n;
            if (stage == ENV_HOLD) return level;
            return level * (n == CONTROL_FRAMES ? s.mul_block : exp_near(-LN_1000 * n / s.decay));
        }
        k -= left;
        level = 1;
        if (stage == ENV_ATTACK) {
            stage = ENV_HOLD;
            left = s.hold < 0 ? INT32_MAX : s.hold;
        } else {
            stage = ENV_DECAY;
            left = s.decay;
        }
    }
}

// The cutoff in units with the envelope at `level` and the LFO at `v`.
static double cutoff_units(const VoiceShape& s, double level, float v) {
    double units = s.cutoff + s.env_amt * level;
    if (s.lfo && s.lfo_to == LFO_TO_CUTOFF) units += s.depth * v * LFO_OCTAVES * CUTOFF_OCTAVE;
    return units;
}

// A control point, at the start of a block of s.ctl_len frames (the rest of
// the hit's first block) or of CONTROL_FRAMES: the LFO on at the tempo now,
// the pitch it gives, and where the cutoff stands at the block's end, which
// the coefficients glide to over the block from where they are (at the hit's
// first frame, from where the cutoff stands then). A step is taken after
// every frame that leaves a multiple of RAMP_FRAMES to the next point, the
// block's last frame included, so the glide ends on the point.
static void shape_control(VoiceShape& s, int first) {
    int len = first ? s.ctl_len : CONTROL_FRAMES;
    float v = 0, ahead = 0;
    if (s.lfo) {
        if (!first) {
            s.lfo_pos += s.ctl_len;
            while (s.lfo_pos >= s.period) {
                s.lfo_pos -= s.period;
                s.cycle++;
            }
        }
        // A new tempo keeps the LFO where it is in its cycle.
        double period = lfo_period(s.lfo_rate);
        if (period != s.period) {
            s.lfo_pos = s.lfo_pos / s.period * period;
            s.period = period;
        }
        // On the cutoff only the point ahead counts once the hit has begun
        // (the shortest period is longer than a block, so that point is at
        // most one cycle on).
        if (first || s.lfo_to != LFO_TO_CUTOFF) v = lfo_at(s, s.lfo_pos);
        if (s.lfo_to == LFO_TO_CUTOFF) ahead = lfo_at(s, s.lfo_pos + len);
    }
    s.rate = s.lfo && s.lfo_to == LFO_TO_PITCH ? std::exp2(s.depth * v) : 1.0;
    if (s.lfo && s.lfo_to == LFO_TO_VOLUME && first) s.vol = lfo_volume(v, s.depth);
    s.ctl_left = s.ctl_len = len;
    if (!s.filter || !(first || s.moving)) return;
    if (!s.moving) {
        // A corner standing still is worked out once, as the hit begins.
        coef_at(s.row, s.cutoff, s.c);
        std::fill(s.dc, s.dc + N_COEF, 0.0);
        return;
    }
    if (first) {
        s.units = cutoff_units(s, s.level, v);
        coef_at(s.row, s.units, s.c);
    }
    double units = cutoff_units(s, env_ahead(s, len), ahead);
    // A corner held where it was (the envelope held, no LFO on it) glides nowhere.
    if (units == s.units) {
        std::fill(s.dc, s.dc + N_COEF, 0.0);
        return;
    }
    s.units = units;
    double next[N_COEF];
    coef_at(s.row, units, next);
    int steps = (len - 1) / RAMP_FRAMES + 1;
    for (int k = 0; k < N_COEF; k++) s.dc[k] = (next[k] - s.c[k]) / steps;
}

// The voice's shape for a hit on pad p with `locks` (null: none), from the
// sound it plays now; gives where in the slice the hit starts, 0..1 of the way
// from its start (0: where it always has). A shape that changes nothing leaves
// the voice plain, as the start sound is.
double shape_start(VoiceShape& s, int p, const StepDetail* d, uint32_t salt) {
    const PadSound& snd = sound_now(p);
    unsigned locks = d ? d->locks : 0;
    // The start sound without a lock, as nearly every hit of an older project
    // is: plain, and nothing to work out.
    if (!locks && sound_plain(snd)) {
        s = VoiceShape{};
        return 0;
    }
    int filter = locks & LOCK_FILTER ? d->lk_filter : sound_filter(snd);
    int cutoff = locks & LOCK_CUTOFF ? d->lk_cutoff : sound_cutoff(snd);
    int reso = locks & LOCK_RESO ? d->lk_reso : sound_reso(snd);
    int decay = locks & LOCK_DECAY ? d->lk_decay : sound_decay(snd);
    int depth = locks & LOCK_DEPTH ? d->lk_depth : sound_lfo_depth(snd);
    int lfo = depth > 0 ? sound_lfo(snd) : LFO_OFF;
    int to = sound_lfo_to(snd);
    s = VoiceShape{};
    s.seed = mix32(static_cast<uint32_t>(p) * 0x85EBCA6BU ^ static_cast<uint32_t>(beat_frame) ^ salt);
    s.lfo_rate = sound_lfo_rate(snd);
    s.period = lfo_period(s.lfo_rate);
    s.lfo_pos = lfo != LFO_OFF && sound_lfo_sync(snd) == LFO_FREE ? free_pos(s.period) : 0;
    s.depth = depth / 100.0f;
    double from = locks & LOCK_START ? static_cast<double>(d->lk_start) / LOCK_START_MAX : 0;
    if (lfo != LFO_OFF && to == LFO_TO_START) {
        s.lfo = lfo;
        from = std::clamp(from + s.depth * (lfo_at(s, s.lfo_pos) + 1) / 2, 0.0, 1.0);
        lfo = LFO_OFF;
    }
    int attack = static_cast<int>(std::lround(sound_attack(snd) * FRAMES_A_MS));
    // A hit moved into its slice starts inside the sound: it fades in as a
    // head moved off the sound's start does.
    if (from > 0) attack = std::max(attack, static_cast<int>(FADE_FRAMES));
    int hold = sound_hold(snd);
    if (!attack && hold == SOUND_HOLD_ENDLESS && filter == FILTER_OFF && lfo == LFO_OFF) {
        s = VoiceShape{};
        return from;
    }
    s.on = 1;
    s.hold = hold == SOUND_HOLD_ENDLESS ? -1 : static_cast<int>(std::lround(hold * FRAMES_A_MS));
    s.decay = std::max(1, static_cast<int>(std::lround(decay * FRAMES_A_MS)));
    s.stage = ENV_ATTACK;
    s.left = attack;
    s.level = 0;
    s.mul = 1;
    s.add = attack ? 1.0 / attack : 0;
    if (!attack) env_next(s);
    s.filter = filter;
    s.cutoff = static_cast<float>(cutoff);
    if (filter != FILTER_OFF) s.row = coef_row(filter, reso);
    s.env_amt = static_cast<float>(sound_env(snd) / 100.0 * LFO_OCTAVES * CUTOFF_OCTAVE);
    s.lfo = lfo;
    s.lfo_to = to;
    s.moving = filter != FILTER_OFF && (s.env_amt != 0 || (lfo != LFO_OFF && to == LFO_TO_CUTOFF));
    s.vol = 1;
    s.ctl_len = CONTROL_FRAMES - static_cast<int>(mix_frame % CONTROL_FRAMES);
    shape_control(s, 1);
    if (shape_grouped(s)) {
        const double lane[LANE_FLOATS] = {s.c[0],  s.c[1],  s.c[2],  s.c[3],  s.c[4], s.dc[0], s.dc[1],   s.dc[2],
                                          s.dc[3], s.dc[4], s.z1,    s.z2,    s.level, 1 - s.mul, s.add, 0};
        for (int k = 0; k < LANE_FLOATS; k++) s.lane[k] = static_cast<float>(lane[k]);
    }
    return from;
}

// The envelope and the LFO's volume over m frames x of the voice's sample, in
// place. Gives the frames it took: m, or fewer when the envelope ended the
// voice (stage ENV_END; its last frame is the one before).
template <int VOLUME>
static int shape_level(VoiceShape& s, float* x, int m) {
    // Held at full level, with nothing on the volume: the frames stay as they are.
    if (!VOLUME && s.stage == ENV_HOLD) {
        int k = std::min(m, s.left);
        s.left -= k;
        if (s.left == 0) env_next(s);
        return k + (k < m && s.stage != ENV_END ? shape_level<0>(s, x + k, m - k) : 0);
    }
    double level = s.level, mul = s.mul, add = s.add;
    int left = s.left;
    float vol = s.vol;
    double lfo_pos = s.lfo_pos + (s.ctl_len - s.ctl_left);
    int i = 0;
    while (i < m) {
        float g = static_cast<float>(level);
        if (VOLUME) {
            // A square's edge or a saw's drop, eased over a few frames.
            vol += (lfo_volume(lfo_at(s, lfo_pos), s.depth) - vol) * 0.25f;
            lfo_pos += 1;
            g *= vol;
        }
        x[i] *= g;
        i++;
        level = level * mul + add;
        if (--left == 0) {
            s.level = level;
            env_next(s);
            if (s.stage == ENV_END) break;
            level = s.level;
            mul = s.mul;
            add = s.add;
            left = s.left;
        }
    }
    if (s.stage != ENV_END) {
        s.level = level;
        s.left = left;
    }
    s.vol = vol;
    return i;
}

// The scalar filter's state and coefficients in locals for a run of frames:
// a frame, a glide step, and back into the voice.
struct ScalarSvf {
    double g, k, m0, n1, m2, a1, a2, s1, s2;
    explicit ScalarSvf(const VoiceShape& s)
        : g(s.c[0]), k(s.c[1]), m0(s.c[2]), n1(s.c[3]), m2(s.c[4]), a1(2 / (1 + g * (g + k))), a2(g * a1),
          s1(s.z1), s2(s.z2) {}
    double frame(double y) {
        double u = a1 * s1 + a2 * (y - s2);
        double out = m0 * y + n1 * u + m2 * s2;
        s1 = u - s1;
        s2 = s2 + g * u;
        return out;
    }
    void glide(const double* dc) {
        g += dc[0];
        k += dc[1];
        m0 += dc[2];
        n1 += dc[3];
        m2 += dc[4];
        a1 = 2 / (1 + g * (g + k));
        a2 = g * a1;
    }
    void store(VoiceShape& s) const {
        const double now[N_COEF] = {g, k, m0, n1, m2};
        std::copy(now, now + N_COEF, s.c);
        s.z1 = s1;
        s.z2 = s2;
    }
};

// The filter over m frames x, added to acc. A moving cutoff's coefficients
// step towards the next point after every RAMP_FRAMES frames of the block.
template <int MOVING>
static void shape_filter(VoiceShape& s, const float* x, float* acc, int m) {
    ScalarSvf f(s);
    int to = s.ctl_left;  // frames to the next point (m is no more)
    int i = 0;
    while (i < m) {
        int end = MOVING ? std::min(m, i + (to - 1) % RAMP_FRAMES + 1) : m;
        to -= end - i;
        for (; i < end; i++) acc[i] += static_cast<float>(f.frame(x[i]));
        if (MOVING && to % RAMP_FRAMES == 0) f.glide(s.dc);
    }
    f.store(s);
}

// The envelope and the filter in one pass over m frames x, added to acc, for
// a voice whose volume the LFO leaves alone: the same arithmetic frame for
// frame as shape_level then shape_filter, without the trip through x between.
// Gives the frames it took, as shape_level does.
template <int MOVING>
static int shape_level_filter(VoiceShape& s, const float* x, float* acc, int m) {
    ScalarSvf f(s);
    double level = s.level, mul = s.mul, add = s.add;
    int left = s.left;
    int to = s.ctl_left;  // frames to the next point (m is no more)
    int i = 0;
    while (i < m) {
        int end = i + std::min(m - i, left);  // (an endless hold's left is INT32_MAX)
        if (MOVING) end = std::min(end, i + (to - 1) % RAMP_FRAMES + 1);
        to -= end - i;
        left -= end - i;
        for (; i < end; i++) {
            double y = x[i] * static_cast<float>(level);
            level = level * mul + add;
            acc[i] += static_cast<float>(f.frame(y));
        }
        if (MOVING && to % RAMP_FRAMES == 0) f.glide(s.dc);
        if (left == 0) {
            s.level = level;
            env_next(s);
            if (s.stage == ENV_END) break;
            level = s.level;
            mul = s.mul;
            add = s.add;
            left = s.left;
        }
    }
    if (s.stage != ENV_END) {
        s.level = level;
        s.left = left;
    }
    f.store(s);
    return i;
}

static int shape_frames(VoiceShape& s, float* x, float* acc, int m) {
    if (s.filter && !(s.lfo && s.lfo_to == LFO_TO_VOLUME))
        return s.moving ? shape_level_filter<1>(s, x, acc, m) : shape_level_filter<0>(s, x, acc, m);
    int used = s.lfo && s.lfo_to == LFO_TO_VOLUME ? shape_level<1>(s, x, m) : shape_level<0>(s, x, m);
    if (!s.filter)
        for (int i = 0; i < used; i++) acc[i] += x[i];
    else if (s.moving)
        shape_filter<1>(s, x, acc, used);
    else
        shape_filter<0>(s, x, acc, used);
    return used;
}

// A shaped voice over n frames: its sample as a plain voice renders it, then
// its shape, one control block at a time; with the LFO on the pitch, the
// sample too is rendered a block at a time, at the block's pitch. `raw`
// renders the sample, `on` says whether the voice still sounds.
template <class Raw>
static void render_shaped(VoiceShape& s, int& on, float* acc, int n, Raw raw) {
    float x[MIX_STRETCH];
    int whole = !(s.lfo && s.lfo_to == LFO_TO_PITCH);
    int got = n, ran_out = 0;
    if (whole) {
        std::fill(x, x + n, 0.0f);
        got = raw(x, n, 1.0);
        // Shaped up to its sample's end; ending the voice waits for that.
        ran_out = !on;
        on = 1;
    }
    for (int i = 0; i < got && on;) {
        if (s.ctl_left == 0) shape_control(s, 0);
        int run = std::min(got - i, s.ctl_left);
        int have = run;
        if (!whole) {
            std::fill(x + i, x + i + run, 0.0f);
            have = raw(x + i, run, s.rate);
        }
        int used = shape_frames(s, x + i, acc + i, have);
        s.ctl_left -= used;
        i += used;
        if (s.stage == ENV_END || used < run) on = 0;
    }
    if (ran_out) on = 0;
}

static void render_shaped(PadVoice& v, const Pad& pad, float* acc, int n) {
    render_shaped(v.shape, v.on, acc, n,
                  [&](float* x, int m, double rate) { return render_pad_voice(v, pad, x, m, rate); });
}

// The same for a keyed voice: its last frame is the one at its end point, or
// the one its release reaches silence in (that frame still sounds).
template <int STORE = 0>
static int render_key_voice(KeyVoice& k, float* acc, int n, double bent = 1.0) {
    const Pad& pad = eng.pads[k.pad];
    if (!pad.data) {
        k.active = 0;
        put<STORE>(acc[0], 0.0f);
        return 0;
    }
    double b = static_cast<float>(pad.len - 1) * pad.end;
    double len = pad.len;
    double inc = k.rate * eng.bend;
    if (bent != 1.0) inc *= bent;
    const float* data = pad.data;
    float vol = pad.vol, vel = k.vel;
    double pos = k.pos;
    int i = 0;
    while (i < n) {
        // A held voice is clear while its head stays short of the end point
        // and of the sound's end; a released one fades, and checks each frame.
        int inside = pos + 1 < b && pos + 1 < len;
        int clear = k.released || k.choke || !inside ? 0 : clear_frames(pos + 1, std::min(b, len), inc, n - i);
        float env = k.env;
        for (int end = i + clear; i < end; i++, pos += inc) put<STORE>(acc[i], sample_at(data, pos) * vol * vel * env);
        if (i == n) break;
        if (b <= pos + 1 || pos + 1 >= len) {
            k.active = 0;
            put<STORE>(acc[i], 0.0f);
            break;
        }
        float x = sample_at(data, pos) * vol * vel * k.env;
        if (k.choke) x *= static_cast<float>(k.choke) / CHOKE_FRAMES;
        put<STORE>(acc[i], x);
        i++;
        pos += inc;
        if (k.choke && --k.choke == 0) {
            k.active = 0;
            break;
        }
        if (k.released) {
            k.env -= KEY_RELEASE_STEP;
            if (k.env <= 0) {
                k.active = 0;
                break;
            }
        }
    }
    k.pos = pos;
    return i;
}

static void render_shaped(KeyVoice& k, float* acc, int n) {
    render_shaped(k.shape, k.active, acc, n,
                  [&](float* x, int m, double rate) { return render_key_voice(k, x, m, rate); });
}

// The filtered voices run four at a time, one to each lane of a vector
// (GCC's vector extensions: SSE on x86-64, NEON on arm64), the envelope's
// multiply in the same pass. Each lane does the arithmetic a voice alone
// would, operation for operation: the lanes never mix, the state goes in and
// out of the vectors unchanged (floats and doubles, stored as they are), and
// every control point and envelope stage is taken on the voice's own frame,
// by the scalar code, whichever voices share the vector and however the
// stretch was split. So a voice's output depends on nothing but the voice.
// The voices of a vector share their control points (their blocks line up
// with the mixer's frame count, above; a vector takes only voices whose next
// point falls on the same frame), so one count runs the whole vector.
// The filter is the section shape_filter runs (the matched response through
// the TPT state-variable form, above), here in single precision, its
// coefficients gliding a step after every frame that leaves a multiple of
// RAMP_FRAMES to the next point, as shape_filter's do. The envelope too is in
// single precision, its decay as the fall a frame (1 - mul) so that a
// ten-second decay's rate keeps every digit a float has: its level strays
// from the exact one by well under 0.001 dB over its course (a two-second
// attack's by under 0.001 of full level), and every stage still ends on its
// frame.
typedef float v4f __attribute__((vector_size(16)));
constexpr int LANES = 4;

// Four rows of four become four columns (GCC and clang name the shuffle apart).
#if defined(__clang__)
#define SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
typedef int v4i __attribute__((vector_size(16)));
#define SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, v4i{i, j, k, l})
#endif
static inline void transpose(v4f& r0, v4f& r1, v4f& r2, v4f& r3) {
    v4f t0 = SHUFFLE(r0, r1, 0, 4, 1, 5), t1 = SHUFFLE(r0, r1, 2, 6, 3, 7);
    v4f t2 = SHUFFLE(r2, r3, 0, 4, 1, 5), t3 = SHUFFLE(r2, r3, 2, 6, 3, 7);
    r0 = SHUFFLE(t0, t2, 0, 1, 4, 5);
    r1 = SHUFFLE(t0, t2, 2, 3, 6, 7);
    r2 = SHUFFLE(t1, t3, 0, 1, 4, 5);
    r3 = SHUFFLE(t1, t3, 2, 3, 6, 7);
}
#undef SHUFFLE

struct Grouped {
    VoiceShape* s;
    int* on;
    float* x;       // the voice's sample for the stretch
    float* acc;     // where its output adds, frame for frame
    int got;        // frames of sample it has
    int ran_out;    // its sample ended within the stretch
};

// Renders up to four voices whose control points fall on the same frame,
// each adding its output to its own acc, in lane order.
static void render_group(Grouped* const* g, int lanes, int n) {
    // A lane without a voice filters silence with its coefficients all 0 (and
    // writes its state nowhere that is read); a lane whose voice has ended
    // mixes none of its filter in, so adds zeros to its voice's acc from then on.
    alignas(16) static const float idle[LANE_FLOATS] = {};
    alignas(16) float scratch[LANE_FLOATS];
    float spare[MIX_STRETCH];
    if (lanes < LANES) std::fill(spare, spare + n, 0.0f);
    const float* in[LANES];
    float* out[LANES];
    int live[LANES], left[LANES];
    v4f c[N_COEF], dc[N_COEF], s1, s2;
    v4f level, fall, add, unused;
    // The lanes' state in and out of the vectors, four rows of four at a time.
    const float* from[LANES];
    float* to[LANES];
    for (int l = 0; l < LANES; l++) {
        from[l] = l < lanes ? g[l]->s->lane : idle;
        to[l] = l < lanes ? g[l]->s->lane : scratch;
    }
    v4f* rows[LANE_FLOATS / 4][4] = {{&c[0], &c[1], &c[2], &c[3]},
                                     {&c[4], &dc[0], &dc[1], &dc[2]},
                                     {&dc[3], &dc[4], &s1, &s2},
                                     {&level, &fall, &add, &unused}};
    for (int q = 0; q < LANE_FLOATS / 4; q++) {
        v4f r[LANES];
        for (int l = 0; l < LANES; l++) std::memcpy(&r[l], from[l] + 4 * q, sizeof r[l]);
        transpose(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; k++) *rows[q][k] = r[k];
    }
    auto load = [&](int l) {
        const VoiceShape& s = *g[l]->s;
        for (int k = 0; k < N_COEF; k++) {
            c[k][l] = static_cast<float>(s.c[k]);
            dc[k][l] = static_cast<float>(s.dc[k]);
        }
    };
    auto load_env = [&](int l) {
        const VoiceShape& s = *g[l]->s;
        level[l] = static_cast<float>(s.level);
        fall[l] = static_cast<float>(1 - s.mul);
        add[l] = static_cast<float>(s.add);
        left[l] = s.left;
    };
    int i = 0;
    // (at the stretch's end a lane is done with, not ended)
    auto end_lane = [&](int l) {
        live[l] = 0;
        if (i < n)
            for (int k = 2; k < N_COEF; k++) c[k][l] = dc[k][l] = 0;
    };
    for (int l = 0; l < LANES; l++) {
        in[l] = l < lanes ? g[l]->x : spare;
        // (silence adds nothing wherever it goes: an empty lane adds to the first's acc)
        out[l] = g[l < lanes ? l : 0]->acc;
        live[l] = l < lanes;
        left[l] = l < lanes ? g[l]->s->left : 0;
    }
    int ctl = g[0]->s->ctl_left;
    for (;;) {
        int run = n - i;
        int any = 0;
        for (int l = 0; l < lanes; l++) {
            if (!live[l]) continue;
            if (i == g[l]->got) {
                end_lane(l);
                continue;
            }
            if (ctl == 0) {
                VoiceShape& s = *g[l]->s;
                for (int k = 0; k < N_COEF; k++) s.c[k] = c[k][l];
                s.level = level[l];
                s.left = left[l];
                shape_control(s, 0);
                load(l);
            }
            any = 1;
            run = std::min({run, left[l], g[l]->got - i});
        }
        if (!any) break;
        if (ctl == 0) ctl = CONTROL_FRAMES;
        run = std::min(run, ctl);
        // The run in locals of its own, so that they stay in registers.
        v4f gk = c[0], kk = c[1], m0 = c[2], n1 = c[3], m2 = c[4];
        const v4f d0 = dc[0], d1 = dc[1], d2 = dc[2], d3 = dc[3], d4 = dc[4];
        v4f a1 = 2 / (1 + gk * (gk + kk)), a2 = gk * a1;
        v4f z1 = s1, z2 = s2;
        v4f lv = level;
        const v4f fl = fall, ad = add;
        const float *x0 = in[0], *x1 = in[1], *x2 = in[2], *x3 = in[3];
        float *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3];
        // One frame of the four lanes: the same operations whether it comes
        // in a four-frame block or alone.
        auto frame = [&](v4f x) {
            v4f y = x * lv;
            lv = lv - lv * fl + ad;
            v4f u = a1 * z1 + a2 * (y - z2);
            v4f o = m0 * y + n1 * u + m2 * z2;
            z1 = u - z1;
            z2 = z2 + gk * u;
            return o;
        };
        auto glide = [&] {
            gk += d0;
            kk += d1;
            m0 += d2;
            n1 += d3;
            m2 += d4;
            a1 = 2 / (1 + gk * (gk + kk));
            a2 = gk * a1;
        };
        auto sum = [](float* o, v4f r) {
            v4f a;
            std::memcpy(&a, o, sizeof a);
            a += r;
            std::memcpy(o, &a, sizeof a);
        };
        auto single = [&] {
            v4f r = frame(v4f{x0[i], x1[i], x2[i], x3[i]});
            o0[i] += r[0];
            o1[i] += r[1];
            o2[i] += r[2];
            o3[i] += r[3];
            i++;
        };
        // Frame by frame up to a multiple of RAMP_FRAMES from the next point,
        // then four frames at a time between glides, then frame by frame to
        // the run's end. `to_point`: frames to the next point as each frame
        // begins; the frame that leaves a multiple of RAMP_FRAMES glides.
        int end = i + run;
        int to_point = ctl;
        ctl -= run;
        while (i < end && to_point % RAMP_FRAMES != 0) {
            single();
            if (--to_point % RAMP_FRAMES == 0) glide();
        }
        // The lanes' samples turned into frames and the frames back into the
        // lanes' outputs, added in lane order whether the lanes share an acc
        // or not.
        auto quad = [&](auto out_add) {
            for (; i + 4 <= end; i += 4) {
                v4f r0, r1, r2, r3;
                std::memcpy(&r0, x0 + i, sizeof r0);
                std::memcpy(&r1, x1 + i, sizeof r1);
                std::memcpy(&r2, x2 + i, sizeof r2);
                std::memcpy(&r3, x3 + i, sizeof r3);
                transpose(r0, r1, r2, r3);
                r0 = frame(r0);
                r1 = frame(r1);
                r2 = frame(r2);
                r3 = frame(r3);
                glide();
                transpose(r0, r1, r2, r3);
                out_add(r0, r1, r2, r3);
            }
        };
        if (o0 == o1 && o1 == o2 && o2 == o3) {
            quad([&](v4f r0, v4f r1, v4f r2, v4f r3) {
                v4f a;
                std::memcpy(&a, o0 + i, sizeof a);
                a += r0;
                a += r1;
                a += r2;
                a += r3;
                std::memcpy(o0 + i, &a, sizeof a);
            });
        } else {
            quad([&](v4f r0, v4f r1, v4f r2, v4f r3) {
                sum(o0 + i, r0);
                sum(o1 + i, r1);
                sum(o2 + i, r2);
                sum(o3 + i, r3);
            });
        }
        while (i < end) single();
        c[0] = gk, c[1] = kk, c[2] = m0, c[3] = n1, c[4] = m2;
        s1 = z1, s2 = z2;
        level = lv;
        for (int l = 0; l < lanes; l++) {
            if (!live[l]) continue;
            left[l] -= run;
            if (left[l] == 0) {
                VoiceShape& s = *g[l]->s;
                s.level = level[l];
                env_next(s);
                if (s.stage == ENV_END) {
                    end_lane(l);
                    continue;
                }
                load_env(l);
            }
        }
    }
    for (int q = 0; q < LANE_FLOATS / 4; q++) {
        v4f r[LANES];
        for (int k = 0; k < 4; k++) r[k] = *rows[q][k];
        transpose(r[0], r[1], r[2], r[3]);
        for (int l = 0; l < LANES; l++) std::memcpy(to[l] + 4 * q, &r[l], sizeof r[l]);
    }
    for (int l = 0; l < lanes; l++) {
        VoiceShape& s = *g[l]->s;
        if (s.stage != ENV_END) s.left = left[l];
        s.ctl_left = ctl;
        if (s.stage == ENV_END || g[l]->ran_out) *g[l]->on = 0;
    }
}

// STEMS: each voice adds to a buffer of its own (own, zeroed where it sounds),
// and those are then added into the sums in the order the voices would have
// added to them, so that `out` is bit for bit the plain sum: each voice gives
// a frame one number, whichever buffer it goes to, and the sums add the same
// numbers in the same order. bus[p] then gets pad p's share, its keyed voices'
// with it, after the same 0.7; the preview belongs to no pad and has no bus.
// Chosen once per call, so the plain mix carries none of it.
template <int STEMS>
static void mix_voices(float* out, float* const* bus, int n) {
    // Pads, then keyed voices, each summed in a fixed order: first the
    // filtered voices, vector by vector and lane by lane, then the others,
    // voice after voice. So every frame adds the same numbers in the same
    // order as any other split of the buffer would.
    // Only the stretch's own frames are cleared: stretches are short where
    // hits come thick and fast.
    float pads[MIX_STRETCH];
    float keys[MIX_STRETCH];
    std::fill(pads, pads + n, 0.0f);
    std::fill(keys, keys + n, 0.0f);
    float own[STEMS ? N_VOICES + N_KEY_VOICES : 1][STEMS ? MIX_STRETCH : 1];
    int order[N_VOICES + N_KEY_VOICES];  // the voices (keyed ones after N_VOICES) as they add
    int added = 0;
    auto acc_of = [&](int id, float* sum) {
        if (!STEMS) return sum;
        std::fill(own[id], own[id] + n, 0.0f);
        return own[id];
    };
    // The filtered voices' samples first, then their shapes four at a time.
    float xs[N_VOICES + N_KEY_VOICES][MIX_STRETCH];
    Grouped found[N_VOICES + N_KEY_VOICES];
    int found_id[N_VOICES + N_KEY_VOICES];
    int grouped = 0;
    auto take = [&](int id, VoiceShape& s, int& on, float* sum, auto raw) {
        if (!on || !shape_grouped(s)) return 0;
        Grouped& g = found[grouped];
        if (STEMS) found_id[grouped] = id;
        g.s = &s;
        g.on = &on;
        g.x = xs[grouped];
        g.acc = acc_of(id, sum);
        g.got = raw(g.x, n);
        // (a lane reads its whole stretch, the frames after its sample's end as silence)
        if (g.got < n) std::fill(g.x + g.got, g.x + n, 0.0f);
        // Shaped up to its sample's end; ending the voice waits for that.
        g.ran_out = !on;
        on = 1;
        grouped++;
        return 1;
    };
    int in_group[N_VOICES + N_KEY_VOICES];
    for (int p = 0; p < N_VOICES; p++)
        in_group[p] = take(p, voice[p].shape, voice[p].on, pads, [&](float* x, int m) {
            return render_pad_voice<1>(voice[p], eng.pads[p], x, m);
        });
    for (int k = 0; k < N_KEY_VOICES; k++)
        in_group[N_VOICES + k] = take(N_VOICES + k, kv[k].shape, kv[k].active, keys,
                                      [&](float* x, int m) { return render_key_voice<1>(kv[k], x, m); });
    // Vectors of voices whose control points share a frame, in the voices'
    // order: each takes the first voice left and the next ones in step with it.
    Grouped* group[LANES];
    int placed[N_VOICES + N_KEY_VOICES] = {};
    for (int a = 0; a < grouped; a++) {
        if (placed[a]) continue;
        int lanes = 0;
        for (int b = a; b < grouped && lanes < LANES; b++)
            if (!placed[b] && found[b].s->ctl_left == found[a].s->ctl_left) {
                placed[b] = 1;
                if (STEMS) order[added++] = found_id[b];
                group[lanes++] = &found[b];
            }
        render_group(group, lanes, n);
    }
    for (int p = 0; p < N_VOICES; p++) {
        if (in_group[p] || !voice[p].on) continue;
        float* acc = acc_of(p, pads);
        if (STEMS) order[added++] = p;
        if (voice[p].shape.on)
            render_shaped(voice[p], eng.pads[p], acc, n);
        else
            render_pad_voice(voice[p], p < N_PADS ? eng.pads[p] : preview, acc, n);
    }
    for (int k = 0; k < N_KEY_VOICES; k++) {
        if (in_group[N_VOICES + k] || !kv[k].active) continue;
        float* acc = acc_of(N_VOICES + k, keys);
        if (STEMS) order[added++] = N_VOICES + k;
        if (kv[k].shape.on)
            render_shaped(kv[k], acc, n);
        else
            render_key_voice(kv[k], acc, n);
    }
    if (STEMS) {
        float share[N_PADS][MIX_STRETCH];
        for (float* s : share) std::fill(s, s + n, 0.0f);
        for (int a = 0; a < added; a++) {
            int id = order[a];
            float* sum = id < N_VOICES ? pads : keys;
            int pad = id < N_VOICES ? id : kv[id - N_VOICES].pad;
            for (int i = 0; i < n; i++) sum[i] += own[id][i];
            if (pad >= N_PADS) continue;
            for (int i = 0; i < n; i++) share[pad][i] += own[id][i];
        }
        for (int p = 0; p < N_PADS; p++)
            for (int i = 0; i < n; i++) bus[p][i] = 0.7f * share[p][i];
    }
    // (the input and its gain hold for the stretch)
    float (*input)(void) = engine_input;
    if (input) {
        const float gain = eng.in_gain;
        for (int i = 0; i < n; i++) {
            float total = pads[i] + keys[i];
            total += input() * gain;
            out[i] = 0.7f * total;
        }
    } else {
        for (int i = 0; i < n; i++) out[i] = 0.7f * (pads[i] + keys[i]);
    }
}


void render_voices(float* out, int n) { mix_voices<0>(out, nullptr, n); }

void render_voices_stems(float* out, float* const* bus, int n) { mix_voices<1>(out, bus, n); }

float render_voices(void) {
    float x;
    render_voices(&x, 1);
    return x;
}

// As render_pad_voice reads the head's bounds and rate, and the envelope's
// stages as env_next takes them; an LFO on the pitch, and a choke or a hit
// to come, are not foreseen.
double voice_frames_left(int p) {
    const Pad& pad = eng.pads[p];
    const PadVoice& v = voice[p];
    if (!pad.data || pad.len < 2) return -1;
    if (!v.on) return 0;
    double last = pad.len - 1;
    double a = static_cast<float>(last) * pad.start;
    double b = std::min(static_cast<double>(static_cast<float>(last) * pad.end), last);
    double r = eng.bend * semitone[semitone_index(pad.pitch + v.pitch)];
    double frames = std::max(pad.reverse ? v.pos - a : b - v.pos, 0.0) / r;
    const VoiceShape& s = v.shape;
    if (s.on && s.hold >= 0 && s.stage != ENV_END) {
        double env = s.left;
        if (s.stage == ENV_ATTACK) env += s.hold + s.decay;
        else if (s.stage == ENV_HOLD) env += s.decay;
        frames = std::min(frames, env);
    }
    return frames;
}
