// test_follow.cpp — the external clock follower: the tempo fit and its glide,
// starts and stops from the sender, the half-beat position checks, lost and
// broken clocks, and the main loop's watchdog.
//
// Time is counted in frames of the scene: a tick "arrives" at a frame, the engine
// has mixed every frame before it, and the follower is told the arrival time in
// ms. At 120 BPM a tick is 918.75 frames, so every fourth tick falls on a whole
// frame and a start on such a tick puts the engine's grid exactly on the clock's.
#include <cmath>

#include "fixture.h"
#include "main/ui.h"

namespace {

constexpr double FRAMES_PER_MS = RATE / 1000.0;
constexpr double TICK_MS_120 = 60000.0 / 2880;  // 24 ticks a beat at 120 BPM

double tick_frames(double bpm) { return 2646000.0 / bpm / 24; }

// Mixes every frame before `frame`: what the engine has done when something
// arrives there.
void run_to(double frame) {
    long n = static_cast<long>(std::ceil(frame)) - scene_frame;
    if (n > 0) render(n);
}

// The engine's position in steps, as the follower reads it.
double position(void) { return eng.step + eng.step_pos / step_length(eng.step); }

// FM-1 track notes now sounding.
int fm_sounding(void) {
    int n = 0;
    for (const FmOn& e : fm_on) n += e.note != 0;
    return n;
}

// a - b brought into half a loop either side.
double loop_diff(double a, double b) {
    double loop = eng.work.len;
    double d = std::fmod(a - b, loop);
    if (d > loop / 2) d -= loop;
    if (d < -loop / 2) d += loop;
    return d;
}

// MIDI the engine sends, stamped with the frame being made.
struct Stamped {
    uint8_t byte;
    int64_t frame;
};
std::vector<Stamped> stamped;
int stamp(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) stamped.push_back({bytes[i], mix_frame});
    return count;
}

class Follow : public EngineTest {
protected:
    // A sender at `bpm` whose tick k is due k tick lengths after frame `origin`.
    double origin = 0;
    double bpm = 120;
    long next = 0;

    double due(long k) const { return origin + k * tick_frames(bpm); }
    // Tick `next`, late_ms behind its time: mixes up to its arrival, delivers it.
    // The time in ms is reckoned from the tick's number, not from its frame, so
    // that ticks at 120 BPM are exactly 60000 / 2880 ms apart.
    void tick(double late_ms = 0) {
        run_to(due(next) + late_ms * FRAMES_PER_MS);
        engine_ext_tick(origin / FRAMES_PER_MS + next * (60000 / bpm / 24) + late_ms);
        next++;
    }
    void ticks_n(int n) {
        for (int i = 0; i < n; i++) tick();
    }
    // Follows a 120 BPM clock for 28 ticks, then a start: the transport starts on
    // tick 28 (a whole frame), so tick 28 + 12 m is check m.
    static constexpr long START_TICK = 28;
    void start_following(void) {
        ticks_n(START_TICK);
        engine_ext_start();
        tick();
        ASSERT_EQ(eng.playing, 1);
    }
    // A new run at `bpm` after a silence longer than a new run allows.
    void new_run(double new_bpm, double silence_ms = 1500) {
        origin = due(next - 1) + silence_ms * FRAMES_PER_MS;
        bpm = new_bpm;
        next = 0;
    }
};

TEST_F(Follow, ExactTicksAt120TakeTheTempoAtTheTwentyFourthTickAndNeedNoCorrection) {
    for (int i = 0; i < 23; i++) {
        tick();
        ASSERT_EQ(eng.ext_bpm, 0) << "tick " << i + 1;
    }
    EXPECT_EQ(follow_run_ticks(), 23);
    tick();
    EXPECT_EQ(eng.ext_bpm, 120);  // taken at once, since nothing was followed

    ticks_n(START_TICK - 24);
    engine_ext_start();
    tick();
    ASSERT_EQ(eng.playing, 1);
    int checks = 0;
    for (int i = 1; i <= 4 * 96; i++) {  // four bars
        run_to(due(next));
        double before = position();
        double pos_before = eng.step_pos;
        int step_before = eng.step;
        tick();
        ASSERT_NEAR(eng.ext_bpm, 120, 1e-9) << "tick " << next - 1;
        if (ticks % 12 != 0) continue;
        checks++;
        EXPECT_NEAR(loop_diff(before, ticks / 6.0), 0, 1e-9) << "check at " << ticks;
        EXPECT_EQ(eng.step, step_before);
        EXPECT_NEAR(eng.step_pos, pos_before, 1e-6);
    }
    EXPECT_EQ(checks, 32);
}

