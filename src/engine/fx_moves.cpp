// fx_moves.cpp — the effect stick's moves recorded into the pattern, one a
// step, and played back in their steps.
//
// The stick's own effect and point (eng.fx, fx_x, fx_y) are only ever the
// user's: the input writes them and the project saves them. A recorded move is
// read in its place by the effect stage for as long as its step plays, so when
// the moves end the effect is back where the stick is, and nothing needs to be
// put back.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/internal.h"

// The moves as they were before the latest run of recording began, and which
// loop that run is in: a run ends with its pass of the loop (the loop count
// moves on) or when the shell breaks it (an undo).
static FxMove before[N_STEPS];
static int runs = 0;
static int run_loop = -1;
static bool in_run = false;

static bool at_rest(float v) { return std::fabs(v - 0.5f) <= FX_REST_ZONE; }

int engine_fx_touched(void) { return eng.fx_touch || !at_rest(eng.fx_x) || !at_rest(eng.fx_y); }

int engine_fx_moves(void) {
    return static_cast<int>(std::count_if(std::begin(eng.work.fx_move), std::end(eng.work.fx_move),
                                          [](const FxMove& m) { return m.fx != 0; }));
}

void engine_fx_moves_clear(void) { std::fill(std::begin(eng.work.fx_move), std::end(eng.work.fx_move), FxMove{}); }

int engine_fx_rec_run(void) { return runs; }

const FxMove* engine_fx_rec_before(void) { return before; }

void engine_fx_rec_break(void) { in_run = false; }

void fx_moves_reset(void) { in_run = false; }

void fx_moves_record(void) {
    if (!eng.playing || !eng.rec_on || eng.fx < 1 || eng.fx >= N_FX || !engine_fx_touched()) return;
    if (eng.step < 0 || eng.step >= N_STEPS) return;
    int loop = engine_loop_count();
    if (!in_run || loop != run_loop) {
        // 64 moves copied once a run, not once a stretch: the shell's undo step
        // for this run is the pattern with these moves.
        std::copy(std::begin(eng.work.fx_move), std::end(eng.work.fx_move), before);
        runs++;
        run_loop = loop;
        in_run = true;
    }
    eng.work.fx_move[eng.step] = FxMove{static_cast<uint8_t>(eng.fx), eng.fx_x, eng.fx_y};
}

const FxMove* fx_move_now(void) {
    if (!eng.playing || eng.step < 0 || eng.step >= N_STEPS) return nullptr;
    const FxMove* m = &eng.work.fx_move[eng.step];
    if (m->fx == 0 || engine_fx_touched()) return nullptr;
    return m;
}
