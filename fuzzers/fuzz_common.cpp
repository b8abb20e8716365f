// fuzz_common.cpp — the fuzz targets' shared set-up and the engine's invariants.
#include "fuzz_common.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"
#include "midi/midi_decode.h"

// AddressSanitizer's defaults for every target, also when a crash is replayed
// by hand (ASAN_OPTIONS still overrides them). Each input starts from a reset
// record, so a use after free can only reach memory freed during that same
// input, and an input frees a few megabytes: 16 MB of quarantine keeps all of
// it poisoned. The default 256 MB only walks through cold memory, which cost
// the project target a quarter of its inputs.
extern "C" const char* __asan_default_options(void) { return "quarantine_size_mb=16"; }

namespace {

// Empty until fuzz_scratch has made the folder, so it doubles as the "already made" flag, and
// remove_scratch does nothing while it is empty.
std::string scratch;

// The nftw callback: remove() unlinks a file and removes an empty directory. A non-zero result
// ends the walk.
int remove_one(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }

void remove_scratch(void) {
    // FTW_DEPTH visits a folder's contents before the folder itself, so each directory is empty by
    // the time remove() reaches it. FTW_PHYS keeps the walk from following symbolic links out of
    // the scratch folder.
    if (!scratch.empty()) nftw(scratch.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Low byte first, as WAV files store numbers. Bits above the sixteenth are dropped, which is what
// lets a negative sample pass through uint32_t: -15000 keeps its low half 0xC568 and is written as
// 68 C5.
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

void write_text(const std::string& path, const std::string& bytes) {
    fuzz_write(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every message the engine sends must be one whole, well-formed MIDI message:
// a bad channel or note would reach the FM-1 as some other message.
int check_midi_out(const uint8_t* bytes, int count) {
    // The count is tested before bytes[0] is read, and since fuzz_fail does not return, the lines
    // below can rely on at least one byte.
    if (count < 1) fuzz_fail("midi out", "an empty message");
    int status = bytes[0];
    if (status < 0x80) fuzz_fail("midi out", "a message without a status byte");
    // Real-time bytes stand alone and are accepted here, so the 0xF0 test further down only meets
    // 0xF0 to 0xF7.
    if (status >= 0xF8) {
        if (count != 1) fuzz_fail("midi out", "a real-time byte with data");
        return count;
    }
    if (status >= 0xF0) fuzz_fail("midi out", "a system common or exclusive message");
    if (count != 1 + midi_data_len(status)) fuzz_fail("midi out", "a channel message of the wrong length");
    for (int i = 1; i < count; i++)
        if (bytes[i] >= 0x80) fuzz_fail("midi out", "a data byte with the high bit set");
    // Dropping the low four bits removes the channel, so note-off and note-on are recognised on
    // all sixteen channels.
    int kind = status & 0xF0;
    if ((kind == 0x80 || kind == 0x90) && bytes[1] == 0) fuzz_fail("midi out", "note 0");
    return count;
}

bool is_finite(double v) { return std::isfinite(v); }
// Both ends count as inside, so callers pass the last valid index, such as N_PADS - 1, and not the
// size.
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

void check_pad(const Pad& pad, const char* where, bool is_preview) {
    // memchr is bounded by the array's size, so a name without its NUL is found without reading
    // past the field.
    if (!std::memchr(pad.name, '\0', sizeof pad.name)) fuzz_fail(where, "a pad name without its NUL");
    if (pad.data && pad.len < 2) fuzz_fail(where, "a pad with data of fewer than 2 frames");
    if (!pad.data && pad.len != 0) fuzz_fail(where, "a pad without data but with a length");
    // The preview is held only to the rules on name and data; the settings below are checked for
    // real pads.
    if (is_preview) return;
    if (!is_finite(pad.start) || !is_finite(pad.end) || !is_finite(pad.vol)) fuzz_fail(where, "a pad setting not finite");
    // The comparison of start with end is strict, so an empty range such as start = end = 0.5
    // fails too.
    if (!(pad.start >= 0) || !(pad.end <= 1) || !(pad.start < pad.end))
        fuzz_fail(where, "pad start/end outside 0 <= start < end <= 1");
    if (!(pad.vol >= 0 && pad.vol <= 2)) fuzz_fail(where, "pad vol outside 0..2");
    if (!in(pad.pitch, -24, 24)) fuzz_fail(where, "pad pitch outside -24..24");
    if (!in(pad.reverse, 0, 1)) fuzz_fail(where, "pad reverse not a flag");
    if (!in(pad.choke, 0, N_CHOKE)) fuzz_fail(where, "pad choke group outside 0..4");
}

void check_notes(const FmNote (*steps)[4], const char* where) {
    for (int s = 0; s < N_STEPS; s++)
        for (int k = 0; k < 4; k++) {
            const FmNote& n = steps[s][k];
            // Note 0 marks an unused slot, whose velocity and length are not looked at. The same
            // rule is why check_midi_out refuses note 0.
            if (n.note == 0) continue;
            if (n.note > 127) fuzz_fail(where, "an FM-1 note above 127");
            if (!in(n.vel, 1, 127)) fuzz_fail(where, "an FM-1 velocity outside 1..127");
            if (!in(n.len, 1, 64)) fuzz_fail(where, "an FM-1 length outside 1..64");
        }
}

bool flag(int v) { return v == 0 || v == 1; }

// One pass answers "is any byte above 1?": the OR exceeds 1 exactly when some byte has a bit above
// the lowest. Bytes 1, 0, 4 give 5, while any mix of 0 and 1 gives at most 1.
uint8_t or_of_bytes(const void* bytes, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint8_t all = 0;
    for (size_t i = 0; i < size; i++) all |= b[i];
    return all;
}

}  // namespace

void fuzz_fail(const char* where, const char* what) {
    std::fprintf(stderr, "INVARIANT BROKEN %s: %s\n", where, what);
    std::fflush(stderr);
    std::abort();
}

const std::string& fuzz_scratch(void) {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset or empty falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tumble-fuzz-XXXXXX";
        char buf[512];
        // mkdtemp replaces the X's in place, so it needs a writable array. A path too long for the
        // buffer loses the end of its XXXXXX, and mkdtemp then refuses it and the set-up fails.
        std::snprintf(buf, sizeof buf, "%s", pattern.c_str());
        if (!mkdtemp(buf)) fuzz_fail("set-up", "no scratch folder");
        scratch = buf;
        // Registered inside the branch that makes the folder, so the handler is added once and
        // only when there is something to remove.
        std::atexit(remove_scratch);
    }
    return scratch;
}

void fuzz_write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fuzz_fail("set-up", "cannot write the input file");
    // An empty input skips fwrite, whose data pointer may then be null, and leaves an empty file.
    if (size && std::fwrite(data, 1, size, f) != size) fuzz_fail("set-up", "short write of the input file");
    // fclose flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(f) != 0) fuzz_fail("set-up", "cannot close the input file");
}

// The samples are built first because the header needs their size. Each channel gets the same
// ramp, which repeats every 16 frames and runs from -0.5 to 0.4375.
std::string fuzz_wav_bytes(int tag, int channels, uint32_t rate, int bits, int frames) {
    std::string data;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            double v = (i % 16) / 16.0 - 0.5;
            // 8-bit WAV samples are unsigned around 128, so the ramp runs from 28 to 215.
            if (bits == 8) data += static_cast<char>(128 + static_cast<int>(v * 200));
            else if (bits == 16) put16(data, static_cast<uint32_t>(static_cast<int>(v * 30000)));
            else {
                // Any other depth is written as a 32-bit float, so `bits` must be 32 here for the
                // block size below to match the data; the callers pair it with tag 3, the WAV
                // format's float tag.
                float x = static_cast<float>(v);
                uint32_t u;
                std::memcpy(&u, &x, 4);
                put32(data, u);
            }
        }
    // Bytes per frame over all channels: stereo float gives 2 * 32 / 8 = 8, and at 22050 Hz a byte
    // rate of 176400.
    uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36. With 64 mono 16-bit frames the field holds 36 + 128 = 164 and the
    // file has 172 bytes.
    put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, static_cast<uint32_t>(tag));
    put16(s, static_cast<uint32_t>(channels));
    put32(s, rate);
    put32(s, rate * align);
    put16(s, align);
    put16(s, static_cast<uint32_t>(bits));
    s += "data";
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

const std::string& fuzz_game_dir(void) {
    static std::string game;
    if (!game.empty()) return game;
    game = fuzz_scratch() + "/game";
    const std::string samples = game + "/samples";
    // Parents come before their children, since mkdir makes one level at a time.
    for (const std::string& d : {game, samples, samples + "/drums", samples + "/drums/sub", samples + "/perc",
                                 samples + "/empty"})
        mkdir(d.c_str(), 0755);
    write_text(game + "/01.wav", fuzz_wav_bytes(1, 1, 44100, 16, 64));
    write_text(samples + "/kick.wav", fuzz_wav_bytes(1, 1, 44100, 16, 96));
    write_text(samples + "/snare.wav", fuzz_wav_bytes(3, 2, 22050, 32, 40));
    write_text(samples + "/drums/hat.wav", fuzz_wav_bytes(1, 2, 48000, 8, 50));
    write_text(samples + "/drums/BigKick.WAV", fuzz_wav_bytes(1, 1, 44100, 16, 30));
    write_text(samples + "/drums/sub/deep.wav", fuzz_wav_bytes(3, 1, 44100, 32, 20));
    write_text(samples + "/perc/shaker.wav", fuzz_wav_bytes(1, 1, 11025, 16, 10));
    // Two frames is the shortest sound check_pad accepts on a pad.
    write_text(samples + "/perc/tamb.wav", fuzz_wav_bytes(1, 1, 44100, 8, 2));
    write_text(samples + "/perc/one.wav", fuzz_wav_bytes(1, 1, 44100, 16, 1));  // too short to load
    write_text(samples + "/bad.wav", "not a sound\n");
    write_text(samples + "/notes.txt", "kick.wav\n");
    return game;
}

void fuzz_engine_setup(void) {
    engine_setup(fuzz_game_dir().c_str());
    // Installed once engine_setup has returned, so check_midi_out judges the messages sent from
    // here on.
    engine_midi_out = check_midi_out;
    engine_input = nullptr;
}

// A pattern's cells are 0 or 1, its FM-1 notes sound, and each step's detail
// is in range and plain where the step is not set.
static void check_pattern(const Pattern& pat, const char* where) {
    if (or_of_bytes(pat.grid, sizeof pat.grid) > 1) fuzz_fail(where, "a grid cell that is not 0 or 1");
    check_notes(pat.fm_grid, where);
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < N_STEPS; s++) {
            const StepDetail& d = pat.detail[t][s];
            // The detail is taken apart and handed to step_detail_make again, so the range rules
            // live in one place. Only a refusal matters; the rebuilt copy is thrown away.
            StepDetail again{};
            if (!step_detail_make(&again, step_velocity(d), step_chance(d), step_cond_a(d), step_cond_b(d),
                                  step_ratchet(d), d.nudge, d.pitch))
                fuzz_fail(where, "a step's detail out of range");
            if (!pat.grid[t][s] && !step_plain(d)) fuzz_fail(where, "detail under a step that is not set");
        }
}

