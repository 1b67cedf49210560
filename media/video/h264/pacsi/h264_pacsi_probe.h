#pragma once

#include "media/video/h264/pacsi/h264_pacsi_reader.h"

struct rtp_packet;

// The per-packet look at a multi-layer stream for the RTP receiver: when
// the payload's first NAL unit (or the first unit of a STAP-A) is a PACSI,
// fills the summary from it. Leaves the summary alone without packet or
// summary or for payloads of five bytes or less; an FEC packet clears
// has_pacsi.
void h264_pacsi_probe(const rtp_packet *packet, h264_pacsi_summary *summary);
