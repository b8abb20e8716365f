// test_fx.cpp — the performance effects: finite and bounded whatever the stick
// does, dry where the centre rule says so, and the figures each effect is built on.
#include <cmath>
#include <cstring>

#include "engine/fx/fx.h"
#include "fixture.h"

namespace {

class Fx : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        eng.bpm = 120;  // E = 22050 frames
    }
};

void select(int fx, float x, float y) {
    eng.fx = fx;
    eng.fx_x = x;
    eng.fx_y = y;
}

// Runs the effect stage over `in`.
std::vector<float> run(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); i++) out[i] = fx_process(in[i]);
    return out;
}

std::vector<float> sine(double hz, long frames, float level = 1.0f) {
    std::vector<float> s(frames);
    for (long i = 0; i < frames; i++) s[i] = level * static_cast<float>(std::sin(2 * M_PI * hz * i / RATE));
    return s;
}

std::vector<float> impulse(long frames, long at = 0, float level = 1.0f) {
    std::vector<float> s(frames, 0.0f);
    s[at] = level;
    return s;
}

// The demonstration beat as the voices give it to the effect stage: kick,
// snare and hat of the built-in kit on their steps at 92 BPM, scaled by 0.7.
std::vector<float> demo_beat(long frames) {
    const char* rows[3] = {"x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.xx"};
    std::vector<float> s(frames, 0.0f);
    double step = 2646000.0 / 92 / 4;
    for (int n = 0; n * step < frames; n++)
        for (int t = 0; t < 3; t++) {
            if (rows[t][n % 16] != 'x') continue;
            const Pad& pad = eng.pads[t];
            long at = static_cast<long>(std::ceil(n * step));
            for (long i = 0; i < pad.len && at + i < frames; i++) s[at + i] += 0.7f * pad.data[i];
        }
    return s;
}

// What the shared oscillator, filter and delay line and the phaser's memory
// make of an impulse: each effect below reads one of them, so the answer
// differs whenever any of them moved.
std::vector<float> probe(void) {
    std::vector<float> out;
    for (int fx : {4, 2, 5, 9, 11}) {
        select(fx, 0.9f, 0.6f);
        std::vector<float> part = run(impulse(600, 0, 0.5f));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

float peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < s.size() && i < to; i++) p = std::fmax(p, std::fabs(s[i]));
    return p;
}

bool all_finite(const std::vector<float>& s) {
    for (float v : s)
        if (!std::isfinite(v)) return false;
    return true;
}

TEST_F(Fx, TheTableNamesEveryEffectAndItsControls) {
    EXPECT_STREQ(fx_name(0), "NO FX");
    EXPECT_STREQ(fx_name(5), "DELAY");
    EXPECT_STREQ(fx_name(21), "PITCH SHIFT");
    EXPECT_STREQ(fx_knob(1, 0), "LP < > HP");
    EXPECT_STREQ(fx_knob(15, 1), "1/4 - 1/8");
    EXPECT_STREQ(fx_knob(16, 0), "LOW < > HIGH");
    EXPECT_STREQ(fx_knob(0, 1), "");
    EXPECT_STREQ(fx_help(16, 0), "KILL LOW < > HIGH");
    for (int i = 1; i < N_FX; i++) {
        EXPECT_GT(std::strlen(fx_name(i)), 0u) << i;
        EXPECT_GT(std::strlen(fx_knob(i, 0)), 0u) << i;
        EXPECT_GT(std::strlen(fx_knob(i, 1)), 0u) << i;
        EXPECT_GT(std::strlen(fx_help(i, 0)), 0u) << i;
        EXPECT_GT(std::strlen(fx_help(i, 1)), 0u) << i;
    }
}

