// test_screen.cpp — the main screen, the toast and the font, read back pixel by
// pixel from the software canvas.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui_fixture.h"

namespace {

// A text as drawn: string, top-left corner, scale, colour.
struct Text {
    const char* s;
    int x, y, scale, colour;
};

int glyph_bit(unsigned char c, int col, int row) { return FONT[c - 32][col] >> row & 1; }

class MainScreen : public UiTest {
protected:
    // Every pixel of every lit font square of `t` has its colour. Only codes
    // 32..95 are used here, so each character is its own glyph.
    ::testing::AssertionResult drawn(const Text& t) const {
        for (int n = 0; t.s[n]; n++) {
            unsigned char c = static_cast<unsigned char>(t.s[n]);
            if (c < 32 || c > 95) return ::testing::AssertionFailure() << "no glyph for " << int(c);
            for (int col = 0; col < 5; col++)
                for (int row = 0; row < 7; row++) {
                    if (!glyph_bit(c, col, row)) continue;
                    for (int d = 0; d < t.scale * t.scale; d++) {
                        int x = t.x + 6 * t.scale * n + col * t.scale + d % t.scale;
                        int y = t.y + row * t.scale + d / t.scale;
                        if (pixel(x, y) != t.colour)
                            return ::testing::AssertionFailure()
                                   << "\"" << t.s << "\" at (" << t.x << ", " << t.y << "): pixel (" << x << ", " << y
                                   << ") is " << std::hex << pixel(x, y) << ", want " << t.colour;
                }
                }
        }
        return ::testing::AssertionSuccess();
    }

    static int cell_x(int k) { return 19 + 38 * k; }
    static void name_pad(int p, const char* name) {
        std::snprintf(eng.pads[p].name, sizeof eng.pads[p].name, "%s", name);
    }
};

// ---- font and text ------------------------------------------------------------

TEST(Font, GlyphsHaveTheirPublishedColumnBytes) {
    const struct {
        char c;
        unsigned char cols[5];
    } cases[] = {
        {' ', {0x00, 0x00, 0x00, 0x00, 0x00}}, {'%', {0x23, 0x13, 0x08, 0x64, 0x62}},
        {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'?', {0x02, 0x01, 0x51, 0x09, 0x06}},
        {'@', {0x32, 0x49, 0x79, 0x41, 0x3E}}, {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}},
        {'M', {0x7F, 0x02, 0x04, 0x02, 0x7F}}, {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}},
        {'^', {0x04, 0x02, 0x01, 0x02, 0x04}}, {'_', {0x40, 0x40, 0x40, 0x40, 0x40}},
    };
    for (const auto& c : cases)
        for (int col = 0; col < 5; col++) EXPECT_EQ(FONT[c.c - 32][col], c.cols[col]) << c.c << " column " << col;
    // Seven rows: the eighth bit is never lit.
    for (int g = 0; g < 64; g++)
        for (int col = 0; col < 5; col++) EXPECT_EQ(FONT[g][col] & 0x80, 0) << "glyph " << g + 32;
}

