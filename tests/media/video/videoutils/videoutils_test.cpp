// Blit clipping, alpha rules, fills with chroma widening, mask blends,
// plaques, lines, palette and registry, picture hash, frame-number marks and
// the hint overlay.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "media/video/mhint/mhint.h"
#include "media/video/videoutils/mhint_overlay.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Makes a filled YUV420 surface. The colour packs alpha, V, U and Y from high byte to low, and the
// alpha plane, if asked for, is filled with a.
videosurface *yuv(int w, int h, uint8_t y, uint8_t u, uint8_t v, bool alpha = false, uint8_t a = 255)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, alpha);
    videosurface_fill(s, 0xff000000u | v << 16 | u << 8 | y);
    if (alpha)
        videosurface_fill_alpha(s, a);
    return s;
}

uint8_t Y(const videosurface *s, int x, int y) { return s->y[y * s->stride_y + x]; }
// U takes chroma coordinates, at half the luma resolution.
uint8_t U(const videosurface *s, int x, int y) { return s->u[y * s->stride_uv + x]; }
uint8_t A(const videosurface *s, int x, int y) { return s->alpha[y * s->stride_alpha + x]; }

// Luma rectangle written by a copy, found by scanning for the source value.
struct box {
    // The defaults make an empty scan return x1 = −1, which the table uses to mean nothing was
    // written.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
box changed(const videosurface *s, uint8_t value)
{
    box b;
    // The scan relies on the source value 200 not occurring in the background of 10.
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++)
            if (Y(s, x, y) == value) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

struct blit_case {
    int dst_x, dst_y, src_x, src_y, w, h;
    bool with_clip;
    // Its fields are x, y, w and h in that order, so {4, 6, 6, 4} spans x 4–9 and y 6–9.
    videoutils_rect clip;
    box expect; // x1 < 0: nothing written
};

TEST(VideoutilsCopy, ClippingTable)
{
    const blit_case cases[] = {
        {10, 10, -4, -2, 8, 6, false, {}, {14, 12, 17, 15}},    // lands 4 right, 2 down, 4 x 2 smaller
        {-2, 0, 0, 0, 8, 8, false, {}, {0, 0, 5, 7}},           // negative destination moves the source
        {28, 28, 0, 0, 8, 8, false, {}, {28, 28, 31, 31}},      // limited by the destination
        {40, 0, 0, 0, 8, 8, false, {}, {-1, -1, -1, -1}},       // entirely outside: unchanged
        {0, 0, 0, 0, 16, 16, true, {4, 6, 6, 4}, {4, 6, 9, 9}}, // inside the clip rectangle
        {0, 0, 14, 14, 8, 8, false, {}, {0, 0, 1, 1}},          // limited by the source
    };
    for (const auto &c : cases) {
        videosurface *dst = yuv(32, 32, 10, 128, 128);
        videosurface *src = yuv(16, 16, 200, 90, 60);
        const videoutils_rect r{static_cast<int16_t>(c.src_x), static_cast<int16_t>(c.src_y), static_cast<int16_t>(c.w),
                                static_cast<int16_t>(c.h)};
        // videoutils_pack puts the destination x and y into a single argument. The clip rectangle
        // is optional.
        videosurface_clipped_copy(dst, videoutils_pack(c.dst_x, c.dst_y), src, &r, c.with_clip ? &c.clip : nullptr);
        const box b = changed(dst, 200);
        if (c.expect.x1 < 0) {
            EXPECT_EQ(b.x1, -1);
        } else {
            EXPECT_EQ(b.x0, c.expect.x0) << c.dst_x << "," << c.dst_y;
            EXPECT_EQ(b.y0, c.expect.y0) << c.dst_x << "," << c.dst_y;
            EXPECT_EQ(b.x1, c.expect.x1) << c.dst_x << "," << c.dst_y;
            EXPECT_EQ(b.y1, c.expect.y1) << c.dst_x << "," << c.dst_y;
            // The chroma under the copied box must come from the source (90), so chroma is copied
            // along with luma.
            EXPECT_EQ(U(dst, b.x0 / 2, b.y0 / 2), 90);
        }
        videosurface_destroy(src);
        videosurface_destroy(dst);
    }
}

TEST(VideoutilsCopy, OtherFormatsAndConversion)
{
    videosurface *dst = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 8, 8, false);
    videosurface_fill(dst, 0xff000000u);
    videosurface *src = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 3, 3, false);
    videosurface_fill(src, 0xff123456u);
    videosurface_blit(dst, 5, 5, src, 0, 0, 3, 3);
    // The 3 × 3 block at (5,5) reaches (7,7). Row 4 above it keeps the black fill.
    EXPECT_EQ(dst->rgb[7 * dst->stride_rgb + 7], 0xff123456u);
    EXPECT_EQ(dst->rgb[4 * dst->stride_rgb + 7], 0xff000000u);
    // A YUV420 source is converted to the destination's format for the copy.
    videosurface *y = yuv(4, 4, 235, 128, 128);
    videosurface_blit(dst, 0, 0, y, 0, 0, 4, 4);
    // A Y of 235 with neutral chroma comes out as white RGB with a zero top byte.
    EXPECT_EQ(dst->rgb[0], 0x00FFFFFFu);
    videosurface *nv = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 8, 8, false);
    videosurface_fill(nv, 0xff808010u);
    videosurface_blit(nv, 2, 2, y, 0, 0, 4, 4);
    EXPECT_EQ(nv->y[2 * nv->stride_y + 2], 235);
    // The NV12 destination at (2,2) gets chroma pair 1 on chroma row 1, at byte 2.
    EXPECT_EQ(nv->uv[1 * nv->stride_uv + 2], 128);
    videosurface_destroy(nv);
    videosurface_destroy(y);
    videosurface_destroy(src);
    videosurface_destroy(dst);
}

