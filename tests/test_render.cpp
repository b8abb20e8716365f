// test_render.cpp — tumble-render end to end: a real render lands every hit on the
// frame the step clock defines; the kit export is repeatable; bad arguments get a
// one-line reason and a non-zero exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/internal.h"
#include "temp_tree.h"

namespace {

// Made as the tests need them, removed when the run ends.

struct CliRun {
    int status;
    std::string err;
};

// Runs tumble-render with `args`; collects its exit status and standard error.
CliRun render_cli(const std::string& args) {
    std::string dir = temp_dir();
    std::string cmd = std::string(TUMBLE_RENDER) + " " + args + " 2>" + dir + "/err >/dev/null";
    int rc = std::system(cmd.c_str());
    CliRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ""};
    if (FILE* f = std::fopen((dir + "/err").c_str(), "r")) {
        char buf[4096];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        r.err.assign(buf, n);
        std::fclose(f);
    }
    return r;
}

std::vector<unsigned char> slurp(const std::string& file) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return bytes;
}

unsigned le(const std::vector<unsigned char>& b, size_t at, int n) {
    unsigned v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
}

// What is wrong with `b` as a 32-bit float WAV file of `frames` frames of
// `channels` channels at 44100 Hz, in the form a format other than PCM takes:
// its chunks tile the file as the RIFF size says, the format block is the
// 18-byte one with no extra bytes, a fact chunk gives the frames, and the data
// chunk holds every sample. Empty when nothing is; the samples in *data.
std::string float_wav_faults(const std::vector<unsigned char>& b, unsigned frames, unsigned channels,
                             std::vector<float>* data = nullptr) {
    std::string faults;
    auto fault = [&](const std::string& what) { faults += what + "; "; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return "not RIFF WAVE";
    if (le(b, 4, 4) != b.size() - 8) fault("RIFF size " + std::to_string(le(b, 4, 4)) + " for a file of " + std::to_string(b.size()));
    std::map<std::string, std::pair<size_t, unsigned>> chunks;  // where each chunk's body starts, and its size
    std::string order;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        unsigned size = le(b, at + 4, 4);
        if (size > b.size() - at - 8) {
            fault(id + " chunk of " + std::to_string(size) + " bytes past the end");
            return faults;
        }
        chunks[id] = {at + 8, size};
        order += id + ",";
        at += 8 + size + (size & 1);
    }
    if (at != b.size()) fault("the chunks end at " + std::to_string(at) + ", the file at " + std::to_string(b.size()));
    if (order != "fmt ,fact,data,") fault("chunks " + order);
    if (!chunks.count("fmt ") || !chunks.count("fact") || !chunks.count("data")) return faults;
    auto [fmt, fmt_size] = chunks["fmt "];
    if (fmt_size != 18) return faults + "fmt size " + std::to_string(fmt_size);
    unsigned block = 4 * channels;
    const unsigned want_fmt[][2] = {{0, 3}, {2, channels}, {4, 44100}, {8, 44100 * block}, {12, block}, {14, 32}, {16, 0}};
    for (const auto& f : want_fmt) {
        unsigned v = le(b, fmt + f[0], f[0] == 4 || f[0] == 8 ? 4 : 2);
        if (v != f[1]) fault("fmt field at " + std::to_string(f[0]) + " is " + std::to_string(v));
    }
    auto [fact, fact_size] = chunks["fact"];
    if (fact_size != 4 || le(b, fact, 4) != frames) fault("fact chunk of " + std::to_string(fact_size) + " bytes, " + std::to_string(le(b, fact, 4)) + " frames");
    auto [body, body_size] = chunks["data"];
    if (body_size != frames * block) fault("data size " + std::to_string(body_size));
    if (data && body + body_size <= b.size()) {
        data->resize(body_size / 4);
        if (!data->empty()) std::memcpy(data->data(), b.data() + body, body_size / 4 * 4);
    }
    return faults;
}