TEST_F(MainScreen, TextDrawsEveryGlyphFromTheFontTable) {
    // Codes 32..95 in order, then lower case (drawn as capitals) and bytes with
    // no glyph of their own (drawn as '?').
    std::string all;
    for (int c = 32; c <= 95; c++) all += static_cast<char>(c);
    const std::string odd = "az`{\x01\x7F\xC8";
    const std::string odd_as = "AZ?????";
    for (int scale = 1; scale <= 4; scale++) {
        fill(0, 0, 640, 480, BG);
        const int per_line = 96 / scale;  // 6 x scale x per_line stays under 640
        std::string input = all + odd, want = all + odd_as;
        for (size_t first = 0; first < input.size(); first += per_line) {
            int y = 4 + static_cast<int>(first / per_line) * 8 * scale;
            text(4, y, scale, INK, input.substr(first, per_line).c_str());
        }
        int wrong = 0;
        for (size_t n = 0; n < want.size(); n++) {
            int x0 = 4 + static_cast<int>(n % per_line) * 6 * scale;
            int y0 = 4 + static_cast<int>(n / per_line) * 8 * scale;
            unsigned char c = static_cast<unsigned char>(want[n]);
            // The glyph's 5 x 7 cell plus the blank column the pen skips.
            for (int dx = 0; dx < 6 * scale; dx++)
                for (int dy = 0; dy < 7 * scale; dy++) {
                    int col = dx / scale, row = dy / scale;
                    int lit = col < 5 && glyph_bit(c, col, row);
                    if (pixel(x0 + dx, y0 + dy) != (lit ? INK : BG) && wrong++ < 5)
                        ADD_FAILURE() << "scale " << scale << " char " << int(static_cast<unsigned char>(input[n]))
                                      << " pixel (" << dx << ", " << dy << ")";
                }
        }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
    // An empty string draws nothing.
    fill(0, 0, 640, 480, BG);
    text(0, 0, 4, INK, "");
    for (int y = 0; y < 28; y++)
        for (int x = 0; x < 24; x++) ASSERT_EQ(pixel(x, y), BG);
}

// ---- header -------------------------------------------------------------------

TEST_F(MainScreen, FixedTextsAndWellsSitInPlace) {
    frame();
    const Text texts[] = {
        {"TUMBLE DRUM", 20, 16, 3, INK},  {"PATTERN", 242, 16, 1, MUTED},
        {"EFFECT  R1 + < >", 482, 70, 1, MUTED}, {"SWING", 566, 150, 1, MUTED},
        {"LOOP", 482, 212, 1, MUTED},     {"METRO", 482, 230, 1, MUTED},
        {"PROJECT", 482, 248, 1, MUTED},  {"SONG", 482, 266, 1, MUTED},
        {"OUT", 482, 302, 1, MUTED},      {"MENU", 522, 334, 2, INK},
        {"HELP", 533, 350, 1, MUTED},
    };
    for (const Text& t : texts) EXPECT_TRUE(drawn(t));
    const struct {
        int x, y, colour;
    } pixels[] = {
        {0, 0, BG},      {639, 479, BG},  {470, 56, PANEL}, {619, 375, PANEL}, {620, 200, BG},
        {482, 330, BG},  {607, 359, BG},  {610, 340, PANEL},  // MENU well inside the panel
        {600, 305, BG},  {591, 300, DIM}, {591, 310, DIM},    // meter well and its full-scale tick
        {235, 13, PAD},  {307, 45, PAD},                      // pattern box, nothing queued
    };
    for (const auto& p : pixels) EXPECT_EQ(pixel(p.x, p.y), p.colour) << p.x << ", " << p.y;
}

TEST_F(MainScreen, PatternBoxShowsTheQueuedPattern) {
    const struct {
        int current, queued;
        Text letters;
    } cases[] = {
        {0, 2, {"A>C", 242, 26, 2, MINT}},
        {2, -1, {"C", 242, 26, 2, INK}},
        {7, 0, {"H>A", 242, 26, 2, MINT}},
    };
    for (const auto& c : cases) {
        eng.current = c.current;
        eng.queued = c.queued;
        Uint32 before = SDL_GetTicks();
        frame();
        Uint32 after = SDL_GetTicks();
        EXPECT_TRUE(drawn(c.letters));
        // The box blinks on a 250 ms clock while a pattern waits; read the
        // clock around the frame and judge only when both reads agree.
        int odd = before / 250 % 2;
        int want = c.queued >= 0 && odd ? PANEL : PAD;
        if (before / 250 == after / 250 || c.queued < 0) {
            EXPECT_EQ(pixel(300, 42), want) << c.letters.s;
        }
    }
}

TEST_F(MainScreen, TransportShowsRecordingBeforePlayState) {
    const struct {
        int rec_on, playing;
        Text label;
    } cases[] = {
        {1, 1, {"REC", 350, 20, 2, RED}},
        {1, 0, {"REC", 350, 20, 2, RED}},
        {0, 1, {"PLAY", 330, 20, 2, MINT}},
        {0, 0, {"STOP", 330, 20, 2, MUTED}},
    };
    for (const auto& c : cases) {
        eng.rec_on = c.rec_on;
        eng.playing = c.playing;
        frame();
        EXPECT_TRUE(drawn(c.label));
        int square = c.rec_on ? RED : BG;
        EXPECT_EQ(pixel(322, 16), square);
        EXPECT_EQ(pixel(343, 37), square);
    }
}

TEST_F(MainScreen, BigReadoutTakesTheFirstThatApplies) {
    const struct {
        float brake, space, bend;
        int playing, step, loop_len;
        Text want;  // right-aligned: left edge 623 - 18n
    } cases[] = {
        {0.5f, 0.7f, 2.0f, 1, 5, 16, {"BRAKE 50%", 461, 14, 3, MINT}},
        {0.05f, 0.2f, 2.0f, 1, 5, 16, {"SPACE 20%", 461, 14, 3, MINT}},  // 0.05 is not a brake
        {0.05f, 0.05f, std::pow(2.0f, 0.15f), 1, 5, 16, {"PITCH +2", 479, 14, 3, MINT}},
        {0.0f, 0.0f, std::pow(2.0f, -0.15f), 0, 0, 16, {"PITCH -2", 479, 14, 3, MINT}},
        {0.0f, 0.0f, 2.0f, 0, 0, 16, {"PITCH +12", 461, 14, 3, MINT}},
        {0.05f, 0.0f, 1.0f, 1, 0, 16, {"1.1.1", 533, 14, 3, INK}},
        {0.0f, 0.0f, 1.0f, 1, 63, 64, {"4.4.4", 533, 14, 3, INK}},
        {0.0f, 0.0f, 1.0f, 1, 21, 32, {"2.2.2", 533, 14, 3, INK}},
        {0.0f, 0.0f, 1.0f, 0, 21, 32, {"-.-.-", 533, 14, 3, MUTED}},
    };
    for (const auto& c : cases) {
        eng.brake = c.brake;
        eng.space = c.space;
        eng.bend = c.bend;
        eng.playing = c.playing;
        eng.step = c.step;
        eng.work.len = c.loop_len;
        frame();
        EXPECT_TRUE(drawn(c.want));
    }
}

TEST_F(MainScreen, StatusLineRunsFromRightToLeft) {
    const struct {
        int volume, battery, charging;
        double ext_bpm;
        Uint32 note_age;  // ms since the bridge's last note
        Text items[2];
    } cases[] = {
        {0, -1, 0, 0, 0, {{"VOL 0", 591, 42, 1, RED}}},
        {12, 15, 0, 0, 0, {{"VOL 12", 585, 42, 1, MUTED}, {"BAT 15%", 530, 42, 1, RED}}},
        {-1, 16, 0, 0, 0, {{"BAT 16%", 579, 42, 1, MUTED}}},
        {20, 40, 1, 0, 0, {{"VOL 20", 585, 42, 1, MUTED}, {"BAT 40%+", 524, 42, 1, MINT}}},
        {-1, 5, 1, 0, 0, {{"BAT 5%+", 579, 42, 1, MINT}}},
        {-1, 100, 0, 120, 150, {{"BAT 100%", 573, 42, 1, MUTED}, {"LINK", 536, 42, 1, MINT}}},
        {-1, -1, 0, 120, 0, {{"MIDI", 597, 42, 1, MINT}}},
    };
    for (const auto& c : cases) {
        volume = c.volume;
        battery = c.battery;
        charging = c.charging;
        eng.ext_bpm = c.ext_bpm;
        // The frame reads the note's age on the clock: one that a busy machine
        // stretched past the 150 ms a note shows for is drawn again.
        for (int tries = 0; tries < 20; tries++) {
            last_note = SDL_GetTicks() - c.note_age;
            frame();
            if (c.note_age >= 150 || SDL_GetTicks() - last_note < 150) break;
        }
        for (const Text& t : c.items)
            if (t.s) {
                EXPECT_TRUE(drawn(t));
            }
    }
    // Nothing known, nothing drawn.
    volume = battery = -1;
    eng.ext_bpm = 0;
    frame();
    for (int x = 400; x < 640; x++)
        for (int y = 42; y < 49; y++) ASSERT_EQ(pixel(x, y), BG) << x << ", " << y;
}

// ---- pads -----------------------------------------------------------------------

TEST_F(MainScreen, PadFlashFadesOverTwelveFrames) {
    // Reference colours worked out by hand from the blend rule, cut toward zero:
    // PAD (52, 52, 62) and PANEL (34, 34, 41) toward RED (255, 116, 100).
    const struct {
        int pad, hit_age, want;
    } cases[] = {
        {5, 0, rgb(224, 106, 94)},   // red share 0.85
        {5, 6, rgb(138, 79, 78)},    // 0.425
        {5, 11, rgb(66, 56, 64)},    // about 0.07
        {5, 12, PAD},
        {5, 999, PAD},
        {13, 0, rgb(221, 103, 91)},  // the other bank flashes from PANEL
        {13, 12, PANEL},
    };
    for (const auto& c : cases) {
        eng.hit_age[c.pad] = c.hit_age;
        frame();
        int x = 126, y = c.pad == 5 ? 138 : 312;
        EXPECT_EQ(pixel(x + 50, y + 40), c.want) << "pad " << c.pad << " age " << c.hit_age;
        EXPECT_EQ(pixel(x + 97, y + 73), c.want);
    }
}

TEST_F(MainScreen, PadNamesDropToScaleOneFromEightCharacters) {
    const struct {
        int pad, bank;
        const char* name;
        Text want, not_at;
    } cases[] = {
        {0, 0, "SEVENTH", {"SEVENTH", 28, 108, 2, INK}, {"SEVENTH", 28, 114, 1, INK}},
        {0, 0, "EIGHTHS8", {"EIGHTHS8", 28, 114, 1, INK}, {"EIGHTHS8", 28, 108, 2, INK}},
        {10, 0, "KICK", {"KICK", 250, 282, 2, DIM}, {"KICK", 250, 282, 2, INK}},
        {10, 1, "ELEVEN CHRS", {"ELEVEN CHRS", 250, 288, 1, INK}, {"ELEVEN CHRS", 250, 282, 2, INK}},
    };
    for (const auto& c : cases) {
        name_pad(c.pad, c.name);
        bank = c.bank;
        frame();
        EXPECT_TRUE(drawn(c.want));
        EXPECT_FALSE(drawn(c.not_at));
    }
}

TEST_F(MainScreen, PadLabelsMuteMarksAndSelection) {
    eng.mute[3] = 1;
    eng.mute[12] = 1;
    selected = 10;
    for (int b = 0; b < 2; b++) {
        bank = b;
        frame();
        int here = b == 0 ? MUTED : DIM, there = b == 0 ? DIM : MUTED;
        EXPECT_TRUE(drawn({"RIGHT", 134, 64, 1, here}));   // pad 1
        EXPECT_TRUE(drawn({"B", 356, 146, 1, here}));      // pad 7
        EXPECT_TRUE(drawn({"RIGHT", 134, 238, 1, there}));  // pad 9
        EXPECT_TRUE(drawn({"LEFT", 28, 320, 1, there}));    // pad 12
        EXPECT_TRUE(drawn({"M", 428, 64, 2, RED}));         // pad 3, muted
        EXPECT_TRUE(drawn({"M", 100, 320, 2, RED}));        // pad 12, muted
        EXPECT_FALSE(drawn({"M", 100, 64, 2, RED}));        // pad 0 plays
        EXPECT_TRUE(drawn({"2 MUTED", 482, 284, 1, RED}));
        // Pad 10's outline at its four corners; pad 0 has none.
        for (const auto& corner : {std::make_pair(242, 230), std::make_pair(339, 230), std::make_pair(242, 303),
                                   std::make_pair(339, 303)})
            EXPECT_EQ(pixel(corner.first, corner.second), MINT);
        EXPECT_EQ(pixel(20, 56), b == 0 ? PAD : PANEL);
        EXPECT_EQ(pixel(20, 230), b == 0 ? PANEL : PAD);
    }
    eng.mute[3] = eng.mute[12] = 0;
    frame();
    EXPECT_FALSE(drawn({"0 MUTED", 482, 284, 1, RED}));  // no count without mutes
}

// A muted pad's mark and its name keep apart, however long the name: each is
// drawn whole in its own colour.
TEST_F(MainScreen, AMutedPadsMarkAndNameDoNotMeet) {
    const Text cases[] = {
        {"K", 28, 108, 2, INK},
        {"SLICE 1", 28, 108, 2, INK},
        {"WWWWWWW", 28, 108, 2, INK},  // lit in its first and last columns
        {"EIGHTHS8", 28, 114, 1, INK},
    };
    eng.mute[0] = 1;
    for (const Text& name : cases) {
        SCOPED_TRACE(name.s);
        name_pad(0, name.s);
        frame();
        EXPECT_TRUE(drawn(name));
        EXPECT_TRUE(drawn({"UP", 28, 64, 1, MUTED}));
        // Nothing drawn over the mark: all 17 lit pixels of the "M" glyph, at
        // scale 2, are red somewhere on the pad, and in its top right corner.
        int red = 0;
        for (int y = 56; y < 56 + PAD_H; y++)
            for (int x = 20; x < 20 + PAD_W; x++) red += pixel(x, y) == RED;
        EXPECT_EQ(red, 17 * 4);
        EXPECT_TRUE(drawn({"M", 100, 64, 2, RED}));
    }
}

TEST_F(MainScreen, StepStripsShowThePlayingBar) {
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
    // Pad 1 (bank A) and pad 9 (bank B) sit at x 126; strips at y + 22.
    for (int p : {1, 9}) {
        eng.work.grid[p][17] = 1;  // bar 1, cell 1
        eng.work.grid[p][2] = 1;   // bar 0, cell 2
    }
    eng.work.grid[1][22] = 1;
    eng.work.len = 32;
    const struct {
        int pad, playing, step, hit_age, k, want;
    } cases[] = {
        {1, 1, 22, 999, 1, MINT},                    // set
        {1, 1, 22, 999, 6, INK},                     // set and playing
        {1, 1, 22, 999, 4, mix(PAD, INK, 0.12f)},    // beat
        {1, 1, 22, 999, 5, mix(PAD, BG, 0.4f)},
        {1, 1, 22, 999, 2, mix(PAD, BG, 0.4f)},      // bar 0's step is not shown
        {1, 1, 22, 0, 5, mix(PAD, BG, 0.4f)},        // a flash leaves the strip alone
        {9, 1, 22, 999, 1, mix(PANEL, MINT, 0.45f)}, // set, other bank
        {9, 1, 22, 999, 6, mix(PANEL, INK, 0.35f)},  // not set, playing
        {9, 1, 22, 999, 4, mix(PANEL, INK, 0.12f)},
        {9, 1, 22, 999, 7, mix(PANEL, BG, 0.4f)},
        {1, 0, 22, 999, 2, MINT},                    // stopped: bar 0, no playing cell
        {1, 0, 22, 999, 6, mix(PAD, BG, 0.4f)},
    };
    for (const auto& c : cases) {
        eng.playing = c.playing;
        eng.step = c.step;
        eng.hit_age[c.pad] = c.hit_age;
        frame();
        int x = 126 + 8 + 5 * c.k, y = (c.pad < 8 ? 56 : 230) + 22;
        EXPECT_EQ(pixel(x, y), c.want) << "pad " << c.pad << " cell " << c.k << " playing " << c.playing;
        EXPECT_EQ(pixel(x + 3, y + 3), c.want);
        if (c.hit_age > 11) {
            EXPECT_EQ(pixel(x + 4, y), c.pad / 8 == bank ? PAD : PANEL);  // one-pixel gap
        }
    }
}

// ---- effect panel ------------------------------------------------------------------

TEST_F(MainScreen, EffectPanelAndItsXYSquare) {
    frame();
    EXPECT_TRUE(drawn({"NO FX", 482, 86, 2, INK}));
    EXPECT_EQ(pixel(485, 107), PANEL);  // no square without an effect

    eng.fx = 1;
    const struct {
        float x, y;
        int held, px, py;
    } points[] = {
        {0.5f, 0.5f, 0, 499, 121},
        {0.99f, 0.0f, 0, 515, 138},  // 33.66 is cut to 33
        {0.0f, 1.0f, 1, 482, 104},
    };
    for (const auto& c : points) {
        eng.fx_x = c.x;
        eng.fx_y = c.y;
        fx_held = c.held;
        frame();
        int colour = c.held ? MINT : RED;
        EXPECT_EQ(pixel(c.px, c.py), colour) << c.x << ", " << c.y;
        EXPECT_EQ(pixel(c.px + 5, c.py + 5), colour);
        EXPECT_NE(pixel(c.px + 6, c.py), colour);
        EXPECT_NE(pixel(c.px - 1, c.py), colour);
    }
    EXPECT_TRUE(drawn({"DJ FILTER", 482, 86, 2, INK}));
    EXPECT_TRUE(drawn({(std::string("X ") + fx_knob(1, 0)).c_str(), 530, 110, 1, MUTED}));
    EXPECT_TRUE(drawn({(std::string("Y ") + fx_knob(1, 1)).c_str(), 530, 128, 1, MUTED}));
    EXPECT_EQ(pixel(515, 110), BG);
    EXPECT_EQ(pixel(501, 107), DIM);
    EXPECT_EQ(pixel(502, 143), DIM);
    EXPECT_EQ(pixel(485, 123), DIM);
    EXPECT_EQ(pixel(521, 124), DIM);
    EXPECT_EQ(pixel(522, 107), PANEL);
}

TEST_F(MainScreen, PanelValues) {
    const struct {
        void (*set)(void);
        Text want;
    } cases[] = {
        {[] {}, {"TEMPO", 482, 150, 1, MUTED}},
        {[] {}, {"92", 482, 166, 4, INK}},
        {[] { eng.ext_bpm = 120.6; }, {"TEMPO SYNC", 482, 150, 1, MINT}},
        {[] { eng.ext_bpm = 120.6; }, {"121", 482, 166, 4, INK}},
        {[] {}, {"50%", 566, 170, 2, INK}},
        {[] { eng.swing = 62; }, {"62%", 566, 170, 2, MINT}},
        {[] {}, {"1 BAR", 579, 212, 1, INK}},
        {[] { eng.work.len = 32; }, {"2 BARS", 573, 212, 1, INK}},
        {[] {}, {"OFF", 591, 230, 1, INK}},
        {[] { eng.metro = 1; }, {"ON", 597, 230, 1, MINT}},
        {[] {}, {"-", 603, 248, 1, INK}},
        {[] { proj_current = 4; }, {"5", 603, 248, 1, INK}},
        {[] {}, {"OFF", 591, 266, 1, INK}},
        {[] {
             eng.song_mode = 1;
             eng.song_pos = 11;
             eng.song_len = 12;
         },
         {"12/12", 579, 266, 1, MINT}},
    };
    for (const auto& c : cases) {
        engine_setup(nullptr);
        reset_ui_state();
        c.set();
        frame();
        EXPECT_TRUE(drawn(c.want));
    }
}

TEST_F(MainScreen, OutputMeterHoldsPeaksAndTurnsRedAboveFullScale) {
    const struct {
        float peak, shown_before, shown_after;
        int width, colour;
    } cases[] = {
        {0.6f, 0.0f, 0.6f, 51, MINT},
        {1.0f, 0.0f, 1.0f, 85, MINT},      // full scale is still in range
        {1.1f, 0.0f, 1.1f, 93, RED},
        {1.5f, 0.0f, 1.5f, 102, RED},      // past 1.2 the bar is full
        {0.0f, 1.0f, 0.9f, 76, MINT},      // falls by 0.9 a frame
        {0.2f, 1.0f, 0.9f, 76, MINT},      // a lower peak does not pull it down
        {0.0f, 2.0f, 1.8f, 102, RED},
    };
    for (const auto& c : cases) {
        eng.peak = c.peak;
        shown = c.shown_before;
        frame();
        EXPECT_EQ(eng.peak, 0.0f);  // read and cleared
        EXPECT_FLOAT_EQ(shown, c.shown_after);
        EXPECT_EQ(pixel(506, 305), c.colour) << c.peak << " after " << c.shown_before;
        EXPECT_EQ(pixel(506 + c.width - 1, 305), c.colour);
        if (c.width < 102 && 506 + c.width != 591) {
            EXPECT_EQ(pixel(506 + c.width, 305), BG) << c.peak;
        }
    }
}

// ---- track area --------------------------------------------------------------------

TEST_F(MainScreen, PadTrackShowsItsBarBeatsAndPlayhead) {
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);  // no demo beat
    selected = 2;
    name_pad(2, "CLAP");
    eng.work.len = 32;
    eng.work.grid[2][16] = 1;  // bar 1, cell 0
    eng.work.grid[2][21] = 1;  // bar 1, cell 5
    eng.work.grid[2][6] = 1;   // bar 0, cell 6
    const struct {
        int playing, step;
        const char* title;
        int marks[3];
        int cells[7];  // cells 0..6
    } cases[] = {
        {1, 21, "CLAP  BAR 2/2", {DIM, RED, BG}, {MINT, PANEL, PANEL, PANEL, DIM, MINT, PANEL}},
        {0, 21, "CLAP  BAR 1/2", {RED, DIM, BG}, {DIM, PANEL, PANEL, PANEL, DIM, PANEL, MINT}},
    };
    for (const auto& c : cases) {
        eng.playing = c.playing;
        eng.step = c.step;
        frame();
        EXPECT_TRUE(drawn({c.title, 20, 398, 1, MUTED}));
        EXPECT_TRUE(drawn({"BANK A - L1 FOR B", 525, 398, 1, MUTED}));
        for (int k = 0; k < 7; k++) EXPECT_EQ(pixel(cell_x(k) + 30, 435), c.cells[k]) << c.title << " cell " << k;
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(pixel(20 + 14 * j, 450), c.marks[j]) << c.title << " bar " << j;
            EXPECT_EQ(pixel(29 + 14 * j, 453), c.marks[j]);
        }
        EXPECT_TRUE(drawn({"1", cell_x(0) + 4, 415, 1, c.cells[0] == MINT ? BG : MUTED}));
        EXPECT_TRUE(drawn({"2", cell_x(4) + 4, 415, 1, MUTED}));
        EXPECT_TRUE(drawn({"4", cell_x(12) + 4, 415, 1, MUTED}));
        // Playhead: two red outlines around cell 5 while playing.
        int x = cell_x(5);
        int ring = c.playing ? RED : BG;
        EXPECT_EQ(pixel(x - 1, 410), ring);
        EXPECT_EQ(pixel(x + 38, 439), ring);
        EXPECT_EQ(pixel(x, 411), ring);
        EXPECT_EQ(pixel(x + 37, 438), ring);
        EXPECT_EQ(pixel(cell_x(4) - 1, 410), BG);
    }
    // Shorter than a bar: no bar marks at all.
    eng.work.len = 8;
    frame();
    EXPECT_EQ(pixel(20, 450), BG);
}

