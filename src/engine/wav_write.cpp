// wav_write.cpp — the one writer of RIFF WAV files: 32-bit float for sounds that
// must come back bit for bit, 16-bit PCM for takes, bounces and rendered output.
// A file is streamed into a temporary file of its own (file_begin), its header
// written first with no length and again with the length once the last frame
// is in, then renamed into place, so a full card, a power cut or a cancelled
// take never leaves a cut-off file under the name the user keeps.
#include <unistd.h>

#include <cerrno>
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

size_t header_bytes(int bits) { return bits == 32 ? WAV_F32_HEADER_BYTES : WAV_S16_HEADER_BYTES; }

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

int wav_begin(WavFile* w, const char* path, int channels, int bits) {
    w->channels = channels;
    w->bits = bits == 32 ? 32 : 16;
    w->frames = 0;
    w->file.fd = -1;
    w->file.tmp[0] = '\0';
    if (channels < 1) {
        errno = EINVAL;
        return 0;
    }
    if (!file_begin(path, &w->file)) {
        // Nothing was made, and a later wav_abandon must remove nothing.
        w->file.fd = -1;
        w->file.tmp[0] = '\0';
        return 0;
    }
    uint8_t h[WAV_F32_HEADER_BYTES];
    wav_header(h, 0, channels, w->bits);
    if (file_write(&w->file, h, header_bytes(w->bits))) return 1;
    file_abandon(&w->file);
    return 0;
}

// Data is written as the machine holds it, so this writer assumes a
// little-endian machine (x86_64 and the handheld's ARM).
int wav_add(WavFile* w, const void* frames, int n) {
    size_t bytes = static_cast<size_t>(w->channels) * static_cast<size_t>(w->bits / 8) * static_cast<size_t>(n);
    // An empty stretch may have no buffer to point at.
    if (n < 0 || (bytes > 0 && !file_write(&w->file, frames, bytes))) {
        if (n < 0) errno = EINVAL;
        file_abandon(&w->file);
        return 0;
    }
    w->frames += n;
    return 1;
}

int wav_finish(WavFile* w) {
    uint8_t h[WAV_F32_HEADER_BYTES];
    wav_header(h, static_cast<int>(w->frames), w->channels, w->bits);
    if (w->file.fd < 0 || lseek(w->file.fd, 0, SEEK_SET) != 0 || !file_write(&w->file, h, header_bytes(w->bits))) {
        file_abandon(&w->file);
        return 0;
    }
    return file_commit(&w->file);
}

void wav_abandon(WavFile* w) { file_abandon(&w->file); }

int wav_write_frames(const char* path, const void* frames, int len, int channels, int bits) {
    if (len < 0) {
        errno = EINVAL;
        return 0;
    }
    WavFile w;
    return wav_begin(&w, path, channels, bits) && wav_add(&w, frames, len) && wav_finish(&w);
}

int wav_write_numbered(char* path, int size, const char* folder, const char* prefix, const void* frames, int len,
                       int channels, int bits) {
    int number = file_numbered(path, size, folder, prefix, "wav");
    return number && wav_write_frames(path, frames, len, channels, bits) ? number : 0;
}

int wav_write(const char* path, const float* frames, int len, int channels) {
    return wav_write_frames(path, frames, len, channels, 32);
}

int wav_write_s16(const char* path, const int16_t* frames, int len, int channels) {
    return wav_write_frames(path, frames, len, channels, 16);
}
