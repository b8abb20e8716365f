// engine.h — the audio engine: project and transport state, mixer, kit, output device.
//
// Rules of this module:
// - There is one engine record, `eng`. Every change to it from any thread but the
//   audio callback happens between engine_lock() and engine_unlock(); every
//   operation below expects the lock to be held by its caller, except where its
//   group says "lock NOT held".
// - The audio callback holds the lock for the whole of one buffer. The real-time
//   path (callback, engine_mix, fire, switch_pattern, the MIDI hook) allocates
//   nothing, does no file I/O and takes no other lock, the C library's included:
//   the effects' noise is the engine's own generator, not rand().
// - No file work under the lock: nothing reads or writes the card (WAV files,
//   projects, the kit file, folders) while holding it, or the sound would stop
//   for as long. The operations that do file work are called WITHOUT the lock:
//   they read, convert and synthesise unlocked, take the lock only to put the
//   result in place (a swap of buffers and a copy of settings) and free what
//   they replaced after letting it go. A save renders its text under the lock
//   and writes it after. Called with the lock held they still work (it is
//   recursive), but the sound waits; the program never does that.
// - The output operations (engine_set_output, engine_close_output) must be called
//   WITHOUT the lock: closing a device waits for its callback, which takes it.
// - Voices, effects and the reverb work in mono float at RATE frames/s; the
//   master stage makes each frame signed 16-bit, and everything after it (the
//   device's stereo, the PO pulses beside it, the resample's take, the bounce)
//   is 16-bit.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RATE = 44100;
constexpr int N_PADS = 16;
constexpr int N_STEPS = 64;
constexpr int N_PATTERNS = 8;
constexpr int SONG_MAX = 32;

// The settings' limits, kept where they enter the engine (commands, project
// files, the renderer's options).
constexpr int BPM_MIN = 40, BPM_MAX = 240, BPM_START = 92;
constexpr int SWING_MIN = 50, SWING_MAX = 75;
constexpr int N_ROUTES = 3;           // Engine::route 0..2
constexpr int N_PO_SYNC = 3;          // Engine::po_sync 0..2
constexpr float IN_GAIN_MAX = 4.0f;   // Engine::in_gain 0..4
constexpr float PAD_VOL_MAX = 2.0f;   // Pad::vol 0..2
constexpr int PAD_PITCH_MAX = 24;     // Pad::pitch -24..24 semitones
constexpr int N_CHOKE = 4;            // Pad::choke 0..4 (0: in no group)
// Frames in one beat at `bpm` beats a minute.
constexpr double beat_frames(double bpm) { return 60.0 * RATE / bpm; }

// A pad's sound: after its sample (start, end, reverse, pitch, volume, the
// hit's velocity) every voice of the pad goes through an amplitude envelope,
// then a filter, with one LFO that may move one of them. Every field is 0 for
// the pad's start sound, which plays the sample exactly as it plays without
// one, so a zeroed pad (and a zeroed engine record) has it; the values as the
// user sees them come from the sound_* functions below.
constexpr int SOUND_ATTACK_MAX = 2000;                  // ms
constexpr int SOUND_HOLD_MAX = 2000;                    // ms; SOUND_HOLD_ENDLESS: full level for good
constexpr int SOUND_HOLD_ENDLESS = -1;
constexpr int SOUND_DECAY_MIN = 5, SOUND_DECAY_MAX = 10000, SOUND_DECAY_START = 300;  // ms to fall 60 dB
enum SoundFilter { FILTER_OFF, FILTER_LP, FILTER_HP, FILTER_BP, N_FILTERS };
constexpr int SOUND_CUTOFF_MAX = 127;                   // 0..127: the corner at 20 x 1000^(C/127) Hz
constexpr int SOUND_RESO_MAX = 100;                     // %
constexpr int SOUND_ENV_MAX = 100;                      // -100..100 %: +-5 octaves of cutoff at 100
enum LfoShape { LFO_OFF, LFO_SINE, LFO_TRIANGLE, LFO_SQUARE, LFO_SAW, LFO_RANDOM, N_LFO_SHAPES };
constexpr int LFO_RATE_MIN = 8, LFO_RATE_MAX = 24576, LFO_RATE_START = 1536;  // period, 96ths of a step
enum LfoTarget { LFO_TO_PITCH, LFO_TO_CUTOFF, LFO_TO_VOLUME, LFO_TO_START, N_LFO_TARGETS };
constexpr int LFO_DEPTH_MAX = 100;                      // %
enum LfoSync { LFO_FREE, LFO_HIT };