// Every effect, at the corners, edges and centre of the stick, on a beat and on
// a full-scale sine: never NaN or infinite, bounded, and silent again once its
// tails have died. VINYL adds crackle and hiss by design whenever it is pushed.
TEST_F(Fx, EveryEffectStaysFiniteBoundedAndFallsSilent) {
    const float xs[] = {0.0f, 0.5f, 1.0f, 0.54f};
    const float ys[] = {0.0f, 0.5f, 1.0f};
    eng.bpm = 240;  // the longest echo is a beat: keeps the tails short
    std::vector<float> beat = demo_beat(2 * RATE);
    std::vector<float> tone = sine(440, RATE);
    for (int fx = 1; fx < N_FX; fx++)
        for (float x : xs)
            for (float y : ys) {
                SCOPED_TRACE(testing::Message() << fx_name(fx) << " x " << x << " y " << y);
                fx_reset();
                select(fx, x, y);
                std::vector<float> out = run(beat);
                ASSERT_TRUE(all_finite(out));
                ASSERT_LT(peak(out), 20.0f);
                out = run(tone);
                ASSERT_TRUE(all_finite(out));
                ASSERT_LT(peak(out), 20.0f);
                // DELAY's echoes fade by 0.85 a beat at full send; the rest are
                // gone within seconds (the 65 Hz resonator rings longest).
                std::vector<float> tail = run(std::vector<float>((fx == 5 ? 20 : 5) * RATE, 0.0f));
                ASSERT_TRUE(all_finite(tail));
                float rest = peak(tail, tail.size() - RATE / 2);
                if (fx == 14 && !fx_centre(2 * x - 1))
                    EXPECT_LT(rest, 0.62f);  // crackle and hiss only
                else
                    EXPECT_LT(rest, 1e-4f);
            }
}

TEST_F(Fx, DryInTheCentreSampleForSample) {
    std::vector<float> in = demo_beat(RATE);
    fx_reset();
    const std::vector<float> fresh = probe();
    for (int fx : {0, 1, 2, 3, 9, 11, 14, 17, 18}) {
        for (float x : {0.5f, 0.47f, 0.53f}) {
            SCOPED_TRACE(testing::Message() << fx_name(fx) << " x " << x);
            fx_reset();
            select(fx, x, 0.9f);
            std::vector<float> out = run(in);
            ASSERT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
            // Dry means untouched: no phase, filter or feedback moved, so what
            // comes after sounds as it would straight after a reset.
            EXPECT_EQ(probe(), fresh);
        }
    }
    // Any effect number outside 1..N_FX-1 passes the input through too.
    for (int fx : {-3, N_FX, 1000}) {
        select(fx, 1.0f, 1.0f);
        EXPECT_EQ(fx_process(0.25f), 0.25f);
    }
}

TEST_F(Fx, TheCentreZoneIsStrict) {
    EXPECT_FALSE(fx_centre(0.08f));
    EXPECT_FALSE(fx_centre(-0.08f));
    EXPECT_TRUE(fx_centre(0.0799f));
    EXPECT_TRUE(fx_centre(-0.0799f));
    FxControls c = fx_controls(0.54f, 0.5f, 120);
    EXPECT_FALSE(c.centre);
    EXPECT_NEAR(c.a, 0.08f, 1e-6);
    // Just outside, a dry-centre effect works: DJ FILTER as a high-pass blocks DC.
    fx_reset();
    select(1, 0.54f, 0.0f);
    std::vector<float> out = run(std::vector<float>(RATE, 0.5f));
    EXPECT_LT(std::fabs(out.back()), 0.01f);
}

TEST_F(Fx, HandEditedControlsCannotPoisonTheOutput) {
    const float bad[] = {NAN, INFINITY, -INFINITY, -3.0f, 7.5f};
    for (int fx = 1; fx < N_FX; fx++)
        for (float v : bad) {
            SCOPED_TRACE(testing::Message() << fx_name(fx) << " " << v);
            fx_reset();
            select(fx, v, v);
            ASSERT_TRUE(all_finite(run(sine(300, 4000))));
        }
    FxControls c = fx_controls(NAN, NAN, 0);
    EXPECT_TRUE(c.centre);
    EXPECT_EQ(c.y, 0.5f);
    EXPECT_TRUE(std::isfinite(c.beat));
}

