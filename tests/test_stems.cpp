// test_stems.cpp — stems: each pad's dry sound as the mixer sums it, in files
// that add up to dry-mix.wav frame by frame and last as long as the bounce; a
// file only for a pad that sounds, named from the pad; the plain mix untouched
// by the buses; a cancel or a full card leaves nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <type_traits>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"

namespace {

// A 32-bit float mono file as the stems write it; empty samples when it is not one.
struct Stem {
    std::vector<float> x;
    std::string faults;
};

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t le16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

Stem read_stem(const std::string& file) {
    std::string b = slurp(file);
    Stem s;
    if (b.size() < WAV_F32_HEADER_BYTES || b.compare(0, 4, "RIFF") || b.compare(8, 8, "WAVEfmt ") ||
        b.compare(50, 4, "data")) {
        s.faults = "not a float WAV file";
        return s;
    }
    size_t frames = (b.size() - WAV_F32_HEADER_BYTES) / 4;
    if (le16(b, 20) != 3) s.faults += "not IEEE float; ";
    if (le16(b, 22) != 1) s.faults += "not mono; ";
    if (le32(b, 24) != RATE) s.faults += "not 44100 Hz; ";
    if (le16(b, 34) != 32) s.faults += "not 32-bit; ";
    if (le32(b, 46) != frames) s.faults += "the fact chunk's length is not the data's; ";
    if (le32(b, 54) != b.size() - WAV_F32_HEADER_BYTES) s.faults += "the data chunk's length is not the file's; ";
    s.x.resize(frames);
    std::memcpy(s.x.data(), b.data() + WAV_F32_HEADER_BYTES, frames * 4);
    return s;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

long bounce_frames(const std::string& file) { return static_cast<long>((slurp(file).size() - 44) / 4); }

// A decaying tone of `hz` at `level`, `len` frames.
void tone(int p, int len, double hz, float level) {
    set_pad(p, len, [=](int i) {
        return level * static_cast<float>(std::sin(2 * M_PI * hz * i / RATE) * std::exp(-3.0 * i / len));
    });
}

// Noise from a fixed seed, so every run has the same pad.
void noise(int p, int len, float level) {
    uint32_t r = 12345u + static_cast<uint32_t>(p);
    set_pad(p, len, [&r, level](int) {
        r = r * 1664525u + 1013904223u;
        return level * (static_cast<float>(r >> 8) / 8388608.0f - 1.0f);
    });
}

void name(int p, const char* n) { std::snprintf(eng.pads[p].name, sizeof eng.pads[p].name, "%s", n); }

// Everything that reaches a pad's voices in a bounce, at once, over two bars
// at 132 with swing and the echo on: plain and shaped pads (envelope, each
// filter, the LFO on pitch, cutoff and volume), velocities, ratchets, nudges and
// locked steps, a reversed and a pitched pad, two choke groups (an open hat cut
// by a closed one, a keyed pad cut by a pad hit), and the FM-1 track playing
// chords on a shaped pad as keyed voices. Pad 15 has a sound but no steps.
void busy_project(void) {
    blank_project();
    eng.bpm = 132;
    eng.swing = 58;
    engine_set_bars(2);
    eng.fx = 5;  // DELAY: the bounce's tail rings past the dry sound's
    eng.fx_x = 0.6f;
    eng.fx_y = 0.5f;
    tone(0, 9000, 55, 0.9f);
    name(0, "KICK");
    noise(1, 6000, 0.6f);
    name(1, "SNARE");
    ASSERT_TRUE(sound_make(&eng.pads[1].sound, 2, 20, 180, FILTER_BP, 80, 40, 30, LFO_SINE, 200, LFO_TO_CUTOFF, 50,
                           LFO_HIT));
    noise(2, 30000, 0.4f);
    name(2, "OPEN HAT");
    eng.pads[2].choke = 1;
    noise(3, 2000, 0.5f);
    name(3, "CL HAT");
    eng.pads[3].choke = 1;
    ASSERT_TRUE(sound_make(&eng.pads[3].sound, 0, SOUND_HOLD_ENDLESS, 60, FILTER_HP, 100, 20, 0, LFO_OFF, 1536,
                           LFO_TO_CUTOFF, 0, LFO_FREE));
    tone(4, 40000, 220, 0.5f);
    name(4, "PAD");
    eng.pads[4].choke = 2;
    ASSERT_TRUE(sound_make(&eng.pads[4].sound, 40, 100, 800, FILTER_LP, 70, 60, 50, LFO_TRIANGLE, 800, LFO_TO_PITCH,
                           30, LFO_FREE));
    tone(5, 12000, 330, 0.7f);
    name(5, "REV");
    eng.pads[5].reverse = 1;
    eng.pads[5].pitch = -5;
    eng.pads[5].start = 0.1f;
    eng.pads[5].end = 0.8f;
    tone(6, 5000, 880, 0.4f);
    name(6, "ZAP");
    eng.pads[6].choke = 2;
    ASSERT_TRUE(sound_make(&eng.pads[6].sound, 0, 30, 100, FILTER_OFF, 127, 0, 0, LFO_SQUARE, 96, LFO_TO_VOLUME, 80,
                           LFO_HIT));
    tone(15, 3000, 440, 0.5f);
    name(15, "UNUSED");
    for (int s = 0; s < 32; s++) {
        eng.work.grid[0][s] = s % 8 == 0 || s == 27;
        eng.work.grid[1][s] = s % 8 == 4 || s == 31;
        eng.work.grid[2][s] = s % 4 == 2;
        eng.work.grid[3][s] = s % 4 == 3 || s == 13;
        eng.work.grid[5][s] = s == 6 || s == 22;
        eng.work.grid[6][s] = s == 10 || s == 26;
    }
    step_detail_make(&eng.work.detail[0][27], 70, 100, 1, 1, 3, 4, 0);
    step_detail_make(&eng.work.detail[1][12], 120, 100, 1, 1, 4, -3, 2);
    StepDetail& locked = eng.work.detail[1][20];
    step_detail_make(&locked, 90, 100, 1, 1, 2, 0, -7);
    locked.locks = LOCK_FILTER | LOCK_CUTOFF | LOCK_RESO | LOCK_DECAY | LOCK_START;
    locked.lk_filter = FILTER_LP;
    locked.lk_cutoff = 40;
    locked.lk_reso = 90;
    locked.lk_decay = 600;
    locked.lk_start = 250;
    step_detail_make(&eng.work.detail[3][13], 110, 100, 1, 1, 4, 0, 0);
    StepDetail& deep = eng.work.detail[6][26];
    step_detail_make(&deep, 100, 100, 1, 1, 1, 0, 0);
    deep.locks = LOCK_DEPTH;
    deep.lk_depth = 5;
    engine_fm_set_dest(4);
    for (int s : {0, 8, 16, 24}) {
        eng.work.fm_grid[s][0] = FmNote{60, 100, 6};
        eng.work.fm_grid[s][1] = FmNote{static_cast<uint8_t>(63 + s / 8), 90, 4};
        eng.work.fm_grid[s][2] = FmNote{67, 80, 3};
    }
}

class Stems : public EngineTest {
protected:
    TempTree tree{"tumble-stems"};
    std::string dir = tree.at("stems");
};

// The stems add up to the dry mix within one part in 2^20 of full scale on
// every frame, and each is what its pad alone would give: a pad's stem from
// the busy project is its stem with every other pad's steps gone, but for the
// chokes (pad 2 is cut by pad 3; pad 4's keyed voices by pad 6).
TEST_F(Stems, AddUpToTheDryMixFrameByFrame) {
    busy_project();
    ASSERT_EQ(engine_stems(dir.c_str()), 1);
    Stem dry = read_stem(dir + "/dry-mix.wav");
    ASSERT_EQ(dry.faults, "");
    std::vector<std::vector<float>> pads;
    for (const std::string& f : names_in(dir)) {
        if (f == "dry-mix.wav") continue;
        Stem s = read_stem(dir + "/" + f);
        ASSERT_EQ(s.faults, "") << f;
        ASSERT_EQ(s.x.size(), dry.x.size()) << f;
        pads.push_back(s.x);
    }
    ASSERT_EQ(pads.size(), 7u);
    double worst = 0, loudest = 0;
    for (size_t i = 0; i < dry.x.size(); i++) {
        double sum = 0;
        for (const auto& p : pads) sum += p[i];
        worst = std::max(worst, std::abs(sum - dry.x[i]));
        loudest = std::max(loudest, std::abs(static_cast<double>(dry.x[i])));
    }
    EXPECT_LE(worst, 1.0 / (1 << 20));
    EXPECT_GT(loudest, 0.3) << "the dry mix is the sound, not silence";
    std::printf("stems: worst frame's error %.3g of full scale (2^%.1f)\n", worst,
                worst > 0 ? std::log2(worst) : -INFINITY);

    // A pad with nothing to choke or be choked by: its stem is itself alone.
    for (int p : {0, 1, 5}) {
        busy_project();
        for (int q = 0; q < N_PADS; q++)
            if (q != p) std::memset(eng.work.grid[q], 0, sizeof eng.work.grid[q]);
        std::memset(eng.work.fm_grid, 0, sizeof eng.work.fm_grid);
        std::string alone = tree.at("alone" + std::to_string(p));
        ASSERT_EQ(engine_stems(alone.c_str()), 1);
        std::string file = *names_in(alone).begin();
        // (the tail is shorter with less in the mix: past it, the busy one's is silence)
        std::vector<float> a = read_stem(alone + "/" + file).x, busy = read_stem(dir + "/" + file).x;
        ASSERT_LE(a.size(), busy.size()) << file;
        EXPECT_TRUE(std::equal(a.begin(), a.end(), busy.begin())) << file;
        EXPECT_TRUE(std::all_of(busy.begin() + static_cast<long>(a.size()), busy.end(), [](float x) { return x == 0; }))
            << file;
    }
}

// The buses change nothing of the mix: the sum render_voices gives with them is
// the one it gives without, bit for bit, and the voices end in the same state,
// at many points of the busy project, filtered voices in vectors among them.
TEST_F(Stems, TheBusesLeaveTheMixBitForBit) {
    static_assert(std::is_trivially_copyable<PadVoice>::value && std::is_trivially_copyable<KeyVoice>::value,
                  "the voices are copied and compared as bytes");
    busy_project();
    engine_toggle_play();
    int checked = 0;
    for (int at = 0; at < 2 * 88200; at += 4410) {
        render(4410);
        for (int n : {1, 7, 256}) {
            PadVoice v0[N_VOICES];
            KeyVoice k0[N_KEY_VOICES];
            std::memcpy(v0, voice, sizeof voice);
            std::memcpy(k0, kv, sizeof kv);
            float plain[MIX_STRETCH], with[MIX_STRETCH], bus[N_PADS][MIX_STRETCH];
            float* to[N_PADS];
            for (int p = 0; p < N_PADS; p++) to[p] = bus[p];
            render_voices(plain, n);
            PadVoice v1[N_VOICES];
            KeyVoice k1[N_KEY_VOICES];
            std::memcpy(v1, voice, sizeof voice);
            std::memcpy(k1, kv, sizeof kv);
            std::memcpy(voice, v0, sizeof voice);
            std::memcpy(kv, k0, sizeof kv);
            render_voices_stems(with, to, n);
            ASSERT_EQ(std::memcmp(plain, with, sizeof(float) * n), 0) << "frame " << at << ", " << n;
            EXPECT_EQ(std::memcmp(v1, voice, sizeof voice), 0) << "frame " << at;
            EXPECT_EQ(std::memcmp(k1, kv, sizeof kv), 0) << "frame " << at;
            for (int i = 0; i < n; i++) {
                double sum = 0;
                for (int p = 0; p < N_PADS; p++) sum += bus[p][i];
                ASSERT_NEAR(sum, plain[i], 1.0 / (1 << 20)) << "frame " << at + i;
            }
            checked += plain[0] != 0;
        }
    }
    EXPECT_GT(checked, 20) << "most points had sound";
}

// Frame for frame as long as the bounce of the same project, tail included:
// the tail ends where the full mix's does, though the dry sound ended sooner.
TEST_F(Stems, LastAsLongAsTheBounce) {
    struct Case {
        const char* name;
        int fx;
        int song_mode;
    };
    const Case cases[] = {
        {"the pattern with the echo", 5, 0},
        {"the pattern dry", 0, 0},
        {"a song of two parts", 5, 1},
    };
    for (const Case& c : cases) {
        engine_setup(nullptr);
        busy_project();
        eng.fx = c.fx;
        eng.song_mode = c.song_mode;
        eng.song_len = 2;
        eng.song[0] = 0;
        eng.song[1] = 0;
        std::string bounce = tree.at("b.wav"), stems = tree.at(std::string("s-") + std::to_string(&c - cases));
        ASSERT_EQ(engine_bounce(bounce.c_str()), 1) << c.name;
        ASSERT_EQ(engine_stems(stems.c_str()), 1) << c.name;
        long frames = bounce_frames(bounce);
        for (const std::string& f : names_in(stems))
            EXPECT_EQ(static_cast<long>(read_stem(stems + "/" + f).x.size()), frames) << c.name << ": " << f;
    }
}

// A file for each pad that sounds at all, and for no other: not for a pad with
// a sound and no steps, nor for an empty pad with steps; a pad whose every hit
// is choked at once by another still sounded on its first frames. Names keep
// letters, digits, '-' and '_' and make anything else '-'.
TEST_F(Stems, AFileForEachPadThatSoundsNamedFromThePad) {
    blank_project();
    eng.bpm = 120;
    struct Case {
        int pad;
        const char* name;
        int sound;   // a sample on it
        int steps;   // hits on steps 0 and 8
        const char* file;  // none when null
    };
    const Case cases[] = {
        {0, "KICK", 1, 1, "01-KICK.wav"},
        {1, "WAV 02", 1, 1, "02-WAV-02.wav"},
        {2, "HAT*2.b", 1, 1, "03-HAT-2-b.wav"},
        {3, "", 1, 1, "04.wav"},
        {4, "caf\xc3\xa9_x", 1, 1, "05-caf--_x.wav"},
        {5, "SILENT", 1, 0, nullptr},
        {6, "EMPTY", 0, 1, nullptr},
        {7, "CHOKED", 1, 1, "08-CHOKED.wav"},
        {8, "CHOKER", 1, 1, "09-CHOKER.wav"},
    };
    for (const Case& c : cases) {
        if (c.sound) tone(c.pad, 4000, 300, 0.5f);
        name(c.pad, c.name);
        eng.work.grid[c.pad][0] = eng.work.grid[c.pad][8] = static_cast<uint8_t>(c.steps);
    }
    // Pad 9 fires after pad 8 on the same steps: 8 fades from its first frame.
    eng.pads[7].choke = eng.pads[8].choke = 3;
    std::set<std::string> want{"dry-mix.wav"};
    for (const Case& c : cases)
        if (c.file) want.insert(c.file);
    ASSERT_EQ(engine_stems(dir.c_str()), 1);
    EXPECT_EQ(names_in(dir), want);
    EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"stems"}) << "no temporary folder left beside it";
}

