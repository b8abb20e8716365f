// test_fx_moves.cpp — the effect stick's moves recorded into the pattern: what a
// pass of recording writes, that playback sounds exactly as the stick would
// have on those steps (and yields to the stick while it is touched), the
// pattern operations that carry or drop them, and their project lines.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "temp_tree.h"

namespace {

// At 90 BPM, straight, a step is exactly 7350 frames, so a test can set the
// stick between two steps by mixing whole steps.
constexpr int BPM = 90;
constexpr long STEP = 7350;

struct Stick {
    int fx;
    float x, y;
    int touch;
};
constexpr Stick AT_REST{3, 0.5f, 0.5f, 0};

// A new engine whose kit is synthesised from the same noise every time, so two
// renders can be compared sample for sample.
void fresh(void) {
    noise_seed(1);
    engine_setup(nullptr);
}

void set_stick(const Stick& s) {
    eng.fx = s.fx;
    eng.fx_x = s.x;
    eng.fx_y = s.y;
    eng.fx_touch = s.touch;
}

void start(int rec) {
    eng.bpm = BPM;
    eng.swing = 50;
    eng.rec_on = rec;
    engine_toggle_play();
}

// One loop of 16 steps, mixed a step at a time in odd buffers, the stick set as
// `at` says before each step.
std::vector<int16_t> loop_by_steps(const std::function<Stick(int)>& at) {
    std::vector<int16_t> out;
    for (int s = 0; s < 16; s++) {
        set_stick(at(s));
        std::vector<int16_t> part = render(STEP, 333);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The first frame where two renders differ, -1 when none does.
long first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return static_cast<long>(i / 2);
    return -1;
}

bool same_move(const FxMove& a, const FxMove& b) { return a.fx == b.fx && a.x == b.x && a.y == b.y; }

using FxMoves = EngineTest;

TEST_F(FxMoves, TheStickCountsAsTouchedAwayFromItsCentreOrHeld) {
    struct Case {
        float x, y;
        int touch;
        int touched;
    } cases[] = {
        {0.5f, 0.5f, 0, 0},           {0.500008f, 0.5f, 0, 0},  // an axis at 0, as SDL maps it
        {0.515f, 0.49f, 0, 0},        {0.53f, 0.5f, 0, 1},     {0.5f, 0.45f, 0, 1},
        {0.0f, 1.0f, 0, 1},           {0.5f, 0.5f, 1, 1},  // held with L3 at the centre
    };
    for (const Case& c : cases) {
        set_stick({5, c.x, c.y, c.touch});
        EXPECT_EQ(engine_fx_touched(), c.touched) << c.x << ", " << c.y << " held " << c.touch;
    }
}

// A pass with the stick moved on steps 3..6 (a new point each step) records
// exactly those steps, with the point the stick had on each.
TEST_F(FxMoves, APassRecordsTheStepsTheStickWasMovedOn) {
    auto point = [](int s) { return Stick{s % 2 ? 5 : 12, 0.1f * static_cast<float>(s), 1.0f - 0.05f * static_cast<float>(s), 0}; };
    start(1);
    loop_by_steps([&](int s) { return s >= 2 && s <= 5 ? point(s) : AT_REST; });
    for (int s = 0; s < N_STEPS; s++) {
        const FxMove& m = eng.work.fx_move[s];
        if (s >= 2 && s <= 5) {
            Stick p = point(s);
            EXPECT_TRUE(same_move(m, FxMove{static_cast<uint8_t>(p.fx), p.x, p.y})) << "step " << s + 1;
        } else {
            EXPECT_EQ(m.fx, 0) << "step " << s + 1;
        }
    }
}

TEST_F(FxMoves, NothingIsRecordedStoppedUnarmedOrWithoutAnEffect) {
    struct Case {
        const char* name;
        int play, rec, fx;
    } cases[] = {
        {"stopped, record armed", 0, 1, 5},
        {"playing, record off", 1, 0, 5},
        {"playing and recording, NO FX", 1, 1, 0},
    };
    for (const Case& c : cases) {
        fresh();
        eng.bpm = BPM;
        eng.rec_on = c.rec;
        if (c.play) engine_toggle_play();
        set_stick({c.fx, 1.0f, 0.0f, 0});
        render(16 * STEP, 512);
        EXPECT_EQ(engine_fx_moves(), 0) << c.name;
    }
}

// Playback is judged by its sound: a loop with moves, the stick as each row
// has it, against the same loop without moves with the stick set at each step
// to what the effect should follow there.
TEST_F(FxMoves, PlaybackSoundsAsTheStickWouldOnThoseSteps) {
    const FxMove moves[16] = {
        {5, 1.0f, 0.0f}, {}, {}, {2, 0.2f, 0.7f}, {2, 0.25f, 0.7f}, {}, {6, 0.9f, 0.3f}, {},
        {}, {7, 0.8f, 0.8f}, {}, {}, {5, 0.6f, 0.9f}, {5, 0.6f, 0.9f}, {}, {},
    };
    auto of_move = [&](int s, const Stick& own) {
        const FxMove& m = moves[s];
        return m.fx ? Stick{m.fx, m.x, m.y, 0} : own;
    };
    constexpr Stick TOUCHED{2, 0.2f, 0.8f, 0};
    constexpr Stick HELD_AT_CENTRE{9, 0.5f, 0.5f, 1};
    struct Case {
        const char* name;
        std::function<Stick(int)> stick;     // the user's stick, with the moves in the pattern
        std::function<Stick(int)> expected;  // what the effect must follow
    } cases[] = {
        {"the stick at rest", [](int) { return AT_REST; }, [&](int s) { return of_move(s, AT_REST); }},
        {"the stick touched on steps 4..8", [](int s) { return s >= 3 && s <= 7 ? TOUCHED : AT_REST; },
         [&](int s) { return s >= 3 && s <= 7 ? TOUCHED : of_move(s, AT_REST); }},
        {"held at its centre with L3 on steps 10..14", [](int s) { return s >= 9 && s <= 13 ? HELD_AT_CENTRE : AT_REST; },
         [&](int s) { return s >= 9 && s <= 13 ? HELD_AT_CENTRE : of_move(s, AT_REST); }},
        {"NO FX selected at rest", [](int) { return Stick{0, 0.5f, 0.5f, 0}; },
         [&](int s) { return of_move(s, Stick{0, 0.5f, 0.5f, 0}); }},
    };
    for (const Case& c : cases) {
        fresh();
        std::copy(moves, moves + 16, eng.work.fx_move);
        start(0);
        std::vector<int16_t> played = loop_by_steps(c.stick);

        fresh();
        start(0);
        std::vector<int16_t> as_stick = loop_by_steps(c.expected);
        EXPECT_EQ(first_difference(played, as_stick), -1) << c.name;
    }
    // And the moves are heard at all: without them the loop sounds otherwise.
    fresh();
    start(0);
    std::vector<int16_t> plain = loop_by_steps([](int) { return AT_REST; });
    fresh();
    std::copy(moves, moves + 16, eng.work.fx_move);
    start(0);
    EXPECT_NE(first_difference(loop_by_steps([](int) { return AT_REST; }), plain), -1);
}

// The stick's own effect and point stay the user's: the moves change neither
// them nor the project's fx and fxb lines, and stopped the stick is heard.
TEST_F(FxMoves, TheMovesNeverChangeTheSticksOwnValues) {
    for (FxMove& m : eng.work.fx_move) m = FxMove{5, 1.0f, 0.0f};
    eng.fx = 8;
    start(0);
    render(4 * STEP, 512);
    EXPECT_EQ(eng.fx, 8);
    EXPECT_EQ(eng.fx_x, 0.5f);
    EXPECT_EQ(eng.fx_y, 0.5f);
    EXPECT_NE(fx_move_now(), nullptr);
    std::string text = project_text_now();
    EXPECT_NE(text.find("fx 8 0.50\n"), std::string::npos);
    EXPECT_NE(text.find("fxb 0.50\n"), std::string::npos);
    engine_toggle_play();
    EXPECT_EQ(fx_move_now(), nullptr);
}

TEST_F(FxMoves, PatternOperationsCarryOrDropThem) {
    const FxMove m{5, 1.0f, 0.0f};
    eng.work.fx_move[3] = m;
    eng.work.fx_move[12] = m;

    // Copied to an empty pattern with the pattern switch.
    switch_pattern(4);
    EXPECT_TRUE(same_move(eng.work.fx_move[3], m));
    EXPECT_TRUE(same_move(eng.pat[0].fx_move[12], m));

    // A new bar repeats the one before it; a shorter loop drops the lost bar's.
    engine_set_bars(2);
    EXPECT_TRUE(same_move(eng.work.fx_move[19], m));
    EXPECT_TRUE(same_move(eng.work.fx_move[28], m));
    engine_set_bars(1);
    EXPECT_EQ(eng.work.fx_move[19].fx, 0);
    EXPECT_EQ(engine_fx_moves(), 2);

    engine_fx_moves_clear();
    EXPECT_EQ(engine_fx_moves(), 0);
    EXPECT_TRUE(same_move(eng.pat[0].fx_move[3], m));  // only the working pattern's
}

// ---- undo's runs -----------------------------------------------------------

TEST_F(FxMoves, ARunBeginsWithEachPassAndAfterABreak) {
    start(1);
    int runs = engine_fx_rec_run();
    eng.work.fx_move[9] = FxMove{2, 0.3f, 0.3f};  // there before the recording
    loop_by_steps([](int s) { return s == 1 || s == 2 ? Stick{5, 1.0f, 0.0f, 0} : AT_REST; });
    EXPECT_EQ(engine_fx_rec_run(), runs + 1);
    // The moves before the run: only the one that was there.
    EXPECT_EQ(engine_fx_rec_before()[1].fx, 0);
    EXPECT_EQ(engine_fx_rec_before()[9].fx, 2);

    loop_by_steps([](int s) { return s == 4 ? Stick{6, 0.9f, 0.1f, 0} : AT_REST; });
    EXPECT_EQ(engine_fx_rec_run(), runs + 2);  // the next pass
    EXPECT_EQ(engine_fx_rec_before()[1].fx, 5);
    EXPECT_EQ(engine_fx_rec_before()[4].fx, 0);

    set_stick({6, 0.9f, 0.1f, 0});
    render(STEP / 2, 512);
    EXPECT_EQ(engine_fx_rec_run(), runs + 3);
    render(STEP, 512);
    EXPECT_EQ(engine_fx_rec_run(), runs + 3);  // the same pass, the same run
    engine_fx_rec_break();
    render(STEP, 512);
    EXPECT_EQ(engine_fx_rec_run(), runs + 4);
}

// ---- the frame-exact bounce ------------------------------------------------

// Sixteen steps of DELAY at X 1, Y 0 recorded into the loop sound, sample for
// sample, as the loop with the stick held there.
TEST_F(FxMoves, AWholeLoopOfMovesRendersAsTheHeldStick) {
    fresh();
    for (int s = 0; s < 16; s++) eng.work.fx_move[s] = FxMove{5, 1.0f, 0.0f};
    engine_toggle_play();
    std::vector<int16_t> moves = render(3 * RATE, 512);

    fresh();
    set_stick({5, 1.0f, 0.0f, 0});
    engine_toggle_play();
    std::vector<int16_t> held = render(3 * RATE, 512);
    EXPECT_EQ(first_difference(moves, held), -1);
}

// ---- project lines -----------------------------------------------------------

std::string load_text(const std::string& text) {
    TempTree tree("tumble-fxmoves");
    tree.text("p.txt", text);
    EXPECT_EQ(engine_load(tree.at("p.txt").c_str()), 1);
    return project_text_now();
}

TEST_F(FxMoves, ProjectLinesComeAfterTheStepsAndLoadBack) {
    engine_set_bars(2);
    eng.work.grid[0][1] = 1;
    eng.work.detail[0][1].ratchet = 1;
    eng.work.fx_move[0] = FxMove{5, 1.0f, 0.0f};
    eng.work.fx_move[31] = FxMove{21, 0.25f, 0.75f};
    eng.pat[2] = eng.work;
    eng.pat[2].len = 16;
    eng.pat[2].fx_move[31] = FxMove{};
    eng.pat[2].fx_move[7] = FxMove{13, 0.125f, 0.3333f};
    std::string text = project_text_now();
    const char* want =
        "fxstep 1 1 5 1.00 0.00\n"
        "fxstep 1 32 21 0.25 0.75\n"
        "fxstep 3 1 5 1.00 0.00\n"
        "fxstep 3 8 13 0.12 0.33\n";
    size_t at = text.find("fxstep");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at), want);
    EXPECT_LT(text.rfind("step 1 1 2 "), at);

