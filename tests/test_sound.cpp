// test_sound.cpp — a pad's sound as heard: the envelope's level on its frames,
// the filter's magnitude against the analogue prototype and its stability at
// full resonance, the LFO's period to the frame at three tempos, a step's locks
// on its own hit and ratchets only, live locks recorded from a changed sound,
// and the same output whatever the buffers and whichever voices play beside.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "fixture.h"

namespace {

class Sound : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        blank_project();
    }
};

PadSound make(int attack, int hold, int decay, int filter = FILTER_OFF, int cutoff = 127, int reso = 0, int env = 0,
              int lfo = LFO_OFF, int rate = LFO_RATE_START, int to = LFO_TO_CUTOFF, int depth = 0,
              int sync = LFO_HIT) {
    PadSound s{};
    EXPECT_TRUE(sound_make(&s, attack, hold, decay, filter, cutoff, reso, env, lfo, rate, to, depth, sync));
    return s;
}

// The voices' sum (before the effect stage's 0.7 and the master) for `frames`
// frames in stretches of `block`, at most a stretch's MIX_STRETCH frames (the
// mixer's own buffers hold no more; engine_mix splits longer buffers).
std::vector<float> voices(int frames, int block = MIX_STRETCH) {
    std::vector<float> out(static_cast<size_t>(frames));
    if (block < 1 || block > MIX_STRETCH) {
        ADD_FAILURE() << "a stretch of " << block << " frames";
        return out;
    }
    for (int at = 0; at < frames; at += block) render_voices(out.data() + at, std::min(block, frames - at));
    for (float& x : out) x /= 0.7f;
    return out;
}

double db(double ratio) { return 20 * std::log10(ratio); }

// A steady level of 0.5 on pad 0: the output is the envelope's level over two.
TEST_F(Sound, TheEnvelopeRisesHoldsAndFalls60DbOnItsFrames) {
    const struct {
        int attack, hold, decay;  // ms
    } cases[] = {{10, 0, 100}, {0, 50, 5}, {3, 20, 300}, {1000, 7, 2000}, {0, 0, 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attack << " " << c.hold << " " << c.decay);
        set_pad(0, 12 * RATE, [](int) { return 0.5f; });
        eng.pads[0].sound = make(c.attack, c.hold, c.decay);
        long a = std::lround(c.attack * 44.1), h = std::lround(c.hold * 44.1), d = std::lround(c.decay * 44.1);
        fire(0);
        std::vector<float> v = voices(static_cast<int>(a + h + d + 100), 97);
        auto level = [&](long f) { return v[static_cast<size_t>(f)] / 0.5f; };
        if (a > 0) {
            EXPECT_EQ(level(0), 0.0f);
            EXPECT_NEAR(level(a / 2), static_cast<double>(a / 2) / a, 1e-5);
            EXPECT_LT(level(a - 1), 1.0f);
        }
        EXPECT_NEAR(level(a), 1.0, 1e-6);  // full on frame round(A x 44.1)
        EXPECT_NEAR(level(a + h), 1.0, 1e-6);
        EXPECT_NEAR(db(level(a + h + d / 2)), -60.0 * (d / 2) / d, 0.01);
        EXPECT_NEAR(db(level(a + h + d - 1)), -60.0 * (d - 1) / d, 0.01);  // -60 dB as the decay ends ...
        for (long f = a + h + d; f < a + h + d + 100; f++) ASSERT_EQ(level(f), 0.0f) << f;  // ... then silence
        EXPECT_FALSE(voice[0].on);
    }
}

TEST_F(Sound, AnEndlessHoldPlaysTheWholeSampleAtFullLevel) {
    set_pad(0, RATE, [](int) { return 0.5f; });
    eng.pads[0].sound = make(5, SOUND_HOLD_ENDLESS, 5, FILTER_OFF);
    fire(0);
    std::vector<float> v = voices(RATE - 200);
    EXPECT_NEAR(v[RATE / 2], 0.5f, 1e-6);
    EXPECT_TRUE(voice[0].on);
}