// Steady-state gain of the effect for a sine at `hz`.
float gain_at(int fx, float x, float y, double hz) {
    fx_reset();
    select(fx, x, y);
    std::vector<float> out = run(sine(hz, RATE));
    return peak(out, RATE / 2);
}

TEST_F(Fx, DjFilterCutoffsAtItsEdges) {
    EXPECT_NEAR(fx_cutoff(0), 30.0f, 1e-3);
    EXPECT_NEAR(fx_cutoff(1), 9000.0f, 0.1);
    EXPECT_NEAR(fx_cutoff(0.92f), 5703, 2);   // just left of the centre zone
    EXPECT_NEAR(fx_cutoff(0.064f), 43.0, 0.5);  // just right of it
    // Far left: a 30 Hz low-pass; the centre edge passes 1 kHz.
    EXPECT_LT(gain_at(1, 0.0f, 0.0f, 1000), 0.01f);
    EXPECT_GT(gain_at(1, 0.0f, 0.0f, 5), 0.8f);
    EXPECT_GT(gain_at(1, 0.46f - 0.0001f, 0.0f, 1000), 0.9f);
    // Right: a high-pass from about 43 Hz to about 2.9 kHz.
    EXPECT_GT(gain_at(1, 0.54f, 0.0f, 1000), 0.9f);
    EXPECT_LT(gain_at(1, 1.0f, 0.0f, 100), 0.02f);
    EXPECT_GT(gain_at(1, 1.0f, 0.0f, 8000), 0.8f);
}

TEST_F(Fx, DelayRepeatsOnTheBeatAndFadesAfterLettingGo) {
    for (auto [y, spacing] : {std::pair<float, long>{0.0f, 5512}, {1.0f, 22050}}) {
        SCOPED_TRACE(spacing);
        fx_reset();
        select(5, 1.0f, y);
        std::vector<float> out = run(impulse(4 * spacing + 10));
        EXPECT_EQ(out[0], 1.0f);
        float echo = 0.7f;  // each repeat 0.85 of the one before at full send
        for (int k = 1; k <= 4; k++) {
            EXPECT_NEAR(out[k * spacing], echo, 1e-6) << "repeat " << k;
            EXPECT_EQ(out[k * spacing - 1], 0.0f);
            EXPECT_EQ(out[k * spacing + 1], 0.0f);
            echo *= 0.85f;
        }
    }
    // Let go after the impulse: the line keeps repeating at 0.35 a time.
    fx_reset();
    select(5, 1.0f, 0.0f);
    fx_process(1.0f);
    eng.fx_x = 0.5f;
    std::vector<float> out = run(std::vector<float>(4 * 5512, 0.0f));
    EXPECT_NEAR(out[5511], 0.7f, 1e-6);
    EXPECT_NEAR(out[2 * 5512 - 1], 0.7f * 0.35f, 1e-6);
    EXPECT_NEAR(out[3 * 5512 - 1], 0.7f * 0.35f * 0.35f, 1e-6);
}

TEST_F(Fx, StutterLoopLengthsAndItsSilentFirstFrame) {
    struct Case {
        float x;
        int len;
    } cases[] = {{0.55f, 22050}, {1.0f, 2756}, {0.0f, 2756}};
    std::vector<float> ramp(30000);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = 0.1f + i * 1e-5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        fx_reset();
        // STUTTER at rest leaves the line alone; TAPE fills it with the ramp.
        select(8, 0.5f, 0.5f);
        run(ramp);
        select(6, c.x, 1.0f);  // mix 1: only the loop is heard
        std::vector<float> out = run(ramp);
        EXPECT_EQ(out[0], 0.0f);  // a new loop starts faded out
        // The loop repeats itself, fades included.
        for (int k = 0; k < c.len && c.len + k < 30000; k += 97) EXPECT_EQ(out[k], out[c.len + k]) << k;
        EXPECT_EQ(out[c.len], 0.0f);
        EXPECT_GT(out[100], 0.0f);
    }
    // Back below 0.08 the input passes and the loop is forgotten: back out
    // at the same length, a new loop starts, faded out.
    eng.fx_x = 0.5f;
    EXPECT_EQ(fx_process(0.3f), 0.3f);
    eng.fx_x = 0.0f;
    EXPECT_EQ(fx_process(0.3f), 0.0f);
}

