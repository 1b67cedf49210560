// Picture hashes, frame-number marks and random test surfaces.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videoutils/videoutils.h"

namespace {

constexpr uint32_t kMix = 0x5BD1E995u;

// Folds each row's whole 4-byte words into h. The last width % 4 bytes of a row are left out, so
// width 18 hashes 16 bytes per row.
uint32_t hash_plane(uint32_t h, const uint8_t *plane, int stride, int width, int height)
{
    const int words = width / 4;
    for (int r = 0; r < height; r++) {
        const uint8_t *row = plane + static_cast<ptrdiff_t>(stride) * r;
        for (int i = 0; i < words; i++) {
            uint32_t k;
            memcpy(&k, row + 4 * i, 4);
            k *= kMix;
            k ^= k >> 24;
            k *= kMix;
            h = (h * kMix) ^ k;
        }
    }
    return h;
}

// Bit orders of the two marks.
const int kOrder[2][16] = {{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                           {0, 15, 1, 14, 2, 13, 3, 12, 4, 11, 5, 10, 6, 9, 7, 8}};
// Each mark is 8 x 2 blocks of 8x8 luma, one block per bit.
constexpr int kMarkWidth = 64, kMarkHeight = 16;

// In effect this needs width >= 96 and height >= 32, the room that the second mark's position
// (width - 96, height - 32) requires.
bool marks_fit(const videosurface *s)
{
    return s->width >= 16 + kMarkWidth && s->height >= 16 + kMarkHeight && s->width - 96 >= 0 && s->height - 32 >= 0;
}

void write_mark(videosurface *s, int x, int y, const int *order, uint16_t value)
{
    for (int i = 0; i < 16; i++) {
        // Set bits are written as luma 240 and clear bits as 16, on opposite sides of read_mark's
        // threshold of 128.
        const uint8_t level = (value >> order[i]) & 1 ? 240 : 16;
        for (int r = 0; r < 8; r++)
            memset(s->y + static_cast<ptrdiff_t>(y + 8 * (i / 8) + r) * s->stride_y + x + 8 * (i % 8), level, 8);
    }
}

int read_mark(const videosurface *s, int x, int y, const int *order)
{
    int value = 0;
    for (int i = 0; i < 16; i++) {
        int sum = 0;
        for (int r = 0; r < 8; r++) {
            const uint8_t *p = s->y + static_cast<ptrdiff_t>(y + 8 * (i / 8) + r) * s->stride_y + x + 8 * (i % 8);
            for (int c = 0; c < 8; c++)
                sum += p[c];
        }
        // A bit reads as set when the block's rounded mean over 64 samples is at least 128.
        if ((sum + 32) / 64 >= 128)
            value |= 1 << order[i];
    }
    return value;
}

} // namespace

// Hashes after converting to YUV420, so the same luma and chroma layout is read whatever the input
// format. Returns 0 for null input or a failed conversion. The seed mixes in width x height, so
// the size also enters the hash.
uint32_t videosurface_hash(videosurface *s, bool with_chroma)
{
    if (s == nullptr)
        return 0;
    videosurface *y = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (y == nullptr)
        return 0;
    videosurface_wait_rows(y, VIDEOSURFACE_ROWS_ALL);
    uint32_t h = static_cast<uint32_t>(y->width * y->height) ^ 0xDEADBEEFu;
    h = hash_plane(h, y->y, y->stride_y, y->width, y->height);
    if (with_chroma) {
        h = hash_plane(h, y->u, y->stride_uv, y->width / 2, y->height / 2);
        h = hash_plane(h, y->v, y->stride_uv, y->width / 2, y->height / 2);
    }
    videosurface_destroy(y);
    return h;
}

// Writes luma only, and only on YUV420 surfaces large enough for both marks; otherwise it does
// nothing.
void videosurface_write_frame_number(videosurface *s, uint16_t value)
{
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || !marks_fit(s))
        return;
    write_mark(s, 16, 16, kOrder[0], value);
    write_mark(s, s->width - 96, s->height - 32, kOrder[1], value);
}

int videosurface_read_frame_number(videosurface *s)
{
    if (s == nullptr)
        return -1;
    videosurface *y = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (y == nullptr)
        return -1;
    int result = -1;
    videosurface_wait_rows(y, VIDEOSURFACE_ROWS_ALL);
    if (marks_fit(y)) {
        const int a = read_mark(y, 16, 16, kOrder[0]);
        const int b = read_mark(y, y->width - 96, y->height - 32, kOrder[1]);
        // The two copies use different bit orders. A value is reported only when both decode to
        // the same number; otherwise the result is -1.
        if (a == b)
            result = a;
    }
    videosurface_destroy(y);
    return result;
}

videosurface *videosurface_random(int width, int height)
{
    wq_debugout("videosurface_random");
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, width, height, false);
    if (s == nullptr)
        return nullptr;
    wq_random_state state;
    // Seeded from the raw clock counter, so each call gives different pixels.
    wq_random_seed(&state, static_cast<uint32_t>(media_clock_get_raw_counter()),
                   static_cast<uint32_t>(media_clock_get_raw_counter() >> 7));
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            s->y[static_cast<ptrdiff_t>(r) * s->stride_y + c] = static_cast<uint8_t>(wq_random_next(&state));
    // The NV12 chroma plane has height / 2 rows of width interleaved bytes.
    for (int r = 0; r < height / 2; r++)
        for (int c = 0; c < width; c++)
            s->uv[static_cast<ptrdiff_t>(r) * s->stride_uv + c] = static_cast<uint8_t>(wq_random_next(&state));
    return s;
}
