// screens.cpp — tumble-screens OUTDIR: draws chosen states of the groovebox's
// screens into a software renderer and writes each as a PNG file, for the
// documentation and for people who want to see a screen without a handheld.
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "main/overlay.h"
#include "main/ui.h"

namespace {

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 3; i >= 0; i--) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, static_cast<uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

// An 8-bit RGB PNG of the surface (one zlib stream, filter 0 on every row).
int write_png(const char* file, SDL_Surface* s) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < s->h; y++) {
        raw.push_back(0);
        const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; x++) {
            Uint8 r, g, b;
            SDL_GetRGB(row[x], s->format, &r, &g, &b);
            raw.insert(raw.end(), {r, g, b});
        }
    }
    uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_len);
    if (compress2(packed.data(), &packed_len, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return 0;
    packed.resize(packed_len);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<uint32_t>(s->w));
    put32(header, static_cast<uint32_t>(s->h));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    FILE* f = std::fopen(file, "wb");
    if (!f) return 0;
    int ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// Where the bounce on the projects overlay's shot goes (and is cancelled from).
std::string bounce_file;
// Where the stems' shot writes them (into a temporary folder beside it, which
// the cancel removes).
std::string stems_dir;
std::string midi_file;  // ... and the MIDI file's, never written

// The projects overlay open on two saved projects, the first the current one.
void two_projects(void) {
    proj_open = 1;
    proj_current = 0;
    const char* info[8] = {"120 BPM  3 PATTERNS", "92 BPM  1 PATTERN", "EMPTY", "EMPTY",
                           "EMPTY", "EMPTY", "EMPTY", "EMPTY"};
    for (int j = 0; j < 8; j++) std::snprintf(proj_info[j], sizeof proj_info[j], "%s", info[j]);
}

void fresh(void) {
    bounce_stop();
    engine_setup(nullptr);
    help_open = browse_pad = step_sheet = track_sheet = -1;
    fm_open = proj_open = song_open = 0;
    toast_frames = vol_frames = 0;
    std::memset(held, 0, sizeof held);
    fm_sel = bank = selected = 0;
    sheet_track = sheet_row = 0;
    volume = 12;
    battery = 76;
    charging = 0;
    proj_current = -1;
    shown = 0;
}

// Runs the transport to `frames` frames in, as the audio device would.
void play_for(long frames) {
    engine_toggle_play();
    static int16_t out[2 * 512];
    for (long at = 0; at < frames; at += 512) engine_mix(out, frames - at < 512 ? static_cast<int>(frames - at) : 512);
}

// The kick's first bar with a step of every kind of detail, and a few on the
// hats: a soft hit, accents, chance, a condition, ratchets, nudges.
void detailed_steps(void) {
    struct {
        int track, step, vel, chance, a, b, ratchet, nudge, pitch;
    } const steps[] = {
        {0, 0, 127, 100, 1, 1, 1, 0, 0}, {0, 3, 45, 100, 1, 1, 1, 0, 0},  {0, 6, 100, 50, 1, 1, 1, 0, 0},
        {0, 8, 127, 100, 1, 1, 1, 0, 0}, {0, 10, 100, 100, 2, 4, 1, 0, 0}, {0, 12, 80, 100, 1, 1, 3, 0, 0},
        {0, 14, 100, 75, 1, 1, 1, 4, 0}, {0, 15, 60, 100, 1, 2, 2, -3, 5}, {2, 2, 30, 100, 1, 1, 1, 0, 0},
        {2, 6, 70, 100, 1, 1, 2, 0, 0},  {2, 10, 127, 100, 1, 1, 1, 0, 0}, {2, 14, 100, 100, 1, 1, 1, -2, 0},
    };
    for (const auto& st : steps) {
        engine_set_step(st.track, st.step, 1);
        step_detail_make(&eng.work.detail[st.track][st.step], st.vel, st.chance, st.a, st.b, st.ratchet, st.nudge, st.pitch);
    }
}

// The demo's beat with a hat of its own five steps (three hits spread over
// them) and a tom of twelve steps at 3/2, the hat's track in view.
void track_lengths(void) {
    engine_clear_track(2);
    engine_set_track(2, 5, TRACK_SPEED_PLAIN);
    engine_fill_track(2, 3, 0);
    engine_clear_track(5);
    engine_set_track(5, 12, track_speed_of("3/2"));
    engine_fill_track(5, 5, 1);
    selected = 2;
}

struct Shot {
    const char* name;
    void (*set)(void);
};

const Shot SHOTS[] = {
    {"main-idle", [] {}},
    {"main-playing", [] {
         eng.fx = 5;
         eng.fx_x = 0.8f;
         eng.fx_y = 0.3f;
         eng.rec_on = 0;
         play_for(40000);
         for (int& age : eng.hit_age) age = 999;
         eng.hit_age[1] = 2;  // the snare just flashed
         eng.peak = 0.8f;
         selected = 1;
     }},
    {"main-fx-moves", [] {
         // A pattern with effect moves, one on the step playing; the stick at rest.
         eng.fx = 2;
         eng.rec_on = 0;
         for (int s = 0; s < 16; s += 3) eng.work.fx_move[s] = FxMove{5, 1.0f, 0.2f};
         play_for(3 * 7191 + 100);  // into step 4, which carries one
         for (int& age : eng.hit_age) age = 999;
         eng.peak = 0.6f;
     }},
    {"main-step-edit-bank-b", [] {
         engine_set_bars(2);
         bank = 1;
         selected = 2;
         held[BTN_R2] = 1;
         edit_bar = 1;
     }},
    {"main-step-detail", [] {
         detailed_steps();
         held[BTN_R2] = 1;
     }},
    {"main-fm1-track", [] {
         fm_sel = 1;
         eng.work.fm_grid[0][0] = FmNote{60, 100, 2};
         eng.work.fm_grid[4][0] = FmNote{63, 100, 1};
         eng.work.fm_grid[8][0] = FmNote{67, 100, 3};
         eng.work.fm_grid[14][0] = FmNote{55, 100, 4};
     }},
    {"main-chopped-muted", [] {
         // A chop's slice names are seven characters, the longest drawn large.
         for (int p = 0; p < 8; p++) std::snprintf(eng.pads[p].name, sizeof eng.pads[p].name, "SLICE %d", p + 1);
         eng.mute[3] = 1;
         eng.mute[6] = 1;
     }},
    {"overlay-pad-sheet-samples", [] {
         const char* list[] = {"../", "808/", "breaks/", "01-KICK.WAV", "02-SNARE.WAV", "03-HAT.WAV",
                               "04-OPEN-HAT.WAV", "05-CLAP.WAV", "06-TOM-LO.WAV", "07-TOM-HI.WAV",
                               "08-RIM.WAV", "13-STAB.WAV"};
         // Owned copies, as the browser keeps them: a rescan frees them.
         for (int i = 0; i < 12; i++) files[i] = strdup(list[i]);
         n_files = 12;
         cursor = 4;
         browse_pad = 1;
         pad_tab = 0;
     }},
    {"overlay-pad-sheet-edit", [] {
         browse_pad = 12;
         pad_tab = 1;
         edit_row = 2;
         eng.pads[12].start = 0.1f;
         eng.pads[12].end = 0.8f;
     }},
    {"overlay-pad-resample", [] {
         browse_pad = 12;
         pad_tab = 1;
         eng.bpm = 120;
         engine_resample_arm();  // from stopped: the first loop, here 60 % taken
         int16_t buf[2 * 512];
         for (long f = 0; f < 52920; f += 512) engine_mix(buf, 512);
     }},
    {"overlay-fm1-panel", [] {
         fm_open = 1;
         fm_row = 4;
         eng.route = 1;
     }},
    {"overlay-projects", [] {
         two_projects();
         proj_cursor = 2;
     }},
    {"overlay-projects-bounce", [] {
         two_projects();
         engine_set_bars(4);
         bounce_running = engine_bounce_begin(bounce_file.c_str());
         while (engine_bounce_progress() < 0.3f && engine_bounce_step() == 1) {
         }
     }},
    {"overlay-song", [] {
         song_open = 1;
         eng.song_mode = 1;
         eng.song_len = 6;
         const int parts[6] = {0, 0, 1, 2, 0, 3};
         for (int j = 0; j < 6; j++) eng.song[j] = parts[j];
         song_cursor = 3;
     }},
    {"overlay-step-sheet", [] {
         detailed_steps();
         step_sheet = 15;
         sheet_row = SR_CONDITION;
     }},
    {"overlay-help-1", [] { help_open = 0; }},
    {"overlay-help-2", [] { help_open = 1; }},
    {"overlay-help-3", [] { help_open = 2; }},
    {"overlay-help-4", [] { help_open = 3; }},
    {"overlay-help-5", [] { help_open = 4; }},
    {"overlay-help-6", [] { help_open = 5; }},
    {"overlay-help-7", [] { help_open = 6; }},
    {"overlay-volume", [] {
         vol_frames = 90;
         volume = 14;
     }},
    {"toast", [] { say("NEXT: PATTERN B"); }},
    // Shots added later go last: every shot synthesises the kit again from
    // where the noise left off, so one put in the middle would change the
    // sound, and the meter, of every shot after it.
    {"overlay-pad-sheet-choke", [] {
         // The open hat in the closed hat's group: a closed hat cuts it short.
         browse_pad = 3;
         pad_tab = 1;
         eng.pads[2].choke = 1;
         eng.pads[3].choke = 1;
     }},
    {"overlay-step-sheet-locks", [] {
         // The kick through a low-pass; its last step darker, shorter and
         // ringing, and two more with a cutoff of their own (the marks in the
         // cells below the sheet).
         detailed_steps();
         sound_make(&eng.pads[0].sound, 0, -1, 300, FILTER_LP, 100, 20, 0, LFO_OFF, 1536, LFO_TO_CUTOFF, 0, LFO_HIT);
         StepDetail& last = eng.work.detail[0][15];
         step_lock_make(&last, 0, FILTER_LP);
         step_lock_make(&last, 1, 70);
         step_lock_make(&last, 2, 60);
         step_lock_make(&last, 3, 180);
         step_lock_make(&eng.work.detail[0][3], 1, 40);
         step_lock_make(&eng.work.detail[0][8], 1, 115);
         step_sheet = 15;
         sheet_row = SR_LOCKS + 1;
     }},
    {"overlay-pad-sheet-sound", [] {
         // A plucked bass: a short hold and decay, a resonant low-pass opened
         // by the envelope, a slow triangle on the cutoff; recording, so the
         // rows that lock are marked.
         browse_pad = 9;
         pad_tab = 2;
         sound_row = 4;
         sound_make(&eng.pads[9].sound, 4, 60, 700, FILTER_LP, 62, 55, 40, LFO_TRIANGLE, 3072, LFO_TO_CUTOFF, 25,
                    LFO_HIT);
         eng.rec_on = 1;
         play_for(0);
     }},
    {"main-track-lengths", track_lengths},
    {"main-step-edit-track-length", [] {
         track_lengths();
         held[BTN_R2] = 1;
     }},
    {"overlay-track-sheet", [] {
         track_lengths();
         track_sheet = 2;
         track_row = TR_FILL;
         fill_hits = 3;
         fill_rotate = 0;
     }},
    // Last, the new shots: every fresh start makes the kit again from the one
    // noise stream, so a shot put before others would change their noisy sounds.
    {"overlay-projects-stems", [] {
         two_projects();
         engine_set_bars(4);
         bounce_running = stems_running = engine_stems_begin(stems_dir.c_str());
         while (engine_bounce_progress() < 0.45f && engine_bounce_step() == 1) {
         }
     }},
    {"overlay-projects-midi", [] {
         two_projects();
         engine_set_bars(4);
         bounce_running = midi_running = engine_midi_begin(midi_file.c_str());
         while (engine_midi_progress() < 0.45f && engine_midi_step() == 1) {
         }
     }},
    {"overlay-pad-sheet-file", [] {
         // The kick from a folder of the user's, its slice the first 60 %,
         // the cursor on a 50 ms equal-power fade in.
         browse_pad = 0;
         pad_tab = 3;
         std::snprintf(eng.sample[0], sizeof eng.sample[0], "808/KICK.WAV");
         eng.pads[0].end = 0.6f;
         file_row = 1;
         fade_len[0] = 4;
         fade_power[0] = 1;
     }},
    {"overlay-pad-sheet-markers", [] {
         // A loop whose file has six slice markers, as an editor writes them,
         // in a choke group; the cursor on CHOP BY MARKERS.
         Pad& pad = eng.pads[12];
         std::snprintf(eng.sample[12], sizeof eng.sample[12], "breaks/loop-1.wav");
         std::snprintf(pad.name, sizeof pad.name, "LOOP 1");
         PadMarks m{};
         m.sound = pad.data;
         const double at[] = {0.0, 0.12, 0.25, 0.37, 0.5, 0.68, 0.81};
         for (double a : at) m.at[m.n++] = static_cast<int>(a * pad.len);
         set_pad_markers(12, m);
         pad.choke = 2;
         browse_pad = 12;
         pad_tab = 1;
         edit_row = 8;
     }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tumble-screens OUTDIR\n");
        return 2;
    }
    if (mkdir(argv[1], 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tumble-screens: cannot create %s\n", argv[1]);
        return 2;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    ren = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!ren) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    bounce_file = std::string(argv[1]) + "/.bounce.wav";
    stems_dir = std::string(argv[1]) + "/.stems";
    midi_file = std::string(argv[1]) + "/.song.mid";
    for (const Shot& shot : SHOTS) {
        fresh();
        shot.set();
        draw_main();
        draw_overlays();
        draw_toast();
        char file[1024];
        std::snprintf(file, sizeof file, "%s/%s.png", argv[1], shot.name);
        if (!write_png(file, surface)) {
            std::fprintf(stderr, "tumble-screens: cannot write %s\n", file);
            return 2;
        }
    }
    bounce_stop();  // its file (or the stems') is not kept
    return 0;
}
