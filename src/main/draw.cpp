// draw.cpp — text, colour mixing and rectangles on the one renderer, drawn as
// cheaply as SDL's software renderer allows without changing a pixel.
//
// Nearly all of a frame's time is SDL filling pixels. Its fill streams any row
// of 16 pixels or more past the cache, 64 bytes (16 pixels of this 32-bit
// canvas) at a time from the first 16-byte boundary, and stores the odd pixels
// at each end one by one: a row whose ends share a cache line with the streamed
// part costs a trip to memory. So every rectangle is cut at 16-pixel columns
// into a streamed middle of whole cache lines and narrow ends that stay in the
// cache. Each rectangle handed over has a fixed price too (clipping, a call into
// the fill), so a glyph goes as its few upright bars rather than one square per
// lit pixel, and in a batch the rectangles of one colour that follow one another
// go over in one call. What a later fill paints over whole is not drawn at all
// (cover()): the main screen under an open overlay. The pieces of a rectangle
// cover exactly its pixels in its one colour and the colours keep the order of
// the calls, so the screen is the same pixel for pixel.
#include <cmath>
#include <cstring>

#include "main/draw.h"
#include "main/ui.h"

namespace {

// A run of lit pixels down a column, widened over the next columns that have
// the very same run; in font pixels.
struct Bar {
    unsigned char x, y, w, h;
};

// Five columns of at most four runs in seven rows.
struct Glyph {
    Bar bar[20];
    int n;
};

struct Glyphs {
    Glyph g[64];
};

// The runs of column `col` as (first row, last row) pairs; returns how many.
int runs(unsigned char col, int first[4], int last[4]) {
    int n = 0;
    for (int j = 0; j < 7; j++) {
        if (!(col >> j & 1)) continue;
        first[n] = j;
        while (j + 1 < 7 && (col >> (j + 1) & 1)) j++;
        last[n++] = j;
    }
    return n;
}

// A run [top, bottom] of a column is whole in `col`: lit from top to bottom,
// unlit just above and below.
int has_run(unsigned char col, int top, int bottom) {
    unsigned bits = static_cast<unsigned>(col) << 1;  // row j at bit j + 1
    unsigned want = ((2u << bottom) - (1u << top)) << 1;
    unsigned mask = want | 1u << top | 2u << (bottom + 1);
    return (bits & mask) == want;
}

Glyph bars_of(const unsigned char cols[5]) {
    Glyph g{};
    for (int i = 0; i < 5; i++) {
        int first[4], last[4];
        int n = runs(cols[i], first, last);
        for (int r = 0; r < n; r++) {
            // Already part of the bar that began in the column to the left.
            if (i > 0 && has_run(cols[i - 1], first[r], last[r])) continue;
            int w = 1;
            while (i + w < 5 && has_run(cols[i + w], first[r], last[r])) w++;
            g.bar[g.n++] = Bar{static_cast<unsigned char>(i), static_cast<unsigned char>(first[r]),
                               static_cast<unsigned char>(w), static_cast<unsigned char>(last[r] - first[r] + 1)};
        }
    }
    return g;
}

Glyphs all_bars(void) {
    Glyphs t{};
    for (int c = 0; c < 64; c++) t.g[c] = bars_of(FONT[c]);
    return t;
}

// Made once at start from the font table (which is constant data, there before
// any code runs).
const Glyphs GLYPHS = all_bars();

const Glyph& glyph(unsigned char c) {
    if (c >= 'a' && c <= 'z') return GLYPHS.g[c - 64];  // lower case drawn as capitals
    if (c >= 32 && c <= 95) return GLYPHS.g[c - 32];
    return GLYPHS.g['?' - 32];
}

// Cut at the 16-pixel columns (see the top of the file) into `out`: the whole
// columns in the middle, and at each end a piece narrower than 16 pixels. The
// columns are cache lines because every row of the canvas starts on one (SDL
// aligns a surface's pixels, and a row of 640 is 40 lines).
// Returns the number of pieces, 1 to 3.
int cut(int x, int y, int w, int h, SDL_Rect out[3]) {
    if (w < 16) {
        out[0] = SDL_Rect{x, y, w, h};
        return 1;
    }
    int right = x + w;
    int a = (x + 15) & ~15;  // first column edge at or after x
    int b = right & ~15;     // last one at or before the right edge
    if (b <= a) {            // no whole column inside: two narrow pieces
        out[0] = SDL_Rect{x, y, a - x, h};
        out[1] = SDL_Rect{a, y, right - a, h};
        return 2;
    }
    int n = 0;
    if (a > x) out[n++] = SDL_Rect{x, y, a - x, h};
    out[n++] = SDL_Rect{a, y, b - a, h};
    if (right > b) out[n++] = SDL_Rect{b, y, right - b, h};
    return n;
}

void set_colour(int c) {
    SDL_SetRenderDrawColor(ren, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0xFF);
}

// ---- the main loop's frames, recorded -----------------------------------------
//
// A groovebox left alone draws the same screen sixty times a second, and filling
// and presenting it is nearly all the program's own time. So the main loop's
// frame is first written down, call by call (a colour and its rectangles), and
// reaches the renderer only when the list differs from the frame last drawn.
// Two lists of fixed size take turns, so a frame allocates nothing. The busiest
// screen (help over the main screen) makes under two thousand rectangles, a
// list holds eight times that; a frame that somehow makes more is drawn as it
// goes, as without a recording, and the frame after it is drawn whole.

enum class Call : int { FILL, OUTLINE };

struct Drawn {
    Call call;
    int colour;
    int n;  // rectangles, in order, in the list's `rects`
};

constexpr int CALLS_MAX = 4096;
constexpr int RECTS_MAX = 16384;

struct FrameList {
    Drawn calls[CALLS_MAX];
    SDL_Rect rects[RECTS_MAX];
    int n_calls;
    int n_rects;
};

FrameList lists[2];
FrameList* recorded = &lists[0];  // this frame's
FrameList* shown_list = &lists[1];  // the frame last drawn
int recording = 0;
int redraw = 1;  // the window's pixels are not the last list's: the first frame, an exposure

void send(Call call, int colour, const SDL_Rect* rects, int n) {
    set_colour(colour);
    if (call == Call::FILL)
        SDL_RenderFillRects(ren, rects, n);
    else
        SDL_RenderDrawRect(ren, rects);
}

void replay(const FrameList& list) {
    const SDL_Rect* r = list.rects;
    for (int i = 0; i < list.n_calls; i++) {
        send(list.calls[i].call, list.calls[i].colour, r, list.calls[i].n);
        r += list.calls[i].n;
    }
}

// Writes the call down while a frame records; otherwise, or when the list is
// full (what was written is then drawn, and the rest of the frame goes straight
// through), draws it.
void draw_call(Call call, int colour, const SDL_Rect* rects, int n) {
    if (recording) {
        FrameList& f = *recorded;
        if (f.n_calls < CALLS_MAX && f.n_rects + n <= RECTS_MAX) {
            f.calls[f.n_calls++] = Drawn{call, colour, n};
            std::memcpy(f.rects + f.n_rects, rects, sizeof *rects * static_cast<size_t>(n));
            f.n_rects += n;
            return;
        }
        replay(f);
        recording = 0;
        f.n_calls = f.n_rects = 0;
        redraw = 1;  // the list no longer says what the window shows
    }
    send(call, colour, rects, n);
}

int same(const FrameList& a, const FrameList& b) {
    return a.n_calls == b.n_calls && a.n_rects == b.n_rects &&
           std::memcmp(a.calls, b.calls, sizeof *a.calls * static_cast<size_t>(a.n_calls)) == 0 &&
           std::memcmp(a.rects, b.rects, sizeof *a.rects * static_cast<size_t>(a.n_rects)) == 0;
}

// The rectangles waiting to be drawn, all in `waiting_colour`. At 1024 a call's
// fixed price is nothing beside its pixels; a longer run goes in parts.
constexpr int WAITING_MAX = 1024;
SDL_Rect waiting[WAITING_MAX];
int n_waiting = 0;
int waiting_colour = 0;
int batching = 0;

void draw_waiting(void) {
    if (n_waiting == 0) return;
    draw_call(Call::FILL, waiting_colour, waiting, n_waiting);
    n_waiting = 0;
}

// Queues the pieces of a rectangle; one of another colour draws what waits first.
void queue_cut(int x, int y, int w, int h, int colour) {
    if (n_waiting && colour != waiting_colour) draw_waiting();
    waiting_colour = colour;
    SDL_Rect pieces[3];
    int n = cut(x, y, w, h, pieces);
    for (int i = 0; i < n; i++) {
        if (n_waiting == WAITING_MAX) draw_waiting();
        waiting[n_waiting++] = pieces[i];
    }
}

SDL_Rect covered{0, 0, 0, 0};

// Queues what of a rectangle lies outside the covered one: the bands above and
// below it, then what is left and right of it.
void queue(int x, int y, int w, int h, int colour) {
    int right = x + w, bottom = y + h;
    int c_right = covered.x + covered.w, c_bottom = covered.y + covered.h;
    if (covered.w <= 0 || covered.h <= 0 || x >= c_right || right <= covered.x || y >= c_bottom ||
        bottom <= covered.y) {
        queue_cut(x, y, w, h, colour);
        return;
    }
    if (y < covered.y) queue_cut(x, y, w, covered.y - y, colour);
    if (bottom > c_bottom) queue_cut(x, c_bottom, w, bottom - c_bottom, colour);
    int top = y > covered.y ? y : covered.y;
    int low = bottom < c_bottom ? bottom : c_bottom;
    if (x < covered.x) queue_cut(x, top, covered.x - x, low - top, colour);
    if (right > c_right) queue_cut(c_right, top, right - c_right, low - top, colour);
}

// Wholly under the covered rectangle.
int hidden(int x, int y, int w, int h) {
    return x >= covered.x && y >= covered.y && x + w <= covered.x + covered.w && y + h <= covered.y + covered.h;
}

}  // namespace

