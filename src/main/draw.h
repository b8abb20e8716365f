// draw.h — the user interface's drawing primitives (module-internal): the eight
// colours, the 5 x 7 bitmap font, `text`, `mix` and plain rectangles, gathered
// into batches. Everything goes through the one renderer `ren`, opaque, in
// 640 x 480 logical pixels.
#pragma once

#include <SDL.h>

// Colours packed as red + 256 x green + 65536 x blue.
constexpr int rgb(int r, int g, int b) { return r + 256 * g + 65536 * b; }
constexpr int BG = rgb(20, 20, 24);
constexpr int PANEL = rgb(34, 34, 41);
constexpr int PAD = rgb(52, 52, 62);
constexpr int DIM = rgb(70, 70, 82);
constexpr int MUTED = rgb(150, 148, 158);
constexpr int INK = rgb(236, 234, 230);
constexpr int MINT = rgb(159, 232, 201);
constexpr int RED = rgb(255, 116, 100);

// Glyphs for codes 32..95, five column bytes each, bit 0 the top row.
extern const unsigned char FONT[64][5];

// Draws `s` with its top-left corner at (x, y); a glyph covers 5s x 7s pixels and
// the pen advances 6s, so n characters are 6sn - s wide.
void text(int x, int y, int scale, int colour, const char* s);
// Width in pixels of `s` at `scale`.
int text_width(const char* s, int scale);
// a + (b - a) t per channel, cut toward zero.
int mix(int a, int b, float t);

void fill(int x, int y, int w, int h, int colour);
void outline(int x, int y, int w, int h, int colour);

// While a rectangle is covered, fill and text leave out what they would draw
// inside it: for the part of the screen that an opaque fill drawn later in the
// same frame paints over whole. uncover() ends it.
void cover(int x, int y, int w, int h);
void uncover(void);

// A screen draws between batch_begin() and batch_end(): meanwhile the rectangles
// of fill and text wait, and those of one colour that follow one another reach
// the renderer in one call; batch_end() draws what still waits. Outside a batch
// every call draws at once. Either way the screen ends up the same.
void batch_begin(void);
void batch_end(void);

// The main loop's frame (shell.cpp) draws between frame_begin() and frame_end():
// meanwhile every call to the renderer is only written down, in lists of fixed
// size (nothing is allocated). frame_end() then draws the frame and returns 1
// when its calls differ from those of the frame last drawn, or returns 0 having
// drawn nothing, so that the unchanged frame need not be presented again.
// frame_redraw() makes the next frame_end() draw whatever it holds: the window
// lost its pixels (exposed, resized, the renderer's targets or device reset).
// Screens drawn outside frame_begin() .. frame_end() draw at once, as before.
void frame_begin(void);
int frame_end(void);
void frame_redraw(void);
