// follow.cpp — following an external MIDI clock: the tempo from a straight-line
// fit of the recent tick times, start and stop from the sender, and the step
// clock's position pulled towards the one the clock count implies.
//
// Called on the bridge's reader thread with the engine lock held, so every
// correction lands between two audio buffers. Double precision throughout;
// nothing here allocates.
#include <algorithm>
#include <cmath>

#include "engine/internal.h"

// The arrival times (ms) of the current measurement run, tick k of the run in
// element k % TICK_RING, and the run's count of ticks (0: no run).
static double tick_at[TICK_RING];
static int64_t tick_seen = 0;
int64_t ticks = 0;
int start_pending = 0;
// The window's tick that came after a silence, until the next tick says
// whether it was late or the clock had paused; -1 otherwise.
static int64_t silence_at = -1;

constexpr double NEW_RUN_MS = 1000;   // a longer silence is a new clock, not a slow one
constexpr int64_t FIRST_FIT = CLOCKS_PER_BEAT;  // 23 intervals, about one beat, before a first tempo
constexpr double MIN_BPM = 30;
constexpr double MAX_BPM = 300;
// Within this much of the measured tempo the follower glides, 2 % a tick, so
// jitter does not make the tempo dance; beyond it the sender changed tempo and
// the new one is taken at once.
constexpr double GLIDE_BPM = 0.4;
constexpr double GLIDE = 0.02;
constexpr int64_t CHECK_TICKS = 2 * CLOCKS_PER_STEP;  // half a beat
constexpr double JUMP_STEPS = 1.5;    // further off than this, gliding would take too long
// A silence of this many ticks at the followed tempo is a pause, not jitter or
// a lost datagram.
constexpr double PAUSE_TICKS = 4;

// One least-squares pass over the points j = 0..n-1, y = t[j] - t[0]. With
// `under` set, only the points on or below that line take part. Fails with 5
// points or fewer, where a few late ticks would still tilt the line.
static int fit_pass(const double* t, int n, const TickLine* under, TickLine* line) {
    double count = 0, sj = 0, sy = 0, sjj = 0, sjy = 0;
    for (int j = 0; j < n; j++) {
        double y = t[j] - t[0];
        if (under && y > under->i0 + under->s * j) continue;
        count += 1;
        sj += j;
        sy += y;
        sjj += static_cast<double>(j) * j;
        sjy += j * y;
    }
    if (count <= 5) return 0;
    double d = count * sjj - sj * sj;
    if (!(d > 0)) return 0;
    line->s = (count * sjy - sj * sy) / d;
    line->i0 = (sy - line->s * sj) / count;
    return 1;
}

// A tick is only ever late (the network and the sender's scheduling delay it,
// nothing hurries it), so the line through the ticks that kept time is the
// truer clock: fit all, then again without the ticks above the first line.
TickLine fit_ticks(const double* t, int n) {
    TickLine first{}, second{};
    if (!fit_pass(t, n, nullptr, &first)) return TickLine{};
    TickLine line = fit_pass(t, n, &first, &second) ? second : first;
    line.i0 += t[0];
    line.ok = 1;
    return line;
}

int64_t follow_run_ticks(void) { return tick_seen; }

int follow_state_sound(void) {
    for (double t : tick_at)
        if (!std::isfinite(t)) return 0;
    return 1;
}

void follow_reset(void) {
    for (double& t : tick_at) t = 0;
    tick_seen = 0;
    ticks = 0;
    start_pending = 0;
    silence_at = -1;
}

// What a tick says besides the tempo.
enum class After { usual, silence, pause };

// Part one of a tick: the tempo. Returns the slope used, 0 without one, how
// late this tick came behind the line in *lateness, and when the line says it
// was due in *on_line (its arrival time without a line).
//
// A tick after a silence of several ticks is either late (the ones held up
// behind it follow at once) or the first after a pause in the clock (the next
// follows a tick later): *after says silence, and the next tick tells which.
// After a pause the window starts again at the silence: spanning it, the line
// would be tilted by the whole silence for as long as it was in the window, and
// the tempo with it. The count goes on where it was, as the sender's does.
static double measure(double t, double* lateness, double* on_line, After* after) {
    *lateness = 0;
    *on_line = t;
    *after = After::usual;
    double gap = tick_seen > 0 ? t - tick_at[(tick_seen - 1) % TICK_RING] : 0;
    if (tick_seen == 0 || gap > NEW_RUN_MS) {
        tick_at[0] = t;
        tick_seen = 1;
        silence_at = -1;
        return 0;
    }
    double tick_ms = eng.ext_bpm > 0 ? 60000.0 / CLOCKS_PER_BEAT / eng.ext_bpm : 0;
    if (silence_at >= 0) {
        int64_t first = silence_at;
        silence_at = -1;
        if (gap > tick_ms / 2) {
            double resumed_at = tick_at[first % TICK_RING];
            tick_at[0] = resumed_at;
            tick_at[1] = t;
            tick_seen = 2;
            *after = After::pause;
            return 0;
        }
    } else if (tick_ms > 0 && gap > PAUSE_TICKS * tick_ms) {
        tick_at[tick_seen % TICK_RING] = t;
        silence_at = tick_seen;
        tick_seen++;
        *after = After::silence;
        return 0;
    }
    tick_at[tick_seen % TICK_RING] = t;
    tick_seen++;
    if (tick_seen < FIRST_FIT) return 0;

    // The window, oldest first, laid out straight for the fit.
    int n = tick_seen < TICK_RING ? static_cast<int>(tick_seen) : TICK_RING;
    double window[TICK_RING];
    for (int j = 0; j < n; j++) window[j] = tick_at[(tick_seen - n + j) % TICK_RING];
    TickLine line = fit_ticks(window, n);
    if (!line.ok || !(line.s > 0)) return 0;  // times going backwards say nothing

    *on_line = line.i0 + line.s * (n - 1);
    double late = t - *on_line;
    *lateness = late > 0 ? late : 0;
    double bpm = 60000 / (CLOCKS_PER_BEAT * line.s);
    if (bpm >= MIN_BPM && bpm <= MAX_BPM) {
        if (eng.ext_bpm == 0 || std::fabs(bpm - eng.ext_bpm) > GLIDE_BPM)
            eng.ext_bpm = bpm;
        else
            eng.ext_bpm += GLIDE * (bpm - eng.ext_bpm);
    }
    return line.s;
}

