#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/macroblock/h264_encoder_slice.h"

// The slice writer: slice header, macroblock writers (CAVLC and CABAC),
// the batch writer that keeps a slice inside its bit budget, slice closing
// and the all-skip picture. All run on the encoding thread of the slice.
//
// Written subset: I slices (every one of an IDR picture) and P slices with
// one reference picture, P_Skip, P 16x16, 16x8, 8x16, P_8x8 with four 8x8
// sub-macroblocks, Intra 4x4 and Intra 16x16; frame macroblocks, 4x4
// transform, no I_PCM.

// Writes the header of a slice starting at macroblock first_mb and sets up
// the entropy coder: CAVLC installs its writers; CABAC aligns with one
// bits, starts cabac_state on the slice's writer with its contexts for the
// slice type and QP (cabac_init_idc 0) and installs its writers. The slice
// QP is slice->qp; last_qp becomes it.
void h264_encoder_write_slice_header(h264_encoder_slice *slice, int first_mb, h264_cabac_encoder *cabac_state);

// Writes the descriptors of the batch in descriptor_mem_luma (chroma
// entries in chroma_coefficients). Returns -1 when all were written, k > 0
// when the slice ended after the k-th macroblock of the batch, 0 when
// nothing was written (empty batch, the first macroblock did not fit, or a
// rewind). A macroblock that overflows the budget is taken back in either
// entropy mode: bit writer, arithmetic coder with its contexts, skip run
// and QP state return to what they were before it. row_end: the batch ends
// a macroblock row.
int h264_encoder_write_batch(h264_encoder_slice *slice, int row_end);

// Ends the slice data (CAVLC: pending skip run and trailing bits; CABAC:
// the last end_of_slice_flag and the arithmetic coder's flush).
void h264_encoder_close_slice(h264_encoder_slice *slice);

// Codes a whole P picture of skipped macroblocks (mb_width x mb_height of
// the encoder's picture size) as one non-reference slice and emits it.
void h264_encoder_write_skip_picture(h264_encoder *enc);

// The writer tables.
extern const h264_mb_writer_table h264_cavlc_writers;
extern const h264_mb_writer_table h264_cabac_writers;

// The single writers (installed through the tables).
void h264_cavlc_write_skip(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);
void h264_cavlc_write_inter(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);
void h264_cavlc_write_i16x16(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma,
                             int last);
void h264_cavlc_write_i4x4(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);
void h264_cabac_write_skip(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);
void h264_cabac_write_inter(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);
void h264_cabac_write_i16x16(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma,
                             int last);
void h264_cabac_write_i4x4(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma, int last);

// mb_qp_delta of qp against last_qp, brought into -26..25.
int h264_mb_qp_delta(int qp, int last_qp);

// True when an inter descriptor is written as P_Skip: type 1, skip
// equivalent, and no chroma entries.
static inline bool h264_mb_is_skip(const h264_mb_descriptor *mb)
{
    return mb->type == H264_MB_P16X16 && ((const h264_mb_inter *)mb)->skip_equivalent && mb->chroma_entries == 0;
}
