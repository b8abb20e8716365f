// x_close.cpp — x_close TITLE [SECONDS]: waits until a window titled TITLE is shown
// on the X display and has drawn something (any pixel that is not black, so its
// frame loop runs), then asks it to close the way a window manager does, with a
// WM_DELETE_WINDOW client message. No window manager runs under Xvfb, so this is
// the only way to press the window's close button.
// Exit status 0 when the request was sent, 1 when no such window drew in time or
// it does not accept the request.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The window may go away between our calls; its errors are not ours to report.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool titled(Display* dpy, Window w, const char* title) {
    char* name = nullptr;
    bool same = XFetchName(dpy, w, &name) && name && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    return same;
}

Window find(Display* dpy, Window under, const char* title) {
    if (titled(dpy, under, title)) return under;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, under, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) found = find(dpy, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

bool has_drawn(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    bool drawn = false;
    for (int y = 0; y < a.height && !drawn; y += 4)
        for (int x = 0; x < a.width && !drawn; x += 4) drawn = XGetPixel(img, x, y) != 0;
    XDestroyImage(img);
    return drawn;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x_close TITLE [SECONDS]\n");
        return 2;
    }
    const char* title = argv[1];
    double seconds = argc > 2 ? std::atof(argv[2]) : 20;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };

    // An X server that has just started, or reset after its last client left,
    // can refuse a connection for a moment.
    Display* dpy = XOpenDisplay(nullptr);
    while (!dpy && std::chrono::steady_clock::now() < deadline) {
        pause();
        dpy = XOpenDisplay(nullptr);
    }
    if (!dpy) {
        std::fprintf(stderr, "x_close: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);

    Window w = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        w = find(dpy, DefaultRootWindow(dpy), title);
        if (w && has_drawn(dpy, w)) break;
        w = 0;
        pause();
    }
    if (!w) {
        std::fprintf(stderr, "x_close: no window \"%s\" drew within %g s\n", title, seconds);
        XCloseDisplay(dpy);
        return 1;
    }

    // A window manager sends the request only to a window that lists it among its
    // protocols; any other window it kills.
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    Atom* listed = nullptr;
    int n = 0;
    bool accepts = false;
    if (XGetWMProtocols(dpy, w, &listed, &n)) {
        for (int i = 0; i < n; i++) accepts = accepts || listed[i] == del;
        XFree(listed);
    }
    if (!accepts) {
        std::fprintf(stderr, "x_close: \"%s\" does not accept WM_DELETE_WINDOW\n", title);
        XCloseDisplay(dpy);
        return 1;
    }

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(del);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
