// markers.cpp — slice markers and loop points of WAV files: the RIFF chunk walk
// that finds a file's `cue ` points and `smpl` loops, and the markers each pad
// keeps with the sound it loaded, for CHOP BY MARKERS.
//
// Sample editors and grooveboxes write a slice as a cue point, in frames of the
// file's own rate; the sound is converted to RATE as it loads, so every frame is
// scaled to RATE here. The file is read a second time for its chunks (after the
// loader has read it for its frames) so the loader stays as it is; the walk is a
// pure function of the bytes and is what the tests and the fuzzer drive.
//
// The pads' table is written where a pad's sound is set, by the same thread and
// under the same lock as the pad itself, and read by the user interface with
// the lock held. Each entry names the buffer it was read for: a pad whose sound
// was replaced by any other means (a kit, a take of the mix, a chop) no longer
// matches and has no markers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/internal.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A frame of the file at `rate` as a frame at RATE, to the nearest.
int64_t to_rate(uint32_t frame, uint32_t rate) {
    return std::llround(static_cast<double>(frame) * RATE / rate);
}

PadMarks kept[N_PADS];  // each pad's, for the sound named in it

}  // namespace

int wav_markers(const uint8_t* bytes, size_t n, WavMarkers* out) {
    *out = WavMarkers{};
    if (n < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return 0;
    // The RIFF size is often wrong (a writer that never went back to fix it):
    // the chunks run to the end of the bytes, whatever it says.
    uint32_t rate = 0, align = 0;
    uint64_t data_bytes = 0;
    bool have_fmt = false, have_data = false;
    std::vector<uint32_t> cues;
    std::vector<WavLoop> loops;
    for (size_t at = 12; n - at >= 8;) {
        const uint8_t* id = bytes + at;
        size_t len = le32(bytes + at + 4);
        const uint8_t* body = bytes + at + 8;
        // A size past the end is clamped to what is there: the last chunk of a
        // file cut short still gives what it holds.
        size_t have = std::min(len, n - at - 8);
        if (std::memcmp(id, "fmt ", 4) == 0 && have >= 16 && !have_fmt) {
            have_fmt = true;
            rate = le32(body + 4);
            align = le16(body + 12);
        } else if (std::memcmp(id, "data", 4) == 0 && !have_data) {
            have_data = true;
            data_bytes = have;
        } else if (std::memcmp(id, "cue ", 4) == 0 && have >= 4) {
            // A count that promises more points than the chunk holds gives the
            // points it does hold.
            size_t count = std::min<size_t>(le32(body), (have - 4) / 24);
            for (size_t i = 0; i < count; i++) cues.push_back(le32(body + 4 + 24 * i + 20));  // dwSampleOffset
        } else if (std::memcmp(id, "smpl", 4) == 0 && have >= 36) {
            size_t count = std::min<size_t>(le32(body + 28), (have - 36) / 24);
            for (size_t i = 0; i < count; i++) {
                const uint8_t* l = body + 36 + 24 * i;
                loops.push_back({static_cast<int64_t>(le32(l + 8)), static_cast<int64_t>(le32(l + 12))});
            }
        }
        if (len >= n - at - 8) break;
        at += 8 + len + (len & 1);  // a chunk of odd size is followed by a pad byte
    }
    if (!have_fmt || !have_data || rate == 0 || align == 0) return 0;
    uint64_t frames = data_bytes / align;
    out->frames = static_cast<int64_t>(to_rate(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)), rate));

    // Points past the sound mark nothing that could be played.
    std::vector<int64_t> at;
    for (uint32_t c : cues)
        if (c < frames) at.push_back(to_rate(c, rate));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    out->n = static_cast<int>(std::min<size_t>(at.size(), MAX_MARKERS));
    std::copy(at.begin(), at.begin() + out->n, out->at);
    for (const WavLoop& l : loops) {
        if (out->n_loops == MAX_LOOPS) break;
        if (l.start >= static_cast<int64_t>(frames)) continue;
        int64_t end = std::min<int64_t>(l.end, static_cast<int64_t>(frames) - 1);
        out->loop[out->n_loops++] = {to_rate(static_cast<uint32_t>(l.start), rate), to_rate(static_cast<uint32_t>(end), rate)};
    }
    return 1;
}

void read_markers(const char* path, const Sound& s, PadMarks* out) {
    *out = PadMarks{};
    file_work();
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    WavMarkers m;
    if (!wav_markers(bytes.data(), bytes.size(), &m)) return;
    out->sound = s.data;
    // The converter may end a frame or so short of the scaled length: a marker
    // has to leave at least one frame after it.
    for (int i = 0; i < m.n; i++)
        if (m.at[i] < s.len) out->at[out->n++] = static_cast<int>(m.at[i]);
}

void set_pad_markers(int p, const PadMarks& m) {
    if (p >= 0 && p < N_PADS) kept[p] = m;
}

void clear_pad_markers(int p) {
    if (p >= 0 && p < N_PADS) kept[p] = PadMarks{};
}

int engine_pad_markers(int p, int* out, int most) {
    if (p < 0 || p >= N_PADS || !eng.pads[p].data || kept[p].sound != eng.pads[p].data) return 0;
    int n = std::min(kept[p].n, std::max(most, 0));
    if (out) std::copy(kept[p].at, kept[p].at + n, out);
    return n;
}

// A pad's start is a fraction of its last frame, so a slice can begin on any
// frame but that one: a marker on the last frame cuts nothing off.
int marker_slices(const int* at, int n, int len, int* bounds) {
    int k = 0;
    bounds[k++] = 0;
    for (int i = 0; i < n; i++)
        if (at[i] > bounds[k - 1] && at[i] < len - 1) bounds[k++] = at[i];
    bounds[k] = len;
    return k;
}

int engine_marker_slices(int p) {
    int at[MAX_MARKERS];
    int n = engine_pad_markers(p, at, MAX_MARKERS);
    if (n == 0) return 0;
    int bounds[MAX_MARKERS + 2];
    return marker_slices(at, n, eng.pads[p].len, bounds);
}
