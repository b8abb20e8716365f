// status.cpp — what the shell reads from the handheld: the system volume from its
// settings file and the battery from sysfs, and the readings the screen shows;
// and, on standard error, the sound card's late buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "main/ui.h"

constexpr int VOLUME_FRAMES = 90;  // how long the volume overlay stays

int volume;  // start values: reset_status
int vol_frames;
int battery;
int charging;
// Frames counted to pace the reads. Not named `poll`: that would hide the
// system's poll() from everything in this file.
static int poll_frames;

void reset_status(void) {
    volume = -1;
    vol_frames = 0;
    battery = -1;
    charging = 0;
    poll_frames = 0;
}

void poll_status(void) {
    poll_frames++;
    if (poll_frames % 10 == 0) {
        int v = read_volume(system_json_path());
        if (v >= 0 && v != volume) {
            if (volume >= 0) vol_frames = VOLUME_FRAMES;  // never for the first reading
            volume = v;
        }
    }
    if (poll_frames % 300 == 1) read_battery(battery_dir(), &battery, &charging);
    // The sound card's own state: the main loop's turn to say the audio thread's count.
    engine_report_late_buffers(SDL_GetTicks() / 1000.0);
}

static const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const char* system_json_path(void) {
    static const char* p = env_or("TUMBLE_SYSTEM_JSON", "/mnt/SDCARD/Saves/flip-system.json");
    return p;
}

const char* battery_dir(void) {
    static const char* p = env_or("TUMBLE_BATTERY_DIR", "/sys/class/power_supply/battery");
    return p;
}

int read_volume(const char* file) {
    FILE* f = std::fopen(file, "r");
    if (!f) return -1;
    char line[128];
    int result = -1;
    while (std::fgets(line, sizeof line, f)) {
        const char* key = std::strstr(line, "\"vol\"");
        if (!key) continue;
        const char* colon = std::strchr(key + 5, ':');
        if (!colon) continue;
        char* end = nullptr;
        long v = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1) continue;  // the key without a number: keep looking
        // The first line with a number decides; a negative one is no reading.
        result = v < 0 ? -1 : v > 1000 ? 1000 : static_cast<int>(v);
        break;
    }
    std::fclose(f);
    return result;
}

void read_battery(const char* dir, int* capacity, int* is_charging) {
    char file[512];
    std::snprintf(file, sizeof file, "%s/capacity", dir);
    FILE* f = std::fopen(file, "r");
    if (!f) return;
    int pct;
    *capacity = std::fscanf(f, "%d", &pct) == 1 ? pct : -1;
    std::fclose(f);

    std::snprintf(file, sizeof file, "%s/status", dir);
    char text[24] = {0};
    f = std::fopen(file, "r");
    if (f) {
        if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
        std::fclose(f);
    }
    *is_charging = std::strncmp(text, "Charging", 8) == 0 || std::strncmp(text, "Full", 4) == 0;
}
