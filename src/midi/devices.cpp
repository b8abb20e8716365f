// devices.cpp — the MIDI controllers' shell (see devices.h): the search of the
// card list, the four slots, the reader thread's one poll over every open device
// and the wake-up eventfd, and the sender.
//
// fd_out[slot] is the hand-off between the reader and the senders, as in the
// FM-1's link: the reader sets it when a device opens and, on an unplug, sets
// it to -1 before closing the descriptor 20 ms later, so a send that read the
// old value just before still writes to an open descriptor.
#include "midi/devices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "midi/card_list.h"

namespace {

constexpr uint32_t SEARCH_EVERY_MS = 1500;  // the FM-1's cadence
// The longest wait without a look at `running`, should the wake-up descriptor
// be missing.
constexpr int POLL_MS = 200;
// Outlasts any send that read fd_out just before it turned -1.
constexpr uint32_t CLOSE_GRACE_MS = 20;
constexpr int READ_MAX = 256;
constexpr int NAME_MAX_LEN = 32;  // with its terminator
constexpr int PATH_MAX_LEN = 256;  // the handheld's own path fits in 64

constexpr int CLOCK = 0xF8;
constexpr int START = 0xFA;
constexpr int CONTINUE = 0xFB;
constexpr int STOP = 0xFC;

// A slot as the reader thread keeps it.
struct Slot {
    int fd = -1;
    int card = -1;
    char name[NAME_MAX_LEN] = "";
    MidiDecoder decoder{};
};

Slot slots[MIDI_DEVICES];  // reader thread only
std::atomic<int> fd_out[MIDI_DEVICES] = {{-1}, {-1}, {-1}, {-1}};
// Sends between their look at a slot's fd_out and the end of their write: the
// close waits for none, as the FM-1 link's does, so a send held up past the
// grace never writes to a closed descriptor or to a file that got its number.
std::atomic<int> sending[MIDI_DEVICES] = {{0}, {0}, {0}, {0}};
std::atomic<int> followed{-1};
std::atomic<int> running{0};
int wake = -1;  // the eventfd midi_devices_stop writes to; -1 if none could be made
MidiDeviceHandler on_midi = nullptr;
SDL_Thread* thread = nullptr;

double now_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + ts.tv_nsec / 1e6;
}

int slot_of_card(int card) {
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (slots[s].fd >= 0 && slots[s].card == card) return s;
    return -1;
}

int free_slot(void) {
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (slots[s].fd < 0) return s;
    return -1;
}

// Opens the card's raw MIDI device into a free slot; a card without one (the
// handheld's own codec) or one that does not open now is looked at again at
// the next search.
void try_card(int card, const char* name) {
    int s = free_slot();
    if (s < 0 || slot_of_card(card) >= 0) return;
    char dev[PATH_MAX_LEN];
    int n = std::snprintf(dev, sizeof dev, "%s/midiC%dD0", midi_snd_dir(), card);
    if (n < 0 || n >= static_cast<int>(sizeof dev)) return;
    int fd = open(dev, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    Slot& slot = slots[s];
    slot.fd = fd;
    slot.card = card;
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    slot.decoder = MidiDecoder{};  // nothing of the last device's message carries over
    fd_out[s].store(fd);
    std::fprintf(stderr, "midi: %s on %s\n", slot.name, dev);
}

// One search of the card list: every card's first line but the FM-1's.
void search(void) {
    if (free_slot() < 0) return;
    FILE* f = std::fopen(midi_cards_path(), "r");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        int card = -1;
        if (!card_first_line(line, &card) || card < 0) continue;
        int fm1 = -1;
        if (fm1_card_line(line, &fm1)) continue;
        char name[NAME_MAX_LEN];
        if (!card_name(line, name, sizeof name)) std::snprintf(name, sizeof name, "card %d", card);
        try_card(card, name);
    }
    std::fclose(f);
}

// Sending to the slot stops before the line is written, so whoever reads the
// line finds the slot empty.
void drop_device(int s, int say_unplugged) {
    Slot& slot = slots[s];
    fd_out[s].store(-1);
    if (say_unplugged) std::fprintf(stderr, "midi: %s unplugged\n", slot.name);
    SDL_Delay(CLOSE_GRACE_MS);
    while (sending[s].load(std::memory_order_acquire) != 0) SDL_Delay(1);
    close(slot.fd);
    slot.fd = -1;
    slot.card = -1;
}