// The stereo frames of a 16-bit 44100 Hz WAV written by the renderer.
std::vector<int16_t> read_render(const std::string& file) {
    std::vector<unsigned char> b = slurp(file);
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return {};
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le(b, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(b, 22, 2), 2u);      // stereo
    EXPECT_EQ(le(b, 24, 4), 44100u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    EXPECT_EQ(le(b, 40, 4), b.size() - 44);
    std::vector<int16_t> s((b.size() - 44) / 2);
    std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

// A game directory whose user samples replace kick, snare and hat by single
// clicks of different heights, so every onset in a render is one lone frame
// whose value tells which pads hit.
std::string click_kit(void) {
    std::string dir = temp_dir();
    const float heights[3] = {0.5f, 0.25f, 0.125f};
    for (int p = 0; p < 3; p++) {
        std::vector<float> click(1000, 0.0f);
        click[0] = heights[p];
        char file[600];
        std::snprintf(file, sizeof file, "%s/%02d.wav", dir.c_str(), p + 1);
        EXPECT_TRUE(wav_write(file, click.data(), 1000, 1));
    }
    return dir;
}

const char* const DEMO[3] = {"x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.xx"};

TEST(Render, TheBeatLandsOnTheFramesOfTheStepClock) {
    struct Case {
        const char* args;
        double even, odd;  // step lengths
        long frames;
    } cases[] = {
        {"--bpm 120 --seconds 8", 5512.5, 5512.5, 352800},
        {"--bpm 120 --swing 71 --loops 3", 7827.75, 3197.25, 3 * 88200},
    };
    std::string game = click_kit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = temp_dir() + "/out.wav";
        CliRun r = render_cli(std::string("--game ") + game + " " + c.args + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<int16_t> s = read_render(out);
        ASSERT_EQ(static_cast<long>(s.size()), 2 * c.frames);

        std::map<long, int16_t> want;
        double at = 0;
        for (int n = 0; at < c.frames; n++) {
            float sum = 0;
            const float heights[3] = {0.5f, 0.25f, 0.125f};
            for (int t = 0; t < 3; t++)
                if (DEMO[t][n % 16] == 'x') sum += heights[t];
            if (sum > 0) want[static_cast<long>(std::ceil(at))] = static_cast<int16_t>(std::tanh(0.7f * sum) * 32000.0f);
            at += n % 2 == 0 ? c.even : c.odd;
        }
        ASSERT_GT(want.size(), 20u);
        std::map<long, int16_t> got;
        for (long f = 0; f < c.frames; f++) {
            ASSERT_EQ(s[2 * f], s[2 * f + 1]) << "frame " << f;
            if (s[2 * f] != 0) got[f] = s[2 * f];
        }
        EXPECT_EQ(got, want);
    }
}

TEST(Render, TheBeatBouncesThroughAnEffect) {
    std::string game = click_kit();
    std::string out = temp_dir() + "/delay.wav";
    CliRun r = render_cli("--game " + game + " --bpm 120 --fx 5 --fx-x 1 --fx-y 0 --seconds 4 " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> s = read_render(out);
    ASSERT_EQ(s.size(), 2u * 4 * 44100);
    // Kick and hat at frame 0 (0.5 + 0.125, scaled by 0.7), then nothing until
    // their echo a quarter beat (5512 frames) later at 0.7 of the level.
    float dry = 0.7f * 0.625f;
    EXPECT_EQ(s[0], static_cast<int16_t>(std::tanh(dry) * 32000.0f));
    EXPECT_EQ(s[2 * 5512], static_cast<int16_t>(std::tanh(0.7f * dry) * 32000.0f));
    for (long f = 1; f < 5512; f++) ASSERT_EQ(s[2 * f], 0) << f;

    // The master stage's options reach the engine: a reverb tail fills the gap.
    out = temp_dir() + "/space.wav";
    r = render_cli("--game " + game + " --bpm 120 --space 1 --seconds 1 " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    s = read_render(out);
    EXPECT_NE(s[2 * 1116], 0);
}

TEST(Render, ASavedProjectPlaysItsSong) {
    std::string game = click_kit();
    std::string project = game + "/song.txt";
    FILE* f = std::fopen(project.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Pattern A: one bar, a kick on its first step. Pattern B: two bars, a snare
    // on the first step of each. The song plays A then B.
    std::fputs("bpm 120\nsongmode 1\nsong 1 2\npattern 1 1\nx...............\n", f);
    std::fputs("pattern 2 2\n................................\nx...............x...............\n", f);
    std::fclose(f);
    std::string out = temp_dir() + "/song.wav";
    CliRun r = render_cli("--game " + game + " --project " + project + " --loops 2 " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> s = read_render(out);
    ASSERT_EQ(s.size(), 2u * 3 * 88200);  // one bar of A, two of B
    std::map<long, int16_t> got;
    for (long i = 0; i < static_cast<long>(s.size() / 2); i++)
        if (s[2 * i]) got[i] = s[2 * i];
    std::map<long, int16_t> want = {{0, static_cast<int16_t>(std::tanh(0.7f * 0.5f) * 32000.0f)},
                                    {88200, static_cast<int16_t>(std::tanh(0.7f * 0.25f) * 32000.0f)},
                                    {176400, static_cast<int16_t>(std::tanh(0.7f * 0.25f) * 32000.0f)}};
    EXPECT_EQ(got, want);

    r = render_cli("--project " + game + "/none.txt " + out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos);

    // Samples the project names that are not there are named, one line each,
    // and the render goes on with what the pads had.
    ASSERT_EQ(mkdir((game + "/samples").c_str(), 0755), 0);
    f = std::fopen((game + "/samples/notes.wav").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a sound\n", f);
    std::fclose(f);
    f = std::fopen(project.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("sample 4 gone/missing.wav\nsample 5 notes.wav\npattern 1 1\nx...............\n", f);
    std::fclose(f);
    r = render_cli("--game " + game + " --project " + project + " --loops 1 " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("samples: missing gone/missing.wav\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("samples: can't read notes.wav\n"), std::string::npos) << r.err;
}

// Steps with chance, conditions, ratchets and nudges: the file is the same
// from every run, and the ratchets and nudge land where the rule puts them.
TEST(Render, StepDetailRendersTheSameFileEveryTime) {
    std::string game = click_kit();
    std::string project = game + "/detail.txt";
    FILE* f = std::fopen(project.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("bpm 120\npattern 1 1\nx...x...x...x...\n..x...x...x...x.\n", f);
    std::fputs("step 1 1 5 100 100 1 1 3 0 0\nstep 1 1 9 100 100 1 1 1 -6 0\n", f);
    std::fputs("step 1 2 3 100 50 1 1 1 0 0\nstep 1 2 7 100 100 2 3 1 0 0\nstep 1 2 11 100 30 1 2 1 0 0\n", f);
    std::fclose(f);
    std::string a = temp_dir() + "/a.wav", b = temp_dir() + "/b.wav";
    CliRun r = render_cli("--game " + game + " --project " + project + " --loops 8 " + a);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--game " + game + " --project " + project + " --loops 8 " + b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(a) == slurp(b));

    // Pad 1's hits in the first bar: step 5 three times, a third of a step
    // apart; step 9 a quarter of a step early.
    std::vector<int16_t> s = read_render(a);
    std::vector<long> pad1;
    int16_t loud = static_cast<int16_t>(std::tanh(0.7f * 0.5f) * 32000.0f);
    for (long i = 0; i < 88200; i++)
        if (s[2 * i] == loud) pad1.push_back(i);
    EXPECT_EQ(pad1, (std::vector<long>{0, 22050, 22050 + 1837, 22050 + 3675, 44100 - 1378, 66150}));
}

// The demonstration beat's pattern as a project whose sixteen steps all carry
// DELAY at X 1, Y 0 renders the very file the same pattern makes with the
// stick held there.
TEST(Render, ALoopOfEffectMovesIsTheStickHeldThere) {
    std::string dir = temp_dir();
    std::string moves_project = dir + "/moves.txt", plain_project = dir + "/plain.txt";
    for (const std::string& project : {moves_project, plain_project}) {
        FILE* f = std::fopen(project.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("pattern 1 1\n", f);
        for (int t = 0; t < 16; t++) std::fprintf(f, "%s\n", t < 3 ? DEMO[t] : "................");
        if (project == moves_project)
            for (int st = 1; st <= 16; st++) std::fprintf(f, "fxstep 1 %d 5 1.00 0.00\n", st);
        std::fclose(f);
    }
    std::string moves = dir + "/moves.wav", held = dir + "/held.wav", dry = dir + "/dry.wav";
    CliRun r = render_cli("--project " + moves_project + " --loops 4 " + moves);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--project " + plain_project + " --fx 5 --fx-x 1 --fx-y 0 --loops 4 " + held);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--project " + plain_project + " --loops 4 " + dry);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> a = read_render(moves), b = read_render(held);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 2u * 4 * 16 * 7000);
    for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i], b[i]) << "frame " << i / 2;
    EXPECT_FALSE(a == read_render(dry));  // the moves were heard
}

// A project plays its own stick effect, as its bounce does; --fx and its
// stick's options override it, and --fx 0 turns it off.
TEST(Render, AProjectPlaysItsOwnStickEffectAsItsBounceDoes) {
    std::string dir = temp_dir();
    std::string wet_project = dir + "/wet.txt", plain_project = dir + "/plain.txt";
    for (const std::string& project : {wet_project, plain_project}) {
        FILE* f = std::fopen(project.c_str(), "w");
        ASSERT_NE(f, nullptr);
        if (project == wet_project) std::fputs("fx 5 1.00\nfxb 0.00\n", f);
        std::fputs("pattern 1 1\n", f);
        for (int t = 0; t < 16; t++) std::fprintf(f, "%s\n", t < 3 ? DEMO[t] : "................");
        std::fclose(f);
    }
    auto render = [&](const std::string& args) {
        std::string out = dir + "/out.wav";
        CliRun r = render_cli(args + " " + out);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return read_render(out);
    };
    std::vector<int16_t> wet = render("--project " + wet_project + " --loops 2");
    std::vector<int16_t> dry = render("--project " + plain_project + " --loops 2");
    ASSERT_GT(wet.size(), 2u * 2 * 16 * 7000);
    EXPECT_TRUE(wet == render("--project " + plain_project + " --fx 5 --fx-x 1 --fx-y 0 --loops 2"));
    EXPECT_FALSE(wet == dry);
    EXPECT_TRUE(render("--project " + wet_project + " --fx 0 --loops 2") == dry);
    // Each stick option overrides only its own value.
    EXPECT_TRUE(render("--project " + wet_project + " --fx-y 0.5 --loops 2") ==
                render("--project " + plain_project + " --fx 5 --fx-x 1 --loops 2"));

    // And the render is the bounce, frame for frame, up to the bounce's tail.
    std::string bounce = dir + "/bounce.wav";
    CliRun r = render_cli("--project " + wet_project + " --bounce " + bounce);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> bounced = read_render(bounce);
    std::vector<int16_t> one = render("--project " + wet_project + " --loops 1");
    ASSERT_GT(bounced.size(), one.size());
    for (size_t i = 0; i < one.size(); i++) ASSERT_EQ(one[i], bounced[i]) << "frame " << i / 2;
}

TEST(Render, TheKitExportIsTheSameInEveryRunAndLoadsBackExactly) {
    std::string a = temp_dir(), b = temp_dir();
    ASSERT_EQ(render_cli("--export-kit " + a).status, 0);
    ASSERT_EQ(render_cli("--export-kit " + b + "/kit").status, 0);  // a new folder is made
    const char* names[16] = {"01-KICK", "02-SNARE", "03-HAT", "04-OPEN-HAT", "05-CLAP", "06-TOM-LO",
                             "07-TOM-HI", "08-RIM", "09-BASS-A", "10-BASS-C", "11-BASS-D", "12-BASS-E",
                             "13-STAB", "14-BLIP", "15-ZAP", "16-COWBELL"};
    // The renderer's kit is the first noise its process draws, so the same
    // seed here makes the same sounds: each file holds exactly the synthesised
    // frames, and loads back onto a pad as them.
    noise_seed(1);
    engine_setup(nullptr);
    for (int p = 0; p < N_PADS; p++) {
        const char* name = names[p];
        std::vector<unsigned char> x = slurp(a + "/" + name + ".wav");
        EXPECT_EQ(x, slurp(b + "/kit/" + name + ".wav")) << name;
        const Pad& made = eng.pads[p];
        std::vector<float> frames;
        EXPECT_EQ(float_wav_faults(x, static_cast<unsigned>(made.len), 1, &frames), "") << name;
        EXPECT_TRUE(frames == std::vector<float>(made.data, made.data + made.len)) << name;
        Pad loaded{};
        ASSERT_EQ(load_wav((a + "/" + name + ".wav").c_str(), &loaded), 1) << name;
        ASSERT_EQ(loaded.len, made.len) << name;
        EXPECT_EQ(std::memcmp(loaded.data, made.data, sizeof(float) * loaded.len), 0) << name;
        std::free(loaded.data);
    }
}

// What the README says of the exported kit's levels: every sound within full
// scale but the snare, whose noise burst puts three samples of its first 5 ms
// above it, the highest at 1.18. A float file holds them as the pads play them.
TEST(Render, TheExportedKitIsWithinFullScaleButForTheSnaresBurst) {
    std::string dir = temp_dir();
    ASSERT_EQ(render_cli("--export-kit " + dir).status, 0);
    const struct {
        const char* name;
        int over;     // samples beyond +-1.0
        float peak;   // the largest magnitude, to the README's two places; 0: any within full scale
    } cases[] = {
        {"01-KICK", 0, 0},     {"02-SNARE", 3, 1.18f}, {"03-HAT", 0, 0},     {"04-OPEN-HAT", 0, 0},
        {"05-CLAP", 0, 0},     {"06-TOM-LO", 0, 0},    {"07-TOM-HI", 0, 0},  {"08-RIM", 0, 0},
        {"09-BASS-A", 0, 0},   {"10-BASS-C", 0, 0},    {"11-BASS-D", 0, 0},  {"12-BASS-E", 0, 0},
        {"13-STAB", 0, 0},     {"14-BLIP", 0, 0},      {"15-ZAP", 0, 0},     {"16-COWBELL", 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = slurp(dir + "/" + c.name + ".wav");
        ASSERT_GT(bytes.size(), static_cast<size_t>(WAV_F32_HEADER_BYTES)) << c.name;
        std::vector<float> x;
        float_wav_faults(bytes, static_cast<unsigned>((bytes.size() - WAV_F32_HEADER_BYTES) / 4), 1, &x);
        ASSERT_FALSE(x.empty()) << c.name;
        float peak = 0;
        int over = 0, last_over = -1;
        for (size_t i = 0; i < x.size(); i++) {
            peak = std::max(peak, std::fabs(x[i]));
            if (std::fabs(x[i]) > 1.0f) {
                over++;
                last_over = static_cast<int>(i);
            }
        }
        EXPECT_EQ(over, c.over) << c.name;
        EXPECT_LT(last_over, RATE * 5 / 1000) << c.name << ": beyond full scale after its first 5 ms";
        if (c.peak > 0) EXPECT_NEAR(peak, c.peak, 0.005f) << c.name;
        else EXPECT_LE(peak, 1.0f) << c.name;
    }
}

// A float file of any length and width, none included, has the 18-byte format
// block and the fact chunk, its sizes right to the byte and its samples as given.
TEST(Render, FloatFilesCarryTheFormOfANonPcmWav) {
    const struct {
        int frames, channels;
    } cases[] = {{0, 1}, {1, 1}, {1000, 1}, {441, 2}, {3, 6}};
    std::string dir = temp_dir();
    for (const auto& c : cases) {
        std::vector<float> in(static_cast<size_t>(c.frames) * c.channels);
        for (size_t i = 0; i < in.size(); i++) in[i] = std::sin(0.1f * static_cast<float>(i)) - 0.5f;
        std::string file = dir + "/f.wav";
        ASSERT_TRUE(wav_write(file.c_str(), in.data(), c.frames, c.channels));
        std::vector<float> out;
        std::vector<unsigned char> bytes = slurp(file);
        EXPECT_EQ(float_wav_faults(bytes, c.frames, c.channels, &out), "") << c.frames << "x" << c.channels;
        EXPECT_TRUE(out == in) << c.frames << "x" << c.channels;
    }
}

// A pad's sound from the project's `sound` line reaches the renderer and the
// bounce: the kick held for no time and gone in 5 ms is silent from its sixth
// millisecond on, where the plain kick still rings.
TEST(Render, APadsSoundIsHeardInTheRenderAndTheBounce) {
    std::string dir = temp_dir();
    std::string plain = dir + "/plain.txt", shaped = dir + "/shaped.txt";
    for (const std::string& project : {plain, shaped}) {
        FILE* f = std::fopen(project.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("pattern 1 1\nx...............\n", f);
        if (project == shaped) std::fputs("sound 1 0 0 5 0 127 0 0 0 1536 1 0 1\n", f);
        std::fclose(f);
    }
    auto rings = [](const std::vector<int16_t>& s) {
        long n = 0;
        for (size_t i = 2 * 300; i < s.size() && i < 2 * 20000; i++) n += s[i] != 0;
        return n;
    };
    std::string a = dir + "/plain.wav", b = dir + "/shaped.wav";
    CliRun r = render_cli("--project " + plain + " --loops 1 " + a);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--project " + shaped + " --loops 1 " + b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(rings(read_render(a)), 1000);
    EXPECT_EQ(rings(read_render(b)), 0);

    std::string bounce_a = dir + "/bounce-plain.wav", bounce_b = dir + "/bounce-shaped.wav";
    r = render_cli("--project " + plain + " --bounce " + bounce_a);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--project " + shaped + " --bounce " + bounce_b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(rings(read_render(bounce_a)), 1000);
    EXPECT_EQ(rings(read_render(bounce_b)), 0);
}

// --bounce is the engine's bounce of the project as loaded: the song once and
// its tail, the same file as the bounce in this process
// (the program's) and the same in every run.
TEST(Render, TheBounceIsTheEnginesBounceOfTheProject) {
    std::string game = click_kit();
    std::string project = game + "/song.txt";
    FILE* f = std::fopen(project.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("bpm 120\nfx 5 0.61\nfxb 0.30\nsongmode 1\nsong 1 2\npattern 1 1\nx...............\n", f);
    std::fputs("pattern 2 2\n................................\nx...............x..............x\n", f);
    std::fputs("step 2 2 17 100 50 1 1 2 0 0\n", f);
    std::fclose(f);
    std::string a = temp_dir() + "/a.wav", b = temp_dir() + "/b.wav", here = temp_dir() + "/here.wav";
    CliRun r = render_cli("--game " + game + " --project " + project + " --bounce " + a);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render_cli("--game " + game + " --project " + project + " --bounce " + b);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(a) == slurp(b));
    std::vector<int16_t> s = read_render(a);
    // Three bars; the echoes of the last one-frame click come more than 100 ms
    // apart, so the tail ends with its first quiet 100 ms.
    EXPECT_EQ(s.size() / 2, 3u * 88200 + RATE / 10);

    engine_setup(game.c_str());
    ASSERT_EQ(engine_load(project.c_str()), 1);
    ASSERT_EQ(engine_bounce(here.c_str()), 1);
    EXPECT_TRUE(slurp(a) == slurp(here));
}

TEST(Render, BadArgumentsGiveAOneLineReason) {
    const char* cases[] = {
        "",
        "--bpm 300 out.wav",
        "--bpm 12x out.wav",
        "--swing 49 out.wav",
        "--seconds 0 out.wav",
        "--seconds nan out.wav",
        "--loops 2.5 out.wav",
        "--seconds 1 --loops 1 out.wav",
        "--frobnicate out.wav",
        "a.wav b.wav",
        "--game",
        "--seconds 1 /nonexistent-dir/out.wav",
        "--export-kit /nonexistent-dir/deeper/kit",
        "--fx 22 out.wav",
        "--fx -1 out.wav",
        "--fx-x 1.5 out.wav",
        "--fx-y inf out.wav",
        "--space -0.1 out.wav",
        "--brake 2 out.wav",
        "--game /nonexistent-game-dir --seconds 1 out.wav",
        "--bounce",
        "--bounce b.wav --seconds 2",
        "--bounce b.wav --fx 3",
        "--bounce b.wav out.wav",
        "--bounce /nonexistent-dir/b.wav",
    };
    for (const char* args : cases) {
        CliRun r = render_cli(args);
        EXPECT_NE(r.status, 0) << args;
        ASSERT_FALSE(r.err.empty()) << args;
        // The reason is the last line, one line, naming the tool.
        std::string last = r.err.substr(0, r.err.size() - 1);
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_EQ(last.rfind("tumble-render: ", 0), 0u) << args << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << args;
    }
    EXPECT_EQ(render_cli("--help").status, 0);
}

}  // namespace
