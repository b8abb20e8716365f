// test_bounce.cpp — the bounce: the song or the pattern once, then a tail that
// ends by the -80 dBFS / 100 ms rule or at 8 s; the stick as the project saves it
// and no reverb send or tape stop; a clean start whatever the session played;
// the session as it was afterwards; a cancel and a full card leave no file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"

namespace {

constexpr long QUIET = RATE / 10;  // the 100 ms the tail must stay quiet
constexpr long MOST = 8L * RATE;   // the longest tail
constexpr double FLOOR = 32768 * 1e-4;  // -80 dBFS

struct Wav {
    std::vector<int16_t> pcm;  // stereo
    long frames() const { return static_cast<long>(pcm.size() / 2); }
};

Wav read_wav(const std::string& file) {
    std::string b = slurp(file);
    Wav w;
    if (b.size() < 44) return w;
    EXPECT_EQ(b.compare(0, 4, "RIFF"), 0);
    uint32_t data = 0;
    std::memcpy(&data, b.data() + 40, 4);
    EXPECT_EQ(data, b.size() - 44) << "the header holds the length written";
    uint16_t channels = 0;
    std::memcpy(&channels, b.data() + 22, 2);
    EXPECT_EQ(channels, 2);
    w.pcm.resize((b.size() - 44) / 2);
    std::memcpy(w.pcm.data(), b.data() + 44, w.pcm.size() * 2);
    return w;
}

int loud(const Wav& w, long f) {
    return std::abs(w.pcm[2 * f]) >= FLOOR || std::abs(w.pcm[2 * f + 1]) >= FLOOR;
}

// A pad of `len` frames at `level`, alone on step 0 of a one-bar pattern at 120.
void one_hit(int len, float level) {
    blank_project();
    set_pad(0, len, [level](int) { return level; });
    eng.bpm = 120;
    eng.work.grid[0][0] = 1;
}

// Frames in a bar at 120 BPM: 16 steps of 5512.5.
constexpr long BAR_120 = 88200;

class Bounce : public EngineTest {
protected:
    TempTree tree{"tumble-bounce"};
    std::string out = tree.at("b.wav");
};

// How long the music lasts: the pattern once, or every part of the song once,
// each as long as its own pattern.
TEST_F(Bounce, PlaysTheSongOnceOrThePatternOnce) {
    struct Case {
        const char* name;
        int song_mode;
        std::vector<int> song;     // patterns of the chain
        std::vector<int> bars;     // bars of patterns A, B, C
        long music;
    };
    const Case cases[] = {
        {"a one-bar pattern", 0, {0}, {1, 2, 4}, BAR_120},
        {"a four-bar pattern", 0, {0}, {4, 1, 1}, 4 * BAR_120},
        {"the current pattern, not the song, out of song mode", 0, {1, 2}, {1, 2, 4}, BAR_120},
        {"a song of 1 + 2 + 4 bars", 1, {0, 1, 2}, {1, 2, 4}, 7 * BAR_120},
        {"a part played twice counts twice", 1, {1, 0, 1}, {1, 2, 4}, 5 * BAR_120},
        {"a pattern never used copies the part before it", 1, {1, 5, 0}, {1, 2, 4}, 5 * BAR_120},
    };
    for (const Case& c : cases) {
        engine_setup(nullptr);
        one_hit(200, 0.5f);
        for (int p = 0; p < 3; p++) {
            switch_pattern(p);
            engine_set_bars(c.bars[p]);
        }
        switch_pattern(0);
        eng.song_mode = c.song_mode;
        eng.song_len = static_cast<int>(c.song.size());
        for (size_t i = 0; i < c.song.size(); i++) eng.song[i] = c.song[i];
        ASSERT_EQ(engine_bounce(out.c_str()), 1) << c.name;
        Wav w = read_wav(out);
        // The hit is long gone by the music's end: the tail is its quiet 100 ms.
        EXPECT_EQ(w.frames(), c.music + QUIET) << c.name;
        for (long f = 0; f < c.music; f += BAR_120) {
            int heard = 0;
            for (long g = f; g < f + 100; g++) heard |= loud(w, g);
            EXPECT_TRUE(heard) << c.name << ": a bar begins at frame " << f;
        }
    }
}

// The tail goes on while anything is heard above -80 dBFS and ends 100 ms after
// the last such frame, or 8 s after the music whatever is still heard.
TEST_F(Bounce, TheTailEndsAfter100msBelowTheFloorOrAt8s) {
    struct Case {
        const char* name;
        int len;        // frames of the pad's sound from frame 0
        float level;
        long tail;      // expected, within `slack` frames (where a voice's last
        long slack;     // frame falls is the voice's own business)
    };
    const Case cases[] = {
        {"a hit over before the music ends", 1000, 0.5f, QUIET, 0},
        {"a sound ringing 1 s past the end", static_cast<int>(BAR_120 + RATE), 0.5f, RATE + QUIET, 2},
        {"a sound just below the floor rings on unheard", static_cast<int>(BAR_120 + 5 * RATE), 2e-5f, QUIET, 0},
        {"a sound that outlasts 8 s is cut at 8 s", static_cast<int>(BAR_120 + 20 * RATE), 0.5f, MOST, 0},
        {"a sound ending 7.95 s in still gets its quiet 100 ms, cut at 8 s", static_cast<int>(BAR_120 + 7.95 * RATE),
         0.5f, MOST, 0},
    };
    for (const Case& c : cases) {
        engine_setup(nullptr);
        one_hit(c.len, c.level);
        ASSERT_EQ(engine_bounce(out.c_str()), 1) << c.name;
        Wav w = read_wav(out);
        EXPECT_NEAR(w.frames() - BAR_120, c.tail, c.slack) << c.name;
        // The rule itself, read from the file: no quiet 100 ms inside the tail
        // before its end, and a tail under 8 s ends on one.
        long run = 0, first_end = -1;
        for (long f = BAR_120; f < w.frames(); f++) {
            run = loud(w, f) ? 0 : run + 1;
            if (run >= QUIET && first_end < 0) first_end = f + 1;
        }
        if (w.frames() - BAR_120 < MOST) EXPECT_EQ(first_end, w.frames()) << c.name;
        else EXPECT_TRUE(first_end < 0 || first_end == w.frames()) << c.name;
    }
}

// The stick's effect as the project file holds it (two decimals), with the
// reverb send, the tape stop, the bend and the metronome left out; the session
// keeps its own afterwards.
TEST_F(Bounce, PlaysTheEffectAsSavedWithoutSpaceOrBrake) {
    one_hit(3000, 0.5f);
    eng.fx = 5;  // DELAY: its echoes make a tail
    eng.fx_x = 1.0f;
    eng.fx_y = 0.12f;
    std::string clean = tree.at("clean.wav");
    ASSERT_EQ(engine_bounce(clean.c_str()), 1);
    Wav plain = read_wav(clean);
    EXPECT_GT(plain.frames(), BAR_120 + QUIET) << "the echoes ring past the music";

    eng.fx_y = 0.1204f;  // saved as 0.12
    eng.pads[0].start = 0.000004f;  // saved as 0.00000
    eng.pads[0].vol = 1.001f;     // saved as 1.00
    eng.space = 0.8f;
    eng.brake = 0.6f;
    eng.bend = 1.5f;
    eng.metro = 1;
    eng.po_sync = 2;
    ASSERT_EQ(engine_bounce(out.c_str()), 1);
    EXPECT_EQ(slurp(out), slurp(clean)) << "the bounce of the project as saved";
    EXPECT_EQ(eng.fx_y, 0.1204f);
    EXPECT_EQ(eng.pads[0].vol, 1.001f);
    EXPECT_EQ(eng.pads[0].start, 0.000004f);
    EXPECT_FLOAT_EQ(eng.space, 0.8f);
    EXPECT_FLOAT_EQ(eng.brake, 0.6f);
    EXPECT_FLOAT_EQ(eng.bend, 1.5f);
    EXPECT_EQ(eng.metro, 1);
    EXPECT_EQ(eng.po_sync, 2);

    eng.fx = 0;
    ASSERT_EQ(engine_bounce(out.c_str()), 1);
    EXPECT_NE(slurp(out), slurp(clean)) << "the effect is in the bounce";
}

// Whatever the session played before (voices ringing, an effect's state, the
// reverb, the noise drawn, chance steps), the bounce is the same file, and the
// project, the transport and the sound's settings are as they were.
TEST_F(Bounce, StartsCleanAndLeavesTheSessionAsItWas) {
    eng.fx = 14;  // VINYL: crackle from the noise generator
    eng.fx_x = 0.8f;
    eng.fx_y = 0.7f;
    eng.work.detail[2][2].miss = 50;  // a chance step: the draws start again
    eng.song_mode = 1;
    eng.song_len = 2;
    eng.song[0] = 0;
    eng.song[1] = 1;
    std::string first = tree.at("first.wav");
    ASSERT_EQ(engine_bounce(first.c_str()), 1);

    engine_toggle_play();
    eng.space = 1.0f;
    render(3 * RATE + 77);  // into the song's second part
    engine_hit(4);
    render(1000);
    int current = eng.current;
    ASSERT_EQ(current, 1);
    std::string before = project_text_now();
    ASSERT_EQ(engine_bounce(out.c_str()), 1);
    EXPECT_EQ(slurp(out), slurp(first));
    EXPECT_EQ(eng.playing, 0) << "the transport comes back stopped";
    EXPECT_EQ(eng.step, 0);
    EXPECT_EQ(eng.current, current);
    EXPECT_FLOAT_EQ(eng.space, 1.0f);
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(engine_bouncing(), 0);
    // The voices of the bounce do not ring on into the session.
    for (const PadVoice& v : voice) EXPECT_EQ(v.on, 0);
}

// While a bounce runs the session's card output is silence and no MIDI leaves;
// a cancel leaves neither the file nor a temporary one, and the session as it was.
TEST_F(Bounce, ACancelLeavesNoFileAndTheSessionAsItWas) {
    eng.fx = 3;
    eng.fx_x = 0.3f;
    engine_toggle_play();
    render(2000);
    std::string before = project_text_now();
    sent.clear();
    ASSERT_EQ(engine_bounce_begin(out.c_str()), 1);
    EXPECT_EQ(eng.playing, 1) << "the bounce plays its own transport";
    EXPECT_EQ(engine_bounce_step(), 1);
    EXPECT_GT(engine_bounce_progress(), 0.0f);
    EXPECT_LT(engine_bounce_progress(), 1.0f);
    std::vector<uint8_t> stream(2048, 0x55);
    callback(nullptr, stream.data(), static_cast<int>(stream.size()));
    for (uint8_t b : stream) ASSERT_EQ(b, 0) << "the card plays silence meanwhile";
    // The live transport's stop went out before the bounce; nothing after it.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().byte, 0xFC);
    size_t stop_count = sent.size();
    EXPECT_EQ(engine_bounce_step(), 1);
    EXPECT_EQ(sent.size(), stop_count) << "the bounce sends the FM-1 nothing";
    engine_bounce_cancel();
    EXPECT_EQ(engine_bouncing(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 0) << "no file, no temporary";
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_FLOAT_EQ(eng.fx_x, 0.3f);
}

// A card that fills up: the bounce fails, and neither a cut file nor its
// temporary file is left. In a child, so the size limit stays there.
TEST_F(Bounce, AFullCardLeavesNoFile) {
    one_hit(1000, 0.5f);
    std::string before = project_text_now();
    int status = on_a_full_card(100000, [&] {
        int ok = engine_bounce(out.c_str());
        int err = errno;
        return ok ? 1 : (err == EFBIG && engine_bouncing() == 0 && project_text_now() == before) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 0);
}

}  // namespace
