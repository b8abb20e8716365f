// test_frames.cpp — the main loop's frames on the software canvas: a recorded
// frame draws the very pixels the screen draws at once, an unchanged frame is
// not drawn again, a changed one or one after the window lost its pixels is;
// and the pacing rule, on a clock of its own, against displays that wait and
// displays that do not.
#include <cstring>
#include <vector>

#include "ui_fixture.h"

namespace {

constexpr int MARK = rgb(1, 2, 3);  // a colour no screen uses

class Frames : public UiTest {
protected:
    // One frame as the main loop draws it; 1 when it reached the canvas.
    int recorded_frame(void) {
        frame_begin();
        frame();
        return frame_end();
    }
    void mark_canvas(void) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 1, 2, 3));
    }
    std::vector<Uint32> pixels(void) const {
        std::vector<Uint32> out(static_cast<size_t>(surface->w) * surface->h);
        for (int y = 0; y < surface->h; y++)
            std::memcpy(&out[static_cast<size_t>(y) * surface->w],
                        static_cast<const Uint8*>(surface->pixels) + y * surface->pitch, sizeof(Uint32) * surface->w);
        return out;
    }
};

// Screens with every kind of call: text, fills of many colours, outlines (the
// selected pad, the playhead), overlays over a covered main screen, a toast.
struct Screen {
    const char* name;
    void (*set)(void);
};

const Screen SCREENS[] = {
    {"stopped", [] {}},
    {"playing, a pad flashing",
     [] {
         eng.playing = 1;
         eng.step = 5;
         eng.hit_age[2] = 3;
         shown = 0.7f;
     }},
    {"help", [] { help_open = 2; }},
    {"volume", [] {
         volume = 14;
         vol_frames = 60;
     }},
    {"pad sheet edit", [] {
         browse_pad = 4;
         pad_tab = 1;
     }},
    {"song", [] { song_open = 1; }},
    {"FM-1 panel", [] { fm_open = 1; }},
    {"toast", [] { say("PATTERN B"); }},
};

TEST_F(Frames, ARecordedFrameDrawsWhatTheScreenDrawsAtOnce) {
    for (const Screen& s : SCREENS) {
        TearDown();  // each screen on a fresh canvas and state
        SetUp();
        s.set();
        // Drawing counts the toast down and lets the meter fall: both are put
        // back for the second drawing of the same screen.
        int toast_left = toast_frames;
        float meter = shown;
        frame();
        std::vector<Uint32> direct = pixels();
        toast_frames = toast_left;
        shown = meter;
        mark_canvas();
        EXPECT_EQ(recorded_frame(), 1) << s.name;
        EXPECT_TRUE(pixels() == direct) << s.name;
    }
}

// What happens to the screen between two frames, and whether the second one
// must reach the canvas.
struct Change {
    const char* name;
    void (*between)(void);
    int drawn;
};

const Change CHANGES[] = {
    {"nothing", [] {}, 0},
    {"a toast", [] { say("SAVED"); }, 1},
    {"a pad hit", [] { eng.hit_age[6] = 0; }, 1},
    {"the cursor moved to another pad", [] { selected = 3; }, 1},
    {"the playhead moved on", [] { eng.step++; }, 1},
    {"the tempo", [] { eng.bpm++; }, 1},
    {"the help opened", [] { help_open = 0; }, 1},
    {"the window was exposed", [] { frame_redraw(); }, 1},
    {"a state the screen does not show", [] { l1_used = 1; }, 0},
};

TEST_F(Frames, AnUnchangedFrameIsNotDrawnAgain) {
    for (const Change& c : CHANGES) {
        TearDown();
        SetUp();
        eng.playing = 1;
        eng.step = 3;
        ASSERT_EQ(recorded_frame(), 1) << "the first frame always draws";
        // Until the pad flashes of the start have faded, frames differ.
        for (int i = 0; i < 30 && recorded_frame(); i++) {
        }
        mark_canvas();
        ASSERT_EQ(recorded_frame(), 0) << "the same screen twice";
        ASSERT_EQ(pixel(300, 300), MARK) << "an unchanged frame touched the canvas";
        c.between();
        EXPECT_EQ(recorded_frame(), c.drawn) << c.name;
        EXPECT_EQ(pixel(300, 300) != MARK, c.drawn != 0) << c.name;
    }
}

TEST_F(Frames, AFrameTooBigToRecordIsDrawnAsItGoes) {
    // Far more rectangles than a frame's list holds: every text character is
    // a few, so a screen of them overflows it.
    std::vector<char> line(100, 'W');
    line.back() = '\0';
    auto crowded = [&line] {
        frame_begin();
        for (int y = 0; y < 400; y += 2) text(0, y, 1, INK, line.data());
        return frame_end();
    };
    mark_canvas();
    EXPECT_EQ(crowded(), 1);
    EXPECT_EQ(pixel(0, 0), INK);
    mark_canvas();
    EXPECT_EQ(crowded(), 1) << "an overflowing frame is never taken as unchanged";
    EXPECT_EQ(pixel(0, 0), INK);
    // And the next ordinary frame draws whole.
    mark_canvas();
    EXPECT_EQ(recorded_frame(), 1);
    EXPECT_NE(pixel(300, 300), MARK);
}

// ---- pacing -----------------------------------------------------------------------

// A display whose frame lasts `period` on a clock of 1e6 ticks a second, and
// whose vsync the present waits for or not; the loop believes the display's
// frame is `ticks` long. Each frame's own work takes `work`, and every sleep
// oversleeps by `oversleep`.
struct Display {
    const char* name;
    uint64_t ticks, period;
    int waits;
    uint64_t work, oversleep;
};

TEST(FramePacing, FramesKeepTheDisplaysRateAndNeverMissAVsync) {
    const Display cases[] = {
        {"no wait, 60 Hz", 16666, 16666, 0, 300, 0},
        {"no wait, sleeps oversleep", 16666, 16666, 0, 300, 900},
        {"no wait, heavy frames", 16666, 16666, 0, 11000, 500},
        {"vsync at 60 Hz", 16666, 16666, 1, 300, 0},
        {"vsync a little faster than said", 16666, 16600, 1, 300, 0},
        {"vsync a little slower than said", 16666, 16730, 1, 300, 0},
        {"vsync, heavy frames", 16666, 16666, 1, 11000, 500},
    };
    const int FRAMES = 600;
    for (const Display& d : cases) {
        uint64_t now = 1000, next = 0, last_vsync = 0;
        int missed = 0;  // vsyncs that went by between two presents
        for (int f = 0; f < FRAMES; f++) {
            now += d.work;
            if (d.waits) {
                uint64_t vsync = now / d.period + 1;  // the present returns at the next one
                if (f > 0 && vsync > last_vsync + 1) missed++;
                last_vsync = vsync;
                now = vsync * d.period;
            }
            uint64_t until = frame_wait_until(now, d.ticks, &next);
            ASSERT_GE(until, now);
            if (until > now) now = until + d.oversleep;
        }
        double rate = 1e6 * FRAMES / static_cast<double>(now - 1000);
        double display = 1e6 / static_cast<double>(d.waits ? d.period : d.ticks);
        // The display's rate, not faster (frame-counted times would shrink),
        // and where the display waits, a present at every vsync: a wait on top
        // of a vsync would miss the next.
        EXPECT_LE(rate, display * 1.01) << d.name;
        EXPECT_GE(rate, display * 0.97) << d.name;
        EXPECT_EQ(missed, 0) << d.name;
    }
}

}  // namespace
