#pragma once

#include <cstdint>

#include "media/video/h264/analysis/h264_mode_decision.h"

// Motion search of a P-slice macroblock's 16x16 vector against the one
// reference picture: a short list of candidate vectors (zero, global
// motion, P_Skip, prediction, spatial and temporal neighbours) rounded to
// whole samples, deduplicated and measured four at a time; a pattern
// search with shrinking steps around the winner; a quarter-sample
// refinement only for poor blocks. Every measurement goes with its four
// 8x8 SADs into the slice's 64-entry history, from which the partition
// search later derives its vectors without measuring again.
//
// The slice must carry the reference picture, the source luma, the
// window (h264_encoder_set_mv_window) and the per-QP values.

// The per-macroblock vector window in quarter samples: reads of the search
// and of motion compensation stay within 19 samples before and 2 after the
// picture's 16-aligned edges.
void h264_encoder_set_mv_window(h264_encoder_slice *slice, int mb_x, int mb_y);

// Search range limits (quarter samples): +-256 horizontally and +-128
// vertically, or +-1024 both ways with a known pan towards a far end that
// spoke the hello protocol.
void h264_encoder_set_search_range(h264_encoder_slice *slice);

// Vector cost of v against the prediction p (h264_packed_mv words).
int h264_encoder_mv_cost(const h264_encoder_slice *slice, uint32_t v, uint32_t p);

// Clamps each component of v into the macroblock's window.
uint32_t h264_encoder_clamp_to_window(const h264_encoder_slice *slice, uint32_t v);

// Measures v (clamped to the window), appends it to the history and takes
// it when cheaper than the best. Returns 1 when it improved.
int h264_encoder_eval_candidate(h264_encoder_slice *slice, h264_mb_decision *decision, uint32_t v);

// Four whole-sample candidates in one pass (clamped to the range, then the
// window, and written back). Returns the index of the last one taken, -1.
int h264_encoder_eval_candidates_x4(h264_encoder_slice *slice, h264_mb_decision *decision, uint32_t v[4]);

// Measures the P_Skip vector; returns the largest 8x8 SAD in *sad_max and
// the total in *sad_sum, and its history index.
int h264_encoder_eval_skip(h264_encoder_slice *slice, h264_mb_decision *decision, int *sad_max, int *sad_sum);

// The whole search; leaves the best vector, its largest 8x8 SAD and its
// cost in the decision (best_mv, best_inter_sad, best_inter_cost,
// history_index).
void h264_encoder_motion_search(h264_encoder_slice *slice, h264_mb_decision *decision);

// The visited sets (64-bit): insert reports 1 when v was new.
int h264_candidate_set_insert(uint64_t *set, uint32_t v);
int h264_refinement_set_insert(uint64_t *set, uint32_t v);
