#pragma once
// The document video codec ("docv"): every picture is an independent JPEG,
// sent under a bit budget (or, at bit rate 0, one picture in 32) as a run of
// RTP packets without a payload header, the marker on the last; the
// receiver joins the payloads of a picture and decodes them on the marker.
//
// Threads: one node thread per instance.
#include <cstddef>
#include <cstdint>

struct rtp_packet;
struct video_decoder_create_params;
struct video_decoder_fns;
struct video_encoder_create_params;
struct video_encoder_encode_args;
struct video_encoder_fns;
struct video_encoder_ratecontrol;

constexpr size_t DOCV_MAX_JPEG_BYTES = 491520;
constexpr uint32_t DOCV_MAX_PACKETS = 512;
constexpr int DOCV_DEFAULT_QUALITY = 75;
constexpr uint32_t DOCV_DEFAULT_BIT_RATE = 384000;
constexpr uint32_t DOCV_FIXED_INTERVAL = 32; // pictures per picture sent at bit rate 0

// Without a packet builder the encoder hands each JPEG here.
typedef void (*docv_output_fn)(void *argument, const uint8_t *jpeg, size_t length);

void *docv_encoder_create(const video_encoder_create_params *params);
void docv_encoder_destroy(void *encoder);
void docv_encode(void *encoder, const video_encoder_encode_args *args);
// {quality, bit rate}: a quality of 0 keeps the current one; bit rate 0
// selects the fixed interval.
void docv_encoder_set_params(void *encoder, const video_encoder_ratecontrol *rc);
void docv_encoder_set_output(void *encoder, docv_output_fn output, void *argument);

struct docv_encoder_state {
    int quality;
    uint32_t bit_rate;
    uint32_t pictures;
    int32_t budget;
    size_t last_bytes; // JPEG bytes of the last picture sent, 0 when skipped
};
void docv_encoder_get_state(void *encoder, docv_encoder_state *out);

void *docv_decoder_create(const video_decoder_create_params *params);
void docv_decoder_destroy(void *decoder);
// Collects the packet; the marker decodes the picture. A picture of more
// than DOCV_MAX_PACKETS packets or DOCV_MAX_JPEG_BYTES bytes is dropped and
// reported without a picture.
void docv_decode_packet(void *decoder, rtp_packet *packet);

const video_encoder_fns *docv_encoder_fns();
const video_decoder_fns *docv_decoder_fns();
void docv_codec_register();
