// draw.cpp — text, colour mixing and rectangles on the one renderer. A text is
// one batch of filled rectangles, so a line costs one renderer call however long
// it is; and each rectangle handed over has a fixed price (clipping, a call into
// the fill), so a glyph goes as its few upright bars rather than as one square
// per lit pixel. The bars cover exactly the lit pixels: the same picture.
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

void set_colour(int c) {
    SDL_SetRenderDrawColor(ren, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0xFF);
}

}  // namespace

void text(int x, int y, int scale, int colour, const char* s) {
    if (!ren || !s || !*s) return;
    // Up to 20 bars a glyph; a long line is flushed in chunks.
    SDL_Rect bars[20 * 16];
    int n = 0;
    set_colour(colour);
    for (; *s; s++, x += 6 * scale) {
        const Glyph& g = glyph(static_cast<unsigned char>(*s));
        for (int k = 0; k < g.n; k++) {
            const Bar& b = g.bar[k];
            bars[n++] = SDL_Rect{x + b.x * scale, y + b.y * scale, b.w * scale, b.h * scale};
        }
        if (n > 20 * 15) {
            SDL_RenderFillRects(ren, bars, n);
            n = 0;
        }
    }
    if (n) SDL_RenderFillRects(ren, bars, n);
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
    set_colour(colour);
    SDL_Rect r{x, y, w, h};
    SDL_RenderFillRect(ren, &r);
}

void outline(int x, int y, int w, int h, int colour) {
    if (!ren || w <= 0 || h <= 0) return;
    set_colour(colour);
    SDL_Rect r{x, y, w, h};
    SDL_RenderDrawRect(ren, &r);
}
