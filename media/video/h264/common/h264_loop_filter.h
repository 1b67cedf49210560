#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// The loop filter's edge filters (clause 8.7.2) over an edge list.
//
// Edge list: one record per macroblock, words of 32 bits:
//   word 0   macroblock row (bits 0-15) and column (bits 16-31)
//   word 1   qp of the macroblock (bits 0-7), of the upper neighbour
//            (bits 8-15), of the left neighbour (bits 16-23); bit 25 set
//            when the internal edges follow
//   then     luma: one strength word (left edge in bits 0-15, top edge in
//            bits 16-31) or, with internal edges, four (edges 0, 4, 8, 12;
//            vertical in the low half, horizontal in the high half);
//            chroma: one word (edge 0) or two (edge 0, internal edge 4)
// A strength half holds one 4-bit boundary strength per 4-sample segment,
// the first segment (top for vertical edges, left for horizontal ones) in
// the lowest bits. 0 leaves an edge untouched; 0x4444 is strength 4 on all
// segments. Chroma records carry chroma QPs in their qp bytes.

struct h264_deblock_context {
    const h264_picture *picture;
    int filter_offset_a;   // slice_alpha_c0_offset_div2 * 2
    int filter_offset_b;   // slice_beta_offset_div2 * 2
    int chroma_qp_offset;  // for the glue that builds chroma records
};

#define H264_EDGE_INTERNAL_FLAG (1u << 25)

// Number of words of a luma or chroma record given its word 1.
static inline int h264_edge_record_words(uint32_t word1, int chroma)
{
    return 2 + ((word1 & H264_EDGE_INTERNAL_FLAG) ? (chroma ? 2 : 4) : 1);
}

// An edge's thresholds (alpha', beta') and its tC0 row for the average qp
// of the two macroblocks it joins, with the slice's offsets.
struct h264_deblock_edge {
    int alpha;
    int beta;
    int index_a;
};
h264_deblock_edge h264_deblock_edge_for(const h264_deblock_context *context, int qp_av);

// Words 0 and 1 of an edge record: the macroblock's place, whether its
// internal edges follow, and the thresholds of its left, top and internal
// edges. Every filter variant reads its records through this.
struct h264_edge_record_head {
    int row;
    int column;
    bool internal;
    h264_deblock_edge left;
    h264_deblock_edge top;
    h264_deblock_edge inner;
};
h264_edge_record_head h264_edge_record_read(const h264_deblock_context *context, const uint32_t *record);

// The edges of one record in filter order: the vertical ones left to right,
// then the horizontal ones top to bottom, each reading what the one before
// wrote. vertical(i, strengths, edge) and horizontal(i, strengths, edge)
// filter edge i (0: the macroblock's left or top edge; 1 .. the internal
// ones, 3 of them in luma and 1 in chroma, when the record has them).
template <typename Vertical, typename Horizontal>
inline void h264_edge_record_walk(const h264_edge_record_head &head, const uint32_t *record, bool chroma,
                                  Vertical vertical, Horizontal horizontal)
{
    const uint32_t *words = record + 2;
    const int count = h264_edge_record_words(record[1], chroma) - 2;
    for (int i = 0; i < count; i++)
        vertical(i, words[i] & 0xFFFFu, i == 0 ? head.left : head.inner);
    for (int i = 0; i < count; i++)
        horizontal(i, words[i] >> 16, i == 0 ? head.top : head.inner);
}

void h264_loop_filter_luma_c(const h264_deblock_context *context, const uint32_t *edges, int records);
void h264_loop_filter_chroma_c(const h264_deblock_context *context, const uint32_t *edges, int records);

// Table 8-16 (alpha', beta') and Table 8-17 (tC0 by bS 1..3), by index.
extern const uint8_t h264_deblock_alpha[52];
extern const uint8_t h264_deblock_beta[52];
extern const uint8_t h264_deblock_tc0[52][3];
