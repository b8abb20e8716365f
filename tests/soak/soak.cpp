// soak.cpp — tumble-soak: a seeded stream of user actions against the real
// engine and user interface for an hour of engine time, with the engine's and
// the screens' invariants checked after every action and every audio buffer.
//
// Time is audio frames. Buffers are rendered by calling the mixer the way the
// audio callback does, the UI's millisecond clock is derived from the frames
// rendered, and the main loop's frame runs once per 735 frames (1/60 s), so an
// hour of engine time takes minutes and a seed replays the same run exactly.
// The MIDI readers' handlers and the capture callback are called from this one
// thread, between buffers, as their threads would call them under the lock.
//
//   tumble-soak [--seed N] [--minutes M] [--game DIR]
//
// Without --game a fresh game directory is made under $TMPDIR (or /tmp) with a
// samples tree of WAV files written here, a kit file and two user samples; it is
// removed at the end of a passing run and kept after a failure.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../temp_tree.h"
#include "engine/internal.h"
#include "fm1/capture_internal.h"
#include "fm1/fm1.h"
#include "midi/midi_decode.h"
#include "main/overlay.h"
#include "main/ui.h"
#include "net/datagram.h"

// Set by the sanitizers' runtime when the soak is built with one; weak, so a
// plain build links without it.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// ---------------------------------------------------------------------------
// Run state, the random stream and failure reports

constexpr int BUFFER = 512;          // frames per audio buffer, as the device asks
constexpr int FRAME_AUDIO = 735;     // 44100 / 60: audio frames per UI frame
constexpr uint32_t FAKE_CAPTURE = 0x7ffff001;  // an id SDL never hands out

// splitmix64: small, fast, and the same sequence on every platform.
struct Rng {
    uint64_t s = 1;
    uint64_t next(void) {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    double unit(void) { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return unit() < p; }
};

Rng rng;
unsigned long long seed = 1;
double minutes = 60;
long step_no = 0;
const char* doing = "start-up";
int64_t frames_done = 0;
uint32_t tick_base = 0;
std::string game_dir;
std::string work_dir;  // temporary: the system files, and the game dir unless given
bool own_game = false;

// The last actions, printed with a failure.
constexpr int LOG_N = 24;
char action_log[LOG_N][112];
long log_step[LOG_N];
int log_at = 0;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(action_log[log_at % LOG_N], sizeof action_log[0], fmt, ap);
    va_end(ap);
    log_step[log_at % LOG_N] = step_no;
    log_at++;
}

double sim_minutes(void) { return static_cast<double>(frames_done) / RATE / 60.0; }

[[noreturn]] void fail_v(const char* fmt, va_list ap) {
    std::fprintf(stderr, "soak: FAILED seed %llu step %ld (%s) at %.4f simulated minutes: ", seed, step_no, doing,
                 sim_minutes());
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fprintf(stderr, "soak: last actions:\n");
    for (int i = log_at > LOG_N ? log_at - LOG_N : 0; i < log_at; i++)
        std::fprintf(stderr, "soak:   step %ld: %s\n", log_step[i % LOG_N], action_log[i % LOG_N]);
    std::fprintf(stderr, "soak: replay: tumble-soak --seed %llu --minutes %g%s%s\n", seed, minutes,
                 own_game ? "" : " --game ", own_game ? "" : game_dir.c_str());
    if (own_game) std::fprintf(stderr, "soak: game directory kept: %s\n", game_dir.c_str());
    std::exit(1);
}

