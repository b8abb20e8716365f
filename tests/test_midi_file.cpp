// test_midi_file.cpp — the song as a Standard MIDI File: the writer's bytes
// against a file made by hand, and the job's file read back by a real reader
// (Debian's python3-mido), every note on the tick of its hit's onset in the
// bounce of the same project, with the bounce's chance and conditions.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/midi_file.h"
#include "fixture.h"
#include "full_card.h"
#include "temp_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MidiFileWriter, VariableLengthQuantitiesAtTheirEdges) {
    const struct {
        uint32_t v;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        Bytes out;
        smf_vlq(out, c.v);
        EXPECT_EQ(out, c.bytes) << std::hex << c.v;
    }
}

// A tiny song: the tempo track, and a drum track whose first note is played
// again on the tick it ends and whose last note outlasts the song's end. The
// notes are handed over last first: the file has them in time order.
TEST(MidiFileWriter, ATinySongByteForByte) {
    SmfTrack kick{"01 KICK", 9, {{24, 200, 36, 127}, {0, 24, 36, 100}}};
    Bytes got = smf_bytes("T", 120, 128, {kick});
    const Bytes want = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
        'M', 'T', 'r', 'k', 0, 0, 0, 25,
        0x00, 0xFF, 0x03, 1, 'T',
        0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,             // 500000 us a quarter note: 120 BPM
        0x00, 0xFF, 0x58, 4, 4, 2, 24, 8,                  // 4/4
        0x81, 0x00, 0xFF, 0x2F, 0,                         // the end, 128 ticks in
        'M', 'T', 'r', 'k', 0, 0, 0, 32,
        0x00, 0xFF, 0x03, 7, '0', '1', ' ', 'K', 'I', 'C', 'K',
        0x00, 0x99, 36, 100,
        0x18, 0x89, 36, 64,                                // it ends before it starts again
        0x00, 0x99, 36, 127,
        0x81, 0x30, 0x89, 36, 64,                          // 176 ticks on
        0x00, 0xFF, 0x2F, 0,                               // past the song's end: ends with it
    };
    EXPECT_EQ(got, want);
    // Rounded tempo: 60,000,000 / 92 = 652173.9 us, 652174 (cut, it would be 0x8D).
    Bytes at92 = smf_bytes("T", 92, 0, {});
    ASSERT_GT(at92.size(), 34u);
    EXPECT_EQ(Bytes(at92.begin() + 31, at92.begin() + 34), (Bytes{0x09, 0xF3, 0x8E}));
}

// What python3-mido reads in a file: one line a note and a header line a track.
struct ReadNote {
    int track;
    long on, off;  // ticks
    int channel, note, vel;
};
struct ReadFile {
    int ok = 0;
    int tpq = 0, tempo = 0;
    std::vector<std::string> names;
    std::vector<ReadNote> notes;
};

const char* const MIDO_READ = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print("FILE", f.type, f.ticks_per_beat)
for i, t in enumerate(f.tracks):
    print("TRACK", i, t.name)
    now = 0
    held = {}
    for m in t:
        now += m.time
        if m.type == "set_tempo":
            print("TEMPO", m.tempo)
        elif m.type == "note_on" and m.velocity > 0:
            held.setdefault((m.channel, m.note), []).append((now, m.velocity))
        elif m.type in ("note_off", "note_on"):
            on, vel = held[(m.channel, m.note)].pop(0)
            print("NOTE", i, on, now, m.channel, m.note, vel)
    assert all(not v for v in held.values()), "a note never ends"
)";

int mido_there(void) {
    return access("/usr/bin/python3", X_OK) == 0 && std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0;
}

ReadFile mido_read(const TempTree& tree, const std::string& file) {
    ReadFile r;
    tree.text("read.py", MIDO_READ);
    std::string cmd = "/usr/bin/python3 " + tree.at("read.py") + " " + file + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream w(line);
        std::string kind;
        w >> kind;
        if (kind == "FILE") {
            int type = 0;
            w >> type >> r.tpq;
            EXPECT_EQ(type, 1);
        } else if (kind == "TRACK") {
            int i;
            w >> i;
            std::string name;
            std::getline(w, name);
            r.names.push_back(name.empty() ? name : name.substr(1));
        } else if (kind == "TEMPO") {
            w >> r.tempo;
        } else if (kind == "NOTE") {
            ReadNote m{};
            w >> m.track >> m.on >> m.off >> m.channel >> m.note >> m.vel;
            r.notes.push_back(m);
        }
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) ADD_FAILURE() << out;
    return r;
}

