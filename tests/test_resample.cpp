// test_resample.cpp — one loop of the mix taken for a pad: its frames against a
// render of the same project from a start, sample for sample; when it begins
// and ends; cancelling, the transport cutting it short, its buffer; the file
// and its name.
#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"

namespace {

// What a take is made of: the project's set-up, the mixer's buffer size, and
// whether the take is armed while stopped (0) or that many frames into playing.
struct Scene {
    const char* what;
    int bars, bpm, swing, fx;
    float fx_x, fx_y, space;
    int po_sync;
    int block;
    long armed_at;  // -1: armed while stopped
};

// A fresh engine with the scene's project: the same kit every time (its noise
// drawn from the same start), so two runs of it are the same project.
void set_up(const Scene& s) {
    noise_seed(1);
    engine_setup(nullptr);
    engine_set_bars(s.bars);
    eng.bpm = s.bpm;
    eng.swing = s.swing;
    eng.fx = s.fx;
    eng.fx_x = s.fx_x;
    eng.fx_y = s.fx_y;
    eng.space = s.space;
    eng.po_sync = s.po_sync;
    // Hits that ring across the loop's end, so the take's first frames carry the
    // tails of the loop before (or not, from a start).
    eng.work.grid[0][s.bars * 16 - 1] = 1;
    eng.work.grid[5][7] = 1;
}

// The sample the device gets as heard: the channels averaged, but the left
// one's PO pulses left out, when it carries them.
int heard(const std::vector<int16_t>& out, long f, int pulses) {
    if (pulses) return out[2 * f + 1];
    return (out[2 * f] + out[2 * f + 1]) / 2;
}

// The scene played from a start one frame at a time, as the reference: its
// output and the frames on which loops began. `at(frame)` runs before that
// frame is mixed.
struct Played {
    std::vector<int16_t> out;
    std::vector<long> tops;
};
Played play_reference(long frames, const std::function<void(long)>& at) {
    Played p;
    p.out.resize(static_cast<size_t>(frames) * 2);
    int loops = engine_loop_count();
    for (long f = 0; f < frames; f++) {
        at(f);
        if (engine_loop_count() != loops) p.tops.push_back(f);  // the transport's start
        loops = engine_loop_count();
        engine_mix(&p.out[static_cast<size_t>(f) * 2], 1);
        if (engine_loop_count() != loops) p.tops.push_back(f);
        loops = engine_loop_count();
    }
    return p;
}

// Mixes in buffers of `block` until the take has ended; the frames mixed.
long mix_until_ended(int block, long most) {
    std::vector<int16_t> buf(static_cast<size_t>(block) * 2);
    long done = 0;
    while (!resample_ended(engine_resample_state()) && done < most) {
        engine_mix(buf.data(), block);
        done += block;
    }
    return done;
}

std::vector<int16_t> take_now(void) {
    const int16_t* t = resample_take();
    return t ? std::vector<int16_t>(t, t + resample_frames()) : std::vector<int16_t>{};
}

class Resampling : public EngineTest {};

}  // namespace

