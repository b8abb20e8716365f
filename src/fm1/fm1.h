// fm1.h — the link to the FM-1, a USB synthesizer with keys: its raw MIDI device
// (a reader thread, and a sender that the engine calls with its lock held) and its
// audio (capture into the mix, takes onto pads).
//
// Rules: fm1_send never blocks, never allocates and never takes the engine lock,
// and gives how many bytes the device took (all when there is no device);
// fm1_pull runs on the audio thread inside the mixer and never allocates. The
// handler given to fm1_start runs on the reader thread and takes the engine lock
// itself, so fm1_stop must be called without the lock held. fm1_connected reads
// one atomic and may be called from any thread. The FM-1 is found in the sound
// card list (midi/card_list.h), as the other MIDI devices are.
#pragma once

#include <cstdint>

// A decoded channel message: status byte, first and second data byte (0 when the
// message has one).
typedef void (*Fm1Handler)(int status, int d1, int d2);

void fm1_start(Fm1Handler handler);
void fm1_stop(void);
int fm1_connected(void);
int fm1_send(const uint8_t* bytes, int count);

float fm1_pull(void);
int fm1_monitoring(void);
int fm1_monitor(int on);
void fm1_capture_lost(int device_id);
// A take: none, waiting for the loop's top, recording, finished (the main loop
// saves it), or failed (the FM-1's audio went away while it ran).
enum class Take : int { IDLE, WAITING, RECORDING, FINISHED, FAILED };
inline bool take_running(Take t) { return t == Take::WAITING || t == Take::RECORDING; }
Take fm1_rec_state(void);
float fm1_rec_seconds(void);  // length of the running take
float fm1_rec_level(void);    // its input level, 1.0 = full scale
// Takes: start one (a loop take of `frames` when above 0, waiting for the loop
// count to move on from `loop_count`; a free take otherwise), stop it (kept), or
// drop it. fm1_rec_start returns 0 when the FM-1's audio does not open.
int fm1_rec_start(int loop_count, double frames);
void fm1_rec_stop(void);
void fm1_rec_cancel(void);
// Writes the finished take as a 16-bit mono WAV; 0 when nothing was written.
int fm1_rec_save(const char* path);
