// card_list.cpp — the sound card list and the folder of the raw MIDI devices
// (see card_list.h): where they are, and the reading of a card's first line that
// the FM-1's link and the controllers share.
#include "midi/card_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const char* midi_cards_path(void) {
    static const char* p = env_or("TUMBLE_ASOUND_CARDS", "/proc/asound/cards");
    return p;
}

const char* midi_snd_dir(void) {
    static const char* p = env_or("TUMBLE_SND_DIR", "/dev/snd");
    return p;
}

// The list gives every card two lines: " 1 [FM1            ]: USB-Audio - FM-1"
// and an indented description with no number, which may name the FM-1 too.
int card_first_line(const char* line, int* card) {
    int n = 0;
    int end = -1;
    std::sscanf(line, " %d [%n", &n, &end);
    if (end < 0) return 0;
    *card = n;
    return 1;
}

int fm1_card_line(const char* line, int* card) {
    int n = 0;
    if (!card_first_line(line, &n)) return 0;
    if (!std::strstr(line, "FM-1") && !std::strstr(line, "[FM1")) return 0;
    *card = n;
    return 1;
}

// Only what a screen line or a log can show: a name the list cut short stays
// short, and a byte outside plain ASCII becomes '?'.
static void copy_printable(char* out, int size, const char* from, const char* to) {
    int n = 0;
    for (const char* c = from; c < to && n < size - 1; c++)
        out[n++] = *c >= 0x20 && *c < 0x7F ? *c : '?';
    out[n] = '\0';
}

int card_name(const char* line, char* name, int size) {
    int card = 0;
    if (size < 1 || !card_first_line(line, &card)) return 0;
    const char* end = line + std::strlen(line);
    while (end > line && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t')) end--;
    const char* from = nullptr;
    const char* to = end;
    const char* close = std::strstr(line, "]:");
    const char* dash = close ? std::strstr(close, " - ") : nullptr;
    if (dash) {
        from = dash + 3;
    } else {
        // No long name: the short one between the brackets.
        from = std::strchr(line, '[') + 1;
        to = close ? close : end;
    }
    while (from < to && *from == ' ') from++;
    while (to > from && to[-1] == ' ') to--;
    if (from == to) return 0;
    copy_printable(name, size, from, to);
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
