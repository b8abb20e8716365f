// internal.h — engine state shared between the engine's own files.
// Outside src/engine only code that reaches into the engine to test or measure
// it includes this: the tests (the soak and the system tests too), the
// benchmarks, the screenshot tool (tools/screens.cpp) and the fuzzers that set
// up engine state (every one but fuzz_status). The program's other modules use
// engine.h alone.
#pragma once

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/midi_bytes.h"

constexpr int N_VOICES = N_PADS + 1;   // index 16 plays the browser's preview
constexpr int N_KEY_VOICES = 8;
constexpr int PATH_LEN = 512;

// π for the timing's doubles and the sound's floats.
constexpr double PI = 3.14159265358979323846;
constexpr float PI_F = static_cast<float>(PI);
constexpr float TWO_PI_F = 2 * PI_F;
// White noise -1..1 for the kit's sounds and the effects' crackle and hiss
// (kit.cpp): the numbers of glibc's rand(), without its lock and with a stream
// for each thread. noise_seed starts the calling thread's stream where
// srand(seed) starts rand()'s; a thread that never calls it starts at seed 1.
float noise(void);
void noise_seed(unsigned seed);
// A bounce borrows the calling thread's stream: noise_set_aside keeps it and
// starts the stream at seed 1, noise_put_back puts the kept one back.
void noise_set_aside(void);
void noise_put_back(void);
// The state checks' yardstick (fx_state_sound, master_state_sound): a float
// state value is sound when finite and below 1e6 in size; a phase when finite.
inline int sound(float v) { return std::isfinite(v) && std::fabs(v) < 1e6f; }
inline int sound(double phase) { return std::isfinite(phase); }

// Voices (voices.cpp). fire starts a pad's voice, the one way every hit
// sounds: `vel` is the hit's velocity - 100 and `pitch` the semitones it adds,
// both 0 for a plain hit; `locks`, when not null, is the step whose locks the
// hit plays (its other detail is not read).
void fire(int pad, int vel = 0, int pitch = 0, const StepDetail* locks = nullptr);
// A voice's shape for a hit on `pad` with `locks` (null: none), from the sound
// the pad plays now (sound_now); `salt` tells apart voices started on one frame
// for RANDOM's draws. Gives where in its slice the hit starts, 0..1 of the way
// from the start the voice has always started at (0: there).
double shape_start(VoiceShape& s, int pad, const StepDetail* locks, uint32_t salt = 0);
// The sound pad p's hits play now: its own, or a live one from the SOUND tab
// while recording (steps.cpp).
const PadSound& sound_now(int pad);
// A live pad's hit on `step` records its locks there (steps.cpp): the pad
// tracks' steps as they play, and a hit recorded live onto its step.
void sound_live_record(int pad, int step);
// A hit on pad p starts the fade of the other pads of its choke group, pad and
// keyed voices alike, from the hit's own frame (the mixer starts voices only
// between stretches). Nothing when the pad is in no group.
void choke_group(int p);

// Frames until pad p's voice, just started, ends as it plays now: the rest of
// its slice at its pitch, or its envelope's end when sooner; -1 when the pad
// has no sound (voices.cpp).
double voice_frames_left(int p);

// The MIDI file's log (midi_file.cpp): while its job runs, hit_log is not null
// and every hit a pad track's step fires (hit_log_pad, right after the fire,
// with the hit's velocity - 100 and its step's share in frames) and every FM-1
// note going on or off (hit_log_fm; velocity 0 when off) is noted with its
// frame. Lock held; noting allocates nothing, and null is all the mixer tests.
struct HitLog;
extern HitLog* hit_log;
void hit_log_pad(int pad, int vel, double share);
void hit_log_fm(int note, int vel);
// Frames of music the running bounce plays (bounce.cpp; 0 when none runs).
int64_t engine_bounce_music(void);