struct alpha_case {
    uint8_t src_alpha, dst_alpha;
    uint8_t src_value, dst_value;
};

TEST(VideoutilsCopy, AlphaCompositeTable)
{
    const alpha_case cases[] = {
        {255, 17, 200, 50}, {0, 90, 200, 50}, {128, 255, 200, 50}, {128, 0, 200, 50},
        {64, 64, 240, 16},  {1, 1, 255, 0},   {254, 254, 0, 255},
    };
    for (const auto &c : cases) {
        videosurface *dst = yuv(2, 2, c.dst_value, c.dst_value, c.dst_value, true, c.dst_alpha);
        videosurface *src = yuv(2, 2, c.src_value, c.src_value, c.src_value, true, c.src_alpha);
        videosurface_blit(dst, 0, 0, src, 0, 0, 2, 2);
        int value = c.dst_value, alpha = c.dst_alpha;
        // The expected values use the same integer formula. For a = 128 over b = 255: alpha =
        // 65153 >> 8 = 254, and value = (50·255·127 + 200·128·255) / (254·255) = 125.
        if (c.src_alpha == 255) {
            value = c.src_value;
            alpha = 255;
        } else if (c.src_alpha != 0) {
            const int a = c.src_alpha, b = c.dst_alpha;
            alpha = (65153 - (255 - b) * (255 - a)) >> 8;
            value = std::min(255, (c.dst_value * b * (255 - a) + c.src_value * a * 255) / (alpha * 255));
        }
        EXPECT_EQ(Y(dst, 1, 1), value) << int(c.src_alpha) << " over " << int(c.dst_alpha);
        EXPECT_EQ(A(dst, 1, 1), alpha) << int(c.src_alpha) << " over " << int(c.dst_alpha);
        EXPECT_EQ(U(dst, 0, 0), value) << "chroma uses the same (flat) alphas";
        // Where the source is transparent, alpha must not drop below the destination's. Elsewhere
        // it is at least 1.
        EXPECT_GE(A(dst, 0, 0), c.src_alpha == 0 ? c.dst_alpha : 1);
        videosurface_destroy(src);
        videosurface_destroy(dst);
    }
    // Only the source has alpha: (src a + (255 - a) dst + 128) >> 8.
    videosurface *dst = yuv(2, 2, 50, 50, 50);
    videosurface *src = yuv(2, 2, 200, 200, 200, true, 100);
    videosurface_blit(dst, 0, 0, src, 0, 0, 2, 2);
    // (200·100 + 155·50 + 128) >> 8 = 27878 >> 8 = 108.
    EXPECT_EQ(Y(dst, 0, 0), (200 * 100 + 155 * 50 + 128) >> 8);
    videosurface_destroy(src);
    videosurface_destroy(dst);
    // Neither: a destination alpha plane becomes opaque there.
    dst = yuv(4, 4, 50, 50, 50, true, 0);
    src = yuv(2, 2, 200, 200, 200);
    videosurface_blit(dst, 2, 2, src, 0, 0, 2, 2);
    // Only the copied 2 × 2 area at (2,2) turns opaque. Pixels outside it keep alpha 0.
    EXPECT_EQ(A(dst, 3, 3), 255);
    EXPECT_EQ(A(dst, 1, 1), 0);
    videosurface_destroy(src);
    videosurface_destroy(dst);
}