// The analogue prototypes: 1, s^2 and s/Q over s^2 + s/Q + 1, at f / fc.
double prototype(int filter, double f, double fc, double q) {
    std::complex<double> s(0, f / fc);
    std::complex<double> n = filter == FILTER_LP ? 1.0 : filter == FILTER_HP ? s * s : s / q;
    return std::abs(n / (s * s + s / q + 1.0));
}

double rms(const std::vector<float>& v, size_t from) {
    double sum = 0;
    for (size_t i = from; i < v.size(); i++) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// Sines at the cutoff and an octave either side, through each filter at
// corners up to 5 kHz: the steady level within 0.5 dB of the prototype's. The
// Q runs evenly in octaves from 0.7071 (RESO 0) to 40 (RESO 100).
TEST_F(Sound, TheFilterFollowsTheAnaloguePrototypeAtTheCutoffAndAnOctaveEitherSide) {
    const int filters[] = {FILTER_LP, FILTER_HP, FILTER_BP};
    const int cutoffs[] = {40, 70, 90, 101};  // 85 Hz .. 4.9 kHz
    const int resos[] = {0, 50};
    for (int filter : filters)
        for (int c : cutoffs)
            for (int reso : resos) {
                double fc = 20 * std::pow(1000.0, c / 127.0);
                double q = 0.70710678 * std::pow(40 / 0.70710678, reso / 100.0);
                for (double f : {fc / 2, fc, 2 * fc}) {
                    SCOPED_TRACE(testing::Message() << filter << " C " << c << " reso " << reso << " f " << f);
                    set_pad(0, RATE, [f](int i) { return 0.25f * static_cast<float>(std::sin(2 * PI * f * i / RATE)); });
                    eng.pads[0].sound = make(0, SOUND_HOLD_ENDLESS, 300, filter, c, reso);
                    fire(0);
                    std::vector<float> v = voices(RATE / 2);
                    double heard = rms(v, RATE / 4) / (0.25 / std::sqrt(2.0));
                    EXPECT_NEAR(db(heard), db(prototype(filter, f, fc, q)), 0.5);
                }
            }
}

// Full resonance at every corner, hit with clicks and noise and swept by the
// envelope and the LFO at its fastest: finite and bounded throughout.
TEST_F(Sound, FullResonanceStaysStableAtEveryCutoff) {
    uint32_t x = 1;
    set_pad(0, RATE, [&x](int i) {
        x = x * 1664525u + 1013904223u;
        return i % 4410 == 0 ? 1.0f : 0.2f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    });
    for (int filter : {FILTER_LP, FILTER_HP, FILTER_BP})
        for (int c = 0; c <= SOUND_CUTOFF_MAX; c += 9)
            for (int moving : {0, 1}) {
                SCOPED_TRACE(testing::Message() << filter << " C " << c << " moving " << moving);
                eng.bpm = 240;
                eng.pads[0].sound = moving ? make(20, 100, 500, filter, c, 100, 100, LFO_SQUARE, LFO_RATE_MIN,
                                                  LFO_TO_CUTOFF, 100)
                                           : make(0, SOUND_HOLD_ENDLESS, 300, filter, c, 100);
                fire(0);
                std::vector<float> v = voices(RATE - 200);
                float most = 0;
                for (float y : v) {
                    ASSERT_TRUE(std::isfinite(y));
                    most = std::max(most, std::fabs(y));
                }
                EXPECT_LT(most, 50.0f);
            }
}

// A square on the volume at full depth: full for the first half of each cycle,
// silent for the second. Its edges, found where the level crosses half, come
// exactly one period apart, a period being its share of the beat in frames.
TEST_F(Sound, TheLfoPeriodIsItsShareOfTheBeatToTheFrame) {
    const struct {
        double bpm;
        int rate;      // 96ths of a step
        long period;   // frames
    } cases[] = {{90, 96, 7350}, {120, 384, 22050}, {147, 96, 4500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpm);
        eng.bpm = c.bpm;
        set_pad(0, 4 * RATE, [](int) { return 0.5f; });
        eng.pads[0].sound = make(0, SOUND_HOLD_ENDLESS, 300, FILTER_OFF, 127, 0, 0, LFO_SQUARE, c.rate,
                                 LFO_TO_VOLUME, 100);
        fire(0);
        std::vector<float> v = voices(static_cast<int>(3 * c.period + 100), 7);
        std::vector<long> falls, rises;
        for (size_t i = 1; i < v.size(); i++) {
            if (v[i - 1] >= 0.25f && v[i] < 0.25f) falls.push_back(static_cast<long>(i));
            if (v[i - 1] < 0.25f && v[i] >= 0.25f) rises.push_back(static_cast<long>(i));
        }
        ASSERT_EQ(falls.size(), 3u);
        ASSERT_GE(rises.size(), 2u);
        EXPECT_NEAR(falls[0], c.period / 2, 4);  // eased over a few frames, no more
        for (size_t k = 1; k < falls.size(); k++) EXPECT_EQ(falls[k] - falls[k - 1], c.period);
        for (size_t k = 0; k < 2; k++) EXPECT_EQ(rises[k] - falls[k], c.period / 2);
    }
}

// Pad 0 plays on steps 0..3 at 120 BPM; step 1 locks a dark corner and a short
// decay and has two ratchets. Its hits sound as the pad does with those values
// for its own, and the steps either side as the pad's own sound.
TEST_F(Sound, ALockHoldsForItsStepsHitsOnly) {
    set_pad(0, RATE, [](int i) { return 0.3f * static_cast<float>(std::sin(2 * PI * 1500.0 * i / RATE)); });
    PadSound own = make(0, 10, 300, FILTER_LP, 120, 40);
    PadSound locked = make(0, 10, 60, FILTER_LP, 50, 40);
    eng.bpm = 120;
    for (int s = 0; s < 4; s++) eng.work.grid[0][s] = 1;
    StepDetail& d = eng.work.detail[0][1];
    ASSERT_TRUE(step_detail_make(&d, 100, 100, 1, 1, 2, 0, 0));
    d.locks = LOCK_CUTOFF | LOCK_DECAY;
    d.lk_cutoff = 50;
    d.lk_decay = 60;
    const long step = 5512;  // steps begin at 0, 5513, 11025, 16538; the ratchet 2756 into step 1
    auto take = [](const std::vector<int16_t>& out, long from) {
        return std::vector<int16_t>(out.begin() + 2 * from, out.begin() + 2 * (from + 2700));
    };
    eng.pads[0].sound = locked;
    engine_toggle_play();
    std::vector<int16_t> as_locked = render(step, 512);
    engine_toggle_play();
    engine_reset_dsp();
    eng.pads[0].sound = own;
    engine_toggle_play();
    std::vector<int16_t> out = render(4 * step + 4, 512);
    ASSERT_GT(*std::max_element(out.begin(), out.begin() + 2 * 2700), 1000);
    EXPECT_EQ(take(out, 0), take(out, 11025));        // steps 0 and 2: the pad's own
    EXPECT_NE(take(out, 0), take(out, 5513));         // step 1 differs ...
    EXPECT_EQ(take(as_locked, 0), take(out, 5513));   // ... as the locked values sound
    EXPECT_EQ(take(out, 5513), take(out, 5513 + 2756));  // and so does its ratchet
    EXPECT_EQ(take(out, 0), take(out, 16538));        // the next step without a lock: its own again
}

// Every kind of shaping at once, with locks, ratchets, nudges, a FREE LFO and
// keyed voices, rendered in buffers of 1, 7, 97 and 512 frames: the same.
TEST_F(Sound, EveryBufferSizeGivesTheSameOutput) {
    std::vector<int16_t> first;
    for (int block : {512, 1, 7, 97}) {
        SCOPED_TRACE(block);
        engine_setup(nullptr);
        blank_project();
        // Control points fall on the mixer's frame count: each run from frame 0.
        clock_set_frame(0);
        for (int p = 0; p < 6; p++)
            set_pad(p, RATE, [p](int i) { return 0.3f * static_cast<float>(std::sin(2 * PI * (110.0 + 97 * p) * i / RATE)); });
        eng.pads[0].sound = make(7, 30, 200, FILTER_LP, 70, 90, 80, LFO_RANDOM, 48, LFO_TO_CUTOFF, 70, LFO_FREE);
        eng.pads[1].sound = make(0, 0, 150, FILTER_HP, 60, 30, -50, LFO_SINE, 200, LFO_TO_PITCH, 100);
        eng.pads[2].sound = make(2, SOUND_HOLD_ENDLESS, 300, FILTER_BP, 80, 60, 0, LFO_SQUARE, 33, LFO_TO_VOLUME, 90);
        eng.pads[3].sound = make(0, SOUND_HOLD_ENDLESS, 300, FILTER_OFF, 127, 0, 0, LFO_SAW, 96, LFO_TO_START, 100,
                                 LFO_FREE);
        eng.pads[4].sound = make(1, 40, 80, FILTER_LP, 90, 100, 100, LFO_TRIANGLE, 20, LFO_TO_CUTOFF, 100);
        eng.pads[4].reverse = 1;
        eng.pads[5].sound = make(0, SOUND_HOLD_ENDLESS, 300, FILTER_BP, 64, 70, 0, LFO_SINE, 600, LFO_TO_CUTOFF, 60);
        for (int t = 0; t < 6; t++)
            for (int s = t % 2; s < 16; s += 1 + t % 3) {
                eng.work.grid[t][s] = 1;
                StepDetail& d = eng.work.detail[t][s];
                step_detail_make(&d, 80 + s, 100, 1, 1, 1 + s % 3, s % 7 - 3, s % 5 - 2);
                if (s % 4 == 1) {
                    d.locks = LOCK_FILTER | LOCK_CUTOFF | LOCK_RESO | LOCK_DECAY | LOCK_START | LOCK_DEPTH;
                    d.lk_filter = static_cast<uint8_t>(1 + s % 3);
                    d.lk_cutoff = static_cast<uint8_t>(30 + 5 * s);
                    d.lk_reso = static_cast<uint8_t>(6 * s);
                    d.lk_decay = static_cast<uint16_t>(20 + 30 * s);
                    d.lk_start = static_cast<uint16_t>(60 * s);
                    d.lk_depth = static_cast<uint8_t>(5 * s);
                }
            }
        eng.fm_dest = 1;
        for (int s = 0; s < 16; s += 3) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(55 + s), 100, 2};
        eng.bpm = 133;
        engine_toggle_play();
        std::vector<int16_t> out = render(3 * RATE, block);
        ASSERT_GT(*std::max_element(out.begin(), out.end()), 1000);
        if (first.empty())
            first = out;
        else
            EXPECT_TRUE(out == first);
    }
}