// Reads what is there; 0 when the device is gone.
int read_input(int s) {
    uint8_t buf[READ_MAX];
    ssize_t n = read(slots[s].fd, buf, sizeof buf);
    if (n > 0) {
        // Stamped before the handler waits for the engine lock.
        midi_devices_decode(&slots[s].decoder, s, buf, static_cast<int>(n), now_ms(), on_midi);
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
    return 0;  // end of file, or a read error: the cable is out
}

// Waits up to `ms` for any open device or a stop, and deals with what came.
void wait_and_read(int ms) {
    pollfd p[MIDI_DEVICES + 1];
    int slot_at[MIDI_DEVICES + 1];
    int n = 0;
    for (int s = 0; s < MIDI_DEVICES; s++) {
        if (slots[s].fd < 0) continue;
        p[n] = {slots[s].fd, POLLIN, 0};
        slot_at[n++] = s;
    }
    p[n] = {wake, POLLIN, 0};
    int r = poll(p, static_cast<nfds_t>(n + 1), ms < POLL_MS ? ms : POLL_MS);
    if (r <= 0) return;  // nothing, or a signal: the loop comes back
    for (int i = 0; i < n; i++) {
        short ev = p[i].revents;
        if (!ev) continue;
        int s = slot_at[i];
        // Bytes sent just before the cable went are still read.
        int alive = ev & POLLIN ? read_input(s) : 1;
        if (!alive || ev & (POLLERR | POLLHUP | POLLNVAL)) drop_device(s, 1);
    }
}

int reader(void*) {
    // The first search comes 1.5 s after start-up, like every later one.
    uint32_t searched = SDL_GetTicks();
    while (running.load()) {
        uint32_t now = SDL_GetTicks();
        if (now - searched >= SEARCH_EVERY_MS) {
            searched = now;
            search();
            continue;
        }
        wait_and_read(static_cast<int>(SEARCH_EVERY_MS - (now - searched)));
    }
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (slots[s].fd >= 0) drop_device(s, 0);
    return 0;
}

}  // namespace

void midi_devices_decode(MidiDecoder* dec, int slot, const uint8_t* bytes, int n, double t_ms,
                         MidiDeviceHandler handler) {
    for (int i = 0; i < n; i++) {
        uint8_t b = bytes[i];
        int msg[3];
        if (b == CLOCK || b == START || b == CONTINUE || b == STOP) {
            if (handler) handler(slot, b, 0, 0, t_ms);
        } else if (midi_decode(dec, b, msg) && handler) {
            handler(slot, msg[0], msg[1], msg[2], t_ms);
        }
    }
}

void midi_devices_start(MidiDeviceHandler handler) {
    on_midi = handler;
    followed.store(-1);
    running.store(1);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // SDL starts its millisecond clock on first use, without a lock: start it
    // here, before the reader thread and its caller can both be the first.
    SDL_GetTicks();
    thread = SDL_CreateThread(reader, "devices", nullptr);
}

void midi_devices_stop(void) {
    running.store(0);
    if (wake >= 0) (void)eventfd_write(wake, 1);
    SDL_WaitThread(thread, nullptr);
    thread = nullptr;
    if (wake >= 0) close(wake);
    wake = -1;
    followed.store(-1);
}

int midi_devices_connected(int slot) {
    if (slot < 0 || slot >= MIDI_DEVICES) return 0;
    return fd_out[slot].load() >= 0 ? 1 : 0;
}

int midi_devices_send(int slot, const uint8_t* bytes, int count) {
    if (slot < 0 || slot >= MIDI_DEVICES || slot == followed.load()) return count;
    sending[slot].fetch_add(1);  // before the look at fd_out, as in fm1_send
    int fd = fd_out[slot].load();
    if (fd < 0) {
        sending[slot].fetch_sub(1, std::memory_order_release);
        return count;
    }
    // One try, never a wait: what the device cannot take now is left for the
    // caller, which tries again later or lets it go.
    ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    int err = errno;
    sending[slot].fetch_sub(1, std::memory_order_release);
    if (n >= 0) return static_cast<int>(n);
    if (err == EAGAIN || err == EINTR) return 0;
    // The device is gone. Only this descriptor is given up: should the reader
    // have put a new device in the slot meanwhile, that one stays.
    int expected = fd;
    fd_out[slot].compare_exchange_strong(expected, -1);
    return count;
}

void midi_devices_follow(int slot) { followed.store(slot >= 0 && slot < MIDI_DEVICES ? slot : -1); }

int midi_devices_followed(void) { return followed.load(); }
