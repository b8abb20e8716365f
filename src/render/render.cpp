// render.cpp — tumble-render: plays the groovebox offline into a WAV file, through
// the same engine and the same 512-frame callback as the audio device, and
// exports the built-in kit as WAV files.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"

// The usage around its one line that counts the effects.
static const char* const USAGE_HEAD =
    "usage: tumble-render [--game DIR] [--project FILE] [--seconds S | --loops N] [--bpm N] [--swing N]\n"
    "                     [--fx N --fx-x X --fx-y Y] [--space S] [--brake B] OUT.wav\n"
    "       tumble-render [--game DIR] [--project FILE] --bounce OUT.wav\n"
    "       tumble-render [--game DIR] [--project FILE] --stems DIR\n"
    "       tumble-render [--game DIR] [--project FILE] --midi OUT.mid\n"
    "       tumble-render --export-kit DIR\n"
    "\n"
    "Renders the start-up state (built-in kit, the game directory's user samples,\n"
    "demonstration pattern) from the start of play, 44100 Hz 16-bit stereo.\n"
    "  --game DIR     game directory whose 01.wav..16.wav replace kit pads\n"
    "  --project FILE a saved project, its samples under DIR/samples (song mode plays the song),\n"
    "                 with its own tempo, swing and stick effect unless the options below say otherwise\n"
    "  --seconds S    length in seconds (0 < S <= 3600)\n"
    "  --loops N      length in whole loops of the pattern, or song parts (1..1000; default 4)\n"
    "  --bpm N        tempo, 40..240 (default 92)\n"
    "  --swing N      swing, 50..75 percent (default 50)\n";
static const char* const USAGE_TAIL =
    "  --fx-x X       the effect stick's X, 0..1 (0.5, the default, is its centre)\n"
    "  --fx-y Y       the effect stick's Y, 0..1 (default 0.5)\n"
    "  --space S      reverb send, 0..1 (default 0)\n"
    "  --brake B      tape stop, 0..1 (default 0)\n"
    "  --export-kit DIR  write the sixteen kit sounds as DIR/NN-NAME.wav (32-bit float)\n"
    "  --bounce OUT.wav  the project's bounce, as the projects overlay's Y makes it: the song\n"
    "                 or the current pattern once, then the tail (other options are refused)\n"
    "  --stems DIR    the projects overlay's L1: the bounce's pass as DIR/PP-NAME.wav for each\n"
    "                 pad that sounds and DIR/dry-mix.wav, dry, 32-bit float mono (DIR made if\n"
    "                 missing; other options are refused)\n"
    "  --midi OUT.mid    the project as a Standard MIDI File, as the projects overlay's R1\n"
    "                 makes it: the bounce's hits as notes, a track a pad and one for the FM-1\n"
    "                 (other options are refused)\n";

static void usage(FILE* to) {
    std::fputs(USAGE_HEAD, to);
    std::fprintf(to, "  --fx N         performance effect 0..%d (0, the default, is none)\n", N_FX - 1);
    std::fputs(USAGE_TAIL, to);
}

// Returns the exit status, so a caller can print and leave with one "return fail(...)". fmt is
// used as a format with arg as its one argument, so it needs exactly one %s; a fixed message goes
// in as arg with "%s" as fmt.
static int fail(const char* fmt, const char* arg) {
    std::fprintf(stderr, "tumble-render: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n");
    return 2;
}