void fuzz_check_engine(const char* where) {
    const Engine& e = eng;
    for (const Pattern& pat : e.pat) check_pattern(pat, where);
    fuzz_check_live(where);
}

void fuzz_check_live(const char* where) {
    const Engine& e = eng;
    for (const Pad& p : e.pads) check_pad(p, where, false);
    check_pad(preview, where, true);
    for (int p = 0; p < N_PADS; p++) {
        if (!std::memchr(e.sample[p], '\0', sizeof e.sample[p])) fuzz_fail(where, "a sample path without its NUL");
        // A path without sound is allowed only while the engine itself lists that sample as
        // missing.
        if (e.sample[p][0] && !e.pads[p].data && !engine_sample_missing(p))
            fuzz_fail(where, "a sample path on a pad without sound");
        if (!engine_sample_name_ok(e.sample[p])) fuzz_fail(where, "a sample path with a control character");
        if (!flag(e.mute[p])) fuzz_fail(where, "a mute that is not a flag");
        if (!in(e.hit_age[p], 0, 999)) fuzz_fail(where, "hit_age outside 0..999");
    }
    check_pattern(e.work, where);
    // A stored pattern may have length 0, but the live loop checked next may not: its step must
    // lie in 0..len - 1, which needs at least one step.
    for (const Pattern& pat : e.pat)
        if (pat.len % 16 != 0 || !in(pat.len, 0, 64)) fuzz_fail(where, "a pattern's len not 0, 16, 32, 48 or 64");

    if (e.work.len % 16 != 0 || !in(e.work.len, 16, 64)) fuzz_fail(where, "the loop's len not 16, 32, 48 or 64");
    if (!in(e.step, 0, e.work.len - 1)) fuzz_fail(where, "step outside the loop");
    if (!is_finite(e.step_pos) || e.step_pos < 0) fuzz_fail(where, "step_pos negative or not finite");
    if (!in(e.current, 0, N_PATTERNS - 1)) fuzz_fail(where, "current outside 0..7");
    // -1 means nothing is queued. Queuing the current pattern also counts as broken, so current 2
    // with queued 2 fails.
    if (e.queued != -1 && (!in(e.queued, 0, N_PATTERNS - 1) || e.queued == e.current))
        fuzz_fail(where, "queued not -1 and not another pattern");
    // Checked before the loop below, which uses song_len as its bound. Entries past song_len are
    // not looked at.
    if (!in(e.song_len, 1, SONG_MAX)) fuzz_fail(where, "song_len outside 1..32");
    for (int i = 0; i < e.song_len; i++)
        if (!in(e.song[i], 0, N_PATTERNS - 1)) fuzz_fail(where, "a song part outside 0..7");
    if (!in(e.song_pos, 0, e.song_len - 1)) fuzz_fail(where, "song_pos outside the song");

    if (!in(e.bpm, 40, 240)) fuzz_fail(where, "bpm outside 40..240");
    // 0 stands for no external clock, which is why the targets test ext_bpm > 0 before calling
    // engine_ext_lost.
    if (!is_finite(e.ext_bpm) || !(e.ext_bpm == 0 || (e.ext_bpm >= 30 && e.ext_bpm <= 300)))
        fuzz_fail(where, "ext_bpm not 0 or 30..300");
    if (!in(e.swing, 50, 75)) fuzz_fail(where, "swing outside 50..75");
    if (!flag(e.playing) || !flag(e.rec_on) || !flag(e.metro) || !flag(e.song_mode) || !flag(e.fm_mute))
        fuzz_fail(where, "a flag that is not 0 or 1");
    if (!in(e.fx, 0, N_FX - 1)) fuzz_fail(where, "fx outside the effect table");

    const float controls[] = {e.fx_x, e.fx_y, e.space, e.brake};
    // The finite test is needed beside the range: a NaN is neither below 0 nor above 1 and would
    // pass both comparisons.
    for (float c : controls)
        if (!is_finite(c) || c < 0 || c > 1) fuzz_fail(where, "a stick control not finite or outside 0..1");
    if (!is_finite(e.peak) || e.peak < 0) fuzz_fail(where, "peak negative or not finite");
    if (!is_finite(e.bend) || e.bend < 0.5f || e.bend > 2) fuzz_fail(where, "bend outside 0.5..2");
    if (!is_finite(e.in_gain) || e.in_gain < 0 || e.in_gain > 4) fuzz_fail(where, "in_gain outside 0..4");

    if (!in(e.roll_pad, -1, N_PADS - 1)) fuzz_fail(where, "roll_pad outside -1..15");
    if (!in(e.fm_ch, 0, 15)) fuzz_fail(where, "fm_ch outside 0..15");
    if (!in(e.fm_last_note, 0, 127)) fuzz_fail(where, "fm_last_note outside 0..127");
    if (!in(e.fm_hit_age, 0, 999)) fuzz_fail(where, "fm_hit_age outside 0..999");
    if (!in(e.fm_dest, -1, N_PADS - 1)) fuzz_fail(where, "fm_dest outside -1..15");
    if (!in(e.route, 0, 2)) fuzz_fail(where, "route outside 0..2");
    if (!in(e.po_sync, 0, 2)) fuzz_fail(where, "po_sync outside 0..2");

    for (const PadVoice& v : voice)
        if (!flag(v.on) || !is_finite(v.pos)) fuzz_fail(where, "a pad voice not finite");
    for (const PadVoice& v : voice)
        if (!in(v.choke, 0, 220)) fuzz_fail(where, "a pad voice's choke fade outside 0..220 frames");
    for (const KeyVoice& k : kv)
        if (!in(k.choke, 0, 220)) fuzz_fail(where, "a keyed voice's choke fade outside 0..220 frames");
    // Position, rate, envelope, velocity and pad are judged only while the voice is active,
    // whereas the choke fade above is checked on idle voices too.
    for (const KeyVoice& k : kv)
        if (k.active && (!is_finite(k.pos) || !is_finite(k.rate) || !is_finite(k.env) || !is_finite(k.vel) ||
                         !in(k.pad, 0, N_PADS - 1)))
            fuzz_fail(where, "a keyed voice not finite or on no pad");
    // Step -1 marks an unused entry. Slots 0..3 match the four notes each step holds in
    // check_notes.
    for (const FmRec& r : fm_rec)
        if (r.step != -1 && (!in(r.step, 0, N_STEPS - 1) || !in(r.slot, 0, 3) || !is_finite(r.at)))
            fuzz_fail(where, "an FM-1 recording entry out of range");
    if (!follow_state_sound()) fuzz_fail(where, "a tick time not finite");
}