// A crash or a sanitizer report ends the run without fail(): it still says
// where, so the run can be replayed. Formatting here is not async-signal-safe,
// but the process is on its way out either way.
void say_where(void) {
    char line[200];
    int n = std::snprintf(line, sizeof line, "soak: died at seed %llu step %ld (%s), %.4f simulated minutes\n", seed,
                          step_no, doing, sim_minutes());
    if (n > 0) (void)!write(2, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

void on_fatal_signal(int sig) {
    say_where();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fail_v(fmt, ap);
}

void check(bool ok, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void check(bool ok, const char* fmt, ...) {
    if (ok) return;
    va_list ap;
    va_start(ap, fmt);
    fail_v(fmt, ap);
}

// ---------------------------------------------------------------------------
// Seams: the clock, the MIDI sink and the kit's random picks

uint32_t fake_ticks(void) { return tick_base + static_cast<uint32_t>(frames_done * 1000 / RATE); }
double now_ms(void) { return static_cast<double>(frames_done) * 1000.0 / RATE; }

long midi_out_bytes = 0;

// The engine sends whole messages: a clock, start or stop byte, or a
// three-byte note on or off on channel 0..15 with 7-bit data. Clocks and new
// notes come only from a running transport.
int midi_sink(const uint8_t* b, int n) {
    midi_out_bytes += n;
    if (n == 1) {
        check(b[0] == 0xF8 || b[0] == 0xFA || b[0] == 0xFC, "engine sent the single MIDI byte %02x", b[0]);
        check(b[0] != 0xF8 || eng.playing, "engine sent a MIDI clock while stopped");
    } else if (n == 3) {
        check((b[0] & 0xE0) == 0x80 && b[1] < 0x80 && b[2] < 0x80, "engine sent the MIDI message %02x %02x %02x", b[0],
              b[1], b[2]);
        check((b[0] & 0xF0) != 0x90 || eng.playing, "engine sent note on %d while stopped", b[1]);
    } else {
        fail("engine sent %d MIDI bytes in one call", n);
    }
    return n;
}

uint32_t kit_seed_fake(void) { return static_cast<uint32_t>(rng.next()) | 1u; }

// ---------------------------------------------------------------------------
// The game directory: WAV files of every kind SDL reads, folders, a kit file

void put_le(FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

enum class Wav { u8, s16, s24, f32, s32 };

// A WAV file of `frames` frames: a decaying tone with a little noise, written
// field by field. `cut` leaves the data chunk short of what the header says.
void write_wav(const std::string& path, Wav kind, int channels, int rate, int frames, float hz, int cut = 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write %s", path.c_str());
    int bits = kind == Wav::u8 ? 8 : kind == Wav::s16 ? 16 : kind == Wav::s24 ? 24 : 32;
    int fmt = kind == Wav::f32 ? 3 : 1;
    uint32_t block = static_cast<uint32_t>(channels * bits / 8);
    uint32_t data = block * static_cast<uint32_t>(frames);
    std::fputs("RIFF", f);
    put_le(f, 36 + data, 4);
    std::fputs("WAVEfmt ", f);
    put_le(f, 16, 4);
    put_le(f, static_cast<uint32_t>(fmt), 2);
    put_le(f, static_cast<uint32_t>(channels), 2);
    put_le(f, static_cast<uint32_t>(rate), 4);
    put_le(f, static_cast<uint32_t>(rate) * block, 4);
    put_le(f, block, 2);
    put_le(f, static_cast<uint32_t>(bits), 2);
    std::fputs("data", f);
    put_le(f, data, 4);
    Rng noise;
    noise.s = static_cast<uint64_t>(frames) * 31 + static_cast<uint64_t>(hz);
    int written = frames - cut;
    for (int i = 0; i < written; i++) {
        float env = std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(frames));
        for (int c = 0; c < channels; c++) {
            float x = env * (0.8f * std::sin(6.2831853f * hz * (c + 1) * static_cast<float>(i) / rate) +
                             0.1f * static_cast<float>(noise.unit() * 2 - 1));
            switch (kind) {
            case Wav::u8: std::fputc(static_cast<int>(128 + 127 * x), f); break;
            case Wav::s16: put_le(f, static_cast<uint32_t>(static_cast<int32_t>(32767 * x)), 2); break;
            case Wav::s24: put_le(f, static_cast<uint32_t>(static_cast<int32_t>(8388607 * x)), 3); break;
            case Wav::s32: put_le(f, static_cast<uint32_t>(static_cast<int32_t>(2147483647.0 * x)), 4); break;
            case Wav::f32: {
                uint32_t u;
                std::memcpy(&u, &x, 4);
                put_le(f, u, 4);
                break;
            }
            }
        }
    }
    std::fclose(f);
}

void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write %s", path.c_str());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void make_dir(const std::string& path) { mkdir(path.c_str(), 0755); }

// Every file under samples/ the actions pick from, relative to the samples
// folder; some do not load, on purpose.
std::vector<std::string> sample_files;
// Folders a kit line or the browser can name.
const std::string LONG_A(80, 'a');
const std::string LONG_B(80, 'b');

void make_samples(const std::string& game) {
    std::string s = game + "/samples";
    make_dir(s);
    make_dir(s + "/loops");
    make_dir(s + "/drums");
    make_dir(s + "/drums/deeper");
    make_dir(s + "/empty folder");
    make_dir(s + "/" + LONG_A);
    make_dir(s + "/" + LONG_A + "/" + LONG_B);
    struct File {
        std::string rel;
        Wav kind;
        int channels, rate, frames;
        float hz;
        int cut;
    };
    const File files[] = {
        {"click.wav", Wav::s16, 1, 44100, 300, 2000, 0},
        {"kick_16_mono.wav", Wav::s16, 1, 44100, 9000, 60, 0},
        {"snare-8bit.wav", Wav::u8, 1, 22050, 4000, 200, 0},
        {"Stereo Pad 24.WAV", Wav::s24, 2, 48000, 48000 * 3, 220, 0},
        {"long_float_32.wav", Wav::f32, 1, 44100, 44100 * 8, 110, 0},
        {"float_stereo.wav", Wav::f32, 2, 96000, 20000, 330, 0},
        {"int32.wav", Wav::s32, 2, 44100, 12000, 440, 0},
        {"two_frames.wav", Wav::s16, 1, 44100, 2, 100, 0},
        {"one_frame.wav", Wav::s16, 1, 44100, 1, 100, 0},
        {"cut_short.wav", Wav::s16, 1, 44100, 20000, 150, 15000},
        {"loops/loop_a.wav", Wav::s16, 2, 44100, 88200, 98, 0},
        {"loops/loop_b.wav", Wav::s24, 1, 44100, 66150, 147, 0},
        {"loops/loop_c.wav", Wav::f32, 2, 32000, 48000, 196, 0},
        {"loops/loop_d.wav", Wav::u8, 1, 11025, 11025, 247, 0},
        {"loops/break.wav", Wav::s16, 1, 44100, 44100 * 2, 80, 0},
        {"drums/hat.wav", Wav::s16, 1, 44100, 3000, 7000, 0},
        {"drums/tom.wav", Wav::s24, 2, 44100, 15000, 120, 0},
        {"drums/deeper/rim.wav", Wav::f32, 1, 48000, 2000, 1800, 0},
        {LONG_A + "/" + LONG_B + "/c.wav", Wav::s16, 1, 44100, 5000, 500, 0},
        {LONG_A + "/in_a.wav", Wav::s16, 1, 44100, 5000, 600, 0},
        {std::string(116, 'n') + ".wav", Wav::s16, 1, 44100, 1000, 700, 0},
        {std::string(117, 'm') + ".wav", Wav::s16, 1, 44100, 1000, 700, 0},
    };
    for (const File& f : files) {
        write_wav(s + "/" + f.rel, f.kind, f.channels, f.rate, f.frames, f.hz, f.cut);
        sample_files.push_back(f.rel);
    }
    write_text(s + "/garbage.wav", "RIFF this is not a wave file at all");
    write_text(s + "/empty.wav", "");
    write_text(s + "/readme.txt", "not a sample\n");
    write_text(s + "/.hidden.wav", "hidden");
    for (const char* rel : {"garbage.wav", "empty.wav", "missing.wav", "drums", "../kit.txt", ""})
        sample_files.push_back(rel);
    // The numbered user samples that replace kit sounds at start and in a new project.
    write_wav(game + "/01.wav", Wav::s16, 1, 44100, 6000, 55, 0);
    write_wav(game + "/07.wav", Wav::f32, 2, 48000, 4000, 900, 0);
    write_text(game + "/kit.txt",
               "# the soak's kit\n"
               "1 loops/\n"
               "2 loops/loop*\n"
               "3 click.wav | kick_16_mono.wav |  | Stereo Pad 24.WAV\n"
               "4 missing.wav\n"
               "5 drums/deeper/\n"
               "6 drums/\n"
               "9 garbage.wav | snare-8bit.wav\n"
               "17 loops/\n"
               "0 click.wav\n"
               "-3 click.wav\n"
               "x drums/\n"
               "12\n"
               "16   float_stereo.wav|int32.wav   \r\n" +
                   std::string("10 ") + std::string(600, 'z') + "\n"
                   "11 " + LONG_A + "/*\n");
}

// ---------------------------------------------------------------------------
// Invariants

bool finite(double v) { return std::isfinite(v); }
bool terminated(const char* s, size_t size) { return strnlen(s, size) < size; }

void check_pad(int p, const char* where) {
    const Pad& pad = eng.pads[p];
    check(terminated(pad.name, sizeof pad.name), "%s: pad %d name not terminated", where, p);
    check(terminated(eng.sample[p], sizeof eng.sample[p]), "%s: pad %d sample path not terminated", where, p);
    check(finite(pad.start) && finite(pad.end) && finite(pad.vol), "%s: pad %d start %g end %g vol %g", where, p,
          pad.start, pad.end, pad.vol);
    check(pad.start >= 0 && pad.start < pad.end && pad.end <= 1, "%s: pad %d start %.7f end %.7f", where, p,
          pad.start, pad.end);
    check(pad.vol >= 0 && pad.vol <= 2, "%s: pad %d vol %g", where, p, pad.vol);
    check(pad.pitch >= -24 && pad.pitch <= 24, "%s: pad %d pitch %d", where, p, pad.pitch);
    check(pad.reverse == 0 || pad.reverse == 1, "%s: pad %d reverse %d", where, p, pad.reverse);
    check(!pad.data || pad.len >= 2, "%s: pad %d has data of %d frames", where, p, pad.len);
    // A stored path names the sound the pad holds.
    // A sample the project named but that could not be loaded keeps its path on
    // whatever the pad had, an empty pad included.
    check(!eng.sample[p][0] || pad.data || engine_sample_missing(p), "%s: pad %d has the path '%s' but no sound",
          where, p, eng.sample[p]);
    check(engine_sample_name_ok(eng.sample[p]), "%s: pad %d holds a path with a control character", where, p);
}

void check_floats(const char* where) {
    check(finite(eng.fx_x) && eng.fx_x >= 0 && eng.fx_x <= 1, "%s: fx_x %g", where, eng.fx_x);
    check(finite(eng.fx_y) && eng.fx_y >= 0 && eng.fx_y <= 1, "%s: fx_y %g", where, eng.fx_y);
    check(finite(eng.space) && eng.space >= 0 && eng.space <= 1, "%s: space %g", where, eng.space);
    check(finite(eng.brake) && eng.brake >= 0 && eng.brake <= 1, "%s: brake %g", where, eng.brake);
    check(finite(eng.bend) && eng.bend >= 0.5f && eng.bend <= 2, "%s: bend %g", where, eng.bend);
    check(finite(eng.peak) && eng.peak >= 0, "%s: peak %g", where, eng.peak);
    check(finite(eng.in_gain) && eng.in_gain >= 0 && eng.in_gain <= 4, "%s: in_gain %g", where, eng.in_gain);
    check(eng.ext_bpm == 0 || (eng.ext_bpm >= 30 && eng.ext_bpm <= 300), "%s: ext_bpm %g", where, eng.ext_bpm);
    check(finite(eng.step_pos) && eng.step_pos >= 0, "%s: step_pos %g", where, eng.step_pos);
    check(finite(shown) && shown >= 0, "%s: meter shows %g", where, shown);
    for (int k = 0; k < N_KEY_VOICES; k++) {
        const KeyVoice& v = kv[k];
        check(finite(v.pos) && finite(v.rate) && finite(v.env) && finite(v.vel),
              "%s: key voice %d pos %g rate %g env %g vel %g", where, k, v.pos, v.rate, v.env, v.vel);
        check(!v.active || (v.pad >= 0 && v.pad < N_PADS), "%s: key voice %d on pad %d", where, k, v.pad);
    }
    for (int v = 0; v < N_VOICES; v++) check(finite(voice[v].pos), "%s: voice %d at %g", where, v, voice[v].pos);
    float level = fm1_rec_level(), seconds = fm1_rec_seconds();
    check(finite(level) && level >= 0, "%s: take level %g", where, level);
    check(finite(seconds) && seconds >= 0 && seconds <= 30.01f, "%s: take length %g s", where, seconds);
}

// The effect and master stages' recurrences: once a NaN or an infinity gets
// into one it stays there, and the output goes silent or sticks at full scale.
void check_dsp(const char* where) {
    check(fx_state_sound(), "%s: the effects' state is not finite (effect %d)", where, eng.fx);
    check(master_state_sound(), "%s: the reverb's or the tape stop's state is not finite", where);
    check(clock_state_sound(), "%s: a phase of the beat is not finite, or its hold is negative", where);
}

bool any_overlay(void) {
    return help_open >= 0 || browse_pad >= 0 || proj_open || fm_open || song_open || step_sheet >= 0;
}

void check_engine(const char* where, bool full) {
    check(eng.work.len == 16 || eng.work.len == 32 || eng.work.len == 48 || eng.work.len == 64, "%s: loop_len %d",
          where, eng.work.len);
    check(eng.step >= 0 && eng.step < eng.work.len, "%s: step %d of %d", where, eng.step, eng.work.len);
    check(eng.current >= 0 && eng.current < N_PATTERNS, "%s: current %d", where, eng.current);
    check(eng.queued == -1 || (eng.queued >= 0 && eng.queued < N_PATTERNS && eng.queued != eng.current),
          "%s: queued %d with current %d", where, eng.queued, eng.current);
    check(eng.song_len >= 1 && eng.song_len <= SONG_MAX, "%s: song_len %d", where, eng.song_len);
    check(eng.song_pos >= 0 && eng.song_pos < eng.song_len, "%s: song_pos %d of %d", where, eng.song_pos, eng.song_len);
    for (int i = 0; i < eng.song_len; i++)
        check(eng.song[i] >= 0 && eng.song[i] < N_PATTERNS, "%s: song part %d is %d", where, i, eng.song[i]);
    for (int p = 0; p < N_PATTERNS; p++)
        check(eng.pat[p].len % 16 == 0 && eng.pat[p].len >= 0 && eng.pat[p].len <= 64, "%s: pattern %d length %d",
              where, p, eng.pat[p].len);
    check(eng.bpm >= 40 && eng.bpm <= 240, "%s: bpm %d", where, eng.bpm);
    check(eng.swing >= 50 && eng.swing <= 75, "%s: swing %d", where, eng.swing);
    check(eng.fx >= 0 && eng.fx < N_FX, "%s: fx %d", where, eng.fx);
    check(eng.playing == 0 || eng.playing == 1, "%s: playing %d", where, eng.playing);
    check(eng.rec_on == 0 || eng.rec_on == 1, "%s: rec_on %d", where, eng.rec_on);
    check(eng.metro == 0 || eng.metro == 1, "%s: metro %d", where, eng.metro);
    check(eng.song_mode == 0 || eng.song_mode == 1, "%s: song_mode %d", where, eng.song_mode);
    check(eng.roll_pad >= -1 && eng.roll_pad < N_PADS, "%s: roll_pad %d", where, eng.roll_pad);
    check(eng.fm_dest >= -1 && eng.fm_dest < N_PADS, "%s: fm_dest %d", where, eng.fm_dest);
    check(eng.fm_ch >= 0 && eng.fm_ch <= 15, "%s: fm_ch %d", where, eng.fm_ch);
    check(eng.fm_mute == 0 || eng.fm_mute == 1, "%s: fm_mute %d", where, eng.fm_mute);
    check(eng.fm_last_note >= 0 && eng.fm_last_note <= 127, "%s: fm_last_note %d", where, eng.fm_last_note);
    check(eng.fm_hit_age >= 0 && eng.fm_hit_age <= 999, "%s: fm_hit_age %d", where, eng.fm_hit_age);
    check(eng.route >= 0 && eng.route <= 2, "%s: route %d", where, eng.route);
    check(eng.po_sync >= 0 && eng.po_sync <= 2, "%s: po_sync %d", where, eng.po_sync);
    for (int p = 0; p < N_PADS; p++) {
        check(eng.hit_age[p] >= 0 && eng.hit_age[p] <= 999, "%s: hit_age[%d] %d", where, p, eng.hit_age[p]);
        check(eng.mute[p] <= 1, "%s: mute[%d] %d", where, p, eng.mute[p]);
        check_pad(p, where);
    }
    check_floats(where);
    if (!full) return;
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < N_STEPS; s++)
            check(eng.work.grid[t][s] <= 1, "%s: grid[%d][%d] %d", where, t, s, eng.work.grid[t][s]);
    for (int pat = 0; pat < N_PATTERNS; pat++)
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++)
                check(eng.pat[pat].grid[t][s] <= 1, "%s: pattern %d grid[%d][%d] %d", where, pat, t, s,
                      eng.pat[pat].grid[t][s]);
    // A step's detail is in range, and plain where the step is not set.
    auto check_detail = [where](const Pattern& pat, int p) {
        for (int t = 0; t < N_PADS; t++)
            for (int s = 0; s < N_STEPS; s++) {
                const StepDetail& d = pat.detail[t][s];
                StepDetail again{};
                bool ok = step_detail_make(&again, step_velocity(d), step_chance(d), step_cond_a(d), step_cond_b(d),
                                           step_ratchet(d), d.nudge, d.pitch);
                check(ok && (pat.grid[t][s] || step_plain(d)), "%s: pattern %d track %d step %d: detail %d %d %d:%d %d %d %d", where,
                      p, t, s, step_velocity(d), step_chance(d), step_cond_a(d), step_cond_b(d), step_ratchet(d),
                      d.nudge, d.pitch);
            }
    };
    check_detail(eng.work, -1);
    for (int pat = 0; pat < N_PATTERNS; pat++) check_detail(eng.pat[pat], pat);
    auto check_notes = [where](const FmNote (*steps)[4], int pat) {
        for (int s = 0; s < N_STEPS; s++)
            for (int k = 0; k < 4; k++) {
                const FmNote& n = steps[s][k];
                if (!n.note) continue;
                check(n.note <= 127 && n.vel >= 1 && n.vel <= 127 && n.len >= 1 && n.len <= 64,
                      "%s: FM-1 note (pattern %d step %d slot %d) %d vel %d len %d", where, pat, s, k, n.note, n.vel,
                      n.len);
            }
    };
    check_notes(eng.work.fm_grid, -1);
    for (int pat = 0; pat < N_PATTERNS; pat++) check_notes(eng.pat[pat].fm_grid, pat);
    // An effect move names an effect and a point on the stick.
    auto check_moves = [where](const Pattern& pat, int p) {
        for (int s = 0; s < N_STEPS; s++) {
            const FxMove& m = pat.fx_move[s];
            if (!m.fx) continue;
            check(m.fx < N_FX && finite(m.x) && finite(m.y) && m.x >= 0 && m.x <= 1 && m.y >= 0 && m.y <= 1,
                  "%s: pattern %d step %d: effect move %d %g %g", where, p, s, m.fx, m.x, m.y);
        }
    };
    check_moves(eng.work, -1);
    for (int pat = 0; pat < N_PATTERNS; pat++) check_moves(eng.pat[pat], pat);
    check_dsp(where);
}

void check_ui(const char* where) {
    check(terminated(toast, sizeof toast), "%s: toast not terminated", where);
    check(toast_frames >= 0 && toast_frames <= 90, "%s: toast_frames %d", where, toast_frames);
    check(terminated(fm_msg, sizeof fm_msg), "%s: fm_msg not terminated", where);
    check(terminated(cur_dir, sizeof cur_dir), "%s: cur_dir not terminated", where);
    check(selected >= 0 && selected < N_PADS, "%s: selected %d", where, selected);
    check(bank == 0 || bank == 1, "%s: bank %d", where, bank);
    check(fm_sel == 0 || fm_sel == 1, "%s: fm_sel %d", where, fm_sel);
    check(mouse_btn >= -1 && mouse_btn < N_BUTTONS, "%s: mouse_btn %d", where, mouse_btn);
    check(help_open >= -1 && help_open <= 6, "%s: help page %d", where, help_open);
    check(browse_pad >= -1 && browse_pad < N_PADS, "%s: browse_pad %d", where, browse_pad);
    check(pad_tab >= 0 && pad_tab <= 3, "%s: pad_tab %d", where, pad_tab);
    check(file_row >= 0 && file_row <= 4, "%s: file_row %d", where, file_row);
    for (int f = 0; f < 2; f++)
        check(fade_len[f] >= 0 && fade_len[f] <= 7 && (fade_power[f] == 0 || fade_power[f] == 1), "%s: fade %d", where, f);
    check(sound_row >= 0 && sound_row <= 11, "%s: sound_row %d", where, sound_row);
    check(edit_row >= 0 && edit_row <= 7, "%s: edit_row %d", where, edit_row);
    check(edit_bar >= 0 && edit_bar <= 3, "%s: edit_bar %d", where, edit_bar);
    check(step_sheet >= -1 && step_sheet < N_STEPS, "%s: step_sheet %d", where, step_sheet);
    check(sheet_track >= 0 && sheet_track < N_PADS, "%s: sheet_track %d", where, sheet_track);
    check(sheet_row >= 0 && sheet_row <= 11, "%s: sheet_row %d", where, sheet_row);
    check(n_files >= 0 && n_files <= MAX_FILES, "%s: n_files %d", where, n_files);
    for (int i = 0; i < n_files; i++)
        check(files[i] && std::strlen(files[i]) <= 121, "%s: browser entry %d is %s", where, i,
              files[i] ? files[i] : "null");
    if (browse_pad >= 0 && pad_tab == 0 && n_files > 0)
        check(cursor >= 0 && cursor < n_files, "%s: browser cursor %d of %d", where, cursor, n_files);
    check(fm_row >= 0 && fm_row <= 9, "%s: fm_row %d", where, fm_row);
    check(fm_pad >= 0 && fm_pad < N_PADS, "%s: fm_pad %d", where, fm_pad);
    check(proj_cursor >= 0 && proj_cursor <= 7, "%s: proj_cursor %d", where, proj_cursor);
    check(proj_confirm >= -1 && proj_confirm <= 7, "%s: proj_confirm %d", where, proj_confirm);
    check(proj_current >= -1 && proj_current <= 7, "%s: proj_current %d", where, proj_current);
    for (int k = 0; k < 8; k++) check(terminated(proj_info[k], sizeof proj_info[k]), "%s: slot %d summary", where, k);
    if (song_open)
        check(song_cursor >= 0 && song_cursor < eng.song_len, "%s: song cursor %d of %d parts", where, song_cursor,
              eng.song_len);
    check(undo_n >= 0 && redo_n >= 0 && undo_n + redo_n <= 32, "%s: undo %d redo %d", where, undo_n, redo_n);
    check(vol_frames >= 0 && vol_frames <= 90, "%s: vol_frames %d", where, vol_frames);
    check(volume >= -1 && volume <= 1000, "%s: volume %d", where, volume);
    for (int b = 0; b < N_BUTTONS; b++) check(held[b] == 0 || held[b] == 1, "%s: held[%d] %d", where, b, held[b]);
    int st = static_cast<int>(fm1_rec_state());
    check(st >= 0 && st <= 4, "%s: take state %d", where, st);
}

// Output: every sample within the soft clip's reach, and no long stretch where
// the output stands still at full scale, which is what an infinity in the
// effects or the reverb gives after the soft clip (a NaN gives silence, which the
// state checks catch). A loud square wave still swings from one side to the other.
long full_scale_run = 0;
constexpr long FULL_SCALE_LIMIT = 2 * RATE / BUFFER;  // two seconds

void check_output(const int16_t* out) {
    int lowest = 32767, highest = -32768;
    for (int i = 0; i < BUFFER; i++) {
        int l = out[2 * i], r = out[2 * i + 1];
        check(l >= -32000 && l <= 32000 && r >= -32000 && r <= 32000, "output frame %d is %d %d", i, l, r);
        if (r < lowest) lowest = r;
        if (r > highest) highest = r;
    }
    bool stuck = lowest == highest && (lowest >= 31000 || lowest <= -31000);
    full_scale_run = stuck ? full_scale_run + 1 : 0;
    check(full_scale_run < FULL_SCALE_LIMIT, "output stuck at %d for %ld buffers (effect %d)", lowest, full_scale_run,
          eng.fx);
}

// ---------------------------------------------------------------------------
// The FM-1's audio and the bridge's clock, running alongside the buffers

struct InputSignal {
    int kind = 0;  // 0 silence, 1 quiet, 2 a tone, 3 a tone far over full scale
    double phase = 0;
    double hz = 220;
} fm_audio;

// One capture callback's worth of stereo float frames, as SDL's capture thread
// would deliver it while the device is open.
void feed_capture(int frames) {
    static float block[2 * BUFFER];
    static const float AMP[4] = {0.0f, 0.001f, 0.5f, 3.0f};
    float a = AMP[fm_audio.kind];
    for (int i = 0; i < frames; i++) {
        float x = a * static_cast<float>(std::sin(fm_audio.phase));
        fm_audio.phase += 6.283185307179586 * fm_audio.hz / RATE;
        if (fm_audio.phase > 6.283185307179586) fm_audio.phase -= 6.283185307179586;
        block[2 * i] = x;
        block[2 * i + 1] = 0.5f * x;
    }
    cap_cb(nullptr, reinterpret_cast<uint8_t*>(block), 8 * frames);
}

// A bridge sending MIDI clock: 24 ticks a beat, each arriving a little late.
struct ExtClock {
    int on = 0;
    double next = 0;    // ideal time of the next tick, ms
    double period = 0;  // ms a tick
    double until = 0;   // the sender stops (or goes silent) here
    double jitter = 0;  // ms of lateness at most
    int start = 0;      // a start (1) or continue (2) goes before the first tick
    int stop_msg = 0;   // ends with a stop message rather than silence
} ext;

void deliver_ext_clock(void) {
    if (!ext.on) return;
    double now = now_ms();
    while (ext.on && ext.next <= now) {
        if (ext.next >= ext.until) {
            if (ext.stop_msg) midi_in(0xFC, 0, 0, ext.next);
            ext.on = 0;
            break;
        }
        if (ext.start) {
            midi_in(ext.start == 1 ? 0xFA : 0xFB, 0, 0, ext.next);
            ext.start = 0;
        }
        midi_in(0xF8, 0, 0, ext.next + rng.unit() * ext.jitter);
        ext.next += ext.period;
    }
}

// ---------------------------------------------------------------------------
// Rendering and the main loop's frame

int64_t next_frame_at = FRAME_AUDIO;
long fx_buffers[N_FX];  // buffers rendered through each effect
long buffers = 0, ui_frames = 0, quits = 0, autosaves_seen = 0;
const char* last_saved = nullptr;
int stall_ui = 0;  // frames run later, as when the main thread is busy

void restart(void);

// UI frames with each screen open, for the summary: help, pad sheet (list,
// edit), projects, song, FM-1 panel.
long screen_frames[6];

// A pad line is written for a pad whose settings are not the defaults; one that
// reads as the defaults would be dropped by the next load, and the project
// would not save to the same text after a restart.
void check_pad_lines(const std::string& text, const char* where) {
    size_t at = 0;
    while ((at = text.find("\npad ", at)) != std::string::npos) {
        at++;
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        int n;
        char rest[64];
        if (std::sscanf(line.c_str(), "pad %d %63[^\n]", &n, rest) == 2)
            check(std::strcmp(rest, "0.00000 1.00000 1.00 0 0") != 0, "%s: wrote '%s', a pad line of defaults", where,
                  line.c_str());
    }
}

long takes_saved = 0, takes_empty = 0;
std::set<std::string> toasts_seen;  // every message shown, for the summary

void ui_frame(void) {
    int take_waiting = fm1_rec_state() == Take::FINISHED;
    shell_frame();
    ui_frames++;
    if (take_waiting) {
        check(fm1_rec_state() == Take::IDLE, "frame: a finished take is still in state %d", static_cast<int>(fm1_rec_state()));
        (std::strncmp(fm_msg, "ON PAD", 6) == 0 ? takes_saved : takes_empty)++;
    }
    screen_frames[0] += help_open >= 0;
    screen_frames[1] += browse_pad >= 0 && pad_tab == 0;
    screen_frames[2] += browse_pad >= 0 && pad_tab == 1;
    screen_frames[3] += proj_open != 0;
    screen_frames[4] += song_open != 0;
    screen_frames[5] += fm_open != 0;
    check_engine("frame", false);
    check_ui("frame");
    check(edit_bar < eng.work.len / 16, "frame: edit_bar %d with %d bars", edit_bar, eng.work.len / 16);
    // A new autosave: the file holds exactly the text kept as written.
    int saved_len = 0;
    const char* saved = autosave_text(&saved_len);
    if (saved && saved != last_saved) {
        last_saved = saved;
        autosaves_seen++;
        FILE* f = std::fopen(pattern_path, "rb");
        check(f != nullptr, "autosave: %s missing", pattern_path);
        std::string disk;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) disk.append(buf, n);
        std::fclose(f);
        std::string text(saved, static_cast<size_t>(saved_len));
        check(disk == text, "autosave: %s differs from its text", pattern_path);
        check_pad_lines(text, "autosave");
    }
    if (!running) restart();
}

