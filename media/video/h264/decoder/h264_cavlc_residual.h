#pragma once

#include <cstdint>

#include "media/video/h264/decoder/h264_bit_reader.h"

// One CAVLC residual block (clause 9.2). nc is the coeff_token context
// (-1 for chroma DC); levels are stored at coefficients[scan[start + k]]
// for k below max_coefficients (scan null: no reordering). Returns
// TotalCoeff, or -1 for a code no table holds.
int h264_cavlc_residual_block(h264_bit_reader *r, int nc, int16_t *coefficients, const uint8_t *scan, int start,
                              int max_coefficients);
