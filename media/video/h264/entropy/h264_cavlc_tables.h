#pragma once

#include <cstdint>

// The code tables of CAVLC residual coding (clause 9.2) and of
// coded_block_pattern (Table 9-4), as (length, value) pairs.

struct h264_vlc {
    uint8_t length;
    uint8_t value;
};

// coeff_token (Table 9-5): [nC column 0..3 (0-1, 2-3, 4-7, 8+)][TotalCoeff 0..16][TrailingOnes 0..3].
extern const h264_vlc h264_coeff_token[4][17][4];
// coeff_token for ChromaDCLevel (nC = -1): [TotalCoeff 0..4][TrailingOnes].
extern const h264_vlc h264_coeff_token_chroma_dc[5][4];
// total_zeros (Tables 9-7, 9-8): [TotalCoeff - 1][total_zeros].
extern const h264_vlc h264_total_zeros[15][16];
// total_zeros for ChromaDCLevel (Table 9-9a): [TotalCoeff - 1][total_zeros].
extern const h264_vlc h264_total_zeros_chroma_dc[3][4];
// run_before (Table 9-10): [min(zerosLeft, 7) - 1][run_before].
extern const h264_vlc h264_run_before[7][15];

// codeNum of coded_block_pattern 0..47 (Table 9-4): [0 intra, 1 inter][cbp].
extern const uint8_t h264_cbp_code[2][48];

// The nC column of coeff_token for nC >= 0.
static inline int h264_coeff_token_column(int nc)
{
    return nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
}
