// virtual_fm1_audio.h — the FM-1's audio half as a stand-in, on the private
// PulseAudio server of with_pulse.sh started with the sink "fm1=FM-1". That null
// sink is the FM-1's USB output (SDL lists it as "FM-1"), and its monitor is the
// FM-1's capture device (listed as "Monitor of FM-1" once the test process has
// SDL_AUDIO_INCLUDE_MONITORS=1): whatever is played into the sink is what the
// groovebox captures from the FM-1. Unloading the sink's module is pulling the
// FM-1's cable: SDL reports every open device on it as removed.
//
// Child processes are stopped by their recorded pid, never by name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* FM1_SINK = "fm1";

// Plays mono float frames (-1..1) into a sink as 16-bit stereo, through pacat.
class SinkPlayer {
public:
    SinkPlayer() = default;
    ~SinkPlayer() { stop(); }
    SinkPlayer(const SinkPlayer&) = delete;
    SinkPlayer& operator=(const SinkPlayer&) = delete;

    // Starts playing; 0 when pacat did not start.
    int play(const std::vector<float>& mono, const char* sink = FM1_SINK);
    // Whether pacat still plays: it ends at the end of the sound, or early when
    // it cannot reach the server.
    int playing(void);
    void stop(void);

private:
    pid_t pid_ = -1;
    std::string file_;
};

// Pulls the cable: unloads the module of the named sink. 1 when it was there.
int unplug_sink(const char* sink = FM1_SINK);
// Playback streams of this process on the named sink. (When a sink goes away
// the server moves other programs' streams, such as with_pulse.sh's keep-alive,
// to a sink that is left, so only our own count.)
int streams_on(const char* sink);
// `frames` stereo 16-bit frames of what the named sink is playing now, read from
// its monitor with parec (whose first bytes take up to 2 s to come); fewer when
// the recording stalls.
std::vector<int16_t> record_sink(const char* sink, int frames);
// Runs a shell command and returns its standard output.
std::string run_output(const char* cmd);
