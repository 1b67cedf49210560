#pragma once

#include <cstdint>

struct h264_deblock_context;

#if defined(__x86_64__) || defined(__i386__)
// SSE2 variants of h264_loop_filter_luma_c / h264_loop_filter_chroma_c; same
// edge lists, same results to the last bit.
void h264_loop_filter_luma_sse2(const h264_deblock_context *context, const uint32_t *edges, int records);
void h264_loop_filter_chroma_sse2(const h264_deblock_context *context, const uint32_t *edges, int records);
#endif
