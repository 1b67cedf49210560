// Per-surface routines of the H.264 encoder: macroblock fetch, filling up to
// whole macroblocks, guard-band extension and the history hash.
#include <cstring>
#include <initializer_list>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// This rounds up to a multiple of 16: 17 gives 32, 16 gives 16 and 0 gives 0.
int a16(int x) { return (x + 15) & ~15; }

// These formats share one 8-bit luma plane at stride_y and half-height chroma rows at stride_uv.
bool is_planar_or_nv(uint32_t fmt)
{
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
}

// Rows of a 16-row luma block (or 8-row chroma block) inside the picture.
int valid_rows(int block_top, int plane_height, int block_rows)
{
    // For example, with a height of 360 and mb_y 22, the block top is 352, so only 8 rows are
    // inside.
    const int left = plane_height - block_top;
    return left >= block_rows ? block_rows : left;
}

void fetch_luma(const videosurface *s, int mb_x, int mb_y, uint8_t *luma)
{
    // Every row copies 16 bytes. Columns past the picture edge are then overwritten with the last
    // valid pixel, so the output does not depend on what lies beyond the width.
    const uint8_t *src = s->y + 16 * mb_x + static_cast<ptrdiff_t>(16 * mb_y) * s->stride_y;
    const int rows = valid_rows(16 * mb_y, s->height, 16);
    const int cols_left = s->width - 16 * mb_x;
    for (int r = 0; r < rows; r++) {
        memcpy(luma + 16 * r, src + static_cast<ptrdiff_t>(r) * s->stride_y, 16);
        // The picture ends inside the block: repeat the last valid pixel.
        if (cols_left < 16)
            memset(luma + 16 * r + cols_left, luma[16 * r + cols_left - 1], 16 - cols_left);
    }
    // Rows below the picture repeat the last valid row, so the block is always fully defined.
    for (int r = rows; r < 16; r++)
        memcpy(luma + 16 * r, luma + 16 * (rows - 1), 16);
}

void fetch_chroma(const videosurface *s, int mb_x, int mb_y, uint8_t *chroma)
{
    const int cols_left = s->width - 16 * mb_x;
    // For example, a width of 1000 at mb_x 62 leaves 8 luma columns, so n is 8 and 4 chroma
    // columns are valid.
    const int n = cols_left < 16 ? 16 - cols_left : 0; // luma columns outside the picture
    const int valid = 8 - n / 2;
    int rows = 8;
    if (s->height - 16 * mb_y < 16)
        rows = ((s->height - 16 * mb_y) + 1) / 2;
    for (int r = 0; r < rows; r++) {
        uint8_t *out = chroma + 16 * r;
        const ptrdiff_t row = static_cast<ptrdiff_t>(8 * mb_y + r) * s->stride_uv;
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            memcpy(out, s->u + row + 8 * mb_x, 8);
            memcpy(out + 8, s->v + row + 8 * mb_x, 8);
        } else {
            const uint8_t *pairs = s->uv + row + 16 * mb_x;
            // NV21 stores V before U, so first = 1 swaps the pair. The output is always 8 U bytes
            // followed by 8 V bytes per 16-byte row.
            const int first = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
            for (int i = 0; i < 8; i++) {
                out[i] = pairs[2 * i + first];
                out[8 + i] = pairs[2 * i + 1 - first];
            }
        }
        if (valid < 8) {
            memset(out + valid, out[valid - 1], 8 - valid);
            memset(out + 8 + valid, out[8 + valid - 1], 8 - valid);
        }
    }
    // Each missing row copies the row above it, which by induction is the last valid row.
    for (int r = rows; r < 8; r++)
        memcpy(chroma + 16 * r, chroma + 16 * (r - 1), 16);
}

} // namespace

void videosurface_get_macroblock(const videosurface *s, int mb_x, int mb_y, uint8_t *luma, uint8_t *chroma)
{
    // All three planar layouts are accepted here, while the separate luma and chroma fetches below
    // accept YUV420 only. The macroblock must start inside the picture.
    WQ_MEDIA_CHECK(is_planar_or_nv(s->fmt));
    WQ_MEDIA_CHECK(mb_x >= 0 && mb_y >= 0 && 16 * mb_x < s->width && 16 * mb_y < s->height);
    fetch_luma(s, mb_x, mb_y, luma);
    fetch_chroma(s, mb_x, mb_y, chroma);
}