extern PadVoice voice[N_VOICES];
extern Pad preview;
extern KeyVoice kv[N_KEY_VOICES];
extern uint32_t kv_clock;
extern double semitone[49];
// The mixer renders a buffer in stretches of at most MIX_STRETCH frames, split
// wherever a step or a hit waiting for its frame comes (the only events in the
// frame loop that start, stop or retune a voice). render_voices writes the next n (<= MIX_STRETCH) frames
// of the voices' sum, input included, as the effect stage takes it; the
// one-frame form is the same for n = 1.
constexpr int MIX_STRETCH = 256;
void render_voices(float* out, int n);
float render_voices(void);
// The same, and besides it each pad's own share (stems.cpp): bus[p] gets the
// n frames of pad p's voices, its keyed voices' with them, so that the sixteen
// add up to `out` to within rounding; `out` is bit for bit render_voices'.
void render_voices_stems(float* out, float* const* bus, int n);
// engine_mix, and with it the voices' sum before the effect stage into
// to[N_PADS] and each pad's share of it into to[0..N_PADS-1], `frames` of each.
void engine_mix_stems(int16_t* out, int frames, float* const* to);

// Directories and the lock (transport.cpp). engine_lock_watch, when set, is
// called on the holding thread when engine_lock takes the lock (1) and when
// engine_unlock is about to let it go (0), the outermost time only; the
// benchmarks time the holds with it. The audio callback takes the mutex itself
// and is not watched.
extern char sample_dir[PATH_LEN];
extern char game_dir_copy[PATH_LEN];
extern SDL_mutex* mutex;
extern void (*engine_lock_watch)(int taken);

// The beat (clock.cpp), which owns every phase of it: the steps, the MIDI clock
// and the PO pulses. Four steps a beat, each six of the FM-1's 24 clocks a beat.
// loop_count_bump counts a loop begun (lock held). step_length: frames of
// `step` at the tempo and swing in force.
constexpr int CLOCKS_PER_BEAT = 24;
constexpr int CLOCKS_PER_STEP = CLOCKS_PER_BEAT / 4;
void loop_count_bump(void);
extern int po_pulse;
extern int click_pos;
extern float click_hz;
extern int64_t step_count;
double step_length(int step);
// The transport's and the follower's ways to move the beat (lock held, between
// buffers). None takes it back: what has been played is not played again, and
// the FM-1 counts six clocks for every step, however the beat moved.
// - clock_start: step 0 from its first frame, with 0xFA and the first clock,
//   step 0 played as every step is; clock_stop: step 0, nothing held.
// - clock_catch_up: just after a start, the beat begins `frames` in, since the
//   start was heard that late; the FM-1's clock closes up over the first step.
// - clock_restart: step 0 again, `frames` into it and not fired, without a start
//   the FM-1 hears; its clocks are spaced so that from the next step on its
//   count is a multiple of six at every step again.
// - clock_shift: `frames` on (positive; a hold is given back first) or back
//   (negative; past the step's start, the rest is held).
// - clock_hold: the whole beat stands still `frames` more frames at the tempo
//   now; clock_held: the frames still held, at the tempo now (a hold is musical
//   time: a new tempo stretches it).
// - clock_jump_to: on to the start of `step`, unfired; the FM-1 gets the
//   clocks of the steps jumped over within the step.
// - clock_fold: the step taken modulo `steps`, where it stands in its step
//   kept (a pattern switched or shortened, a project put in place).
// clock_state_sound: every phase finite, the hold not negative.
// mix_frame counts the frames mixed since start: in the frame loop, the frame
// being made; between buffers, the next one. Only the frame loop moves it, and
// a bounce, which mixes from frame 0 and puts the count back after
// (clock_set_frame, which gives the count it replaces).
extern int64_t mix_frame;
int64_t clock_set_frame(int64_t frame);
void clock_start(void);
void clock_stop(void);
void clock_catch_up(double frames);
void clock_restart(double frames);
void clock_shift(double frames);
void clock_hold(double frames);
double clock_held(void);
void clock_jump_to(int step);
void clock_fold(int steps);
int clock_state_sound(void);