TEST_F(Follow, ALateTickLeavesTheTempoAloneAndItsLatenessMovesTheTarget) {
    start_following();
    while (next < START_TICK + 48) tick();  // on time up to check 4
    double followed = eng.ext_bpm;

    // Check 4 arrives 5 ms late; the engine has run on for those 5 ms.
    run_to(due(next) + 5 * FRAMES_PER_MS);
    double len = step_length(eng.step);
    double before = position();
    double pos_before = eng.step_pos;
    tick(5);
    ASSERT_EQ(ticks, 48);
    double target = 8 + 5 / TICK_MS_120 / 6;
    EXPECT_NEAR(eng.step_pos - pos_before, (target - before) / 3 * len, 1e-6);
    // Engine and clock agree once the lateness is counted: well under a frame
    // moved, where leaving it out would pull the beat back by 0.04 steps.
    EXPECT_LT(std::fabs(eng.step_pos - pos_before), 1.0);
    EXPECT_NEAR(eng.ext_bpm, followed, 1e-9);

    // Later fits leave it out for as long as it is in the window.
    for (int i = 0; i < TICK_RING; i++) {
        tick();
        ASSERT_NEAR(eng.ext_bpm, followed, 1e-9) << "tick " << next - 1;
    }
}

TEST_F(Follow, SmallTempoChangesGlideAndLargeOnesAreTakenAtOnce) {
    eng.ext_bpm = 120;
    new_run(120.2);
    for (int i = 0; i < 23; i++) {
        tick();
        ASSERT_EQ(eng.ext_bpm, 120);  // nothing measured yet
    }
    for (int k = 1; k <= 50; k++) {
        tick();
        ASSERT_NEAR(eng.ext_bpm, 120.2 - 0.2 * std::pow(0.98, k), 1e-9) << "tick " << k;
    }

    double from = eng.ext_bpm;
    new_run(from + 0.41);
    ticks_n(23);
    EXPECT_EQ(eng.ext_bpm, from);
    tick();
    EXPECT_NEAR(eng.ext_bpm, from + 0.41, 1e-9);
}

TEST_F(Follow, AStartOrContinueWhileStoppedStartsTheTransportOnTheNextTick) {
    ticks_n(30);
    engine_ext_start();
    EXPECT_EQ(start_pending, 1);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_TRUE(sent.empty());
    long ticks_before = ticks;
    tick();
    EXPECT_EQ(start_pending, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_GT(ticks_before, 0);
    EXPECT_EQ(eng.playing, 1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, 0xFA);
    EXPECT_EQ(sent[1].byte, 0xF8);
    EXPECT_EQ(eng.step, 0);
    EXPECT_TRUE(voice[0].on);  // the demonstration's kick on step 0
}

TEST_F(Follow, AStartWhileRunningPutsTheStepBackToZeroWithoutFiringIt) {
    eng.work.fm_grid[0][0] = FmNote{60, 100, 1};  // a note step 0 would send to the FM-1
    start_following();
    while (next < START_TICK + 33) tick();
    ASSERT_GT(eng.step, 0);
    engine_ext_start();
    run_to(due(next));
    for (PadVoice& v : voice) v.on = 0;
    sent.clear();
    tick();
    EXPECT_EQ(eng.playing, 1);
    EXPECT_EQ(eng.step, 0);
    EXPECT_EQ(eng.step_pos, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(voice[0].on);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Follow, AStopWhileRunningStopsAndEndsTheFm1Notes) {
    eng.work.fm_grid[0][0] = FmNote{60, 100, 4};
    start_following();
    ticks_n(3);
    ASSERT_EQ(fm_sounding(), 1);
    int64_t seen = follow_run_ticks(), count = ticks;
    double followed = eng.ext_bpm;
    sent.clear();
    engine_ext_stop();
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(eng.step, 0);
    EXPECT_EQ(eng.step_pos, 0);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].byte, 0xFC);
    EXPECT_EQ(sent[1].byte, 0x80);  // note off on channel 1
    EXPECT_EQ(sent[2].byte, 60);
    EXPECT_EQ(fm_sounding(), 0);
    // The tempo and the counts survive a stop: a restart resumes at once.
    EXPECT_EQ(eng.ext_bpm, followed);
    EXPECT_EQ(follow_run_ticks(), seen);
    EXPECT_EQ(ticks, count);
}

