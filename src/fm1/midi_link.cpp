// midi_link.cpp — the FM-1's raw MIDI device: a reader thread that finds the card,
// reads and decodes the keys, and notices an unplug; and the sender the engine
// calls with its lock held. The device itself, its safe close and the sender's
// one write are the port's (midi/port.h), as for every other MIDI device.
//
// fm1_stop wakes the reader wherever it waits, through an eventfd in each of
// its waits, so a quit never waits for a look at the device or a search.
#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "fm1/fm1.h"
#include "midi/card_list.h"
#include "midi/midi_decode.h"
#include "midi/port.h"

namespace {

constexpr uint32_t SEARCH_EVERY_MS = 1500;

MidiPort port;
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
    // The handheld's own path fits in 64 characters.
    char dev[256];
    if (!midi_port_open(&port, card, dev, sizeof dev)) return;
    std::fprintf(stderr, "fm1: MIDI on %s\n", dev);
}

void decode(int, const uint8_t* bytes, int n) {
    int msg[3];
    for (int i = 0; i < n; i++)
        if (midi_decode(&decoder, bytes[i], msg) && on_midi) on_midi(msg[0], msg[1], msg[2]);
}

int reader(void*) {
    // The first search comes once SDL's clock reads 1.5 s, which in the program
    // starts with SDL itself: 1.5 s after start-up, like every later one.
    uint32_t searched = 0;
    MidiPort* const ports[1] = {&port};
    while (running.load()) {
        if (port.fd < 0) {
            uint32_t now = SDL_GetTicks();
            if (now - searched < SEARCH_EVERY_MS) {
                // A nap until the next search, or less when fm1_stop comes first.
                midi_ports_wait(nullptr, 0, wake, static_cast<int>(SEARCH_EVERY_MS - (now - searched)), nullptr);
                continue;
            }
            searched = now;
            search();
            continue;
        }
        // Waits for the device, or for a stop (which the loop then sees in `running`).
        int gone = midi_ports_wait(ports, 1, wake, MIDI_POLL_MS, decode);
        if (gone < 0) {
            midi_port_close(&port, nullptr);
        } else if (gone) {
            midi_port_close(&port, "fm1: unplugged\n");
        }
    }
    if (port.fd >= 0) midi_port_close(&port, nullptr);
    return 0;
}

}  // namespace

void fm1_start(Fm1Handler handler) {
    on_midi = handler;
    running.store(1);
    wake = midi_wake_open();
    // SDL starts its millisecond clock on first use, without a lock: start it
    // here, before the reader thread and its caller can both be the first.
    SDL_GetTicks();
    thread = SDL_CreateThread(reader, "fm1", nullptr);
}

void fm1_stop(void) {
    running.store(0);
    midi_wake(wake);
    SDL_WaitThread(thread, nullptr);
    thread = nullptr;
    midi_wake_close(wake);
    wake = -1;
}

int fm1_connected(void) { return midi_port_connected(&port); }

int fm1_send(const uint8_t* bytes, int count) { return midi_port_send(&port, bytes, count); }