// The pad tracks' hits (steps.cpp), through which play_step plays the steps.
// beat_frame counts the frames the beat has run since the start (the frame now
// being made, in the frame loop); hit_due is the beat frame of the next hit
// waiting (a ratchet or a nudged hit), INT64_MAX when none waits, and
// steps_fire_due fires those due by beat_frame. steps_start: a start (nothing
// waits, the chance draws and the passes begin again, this the first pass of the
// current pattern); steps_stop: nothing waits; steps_pass_begun: a pass of the
// current pattern begins. steps_play is the pad tracks' part of the step now
// beginning, `to_next` frames before the next one; steps_move: the beat moved
// `frames` on (the follower), and the hits waiting with it.
extern int64_t beat_frame;
extern int64_t hit_due;
void steps_start(void);
void steps_stop(void);
void steps_pass_begun(void);
void steps_play(double to_next);
void steps_fire_due(void);
void steps_move(int64_t frames);

// The pad tracks of a length or a speed of their own (steps.cpp) each keep a
// step clock beside the pattern's, reckoned as the pattern's is: a step begins
// on the first frame at or after its exact time, each step the pattern's over
// the track's speed, swung in pairs of the track's own steps, and the lengths
// worked out again each buffer at the tempo then. track_due is the beat frame
// on which the next such step begins (INT64_MAX: none), tracks_step_due begins
// those due. tracks_begin: the loop's top or a start (`start`): each such
// track starts again at its step 0 this frame and plays it, unless the pattern
// is FREE and the track runs on. tracks_plan: the lengths at a beat of `beat`
// frames (once a buffer). tracks_moved: the beat moved `frames` on, of which
// beat_frame took `counted`. tracks_sync: each track placed, unfired, where the
// loop now stands (the follower jumped or began the loop again, a track's
// settings or the pattern's length changed while playing).
extern int64_t track_due;
void tracks_begin(int start);
void tracks_plan(double beat);
void tracks_step_due(void);
void tracks_moved(double frames, int64_t counted);
void tracks_sync(void);
// The step of its own a hit on track t `back` frames ago is recorded on (the
// nearer one), or -1 for a track that plays the pattern's steps.
int track_nearer_step(int t, double back = 0);
// Live hits (transport.cpp): each waits for its mix_frame; live_due is the
// soonest (INT64_MAX: none), live_fire_due fires those due by mix_frame, and
// live_clear forgets them (a stop keeps them: a hit by hand sounds stopped too).
extern int64_t live_due;
// A key of the FM-1 playing a pad, down (velocity > 0) or up, at `stamp`: on its
// frame as a hit by hand is; fm_key_sound starts or releases its voices.
void live_key(int note, int velocity, double stamp);
void fm_key_sound(int note, int velocity);
void live_fire_due(void);
void live_clear(void);
// The frame a hand's hit at `stamp` sounds on, and how many frames before the
// next frame to be made the one heard at `stamp` was.
int64_t live_frame(double stamp);
double live_heard_back(double stamp);

