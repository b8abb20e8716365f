// window.cpp — how a frame reaches the window, and the frames' pace.
//
// Frames are drawn with the window's accelerated renderer (a GPU, with vsync)
// when there is one. An "accelerated" renderer that is a rasteriser on the CPU
// in disguise (Mesa's llvmpipe, on a machine without a GPU driver) is left out:
// it spends more on a frame's thousands of rectangles, a draw call each, than
// SDL's software renderer spends on the whole frame. The software renderer then
// draws straight into the window's surface, which SDL shows by the cheapest
// means the video driver has (shared memory under X11), and its pixels are the
// ones the screen tests read from their software canvas.
#include <cstring>
#include <initializer_list>

#include "main/draw.h"
#include "main/ui.h"

SDL_Window* win = nullptr;
SDL_Renderer* ren = nullptr;

namespace {

// Frames are paced to the display's refresh rate by hand whenever presenting
// does not take that long by itself: the software renderer never waits, SDL's
// dummy video reports vsync and does not wait either, and a frame with nothing
// new is not presented at all. Every frame-counted time (a toast, a pad's
// flash, the volume overlay) keeps its length only at the display's rate.
uint64_t frame_ticks = 0;  // one display frame, in performance-counter ticks
uint64_t next_frame = 0;   // when the next frame is due; 0 before the first

void set_frame_rate(void) {
    int hz = 60;  // when the display does not say
    SDL_DisplayMode mode;
    if (win && SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(win), &mode) == 0 && mode.refresh_rate > 0)
        hz = mode.refresh_rate;
    frame_ticks = SDL_GetPerformanceFrequency() / static_cast<uint64_t>(hz);
}

int software(SDL_Renderer* r) {
    SDL_RendererInfo info;
    return SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
}

// An OpenGL renderer whose GL is Mesa's CPU rasteriser.
int rasterised_on_cpu(SDL_Renderer* r) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return 0;
    // The renderer's context is current on this thread once it is made.
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
    const char* name = get_string ? reinterpret_cast<const char*>(get_string(GL_RENDERER_NAME)) : nullptr;
    if (!name) return 0;
    for (const char* cpu : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (std::strstr(name, cpu)) return 1;
    return 0;
}

}  // namespace

void window_open(void) {
    // A window's surface is shown by the video driver's own means. Without this
    // SDL may show it through a GL texture of its own, the very rasteriser left
    // out below; it counts only once the window has a surface, so it comes first.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    win = SDL_CreateWindow("Tumble Drum", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    if (win) {
        ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        // SDL's software renderer is made again below, to the window's surface
        // as set above (SDL_RENDER_DRIVER=software gives it here).
        if (ren && (software(ren) || rasterised_on_cpu(ren))) {
            SDL_DestroyRenderer(ren);
            ren = nullptr;
        }
        if (!ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
        if (ren) SDL_RenderSetLogicalSize(ren, 640, 480);
    }
    set_frame_rate();
}

int window_shows_surface(void) { return ren && software(ren); }

void window_close(void) {
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    ren = nullptr;
    win = nullptr;
    frame_ticks = next_frame = 0;
}

void window_event(const SDL_Event& e) {
    int lost = e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET;
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: case SDL_WINDOWEVENT_SIZE_CHANGED: case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SHOWN: case SDL_WINDOWEVENT_RESTORED: case SDL_WINDOWEVENT_MAXIMIZED:
            lost = 1;
            break;
        default: break;
        }
    }
    if (lost) frame_redraw();
}

int window_present(void) {
    if (!frame_end() || !ren) return 0;
    SDL_RenderPresent(ren);
    return 1;
}

// A frame that took most of a display frame by itself (its present waited for
// the display's vsync, or its work was that heavy) is not held back further:
// waiting on top of a vsync would miss the next one. A quarter of a frame's
// slack lets a vsync that comes a little early, or a display a little faster
// than it says, still count as having waited. Otherwise the frame waits for
// its place on the schedule, so frames keep the display's rate on average
// however long each sleep oversleeps.
uint64_t frame_wait_until(uint64_t now, uint64_t ticks, uint64_t* next) {
    if (*next == 0 || now + ticks / 4 >= *next) {
        *next = now + ticks;
        return now;
    }
    uint64_t until = *next;
    *next += ticks;
    return until;
}

static uint64_t pace_until = 0;

void window_pace_begin(void) {
    pace_until = frame_ticks ? frame_wait_until(SDL_GetPerformanceCounter(), frame_ticks, &next_frame) : 0;
}

int window_pace_event(SDL_Event* e) {
    if (!frame_ticks) return 0;  // (the tests' frames: their events come with the next)
    const uint64_t per_ms = SDL_GetPerformanceFrequency() / 1000;
    for (;;) {
        uint64_t now = SDL_GetPerformanceCounter();
        if (now >= pace_until) return SDL_PollEvent(e);
        if (SDL_WaitEventTimeout(e, static_cast<int>((pace_until - now + per_ms - 1) / per_ms))) return 1;
    }
}

void window_pace(void) {
    // Not opened: the tests and the soak drive the loop on time of their own.
    if (!frame_ticks) return;
    uint64_t now = SDL_GetPerformanceCounter();
    uint64_t until = frame_wait_until(now, frame_ticks, &next_frame);
    const uint64_t per_ms = SDL_GetPerformanceFrequency() / 1000;
    while (now < until) {
        SDL_Delay(static_cast<uint32_t>((until - now + per_ms - 1) / per_ms));
        now = SDL_GetPerformanceCounter();
    }
}
