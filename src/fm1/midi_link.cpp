// midi_link.cpp — the FM-1's raw MIDI device: a reader thread that finds the card,
// reads and decodes the keys, and notices an unplug; and the sender the engine
// calls with its lock held.
//
// fm1_stop wakes the reader wherever it waits, through an eventfd in each of
// its waits, so a quit never waits for a look at the device or a search.
//
// fd_out is the hand-off between the two sides. The reader sets it when the device
// opens and, on an unplug, sets it to -1 before closing the descriptor 20 ms later,
// so a send that read the old value just before still writes to an open
// descriptor: a send is one write, microseconds long. A send also counts itself
// in `sending` from before its look at fd_out to after its write, and the
// close waits for that count to be 0 as well, so even a send held up longer
// than the grace (a stalled thread) never writes to a closed descriptor, or to
// another file that got its number.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "fm1/fm1.h"
#include "midi/card_list.h"
#include "midi/midi_decode.h"

namespace {

constexpr uint32_t SEARCH_EVERY_MS = 1500;
// The longest wait without a look at `running`: what a stop takes should the
// wake-up descriptor be missing.
constexpr int POLL_MS = 200;
// Outlasts any send that read fd_out just before it turned -1.
constexpr uint32_t CLOSE_GRACE_MS = 20;
constexpr int READ_MAX = 256;

int fd_in = -1;  // reader thread only
std::atomic<int> fd_out{-1};
std::atomic<int> sending{0};  // sends between their look at fd_out and the end of their write
std::atomic<int> running{0};
int wake = -1;  // the eventfd fm1_stop writes to; -1 if none could be made
Fm1Handler on_midi = nullptr;
SDL_Thread* thread = nullptr;
// Kept for the whole run: a message split across an unplug is simply finished
// or abandoned by the bytes that follow, as on a cable.
MidiDecoder decoder{};

// One search of the card list; the device stays closed when it fails.
void search(void) {
    int card = fm1_find_card(midi_cards_path());
    if (card < 0) return;
    // The handheld's own path fits in 64 characters; the folder is a setting, so
    // a path that does not fit is a failed search rather than a truncated one.
    char dev[256];
    int n = std::snprintf(dev, sizeof dev, "%s/midiC%dD0", midi_snd_dir(), card);
    if (n < 0 || n >= static_cast<int>(sizeof dev)) return;
    int fd = open(dev, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    fd_in = fd;
    fd_out.store(fd);
    std::fprintf(stderr, "fm1: MIDI on %s\n", dev);
}

// Sending stops before the line is written, so whoever reads the line finds the
// link down.
void drop_device(int say_unplugged) {
    fd_out.store(-1);
    if (say_unplugged) std::fprintf(stderr, "fm1: unplugged\n");
    SDL_Delay(CLOSE_GRACE_MS);
    while (sending.load(std::memory_order_acquire) != 0) SDL_Delay(1);
    close(fd_in);
    fd_in = -1;
}

void decode(const uint8_t* bytes, int n) {
    int msg[3];
    for (int i = 0; i < n; i++)
        if (midi_decode(&decoder, bytes[i], msg) && on_midi) on_midi(msg[0], msg[1], msg[2]);
}

enum class Wait { again, input, unplugged, lost };

// Waits for the device, or for a stop (which the loop then sees in `running`).
Wait wait_for_input(void) {
    pollfd p[2] = {{fd_in, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, 2, POLL_MS);
    if (r < 0) return errno == EINTR ? Wait::again : Wait::lost;
    if (r == 0 || !p[0].revents) return Wait::again;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::unplugged;
    return Wait::input;
}

// Sleeps `ms`, or less when fm1_stop comes first.
void nap(uint32_t ms) {
    pollfd p{wake, POLLIN, 0};
    (void)poll(&p, 1, static_cast<int>(ms < POLL_MS ? ms : POLL_MS));
}

// Reads what is there; 0 when the device is gone.
int read_input(void) {
    uint8_t buf[READ_MAX];
    ssize_t n = read(fd_in, buf, sizeof buf);
    if (n > 0) {
        decode(buf, static_cast<int>(n));
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
    return 0;  // end of file, or a read error: the cable is out
}

int reader(void*) {
    // The first search comes 1.5 s after start-up, like every later one.
    uint32_t searched = 0;
    while (running.load()) {
        if (fd_in < 0) {
            uint32_t now = SDL_GetTicks();
            if (now - searched < SEARCH_EVERY_MS) {
                nap(SEARCH_EVERY_MS - (now - searched));
                continue;
            }
            searched = now;
            search();
            continue;
        }
        Wait w = wait_for_input();
        if (w == Wait::unplugged) {
            drop_device(1);
        } else if (w == Wait::lost) {
            drop_device(0);
        } else if (w == Wait::input && !read_input()) {
            drop_device(1);
        }
    }
    if (fd_in >= 0) drop_device(0);
    return 0;
}

}  // namespace

void fm1_start(Fm1Handler handler) {
    on_midi = handler;
    running.store(1);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // SDL starts its millisecond clock on first use, without a lock: start it
    // here, before the reader thread and its caller can both be the first.
    SDL_GetTicks();
    thread = SDL_CreateThread(reader, "fm1", nullptr);
}

void fm1_stop(void) {
    running.store(0);
    if (wake >= 0) (void)eventfd_write(wake, 1);
    SDL_WaitThread(thread, nullptr);
    thread = nullptr;
    if (wake >= 0) close(wake);
    wake = -1;
}

int fm1_connected(void) { return fd_out.load() >= 0 ? 1 : 0; }

int fm1_send(const uint8_t* bytes, int count) {
    // Counted before the look at fd_out: an unplug that has set it to -1 then
    // either sees this send or this send sees the -1.
    sending.fetch_add(1);
    int fd = fd_out.load();
    if (fd < 0) {
        sending.fetch_sub(1, std::memory_order_release);
        return count;
    }
    // One try, never a wait: what the device cannot take now (EAGAIN, or a short
    // write) is left for the caller, which tries again later or lets it go.
    ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    int err = errno;
    sending.fetch_sub(1, std::memory_order_release);
    if (n >= 0) return static_cast<int>(n);
    if (err == EAGAIN || err == EINTR) return 0;
    // The device is gone. Only this descriptor is given up: should the reader have
    // moved on to a new one meanwhile, that one stays.
    int expected = fd;
    fd_out.compare_exchange_strong(expected, -1);
    return count;
}
