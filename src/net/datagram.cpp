// datagram.cpp — the bridge's wire format (see datagram.h).
#include "net/datagram.h"

#include <arpa/inet.h>

#include <cstring>

#include "midi/midi_decode.h"

int net_decode(const uint8_t* bytes, int n, NetMidi* out) {
    int count = 0;
    int i = 0;
    while (i < n) {
        int b = bytes[i];
        if (midi_real_time(b)) {
            out[count++] = {b, 0, 0};
            i++;
            continue;
        }
        // A bridge sends whole messages, so a data byte here or a system message
        // (whose data bytes then come here one by one) is nothing this link uses.
        if (!midi_status_byte(b) || b >= MIDI_SYSEX) {
            i++;
            continue;
        }
        int need = midi_data_len(b);
        if (n - i - 1 < need) break;
        out[count++] = {b, bytes[i + 1], need == 2 ? bytes[i + 2] : 0};
        i += 1 + need;
    }
    return count;
}

NetKind net_classify(const uint8_t* bytes, int n, int known, uint32_t bridge_host, uint32_t from) {
    if (n == 6 && std::memcmp(bytes, "BRIDGE", 6) == 0) return NetKind::reply;
    if (known && from == bridge_host) return NetKind::midi;
    return NetKind::ignored;
}

int net_parse_target(const char* text, uint32_t* host, uint16_t* port) {
    if (!text) return 0;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return 0;
    // The longest dotted address is "255.255.255.255".
    size_t host_len = static_cast<size_t>(colon - text);
    if (host_len == 0 || host_len > 15) return 0;
    char host_text[16];
    std::memcpy(host_text, text, host_len);
    host_text[host_len] = '\0';
    in_addr addr;
    if (inet_pton(AF_INET, host_text, &addr) != 1) return 0;

    const char* p = colon + 1;
    if (*p == '\0') return 0;
    long value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > 65535) return 0;
    }
    if (value == 0) return 0;
    *host = addr.s_addr;
    *port = static_cast<uint16_t>(value);
    return 1;
}