struct PadSound {
    int16_t attack;     // ms 0..SOUND_ATTACK_MAX
    int16_t hold;       // hold ms + 1: 1..SOUND_HOLD_MAX + 1; 0 endless
    int16_t decay;      // decay ms - SOUND_DECAY_START
    uint8_t filter;     // a SoundFilter
    int8_t cutoff;      // cutoff - SOUND_CUTOFF_MAX: -127..0
    uint8_t reso;       // 0..SOUND_RESO_MAX
    int8_t env;         // -SOUND_ENV_MAX..SOUND_ENV_MAX
    uint8_t lfo;        // an LfoShape
    int16_t lfo_rate;   // period - LFO_RATE_START
    uint8_t lfo_to;     // (LfoTarget + N_LFO_TARGETS - LFO_TO_CUTOFF) % N_LFO_TARGETS: 0 is CUTOFF
    uint8_t lfo_depth;  // 0..LFO_DEPTH_MAX
    uint8_t lfo_free;   // 1 FREE, 0 HIT
};
inline int sound_attack(const PadSound& s) { return s.attack; }
inline int sound_hold(const PadSound& s) { return s.hold ? s.hold - 1 : SOUND_HOLD_ENDLESS; }
inline int sound_decay(const PadSound& s) { return SOUND_DECAY_START + s.decay; }
inline int sound_filter(const PadSound& s) { return s.filter; }
inline int sound_cutoff(const PadSound& s) { return SOUND_CUTOFF_MAX + s.cutoff; }
inline int sound_reso(const PadSound& s) { return s.reso; }
inline int sound_env(const PadSound& s) { return s.env; }
inline int sound_lfo(const PadSound& s) { return s.lfo; }
inline int sound_lfo_rate(const PadSound& s) { return LFO_RATE_START + s.lfo_rate; }
inline int sound_lfo_to(const PadSound& s) { return (s.lfo_to + LFO_TO_CUTOFF) % N_LFO_TARGETS; }
inline int sound_lfo_depth(const PadSound& s) { return s.lfo_depth; }
inline int sound_lfo_sync(const PadSound& s) { return s.lfo_free ? LFO_FREE : LFO_HIT; }
inline bool sound_plain(const PadSound& s) {
    return !s.attack && !s.hold && !s.decay && !s.filter && !s.cutoff && !s.reso && !s.env && !s.lfo && !s.lfo_rate &&
           !s.lfo_to && !s.lfo_depth && !s.lfo_free;
}
// The sound of the values as the user sees them (as the project's `sound` line
// holds them); 0 (and *s untouched) when any is out of its range.
int sound_make(PadSound* s, int attack, int hold, int decay, int filter, int cutoff, int reso, int env, int lfo,
               int lfo_rate, int lfo_to, int lfo_depth, int lfo_sync);

struct Pad {
    float* data;        // len mono frames at 44100 Hz, owned by the pad; null when empty
    int len;
    char name[12];
    float start;        // play start, fraction of len
    float end;          // play end, fraction of len, above start
    float vol;          // 0..PAD_VOL_MAX
    int pitch;          // semitones, -PAD_PITCH_MAX..PAD_PITCH_MAX
    int reverse;
    int choke;          // choke group 1..N_CHOKE, 0 none: a hit on the pad fades the group's other pads
    PadSound sound;     // its envelope, filter and LFO; kept by a new sample, a chop and a kit
};

// A pad's play settings as a sound arrives: the whole sound, forwards, at its
// own pitch and level. The choke group and the pad's sound are left as they
// are, since a new sample on a pad keeps them; engine_reset_pad clears them too.
inline void pad_default_settings(Pad& pad) {
    pad.start = 0;
    pad.end = 1;
    pad.vol = 1.0f;
    pad.pitch = 0;
    pad.reverse = 0;
}

struct FmNote {
    uint8_t note;       // 1..127; 0 marks a free slot
    uint8_t vel;
    uint8_t len;        // steps
};

// What a set step plays besides being set. Every field is 0 for the plain
// step, which plays as a step always has, so a zeroed pattern is plain and a
// step switched off or cleared loses its detail with one zeroing. The values
// themselves come from the step_* functions below.
struct StepDetail {
    int8_t vel;         // velocity - 100: velocity 1..127
    int8_t miss;        // 100 - chance: chance 1..100 %
    uint8_t cond_a;     // A - 1 of condition A:B, 1 <= A <= B <= 8
    uint8_t cond_b;     // B - 1
    uint8_t ratchet;    // hits - 1: 1..4 hits in the step
    int8_t nudge;       // 24ths of the step, -11..11
    int8_t pitch;       // semitones added to the pad's, -24..24
    // The step's locks: its own value of some of the pad's sound for its hit
    // and its ratchets. `locks` says which (LOCK_* bits; 0 none, as a plain
    // step has), and each locked value is as the user sees it.
    uint8_t locks;
    uint8_t lk_filter;  // a SoundFilter
    uint8_t lk_cutoff;  // 0..SOUND_CUTOFF_MAX
    uint8_t lk_reso;    // 0..SOUND_RESO_MAX
    uint16_t lk_decay;  // ms SOUND_DECAY_MIN..SOUND_DECAY_MAX
    uint16_t lk_start;  // 0..LOCK_START_MAX thousandths of the way from the pad's start to its end
    uint8_t lk_depth;   // 0..LFO_DEPTH_MAX
};
enum StepLock { LOCK_FILTER = 1, LOCK_CUTOFF = 2, LOCK_RESO = 4, LOCK_DECAY = 8, LOCK_START = 16, LOCK_DEPTH = 32 };
constexpr int N_LOCKS = 6;
constexpr int LOCK_START_MAX = 1000;
constexpr int STEP_VEL_MIN = 1, STEP_VEL_MAX = 127, STEP_VEL_PLAIN = 100;
constexpr int STEP_CHANCE_MIN = 1, STEP_CHANCE_MAX = 100;
constexpr int STEP_COND_MAX = 8;
constexpr int STEP_RATCHET_MAX = 4;
constexpr int STEP_NUDGE_MAX = 11;
constexpr int STEP_PITCH_MAX = 24;
inline int step_velocity(const StepDetail& d) { return STEP_VEL_PLAIN + d.vel; }
inline int step_chance(const StepDetail& d) { return STEP_CHANCE_MAX - d.miss; }
inline int step_cond_a(const StepDetail& d) { return d.cond_a + 1; }
inline int step_cond_b(const StepDetail& d) { return d.cond_b + 1; }
inline int step_ratchet(const StepDetail& d) { return d.ratchet + 1; }
// Plain: the step's hit as a set step always plays, its locks aside.
inline bool step_plain(const StepDetail& d) {
    return !d.vel && !d.miss && !d.cond_a && !d.cond_b && !d.ratchet && !d.nudge && !d.pitch;
}
inline bool step_locked(const StepDetail& d) { return d.locks != 0; }
// The detail of the values as the user sees them; 0 (and *d untouched) when
// any is out of its range.
int step_detail_make(StepDetail* d, int vel, int chance, int a, int b, int ratchet, int nudge, int pitch);
// Lock i (its bit is 1 << i) as the user sees it: its range, its value, the
// value locked (0, *d untouched, when out of range) and the lock taken off.
constexpr int LOCK_MIN[N_LOCKS] = {0, 0, 0, SOUND_DECAY_MIN, 0, 0};
constexpr int LOCK_MAX[N_LOCKS] = {N_FILTERS - 1, SOUND_CUTOFF_MAX, SOUND_RESO_MAX, SOUND_DECAY_MAX, LOCK_START_MAX,
                                   LFO_DEPTH_MAX};
