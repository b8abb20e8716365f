// samples.cpp — the cost of reading a long WAV file onto a pad. The load runs
// with the engine lock held, so this is also how long the sound stops when the
// browser sets such a file.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "engine/internal.h"

namespace {

// A common recorder setting that needs every conversion step: 16-bit stereo at
// 48 kHz becomes float mono at 44.1 kHz.
constexpr int FILE_RATE = 48000;
constexpr int FILE_CHANNELS = 2;
constexpr int FILE_SECONDS = 10;
constexpr double TWO_PI = 6.283185307179586;

void put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// `seconds` of a 440 Hz tone, slightly different on each side.
int bench_write_wav(const std::string& path, int seconds) {
    const uint32_t frames = FILE_RATE * seconds;
    const uint32_t block = FILE_CHANNELS * 2;
    std::string s = "RIFF";
    put(s, 36 + frames * block, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, 1, 2);
    put(s, FILE_CHANNELS, 2);
    put(s, FILE_RATE, 4);
    put(s, FILE_RATE * block, 4);
    put(s, block, 2);
    put(s, 16, 2);
    s += "data";
    put(s, frames * block, 4);
    s.reserve(s.size() + frames * block);
    for (uint32_t i = 0; i < frames; i++) {
        double x = std::sin(TWO_PI * 440.0 * i / FILE_RATE);
        put(s, static_cast<uint32_t>(static_cast<int16_t>(12000 * x)), 2);
        put(s, static_cast<uint32_t>(static_cast<int16_t>(9000 * x)), 2);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    int ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

void bench_load_wav(benchmark::State& state) {
    char dir[] = "/tmp/tumble-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string path = std::string(dir) + "/long.wav";
    Pad pad = {};
    if (!bench_write_wav(path, FILE_SECONDS)) {
        state.SkipWithError("cannot write the WAV file");
    } else {
        for (auto _ : state) {
            if (!load_wav(path.c_str(), &pad)) {
                state.SkipWithError("load_wav refused the file");
                break;
            }
        }
        if (pad.len < RATE * FILE_SECONDS - 8) state.SkipWithError("the file came out short");
        set_audio_seconds(state, FILE_SECONDS);
    }
    std::free(pad.data);
    std::remove(path.c_str());
    rmdir(dir);
}