// The take is the loop after arming, frame for frame: its length the loop's
// frames and every sample the one the same project gives from a start, with
// the effects, the reverb and the swing, whatever the buffer size, with the
// PO pulses on the left channel left out.
TEST_F(Resampling, TakesExactlyTheLoopAsARenderHearsIt) {
    const Scene scenes[] = {
        {"stopped: the first loop of a start", 1, 120, 50, 0, 0.5f, 0.5f, 0, 0, 512, -1},
        {"stopped, swing, delay and reverb, odd buffers", 2, 97, 66, 5, 1.0f, 0.2f, 0.6f, 0, 7, -1},
        {"playing: waits for the next top", 1, 133, 58, 1, 0.1f, 0.8f, 0.3f, 0, 512, 30000},
        {"playing, PO pulses on the left", 1, 92, 50, 15, 0.8f, 0.5f, 0, 2, 256, 1000},
        {"playing, one-frame buffers from just after a top", 1, 200, 54, 7, 0.7f, 0.3f, 0, 1, 1, 1},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.what);
        // The reference: the same project, played from a start.
        set_up(s);
        long total = static_cast<long>(3 * engine_loop_len()) + 1000;
        Played ref = play_reference(total, [](long f) {
            if (f == 0) engine_toggle_play();
        });
        ASSERT_GE(ref.tops.size(), 3u);
        // The loop the take must be: the first, or the one after arming.
        size_t k = 0;
        while (s.armed_at >= 0 && ref.tops[k] <= s.armed_at) k++;
        long from = ref.tops[k], len = ref.tops[k + 1] - ref.tops[k];

        set_up(s);
        std::vector<int16_t> buf(static_cast<size_t>(s.block) * 2);
        if (s.armed_at >= 0) {
            engine_toggle_play();
            for (long f = 0; f < s.armed_at; f += s.block) engine_mix(buf.data(), s.block);
        }
        ASSERT_EQ(engine_resample_arm(), 1);
        EXPECT_TRUE(eng.playing);
        EXPECT_EQ(engine_resample_state(), Resample::WAITING);
        mix_until_ended(s.block, total);
        ASSERT_EQ(engine_resample_state(), Resample::DONE);
        std::vector<int16_t> take = take_now();
        ASSERT_EQ(static_cast<long>(take.size()), len);
        long differ = 0, first = -1;
        for (long i = 0; i < len; i++)
            if (take[i] != heard(ref.out, from + i, s.po_sync != 0) && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0) << "first at " << first;
        long loud = 0;
        for (int16_t v : take) loud += v > 2000 || v < -2000;
        EXPECT_GT(loud, 100);  // the beat is in it, not silence
    }
}

// Bars, tempo or pattern changed while the take waits: it takes the loop as it
// then is, and its buffer holds it.
TEST_F(Resampling, ALoopChangedWhileWaitingIsTakenWhole) {
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"1 bar to 4", [] { engine_set_bars(4); }},
        {"4 bars at the slowest tempo", [] {
             engine_set_bars(4);
             eng.bpm = BPM_MIN;
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const Scene s{"", 1, 180, 50, 0, 0.5f, 0.5f, 0, 0, 512, 5000};
        set_up(s);
        Played ref = play_reference(static_cast<long>(2.2 * 16 * beat_frames(BPM_MIN)), [&](long f) {
            if (f == 0) engine_toggle_play();
            if (f == 6000) c.change();
        });
        ASSERT_GE(ref.tops.size(), 3u);

        set_up(s);
        engine_toggle_play();
        std::vector<int16_t> buf(2 * 1000);
        for (int i = 0; i < 5; i++) engine_mix(buf.data(), 1000);
        ASSERT_EQ(engine_resample_arm(), 1);
        engine_mix(buf.data(), 1000);
        c.change();
        mix_until_ended(1000, 4 * 16 * static_cast<long>(beat_frames(BPM_MIN)));
        ASSERT_EQ(engine_resample_state(), Resample::DONE);
        std::vector<int16_t> take = take_now();
        ASSERT_EQ(static_cast<long>(take.size()), ref.tops[2] - ref.tops[1]);
        for (long i = 0; i < static_cast<long>(take.size()); i++)
            ASSERT_EQ(take[i], heard(ref.out, ref.tops[1] + i, 0)) << "frame " << i;
    }
}

