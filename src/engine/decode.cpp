// decode.cpp — WAV and AIFF files from bytes: finding the frames in the chunks
// (sound_open) and turning them into mono float (sound_decode); FLAC streams
// are handed to decode_flac.cpp.
//
// Files come from every kind of recorder, editor and converter, and many bend
// the format a little, so the reader is lenient wherever the meaning stays
// clear: the RIFF and FORM sizes are not trusted (the chunks are walked to the
// end of what the file holds), a chunk that claims more than the file holds
// gives what is there, a missing pad byte after an odd-sized chunk is noticed,
// and the fmt chunk may come after the data. It refuses only what it cannot
// play without guessing.
#include "engine/decode.h"
#include "engine/internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]); }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
int16_t s16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

bool is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A chunk id is four printable characters; anything else where one should
// start means the walk has lost its place.
bool chunk_id_at(const uint8_t* p, const uint8_t* end) {
    if (end - p < 4) return false;
    for (int i = 0; i < 4; i++)
        if (p[i] < 0x20 || p[i] > 0x7e) return false;
    return true;
}

struct Chunk {
    const uint8_t* id;
    const uint8_t* body;
    size_t len;  // what the file holds of the body
};

// The chunks of a RIFF or FORM file, one after the other to the file's end.
struct Chunks {
    const uint8_t* at;
    const uint8_t* end;
    bool big_endian;

    bool next(Chunk* c) {
        if (end - at < 8) return false;
        uint32_t claimed = big_endian ? be32(at + 4) : le32(at + 4);
        c->id = at;
        c->body = at + 8;
        size_t held = static_cast<size_t>(end - c->body);
        c->len = std::min<size_t>(claimed, held);
        if (claimed >= held) {
            at = end;
            return true;
        }
        // Odd-sized chunks are followed by a pad byte, which some writers
        // leave out: the next chunk then starts a byte early.
        const uint8_t* after = c->body + claimed;
        if (claimed & 1) {
            if (chunk_id_at(after + 1, end) || !chunk_id_at(after, end)) after++;
        }
        at = std::min(after, end);
        return true;
    }
};

// What a file's header says, before it becomes a SoundFile.
struct Layout {
    int channels;
    int64_t rate;
    Codec codec;
    int bits;  // bits a sample as the header gives them (ADPCM: 4)
    uint32_t align;
    const uint8_t* ext;  // WAV: the fmt chunk's extra bytes
    size_t ext_len;
};

// ---- WAV ----

constexpr uint16_t WAV_PCM = 1, WAV_MS_ADPCM = 2, WAV_FLOAT = 3, WAV_ALAW = 6, WAV_MULAW = 7, WAV_IMA_ADPCM = 0x11,
                   WAV_EXTENSIBLE = 0xfffe;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE is the old format tag in its
// first two bytes followed by these fourteen.
constexpr uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Frames an ADPCM block can hold: its header gives the first one (IMA) or two
// (MS) and every further byte two nibbles.
int64_t ms_block_capacity(int64_t bytes, int ch) { return bytes < 7 * ch ? 0 : 2 + (bytes - 7 * ch) * 2 / ch; }
int64_t ima_block_capacity(int64_t bytes, int ch) {
    return bytes < 4 * ch ? 0 : 1 + (bytes - 4 * ch) / (4 * ch) * 8;  // eight frames for every four bytes a channel
}

