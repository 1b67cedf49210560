#pragma once

#include "media/video/h264/macroblock/h264_encoder_slice.h"

// The slice loop: encodes one slice of a picture, macroblock by macroblock
// in raster order from first_mb (address = row x width in macroblocks +
// column). Each macroblock is decided and coded; descriptors are written in
// batches, and the batch writer ends the slice when its bit budget is
// reached. Runs on the encoding thread; no threads or locks of its own.
//
// The caller (the frame driver) zero-fills the slice context before every
// slice and sets: encoder, frame, picture size (mb_width, mb_height, width,
// height), intra_slice, discardable, deblock and its offsets, tune,
// allow_i4, the refresh columns, batch_length, bit_budget, rewind_mode,
// the descriptor and chroma buffers, recon, reference (P slices) and source.
// The bit writer is set up on the slice's buffer. cabac_state is the
// arithmetic coder's state for a CABAC slice (may be null for CAVLC).
//
// Returns the number of macroblocks the slice took (0 when not even the
// first batch fitted); the next slice starts that many further on. The
// finished slice has been handed to the encoder's NAL sink.
int h264_encoder_encode_slice(h264_encoder_slice *slice, int first_mb, h264_cabac_encoder *cabac_state);

// NAL header byte of a slice of the picture (nal_ref_idc << 5 | type).
uint8_t h264_slice_nal_header(const h264_encoder_slice *slice);
