#pragma once

// The common YUV420 downscales and the general fixed-point scaler, all run
// asynchronously through async_scale.h. Each returns the destination at
// once, or NULL when its size or format rule does not hold (the dispatcher
// then tries the next scaler):
//
//   scale_half        target exactly ((w >> 1) & ~1, (h >> 1) & ~1); with
//                     the exact-ratio flag the source must be exactly twice it
//   scale_two_thirds  target exactly (2w / 3, 2h / 3); with the exact-ratio
//                     flag 3 x target = 2 x source exactly; needs SSSE3
//   scale_fast        steps source/target in [1/4, 2) both ways, no
//                     exact-ratio flag, needs SSSE3; four-tap Catmull-Rom
//                     across, two rows blended down, bilinear at the edges
//
// Integer arithmetic throughout, so results are the same bytes on every
// processor that takes the path.
//
// Threads: any thread; the weight tables are made once per step class and
// shared.

#include <cstdint>

struct videosurface;

videosurface *scale_half(videosurface *s, int width, int height);
videosurface *scale_two_thirds(videosurface *s, int width, int height);
videosurface *scale_fast(videosurface *s, int width, int height);

// The plane kernels, for tests and benchmarks. Sizes must follow the rules of
// their scaler (the half and two-thirds kernels read 2 x 2 and 3 x 3 blocks,
// clamped at the picture's edge).
void scale_half_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh);
void scale_two_thirds_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                            int dh);
void scale_fast_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh);

// Processor-feature override for tests: -1 follows the processor, 0 acts as
// without SSSE3, 1 as with it.
void scale_set_ssse3_override(int mode);