Unplayable wav_format(const Chunk& fmt, Layout* l) {
    if (fmt.len < 16) return Unplayable::DAMAGED;
    const uint8_t* b = fmt.body;
    uint16_t tag = static_cast<uint16_t>(le16(b));
    l->channels = static_cast<int>(le16(b + 2));
    l->rate = le32(b + 4);
    l->align = le16(b + 12);
    l->bits = static_cast<int>(le16(b + 14));
    l->ext = nullptr;
    l->ext_len = 0;
    if (fmt.len >= 18) {
        l->ext = b + 18;
        l->ext_len = std::min<size_t>(le16(b + 16), fmt.len - 18);
    }
    if (tag == WAV_EXTENSIBLE) {
        if (l->ext_len < 22) return Unplayable::DAMAGED;
        if (std::memcmp(l->ext + 8, GUID_TAIL, sizeof GUID_TAIL) != 0) return Unplayable::COMPRESSED_WAV;
        tag = static_cast<uint16_t>(le16(l->ext + 6));
    }
    if (l->channels < 1) return Unplayable::DAMAGED;
    int ch = l->channels;
    switch (tag) {
    case WAV_PCM:
        if (l->bits < 1 || l->bits > 32) return Unplayable::SAMPLE_BITS;
        l->codec = l->bits <= 8 ? Codec::PCM_U8 : Codec::PCM_LE;
        break;
    case WAV_FLOAT:
        if (l->bits != 32 && l->bits != 64) return Unplayable::SAMPLE_BITS;
        l->codec = Codec::FLOAT_LE;
        break;
    case WAV_ALAW:
    case WAV_MULAW:
        l->bits = 8;  // G.711 is eight bits a sample whatever the header says
        l->codec = tag == WAV_ALAW ? Codec::ALAW : Codec::MULAW;
        break;
    case WAV_MS_ADPCM:
    case WAV_IMA_ADPCM:
        if (l->bits != 4) return Unplayable::SAMPLE_BITS;
        l->codec = tag == WAV_MS_ADPCM ? Codec::MS_ADPCM : Codec::IMA_ADPCM;
        if ((tag == WAV_MS_ADPCM ? ms_block_capacity(l->align, ch) : ima_block_capacity(l->align, ch)) < 2)
            return Unplayable::DAMAGED;
        return Unplayable::NONE;
    default: return Unplayable::COMPRESSED_WAV;
    }
    // A frame is a sample a channel whatever block alignment the header
    // claims; padding past that is stepped over.
    uint32_t frame = static_cast<uint32_t>(ch) * static_cast<uint32_t>((l->bits + 7) / 8);
    l->align = std::max(l->align, frame);
    return Unplayable::NONE;
}