void render_buffer(void) {
    static int16_t out[2 * BUFFER];
    deliver_ext_clock();
    if (capture_device()) feed_capture(BUFFER);
    engine_lock();
    engine_mix(out, BUFFER);
    engine_unlock();
    frames_done += BUFFER;
    buffers++;
    check_output(out);
    check_engine("buffer", buffers % 64 == 0);
    fx_buffers[eng.fx]++;
    if (stall_ui) return;
    while (frames_done >= next_frame_at) {
        next_frame_at += FRAME_AUDIO;
        ui_frame();
    }
}

void render(long n) {
    for (long i = 0; i < n; i++) render_buffer();
}

// ---------------------------------------------------------------------------
// Project texts: save, reload, compare

std::string save_text(void) {
    char* text = nullptr;
    int len = 0;
    engine_lock();
    int ok = engine_save_text(&text, &len);
    engine_unlock();
    check(ok && text, "engine_save_text failed");
    std::string s(text, static_cast<size_t>(len));
    std::free(text);
    return s;
}

std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0, line_start = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        if (a[i] == '\n') line_start = i + 1;
        i++;
    }
    auto line_at = [line_start](const std::string& s) {
        if (line_start >= s.size()) return std::string("(end)");
        size_t end = s.find('\n', line_start);
        return s.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
    };
    return "'" + line_at(a) + "' became '" + line_at(b) + "'";
}

