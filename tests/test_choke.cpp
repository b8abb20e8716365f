// test_choke.cpp — choke groups: a hit fades the other pads of its group to
// silence within 220 frames (5 ms) of its own first frame, without a click; a
// pad in no group, a pad of another group and the hit's own pad play on; a
// step's hit inside a buffer chokes at its own frame, whatever the buffer size;
// the groups' project lines and what an older or damaged file gives.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "temp_tree.h"

namespace {

class Choke : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
    }
};

constexpr int FADE = 220;  // 5 ms at 44100 frames/s

// Pad 0: a two-second tone, loud, the sound to be choked. Pad 1: silence that
// still plays (a voice starts on it), so what is heard after its hit is pad 0.
void tone_and_silence(void) {
    set_pad(0, 2 * RATE, [](int i) { return 0.5f * std::sin(2 * 3.14159265f * 220.0f * i / RATE); });
    set_pad(1, RATE, [](int) { return 0.0f; });
}

// The voices' sum one frame at a time (the mixer's stretches at their shortest).
std::vector<float> voices(int frames) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (float& x : out) render_voices(&x, 1);
    return out;
}

float largest_jump(const std::vector<float>& v, size_t from, size_t to) {
    float most = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; i++) most = std::max(most, std::fabs(v[i] - v[i - 1]));
    return most;
}

// Pad 0 sounds; 1000 frames on pad `hit` is hit in the groups given; what
// follows, and the same without that hit.
struct Heard {
    std::vector<float> with, without;
};
Heard hear(int group0, int group1, int hit) {
    tone_and_silence();
    eng.pads[0].choke = group0;
    eng.pads[1].choke = group1;
    fire(0);
    voices(1000);
    PadVoice kept = voice[0];
    Heard h;
    h.without = voices(2 * FADE);
    voice[0] = kept;
    voice[1].on = 0;
    fire(hit);
    h.with = voices(2 * FADE);
    return h;
}

