// window.cpp — how a frame reaches the window, and the frames' pace.
//
// The screen is drawn by SDL's software renderer into a canvas of our own (the
// drawing in draw.cpp is shaped for its fill, and the screen tests read the
// same renderer's pixels), and only a frame that changed goes to the window:
// - through the window's accelerated renderer (a GPU, with vsync) as one
//   texture: one upload and one copy, where that renderer would take each of a
//   frame's thousands of rectangles as a draw call of its own;
// - or, when there is none or it is a software rasteriser in disguise (Mesa's
//   llvmpipe on a machine without a GPU driver, which spends more on one
//   textured 640 x 480 copy than the whole frame's fill), copied into the
//   window's own surface, which SDL shows by the cheapest means the video
//   driver has (shared memory under X11).
#include <cstring>
#include <initializer_list>

#include "main/draw.h"
#include "main/ui.h"

namespace {

SDL_Surface* canvas = nullptr;
SDL_Renderer* window_ren = nullptr;  // the window's renderer, or none: its surface then
SDL_Texture* screen = nullptr;

// Frames are paced to the display's refresh rate by hand whenever presenting
// does not take that long by itself: a window surface never waits, SDL's dummy
// video reports vsync and does not wait either, and a frame with nothing new is
// not presented at all. Every frame-counted time (a toast, a pad's flash, the
// volume overlay) keeps its length only at the display's rate.
uint64_t frame_ticks = 0;  // one display frame, in performance-counter ticks
uint64_t next_frame = 0;   // when the next frame is due; 0 before the first

void set_frame_rate(void) {
    int hz = 60;  // when the display does not say
    SDL_DisplayMode mode;
    if (win && SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(win), &mode) == 0 && mode.refresh_rate > 0)
        hz = mode.refresh_rate;
    frame_ticks = SDL_GetPerformanceFrequency() / static_cast<uint64_t>(hz);
}

void make_screen_texture(void) {
    if (screen) SDL_DestroyTexture(screen);
    screen = window_ren ? SDL_CreateTexture(window_ren, canvas->format->format, SDL_TEXTUREACCESS_STREAMING,
                                            canvas->w, canvas->h)
                        : nullptr;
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

// A window surface of another size shows the canvas scaled, centred, with
// black bars; the same size, as it is.
void copy_to_surface(SDL_Surface* s) {
    if (s->w == canvas->w && s->h == canvas->h) {
        SDL_BlitSurface(canvas, nullptr, s, nullptr);
        return;
    }
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    int w = s->w, h = s->w * canvas->h / canvas->w;
    if (h > s->h) h = s->h, w = s->h * canvas->w / canvas->h;
    SDL_Rect to{(s->w - w) / 2, (s->h - h) / 2, w, h};
    SDL_BlitScaled(canvas, nullptr, s, &to);
}

}  // namespace

void window_open(void) {
    win = SDL_CreateWindow("Tumble Drum", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    canvas = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    if (canvas) ren = SDL_CreateSoftwareRenderer(canvas);
    if (win && ren) {
        window_ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        // SDL's software renderer on a window only adds a copy to what its
        // surface does.
        if (window_ren && (software(window_ren) || rasterised_on_cpu(window_ren))) {
            SDL_DestroyRenderer(window_ren);
            window_ren = nullptr;
        }
        if (window_ren) {
            SDL_RenderSetLogicalSize(window_ren, 640, 480);
            make_screen_texture();
        } else {
            // SDL would otherwise put the window's surface on a GL texture of
            // its own, the very rasteriser left out above.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
    }
    set_frame_rate();
}

void window_close(void) {
    if (screen) SDL_DestroyTexture(screen);
    if (window_ren) SDL_DestroyRenderer(window_ren);
    if (ren) SDL_DestroyRenderer(ren);
    if (canvas) SDL_FreeSurface(canvas);
    if (win) SDL_DestroyWindow(win);
    screen = nullptr;
    window_ren = ren = nullptr;
    canvas = nullptr;
    win = nullptr;
    next_frame = 0;
}

void window_event(const SDL_Event& e) {
    // A reset device has lost its textures; the canvas is ours and stays.
    if (e.type == SDL_RENDER_DEVICE_RESET && window_ren) make_screen_texture();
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
    if (!frame_end() || !canvas || !win) return 0;
    if (window_ren) {
        if (!screen || SDL_UpdateTexture(screen, nullptr, canvas->pixels, canvas->pitch) != 0 ||
            SDL_RenderCopy(window_ren, screen, nullptr, nullptr) != 0)
            return 0;
        SDL_RenderPresent(window_ren);
        return 1;
    }
    // Asked for every frame: a resized window gets a new surface.
    SDL_Surface* s = SDL_GetWindowSurface(win);
    if (!s) return 0;
    copy_to_surface(s);
    return SDL_UpdateWindowSurface(win) == 0;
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

void window_pace(void) {
    if (!frame_ticks) set_frame_rate();
    uint64_t now = SDL_GetPerformanceCounter();
    uint64_t until = frame_wait_until(now, frame_ticks, &next_frame);
    const uint64_t per_ms = SDL_GetPerformanceFrequency() / 1000;
    while (now < until) {
        SDL_Delay(static_cast<uint32_t>((until - now + per_ms - 1) / per_ms));
        now = SDL_GetPerformanceCounter();
    }
}
