#pragma once

// RTCP packet writers and readers: SR, RR, SDES, BYE, APP (RFC 3550), the
// transport and payload-specific feedback of RFC 4585 and RFC 5104 (NACK,
// TMMBR, PLI, SLI, FIR), application-layer feedback with REMB, and the
// video source request (VSR) and dominant speaker history (DSH) of
// Microsoft's RTP extensions.
//
// Writers take the output position and the room left there, write one
// packet and return its length in bytes; a packet that does not fit is not
// written and the result is 0. They never read or write outside
// [out, out + room). Broken caller contracts (counts that cannot be encoded)
// are fatal assertions.
//
// Readers take one packet as delimited by readPacketHeader (or any byte
// range in tests) and never read outside it; they return false, or a count
// of 0, when the packet is too short for what they read. Views point into
// the packet and live as long as it does.
//
// Every function is pure and allocates nothing. Any thread.

#include <cstdint>

#include "protocols/rtcp/types.h"

namespace Rtcp {

// ---------------------------------------------------------------- writers

// SR when senderInfo is given, else RR, with count report blocks (at most
// MAX_REPORT_BLOCKS) and extensionLength bytes of profile-specific extension
// (a multiple of 4) after them. The SSRC of an SR is `ssrc`, not the one in
// senderInfo.
uint32_t writeReport(uint8_t *out, uint32_t room, uint32_t ssrc, const TxStreamStatistics *senderInfo,
                     const ReportBlockSource *sources, uint32_t count, const uint8_t *extension,
                     uint32_t extensionLength);

// SDES with one chunk for ssrc holding the items of the list in order (null:
// none); a CNAME "Wavequillon" is added when the list has none.
uint32_t writeSdes(uint8_t *out, uint32_t room, uint32_t ssrc, const SdesItem *items);

// BYE for numSsrcs (at most MAX_BYE_SSRCS) sources.
uint32_t writeBye(uint8_t *out, uint32_t room, const uint32_t *ssrcs, uint32_t numSsrcs);

// APP with a 5-bit subtype, the 32-bit name (written big-endian, so 'ABCD'
// as the value 0x41424344) and dataLength bytes (a multiple of 4).
uint32_t writeApp(uint8_t *out, uint32_t room, uint32_t ssrc, uint32_t name, uint8_t subtype, const uint8_t *data,
                  uint32_t dataLength);

// RTPFB with FMT feedbackType (at most 31) and feedbackLength FCI bytes (a
// multiple of 4).
uint32_t writeRtpFeedback(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc, uint8_t feedbackType,
                          const uint8_t *fci, uint32_t feedbackLength);

// Generic NACK (RTPFB FMT 1).
uint32_t writeNack(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc, const NackItem *items,
                   uint32_t count);

// TMMBR (RTPFB FMT 3), media SSRC 0.
uint32_t writeTmmbr(uint8_t *out, uint32_t room, uint32_t senderSsrc, const TmmbrEntry *entries, uint32_t count);

// PLI (PSFB FMT 1), 12 bytes.
uint32_t writePli(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc);

// The 12 extension bytes that may follow a PLI. The caller sets the PLI's
// length field to 5 (see setPacketLength).
uint32_t writePliExtension(uint8_t *out, uint32_t room, const PliExtension *extension);

// FIR (PSFB FMT 4), media SSRC 0, one entry per target with its command
// sequence number.
uint32_t writeFir(uint8_t *out, uint32_t room, uint32_t senderSsrc, const FirEntry *entries, uint32_t count);

// Application-layer feedback (PSFB FMT 15): the FCI padded with zeros to a
// multiple of 4.
uint32_t writeApplicationFeedback(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc,
                                  const uint8_t *fci, uint32_t fciLength);

// REMB as application-layer feedback with media SSRC 0: the bitrate in bit/s
// and up to MAX_REMB_SSRCS SSRCs (more give 0).
uint32_t writeRemb(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t bitrateBps, const uint32_t *ssrcs,
                   uint32_t count);

// The REMB encoding of a bitrate: mantissa and exponent with
// mantissa << exponent approximating bitrateBps.
void rembEncode(uint32_t bitrateBps, uint32_t *mantissa, uint8_t *exponent);

// VSR: application-layer feedback whose media SSRC and FCI carry the
// requested MSI, with request->entryCount entries (more than
// MAX_VSR_ENTRIES_READ give 0).
uint32_t writeVideoSourceRequest(uint8_t *out, uint32_t room, uint32_t senderSsrc, const VideoSourceRequest *request);

// DSH: application-layer feedback of type 3 with the leading value and
// history->count (at most MAX_DSH_SOURCES) source identifiers.
uint32_t writeDominantSpeakerHistory(uint8_t *out, uint32_t room, uint32_t senderSsrc, uint32_t mediaSsrc,
                                     const DominantSpeakerHistory *history);

// Rewrites the length field of the packet at `packet` for a total of
// totalLength bytes (a multiple of 4, at least 4).
void setPacketLength(uint8_t *packet, uint32_t totalLength);

// ---------------------------------------------------------------- readers

// One packet of a compound.
struct PacketView {
    const uint8_t *bytes;
    uint32_t length;  // (length field + 1) * 4
    uint8_t count;    // low 5 bits of byte 0
    uint8_t type;     // byte 1
};

// Packet types RTCP may use (RFC 5761 section 4: 192..223 never collide
// with RTP payload types); 200..206 are the ones read here.
constexpr uint8_t RTCP_TYPE_RANGE_FIRST = 192;
constexpr uint8_t RTCP_TYPE_RANGE_LAST = 223;

// Delimits the next packet of a compound: true when at least 4 bytes
// remain, the version is 2, the type is in the RTCP range (an unknown type
// is delimited too, for its reader to skip) and the stated length fits in
// `remaining`. A false result ends the compound.
bool readPacketHeader(const uint8_t *data, uint32_t remaining, PacketView *packet);

// A packet view over a byte range without the compound checks (tests and
// the fuzz target feed readers through it).
PacketView packetView(const uint8_t *bytes, uint32_t length);

struct ReportView {
    uint32_t senderSsrc;
    TxStreamStatistics senderInfo; // SR only
    uint32_t blockCount;
    ReportBlock blocks[MAX_REPORT_BLOCKS];
    const uint8_t *extension;      // the bytes after the last block read
    uint32_t extensionLength;
};

// An SR (at least 28 bytes). Blocks are read as the report count says while
// 24 bytes remain.
bool readSenderReport(const PacketView &packet, ReportView *report);

// An RR (at least 8 bytes).
bool readReceiverReport(const PacketView &packet, ReportView *report);

struct AppView {
    uint8_t subtype;
    uint32_t ssrc;
    uint32_t name;
    const uint8_t *data;
    uint32_t dataLength;
};

// An APP (at least 12 bytes, data within the packet).
bool readApp(const PacketView &packet, AppView *app);

struct FeedbackView {
    uint8_t fmt;
    uint32_t senderSsrc;
    uint32_t mediaSsrc;
    const uint8_t *fci;
    uint32_t fciLength;   // packet length - 12
    uint32_t packetLength;
};

// The common part of RTPFB and PSFB (at least 12 bytes).
bool readFeedback(const PacketView &packet, FeedbackView *feedback);

// TMMBR entries of an RTPFB FMT 3: whole 8-byte entries, at most
// MAX_TMMBR_ENTRIES_READ. Returns the count stored in entries.
uint32_t readTmmbr(const FeedbackView &feedback, TmmbrEntry entries[MAX_TMMBR_ENTRIES_READ]);

// NACK items of an RTPFB FMT 1: whole 4-byte items. `index` from 0.
uint32_t nackItemCount(const FeedbackView &feedback);
NackItem readNackItem(const FeedbackView &feedback, uint32_t index);

// The extension of a PLI of 24 bytes or more.
bool readPliExtension(const FeedbackView &feedback, PliExtension *extension);

// FIR targets: the number of whole 8-byte entries (0 for a packet below 20
// bytes) and the SSRC of entry `index`.
uint32_t firEntryCount(const FeedbackView &feedback);
uint32_t readFirTarget(const FeedbackView &feedback, uint32_t index);

struct RembView {
    uint32_t bitrateBps;  // saturated at 0xFFFFFFFF
    uint32_t ssrcCount;   // SSRCs both announced and present
    const uint8_t *ssrcs; // ssrcCount big-endian words
};

// REMB in an application-layer feedback: false unless at least 20 bytes,
// "REMB" and a non-zero bitrate.
bool readRemb(const FeedbackView &feedback, RembView *remb);

// The SSRC `index` of a REMB.
uint32_t rembSsrc(const RembView &remb, uint32_t index);

// True when the FCI starts with "REMB" (and holds at least 4 bytes).
bool isRemb(const FeedbackView &feedback);

enum MicrosoftFeedbackType : uint16_t {
    MS_FEEDBACK_NONE = 0,
    MS_FEEDBACK_VSR = 1,
    MS_FEEDBACK_DSH = 3,
};

// A VSR or DSH in an application-layer feedback: the type read into the
// matching record, or MS_FEEDBACK_NONE when the packet is neither (then it
// is plain application-layer feedback). Either record may be null.
MicrosoftFeedbackType readMicrosoftFeedback(const FeedbackView &feedback, VideoSourceRequest *request,
                                            DominantSpeakerHistory *history);

// ---------------------------------------------------------------- helpers

// The loss, in per cent 0..100, between two report blocks about the same
// source: the differences of the signed cumulative lost and of the extended
// highest sequence number, with duplicates (negative loss) and sequence
// resets giving 0.
uint32_t reportBlockLossPercent(const ReportBlock &previous, const ReportBlock &current);

} // namespace Rtcp
