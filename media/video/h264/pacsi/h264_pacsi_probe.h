#pragma once

#include <cstdint>

#include "media/video/h264/pacsi/h264_pacsi_reader.h"

struct rtp_packet;

// The per-packet look at a multi-layer stream for the RTP receiver: when
// the payload's first NAL unit (or the first unit of a STAP-A) is a PACSI,
// fills the summary from it. Leaves the summary alone without packet or
// summary or for payloads of five bytes or less; an FEC packet clears
// has_pacsi.
void h264_pacsi_probe(const rtp_packet *packet, h264_pacsi_summary *summary);

// The probe in the form of the RTP receiver's payload callback: the
// summary's six bytes in their order (has_pacsi, idr, base, layout_seen,
// present, prid), so that a base-layer PACSI that names its layer in a
// stream layout is a switch point for the receiver.
#define H264_PACSI_PROBE_INFO_BYTES 6
void h264_pacsi_probe_packet(rtp_packet *packet, uint8_t info[H264_PACSI_PROBE_INFO_BYTES]);
