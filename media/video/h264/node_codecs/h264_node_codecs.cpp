#include "media/video/h264/node_codecs/h264_node_codecs.h"

#include <mutex>

#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/h264/pacsi/h264_pacsi_probe.h"
#include "media/video/h264/parser/h264_parser.h"

void h264_node_codecs_register()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // the four H.264 names share one row of each table
        video_encoder_codec_register("h264", h264_node_encoder_fns());
        video_decoder_codec_register("h264", h264_node_decoder_fns());
        // only the multi-layer stream leads its frames with PACSI units
        video_decoder_codec_register_probe("h264uc", h264_pacsi_probe_packet);
        h264_parser_register_passthrough();
    });
}