TEST_F(Fx, CrushQuantisesTo256LevelsInTheCentre) {
    select(7, 0.5f, 0.5f);
    EXPECT_EQ(fx_process(0.3f), 0.30078125f);  // 77 / 256
    // Full throw at Y = 0 holds each sample for 31 frames.
    fx_reset();
    select(7, 1.0f, 0.0f);
    std::vector<float> out = run(sine(50, 200));
    int changes = 0;
    for (size_t i = 1; i < out.size(); i++) changes += out[i] != out[i - 1];
    EXPECT_EQ(changes, 6);  // new samples at frames 30, 61, ... 185
    // Y = 1, A = 1: two levels.
    fx_reset();
    select(7, 1.0f, 1.0f);
    for (float v : run(sine(50, 2000))) EXPECT_EQ(v * 2, std::round(v * 2)) << v;
}

TEST_F(Fx, TapeInTheCentreIsAnExact300FrameDelay) {
    std::vector<float> in = demo_beat(4000);
    select(8, 0.5f, 1.0f);
    std::vector<float> out = run(in);
    for (int i = 0; i < 300; i++) EXPECT_EQ(out[i], 0.0f);
    for (int i = 300; i < 4000; i++) ASSERT_EQ(out[i], in[i - 300]) << i;
}

TEST_F(Fx, FlangerWithoutFeedbackAddsTheInputFromUpTo320FramesBefore) {
    select(10, 1.0f, 0.0f);
    std::vector<float> out = run(impulse(2000));
    float echo = 0;
    long at = -1;
    for (long i = 1; i < 2000; i++)
        if (out[i] != 0) {
            echo += out[i];
            if (at < 0) at = i;
        }
    EXPECT_GE(at, 20);
    EXPECT_LE(at, 320);
    EXPECT_NEAR(echo, 1.0f, 0.01);  // the interpolated tap spreads one copy over two frames
}

TEST_F(Fx, GateOpensAndClosesEachHalfBeatWithAOnePercentGlide) {
    select(12, 1.0f, 0.0f);
    std::vector<float> out = run(std::vector<float>(2 * 22050, 1.0f));
    long first_closed = -1;
    for (long i = 0; i < 22050; i++)
        if (out[i] < 1.0f) {
            first_closed = i;
            break;
        }
    EXPECT_NEAR(first_closed, 11024, 1);
    // Falling towards 0 by 1 % of the distance a frame...
    for (long i = first_closed + 1; i < first_closed + 500; i++) ASSERT_NEAR(out[i], 0.99f * out[i - 1], 1e-6) << i;
    EXPECT_LT(out[22040], 1e-6f);
    // ...and rising back towards 1 the same way in the next beat's open half.
    for (long i = 22052; i < 22550; i++) ASSERT_NEAR(1 - out[i], 0.99f * (1 - out[i - 1]), 1e-6) << i;
}

// At full throw the output is the reversed segment alone; with a rising input
// it is silent only where a segment starts (its fade-in begins at 0), and all
// through the first segment, which plays the empty line.
std::vector<long> reverse_starts(const std::vector<float>& out) {
    std::vector<long> starts;
    for (size_t i = 1; i < out.size(); i++)
        if (out[i] == 0 && out[i - 1] != 0) starts.push_back(static_cast<long>(i));
    return starts;
}