// Filtered voices are worked out several at a time: a voice sounds the same
// whichever voices share the work with it, whenever they started and however
// the stretches split. The partners play silence through filters of their
// own, so the sum is the one voice's output alone.
TEST_F(Sound, AFilteredVoiceSoundsTheSameWhicheverVoicesPlayBesideIt) {
    const struct {
        std::vector<int> partners;  // pads started before pad 5
        int block;
    } cases[] = {
        {{}, MIX_STRETCH}, {{0}, MIX_STRETCH}, {{0}, 7}, {{0, 1, 2, 3}, 97}, {{0, 1, 2, 3, 4, 6, 7, 8, 9}, 1},
    };
    std::vector<float> alone;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partners.size() * 1000 + c.block);
        engine_setup(nullptr);
        blank_project();
        set_pad(5, RATE, [](int i) { return 0.4f * static_cast<float>(std::sin(2 * PI * 220.0 * i / RATE)); });
        eng.pads[5].sound = make(3, 20, 400, FILTER_LP, 80, 90, 60, LFO_TRIANGLE, 40, LFO_TO_CUTOFF, 80);
        // The partners start a few frames apart, so that their control points
        // and their envelopes' stages fall on frames of their own; pad 5
        // starts on frame 64 each time.
        int ran = 0;
        for (int q : c.partners) {
            set_pad(q, RATE, [](int) { return 0.0f; });
            eng.pads[q].sound = make(q, 10 * q, 300 + 37 * q, 1 + q % 3, 40 + 7 * q, 10 * q, 50 - 10 * q,
                                     LFO_SINE, 30 + q, LFO_TO_CUTOFF, 50);
            fire(q);
            voices(1 + q, 1);
            ran += 1 + q;
        }
        voices(64 - ran, 1);
        fire(5);
        std::vector<float> out = voices(RATE / 4, c.block);
        ASSERT_TRUE(voice[5].on);
        if (alone.empty()) {
            alone = out;
            ASSERT_GT(*std::max_element(out.begin(), out.end()), 0.05f);
        } else {
            EXPECT_TRUE(out == alone);
        }
    }
}

