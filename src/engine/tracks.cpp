// tracks.cpp — a pad track's own length and speed, FREE, and the quick fill:
// the settings and their ranges. Where each track's steps fall as the loop
// plays is the beat's (clock.cpp, steps.cpp).
#include <cstring>

#include "engine/internal.h"

static const char* const SPEED_NAMES[N_TRACK_SPEEDS] = {"1/8", "1/4", "1/2", "3/4", "1", "3/2", "2"};

const char* track_speed_name(int speed) {
    return speed >= 0 && speed < N_TRACK_SPEEDS ? SPEED_NAMES[speed] : "?";
}

int track_speed_of(const char* name) {
    for (int i = 0; i < N_TRACK_SPEEDS; i++)
        if (std::strcmp(name, SPEED_NAMES[i]) == 0) return i;
    return -1;
}

int track_set(Pattern* p, int t, int length, int speed) {
    if (t < 0 || t >= N_PADS || length < 1 || length > N_STEPS || speed < 0 || speed >= N_TRACK_SPEEDS) return 0;
    p->track_len[t] = static_cast<uint8_t>(length == p->len ? 0 : length);
    p->track_speed[t] = static_cast<uint8_t>((speed - TRACK_SPEED_PLAIN + N_TRACK_SPEEDS) % N_TRACK_SPEEDS);
    return 1;
}

bool tracks_plain(const Pattern& p) {
    if (p.free) return false;
    for (int t = 0; t < N_PADS; t++)
        if (p.track_len[t] || p.track_speed[t]) return false;
    return true;
}

// Step s of the unrotated spread has a hit when s x hits mod steps < hits: the
// hits as evenly apart as whole steps allow, the first on step 0.
void fill_spread(int hits, int steps, int rotate, uint8_t* out) {
    if (steps < 1) return;
    if (steps > N_STEPS) steps = N_STEPS;
    if (hits < 0) hits = 0;
    if (hits > steps) hits = steps;
    int r = ((rotate % steps) + steps) % steps;
    for (int s = 0; s < steps; s++) out[(s + r) % steps] = (s * hits) % steps < hits;
}

// While playing, a track whose settings change takes up its place in the loop
// at once, as its new length and speed put it there.
int engine_set_track(int track, int length, int speed) {
    if (!track_set(&eng.work, track, length, speed)) return 0;
    tracks_sync();
    return 1;
}

void engine_set_free(int on) { eng.work.free = on != 0; }

void engine_fill_track(int track, int hits, int rotate) {
    if (track < 0 || track >= N_PADS) return;
    int n = track_length(eng.work, track);
    uint8_t spread[N_STEPS] = {};
    fill_spread(hits, n, rotate, spread);
    for (int s = 0; s < n; s++) {
        eng.work.grid[track][s] = spread[s];
        eng.work.detail[track][s] = StepDetail{};
    }
}
