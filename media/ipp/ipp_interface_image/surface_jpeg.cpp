/*
 * Wraps the kit layer's JPEG codec for surfaces: decoded surfaces get a fixed 1:1 pixel aspect
 * ratio, encodes pass straight through, and the image stub returns NULL.
 */
#include "media/ipp/ipp_interface_image/surface_jpeg.h"

#include "media/ipp/ipp_interface_image/ipp_jpeg.h"
#include "media/video/videosurface/videosurface.h"

videosurface *videosurface_from_jpeg(media_environment *, const uint8_t *data, size_t length)
{
    videosurface *s = ipp_jpeg_decode(data, length);
    if (s == nullptr)
        return nullptr;
    // Dropping the SAR_FROM_SIZE flag keeps the explicit 1:1 ratio set below from being replaced
    // by one taken from the size.
    s->metadata.flags &= ~VIDEOSURFACE_FLAG_SAR_FROM_SIZE;
    s->metadata.sar_num = 1;
    s->metadata.sar_den = 1;
    return s;
}

size_t videosurface_to_jpeg(videosurface *s, uint8_t *buffer, size_t size, int quality)
{
    return ipp_jpeg_encode(s, buffer, size, quality);
}

videosurface *videosurface_from_image_stub(void *)
{
    return nullptr;
}
