#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/decoder/h264_decoded_picture.h"
#include "media/video/h264/decoder_status/h264_error_codes.h"

// The system's own H.264 decoder: one per received video stream. It takes
// RTP packets one at a time (RFC 6184 single NAL unit, STAP-A, FU-A) or
// buffers in the Annex B byte-stream format, decodes the subset the
// system's encoder produces (I and P slices, CAVLC, CABAC, frames only),
// conceals what was lost and hands every finished picture, or a status
// record without a picture, to its output callback in decoding order.
// It has no threads or locks: one caller at a time.

#define H264_DECODER_MARKER_ALIVE 0xC0FFEEu
#define H264_DECODER_MARKER_DEAD 0xDEADDEADu

#define H264_DECODER_CAPS 0x7EF7u
#define H264_DECODER_CAPS_REDUCED 0x7603u

struct rtp_packet;
struct h264_decoder;

struct h264_decoder_output {
    uint32_t no_picture;               // 1: no picture in this record
    h264_decoded_picture *picture;     // a reference the callback takes over, or null
    int crop_x, crop_y, crop_width, crop_height;  // the shown window of picture
    uint32_t error;                    // 0 or an h264_decoder_error_code
    uint32_t picture_error;            // the picture's own first error
    uint8_t clean;                     // decoded without error from clean references
    uint64_t timestamp;                // of the picture
    uint32_t sar_num, sar_den;         // 0:0 without one
    uint8_t resync;                    // this picture regained sync
    uint8_t intra;                     // the picture had only intra slices
    uint32_t advertised_caps, peer_caps, reflected_caps;
    uint32_t consumers, reduced_consumers;
    uint8_t uc;
    uint32_t base_prid;
    uint32_t nal_bits;
    // The picture's macroblock hints (kind, QP, intra modes, first vector
    // per macroblock), valid during the callback (read only); mhint_reference keeps it.
    struct mhint *hints;
};

typedef void (*h264_decoder_output_fn)(void *user, const h264_decoder_output *output);
// Sends a media-control message to the far end (out of band).
typedef void (*h264_decoder_send_fn)(void *user, const uint8_t *message, size_t length, uint32_t ssrc);
// Media-control messages of types the decoder does not handle.
typedef void (*h264_decoder_media_control_fn)(void *user, int type, const uint8_t *message, size_t length);
typedef uint64_t (*h264_decoder_clock_fn)(void *user);  // 90 kHz

struct h264_decoder_create_params {
    h264_decoder_output_fn output;
    void *output_user;
    uint8_t flags;              // always 1 from the node
    uint8_t trailing_byte;      // the last byte of every RTP payload is not H.264 data
    h264_decoder_send_fn send;
    void *send_user;
    h264_decoder_media_control_fn media_control;
    void *media_control_user;
    h264_decoder_clock_fn clock;  // null: the process's monotonic clock
    void *clock_user;
    const char *codec_name;     // "h264", "h264hp", "h264uc", "h264_tip"
    const char *name;           // for log lines
    // The process-wide switch that turns the reference picture feedback
    // off; otherwise the decoder keeps acknowledged pictures and sends its
    // feedback through send while both ends advertise the feature.
    uint8_t feedback_disabled;
};

struct h264_decoder_control_params {
    uint8_t output_mode_valid;
    uint32_t output_mode;  // 0, 1 or 2
    uint8_t skip_discardable_valid;
    uint8_t skip_discardable;
    uint8_t print_parameter_sets_valid;
    uint8_t print_parameter_sets;
};

h264_decoder *h264_decoder_create(const h264_decoder_create_params *params);
void h264_decoder_destroy(h264_decoder *dec);
void h264_decoder_control(h264_decoder *dec, const h264_decoder_control_params *params);

// One received RTP packet.
void h264_decoder_decode_rtp(h264_decoder *dec, const rtp_packet *packet);
// The RTP entry without a packet record: payload after the RTP header.
struct h264_rtp_input {
    const uint8_t *payload;
    size_t size;
    uint16_t sequence;
    uint32_t ssrc;
    uint64_t timestamp;  // extended RTP timestamp
    uint64_t arrival;    // 90 kHz
    uint32_t flags;      // RTP_PACKET_* flags (sub-stream 0x2000, retransmission 0x40)
};
void h264_decoder_decode_payload_packet(h264_decoder *dec, const h264_rtp_input *input);
// One Annex B byte-stream buffer; a NAL unit never spans two calls.
void h264_decoder_decode_bytes(h264_decoder *dec, const uint8_t *data, size_t length);
// Ends the open picture (the end of a byte stream).
void h264_decoder_flush(h264_decoder *dec);

// Counters for tests and statistics.
struct h264_decoder_stats {
    uint32_t pictures;
    uint32_t lost_packets;
    uint32_t resets;
    uint8_t synced;
    uint32_t recovery_frames;
    uint32_t output_mode;
    uint32_t error_status;
    // multi-layer streams: packets missing from each temporal layer's
    // sub-stream (its own sequence numbers)
    uint32_t layer_lost_packets[4];
};
void h264_decoder_get_stats(const h264_decoder *dec, h264_decoder_stats *stats);
