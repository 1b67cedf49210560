#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/cabac/h264_cabac.h"
#include "media/video/h264/common/h264_bit_writer.h"
#include "media/video/h264/common/h264_picture.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/macroblock/h264_encoder_frame.h"
#include "media/video/h264/macroblock/h264_mb_descriptor.h"

// The slice context: everything one slice of one picture needs while it is
// decided, coded and written. The frame driver zero-fills it before every
// slice, sets the encoder, frame, picture size, buffers and tuning, and
// calls h264_encoder_slice_rows_init. One thread uses it for one call.

struct h264_encoder_slice;

// The macroblock writers of one entropy mode (entries: 0 skip, 1 inter,
// 2 Intra 16x16, 3 Intra 4x4). chroma: the macroblock's entries in the
// chroma coefficient buffer; last: the macroblock ends the slice.
typedef void (*h264_mb_writer_fn)(h264_encoder_slice *slice, const h264_mb_descriptor *mb, const uint16_t *chroma,
                                  int last);
struct h264_mb_writer_table {
    h264_mb_writer_fn write[4];
};
#define H264_WRITER_SKIP 0
#define H264_WRITER_INTER 1
#define H264_WRITER_I16X16 2
#define H264_WRITER_I4X4 3

// What the batch writer hands to the deblocking step: macroblocks of the
// batch by index, a flush, and the drop of the work queued from a
// macroblock on (rewind). Null slots do nothing.
struct h264_slice_deblock_hooks {
    void (*queue)(void *user, const h264_mb_descriptor *mb);
    void (*flush)(void *user);
    void (*drop_from)(void *user, int mb_x, int mb_y);
    void *user;
};

// CAVLC neighbour word: non-zero mask in the low half, flag word (with the
// QP after the macroblock in bits 10-15, 0x100 for P_Skip, P 16x16 and
// intra, 0x40 for skip, 0x10 intra) in the high half.
// Total coefficients of every 4x4 block of a macroblock (raster order).
struct h264_cavlc_counts {
    uint8_t luma[16];
    uint8_t chroma[2][4];
};

// CABAC neighbour record (76 bytes).
struct h264_cabac_record {
    uint16_t nonzero_mask;
    uint16_t flags;          // 0-3 availability, 4 intra, 5 Intra 4x4, 6 skip, 7 chroma mode != 0,
                             // 8 P_Skip/P 16x16/intra, 9 region, 10-15 QP
    uint16_t cbp;
    uint16_t reserved;
    uint32_t coded_flags;    // 0 luma DC, 1 + x + 4y luma, 17/18 chroma DC, 19.. Cb AC, 23.. Cr AC
    uint32_t mvd[16];        // per 4x4 block (raster): vertical high half, horizontal low half
};
#define H264_CABAC_FLAG_I4X4 0x20u
#define H264_CABAC_FLAG_SKIP 0x40u
#define H264_CABAC_FLAG_CHROMA_MODE 0x80u

// One measurement of the motion search.
struct h264_search_entry {
    uint16_t sads[4];  // 8x8 SADs (lower-left, lower-right, upper-left, upper-right), at most 32767
    uint32_t mv;
    uint32_t reserved;
    uint32_t reserved2;
};
#define H264_HISTORY_SIZE 64

struct h264_encoder_slice {
    h264_bit_writer writer;
    h264_encoder *encoder;
    h264_encoder_frame *frame;
    const h264_mb_writer_table *writers;

    int mb_width, mb_height;     // picture size in macroblocks
    int width, height;           // picture size in samples
    uint8_t intra_slice;
    uint8_t discardable;
    uint8_t deblock;             // the picture is deblocked
    int16_t alpha_offset_div2, beta_offset_div2;
    h264_slice_deblock_hooks deblock_hooks;

    // quantiser state (h264_encoder_set_qp)
    uint8_t qp, qp_div6, qp_mod6;
    uint8_t qpc, qpc_div6, qpc_mod6;
    int16_t no_residual_threshold, chroma_threshold;
    int16_t search_threshold, early_skip_threshold, intra_threshold;
    int16_t lambda;
    int16_t lambda8[8];
    uint16_t mv_cost[256];

    // entropy state
    uint8_t last_qp;             // QP of the last macroblock that coded mb_qp_delta
    uint8_t last_dqp_nonzero;    // CABAC: the previous macroblock coded a non-zero mb_qp_delta
    uint8_t cabac_end_pending;   // CABAC: a macroblock waits for its end_of_slice_flag
    uint16_t mb_skip_run;        // CAVLC
    h264_cabac_encoder *cabac;   // null for CAVLC

    uint8_t *descriptor_mem_luma;
    uint32_t descriptor_mem_luma_used, descriptor_mem_luma_total;
    uint16_t *chroma_coefficients;
    uint32_t chroma_used, chroma_total;  // entries

    int16_t batch_length;        // macroblocks per batch at most (the frame driver's choice)
    uint16_t rewind_mode;        // picture width in macroblocks when a whole batch rolls back
    int32_t bit_budget;          // bits
    uint8_t slice_full;

    // neighbour rows, indexed by macroblock column: [0] the row above, [1] the current row
    uint32_t *cavlc_words[2];
    h264_cavlc_counts *cavlc_counts[2];
    h264_cabac_record *cabac_records[2];

    // analysis (decision, search, coding)
    h264_encoder_tuning tune;
    uint8_t allow_i4;
    int16_t refresh_first_column, refresh_columns;
    int16_t mv_range[4];         // x min, x max, y min, y max (quarter samples)
    int16_t mv_window[4];        // the same for the current macroblock
    int16_t cur_mb_x, cur_mb_y;  // the macroblock being decided
    struct h264_source_mb_access *source;  // the picture's source macroblocks
    const uint8_t *src_luma, *src_cb, *src_cr;
    int src_luma_stride, src_chroma_stride;
    h264_picture *recon;         // the reconstructed picture
    uint8_t *recon_luma, *recon_cb, *recon_cr;  // the current macroblock in it
    const h264_picture *reference;              // null in I slices
    // intra modes of 4x4 blocks: five rows (the row above, four of this
    // macroblock row), 4 per macroblock column, one spare column left
    int8_t *intra_modes[5];
    // vectors of 4x4 blocks: five rows as above, one spare macroblock left
    // and right; 0xF0000000 for intra or unavailable
    uint32_t *mv_rows[5];
    // unfiltered last reconstructed rows of the row above (luma 16, Cb 8,
    // Cr 8 per macroblock) and of the current row
    uint8_t *pixel_rows[2];
    h264_search_entry history[H264_HISTORY_SIZE];
    int32_t history_count;

    // storage of the row arrays (h264_encoder_slice_rows_init)
    void *row_storage;
};

#define H264_MV_INTRA 0xF0000000u

// Allocates and clears the neighbour rows for mb_width columns. Returns
// false when memory is short.
bool h264_encoder_slice_rows_init(h264_encoder_slice *slice);
void h264_encoder_slice_rows_free(h264_encoder_slice *slice);
// Row end: the current row's neighbour information becomes the row above
// and the current row is cleared.
void h264_encoder_slice_next_row(h264_encoder_slice *slice);

// Bits the slice holds so far; in CABAC mode including the bits the
// arithmetic coder still holds.
size_t h264_encoder_slice_bits(const h264_encoder_slice *slice);
