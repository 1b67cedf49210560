#pragma once

#include "media/video/h264/decoder/h264_decoder_internal.h"

// Steps both entropy modes share around one macroblock.

// Makes addr the current macroblock and resets its state.
void h264_macroblock_begin(h264_slice *s, int addr);
// Reconstructs the parsed macroblock and publishes its state to the
// neighbours and the loop filter.
void h264_macroblock_end(h264_slice *s, h264_mb_syntax *m);
// The predicted Intra 4x4 mode of the block at raster (bx, by) (clause
// 8.3.1.1), given the modes already derived in m.
int h264_predicted_intra4x4_mode(h264_slice *s, const h264_mb_syntax *m, int bx, int by);
