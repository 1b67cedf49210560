#pragma once

// The kit layer's resize of surfaces: area averaging when the target is
// smaller in both dimensions, Lanczos otherwise (platform/image_resize).
//
// Threads: any thread; YUV420 work runs on the work queue.

#include <cstdint>

struct videosurface;

// A surface of width x height, or NULL for formats other than YUV420, RGB32,
// NV12 and NV21 (and for sizes the format cannot hold). YUV420 comes back at
// once as an asynchronous surface whose planes a work-queue job fills (see
// media/video/scaling/async_scale.h); RGB32 and NV12/NV21 are resized before
// the call returns. The result is registered as a derivation of s.
videosurface *ipp_scale(videosurface *s, int width, int height);

// One 8-bit plane, whole picture to whole picture. A failure of the resize
// (a size the library refuses) is fatal: callers pass surface planes.
void ipp_resize_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh);
