/*
 * Decodes JPEG through the platform codec into a video surface, and encodes YUV surfaces back to
 * JPEG. The codec delivers a picture either as YUV bands, which copy_band writes into a YUV420
 * surface held in a thread-local slot, or as RGB rows, which rgb_sink writes into an RGB32 surface
 * reached through the sink context. ipp_jpeg_decode returns whichever surface was made. Encoding
 * converts to packed YUV422 first.
 */
#include "media/ipp/ipp_interface_image/ipp_jpeg.h"

#include <algorithm>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/jpeg/jpeg_codec.h"

namespace {

// The surface the current decode on this thread is filling.
thread_local videosurface *t_jpeg_surface = nullptr;

// Destroys any surface still in the slot, such as one left by a decode that stopped partway.
void clear_slot()
{
    if (t_jpeg_surface != nullptr)
        videosurface_destroy(t_jpeg_surface);
    t_jpeg_surface = nullptr;
}

bool copy_band(int width, int height, int n, int band_rows, const uint8_t *y, int y_step, const uint8_t *u,
               int chroma_step, const uint8_t *v)
{
    // Band 0 starts a picture: any older surface is dropped and a new one sized to the
    // even-rounded dimensions is made. A later band with no surface fails.
    if (n == 0) {
        clear_slot();
        const int w = width & ~1, h = height & ~1;
        if (!videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h))
            return false;
        t_jpeg_surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
        if (t_jpeg_surface == nullptr)
            return false;
    }
    videosurface *s = t_jpeg_surface;
    if (s == nullptr)
        return false;
    // Bands past the even height are clipped: height 101 gives a 100-row surface, and band 6 of 16
    // rows starts at row 96, copying 4 luma rows and 2 chroma rows from chroma row 48.
    const int top = band_rows * n;
    const int rows = std::min(band_rows, s->height - top);
    for (int r = 0; r < rows; r++)
        std::memcpy(s->y + static_cast<ptrdiff_t>(top + r) * s->stride_y, y + static_cast<ptrdiff_t>(r) * y_step,
                    s->width);
    const int chroma_top = top / 2;
    for (int r = 0; r < rows / 2; r++) {
        const ptrdiff_t to = static_cast<ptrdiff_t>(chroma_top + r) * s->stride_uv;
        std::memcpy(s->u + to, u + static_cast<ptrdiff_t>(r) * chroma_step, s->width / 2);
        std::memcpy(s->v + to, v + static_cast<ptrdiff_t>(r) * chroma_step, s->width / 2);
    }
    return true;
}

// Bands of 16 rows go to the 16-row copy; any other band height is copied as 8-row bands.
bool band_sink(void *, int width, int height, int band, int band_rows, const uint8_t *y, int y_step,
               const uint8_t *u, int chroma_step, const uint8_t *v)
{
    return band_rows == 16 ? ipp_jpeg_rows_16(width, height, band, y, y_step, u, chroma_step, v)
                           : ipp_jpeg_rows_8(width, height, band, y, y_step, u, chroma_step, v);
}

// Pictures the codec gives as RGB: the first row makes the RGB32 surface
// (size rounded down to even), rows past its height are dropped.
bool rgb_sink(void *context, int width, int height, int row, const uint8_t *rgb)
{
    videosurface **out = static_cast<videosurface **>(context);
    if (row == 0) {
        const int w = width & ~1, h = height & ~1;
        if (!videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h))
            return false;
        *out = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h, false);
        if (*out == nullptr)
            return false;
    }
    videosurface *s = *out;
    if (s == nullptr)
        return false;
    if (row >= s->height)
        return true;
    uint32_t *dst = s->rgb + static_cast<ptrdiff_t>(row) * s->stride_rgb;
    // Packs three bytes per pixel into 0x00RRGGBB: bytes 0x12, 0x34, 0x56 give 0x00123456.
    for (int x = 0; x < s->width; x++)
        dst[x] = static_cast<uint32_t>(rgb[3 * x]) << 16 | static_cast<uint32_t>(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2];
    return true;
}

} // namespace

bool ipp_jpeg_rows_16(int width, int height, int n, const uint8_t *y, int y_step, const uint8_t *u,
                      int chroma_step, const uint8_t *v)
{
    return copy_band(width, height, n, 16, y, y_step, u, chroma_step, v);
}

bool ipp_jpeg_rows_8(int width, int height, int n, const uint8_t *y, int y_step, const uint8_t *u,
                     int chroma_step, const uint8_t *v)
{
    return copy_band(width, height, n, 8, y, y_step, u, chroma_step, v);
}

videosurface *ipp_jpeg_decode(const uint8_t *data, size_t length)
{
    // Clearing first keeps a decode that never delivers band 0 from writing into an older picture.
    clear_slot();
    videosurface *rgb = nullptr;
    const platform_jpeg_sink sink = {&rgb, band_sink, rgb_sink};
    const platform_jpeg_result result = platform_jpeg_decode(data, length, VIDEOSURFACE_MAX_DIMENSION, &sink);
    // On failure both possible surfaces are released and null is returned.
    if (result != PLATFORM_JPEG_OK) {
        wq_debugout("ipp_jpeg_decode failed", static_cast<uint32_t>(-static_cast<int>(result)));
        clear_slot();
        if (rgb != nullptr)
            videosurface_destroy(rgb);
        return nullptr;
    }
    // An RGB picture wins; otherwise the slot's surface is handed over and the slot emptied, so
    // the next clear_slot does not destroy it.
    if (rgb != nullptr)
        return rgb;
    videosurface *s = t_jpeg_surface;
    t_jpeg_surface = nullptr;
    return s;
}

size_t ipp_jpeg_encode(videosurface *s, uint8_t *buffer, size_t buffer_size, int quality)
{
    if (s == nullptr || buffer == nullptr)
        return 0;
    // Only YUV420 and YUV422 surfaces are accepted; anything else, a null argument or a failed
    // conversion returns 0.
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV422)
        return 0;
    videosurface *packed = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV422);
    if (packed == nullptr)
        return 0;
    videosurface_wait_rows(packed, VIDEOSURFACE_ROWS_ALL);
    const size_t written = platform_jpeg_encode_yuyv(packed->yuv422, packed->stride_yuv422, packed->width,
                                                     packed->height, quality, buffer, buffer_size);
    videosurface_destroy(packed);
    return written;
}