// The standard seven predictor pairs of MS ADPCM, for a file that leaves them out.
constexpr int16_t MS_COEFS[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

Unplayable wav_open(const uint8_t* bytes, size_t size, size_t first, SoundFile* f) {
    Chunks walk{bytes + first, bytes + size, false};
    Chunk c, fmt{}, data{}, fact{};
    while ((!fmt.id || !data.id) && walk.next(&c)) {
        if (is(c.id, "fmt ") && !fmt.id) fmt = c;
        else if (is(c.id, "data") && !data.id) data = c;
        else if (is(c.id, "fact") && !fact.id) fact = c;
    }
    if (!fmt.id || !data.id) return Unplayable::DAMAGED;
    Layout l;
    Unplayable why = wav_format(fmt, &l);
    if (why != Unplayable::NONE) return why;

    int ch = l.channels;
    int64_t frames;
    f->block_frames = 0;
    f->coefs = nullptr;
    f->n_coefs = 0;
    if (l.codec == Codec::MS_ADPCM || l.codec == Codec::IMA_ADPCM) {
        bool ms = l.codec == Codec::MS_ADPCM;
        int64_t capacity = ms ? ms_block_capacity(l.align, ch) : ima_block_capacity(l.align, ch);
        // The extra bytes give the frames a block holds (fewer than it could
        // is allowed; more, or none, is not believed) and, for MS, the
        // predictor pairs.
        int64_t per_block = l.ext_len >= 2 ? le16(l.ext) : 0;
        if (per_block < 2 || per_block > capacity) per_block = capacity;
        if (ms && l.ext_len >= 4) {
            uint32_t n = le16(l.ext + 2);
            if (n >= 1 && l.ext_len >= 4 + 4 * static_cast<size_t>(n)) {
                f->coefs = l.ext + 4;
                f->n_coefs = static_cast<int>(n);
            }
        }
        size_t whole = data.len / l.align;
        int64_t last = ms ? ms_block_capacity(static_cast<int64_t>(data.len % l.align), ch)
                          : ima_block_capacity(static_cast<int64_t>(data.len % l.align), ch);
        frames = static_cast<int64_t>(whole) * per_block + std::min(last, per_block);
        // The fact chunk counts the frames the encoder was given: the last
        // block's padding is not sound. A zero there is a writer that never
        // filled it in.
        if (fact.id && fact.len >= 4 && le32(fact.body) > 0) frames = std::min<int64_t>(frames, le32(fact.body));
        f->block_frames = static_cast<int>(per_block);
    } else {
        frames = static_cast<int64_t>(data.len / l.align);
    }
    why = sound_limits(frames, l.rate);
    if (why != Unplayable::NONE) return why;
    f->channels = ch;
    f->rate = static_cast<int>(l.rate);
    f->frames = static_cast<int>(frames);
    f->codec = l.codec;
    f->data = data.body;
    f->bytes = data.len;
    f->sample_bytes = (l.bits + 7) / 8;
    f->block_align = static_cast<int>(l.align);
    return Unplayable::NONE;
}

// ---- AIFF ----

// The 80-bit extended float of AIFF's sample rate: sign, 15-bit exponent
// biased by 16383, 64-bit mantissa with its integer bit in the open. NaN for
// infinity and NaN.
double extended(const uint8_t* p) {
    int exponent = static_cast<int>(be16(p) & 0x7fff);
    uint64_t mantissa = static_cast<uint64_t>(be32(p + 2)) << 32 | be32(p + 6);
    if (exponent == 0x7fff) return NAN;
    double x = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -x : x;
}

struct Compression {
    char id[5];
    Codec codec;
    int bytes;  // bytes a sample; 0: from the sample size in COMM
};
// AIFF-C's uncompressed and G.711 kinds (both spellings where writers use two).
constexpr Compression COMPRESSIONS[] = {
    {"NONE", Codec::PCM_BE, 0}, {"twos", Codec::PCM_BE, 0},  {"sowt", Codec::PCM_LE, 0}, {"in24", Codec::PCM_BE, 3},
    {"in32", Codec::PCM_BE, 4}, {"raw ", Codec::PCM_U8, 1},  {"fl32", Codec::FLOAT_BE, 4}, {"FL32", Codec::FLOAT_BE, 4},
    {"fl64", Codec::FLOAT_BE, 8}, {"FL64", Codec::FLOAT_BE, 8}, {"alaw", Codec::ALAW, 1}, {"ALAW", Codec::ALAW, 1},
    {"ulaw", Codec::MULAW, 1},  {"ULAW", Codec::MULAW, 1},
};

Unplayable aiff_open(const uint8_t* bytes, size_t size, bool aifc, SoundFile* f) {
    Chunks walk{bytes + 12, bytes + size, true};
    Chunk c, comm{}, ssnd{};
    while ((!comm.id || !ssnd.id) && walk.next(&c)) {
        if (is(c.id, "COMM") && !comm.id) comm = c;
        else if (is(c.id, "SSND") && !ssnd.id) ssnd = c;
    }
    if (!comm.id || !ssnd.id || comm.len < 18 || ssnd.len < 8) return Unplayable::DAMAGED;
    const uint8_t* b = comm.body;
    int ch = s16(be16(b));
    int64_t claimed = be32(b + 2);
    int bits = s16(be16(b + 6));
    double rate = extended(b + 8);
    if (ch < 1) return Unplayable::DAMAGED;
    Compression kind = COMPRESSIONS[0];
    if (aifc) {
        if (comm.len < 22) return Unplayable::DAMAGED;
        const Compression* k = std::find_if(std::begin(COMPRESSIONS), std::end(COMPRESSIONS),
                                            [&](const Compression& x) { return is(b + 18, x.id); });
        if (k == std::end(COMPRESSIONS)) return Unplayable::COMPRESSED_AIFF;
        kind = *k;
    }
    int sample_bytes = kind.bytes;
    if (sample_bytes == 0) {
        if (bits < 1 || bits > 32) return Unplayable::SAMPLE_BITS;
        sample_bytes = (bits + 7) / 8;
    }
    // SSND starts with the offset of the first frame past its own eight bytes
    // (block-aligning writers put padding there) and a block size that
    // playing does not need.
    uint32_t offset = be32(ssnd.body);
    size_t held = ssnd.len - 8;
    const uint8_t* first = ssnd.body + 8 + std::min<size_t>(offset, held);
    held -= std::min<size_t>(offset, held);
    int64_t frame = static_cast<int64_t>(ch) * sample_bytes;
    int64_t frames = std::min<int64_t>(claimed, static_cast<int64_t>(held) / frame);
    if (std::isnan(rate) || rate > INT_MAX) return Unplayable::DAMAGED;
    if (rate < MIN_FILE_RATE - 0.5) return Unplayable::RATE_TOO_LOW;
    // Old Macintosh rates are not whole (22254.545 Hz); the nearest whole one
    // is within 0.002 % of it.
    int64_t whole_rate = std::llround(rate);
    Unplayable why = sound_limits(frames, whole_rate);
    if (why != Unplayable::NONE) return why;
    f->channels = ch;
    f->rate = static_cast<int>(whole_rate);
    f->frames = static_cast<int>(frames);
    f->codec = kind.codec;
    f->data = first;
    f->bytes = held;
    f->sample_bytes = sample_bytes;
    f->block_align = static_cast<int>(frame);
    f->block_frames = 0;
    f->coefs = nullptr;
    f->n_coefs = 0;
    return Unplayable::NONE;
}

// ---- Samples ----

// Integers are placed in the top of 32 bits and scaled by 2^-31: every size
// comes out as x / 2^(bits - 1), 8- and 16-bit exactly as SDL's converter gave
// them (x / 128 - 1, x / 32768). SDL scaled 24- and 32-bit samples by 1/8388607
// and dropped the lowest byte of 32; the difference is within 2^-22.
float from_top(uint32_t top) { return static_cast<float>(static_cast<int32_t>(top)) * (1.0f / 2147483648.0f); }

float int_le(const uint8_t* p, int n) {
    uint32_t u = 0;
    for (int i = 0; i < n; i++) u |= static_cast<uint32_t>(p[i]) << (8 * (4 - n + i));
    return from_top(u);
}
float int_be(const uint8_t* p, int n) {
    uint32_t u = 0;
    for (int i = 0; i < n; i++) u |= static_cast<uint32_t>(p[i]) << (8 * (3 - i));
    return from_top(u);
}

float float_bytes(const uint8_t* p, int n, bool big) {
    uint8_t b[8];
    for (int i = 0; i < n; i++) b[i] = big ? p[n - 1 - i] : p[i];  // this machine's order is little-endian
    if (n == 4) {
        float x;
        std::memcpy(&x, b, 4);
        return x;
    }
    double x;
    std::memcpy(&x, b, 8);
    return static_cast<float>(x);
}

// G.711 to 16-bit linear, as the ITU's reference decoder expands it.
int alaw(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    int seg = (a & 0x70) >> 4;
    t += seg == 0 ? 8 : 0x108;
    if (seg > 1) t <<= seg - 1;
    return (a & 0x80) ? t : -t;
}
int mulaw(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

float sample(const SoundFile& f, const uint8_t* p) {
    switch (f.codec) {
    case Codec::PCM_U8: return from_top(static_cast<uint32_t>(p[0] ^ 0x80) << 24);
    case Codec::PCM_LE: return int_le(p, f.sample_bytes);
    case Codec::PCM_BE: return int_be(p, f.sample_bytes);
    case Codec::FLOAT_LE: return float_bytes(p, f.sample_bytes, false);
    case Codec::FLOAT_BE: return float_bytes(p, f.sample_bytes, true);
    case Codec::ALAW: return static_cast<float>(alaw(p[0])) / 32768.0f;
    case Codec::MULAW: return static_cast<float>(mulaw(p[0])) / 32768.0f;
    default: return 0;
    }
}

void add(float* out, bool first_channel, int v) {
    float x = static_cast<float>(v) / 32768.0f;
    *out = first_channel ? x : *out + x;
}

// ---- ADPCM ----

// IMA ADPCM's tables: the quantiser's step sizes and how each nibble moves
// through them.
constexpr int16_t IMA_STEP[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t IMA_INDEX[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct Ima {
    int sample;
    int index;
    int next(int nibble) {
        int step = IMA_STEP[index];
        // Shifts and adds, not step * (nibble + 0.5) / 4: the encoders round
        // the same way, and the difference would build up over a block.
        int delta = step >> 3;
        if (nibble & 4) delta += step;
        if (nibble & 2) delta += step >> 1;
        if (nibble & 1) delta += step >> 2;
        sample = std::clamp(sample + ((nibble & 8) ? -delta : delta), -32768, 32767);
        index = std::clamp(index + IMA_INDEX[nibble], 0, 88);
        return sample;
    }
};

// A block: per channel a 4-byte header (the first frame's sample, the step
// index, a spare byte), then per channel in turn four bytes of eight nibbles,
// low nibble first.
void ima_block(const uint8_t* b, int ch, int n, float* out) {
    for (int c = 0; c < ch; c++) {
        Ima s{s16(le16(b + 4 * c)), std::min<int>(b[4 * c + 2], 88)};
        add(out, c == 0, s.sample);
        const uint8_t* groups = b + 4 * ch + 4 * c;
        for (int k = 1; k < n; k++) {
            int j = (k - 1) % 8;
            uint8_t byte = groups[(k - 1) / 8 * 4 * ch + j / 2];
            add(out + k, c == 0, s.next((j & 1) ? byte >> 4 : byte & 0x0f));
        }
    }
}

// MS ADPCM's step adaptation, a nibble's factor in 256ths.
constexpr int MS_ADAPT[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

struct Ms {
    int coef1, coef2;
    int delta;
    int s1, s2;  // the last sample and the one before
    int next(int nibble) {
        // Truncating division, as SDL's decoder did: >> 8 would round the
        // negative predictions the other way.
        int predicted = (s1 * coef1 + s2 * coef2) / 256;
        int error = nibble >= 8 ? nibble - 16 : nibble;
        int x = std::clamp(predicted + delta * error, -32768, 32767);
        delta = std::clamp(delta * MS_ADAPT[nibble] / 256, 16, 65535);
        s2 = s1;
        s1 = x;
        return x;
    }
};

// A block: per channel the predictor pair's number, then per channel the
// step, then the last and the one-before samples (played one-before first),
// then nibbles a frame at a time across the channels, high nibble first.
void ms_block(const SoundFile& f, const uint8_t* b, int n, float* out) {
    int ch = f.channels;
    for (int c = 0; c < ch; c++) {
        int pair = b[c];
        Ms s;
        // A pair beyond the table is damage: the first pair (plain
        // last-sample prediction) keeps the sound going.
        if (f.coefs) {
            const uint8_t* p = f.coefs + 4 * (pair < f.n_coefs ? pair : 0);
            s.coef1 = s16(le16(p));
            s.coef2 = s16(le16(p + 2));
        } else {
            s.coef1 = MS_COEFS[pair < 7 ? pair : 0][0];
            s.coef2 = MS_COEFS[pair < 7 ? pair : 0][1];
        }
        s.delta = static_cast<int>(le16(b + ch + 2 * c));
        s.s1 = s16(le16(b + 3 * ch + 2 * c));
        s.s2 = s16(le16(b + 5 * ch + 2 * c));
        add(out, c == 0, s.s2);
        if (n > 1) add(out + 1, c == 0, s.s1);
        const uint8_t* nibbles = b + 7 * ch;
        for (int k = 2; k < n; k++) {
            int i = (k - 2) * ch + c;
            uint8_t byte = nibbles[i / 2];
            add(out + k, c == 0, s.next((i & 1) ? byte & 0x0f : byte >> 4));
        }
    }
}

int adpcm_decode(const SoundFile& f, float* out) {
    int done = 0;
    for (const uint8_t* b = f.data; done < f.frames; b += f.block_align) {
        int n = std::min(f.block_frames, f.frames - done);
        if (f.codec == Codec::MS_ADPCM) ms_block(f, b, n, out + done);
        else ima_block(b, f.channels, n, out + done);
        done += n;
    }
    for (int i = 0; i < f.frames; i++) out[i] = average_frame(out[i], f.channels);
    return f.frames;
}

}  // namespace

// The frames once at RATE must stay within MAX_SOUND_FRAMES, and the buffers
// the caller makes are counted in int.
Unplayable sound_limits(int64_t frames, int64_t rate) {
    if (rate < MIN_FILE_RATE) return Unplayable::RATE_TOO_LOW;
    if (rate > INT_MAX) return Unplayable::DAMAGED;
    if (rate > RATE_CONVERT_MAX) return Unplayable::RATE_TOO_HIGH;
    if (frames < 1) return Unplayable::NO_FRAMES;
    if (frames > INT_MAX || static_cast<double>(frames) * RATE / static_cast<double>(rate) > MAX_SOUND_FRAMES)
        return Unplayable::TOO_LONG;
    return Unplayable::NONE;
}

// Float frames are tamed after the mix, as they were after SDL's conversion: a
// file's +inf and -inf in one frame make NaN, which is silence.
float average_frame(float sum, int channels) {
    float x = channels == 1 ? sum : sum / static_cast<float>(channels);
    return std::isnan(x) ? 0.0f : std::clamp(x, -MAX_FRAME_LEVEL, MAX_FRAME_LEVEL);
}

const char* unplayable_text(Unplayable why) {
    switch (why) {
    case Unplayable::NONE: return "";
    case Unplayable::UNREADABLE: return "CAN'T OPEN FILE";
    case Unplayable::NOT_SOUND: return "NOT A SOUND FILE";
    case Unplayable::DAMAGED: return "DAMAGED FILE";
    case Unplayable::NO_FRAMES: return "NO SOUND IN FILE";
    case Unplayable::COMPRESSED_WAV: return "COMPRESSED WAV";
    case Unplayable::COMPRESSED_AIFF: return "COMPRESSED AIFF";
    case Unplayable::SAMPLE_BITS: return "ODD SAMPLE SIZE";
    case Unplayable::RATE_TOO_LOW: return "RATE TOO LOW";
    case Unplayable::RATE_TOO_HIGH: return "RATE TOO HIGH";
    case Unplayable::TOO_LONG: return "OVER TEN MINUTES";
    case Unplayable::FLAC_BITS: return flac_bits_text();
    case Unplayable::FLAC_DAMAGED: return "DAMAGED FLAC";
    case Unplayable::NO_MEMORY: return "OUT OF MEMORY";
    }
    return "CAN'T READ FILE";
}

Unplayable sound_open(const uint8_t* bytes, size_t size, SoundFile* f) {
    *f = SoundFile{};
    if (size >= 12 && (is(bytes, "RIFF") || is(bytes, "RF64")) && is(bytes + 8, "WAVE"))
        return wav_open(bytes, size, 12, f);
    // A WAVE form without its RIFF header, which SDL's loader took too.
    if (size >= 4 && is(bytes, "WAVE")) return wav_open(bytes, size, 4, f);
    if (size >= 12 && is(bytes, "FORM") && (is(bytes + 8, "AIFF") || is(bytes + 8, "AIFC")))
        return aiff_open(bytes, size, is(bytes + 8, "AIFC"), f);
    bool ogg;
    if (flac_stream(bytes, size, &ogg)) return flac_open(bytes, size, ogg, f);
    return Unplayable::NOT_SOUND;
}

int sound_decode(const SoundFile& f, float* out) {
    if (f.codec == Codec::FLAC || f.codec == Codec::OGG_FLAC) return flac_decode(f, out);
    if (f.codec == Codec::MS_ADPCM || f.codec == Codec::IMA_ADPCM) return adpcm_decode(f, out);
    for (int i = 0; i < f.frames; i++) {
        const uint8_t* p = f.data + static_cast<size_t>(i) * static_cast<size_t>(f.block_align);
        float sum = sample(f, p);
        for (int c = 1; c < f.channels; c++) sum += sample(f, p + c * f.sample_bytes);
        out[i] = average_frame(sum, f.channels);
    }
    return f.frames;
}
