// test_voices.cpp — pad voices start and stop at their points, fade only where a
// sound is cut, follow pitch and bend; keyed voices release in 60 ms.
#include <cmath>

#include "fixture.h"

namespace {

class Voices : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
    }
};

// Pad 0 holds a ramp, so the value heard tells the read position: data[i] = i / 1000.
void ramp_pad(int len = 1001) {
    set_pad(0, len, [](int i) { return i / 1000.0f; });
}

// The voices' own output (before effects), with the 0.7 mix scale taken off.
float heard(void) { return render_voices() / 0.7f; }

// Frames the voice sounds for, from fire to the frame it turns off.
int frames_sounding(int p) {
    int n = 0;
    while (voice[p].on && n < 1000000) {
        render_voices();
        if (voice[p].on) n++;
    }
    return n;
}

TEST_F(Voices, PlaysFromStartToEndPoint) {
    struct Case {
        float start, end;
        int reverse;
        double first_pos;
        int frames;
    } cases[] = {
        {0, 1, 0, 0, 1000},
        {0.25f, 0.75f, 0, 250, 500},
        {0, 1, 1, 999, 1000},      // one frame inside the end point
        {0.25f, 0.75f, 1, 749, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << (c.reverse ? " reverse" : ""));
        ramp_pad();
        eng.pads[0].start = c.start;
        eng.pads[0].end = c.end;
        eng.pads[0].reverse = c.reverse;
        fire(0);
        EXPECT_EQ(voice[0].pos, c.first_pos);
        EXPECT_EQ(eng.hit_age[0], 0);
        EXPECT_EQ(frames_sounding(0), c.frames);
    }
}

TEST_F(Voices, AttackIsKeptAtTheSampleEdgeAndFadedInsideIt) {
    ramp_pad();
    set_pad(0, 10000, [](int) { return 1.0f; });
    fire(0);
    EXPECT_FLOAT_EQ(heard(), 1.0f);  // start 0: full level from the first frame

    eng.pads[0].start = 0.25f;
    fire(0);
    for (int k = 0; k < 132; k++) ASSERT_NEAR(heard(), k / 132.0, 1e-5) << k;
    EXPECT_FLOAT_EQ(heard(), 1.0f);

    // Reverse with end 1 starts at the edge: no fade in; with end 0.5 it fades.
    eng.pads[0].start = 0;
    eng.pads[0].reverse = 1;
    fire(0);
    EXPECT_FLOAT_EQ(heard(), 1.0f);
    eng.pads[0].end = 0.5f;
    fire(0);
    EXPECT_NEAR(heard(), 1 / 132.0, 1e-5);
}

TEST_F(Voices, EveryVoiceFadesOutOverItsLast132Frames) {
    for (int reverse : {0, 1}) {
        set_pad(0, 5000, [](int) { return 1.0f; });
        eng.pads[0].reverse = reverse;
        fire(0);
        std::vector<float> out;
        while (voice[0].on) out.push_back(heard());
        out.pop_back();  // the frame in which it turned off adds nothing
        ASSERT_GE(out.size(), 200u);
        size_t n = out.size();
        // Forward the last frame heard is one before the end point; in reverse it is
        // the start point itself, where the fade reaches zero.
        for (size_t k = 0; k < 132; k++)
            EXPECT_NEAR(out[n - 1 - k], (k + (reverse ? 0 : 1)) / 132.0, 1e-4) << "reverse " << reverse << " frame -" << k;
        EXPECT_FLOAT_EQ(out[n - 140], 1.0f);
    }
}

TEST_F(Voices, PitchAndBendSetTheRateAndFadesStay132OutputFrames) {
    struct Case {
        int pitch;
        float bend;
        double rate;
    } cases[] = {{0, 1, 1}, {12, 1, 2}, {-12, 1, 0.5}, {24, 2, 8}, {7, 1, 1.4983070768766815}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " bend " << c.bend);
        set_pad(0, 200000, [](int) { return 1.0f; });
        eng.pads[0].pitch = c.pitch;
        eng.pads[0].start = 0.5f;
        eng.bend = c.bend;
        fire(0);
        double from = voice[0].pos;
        render_voices();
        EXPECT_NEAR(voice[0].pos - from, c.rate, 1e-9);
        // The head fade reaches full level after 132 output frames whatever the rate.
        for (int k = 1; k < 132; k++) render_voices();
        EXPECT_NEAR(heard(), 1.0f, 1e-4);
    }
}

TEST_F(Voices, ReFiringRestartsTheOneVoiceOfAPad) {
    ramp_pad();
    fire(0);
    for (int k = 0; k < 100; k++) render_voices();
    EXPECT_EQ(voice[0].pos, 100);
    fire(0);
    EXPECT_EQ(voice[0].pos, 0);
    EXPECT_FLOAT_EQ(heard(), 0.0f);
}

TEST_F(Voices, PadsWithoutTwoFramesNeverStart) {
    set_pad(3, 1, [](int) { return 1.0f; });
    fire(3);
    EXPECT_FALSE(voice[3].on);
    EXPECT_EQ(eng.hit_age[3], 999);
    fire(4);  // no data at all
    EXPECT_FALSE(voice[4].on);
    set_pad(3, 2, [](int) { return 1.0f; });
    fire(3);
    EXPECT_TRUE(voice[3].on);
}

TEST_F(Voices, ThePreviewVoicePlaysThePreviewPad) {
    std::free(preview.data);
    preview = Pad{};
    preview.data = static_cast<float*>(std::malloc(sizeof(float) * 1000));
    for (int i = 0; i < 1000; i++) preview.data[i] = 0.5f;
    preview.len = 1000;
    preview.end = 1;
    preview.vol = 1;
    voice[16] = PadVoice{0, 1, 0, 0, 0};
    EXPECT_FLOAT_EQ(heard(), 0.5f);
}

TEST_F(Voices, KeyedVoicesReleaseIn2646FramesAndStopAtTheEndPoint) {
    set_pad(2, 100000, [](int) { return 1.0f; });
    kv[0] = KeyVoice{0, 1.0, 1.0f, 1.0f, 1, 0, 60, 2, 1, 0};
    EXPECT_FLOAT_EQ(heard(), 1.0f);
    kv[0].released = 1;
    int frames = 0;
    float prev = 2;
    while (kv[0].active) {
        float x = heard();
        EXPECT_LT(x, prev);
        prev = x;
        frames++;
    }
    EXPECT_EQ(frames, 2646);

    // The end point is followed every frame, and bend moves the read head.
    kv[1] = KeyVoice{0, 1.0, 1.0f, 0.5f, 1, 0, 64, 2, 2, 0};
    eng.pads[2].end = 0.001f;  // b = 99.999
    eng.bend = 2;
    int n = 0;
    while (kv[1].active)
        if (heard() != 0) n++;
    EXPECT_EQ(n, 50);  // positions 0, 2, ... 98 sound
}

float input_value(void) { return 0.25f; }

TEST_F(Voices, Fm1InputIsMixedAtItsLevel) {
    EXPECT_FLOAT_EQ(render_voices(), 0.0f);
    engine_input = input_value;
    eng.in_gain = 2;
    EXPECT_FLOAT_EQ(render_voices(), 0.7f * 0.5f);
    set_pad(0, 1000, [](int) { return 0.5f; });
    fire(0);
    EXPECT_FLOAT_EQ(render_voices(), 0.7f * 1.0f);
}

}  // namespace
