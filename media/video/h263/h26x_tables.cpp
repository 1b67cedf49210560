// The codec tables of "h263" and "h261".
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h263/h26x_codec.h"

namespace {

// Media control data passed to these codecs is accepted and dropped.
void media_control_ignored(void *, const uint8_t *, size_t) {}

// These adapters fit the table's signatures. The decode adapters pass on only the RTP packet from
// their args.
void h263_encode(void *e, const video_encoder_encode_args *a) { ipp_h263_encode(e, a); }
void h261_encode(void *e, const video_encoder_encode_args *a) { ipp_h261_encode(e, a); }
void h263_decode(void *d, const video_decoder_decode_args *a) { ipp_h263_decode_packet(d, a->packet); }
void h261_decode(void *d, const video_decoder_decode_args *a) { ipp_h261_decode_packet(d, a->packet); }

// The entries are create, destroy, encode, set rate, request intra and media control, followed by
// two null entries. H.261 has the same layout.
const video_encoder_fns kH263Encoder = {ipp_h263_encoder_create, ipp_h263_encoder_destroy, h263_encode,
                                        ipp_h263_set_rate,       ipp_h263_request_intra,   media_control_ignored,
                                        nullptr,                 nullptr};
const video_encoder_fns kH261Encoder = {ipp_h261_encoder_create, ipp_h261_encoder_destroy, h261_encode,
                                        ipp_h261_set_rate,       ipp_h261_request_intra,   media_control_ignored,
                                        nullptr,                 nullptr};
// Each decoder table holds create, destroy and a packet decode, followed by a null entry.
const video_decoder_fns kH263Decoder = {ipp_h263_decoder_create, ipp_h263_decoder_destroy, h263_decode, nullptr};
const video_decoder_fns kH261Decoder = {ipp_h261_decoder_create, ipp_h261_decoder_destroy, h261_decode, nullptr};

} // namespace

// Each accessor returns the address of a file-static table, so every call yields the same pointer.
const video_encoder_fns *ipp_h263_encoder_fns() { return &kH263Encoder; }
const video_decoder_fns *ipp_h263_decoder_fns() { return &kH263Decoder; }
const video_encoder_fns *ipp_h261_encoder_fns() { return &kH261Encoder; }
const video_decoder_fns *ipp_h261_decoder_fns() { return &kH261Decoder; }

// Registers both encoder and decoder tables under the same name for each codec.
void h26x_codecs_register()
{
    video_encoder_codec_register("h263", &kH263Encoder);
    video_decoder_codec_register("h263", &kH263Decoder);
    video_encoder_codec_register("h261", &kH261Encoder);
    video_decoder_codec_register("h261", &kH261Decoder);
}