// When frames are heard (timing.cpp). A delay-locked loop over the callback's
// times: the buffer starting at frame f0 was asked for at t0 (seconds of the
// monotonic clock, smoothed) and the next one, n frames on, is due at t1;
// `period` is the loop's estimate of t1 - t0. frame_map_update takes one
// callback: its time, its first frame, its frame count. A device that started
// again later than the line (it ran dry, or another device took over) moves
// the line, and with it when each frame is heard; the frames stay as they are.
struct FrameMap {
    int ok;
    int n;
    int64_t f0;
    double t0;
    double t1;
    double period;
    int late_run;    // callbacks in a row far behind the line
    int early;       // callbacks far ahead of it, lately
    long last_early; // the last of them, as an age
    long age;        // callbacks since the line started
    double last_t;   // when the last callback came
};
void frame_map_update(FrameMap* m, double t, int64_t first, int n);
double frame_map_time(const FrameMap* m, double frame);  // when the frame is asked for
double frame_map_frame(const FrameMap* m, double t);     // the frame asked for at t
double frame_map_latency(const FrameMap* m);            // from being asked for to being heard, s
double mono_seconds(void);                               // CLOCK_MONOTONIC
// The engine's own map: fed by the callback under the lock, read under the lock
// through timing_map, and without it (the MIDI sender) through timing_heard_at,
// which gives when `frame` is heard; 0 while there is no map.
void timing_callback(double t, int64_t first, int n);
// A buffer asked for later than the one before ran out: late_buffers_update
// takes each callback's time, first frame and frame count, counts it when it
// came more than a buffer and a margin after the one before, and says whether
// it did. Frames that do not follow on, or another length, start again
// uncounted. timing_callback keeps one for the output (no lock, no
// allocation, no printing: the audio thread); timing_late_restart (any
// thread) says the next callback has none before it to be late against: a new
// device's first, or the first after a bounce, whose frames follow on from
// before it while the card played silence.
struct LateBuffers {
    int ok;
    int n;
    int64_t next;    // the first frame the next callback should ask for
    double last_t;
    uint32_t count;
};
int late_buffers_update(LateBuffers* l, double t, int64_t first, int n);
void timing_late_restart(void);
const FrameMap* timing_map(void);
int timing_heard_at(double frame, double* t);
void timing_reset(void);

// MIDI out (midi_out.cpp). Each message is stamped with mix_frame (above).
// midi_send_due writes every queued message heard
// by `now` (all of them when `now` is negative), to the FM-1 and the ports, and
// gives when the next one is due (or a port that holds bytes up tries again),
// -1 when none is queued; midi_queue_on empties the queue and turns
// queueing on or off (the sender thread does both; tests call them directly).
void midi_out(const uint8_t* bytes, int n);
double midi_send_due(double now);
void midi_queue_on(int on);
// While silenced (a bounce), midi_out drops every message (lock held).
void midi_out_silence(int on);
// 1 while a bounce has the engine (bounce.cpp): the callback plays silence.
extern int bounce_on;

// Stems are a bounce whose slices go to stems.cpp's files (lock NOT held, the
// bouncing thread). bounce_begin is engine_bounce_begin writing into `stems`
// in place of a file at `path` when stems is not null; from its success on the
// bounce owns them and ends them (stems_finish, or stems_abandon, then
// stems_free). stems_slice gives where frame `at` (< BOUNCE_SLICE) of the slice
// goes, as engine_mix_stems takes it; stems_add writes the slice's first n
// frames; stems_finish puts the files in place. stems_add and stems_finish
// fail (0, errno saying why) with nothing left behind; stems_abandon leaves
// nothing; stems_free takes null too.
struct Stems;
constexpr int BOUNCE_SLICE = 16 * 512;  // frames rendered in one hold of the lock
int bounce_begin(const char* path, Stems* stems);
float* const* stems_slice(Stems* s, int at);
int stems_add(Stems* s, int n);
int stems_finish(Stems* s);
void stems_abandon(Stems* s);
void stems_free(Stems* s);

// External clock follower (follow.cpp). ticks counts the ticks since the last
// start, whose own tick is 0; start_pending holds a start or continue until
// the next tick carries it out.
constexpr int TICK_RING = 192;   // eight beats of ticks
extern int64_t ticks;
extern int start_pending;
// A line through tick times: tick j of the window at i0 + s x j ms. ok is 0
// when no line could be fitted.
struct TickLine {
    double i0;
    double s;
    int ok;
};
// The tempo's fit over the times t[0..n-1], oldest first: least squares over
// all of them, then again over those not above the first line (the late ones
// left out), keeping the first line when the second cannot be fitted. i0 is
// absolute, in the times' own unit.
TickLine fit_ticks(const double* t, int n);
void follow_reset(void);   // no run, no ticks, no start pending
int64_t follow_run_ticks(void);  // the current measurement run's ticks; 0: no run
int follow_state_sound(void);     // every tick time of the run is finite

