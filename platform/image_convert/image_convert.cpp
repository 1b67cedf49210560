/*
 * Converts whole pictures between planar or semi-planar 4:2:0 YCbCr and packed BGR pixels with
 * libswscale. Each public entry point checks its pointers, sizes and row steps, then describes its
 * planes as four-slot arrays, with null in the unused slots, and passes them to convert. convert
 * builds a one-off scaler context at equal source and target size and scales into a padded scratch
 * block. Only after the library reports every row done does it copy the requested row widths out,
 * so the caller's destination is written only on success.
 */
#include "platform/image_convert/image_convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace {

// Even sizes are required because the 4:2:0 planes are half the luma size each way, so width / 2
// and height / 2 must be exact.
bool sizes_ok(int width, int height) { return width > 0 && height > 0 && !((width | height) & 1); }

// Converts through a padded scratch picture so the library's vector stores
// past a row's end stay inside our own block.
bool convert(AVPixelFormat from, const uint8_t *const in[4], const int in_steps[4], AVPixelFormat to, int width,
             int height, uint8_t *const out[4], const int out_steps[4], const int out_widths[4],
             const int out_rows[4])
{
    SwsContext *ctx = sws_getContext(width, height, from, width, height, to,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (ctx == nullptr)
        return false;
    int steps[4] = {};
    size_t offsets[4] = {}, total = 0;
    // Output planes are laid out one after another in the scratch block; the first null output
    // slot ends the list, so unused slots get no space.
    for (int p = 0; p < 4 && out[p] != nullptr; p++) {
        // Each scratch row is a multiple of 32 bytes with at least 32 bytes of slack past the row:
        // for width 100 the BGR0 row is 400 bytes and the step is (400 + 63) & ~31 = 448.
        steps[p] = (out_widths[p] + 63) & ~31;
        offsets[p] = total;
        // One spare row per plane, plus 64 bytes at the end of the block, keeps stores past the
        // last row inside the scratch block as well.
        total += static_cast<size_t>(steps[p]) * static_cast<size_t>(out_rows[p] + 1);
    }
    std::vector<uint8_t> scratch(total + 64);
    uint8_t *planes[4] = {};
    for (int p = 0; p < 4 && out[p] != nullptr; p++)
        planes[p] = scratch.data() + offsets[p];
    const int done = sws_scale(ctx, in, in_steps, 0, height, planes, steps);
    sws_freeContext(ctx);
    // A short conversion returns here, before the copy, so the destination is left unwritten.
    if (done != height)
        return false;
    // Only out_widths bytes of each row are copied, so bytes past the picture in the caller's rows
    // are never touched.
    for (int p = 0; p < 4 && out[p] != nullptr; p++)
        for (int r = 0; r < out_rows[p]; r++)
            memcpy(out[p] + static_cast<ptrdiff_t>(r) * out_steps[p], planes[p] + static_cast<size_t>(r) * steps[p],
                   static_cast<size_t>(out_widths[p]));
    return true;
}

} // namespace

bool platform_convert_yuv420_to_bgr0(const uint8_t *y, int y_step, const uint8_t *u, const uint8_t *v, int uv_step,
                                     int width, int height, uint8_t *dst, int dst_step)
{
    if (y == nullptr || u == nullptr || v == nullptr || dst == nullptr || !sizes_ok(width, height) ||
        y_step < width || uv_step < width / 2 || dst_step < 4 * width)
        return false;
    const uint8_t *const in[4] = {y, u, v, nullptr};
    const int in_steps[4] = {y_step, uv_step, uv_step, 0};
    uint8_t *const out[4] = {dst, nullptr, nullptr, nullptr};
    // The packed destination is a single plane whose row holds 4 bytes per pixel.
    const int out_steps[4] = {dst_step, 0, 0, 0}, widths[4] = {4 * width, 0, 0, 0}, rows[4] = {height, 0, 0, 0};
    return convert(AV_PIX_FMT_YUV420P, in, in_steps, AV_PIX_FMT_BGR0, width, height, out, out_steps, widths, rows);
}

bool platform_convert_nv21_to_bgr0(const uint8_t *y, int y_step, const uint8_t *vu, int vu_step, int width,
                                   int height, uint8_t *dst, int dst_step)
{
    if (y == nullptr || vu == nullptr || dst == nullptr || !sizes_ok(width, height) || y_step < width ||
        vu_step < width || dst_step < 4 * width)
        return false;
    const uint8_t *const in[4] = {y, vu, nullptr, nullptr};
    const int in_steps[4] = {y_step, vu_step, 0, 0};
    uint8_t *const out[4] = {dst, nullptr, nullptr, nullptr};
    // NV21's second plane interleaves V and U bytes, so its row is as wide as luma; that is why
    // vu_step must be at least width.
    const int out_steps[4] = {dst_step, 0, 0, 0}, widths[4] = {4 * width, 0, 0, 0}, rows[4] = {height, 0, 0, 0};
    return convert(AV_PIX_FMT_NV21, in, in_steps, AV_PIX_FMT_BGR0, width, height, out, out_steps, widths, rows);
}

bool platform_convert_bgr24_to_yuv420(const uint8_t *src, int src_step, int width, int height, uint8_t *y, int y_step,
                                      uint8_t *u, uint8_t *v, int uv_step)
{
    // The magnitude of the step is checked against 3 bytes per pixel, while the signed step itself
    // goes to the scaler unchanged.
    const int abs_step = src_step < 0 ? -src_step : src_step;
    if (src == nullptr || y == nullptr || u == nullptr || v == nullptr || !sizes_ok(width, height) ||
        abs_step < 3 * width || y_step < width || uv_step < width / 2)
        return false;
    const uint8_t *const in[4] = {src, nullptr, nullptr, nullptr};
    const int in_steps[4] = {src_step, 0, 0, 0};
    uint8_t *const out[4] = {y, u, v, nullptr};
    const int out_steps[4] = {y_step, uv_step, uv_step, 0};
    // Each chroma plane is half the luma size each way: a 640 x 480 picture gives two 320 x 240
    // planes.
    const int widths[4] = {width, width / 2, width / 2, 0}, rows[4] = {height, height / 2, height / 2, 0};
    return convert(AV_PIX_FMT_BGR24, in, in_steps, AV_PIX_FMT_YUV420P, width, height, out, out_steps, widths, rows);
}