// What the shell does on its way out (save, stop) and on the next start (a
// fresh engine, the project file loaded): the project must come back whole.
void restart(void) {
    quits++;
    running = 1;
    engine_lock();
    int saved_ok = engine_save(pattern_path);
    if (eng.playing) engine_toggle_play();
    engine_unlock();
    check(saved_ok, "quit: the project was not saved to %s", pattern_path);
    std::string before = save_text();
    capture_reset();
    engine_setup(game_dir.c_str());
    engine_lock();
    int loaded = engine_load(pattern_path);
    engine_unlock();
    check(loaded, "restart: %s does not load", pattern_path);
    std::string after = save_text();
    check(before == after, "restart: the project changed on reload: %s", first_difference(before, after).c_str());
    undo_n = redo_n = 0;
    note("quit and restart");
}

// ---------------------------------------------------------------------------
// Actions

void tap(int b) {
    press(b);
    release(b);
}

const int PRESS_WEIGHT[N_BUTTONS] = {
    // UP RIGHT DOWN LEFT A B X Y
    6, 6, 6, 6, 6, 6, 6, 6,
    // L1 R1 L2 R2 L3 R3 START SELECT MENU
    5, 5, 4, 4, 1, 1, 2, 4, 1,
};

int weighted(const int* w, int n) {
    int total = 0;
    for (int i = 0; i < n; i++) total += w[i];
    int r = rng.below(total);
    for (int i = 0; i < n; i++) {
        if (r < w[i]) return i;
        r -= w[i];
    }
    return n - 1;
}

int held_button(void) {
    int any[N_BUTTONS], n = 0;
    for (int b = 0; b < N_BUTTONS; b++)
        if (held[b]) any[n++] = b;
    return n ? any[rng.below(n)] : -1;
}

// A button goes down or a held one comes up, in any order: fingers overlap.
void act_button(void) {
    int b = held_button();
    if (b >= 0 && rng.chance(0.5)) {
        note("release %d", b);
        release(b);
        return;
    }
    b = weighted(PRESS_WEIGHT, N_BUTTONS);
    note("press %d%s", b, held[b] ? " (already held)" : "");
    press(b);
}

