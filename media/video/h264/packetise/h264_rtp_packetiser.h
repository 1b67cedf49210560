#pragma once

#include <stddef.h>
#include <stdint.h>

// Turns the NAL units of one frame into RTP payloads (RFC 6184, packetization
// mode 1): a NAL unit that fits is sent as a single NAL unit packet or, when
// aggregation is allowed and more units of the frame follow, starts a STAP-A
// that later small units join; a unit too large for one payload is split into
// FU-A fragments when fragmentation is allowed and dropped otherwise.
//
// Each finished payload is handed to the emit callback together with the RTP
// marker (set on the payload that ends the frame). The payload memory belongs
// to the packetiser and is valid only during the call. Runs on the caller's
// thread; no locks.

#define H264_RTP_MIN_PAYLOAD 64     // smallest payload limit accepted
#define H264_RTP_MAX_PAYLOAD 65535  // largest (a STAP-A length field is 16 bits)
#define H264_RTP_MAX_NAL (1 << 24)  // largest NAL unit accepted

#define H264_NAL_STAP_A 24
#define H264_NAL_FU_A 28
#define H264_STAP_A_HEADER 0x78     // F 0, NRI 3, type 24
#define H264_FU_START 0x80
#define H264_FU_END 0x40

// A STAP-A is only started with this much room to spare, so that aggregation
// saves packets instead of merely padding one out; it is closed once fewer than
// H264_STAP_A_MIN_ROOM bytes remain.
#define H264_STAP_A_START_MIN_ROOM 400
#define H264_STAP_A_START_SPARE 1000
#define H264_STAP_A_MIN_ROOM 30

typedef void (*h264_rtp_emit_fn)(void *owner, const uint8_t *payload, size_t length, bool marker);

typedef enum h264_rtp_result {
  H264_RTP_OK = 0,
  H264_RTP_BAD_ARGUMENT,   // null pointer, empty NAL unit or NAL unit over H264_RTP_MAX_NAL
  H264_RTP_TOO_LARGE,      // does not fit one payload and fragmentation is not allowed; dropped
} h264_rtp_result;

typedef struct h264_rtp_packetiser h264_rtp_packetiser;

// max_payload is clamped to [H264_RTP_MIN_PAYLOAD, H264_RTP_MAX_PAYLOAD].
// Returns null on allocation failure.
h264_rtp_packetiser *h264_rtp_packetiser_create(int max_payload, h264_rtp_emit_fn emit, void *owner);
void h264_rtp_packetiser_destroy(h264_rtp_packetiser *pk);

void h264_rtp_packetiser_set_permissions(h264_rtp_packetiser *pk, bool aggregation_allowed,
                                         bool fragmentation_allowed);
int h264_rtp_packetiser_max_payload(const h264_rtp_packetiser *pk);

// Packetises one NAL unit (header byte first, emulation prevention already
// applied). last_of_frame: the unit ends the frame; every payload is then out
// and the last one carries the marker.
h264_rtp_result h264_rtp_packetiser_add_nal(h264_rtp_packetiser *pk, const uint8_t *nal, size_t length,
                                            bool last_of_frame);

// Ends an open STAP-A without marker (a frame abandoned before its last unit).
void h264_rtp_packetiser_flush(h264_rtp_packetiser *pk);

// Payloads emitted and NAL units dropped since creation.
uint32_t h264_rtp_packetiser_payload_count(const h264_rtp_packetiser *pk);
uint32_t h264_rtp_packetiser_dropped_count(const h264_rtp_packetiser *pk);