TEST_F(Follow, AStopWhileStoppedDoesNothingButCancelsAPendingStart) {
    ticks_n(30);
    engine_ext_start();
    engine_ext_stop();
    EXPECT_EQ(start_pending, 0);
    EXPECT_TRUE(sent.empty());
    tick();
    EXPECT_EQ(eng.playing, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ticks, 31);
}

// The engine is put at `step` + `frac` of it just before the check on tick
// `ticks` after the start, whose target is ticks / 6 steps plus the lateness.
// Ahead of the target the beat never goes back past the step's start: the rest
// is a hold of `want_hold` steps.
struct CheckCase {
    const char* what;
    int swing;
    int64_t ticks;
    double late_ms;
    int step;
    double frac;
    int want_step;
    double want_frac;
    double want_hold;
};

TEST_F(Follow, EachCheckTakesUpAThirdOfTheErrorHoldsOrJumps) {
    const CheckCase cases[] = {
        {"two steps after a start, at 2.3: back a tenth", 50, 12, 0, 2, 0.3, 2, 0.2, 0},
        {"the same tick 5 ms late: target 2.04", 50, 12, 5, 2, 0.3, 2, 0.3 - 0.26 / 3, 0},
        {"behind", 50, 12, 0, 1, 0.6, 1, 0.6 + 0.4 / 3, 0},
        {"swung, on an even step", 66, 12, 0, 2, 0.3, 2, 0.2, 0},
        {"swung, on an odd step", 66, 12, 0, 1, 0.7, 1, 0.8, 0},
        {"back to the step's start, then a hold", 50, 12, 0, 3, 0.2, 3, 0, 0.2},
        {"1.6 behind: a jump", 50, 12, 0, 0, 0.4, 2, 0, 0},
        {"1.6 ahead: a hold, never a jump back", 50, 12, 0, 3, 0.6, 3, 0.6, 1.6},
        {"across the loop's end, the short way", 50, 96, 0, 15, 0.8, 15, 0.8 + 0.2 / 3, 0},
        {"across the loop's start, the short way", 50, 96, 0, 0, 0.3, 0, 0.2, 0},
        // 60 ms late is 0.48 steps: target 16.48, which is 0.48 in the loop,
        // 0.68 ahead of 15.8 round the loop's end, not 15.32 behind it.
        {"a late tick across the loop's end", 50, 96, 60, 15, 0.8, 15, 0.8 + 0.68 / 3, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        origin = 0;
        bpm = 120;
        next = 0;
        eng.swing = c.swing;
        start_following();
        while (next < START_TICK + c.ticks) tick();
        run_to(due(next) + c.late_ms * FRAMES_PER_MS);
        double len = step_length(c.step);
        eng.step = c.step;
        eng.step_pos = c.frac * len;
        tick(c.late_ms);
        ASSERT_EQ(ticks, c.ticks);
        EXPECT_EQ(eng.step, c.want_step);
        EXPECT_NEAR(eng.step_pos / len, c.want_frac, 1e-9);
        EXPECT_NEAR(clock_held() / len, c.want_hold, 1.0 / len);
    }
}

// The FM-1 counts the clocks of the steps jumped over too (sent closer within
// the step jumped to), so its sequencer stays with the steps.
TEST_F(Follow, AClockABarAwayIsJumpedToAtTheNextCheck) {
    engine_set_bars(2);
    eng.work.grid[5][21] = 1;
    stamped.clear();
    engine_midi_out = stamp;
    start_following();
    while (next < START_TICK + 24) tick();
    ticks += 96;  // the sender's count moves on a bar without a start
    run_to(due(next));
    for (PadVoice& v : voice) v.on = 0;
    tick();
    ASSERT_EQ(ticks, 96 + 24);
    EXPECT_EQ(eng.step, 20);  // 120 ticks = 20 steps, bar 2 of the loop
    EXPECT_EQ(eng.step_pos, 0);
    EXPECT_FALSE(voice[1].on);  // step 20's snare is not fired
    render(static_cast<long>(std::ceil(step_length(20))) + 1);
    EXPECT_EQ(eng.step, 21);
    EXPECT_TRUE(voice[5].on);  // the next step fires as usual
    long clocks = 0;
    for (const Stamped& m : stamped) clocks += m.byte == 0xF8;
    EXPECT_EQ(clocks, 21 * 6 + 1);  // step 21's own clock, counted from the start's
    engine_midi_out = nullptr;
}

// Whole milliseconds, so the gaps and the tempos are exact.
TEST_F(Follow, ALongGapStartsANewRunAndKeepsTheTempo) {
    double t = 0;
    for (int k = 0; k < 30; k++) engine_ext_tick(t += 20);
    ASSERT_EQ(eng.ext_bpm, 125);
    engine_ext_tick(t += 1000);  // exactly a second: the same run
    EXPECT_EQ(follow_run_ticks(), 31);

    engine_ext_tick(t += 1000.5);
    EXPECT_EQ(follow_run_ticks(), 1);
    EXPECT_EQ(eng.ext_bpm, 125);
    for (int k = 0; k < 22; k++) engine_ext_tick(t += 25);
    EXPECT_EQ(eng.ext_bpm, 125);
    engine_ext_tick(t += 25);
    EXPECT_EQ(eng.ext_bpm, 100);
}

TEST_F(Follow, ALostClockGoesBackToTheUsersTempoAndMeasuresAfresh) {
    ticks_n(40);
    engine_ext_start();
    ASSERT_GT(eng.ext_bpm, 0);
    engine_ext_lost();
    EXPECT_EQ(eng.ext_bpm, 0);
    EXPECT_EQ(follow_run_ticks(), 0);
    EXPECT_EQ(start_pending, 1);  // only the measurement is lost
    tick();
    EXPECT_EQ(follow_run_ticks(), 1);
    ticks_n(22);
    EXPECT_EQ(eng.ext_bpm, 0);
    tick();
    EXPECT_NEAR(eng.ext_bpm, 120, 1e-9);
}

// Ticks whose tempo the follower refuses still count towards the checks: with
// the engine put at 1.7 steps before check 1, step_pos gains a tenth of a step.
struct BadClock {
    const char* what;
    double bpm;       // tick spacing; 0 for all ticks at one time
    int backwards;    // times run backwards at that spacing
    double ext_bpm;   // the tempo followed before
};

TEST_F(Follow, OutOfRangeAndBackwardsClocksNeverSetTheTempoButStillDriveChecks) {
    const BadClock cases[] = {
        {"too fast", 301, 0, 0},     {"too fast while following", 400, 0, 120},
        {"too slow", 29, 0, 0},      {"too slow while following", 29, 0, 120},
        {"backwards", 120, 1, 0},    {"backwards while following", 120, 1, 120},
        {"standing still", 0, 0, 0},
    };
    for (const BadClock& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        eng.ext_bpm = c.ext_bpm;
        engine_toggle_play();
        double step_ms = c.bpm > 0 ? 60000 / c.bpm / 24 : 0;
        auto at = [&](int k) { return 10000 + (c.backwards ? -k : k) * step_ms; };
        for (int k = 0; k < 24; k++) engine_ext_tick(at(k));
        engine_ext_start();
        for (int k = 24; k < 36; k++) engine_ext_tick(at(k));  // the start's tick, then 11
        ASSERT_EQ(ticks, 11);
        double len = step_length(1);
        eng.step = 1;
        eng.step_pos = 0.7 * len;
        engine_ext_tick(at(36));
        EXPECT_EQ(eng.step, 1);
        // Steady ticks are never late, and without a slope there is no lateness
        // term: the target is 2 steps either way.
        EXPECT_NEAR(eng.step_pos, 0.8 * len, 1e-6);
        EXPECT_EQ(eng.ext_bpm, c.ext_bpm);
    }
}

TEST_F(Follow, TheFitLeavesLateTicksOutOfItsSecondPass) {
    double t[48];
    for (int late_at : {30, 47, 0}) {
        SCOPED_TRACE(late_at);
        for (int j = 0; j < 48; j++) t[j] = 1000 + 20 * j;
        t[late_at] += 5;
        TickLine line = fit_ticks(t, 48);
        EXPECT_EQ(line.ok, 1);
        EXPECT_DOUBLE_EQ(line.s, 20);
        EXPECT_DOUBLE_EQ(line.i0, 1000);
    }
}

TEST_F(Follow, TheFitNeedsSixPointsAndFallsBackToTheFirstPass) {
    double t[8];
    for (int j = 0; j < 8; j++) t[j] = 100 * j;
    EXPECT_EQ(fit_ticks(t, 5).ok, 0);
    EXPECT_EQ(fit_ticks(t, 6).ok, 1);

    // A bowed run: only the four ends lie on or below the first line, too few
    // for a second, so the first line stands.
    for (int j = 0; j < 8; j++) t[j] = 100 * j - 3 * j * j;
    double n = 8, sj = 0, sy = 0, sjj = 0, sjy = 0;
    for (int j = 0; j < 8; j++) {
        sj += j;
        sy += t[j] - t[0];
        sjj += j * j;
        sjy += j * (t[j] - t[0]);
    }
    double s = (n * sjy - sj * sy) / (n * sjj - sj * sj);
    TickLine line = fit_ticks(t, 8);
    ASSERT_EQ(line.ok, 1);
    EXPECT_DOUBLE_EQ(line.s, s);
    EXPECT_DOUBLE_EQ(line.i0, t[0] + (sy - s * sj) / n);
}

// The main loop's watchdog, through the real frame with no window.
uint32_t fake_now = 0;
uint32_t fake_ticks(void) { return fake_now; }

class Watchdog : public Follow {
protected:
    void SetUp() override {
        Follow::SetUp();
        saved_ticks = ui_ticks;
        ui_ticks = fake_ticks;
        fake_now = 50000;
        autosave_wait(fake_now);  // no autosave falls due
        last_clock = fake_now;
    }
    void TearDown() override {
        ui_ticks = saved_ticks;
        Follow::TearDown();
    }
    uint32_t (*saved_ticks)(void) = nullptr;
};

TEST_F(Watchdog, AClockSilentForMoreThanASecondIsLost) {
    ticks_n(30);
    ASSERT_GT(eng.ext_bpm, 0);
    fake_now = last_clock + 1000;
    shell_frame();
    EXPECT_GT(eng.ext_bpm, 0);
    EXPECT_EQ(follow_run_ticks(), 30);
    fake_now++;
    shell_frame();
    EXPECT_EQ(eng.ext_bpm, 0);
    EXPECT_EQ(follow_run_ticks(), 0);
}

TEST_F(Watchdog, NothingIsLostWhileNoClockIsFollowed) {
    ticks_n(10);  // a run too short to measure
    fake_now = last_clock + 5000;
    shell_frame();
    EXPECT_EQ(follow_run_ticks(), 10);
}

// Every step plays its own FM-1 note, 40 + step, so the note-ons show which
// steps fired and in what order.
void note_per_step(void) {
    for (int s = 0; s < eng.work.len; s++) eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(40 + s), 100, 1};
}

