// test_screen_golden.cpp — whole frames, pixel for pixel: a table of the busiest
// states of every screen (the ones the drawing benchmarks time), each drawn once
// and reduced to a hash of its 640 x 480 colours. The hashes were taken from the
// drawing as it was before it was made faster; any faster way of drawing must
// give them again. Run with TUMBLE_GOLDEN_PRINT=1 to print the table's hashes.
// And the primitives in batches and under a cover against the plainest drawing
// there is, one renderer call per rectangle and per lit font pixel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "ui_fixture.h"

namespace {

class ScreenGolden : public UiTest {
protected:
    void TearDown() override {
        for (int i = 0; i < n_files; i++) std::free(files[i]);
        n_files = 0;
        bounce_stop();
        UiTest::TearDown();
    }

    // FNV-1a, 64 bits, over red, green and blue of every pixel, row by row.
    uint64_t frame_hash(void) const {
        uint64_t h = 14695981039346656037ull;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                int c = pixel(x, y);
                for (int shift = 0; shift < 24; shift += 8) h = (h ^ ((c >> shift) & 0xFF)) * 1099511628211ull;
            }
        return h;
    }
};

// Playing and recording, a pad flashing, a muted one, most steps of every track
// set, the playhead in the third bar, an effect with its XY square, a toast.
void busy_main(void) {
    for (int t = 0; t < N_PADS; t++)
        for (int s = 0; s < N_STEPS; s++) eng.work.grid[t][s] = (s + t) % 3 != 0;
    engine_set_bars(4);
    eng.fx = 5;
    eng.playing = 1;
    eng.step = 37;
    eng.rec_on = 1;
    eng.mute[3] = 1;
    eng.hit_age[1] = 3;
    volume = 12;
    battery = 60;
    say("NEXT: PATTERN B");
}

// Made here rather than taken from the kit, so the waveform does not follow the
// kit's synthesis: a decaying saw of 30000 frames in integer steps.
void edit_sheet(void) {
    busy_main();
    Pad& pad = eng.pads[12];
    std::free(pad.data);
    pad.len = 30000;
    pad.data = static_cast<float*>(std::malloc(sizeof(float) * pad.len));
    for (int i = 0; i < pad.len; i++) pad.data[i] = static_cast<float>((i % 700) - 350) / 350 * (pad.len - i) / pad.len;
    pad.start = 0.1f;
    pad.end = 0.8f;
    browse_pad = 12;
    pad_tab = 1;
    edit_row = 2;
}

void list_sheet(void) {
    busy_main();
    for (int i = 0; i < 30; i++) {
        char name[48];
        std::snprintf(name, sizeof name, "SAMPLE NUMBER %02d WITH A LONG NAME.WAV", i);
        files[n_files++] = strdup(name);
    }
    std::snprintf(cur_dir, sizeof cur_dir, "BREAKS/AMEN");
    cursor = 11;
    browse_pad = 0;
}

void song_of_32(void) {
    busy_main();
    eng.song_len = 32;
    for (int j = 0; j < 32; j++) eng.song[j] = j * 5 % 8;
    eng.song_mode = 1;
    eng.song_pos = 17;
    song_cursor = 31;
    song_open = 1;
}

// The busy screen with detail on the selected track's steps and on another
// pad's: soft and accented hits, chance, conditions, ratchets, nudges.
void detailed_steps(void) {
    busy_main();
    struct {
        int track, step, vel, chance, a, b, ratchet, nudge, pitch;
    } const steps[] = {
        {0, 32, 127, 100, 1, 1, 1, 0, 0}, {0, 33, 20, 100, 1, 1, 1, 0, 0}, {0, 34, 100, 30, 1, 1, 1, 0, 0},
        {0, 36, 70, 100, 3, 4, 1, 0, 0},  {0, 37, 100, 100, 1, 1, 4, 0, 0}, {0, 38, 100, 100, 1, 1, 1, 5, 0},
        {0, 40, 110, 60, 1, 2, 2, -5, 3}, {0, 44, 1, 1, 8, 8, 4, -11, -24}, {9, 32, 127, 100, 1, 1, 1, 0, 0},
        {9, 34, 50, 100, 1, 3, 1, 0, 0},  {9, 38, 100, 90, 1, 1, 1, 0, 0},  {9, 41, 40, 100, 1, 1, 1, 0, 0},
    };
    for (const auto& st : steps) {
        eng.work.grid[st.track][st.step] = 1;
        step_detail_make(&eng.work.detail[st.track][st.step], st.vel, st.chance, st.a, st.b, st.ratchet, st.nudge,
                         st.pitch);
    }
}

