/*
 * Hands the slice loop a 16x16 luma block and 8x8 Cb and Cr blocks for each macroblock, either as
 * pointers into the picture or as edge-padded copies. h264_source_mb_access_size and
 * h264_source_mb_access_init must be used together on one memory block: the size call reserves
 * strip caches only when direct_capable rejects the picture, and init places those caches right
 * after the record at the same rounded offset. In direct mode each fetch points into the planes,
 * and only macroblocks crossing an edge are copied into local_luma and local_chroma. Otherwise
 * strip_index copies up to strip_length consecutive macroblocks of one row at once, and both luma
 * and chroma fetches index into that shared strip.
 */
#include "media/video/h264/macroblock/h264_source_mb.h"

#include <cstring>
#include <new>

#include "media/video/h264/macroblock/h264_encoder_slice.h"

namespace {

// Direct access needs the luma base and stride to be multiples of 16, the chroma bases and stride
// to be multiples of 8, and equal Cb and Cr strides, since a direct chroma fetch reports
// strides[1] for both planes.
bool direct_capable(const h264_picture *s)
{
    return ((uintptr_t)s->planes[0] & 15) == 0 && (s->strides[0] & 15) == 0 && ((uintptr_t)s->planes[1] & 7) == 0 &&
           ((uintptr_t)s->planes[2] & 7) == 0 && (s->strides[1] & 7) == 0 && s->strides[1] == s->strides[2];
}

bool inside(const h264_picture *s, int mb_x, int mb_y)
{
    // True only when the macroblock lies wholly inside the picture; with width 100, column 5
    // passes (96 <= 100) but column 6 needs a copy (112 > 100).
    return 16 * (mb_x + 1) <= s->width && 16 * (mb_y + 1) <= s->height;
}

void refill(h264_source_mb_access *a, int mb_x, int mb_y)
{
    // Copies from mb_x to the row's end, capped at strip_length; with mb_width 8, strip 4 and mb_x
    // 6, only 2 macroblocks are copied.
    int count = a->mb_width - mb_x < a->strip_length ? a->mb_width - mb_x : a->strip_length;
    for (int i = 0; i < count; i++)
        h264_source_mb_copy(a->surface, mb_x + i, mb_y, a->luma_cache + 256 * i, a->chroma_cache + 128 * i);
    a->cached = (int16_t)count;
    // One refill copies both luma and chroma, so both origins move together.
    a->luma_x = a->chroma_x = (int16_t)mb_x;
    a->luma_y = a->chroma_y = (int16_t)mb_y;
}

// Index of (mb_x, mb_y) in the strip, refilling it when needed.
int strip_index(h264_source_mb_access *a, int mb_x, int mb_y)
{
    // Refills when the row changes or mb_x lies before or past the cached span; the -1 origin set
    // by init forces the first call to refill.
    if (a->luma_y != mb_y || mb_x < a->luma_x || mb_x - a->luma_x >= a->cached)
        refill(a, mb_x, mb_y);
    return mb_x - a->luma_x;
}

} // namespace

void h264_source_mb_copy(const h264_picture *s, int mb_x, int mb_y, uint8_t *luma, uint8_t *chroma)
{
    for (int y = 0; y < 16; y++) {
        // Rows below the picture repeat its last row instead of padding with a constant.
        int sy = 16 * mb_y + y < s->height ? 16 * mb_y + y : s->height - 1;
        const uint8_t *row = s->planes[0] + sy * s->strides[0];
        for (int x = 0; x < 16; x++) {
            int sx = 16 * mb_x + x < s->width ? 16 * mb_x + x : s->width - 1;
            luma[16 * y + x] = row[sx];
        }
    }
    // Chroma sizes round up, so an odd width of 101 gives 51 chroma columns.
    int cw = (s->width + 1) / 2, ch = (s->height + 1) / 2;
    for (int y = 0; y < 8; y++) {
        int sy = 8 * mb_y + y < ch ? 8 * mb_y + y : ch - 1;
        for (int x = 0; x < 8; x++) {
            int sx = 8 * mb_x + x < cw ? 8 * mb_x + x : cw - 1;
            // Cb fills the left 8 bytes of each 16-byte row and Cr the right 8.
            chroma[16 * y + x] = s->planes[1][sy * s->strides[1] + sx];
            chroma[16 * y + 8 + x] = s->planes[2][sy * s->strides[2] + sx];
        }
    }
}

