#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"
#include "media/video/h264/encoder/encoder_services.h"
#include "media/video/h264/encoder/h264_encoder.h"

// The frame driver: h264_encoder_encode takes one input picture and
// decides, in a fixed order, whether it is dropped (too close to the last
// input), skipped (the rate control's bit buffer is empty), or coded as an
// I-frame, a reference P-frame or a discardable P-frame; it then runs the
// slice loop over every macroblock, deblocks the reconstruction of a
// reference picture and keeps it as the next reference. Every NAL unit goes
// to the encoder's NAL sink. One call at a time per encoder.

struct videosurface;
struct h264_passthrough_registry;

struct h264_encoder_input {
    const h264_picture *picture;  // visible 4:2:0 planes, width and height even, at least 32
    uint64_t timestamp;           // media time, 90 kHz
    uint32_t ssrc;                // stream the picture belongs to; a change starts with an I-frame
    uint8_t content;              // shared content (screen): lower minimum QP, no discardable frames
    uint8_t bitrate_cap_valid;
    uint32_t bitrate_cap;         // bit/s
    uint64_t capture_ntp;         // NTP capture time for the packets; 0: the builder's clock
    // Two macroblock rates (per second) limit the frame rate by the
    // picture's cost: 0 = none.
    uint32_t mb_rate[2];
    // The input's window into a larger source, in samples (panning).
    uint8_t pan_valid;
    int16_t pan_x, pan_y;
    // The scaled source: size and offsets of the source area the input
    // shows (zooming); 0 size = none.
    uint8_t scale_valid;
    uint16_t scaled_width, scaled_height, scaled_x, scaled_y;
    uint8_t has_mhint;                 // the input carries motion hints
    const h264_layout *layout;         // pane layout of a composed picture, or null
    const h264_usage_source *usage;    // usage fields of the source, or null
    // The input as a video surface: its chain of derived pictures names the
    // passthrough source, if any. Null: no passthrough attempt.
    videosurface *surface;
    // The pane layout in the form forwarded with a passthrough source's
    // frames (the source's size), or null.
    const h264_layout *passthrough_layout;
};

enum h264_encode_outcome {
    H264_ENCODE_CODED = 0,
    H264_ENCODE_DROPPED = 1,       // closer to the previous input than the minimum interval
    H264_ENCODE_SKIPPED = 2,       // rate control: nothing written
    H264_ENCODE_SKIP_PICTURE = 3,  // rate control: an all-skip picture written
    H264_ENCODE_REFUSED = 4,       // bad input
    H264_ENCODE_NO_MEMORY = 5,
    H264_ENCODE_RATE_LIMITED = 6,  // dropped: the macroblock rate allows no frame yet
    H264_ENCODE_FORWARDED = 7,     // the passthrough source's units went out instead
};

// An RTX skip (H264_ENCODE_SKIPPED) because the retransmission buffer
// holds too much; see h264_encoder_frame_info.rtx_skip.

// Why a picture became an I-frame (bits of h264_encoder_frame_info.intra_reasons).
#define H264_INTRA_SSRC_CHANGE 0x01u
#define H264_INTRA_NO_REFERENCE 0x02u
#define H264_INTRA_BAD_REFERENCE_SIZE 0x04u
#define H264_INTRA_REQUESTED 0x08u
#define H264_INTRA_LIMITED_REQUEST 0x10u
#define H264_INTRA_BAD_REPAIR_SIZE 0x20u
#define H264_INTRA_CABAC_CHANGE 0x40u
#define H264_INTRA_DISCARDABLE_CHANGE 0x80u

// What the last call did.
struct h264_encoder_frame_info {
    int outcome;           // h264_encode_outcome
    uint8_t intra;
    uint8_t discardable;
    uint8_t repair;        // predicted from the acknowledged reference of the far end
    uint8_t offered;       // sent with an acknowledgement request
    uint8_t layout_sent;
    uint8_t usage_sent;
    uint8_t fec_mode;      // 0 none, 1 normal, 2 strong
    int8_t rtx_qp_adjust;  // lowers the maximum QP while retransmission is on
    uint32_t intra_reasons;
    int slices;
    float average_qp;
    uint32_t bytes;        // NAL bytes the call emitted (headers included, before emulation prevention)
    uint8_t rtx_skip;      // skipped for the retransmission buffer
    uint8_t passthrough_state;    // h264_passthrough_state_value after this input's attempt
    uint32_t passthrough_reason;  // its reason bits
};

int h264_encoder_encode(h264_encoder *enc, const h264_encoder_input *input);

// The passthrough registry the encoder joins sources through; null: the
// video passthrough. A held source of the previous registry is left.
void h264_encoder_set_passthrough_registry(h264_encoder *enc, const h264_passthrough_registry *registry);

const h264_encoder_frame_info *h264_encoder_last_frame(const h264_encoder *enc);

// The reconstruction of the last coded picture at its visible size, as a
// decoder of the stream outputs it (a reference picture deblocked), or
// null before the first one. Valid until the next encode call.
const h264_picture *h264_encoder_reconstruction(const h264_encoder *enc);
