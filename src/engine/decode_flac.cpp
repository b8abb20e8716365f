// decode_flac.cpp — FLAC streams (native, behind an ID3v2 tag, or in Ogg) from
// bytes in memory, through libFLAC's stream decoder fed by a read callback.
//
// libFLAC keeps a decoder of its own for each pass, made and freed here; the
// frames go straight into the caller's buffer. The stream's STREAMINFO says how
// many frames it holds, and that is believed when the bytes could hold them
// (FLAC packs a few hundred frames of silence into a byte, as encoders block
// it); a count
// of 0 (unknown, as a streaming encoder leaves it) or one the bytes can't hold
// is counted by decoding once without keeping anything. A stream damaged part
// way gives the frames decoded before and after the damage, as a player would.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/decode.h"

namespace {

// More frames a byte than a stream of 4096-frame blocks packs even on silence
// (about 370): a count past this is counted, not believed, so a damaged header
// cannot make the caller reserve ten minutes for a few bytes.
constexpr double MOST_FRAMES_A_BYTE = 1024;

struct Pass {
    const uint8_t* at;
    size_t left;
    // From STREAMINFO.
    bool info;
    int channels, rate, bits;
    uint64_t total;
    // The frames: kept in `out` up to `room`, or only counted up to `room`
    // when `out` is null.
    float* out;
    int64_t room;
    int64_t written;
    bool over;     // more frames than `room`
    bool damaged;  // libFLAC met a frame it could not decode
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    Pass* p = static_cast<Pass*>(data);
    size_t n = std::min(*bytes, p->left);
    std::memcpy(buffer, p->at, n);
    p->at += n;
    p->left -= n;
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Each frame gives its own channel count and sample size, which are used as
// given: x / 2^(bits - 1), the channels averaged as for every other file.
FLAC__StreamDecoderWriteStatus write_frames(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* data) {
    Pass* p = static_cast<Pass*>(data);
    int n = static_cast<int>(frame->header.blocksize);
    int ch = static_cast<int>(frame->header.channels);
    if (p->written + n > p->room) {
        p->over = true;
        n = static_cast<int>(p->room - p->written);
    }
    if (p->out) {
        float scale = std::ldexp(1.0f, 1 - static_cast<int>(frame->header.bits_per_sample));
        float* out = p->out + p->written;
        for (int i = 0; i < n; i++) {
            float sum = static_cast<float>(buffer[0][i]) * scale;
            for (int c = 1; c < ch; c++) sum += static_cast<float>(buffer[c][i]) * scale;
            out[i] = average_frame(sum, ch);
        }
    }
    p->written += n;
    return p->over ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_info(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    Pass* p = static_cast<Pass*>(data);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    p->info = true;
    p->channels = static_cast<int>(m->data.stream_info.channels);
    p->rate = static_cast<int>(m->data.stream_info.sample_rate);
    p->bits = static_cast<int>(m->data.stream_info.bits_per_sample);
    p->total = m->data.stream_info.total_samples;
}

void note_damage(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<Pass*>(data)->damaged = true;
}

struct FreeDecoder {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// One pass over the stream: its metadata only, or every frame as well.
Unplayable run(Pass* p, bool ogg, bool frames) {
    std::unique_ptr<FLAC__StreamDecoder, FreeDecoder> d(FLAC__stream_decoder_new());
    if (!d) return Unplayable::NO_MEMORY;
    FLAC__StreamDecoderInitStatus init =
        ogg ? FLAC__stream_decoder_init_ogg_stream(d.get(), read_bytes, nullptr, nullptr, nullptr, nullptr,
                                                   write_frames, read_info, note_damage, p)
            : FLAC__stream_decoder_init_stream(d.get(), read_bytes, nullptr, nullptr, nullptr, nullptr, write_frames,
                                               read_info, note_damage, p);
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR) return Unplayable::NO_MEMORY;
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) return Unplayable::FLAC_DAMAGED;
    if (frames) FLAC__stream_decoder_process_until_end_of_stream(d.get());
    else FLAC__stream_decoder_process_until_end_of_metadata(d.get());
    if (FLAC__stream_decoder_get_state(d.get()) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) return Unplayable::NO_MEMORY;
    return Unplayable::NONE;
}

// The bytes of an ID3v2 tag at the start, which some taggers put before a
// FLAC stream: ten of header, the size in 7-bit bytes, ten more for a footer.
size_t id3_length(const uint8_t* b, size_t size) {
    if (size < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    size_t n = 10 + (static_cast<size_t>(b[6] & 0x7f) << 21 | static_cast<size_t>(b[7] & 0x7f) << 14 |
                     static_cast<size_t>(b[8] & 0x7f) << 7 | static_cast<size_t>(b[9] & 0x7f));
    return (b[5] & 0x10) ? n + 10 : n;
}

}  // namespace

const char* flac_bits_text(void) {
    static const std::string text = "FLAC OVER " + std::to_string(FLAC__REFERENCE_CODEC_MAX_BITS_PER_SAMPLE) + " BITS";
    return text.c_str();
}

bool flac_stream(const uint8_t* bytes, size_t size, bool* ogg) {
    size_t skip = id3_length(bytes, size);
    *ogg = false;
    if (skip <= size && size - skip >= 4 && std::memcmp(bytes + skip, "fLaC", 4) == 0) return true;
    // An Ogg page whose first packet is FLAC's mapping header.
    *ogg = size >= 33 && std::memcmp(bytes, "OggS", 4) == 0 && std::memcmp(bytes + 28, "\x7f" "FLAC", 5) == 0;
    return *ogg && FLAC_API_SUPPORTS_OGG_FLAC;
}

Unplayable flac_open(const uint8_t* bytes, size_t size, bool ogg, SoundFile* f) {
    // libFLAC steps over an ID3v2 tag itself, but not over its footer.
    size_t skip = ogg ? 0 : id3_length(bytes, size);
    bytes += skip;
    size -= skip;
    Pass p{};
    p.at = bytes;
    p.left = size;
    Unplayable why = run(&p, ogg, false);
    if (why != Unplayable::NONE) return why;
    if (!p.info || p.channels < 1) return Unplayable::FLAC_DAMAGED;
    // The sizes this build's libFLAC decodes: older ones stop at 24 bits.
    if (p.bits < static_cast<int>(FLAC__MIN_BITS_PER_SAMPLE)) return Unplayable::FLAC_DAMAGED;
    if (p.bits > static_cast<int>(FLAC__REFERENCE_CODEC_MAX_BITS_PER_SAMPLE)) return Unplayable::FLAC_BITS;
    if (p.rate < MIN_FILE_RATE) return Unplayable::RATE_TOO_LOW;
    double most = MAX_SOUND_FRAMES * p.rate / RATE;
    int64_t frames = static_cast<int64_t>(p.total);
    if (p.total == 0 || static_cast<double>(p.total) > std::min(most, MOST_FRAMES_A_BYTE * static_cast<double>(size))) {
        Pass count{};
        count.at = bytes;
        count.left = size;
        count.room = static_cast<int64_t>(most) + 1;  // one more than plays: the count says "too long"
        why = run(&count, ogg, true);
        if (why != Unplayable::NONE) return why;
        frames = count.written;
        if (frames == 0 && count.damaged) return Unplayable::FLAC_DAMAGED;
    }
    why = sound_limits(frames, p.rate);
    if (why != Unplayable::NONE) return why;
    f->channels = p.channels;
    f->rate = p.rate;
    f->frames = static_cast<int>(frames);
    f->codec = ogg ? Codec::OGG_FLAC : Codec::FLAC;
    f->data = bytes;
    f->bytes = size;
    f->sample_bytes = (p.bits + 7) / 8;
    return Unplayable::NONE;
}

int flac_decode(const SoundFile& f, float* out) {
    Pass p{};
    p.at = f.data;
    p.left = f.bytes;
    p.out = out;
    p.room = f.frames;
    if (run(&p, f.codec == Codec::OGG_FLAC, true) != Unplayable::NONE) return 0;
    return static_cast<int>(p.written);
}