// The edit tab while a take of the loop is under way: armed `into` frames
// into the loop (the take waits for the next top), or armed while stopped and
// `taken` frames mixed since (the first loop is being taken). The meter is
// set by hand: the kit's noise depends on the tests run before.
void resampling(long into, long taken) {
    edit_sheet();
    eng.bpm = 120;  // one bar: 88200 frames
    std::vector<int16_t> buf(2 * 512);
    if (into > 0) {
        engine_toggle_play();
        for (long f = 0; f < into; f += 512) engine_mix(buf.data(), 512);
    }
    engine_resample_arm();
    for (long f = 0; f < taken; f += 512) engine_mix(buf.data(), 512);
    eng.peak = 0.5f;
}

// The busy screen stopped (the playhead left out: where a track of its own
// plays is the beat's), the selected hat five steps long at 3/2, a tom forty
// steps long with a fill, FREE on.
void own_lengths(void) {
    busy_main();
    eng.playing = 0;
    engine_set_track(2, 5, track_speed_of("3/2"));
    engine_set_track(5, 40, track_speed_of("1/2"));
    engine_fill_track(5, 7, 3);
    engine_set_free(1);
    selected = 2;
}

struct Scene {
    const char* name;
    void (*set)(void);
    uint64_t hash;
};

const Scene SCENES[] = {
    {"busy main screen", busy_main, 0x24e70f4dcfc6654bull},
    {"pad sheet, edit tab", edit_sheet, 0x59284155ae78701bull},
    {"pad sheet, sample list scrolled", list_sheet, 0x5adfc392b534b4d9ull},
    {"FM-1 panel", [] {
         busy_main();
         fm_open = 1;
         fm_row = 4;
         eng.route = 1;
     }, 0x03739ddd9b546417ull},
    {"projects", [] {
         busy_main();
         proj_open = 1;
         proj_cursor = 2;
         proj_current = 0;
         for (int j = 0; j < 8; j++) std::snprintf(proj_info[j], sizeof proj_info[j], "%d BPM  %d PATTERNS", 90 + j, j);
     }, 0x435caa71655deb5dull},
    {"projects, a bounce a third done", [] {
         busy_main();
         proj_open = 1;
         proj_cursor = 2;
         proj_current = 0;
         for (int j = 0; j < 8; j++) std::snprintf(proj_info[j], sizeof proj_info[j], "%d BPM  %d PATTERNS", 90 + j, j);
         static const std::string file = temp_dir() + "/golden-bounce.wav";
         bounce_running = engine_bounce_begin(file.c_str());
         while (engine_bounce_progress() < 0.3f && engine_bounce_step() == 1) {
         }
         if (!engine_bouncing()) ADD_FAILURE() << "the bounce ended before its bar was drawn";
     }, 0xdbc1a60f17a8a277ull},
    {"song of 32 parts", song_of_32, 0x3749402723fa31cdull},
    {"help, its longest page", [] {
         busy_main();
         help_open = 6;
     }, 0x5c8ab1deb738d6f3ull},
    {"volume at full", [] {
         busy_main();
         vol_frames = 90;
         volume = 20;
     }, 0xeb8f115a1521d056ull},
    {"help over the pad sheet", [] {
         edit_sheet();
         help_open = 2;
     }, 0xfa42aac98d015511ull},
    {"step edit of the FM-1 track in bank B", [] {
         busy_main();
         fm_sel = 1;
         bank = 1;
         held[BTN_R2] = 1;
         edit_bar = 2;
         for (int j = 0; j < N_STEPS; j += 3) eng.work.fm_grid[j][0] = FmNote{static_cast<uint8_t>(36 + j), 100, 2};
     }, 0x252aa05c555fb899ull},
    {"step detail, playing", detailed_steps, 0x469411640612186bull},
    {"step detail in step edit of bank B", [] {
         detailed_steps();
         bank = 1;
         held[BTN_R2] = 1;
         edit_bar = 2;
     }, 0x688ec59bcdb2f78bull},
    {"step sheet", [] {
         detailed_steps();
         sheet_track = 0;
         step_sheet = 40;
         sheet_row = 4;
     }, 0x94a2aa8a0d2dc32eull},
    {"pad sheet resampling, waiting for the loop's top", [] { resampling(30000, 0); }, 0x9f70232a97b22a89ull},
    {"pad sheet resampling, the first loop 60% taken", [] { resampling(0, 52920); }, 0x88f8a9392f032763ull},
    {"effect moves, one on the step playing", [] {
         busy_main();
         for (int j = 32; j < 48; j += 5) eng.work.fx_move[j] = FxMove{5, 1.0f, 0.0f};
     }, 0x0b7faa936e0bf22cull},
    {"step sheet's locks, over locked cells", [] {
         detailed_steps();
         for (int i = 0; i < N_LOCKS; i++) step_lock_make(&eng.work.detail[0][40], i, LOCK_MAX[i]);
         step_lock_make(&eng.work.detail[0][33], 4, 250);  // a soft step's mark, on its unlit corner
         step_lock_make(&eng.work.detail[0][36], 3, 5);
         sheet_track = 0;
         step_sheet = 40;
         sheet_row = SR_LOCKS + 3;
     }, 0xe4f4d664a5ed3a5full},
    {"pad sheet, SOUND tab while recording", [] {
         busy_main();
         sound_make(&eng.pads[12].sound, 300, SOUND_HOLD_ENDLESS, 300, FILTER_HP, 90, 100, -60, LFO_SQUARE, 2304,
                    LFO_TO_PITCH, 100, LFO_FREE);
         browse_pad = 12;
         pad_tab = 2;
         sound_row = 8;
     }, 0xbcf02dac88146f4dull},
    {"tracks of their own length, stopped", own_lengths, 0xaf61c1d7316d8e17ull},
    {"step edit of a track of its own length in bank B", [] {
         own_lengths();
         bank = 1;
         held[BTN_R2] = 1;
     }, 0x94319d50b07c2f6full},
    {"track sheet on its fill", [] {
         own_lengths();
         track_sheet = 5;
         track_row = TR_FILL;
         fill_hits = 7;
         fill_rotate = 3;
     }, 0xb98f3a10d67de701ull},
    {"pad sheet, FILE tab on a fade", [] {
         busy_main();
         browse_pad = 12;
         pad_tab = 3;
         std::snprintf(eng.sample[12], sizeof eng.sample[12], "breaks/amen-full.wav");
         eng.pads[12].start = 0.2f;
         eng.pads[12].end = 0.7f;
         file_row = 2;
         fade_len[1] = 7;
         fade_power[1] = 1;
     }, 0xc9557784baf42ce1ull},
};

