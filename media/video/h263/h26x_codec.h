#pragma once
// The "h263" and "h261" codecs of the video encoder and decoder nodes:
// pictures fitted to the sizes the codecs allow (letterboxed), H.263 rate
// control with a bit bucket and overload handling, intra requests, RTP
// packetisation at GOB starts (RFC 2190 for payload type 34, RFC 4629 for
// dynamic payload types, RFC 4587 for H.261), and decoders that gather the
// payload bits of a picture in a bit buffer and decode it on the marker.
//
// Threads: each instance is used by one node thread at a time; the encoder
// identity counter is the only shared state.
#include <cstddef>
#include <cstdint>

struct rtp_packet;
struct video_decoder_create_params;
struct video_decoder_fns;
struct video_encoder_control;
struct video_encoder_create_params;
struct video_encoder_encode_args;
struct video_encoder_fns;
struct video_encoder_ratecontrol;
struct videosurface;

// Without a packet builder an encoder hands each picture's bytes here.
typedef void (*h26x_output_fn)(void *argument, const uint8_t *data, size_t length);

// --- H.263 ---
void *ipp_h263_encoder_create(const video_encoder_create_params *params);
void ipp_h263_encoder_destroy(void *encoder);
void ipp_h263_encode(void *encoder, const video_encoder_encode_args *args);
// Bit rate != 0: rate control at that rate with the bucket refilled; else a
// fixed QP (0 = no change; outside 1..31 it is clamped).
void ipp_h263_set_rate(void *encoder, const video_encoder_ratecontrol *rc);
void ipp_h263_request_intra(void *encoder, const video_encoder_control *control);
void ipp_h263_set_output(void *encoder, h26x_output_fn output, void *argument);

// What the last encode call did, for reports and tests.
struct h263_encoder_state {
    int width, height;     // the size coded (after fitting)
    int source_format;     // RFC 2190 source format, 0 for other payload types
    bool intra;            // the last coded picture
    bool skipped;          // the last picture was not sent (bucket or overflow)
    bool overflow;
    int qp, last_qp, fixed_qp;
    uint32_t bit_rate;
    double fill, start_level, ceiling;
    double complexity_intra, complexity_predicted;
    int forced_frames, forced_level;
    uint32_t pictures, starts, identity;
    bool next_intra;
};
void ipp_h263_encoder_state(void *encoder, h263_encoder_state *out);

void *ipp_h263_decoder_create(const video_decoder_create_params *params);
void ipp_h263_decoder_destroy(void *decoder);
// One RTP packet; the marker decodes the gathered picture.
void ipp_h263_decode_packet(void *decoder, rtp_packet *packet);
// Raw coded pictures, decoded at once.
void ipp_h263_decode_data(void *decoder, const uint8_t *data, size_t length);

// --- H.261 ---
void *ipp_h261_encoder_create(const video_encoder_create_params *params);
void ipp_h261_encoder_destroy(void *encoder);
void ipp_h261_encode(void *encoder, const video_encoder_encode_args *args);
void ipp_h261_set_rate(void *encoder, const video_encoder_ratecontrol *rc);
void ipp_h261_request_intra(void *encoder, const video_encoder_control *control);
void ipp_h261_set_output(void *encoder, h26x_output_fn output, void *argument);

void *ipp_h261_decoder_create(const video_decoder_create_params *params);
void ipp_h261_decoder_destroy(void *decoder);
void ipp_h261_decode_packet(void *decoder, rtp_packet *packet);
void ipp_h261_decode_data(void *decoder, const uint8_t *data, size_t length);

const video_encoder_fns *ipp_h263_encoder_fns();
const video_decoder_fns *ipp_h263_decoder_fns();
const video_encoder_fns *ipp_h261_encoder_fns();
const video_decoder_fns *ipp_h261_decoder_fns();
// Installs the four tables under "h263" and "h261".
void h26x_codecs_register();