int step_lock(const StepDetail& d, int i);
int step_lock_make(StepDetail* d, int i, int v);
void step_unlock(StepDetail* d, int i);

// A move of the effect stick recorded on a step: the effect and the stick's
// point as they were while the step played. Effect 0 is a step without one, so
// a zeroed pattern has no moves.
struct FxMove {
    uint8_t fx;         // 1..N_FX-1; 0: no move on this step
    float x;            // the stick's point, 0..1 each
    float y;
};

// A pad track's own speed: its step lasts the pattern's step divided by it.
// The speeds in order, slowest first; 1 is the plain one.
constexpr int N_TRACK_SPEEDS = 7;
constexpr int TRACK_SPEED_PLAIN = 4;
constexpr int TRACK_SPEED_NUM[N_TRACK_SPEEDS] = {1, 1, 1, 3, 1, 3, 2};
constexpr int TRACK_SPEED_DEN[N_TRACK_SPEEDS] = {8, 4, 2, 4, 1, 2, 1};
// The speed's name as the project and the screen write it: "1/8" .. "2".
const char* track_speed_name(int speed);
// The speed named `name`, or -1.
int track_speed_of(const char* name);

// One pattern: the sixteen pad tracks with their steps' detail, the FM-1 track,
// the effect moves and the length. The working copy and the eight stored
// patterns are all one, so a pattern moves with one assignment and no part of
// it can be left behind.
// Each pad track may have a length and a speed of its own (all zero: every
// track loops with the pattern, at its speed, as before): it loops over its own
// steps 0..length-1, each lasting the pattern's step over its speed, swung in
// pairs of its own steps. At each loop's top every track starts again at its
// step 0, or with `free` runs on until the transport stops.
struct Pattern {
    uint8_t grid[N_PADS][N_STEPS];         // 1 where a pad plays on a step
    StepDetail detail[N_PADS][N_STEPS];    // what each set step plays; plain where unset
    FmNote fm_grid[N_STEPS][4];            // the FM-1 track: up to four notes a step
    FxMove fx_move[N_STEPS];               // the effect stick's recorded moves, one a step at most
    int len;                               // steps: 16, 32, 48 or 64 (0: a stored pattern never used)
    uint8_t track_len[N_PADS];             // 1..64; 0: the pattern's length, and follows it
    uint8_t track_speed[N_PADS];           // (speed - TRACK_SPEED_PLAIN) mod N_TRACK_SPEEDS: 0 is 1
    uint8_t free;                          // 1: the tracks run on through the loop's top
};

// A track's length in steps (the pattern's when it has none of its own) and
// its speed, 0..N_TRACK_SPEEDS-1 (TRACK_SPEED_PLAIN: 1).
inline int track_length(const Pattern& p, int t) { return p.track_len[t] ? p.track_len[t] : p.len; }
inline int track_speed(const Pattern& p, int t) { return (p.track_speed[t] + TRACK_SPEED_PLAIN) % N_TRACK_SPEEDS; }
// Sets them (a length equal to the pattern's is stored as following it);
// 0 and nothing changed when either is out of range.
int track_set(Pattern* p, int t, int length, int speed);
// Whether every track of the pattern is at the defaults and FREE is off.
bool tracks_plain(const Pattern& p);
// The even spread of `hits` over `steps` (1..N_STEPS), rotated `rotate` steps
// later: out[s] 1 where a hit falls. The first hit of the unrotated spread is
// on step 0, and 3 over 8 is x..x..x. (hits <= 0: none; >= steps: all).
void fill_spread(int hits, int steps, int rotate, uint8_t* out);

constexpr int N_COEF = 5;  // a voice filter's coefficients: g, k and three of the mix
constexpr int LANE_FLOATS = 16;
// A voice's sound as it plays (voices.cpp): the envelope, filter and LFO worked
// out from the pad's sound and the hit's locks as the hit began, and where each
// stands. Zeroed (`on` 0) the voice plays its sample plain, as it always has.
struct VoiceShape {
    int on;
    int stage, left;        // the envelope's stage and the frames left in it
    double level, mul, add; // its level this frame; the next is level x mul + add
    double mul_block;       // the decay's mul over a whole control block
    int filter;             // a SoundFilter
    int moving;             // 1: the cutoff moves (ENV, or the LFO on the cutoff)
    double c[N_COEF], dc[N_COEF];  // the filter's g, k and mix now, and their glide a step
    double z1, z2;          // the filter's state
    float cutoff;           // the corner on the 0..127 scale
    const double* row;      // the filter's coefficients at each whole unit, at the hit's RESO
    double units;           // where the corner stood at the last control point, on that scale
    float env_amt;          // cutoff units the envelope adds at full level
    int lfo, lfo_to;        // an LfoShape (LFO_OFF when the LFO moves nothing here), an LfoTarget
    float depth;            // 0..1
    int lfo_rate;           // its period in 96ths of a step
    double lfo_pos, period; // frames into its cycle, and the cycle's length
    uint32_t seed, cycle;   // RANDOM's draws: the hit's seed and the cycles begun since
    float vol;              // the LFO's level on VOLUME, smoothed
    int hold, decay;        // the envelope's hold (-1 endless) and decay in frames
    int ctl_left, ctl_len;  // frames to the next control point, and the block's length
    double rate;            // the pitch the LFO gives this control block, a factor
    // A voice filtered four at a time keeps its filter and envelope here as
    // the vectors take them, in rows of four: g k m0 n1 | m2 and the glide of
    // g k m0 | the glide of n1 m2, then z1 z2 | level, fall a frame, add.
    float lane[LANE_FLOATS];
};