void videosurface_get_macroblock_luma(const videosurface *s, int mb_x, int mb_y, uint8_t *luma)
{
    WQ_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    WQ_MEDIA_CHECK(mb_x >= 0 && mb_y >= 0 && 16 * mb_x < s->width && 16 * mb_y < s->height);
    fetch_luma(s, mb_x, mb_y, luma);
}

void videosurface_get_macroblock_chroma(const videosurface *s, int mb_x, int mb_y, uint8_t *chroma)
{
    WQ_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    WQ_MEDIA_CHECK(mb_x >= 0 && mb_y >= 0 && 16 * mb_x < s->width && 16 * mb_y < s->height);
    fetch_chroma(s, mb_x, mb_y, chroma);
}

void videosurface_pad_to_macroblocks(videosurface *s)
{
    // This waits because it reads the last row and column the producer writes.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    WQ_MEDIA_CHECK(!videosurface_has_alpha(s));
    // Edges are replicated out to whole macroblocks. For example, 1000x562 is filled to 1008x576
    // by repeating column 999 and row 561.
    const int w = s->width, h = s->height, wr = a16(w), hr = a16(h);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        for (int r = 0; r < h; r++) {
            uint32_t *row = s->rgb + static_cast<ptrdiff_t>(r) * s->stride_rgb;
            for (int c = w; c < wr; c++)
                row[c] = row[w - 1];
        }
        for (int r = h; r < hr; r++)
            memcpy(s->rgb + static_cast<ptrdiff_t>(r) * s->stride_rgb,
                   s->rgb + static_cast<ptrdiff_t>(h - 1) * s->stride_rgb, 4 * static_cast<size_t>(wr));
        return;
    }
    WQ_MEDIA_CHECK(is_planar_or_nv(s->fmt));
    for (int r = 0; r < h; r++) {
        uint8_t *row = s->y + static_cast<ptrdiff_t>(r) * s->stride_y;
        memset(row + w, row[w - 1], wr - w);
    }
    for (int r = h; r < hr; r++)
        memcpy(s->y + static_cast<ptrdiff_t>(r) * s->stride_y, s->y + static_cast<ptrdiff_t>(h - 1) * s->stride_y, wr);
    // The chroma sizes are exact halves because validation makes these formats' sizes even.
    const int cw = w / 2, ch = h / 2, cwr = wr / 2, chr = hr / 2;
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        for (uint8_t *plane : {s->u, s->v}) {
            for (int r = 0; r < ch; r++) {
                uint8_t *row = plane + static_cast<ptrdiff_t>(r) * s->stride_uv;
                memset(row + cw, row[cw - 1], cwr - cw);
            }
            for (int r = ch; r < chr; r++)
                memcpy(plane + static_cast<ptrdiff_t>(r) * s->stride_uv,
                       plane + static_cast<ptrdiff_t>(ch - 1) * s->stride_uv, cwr);
        }
        return;
    }
    for (int r = 0; r < ch; r++) {
        uint8_t *row = s->uv + static_cast<ptrdiff_t>(r) * s->stride_uv;
        for (int c = cw; c < cwr; c++) {
            // The last U,V pair is repeated as a pair, so the interleaving order of NV12 and NV21
            // is kept.
            row[2 * c] = row[2 * cw - 2];
            row[2 * c + 1] = row[2 * cw - 1];
        }
    }
    for (int r = ch; r < chr; r++)
        memcpy(s->uv + static_cast<ptrdiff_t>(r) * s->stride_uv, s->uv + static_cast<ptrdiff_t>(ch - 1) * s->stride_uv,
               2 * static_cast<size_t>(cwr));
}

