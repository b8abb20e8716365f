// virtual_fm1_device.h — a stand-in for the FM-1's raw MIDI device: a
// pseudo-terminal in raw mode behind a symlink named like the sound layer's
// device, and a card list that names the FM-1. The groovebox finds it when its
// TUMBLE_ASOUND_CARDS and TUMBLE_SND_DIR point at vfm1_cards_file and
// vfm1_snd_dir.
//
// Layout under the folder given to vfm1_plug: "cards" (the card list) and
// "snd/midiC<card>D0" (the symlink to /dev/pts/N).
//
// Closing the master side is pulling the cable: the groovebox's descriptor then
// reports a hang-up. Every descriptor here is close-on-exec, so a child process
// never holds the master open and the hang-up always comes.
#pragma once

#include <cstdint>

struct VirtualFm1 {
    int master = -1;     // our end of the cable; -1 while unplugged
    int slave = -1;      // held open so the raw mode set on it stays while nobody else has it
    int card = 1;
    char dir[400] = "";
    char pts[64] = "";   // /dev/pts/N
};

// A pseudo-terminal as a raw MIDI cable, for any stand-in device: the master
// (close-on-exec), the slave held open in raw mode (without it the line
// discipline eats or rewrites bytes such as 0x04, 0x13 and 0x0D, and echoes the
// keys back), and the slave's path in `pts`. 1 on success; on failure both
// descriptors are -1 and nothing is left open.
int raw_pty_open(int* master, int* slave, char* pts, int size);

// The list file and device folder for the groovebox's environment.
void vfm1_cards_file(const VirtualFm1* v, char* out, int size);
void vfm1_snd_dir(const VirtualFm1* v, char* out, int size);

// Plugs the FM-1 in as card `card` under `dir` (which must exist): a new pty, the
// symlink to it, and a card list with the FM-1 after a built-in codec. 1 on
// success; on failure nothing is left plugged.
int vfm1_plug(VirtualFm1* v, const char* dir, int card);
// Pulls the cable: the card leaves the list, the symlink goes, the pty closes.
void vfm1_unplug(VirtualFm1* v);
// Sends bytes as the FM-1's keyboard would; the count written, -1 on error.
int vfm1_play(VirtualFm1* v, const uint8_t* bytes, int n);
// What the groovebox has sent so far, up to n bytes, without waiting: the count
// read, 0 when nothing is waiting, -1 when unplugged or on error.
int vfm1_take(VirtualFm1* v, uint8_t* bytes, int n);
