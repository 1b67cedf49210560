/*
 * Allocates 4:2:0 pictures as one 64-byte-aligned block that holds the luma plane and then the two
 * chroma planes, each padded on every side by a border. The view's plane pointers sit at the first
 * visible sample. A reference count starts at one, the reference and release calls raise and lower
 * it, and the last release frees both allocations. After decoding fills the visible samples,
 * extending the borders copies edge samples outward so that reads past the edges find data.
 * Copying and resampling touch only visible samples, row by row through each plane's stride.
 */
#include "media/video/h264/decoder/h264_decoded_picture.h"

#include <cstddef>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint32_t> next_serial{1};

} // namespace

h264_decoded_picture *h264_decoded_picture_create(int width, int height)
{
    // Multiples of 16 keep the chroma halves whole. For 64x32 the strides are 128 and 64, the luma
    // plane is 12288 bytes and each chroma plane 3072, giving one block of 18432.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || (width & 15) || (height & 15))
        return nullptr;
    h264_decoded_picture *p = (h264_decoded_picture *)calloc(1, sizeof(h264_decoded_picture));
    if (!p)
        return nullptr;
    const int b = H264_PICTURE_BORDER, cb = H264_PICTURE_BORDER / 2;
    int luma_stride = width + 2 * b, chroma_stride = width / 2 + 2 * cb;
    size_t luma_size = (size_t)luma_stride * (size_t)(height + 2 * b);
    size_t chroma_size = (size_t)chroma_stride * (size_t)(height / 2 + 2 * cb);
    // The size is rounded up to a multiple of 64, the alignment passed to aligned_alloc.
    p->memory = (uint8_t *)aligned_alloc(64, (luma_size + 2 * chroma_size + 63) & ~(size_t)63);
    if (!p->memory) {
        free(p);
        return nullptr;
    }
    p->references = 1;
    // Serials start at 1 and come from an atomic counter, so pictures created on different threads
    // still take different values.
    p->serial = next_serial.fetch_add(1);
    p->view.width = width;
    p->view.height = height;
    p->view.strides[0] = luma_stride;
    p->view.strides[1] = p->view.strides[2] = chroma_stride;
    // In the 64x32 example the luma pointer sits 32 rows and 32 columns in, at byte 4128. The
    // first chroma pointer sits at 12288 + 16*64 + 16 = 13328.
    p->view.planes[0] = p->memory + (size_t)b * luma_stride + b;
    p->view.planes[1] = p->memory + luma_size + (size_t)cb * chroma_stride + cb;
    p->view.planes[2] = p->memory + luma_size + chroma_size + (size_t)cb * chroma_stride + cb;
    return p;
}

h264_decoded_picture *h264_decoded_picture_reference(h264_decoded_picture *p)
{
    if (p)
        p->references++;
    return p;
}

void h264_decoded_picture_release(h264_decoded_picture *p)
{
    // Null is ignored; memory is freed only when the count falls to zero.
    if (!p || --p->references > 0)
        return;
    free(p->memory);
    free(p);
}

void h264_decoded_picture_extend_borders(h264_decoded_picture *p)
{
    for (int plane = 0; plane < 3; plane++) {
        int border = plane ? H264_PICTURE_BORDER / 2 : H264_PICTURE_BORDER;
        int w = plane ? p->view.width / 2 : p->view.width;
        int h = plane ? p->view.height / 2 : p->view.height;
        int stride = p->view.strides[plane];
        uint8_t *base = p->view.planes[plane];
        for (int y = 0; y < h; y++) {
            uint8_t *row = base + (ptrdiff_t)y * stride;
            memset(row - border, row[0], (size_t)border);
            memset(row + w, row[w - 1], (size_t)border);
        }
        // Whole rows, border included, are copied only after the left and right borders are
        // filled, so the corners take the corner sample.
        for (int y = 1; y <= border; y++) {
            memcpy(base - (ptrdiff_t)y * stride - border, base - border, (size_t)(w + 2 * border));
            memcpy(base + (ptrdiff_t)(h - 1 + y) * stride - border, base + (ptrdiff_t)(h - 1) * stride - border,
                   (size_t)(w + 2 * border));
        }
    }
}

void h264_decoded_picture_copy(h264_decoded_picture *dst, const h264_decoded_picture *src)
{
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? src->view.width / 2 : src->view.width;
        int h = plane ? src->view.height / 2 : src->view.height;
        for (int y = 0; y < h; y++)
            memcpy(dst->view.planes[plane] + (ptrdiff_t)y * dst->view.strides[plane],
                   src->view.planes[plane] + (ptrdiff_t)y * src->view.strides[plane], (size_t)w);
    }
}

void h264_decoded_picture_resample(h264_decoded_picture *dst, const h264_decoded_picture *src)
{
    for (int plane = 0; plane < 3; plane++) {
        int dw = plane ? dst->view.width / 2 : dst->view.width;
        int dh = plane ? dst->view.height / 2 : dst->view.height;
        int sw = plane ? src->view.width / 2 : src->view.width;
        int sh = plane ? src->view.height / 2 : src->view.height;
        for (int y = 0; y < dh; y++) {
            // Integer division picks the nearest lower source sample: scaling 64 source rows into
            // 32, row y reads source row 2y.
            const uint8_t *in = src->view.planes[plane] + (ptrdiff_t)(y * sh / dh) * src->view.strides[plane];
            uint8_t *out = dst->view.planes[plane] + (ptrdiff_t)y * dst->view.strides[plane];
            for (int x = 0; x < dw; x++)
                out[x] = in[x * sw / dw];
        }
    }
}