TEST_F(MainScreen, FmTrackTitles) {
    fm_sel = 1;
    const struct {
        int dest, mute;
        const char* title;
    } cases[] = {
        {-1, 0, "FM-1  BAR 1/1"},
        {-1, 1, "FM-1 (MUTED)  BAR 1/1"},
        {9, 0, "KEYS B2  BAR 1/1"},
        {3, 1, "KEYS A4 (MUTED)  BAR 1/1"},
        {7, 0, "KEYS A8  BAR 1/1"},
        {15, 0, "KEYS B8  BAR 1/1"},
    };
    for (const auto& c : cases) {
        eng.fm_dest = c.dest;
        eng.fm_mute = c.mute;
        frame();
        EXPECT_TRUE(drawn({c.title, 20, 398, 1, MINT}));
    }
}

TEST_F(MainScreen, FmTrackTiesCrossTheLoopEnd) {
    fm_sel = 1;
    const int tie = mix(PANEL, MINT, 0.35f);
    const struct {
        int loop_len, playing, step, start, len;
        int cells[16];
    } cases[] = {
        // One bar, a note of four steps on step 14: it runs on into steps 0 and 1.
        {16, 0, 0, 14, 4, {tie, tie, PANEL, PANEL, DIM, PANEL, PANEL, PANEL,
                           DIM, PANEL, PANEL, PANEL, DIM, PANEL, MINT, tie}},
        // Two bars, the note on step 30: bar 0 holds its tail, bar 1 its start.
        {32, 0, 0, 30, 4, {tie, tie, PANEL, PANEL, DIM, PANEL, PANEL, PANEL,
                           DIM, PANEL, PANEL, PANEL, DIM, PANEL, PANEL, PANEL}},
        {32, 1, 20, 30, 4, {DIM, PANEL, PANEL, PANEL, DIM, PANEL, PANEL, PANEL,
                            DIM, PANEL, PANEL, PANEL, DIM, PANEL, MINT, tie}},
    };
    for (const auto& c : cases) {
        engine_setup(nullptr);
        eng.work.len = c.loop_len;
        eng.playing = c.playing;
        eng.step = c.step;
        eng.work.fm_grid[c.start][0] = FmNote{60, 100, static_cast<uint8_t>(c.len)};
        frame();
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(pixel(cell_x(k) + 30, 435), c.cells[k]) << "loop " << c.loop_len << " cell " << k;
        int k = c.start % 16;
        EXPECT_EQ(static_cast<bool>(drawn({"C4", cell_x(k) + 4, 427, 1, BG})), c.cells[k] == MINT)
            << "loop " << c.loop_len;
        // Beat numbers sit on tie cells in MUTED: a tie is not a set step.
        EXPECT_TRUE(drawn({"1", cell_x(0) + 4, 415, 1, MUTED}));
    }
}