// A modifier held with another button: the screens' ways in and the commands.
void act_combo(void) {
    static const int COMBOS[][2] = {
        {BTN_SELECT, BTN_UP}, {BTN_SELECT, BTN_A}, {BTN_SELECT, BTN_Y}, {BTN_SELECT, BTN_LEFT},
        {BTN_SELECT, BTN_R2}, {BTN_SELECT, BTN_START}, {BTN_SELECT, BTN_R1}, {BTN_SELECT, BTN_L1},
        {BTN_R1, BTN_START}, {BTN_R1, BTN_UP}, {BTN_R1, BTN_DOWN}, {BTN_R1, BTN_LEFT}, {BTN_R1, BTN_RIGHT},
        {BTN_R1, BTN_Y}, {BTN_R1, BTN_A}, {BTN_R1, BTN_B}, {BTN_R1, BTN_X}, {BTN_R1, BTN_L1},
        {BTN_R1, BTN_L2}, {BTN_R1, BTN_R2}, {BTN_R1, BTN_SELECT},
        {BTN_L1, BTN_UP}, {BTN_L1, BTN_B}, {BTN_L2, BTN_RIGHT}, {BTN_L2, BTN_X},
        {BTN_R2, BTN_UP}, {BTN_R2, BTN_A}, {BTN_R2, BTN_DOWN}, {BTN_R2, BTN_L2}, {BTN_R2, BTN_Y}, {BTN_R2, BTN_R1},
        {BTN_MENU, -1}, {BTN_START, -1}, {BTN_SELECT, -1}, {BTN_L3, -1}, {BTN_R3, -1}, {BTN_L1, -1},
    };
    constexpr int N = sizeof COMBOS / sizeof COMBOS[0];
    const int* c = COMBOS[rng.below(N)];
    note("combo %d+%d", c[0], c[1]);
    press(c[0]);
    if (c[1] >= 0) {
        int times = rng.chance(0.3) ? rng.range(2, 4) : 1;
        for (int i = 0; i < times; i++) {
            press(c[1]);
            if (rng.chance(0.3)) render(rng.range(0, 2));
            if (rng.chance(0.8)) release(c[1]);
        }
    }
    // Let go in either order, or keep the modifier down for later actions.
    if (rng.chance(0.8)) release(c[0]);
}

// A button that means something on the screen that is open, weighted as a
// user works that screen: mostly moving and choosing, now and then leaving.
struct Choice {
    int b;
    int w;
};
struct Screen {
    const char* name;
    std::vector<Choice> choices;
};
const Screen SCREENS[] = {
    {"help", {{BTN_LEFT, 5}, {BTN_RIGHT, 5}, {BTN_L1, 3}, {BTN_R1, 3}, {BTN_B, 2}, {BTN_MENU, 1}, {BTN_START, 1},
              {BTN_SELECT, 1}, {BTN_A, 1}}},
    {"projects", {{BTN_UP, 6}, {BTN_DOWN, 6}, {BTN_X, 3}, {BTN_A, 3}, {BTN_B, 1}, {BTN_START, 1}, {BTN_MENU, 1},
                  {BTN_SELECT, 1}, {BTN_Y, 1}}},
    {"fm1", {{BTN_UP, 6}, {BTN_DOWN, 6}, {BTN_LEFT, 5}, {BTN_RIGHT, 5}, {BTN_A, 4}, {BTN_X, 2}, {BTN_START, 1},
             {BTN_B, 1}, {BTN_MENU, 1}, {BTN_SELECT, 1}, {BTN_Y, 1}}},
    {"song", {{BTN_UP, 5}, {BTN_DOWN, 4}, {BTN_LEFT, 5}, {BTN_RIGHT, 5}, {BTN_A, 5}, {BTN_X, 4}, {BTN_Y, 2},
              {BTN_START, 1}, {BTN_B, 1}, {BTN_MENU, 1}, {BTN_SELECT, 1}}},
    {"list", {{BTN_UP, 6}, {BTN_DOWN, 6}, {BTN_LEFT, 3}, {BTN_RIGHT, 3}, {BTN_A, 4}, {BTN_X, 3}, {BTN_Y, 2},
              {BTN_L1, 2}, {BTN_R1, 1}, {BTN_B, 1}, {BTN_SELECT, 1}}},
    {"edit", {{BTN_UP, 5}, {BTN_DOWN, 5}, {BTN_LEFT, 5}, {BTN_RIGHT, 5}, {BTN_L2, 3}, {BTN_R2, 3}, {BTN_A, 4},
              {BTN_X, 2}, {BTN_L1, 1}, {BTN_R1, 1}, {BTN_B, 1}}},
    {"main", {{BTN_UP, 4}, {BTN_RIGHT, 4}, {BTN_DOWN, 4}, {BTN_LEFT, 4}, {BTN_A, 4}, {BTN_B, 4}, {BTN_X, 4},
              {BTN_Y, 4}, {BTN_L1, 2}, {BTN_START, 1}, {BTN_SELECT, 1}}},
    {"step sheet", {{BTN_UP, 5}, {BTN_DOWN, 5}, {BTN_LEFT, 5}, {BTN_RIGHT, 5}, {BTN_L2, 3}, {BTN_R2, 3}, {BTN_A, 3},
                    {BTN_X, 2}, {BTN_Y, 2}, {BTN_L1, 2}, {BTN_R1, 2}, {BTN_START, 1}, {BTN_B, 1}, {BTN_MENU, 1},
                    {BTN_SELECT, 1}}},
};

// The screen press() gives the buttons to, in its order.
const Screen& screen_open(void) {
    if (help_open >= 0) return SCREENS[0];
    if (proj_open) return SCREENS[1];
    if (fm_open) return SCREENS[2];
    if (song_open) return SCREENS[3];
    if (browse_pad >= 0) return SCREENS[pad_tab == 0 ? 4 : 5];
    if (step_sheet >= 0) return SCREENS[7];
    return SCREENS[6];
}

void nav_once(void) {
    const Screen& screen = screen_open();
    std::vector<int> w;
    for (const Choice& c : screen.choices) w.push_back(c.w);
    int b = screen.choices[static_cast<size_t>(weighted(w.data(), static_cast<int>(w.size())))].b;
    note("nav %s %d", screen.name, b);
    tap(b);
}

// A few presses in a row on whatever screen is open, as a menu is worked.
void act_nav(void) {
    int n = rng.chance(0.5) ? 1 : rng.range(2, 8);
    for (int i = 0; i < n; i++) {
        nav_once();
        if (!running) return;
        if (rng.chance(0.3)) render(1);
    }
}

void push_or_handle(SDL_Event& e) {
    // Half of the events wait in SDL's queue for the next frame's poll, the
    // rest are handled at once, as if they came in just before it.
    if (rng.chance(0.5) && SDL_PushEvent(&e) == 1) return;
    handle_event(e);
}

void act_key(void) {
    static const SDL_Keycode KEYS[] = {
        SDLK_UP, SDLK_RIGHT, SDLK_DOWN, SDLK_LEFT, SDLK_SPACE, SDLK_x, SDLK_LCTRL, SDLK_z, SDLK_LSHIFT, SDLK_s,
        SDLK_LALT, SDLK_a, SDLK_e, SDLK_q, SDLK_t, SDLK_w, SDLK_TAB, SDLK_1, SDLK_BACKSPACE, SDLK_2, SDLK_c,
        SDLK_v, SDLK_RETURN, SDLK_RCTRL, SDLK_RSHIFT, SDLK_ESCAPE, SDLK_HOME, SDLK_3, SDLK_4, SDLK_5, SDLK_6,
        SDLK_F1, SDLK_p,
    };
    static bool down[sizeof KEYS / sizeof KEYS[0]];
    constexpr int N = sizeof KEYS / sizeof KEYS[0];
    int k = rng.below(N);
    SDL_Event e{};
    e.type = down[k] && rng.chance(0.7) ? SDL_KEYUP : SDL_KEYDOWN;
    e.key.keysym.sym = KEYS[k];
    e.key.repeat = e.type == SDL_KEYDOWN && down[k] && rng.chance(0.5);
    down[k] = e.type == SDL_KEYDOWN;
    note("key %s %d%s", e.type == SDL_KEYUP ? "up" : "down", static_cast<int>(KEYS[k]), e.key.repeat ? " repeat" : "");
    push_or_handle(e);
}

int stick_value(void) {
    switch (rng.below(6)) {
    case 0: return -32768;
    case 1: return 32767;
    case 2: return 0;
    case 3: return rng.range(-5000, 5000);
    default: return rng.range(-32768, 32767);
    }
}

void act_stick(void) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = static_cast<Uint8>(rng.below(SDL_CONTROLLER_AXIS_MAX));
    if (e.caxis.axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT)
        e.caxis.value = static_cast<Sint16>(rng.chance(0.5) ? rng.range(0, 32767) : rng.chance(0.5) ? 32767 : 0);
    else
        e.caxis.value = static_cast<Sint16>(stick_value());
    note("axis %d = %d", e.caxis.axis, e.caxis.value);
    push_or_handle(e);
    // A stick moves through several positions in a row.
    if (rng.chance(0.5))
        for (int i = rng.range(1, 6); i > 0; i--) {
            e.caxis.value = static_cast<Sint16>(stick_value());
            push_or_handle(e);
            render(rng.range(0, 1));
        }
}

// Scrolling through the effects with R1 held, then the stick: anywhere, or just
// off its centre where the filters sit at their highest cutoffs.
void act_effect(void) {
    if (any_overlay()) {
        nav_once();
        return;
    }
    int way = rng.chance(0.5) ? BTN_LEFT : BTN_RIGHT;
    int n = rng.range(1, 11);
    press(BTN_R1);
    for (int i = 0; i < n; i++) tap(way);
    release(BTN_R1);
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = static_cast<Uint8>(rng.below(2));  // LEFTX or LEFTY
    e.caxis.value = static_cast<Sint16>(rng.chance(0.5) ? rng.range(-6000, 6000) : stick_value());
    handle_event(e);
    note("effect %d, axis %d = %d", eng.fx, e.caxis.axis, e.caxis.value);
}

