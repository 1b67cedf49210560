#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"
#include "media/video/h264/macroblock/h264_encoder_slice.h"

// Deblocking of the encoder's reconstruction, fed by the batch writer's
// queue hook. For every written macroblock the glue keeps what the boundary
// strengths need (QP as the decoder sees it, intra, coded 4x4 blocks and
// the sixteen block vectors) for the whole picture, so edges towards
// macroblocks of earlier slices are filtered like in the decoder
// (disable_deblocking_filter_idc 0: across slice boundaries too).
//
// Intra prediction reads its neighbours straight from the reconstruction,
// and it must see them unfiltered. So a macroblock row is filtered only
// once the row below it is complete (its first macroblock of the row after
// that is queued), and the last two rows when the picture is done. A row
// is filtered whole, in raster order, the same order as the decoder's.

struct h264_deblock_mb_info {
    uint8_t qp;
    uint8_t intra;
    uint16_t coded;     // bit x + 4y: the 4x4 luma block has coefficients
    uint32_t mv[16];    // raster order of 4x4 blocks
};

struct h264_deblock_state {
    const h264_picture *picture;
    int mb_cols, mb_rows;
    int alpha_offset_div2, beta_offset_div2;
    int chroma_qp_offset;
    h264_deblock_mb_info *mbs;       // mb_cols x mb_rows
    int next_row;                     // first row not yet filtered
    int queued_end;                   // one past the last macroblock address queued
    const h264_encoder_slice *slice;  // the slice being written (QP and vectors)
    int filtered;                      // macroblocks filtered in this picture
};

// Sets up the state for a picture (allocating the per-macroblock records on
// the first call or when the size grows). False when memory is short.
bool h264_deblock_init(h264_deblock_state *state, const h264_picture *picture, int mb_cols, int mb_rows,
                       int alpha_offset_div2, int beta_offset_div2);
void h264_deblock_free(h264_deblock_state *state);

// Installs the hooks on a slice context; the slice's offsets must be the
// state's.
void h264_deblock_attach(h264_deblock_state *state, h264_encoder_slice *slice);

// The hook bodies: a written macroblock, and the drop of macroblocks a
// rewind takes back (they are queued again when coded again). The batch
// writer's flushes need nothing: rows are filtered as the rows below them
// complete.
void h264_deblock_queue(h264_deblock_state *state, const h264_mb_descriptor *mb);
void h264_deblock_truncate(h264_deblock_state *state, int mb_x, int mb_y);
// The picture is complete: filters the rows still waiting.
void h264_deblock_finish(h264_deblock_state *state);

// Boundary strengths of one macroblock from its record and its left and top
// neighbours (null when the edge is the picture's): words[i] holds vertical
// edge i in the low half and horizontal edge i in the high half, one 4-bit
// strength per 4-sample segment.
void h264_deblock_strengths(const h264_deblock_mb_info *mb, const h264_deblock_mb_info *left,
                            const h264_deblock_mb_info *top, uint32_t words[4]);