TEST_F(MainScreen, FmCellsNameTheFirstNoteOfTheirStep) {
    fm_sel = 1;
    const struct {
        FmNote entries[4];
        const char* name;
    } cases[] = {
        // The first entry has no length: it is not a note.
        {{{62, 100, 0}, {64, 100, 1}, {67, 100, 1}, {0, 0, 0}}, "E4"},
        {{{0, 0, 0}, {0, 0, 0}, {61, 90, 2}, {69, 90, 2}}, "C#4"},
        {{{71, 90, 1}, {60, 90, 1}, {0, 0, 0}, {0, 0, 0}}, "B4"},
        {{{1, 90, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "C#-1"},
        {{{127, 90, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "G9"},
    };
    for (const auto& c : cases) {
        std::memcpy(eng.work.fm_grid[4], c.entries, sizeof c.entries);
        frame();
        EXPECT_EQ(pixel(cell_x(4) + 30, 435), MINT) << c.name;
        EXPECT_TRUE(drawn({c.name, cell_x(4) + 4, 427, 1, BG}));
        EXPECT_TRUE(drawn({"2", cell_x(4) + 4, 415, 1, BG}));
    }
}

TEST_F(MainScreen, StepEditLabelsTheCurrentBanksHalf) {
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
    held[BTN_R2] = 1;
    bank = 1;
    eng.work.grid[0][8] = 1;
    frame();
    // Labels centred in their cells: left edge x + 1 + (37 - 6n) / 2.
    const struct {
        const char* label;
        int offset;
    } labels[] = {{"UP", 13}, {"RIGHT", 4}, {"X", 16}, {"A", 16}, {"LEFT", 7}, {"DOWN", 7}, {"Y", 16}, {"B", 16}};
    for (int k = 8; k < 16; k++) {
        EXPECT_EQ(pixel(cell_x(k), 411), INK) << "cell " << k;
        EXPECT_EQ(pixel(cell_x(k) + 37, 438), INK) << "cell " << k;
        const auto& l = labels[k - 8];
        EXPECT_TRUE(drawn({l.label, cell_x(k) + l.offset, 422, 1, k == 8 ? BG : INK}));
    }
    for (int k = 0; k < 8; k++) EXPECT_EQ(pixel(cell_x(k), 411), BG) << "cell " << k;
    EXPECT_FALSE(drawn({"UP", cell_x(0) + 13, 422, 1, INK}));
    EXPECT_FALSE(drawn({"3", cell_x(8) + 4, 415, 1, BG}));      // no beat numbers
    EXPECT_FALSE(drawn({"1", cell_x(0) + 4, 415, 1, MUTED}));
    EXPECT_TRUE(drawn({"STEP EDIT - L2 NEXT BAR", 324, 398, 1, INK}));
    EXPECT_FALSE(drawn({"BANK B - L1 FOR A", 525, 398, 1, MUTED}));

    // R1 with R2 is another command: no step edit.
    held[BTN_R1] = 1;
    frame();
    EXPECT_TRUE(drawn({"BANK B - L1 FOR A", 525, 398, 1, MUTED}));
    EXPECT_EQ(pixel(cell_x(8), 411), BG);
    EXPECT_TRUE(drawn({"3", cell_x(8) + 4, 415, 1, BG}));
}

TEST_F(MainScreen, StepEditShowsTheEditedBar) {
    std::memset(eng.work.grid, 0, sizeof eng.work.grid);
    held[BTN_R2] = 1;
    name_pad(0, "KICK");
    eng.work.grid[0][16 + 3] = 1;
    eng.playing = 1;
    eng.step = 2;  // bar 0 plays; step edit still shows the edited bar
    const struct {
        int loop_len, edit_bar, edit_bar_after;
        const char* title;
        int cell3;
    } cases[] = {
        {32, 1, 1, "KICK  BAR 2/2", MINT},
        {32, 2, 0, "KICK  BAR 1/2", PANEL},  // loop shortened below it
        {16, 1, 0, "KICK  BAR 1/1", PANEL},
    };
    for (const auto& c : cases) {
        eng.work.len = c.loop_len;
        edit_bar = c.edit_bar;
        frame();
        EXPECT_EQ(edit_bar, c.edit_bar_after);
        EXPECT_TRUE(drawn({c.title, 20, 398, 1, MUTED}));
        EXPECT_EQ(pixel(cell_x(3) + 30, 435), c.cell3) << c.title;
        EXPECT_EQ(pixel(20 + 14 * c.edit_bar_after, 450), RED);
    }
    // In the FM-1 view step edit hides the note names too.
    fm_sel = 1;
    eng.work.len = 16;
    eng.work.fm_grid[0][0] = FmNote{60, 100, 1};
    frame();
    EXPECT_EQ(pixel(cell_x(0) + 30, 435), MINT);
    EXPECT_FALSE(drawn({"C4", cell_x(0) + 4, 427, 1, BG}));
}

// ---- toast -------------------------------------------------------------------------

TEST_F(MainScreen, ToastBoxFitsItsTextAndCountsDown) {
    const std::string longest(47, 'W');  // the most a toast holds
    const struct {
        const char* text;
        int frames, frames_after, x, w;
    } cases[] = {
        {longest.c_str(), 90, 89, 27, 586},
        {"SAVED", 1, 0, 279, 82},
        {"SAVED", 0, 0, 279, 82},  // expired: not drawn
    };
    for (const auto& c : cases) {
        std::snprintf(toast, sizeof toast, "%s", c.text);
        toast_frames = c.frames;
        frame();
        EXPECT_EQ(toast_frames, c.frames_after);
        bool shown_now = c.frames > 0;
        EXPECT_EQ(pixel(c.x, 200) == INK, shown_now) << c.text;
        EXPECT_EQ(pixel(c.x + c.w - 1, 233) == INK, shown_now);
        EXPECT_NE(pixel(c.x - 1, 200), INK);
        EXPECT_NE(pixel(c.x + c.w, 233), INK);
        EXPECT_NE(pixel(c.x, 234), INK);
        EXPECT_EQ(static_cast<bool>(drawn({c.text, c.x + 12, 210, 2, BG})), shown_now);
    }
}

}  // namespace
