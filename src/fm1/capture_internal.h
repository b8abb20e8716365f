// capture_internal.h — the insides of the FM-1 capture (capture.cpp), for its own
// tests and benchmark: the callbacks, the pure arithmetic of a take, and seams
// that let a test feed the capture callback by hand without any device.
#pragma once

#include <cstdint>

// The ring between the capture callback and the mixer. The mixer starts playing
// once PRIME samples are in (about 23 ms) and, when more than SKIP_ABOVE have
// piled up (about 139 ms), jumps to the newest SKIP_TO; a gap fades by GAP_FADE a
// frame instead of clicking.
constexpr uint32_t RING_SIZE = 16384;
constexpr uint32_t PRIME = 1024;
constexpr uint32_t SKIP_ABOVE = 6144;
constexpr uint32_t SKIP_TO = 1536;
constexpr float GAP_FADE = 0.99f;

// Takes: at most 30 s at 44100 frames/s, in one buffer kept for the whole run.
constexpr int REC_MAX = 1323000;

// SDL's capture callback: `len` bytes of 32-bit float stereo frames.
void cap_cb(void* userdata, uint8_t* stream, int len);
// Opens and starts the FM-1's capture device unless it is open; 0 when it will not.
int open_capture(void);

// Frames a loop take of `target` frames records: rounded, at most REC_MAX.
int take_limit(double target);
// What of the n recorded frames is written: [*from, *to) and the peak the gain
// comes from. 0 when nothing is (too short, too quiet). A free take is trimmed
// to 5 ms before its first and 50 ms after its last frame reaching 2 % of the peak.
int take_range(const float* x, int n, int loop, int* from, int* to, float* peak);
// One sample of the file: x times gain as signed 16-bit, clipped symmetrically.
int16_t take_sample(float x, float gain);

// Seams for tests. capture_pretend_open marks device `id` open without SDL (0
// forgets it without closing anything); SDL's calls on an id it never gave out do
// nothing, so the operations run their usual paths. capture_reset puts every field
// back to its start value but keeps the take buffer; both ring counters start at
// `index` (0 in a fresh process), to bring their wrap-around within reach.
void capture_pretend_open(uint32_t id);
void capture_reset(uint32_t index = 0);
uint32_t capture_fill(void);
uint32_t capture_device(void);
int capture_primed(void);
int capture_take_frames(void);      // rec_len
const float* capture_take(void);    // the take buffer, null before the first take
