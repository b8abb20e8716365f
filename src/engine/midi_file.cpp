// midi_file.cpp — the song as a Standard MIDI File, for a part to be replaced or
// re-voiced in a computer's workstation: the pure writer (midi_file.h), and the
// job that runs the bounce's own pass (bounce.cpp, without a file) and notes
// every hit and FM-1 note there as it fires, so that the file plays the very
// chance and condition draws the bounce plays.
//
// Who writes the log: the mixer, on the thread running the job, with the
// engine lock held (the sound card's callback mixes nothing while a bounce has
// the engine). hit_log is null outside the job, and the hooks where hits start
// (steps.cpp) and where FM-1 notes go on and off (fm_track.cpp) test it once a
// hit. Noting allocates nothing: the job makes room before each slice, for
// more hits than a slice can hold, on its own thread.
//
// A pad track's notes are 36..51 by pad, as the controllers play the pads, on
// channel 10, where a workstation looks for drums (the pads send nothing on
// the program's own MIDI out, so there is no channel of theirs to keep); the
// FM-1's notes go on the FM-1's channel.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/internal.h"
#include "engine/midi_file.h"

void smf_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    int n = 0;
    do {
        b[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v && n < 4);
    while (n > 1) out.push_back(static_cast<uint8_t>(b[--n] | 0x80));
    out.push_back(b[0]);
}

namespace {

// Byte by byte: GCC 12 takes a range inserted into an empty vector for an
// overflow (a false -Wstringop-overflow, which the strict build makes an error).
void put(std::vector<uint8_t>& out, const void* bytes, size_t len) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < len; i++) out.push_back(b[i]);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A chunk: its four letters, then its length, filled in once its bytes are in.
size_t chunk_begin(std::vector<uint8_t>& out, const char* id) {
    put(out, id, 4);
    put32(out, 0);
    return out.size();
}

void chunk_end(std::vector<uint8_t>& out, size_t from) {
    uint32_t len = static_cast<uint32_t>(out.size() - from);
    for (int k = 0; k < 4; k++) out[from - 4 + k] = static_cast<uint8_t>(len >> (24 - 8 * k));
}

void meta(std::vector<uint8_t>& out, uint32_t delta, uint8_t type, const void* data, size_t len) {
    smf_vlq(out, delta);
    out.push_back(0xFF);
    out.push_back(type);
    smf_vlq(out, static_cast<uint32_t>(len));
    put(out, data, len);
}

void track_name(std::vector<uint8_t>& out, const std::string& name) {
    meta(out, 0, 0x03, name.data(), name.size());
}

struct Event {
    int64_t tick;
    int on;       // 0 before 1 on a tick: a note's end before the next start
    int note, vel;
    size_t order; // the note's place in the track's list
};

bool before(const Event& a, const Event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.on != b.on) return a.on < b.on;
    if (a.note != b.note) return a.note < b.note;
    return a.order < b.order;
}

constexpr int NOTE_OFF_VELOCITY = 64;  // the "no velocity sensed" of a key let go

}  // namespace

