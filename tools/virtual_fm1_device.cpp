// virtual_fm1_device.cpp — the stand-in FM-1 on a pseudo-terminal (see the header).
#include "virtual_fm1_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the handheld lists: its codec first, then the FM-1 as a USB card. Each card
// has a numbered line and an indented description line that never counts.
const char* const CODEC_LINES =
    " 0 [rk817          ]: rk817 - rk817-codec\n"
    "                      rockchip,rk817-codec\n";

void write_cards(const VirtualFm1* v, int with_fm1) {
    char path[512];
    vfm1_cards_file(v, path, sizeof path);
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    std::fputs(CODEC_LINES, f);
    if (with_fm1) {
        std::fprintf(f, "%2d [FM1            ]: USB-Audio - FM-1\n", v->card);
        std::fprintf(f, "                      FM-1 at usb-xhci-hcd.0-1, full speed\n");
    }
    std::fclose(f);
}

void device_link(const VirtualFm1* v, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s/snd/midiC%dD0", v->dir, v->card);
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

int raw_pty_open(int* master, int* slave, char* pts, int size) {
    *slave = -1;
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0) return 0;
    const char* name = grantpt(*master) == 0 && unlockpt(*master) == 0 ? ptsname(*master) : nullptr;
    if (name) {
        std::snprintf(pts, static_cast<size_t>(size), "%s", name);
        *slave = open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    termios t;
    if (*slave < 0 || tcgetattr(*slave, &t) != 0) {
        close_fd(master);
        close_fd(slave);
        return 0;
    }
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
    return 1;
}

void vfm1_cards_file(const VirtualFm1* v, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s/cards", v->dir);
}

void vfm1_snd_dir(const VirtualFm1* v, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s/snd", v->dir);
}

int vfm1_plug(VirtualFm1* v, const char* dir, int card) {
    char folder[sizeof v->dir];
    std::snprintf(folder, sizeof folder, "%s", dir);  // dir may be v->dir itself
    vfm1_unplug(v);
    std::snprintf(v->dir, sizeof v->dir, "%s", folder);
    v->card = card;
    char path[512];
    vfm1_snd_dir(v, path, sizeof path);
    mkdir(path, 0755);

    if (!raw_pty_open(&v->master, &v->slave, v->pts, sizeof v->pts)) {
        v->pts[0] = '\0';
        return 0;
    }
    // Reads of what the groovebox sent never wait.
    fcntl(v->master, F_SETFL, fcntl(v->master, F_GETFL) | O_NONBLOCK);

    device_link(v, path, sizeof path);
    unlink(path);
    if (symlink(v->pts, path) != 0) {
        vfm1_unplug(v);
        return 0;
    }
    write_cards(v, 1);
    return 1;
}

void vfm1_unplug(VirtualFm1* v) {
    if (v->master < 0 && v->slave < 0) return;
    // The list and the device go first, as when the sound layer drops a card, so a
    // search that runs meanwhile finds nothing to open.
    write_cards(v, 0);
    char path[512];
    device_link(v, path, sizeof path);
    unlink(path);
    close_fd(&v->master);
    close_fd(&v->slave);
    v->pts[0] = '\0';
}

int vfm1_play(VirtualFm1* v, const uint8_t* bytes, int n) {
    if (v->master < 0) return -1;
    ssize_t w = write(v->master, bytes, static_cast<size_t>(n));
    return w < 0 ? (errno == EAGAIN ? 0 : -1) : static_cast<int>(w);
}

int vfm1_take(VirtualFm1* v, uint8_t* bytes, int n) {
    if (v->master < 0) return -1;
    ssize_t r = read(v->master, bytes, static_cast<size_t>(n));
    if (r >= 0) return static_cast<int>(r);
    return errno == EAGAIN ? 0 : -1;
}
