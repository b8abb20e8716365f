// test_markers.cpp — slice markers and loop points: the chunk walk from a table
// of WAV files made byte by byte here, the markers a pad keeps from each way a
// file loads, and the chop at the markers.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "temp_tree.h"

namespace fs = std::filesystem;

namespace {

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

std::string chunk(const char* id, const std::string& body) {
    std::string s = id;
    put32(s, static_cast<uint32_t>(body.size()));
    s += body;
    if (body.size() & 1) s += '\0';
    return s;
}

// A mono 16-bit format chunk at `rate`.
std::string fmt(uint32_t rate) {
    std::string b;
    put16(b, 1);
    put16(b, 1);
    put32(b, rate);
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    return chunk("fmt ", b);
}

// `frames` of 16-bit mono at a quarter of full scale.
std::string data(int frames) {
    std::string b;
    for (int i = 0; i < frames; i++) put16(b, i % 64 < 32 ? 8192 : 0xE000);
    return chunk("data", b);
}

// A cue chunk of points at these frames (dwSampleOffset), in the given order.
std::string cue(const std::vector<uint32_t>& at) {
    std::string b;
    put32(b, static_cast<uint32_t>(at.size()));
    for (size_t i = 0; i < at.size(); i++) {
        put32(b, static_cast<uint32_t>(i + 1));  // dwName
        put32(b, at[i]);                         // dwPosition
        b += "data";
        put32(b, 0);  // dwChunkStart
        put32(b, 0);  // dwBlockStart
        put32(b, at[i]);
    }
    return chunk("cue ", b);
}

std::string smpl(const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
    std::string b;
    for (int i = 0; i < 7; i++) put32(b, i == 3 ? 60 : 0);  // manufacturer .. SMPTE offset
    put32(b, static_cast<uint32_t>(loops.size()));
    put32(b, 0);
    for (const auto& l : loops) {
        put32(b, 0);  // identifier
        put32(b, 0);  // forwards
        put32(b, l.first);
        put32(b, l.second);
        put32(b, 0);
        put32(b, 0);
    }
    return chunk("smpl", b);
}

// Labels of the cue points, as editors write them beside the cue chunk.
std::string labels(void) {
    std::string b = "adtl";
    std::string l;
    put32(l, 1);
    l += "kick";  // with its terminator, an odd size
    l += '\0';
    b += chunk("labl", l);
    return chunk("LIST", b);
}

std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    put32(s, static_cast<uint32_t>(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

// An odd-sized chunk of no meaning to a player, padded to even.
std::string odd_chunk(void) { return chunk("junk", "abc"); }

struct Parsed {
    int ok;
    WavMarkers m;
};
Parsed parse(const std::string& bytes) {
    Parsed p;
    p.ok = wav_markers(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &p.m);
    return p;
}

}  // namespace

TEST(WavMarkers, CuePointsAndLoopsFromTheChunks) {
    // Cue chunks cut short lose their last point: 24 bytes a point.
    std::string cut = cue({100, 200, 300});
    cut = cut.substr(0, cut.size() - 10);
    std::string cut_file = riff(fmt(44100) + data(1000));
    cut_file += cut;  // the chunk's size claims more than the file holds
    const struct {
        const char* name;
        std::string bytes;
        int ok;
        std::vector<int64_t> at;
        std::vector<std::pair<int64_t, int64_t>> loops;
        int64_t frames;
    } cases[] = {
        {"no cue", riff(fmt(44100) + data(1000)), 1, {}, {}, 1000},
        {"one", riff(fmt(44100) + data(1000) + cue({250})), 1, {250}, {}, 1000},
        {"many out of order", riff(fmt(44100) + data(1000) + cue({700, 100, 400, 0})), 1, {0, 100, 400, 700}, {}, 1000},
        {"duplicates", riff(fmt(44100) + data(1000) + cue({300, 300, 100, 300})), 1, {100, 300}, {}, 1000},
        {"past the end", riff(fmt(44100) + data(1000) + cue({999, 1000, 5000})), 1, {999}, {}, 1000},
        {"odd chunk before", riff(fmt(44100) + odd_chunk() + data(1000) + odd_chunk() + cue({500})), 1, {500}, {}, 1000},
        {"cue before data", riff(fmt(44100) + cue({10, 20}) + data(1000)), 1, {10, 20}, {}, 1000},
        {"truncated cue", cut_file, 1, {100, 200}, {}, 1000},
        {"smpl loops", riff(fmt(44100) + data(1000) + smpl({{100, 899}, {0, 5000}, {2000, 3000}})), 1, {}, {{100, 899}, {0, 999}}, 1000},
        {"labels", riff(fmt(44100) + data(1000) + cue({600, 300}) + labels()), 1, {300, 600}, {}, 1000},
        {"labels first", riff(labels() + fmt(44100) + data(1000) + cue({5})), 1, {5}, {}, 1000},
        // 22050 Hz: every frame doubles; 48000 Hz: 441/480, to the nearest.
        {"half rate", riff(fmt(22050) + data(1000) + cue({1, 500}) + smpl({{10, 20}})), 1, {2, 1000}, {{20, 40}}, 2000},
        {"48 kHz", riff(fmt(48000) + data(4800) + cue({480, 481, 4799})), 1, {441, 442, 4409}, {}, 4410},
        // Two points a frame apart at 96 kHz land on one frame at 44.1 kHz.
        {"merged by the rate", riff(fmt(96000) + data(960) + cue({200, 201})), 1, {92}, {}, 441},
        {"no fmt", riff(data(1000) + cue({5})), 0, {}, {}, 0},
        {"no data", riff(fmt(44100) + cue({5})), 0, {}, {}, 0},
        {"not riff", "RIFX" + riff(fmt(44100) + data(10)).substr(4), 0, {}, {}, 0},
        {"header only", "RIFF\x04\0\0\0WAVE", 0, {}, {}, 0},
        {"nothing", "", 0, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.bytes);
        const WavMarkers& m = p.m;
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(std::vector<int64_t>(m.at, m.at + m.n), c.at);
        std::vector<std::pair<int64_t, int64_t>> loops;
        for (int i = 0; i < m.n_loops; i++) loops.push_back({m.loop[i].start, m.loop[i].end});
        EXPECT_EQ(loops, c.loops);
        EXPECT_EQ(m.frames, c.frames);
    }
}

TEST(WavMarkers, KeepsTheFirstOfMoreMarkersThanATableHolds) {
    std::vector<uint32_t> at;
    for (uint32_t i = 100; i > 0; i--) at.push_back(i * 10);
    Parsed p = parse(riff(fmt(44100) + data(2000) + cue(at)));
    ASSERT_EQ(p.m.n, MAX_MARKERS);
    for (int i = 0; i < MAX_MARKERS; i++) EXPECT_EQ(p.m.at[i], 10 * (i + 1));
}

TEST(WavMarkers, SlicesRunFromTheStartOrAMarkerToTheNextOrTheEnd) {
    const struct {
        std::vector<int> at;
        int len;
        std::vector<int> bounds;
    } cases[] = {
        {{}, 100, {0, 100}},
        {{0}, 100, {0, 100}},
        {{40}, 100, {0, 40, 100}},
        {{0, 40, 70}, 100, {0, 40, 70, 100}},
        {{10, 10, 98}, 100, {0, 10, 98, 100}},
        {{10, 99}, 100, {0, 10, 100}},  // a start can't be on the last frame
        {{50, 100, 120}, 100, {0, 50, 100}},
    };
    for (const auto& c : cases) {
        int bounds[MAX_MARKERS + 2];
        int k = marker_slices(c.at.data(), static_cast<int>(c.at.size()), c.len, bounds);
        EXPECT_EQ(std::vector<int>(bounds, bounds + k + 1), c.bounds);
    }
}

// ---- Markers on pads, from each way a file loads ----

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<int> markers_of(int p) {
    int at[MAX_MARKERS];
    int n = engine_pad_markers(p, at, MAX_MARKERS);
    return std::vector<int>(at, at + n);
}

class PadMarkers : public EngineTest {
protected:
    std::unique_ptr<TempTree> tree;
    fs::path game;
    void SetUp() override {
        EngineTest::SetUp();
        tree = std::make_unique<TempTree>();
        ASSERT_FALSE(tree->root().empty());
        game = tree->root();
        write_file(game / "samples/loops/cut.wav", riff(fmt(22050) + data(4000) + cue({3000, 1000, 2000}) + labels()));
        write_file(game / "samples/plain.wav", riff(fmt(44100) + data(4000)));
        engine_setup(game.c_str());
    }
    void TearDown() override {
        engine_setup(nullptr);
        tree.reset();
        EngineTest::TearDown();
    }
    const std::vector<int> cut_marks = {2000, 4000, 6000};  // at 44100 Hz
};

}  // namespace

TEST_F(PadMarkers, EveryWayAFileLoadsKeepsItsMarkers) {
    EXPECT_EQ(engine_set_sample(2, "loops/cut.wav"), 1);
    EXPECT_EQ(markers_of(2), cut_marks);
    EXPECT_EQ(engine_marker_slices(2), 4);
    EXPECT_EQ(engine_set_sample(2, "plain.wav"), 1);
    EXPECT_EQ(markers_of(2), std::vector<int>{});
    EXPECT_EQ(engine_marker_slices(2), 0);

    // The project's load stages the pads and puts them in place at once.
    engine_set_sample(5, "loops/cut.wav");
    engine_set_sample(6, "plain.wav");
    ASSERT_EQ(engine_save((game / "p.txt").c_str()), 1);
    engine_set_sample(5, "plain.wav");
    engine_set_sample(6, "loops/cut.wav");
    ASSERT_EQ(engine_load((game / "p.txt").c_str()), 1);
    EXPECT_EQ(markers_of(5), cut_marks);
    EXPECT_EQ(markers_of(6), std::vector<int>{}) << "a pad the project replaced keeps no old markers";

    engine_lock();
    EXPECT_EQ(load_wav((game / "samples/loops/cut.wav").c_str(), &eng.pads[9]), 1);
    EXPECT_EQ(markers_of(9), cut_marks);
    empty_pad(9);
    EXPECT_EQ(markers_of(9), std::vector<int>{});
    engine_unlock();
}

// ---- The chop at the markers ----

TEST_F(PadMarkers, ChopPutsEachSliceOnItsOwnPadFromTheChosenOne) {
    const struct {
        int first, filled;
    } cases[] = {{0, 4}, {2, 4}, {12, 4}, {14, 2}, {15, 1}, {16, 0}, {-1, 0}};
    const int bounds[] = {0, 2000, 4000, 6000, 8000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        engine_setup(game.c_str());
        char before[N_PADS][12];
        for (int p = 0; p < N_PADS; p++) std::memcpy(before[p], eng.pads[p].name, 12);
        EXPECT_EQ(engine_chop_markers(c.first, "loops/cut.wav"), c.filled);
        for (int p = 0; p < N_PADS; p++) {
            SCOPED_TRACE(p);
            int k = p - c.first;
            const Pad& pad = eng.pads[p];
            if (k < 0 || k >= c.filled) {
                EXPECT_STREQ(pad.name, before[p]);
                continue;
            }
            EXPECT_EQ(pad.name, "SLICE " + std::to_string(k + 1));
            EXPECT_STREQ(eng.sample[p], "loops/cut.wav");
            ASSERT_EQ(pad.len, 8000);
            // A voice starts at (len - 1) * start: the slice's first frame is
            // its marker's, and it ends where the next slice begins.
            EXPECT_EQ(std::lround(static_cast<float>(pad.len - 1) * pad.start), bounds[k]);
            if (k == 3) {
                EXPECT_EQ(pad.end, 1.0f);
            } else {
                EXPECT_EQ(std::lround(static_cast<float>(pad.len - 1) * pad.end), bounds[k + 1]);
            }
            EXPECT_EQ(markers_of(p), std::vector<int>{}) << "a slice is not cut again";
            if (k > 0) {
                EXPECT_NE(pad.data, eng.pads[p - 1].data);
            }
        }
    }
}

TEST_F(PadMarkers, AFileWithoutMarkersOrUnreadableIsNotChopped) {
    write_file(game / "samples/bad.wav", "not a sound");
    write_file(game / "samples/only0.wav", riff(fmt(44100) + data(4000) + cue({0})));
    for (const char* name : {"plain.wav", "bad.wav", "only0.wav", "none.wav"}) {
        SCOPED_TRACE(name);
        engine_setup(game.c_str());
        const float* before = eng.pads[3].data;
        EXPECT_EQ(engine_chop_markers(3, name), 0);
        EXPECT_EQ(eng.pads[3].data, before);
    }
}

TEST_F(PadMarkers, TheEvenChopLeavesNoMarkersOnItsSlices) {
    ASSERT_EQ(engine_set_sample(8, "loops/cut.wav"), 1);
    ASSERT_EQ(engine_chop(8, "loops/cut.wav", 8), 1);
    for (int p = 8; p < N_PADS; p++) EXPECT_EQ(engine_marker_slices(p), 0) << p;
}