struct PadVoice {
    double pos;         // fractional frame position in the pad's data
    int on;
    int vel;            // the hit's velocity - 100 (0: as the pad is set)
    int pitch;          // semitones the hit adds to the pad's
    int choke;          // frames left of the fade a choke started; 0: not choked
    VoiceShape shape{};
};

struct KeyVoice {
    double pos;
    double rate;        // data frames per output frame before bend
    float env;
    float vel;
    int active;
    int released;
    int note;
    int pad;
    uint32_t age;
    int choke;          // as a pad voice's
    VoiceShape shape{};
};

// The engine record. Steps are sixteenth notes; "frames" are output frames at
// RATE. Values read from projects are clamped to these ranges where they enter.
struct Engine {
    Pad pads[N_PADS];
    Pattern work;                              // the working copy of the current pattern; its len is the loop's
    Pattern pat[N_PATTERNS];                   // the eight stored patterns
    int song[SONG_MAX];                        // the song chain: pattern numbers 0..7
    int song_len;                              // entries in use, 1..SONG_MAX
    int song_pos;                              // entry now playing, 0..song_len-1
    int song_mode;                             // 1: play the chain, 0: loop the current pattern
    int current;                               // pattern in `grid`, 0..7
    int queued;                                // pattern to switch to at the loop's top, 0..7; -1 none
    int bpm;                                   // own tempo, beats per minute, BPM_MIN..BPM_MAX
    double ext_bpm;                            // the followed clock's tempo; 0 when not following
    int swing;                                 // percent of a pair of steps given to the first, SWING_MIN..SWING_MAX
    int playing;                               // 1 while the transport runs
    int rec_on;                                // 1 while hits and keys are written into the pattern
    int metro;                                 // 1: the click sounds on each beat
    int step;                                  // step now playing, 0..work.len-1
    double step_pos;                           // frames since that step began
    int fx;                                    // performance effect, 0..N_FX-1 (0: none)
    float fx_x;                                // the stick's two knobs for it, 0..1
    float fx_y;                                // (the user's own: a recorded move never changes these three)
    int fx_touch;                              // 1 while the stick is held where it is (L3, a finger on the XY square)
    float space;                               // reverb send from the stick, 0..1
    float brake;                               // tape stop from the stick, 0..1 (0: running)
    float peak;                                // loudest output sample since the screen last read it, 0..1
    float bend;                                // pitch factor from the stick, 0.5..2 (1: none)
    char sample[N_PADS][192];                  // each pad's sample, relative to the sample folder; "" for the kit's
    uint8_t mute[N_PADS];                      // 1: the track's steps don't play
    int roll_pad;                              // pad rolled on every step while held, 0..15; -1 none
    int hit_age[N_PADS];                       // screen frames since each pad last played, up to 999
    int fm_mute;                               // 1: the FM-1 track doesn't play
    int fm_ch;                                 // MIDI channel of the FM-1, 0..15
    int fm_last_note;                          // last key played on the FM-1, 1..127; 0 none yet
    int fm_hit_age;                            // screen frames since the FM-1 track last played, up to 999
    int loop_count;                            // loops begun since start; see engine_loop_count
    int fm_dest;                               // what the FM-1's keys play: -1 the FM-1, else a pad 0..15
    int route;                                 // sound routing, 0..2: each its own, all on the handheld, all on the FM-1
    float in_gain;                             // FM-1 input level, 0..IN_GAIN_MAX
    int po_sync;                               // sync pulses: 0 off, 1 two a beat, 2 four a beat
};

extern Engine eng;

// Hooks set by the shell before any thread starts. engine_midi_out writes MIDI
// to the FM-1: from the MIDI sender thread while it runs, else with the lock
// held from whichever thread changes the engine; either way it must never block
// or take the lock; null drops the bytes. It gives how many bytes the device
// took: all of them when they went (or had nowhere to go), fewer while the
// device takes nothing, and the sender tries the rest again. engine_input is
// pulled once per output frame by the mixer; null is silence.
extern int (*engine_midi_out)(const uint8_t* bytes, int count);
extern float (*engine_input)(void);
// engine_port_out writes to the MIDI device in slot 0..MIDI_PORTS-1, under the
// same rules as engine_midi_out, and gets only the real-time bytes (clock,
// start, continue, stop): for the slot with no device, and for the one the
// groovebox follows, it takes every byte, so nothing waits for them. Null
// means no ports.
constexpr int MIDI_PORTS = 4;
extern int (*engine_port_out)(int slot, const uint8_t* bytes, int count);

// The MIDI sender: while it runs, every message the engine makes waits in a
// queue until its frame is heard, then leaves through engine_midi_out (and its
// real-time bytes through engine_port_out) on the sender's own thread. Without it (tests, the offline renderer) messages are
// written as they are made. Start after the hooks are set; stop before the FM-1
// link, without the lock: what is still queued is written first.
int engine_midi_sender_start(void);
void engine_midi_sender_stop(void);
// The output latency offset, TUMBLE_LATENCY_MS: read once at start, before the
// output opens; a bad value says so on standard error and counts as 0.
void engine_read_latency_offset(void);
// The offsets the user keeps on the card, in the game directory's settings.txt
// ("latency_ms N", and "bt_latency_ms N" for a bluetooth output), read once at
// start before the output opens, then TUMBLE_LATENCY_MS, which overrides both.
// A bad line says so on standard error and is left out.
void engine_read_latency_settings(const char* game_dir);
// Which of the card's offsets applies: called whenever the output opens.
void engine_latency_output_bt(int bt);
// The output's buffer in frames, read with the offsets: TUMBLE_BUFFER_FRAMES,
// or "buffer_frames N" in settings.txt (64, 128, 256, 512 or 1024), or 512.
// Main thread; the output takes it whenever it opens.
int engine_buffer_frames(void);
// Callbacks that came later than the buffer before them ran out, since start
// (any thread). engine_report_late_buffers, from the main loop with a steady
// time in seconds, says on standard error how many more there were
// ("audio: 3 late buffers"), at most once a second and only when there were.
uint32_t engine_late_buffers(void);
void engine_report_late_buffers(double now);

