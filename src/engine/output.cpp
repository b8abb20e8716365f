// output.cpp — choosing and swapping the audio output device: bluetooth through
// the bluealsa plug-in, the default device, the handheld's codec ("rk817"), any
// other non-USB device; or the FM-1 when all sound is routed to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/internal.h"

SDL_AudioDeviceID dev = 0;
int dev_is_fm1 = 0;
int dev_is_bt = 0;

namespace {

SDL_AudioDeviceID open_named(const char* name) {
    SDL_AudioSpec want{};
    want.freq = RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(engine_buffer_frames());
    want.callback = callback;
    want.userdata = nullptr;
    // No format change allowed: SDL converts, and the callback always sees this layout.
    return SDL_OpenAudioDevice(name, 0, &want, nullptr, 0);
}

SDL_AudioDeviceID try_logged(const char* name) {
    SDL_AudioDeviceID id = open_named(name);
    std::fprintf(stderr, "audio: %s: %s\n", name, id ? "ok" : SDL_GetError());
    return id;
}

int has(const char* name, const char* part) { return std::strstr(name, part) != nullptr; }

// Walks the playback devices, skipping the FM-1 and USB devices (the FM-1 is
// only ever opened on purpose) and, when `need` is given, names without it.
SDL_AudioDeviceID walk(int count, const char* need) {
    for (int i = 0; i < count; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name || has(name, "FM-1") || has(name, "USB")) continue;
        if (need && !has(name, need)) continue;
        if (SDL_AudioDeviceID id = try_logged(name)) return id;
    }
    return 0;
}

// Whether the bluetooth attempt's device really is bluetooth. AUDIODEV names an
// ALSA device only under SDL's alsa driver, and there "bluealsa" is the plug-in's
// device, which opens only while a bluetooth speaker or headset is connected.
// Other drivers ignore the variable and open their own default device (dummy,
// disk, pulseaudio, pipewire), or take it as something else (dsp: a file name).
int reaches_bluealsa(void) {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && std::strcmp(driver, "alsa") == 0;
}

}  // namespace

int open_out(int fm1) {
    int count = SDL_GetNumAudioDevices(0);
    if (fm1) {
        dev_is_bt = 0;
        for (int i = 0; i < count; i++) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            if (!name || (!has(name, "FM-1") && !has(name, "FM1"))) continue;
            if (SDL_AudioDeviceID id = try_logged(name)) return static_cast<int>(id);
        }
        return 0;
    }

    setenv("AUDIODEV", "bluealsa", 1);
    SDL_AudioDeviceID id = open_named(nullptr);
    unsetenv("AUDIODEV");
    std::fprintf(stderr, "audio: bluetooth: %s\n", id ? "ok" : SDL_GetError());
    if (id) {
        dev_is_bt = reaches_bluealsa();
        return static_cast<int>(id);
    }

    dev_is_bt = 0;
    id = open_named(nullptr);
    if (id) return static_cast<int>(id);
    std::fprintf(stderr, "audio: default: %s\n", SDL_GetError());

    id = walk(count, "rk817");
    if (!id) id = walk(count, nullptr);
    if (!id) std::fprintf(stderr, "audio: %s\n", SDL_GetError());
    return static_cast<int>(id);
}

int engine_set_output(int fm1) {
    // Open the new device first, so a failed swap leaves the old one playing.
    SDL_AudioDeviceID id = static_cast<SDL_AudioDeviceID>(open_out(fm1));
    if (!id) return 0;
    if (dev) SDL_CloseAudioDevice(dev);
    dev = id;
    dev_is_fm1 = fm1 ? 1 : 0;
    timing_late_restart();
    engine_latency_output_bt(engine_output_is_bt());
    SDL_PauseAudioDevice(dev, 0);
    return 1;
}

int engine_output_is_fm1(void) { return dev_is_fm1; }
int engine_output_is_bt(void) { return dev_is_bt && !dev_is_fm1; }
int engine_output_id(void) { return static_cast<int>(dev); }

void engine_close_output(void) {
    if (dev) SDL_CloseAudioDevice(dev);
    dev = 0;
    dev_is_fm1 = 0;
}