size_t h264_source_mb_access_size(const h264_picture *surface, int strip_length)
{
    // Rounds the record size up to 16 so the caches after it stay 16-byte aligned; 384 is the 256
    // luma plus 128 chroma bytes per strip macroblock.
    size_t base = (sizeof(h264_source_mb_access) + 15) & ~(size_t)15;
    return direct_capable(surface) ? base : base + 384u * (size_t)(strip_length < 1 ? 1 : strip_length);
}

h264_source_mb_access *h264_source_mb_access_init(const h264_picture *surface, int strip_length, void *memory)
{
    // Placement new value-initializes the record, so the cache pointers start null in direct mode.
    h264_source_mb_access *a = new (memory) h264_source_mb_access();
    a->surface = surface;
    a->direct = direct_capable(surface) ? 1 : 0;
    a->luma_x = a->luma_y = a->chroma_x = a->chroma_y = -1;
    a->strip_length = (int16_t)(strip_length < 1 ? 1 : strip_length);
    a->mb_width = (int16_t)((surface->width + 15) / 16);
    if (!a->direct) {
        // Same rounded offset as h264_source_mb_access_size; the chroma cache follows strip_length
        // luma blocks.
        uint8_t *cache = (uint8_t *)memory + ((sizeof(h264_source_mb_access) + 15) & ~(size_t)15);
        a->luma_cache = cache;
        a->chroma_cache = cache + 256u * (size_t)a->strip_length;
    }
    return a;
}

void h264_source_mb_fetch_luma(h264_source_mb_access *a, int mb_x, int mb_y, h264_encoder_slice *slice)
{
    const h264_picture *s = a->surface;
    if (a->direct) {
        if (inside(s, mb_x, mb_y)) {
            slice->src_luma = s->planes[0] + 16 * mb_y * s->strides[0] + 16 * mb_x;
            slice->src_luma_stride = s->strides[0];
        } else {
            // All edge macroblocks share the local buffers, so each fetch replaces what an earlier
            // one pointed to.
            h264_source_mb_copy(s, mb_x, mb_y, a->local_luma, a->local_chroma);
            slice->src_luma = a->local_luma;
            slice->src_luma_stride = 16;
        }
        return;
    }
    // The pointer stays valid only until a fetch outside the current strip triggers a refill.
    int i = strip_index(a, mb_x, mb_y);
    slice->src_luma = a->luma_cache + 256 * i;
    slice->src_luma_stride = 16;
}

void h264_source_mb_fetch_chroma(h264_source_mb_access *a, int mb_x, int mb_y, h264_encoder_slice *slice)
{
    const h264_picture *s = a->surface;
    if (a->direct) {
        if (inside(s, mb_x, mb_y)) {
            slice->src_cb = s->planes[1] + 8 * mb_y * s->strides[1] + 8 * mb_x;
            slice->src_cr = s->planes[2] + 8 * mb_y * s->strides[2] + 8 * mb_x;
            slice->src_chroma_stride = s->strides[1];
        } else {
            h264_source_mb_copy(s, mb_x, mb_y, a->local_luma, a->local_chroma);
            slice->src_cb = a->local_chroma;
            // Cr starts 8 bytes into each interleaved row.
            slice->src_cr = a->local_chroma + 8;
            slice->src_chroma_stride = 16;
        }
        return;
    }
    int i = strip_index(a, mb_x, mb_y);
    slice->src_cb = a->chroma_cache + 128 * i;
    slice->src_cr = a->chroma_cache + 128 * i + 8;
    slice->src_chroma_stride = 16;
}
