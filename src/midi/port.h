// port.h — one raw MIDI device ("midiC<card>D0" in the folder of devices), as the
// FM-1's link and each of the controllers' slots keep it: opened by its card, read
// by one reader thread that waits on it and on a wake-up descriptor, written by
// senders on any thread without waiting, and closed by the reader only once no
// send is still writing to it.
//
// `out` is the hand-off between the two sides. The reader sets it when the device
// opens and, on an unplug, sets it to -1 before closing the descriptor 20 ms
// later, so a send that read the old value just before still writes to an open
// descriptor: a send is one write, microseconds long. A send also counts itself
// in `sending` from before its look at `out` to after its write, and the close
// waits for that count to be 0 as well, so even a send held up longer than the
// grace (a stalled thread) never writes to a closed descriptor, or to another
// file that got its number.
//
// Rules: midi_port_open, midi_ports_wait and midi_port_close are the reader
// thread's, one reader to a port. midi_port_send never blocks, never allocates
// and never takes a lock, so any thread may call it, the engine lock held or not;
// midi_port_connected reads one atomic. The wake-up descriptor is made and
// closed by whoever starts and stops the reader, and signalled from any thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

struct MidiPort {
    int fd = -1;  // the reader thread's
    std::atomic<int> out{-1};
    std::atomic<int> sending{0};  // sends between their look at `out` and the end of their write
};

// The longest wait without a look at the reader's stop flag: what a stop takes
// should the wake-up descriptor be missing.
constexpr int MIDI_POLL_MS = 200;

// Opens card `card`'s raw MIDI device into the closed port `p` and writes its path
// to `path` (at most `size` bytes). The folder is a setting, so a path that does
// not fit is a failed open rather than a truncated one; a card without a raw MIDI
// device, or one that does not open now, fails too. 1 when it opened.
int midi_port_open(MidiPort* p, int card, char* path, int size);
// Stops sends to the open port `p` at once, writes `line` to standard error
// (nullptr: nothing), and closes the device once no send is still writing to it.
// Sends stop before the line is written, so whoever reads the line finds the port
// closed.
void midi_port_close(MidiPort* p, const char* line);
// 1 while the port is open for sends.
inline int midi_port_connected(const MidiPort* p) { return p->out.load() >= 0 ? 1 : 0; }

// Writes `count` bytes to the port with one write and returns how many it took:
// 0 when it could take none now (full, or interrupted), `count` when the port is
// closed, or when the device is gone (the port then takes no more sends, as after
// an unplug, until the reader closes it or has opened a new device in it). What
// the device could not take is the caller's, to try again later or let go.
// Inline: the audio callback and the MIDI sender call it for every byte they
// send, mostly to no device at all.
inline int midi_port_send(MidiPort* p, const uint8_t* bytes, int count) {
    // Counted before the look at `out`: a close that has set it to -1 then
    // either sees this send or this send sees the -1.
    p->sending.fetch_add(1);
    int fd = p->out.load();
    if (fd < 0) {
        p->sending.fetch_sub(1, std::memory_order_release);
        return count;
    }
    // One try, never a wait.
    ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    int err = errno;
    p->sending.fetch_sub(1, std::memory_order_release);
    if (n >= 0) return static_cast<int>(n);
    if (err == EAGAIN || err == EINTR) return 0;
    // The device is gone. Only this descriptor is given up: should the reader
    // have opened a new one in the port meanwhile, that one stays.
    int expected = fd;
    p->out.compare_exchange_strong(expected, -1);
    return count;
}

// What a reader does with bytes read from ports[i].
typedef void (*MidiPortBytes)(int i, const uint8_t* bytes, int n);
constexpr int MIDI_WAIT_MAX = 8;

// Waits up to `ms` (at most MIDI_POLL_MS) for bytes on any open port among the
// `n` (at most MIDI_WAIT_MAX; nullptr for none) or for a signal on `wake`, and
// hands what each port has to `got`. Returns the ports whose device is gone (the cable is out) as bits,
// 1 << i, each read to its end first, so bytes sent just before the cable went
// still arrive: the reader closes them. 0 for none, or when the wait ran out, was
// woken or interrupted; -1 when the wait itself failed.
int midi_ports_wait(MidiPort* const ports[], int n, int wake, int ms, MidiPortBytes got);

// The wake-up descriptor of a reader: made before it starts, signalled by its
// stop so it wakes wherever it waits, closed after it has ended. -1 when none
// could be made: the reader then sees the stop at its next look.
int midi_wake_open(void);
void midi_wake(int wake);
void midi_wake_close(int wake);