// Effect stage (fx/shared.cpp): one frame of the selected performance effect.
// fx_reset clears every effect's state (the delay line included);
// fx_state_sound says whether all of it is finite and of sane size.
float fx_process(float in);
void fx_process(float* x, int n);  // in place, frame after frame
void fx_reset(void);
int fx_state_sound(void);

// Recorded effect moves (fx_moves.cpp), from the mixer once a stretch (a
// stretch lies inside one step). fx_moves_record writes the stick's move on the
// step now playing while recording; fx_move_now is the move the effect stage
// plays instead of the stick's own point, null when the stick's own is played
// (stopped, a step without a move, or the stick touched). fx_moves_reset: no
// run of recording under way (a new engine counts its loops from 0 again).
void fx_moves_record(void);
const FxMove* fx_move_now(void);
void fx_moves_reset(void);

// Master stage (master.cpp): reverb, tape stop, click, peak, soft clip.
// master_reset empties the reverb and the tape stop's ring;
// master_state_sound says whether their state is finite and of sane size.
constexpr int BRAKE_LEN = 176400;      // 4 s of signal behind the tape stop
int16_t master_frame(float x);
void master_process(float* x, int16_t* out, int n);  // n <= MIX_STRETCH; x is used up
void master_reset(void);
int master_state_sound(void);

// Output device (output.cpp).
extern SDL_AudioDeviceID dev;
extern int dev_is_fm1;
extern int dev_is_bt;

// Kit file (kit_file.cpp). kit_parse_line reads one line: the pad it names,
// 0..15, or -1 when the line is no instruction, and its alternatives trimmed of
// blanks, empty ones dropped. kit_collect turns alternatives into candidate
// paths under `dir`, at most KIT_POOL, in the order written. The picker's state
// is seeded from kit_seed_source at each application; tests set the source to
// fix the draws.
constexpr int KIT_POOL = 512;
int kit_parse_line(const char* line, std::vector<std::string>* alternatives);
void kit_collect(const char* dir, const std::vector<std::string>& alternatives, std::vector<std::string>* pool);
uint32_t kit_seed_from(uint32_t ms, uint32_t seconds);  // never 0
uint32_t kit_next(uint32_t x);                          // one xorshift step
uint32_t kit_seed_now(void);                            // from SDL's ticks and the wall clock
extern uint32_t kit_seed;
extern uint32_t (*kit_seed_source)(void);               // kit_seed_now unless a test sets it

// A sound read from a file and converted (samples.cpp): mono float frames at
// RATE, owned by whoever holds it. read_sound touches no engine state, so it
// runs without the lock; 0 when the file cannot be read or is refused, with
// the reason in `why` when given (decode.h).
struct Sound {
    float* data;
    int len;
};
enum class Unplayable : uint8_t;
int read_sound(const char* path, Sound* out, Unplayable* why = nullptr);

