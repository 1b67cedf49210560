#pragma once
// XOR parity protection of RTP packets after RFC 5109, in two forms.
//
// Plain FEC packet (mode 0, sent by this system; byte 0 has version bits 00
// so the packet parser marks it RTP_PACKET_IS_FEC), big-endian:
//   offset  size  field
//   0       1     E=0 L=0, then the XOR of the protected P, X and CC bits
//   1       1     XOR of the protected marker and payload-type bytes
//   2       2     SN base: sequence number of the first protected packet
//   4       4     timestamp of the first protected packet
//   8       2     length recovery: XOR of (length - 12)
//   10      2     number of protected packets
//   12      2     mask: bit 15 - k set when SN base + k is protected
//   14      n     XOR of the protected packets in full, zero-padded to n
//
// RTP-encapsulated FEC (mode 1, received; the receiver marks it
// RTP_PACKET_IS_FEC by its payload type): an RTP packet whose payload
// starts with the same 10-byte FEC header (E must be 1, L 0, length
// recovery at most 1500) and a level header with the mask at payload bytes
// 12-13; its protected data starts 16 bytes after the RTP header. Every
// rebuilt length is clamped to the rebuilt packet's buffer.
//
// Threads: pure functions over the given packets.
#include <cstdint>

struct rtp_context;
struct rtp_packet;

constexpr int RFC5109_MAX_PROTECTED = 16;
constexpr int RFC5109_HEADER_BYTES = 14;
constexpr int RFC5109_MODE_PLAIN = 0;
constexpr int RFC5109_MODE_ENCAPSULATED = 1;

// A plain FEC packet over the packets of list (newest first, at most 16)
// that the mask in the newest packet's fec_mask selects (bit i: list[i]);
// null for an empty list or selection. The caller owns the result.
rtp_packet *rfc5109_protect(rtp_context *rtp, rtp_packet *const *list, int count);
// A plain FEC packet over packets (oldest first, 1..16, each longer than 12
// bytes and within 16 sequence numbers of the first).
rtp_packet *rfc5109_generate(rtp_context *rtp, rtp_packet *const *packets, int count);
// Whether the FEC packet's mask covers sequence_number (false for a FEC
// packet that fails its header checks).
bool rfc5109_protects(const rtp_packet *fec, uint16_t sequence_number, int mode);
// The one protected packet missing among the candidates, rebuilt (owned by
// the caller), or null when none or more than one is missing.
rtp_packet *rfc5109_rebuild(rtp_context *rtp, const rtp_packet *fec, rtp_packet *const *candidates, int count,
                            int mode);