// Cancelled, or cut short by the transport, a take leaves nothing: no buffer,
// no file, and the sound plays on.
TEST_F(Resampling, CancelledOrCutShortLeavesNothing) {
    TempTree tree;
    tree.dir("samples");
    const struct {
        const char* what;
        long mixed;  // frames mixed after arming, at 120 BPM and one bar (88200 frames)
        std::function<void()> then;
        Resample after;
    } cases[] = {
        {"cancelled waiting", 30000, engine_resample_cancel, Resample::IDLE},
        {"cancelled recording", 90000, engine_resample_cancel, Resample::IDLE},
        {"the transport stopped", 90000, engine_toggle_play, Resample::STOPPED},
        {"stopped and started between buffers", 90000, [] {
             engine_toggle_play();
             engine_toggle_play();
         }, Resample::STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine_setup(tree.root().c_str());
        eng.bpm = 120;
        engine_toggle_play();
        std::vector<int16_t> buf(2 * 512);
        for (int i = 0; i < 40; i++) engine_mix(buf.data(), 512);  // into the loop: the take waits
        ASSERT_EQ(engine_resample_arm(), 1);
        for (long f = 0; f < c.mixed; f += 512) engine_mix(buf.data(), 512);
        c.then();
        for (int i = 0; i < 400; i++) engine_mix(buf.data(), 512);  // past where it would have ended
        EXPECT_EQ(engine_resample_state(), c.after);
        engine_resample_cancel();
        EXPECT_EQ(resample_take(), nullptr);
        EXPECT_EQ(resample_frames(), 0);
        char rel[64];
        EXPECT_EQ(engine_resample_save(rel, sizeof rel), 0);
        EXPECT_FALSE(tree.exists("samples/resample"));
    }
    engine_setup(nullptr);
}

namespace {

// A take of one short loop (one bar at 240 BPM), finished and ready to save.
void short_take(void) {
    eng.bpm = BPM_MAX;
    ASSERT_EQ(engine_resample_arm(), 1);
    mix_until_ended(512, 200000);
    ASSERT_EQ(engine_resample_state(), Resample::DONE);
}

uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace

// Saved as samples/resample/res-NNN.wav, the folder made, the first free
// number from 001 taken: 44100 Hz mono 16-bit holding the take's samples.
TEST_F(Resampling, SavesTheTakeUnderTheFirstFreeNumber) {
    TempTree tree;
    engine_setup(tree.root().c_str());  // no samples folder at all
    short_take();
    std::vector<int16_t> take = take_now();
    char rel[64];
    ASSERT_EQ(engine_resample_save(rel, sizeof rel), 1);
    EXPECT_STREQ(rel, "resample/res-001.wav");
    EXPECT_EQ(engine_resample_state(), Resample::IDLE);
    EXPECT_EQ(resample_take(), nullptr);

    std::string b = slurp(tree.at("samples/resample/res-001.wav"));
    ASSERT_EQ(b.size(), 44 + 2 * take.size());
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(le(b, 20, 2), 1u);       // PCM
    EXPECT_EQ(le(b, 22, 2), 1u);       // mono
    EXPECT_EQ(le(b, 24, 4), 44100u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    EXPECT_EQ(le(b, 40, 4), 2 * take.size());
    for (size_t i = 0; i < take.size(); i++)
        ASSERT_EQ(static_cast<int16_t>(le(b, 44 + 2 * i, 2)), take[i]) << "sample " << i;

    const struct {
        const char* put_there;  // a file put in the folder by hand first, or null
        const char* expected;
    } next[] = {
        {nullptr, "resample/res-002.wav"},
        {"samples/resample/res-004.wav", "resample/res-003.wav"},  // the gap is filled
        {nullptr, "resample/res-005.wav"},
    };
    for (const auto& n : next) {
        if (n.put_there) tree.wav(n.put_there);
        short_take();
        ASSERT_EQ(engine_resample_save(rel, sizeof rel), 1);
        EXPECT_STREQ(rel, n.expected);
        EXPECT_TRUE(tree.exists(std::string("samples/") + n.expected));
    }
    engine_setup(nullptr);
}

// A card too full for the take: the save fails, saying so, and leaves no file
// and no temporary file behind.
TEST_F(Resampling, AFullCardLeavesNoFile) {
    TempTree tree;
    tree.dir("samples/resample");
    engine_setup(tree.root().c_str());
    short_take();
    int status = on_a_full_card(4000, [] {
        char rel[64];
        int saved = engine_resample_save(rel, sizeof rel);
        return saved == 0 && errno == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    int entries = 0;
    DIR* d = opendir(tree.at("samples/resample").c_str());
    while (dirent* e = readdir(d)) entries += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
    closedir(d);
    EXPECT_EQ(entries, 0);
    engine_setup(nullptr);
}