    fresh();
    EXPECT_EQ(load_text(text), text);
    EXPECT_TRUE(same_move(eng.work.fx_move[31], FxMove{21, 0.25f, 0.75f}));
    EXPECT_NEAR(eng.pat[2].fx_move[7].y, 0.33f, 1e-6);
}

// A line out of its range, or short of a field, is skipped whole; the rest of
// the file loads as it would without it.
TEST_F(FxMoves, ABadLineIsSkippedWhole) {
    const std::string base =
        "bpm 100\nfx 4 0.30\nfxb 0.60\npattern 1 1\n"
        "x...x...x...x...\n....x.......x...\n..x...x...x...x.\n"
        "................\n................\n................\n................\n................\n"
        "................\n................\n................\n................\n................\n"
        "................\n................\n................\n";
    fresh();
    const std::string plain = load_text(base);
    struct Case {
        const char* line;
        int kept;
    } cases[] = {
        {"fxstep 1 16 21 0.00 1.00", 1},
        {"fxstep 0 1 5 0.50 0.50", 0},  {"fxstep 9 1 5 0.50 0.50", 0},   {"fxstep 1 0 5 0.50 0.50", 0},
        {"fxstep 1 17 5 0.50 0.50", 0}, {"fxstep 2 1 5 0.50 0.50", 0},   // pattern B is not there
        {"fxstep 1 1 0 0.50 0.50", 0},  {"fxstep 1 1 22 0.50 0.50", 0},  {"fxstep 1 1 5 1.01 0.50", 0},
        {"fxstep 1 1 5 0.50 -0.01", 0}, {"fxstep 1 1 5 nan 0.50", 0},    {"fxstep 1 1 5 0.50", 0},
        {"fxstep 1 1 x 0.50 0.50", 0},
    };
    for (const Case& c : cases) {
        fresh();
        std::string text = load_text(base + c.line + "\n");
        EXPECT_EQ(engine_fx_moves(), c.kept) << c.line;
        EXPECT_EQ(text, c.kept ? plain + c.line + "\n" : plain) << c.line;
    }
}

// An older build knows no fxstep: its reader takes the line for an "fx" whose
// number does not read, then for a pattern row past the last pattern's
// sixteenth, and skips it. A word it knows nothing of, in the same place,
// walks that same path here.
TEST_F(FxMoves, AnOlderReaderKeepsEverythingElse) {
    for (int s = 0; s < 16; s++) eng.work.fx_move[s] = FxMove{5, 1.0f, 0.0f};
    eng.fx = 7;
    eng.fx_x = 0.8f;
    std::string text = project_text_now();
    for (FxMove& m : eng.work.fx_move) m = FxMove{};
    std::string without = project_text_now();
    std::string older = text;
    for (size_t at = older.find("fxstep"); at != std::string::npos; at = older.find("fxstep", at)) older[at + 4] = 'a';
    fresh();
    EXPECT_EQ(load_text(older), without);
    EXPECT_EQ(engine_fx_moves(), 0);
}

}  // namespace