TEST_F(Fx, ReverseSegmentsAreCappedAndPlayBackwards) {
    std::vector<float> ramp(3 * 44100 + 10);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = 0.1f + i / 1000000.0f;
    select(13, 1.0f, 1.0f);
    std::vector<long> starts = reverse_starts(run(ramp));
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], 44099);  // 2 beats would be 44100

    fx_reset();
    select(13, 1.0f, 0.0f);
    ramp.resize(4 * 5512 + 10);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = i / 100000.0f;
    std::vector<float> out = run(ramp);
    starts = reverse_starts(out);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], 2 * 5512);
    EXPECT_EQ(starts[1] - starts[0], 5512);
    // Inside a segment (away from its fades) each frame reads one frame further back.
    long seg = static_cast<long>(starts[1]);
    for (long i = seg + 300; i < seg + 5000; i++) ASSERT_NEAR(out[i] - out[i + 1], 1 / 100000.0f, 1e-6) << i;
}

TEST_F(Fx, PumpDucksToFivePercentAndRecoversIn13230Frames) {
    select(15, 1.0f, 0.0f);
    std::vector<float> out = run(std::vector<float>(2 * 22050, 1.0f));
    EXPECT_NEAR(out[0], 0.05f, 1e-4);
    long full = -1;
    for (long i = 0; i < 22050; i++)
        if (out[i] == 1.0f) {
            full = i;
            break;
        }
    EXPECT_NEAR(full, 13229, 1);  // 0.6 of a beat
    EXPECT_NEAR(out[22050], 0.05f, 1e-4);  // the next beat ducks again
    for (long i = 1; i < 13000; i++) ASSERT_GE(out[i], out[i - 1]) << i;

    fx_reset();
    select(15, 1.0f, 1.0f);  // two ducks a beat
    out = run(std::vector<float>(22050, 1.0f));
    EXPECT_NEAR(out[11025], 0.05f, 1e-4);
}

TEST_F(Fx, IsolatorInTheCentreWithMidAtHalfIsTheInput) {
    std::vector<float> in = demo_beat(RATE);
    select(16, 0.5f, 0.5f);
    std::vector<float> out = run(in);
    for (size_t i = 0; i < in.size(); i++) ASSERT_NEAR(out[i], in[i], 1e-6) << i;
    // Y = 0 takes the mids away: a 1 kHz tone loses most of its level.
    EXPECT_LT(gain_at(16, 0.5f, 0.0f, 1000), 0.6f);
    EXPECT_GT(gain_at(16, 0.5f, 1.0f, 1000), 1.5f);
}

TEST_F(Fx, RadioAndDriveReplaceTheInput) {
    // RADIO at full throw: only the band is left.
    EXPECT_LT(gain_at(17, 1.0f, 0.0f, 20), 0.1f);
    EXPECT_GT(gain_at(17, 1.0f, 0.0f, 1500), 1.0f);
    EXPECT_LT(gain_at(17, 1.0f, 0.0f, 12000), 0.2f);
    // DRIVE with a small push already darkens a high tone (no dry path).
    EXPECT_LT(gain_at(18, 0.55f, 0.0f, 8000), 0.1f);
}

// Near the centre the radio's band filter sits at its top cutoff with a damping
// that would run away: it must hold, not turn to NaN.
TEST_F(Fx, RadioNearTheCentreStaysStable) {
    for (float x : {0.54f, 0.541f, 0.5425f, 0.46f - 0.0001f}) {
        fx_reset();
        select(17, x, 0.0f);
        std::vector<float> out = run(sine(3000, 10 * RATE, 0.5f));
        ASSERT_TRUE(all_finite(out)) << x;
        // LOWPASS on silence lets out what the shared filter holds.
        select(2, 0.6f, 0.0f);
        EXPECT_LT(peak(run(std::vector<float>(64, 0.0f))), 10.0f) << x;
    }
}