// Every half beat, and at once when the clock comes back from a pause: where
// the clock count says the loop should be, against where the step clock is. A
// third of the error is taken up per check, so a jittery tick moves the beat a
// little and a steady offset is gone within a few beats.
//
// The beat never goes back: what has been played would be played again. Ahead
// of the clock (the sender paused, and the engine ran on), the whole beat
// stands still for the difference and waits for the sender; a hold still to
// come counts as given back already. Behind, a hold is given back first, and
// what is left is glided, or jumped when it is far: a jump always goes on from
// where the beat really is, never back behind a step it played.
//
// With a frame map (a device is playing) the comparison is made where the
// listener is: the clock's position at the tick's time on the sender's line
// against the engine's position in the frame heard at that time, reckoned back
// from the last frame mixed. Without one, against the last frame mixed, the
// target moved on by the tick's lateness.
static void correct(double slope, double lateness, double tick_ms) {
    double loop = eng.work.len;
    double len = step_length(eng.step);
    double held = clock_held() / len;
    double current = eng.step + eng.step_pos / len - held;
    double target;
    const FrameMap* map = timing_map();
    if (map->ok) {
        double heard = frame_map_frame(map, tick_ms / 1000 - frame_map_latency(map));
        current -= (static_cast<double>(mix_frame) - heard) / len;
        target = std::fmod(static_cast<double>(ticks) / CLOCKS_PER_STEP, loop);
    } else {
        double ahead = slope > 0 ? lateness / slope : 0;
        target = std::fmod((static_cast<double>(ticks) + ahead) / CLOCKS_PER_STEP, loop);
    }
    double e = target - current;
    if (e > loop / 2) e -= loop;
    if (e < -loop / 2) e += loop;
    if (e < -JUMP_STEPS) {
        clock_hold(-e * len);
        return;
    }
    if (e > held + JUMP_STEPS) {
        // The next step fires as usual; the one landed in is not fired.
        clock_jump_to(static_cast<int>(target));
        return;
    }
    // Within a jump of where it really is: what is held is given back in full,
    // and a third of the rest is taken up.
    double give = e > 0 ? std::min(e, held) : 0;
    clock_shift((give + (e - give) / 3) * len);
}

// How long after the tick that carried it a start carried out now is heard, in
// frames: the next frame mixed is heard a buffer and the output latency from
// now. 0 without a frame map.
static double start_lag(double tick_ms) {
    const FrameMap* map = timing_map();
    if (!map->ok) return 0;
    double heard = frame_map_time(map, static_cast<double>(mix_frame)) + frame_map_latency(map);
    return (heard - tick_ms / 1000) * RATE;
}

void engine_ext_tick(double t) {
    double lateness, on_line;
    After after;
    double slope = measure(t, &lateness, &on_line, &after);

    if (start_pending) {
        start_pending = 0;
        ticks = 0;
        // Step 0 can only sound when it sounds; the steps after it land on the
        // sender's grid at once.
        if (!eng.playing) {
            engine_toggle_play();
            clock_catch_up(start_lag(on_line));
        } else {
            clock_restart(start_lag(on_line));
        }
        return;
    }
    ticks++;
    if (!eng.playing) return;
    // Not on a tick that may be late by a silence; at once when the clock is
    // back from a pause, since the engine ran on through it.
    if (after == After::pause || (after == After::usual && ticks % CHECK_TICKS == 0))
        correct(slope, lateness, on_line);
}

// Continue comes here too: the sender's song position is not followed, so a
// continue can only mean "from the top", as a start does.
void engine_ext_start(void) { start_pending = 1; }

void engine_ext_stop(void) {
    start_pending = 0;
    if (eng.playing) engine_toggle_play();  // stop: 0xFC, step 0, FM-1 notes ended
}

// The clock went silent: back to the user's tempo at once, and the next tick
// measures afresh.
void engine_ext_lost(void) {
    eng.ext_bpm = 0;
    tick_seen = 0;
}