// Into a folder that is there, the files go in beside what it holds; a folder
// that is not is made.
TEST_F(Stems, AFolderThereTakesTheFilesAndOneMissingIsMade) {
    blank_project();
    tone(0, 3000, 200, 0.5f);
    name(0, "ONE");
    eng.work.grid[0][0] = 1;
    tree.dir("there");
    tree.text("there/notes.txt", "mine");
    ASSERT_EQ(engine_stems(tree.at("there").c_str()), 1);
    EXPECT_EQ(names_in(tree.at("there")), (std::set<std::string>{"01-ONE.wav", "dry-mix.wav", "notes.txt"}));
    ASSERT_EQ(engine_stems(dir.c_str()), 1);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"01-ONE.wav", "dry-mix.wav"}));
    EXPECT_EQ(slurp(dir + "/01-ONE.wav"), slurp(tree.at("there/01-ONE.wav")));
    EXPECT_EQ(names_in(tree.root()), (std::set<std::string>{"stems", "there"}));
    EXPECT_EQ(engine_stems(tree.at("there/notes.txt").c_str()), 0) << "a file is no folder";
    EXPECT_EQ(errno, ENOTDIR);
}

// A cancel leaves no folder, no file and no temporary one, and the session as
// it was; so does a full card, which fails with its reason.
TEST_F(Stems, ACancelOrAFullCardLeavesNothing) {
    busy_project();
    std::string before = project_text_now();
    ASSERT_EQ(engine_stems_begin(dir.c_str()), 1);
    EXPECT_EQ(engine_bouncing(), 1);
    EXPECT_EQ(engine_bounce_step(), 1);
    EXPECT_EQ(engine_bounce_step(), 1);
    EXPECT_GT(names_in(tree.root()).size(), 0u) << "the files are being written";
    engine_bounce_cancel();
    EXPECT_EQ(engine_bouncing(), 0);
    EXPECT_EQ(names_in(tree.root()), std::set<std::string>{});
    EXPECT_EQ(project_text_now(), before);

    for (std::string to : {dir, tree.root()}) {
        int status = on_a_full_card(200000, [&] {
            int ok = engine_stems(to.c_str());
            int err = errno;
            return ok ? 1 : (err == EFBIG && engine_bouncing() == 0 && project_text_now() == before) ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << to;
        EXPECT_EQ(names_in(tree.root()), std::set<std::string>{}) << to;
    }
}

}  // namespace
