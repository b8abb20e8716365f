// test_sound_edits.cpp — the pure edits of a pad's sound on small buffers,
// exact frame by frame: the slice a pad plays, normalise, the fades and their
// lengths, reverse with its mirrored points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engine.h"

namespace {

using Frames = std::vector<float>;

void expect_frames(const Frames& got, const Frames& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) EXPECT_FLOAT_EQ(got[i], want[i]) << what << " frame " << i;
}

}  // namespace

// The slice holds every frame the voice reads between its points: from the
// frame at or before start to the one after the end position, two at least.
TEST(SoundEdits, SliceIsTheFramesThePadPlays) {
    const struct {
        int len;
        float start, end;
        int s, e;
    } cases[] = {
        {11, 0.0f, 1.0f, 0, 11},   // the whole sound
        {9, 0.25f, 0.75f, 2, 7},   // positions 2 and 6 exactly
        {9, 0.3f, 0.55f, 2, 6},    // 2.4 .. 4.4: frame 2 and frame 5 both read
        {11, 0.5f, 0.5f, 5, 7},    // no length: still two frames
        {11, 1.0f, 1.0f, 9, 11},   // at the very end: the last two
        {2, 0.0f, 1.0f, 0, 2},
    };
    for (const auto& c : cases) {
        int s = -1, e = -1;
        edit_slice(c.len, c.start, c.end, &s, &e);
        EXPECT_EQ(s, c.s) << c.len << " " << c.start << ".." << c.end;
        EXPECT_EQ(e, c.e) << c.len << " " << c.start << ".." << c.end;
    }
}

TEST(SoundEdits, NormaliseBringsThePeakToJustUnderFullScale) {
    const struct {
        const char* what;
        Frames in;
        int ok;
        Frames out;
    } cases[] = {
        {"quiet", {0.0f, 0.25f, -0.5f}, 1, {0.0f, 0.25f * 2 * EDIT_PEAK, -EDIT_PEAK}},
        {"over full scale", {2.0f, -1.0f}, 1, {EDIT_PEAK, -EDIT_PEAK / 2}},
        {"negative peak", {0.1f, -0.2f}, 1, {EDIT_PEAK / 2, -EDIT_PEAK}},
        {"silent is refused, untouched", {0.0f, 0.0f, -0.0f}, 0, {0.0f, 0.0f, 0.0f}},
    };
    EXPECT_NEAR(20 * std::log10(EDIT_PEAK), -0.3, 1e-6);
    for (const auto& c : cases) {
        Frames d = c.in;
        EXPECT_EQ(edit_normalise(d.data(), static_cast<int>(d.size())), c.ok) << c.what;
        expect_frames(d, c.out, c.what);
    }
}

// Fades on a sound of ones, so each frame is the ramp's gain there; frames
// outside the ramp keep their value.
TEST(SoundEdits, FadesRampOverTheirFramesInsideTheSlice) {
    const float h = std::sin(static_cast<float>(M_PI) / 8);   // sin(1/4 of a quarter turn)
    const float m = std::sin(static_cast<float>(M_PI) / 4);
    const float q = std::sin(3 * static_cast<float>(M_PI) / 8);
    const struct {
        const char* what;
        int s, e, frames;
        bool out, power;
        Frames want;
    } cases[] = {
        {"linear in, whole", 0, 8, 4, false, false, {0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1}},
        {"linear out, whole", 0, 8, 4, true, false, {1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0}},
        {"linear in, slice", 2, 6, 2, false, false, {1, 1, 0, 0.5f, 1, 1, 1, 1}},
        {"linear out, slice", 2, 6, 2, true, false, {1, 1, 1, 1, 0.5f, 0, 1, 1}},
        {"equal power in", 0, 8, 4, false, true, {0, h, m, q, 1, 1, 1, 1}},
        {"equal power out", 0, 8, 4, true, true, {1, 1, 1, 1, q, m, h, 0}},
        {"longer than the slice", 2, 4, 9, false, false, {1, 1, 0, 0.5f, 1, 1, 1, 1}},
        {"no frames", 0, 8, 0, true, false, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        Frames d(8, 1.0f);
        edit_fade(d.data(), c.s, c.e, c.frames, c.out, c.power);
        expect_frames(d, c.want, c.what);
    }
}

TEST(SoundEdits, FadeLengthIsATenthOfTheSliceOrMilliseconds) {
    const struct {
        int ms, s, e, frames;
    } cases[] = {
        {0, 0, 44100, 4410},
        {0, 100, 200, 10},
        {0, 0, 9, 0},        // too short for a tenth: no fade
        {5, 0, 44100, 220},  // 5 ms at 44100 frames a second, whole frames
        {10, 0, 44100, 441},
        {500, 0, 44100, 22050},
        {500, 0, 1000, 1000},  // never past the slice
    };
    for (const auto& c : cases) EXPECT_EQ(edit_fade_frames(c.ms, c.s, c.e), c.frames) << c.ms << " " << c.e;
}

// Reversing the sound and mirroring its points plays the same part backwards:
// the frames at the new points are the old ones swapped.
TEST(SoundEdits, ReverseTurnsTheSoundAndMirrorsThePoints) {
    const struct {
        Frames in, out;
    } sounds[] = {
        {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
        {{7, -7}, {-7, 7}},
    };
    for (const auto& c : sounds) {
        Frames d = c.in;
        edit_reverse(d.data(), static_cast<int>(d.size()));
        expect_frames(d, c.out, "reverse");
    }
    const struct {
        float start, end, want_start, want_end;
    } points[] = {
        {0, 1, 0, 1},
        {0.25f, 0.5f, 0.5f, 0.75f},
        {0, 0.1f, 0.9f, 1},
    };
    for (const auto& c : points) {
        float s = c.start, e = c.end;
        edit_mirror(&s, &e);
        EXPECT_FLOAT_EQ(s, c.want_start) << c.start << ".." << c.end;
        EXPECT_FLOAT_EQ(e, c.want_end) << c.start << ".." << c.end;
    }
    // In a sound of 9 frames the slice 2..4 lands on 4..6 of the reversed one.
    int s, e;
    float a = 0.25f, b = 0.5f;
    edit_slice(9, a, b, &s, &e);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 5);
    edit_mirror(&a, &b);
    edit_slice(9, a, b, &s, &e);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(e, 7);
}

// Fading out is fading the reversed sound in, then turning it back.
TEST(SoundEdits, FadeOutIsTheMirrorOfFadeIn) {
    Frames x = {0.3f, -0.9f, 0.5f, 0.8f, -0.1f, 0.6f, -0.4f, 0.2f, 0.7f};
    for (bool power : {false, true}) {
        Frames out = x, in = x;
        edit_fade(out.data(), 1, 8, 5, true, power);
        edit_reverse(in.data(), 9);
        edit_fade(in.data(), 1, 8, 5, false, power);
        edit_reverse(in.data(), 9);
        expect_frames(out, in, power ? "equal power" : "linear");
    }
}
