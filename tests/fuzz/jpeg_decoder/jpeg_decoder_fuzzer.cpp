// jpeg_decoder_fuzzer: any bytes as a JPEG picture. A picture that decodes
// must be a valid surface size no larger than 4096 either way; small ones are
// encoded again and must decode to the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/ipp/ipp_interface_image/ipp_jpeg.h"
#include "media/video/videosurface/videosurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    videosurface *s = ipp_jpeg_decode(data, size);
    if (s == nullptr)
        return 0;
    if (!videosurface_validate_dimensions(s->fmt, s->width, s->height) || s->width > VIDEOSURFACE_MAX_DIMENSION ||
        s->height > VIDEOSURFACE_MAX_DIMENSION)
        std::abort();
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->width * s->height <= 256 * 256) {
        std::vector<uint8_t> out(1 << 20);
        const size_t n = ipp_jpeg_encode(s, out.data(), out.size(), 75);
        if (n == 0)
            std::abort();
        videosurface *again = ipp_jpeg_decode(out.data(), n);
        if (again == nullptr || again->width != s->width || again->height != s->height)
            std::abort();
        videosurface_destroy(again);
    }
    videosurface_destroy(s);
    return 0;
}
