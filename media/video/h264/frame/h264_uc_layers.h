#pragma once

#include <cstdint>

struct h264_encoder;

// The multi-layer ("h264uc") encoder's temporal layers: up to three,
// in a fixed eight-frame pattern; the top layer of two or three is never
// a reference, so a receiver may drop it (or the top two) and still
// decode the rest.

// Layer of the frame at frame_count: one layer 0,0,0,0,0,0,0,0; two
// layers 0,1,0,1,...; three layers 0,2,1,2,0,2,1,2. Counts outside 1..3
// are taken as the nearest one.
int h264_uc_layer_of_frame(int layers, int32_t frame_count);
// True for the top layer of a two- or three-layer stream.
bool h264_uc_top_layer(int layer, int layers);

// Writes the frame's PACSI unit to the encoder's NAL sink, without
// emulation prevention and without counting it in nal_count; a frame
// not of the top layer first advances the encoder's reference-frame
// counter. False when the layer numbers are out of range.
bool h264_encoder_write_pacsi(h264_encoder *enc, int width, int height, uint32_t target_bitrate, int intra,
                              uint16_t don, int write_layout, int layer, int layers, int top_layer);
