#pragma once

// The plain records that the RTCP packet writers take and the readers fill,
// shared by the packet code and the RTCP session. All wire fields are
// big-endian; these records hold host-order values.

#include <cstdint>

namespace Rtcp {

// Packet types of the common header (byte 1).
enum PacketType : uint8_t {
    PACKET_TYPE_SR = 200,
    PACKET_TYPE_RR = 201,
    PACKET_TYPE_SDES = 202,
    PACKET_TYPE_BYE = 203,
    PACKET_TYPE_APP = 204,
    PACKET_TYPE_RTPFB = 205,
    PACKET_TYPE_PSFB = 206,
};

// Feedback message types (FMT, low 5 bits of byte 0).
constexpr uint8_t RTPFB_FMT_NACK = 1;
constexpr uint8_t RTPFB_FMT_TMMBR = 3;
constexpr uint8_t RTPFB_FMT_STREAM_ID = 30; // addressed by the stream-id bits
constexpr uint8_t PSFB_FMT_PLI = 1;
constexpr uint8_t PSFB_FMT_SLI = 2;
constexpr uint8_t PSFB_FMT_FIR = 4;
constexpr uint8_t PSFB_FMT_APPLICATION = 15;

constexpr uint8_t SDES_ITEM_CNAME = 1;

constexpr uint32_t HEADER_BYTES = 4;
constexpr uint32_t SENDER_INFO_BYTES = 20;
constexpr uint32_t REPORT_BLOCK_BYTES = 24;
constexpr uint32_t FEEDBACK_HEADER_BYTES = 12; // header, sender SSRC, media SSRC
constexpr uint32_t MAX_REPORT_BLOCKS = 31;     // the 5-bit report count
constexpr uint32_t MAX_BYE_SSRCS = 0x1f;
constexpr uint32_t MAX_TMMBR_ENTRIES_READ = 16;
constexpr uint32_t MAX_VSR_ENTRIES_WRITTEN = 14; // fits the 1006-byte feedback buffer
constexpr uint32_t MAX_VSR_ENTRIES_READ = 20;
constexpr uint32_t MAX_DSH_SOURCES = 9;
constexpr uint32_t MAX_REMB_SSRCS = 4;

// The sender information of an SR: the input of writeReport and what a
// received SR is read into.
struct TxStreamStatistics {
    uint32_t ssrc;
    uint32_t ntpSeconds;
    uint32_t ntpFraction;
    uint32_t rtpTimestamp;
    uint32_t packetCount;
    uint32_t octetCount;
};

struct RxStream;

// One outgoing report block, filled by the session.
struct ReportBlockSource {
    uint8_t sent;
    RxStream *stream;        // the receive stream it describes (not owned)
    uint8_t reportingIndex;  // the encoder index that reports it
    uint32_t ssrc;
    uint8_t fractionLost;
    int32_t cumulativeLost;  // written as a signed 24-bit field, clamped
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint32_t lsr;
    uint32_t dlsr;
};

// One received report block.
struct ReportBlock {
    uint32_t ssrc;
    uint8_t fractionLost;
    int32_t cumulativeLost;  // the 24-bit field sign-extended (RFC 3550 6.4.1)
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint32_t lsr;
    uint32_t dlsr;
    uint32_t roundTripTimeMs; // filled by the session; 0 when unknown
};

// One SDES item of a chunk; a singly linked list owned by its SSRC state.
struct SdesItem {
    uint8_t type;
    uint8_t *text;       // not zero-terminated
    uint32_t textLength; // at most 255 go on the wire
    SdesItem *next;
};

struct NackItem {
    uint16_t pid; // packet ID of the first lost packet
    uint16_t blp; // bitmask of the 16 following lost packets
};

// One TMMBR entry (RFC 5104 4.2.1).
struct TmmbrEntry {
    uint32_t ssrc;
    uint8_t exponent;      // 6 bits used
    uint32_t mantissa;     // 17 bits used
    uint16_t overhead;     // measured overhead in bytes, 9 bits used
};

// One FIR entry (RFC 5104 4.3.1): the target and its command sequence number.
struct FirEntry {
    uint32_t ssrc;
    uint8_t sequenceNumber;
};

// The 12 bytes that may follow a PLI.
struct PliExtension {
    uint16_t requestId;
    uint8_t data[8];
};

struct VideoSourceRequestEntry {
    uint8_t payloadType;
    uint8_t ucConfigurationMode;
    uint8_t flags;
    uint8_t aspectRatioMask;
    uint16_t maxWidth;
    uint16_t maxHeight;
    uint32_t minBitrate;
    uint32_t frameRateMask;
    uint16_t mustInstances;
    uint16_t mayInstances;
    uint32_t maxPixels;
};

struct VideoSourceRequest {
    uint32_t msi;         // requested media source id
    uint16_t requestId;
    uint8_t keyFrame;     // flag
    uint8_t entryCount;
    VideoSourceRequestEntry entries[MAX_VSR_ENTRIES_READ];
};

struct DominantSpeakerHistory {
    uint32_t leading;
    uint8_t count;        // at most MAX_DSH_SOURCES
    uint32_t sources[MAX_DSH_SOURCES];
};

// What an SLI carries is not decoded; the record only names the packet.
struct SliDetails {
    const uint8_t *fci;
    uint32_t fciLength;
};

} // namespace Rtcp
