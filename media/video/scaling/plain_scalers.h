#pragma once

// The last-resort scalers: synchronous, exact integer arithmetic in 16.16
// fixed point, for formats and sizes the faster scalers decline. Each gives a
// new surface of width x height in the source's format with its metadata, or
// NULL when it does not apply (another format, a NULL source, a size the
// format cannot hold).
//
// Threads: any thread; the source's rows must be complete.

struct videosurface;

// YUV420 only. Positions j * step from 0 (no centring); the two neighbouring
// rows, then columns, weighted by the 16-bit fraction (weights adding to 65535).
videosurface *scale_bilinear(videosurface *s, int width, int height);

// YUV420 (with alpha), RGB32, NV12 and NV21. 8-bit planes are sampled at the
// centre of each destination pixel's footprint; RGB32 pixels and NV chroma
// pairs at its top-left corner.
videosurface *scale_nearest(videosurface *s, int width, int height);
