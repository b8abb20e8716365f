// wav_write.cpp — writing RIFF WAV files: 32-bit float for sounds that must come
// back bit for bit, 16-bit PCM for rendered output.
#include <cstdio>
#include <cstring>

#include "engine/engine.h"

namespace {

void put16(unsigned char* p, unsigned v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void put32(unsigned char* p, unsigned long v) {
    for (int i = 0; i < 4; i++) p[i] = (v >> (8 * i)) & 0xFF;
}

// Data is written as the machine holds it, so this writer assumes a
// little-endian machine (x86_64 and the handheld's ARM).
int write_wav(const char* path, const void* data, int frames, int channels, int bits) {
    if (frames < 0 || channels < 1) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    unsigned long bytes = static_cast<unsigned long>(channels) * (bits / 8) * static_cast<unsigned long>(frames);
    uint8_t h[WAV_F32_HEADER_BYTES];
    size_t head = bits == 32 ? WAV_F32_HEADER_BYTES : WAV_S16_HEADER_BYTES;
    wav_header(h, frames, channels, bits);
    // An empty file has a header only (and perhaps no buffer to point at).
    int ok = std::fwrite(h, 1, head, f) == head && (bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes);
    if (std::fclose(f) != 0) ok = 0;
    return ok;
}

}  // namespace

// PCM's format block is the 16-byte WAVEFORMAT. Any other format tag, IEEE
// float included, takes WAVEFORMATEX (its extra-bytes count, 0 here, makes it
// 18) and a fact chunk holding the length in frames; readers that follow the
// RIFF rules warn about a float file without them.
void wav_header(uint8_t* h, int frames, int channels, int bits) {
    bool pcm = bits != 32;
    unsigned long block = static_cast<unsigned long>(channels) * (bits / 8);
    unsigned long bytes = block * static_cast<unsigned long>(frames);
    unsigned long head = pcm ? WAV_S16_HEADER_BYTES : WAV_F32_HEADER_BYTES;
    unsigned fmt_size = pcm ? 16 : 18;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, head - 8 + bytes);     // all that follows this field
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, fmt_size);
    put16(h + 20, pcm ? 1 : 3);         // PCM or IEEE float
    put16(h + 22, channels);
    put32(h + 24, RATE);
    put32(h + 28, RATE * block);        // bytes a second
    put16(h + 32, block);               // bytes a frame
    put16(h + 34, bits);
    uint8_t* p = h + 20 + fmt_size;
    if (!pcm) {
        put16(h + 36, 0);               // no extra format bytes
        std::memcpy(p, "fact", 4);
        put32(p + 4, 4);
        put32(p + 8, static_cast<unsigned long>(frames));
        p += 12;
    }
    std::memcpy(p, "data", 4);
    put32(p + 4, bytes);
}

int wav_write(const char* path, const float* frames, int len, int channels) {
    return write_wav(path, frames, len, channels, 32);
}

int wav_write_s16(const char* path, const int16_t* frames, int len, int channels) {
    return write_wav(path, frames, len, channels, 16);
}
