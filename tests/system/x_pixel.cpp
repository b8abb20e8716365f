// x_pixel.cpp — x_pixel TITLE X Y: prints "R G B", the colour at (X, Y) inside the
// window titled TITLE on the X display, so a test can look at what the program
// shows without a screenshot tool. Exit status 1 when there is no such window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

Window find(Display* dpy, Window under, const char* title) {
    char* name = nullptr;
    bool same = XFetchName(dpy, under, &name) && name && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    if (same) return under;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, under, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) found = find(dpy, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

// The channel of a pixel value under a colour mask, scaled to 0..255.
int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) shift++;
    unsigned long max = mask >> shift;
    return static_cast<int>((pixel & mask) >> shift) * 255 / static_cast<int>(max);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: x_pixel TITLE X Y\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(ignore_errors);
    Window w = find(dpy, DefaultRootWindow(dpy), argv[1]);
    if (!w) return 1;
    XImage* img = XGetImage(dpy, w, std::atoi(argv[2]), std::atoi(argv[3]), 1, 1, AllPlanes, ZPixmap);
    if (!img) return 1;
    unsigned long p = XGetPixel(img, 0, 0);
    std::printf("%d %d %d\n", channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask));
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return 0;
}