// Touches: down on a pad, on the XY square, on the MENU box or anywhere; moves;
// up. A touch may last over several actions.
int touching = 0;

void touch_point(int* x, int* y) {
    switch (rng.below(5)) {
    case 0: case 1: {
        int p = rng.below(N_PADS);
        *x = pad_x(p) + rng.below(PAD_W);
        *y = pad_y(p) + rng.below(PAD_H);
        break;
    }
    case 2:
        *x = rng.range(470, 535);
        *y = rng.range(90, 160);
        break;
    case 3:
        *x = rng.range(480, 610);
        *y = rng.range(328, 362);
        break;
    default:
        *x = rng.range(-20, 660);
        *y = rng.range(-20, 500);
        break;
    }
}

void act_touch(void) {
    SDL_Event e{};
    int x, y;
    touch_point(&x, &y);
    if (!touching || rng.chance(0.1)) {
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        touching = 1;
        note("touch down %d,%d", x, y);
    } else if (rng.chance(0.6)) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        note("touch move %d,%d", x, y);
    } else {
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        touching = 0;
        note("touch up");
    }
    push_or_handle(e);
    if (rng.chance(0.1)) {
        // Finger events as well: the touch screen reports them beside the mouse ones.
        SDL_Event f{};
        f.type = SDL_FINGERDOWN + static_cast<Uint32>(rng.below(3));
        f.tfinger.x = static_cast<float>(rng.unit());
        f.tfinger.y = static_cast<float>(rng.unit());
        handle_event(f);
    }
}

// The FM-1's keys and controls, as its reader hands them over.
void act_fm1_note(void) {
    int ch = rng.chance(0.8) ? 0 : rng.below(16);
    int note_n = rng.chance(0.9) ? rng.range(36, 84) : rng.range(0, 127);
    switch (rng.below(8)) {
    case 0: case 1: case 2:
        fm1_in(0x90 | ch, note_n, rng.range(1, 127));
        note("fm1 note on %d ch %d", note_n, ch);
        break;
    case 3: case 4:
        fm1_in(0x80 | ch, note_n, rng.range(0, 127));
        note("fm1 note off %d", note_n);
        break;
    case 5:
        fm1_in(0x90 | ch, note_n, 0);
        note("fm1 note on vel 0 %d", note_n);
        break;
    case 6:
        fm1_in(0xB0 | ch, rng.below(128), rng.below(128));
        note("fm1 cc");
        break;
    default:
        fm1_in(0xE0 | ch, rng.below(128), rng.below(128));
        note("fm1 bend");
        break;
    }
}

// Raw bytes from the FM-1's device through the byte decoder.
MidiDecoder fm1_decoder{};

void act_fm1_bytes(void) {
    int n = rng.range(1, 24);
    note("fm1 %d raw bytes", n);
    for (int i = 0; i < n; i++) {
        uint8_t b;
        switch (rng.below(4)) {
        case 0: b = static_cast<uint8_t>(0x80 + rng.below(128)); break;
        case 1: b = static_cast<uint8_t>(rng.chance(0.5) ? 0x90 : 0x80); break;
        default: b = static_cast<uint8_t>(rng.below(128)); break;
        }
        int msg[3];
        if (midi_decode(&fm1_decoder, b, msg)) fm1_in(msg[0], msg[1], msg[2]);
    }
}

