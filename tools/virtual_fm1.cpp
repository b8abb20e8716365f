// virtual_fm1.cpp — tumble-virtual-fm1: a stand-in FM-1 for trying the groovebox's
// MIDI link without the synthesizer. It plugs a virtual FM-1 in under a folder,
// prints the environment that points the groovebox at it, plays the keys typed on
// standard input and prints what the groovebox sends back.
//
//   tumble-virtual-fm1 DIR [CARD]
//
// Commands, one a line: "on NOTE [VELOCITY [CHANNEL]]", "off NOTE [CHANNEL]"
// (channel 1..16), "send HEX..." (raw bytes), "unplug", "plug", "quit". The end
// of standard input quits too, after a last line without its newline.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "midi/midi_decode.h"
#include "virtual_fm1_device.h"

namespace {

const char USAGE[] =
    "usage: tumble-virtual-fm1 DIR [CARD]\n"
    "\n"
    "Plugs a stand-in FM-1 in as sound card CARD (default 1) under the folder DIR: a\n"
    "card list naming it and a raw MIDI device (a pseudo-terminal). Prints the export\n"
    "line that points the groovebox at them, then what the groovebox sends.\n"
    "\n"
    "Commands on standard input, one a line:\n"
    "  on NOTE [VELOCITY [CHANNEL]]  a key pressed (velocity 100, channel 1..16)\n"
    "  off NOTE [CHANNEL]            a key released\n"
    "  send HEX...                   raw bytes\n"
    "  unplug, plug                  pull the cable out, put it back\n"
    "  quit                          unplug and end, as the end of the input does\n";

volatile sig_atomic_t stop_signal = 0;  // the one type a signal handler may set

void on_signal(int) { stop_signal = 1; }

double now_s(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The timing clock is 24 bytes a beat: one line a beat, with the tempo the last
// beat's 24 clocks give.
struct ClockView {
    long clocks = 0;
    double beat_start = 0;
};

void show_incoming(const uint8_t* bytes, int n, MidiDecoder* dec, ClockView* clock) {
    for (int i = 0; i < n; i++) {
        uint8_t b = bytes[i];
        if (b == 0xF8) {
            double t = now_s();
            if (clock->clocks % 24 == 0) {
                if (clock->clocks > 0)
                    std::printf("beat %ld, %.2f BPM\n", clock->clocks / 24, 60.0 / (t - clock->beat_start));
                clock->beat_start = t;
            }
            clock->clocks++;
            continue;
        }
        if (b == 0xFA || b == 0xFB) {
            std::printf(b == 0xFA ? "start\n" : "continue\n");
            clock->clocks = 0;
            continue;
        }
        if (b == 0xFC) {
            std::printf("stop\n");
            continue;
        }
        int m[3];
        if (!midi_decode(dec, b, m)) continue;
        int kind = m[0] & 0xF0;
        int ch = (m[0] & 0x0F) + 1;
        if (kind == 0x90 && m[2] > 0)
            std::printf("note-on ch %d note %d vel %d\n", ch, m[1], m[2]);
        else if (kind == 0x80 || kind == 0x90)
            std::printf("note-off ch %d note %d\n", ch, m[1]);
        else
            std::printf("message %02X %02X %02X\n", m[0], m[1], m[2]);
    }
    std::fflush(stdout);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void show_plugged(const VirtualFm1* v) {
    char cards[512], snd[512];
    vfm1_cards_file(v, cards, sizeof cards);
    vfm1_snd_dir(v, snd, sizeof snd);
    std::printf("FM-1 plugged in as card %d on %s\n", v->card, v->pts);
    std::printf("export TUMBLE_ASOUND_CARDS=%s TUMBLE_SND_DIR=%s\n", cards, snd);
    std::fflush(stdout);
}

// One command line; 0 when it asks to quit.
int command(VirtualFm1* v, char* line, const char* dir, int card) {
    char word[16] = "";
    int a = -1, b = -1, c = -1;
    int n = std::sscanf(line, "%15s %d %d %d", word, &a, &b, &c);
    if (n < 1) return 1;
    uint8_t bytes[64];
    int len = 0;
    if (!std::strcmp(word, "quit")) return 0;
    if (!std::strcmp(word, "unplug")) {
        vfm1_unplug(v);
        std::printf("unplugged\n");
    } else if (!std::strcmp(word, "plug")) {
        if (vfm1_plug(v, dir, card))
            show_plugged(v);
        else
            std::printf("plug failed\n");
    } else if (!std::strcmp(word, "on") && n >= 2) {
        int ch = n >= 4 ? clamp(c, 1, 16) - 1 : 0;
        bytes[len++] = static_cast<uint8_t>(0x90 | ch);
        bytes[len++] = static_cast<uint8_t>(clamp(a, 0, 127));
        bytes[len++] = static_cast<uint8_t>(n >= 3 ? clamp(b, 0, 127) : 100);
    } else if (!std::strcmp(word, "off") && n >= 2) {
        int ch = n >= 3 ? clamp(b, 1, 16) - 1 : 0;
        bytes[len++] = static_cast<uint8_t>(0x80 | ch);
        bytes[len++] = static_cast<uint8_t>(clamp(a, 0, 127));
        bytes[len++] = 0;
    } else if (!std::strcmp(word, "send")) {
        char* p = std::strstr(line, "send") + 4;
        char* end = nullptr;
        for (long x = std::strtol(p, &end, 16); end != p && len < 64; x = std::strtol(p, &end, 16)) {
            bytes[len++] = static_cast<uint8_t>(x);
            p = end;
        }
    } else {
        std::printf("commands: on NOTE [VEL [CH]], off NOTE [CH], send HEX..., unplug, plug, quit\n");
    }
    if (len > 0 && vfm1_play(v, bytes, len) != len) std::printf("not sent (unplugged?)\n");
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tumble-virtual-fm1 DIR [CARD]\n");
        return 2;
    }
    const char* dir = argv[1];
    int card = argc == 3 ? std::atoi(argv[2]) : 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: poll returns and we clean up
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    VirtualFm1 v;
    if (!vfm1_plug(&v, dir, card)) {
        std::fprintf(stderr, "tumble-virtual-fm1: cannot make the device under %s\n", dir);
        return 1;
    }
    show_plugged(&v);

    MidiDecoder dec{};
    ClockView clock;
    char line[256];
    int line_len = 0;
    while (!stop_signal) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {v.master, POLLIN, 0}};
        if (poll(p, 2, 500) < 0) continue;
        if (p[1].revents & POLLIN) {
            uint8_t buf[256];
            int n = vfm1_take(&v, buf, sizeof buf);
            if (n > 0) show_incoming(buf, n, &dec, &clock);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char ch;
            ssize_t r = read(STDIN_FILENO, &ch, 1);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // The end of the input is a quit, after its last line.
                line[line_len] = '\0';
                if (line_len > 0) command(&v, line, dir, card);
                break;
            }
            if (ch != '\n') {
                if (line_len < static_cast<int>(sizeof line) - 1) line[line_len++] = ch;
                continue;
            }
            line[line_len] = '\0';
            line_len = 0;
            if (!command(&v, line, dir, card)) break;
        }
    }
    vfm1_unplug(&v);
    return 0;
}
