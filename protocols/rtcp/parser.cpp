/*
 * Encodes and decodes the parts of RTCP compound packets: sender and receiver reports, SDES, BYE,
 * APP, and the transport and payload-specific feedback messages, including REMB and two vendor
 * formats carried as application-layer feedback. Each writer takes an output buffer and its room
 * in bytes, returns the bytes written or 0 when the packet does not fit or a count is out of
 * range, and fills the header length field, which counts 32-bit words minus one. The readers work
 * in stages: readPacketHeader delimits one packet of a compound buffer as a PacketView, a per-type
 * reader turns it into a report, APP or feedback view, and the FCI readers then work on a
 * FeedbackView. The views hold pointers into the input bytes, so that buffer must outlive them.
 * All multi-byte fields are big-endian.
 */
#include "protocols/rtcp/parser.h"

#include <cstring>

#include "common/wq_environment/wq_assert.h"

namespace Rtcp {

namespace {

// Version 2 sits in the top two bits of the first byte; writers put only these bits there and OR
// in the count or FMT.
constexpr uint8_t VERSION_BITS = 0x80;           // version 2, no padding
constexpr uint8_t VERSION_MASK = 0xC0;
// The low five bits of the first byte hold the report count, source count, APP subtype or feedback
// FMT, depending on the packet type.
constexpr uint8_t COUNT_MASK = 0x1F;
constexpr uint32_t SR_FIXED_BYTES = 28;          // header, SSRC, sender information
constexpr uint32_t RR_FIXED_BYTES = 8;           // header, SSRC
constexpr uint32_t APP_FIXED_BYTES = 12;         // header, SSRC, name
constexpr uint32_t PLI_EXTENSION_BYTES = 12;
constexpr uint32_t FIR_ENTRY_BYTES = 8;
constexpr uint32_t TMMBR_ENTRY_BYTES = 8;
constexpr uint32_t NACK_ITEM_BYTES = 4;
// The header length field is 16 bits, so a packet may be at most 0x10000 words, and the field
// holds that number minus one.
constexpr uint32_t MAX_FEEDBACK_LENGTH_WORDS = 0xFFFF;
constexpr char DEFAULT_CNAME[] = "Wavequillon";
// sizeof counts the terminating zero, which the SDES item does not carry.
constexpr uint32_t DEFAULT_CNAME_LENGTH = sizeof DEFAULT_CNAME - 1;
constexpr uint32_t MAX_SDES_TEXT = 255;          // one length byte
// The cumulative-loss field is 24 bits and signed; these bounds are the limits used when writing
// it.
constexpr int32_t CUMULATIVE_LOST_MAX = 0x7FFFFF;  // signed 24-bit
constexpr int32_t CUMULATIVE_LOST_MIN = -0x800000;

constexpr uint8_t REMB_IDENTIFIER[4] = {'R', 'E', 'M', 'B'};
constexpr uint32_t REMB_FCI_FIXED_BYTES = 8;     // identifier, count, exponent and mantissa
constexpr uint32_t REMB_MIN_PACKET = 20;
// The REMB mantissa is 18 bits and the exponent is the 6 bits above it, all in bytes 5 to 7 of the
// FCI.
constexpr uint32_t REMB_MANTISSA_MAX = 0x3FFFF;  // 18 bits
// Encoding starts by dropping the lowest five bits of the bitrate, so the smallest exponent
// written is 5.
constexpr uint8_t REMB_INITIAL_EXPONENT = 5;

// 12 bytes of feedback header plus at least 10 bytes of FCI, which covers the type and length
// fields that readMicrosoftFeedback reads before any other check.
constexpr uint32_t MS_MIN_PACKET = 22;
constexpr uint32_t VSR_HEADER_BYTES = 20;
constexpr uint32_t VSR_ENTRY_BYTES = 68;
constexpr uint32_t VSR_BITRATE_PER_LEVEL = 10000;
constexpr uint32_t VSR_BITRATE_HISTOGRAM_SLOTS = 10;
constexpr uint32_t VSR_QUALITY_HISTOGRAM_SLOTS = 8;
constexpr uint32_t DSH_HEADER_BYTES = 8;         // type, length, leading value

// Writes the low 16 bits of v in network byte order; higher bits are dropped.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Reads three bytes as an unsigned 24-bit value; callers sign-extend or mask it themselves.
uint32_t get24(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

uint32_t get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Header of a feedback message: FMT, type, length in words - 1, sender and
// media SSRC.
void putFeedbackHeader(uint8_t *out, uint8_t fmt, uint8_t type, uint32_t totalLength, uint32_t senderSsrc,
                       uint32_t mediaSsrc)
{
    // The FMT must already fit in five bits, as its bits are ORed in without masking.
    out[0] = static_cast<uint8_t>(VERSION_BITS | fmt);
    out[1] = type;
    // totalLength must be a multiple of 4 and at least 4; for example, 12 bytes becomes the field
    // value 2.
    put16(out + 2, totalLength / 4 - 1);
    put32(out + 4, senderSsrc);
    put32(out + 8, mediaSsrc);
}

// Reads up to packet.count report blocks starting at offset and stops early when the count reaches
// MAX_REPORT_BLOCKS or fewer than REPORT_BLOCK_BYTES remain. Whatever follows the last block read
// is exposed as the extension, so a packet that announces more blocks than it holds gives fewer
// blocks and no error.
void readBlocks(const PacketView &packet, uint32_t offset, ReportView *report)
{
    report->blockCount = 0;
    while (report->blockCount < packet.count && report->blockCount < MAX_REPORT_BLOCKS &&
           packet.length - offset >= REPORT_BLOCK_BYTES) {
        const uint8_t *p = packet.bytes + offset;
        ReportBlock &block = report->blocks[report->blockCount++];
        block.ssrc = get32(p);
        block.fractionLost = p[4];
        // A negative cumulative loss (duplicates) must stay negative, or it
        // reads as some 16 million lost packets.
        uint32_t lost = get24(p + 5);
        // For example, 0xFFFFFF has bit 23 set and becomes 0xFFFFFF - 0x1000000 = -1.
        block.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost) - 0x1000000 : static_cast<int32_t>(lost);
        block.extendedHighestSequence = get32(p + 8);
        block.jitter = get32(p + 12);
        block.lsr = get32(p + 16);
        block.dlsr = get32(p + 20);
        // The round-trip time cannot be derived from the packet alone, so it starts at zero.
        block.roundTripTimeMs = 0;
        offset += REPORT_BLOCK_BYTES;
    }
    // offset never passes packet.length, because the loop only advances while a whole block
    // remains.
    report->extension = packet.bytes + offset;
    report->extensionLength = packet.length - offset;
}

} // namespace

// ------------------------------------------------------------------ SR/RR
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    RC   |   PT=200/201  |             length            |  0
// |                         SSRC of sender                        |  4
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |              NTP timestamp, most significant word             |  8  SR only
// |             NTP timestamp, least significant word             | 12
// |                         RTP timestamp                         | 16
// |                     sender's packet count                     | 20
// |                      sender's octet count                     | 24
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                 SSRC_1 (SSRC of first source)                 | +0  per block
// | fraction lost |       cumulative number of packets lost       | +4
// |           extended highest sequence number received           | +8
// |                      interarrival jitter                      | +12
// |                         last SR (LSR)                         | +16
// |                   delay since last SR (DLSR)                  | +20
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                  profile-specific extensions                  |
uint32_t writeReport(uint8_t *out, uint32_t room, uint32_t ssrc, const TxStreamStatistics *senderInfo,
                     const ReportBlockSource *sources, uint32_t count, const uint8_t *extension,
                     uint32_t extensionLength)
{
    // The required size counts every supplied block, plus the sender information for an SR; for
    // example, an SR with two blocks and no extension needs 28 + 2 * 24 = 76 bytes.
    uint32_t requiredLength = (senderInfo ? SR_FIXED_BYTES : RR_FIXED_BYTES) + REPORT_BLOCK_BYTES * count +
                              extensionLength;
    if (room < requiredLength)
        return 0;
    // The RC field is clamped to MAX_REPORT_BLOCKS, the same bound the block loop below uses.
    out[0] = static_cast<uint8_t>(VERSION_BITS | (count < MAX_REPORT_BLOCKS ? count : MAX_REPORT_BLOCKS));
    out[1] = senderInfo ? PACKET_TYPE_SR : PACKET_TYPE_RR;
    put32(out + 4, ssrc);
    // The SSRC sits in both layouts at offset 4, so the position starts after it and moves past
    // the sender information only for an SR.
    uint32_t bytesWritten = RR_FIXED_BYTES;
    if (senderInfo) {
        put32(out + 8, senderInfo->ntpSeconds);
        put32(out + 12, senderInfo->ntpFraction);
        put32(out + 16, senderInfo->rtpTimestamp);
        put32(out + 20, senderInfo->packetCount);
        put32(out + 24, senderInfo->octetCount);
        bytesWritten = SR_FIXED_BYTES;
    }
    for (uint32_t i = 0; i < count && i < MAX_REPORT_BLOCKS; ++i) {
        const ReportBlockSource &s = sources[i];
        uint8_t *p = out + bytesWritten;
        put32(p, s.ssrc);
        // RFC 3550 6.4.1: the count is signed and clamps rather than wraps.
        int32_t lost = s.cumulativeLost;
        if (lost > CUMULATIVE_LOST_MAX)
            lost = CUMULATIVE_LOST_MAX;
        if (lost < CUMULATIVE_LOST_MIN)
            lost = CUMULATIVE_LOST_MIN;
        // Masking to 24 bits keeps the two's-complement pattern of a negative loss, so -1 is
        // written as 0xFFFFFF next to the fraction-lost byte.
        put32(p + 4, (static_cast<uint32_t>(s.fractionLost) << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
        put32(p + 8, s.extendedHighestSequence);
        put32(p + 12, s.jitter);
        put32(p + 16, s.lsr);
        put32(p + 20, s.dlsr);
        bytesWritten += REPORT_BLOCK_BYTES;
    }
    // The extension is copied as given; its length is counted in the header length, so it should
    // be a whole number of words.
    if (extensionLength) {
        std::memcpy(out + bytesWritten, extension, extensionLength);
        bytesWritten += extensionLength;
    }
    WQ_ASSERT_TEXT(bytesWritten == requiredLength, "bytesWritten == requiredLength");
    // The length field is written last, once the total is known.
    setPacketLength(out, bytesWritten);
    return bytesWritten;
}

// ------------------------------------------------------------------- SDES
//
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  SC=1   |    PT=202     |             length            |  0
// |                          SSRC/CSRC_1                          |  4
// |     type      |     length    |  text ...                     |  8
// |  ... further items ...        | 0 (end) | zero padding to 32 bits
uint32_t writeSdes(uint8_t *out, uint32_t room, uint32_t ssrc, const SdesItem *items)
{
    // Eight bytes hold the header and SSRC; each item checks its own space against room as it is
    // added.
    if (room < RR_FIXED_BYTES)
        return 0;
    // The source count is always 1, because only one chunk (one SSRC) is written.
    out[0] = VERSION_BITS | 1;
    out[1] = PACKET_TYPE_SDES;
    put32(out + 4, ssrc);
    uint32_t position = RR_FIXED_BYTES;
    bool haveCname = false;
    // Appends one item at position and returns false if it, the terminating zero and the padding
    // would not fit. Because the check covers that closing space, the final zero fill after the
    // last item always stays within room.
    auto putItem = [&](uint8_t type, const uint8_t *text, uint32_t length) {
        // The length byte holds at most 255; a longer text is cut so that
        // the packet stays well formed.
        if (length > MAX_SDES_TEXT)
            length = MAX_SDES_TEXT;
        // position + 2 + length is where the item ends; adding at least one end byte and rounding
        // down after + 4 gives the packet end if this item were the last. For example, an 11-byte
        // text at position 8 needs (8 + 11 + 6) & ~3 = 24 bytes of room.
        if (((position + length + 6) & ~3u) > room)
            return false;
        out[position] = type;
        out[position + 1] = static_cast<uint8_t>(length);
        if (length)
            std::memcpy(out + position + 2, text, length);
        position += 2 + length;
        return true;
    };
    // items is a linked list; a null head writes no caller items, and the default CNAME below is
    // then the only item.
    for (const SdesItem *item = items; item; item = item->next) {
        if (!putItem(item->type, item->text, item->textLength))
            return 0;
        if (item->type == SDES_ITEM_CNAME)
            haveCname = true;
    }
    // If no caller item was a CNAME, one with the default text is appended, so every SDES written
    // here carries a CNAME item.
    if (!haveCname && !putItem(SDES_ITEM_CNAME, reinterpret_cast<const uint8_t *>(DEFAULT_CNAME), DEFAULT_CNAME_LENGTH))
        return 0;
    // The end of the item list is a zero byte; padding to the next word
    // follows in zeros too.
    uint32_t end = (position + 4) & ~3u;
    std::memset(out + position, 0, end - position);
    setPacketLength(out, end);
    return end;
}

// -------------------------------------------------------------------- BYE
//
// |V=2|P|    SC   |   PT=BYE=203  |             length            |  0
// |                           SSRC/CSRC                           |  4 ...
uint32_t writeBye(uint8_t *out, uint32_t room, const uint32_t *ssrcs, uint32_t numSsrcs)
{
    // The source count field has five bits, so at most 31 SSRCs fit in one BYE.
    WQ_ASSERT_TEXT(numSsrcs <= 0x1f, "numSsrcs <= 0x1f");
    // A BYE with no SSRCs is just the 4-byte header, with a length field of 0.
    uint32_t length = HEADER_BYTES + 4 * numSsrcs;
    if (room < length)
        return 0;
    out[0] = static_cast<uint8_t>(VERSION_BITS | numSsrcs);
    out[1] = PACKET_TYPE_BYE;
    setPacketLength(out, length);
    for (uint32_t i = 0; i < numSsrcs; ++i)
        put32(out + HEADER_BYTES + 4 * i, ssrcs[i]);
    return length;
}

// -------------------------------------------------------------------- APP
//
// |V=2|P| subtype |   PT=APP=204  |             length            |  0
// |                           SSRC/CSRC                           |  4
// |                          name (ASCII)                         |  8
// |                   application-dependent data                ...  12
uint32_t writeApp(uint8_t *out, uint32_t room, uint32_t ssrc, uint32_t name, uint8_t subtype, const uint8_t *data,
                  uint32_t dataLength)
{
    // The subtype shares the first byte with the version, so it must fit in the low five bits.
    WQ_ASSERT_TEXT((subtype & 0xE0) == 0, "(subtype&0xE0)==0");
    // The data is copied unpadded, so it must already be a whole number of words for the length
    // field to be exact.
    WQ_ASSERT_TEXT((dataLength & 0x3) == 0, "(dataLength&0x3)==0");
    uint32_t length = APP_FIXED_BYTES + dataLength;
    // The second test keeps the word count within the 16-bit length field, because a larger value
    // would be truncated by put16.
    if (room < length || length / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    out[0] = static_cast<uint8_t>(VERSION_BITS | subtype);
    out[1] = PACKET_TYPE_APP;
    // Unlike the report writers, the length is written before the body, since the total is known
    // from the arguments alone.
    setPacketLength(out, length);
    put32(out + 4, ssrc);
    put32(out + 8, name);
    if (dataLength)
        std::memcpy(out + APP_FIXED_BYTES, data, dataLength);
    return length;
}

// ------------------------------------------------------ RTPFB and PSFB
//
// |V=2|P|   FMT   |       PT      |          length               |  0
// |                  SSRC of packet sender                        |  4
// |                  SSRC of media source                         |  8
// :            Feedback Control Information (FCI)                 :  12
uint32_t writeRtpFeedback(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t feedbackType,
                          const uint8_t *fci, uint32_t feedbackLength)
{
    // The feedback type becomes the FMT in the low five bits of the first byte.
    WQ_ASSERT_TEXT(feedbackType <= 0x1f, "feedbackType <= 0x1f");
    WQ_ASSERT_TEXT((feedbackLength & 0x3) == 0, "(feedbackLength & 0x3) == 0");
    uint32_t length = FEEDBACK_HEADER_BYTES + feedbackLength;
    // feedbackLength is unchecked against overflow here, so FEEDBACK_HEADER_BYTES + feedbackLength
    // is computed in 32 bits.
    if (room < length || length / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    putFeedbackHeader(out, feedbackType, PACKET_TYPE_RTPFB, length, senderSsrc, mediaSsrc);
    if (feedbackLength)
        std::memcpy(out + FEEDBACK_HEADER_BYTES, fci, feedbackLength);
    return length;
}

// NACK FCI, per item:
// |            PID                |             BLP               |
uint32_t writeNack(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc, const NackItem *items,
                   uint32_t count)
{
    // The length is computed in 64 bits, so a huge count cannot wrap into a small size that passes
    // the room test.
    uint64_t length = FEEDBACK_HEADER_BYTES + uint64_t{NACK_ITEM_BYTES} * count;
    if (room < length || length / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    // A NACK names its media source in the header; each item gives a packet ID and a 16-bit
    // bitmask of the packets lost after it.
    putFeedbackHeader(out, RTPFB_FMT_NACK, PACKET_TYPE_RTPFB, static_cast<uint32_t>(length), senderSsrc, mediaSsrc);
    for (uint32_t i = 0; i < count; ++i) {
        put16(out + FEEDBACK_HEADER_BYTES + 4 * i, items[i].pid);
        put16(out + FEEDBACK_HEADER_BYTES + 4 * i + 2, items[i].blp);
    }
    return static_cast<uint32_t>(length);
}

// TMMBR FCI, per entry:
// |                              SSRC                             |  +0
// | MxTBR Exp |  MxTBR Mantissa                 |Measured Overhead|  +4
uint32_t writeTmmbr(uint8_t *out, uint32_t room, uint32_t senderSsrc, const TmmbrEntry *entries, uint32_t count)
{
    // The length is computed in 64 bits, as in writeNack; each entry takes 8 bytes.
    uint64_t length = FEEDBACK_HEADER_BYTES + uint64_t{TMMBR_ENTRY_BYTES} * count;
    if (room < length || length / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    // The media SSRC is zero, because each entry names its own target SSRC.
    putFeedbackHeader(out, RTPFB_FMT_TMMBR, PACKET_TYPE_RTPFB, static_cast<uint32_t>(length), senderSsrc, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *p = out + FEEDBACK_HEADER_BYTES + TMMBR_ENTRY_BYTES * i;
        put32(p, entries[i].ssrc);
        // The second word packs a 6-bit exponent, a 17-bit mantissa and 9 bits of overhead, and
        // each part is masked to its width. For example, exponent 3, mantissa 1000 and overhead 40
        // give (3 << 26) | (1000 << 9) | 40.
        put32(p + 4, (static_cast<uint32_t>(entries[i].exponent & 0x3F) << 26) |
                         ((entries[i].mantissa & 0x1FFFF) << 9) | (entries[i].overhead & 0x1FFu));
    }
    return static_cast<uint32_t>(length);
}

// A PLI has no FCI, so the packet is the 12-byte feedback header alone, with a length field of 2.
uint32_t writePli(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc)
{
    if (room < FEEDBACK_HEADER_BYTES)
        return 0;
    putFeedbackHeader(out, PSFB_FMT_PLI, PACKET_TYPE_PSFB, FEEDBACK_HEADER_BYTES, senderSsrc, mediaSsrc);
    return FEEDBACK_HEADER_BYTES;
}

// PLI extension:
// |          request id           |            0                  |  +0
// |                       opaque (8 bytes)                        |  +4
uint32_t writePliExtension(uint8_t *out, uint32_t room, const PliExtension *extension)
{
    // The extension is written as raw FCI bytes with no RTCP header; the caller places it after a
    // feedback header and accounts for it in the length.
    if (room < PLI_EXTENSION_BYTES)
        return 0;
    put16(out, extension->requestId);
    out[2] = 0;
    out[3] = 0;
    // The 8 opaque bytes follow the request id and two zero bytes.
    std::memcpy(out + 4, extension->data, sizeof extension->data);
    return PLI_EXTENSION_BYTES;
}

// FIR FCI, per entry (RFC 5104 4.3.1.1):
// |                              SSRC                             |  +0
// | Seq nr.       |    Reserved (0)                               |  +4
uint32_t writeFir(uint8_t *out, uint32_t room, uint32_t senderSsrc, const FirEntry *entries, uint32_t count)
{
    // The FCI size is count times 8 bytes, computed in 64 bits so a large count cannot wrap.
    uint64_t length = FEEDBACK_HEADER_BYTES + uint64_t{FIR_ENTRY_BYTES} * count;
    if (room < length || length / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    putFeedbackHeader(out, PSFB_FMT_FIR, PACKET_TYPE_PSFB, static_cast<uint32_t>(length), senderSsrc, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *p = out + FEEDBACK_HEADER_BYTES + FIR_ENTRY_BYTES * i;
        put32(p, entries[i].ssrc);
        // The sequence number takes the top byte of the second word; the other three bytes stay
        // zero.
        put32(p + 4, static_cast<uint32_t>(entries[i].sequenceNumber) << 24);
    }
    return static_cast<uint32_t>(length);
}

uint32_t writeApplicationFeedback(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc,
                                  const uint8_t *fci, uint32_t fciLength)
{
    // Adding 12 for the header and 3 for rounding, then clearing the low two bits, gives the
    // header plus the FCI padded to a word. For example, an FCI of 10 bytes gives (10 + 15) & ~3 =
    // 24, that is 12 + 12.
    uint64_t total = (uint64_t{fciLength} + 15) & ~uint64_t{3};
    if (room < total || total / 4 - 1 > MAX_FEEDBACK_LENGTH_WORDS)
        return 0;
    putFeedbackHeader(out, PSFB_FMT_APPLICATION, PACKET_TYPE_PSFB, static_cast<uint32_t>(total), senderSsrc, mediaSsrc);
    if (fciLength)
        std::memcpy(out + FEEDBACK_HEADER_BYTES, fci, fciLength);
    // Zeros fill the padding between the end of the FCI and the word boundary; with an aligned FCI
    // this sets nothing.
    std::memset(out + FEEDBACK_HEADER_BYTES + fciLength, 0, total - FEEDBACK_HEADER_BYTES - fciLength);
    return static_cast<uint32_t>(total);
}

// REMB FCI:
// |  Unique identifier 'R' 'E' 'M' 'B'                            |  +0
// |  Num SSRC     | BR Exp    |  BR Mantissa                      |  +4
// |   SSRC feedback                                               |  +8 ...
void rembEncode(uint32_t bitrateBps, uint32_t *mantissa, uint8_t *exponent)
{
    // For example, 10,000,000 bps >> 5 = 312,500 is above 262,143, so one more shift gives
    // mantissa 156,250 with exponent 6, and 156,250 << 6 = 10,000,000. Each shift drops the lowest
    // bit, so the encoded rate can be slightly below the input.
    uint32_t m = bitrateBps >> REMB_INITIAL_EXPONENT;
    uint8_t e = REMB_INITIAL_EXPONENT;
    while (m > REMB_MANTISSA_MAX) {
        m >>= 1;
        ++e;
    }
    *mantissa = m;
    *exponent = e;
}

uint32_t writeRemb(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t bitrateBps, const uint32_t *ssrcs,
                   uint32_t count)
{
    // The count is limited both by the stack buffer below and by the 8-bit count field.
    if (count > MAX_REMB_SSRCS)
        return 0;
    uint8_t fci[REMB_FCI_FIXED_BYTES + 4 * MAX_REMB_SSRCS];
    uint32_t mantissa;
    uint8_t exponent;
    rembEncode(bitrateBps, &mantissa, &exponent);
    std::memcpy(fci, REMB_IDENTIFIER, sizeof REMB_IDENTIFIER);
    fci[4] = static_cast<uint8_t>(count);
    // Byte 5 holds the 6-bit exponent above the top two mantissa bits; bytes 6 and 7 hold the low
    // 16 mantissa bits.
    fci[5] = static_cast<uint8_t>((exponent << 2) | (mantissa >> 16));
    put16(fci + 6, mantissa & 0xFFFF);
    for (uint32_t i = 0; i < count; ++i)
        put32(fci + REMB_FCI_FIXED_BYTES + 4 * i, ssrcs[i]);
    // The REMB FCI is always a whole number of words, so writeApplicationFeedback adds no padding;
    // the media SSRC is zero, as the SSRCs are listed in the FCI.
    return writeApplicationFeedback(out, room, senderSsrc, 0, fci, REMB_FCI_FIXED_BYTES + 4 * count);
}

// VSR FCI (Microsoft RTP extensions, video source request):
// |      feedback type = 1        |         length                |  +0
// |                       requested MSI                           |  +4
// |         request id            |         reserved              |  +8
// |   version     |     flags     |  entry count  | entry length  |  +12
// |                           reserved                            |  +16
// :                    entries, 68 bytes each                     :  +20
//
// Entry:
// | PT | UC mode | flags | aspect |  max width  |  max height  |     +0
// |           minimum bitrate           |          reserved     |     +8
// |         bitrate per level           |  bitrate histogram (10 x 16) ... +16
// |          frame-rate mask            | must inst. | may inst.  |     +40
// |          quality report histogram (8 x 16)                    |     +48
// |          maximum number of pixels                             |     +64
uint32_t writeVideoSourceRequest(uint8_t *out, uint32_t room, uint32_t senderSsrc, const VideoSourceRequest *request)
{
    // Only as many entries as the reader accepts may be written, so that the message can be read
    // back.
    if (request->entryCount > MAX_VSR_ENTRIES_READ)
        return 0;
    // Each entry is 68 bytes, so the FCI stays word aligned and needs no padding.
    uint32_t fciLength = VSR_HEADER_BYTES + VSR_ENTRY_BYTES * request->entryCount;
    uint32_t total = FEEDBACK_HEADER_BYTES + fciLength;
    if (room < total)
        return 0;
    // The header's media SSRC is set to the requested MSI, which the FCI repeats at offset 4.
    putFeedbackHeader(out, PSFB_FMT_APPLICATION, PACKET_TYPE_PSFB, total, senderSsrc, request->msi);
    uint8_t *fci = out + FEEDBACK_HEADER_BYTES;
    // Zeroing first leaves every reserved field and the histogram slots not written below as zero.
    std::memset(fci, 0, fciLength);
    put16(fci, MS_FEEDBACK_VSR);
    // The FCI length field counts the FCI itself, without the 12-byte feedback header;
    // readMicrosoftFeedback checks it against the packet length on that basis.
    put16(fci + 2, fciLength);
    put32(fci + 4, request->msi);
    put16(fci + 8, request->requestId);
    fci[13] = request->keyFrame ? 1 : 0;
    // The entry count and entry length are single bytes, and the reader rejects any entry length
    // other than 68.
    fci[14] = request->entryCount;
    fci[15] = VSR_ENTRY_BYTES;
    for (uint32_t i = 0; i < request->entryCount; ++i) {
        const VideoSourceRequestEntry &e = request->entries[i];
        uint8_t *p = fci + VSR_HEADER_BYTES + VSR_ENTRY_BYTES * i;
        p[0] = e.payloadType;
        p[1] = 1; // UC configuration mode
        p[2] = 2; // flags
        p[3] = 1; // aspect-ratio mask
        put16(p + 4, e.maxWidth);
        put16(p + 6, e.maxHeight);
        put32(p + 8, e.minBitrate);
        put32(p + 16, VSR_BITRATE_PER_LEVEL);
        // Only the first of the ten bitrate histogram slots is set to 1; the rest stay zero from
        // the memset.
        put16(p + 20, 1);
        static_assert(VSR_BITRATE_HISTOGRAM_SLOTS * 2 == 20, "histogram fills bytes 20..39");
        put32(p + 40, e.frameRateMask);
        put16(p + 44, e.mustInstances);
        put16(p + 46, e.mayInstances);
        // Every quality histogram slot is set to 1.
        for (uint32_t q = 0; q < VSR_QUALITY_HISTOGRAM_SLOTS; ++q)
            put16(p + 48 + 2 * q, 1);
        put32(p + 64, e.maxPixels);
    }
    return total;
}

// DSH FCI:
// |      feedback type = 3        |         length                |  +0
// |                        leading value                          |  +4
// |                     source identifiers ...                    |  +8
uint32_t writeDominantSpeakerHistory(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc,
                                     const DominantSpeakerHistory *history)
{
    // The bound also keeps the source count within what the reader stores.
    if (history->count > MAX_DSH_SOURCES)
        return 0;
    // The 8-byte DSH header plus one word per source keeps the FCI word aligned.
    uint32_t fciLength = DSH_HEADER_BYTES + 4 * history->count;
    uint32_t total = FEEDBACK_HEADER_BYTES + fciLength;
    if (room < total)
        return 0;
    putFeedbackHeader(out, PSFB_FMT_APPLICATION, PACKET_TYPE_PSFB, total, senderSsrc, mediaSsrc);
    uint8_t *fci = out + FEEDBACK_HEADER_BYTES;
    put16(fci, MS_FEEDBACK_DSH);
    // As for VSR, the length counts only the FCI, which is what readMicrosoftFeedback compares
    // against.
    put16(fci + 2, fciLength);
    put32(fci + 4, history->leading);
    for (uint32_t i = 0; i < history->count; ++i)
        put32(fci + DSH_HEADER_BYTES + 4 * i, history->sources[i]);
    return total;
}

// totalLength must be a whole number of words; for example, 76 bytes gives the field value 18.
void setPacketLength(uint8_t *packet, uint32_t totalLength)
{
    put16(packet + 2, totalLength / 4 - 1);
}

// ---------------------------------------------------------------- readers

bool readPacketHeader(const uint8_t *data, uint32_t remaining, PacketView *packet)
{
    // Only the version bits are checked; the padding bit and the count are not part of the mask.
    if (remaining < HEADER_BYTES || (data[0] & VERSION_MASK) != VERSION_BITS)
        return false;
    // Any type of the RTCP range delimits: one the reader does not know (an
    // XR, say) is skipped by its length, so the packets after it are read.
    if (data[1] < RTCP_TYPE_RANGE_FIRST || data[1] > RTCP_TYPE_RANGE_LAST)
        return false;
    // For example, a field value of 6 gives (6 + 1) * 4 = 28 bytes, an SR with no report blocks.
    // The caller moves on to the next packet by this length.
    uint32_t length = (static_cast<uint32_t>(get16(data + 2)) + 1) * 4;
    // A length that runs past the buffer ends the walk, because the packets after it cannot be
    // delimited.
    if (length > remaining)
        return false;
    *packet = PacketView{data, length, static_cast<uint8_t>(data[0] & COUNT_MASK), data[1]};
    return true;
}

// Builds a view without any validation, for bytes the caller has already delimited; fewer than two
// bytes give a count and type of zero.
PacketView packetView(const uint8_t *bytes, uint32_t length)
{
    PacketView view{bytes, length, 0, 0};
    if (length >= 2) {
        view.count = bytes[0] & COUNT_MASK;
        view.type = bytes[1];
    }
    return view;
}

bool readSenderReport(const PacketView &packet, ReportView *report)
{
    // Only the fixed part is required; readBlocks then takes as many whole blocks as the packet
    // holds.
    if (packet.length < SR_FIXED_BYTES)
        return false;
    const uint8_t *p = packet.bytes;
    report->senderSsrc = get32(p + 4);
    // The sender information carries the sender SSRC too, so it can be used apart from the report.
    report->senderInfo.ssrc = report->senderSsrc;
    report->senderInfo.ntpSeconds = get32(p + 8);
    report->senderInfo.ntpFraction = get32(p + 12);
    report->senderInfo.rtpTimestamp = get32(p + 16);
    report->senderInfo.packetCount = get32(p + 20);
    report->senderInfo.octetCount = get32(p + 24);
    readBlocks(packet, SR_FIXED_BYTES, report);
    return true;
}

bool readReceiverReport(const PacketView &packet, ReportView *report)
{
    if (packet.length < RR_FIXED_BYTES)
        return false;
    report->senderSsrc = get32(packet.bytes + 4);
    // A receiver report has no sender information, so the fields are zeroed and no values from an
    // earlier report remain.
    std::memset(&report->senderInfo, 0, sizeof report->senderInfo);
    readBlocks(packet, RR_FIXED_BYTES, report);
    return true;
}

bool readApp(const PacketView &packet, AppView *app)
{
    if (packet.length < APP_FIXED_BYTES)
        return false;
    uint32_t words = get16(packet.bytes + 2);
    // The header has words + 1 words in all, so the data after the 12 fixed bytes is 4 * words - 8
    // bytes. For example, words = 4 gives 20 bytes with 8 of data. Fewer than 2 words would leave
    // no room for the name.
    if (words < 2 || 4 * words - 8 > packet.length - APP_FIXED_BYTES)
        return false;
    app->subtype = packet.bytes[0] & COUNT_MASK;
    app->ssrc = get32(packet.bytes + 4);
    app->name = get32(packet.bytes + 8);
    app->data = packet.bytes + APP_FIXED_BYTES;
    app->dataLength = 4 * words - 8;
    return true;
}

// This fills the fields shared by every RTPFB and PSFB message; the FCI is left for the
// type-specific readers.
bool readFeedback(const PacketView &packet, FeedbackView *feedback)
{
    if (packet.length < FEEDBACK_HEADER_BYTES)
        return false;
    feedback->fmt = packet.bytes[0] & COUNT_MASK;
    feedback->senderSsrc = get32(packet.bytes + 4);
    feedback->mediaSsrc = get32(packet.bytes + 8);
    feedback->fci = packet.bytes + FEEDBACK_HEADER_BYTES;
    // The FCI runs to the end of the packet, as delimited by its header length.
    feedback->fciLength = packet.length - FEEDBACK_HEADER_BYTES;
    feedback->packetLength = packet.length;
    return true;
}

uint32_t readTmmbr(const FeedbackView &feedback, TmmbrEntry entries[MAX_TMMBR_ENTRIES_READ])
{
    // Each entry is two words; a trailing half entry is not an entry.
    uint32_t count = feedback.fciLength / TMMBR_ENTRY_BYTES;
    // At most MAX_TMMBR_ENTRIES_READ entries are stored; the rest of the FCI is ignored.
    if (count > MAX_TMMBR_ENTRIES_READ)
        count = MAX_TMMBR_ENTRIES_READ;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = feedback.fci + TMMBR_ENTRY_BYTES * i;
        uint32_t word = get32(p + 4);
        entries[i].ssrc = get32(p);
        // This reverses the packing in writeTmmbr: the top 6 bits are the exponent, the next 17
        // the mantissa and the low 9 the overhead.
        entries[i].exponent = static_cast<uint8_t>(word >> 26);
        entries[i].mantissa = (word >> 9) & 0x1FFFF;
        entries[i].overhead = static_cast<uint16_t>(word & 0x1FF);
    }
    return count;
}

// Counts whole 4-byte items; callers must keep each index passed to readNackItem below this count,
// as readNackItem does no bounds check.
uint32_t nackItemCount(const FeedbackView &feedback)
{
    return feedback.fciLength / NACK_ITEM_BYTES;
}

NackItem readNackItem(const FeedbackView &feedback, uint32_t index)
{
    const uint8_t *p = feedback.fci + NACK_ITEM_BYTES * index;
    return NackItem{get16(p), get16(p + 2)};
}

bool readPliExtension(const FeedbackView &feedback, PliExtension *extension)
{
    // The request id is read from the first two bytes and the opaque data from bytes 4 to 11;
    // bytes 2 and 3 are skipped.
    if (feedback.fciLength < PLI_EXTENSION_BYTES)
        return false;
    extension->requestId = get16(feedback.fci);
    std::memcpy(extension->data, feedback.fci + 4, sizeof extension->data);
    return true;
}

// Counts whole 8-byte entries; readFirTarget needs an index below this count, as it does no bounds
// check.
uint32_t firEntryCount(const FeedbackView &feedback)
{
    return feedback.fciLength / FIR_ENTRY_BYTES;
}

// Only the SSRC word of an entry is returned; the sequence number is not read.
uint32_t readFirTarget(const FeedbackView &feedback, uint32_t index)
{
    return get32(feedback.fci + FIR_ENTRY_BYTES * index);
}

// Only the four identifier bytes are tested; readRemb checks that the rest of the FCI is long
// enough.
bool isRemb(const FeedbackView &feedback)
{
    return feedback.fciLength >= sizeof REMB_IDENTIFIER &&
           std::memcmp(feedback.fci, REMB_IDENTIFIER, sizeof REMB_IDENTIFIER) == 0;
}

bool readRemb(const FeedbackView &feedback, RembView *remb)
{
    // A packet of at least 20 bytes has an FCI of at least 8 bytes, enough for the identifier,
    // count and bitrate, so the subtraction below cannot wrap.
    if (feedback.packetLength < REMB_MIN_PACKET || !isRemb(feedback))
        return false;
    uint32_t announced = feedback.fci[4];
    // The 24 bits after the count byte hold the exponent above the mantissa; masking keeps the 18
    // mantissa bits, and the shift below takes the 6 exponent bits.
    uint32_t mantissa = get24(feedback.fci + 5) & REMB_MANTISSA_MAX;
    uint32_t exponent = feedback.fci[5] >> 2;
    // mantissa << exponent reaches 2^81: shift in 64 bits only when it
    // cannot overflow 32, and saturate otherwise.
    uint64_t bitrate = mantissa;
    if (mantissa != 0) {
        if (exponent >= 32)
            bitrate = UINT32_MAX;
        else {
            bitrate <<= exponent;
            if (bitrate > UINT32_MAX)
                bitrate = UINT32_MAX;
        }
    }
    // A zero bitrate, from a zero mantissa, is not accepted as a REMB.
    if (bitrate == 0)
        return false;
    // The SSRC count is the smaller of the announced count and the whole words present. For
    // example, an announced 3 with 8 bytes after the fixed part gives 2.
    uint32_t present = (feedback.fciLength - REMB_FCI_FIXED_BYTES) / 4;
    remb->bitrateBps = static_cast<uint32_t>(bitrate);
    remb->ssrcCount = announced < present ? announced : present;
    remb->ssrcs = feedback.fci + REMB_FCI_FIXED_BYTES;
    return true;
}

// index must be below remb.ssrcCount, which readRemb limited to the SSRCs actually present.
uint32_t rembSsrc(const RembView &remb, uint32_t index)
{
    return get32(remb.ssrcs + 4 * index);
}

MicrosoftFeedbackType readMicrosoftFeedback(const FeedbackView &feedback, VideoSourceRequest *request,
                                            DominantSpeakerHistory *history)
{
    // REMB uses the same application-layer feedback format as VSR and DSH, so it is ruled out
    // first by its identifier.
    if (feedback.packetLength < MS_MIN_PACKET || isRemb(feedback))
        return MS_FEEDBACK_NONE;
    const uint8_t *fci = feedback.fci;
    uint16_t type = get16(fci);
    uint32_t length = get16(fci + 2);
    // The FCI length field must account for the whole packet exactly; anything else is treated as
    // not being one of these messages.
    if (feedback.packetLength != length + FEEDBACK_HEADER_BYTES)
        return MS_FEEDBACK_NONE;
    if (type == MS_FEEDBACK_VSR) {
        if (length < VSR_HEADER_BYTES)
            return MS_FEEDBACK_NONE;
        // Bytes 14 and 15 lie inside the 20 bytes checked just above.
        uint32_t count = fci[14];
        // The length must match the announced entries exactly, so every entry read below lies
        // inside the FCI.
        if (fci[15] != VSR_ENTRY_BYTES || count > MAX_VSR_ENTRIES_READ ||
            length != VSR_HEADER_BYTES + VSR_ENTRY_BYTES * count)
            return MS_FEEDBACK_NONE;
        // A null request checks the message and reports its type without copying it; the same
        // holds for history below.
        if (request) {
            // Fields of the entry that are not read, such as the histograms, are left zero by this
            // memset.
            std::memset(request, 0, sizeof *request);
            request->msi = get32(fci + 4);
            request->requestId = get16(fci + 8);
            request->keyFrame = fci[13] & 1;
            request->entryCount = static_cast<uint8_t>(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t *p = fci + VSR_HEADER_BYTES + VSR_ENTRY_BYTES * i;
                VideoSourceRequestEntry &e = request->entries[i];
                e.payloadType = p[0];
                e.ucConfigurationMode = p[1];
                e.flags = p[2];
                e.aspectRatioMask = p[3];
                e.maxWidth = get16(p + 4);
                e.maxHeight = get16(p + 6);
                e.minBitrate = get32(p + 8);
                e.frameRateMask = get32(p + 40);
                e.mustInstances = get16(p + 44);
                e.mayInstances = get16(p + 46);
                e.maxPixels = get32(p + 64);
            }
        }
        return MS_FEEDBACK_VSR;
    }
    if (type == MS_FEEDBACK_DSH) {
        if (length < DSH_HEADER_BYTES)
            return MS_FEEDBACK_NONE;
        if (history) {
            std::memset(history, 0, sizeof *history);
            history->leading = get32(fci + 4);
            // Sources beyond MAX_DSH_SOURCES are dropped, and a trailing partial word is not
            // counted.
            uint32_t words = (length - DSH_HEADER_BYTES) / 4;
            history->count = static_cast<uint8_t>(words < MAX_DSH_SOURCES ? words : MAX_DSH_SOURCES);
            for (uint32_t i = 0; i < history->count; ++i)
                history->sources[i] = get32(fci + DSH_HEADER_BYTES + 4 * i);
        }
        return MS_FEEDBACK_DSH;
    }
    return MS_FEEDBACK_NONE;
}

// Gives the loss percentage between two reports of the same source. For example, sequences 1000 to
// 1100 with cumulative loss 10 to 15 give 5 * 100 / 100 = 5.
uint32_t reportBlockLossPercent(const ReportBlock &previous, const ReportBlock &current)
{
    // Both differences use 64 bits, so the subtraction and the multiplication by 100 cannot
    // overflow.
    int64_t expected = static_cast<int64_t>(current.extendedHighestSequence) -
                       static_cast<int64_t>(previous.extendedHighestSequence);
    int64_t lost = static_cast<int64_t>(current.cumulativeLost) - static_cast<int64_t>(previous.cumulativeLost);
    // No progress, a sequence that went backwards or a net loss that did not grow (duplicates) all
    // count as no loss.
    if (expected <= 0 || lost <= 0)
        return 0;
    // The result is capped at 100 when more packets are lost than the sequence numbers account
    // for.
    if (lost >= expected)
        return 100;
    return static_cast<uint32_t>(lost * 100 / expected);
}

} // namespace Rtcp