// Accepts text only when all of it is one number within lo..hi, both ends included; otherwise
// returns 0 and leaves *out alone, so a default stored there survives.
static int number(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    double v = std::strtod(text, &end);
    // end == text catches an empty or non-numeric string, *end catches trailing characters as in
    // "92x". NaN compares false with both bounds, so it needs the finite test.
    if (errno || end == text || *end || !std::isfinite(v) || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

// Goes through number, so "4.0" and "1e2" count as whole while "4.5" is refused. The range check
// comes before the cast, which therefore cannot overflow an int.
static int whole(const char* text, int lo, int hi, int* out) {
    double v;
    if (!number(text, lo, hi, &v) || v != std::floor(v)) return 0;
    *out = static_cast<int>(v);
    return 1;
}

static int export_kit(const char* dir) {
    // A directory that already exists is used as it is. mkdir makes just the last part of the
    // path, so the parent must be there.
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) return fail("cannot create %s", dir);
    engine_setup(nullptr);
    for (int p = 0; p < N_PADS; p++) {
        char name[12];
        std::snprintf(name, sizeof name, "%s", eng.pads[p].name);
        for (char* c = name; *c; c++)
            if (*c == ' ') *c = '-';
        char file[1024];
        // Files count from 1: pad 0 named "A B" becomes "01-A-B.wav". The first failed write ends
        // the export and leaves the files before it in place.
        std::snprintf(file, sizeof file, "%s/%02d-%s.wav", dir, p + 1, name);
        if (!wav_write(file, eng.pads[p].data, eng.pads[p].len, 1)) return fail("cannot write %s", file);
    }
    return 0;
}

// Frames of `loops` loops: whole loops of the pattern, or in song mode that many
// song parts, each as long as its pattern (a swung pair of steps always lasts
// one eighth note, so a bar is four beats whatever the swing).
static double loops_length(int loops) {
    if (!eng.song_mode || eng.song_len == 0) return loops * engine_loop_len();
    double bar = 4 * beat_frames(eng.bpm);
    double total = 0;
    // The song wraps round: 4 loops of a 3-part song play parts 0, 1, 2 and 0 again.
    for (int i = 0; i < loops; i++) {
        int len = eng.pat[eng.song[i % eng.song_len]].len;
        // A pattern of length 0 counts with the working pattern's length. The integer division
        // turns steps into bars: 32 steps are 2 bars, or 8 beats.
        total += (len ? len : eng.work.len) / 16 * bar;
    }
    return total;
}

int main(int argc, char** argv) {
    const char* game = nullptr;
    const char* project = nullptr;
    const char* out = nullptr;
    const char* bounce = nullptr;
    const char* stems = nullptr;
    const char* midi = nullptr;
    int others = 0;  // options a bounce would ignore
    int bpm_given = 0, swing_given = 0;
    int fx_given = 0, fx_x_given = 0, fx_y_given = 0;
    double seconds = 0;
    int loops = 0, bpm = BPM_START, swing = SWING_MIN, fx = 0;
    double fx_x = 0.5, fx_y = 0.5, space = 0, brake = 0;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(a, "--export-kit")) {
            if (!v) return fail("%s needs a directory", a);
            return export_kit(v);
        }
        if (!std::strcmp(a, "--stems")) {
            if (!v) return fail("%s needs a directory", a);
            stems = v;
            i++;
            continue;
        }
        if (!std::strcmp(a, "--midi")) {  // like --bounce: only --game and --project beside it
            if (!v) return fail("%s needs a value", a);
            midi = v;
            i++;
            continue;
        }
        static const char* const WITH_VALUE[] = {"--game", "--project", "--seconds", "--loops", "--bpm", "--swing",
                                                 "--fx", "--fx-x", "--fx-y", "--space", "--brake",
                                                 "--bounce"};
        int takes_value = 0;
        for (const char* o : WITH_VALUE) takes_value |= !std::strcmp(a, o);
        if (takes_value && !v) return fail("%s needs a value", a);
        if (takes_value && std::strcmp(a, "--game") && std::strcmp(a, "--project") && std::strcmp(a, "--bounce"))
            others = 1;
        if (!std::strcmp(a, "--game")) {
            game = v;
        } else if (!std::strcmp(a, "--project")) {
            project = v;
        } else if (!std::strcmp(a, "--bounce")) {
            bounce = v;
        } else if (!std::strcmp(a, "--seconds")) {
            if (!number(v, 1e-6, 3600, &seconds)) return fail("--seconds must be above 0 and at most 3600, not %s", v);
        } else if (!std::strcmp(a, "--loops")) {
            if (!whole(v, 1, 1000, &loops)) return fail("--loops must be a whole number 1..1000, not %s", v);
        } else if (!std::strcmp(a, "--bpm")) {
            if (!whole(v, BPM_MIN, BPM_MAX, &bpm)) return fail("--bpm must be a whole number 40..240, not %s", v);
            bpm_given = 1;
        } else if (!std::strcmp(a, "--swing")) {
            if (!whole(v, SWING_MIN, SWING_MAX, &swing)) return fail("--swing must be a whole number 50..75, not %s", v);
            swing_given = 1;
        } else if (!std::strcmp(a, "--fx")) {
            fx_given = 1;
            if (!whole(v, 0, N_FX - 1, &fx)) {
                char why[64];
                std::snprintf(why, sizeof why, "--fx must be a whole number 0..%d, not %%s", N_FX - 1);
                return fail(why, v);
            }
        } else if (!std::strcmp(a, "--fx-x")) {
            if (!number(v, 0, 1, &fx_x)) return fail("--fx-x must be 0..1, not %s", v);
            fx_x_given = 1;
        } else if (!std::strcmp(a, "--fx-y")) {
            if (!number(v, 0, 1, &fx_y)) return fail("--fx-y must be 0..1, not %s", v);
            fx_y_given = 1;
        } else if (!std::strcmp(a, "--space")) {
            if (!number(v, 0, 1, &space)) return fail("--space must be 0..1, not %s", v);
        } else if (!std::strcmp(a, "--brake")) {
            if (!number(v, 0, 1, &brake)) return fail("--brake must be 0..1, not %s", v);
        } else if (a[0] == '-' && a[1]) {
            usage(stderr);
            return fail("unknown option %s", a);
        } else if (out) {
            return fail("more than one output file (%s)", a);
        } else {
            out = a;
            continue;
        }
        i++;
    }
    if (bounce && (others || out)) return fail("%s", "--bounce takes only --game and --project");
    if (stems && (others || out || bounce)) return fail("%s", "--stems takes only --game and --project");
    if (midi && (others || out || bounce || stems)) return fail("%s", "--midi takes only --game and --project");
    if (!out && !bounce && !stems && !midi) {
        usage(stderr);
        return fail("%s", "no output file given");
    }
    if (seconds > 0 && loops > 0) return fail("%s", "give --seconds or --loops, not both");

    // A game directory that is not there would quietly render the bare kit.
    struct stat st;
    if (game && (stat(game, &st) != 0 || !S_ISDIR(st.st_mode)))
        return fail("no game directory %s", game);

    engine_setup(game);
    if (project && !engine_load(project)) return fail("cannot read %s", project);
    if (project || game) engine_report_samples(nullptr);
    // The program's own bounce, from the project as loaded: the same file.
    if (bounce) return engine_bounce(bounce) ? 0 : fail("cannot write %s", bounce);
    if (stems) return engine_stems(stems) ? 0 : fail("cannot write %s", stems);
    if (midi) return engine_midi_file(midi) ? 0 : fail("cannot write %s", midi);
    // A project brings its own tempo, swing and stick effect, as its bounce
    // plays them; each option overrides its own (--fx 0 turns the effect off).
    if (!project || bpm_given) eng.bpm = bpm;
    if (!project || swing_given) eng.swing = swing;
    if (!project || fx_given) eng.fx = fx;
    if (!project || fx_x_given) eng.fx_x = static_cast<float>(fx_x);
    if (!project || fx_y_given) eng.fx_y = static_cast<float>(fx_y);
    eng.space = static_cast<float>(space);
    eng.brake = static_cast<float>(brake);
    if (!loops && seconds <= 0) loops = 4;
    long frames = loops ? std::lround(std::ceil(loops_length(loops))) : std::lround(std::ceil(seconds * RATE));

    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    engine_lock();
    engine_toggle_play();
    engine_unlock();
    constexpr long BUFFER = 512;  // what the audio device asks for
    for (long at = 0; at < frames; at += BUFFER) {
        long n = frames - at < BUFFER ? frames - at : BUFFER;
        callback(nullptr, reinterpret_cast<uint8_t*>(&pcm[static_cast<size_t>(at) * 2]), static_cast<int>(n * 4));
    }
    if (!wav_write_s16(out, pcm.data(), static_cast<int>(frames), 2)) return fail("cannot write %s", out);
    return 0;
}