TEST_F(Fx, ResonatorRingsAt65HzWithY0) {
    select(20, 1.0f, 0.0f);
    std::vector<float> out = run(impulse(1500));
    // The first ring comes 44100 / 65.4 = 674.3 frames later, spread over two frames.
    for (long i = 1; i < 674; i++) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NEAR(out[674], 0.6f * 0.5f * 0.69f, 0.005);
    EXPECT_NEAR(out[675], 0.6f * 0.5f * 0.31f, 0.005);
    EXPECT_EQ(out[676], 0.0f);
}

// The power of `hz` in `s` (one bin of a DFT).
double power_at(const std::vector<float>& s, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < s.size(); i++) {
        re += s[i] * std::cos(2 * M_PI * hz * i / RATE);
        im += s[i] * std::sin(2 * M_PI * hz * i / RATE);
    }
    return re * re + im * im;
}

// At full throw only the shifted copy is heard: a 440 Hz tone comes out at the
// interval Y picks, with next to nothing left at 440 Hz. Upwards the window
// phase falls, wrapping below 0 hundreds of times a second.
TEST_F(Fx, PitchShiftMovesAToneByTheInterval) {
    struct Case {
        float y;
        double ratio;
    } cases[] = {{1.0f, 2.0}, {0.0f, 0.5}, {0.5f, 0.7491535384383408}, {0.6f, 1.3348398541700344}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        fx_reset();
        select(21, 1.0f, c.y);
        std::vector<float> out = run(sine(440, RATE, 0.5f));
        out.erase(out.begin(), out.begin() + 2646);  // the window's first pass reads the empty line
        ASSERT_TRUE(all_finite(out));
        double shifted = power_at(out, 440 * c.ratio);
        EXPECT_GT(shifted, 20 * power_at(out, 440));
        for (double off : {-3.0, -1.0, 1.0, 3.0})  // neither a semitone nor a minor third off
            EXPECT_GT(shifted, 5 * power_at(out, 440 * c.ratio * std::pow(2.0, off / 12))) << off;
    }
}

TEST_F(Fx, EffectsShareOneOscillatorAndOneDelayLine) {
    // TAPE's wow carries on from where WOBBLE left the oscillator, a quarter
    // of WOBBLE's 4-beat cycle on: not from where TAPE would start on its own.
    std::vector<float> tone = sine(300, 4000, 0.5f);
    select(8, 1.0f, 0.0f);
    std::vector<float> straight = run(tone);
    fx_reset();
    select(4, 1.0f, 0.0f);
    run(std::vector<float>(22050, 0.0f));
    select(8, 1.0f, 0.0f);
    EXPECT_NE(run(tone), straight);

    // An echo written by DELAY is still in the line after another effect ran.
    fx_reset();
    select(5, 1.0f, 0.0f);
    fx_process(1.0f);
    run(std::vector<float>(99, 0.0f));
    eng.fx = 2;  // LOWPASS does not touch the line
    run(std::vector<float>(3000, 0.0f));
    eng.fx = 5;
    std::vector<float> out = run(std::vector<float>(5512, 0.0f));
    EXPECT_NEAR(out[5512 - 100], 0.7f, 1e-6);
}

TEST_F(Fx, EndToEndTheDelayEchoesTheBeatThroughTheMixer) {
    blank_project();
    set_pad(0, 200, [](int i) { return i == 0 ? 0.5f : 0.0f; });
    eng.work.grid[0][0] = 1;
    select(5, 1.0f, 0.0f);
    engine_toggle_play();
    std::vector<int16_t> s = render(20000);
    int16_t dry = s[0];
    EXPECT_GT(dry, 0);
    EXPECT_GT(s[2 * 5512], 0);  // a quarter beat later, 0.7 of it
    EXPECT_LT(s[2 * 5512], dry);
    EXPECT_EQ(s[2 * 5511], 0);
}

}  // namespace