// Mono float frames at any rate from RATE_CONVERT_MIN to RATE_CONVERT_MAX
// brought to RATE (rate_convert.cpp): a new malloc'd buffer in *out, its frames
// in *n_out; a RATE input comes back as a plain copy. 0 when the rate is out of
// range, the result would be longer than ten minutes (the most read_sound
// keeps) or memory runs out. A pure function: no engine state, no lock. The
// frames must be finite: a NaN would spread over the kernel's span, so a
// caller clamps them first.
constexpr int RATE_CONVERT_MIN = 100, RATE_CONVERT_MAX = 384000;
constexpr long long MAX_CONVERTED_FRAMES = 10LL * 60 * RATE;
int rate_convert(const float* in, int n, int rate_in, float** out, int* n_out);
// Slice markers and loop points of a WAV file (markers.cpp). wav_markers walks
// the RIFF chunks of `bytes`: the cue points' frames, sorted, each once, those
// past the sound left out, at most MAX_MARKERS; the first MAX_LOOPS `smpl`
// loops; every frame scaled to RATE, as the sound is converted on load. 0 for
// bytes that are no WAV file with a format and a data chunk.
constexpr int MAX_MARKERS = 64;
constexpr int MAX_LOOPS = 8;
struct WavLoop {
    int64_t start, end;  // the loop's first and last frame
};
struct WavMarkers {
    int64_t frames;  // the data chunk's frames at RATE
    int n;
    int64_t at[MAX_MARKERS];
    int n_loops;
    WavLoop loop[MAX_LOOPS];
};
int wav_markers(const uint8_t* bytes, size_t n, WavMarkers* out);
// The markers a pad keeps with its sound, `sound` the buffer they were read for.
struct PadMarks {
    const float* sound;
    int n;
    int at[MAX_MARKERS];  // frames of the sound, ascending, each below its length
};
// The file at `path` read again for its markers, for the sound `s` read from it
// (no lock; none when it has none). set_pad_markers and clear_pad_markers go
// where the pad's sound is set, with the lock held as for the pad.
void read_markers(const char* path, const Sound& s, PadMarks* out);
void set_pad_markers(int p, const PadMarks& m);
void clear_pad_markers(int p);
// The slices the markers `at` (n of them, ascending) cut a sound of len frames
// into: bounds[0..k] from 0 to len, k returned, at most n + 1.
int marker_slices(const int* at, int n, int len, int* bounds);

// A change of the pads, or a whole new project, made without the lock and put
// in place under it in one go (stage_commit). `rec` holds the staged pads and
// their sample paths and, for a whole project, its patterns, song and FM-1
// track; `changed` says which pads are replaced and `stopped` whose voices stop
// (a sample load stops its pad even when the file won't load). A project file
// may name settings that otherwise carry on from the project before: `named`
// says which. Buffers let go while staging and those the install replaces wait
// in `drop` until the lock is let go. A stage starts value-initialised.
enum Named : unsigned {
    NAMED_BPM = 1u << 0,
    NAMED_FX = 1u << 1,
    NAMED_FX_X = 1u << 2,
    NAMED_FX_Y = 1u << 3,
    NAMED_FM_CH = 1u << 4,
    NAMED_IN_GAIN = 1u << 5,
    NAMED_PO_SYNC = 1u << 6,
    NAMED_ROUTE = 1u << 7,
};
// A setting of the record that a project line names (KEYWORDS): its bit in
// `named` and its field, a whole number or a fraction.
struct NamedSetting {
    unsigned bit;
    int Engine::*whole;
    float Engine::*part;
};
struct Stage {
    Engine rec;
    bool missing[N_PADS];
    unsigned changed;
    unsigned stopped;
    int whole;           // a new project: every pad and the project fields replaced
    int loaded;          // read from a project file: `named` settings and repairs
    unsigned named;
    int user_read;       // the numbered user samples were looked for ...
    unsigned user_failed;  // ... and these would not load
    std::vector<float*> drop;
    PadMarks marks[N_PADS];  // the markers of the staged pads' files
};
// Staging (no lock): a sample onto a staged pad, as engine_set_sample does to a
// live one (`why` as there); a path kept for a file that would not load (the project reader's
// answer to a missing sample; 0 for a path no project may hold); an emptied pad.
int stage_sample(Stage* st, int p, const char* rel, const char** why = nullptr);
int stage_keep_missing(Stage* st, int p, const char* rel);
void stage_empty(Stage* st, int p);
// A new project's pads and fields (project_store.cpp), onto a fresh stage.
void stage_new(Stage* st, int empty);
// The kit file's picks (kit_file.cpp); the count engine_apply_kit returns.
int stage_kit(Stage* st);
// The stage put in place (lock held): install_pads (samples.cpp) swaps the pads,
// stage_install the rest. stage_release frees what was dropped once the lock is
// let go, but for a buffer a pad holds again (a kept start sound, below).
// stage_commit is the three in order, taking the lock for the install only.
void install_pads(Stage* st);
void stage_install(Stage* st);
void stage_release(Stage* st);
void stage_commit(Stage* st);

