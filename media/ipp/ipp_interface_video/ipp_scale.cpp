/*
 * Resizes a surface to a new size in its own format. YUV420 goes to the asynchronous scaler with a
 * descriptor carrying ipp_resize_plane. RGB32 and NV12/NV21 wait for the whole source, get a
 * same-format target from make_synchronous and are resized by the platform library before
 * returning. A failed resize is fatal through wq_media_assert, not a status.
 */
#include "media/ipp/ipp_interface_video/ipp_scale.h"

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/image_resize/image_resize.h"

namespace {

// This descriptor is given to scale_async_start: two debug names, a null member, and
// ipp_resize_plane as the routine for one plane.
const scale_async_kind kIppScale = {"ipp scale async", "ipp scale abort", nullptr, ipp_resize_plane};

videosurface *make_synchronous(videosurface *s, int width, int height)
{
    // Only an RGB32 source with alpha gets an alpha-capable target. The derivation link is left to
    // the caller, which adds it once the pixels are written.
    videosurface *d = videosurface_create(s->fmt, width, height,
                                           s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 && videosurface_has_alpha(s));
    if (d == nullptr)
        return nullptr;
    videosurface_copy_metadata(s, d);
    videosurface_copy_pane_data(s, d);
    return d;
}

} // namespace

void ipp_resize_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh)
{
    const bool ok = platform_resize_plane(src, src_step, sw, sh, dst, dst_step, dw, dh);
    wq_media_assert(ok, "ippStsNoErr==status");
}

videosurface *ipp_scale(videosurface *s, int width, int height)
{
    if (s == nullptr)
        return nullptr;
    wq_debugout("ipp scale", static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->height));
    wq_debugout("new size", static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // The size is checked before the format dispatch, so an invalid size yields NULL even for a
    // supported format.
    if (!videosurface_validate_dimensions(s->fmt, width, height))
        return nullptr;
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        return scale_async_start(s, width, height, &kIppScale);
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32: {
        // The resize reads the source planes directly, so every row must have arrived first.
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        videosurface *d = make_synchronous(s, width, height);
        if (d == nullptr)
            return nullptr;
        const bool ok = platform_resize_rgb32(reinterpret_cast<const uint8_t *>(s->rgb), s->stride_rgb * 4, s->width,
                                              s->height, reinterpret_cast<uint8_t *>(d->rgb), d->stride_rgb * 4,
                                              width, height);
        wq_media_assert(ok, "ippStsNoErr==status");
        videosurface_add_derivation(d, s);
        return d;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        videosurface *d = make_synchronous(s, width, height);
        if (d == nullptr)
            return nullptr;
        const bool ok = platform_resize_nv12(s->y, s->stride_y, s->uv, s->stride_uv, s->width, s->height, d->y,
                                             d->stride_y, d->uv, d->stride_uv, width, height);
        wq_media_assert(ok, "ippStsNoErr==status");
        videosurface_add_derivation(d, s);
        return d;
    }
    default:
        return nullptr;
    }
}
