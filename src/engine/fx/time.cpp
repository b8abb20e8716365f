// time.cpp — the effects that replay the recent past from the shared delay
// line: DELAY, STUTTER and REVERSE.
#include <algorithm>

#include "engine/fx/fx.h"

constexpr int LONGEST = DELAY_LEN - 1;

// Echoes at a quarter, half, three quarters or a whole beat.
static const double DELAY_TIME[4] = {0.25, 0.5, 0.75, 1};

// In the centre nothing new enters the line, while the echoes in it go on fading.
float fx_delay(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float feedback = 0.35f + 0.5f * a;
    int time = std::min(static_cast<int>(c.beat * DELAY_TIME[pick4(c.y)]), LONGEST);
    float d = delay_read(time);
    delay_write(a * in + feedback * d);
    delay_advance();
    return in + 0.7f * d;
}

// STUTTER's loop: its length (0: none caught), the frame of it playing and
// where it starts in the line. REVERSE's segment: the frame playing, the
// length and the line position it plays back from.
namespace {
struct Time {
    int stutter_len, stutter_pos, stutter_from;
    int rev_pos, rev_len, rev_from;
};
}  // namespace

static Time st;

void fx_time_reset(void) { st = Time{}; }
int fx_time_sound(void) { return 1; }  // whole numbers only

// Catches the last loop-length of audio and repeats it; each pass fades in and
// out over 64 frames so the loop point does not click.
float fx_stutter(float in, const FxControls& c) {
    if (c.a < 0.08f) {
        st.stutter_len = 0;  // the loop is forgotten; the line rests
        return in;
    }
    int idx = static_cast<int>(((c.a - 0.08f) / 0.92f) * 3.99);
    int len = std::min(static_cast<int>(c.beat * BEAT_DIV[idx]), LONGEST);
    float s;
    int fade, next;
    if (len != st.stutter_len) {
        st.stutter_len = len;
        delay_write(in);
        st.stutter_from = (delay_now() - len + DELAY_LEN) % DELAY_LEN;
        delay_advance();
        s = delay_at(st.stutter_from);
        fade = 0;
        next = 1;
    } else {
        delay_write(in);
        s = delay_at((st.stutter_pos + st.stutter_from) % DELAY_LEN);
        delay_advance();
        fade = st.stutter_pos <= 63 ? st.stutter_pos : std::min(len - st.stutter_pos, 64);
        next = st.stutter_pos + 1;
    }
    st.stutter_pos = next < len ? next : 0;
    float mix = 0.5f + 0.5f * c.y;
    return in * (1 - mix) + (fade / 64.0f) * s * mix;
}

// Plays, backwards, the segment that came in just before the current one began,
// with a 256-frame fade at each end. Segments cycle unheard in the centre.
float fx_reverse(float in, const FxControls& c) {
    float a = c.centre ? 0 : c.a;
    float dry = (1 - a) * in;
    int len = std::min(static_cast<int>((1.75f * c.y + 0.25f) * c.beat), 44099);
    delay_write(in);
    float s, env;
    if (len == st.rev_len && st.rev_pos < st.rev_len) {
        s = delay_at((st.rev_from - st.rev_pos + DELAY_LEN) % DELAY_LEN);
        env = (st.rev_pos <= 255 ? st.rev_pos : std::min(st.rev_len - st.rev_pos, 256)) / 256.0f;
        st.rev_pos++;
    } else {
        st.rev_len = len;
        st.rev_from = delay_now();
        s = delay_at(st.rev_from);
        env = 0;
        st.rev_pos = 1;
    }
    delay_advance();
    return dry + a * env * s;
}
