// capture_internal.h — the insides of the FM-1 capture (capture.cpp), for its own
// tests and benchmark: the callbacks, the pure arithmetic of a take, and seams
// that let a test feed the capture callback by hand without any device.
#pragma once

#include <cstdint>

// The ring between the capture callback and the mixer. SDL hands the capture over
// in CAPTURE_PERIOD-frame blocks and the mixer takes an output buffer's worth at
// once, so the ring must hold a buffer and a block, and WAKE_SLACK (4 ms) for the
// threads' wake-up jitter, when the mixer comes: as the two devices' clocks slide
// past each other, now and then a block lands just after a buffer was taken
// rather than just before, and the fill the mixer meets drops a whole block.
// Playback starts once capture_prime() is in (a buffer and a block), skipping the
// oldest to leave no more than capture_set_fill(). From then on the mixer reads a
// little faster or slower, resampling, so that the fill it meets averages
// capture_fill_target(): the clocks drift apart by parts per million, and this
// follows them with no block dropped or repeated. Short blocks keep the delay
// short: the ring holds about 11 ms on average at 512-frame buffers, 7 ms at 128. A
// backlog above BACKLOG (about 93 ms: a side stalled) starts over from the set
// fill; a gap fades by GAP_FADE a frame instead of clicking.
constexpr uint32_t RING_SIZE = 16384;
constexpr uint32_t CAPTURE_PERIOD = 64;
constexpr uint32_t WAKE_SLACK = 176;
constexpr uint32_t BACKLOG = 4096;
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
// The ring's figures for the output buffer in use, taken when monitoring starts.
uint32_t capture_prime(void);
uint32_t capture_set_fill(void);
double capture_fill_target(void);
double capture_read_rate(void);     // the mixer's read rate, 1 = the capture's own
uint32_t capture_device(void);
int capture_primed(void);
int capture_take_frames(void);      // rec_len
const float* capture_take(void);    // the take buffer, null before the first take
