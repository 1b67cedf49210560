#pragma once
// Picture comparison: PSNR per plane of two surfaces of one size (both
// taken as YUV420), and a test for identical planes.
//
// Threads: any thread.
struct videosurface;

// PSNR in dB of Y, U and V (peak 255, 1000 for identical planes); any out
// may be NULL. Surfaces of different sizes print a line and leave the
// outputs alone. With verbose every differing block (16x16 luma, 8x8
// chroma) is printed with its differences and both blocks' bytes.
void videosurface_psnr(videosurface *a, videosurface *b, float *y, float *u, float *v, bool verbose);
// True when the selected planes are identical.
bool videosurface_equal(videosurface *a, videosurface *b, bool compare_y, bool compare_u, bool compare_v);
