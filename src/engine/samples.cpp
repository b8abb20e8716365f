// samples.cpp — WAV files onto pads: loading and converting to mono float at
// 44100 Hz, and the numbered user samples that replace kit sounds at start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

int load_wav(const char* path, Pad* pad) {
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 bytes = 0;
    if (!SDL_LoadWAV(path, &spec, &buf, &bytes)) return 0;

    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, RATE) < 0) {
        SDL_FreeWAV(buf);
        return 0;
    }
    cvt.len = static_cast<int>(bytes);
    cvt.buf = static_cast<Uint8*>(std::malloc(static_cast<size_t>(bytes) * cvt.len_mult));
    if (!cvt.buf) {
        SDL_FreeWAV(buf);
        return 0;
    }
    std::memcpy(cvt.buf, buf, bytes);
    SDL_FreeWAV(buf);
    // A file of fewer than two frames cannot be played: refuse it.
    if (SDL_ConvertAudio(&cvt) < 0 || cvt.len_cvt < 8) {
        std::free(cvt.buf);
        return 0;
    }
    int frames = cvt.len_cvt / 4;
    float* data = static_cast<float*>(std::malloc(static_cast<size_t>(frames) * sizeof(float)));
    if (!data) {
        std::free(cvt.buf);
        return 0;
    }
    std::memcpy(data, cvt.buf, static_cast<size_t>(frames) * sizeof(float));
    std::free(cvt.buf);

    std::free(pad->data);
    pad->data = data;
    pad->len = frames;
    pad->pitch = 0;
    pad->reverse = 0;
    pad->vol = 1.0f;
    pad->start = 0;
    pad->end = 1;
    return 1;
}

void load_user_samples(const char* game_dir) {
    if (!game_dir) return;
    for (int i = 1; i <= N_PADS; i++) {
        char path[PATH_LEN];
        std::snprintf(path, sizeof path, "%s/%02d.wav", game_dir, i);
        Pad& pad = eng.pads[i - 1];
        voice[i - 1].on = 0;  // never let the mixer read a buffer being replaced
        if (load_wav(path, &pad)) std::snprintf(pad.name, sizeof pad.name, "WAV %02d", i);
    }
}

const char* engine_sample_dir(void) { return sample_dir; }

void empty_pad(int p) {
    if (p < 0 || p >= N_PADS) return;
    voice[p].on = 0;
    Pad& pad = eng.pads[p];
    std::free(pad.data);
    pad = Pad{};
    pad.end = 1.0f;
    pad.vol = 1.0f;
    std::snprintf(pad.name, sizeof pad.name, "EMPTY");
    eng.sample[p][0] = '\0';
}

// The kit file is not read yet: no pad gets a sample from it.
int engine_apply_kit(void) { return 0; }

// Not built yet: every load fails and nothing changes.
int engine_set_sample(int, const char*) { return 0; }
int engine_preview(const char*) { return 0; }
int engine_chop(int, const char*, int) { return 0; }
void engine_reset_pad(int) {}
