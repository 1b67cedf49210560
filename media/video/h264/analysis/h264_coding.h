#pragma once

#include "media/video/h264/analysis/h264_mode_decision.h"

// Coding of a decided macroblock: prediction, the gated residual (only 4x4
// blocks whose SAD reaches the no-residual threshold get one), transform,
// quantisation, coefficient elimination, and reconstruction with the
// decoder's own steps from the entries written. Each luma step appends one
// descriptor to the slice's descriptor buffer; the chroma pass codes the
// chroma of a whole batch afterwards.

// Sets the slice's reconstruction pointers and vector window for the
// macroblock (a discardable picture reconstructs every row into the first
// macroblock row: nothing predicts from it).
void h264_encoder_set_mb_pointers(h264_encoder_slice *slice, int mb_x, int mb_y);

// Appends a descriptor of the fixed size for type with room for the luma
// entries; a full buffer stops the process.
h264_mb_descriptor *h264_encoder_append_descriptor(h264_encoder_slice *slice, int type, int luma_entries);

void h264_encoder_code_p16x16(h264_encoder_slice *slice, const h264_mb_decision *decision);
void h264_encoder_code_partitions(h264_encoder_slice *slice, const h264_mb_decision *decision);
void h264_encoder_code_i16(h264_encoder_slice *slice, const h264_mb_decision *decision);

// Codes the decision's choice (types 1..4 and 10; Intra 4x4 codes itself
// while it is searched).
void h264_encoder_code_mb(h264_encoder_slice *slice, const h264_mb_decision *decision);

// Chroma of every descriptor of the batch: prediction (motion compensation
// per partition, or the chroma intra mode, searched when
// chroma_i_pred_search is set), then h264_encoder_code_chroma.
void h264_encoder_chroma_pass(h264_encoder_slice *slice);

// Chroma residual of one macroblock whose prediction is in the
// reconstruction; entries go to the chroma coefficient buffer.
void h264_encoder_code_chroma(h264_encoder_slice *slice, h264_mb_descriptor *mb, int skip_equivalent,
                              const uint8_t *src_cb, const uint8_t *src_cr, int src_stride, uint8_t *rec_cb,
                              uint8_t *rec_cr, int rec_stride);