void cover(int x, int y, int w, int h) { covered = SDL_Rect{x, y, w, h}; }

void uncover(void) { covered = SDL_Rect{0, 0, 0, 0}; }

void batch_begin(void) { batching = 1; }

void batch_end(void) {
    if (ren) draw_waiting();
    n_waiting = 0;
    batching = 0;
}

void text(int x, int y, int scale, int colour, const char* s) {
    if (!ren || !s || !*s) return;
    for (; *s; s++, x += 6 * scale) {
        const Glyph& g = glyph(static_cast<unsigned char>(*s));
        for (int k = 0; k < g.n; k++) {
            const Bar& b = g.bar[k];
            queue(x + b.x * scale, y + b.y * scale, b.w * scale, b.h * scale, colour);
        }
    }
    if (!batching) draw_waiting();
}

int text_width(const char* s, int scale) {
    int n = static_cast<int>(std::strlen(s));
    return n ? 6 * scale * n - scale : 0;
}

int mix(int a, int b, float t) {
    int out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        float ca = static_cast<float>((a >> shift) & 0xFF);
        float cb = static_cast<float>((b >> shift) & 0xFF);
        int v = static_cast<int>(std::fma(cb - ca, t, ca));
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= v << shift;
    }
    return out;
}

// SDL's software renderer draws an empty rectangle as one pixel; an empty bar
// (a silent meter) must draw nothing.
void fill(int x, int y, int w, int h, int colour) {
    if (!ren || w <= 0 || h <= 0) return;
    queue(x, y, w, h, colour);
    if (!batching) draw_waiting();
}

// Lines, not rectangles, so it never waits: what waits is drawn first.
void outline(int x, int y, int w, int h, int colour) {
    if (!ren || w <= 0 || h <= 0 || hidden(x, y, w, h)) return;
    draw_waiting();
    SDL_Rect r{x, y, w, h};
    draw_call(Call::OUTLINE, colour, &r, 1);
}

void frame_begin(void) {
    recorded->n_calls = recorded->n_rects = 0;
    recording = 1;
}

int frame_end(void) {
    int was_recording = recording;
    recording = 0;
    if (!was_recording) {
        // Drawn as it went (a list too short for it, or no frame_begin): the
        // next frame must be drawn whatever it holds.
        shown_list->n_calls = shown_list->n_rects = 0;
        return 1;
    }
    if (!redraw && same(*recorded, *shown_list)) return 0;
    if (ren) replay(*recorded);
    FrameList* t = shown_list;
    shown_list = recorded;
    recorded = t;
    redraw = 0;
    return 1;
}

void frame_redraw(void) { redraw = 1; }
