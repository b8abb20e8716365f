// card_list.cpp — where the FM-1's raw MIDI device is: its card in the sound
// card list, and the folder of the devices, both settings for porting and tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm1/fm1.h"

static const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const char* fm1_cards_path(void) {
    static const char* p = env_or("TUMBLE_ASOUND_CARDS", "/proc/asound/cards");
    return p;
}

const char* fm1_snd_dir(void) {
    static const char* p = env_or("TUMBLE_SND_DIR", "/dev/snd");
    return p;
}

// The list gives every card two lines: " 1 [FM1            ]: USB-Audio - FM-1"
// and an indented description with no number, which may name the FM-1 too.
int fm1_card_line(const char* line, int* card) {
    int n = 0;
    int end = -1;
    std::sscanf(line, " %d [%n", &n, &end);
    if (end < 0) return 0;
    if (!std::strstr(line, "FM-1") && !std::strstr(line, "[FM1")) return 0;
    *card = n;
    return 1;
}

int fm1_find_card(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int card = -1;
    int found = 0;
    while (!found && std::fgets(line, sizeof line, f)) found = fm1_card_line(line, &card);
    std::fclose(f);
    return found && card >= 0 ? card : -1;
}
