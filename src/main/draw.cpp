// draw.cpp — text, colour mixing and rectangles on the one renderer. A text is
// one batch of filled squares (one per lit font pixel), so a line costs one
// renderer call however long it is.
#include <cmath>
#include <cstring>

#include "main/draw.h"
#include "main/ui.h"

static void set_colour(int c) {
    SDL_SetRenderDrawColor(ren, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0xFF);
}

static const unsigned char* glyph(unsigned char c) {
    if (c >= 'a' && c <= 'z') return FONT[c - 64];  // lower case drawn as capitals
    if (c >= 32 && c <= 95) return FONT[c - 32];
    return FONT['?' - 32];
}

void text(int x, int y, int scale, int colour, const char* s) {
    if (!ren || !s || !*s) return;
    // Up to 35 lit pixels a glyph; a long line is flushed in chunks.
    SDL_Rect squares[35 * 16];
    int n = 0;
    set_colour(colour);
    for (; *s; s++, x += 6 * scale) {
        const unsigned char* g = glyph(static_cast<unsigned char>(*s));
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 7; j++)
                if (g[i] >> j & 1) squares[n++] = SDL_Rect{x + i * scale, y + j * scale, scale, scale};
        if (n > 35 * 15) {
            SDL_RenderFillRects(ren, squares, n);
            n = 0;
        }
    }
    if (n) SDL_RenderFillRects(ren, squares, n);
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
