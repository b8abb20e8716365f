// wav_compare.cpp — compares two renders sample by sample: `wav_compare A.wav
// B.wav [TOLERANCE]` prints the frames, how many samples differ and the largest
// difference, and exits 0 when no sample differs by more than TOLERANCE (default
// 0: identical), 1 when one does, 2 when a file cannot be read or the two differ
// in format or length.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: wav_compare A.wav B.wav [TOLERANCE]\n");
        return 2;
    }
    int tolerance = argc == 4 ? std::atoi(argv[3]) : 0;
    SDL_AudioSpec spec[2];
    Uint8* buf[2] = {nullptr, nullptr};
    Uint32 len[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        if (!SDL_LoadWAV(argv[1 + i], &spec[i], &buf[i], &len[i])) {
            std::fprintf(stderr, "wav_compare: %s: %s\n", argv[1 + i], SDL_GetError());
            return 2;
        }
    }
    if (spec[0].format != AUDIO_S16LSB || spec[1].format != AUDIO_S16LSB || spec[0].channels != spec[1].channels ||
        spec[0].freq != spec[1].freq || len[0] != len[1]) {
        std::fprintf(stderr, "wav_compare: the files differ in format or length\n");
        return 2;
    }
    const Sint16* a = reinterpret_cast<const Sint16*>(buf[0]);
    const Sint16* b = reinterpret_cast<const Sint16*>(buf[1]);
    long samples = len[0] / 2, differing = 0;
    int largest = 0;
    for (long i = 0; i < samples; i++) {
        int d = std::abs(a[i] - b[i]);
        if (d) differing++;
        if (d > largest) largest = d;
    }
    std::printf("%ld frames, %ld of %ld samples differ, largest difference %d\n", samples / spec[0].channels, differing,
                samples, largest);
    SDL_FreeWAV(buf[0]);
    SDL_FreeWAV(buf[1]);
    return largest <= tolerance ? 0 : 1;
}
