// datagram.h — the bridge's wire format as pure functions of bytes: the MIDI
// datagram decoder, which datagrams the link takes, and the discovery target's
// text. No sockets, no threads, no state kept between calls.
#pragma once

#include <cstdint>

// A datagram is read into this many bytes; a longer one is cut to it.
constexpr int NET_DATAGRAM_MAX = 512;
constexpr int NET_DEFAULT_PORT = 5999;

// One decoded MIDI message: status byte, data 1 and data 2 (0 where the message
// has fewer data bytes).
struct NetMidi {
    int status;
    int d1;
    int d2;
};

// Decodes one datagram of n bytes into out, which has room for n messages (no
// message is shorter than one byte), and returns how many it wrote. Nothing is
// carried over from one datagram to the next: a message cut off at the end is
// dropped. There is no running status; real-time bytes (0xF8..0xFF) are messages
// of their own; stray data bytes and system common and exclusive bytes (0xF0..0xF7)
// are skipped one at a time; data bytes are taken as they are, high bit or not.
int net_decode(const uint8_t* bytes, int n, NetMidi* out);

enum class NetKind { reply, midi, ignored };

// What the link does with a datagram of n bytes from IPv4 host `from` (both hosts
// in network byte order): exactly "BRIDGE" is a reply, from any host; anything
// else is MIDI when a reply has been taken (`known`) and it comes from the
// bridge's host, whatever its port; otherwise it is ignored.
NetKind net_classify(const uint8_t* bytes, int n, int known, uint32_t bridge_host, uint32_t from);

// "HOST:PORT" with HOST a dotted IPv4 address of four decimal numbers and PORT
// 1..65535 in decimal digits, nothing before or after: 1 with *host (network byte
// order) and *port (host byte order) set, else 0 and both untouched.
int net_parse_target(const char* text, uint32_t* host, uint16_t* port);