TEST(VideoutilsCopy, ConstantAlphaAndDeepCopy)
{
    videosurface *dst = yuv(4, 4, 0, 0, 0);
    videosurface *src = yuv(4, 4, 254, 254, 254);
    const videoutils_rect r{0, 0, 4, 4};
    videosurface_clipped_copy_constant_alpha(dst, 0, src, &r, nullptr, 128);
    // Alpha 128 becomes a weight of 64 out of 128: (254·64 + 64) >> 7 = 127.
    EXPECT_EQ(Y(dst, 0, 0), (0 * (127 - 64) + 254 * 64 + 64) >> 7);
    EXPECT_EQ(U(dst, 1, 1), (254 * 64 + 64) >> 7);
    // At alpha 255 the source is copied exactly.
    videosurface_clipped_copy_constant_alpha(dst, 0, src, &r, nullptr, 255);
    EXPECT_EQ(Y(dst, 3, 3), 254);

    src->mh = mhint_create(4, 4, true);
    src->metadata.rtp_timestamp = 77;
    // The copy gets new pixel memory but shares the hint object and keeps the metadata.
    videosurface *copy = videosurface_copy(src);
    EXPECT_NE(copy->y, src->y);
    EXPECT_EQ(Y(copy, 3, 3), 254);
    EXPECT_EQ(copy->mh, src->mh);
    EXPECT_EQ(copy->metadata.rtp_timestamp, 77u);
    videosurface_destroy(copy);
    videosurface_destroy(src);
    videosurface_destroy(dst);
}