// Lifecycle (before any other thread starts, no lock) and the lock.
void engine_init(const char* game_dir);   // engine_setup, then opens and starts the output
void engine_setup(const char* game_dir);  // everything engine_init does except the output device
void engine_lock(void);
void engine_unlock(void);
// 1 when the calling thread holds the lock through engine_lock.
int engine_lock_held(void);
// The rule's witness: every step that reads or writes a file in the game
// directory (a project, a sample, a kit file, settings.txt, a file the user
// keeps, a folder listed or made) calls file_work() first, and
// file_work_locked() counts those made while the calling thread held the lock.
// It stays 0 in a program that keeps the rule; the tests check it. The game
// directory and its lock, made at start before any other thread runs, and the
// system's own files (MIDI devices, the battery and volume readings) are not
// counted.
void file_work(void);
long file_work_locked(void);

// Transport (lock held).
// Loops begun since start, counted as each loop's first step plays. Any thread
// may read it without the lock (the FM-1 capture starts a loop take when it
// moves on); the engine counts with the lock held.
int engine_loop_count(void);
// A pad is hit in one of two ways. engine_play plays its sound and nothing
// else: an audition (the pad sheet, the FM-1 panel). engine_hit is the user
// playing the pad: it sounds as engine_play does, and while recording it also
// sets the nearer step, which keeps `velocity` 1..127 (out of range is taken
// to the nearer end; the keys and buttons play at 100).
void engine_play(int pad);
void engine_hit(int pad, int velocity = STEP_VEL_PLAIN);
// The same for a press or a note played by hand at `stamp` (seconds of
// CLOCK_MONOTONIC, when it happened; 0 or less: now). It sounds on the frame
// heard a fixed latency after the stamp (a buffer's length and a millisecond
// after it is asked for, so the same time after every press), or on the first
// frame still to come when that one is already made; while recording it sets
// the step nearer to what was heard at the stamp. Lock held.
void engine_hit_at(int pad, int velocity, double stamp);
// The FM-1's key `note` down (velocity 1..127) or up (0) on `channel`, played at
// `stamp` as engine_hit_at's: a pad it plays sounds and stops on the frames
// heard that latency after the key. engine_fm_key is the same played now.
void engine_fm_key_at(int note, int velocity, int channel, double stamp);
// Now, in the stamps' seconds (CLOCK_MONOTONIC).
double engine_now(void);
// The pad of `track` once, as `step` of the working copy plays it: its
// velocity and pitch (the step sheet lets the user hear a change).
void engine_audition_step(int track, int step);
// The level of a hit at `velocity` 1..127 (out of range is taken to the
// nearer end): 1 at 100, +6 dB at 127, -40 dB at 1, in even dB steps between.
float step_gain(int velocity);
void engine_toggle_play(void);
void engine_queue_pattern(int pattern);
void switch_pattern(int pattern);
void engine_clear_track(int track);
// A step of the working copy's pad track set (on) or unset; an unset step
// loses its detail.
void engine_set_step(int track, int step, int on);
// The pattern's length, 1..4 bars. A track whose length was the pattern's
// follows it; a track of its own length keeps it and its steps.
void engine_set_bars(int bars);
// The working copy's track `track`: its length and speed (as track_set; 0 when
// out of range), FREE on or off, and a quick fill: the track's hits over its
// length replaced by fill_spread's (their detail cleared). Lock held.
int engine_set_track(int track, int length, int speed);
void engine_set_free(int on);
void engine_fill_track(int track, int hits, int rotate);
// The step of its own that track `track` is playing now, 0..its length-1, as
// the screen shows it: -1 while stopped. The loop's own step is eng.step.
int engine_track_step(int track);
double engine_loop_len(void);
double engine_step_len(int step);

// Mixer. callback is the SDL audio callback; engine_mix fills `frames` stereo
// frames of signed 16-bit samples (lock held).
void callback(void* userdata, uint8_t* stream, int len);
void engine_mix(int16_t* out, int frames);

// Output device (lock NOT held).
int open_out(int fm1);
int engine_set_output(int fm1);
int engine_output_is_fm1(void);
int engine_output_is_bt(void);
int engine_output_id(void);
void engine_close_output(void);

// Performance effects, one row each in the table of fx/shared.cpp (which
// checks that it has N_FX rows): the name of effect 0..N_FX-1, its X (k 0) and
// Y (k 1) labels beside the stick, and the shorter ones on the help pages.
// 0 is "NO FX"; the mixer passes any `fx` outside 1..N_FX-1 through.
constexpr int N_FX = 22;
const char* fx_name(int i);
const char* fx_knob(int i, int k);
const char* fx_help(int i, int k);