// The bridge's datagrams: pad notes, transport, and junk, through its decoder.
void act_net_midi(void) {
    uint8_t bytes[24];
    int n;
    if (rng.chance(0.6)) {
        n = 3;
        bytes[0] = static_cast<uint8_t>((rng.chance(0.8) ? 0x90 : 0x80) | rng.below(16));
        bytes[1] = static_cast<uint8_t>(rng.chance(0.8) ? rng.range(32, 47) : rng.below(256));
        bytes[2] = static_cast<uint8_t>(rng.below(128));
    } else if (rng.chance(0.3)) {
        n = 1;
        static const uint8_t RT[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
        bytes[0] = RT[rng.below(6)];
    } else {
        n = rng.range(1, 24);
        for (int i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(rng.below(256));
    }
    NetMidi msgs[24];
    int count = net_decode(bytes, n, msgs);
    note("net datagram of %d bytes, %d messages", n, count);
    for (int i = 0; i < count; i++) midi_in(msgs[i].status, msgs[i].d1, msgs[i].d2, now_ms());
}

void act_ext_clock(void) {
    if (ext.on && rng.chance(0.5)) {
        // The sender changes tempo, or stops at once.
        if (rng.chance(0.5)) ext.period = 60000.0 / (24.0 * rng.range(30, 300));
        else ext.until = now_ms();
        note("clock change");
        return;
    }
    double bpm = rng.chance(0.8) ? rng.range(60, 180) : rng.range(20, 320);
    ext.on = 1;
    ext.period = 60000.0 / (24.0 * bpm);
    ext.next = now_ms();
    ext.until = now_ms() + rng.range(2000, 90000);
    ext.jitter = rng.chance(0.5) ? 0 : rng.range(1, 25);
    ext.start = rng.below(3);
    ext.stop_msg = rng.chance(0.5);
    note("external clock at %.0f BPM, jitter %.0f ms", bpm, ext.jitter);
}

std::string random_sample(void) {
    return sample_files[static_cast<size_t>(rng.below(static_cast<int>(sample_files.size())))];
}

// Sample operations as the pad sheet and the kit file make them, and beyond:
// chops of any size onto any first pad.
void act_sample(void) {
    std::string rel = random_sample();
    int p = rng.below(N_PADS);
    engine_lock();
    switch (rng.below(7)) {
    case 0: case 1:
        note("set pad %d to '%s'", p, rel.c_str());
        engine_set_sample(p, rel.c_str());
        break;
    case 2:
        note("preview '%s'", rel.c_str());
        engine_preview(rel.c_str());
        break;
    case 3: {
        int slices = rng.range(2, 16);
        note("chop '%s' into %d from pad %d", rel.c_str(), slices, p);
        engine_chop(p, rel.c_str(), slices);
        break;
    }
    case 4:
        note("apply the kit file");
        engine_apply_kit();
        break;
    case 5:
        note("reset pad %d", p);
        engine_reset_pad(p);
        break;
    default:
        note("empty pad %d", p);
        empty_pad(p);
        break;
    }
    engine_unlock();
}

// A project text damaged by hand: lines cut, numbers made huge, negative or
// not numbers at all, unknown keys, Windows line ends, long lines.
std::string corrupt(const std::string& text) {
    static const char* const JUNK[] = {
        "fx -3", "fx 1 nan", "fx 99 0.5", "fx 5 inf", "fx 7 -inf", "fx 17 0.55", "fx 21 1", "fx 9", "fxb nan",
        "fxb 1e30", "bpm 99999999999",
        "bpm -5", "swing 2147483647", "bars 0", "bars 9", "current 0", "current 99", "ingain nan", "ingain -1",
        "ingain 1e9", "posync 7", "route -1", "fmch 0", "fmch 17", "fmdest 99", "fmmute 5", "songmode -2",
        "song", "song 9 0 -1", "song 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2",
        "pattern 9 1", "pattern 2 7", "pattern 3 4", "pattern 0 1", "mute 0", "mute 17", "mute 3",
        "empty 0", "empty 17", "empty 5", "sample 0 click.wav", "sample 17 click.wav", "sample 3 ../kit.txt",
        "sample 4 missing.wav", "sample 2 drums", "sample 6 loops/loop_a.wav",
        "pad 1 nan 1 1 0 0", "pad 2 0 1 nan 0 0", "pad 3 -0.5 0.5 1 0 0", "pad 4 0.5 0.5 1 0 0",
        "pad 5 0 1 1 2147483647 1", "pad 6 0.99999 1 1e30 -99 7", "pad 7 0 1e-30 1 0 0", "pad 8 0 inf 1 0 0",
        "pad 17 0 1 1 0 0", "pad 9 0.25 0.5 1.5 12", "fm 1 1 60 100 99999", "fm 1 65 60 100 1", "fm 9 1 60 100 1",
        "fm 1 1 0 100 1", "fm 1 1 200 100 1", "fm 2 3 61 0 -4", "fm 1 1 60 100 1", "tempo 120", "volume 11",
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "x.x.x.x.x.x.x.x.", "",
        "\r", "bpm", "fx", "pad", "fm 1 2", "1 2 3 4 5",
    };
    constexpr int N_JUNK = sizeof JUNK / sizeof JUNK[0];
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    int edits = rng.range(1, 12);
    for (int i = 0; i < edits; i++) {
        int n = static_cast<int>(lines.size());
        int k = rng.below(n + 1);
        auto at_k = lines.begin() + k;
        std::string line = k < n ? lines[static_cast<size_t>(k)] : std::string();
        switch (rng.below(7)) {
        case 0:
            lines.insert(at_k, JUNK[rng.below(N_JUNK)]);
            break;
        case 1:
            if (k < n) at_k->resize(static_cast<size_t>(rng.below(static_cast<int>(line.size()) + 1)));
            break;
        case 2:
            if (k < n) lines.erase(at_k);
            break;
        case 3:
            if (k < n) lines.insert(at_k, line);
            break;
        case 4:
            lines.insert(at_k, std::string(static_cast<size_t>(rng.range(250, 700)), rng.chance(0.5) ? 'x' : '7'));
            break;
        case 5:
            if (k < n) *at_k += "\r";
            break;
        default:
            if (k < n) {
                // The first number of the line replaced by one out of every range.
                static const char* const NUMS[] = {"99999999999", "-1", "nan", "inf", "1e38", "-0", "0x10"};
                std::string& l = lines[static_cast<size_t>(k)];
                size_t from = l.find_first_of("0123456789");
                if (from == std::string::npos) break;
                size_t to = l.find_first_not_of("0123456789.", from);
                l.replace(from, to == std::string::npos ? std::string::npos : to - from, NUMS[rng.below(7)]);
            }
            break;
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    if (rng.chance(0.2) && !out.empty()) out.resize(static_cast<size_t>(rng.below(static_cast<int>(out.size()))));
    return out;
}

void reset_history(void) {
    undo_n = redo_n = 0;
    proj_current = -1;
}

// Project files outside the slots overlay: saved and loaded as the shell does at
// quit and start, new projects, and damaged files. Only from the main screen,
// as the program has no way to load a project while another screen is open.
void act_project(void) {
    if (any_overlay()) {
        tap(BTN_B);
        note("project: closed a screen first");
        return;
    }
    std::string file = game_dir + (rng.chance(0.5) ? "/soak-a.txt" : "/soak-b.txt");
    engine_lock();
    switch (rng.below(5)) {
    case 0:
        note("save %s", file.c_str());
        engine_save(file.c_str());
        break;
    case 1:
        note("load %s", file.c_str());
        if (engine_load(file.c_str())) reset_history();
        break;
    case 2: {
        int empty = rng.below(2);
        note("new project%s", empty ? " (empty)" : "");
        engine_new(empty);
        if (!empty && rng.chance(0.5)) engine_apply_kit();
        reset_history();
        break;
    }
    default: {
        engine_unlock();
        std::string text = corrupt(save_text());
        std::string bad = game_dir + "/damaged.txt";
        write_text(bad, text);
        note("load a damaged project (%zu bytes)", text.size());
        engine_lock();
        check(engine_load(bad.c_str()) == 1, "a damaged project did not load");
        reset_history();
        engine_unlock();
        // What the reader made of it is a project like any other: it saves and
        // loads back to the same text.
        std::string repaired = save_text();
        write_text(bad, repaired);
        engine_lock();
        engine_load(bad.c_str());
        engine_unlock();
        std::string again = save_text();
        check(repaired == again, "a repaired project changed on reload: %s", first_difference(repaired, again).c_str());
        return;
    }
    }
    engine_unlock();
}

// A slot file damaged on the card, for the projects screen to list and load.
void act_slot_text(void) {
    std::string dir = proj_dir;
    make_dir(dir);
    char name[32];
    std::snprintf(name, sizeof name, "/%02d.txt", rng.range(1, 8));
    std::string text = rng.chance(0.2) ? std::string() : corrupt(save_text());
    write_text(dir + name, text);
    note("slot file %s damaged (%zu bytes)", name + 1, text.size());
}

// FM-1 takes through the capture's own paths: a pretended device, the capture
// callback fed with each buffer, stop, cancel, a lost device; the main loop's
// frame saves a finished take onto fm_pad.
void act_take(void) {
    if (take_running(fm1_rec_state())) {
        switch (rng.below(5)) {
        case 0: case 1:
            note("take stop");
            fm1_rec_stop();
            break;
        case 2:
            note("take cancel");
            fm1_rec_cancel();
            break;
        case 3: {
            note("capture device removed");
            SDL_Event e{};
            e.type = SDL_AUDIODEVICEREMOVED;
            e.adevice.iscapture = 1;
            e.adevice.which = capture_device() ? capture_device() : FAKE_CAPTURE;
            push_or_handle(e);
            break;
        }
        default:
            fm_audio.kind = rng.below(4);
            note("take input now kind %d", fm_audio.kind);
            break;
        }
        return;
    }
    if (!capture_device()) capture_pretend_open(FAKE_CAPTURE);
    fm_audio.kind = rng.chance(0.15) ? 0 : rng.chance(0.1) ? 1 : rng.chance(0.75) ? 2 : 3;
    fm_audio.hz = rng.range(50, 2000);
    int loop = rng.chance(0.4);
    engine_lock();
    fm_pad = rng.below(N_PADS);
    fm_loop_take = loop;
    int ok = fm1_rec_start(engine_loop_count(), loop ? engine_loop_len() : 0);
    if (ok && loop && !eng.playing) engine_toggle_play();
    engine_unlock();
    note("take start (%s) onto pad %d, input kind %d", loop ? "loop" : "free", fm_pad, fm_audio.kind);
    check(ok, "a take did not start on the pretended device");
}

// The FM-1's audio monitored through the mix for a moment. The main loop would
// switch monitoring off again (no FM-1 is connected), so its frames wait.
void act_monitor(void) {
    if (!capture_device()) capture_pretend_open(FAKE_CAPTURE);
    if (fm_audio.kind == 0) fm_audio.kind = 2;
    check(fm1_monitor(1) == 1, "monitoring did not start");
    note("monitor the FM-1");
    stall_ui = 1;
    render(rng.range(1, 8));
    stall_ui = 0;
    fm1_monitor(0);
}

// The handheld's volume and battery change under the shell's polls.
void act_settings(void) {
    std::string sys = work_dir + "/sys";
    switch (rng.below(4)) {
    case 0:
        write_text(sys + "/flip-system.json", "{\n  \"vol\": " + std::to_string(rng.range(0, 20)) + ",\n}\n");
        break;
    case 1: write_text(sys + "/flip-system.json", rng.chance(0.5) ? "{\"vol\": -4}" : "{\"vol\":\n"); break;
    case 2: write_text(sys + "/battery/capacity", std::to_string(rng.range(0, 100)) + "\n"); break;
    default: write_text(sys + "/battery/status", rng.chance(0.5) ? "Charging\n" : "Discharging\n"); break;
    }
    note("system settings changed");
}

// Detail on a set step of the working pattern, as the step sheet writes it,
// with values from anywhere in their ranges, as an undo step.
void act_step_detail(void) {
    std::vector<std::pair<int, int>> set;
    engine_lock();
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < eng.work.len; s++)
            if (eng.work.grid[t][s]) set.push_back({t, s});
    engine_unlock();
    if (set.empty()) return;
    auto [t, s] = set[static_cast<size_t>(rng.below(static_cast<int>(set.size())))];
    StepDetail d{};
    step_detail_make(&d, rng.range(1, 127), rng.chance(0.5) ? 100 : rng.range(1, 100), 1, 1, rng.range(1, 4),
                     rng.range(-11, 11), rng.range(-24, 24));
    int b = rng.range(1, 8);
    d.cond_b = static_cast<uint8_t>(b - 1);
    d.cond_a = static_cast<uint8_t>(rng.range(1, b) - 1);
    engine_lock();
    snapshot();
    if (eng.work.grid[t][s]) eng.work.detail[t][s] = d;
    engine_unlock();
    note("step %d of track %d given detail", s + 1, t + 1);
}

void act_quit(void) {
    if (rng.chance(0.5)) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        push_or_handle(e);
        note("quit event");
    } else {
        note("help, then START");
        if (help_open < 0 && !any_overlay()) tap(BTN_MENU);
        if (help_open >= 0) tap(BTN_START);
    }
}

// Ways there and back that must land exactly where they began, made through
// the buttons from the main screen with no audio in between.
void act_round_trip(void) {
    if (any_overlay()) {
        nav_once();
        return;
    }
    for (int b = 0; b < N_BUTTONS; b++) release(b);
    static uint8_t grid[sizeof eng.work.grid];
    static FmNote fm[N_STEPS][4];
    std::memcpy(grid, eng.work.grid, sizeof grid);
    std::memcpy(fm, eng.work.fm_grid, sizeof fm);
    int loop = eng.work.len;
    switch (rng.below(3)) {
    case 0: {
        note("round trip: undo, redo");
        press(BTN_R1);
        tap(BTN_Y);
        // With nothing to undo there may still be something to redo: only
        // redo what was just undone.
        if (std::strcmp(toast, "UNDO") == 0) {
            tap(BTN_A);
            check(std::strcmp(toast, "REDO") == 0, "redo after an undo said '%s'", toast);
        }
        release(BTN_R1);
        break;
    }
    case 1:
        if (eng.playing) tap(BTN_START);
        // A pattern queued while playing stays queued after a stop, and the
        // next one counts from it: then there is no way straight back.
        if (eng.queued >= 0) return;
        note("round trip: next pattern and back, stopped");
        press(BTN_SELECT);
        tap(BTN_R1);
        tap(BTN_L1);
        release(BTN_SELECT);
        check(eng.queued == -1, "stopped, a pattern was queued: %d", eng.queued);
        break;
    default: {
        int slot = rng.below(8);
        note("round trip: save to slot %d, load it", slot + 1);
        std::string before = save_text();
        press(BTN_R1);
        tap(BTN_START);
        release(BTN_R1);
        check(proj_open, "R1 + START did not open the projects");
        while (proj_cursor != slot) tap(BTN_DOWN);
        tap(BTN_X);
        if (proj_open) tap(BTN_X);  // the slot was taken: confirm
        check(!proj_open && std::strcmp(toast, "SAVED") == 0, "saving slot %d said '%s'", slot + 1, toast);
        press(BTN_R1);
        tap(BTN_START);
        release(BTN_R1);
        check(proj_cursor == slot, "the projects opened on %d, not on the slot just saved %d", proj_cursor, slot);
        tap(BTN_A);
        // A project that keeps a sample it could not load says so after the word.
        check(!proj_open && std::strncmp(toast, "LOADED", 6) == 0, "loading slot %d said '%s'", slot + 1, toast);
        std::string after = save_text();
        check(before == after, "slot %d loaded back different: %s", slot + 1, first_difference(before, after).c_str());
        return;
    }
    }
    check(std::memcmp(grid, eng.work.grid, sizeof grid) == 0 && std::memcmp(fm, eng.work.fm_grid, sizeof fm) == 0 &&
              loop == eng.work.len,
          "the pattern did not come back as it was");
}

void act_autosave(void) {
    note("autosave");
    autosave();
}

void act_wait(void) {
    long n = rng.range(1, 60) * RATE / BUFFER / 10;  // 0.1 to 6 s
    note("wait %ld buffers", n);
    render(n);
}

struct Action {
    const char* name;
    int weight;
    void (*run)(void);
    long count;
};

Action ACTIONS[] = {
    {"button", 220, act_button, 0},   {"combo", 110, act_combo, 0},   {"nav", 170, act_nav, 0},
    {"key", 50, act_key, 0},          {"stick", 60, act_stick, 0},    {"touch", 60, act_touch, 0},
    {"fm1_note", 60, act_fm1_note, 0}, {"fm1_bytes", 20, act_fm1_bytes, 0}, {"net_midi", 40, act_net_midi, 0},
    {"ext_clock", 5, act_ext_clock, 0}, {"sample", 25, act_sample, 0}, {"project", 6, act_project, 0},
    {"slot_text", 4, act_slot_text, 0}, {"take", 14, act_take, 0},    {"monitor", 6, act_monitor, 0},
    {"settings", 4, act_settings, 0}, {"quit", 2, act_quit, 0},       {"autosave", 10, act_autosave, 0},
    {"wait", 5, act_wait, 0},         {"round_trip", 8, act_round_trip, 0}, {"effect", 15, act_effect, 0},
    {"step_detail", 20, act_step_detail, 0},
};
constexpr int N_ACTIONS = sizeof ACTIONS / sizeof ACTIONS[0];

int action_index(const char* name) {
    for (int i = 0; i < N_ACTIONS; i++)
        if (std::strcmp(ACTIONS[i].name, name) == 0) return i;
    return 0;
}

// Buffers between two actions: often none, mostly a few.
long gap(void) {
    int r = rng.below(100);
    if (r < 30) return 0;
    if (r < 65) return 1;
    if (r < 90) return rng.range(2, 4);
    return rng.range(5, 40);
}

// ---------------------------------------------------------------------------
// Start, the run, the end

void usage(void) {
    std::fprintf(stderr, "usage: tumble-soak [--seed N] [--minutes M] [--game DIR]\n");
    std::exit(2);
}

void parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        char* end = nullptr;
        if (a == "--seed") {
            seed = std::strtoull(argv[++i], &end, 10);
        } else if (a == "--minutes") {
            minutes = std::strtod(argv[++i], &end);
            if (!(minutes > 0)) usage();
        } else if (a == "--game") {
            game_dir = argv[++i];
            end = argv[i] + std::strlen(argv[i]);
        } else {
            usage();
        }
        if (!end || *end) usage();
    }
}

