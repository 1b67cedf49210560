/*
 * Maps a frame counter to its temporal layer through a fixed eight-frame table, and writes each
 * frame's PACSI unit. The writer checks the layer numbers first, then advances the encoder's
 * reference counter for frames below the top layer. It then fills the unit's fields, counts its
 * bytes in emitted_bytes and hands it to the NAL sink.
 */
#include "media/video/h264/frame/h264_uc_layers.h"

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/pacsi/h264_pacsi_writer.h"

int h264_uc_layer_of_frame(int layers, int32_t frame_count)
{
    static const uint8_t kPattern[3][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 2, 1, 2, 0, 2, 1, 2},
    };
    // The row is the layer count minus one, clamped to 0..2. Example: layers 3 with frame_count 13
    // gives 13 & 7 = 5, so row 2, entry 5, layer 2.
    int row = layers < 1 ? 0 : layers > 3 ? 2 : layers - 1;
    return kPattern[row][frame_count & 7];
}

bool h264_uc_top_layer(int layer, int layers)
{
    return layers >= 2 && layer == layers - 1;
}

bool h264_encoder_write_pacsi(h264_encoder *enc, int width, int height, uint32_t target_bitrate, int intra,
                              uint16_t don, int write_layout, int layer, int layers, int top_layer)
{
    if (layers < 1 || layers > 3 || layer < 0 || layer >= layers)
        return false;
    // The counter is advanced before it is copied into f.ref_count, so a reference frame carries
    // its own new count while a top-layer frame repeats the last one.
    if (!top_layer)
        enc->uc_ref_count++;
    h264_pacsi_frame f = {};
    f.width = width;
    f.height = height;
    f.target_bitrate = target_bitrate;
    f.intra = (uint8_t)(intra != 0);
    f.don = don;
    f.write_layout = (uint8_t)(write_layout != 0);
    f.layer = layer;
    f.layers = layers;
    f.ref_count = enc->uc_ref_count;
    // the frame's NAL units behind the PACSI, as far as known now; the
    // packetizer's deferred packets get the final count
    f.nal_count = intra ? 3 : 2;
    uint8_t unit[H264_PACSI_MAX_BYTES];
    size_t n = h264_pacsi_write(&f, unit, sizeof(unit));
    // A zero length means nothing is counted or emitted.
    if (n == 0)
        return false;
    enc->emitted_bytes += n;
    if (enc->nal_sink.emit)
        enc->nal_sink.emit(enc->nal_sink.user, unit[0], unit + 1, n - 1);
    return true;
}
