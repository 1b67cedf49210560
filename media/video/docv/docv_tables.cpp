// The codec tables of "docv". Every picture is a key picture, so intra
// requests and media-control messages need nothing.
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/docv/docv_codec.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"

namespace {

void control_ignored(void *, const video_encoder_control *) {}
void media_control_ignored(void *, const uint8_t *, size_t) {}
// Adapts the decode entry, which receives an argument record, to docv_decode_packet, which takes
// only the packet.
void decode(void *d, const video_decoder_decode_args *a) { docv_decode_packet(d, a->packet); }

// Both tables are static, so the pointers handed out and registered stay valid for the whole
// process.
const video_encoder_fns kEncoder = {docv_encoder_create,     docv_encoder_destroy, docv_encode,
                                    docv_encoder_set_params, control_ignored,      media_control_ignored,
                                    nullptr,                 nullptr};
const video_decoder_fns kDecoder = {docv_decoder_create, docv_decoder_destroy, decode, nullptr};

} // namespace

const video_encoder_fns *docv_encoder_fns() { return &kEncoder; }
const video_decoder_fns *docv_decoder_fns() { return &kDecoder; }

// Must run before any node looks up "docv", or the lookup finds the empty table.
void docv_codec_register()
{
    video_encoder_codec_register("docv", &kEncoder);
    video_decoder_codec_register("docv", &kDecoder);
}