TEST_F(ScreenGolden, EveryBusyScreenIsDrawnAsBefore) {
    bool print = std::getenv("TUMBLE_GOLDEN_PRINT") != nullptr;
    for (const Scene& sc : SCENES) {
        TearDown();
        SetUp();
        sc.set();
        frame();
        uint64_t h = frame_hash();
        if (print)
            std::printf("0x%016llxull  %s\n", static_cast<unsigned long long>(h), sc.name);
        else
            EXPECT_EQ(h, sc.hash) << sc.name;
    }
}

// ---- the primitives against the plain drawing -----------------------------------

// A second canvas drawn the plain way: a renderer call for every rectangle and
// for every lit square of every glyph.
struct Plain {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* ren = SDL_CreateSoftwareRenderer(surface);
    ~Plain() {
        SDL_DestroyRenderer(ren);
        SDL_FreeSurface(surface);
    }
    void colour(int c) { SDL_SetRenderDrawColor(ren, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0xFF); }
    void fill(int x, int y, int w, int h, int c) {
        if (w <= 0 || h <= 0) return;
        colour(c);
        SDL_Rect r{x, y, w, h};
        SDL_RenderFillRect(ren, &r);
    }
    void outline(int x, int y, int w, int h, int c) {
        if (w <= 0 || h <= 0) return;
        colour(c);
        SDL_Rect r{x, y, w, h};
        SDL_RenderDrawRect(ren, &r);
    }
    void text(int x, int y, int scale, int c, const char* s) {
        for (; *s; s++, x += 6 * scale) {
            unsigned char ch = static_cast<unsigned char>(*s);
            if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
            if (ch < 32 || ch > 95) ch = '?';
            for (int i = 0; i < 5; i++)
                for (int j = 0; j < 7; j++)
                    if (FONT[ch - 32][i] >> j & 1) fill(x + i * scale, y + j * scale, scale, scale, c);
        }
    }
};