// Frames where the bounce's left channel leaves silence: with every pad a
// single-frame impulse, each hit's own first frame.
std::vector<long> onsets(const std::string& wav) {
    std::string b = slurp(wav);
    std::vector<long> at;
    for (size_t f = 0; 44 + 4 * f + 1 < b.size(); f++) {
        int16_t s;
        std::memcpy(&s, b.data() + 44 + 4 * f, 2);
        if (s != 0) at.push_back(static_cast<long>(f));
    }
    return at;
}

class MidiFile : public EngineTest {
protected:
    TempTree tree{"tumble-midi"};
    std::string mid = tree.at("song.mid");
    std::string wav = tree.at("song.wav");
};

constexpr int BPM = 120;
constexpr double PER_TICK = 60.0 * RATE / BPM / SMF_TICKS;  // 229.6875 frames

// Two passes of a one-bar pattern (a song of it twice) at 60 % swing: a track
// with ratchets, nudges both ways, chance and a condition; one at twice the
// speed with ratchets and chance; one five steps long with a long sound; and
// FM-1 notes. Every pad's sound is an impulse, then 300 frames of silence (the
// long one 40000).
void a_busy_song(void) {
    blank_project();
    eng.bpm = BPM;
    eng.swing = 60;
    for (int p = 0; p < 3; p++) set_pad(p, p == 2 ? 40000 : 300, [](int i) { return i == 0 ? 0.5f : 0.0f; });
    Pattern& w = eng.work;
    auto step = [&](int t, int s, int vel, int chance, int a, int b, int ratchet, int nudge) {
        w.grid[t][s] = 1;
        ASSERT_EQ(step_detail_make(&w.detail[t][s], vel, chance, a, b, ratchet, nudge, 0), 1);
    };
    step(0, 0, 100, 100, 1, 1, 1, 0);
    step(0, 2, 90, 50, 1, 1, 1, 0);
    step(0, 4, 70, 100, 1, 1, 3, 0);
    step(0, 6, 100, 100, 2, 2, 1, 0);   // the second pass only
    step(0, 8, 100, 100, 1, 1, 1, 5);
    step(0, 11, 120, 100, 1, 1, 1, -7);
    step(0, 13, 100, 60, 1, 1, 2, 3);
    w.track_speed[1] = static_cast<uint8_t>((6 - TRACK_SPEED_PLAIN + N_TRACK_SPEEDS) % N_TRACK_SPEEDS);  // x2
    for (int s : {0, 3, 5, 9, 14, 20, 27, 31}) step(1, s, 80, s % 3 == 0 ? 70 : 100, 1, 1, s == 3 ? 2 : 1, 0);
    w.track_len[2] = 5;
    step(2, 0, 110, 100, 1, 1, 1, 0);
    step(2, 3, 100, 100, 1, 1, 4, 0);
    w.fm_grid[0][0] = FmNote{60, 90, 2};
    w.fm_grid[8][0] = FmNote{64, 100, 4};
    w.fm_grid[8][1] = FmNote{67, 0, 1};
    eng.fm_ch = 3;
    eng.song_mode = 1;
    eng.song_len = 2;
    eng.song[0] = eng.song[1] = 0;
}

