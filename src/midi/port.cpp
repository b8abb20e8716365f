// port.cpp — one raw MIDI device: its open, its reader's wait and its safe
// close (see port.h; the sender is inline there).
#include "midi/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "midi/card_list.h"

namespace {

// Outlasts any send that read `out` just before it turned -1.
constexpr int CLOSE_GRACE_MS = 20;
constexpr int READ_MAX = 256;

void sleep_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Reads what is there; 0 when the device is gone.
int read_input(MidiPort* p, int i, MidiPortBytes got) {
    uint8_t buf[READ_MAX];
    ssize_t n = read(p->fd, buf, sizeof buf);
    if (n > 0) {
        if (got) got(i, buf, static_cast<int>(n));
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
    return 0;  // end of file, or a read error: the cable is out
}

}  // namespace

int midi_port_open(MidiPort* p, int card, char* path, int size) {
    int n = std::snprintf(path, static_cast<size_t>(size), "%s/midiC%dD0", midi_snd_dir(), card);
    if (n < 0 || n >= size) return 0;
    // Not handed on to a program this one starts, which would hold the device
    // open after an unplug here.
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    p->fd = fd;
    p->out.store(fd);
    return 1;
}

void midi_port_close(MidiPort* p, const char* line) {
    p->out.store(-1);
    if (line) std::fputs(line, stderr);
    sleep_ms(CLOSE_GRACE_MS);
    while (p->sending.load(std::memory_order_acquire) != 0) sleep_ms(1);
    close(p->fd);
    p->fd = -1;
}

int midi_ports_wait(MidiPort* const ports[], int n, int wake, int ms, MidiPortBytes got) {
    pollfd p[MIDI_WAIT_MAX + 1];
    int port_at[MIDI_WAIT_MAX + 1];
    int k = 0;
    for (int i = 0; i < n && i < MIDI_WAIT_MAX; i++) {
        if (ports[i]->fd < 0) continue;
        p[k] = {ports[i]->fd, POLLIN, 0};
        port_at[k++] = i;
    }
    p[k] = {wake, POLLIN, 0};  // a -1 is left out by poll
    int r = poll(p, static_cast<nfds_t>(k + 1), ms < 0 ? 0 : ms < MIDI_POLL_MS ? ms : MIDI_POLL_MS);
    if (r < 0) return errno == EINTR ? 0 : -1;
    int gone = 0;
    for (int j = 0; r > 0 && j < k; j++) {
        short ev = p[j].revents;
        if (!ev) continue;
        int i = port_at[j];
        int alive = ev & POLLIN ? read_input(ports[i], i, got) : 1;
        if (!alive || ev & (POLLERR | POLLHUP | POLLNVAL)) gone |= 1 << i;
    }
    return gone;
}

int midi_wake_open(void) { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void midi_wake(int wake) {
    if (wake >= 0) (void)eventfd_write(wake, 1);
}

void midi_wake_close(int wake) {
    if (wake >= 0) close(wake);
}