const int COLOURS[8] = {BG, PANEL, PAD, DIM, MUTED, INK, MINT, RED};

// Rounds of up to 150 random fills, outlines and texts (any byte, any scale, on
// and off the canvas), some in a batch, some with a cover that a fill painted
// afterwards hides, with rectangles on its edges: the canvas must equal the
// plain one after every round.
TEST_F(ScreenGolden, BatchesAndCoversDrawWhatThePlainDrawingDraws) {
    Plain plain;
    ASSERT_NE(plain.ren, nullptr);
    std::mt19937 rng(20240611);
    auto any = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    for (int round = 0; round < 160; round++) {
        int batched = round % 2, covered = round % 4 >= 2;
        int cx = any(-40, 600), cy = any(-40, 440), cw = any(-10, 500), ch = any(-10, 400);
        int c_colour = COLOURS[any(0, 7)];
        if (batched) batch_begin();
        if (covered) cover(cx, cy, cw, ch);
        for (int n = any(0, 150); n > 0; n--) {
            int x = any(-40, 660), y = any(-40, 500), w = any(-4, 300), h = any(-4, 200);
            int colour = COLOURS[any(0, 7)];
            switch (any(0, 2)) {
            case 0:
                fill(x, y, w, h, colour);
                plain.fill(x, y, w, h, colour);
                break;
            case 1:
                outline(x, y, w, h, colour);
                plain.outline(x, y, w, h, colour);
                break;
            default: {
                std::string s(static_cast<size_t>(any(0, 60)), ' ');
                for (char& c : s) c = static_cast<char>(any(1, 255));
                int scale = any(1, 4);
                text(x, y, scale, colour, s.c_str());
                plain.text(x, y, scale, colour, s.c_str());
            }
            }
        }
        // Rectangles on the cover's edges, one pixel either way; only a few, so
        // that a later one does not paint over what an earlier one got wrong.
        for (int k = 0; covered && k < 8; k++) {
            int x = cx + any(-1, 1), y = cy + any(-1, 1), w = cw + any(-2, 2), h = ch + any(-2, 2);
            int colour = COLOURS[any(0, 7)];
            if (any(0, 1)) {
                outline(x, y, w, h, colour);
                plain.outline(x, y, w, h, colour);
            } else {
                fill(x, y, w, h, colour);
                plain.fill(x, y, w, h, colour);
            }
        }
        if (covered) uncover();
        if (batched) batch_end();
        if (covered) {
            fill(cx, cy, cw, ch, c_colour);
            plain.fill(cx, cy, cw, ch, c_colour);
        }
        int differ = 0;
        for (int y = 0; y < 480; y++)
            differ += std::memcmp(static_cast<Uint8*>(surface->pixels) + y * surface->pitch,
                                  static_cast<Uint8*>(plain.surface->pixels) + y * plain.surface->pitch, 640 * 4) != 0;
        ASSERT_EQ(differ, 0) << "round " << round << (batched ? ", batched" : "") << (covered ? ", covered" : "");
    }
}

}  // namespace