// The effect stick's recorded moves (lock held). The stick counts as touched
// while held (fx_touch) or away from its rest point, the centre: a stick at rest
// reads a hair off the centre (0.500008 for an axis at 0) and a worn one drifts
// by a few hundredths, so within FX_REST_ZONE of it on both axes is at rest.
// While recording and playing, every step that plays with the stick touched
// and an effect selected gets that effect and point as its move; while playing,
// the step's move is what the effect stage plays unless the stick is touched.
// engine_fx_moves: the working copy's moves; engine_fx_moves_clear drops them.
// For undo, one run of recording at a time: engine_fx_rec_run counts the runs
// begun (a run begins with the first move recorded in a pass of the loop, or
// after engine_fx_rec_break), and engine_fx_rec_before gives the moves as they
// were just before the latest run began.
constexpr float FX_REST_ZONE = 0.02f;
int engine_fx_touched(void);
int engine_fx_moves(void);
void engine_fx_moves_clear(void);
int engine_fx_rec_run(void);
const FxMove* engine_fx_rec_before(void);
void engine_fx_rec_break(void);
// Live locks, from the pad sheet's SOUND tab while recording and playing.
// engine_sound_live(pad, live) copies `live`, and from then on the pad's hits
// play it in place of the pad's own sound (a step's locks still on top of it),
// and every step of the pad that plays (a set step as it plays, a hit recorded
// live onto its step) gets a lock for each lockable field (filter, cutoff,
// reso, decay, LFO depth) where `live` differs from the pad's own sound, at
// `live`'s value; a field where the two agree leaves the step's lock as it was.
// It lasts until the same call with null, the transport stops or recording goes
// off; called at any other time (or with a pad out of range) it does nothing,
// so the tab calls it on each change while recording and plays the pad's own
// sound otherwise. Several pads may be live at once. For undo, one run at a
// time, as with the stick's moves: engine_sound_rec_run counts the runs begun
// (a run begins with the first lock recorded in a pass of the loop, or the
// first after engine_sound_rec_break), and engine_sound_rec_before gives the
// details of the working copy's steps (every track, N_STEPS a track) as they
// were just before the latest run began.
void engine_sound_live(int pad, const PadSound* live);
int engine_sound_rec_run(void);
const StepDetail (*engine_sound_rec_before(void))[N_STEPS];
void engine_sound_rec_break(void);

// Sounds (lock held unless said). build_kit synthesises the kit straight into
// the pads and load_wav reads a file straight into `pad`, freeing its old
// buffer: for tests, benchmarks and the WAV fuzzer, with no audio running. The
// program never calls them: its start sounds come through engine_setup and
// engine_new_kit, its files through the loads below.
void build_kit(void);
int load_wav(const char* path, Pad* pad);
const char* engine_sample_dir(void);
// 0 for a name that no project line could hold (a control character in it);
// engine_set_sample refuses such names.
int engine_sample_name_ok(const char* rel_path);
// 1 for a file name the sample list and the kit file offer as a sound: a name
// before one of .wav, .flac, .aif, .aiff or .aifc, in any case. How the file
// is read is decided by what it holds, not by this.
int engine_sound_file_name(const char* name);
// 1 while the pad keeps the path of a sample its project named but that could
// not be loaded (the pad plays what it had; the path is saved back unchanged).
int engine_sample_missing(int pad);
// The user samples 01.wav..16.wav of the last load that exist but would not
// load, bit p for pad p.
unsigned engine_user_samples_failed(void);
void engine_reset_pad(int pad);
void empty_pad(int pad);
// The slice markers kept with a pad's sound, as frames of it, ascending: up to
// `most` into out, their count returned (0 for a sound read without any, a
// chop's slices and the kit's sounds). engine_marker_slices is the number of
// slices CHOP BY MARKERS would make of it, 0 when it has no markers.
int engine_pad_markers(int pad, int* out, int most);
int engine_marker_slices(int pad);

// Sounds from files (lock NOT held): read without the lock, put in place under
// it. A load stops its pad's voice even when the file won't load; a chop
// stops each pad it fills. engine_new_kit is engine_new(0) and engine_apply_kit
// put in place at once, so the start sounds are never heard on their own.
// engine_report_samples looks for the files on the card: it writes a "samples: "
// line on standard error for each missing or unreadable sample of the project
// and each unreadable user sample; returns how many, and in *unreadable (when
// given) how many of those exist but can't be read. Only the main thread
// changes what it reads, so the main thread calls it without the lock.
// engine_set_sample's `why`, when given, is pointed at why a file was refused:
// a short upper-case line for a toast ("NOT A SOUND FILE"), "" once set.
int engine_set_sample(int pad, const char* rel_path, const char** why = nullptr);
int engine_preview(const char* rel_path);
int engine_chop(int first, const char* rel_path, int slices);
// The file cut at its slice markers, each slice on its own pad from `first` up
// to pad 16 as engine_chop puts them; how many pads it filled, 0 when the file
// can't be read or has no markers that cut it.
int engine_chop_markers(int first, const char* rel_path);
int engine_apply_kit(void);
int engine_new_kit(void);
// The pads whose kit line drew only files that would not load at the last
// kit, bit p for pad p: each kept the sound it had (a new kit's: the built-in
// one), and standard error got a "kit: " line naming it, the file and why.
unsigned engine_kit_kept(void);
int engine_report_samples(int* unreadable);

// External clock (lock held), from the network bridge's MIDI handler. t is a
// tick's arrival time in ms on CLOCK_MONOTONIC (the frame map's clock), taken
// when its datagram came in. A start or continue is carried out on the next
// tick; engine_ext_lost is the main loop's call once the clock has been silent
// for a second.
void engine_ext_tick(double t);
void engine_ext_start(void);
void engine_ext_stop(void);
void engine_ext_lost(void);

// FM-1 note track (lock held).
void fm_step(int step);
void engine_fm_all_off(void);
void engine_fm_set_dest(int dest);
void engine_fm_clear(void);
void engine_fm_toggle_step(int step);
// A key of the FM-1 went down (velocity above 0) or up (0 or less) on `channel`
// 0..15: sounds it on the destination pad and, while recording, writes it into the
// track at the nearest step with its held length. Notes outside 1..127 are ignored.
void engine_fm_key(int note, int velocity, int channel);

