// devices.cpp — the MIDI controllers' shell (see devices.h): the search of the
// card list, the four slots, the reader thread's one wait over every open device
// and the wake-up eventfd, and the sender. Each slot's device is a port
// (midi/port.h), as the FM-1's is: the hand-off to the senders and the safe
// close are the port's.
#include "midi/devices.h"

#include <time.h>

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "midi/card_list.h"
#include "midi/port.h"

namespace {

constexpr uint32_t SEARCH_EVERY_MS = 1500;  // the FM-1's cadence
constexpr int NAME_MAX_LEN = 32;  // with its terminator
constexpr int PATH_MAX_LEN = 256;  // the handheld's own path fits in 64

// A slot's device, for the reader and the senders.
MidiPort ports[MIDI_DEVICES];
MidiPort* const port_list[MIDI_DEVICES] = {&ports[0], &ports[1], &ports[2], &ports[3]};

// The rest of a slot, as the reader thread keeps it.
struct Slot {
    int card = -1;
    char name[NAME_MAX_LEN] = "";
    MidiDecoder decoder{};
};

Slot slots[MIDI_DEVICES];  // reader thread only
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
        if (ports[s].fd >= 0 && slots[s].card == card) return s;
    return -1;
}

int free_slot(void) {
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (ports[s].fd < 0) return s;
    return -1;
}

// Opens the card's raw MIDI device into a free slot; a card without one (the
// handheld's own codec) or one that does not open now is looked at again at
// the next search.
void try_card(int card, const char* name) {
    int s = free_slot();
    if (s < 0 || slot_of_card(card) >= 0) return;
    char dev[PATH_MAX_LEN];
    if (!midi_port_open(&ports[s], card, dev, sizeof dev)) return;
    Slot& slot = slots[s];
    slot.card = card;
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    slot.decoder = MidiDecoder{};  // nothing of the last device's message carries over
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

void drop_device(int s, int say_unplugged) {
    char line[NAME_MAX_LEN + 32];
    std::snprintf(line, sizeof line, "midi: %s unplugged\n", slots[s].name);
    midi_port_close(&ports[s], say_unplugged ? line : nullptr);
    slots[s].card = -1;
}

void decode(int s, const uint8_t* bytes, int n) {
    // Stamped before the handler waits for the engine lock.
    midi_devices_decode(&slots[s].decoder, s, bytes, n, now_ms(), on_midi);
}

// Waits up to `ms` for any open device or a stop, and deals with what came.
void wait_and_read(int ms) {
    int gone = midi_ports_wait(port_list, MIDI_DEVICES, wake, ms, decode);
    if (gone <= 0) return;  // nothing, or a failed wait: the loop comes back
    for (int s = 0; s < MIDI_DEVICES; s++)
        if (gone & 1 << s) drop_device(s, 1);
}

int reader(void*) {
    // The first search comes 1.5 s after midi_devices_start, like every later one.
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
        if (ports[s].fd >= 0) drop_device(s, 0);
    return 0;
}

}  // namespace

void midi_devices_decode(MidiDecoder* dec, int slot, const uint8_t* bytes, int n, double t_ms,
                         MidiDeviceHandler handler) {
    for (int i = 0; i < n; i++) {
        uint8_t b = bytes[i];
        int msg[3];
        if (midi_beat_byte(b)) {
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
    wake = midi_wake_open();
    // SDL starts its millisecond clock on first use, without a lock: start it
    // here, before the reader thread and its caller can both be the first.
    SDL_GetTicks();
    thread = SDL_CreateThread(reader, "devices", nullptr);
}

void midi_devices_stop(void) {
    running.store(0);
    midi_wake(wake);
    SDL_WaitThread(thread, nullptr);
    thread = nullptr;
    midi_wake_close(wake);
    wake = -1;
    followed.store(-1);
}

int midi_devices_connected(int slot) {
    if (slot < 0 || slot >= MIDI_DEVICES) return 0;
    return midi_port_connected(&ports[slot]);
}

int midi_devices_send(int slot, const uint8_t* bytes, int count) {
    if (slot < 0 || slot >= MIDI_DEVICES || slot == followed.load()) return count;
    return midi_port_send(&ports[slot], bytes, count);
}

void midi_devices_follow(int slot) { followed.store(slot >= 0 && slot < MIDI_DEVICES ? slot : -1); }

int midi_devices_followed(void) { return followed.load(); }
