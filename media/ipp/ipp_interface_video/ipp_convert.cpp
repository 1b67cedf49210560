/*
 * Performs colour conversions one call at a time, keeping no state between calls. Surface
 * conversion waits for the whole source, fills a new RGB32 surface through the platform converters
 * and copies metadata and pane data onto it. The BGR24 path builds a YUV420 surface from a
 * bottom-up buffer. The block path does its own BT.601 arithmetic on one 16 x 16 block.
 */
#include "media/ipp/ipp_interface_video/ipp_convert.h"

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/image_convert/image_convert.h"

videosurface *ipp_videosurface_convert(videosurface *s, uint32_t fmt)
{
    wq_debugout("ipp convert");
    if (s == nullptr || fmt != VIDEOSURFACE_PIXEL_FORMAT_RGB32 ||
        (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21))
        return nullptr;
    // The source may still be receiving rows, so all of them must be present before the converter
    // reads the planes.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, false);
    if (d == nullptr)
        return nullptr;
    uint8_t *out = reinterpret_cast<uint8_t *>(d->rgb);
    // stride_rgb counts 4-byte pixels, while the converter takes a byte step.
    const int out_step = d->stride_rgb * 4;
    const bool ok = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420
                        ? platform_convert_yuv420_to_bgr0(s->y, s->stride_y, s->u, s->v, s->stride_uv, s->width,
                                                          s->height, out, out_step)
                        : platform_convert_nv21_to_bgr0(s->y, s->stride_y, s->uv, s->stride_uv, s->width, s->height,
                                                        out, out_step);
    // On a failed conversion the new surface is freed, so no half-filled picture is returned;
    // metadata is copied only on success.
    if (!ok) {
        videosurface_destroy(d);
        return nullptr;
    }
    videosurface_copy_metadata(s, d);
    videosurface_copy_pane_data(s, d);
    return d;
}

videosurface *ipp_bgr24_to_yuv420(const uint8_t *pixels, int width, int height)
{
    if (pixels == nullptr || !videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height))
        return nullptr;
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, false);
    if (d == nullptr)
        return nullptr;
    const int step = 3 * width;
    // Read from the last row in memory upwards.
    const uint8_t *top = pixels + static_cast<ptrdiff_t>(height - 1) * step;
    if (!platform_convert_bgr24_to_yuv420(top, -step, width, height, d->y, d->stride_y, d->u, d->v, d->stride_uv)) {
        videosurface_destroy(d);
        return nullptr;
    }
    return d;
}

void ipp_rgb32_block_to_yuv420(const uint32_t *block, int src_step, uint8_t *y, uint8_t *cr, uint8_t *cb, int y_step,
                               int chroma_step)
{
    uint8_t u[16][16], v[16][16];
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            const uint32_t p = block[r * src_step + c];
            const int R = (p >> 16) & 255, G = (p >> 8) & 255, B = p & 255;
            // Example: white (0x00FFFFFF) gives Y = ((220 x 255 + 128) >> 8) + 16 = 235 and U = V
            // = 128; black gives Y = 16.
            y[r * y_step + c] = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
            u[r][c] = static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
            v[r][c] = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
        }
    // Each chroma byte averages a 2 x 2 group. Vertical pairs are rounded up, then the two column
    // results are truncated. u goes to cb and v to cr, even though cr comes first in the parameter
    // list.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const int u0 = (u[2 * r][2 * c] + u[2 * r + 1][2 * c] + 1) >> 1;
            const int u1 = (u[2 * r][2 * c + 1] + u[2 * r + 1][2 * c + 1] + 1) >> 1;
            const int v0 = (v[2 * r][2 * c] + v[2 * r + 1][2 * c] + 1) >> 1;
            const int v1 = (v[2 * r][2 * c + 1] + v[2 * r + 1][2 * c + 1] + 1) >> 1;
            cb[r * chroma_step + c] = static_cast<uint8_t>((u0 + u1) >> 1);
            cr[r * chroma_step + c] = static_cast<uint8_t>((v0 + v1) >> 1);
        }
}