// Resampling: one loop of the mix as heard (the master stage's samples, the
// PO pulses left out) taken onto the card for a pad. engine_resample_arm (lock
// NOT held) makes the take's buffer, long enough for any loop the project can
// ask for, then waits for the next loop's top, starting the transport when it
// is stopped; 0 when a take already runs or the memory can't be had. The
// mixer takes every frame from that top to the frame before the next loop's
// (DONE), or gives up when the transport stops or starts again first
// (STOPPED) or a loop outgrows the buffer (TOO_LONG). engine_resample_cancel
// (either way) drops a take in any state with its buffer. engine_resample_save
// (lock NOT held) writes a DONE take as samples/resample/res-NNN.wav, the
// first free number from 001 (the folders made when missing), atomically, and
// puts its path under samples/ in `rel`; 1, or 0 with errno saying why. Either
// way the take is gone. engine_resample_name gives that name without writing.
// The state and the progress (frames taken of the loop's, 0..1) may be read
// from any thread.
enum class Resample { IDLE, WAITING, RECORDING, DONE, STOPPED, TOO_LONG };
inline bool resample_running(Resample r) { return r == Resample::WAITING || r == Resample::RECORDING; }
inline bool resample_ended(Resample r) { return r == Resample::DONE || r == Resample::STOPPED || r == Resample::TOO_LONG; }
int engine_resample_arm(void);
void engine_resample_cancel(void);
Resample engine_resample_state(void);
float engine_resample_progress(void);
int engine_resample_save(char* rel, int size);
int engine_resample_name(char* rel, int size);

// Edits of a pad's sound (sound_edits.cpp). The pure edits work on a mono
// float buffer of `len` frames and its slice, frames s..e-1, where edit_slice
// puts the part a pad with these start and end points plays. Fades run over
// `frames` frames, linear or equal power (sin/cos, so a fade keeps the sound's
// power through its middle). edit_normalise scales the whole sound so its peak
// is EDIT_PEAK (-0.3 dBFS), 0 for silence, which no gain can raise;
// edit_reverse turns the sound round and edit_mirror the start and end points
// with it, so the same part plays.
enum class SoundEdit { NORMALISE, FADE_IN, FADE_OUT, TRIM, REVERSE };
constexpr float EDIT_PEAK = 0.96605088f;  // 10^(-0.3/20)
void edit_slice(int len, float start, float end, int* s, int* e);
int edit_fade_frames(int ms, int s, int e);  // ms 0: a tenth of the slice
int edit_normalise(float* d, int len);
void edit_fade(float* d, int s, int e, int frames, bool out, bool equal_power);
void edit_reverse(float* d, int len);
void edit_mirror(float* start, float* end);

// A pad as it stood, kept whole for undo: its settings, its buffer (the
// keep's to free, through engine_pad_keep_free) and its sample path.
struct PadKeep {
    int pad = -1;  // -1: holds nothing
    Pad was{};
    char sample[192] = "";
    int missing = 0;
};
// With the lock held: the pad and the keep trade places, the pad's voice
// stopped. Undoing an edit is one trade and redoing it another.
void engine_pad_trade(PadKeep* k);
void engine_pad_keep_free(PadKeep* k);
// An edit of pad `p`'s sound (lock NOT held): the edited sound written as
// samples/edits/NAME-NNN.wav (NAME the pad's file's, or the pad's own, made
// safe; the first free NNN; 32-bit float so nothing is lost), atomically, and
// put on the pad as a picked sample is, its volume, pitch, direction, sound
// and choke group kept; `rel` gets the path under samples/ and `was` the pad
// as it was. The file the pad came from is only ever read. 1, or 0 with the
// pad untouched and no file: errno ENODATA for an empty pad or a silent one
// to normalise, else why the file could not be written.
int engine_sound_edit(int p, SoundEdit edit, int fade_ms, bool equal_power, char* rel, int size, PadKeep* was);

// Project storage (lock NOT held, but engine_save_text). engine_load reads and
// parses the file and the samples it names, with the start sounds, into a staged
// project, then puts that in place under the lock: 1 when the file was read to
// its end and loaded; 0 when it could not be opened or read, errno saying why
// (ENOENT: there is none), and then the record is exactly as it was.
// engine_save renders the text under the lock and writes it after letting it go.
// engine_save_changed does the same for a saver that keeps the text it last
// wrote (*kept, *kept_len bytes; null before the first): the card is not
// written when the text is the same. 1 when written (the new text then kept,
// the old freed), 0 when the write failed (errno saying why), -1 when nothing
// was written otherwise (the text unchanged, or no memory to render it).
// engine_save_text renders it (lock held); engine_write_file and the file_*
// operations touch no engine state.
int engine_load(const char* path);
// What the slot list shows of a project file: tempo, bars and swing as its text
// states them (0, 1 and 50 where it names none), the tempo as engine_load puts
// it in place, read by the same line readers as engine_load; 0 when the file
// won't open.
struct ProjectSummary {
    int bpm, bars, swing;
};
int engine_project_summary(const char* path, ProjectSummary* out);
int engine_save(const char* path);
int engine_save_changed(const char* path, char** kept, int* kept_len);
int engine_save_text(char** text, int* len);
int engine_write_file(const char* path, const char* text, int len);

// A file replaced atomically, for writers that stream (takes): file_begin opens
// a temporary file of this writer's own beside `path`; file_commit flushes it to
// the card, renames it over `path` and syncs the folder; file_abandon removes
// it. Each returns 1/0 and, on failure, leaves errno saying why and no
// temporary file behind. engine_write_file is the three in one.
struct WriteFile {
    int fd;
    char target[600];
    char tmp[612];
};
int file_begin(const char* path, WriteFile* w);
int file_write(WriteFile* w, const void* bytes, size_t len);
int file_commit(WriteFile* w);
void file_abandon(WriteFile* w);

