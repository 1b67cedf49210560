/*
 * Sorts datagrams on a shared socket by their first bytes and parses the few headers needed to
 * route them. Each packetIs* test checks only a minimum length and fixed byte ranges, so the
 * caller chooses the order in which to try them. The first-byte ranges tested for STUN (0–1), DTLS
 * (20–63), version-2 RTP/RTCP (128–191) and the mux prefix (192–255) do not overlap, and RTP and
 * RTCP are told apart by the second byte. The other functions read a 32-bit mux prefix, TURN
 * channel framing, the RTP header length and a single RTP header extension element, all
 * big-endian.
 */
#include "protocols/demux/packet_demux.h"

#include <cstring>

namespace {

constexpr uint32_t RTP_FIXED_HEADER_BYTES = 12;
constexpr uint32_t RTP_EXTENSION_HEADER_BYTES = 4;
constexpr uint8_t RTP_VERSION_2 = 0x80;          // top two bits of byte 0
constexpr uint8_t RTP_EXTENSION_BIT = 0x10;
constexpr uint8_t RTP_CSRC_COUNT_MASK = 0x0F;
constexpr uint16_t RTP_ONE_BYTE_PROFILE = 0xBEDE;
constexpr uint16_t RTP_TWO_BYTE_PROFILE = 0x1000;  // low 4 bits are app bits
constexpr uint16_t RTP_TWO_BYTE_PROFILE_MASK = 0xFFF0;

// Big-endian (network order) 16-bit read.
inline uint16_t read16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool packetIsStun(const uint8_t *bytes, uint32_t length)
{
    // A first byte of 0 or 1 leaves its two top bits clear, which sets it apart from the other
    // ranges tested here.
    return length >= 4 && bytes[0] <= 1;
}

bool packetIsDtls(const uint8_t *bytes, uint32_t length)
{
    // These first-byte values are taken as DTLS. They lie below the version-2 range 128–191.
    return length >= 1 && bytes[0] >= 20 && bytes[0] <= 63;
}

bool packetIsRtcp(const uint8_t *bytes, uint32_t length)
{
    // A second byte of 192–223 marks RTCP. packetIsRtp excludes payload types 64–95, which are
    // those same bytes with the top bit masked off, so the two tests never both hold.
    return length >= 2 && (bytes[0] & 0xC0) == RTP_VERSION_2 && bytes[1] >= 192 && bytes[1] <= 223;
}

bool packetIsRtp(const uint8_t *bytes, uint32_t length)
{
    if (length < RTP_FIXED_HEADER_BYTES || (bytes[0] & 0xC0) != RTP_VERSION_2)
        return false;
    const uint8_t payloadType = bytes[1] & 0x7F;
    // For example, a second byte of 0xE0 (marker set, type 96) counts as RTP, while 0xC8 (type 72)
    // is left to RTCP.
    return payloadType < 64 || payloadType > 95;
}

bool packetHasMuxPrefix(const uint8_t *bytes, uint32_t length)
{
    // The two top bits 11 mark the prefix. Five bytes are needed: the flag byte plus the 32-bit
    // value that packetReadMuxPrefix reads.
    return length >= 5 && (bytes[0] & 0xC0) == 0xC0;
}

bool packetReadMuxPrefix(uint32_t *value, const uint8_t *bytes, uint32_t length)
{
    // Reads bytes 1–4 big-endian and does not look at the flag byte.
    if (length < 5)
        return false;
    *value = (static_cast<uint32_t>(bytes[1]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
             (static_cast<uint32_t>(bytes[3]) << 8) | bytes[4];
    return true;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-------------------------------+-------------------------------+
// |         Channel Number        |            Length             |
// +-------------------------------+-------------------------------+
// |                      Application Data ...                     |
bool packetParseTurnChannelData(const uint8_t *bytes, uint32_t length, TurnChannelDataFrame *frame)
{
    if (length < TURN_CHANNEL_HEADER_BYTES)
        return false;
    // Set before the channel check, so it is filled even when false is returned for a channel out
    // of range.
    frame->headerLength = TURN_CHANNEL_HEADER_BYTES;
    const uint16_t channel = read16(bytes);
    if (channel < TURN_CHANNEL_MIN || channel > TURN_CHANNEL_MAX)
        return false;
    frame->channel = channel;
    const uint32_t dataLength = read16(bytes + 2);
    // dataLength is at most 65535, so the sum cannot overflow. A frame shorter than its declared
    // length is still accepted, marked truncated with dataLength 0.
    if (length >= dataLength + TURN_CHANNEL_HEADER_BYTES) {
        frame->truncated = false;
        frame->dataLength = dataLength;
    } else {
        frame->truncated = true;
        frame->dataLength = 0;
    }
    return true;
}

// RTP fixed header (12 bytes), CSRCs, then the optional extension:
// +-------------------------------+-------------------------------+
// |      defined by profile       |     length (32-bit words)     |
// +-------------------------------+-------------------------------+
// |                       extension data ...                      |
uint32_t rtpHeaderLength(const uint8_t *bytes, uint32_t length)
{
    if (length < RTP_FIXED_HEADER_BYTES)
        return 0;
    // For example, a first byte of 0x92 has two CSRCs, giving 12 + 8 = 20 bytes; its extension bit
    // then adds 4 plus 4 × the word count read from bytes 22–23.
    uint32_t size = RTP_FIXED_HEADER_BYTES + 4u * (bytes[0] & RTP_CSRC_COUNT_MASK);
    if (bytes[0] & RTP_EXTENSION_BIT) {
        if (length < size + RTP_EXTENSION_HEADER_BYTES)
            return 0;
        size += RTP_EXTENSION_HEADER_BYTES + 4u * read16(bytes + size + 2);
    }
    // Zero means the packet is too short; a real header is never shorter than 12 bytes.
    return length < size ? 0 : size;
}

int32_t rtpGetHeaderExtension(const uint8_t *bytes, uint32_t length, uint8_t id, uint8_t *buffer, uint32_t size)
{
    if (length < RTP_FIXED_HEADER_BYTES || !(bytes[0] & RTP_EXTENSION_BIT))
        return -1;
    const uint32_t headerStart = RTP_FIXED_HEADER_BYTES + 4u * (bytes[0] & RTP_CSRC_COUNT_MASK);
    if (length < headerStart + RTP_EXTENSION_HEADER_BYTES)
        return -1;
    const uint16_t profile = read16(bytes + headerStart);
    const uint32_t blockLength = 4u * read16(bytes + headerStart + 2);
    const uint32_t blockStart = headerStart + RTP_EXTENSION_HEADER_BYTES;
    // Subtracting avoids an overflow in blockStart + blockLength. The check above already ensured
    // that length >= blockStart.
    if (length - blockStart < blockLength)
        return -1;
    const uint8_t *block = bytes + blockStart;

    const uint8_t *data = nullptr;
    uint32_t dataLength = 0;
    if (profile == RTP_ONE_BYTE_PROFILE) {
        // Each element: ID (4 bits) | length - 1 (4 bits), then the data.
        uint32_t pos = 0;
        while (pos < blockLength) {
            const uint8_t elementId = block[pos] >> 4;
            const uint32_t elementLength = (block[pos] & 0x0F) + 1u;
            // IDs 0 and 15 end the whole search with -1 instead of being skipped.
            if (elementId == 0 || elementId == 15)
                return -1;
            // The element's data must fit in what is left after its header byte. For example,
            // header byte 0x23 means ID 2 with 4 data bytes.
            if (blockLength - pos - 1 < elementLength)
                return -1;
            if (elementId == id) {
                data = block + pos + 1;
                dataLength = elementLength;
                break;
            }
            pos += 1 + elementLength;
        }
    } else if ((profile & RTP_TWO_BYTE_PROFILE_MASK) == RTP_TWO_BYTE_PROFILE) {
        // Each element: ID byte, length byte, then the data.
        uint32_t pos = 0;
        // A single trailing byte cannot hold an element header, so it is ignored.
        while (blockLength - pos >= 2) {
            const uint8_t elementId = block[pos];
            const uint32_t elementLength = block[pos + 1];
            if (elementId == 0)
                return -1;
            if (blockLength - pos - 2 < elementLength)
                return -1;
            if (elementId == id) {
                data = block + pos + 2;
                dataLength = elementLength;
                break;
            }
            pos += 2 + elementLength;
        }
    }
    if (data == nullptr)
        return -1;
    // Copies at most size bytes but returns the full element length, so a result above size tells
    // the caller its buffer was too small, and size 0 only measures.
    const uint32_t copy = size < dataLength ? size : dataLength;
    if (copy > 0)
        std::memcpy(buffer, data, copy);
    return static_cast<int32_t>(dataLength);
}

bool packetIsMsTcpData(const uint8_t *bytes, uint32_t length)
{
    return length >= 4 && bytes[0] == 3;
}

uint16_t packetReadFrameLength(const uint8_t *bytes)
{
    // Reads bytes 2–3 big-endian with no length check, so the caller must already hold at least
    // four bytes, as packetIsMsTcpData requires.
    return read16(bytes + 2);
}