TEST_F(Choke, AHitFadesTheGroupsOtherPadsWithin220FramesWithoutAClick) {
    const struct {
        const char* what;
        int group0, group1;
        bool choked;
    } cases[] = {
        {"both in group 1", 1, 1, true},
        {"both in group 4", 4, 4, true},
        {"neither in a group", 0, 0, false},
        {"the hit pad in no group", 1, 0, false},
        {"the sounding pad in no group", 0, 1, false},
        {"groups 1 and 2", 1, 2, false},
        {"groups 2 and 1", 2, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Heard h = hear(c.group0, c.group1, 1);
        if (!c.choked) {
            EXPECT_EQ(h.with, h.without) << "a pad outside the hit's group plays on as it was";
            EXPECT_TRUE(voice[0].on);
            continue;
        }
        // Full level on the hit's first frame, then down and out by frame 220.
        EXPECT_EQ(h.with[0], h.without[0]);
        for (int i = 1; i < FADE; i++) EXPECT_LE(std::fabs(h.with[i]), std::fabs(h.without[i])) << "frame " << i;
        for (int i = FADE; i < 2 * FADE; i++) ASSERT_EQ(h.with[i], 0.0f) << "frame " << i;
        EXPECT_FALSE(voice[0].on);
        // No click: no step larger than the tone's own, give or take the
        // fade's own slope (1/220 of the tone's level a frame). A cut would
        // jump by up to the whole level, 0.35 here.
        float own = largest_jump(h.without, 0, h.without.size());
        EXPECT_LE(largest_jump(h.with, 0, FADE + 1), own + 0.5f * 0.7f / FADE);
    }
}

TEST_F(Choke, APadNeverChokesItself) {
    Heard h = hear(3, 3, 0);
    EXPECT_TRUE(voice[0].on);
    EXPECT_EQ(voice[0].choke, 0);
    // The hit restarts the pad's one voice from its start, as always, at full level.
    for (int i = 0; i < 2 * FADE; i++) ASSERT_EQ(h.with[i], 0.7f * eng.pads[0].data[i]) << "frame " << i;
}

TEST_F(Choke, AChokedPadHitAgainPlaysWhole) {
    hear(1, 1, 1);
    ASSERT_FALSE(voice[0].on);
    fire(0);  // and pad 1's silence is faded in its turn
    std::vector<float> again = voices(2 * FADE);
    EXPECT_TRUE(voice[0].on);
    EXPECT_EQ(voice[0].choke, 0);
    EXPECT_GT(*std::max_element(again.begin(), again.end()), 0.3f);
}

TEST_F(Choke, KeyedVoicesOfTheGroupFadeToo) {
    tone_and_silence();
    eng.pads[0].choke = eng.pads[1].choke = 2;
    engine_fm_set_dest(0);
    engine_fm_key(60, 127, eng.fm_ch);
    voices(1000);
    ASSERT_TRUE(kv[0].active);
    fire(1);
    std::vector<float> after = voices(2 * FADE);
    EXPECT_NE(after[0], 0.0f);
    EXPECT_FALSE(kv[0].active);
    for (int i = FADE; i < 2 * FADE; i++) ASSERT_EQ(after[i], 0.0f) << "frame " << i;
}

// The mixer's output of a pattern: pad 0's tone on step 0, pad 1 on step 1
// nudged 5/24 late, so its hit lands inside a step and inside most buffers.
// Pad 1 holds `level` throughout.
std::vector<int16_t> pattern_render(int group0, int group1, bool tone, float level, int block) {
    engine_setup(nullptr);
    blank_project();
    if (tone) set_pad(0, 2 * RATE, [](int i) { return 0.5f * std::sin(2 * 3.14159265f * 220.0f * i / RATE); });
    set_pad(1, RATE, [level](int) { return level; });
    eng.pads[0].choke = group0;
    eng.pads[1].choke = group1;
    eng.bpm = 120;
    eng.work.grid[0][0] = tone;
    eng.work.grid[1][1] = 1;
    EXPECT_TRUE(step_detail_make(&eng.work.detail[1][1], 100, 100, 1, 1, 1, 5, 0));
    engine_toggle_play();
    return render(2 * 5512 + 4 * FADE, block);
}

long first_sounding(const std::vector<int16_t>& out) {
    for (size_t i = 0; i < out.size(); i += 2)
        if (out[i] != 0) return static_cast<long>(i / 2);
    return -1;
}

TEST_F(Choke, AStepsHitInsideABufferChokesAtItsOwnFrame) {
    // Pad 1's hit, heard on its own as a level stepping up from silence.
    const long hit = first_sounding(pattern_render(0, 0, false, 0.25f, 512));
    ASSERT_GT(hit, 5512);
    std::vector<int16_t> reference;
    for (int block : {1, 7, 97, 256, 512, 1000, 2048}) {
        SCOPED_TRACE(testing::Message() << "buffers of " << block << ", the hit " << hit % block << " frames in");
        std::vector<int16_t> choked = pattern_render(1, 1, true, 0.0f, block);
        std::vector<int16_t> free = pattern_render(0, 0, true, 0.0f, block);
        if (reference.empty()) reference = choked;
        EXPECT_EQ(choked, reference) << "every buffer size makes the same sound";
        long first_diff = -1, last_sound = -1;
        for (long i = 0; i < static_cast<long>(choked.size() / 2); i++) {
            if (first_diff < 0 && choked[2 * i] != free[2 * i]) first_diff = i;
            if (choked[2 * i] != 0) last_sound = i;
        }
        // Whole up to the hit's frame (which is at full level, the fade's
        // first), falling from the next, silent 220 frames after the hit.
        EXPECT_GT(first_diff, hit);
        EXPECT_LE(first_diff, hit + 3);
        EXPECT_GE(last_sound, hit + FADE / 2);
        EXPECT_LT(last_sound, hit + FADE);
    }
}

// ---- project lines

class ChokeProject : public Choke {
protected:
    TempTree tree{"tumble-choke"};
    // The project as saved now, loaded back through a file.
    void load_text(const std::string& text) {
        tree.text("p.txt", text);
        ASSERT_EQ(engine_load(tree.at("p.txt").c_str()), 1);
    }
    std::vector<int> groups(void) {
        std::vector<int> g;
        for (const Pad& p : eng.pads) g.push_back(p.choke);
        return g;
    }
};

TEST_F(ChokeProject, GroupsSaveAfterTheEffectMovesAndLoadBack) {
    eng.pads[0].choke = 1;
    eng.pads[2].choke = 1;
    eng.pads[9].choke = 4;
    eng.pads[15].choke = 2;
    eng.work.fx_move[3] = FxMove{5, 0.25f, 0.75f};
    std::vector<int> set = groups();
    std::string text = project_text_now();
    size_t moves = text.find("fxstep 1 4 5 0.25 0.75\n");
    ASSERT_NE(moves, std::string::npos);
    EXPECT_EQ(text.substr(moves + std::string("fxstep 1 4 5 0.25 0.75\n").size()),
              "choke 1 1\nchoke 3 1\nchoke 10 4\nchoke 16 2\n");
    engine_setup(nullptr);
    EXPECT_EQ(groups(), std::vector<int>(N_PADS, 0)) << "a new project has no groups";
    load_text(text);
    EXPECT_EQ(groups(), set);
    EXPECT_EQ(project_text_now(), text);
}

TEST_F(ChokeProject, LinesOutOfRangeAreSkippedAndOldFilesHaveNoGroups) {
    const struct {
        const char* lines;
        int pad, group;  // the one pad in a group afterwards; pad -1: none
    } cases[] = {
        {"choke 1 1\n", 0, 1},
        {"choke 16 4\n", 15, 4},
        {"choke 0 1\n", -1, 0},
        {"choke 17 1\n", -1, 0},
        {"choke 3 0\n", -1, 0},
        {"choke 3 5\n", -1, 0},
        {"choke 3 -1\n", -1, 0},
        {"choke 3\n", -1, 0},
        {"choke x 2\n", -1, 0},
        {"", -1, 0},  // a file from before choke groups
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        SetUp();
        // Groups of the session before are no part of the file's project.
        for (Pad& p : eng.pads) p.choke = 3;
        load_text(std::string("bpm 100\npattern 1 1\n") + c.lines);
        std::vector<int> want(N_PADS, 0);
        if (c.pad >= 0) want[static_cast<size_t>(c.pad)] = c.group;
        EXPECT_EQ(groups(), want);
        EXPECT_EQ(eng.bpm, 100);
    }
}

}  // namespace