TEST(VideoutilsFill, ChromaIsWidenedToEvenBounds)
{
    videosurface *s = yuv(16, 16, 0, 0, 0);
    // The 4 × 4 box at (3,3) covers luma 3–6. Its chroma is widened to the even bounds 2–7, which
    // are chroma 1–3.
    videosurface_set(s, videoutils_pack(3, 3), videoutils_pack(4, 4), 0xff302010u, nullptr);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(Y(s, x, y), (x >= 3 && x <= 6 && y >= 3 && y <= 6) ? 0x10 : 0) << x << "," << y;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(U(s, x, y), (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? 0x20 : 0) << x << "," << y;
    // A translucent colour blends: (colour b + (127 - b) dst + 64) >> 7.
    videosurface_set(s, 0, videoutils_pack(2, 2), 0x80302064u, nullptr);
    EXPECT_EQ(Y(s, 0, 0), (100 * 64 + 63 * 0 + 64) >> 7);
    // Clipped against a clip rectangle and the surface.
    const videoutils_rect clip{10, 10, 4, 4};
    // The fill from (8,8) is cut to the clip rectangle 10–13. Pixel 9 and pixel 14 stay 0.
    videosurface_set(s, videoutils_pack(8, 8), videoutils_pack(20, 20), 0xff0000ffu, &clip);
    EXPECT_EQ(Y(s, 9, 9), 0);
    EXPECT_EQ(Y(s, 13, 13), 0xff);
    EXPECT_EQ(Y(s, 14, 14), 0);
    videosurface_destroy(s);

    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21,
                         VIDEOSURFACE_PIXEL_FORMAT_RGB565, VIDEOSURFACE_PIXEL_FORMAT_RGB24}) {
        videosurface *t = videosurface_create(fmt, 4, 4, false);
        if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24) {
            memset(t->rgb24, 7, 12);
            videosurface_fill_black(t);
            // The 4-pixel RGB24 row has 12 bytes, and fill_black must clear all of them, including
            // the last.
            EXPECT_EQ(t->rgb24[11], 0);
        } else if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB565) {
            videosurface_fill(t, 0xffffF81Fu);
            // The low 16 bits of the colour are stored as the RGB565 value.
            EXPECT_EQ(t->rgb565[3 * t->stride_rgb + 3], 0xF81F);
        } else {
            videosurface_fill(t, 0xff332211u);
            const int first = fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0x22 : 0x33;
            // Chroma row 1, pair 1: NV12 holds U (0x22) first and NV21 holds V (0x33) first.
            EXPECT_EQ(t->uv[t->stride_uv + 2], first);
        }
        videosurface_destroy(t);
    }
}

TEST(VideoutilsBlend, MaskBlends)
{
    videosurface *dst = yuv(8, 8, 0, 128, 128);
    videosurface *mask = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE, 4, 4, false);
    for (int y = 0; y < 4; y++)
        memset(mask->y + y * mask->stride_y, y * 80, 4);
    videosurface_greyscale_blend(dst, 2, 2, mask);
    EXPECT_EQ(Y(dst, 2, 2), 0);
    // Mask row 2 is 160, so luma moves from 0 toward 255: (255·160 + 128) >> 8 = 159.
    EXPECT_EQ(Y(dst, 2, 4), (255 * 160 + 128) >> 8);
    EXPECT_EQ(U(dst, 1, 1), 128); // greyscale masks touch luma only
    // A YUV420 mask blends chroma with its own chroma bytes as weights.
    videosurface *m2 = yuv(4, 4, 255, 255, 0);
    const videoutils_rect r{0, 0, 4, 4};
    // Luma takes the colour's Y (0x40) under the full-weight mask. U blends with weight 255:
    // (255·255 + 128) >> 8 = 254. V has weight 0 and stays 128.
    videosurface_constant_source_blend(dst, videoutils_pack(4, 4), 0xff00ff40u, m2, &r, nullptr);
    EXPECT_EQ(Y(dst, 5, 5), 0x40);
    EXPECT_EQ(U(dst, 2, 2), (255 * 255 + 0 * 128 + 128) >> 8);
    EXPECT_EQ(dst->v[2 * dst->stride_uv + 2], 128);
    videosurface_destroy(m2);
    videosurface_destroy(mask);
    videosurface_destroy(dst);
}

