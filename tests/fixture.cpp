// fixture.cpp — the engine test fixture.
#include "fixture.h"

#include <cstdlib>
#include <cstring>

#include <SDL.h>

// Gives each test a newly set up engine whose MIDI output is logged in sent, stamped from the
// frame counter that rendering advances.
std::vector<SentByte> sent;
long scene_frame = 0;

// Returns count to report the whole message as taken.
static int capture_midi(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) sent.push_back({bytes[i], scene_frame});
    return count;
}

void EngineTest::SetUp() {
    engine_setup(nullptr);
    engine_midi_out = capture_midi;
    engine_input = nullptr;
    // Both globals outlive a test, so they are reset here.
    sent.clear();
    scene_frame = 0;
}

void EngineTest::TearDown() { engine_midi_out = nullptr; }

std::vector<int16_t> render(long frames, int block) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (long at = 0; at < frames; at += block) {
        long n = frames - at < block ? frames - at : block;
        engine_mix(&out[static_cast<size_t>(at) * 2], static_cast<int>(n));
        scene_frame += n;
    }
    return out;
}

void blank_project(void) {
    for (int p = 0; p < N_PADS; p++) {
        std::free(eng.pads[p].data);
        // Cleared because set_pad frees the old pointer again; freeing null does nothing.
        eng.pads[p].data = nullptr;
        eng.pads[p].len = 0;
    }
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
}

std::vector<float> sdl_frames(const std::string& file, int* rate) {
    SDL_AudioSpec spec;
    Uint8* raw = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &spec, &raw, &len)) return {};
    SDL_AudioCVT cvt;
    std::vector<float> out;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, spec.freq) >= 0) {
        std::vector<Uint8> work(static_cast<size_t>(len) * static_cast<size_t>(cvt.len_mult));
        std::memcpy(work.data(), raw, len);
        cvt.buf = work.data();
        cvt.len = static_cast<int>(len);
        if (SDL_ConvertAudio(&cvt) == 0) {
            out.resize(static_cast<size_t>(cvt.len_cvt) / 4);
            std::memcpy(out.data(), work.data(), out.size() * 4);
        }
    }
    SDL_FreeWAV(raw);
    if (rate) *rate = spec.freq;
    return out;
}