void fuzz_mix(int frames) {
    // Room for 4096 stereo frames plus the guard value that follows them.
    static int16_t out[2 * 4096 + 2];
    while (frames > 0) {
        int n = frames < 4096 ? frames : 4096;
        // The guard sits right behind the samples asked for, so it moves with n: at 32 frames it
        // is out[64]. Longer requests are cut up, 10000 frames becoming 4096, 4096 and 1808, each
        // with a guard of its own.
        out[2 * n] = 0x5a5a;
        engine_mix(out, n);
        if (out[2 * n] != 0x5a5a) fuzz_fail("mix", "engine_mix wrote past its buffer");
        frames -= n;
    }
}

void fuzz_skip_to_step_end(void) {
    if (!eng.playing) return;
    double len = step_length(eng.step);
    // Only ever moves forward. In a step of 5000 frames, position 1200 becomes 4999, while 4999.5
    // stays where it is.
    if (eng.step_pos < len - 1) eng.step_pos = len - 1;
}

void fuzz_render(int how, long* budget) {
    if (how == 0) return;
    // Short buffers: the mixer has targets of its own (fuzz_wav, fuzz_project);
    // here the rendering moves time on, and the steps come from the skip.
    int frames = how == 1 ? 16 : how == 2 ? 128 : 4;
    // The skip comes before the budget test, so the step clock still moves to the step's end once
    // the budget is too small to render.
    if (how == 3) fuzz_skip_to_step_end();
    // A buffer is rendered whole or not at all. With 100 frames left, a request for 128 is dropped
    // and the budget kept, so a later one of 16 still runs.
    if (*budget < frames) return;
    *budget -= frames;
    fuzz_mix(frames);
}
