// fixture.h — a fresh engine for every test, and helpers that run it frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/internal.h"

// MIDI bytes the engine sent, each with scene_frame as it was sent: the first
// frame (counted from the start of the scene) of the buffer that sent it, or of
// the next buffer for a byte sent between buffers. Only each_frame, one frame a
// buffer, stamps a byte with the very frame it was sent in.
struct SentByte {
    uint8_t byte;
    long frame;
};
extern std::vector<SentByte> sent;
extern long scene_frame;

// The project as a save would write it now (rendering the text commits the
// working pattern, so it takes the lock); empty when it cannot be made.
inline std::string project_text_now(void) {
    char* text = nullptr;
    int len = 0;
    engine_lock();
    int ok = engine_save_text(&text, &len);
    engine_unlock();
    std::string s = ok ? std::string(text, static_cast<size_t>(len)) : "";
    std::free(text);
    return s;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Renders `frames` frames in buffers of `block` frames; returns the stereo output.
std::vector<int16_t> render(long frames, int block = 512);
// Renders one frame at a time for `frames` frames, calling `each(frame)` after each.
template <class F>
void each_frame(long frames, F each) {
    int16_t out[2];
    for (long f = 0; f < frames; f++) {
        engine_mix(out, 1);
        each(f);
        scene_frame++;
    }
}
// A pad holding `len` frames made by `fn(i)`.
template <class F>
void set_pad(int p, int len, F fn) {
    Pad& pad = eng.pads[p];
    std::free(pad.data);
    pad.data = static_cast<float*>(std::malloc(sizeof(float) * len));
    for (int i = 0; i < len; i++) pad.data[i] = fn(i);
    pad.len = len;
    pad.start = 0;
    pad.end = 1;
    pad.vol = 1;
    pad.pitch = 0;
    pad.reverse = 0;
}
// Silences every pad and clears the pattern, for scenes that build their own.
void blank_project(void);
// What SDL's own loader makes of a WAV file's bytes: SDL_LoadWAV, then SDL's
// converter to mono float at the file's own rate, put in *rate when asked
// (empty when SDL refuses it). The decoder must give the same frames for every
// kind SDL scaled exactly.
std::vector<float> sdl_frames(const std::string& file, int* rate = nullptr);