void set_up(void) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (work_dir.empty()) fail("cannot make a temporary directory");
    make_dir(work_dir + "/sys");
    make_dir(work_dir + "/sys/battery");
    write_text(work_dir + "/sys/flip-system.json", "{\n  \"vol\": 12,\n}\n");
    write_text(work_dir + "/sys/battery/capacity", "76\n");
    write_text(work_dir + "/sys/battery/status", "Discharging\n");
    setenv("TUMBLE_SYSTEM_JSON", (work_dir + "/sys/flip-system.json").c_str(), 1);
    setenv("TUMBLE_BATTERY_DIR", (work_dir + "/sys/battery").c_str(), 1);
    if (game_dir.empty()) {
        own_game = true;
        game_dir = work_dir + "/game";
        make_dir(game_dir);
        make_samples(game_dir);
    } else {
        // Someone else's game directory: pick from whatever WAV files it has.
        DIR* d = opendir((game_dir + "/samples").c_str());
        if (d) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') sample_files.push_back(e->d_name);
            closedir(d);
        }
        sample_files.push_back("missing.wav");
    }

    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail("SDL: %s", SDL_GetError());
    // The shell's start-up, minus the window, the audio device and the threads.
    static char project_file[512];
    std::snprintf(project_file, sizeof project_file, "%s/pattern.txt", game_dir.c_str());
    pattern_path = project_file;
    std::snprintf(proj_dir, sizeof proj_dir, "%s/projects", game_dir.c_str());
    kit_seed_source = kit_seed_fake;
    ui_ticks = fake_ticks;
    engine_setup(game_dir.c_str());
    engine_midi_out = midi_sink;
    engine_input = fm1_pull;
    engine_lock();
    engine_load(pattern_path);
    engine_unlock();
}

}  // namespace

int main(int argc, char** argv) {
    parse_args(argc, argv);
    rng.s = seed;
    noise_seed(static_cast<unsigned>(seed));
    // Some runs start the millisecond clock just before it wraps, as after 49
    // days of uptime: every UI time is compared by unsigned difference.
    tick_base = seed % 4 == 3 ? 0xFFFFFFFFu - 90000u : 0;
    // Under a sanitizer its own report comes first and then the callback; its
    // handlers stay in place.
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(say_where);
    else
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
    // Removed as main returns from a passing run. fail() leaves through
    // std::exit, which destroys no local, so a failed run's folder stays.
    TempTree work("tumble-soak");
    work_dir = work.root();
    set_up();

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    if (!surface) fail("SDL: %s", SDL_GetError());
    ren = SDL_CreateSoftwareRenderer(surface);
    if (!ren) fail("SDL: %s", SDL_GetError());

    std::printf("soak: seed %llu, %g simulated minutes, game directory %s\n", seed, minutes, game_dir.c_str());
    std::fflush(stdout);
    check_engine("start", true);
    check_ui("start");

    const int64_t target = static_cast<int64_t>(minutes * 60 * RATE);
    int weights[N_ACTIONS];
    for (int i = 0; i < N_ACTIONS; i++) weights[i] = ACTIONS[i].weight;
    const int nav = action_index("nav");
    const int nav_weight = weights[nav];
    while (frames_done < target) {
        step_no++;
        // Someone on a screen mostly works that screen.
        weights[nav] = any_overlay() ? 4 * nav_weight : nav_weight;
        Action& a = ACTIONS[weighted(weights, N_ACTIONS)];
        doing = a.name;
        a.count++;
        a.run();
        check_engine(a.name, true);
        check_ui(a.name);
        if (toast_frames == 90) toasts_seen.insert(toast);
        doing = "render";
        render(gap());
    }

    // The end: everything let go, the project saved, a new one, the saved one
    // loaded back: it must save to the very same text.
    doing = "end";
    step_no++;
    for (int b = 0; b < N_BUTTONS; b++) release(b);
    while (fm1_rec_state() == Take::WAITING || fm1_rec_state() == Take::RECORDING) fm1_rec_cancel();
    render(RATE / BUFFER);
    std::string file = game_dir + "/soak-end.txt";
    std::string before = save_text();
    engine_lock();
    int saved_ok = engine_save(file.c_str());
    engine_new(0);
    int loaded = engine_load(file.c_str());
    engine_unlock();
    check(saved_ok && loaded, "end: save %d, load %d", saved_ok, loaded);
    std::string after = save_text();
    check(before == after, "end: the project changed on reload: %s", first_difference(before, after).c_str());
    check_engine("end", true);
    render(RATE / BUFFER);

    std::printf("soak: seed %llu passed: %ld steps, %.2f simulated minutes, %ld buffers, %ld UI frames, %ld quits, "
                "%ld autosaves written, %ld takes onto pads, %ld takes not heard, %ld MIDI bytes out; actions:",
                seed, step_no, sim_minutes(), buffers, ui_frames, quits, autosaves_seen, takes_saved, takes_empty,
                midi_out_bytes);
    for (const Action& a : ACTIONS) std::printf(" %s %ld", a.name, a.count);
    int effects = 0;
    long fewest = fx_buffers[0];
    for (long n : fx_buffers) {
        effects += n > 0;
        if (n < fewest) fewest = n;
    }
    std::printf("; UI frames on screens: help %ld list %ld edit %ld projects %ld song %ld fm1 %ld; %zu different "
                "toasts; %d of %d effects rendered, the least for %ld buffers\n",
                screen_frames[0], screen_frames[1], screen_frames[2], screen_frames[3], screen_frames[4],
                screen_frames[5], toasts_seen.size(), effects, N_FX, fewest);
    if (std::getenv("SOAK_TOASTS"))
        for (const std::string& t : toasts_seen) std::printf("soak: toast %s\n", t.c_str());

    capture_reset();
    SDL_DestroyRenderer(ren);
    ren = nullptr;
    SDL_FreeSurface(surface);
    for (int i = 0; i < n_files; i++) std::free(files[i]);
    n_files = 0;
    autosave_stop();
    SDL_Quit();
    return 0;
}
