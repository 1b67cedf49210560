#pragma once

#include <cstdint>

// Constant tables of the CABAC engine (clause 9.3).

// Contexts this codec keeps: the frame-coded ctxIdx 0..275 (no field and
// no 8x8-transform contexts). ctxIdx 276 (end_of_slice_flag) uses the
// terminate path and has no variable.
#define H264_CABAC_CONTEXT_COUNT 276

// rangeTabLPS (Table 9-44) by pStateIdx and (range >> 6) & 3.
extern const uint8_t h264_cabac_range_lps[64][4];
// transIdxMPS and transIdxLPS (Table 9-45).
extern const uint8_t h264_cabac_next_state_mps[64];
extern const uint8_t h264_cabac_next_state_lps[64];
// Left shifts that bring an LPS range (6..240) to 256 or more, by range >> 3.
extern const uint8_t h264_cabac_renorm_shift[32];
// (m, n) per ctxIdx: [ctxIdx][0 = I slices, 1 + cabac_init_idc][m, n].
extern const int8_t h264_cabac_init_mn[H264_CABAC_CONTEXT_COUNT][4][2];