// The sounds a project starts with (kit.cpp): the built-in kit with the numbered
// user samples of `game_dir` (none when null) over it, onto a stage. With
// kit_reuse on, build_start_sounds makes them once and after that gives the pads
// that first set again, shared rather than copied: the same sounds without a
// quarter of a million synthesised frames and sixteen file lookups each time.
// The program leaves it off (each new kit draws fresh noise, and the user
// samples are read as they are now); the fuzz targets, which load thousands of
// projects, turn it on. Pads let go of their sounds through free_sound, which
// keeps a shared one.
extern int kit_reuse;
void build_kit_into(Pad* pads);
void load_user_samples(Stage* st, const char* game_dir);
void build_start_sounds(Stage* st, const char* game_dir);
void free_sound(float* data);
// Pad `p` named after its sample's path, as a picked sample is (samples.cpp).
void name_pad_from_sample(int p);

// The FM-1 track's bookkeeping (fm_track.cpp). fm_on holds the track notes now
// sounding (note 0 marks a free entry; steps_left counts the steps until the note
// ends); fm_held is 1 per MIDI note while that key is down on the FM-1; fm_rec is
// the note being recorded per MIDI note: the step and slot it went to and its start
// in steps since play began, step -1 when none. fm_track_reset puts all three back
// to "nothing sounding, nothing held, nothing recording".
constexpr int FM_ON_MAX = 16;
struct FmOn {
    uint8_t note;
    uint8_t steps_left;
};
struct FmRec {
    int step;
    int slot;
    double at;
};
extern FmOn fm_on[FM_ON_MAX];
extern uint8_t fm_held[128];
extern FmRec fm_rec[128];
void fm_track_reset(void);

// Resampling (resample.cpp). resample_mix is the mixer's: the master stage's
// `n` samples of one stretch, after the clock ran it. resample_reset drops any
// take (engine_setup). resample_frames and resample_take show the take so far,
// for the tests.
void resample_mix(const int16_t* s, int n);
void resample_reset(void);
int resample_frames(void);
const int16_t* resample_take(void);

// Project text (project_text.cpp), the layer below the project's storage
// (project_store.cpp), which reads and writes the files, stages and installs:
// one table of the lines a project holds (KEYWORDS), read and written through.
// save_to writes the whole project to `f`, committing the working copy of the
// current pattern first. project_read reads a file's text onto a stage made by
// stage_new (the samples it names are read as their lines come), repairing what
// is out of range; the settings it names are marked in st->named, and put_named
// copies those from one record to another. project_bpm is the tempo a project
// puts in place for the one it holds. project_summary is the slot list's
// summary of a project's text, as engine_project_summary gives it for a file.
// A fraction is written with PLACE_DECIMALS (a pad's start and end, a place in
// its sample) or LEVEL_DECIMALS (a level, the stick's point); as_saved is what
// reading such a written value back gives, as the bounce plays it.
constexpr int PLACE_DECIMALS = 5;
constexpr int LEVEL_DECIMALS = 2;
float as_saved(float v, int decimals);
void save_to(FILE* f);
void project_read(const std::string& text, Stage* st);
void put_named(unsigned named, const Engine& from, Engine& to);
int project_bpm(int bpm);
ProjectSummary project_summary(const std::string& text);

// Clears voices, clock phases and the master stage's lines: the state a fresh
// process starts with. engine_setup calls it; tests call it between scenes.
void engine_reset_dsp(void);