TEST(VideoutilsPlaque, TypesSizesAndCorners)
{
    int tx = -1, ty = -1;
    videosurface *p0 = videosurface_plaque(9, 1, 0, 0, 0, 0, 0, 0, &tx, &ty);
    // Type 0 rounds 9 × 1 up to 10 × 2 and stays fully transparent.
    EXPECT_EQ(p0->width, 10);
    EXPECT_EQ(p0->height, 2);
    EXPECT_EQ(A(p0, 5, 1), 0);
    EXPECT_EQ(tx, 0);
    videosurface_destroy(p0);

    videosurface *p1 = videosurface_plaque(40, 11, 1, 6, 6, 0xC0808040u, 4, 3, &tx, &ty);
    // Type 1 adds the 4 and 3 margins on each side: 40 + 8 = 48 and 11 + 6 = 17, rounded up to 18.
    // The margins come back as the text offset.
    EXPECT_EQ(p1->width, 48);
    EXPECT_EQ(p1->height, 18); // 17 rounded up
    EXPECT_EQ(tx, 4);
    EXPECT_EQ(ty, 3);
    // The centre takes alpha 0xC0 and luma 0x40 from the colour's top and low bytes.
    EXPECT_EQ(A(p1, 24, 8), 0xC0);
    EXPECT_EQ(A(p1, 0, 0), 0);                  // outside the quarter ellipse
    EXPECT_EQ(A(p1, 0, 0), A(p1, 47, 16));      // corners are mirror images
    EXPECT_EQ(A(p1, 2, 1), A(p1, 45, 15));
    EXPECT_EQ(A(p1, 24, 17), 0);                // the extra row stays transparent
    EXPECT_EQ(Y(p1, 24, 8), 0x40);
    videosurface_destroy(p1);

    videosurface *p2 = videosurface_plaque(20, 10, 2, 60, 0x80808010u, 5, 0, 0, &tx, &ty);
    // Type 2 is 60 × 20, and the text offset is (60 − 20)/2 = 20, (20 − 10)/2 = 5.
    EXPECT_EQ(p2->width, 60);
    EXPECT_EQ(p2->height, 20);
    EXPECT_EQ(tx, 20);
    EXPECT_EQ(ty, 5);
    EXPECT_EQ(A(p2, 59, 19), 0x80);
    videosurface_destroy(p2);
}

TEST(VideoutilsDraw, LinesOutlinesAndPalette)
{
    videosurface *s = yuv(32, 32, 0, 128, 128);
    videosurface_draw_line(s, 2, 30, 5, 0, 2);        // horizontal, palette 2 = luma 255
    videosurface_draw_line(s, 31, 5, 0, -10, 2);      // vertical upwards, clipped at 0
    videosurface_draw_line(s, 0, 0, 9, 9, 3);         // diagonal: 10 points at i*9/10 + 0.5
    EXPECT_EQ(Y(s, 2, 30), 255);
    // The horizontal line from x = 2 with a length of 5 reaches x = 7 and stops before 8.
    EXPECT_EQ(Y(s, 7, 30), 255);
    EXPECT_EQ(Y(s, 8, 30), 0);
    EXPECT_EQ(Y(s, 31, 0), 255);
    // The upward vertical line is cut at row 0, and its last row is 5.
    EXPECT_EQ(Y(s, 31, 6), 0);
    EXPECT_EQ(Y(s, 8, 8), 0x4e);                      // (9*9/10 + 0.5) = 8
    EXPECT_EQ(Y(s, 9, 9), 0);                         // the end point is not reached
    videosurface_draw_rect_outline(s, 10, 10, 4, 4, 6);
    // The outline at 10 with size 4 reaches column and row 14. The interior at 12 is left alone.
    EXPECT_EQ(Y(s, 14, 14), 0xff);
    EXPECT_EQ(Y(s, 12, 12), 0);
    videosurface_destroy(s);
    EXPECT_EQ(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 3), 0xffff0000u);
    EXPECT_EQ(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 7), 0xff7f8f12u);
}

TEST(VideoutilsColours, RegistryGrowsAndDeduplicates)
{
    // The registry is global, so the index depends on what earlier tests registered. Only the
    // lower bound is checked.
    const int first = videoutils_register_colour(0xff102030u);
    EXPECT_GE(first, VIDEOUTILS_REGISTRY_BASE);
    // Registering the same colour again returns the existing index.
    EXPECT_EQ(videoutils_register_colour(0xff102030u), first);
    for (uint32_t i = 0; i < 40; i++)
        videoutils_register_colour(0x80000000u | i);
    // The 40 further entries make the capacity grow to 64.
    EXPECT_EQ(videoutils_registry_capacity(), 64);
    const int white = videoutils_register_colour(0x7fffffffu);
    // Registered colours are looked up per format. Under YUV420 this one keeps its alpha 0x7f and
    // becomes Y 0xeb with neutral chroma, while RGB24 returns it unchanged.
    EXPECT_EQ(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, white), 0x7f8080ebu);
    EXPECT_EQ(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_RGB24, white), 0x7fffffffu);
}