namespace {

// Side bands of one 8-bit plane row: b bytes left of column 0 and from
// column width on.
void extend_row(uint8_t *row, int width, int b)
{
    // Both bands repeat the edge pixel of the row; the row must already hold its final values.
    memset(row - b, row[0], b);
    memset(row + width, row[width - 1], b);
}

void extend_pair_row(uint8_t *row, int pairs, int b_pairs)
{
    // Bands are counted in pairs: b_pairs pairs, which is 2*b_pairs bytes, on each side, each a
    // copy of the first or last pair.
    for (int i = 1; i <= b_pairs; i++) {
        row[-2 * i] = row[0];
        row[-2 * i + 1] = row[1];
        row[2 * (pairs - 1 + i)] = row[2 * (pairs - 1)];
        row[2 * (pairs - 1 + i) + 1] = row[2 * (pairs - 1) + 1];
    }
}

void copy_rows_out(uint8_t *plane, int stride, int from_row, int to_first, int count, int left, int bytes)
{
    // Each copy starts left bytes before column 0, so the side bands already written are
    // duplicated into the top or bottom rows, corners included.
    for (int i = 0; i < count; i++)
        memcpy(plane + static_cast<ptrdiff_t>(to_first + i) * stride - left,
               plane + static_cast<ptrdiff_t>(from_row) * stride - left, bytes);
}

} // namespace

void videosurface_extend_borders_rows(videosurface *s, int first, int count)
{
    // A zero border marks a surface with no guard band, so there is nothing to extend.
    if (s->border == 0)
        return;
    WQ_MEDIA_CHECK(is_planar_or_nv(s->fmt));
    const int b = s->border;
    // The side bands start at the 16-aligned width, so column w16-1 is repeated. That column is
    // the replicated edge once videosurface_pad_to_macroblocks has run.
    const int w16 = a16(s->width), h16 = a16(s->height);
    // The range is widened to whole macroblock rows and clamped. For example, first 0 and count
    // 100 with a height of 100 give last = 112 = h16, so the bottom band is also written.
    int last = a16(first + count);
    if (last > h16)
        last = h16;
    WQ_MEDIA_CHECK(first >= 0 && first <= last);
    for (int r = first; r < last; r++)
        extend_row(s->y + static_cast<ptrdiff_t>(r) * s->stride_y, w16, b);
    for (int r = first / 2; r < last / 2; r++) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * s->stride_uv;
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            extend_row(s->u + row, w16 / 2, b / 2);
            extend_row(s->v + row, w16 / 2, b / 2);
        } else {
            extend_pair_row(s->uv + row, w16 / 2, b / 2);
        }
    }
    const int luma_bytes = w16 + 2 * b;
    // The top band is built only for a range starting at row 0, after the sides, so the corners
    // take the extended row 0. For NV formats the left offset is b bytes, that is b/2 pairs.
    if (first == 0) {
        copy_rows_out(s->y, s->stride_y, 0, -b, b, b, luma_bytes);
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            copy_rows_out(s->u, s->stride_uv, 0, -b / 2, b / 2, b / 2, w16 / 2 + b);
            copy_rows_out(s->v, s->stride_uv, 0, -b / 2, b / 2, b / 2, w16 / 2 + b);
        } else {
            copy_rows_out(s->uv, s->stride_uv, 0, -b / 2, b / 2, b, w16 + 2 * b);
        }
    }
    // The bottom band is built only when the range reaches h16, from row h16-1 of the padded
    // picture rather than from the last picture row.
    if (last == h16) {
        copy_rows_out(s->y, s->stride_y, h16 - 1, h16, b, b, luma_bytes);
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            copy_rows_out(s->u, s->stride_uv, h16 / 2 - 1, h16 / 2, b / 2, b / 2, w16 / 2 + b);
            copy_rows_out(s->v, s->stride_uv, h16 / 2 - 1, h16 / 2, b / 2, b / 2, w16 / 2 + b);
        } else {
            copy_rows_out(s->uv, s->stride_uv, h16 / 2 - 1, h16 / 2, b / 2, b, w16 + 2 * b);
        }
    }
}

// A count equal to the height always reaches h16 through the rounding, so both the top and bottom
// bands are written.
void videosurface_extend_borders(videosurface *s) { videosurface_extend_borders_rows(s, 0, s->height); }

uint32_t videosurface_history_hash(uint32_t prev, uint32_t timestamp, const char *label)
{
    (void)label;
    // The label does not affect the result. As a worked example, prev 0 with timestamp 1 gives
    // 257, and prev 257 with timestamp 2 gives 0xA02.
    return ((((prev & 0xFFFFFF00u) << 3) | (prev >> 21)) ^ (timestamp << 8)) | ((prev + 1) & 0xFFu);
}