// Every note of the file on the tick nearest its hit's onset in the bounce,
// and every onset of the bounce with its note: within half a tick, the most
// that rounding to ticks gives and nothing more.
TEST_F(MidiFile, EveryNoteIsOnItsHitsTickInTheBounce) {
    if (!mido_there()) GTEST_SKIP() << "no python3-mido (./test installs it)";
    a_busy_song();
    ASSERT_EQ(engine_midi_file(mid.c_str()), 1);
    ASSERT_EQ(engine_bounce(wav.c_str()), 1);
    ReadFile f = mido_read(tree, mid);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.tpq, SMF_TICKS);
    EXPECT_EQ(f.tempo, 500000);
    ASSERT_EQ(f.names.size(), 5u);
    EXPECT_EQ(f.names[1], "01 " + std::string(eng.pads[0].name));
    EXPECT_EQ(f.names[3], "03 " + std::string(eng.pads[2].name));
    EXPECT_EQ(f.names[4], "FM-1");

    std::vector<long> heard = onsets(wav);
    ASSERT_GT(heard.size(), 20u);
    double worst = 0;
    std::vector<long> drums;
    for (const ReadNote& n : f.notes) {
        if (n.track == 4) continue;
        EXPECT_EQ(n.channel, 9);
        EXPECT_EQ(n.note, 36 + n.track - 1);
        double at = static_cast<double>(n.on) * PER_TICK;
        double near = 1e9;
        for (long h : heard) near = std::min(near, std::fabs(static_cast<double>(h) - at));
        worst = std::max(worst, near);
        EXPECT_LE(near, PER_TICK / 2) << "a note at tick " << n.on << " on track " << n.track;
        drums.push_back(n.on);
    }
    for (long h : heard) {
        double near = 1e9;
        for (long t : drums)
            near = std::min(near, std::fabs(static_cast<double>(t) * PER_TICK - static_cast<double>(h)));
        EXPECT_LE(near, PER_TICK / 2) << "the onset at frame " << h << " has no note";
    }
    std::printf("the notes' worst distance from their onsets: %.2f frames (half a tick: %.2f)\n", worst,
                PER_TICK / 2);

    // The condition's step in the second pass alone; the velocities as set;
    // a short sound's note a tick long, a long one's its step's length.
    std::map<int, int> at_vel;
    for (const ReadNote& n : f.notes)
        if (n.track == 1) at_vel[static_cast<int>(n.on)] = n.vel;
    const long bar = 16 * 24;
    EXPECT_EQ(at_vel.count(4 * 24 + 24 + 24), 0u) << "step 6 of the first pass";
    EXPECT_EQ(at_vel.count(bar + 6 * 24), 1u) << "step 6 of the second pass";
    EXPECT_EQ(at_vel[4 * 24], 70);
    for (const ReadNote& n : f.notes) {
        if (n.track == 1 || n.track == 2) {
            // 299 frames of the sound from the hit's own frame: 1.3 ticks, after rounding 1 or 2
            EXPECT_TRUE(n.off - n.on == 1 || n.off - n.on == 2) << "a 300-frame sound at tick " << n.on;
        }
        if (n.track == 3 && n.on % (5 * 24) == 0 && n.vel == 110) {
            long even = std::lround(2 * 24 * 0.6);  // an even step at 60 % swing
            long odd = 2 * 24 - even;
            EXPECT_TRUE(n.off - n.on == even || n.off - n.on == odd) << n.on << ".." << n.off;
        }
        if (n.track == 3 && n.vel == 100) {
            EXPECT_LE(n.off - n.on, 8) << "a ratchet's quarter of its step";
        }
    }

    // The FM-1's notes on its channel, as long as the track holds them, each pass.
    std::vector<ReadNote> fm;
    for (const ReadNote& n : f.notes)
        if (n.track == 4) fm.push_back(n);
    ASSERT_EQ(fm.size(), 6u);
    for (const ReadNote& n : fm) EXPECT_EQ(n.channel, 3);
    for (long pass : {0L, bar}) {
        int seen = 0;
        for (const ReadNote& n : fm) {
            if (n.on == pass && n.note == 60) seen += n.off == pass + 48 && n.vel == 90;
            if (n.on == pass + 8 * 24 && n.note == 64) seen += n.off == pass + 8 * 24 + 96 && n.vel == 100;
            // one step: an even one, 60 % of an eighth's 48 ticks
            if (n.on == pass + 8 * 24 && n.note == 67) seen += n.off == pass + 8 * 24 + 29 && n.vel == 100;
        }
        EXPECT_EQ(seen, 3) << "pass at tick " << pass;
    }
}

// The same project gives the same bytes whatever the session did before, and
// the session comes back as it was: the pass is the bounce's, from its clean state.
TEST_F(MidiFile, TheSameBytesFromAnySessionAndTheSessionKept) {
    a_busy_song();
    ASSERT_EQ(engine_midi_file(mid.c_str()), 1);
    std::string first = slurp(mid);
    ASSERT_GT(first.size(), 14u);
    engine_toggle_play();
    render(30000);
    engine_hit(1);
    render(700);
    std::string before = project_text_now();
    ASSERT_EQ(engine_midi_file(mid.c_str()), 1);
    EXPECT_EQ(slurp(mid), first);
    EXPECT_EQ(project_text_now(), before);
    EXPECT_EQ(eng.playing, 0);
    EXPECT_EQ(engine_bouncing(), 0);
}

// A cancel leaves neither the file nor a temporary one; a full card neither.
TEST_F(MidiFile, ACancelOrAFullCardLeavesNoFile) {
    a_busy_song();
    engine_set_bars(4);
    ASSERT_EQ(engine_midi_begin(mid.c_str()), 1);
    EXPECT_EQ(engine_bouncing(), 1);
    EXPECT_EQ(engine_midi_step(), 1);
    EXPECT_GT(engine_midi_progress(), 0.0f);
    EXPECT_LT(engine_midi_progress(), 1.0f);
    engine_midi_cancel();
    EXPECT_EQ(engine_bouncing(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 0);

    int status = on_a_full_card(100, [&] {
        int ok = engine_midi_file(mid.c_str());
        int err = errno;
        return ok ? 1 : err == EFBIG && engine_bouncing() == 0 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 0);
}

}  // namespace