std::vector<uint8_t> smf_bytes(const std::string& title, int bpm, int64_t end, const std::vector<SmfTrack>& tracks) {
    std::vector<uint8_t> out;
    size_t from = chunk_begin(out, "MThd");
    const uint8_t head[] = {0, 1, static_cast<uint8_t>((tracks.size() + 1) >> 8),
                            static_cast<uint8_t>(tracks.size() + 1), SMF_TICKS >> 8, SMF_TICKS & 0xFF};
    put(out, head, sizeof head);
    chunk_end(out, from);

    from = chunk_begin(out, "MTrk");
    track_name(out, title);
    uint32_t us = static_cast<uint32_t>(std::lround(60000000.0 / std::max(bpm, 1)));
    const uint8_t tempo[] = {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
    meta(out, 0, 0x51, tempo, sizeof tempo);
    // 4/4, a click every 24 MIDI clocks (a quarter note), 8 32nds a quarter.
    const uint8_t four_four[] = {4, 2, 24, 8};
    meta(out, 0, 0x58, four_four, sizeof four_four);
    meta(out, static_cast<uint32_t>(std::max<int64_t>(end, 0)), 0x2F, nullptr, 0);
    chunk_end(out, from);

    for (const SmfTrack& t : tracks) {
        std::vector<Event> ev;
        ev.reserve(2 * t.notes.size());
        for (size_t i = 0; i < t.notes.size(); i++) {
            const SmfNote& n = t.notes[i];
            ev.push_back(Event{n.on, 1, n.note, n.vel, i});
            ev.push_back(Event{std::max(n.off, n.on + 1), 0, n.note, NOTE_OFF_VELOCITY, i});
        }
        std::sort(ev.begin(), ev.end(), before);
        from = chunk_begin(out, "MTrk");
        track_name(out, t.name);
        int64_t at = 0;
        uint8_t ch = static_cast<uint8_t>(t.channel & 0x0F);
        for (const Event& e : ev) {
            smf_vlq(out, static_cast<uint32_t>(e.tick - at));
            at = e.tick;
            out.push_back(static_cast<uint8_t>((e.on ? MIDI_NOTE_ON : MIDI_NOTE_OFF) | ch));
            out.push_back(static_cast<uint8_t>(e.note & 0x7F));
            out.push_back(static_cast<uint8_t>(e.vel & 0x7F));
        }
        meta(out, static_cast<uint32_t>(std::max<int64_t>(end - at, 0)), 0x2F, nullptr, 0);
        chunk_end(out, from);
    }
    return out;
}

// The log. A pad's hit keeps its frame, its step's share and its sound's
// frames as it starts; an FM-1 note its frame, note, velocity (0: it ends) and
// channel.
struct LoggedHit {
    int64_t frame;
    float share;     // a pad's hit: frames of its step, or of its ratchet's part of the step
    float sound;     // ... and of its sound as it plays (-1: the pad has none)
    int8_t pad;      // 0..15, or -1 for an FM-1 note
    uint8_t note, vel, channel;
};

struct HitLog {
    LoggedHit* at;
    int n, size;
    int lost;  // hits that found no room (none should: the job makes room enough)
};

HitLog* hit_log = nullptr;

static void note_hit(const LoggedHit& h) {
    if (hit_log->n == hit_log->size) {
        hit_log->lost++;
        return;
    }
    hit_log->at[hit_log->n++] = h;
}

void hit_log_pad(int pad, int vel, double share) {
    if (pad < 0 || pad >= N_PADS) return;
    int v = std::clamp(STEP_VEL_PLAIN + vel, STEP_VEL_MIN, STEP_VEL_MAX);
    note_hit(LoggedHit{mix_frame, static_cast<float>(share), static_cast<float>(voice_frames_left(pad)),
                       static_cast<int8_t>(pad), static_cast<uint8_t>(MIDI_FIRST_PAD_NOTE + pad),
                       static_cast<uint8_t>(v), MIDI_DRUM_CHANNEL});
}

void hit_log_fm(int note, int vel) {
    note_hit(LoggedHit{mix_frame, 0, 0, -1, static_cast<uint8_t>(note & 0x7F), static_cast<uint8_t>(vel & 0x7F),
                       static_cast<uint8_t>(eng.fm_ch & 0x0F)});
}

namespace {

// Room the log keeps free before each slice: more than one slice of the bounce
// (16 buffers of 512 frames) can fire. A track's step is at its shortest at
// the top tempo, the widest swing and the fastest speed (689 frames); a
// track's hits in a slice come from the steps beginning in it and the few
// around it whose nudges reach in, four ratchets each. The FM-1 ends and
// starts at most all its notes and four more on each of the pattern's steps.
constexpr int SLICE_FRAMES = 16 * 512;
constexpr double SHORTEST_STEP = beat_frames(BPM_MAX) / 2 * (100 - SWING_MAX) / 100 / 2;
constexpr int STEPS_A_SLICE = static_cast<int>(SLICE_FRAMES / SHORTEST_STEP) + 8;
constexpr int ROOM = 2 * (N_PADS * STEP_RATCHET_MAX * STEPS_A_SLICE + STEPS_A_SLICE * (FM_ON_MAX + 8));

struct MidiJob {
    char path[600];
    HitLog log;
    std::vector<LoggedHit> room;
    int bpm;
    int64_t music;  // frames of the pass
    char names[N_PADS][sizeof(Pad::name)];
};

MidiJob* midi_job = nullptr;

// Lock NOT held. Room for the next slice's hits; the log moves with its room,
// so its place is changed under the lock.
int make_room(void) {
    MidiJob& j = *midi_job;
    if (j.log.size - j.log.n >= ROOM) return 1;
    try {
        j.room.resize(static_cast<size_t>(j.log.n) + 4 * ROOM);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 0;
    }
    engine_lock();
    j.log.at = j.room.data();
    j.log.size = static_cast<int>(j.room.size());
    engine_unlock();
    return 1;
}

void end_job(void) {
    engine_lock();
    hit_log = nullptr;
    engine_unlock();
    delete midi_job;
    midi_job = nullptr;
}

}  // namespace

// The tick nearest a frame at `bpm`: the hits keep their swing, nudges and
// ratchets to within half a tick.
static int64_t tick_of(double frame, int bpm) {
    return static_cast<int64_t>(std::llround(frame / (beat_frames(bpm) / SMF_TICKS)));
}

// The log's hits as tracks of notes in ticks. A hit lands on the tick nearest
// its frame; it lasts its step (or its ratchet's part of it) or its sound,
// whichever is shorter, and never past the pad's next hit, which restarts its
// voice (a hit on the same tick as the next one is that one). An FM-1 note
// lasts from its start to its end as the track played them; one still
// sounding at the end of the pass ends there.
static std::vector<SmfTrack> tracks_of(const MidiJob& j) {
    auto tick = [&j](double frame) { return tick_of(frame, j.bpm); };
    std::vector<SmfTrack> tracks;
    for (int p = 0; p < N_PADS; p++) {
        std::vector<const LoggedHit*> hits;
        for (int i = 0; i < j.log.n; i++)
            if (j.log.at[i].pad == p) hits.push_back(&j.log.at[i]);
        if (hits.empty()) continue;
        char name[40];
        std::snprintf(name, sizeof name, "%02d %s", p + 1, j.names[p]);
        SmfTrack t{name, MIDI_DRUM_CHANNEL, {}};
        for (size_t k = 0; k < hits.size(); k++) {
            const LoggedHit& h = *hits[k];
            int64_t on = tick(static_cast<double>(h.frame));
            double len = h.sound >= 0 ? std::min(h.share, h.sound) : h.share;
            int64_t off = std::max(on + 1, tick(static_cast<double>(h.frame) + len));
            if (k + 1 < hits.size()) {
                int64_t next = tick(static_cast<double>(hits[k + 1]->frame));
                if (next == on) continue;
                off = std::min(off, next);
            }
            t.notes.push_back(SmfNote{on, off, h.note, h.vel});
        }
        tracks.push_back(std::move(t));
    }
    SmfTrack fm{"FM-1", 0, {}};
    int open[128];
    std::fill(std::begin(open), std::end(open), -1);
    int64_t last = tick(static_cast<double>(j.music));
    for (int i = 0; i < j.log.n; i++) {
        const LoggedHit& h = j.log.at[i];
        if (h.pad >= 0) continue;
        int64_t at = tick(static_cast<double>(h.frame));
        if (open[h.note] >= 0) {
            fm.notes[static_cast<size_t>(open[h.note])].off = at;
            open[h.note] = -1;
        }
        if (h.vel == 0) continue;
        fm.channel = h.channel;
        open[h.note] = static_cast<int>(fm.notes.size());
        fm.notes.push_back(SmfNote{at, last, h.note, h.vel});
    }
    if (!fm.notes.empty()) tracks.push_back(std::move(fm));
    return tracks;
}

int engine_midi_begin(const char* path) {
    if (midi_job || engine_bouncing()) {
        errno = EBUSY;
        return 0;
    }
    midi_job = new (std::nothrow) MidiJob{};
    if (!midi_job) {
        errno = ENOMEM;
        return 0;
    }
    std::snprintf(midi_job->path, sizeof midi_job->path, "%s", path);
    if (!make_room()) {
        delete midi_job;
        midi_job = nullptr;
        errno = ENOMEM;
        return 0;
    }
    // The session's own stop (its FM-1 notes ending) comes before the log
    // opens; the pass's first step, played as the bounce starts, after.
    engine_lock();
    if (eng.playing) engine_toggle_play();
    midi_job->bpm = eng.bpm;
    for (int p = 0; p < N_PADS; p++)
        std::snprintf(midi_job->names[p], sizeof midi_job->names[p], "%s", eng.pads[p].name);
    hit_log = &midi_job->log;
    int ok = engine_bounce_begin(nullptr);
    int err = errno;
    if (ok) midi_job->music = engine_bounce_music();
    engine_unlock();
    if (!ok) {
        end_job();
        errno = err;
        return 0;
    }
    return 1;
}

int engine_midi_step(void) {
    if (!midi_job) return 0;
    if (!make_room()) {
        int err = errno;
        engine_midi_cancel();
        errno = err;
        return -1;
    }
    int r = engine_bounce_step();
    if (r == 1) return 1;
    int err = errno;
    engine_lock();
    hit_log = nullptr;  // the session is back: nothing more is the pass's
    engine_unlock();
    int ok = r == 0 && midi_job->log.lost == 0;
    if (r == 0 && !ok) err = ENOBUFS;
    if (ok) {
        int64_t end = tick_of(static_cast<double>(midi_job->music), midi_job->bpm);
        std::vector<uint8_t> bytes = smf_bytes("TUMBLE DRUM", midi_job->bpm, end, tracks_of(*midi_job));
        ok = engine_write_file(midi_job->path, reinterpret_cast<const char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
        err = errno;
    }
    end_job();
    errno = err;
    return ok ? 0 : -1;
}

float engine_midi_progress(void) { return midi_job ? engine_bounce_progress() : 0; }

void engine_midi_cancel(void) {
    if (!midi_job) return;
    engine_lock();
    hit_log = nullptr;
    engine_unlock();
    engine_bounce_cancel();
    end_job();
}

int engine_midi_file(const char* path) {
    if (!engine_midi_begin(path)) return 0;
    int r;
    while ((r = engine_midi_step()) == 1) {
    }
    return r == 0;
}