// The sender's clock stops for `pause_ms` and goes on where it stopped; the
// engine runs on meanwhile, so it is that far ahead when the clock comes back.
// Past a second the clock counts as lost: the engine falls back to the
// project's tempo (92) until the clock is measured again, and the hold it
// works out at that tempo must still be right at the sender's. A loop of four
// bars, so the engine ends up steps ahead rather than round the loop.
TEST_F(Follow, AfterAPauseInTheClockTheBeatWaitsForItAndNoStepPlaysTwice) {
    for (double pause_ms : {300.0, 900.0, 1500.0, 3000.0}) {
        SCOPED_TRACE(pause_ms);
        SetUp();
        origin = 0;
        bpm = 120;
        next = 0;
        blank_project();
        engine_set_bars(4);
        note_per_step();
        stamped.clear();
        engine_midi_out = stamp;
        start_following();
        while (next < START_TICK + 24 * 6) tick();  // six beats
        if (pause_ms > 1000) {
            // The main loop's watchdog, a second after the last tick.
            run_to(due(next - 1) + 1000 * FRAMES_PER_MS);
            engine_ext_lost();
            ASSERT_EQ(eng.ext_bpm, 0);
        }
        origin += pause_ms * FRAMES_PER_MS;
        long back = next;

        // Twelve beats after the clock came back, measured at each tick's
        // arrival: where the engine is against where the count says it should
        // be. The last four must be on the beat.
        double worst_late_ms = 0;
        while (next < back + 24 * 12) {
            run_to(due(next));
            double at = position();
            tick();
            if (next - 1 < back + 24 * 8) continue;
            double err_ms = loop_diff(at, ticks / 6.0) * 125;
            worst_late_ms = std::max(worst_late_ms, std::fabs(err_ms));
        }
        EXPECT_LT(worst_late_ms, 5) << "eight beats after the clock came back";
        EXPECT_EQ(clock_held(), 0);
        EXPECT_NEAR(eng.ext_bpm, 120, 0.01);  // the pause is no change of tempo

        // Each step fired once, in order: every note-on the next step's note.
        int last = -1, fired = 0;
        for (size_t i = 0; i + 2 < stamped.size(); i++) {
            if (stamped[i].byte != 0x90 || stamped[i + 2].byte == 0) continue;
            int step = stamped[i + 1].byte - 40;
            if (last >= 0) {
                ASSERT_EQ(step, (last + 1) % 64) << "note-on " << fired;
            }
            last = step;
            fired++;
        }
        EXPECT_GT(fired, 16 * 4);
        engine_midi_out = nullptr;
    }
}