// While recording and playing, a live sound that differs from the pad's own
// locks each step of the pad that plays, field by field; a step of another pad,
// and steps after the live sound is let go or the transport stopped, keep
// their own.
TEST_F(Sound, ALiveSoundLocksTheStepsThatPlayWhileItDiffers) {
    set_pad(0, RATE, [](int) { return 0.2f; });
    set_pad(1, RATE, [](int) { return 0.2f; });
    for (int s = 0; s < 16; s++) eng.work.grid[0][s] = eng.work.grid[1][s] = 1;
    eng.pads[0].sound = make(0, SOUND_HOLD_ENDLESS, 300, FILTER_LP, 100, 20);
    PadSound live = make(0, SOUND_HOLD_ENDLESS, 300, FILTER_LP, 40, 20, 0, LFO_OFF, LFO_RATE_START, LFO_TO_CUTOFF, 30);
    eng.bpm = 120;
    engine_sound_live(0, &live);  // not recording: nothing
    eng.rec_on = 1;
    engine_toggle_play();
    render(11025, 512);  // steps 0 and 1; step 2 begins on frame 11025
    for (int s = 0; s < 16; s++) EXPECT_EQ(eng.work.detail[0][s].locks, 0) << s;
    int runs = engine_sound_rec_run();
    engine_sound_live(0, &live);
    render(22050, 512);  // steps 2..5 play while live
    engine_sound_live(0, nullptr);
    render(11025, 512);
    for (int s = 0; s < 16; s++) {
        const StepDetail& d = eng.work.detail[0][s];
        bool played_live = s >= 2 && s <= 5;
        EXPECT_EQ(d.locks, played_live ? LOCK_CUTOFF | LOCK_DEPTH : 0) << s;
        if (played_live) {
            EXPECT_EQ(d.lk_cutoff, 40);
            EXPECT_EQ(d.lk_depth, 30);
        }
        EXPECT_EQ(eng.work.detail[1][s].locks, 0) << s;
    }
    EXPECT_EQ(engine_sound_rec_run(), runs + 1);
    EXPECT_EQ(engine_sound_rec_before()[0][3].locks, 0);  // the undo step: before the run
    // Stopping ends it: after a new start the pad's own sound plays unlocked.
    engine_sound_live(0, &live);
    engine_toggle_play();
    engine_toggle_play();
    render(5 * 5513, 512);
    EXPECT_EQ(eng.work.detail[0][8].locks, 0);
    EXPECT_EQ(eng.work.detail[0][3].locks, LOCK_CUTOFF | LOCK_DEPTH);
}

}  // namespace
