#pragma once

#include <cstddef>
#include <cstdint>

// The encoder's packetizer in front of its RTP packet builder: every NAL
// unit of a frame is queued (16-bit length, header byte, payload with
// emulation prevention when asked) and a four-state loop (read length,
// place, fragment, aggregate) fills the builder's packets as RFC 6184 has
// them: single NAL unit packets, STAP-A and FU-A, plus the private
// aggregate that lets a STAP-A end with the length and first fragment of a
// unit that would not fit a fresh packet either. After each packet it
// decides whether an FEC packet should cover the last few. Every unit's
// bits are charged to the rate control through the charge callback.
//
// Malformed queue contents and units that cannot be placed are recorded
// as internal error codes (taken with h264_packet_output_take_errors) and
// never stop the process: a forwarded unit from the far end can be any
// size. One caller at a time (the encoder's encode slot).

struct rtp_packet_builder;

#define H264_PBUF_DEFAULT_SIZE 133120
#define H264_PACKET_OUTPUT_MAX_ITERATIONS 1000

// Internal error codes the packetizer records (the encoder's numbering).
#define H264_PO_ERR_AGGREGATION_STATE 2
#define H264_PO_ERR_PACKETIZATION 3
#define H264_PO_ERR_PACKET_SIZE 6
#define H264_PO_ERR_PACKETIZATION_LOOP 7

enum h264_packet_output_state {
    H264_PO_READ_LENGTH = 0,
    H264_PO_PLACE = 1,
    H264_PO_FRAGMENT = 2,
    H264_PO_AGGREGATE = 3,
};

typedef void (*h264_packet_charge_fn)(void *user, float bits);

// What one frame allows; set before its first unit.
struct h264_packet_frame {
    uint8_t aggregation_allowed;
    uint8_t fragmentation_allowed;
    uint8_t aggfrag_allowed;      // the private aggregate (both ends have FRAG)
    uint32_t rtp_timestamp;
    uint64_t capture_ntp;         // 0: the builder's clock
    uint8_t fec_mode;             // 0 none, 1 normal, 2 strong (I-frames and repairs)
    float ack_ratio;              // the reference buffer's acknowledgement ratio
    uint32_t loss_history;        // a bit per loss report, 1 = clean; low byte 0xff: 8 clean
    uint8_t transmit_fec;         // the process-wide switch
    uint8_t refresh_byte;         // a trailing byte per packet tells whether parameter sets precede it
};

struct h264_packet_output;

h264_packet_output *h264_packet_output_create(rtp_packet_builder *builder, h264_packet_charge_fn charge,
                                              void *charge_user);
void h264_packet_output_destroy(h264_packet_output *po);  // accepts null

void h264_packet_output_begin_frame(h264_packet_output *po, const h264_packet_frame *frame);
// One NAL unit: header byte and payload. last_of_frame flushes everything
// out, the last packet with the marker. False when the unit was refused.
bool h264_packet_output_nal(h264_packet_output *po, uint8_t header, const uint8_t *payload, size_t length,
                            bool last_of_frame, bool emulation_prevention);
// Ends the open packet, if any, advancing the sequence number.
void h264_packet_output_end_packet(h264_packet_output *po, bool marker);
// Ends the open packet without marker and resets the loop state.
void h264_packet_output_end_frame(h264_packet_output *po);
// The next packet ended carries 1 in its refresh byte (parameter sets).
void h264_packet_output_param_sets_written(h264_packet_output *po);

// Bit i set: internal error code i occurred since the last call.
uint32_t h264_packet_output_take_errors(h264_packet_output *po);
int h264_packet_output_state_of(const h264_packet_output *po);
size_t h264_packet_output_buffer_size(const h264_packet_output *po);
// FEC packets asked for since creation.
uint32_t h264_packet_output_fec_requests(const h264_packet_output *po);

// Emulation prevention (ITU-T H.264 clause 7.4.1): copies in to out,
// inserting 0x03 after two zero bytes that a byte below 4 follows. out has
// room for length * 3 / 2 + 1 bytes. Returns the bytes written.
size_t h264_emulation_prevention(const uint8_t *in, size_t length, uint8_t *out);