TEST(VideoutilsColoursDeathTest, UnknownPaletteIndex)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A palette index that is unknown for the format aborts with a message naming the index.
    EXPECT_DEATH(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 8), "unknown colour 8");
}

TEST(VideoutilsHash, FrameNumbersAndHash)
{
    videosurface *s = yuv(160, 96, 100, 128, 128);
    // The hash is deterministic, and writing a frame number changes it.
    const uint32_t h0 = videosurface_hash(s, true);
    EXPECT_EQ(videosurface_hash(s, true), h0);
    videosurface_write_frame_number(s, 0x1234);
    EXPECT_EQ(videosurface_read_frame_number(s), 0x1234);
    EXPECT_NE(videosurface_hash(s, false), h0);
    // The hash covers chroma only with the flag.
    const uint32_t luma_only = videosurface_hash(s, false);
    // Flipping one U byte leaves the luma-only hash unchanged.
    s->u[0] ^= 1;
    EXPECT_EQ(videosurface_hash(s, false), luma_only);
    EXPECT_NE(videosurface_hash(s, true), videosurface_hash(s, false));
    // Damage one block of the second mark.
    for (int r = 0; r < 8; r++)
        memset(s->y + (96 - 32 + r) * s->stride_y + 160 - 96, 240, 8);
    // This write redraws the mark, so the block damaged just before it no longer matters and 1
    // reads back.
    videosurface_write_frame_number(s, 0x0001);
    EXPECT_EQ(videosurface_read_frame_number(s), 1);
    for (int r = 0; r < 8; r++)
        memset(s->y + (96 - 32 + r) * s->stride_y + 160 - 96 + 8, 240, 8);
    // Once the adjacent block of the mark is damaged, the read fails with −1.
    EXPECT_EQ(videosurface_read_frame_number(s), -1);
    videosurface_destroy(s);
    videosurface *small = yuv(64, 32, 0, 128, 128);
    // A 64 × 32 surface is too small to read a mark back.
    videosurface_write_frame_number(small, 5);
    EXPECT_EQ(videosurface_read_frame_number(small), -1);
    videosurface_destroy(small);
    EXPECT_EQ(videosurface_hash(nullptr, true), 0u);

    videosurface *r = videosurface_random(32, 16);
    // A random surface is NV12, and its first luma row shows more than 8 distinct values.
    EXPECT_EQ(r->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12);
    std::set<uint8_t> values(r->y, r->y + 32);
    EXPECT_GT(values.size(), 8u);
    videosurface_destroy(r);
}

TEST(VideoutilsOverlay, DrawsHintsOnACopy)
{
    videosurface *s = yuv(32, 16, 0, 128, 128);
    mhint *mh = mhint_create(32, 16, true);
    mhint_entry(mh, 1, 0)->mode = 5; // 15 x 15 outline in colour 6
    mhint_entry(mh, 0, 0)->mode = 2;
    // An mv_x of 16 draws 4 pixels to the right, per the comment above, so (11,7) lies on that
    // entry's drawing.
    mhint_entry(mh, 0, 0)->mv_x = 16; // 4 pixels right
    // The overlay draws on a new surface. The source must stay as it was.
    videosurface *o = mhint_overlay(s, mh);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Y(o, 16, 0), 0xff);
    EXPECT_EQ(Y(o, 31, 15), 0xff);
    EXPECT_EQ(Y(o, 11, 7), 0xff);
    EXPECT_EQ(Y(s, 16, 0), 0); // the source is untouched
    mhint *other = mhint_create(16, 16, true);
    // A hint map whose size differs from the surface gives null.
    EXPECT_EQ(mhint_overlay(s, other), nullptr);
    mhint_destroy(other);
    mhint_destroy(mh);
    videosurface_destroy(o);
    videosurface_destroy(s);
}

} // namespace
