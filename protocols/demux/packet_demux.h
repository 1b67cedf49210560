#pragma once

// Classification of datagrams that share one media port (RTP, RTCP, STUN,
// TURN ChannelData, DTLS and the multiplexing prefix) by their first bytes,
// and the few RTP header reads the receive paths need for routing.
//
// Every function is pure: it reads at most `length` bytes from `bytes`
// (which may be null only when length is 0), allocates nothing and keeps no
// state. Any thread.

#include <cstdint>

// First byte 0 or 1 and at least the 4 bytes of type and length.
bool packetIsStun(const uint8_t *bytes, uint32_t length);

// First byte in 20..63 (the DTLS content types).
bool packetIsDtls(const uint8_t *bytes, uint32_t length);

// Version 2 and a second byte in 192..223 (RTCP packet types, RFC 5761).
bool packetIsRtcp(const uint8_t *bytes, uint32_t length);

// Version 2, at least a fixed 12-byte header, and a 7-bit payload type
// outside 64..95 (the range RTCP types alias when the marker bit is set).
bool packetIsRtp(const uint8_t *bytes, uint32_t length);

// Top two bits of the first byte 11 and at least 5 bytes.
bool packetHasMuxPrefix(const uint8_t *bytes, uint32_t length);

// Stores the big-endian 32-bit value of bytes 1..4 into *value and returns
// true when length >= 5; false (nothing stored) otherwise.
bool packetReadMuxPrefix(uint32_t *value, const uint8_t *bytes, uint32_t length);

// The 4-byte header of a TURN ChannelData frame (RFC 8656 section 12.4).
struct TurnChannelDataFrame {
    bool truncated;         // the length field claims more than the datagram holds
    uint32_t headerLength;  // always 4
    uint32_t dataLength;    // the length field, or 0 when truncated
    uint16_t channel;       // 0x4000..0x5000
};

constexpr uint16_t TURN_CHANNEL_MIN = 0x4000;
constexpr uint16_t TURN_CHANNEL_MAX = 0x5000;
constexpr uint32_t TURN_CHANNEL_HEADER_BYTES = 4;

// Reads the ChannelData header into *frame. False when fewer than 4 bytes or
// the channel lies outside 0x4000..0x5000 (frame then holds at most the
// header length). True for every channel in range; a truncated frame must be
// dropped by the caller, otherwise the data follows the 4-byte header.
bool packetParseTurnChannelData(const uint8_t *bytes, uint32_t length, TurnChannelDataFrame *frame);

// Size of the RTP header including CSRCs and the header extension; 0 when the
// packet is shorter than that (or shorter than 12 bytes).
uint32_t rtpHeaderLength(const uint8_t *bytes, uint32_t length);

// Looks up the RFC 8285 header-extension element `id` (one-byte form under
// profile 0xBEDE, two-byte form under 0x1000..0x100F). Copies the first
// min(size, element length) data bytes into buffer (may be null when size is
// 0) and returns the element's data length, or -1 when the packet has no
// extension, the block does not fit, the walk meets an invalid element, or
// no element carries that id.
int32_t rtpGetHeaderExtension(const uint8_t *bytes, uint32_t length, uint8_t id, uint8_t *buffer, uint32_t size);

// First byte 3 and at least 4 bytes: end-to-end data in the Microsoft TCP
// framing.
bool packetIsMsTcpData(const uint8_t *bytes, uint32_t length);

// The big-endian 16-bit value at offset 2. The caller guarantees 4 bytes.
uint16_t packetReadFrameLength(const uint8_t *bytes);