// A start while running puts step 0 back at once, when the FM-1 has counted
// any number of clocks since its start: from there every step's note goes out
// with a clock, and with the FM-1's count of clocks a multiple of six.
TEST_F(Follow, AReStartWhileRunningKeepsTheFm1sClocksOnTheSteps) {
    for (int swing : {50, 66}) {
        for (long at = 1; at <= 12; at++) {
            SCOPED_TRACE(testing::Message() << "swing " << swing << ", re-start " << at << " ticks in");
            SetUp();
            origin = 0;
            bpm = 120;
            next = 0;
            blank_project();
            note_per_step();
            eng.swing = swing;
            stamped.clear();
            engine_midi_out = stamp;
            start_following();
            while (next < START_TICK + 24 + at) tick();
            engine_ext_start();
            tick();
            size_t from = stamped.size();
            while (next < START_TICK + 24 + at + 24 * 8) tick();

            // The clocks sent since the FM-1's start, and the frame of the last.
            long clocks = 0;
            int64_t clock_frame = -1;
            int notes = 0;
            for (size_t i = 0; i < stamped.size(); i++) {
                const Stamped& m = stamped[i];
                if (m.byte == 0xFA) clocks = 0;
                if (m.byte == 0xF8) {
                    clocks++;
                    clock_frame = m.frame;
                }
                if (m.byte != 0x90 || i + 2 >= stamped.size() || stamped[i + 2].byte == 0 || i < from)
                    continue;
                int step = stamped[i + 1].byte - 40;
                if (swing != 50 && step % 2 == 1) continue;  // swung, odd steps fall between clocks
                notes++;
                EXPECT_EQ((clocks - 1) % 6, 0) << "step " << step << " after clock " << clocks - 1;
                // The same frame, or the next where rounding put the step a
                // hair behind its clock.
                EXPECT_LE(m.frame - clock_frame, 1) << "step " << step;
            }
            EXPECT_GT(notes, 8);
            engine_midi_out = nullptr;
        }
    }
}

}  // namespace
