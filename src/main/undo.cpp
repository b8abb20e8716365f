// undo.cpp — undo and redo of the working pattern: the sixteen pad tracks with
// their steps' detail and the FM-1 track; and of the file edits that put a new
// sound on a pad. The stacks are static and a snapshot is one fixed copy,
// cheap enough for a button command or the FM-1 note handler; every entry
// point runs with the engine lock held.
#include <algorithm>

#include "engine/engine.h"
#include "main/ui.h"

constexpr int UNDO_DEPTH = 32;  // undo_n + redo_n never exceeds it

int undo_n, redo_n;  // start values: reset_undo
int pass;
int snap_pass;
static int fx_run_seen;   // the engine's last run of recorded effect moves that has its undo step
static int sound_run_seen;  // the same for the locks a live sound records
static int last_step;     // the step playing at the last frame: a lower one starts a pass
static int last_pattern;  // the pattern playing at the last frame

// Whole patterns: a step back gives back every part of the pattern's steps at
// once, detail included. The loop's length is kept as it is, not undone.
static Pattern undo_buf[UNDO_DEPTH];
static Pattern redo_buf[UNDO_DEPTH];

// A step that put an edit's sound on a pad holds the pad as it was in its
// keep, the pattern left alone: undo trades it back onto the pad, the keep
// then holding the edit goes to the other side, and redo trades again. A
// pattern step's keep holds nothing. A keep above its side's count belongs to
// a step given up (by a new edit or a cleared history, here or where the
// history is cleared by setting the counts) and is given up before its place
// is used, or by the next frame.
static PadKeep undo_pad[UNDO_DEPTH];
static PadKeep redo_pad[UNDO_DEPTH];

// A given-up keep's buffer is freed by the next frame, with the lock let go:
// giving back a long sound's memory can take milliseconds, which the mixer
// must not wait for. More keeps than there are places never wait.
constexpr int N_GIVEN_UP = 4 * UNDO_DEPTH;
static PadKeep given_up[N_GIVEN_UP];
static int n_given_up;

static void give_up(PadKeep* k) {
    if (k->pad < 0) return;
    if (n_given_up == N_GIVEN_UP) {
        engine_pad_keep_free(k);
        return;
    }
    given_up[n_given_up++] = *k;
    *k = PadKeep{};
}

static void drop_given_up(void) {
    for (int i = undo_n; i < UNDO_DEPTH; i++) give_up(&undo_pad[i]);
    for (int i = redo_n; i < UNDO_DEPTH; i++) give_up(&redo_pad[i]);
}

static void free_given_up(void) {
    for (int i = 0; i < n_given_up; i++) engine_pad_keep_free(&given_up[i]);
    n_given_up = 0;
}

// 1 when `from` held a pad, now back on it, with `to` holding what it replaced.
static int trade(PadKeep* from, PadKeep* to) {
    if (from->pad < 0) return 0;
    give_up(to);
    engine_pad_trade(from);
    *to = *from;
    *from = PadKeep{};
    return 1;
}

static void keep(Pattern* stack, int at) { stack[at] = eng.work; }

static void restore(const Pattern* stack, int at) {
    int len = eng.work.len;
    eng.work = stack[at];
    eng.work.len = len;
    // A track whose own length is the loop's kept follows it, as the loop's
    // length leaves it.
    for (int t = 0; t < N_PADS; t++)
        if (eng.work.track_len[t] == len) eng.work.track_len[t] = 0;
}

void snapshot(void) {
    drop_given_up();
    if (undo_n == UNDO_DEPTH) {
        // Full: the oldest step is given up for the new one.
        give_up(&undo_pad[0]);
        std::move(undo_buf + 1, undo_buf + UNDO_DEPTH, undo_buf);
        std::move(undo_pad + 1, undo_pad + UNDO_DEPTH, undo_pad);
        undo_pad[UNDO_DEPTH - 1] = PadKeep{};
        keep(undo_buf, UNDO_DEPTH - 1);
    } else {
        keep(undo_buf, undo_n++);
    }
    redo_n = 0;  // a new edit forgets what could have been redone
}

void snapshot_pad(PadKeep* was) {
    snapshot();
    undo_pad[undo_n - 1] = *was;
    *was = PadKeep{};
}

// A run of recording the audio thread does on its own (the stick's moves, a
// live sound's locks) that begins in a pass of its own gets an undo step: 1
// when one was just taken, and the caller then puts back into it the part of
// the pattern as it was just before the run began.
static int run_snapshot(int run, int* seen) {
    if (run == *seen) return 0;
    *seen = run;
    if (snap_pass == pass) return 0;
    snapshot();
    snap_pass = pass;
    return 1;
}

static void snapshot_fx_run(void) {
    if (!run_snapshot(engine_fx_rec_run(), &fx_run_seen)) return;
    const FxMove* moves = engine_fx_rec_before();
    std::copy(moves, moves + N_STEPS, undo_buf[undo_n - 1].fx_move);
}

// The locks a live sound records (the SOUND tab while recording) are written
// pass after pass, as the moves are.
static void snapshot_sound_run(void) {
    if (!run_snapshot(engine_sound_rec_run(), &sound_run_seen)) return;
    const StepDetail(*before)[N_STEPS] = engine_sound_rec_before();
    for (int t = 0; t < N_PADS; t++) std::copy(before[t], before[t] + N_STEPS, undo_buf[undo_n - 1].detail[t]);
}

void undo_frame(void) {
    if (eng.step < last_step) pass++;
    last_step = eng.step;
    if (eng.current != last_pattern) {
        undo_n = redo_n = 0;  // undo history does not cross a pattern change
        last_pattern = eng.current;
    }
    snapshot_fx_run();
    snapshot_sound_run();
    drop_given_up();
    if (n_given_up) {
        engine_unlock();
        free_given_up();
        engine_lock();
    }
}

void reset_undo(void) {
    undo_n = redo_n = 0;
    pass = 0;
    snap_pass = -1;
    fx_run_seen = engine_fx_rec_run();
    sound_run_seen = engine_sound_rec_run();
    last_step = last_pattern = 0;
    drop_given_up();
    free_given_up();
}

// After either, the next recorded hit or effect move takes a fresh snapshot
// even within the same pass, so the step just moved is never folded into a
// recording.
int undo(void) {
    if (undo_n == 0) return 0;
    keep(redo_buf, redo_n);
    if (!trade(&undo_pad[undo_n - 1], &redo_pad[redo_n])) restore(undo_buf, undo_n - 1);
    redo_n++;
    undo_n--;
    snap_pass = -1;
    engine_fx_rec_break();
    engine_sound_rec_break();
    return 1;
}

int redo(void) {
    if (redo_n == 0) return 0;
    keep(undo_buf, undo_n);
    if (!trade(&redo_pad[redo_n - 1], &undo_pad[undo_n])) restore(redo_buf, redo_n - 1);
    undo_n++;
    redo_n--;
    snap_pass = -1;
    engine_fx_rec_break();
    engine_sound_rec_break();
    return 1;
}
