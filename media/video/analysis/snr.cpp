/*
 * Measures how far two pictures differ. Each surface is converted to YUV420 and waited on until
 * all its rows are ready. Then either per-plane sums of squared differences become PSNR values, or
 * the rows are compared byte by byte to test for equality. plane_sse walks a plane in square
 * blocks, so that with verbose on, print_block can dump each full-size block that differs. psnr_of
 * turns a sum into decibels against a peak of 255. The converted copies are made and destroyed
 * inside each public call, so nothing is kept between calls.
 */
#include "media/video/analysis/snr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Prints the block's position in block units, then a size x size grid of signed differences a
// minus b, then each row of a and b side by side in hex.
void print_block(const char *plane, int bx, int by, const uint8_t *a, int sa, const uint8_t *b, int sb, int size)
{
    printf("[%s] mismatch @ %d %d\n", plane, bx, by);
    printf("berr %p %p\n", static_cast<const void *>(a), static_cast<const void *>(b));
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++)
            printf("%3d ", static_cast<int>(a[y * sa + x]) - b[y * sb + x]);
        printf("\n");
    }
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++)
            printf("%2.2x ", a[y * sa + x]);
        printf("    ");
        for (int x = 0; x < size; x++)
            printf("%2.2x ", b[y * sb + x]);
        printf("\n");
    }
}

// Sum of squared differences over a plane, by blocks of size (the edge
// blocks cut to the plane).
uint64_t plane_sse(const char *name, const uint8_t *a, int sa, const uint8_t *b, int sb, int w, int h, int size,
                   bool verbose)
{
    uint64_t total = 0;
    for (int by = 0; by < h; by += size)
        for (int bx = 0; bx < w; bx += size) {
            uint64_t block = 0;
            // Edge blocks are cut to what is left of the plane: with w = 20 and size 16, the block
            // at bx = 0 is 16 wide and the one at bx = 16 is 4 wide.
            const int bw = w - bx < size ? w - bx : size, bh = h - by < size ? h - by : size;
            for (int y = 0; y < bh; y++) {
                const uint8_t *ra = a + static_cast<ptrdiff_t>(by + y) * sa + bx;
                const uint8_t *rb = b + static_cast<ptrdiff_t>(by + y) * sb + bx;
                for (int x = 0; x < bw; x++) {
                    // d is between -255 and 255, so d * d is at most 65025 and fits in an int
                    // before the widening.
                    const int d = static_cast<int>(ra[x]) - rb[x];
                    block += static_cast<uint64_t>(d * d);
                }
            }
            // Only full-size blocks are printed, because print_block always dumps size x size
            // bytes; cut edge blocks still count toward the total.
            if (block != 0 && verbose && bw == size && bh == size)
                print_block(name, bx / size, by / size, a + static_cast<ptrdiff_t>(by) * sa + bx, sa,
                            b + static_cast<ptrdiff_t>(by) * sb + bx, sb, size);
            total += block;
        }
    return total;
}

float psnr_of(uint64_t sse, int w, int h)
{
    // Identical planes would give a division by zero inside the logarithm, so 1000 is returned as
    // the fixed value for "no difference".
    if (sse == 0)
        return 1000.0f;
    // 65025 is 255 squared, and the divisor is the mean squared error; a plane that is off by one
    // everywhere (sse = w * h) gives 10 * log10(65025), about 48.13 dB.
    return static_cast<float>(10.0 * std::log10(65025.0 / (static_cast<double>(sse) / (static_cast<double>(w) * h))));
}

} // namespace

void videosurface_psnr(videosurface *a, videosurface *b, float *y, float *u, float *v, bool verbose)
{
    wq_media_assert(a != nullptr, "a!=0");
    wq_media_assert(b != nullptr, "b!=0");
    // On a size mismatch the outputs are left untouched, so callers see whatever values they put
    // there before.
    if (a->width != b->width || a->height != b->height) {
        printf("videosurface_psnr: size error %dx%d and %dx%d\n", a->width, a->height, b->width, b->height);
        return;
    }
    // Both surfaces are compared as YUV420 whatever their own format; if either conversion fails,
    // no output is written.
    videosurface *ya = videosurface_convert(a, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    videosurface *yb = videosurface_convert(b, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (ya != nullptr && yb != nullptr) {
        // The plane pointers are read only after every row has been waited on, so no rows still
        // being produced are compared.
        videosurface_wait_rows(ya, VIDEOSURFACE_ROWS_ALL);
        videosurface_wait_rows(yb, VIDEOSURFACE_ROWS_ALL);
        // Chroma planes are half size, rounded down, so an odd last luma column or row has no
        // chroma of its own in the sum.
        const int w = ya->width, h = ya->height, cw = w / 2, ch = h / 2;
        const uint64_t sy = plane_sse("Y:", ya->y, ya->stride_y, yb->y, yb->stride_y, w, h, 16, verbose);
        const uint64_t su = plane_sse("U:", ya->u, ya->stride_uv, yb->u, yb->stride_uv, cw, ch, 8, verbose);
        const uint64_t sv = plane_sse("V:", ya->v, ya->stride_uv, yb->v, yb->stride_uv, cw, ch, 8, verbose);
        if (y != nullptr)
            *y = psnr_of(sy, w, h);
        if (u != nullptr)
            *u = psnr_of(su, cw, ch);
        if (v != nullptr)
            *v = psnr_of(sv, cw, ch);
    }
    // Both converted surfaces are released on every path that reaches here, including when only
    // one conversion succeeded.
    videosurface_destroy(ya);
    videosurface_destroy(yb);
}

bool videosurface_equal(videosurface *a, videosurface *b, bool compare_y, bool compare_u, bool compare_v)
{
    wq_media_assert(a != nullptr, "a!=0");
    wq_media_assert(b != nullptr, "b!=0");
    // A width mismatch is treated as a broken precondition, while a height mismatch is an ordinary
    // unequal answer.
    wq_media_assert(a->width == b->width, "a->width==b->width");
    if (a->height != b->height)
        return false;
    videosurface *ya = videosurface_convert(a, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    videosurface *yb = videosurface_convert(b, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // A failed conversion makes the surfaces count as unequal.
    bool same = ya != nullptr && yb != nullptr;
    if (same) {
        videosurface_wait_rows(ya, VIDEOSURFACE_ROWS_ALL);
        videosurface_wait_rows(yb, VIDEOSURFACE_ROWS_ALL);
        const struct {
            bool on;
            const uint8_t *pa, *pb;
            int sa, sb, w, h;
        } planes[] = {
            {compare_y, ya->y, yb->y, ya->stride_y, yb->stride_y, ya->width, ya->height},
            {compare_u, ya->u, yb->u, ya->stride_uv, yb->stride_uv, ya->width / 2, ya->height / 2},
            {compare_v, ya->v, yb->v, ya->stride_uv, yb->stride_uv, ya->width / 2, ya->height / 2},
        };
        for (const auto &p : planes) {
            if (!p.on)
                continue;
            // Each row compares only w bytes, so padding between the row width and the stride is
            // ignored; once a row differs, same stays false and the remaining rows and planes are
            // skipped.
            for (int r = 0; r < p.h && same; r++)
                same = memcmp(p.pa + static_cast<ptrdiff_t>(r) * p.sa, p.pb + static_cast<ptrdiff_t>(r) * p.sb,
                              static_cast<size_t>(p.w)) == 0;
        }
    }
    videosurface_destroy(ya);
    videosurface_destroy(yb);
    return same;
}
