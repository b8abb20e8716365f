// draw.cpp — the cost of drawing one whole frame with the software renderer (the
// handheld's fallback, and the slowest): the main screen while playing, alone and
// with each overlay on top; and of a frame as the main loop makes it, shown in
// the program's own window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "engine/internal.h"
#include "main/draw.h"
#include "main/overlay.h"
#include "main/ui.h"

namespace {

SDL_Surface* canvas = nullptr;

// The busiest main screen: playing, a pad flashing, every step of the selected
// track set, the meter moving, an effect with its XY square, a toast.
void busy_main(void) {
    engine_setup(nullptr);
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
    help_open = browse_pad = -1;
    fm_open = proj_open = song_open = vol_frames = 0;
}

void open_overlay(int which) {
    static char names[14][40];
    switch (which) {
    case 1:  // pad sheet, edit tab: the waveform of the longest kit sound
        browse_pad = 12;
        pad_tab = 1;
        break;
    case 2:  // pad sheet, a full sample list
        for (int i = 0; i < 14; i++) {
            std::snprintf(names[i], sizeof names[i], "SAMPLE NUMBER %02d WITH A LONG NAME.WAV", i);
            files[i] = names[i];
        }
        n_files = 14;
        browse_pad = 0;
        pad_tab = 0;
        break;
    case 3: fm_open = 1; break;
    case 4: proj_open = 1; break;
    case 5:
        song_open = 1;
        eng.song_len = 32;
        break;
    case 6: help_open = 6; break;  // the page with the most rows
    case 7:
        vol_frames = 90;
        volume = 20;
        break;
    default: break;
    }
}

}  // namespace

const char* const DRAW_NAMES[DRAW_FIGURES] = {
    "draw main playing", "draw with pad sheet edit", "draw with pad sheet list", "draw with FM-1 panel",
    "draw with projects", "draw with song", "draw with help", "draw with volume",
};

void bench_draw(benchmark::State& state, int overlay) {
    if (!canvas) canvas = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    if (!ren && canvas) ren = SDL_CreateSoftwareRenderer(canvas);
    if (!ren) {
        state.SkipWithError("no software renderer");
        return;
    }
    busy_main();
    open_overlay(overlay);
    for (auto _ : state) {
        say("NEXT: PATTERN B");
        vol_frames = overlay == 7 ? 90 : 0;
        draw_main();
        draw_overlays();
        draw_toast();
        SDL_RenderPresent(ren);
    }
    // One 60 Hz display frame: the time a frame may take.
    set_audio_seconds(state, 1.0 / 60);
}

void bench_frame_shown(benchmark::State& state, int changed) {
    SDL_Renderer* plain = ren;  // the draw figures' canvas, put back at the end
    ren = nullptr;
    frame_redraw();  // the first frame is drawn whole
    // The release figures ask their child processes for the dummy video
    // through this process's environment; the window here is on the X display
    // when there is one.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    std::string before = asked ? asked : "";
    setenv("SDL_VIDEODRIVER", std::getenv("DISPLAY") ? "x11" : "dummy", 1);
    int video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (asked)
        setenv("SDL_VIDEODRIVER", before.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
    if (video) window_open();
    if (!win || !ren) {
        state.SkipWithError(video ? "no window" : SDL_GetError());
        window_close();
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ren = plain;
        return;
    }
    busy_main();
    for (auto _ : state) {
        if (changed) frame_redraw();
        frame_begin();
        draw_main();
        draw_overlays();
        draw_toast();
        window_present();
    }
    state.counters["window_surface"] = window_shows_surface();
    window_close();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ren = plain;
    set_audio_seconds(state, 1.0 / 60);
}