// Files the user keeps (lock NOT held): takes, resamples, bounces, the kit
// export and the renderer's output, each written through the file_* calls
// above, so that it is on the card whole or not at all.
//
// file_numbered puts into `path` the first free FOLDER/PREFIX-NNN.EXT, NNN from
// 001 (with all 999 taken, the last, which is then written over), making
// FOLDER and the folder holding it when missing; it returns NNN, or 0 when the
// name does not fit in `size` (errno ENAMETOOLONG, `path` empty).
// file_next_number gives the same name and makes nothing. An empty EXT names
// FOLDER/PREFIX-NNN, a folder.
int file_numbered(char* path, int size, const char* folder, const char* prefix, const char* ext);
int file_next_number(char* path, int size, const char* folder, const char* prefix, const char* ext);

// WAV files at 44100 frames/s: 32-bit float when bits is 32 (for sounds that
// must come back bit for bit), else 16-bit PCM; samples interleaved, as the
// machine holds them. wav_begin opens one at `path` (1/0, errno saying why),
// wav_add appends `n` frames, wav_finish writes the length into the header and
// puts the file in place; wav_abandon, or any call that fails, leaves no file
// and no temporary file behind. wav_write_frames is the four in one, and
// wav_write_numbered the same into file_numbered's name (its NNN, or 0).
struct WavFile {
    WriteFile file;
    int channels, bits;
    int64_t frames;  // added so far
};
int wav_begin(WavFile* w, const char* path, int channels, int bits);
int wav_add(WavFile* w, const void* frames, int n);
int wav_finish(WavFile* w);
void wav_abandon(WavFile* w);
int wav_write_frames(const char* path, const void* frames, int len, int channels, int bits);
int wav_write_numbered(char* path, int size, const char* folder, const char* prefix, const void* frames, int len,
                       int channels, int bits);
int wav_write(const char* path, const float* frames, int len, int channels);
int wav_write_s16(const char* path, const int16_t* frames, int len, int channels);
// The header alone, of a file of `frames` frames: 32-bit float of
// WAV_F32_HEADER_BYTES (a format block of 18 bytes and a fact chunk, as a
// format other than PCM carries), else 16-bit PCM, of WAV_S16_HEADER_BYTES.
constexpr int WAV_S16_HEADER_BYTES = 44;
constexpr int WAV_F32_HEADER_BYTES = 58;
void wav_header(uint8_t* out, int frames, int channels, int bits);

// A bounce (lock NOT held): the project once (in song mode its song, else the
// current pattern), then the tail of its effects and voices until it has stayed
// below -80 dBFS for 100 ms or for 8 s at most, into a 44100 Hz 16-bit stereo
// WAV file at `path`, written atomically as the projects are. It plays from a
// clean engine (no voices, effects or reverb left from the session, the chance
// draws and the noise from their starts) with the stick's effect as the project
// saves it, no reverb send, tape stop, bend, metronome, sync pulses, FM-1 input
// or followed clock. engine_bounce_begin stops the transport, sets the session
// aside and opens the file; each engine_bounce_step renders a slice under the
// lock and writes it without (1: more to come, 0: the file is whole, -1: it
// could not be written, errno saying why, and none is left). When it ends, or
// engine_bounce_cancel drops it, the session's record is as before, stopped.
// Meanwhile the sound card plays silence, no MIDI leaves, and engine_bouncing
// (lock held) is 1, so that the readers drop what they hear. One thread runs a
// bounce from begin to end (its noise stream is borrowed). engine_bounce is the
// whole of it in one call: 1 when the file is whole.
int engine_bounce_begin(const char* path);
int engine_bounce_step(void);
float engine_bounce_progress(void);  // 0..1, lock NOT held, the bouncing thread only
void engine_bounce_cancel(void);
int engine_bouncing(void);
int engine_bounce(const char* path);
// Stems (lock NOT held): the bounce's pass, its tail ending where the bounce's
// ends, as a 44100 Hz 32-bit float mono WAV file in `dir` for each pad that
// sounds in it, PP-NAME.wav (the pad's number, its name with anything but
// letters, digits, '-' and '_' made '-'; PP.wav for a pad with no name), and
// dry-mix.wav, their sum: the pads' dry sounds at the mixer's gain, before the
// performance effect and the master stage, as the effect stage takes them.
// A `dir` not there yet is made whole or not at all (a temporary folder beside
// it, renamed at the end); into one that is there each file goes whole or not
// at all. engine_stems_begin starts the bounce that writes them: it runs,
// reports and is cancelled as any bounce (engine_bounce_step,
// engine_bounce_progress, engine_bounce_cancel), and a failure or a cancel
// leaves none of its files and no folder it made. engine_stems is the whole of
// it in one call: 1 when every file is whole.
int engine_stems_begin(const char* dir);
int engine_stems(const char* dir);

// The song as a Standard MIDI File (lock NOT held; midi_file.cpp): the bounce's
// own pass (engine_bounce_begin with a null path plays it without a file and
// ends with the music), its pad tracks' hits and the FM-1's notes noted as they
// fire and written at its end, atomically, to `path`: a type 1 file of 96 ticks
// a quarter note, a tempo track, one track for each pad that plays ("01 KICK",
// notes 36..51 on channel 10) and one for the FM-1's notes on its channel.
// engine_midi_begin stops the transport and starts the pass; each
// engine_midi_step renders a slice (1: more to come, 0: the file is written,
// -1: it could not be, errno saying why, and none is left); engine_midi_cancel
// drops it. Meanwhile the engine is the bounce's, as above. engine_midi_file is
// the whole of it: 1 when written.
int engine_midi_begin(const char* path);
int engine_midi_step(void);
float engine_midi_progress(void);  // 0..1, the job's thread only
void engine_midi_cancel(void);
int engine_midi_file(const char* path);

// A new project (lock NOT held): sounds, patterns, song and FM-1 track start
// over (the start sounds, or every pad empty); tempo, transport and the
// performance and FM-1 set-up carry on.
void engine_new(int empty);
