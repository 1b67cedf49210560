// Conversion vectors of the legacy and exact matrices, the dispatch table,
// the derivation cache, round trips, alpha, odd sizes, and every vector row
// kernel against the plain one on random rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "media/media_common/cpu_info/wq_cpu_info.h"
#include "media/video/colourspace/colour_kernels.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/layout/layout_info.h"
#include "media/video/mhint/mhint.h"

namespace {

// The fixture puts the coefficient choice back to the legacy matrices after each test.
// colourspace_set_coefficients takes no surface or object, so the choice applies to every later
// conversion, and the vector tests change it for each case.
class ColourspaceTest : public ::testing::Test {
protected:
    void TearDown() override { colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY); }
};

// Builds a YUV420 surface of one colour. The chroma planes are half width and half height, so w
// and h are expected to be even here. Each row is filled through its stride, so only the first w
// (or w / 2) bytes of a row are written.
videosurface *flat_yuv420(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    for (int r = 0; r < h; r++)
        memset(s->y + r * s->stride_y, y, w);
    for (int r = 0; r < h / 2; r++) {
        memset(s->u + r * s->stride_uv, u, w / 2);
        memset(s->v + r * s->stride_uv, v, w / 2);
    }
    return s;
}

// One-colour RGB32 surface. When alpha is true, the top byte of pixel is read back as the alpha
// plane (0x80 in AlphaOddSizesAndWrappers).
videosurface *flat_rgb32(int w, int h, uint32_t pixel, bool alpha = false)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h, alpha);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++)
            s->rgb[r * s->stride_rgb + x] = pixel;
    return s;
}

// Luma and then chroma come from one seeded generator, so a given seed always gives the same
// picture. Each byte keeps the low 8 bits of a 32-bit draw.
videosurface *random_yuv420(int w, int h, uint32_t seed)
{
    std::mt19937 gen(seed);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++)
            s->y[r * s->stride_y + x] = static_cast<uint8_t>(gen());
    for (int r = 0; r < h / 2; r++)
        for (int x = 0; x < w / 2; x++) {
            s->u[r * s->stride_uv + x] = static_cast<uint8_t>(gen());
            s->v[r * s->stride_uv + x] = static_cast<uint8_t>(gen());
        }
    return s;
}

// One expected result: a flat YUV colour converted under one coefficient set, and the RGB it must
// give.
struct yuv_to_rgb_case {
    colourspace_coefficients coefficients;
    uint8_t y, u, v;
    uint32_t rgb; // 0x00RRGGBB
};

TEST_F(ColourspaceTest, YuvToRgbVectors)
{
    // Limited-range sets map luma 16 and 235 to black and white, while the full-range sets use 0
    // and 255. The triple 81, 90, 240 appears under both the legacy and the BT601 limited
    // matrices, so the legacy offsets and weights show against an exact red.
    const yuv_to_rgb_case cases[] = {
        {COLOURSPACE_COEFFICIENTS_LEGACY, 16, 128, 128, 0x020003},   // the 15/127 offsets lift black
        {COLOURSPACE_COEFFICIENTS_LEGACY, 235, 128, 128, 0xFFFFFF},
        {COLOURSPACE_COEFFICIENTS_LEGACY, 81, 90, 240, 0xFF1800},    // y 76.82, G 24.47, B -1.3
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 16, 128, 128, 0x000000},
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 235, 128, 128, 0xFFFFFF},
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 63, 102, 240, 0xFF0000},
        {COLOURSPACE_COEFFICIENTS_BT601_LIMITED, 81, 90, 240, 0xFF0000},
        {COLOURSPACE_COEFFICIENTS_BT601_LIMITED, 145, 54, 34, 0x00FF00},
        {COLOURSPACE_COEFFICIENTS_BT709_FULL, 255, 128, 128, 0xFFFFFF},
        {COLOURSPACE_COEFFICIENTS_BT601_FULL, 0, 128, 128, 0x000000},
    };
    for (const auto &c : cases) {
        colourspace_set_coefficients(c.coefficients);
        // A 4x2 surface has two chroma samples per row. Pixel 1 shares chroma sample 0 with pixel
        // 0.
        videosurface *s = flat_yuv420(4, 2, c.y, c.u, c.v);
        videosurface *rgb = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
        ASSERT_NE(rgb, nullptr);
        const uint32_t got = rgb->rgb[1];
        // Exact matrices: within 1 per channel of the rounded ideal.
        const int tolerance = c.coefficients == COLOURSPACE_COEFFICIENTS_LEGACY ? 0 : 1;
        // Checks red, green and blue one at a time, at shifts 16, 8 and 0.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((c.rgb >> shift) & 0xFF), tolerance)
                << "mode " << c.coefficients << " yuv " << int(c.y) << "," << int(c.u) << "," << int(c.v) << " got "
                << std::hex << got;
        // The source has no alpha, so the top byte must stay 0.
        EXPECT_EQ(got >> 24, 0u);
        // The RGB24 result of the same source must agree with the RGB32 one. Byte 0 of a pixel is
        // red and byte 2 is blue.
        videosurface *rgb24 = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB24);
        EXPECT_EQ(rgb24->rgb24[0], (got >> 16) & 0xFF);
        EXPECT_EQ(rgb24->rgb24[2], got & 0xFF);
        videosurface_destroy(rgb24);
        videosurface_destroy(rgb);
        videosurface_destroy(s);
    }
}

struct rgb_to_yuv_case {
    colourspace_coefficients coefficients;
    uint32_t rgb;
    uint8_t y, u, v;
};

TEST_F(ColourspaceTest, RgbToYuvVectors)
{
    const rgb_to_yuv_case cases[] = {
        {COLOURSPACE_COEFFICIENTS_LEGACY, 0x000000, 16, 128, 128},
        {COLOURSPACE_COEFFICIENTS_LEGACY, 0xFFFFFF, 233, 132, 130}, // chroma weights sum to 4 and 2
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 0xFFFFFF, 235, 128, 128},
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 0xFF0000, 63, 102, 240},
        {COLOURSPACE_COEFFICIENTS_BT709_LIMITED, 0x0000FF, 32, 240, 118},
        {COLOURSPACE_COEFFICIENTS_BT601_LIMITED, 0xFF0000, 81, 90, 240},
        {COLOURSPACE_COEFFICIENTS_BT601_LIMITED, 0x00FF00, 145, 54, 34},
        {COLOURSPACE_COEFFICIENTS_BT601_FULL, 0xFFFFFF, 255, 128, 128},
        {COLOURSPACE_COEFFICIENTS_BT709_FULL, 0x000000, 0, 128, 128},
    };
    for (const auto &c : cases) {
        colourspace_set_coefficients(c.coefficients);
        // Each chroma layout is checked against the same expected bytes.
        for (uint32_t target : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
                                VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21}) {
            // A 6x4 source gives 3x2 chroma. The positions read below are the last ones in each
            // plane: luma (5, 3) and chroma column 2 of row 1.
            videosurface *s = flat_rgb32(6, 4, c.rgb);
            videosurface *d = videosurface_convert(s, target);
            ASSERT_NE(d, nullptr);
            uint8_t u, v;
            if (target == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                u = d->u[d->stride_uv + 2];
                v = d->v[d->stride_uv + 2];
            } else {
                // NV formats interleave the chroma pairs, so chroma column 2 sits at bytes 4 and 5
                // of the row. NV12 stores U first and NV21 stores V first, so first decides which
                // of the two bytes is read as U.
                const int first = target == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
                u = d->uv[d->stride_uv + 4 + first];
                v = d->uv[d->stride_uv + 5 - first];
            }
            EXPECT_EQ(d->y[3 * d->stride_y + 5], c.y) << c.coefficients << " " << std::hex << c.rgb;
            EXPECT_EQ(u, c.u) << c.coefficients << " " << std::hex << c.rgb;
            EXPECT_EQ(v, c.v) << c.coefficients << " " << std::hex << c.rgb;
            videosurface_destroy(d);
            videosurface_destroy(s);
        }
    }
}

TEST_F(ColourspaceTest, Rgb565AndRgb24Sources)
{
    // The 7x5 source has odd sides. The YUV420 result is cut down to the even size below, rather
    // than refused.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB565, 7, 5, false);
    for (int r = 0; r < 5; r++)
        for (int x = 0; x < 7; x++)
            s->rgb565[r * s->stride_rgb + x] = 0xF81F; // magenta: r5 31, g6 0, b5 31
    videosurface *yuv = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(yuv->width, 6); // the even size below
    EXPECT_EQ(yuv->height, 4);
    // Bit replication makes 31 -> 255: (23*255 + 8*255 + 2112) >> 7 = 78.
    EXPECT_EQ(yuv->y[0], 78);
    videosurface *rgb = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(rgb->rgb[0], 0xF800F8u); // shifted to the top of each byte, low bits 0
    videosurface_destroy(rgb);
    videosurface_destroy(yuv);
    videosurface_destroy(s);

    // RGB24 stores R, G, B for each pixel, so the byte triples 1 2 3 and 7 8 9 become 0x010203 and
    // 0x070809.
    videosurface *t = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB24, 3, 1, false);
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    memcpy(t->rgb24, bytes, 9);
    videosurface *w = videosurface_convert(t, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(w->rgb[0], 0x010203u);
    EXPECT_EQ(w->rgb[2], 0x070809u);
    videosurface_destroy(w);
    videosurface_destroy(t);
}

TEST_F(ColourspaceTest, LosslessRoundTripsAndNvSwap)
{
    // At 34x18 the chroma planes are 17x9, an odd chroma width.
    videosurface *s = random_yuv420(34, 18, 1);
    for (uint32_t via : {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21,
                         VIDEOSURFACE_PIXEL_FORMAT_YUV422}) {
        videosurface *mid = videosurface_convert(s, via);
        ASSERT_NE(mid, nullptr);
        // Back through a copy without the cache link, so the conversion really runs.
        videosurface *back = nullptr;
        if (via == VIDEOSURFACE_PIXEL_FORMAT_YUV422)
            back = convert_yuv422_to_yuv420(mid);
        else
            back = convert_nv_to_yuv420(mid);
        // Every luma and chroma byte must match the source exactly, for all three routes.
        for (int r = 0; r < 18; r++)
            ASSERT_EQ(memcmp(back->y + r * back->stride_y, s->y + r * s->stride_y, 34), 0);
        for (int r = 0; r < 9; r++) {
            ASSERT_EQ(memcmp(back->u + r * back->stride_uv, s->u + r * s->stride_uv, 17), 0) << via;
            ASSERT_EQ(memcmp(back->v + r * back->stride_uv, s->v + r * s->stride_uv, 17), 0) << via;
        }
        // Going from NV12 to NV21 only swaps each U/V byte pair.
        if (via == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12) {
            videosurface *swapped = videosurface_convert(mid, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21);
            EXPECT_EQ(swapped->uv[0], mid->uv[1]);
            EXPECT_EQ(swapped->uv[1], mid->uv[0]);
            // Converting a surface to its own format returns that same surface with an added
            // reference, and the caller must drop that reference.
            EXPECT_EQ(videosurface_convert(mid, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12), mid);
            videosurface_destroy(mid); // the extra reference of the line above
            videosurface_destroy(swapped);
        }
        videosurface_destroy(back);
        videosurface_destroy(mid);
    }
    videosurface_destroy(s);
}

TEST_F(ColourspaceTest, PackedChromaIsAveragedOverRowPairs)
{
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_UYVY}) {
        videosurface *s = videosurface_create(fmt, 4, 2, false);
        // The YUV422 order is Y0 U Y1 V. The top row therefore holds luma 10 to 13, U 100 and 101,
        // and V 200 and 201. The bottom row holds U 103 and 103, and V 204 and 203.
        const uint8_t top[8] = {10, 100, 11, 200, 12, 101, 13, 201};
        const uint8_t bottom[8] = {20, 103, 21, 204, 22, 103, 23, 203};
        for (int i = 0; i < 8; i++) {
            // UYVY: U Y0 V Y1 is the YUV422 order with each byte pair swapped.
            const int j = fmt == VIDEOSURFACE_PIXEL_FORMAT_UYVY ? i ^ 1 : i;
            s->yuv422[j] = top[i];
            s->yuv422[s->stride_yuv422 + j] = bottom[i];
        }
        videosurface *d = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        ASSERT_NE(d, nullptr);
        // Luma is copied unchanged from the top row and from the bottom row.
        EXPECT_EQ(d->y[1], 11);
        EXPECT_EQ(d->y[d->stride_y + 3], 23);
        EXPECT_EQ(d->u[0], 102); // (100 + 103 + 1) >> 1
        // v[0] = (200 + 204 + 1) >> 1 = 202, and v[1] = (201 + 203 + 1) >> 1 = 202.
        EXPECT_EQ(d->v[0], 202);
        EXPECT_EQ(d->v[1], 202);
        // Only YUV422 has an RGB32 converter; UYVY goes through YUV420.
        videosurface *rgb = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
        EXPECT_EQ(rgb != nullptr, fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422);
        videosurface_destroy(rgb);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
}

TEST_F(ColourspaceTest, DispatchCacheAndCarriedReferences)
{
    videosurface *s = random_yuv420(32, 16, 2);
    // These attachments are given to the source, so the test can see whether derived surfaces
    // carry them.
    s->mh = mhint_create(32, 16, true);
    s->layout = layout_info_create(1);
    s->metadata.rtp_timestamp = 4242;
    // Asking for the format the surface already has returns the surface itself with one more
    // reference. The next line drops that reference.
    EXPECT_EQ(videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420), s);
    videosurface_destroy(s);
    // The second request for RGB32 returns the cached result of the first. Each call hands out its
    // own reference, which is why both a and b are destroyed at the end.
    videosurface *a = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    videosurface *b = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(a, b);
    // The derived surface shares the source's mhint and layout pointers and carries its metadata.
    EXPECT_EQ(a->mh, s->mh);
    EXPECT_EQ(a->layout, s->layout);
    EXPECT_EQ(a->metadata.rtp_timestamp, 4242u);
    EXPECT_EQ(videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE), nullptr); // not in the table
    // There is also no table entry from RGB32 to RGB24.
    EXPECT_EQ(videosurface_convert(a, VIDEOSURFACE_PIXEL_FORMAT_RGB24), nullptr);
    videosurface *rgb565 = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB565);
    ASSERT_NE(rgb565, nullptr);
    videosurface_destroy(rgb565);
    videosurface_destroy(a);
    videosurface_destroy(b);
    videosurface_destroy(s);
}

TEST_F(ColourspaceTest, AlphaOddSizesAndWrappers)
{
    videosurface *s = flat_rgb32(4, 2, 0x80FFFFFF, true);
    videosurface *d = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(videosurface_has_alpha(d));
    // The alpha plane keeps the top byte 0x80, here at the last pixel (3, 1).
    EXPECT_EQ(d->alpha[d->stride_alpha + 3], 0x80);
    videosurface_destroy(d);
    videosurface_destroy(s);

    // An odd-sized RGB32 source is refused, unlike the RGB565 source above.
    videosurface *odd = flat_rgb32(5, 3, 0);
    EXPECT_EQ(videosurface_convert(odd, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    videosurface_destroy(odd);

    // The luma plane is 40x6 with stride 40, and the chroma planes are 20x3 with stride 20.
    std::vector<uint8_t> y(40 * 6, 7), u(20 * 3, 8), v(20 * 3, 9);
    const uint64_t ts = 99;
    const uint32_t ssrc = 5;
    // Wraps planes supplied by the caller. When the timestamp and ssrc pointers are given, their
    // values fill the metadata.
    videosurface *w = videosurface_from_yuv420(40, 6, y.data(), u.data(), v.data(), 40, 20, 20, &ts, &ssrc);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->y[5 * w->stride_y + 39], 7);
    EXPECT_EQ(w->v[2 * w->stride_uv + 19], 9);
    EXPECT_EQ(w->metadata.rtp_timestamp, 99u);
    EXPECT_EQ(w->metadata.ssrc, 5u);
    videosurface_destroy(w);
    // A width of 41 with these strides is refused, as is a width of 5000. Null timestamp and ssrc
    // pointers are allowed.
    EXPECT_EQ(videosurface_from_yuv420(41, 6, y.data(), u.data(), v.data(), 40, 20, 20, nullptr, nullptr), nullptr);
    EXPECT_EQ(videosurface_from_yuv420(5000, 6, y.data(), u.data(), v.data(), 40, 20, 20, nullptr, nullptr), nullptr);
    std::vector<uint32_t> px(3 * 2, 0xAB123456);
    // The stride is 3 pixels. With alpha set, the whole 32-bit pixel, top byte included, is kept.
    videosurface *p = videosurface_from_rgb32(3, 2, px.data(), 3, true, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(videosurface_has_alpha(p));
    EXPECT_EQ(p->rgb[p->stride_rgb + 2], 0xAB123456u);
    videosurface_destroy(p);
    // A width of zero is refused.
    EXPECT_EQ(videosurface_from_rgb32(0, 2, px.data(), 3, false, nullptr, nullptr), nullptr);

    uint8_t yy, uu, vv;
    // The standalone helper gives limited-range white: 235, 128, 128.
    rgb_to_yuv_bt709(255, 255, 255, &yy, &uu, &vv);
    EXPECT_EQ(yy, 235);
    EXPECT_EQ(uu, 128);
    EXPECT_EQ(vv, 128);
}

TEST(ColourspaceDeathTest, AlphaOnlyConvertsToYuv420)
{
    // The threadsafe style runs the dying statement in a newly started copy of the test binary, so
    // the abort does not end this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    videosurface *s = flat_rgb32(4, 2, 0, true);
    // An alpha source may only go to YUV420. Asking for NV12 aborts with a message that names
    // videosurface_has_alpha.
    EXPECT_DEATH(videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12), "videosurface_has_alpha");
    videosurface_destroy(s);
}

// Every vector kernel gives the plain kernel's bytes (widths with and
// without a tail, random pixels including the extremes). The vector forms
// exist for x86 only; every x86-64 CPU has SSE2, so there they are always
// the ones chosen.
#if defined(__x86_64__)
TEST(ColourKernels, VectorFormsMatchPlain)
{
    // Flags of 0 pick the plain kernels, and the CPU's own flags pick the best ones.
    const uint32_t flags = wq_cpu_info_get(nullptr)->flags;
    const colour_kernels plain = colour_kernels_for(0);
    const colour_kernels best = colour_kernels_for(flags);
    // If no entry differed, every comparison below would only test the plain kernels against
    // themselves.
    ASSERT_FALSE(best.rgb32_to_yuv_rows == plain.rgb32_to_yuv_rows && best.yuv_to_rgb565_row == plain.yuv_to_rgb565_row &&
                 best.yuv_to_rgb32_row == plain.yuv_to_rgb32_row)
        << "no vector kernel chosen for cpu flags " << flags;
    // Form B exhaustively: every (Y, U, V), U and V held over each row pair
    // of 256 luma values.
    {
        // 256 luma values share 128 chroma values, one chroma sample for each pair of luma.
        std::vector<uint8_t> y(256), u(128), v(128);
        std::vector<uint32_t> a(256), b(256);
        for (int i = 0; i < 256; i++)
            y[i] = static_cast<uint8_t>(i);
        // 256 U values times 256 V values times 256 luma values cover every 24-bit (Y, U, V)
        // triple.
        for (int cu = 0; cu < 256; cu++)
            for (int cv = 0; cv < 256; cv++) {
                std::fill(u.begin(), u.end(), static_cast<uint8_t>(cu));
                std::fill(v.begin(), v.end(), static_cast<uint8_t>(cv));
                plain.yuv_to_rgb32_row(y.data(), u.data(), v.data(), a.data(), 256);
                best.yuv_to_rgb32_row(y.data(), u.data(), v.data(), b.data(), 256);
                ASSERT_EQ(a, b) << "u " << cu << " v " << cv;
            }
    }
    std::mt19937 gen(7);
    // The widths run from small to large. Some are not multiples of 8 or 16.
    for (int width : {2, 4, 6, 8, 14, 16, 18, 62, 640, 1922}) {
        for (int round = 0; round < 20; round++) {
            std::vector<uint32_t> top(width), bottom(width);
            for (int x = 0; x < width; x++) {
                // Round 0 sets every bit, round 1 clears every bit, and the later rounds are
                // random.
                top[x] = round == 0 ? 0xFFFFFFFFu : round == 1 ? 0 : gen();
                bottom[x] = round == 0 ? 0xFFFFFFFFu : round == 1 ? 0 : gen();
            }
            std::vector<uint8_t> ya(width), yb(width), ua(width), va(width), yc(width), yd(width), uc(width), vc(width);
            // step is the spacing of the chroma outputs. Only the width / 2 bytes at multiples of
            // step are compared.
            for (int step : {1, 2}) {
                plain.rgb32_to_yuv_rows(top.data(), bottom.data(), ya.data(), yb.data(), ua.data(), va.data(), step,
                                        width);
                best.rgb32_to_yuv_rows(top.data(), bottom.data(), yc.data(), yd.data(), uc.data(), vc.data(), step,
                                       width);
                ASSERT_EQ(ya, yc) << width;
                ASSERT_EQ(yb, yd) << width;
                for (int i = 0; i < width / 2; i++) {
                    ASSERT_EQ(ua[i * step], uc[i * step]) << width << " " << i;
                    ASSERT_EQ(va[i * step], vc[i * step]) << width << " " << i;
                }
            }
            // Each chroma plane has room for width / 2 + 1 samples.
            std::vector<uint8_t> y(width), u(width / 2 + 1), v(width / 2 + 1);
            for (auto *plane : {&y, &u, &v})
                for (auto &b : *plane)
                    b = static_cast<uint8_t>(round == 0 ? 255 : round == 1 ? 0 : gen());
            std::vector<uint16_t> a(width), b(width);
            plain.yuv_to_rgb565_row(y.data(), u.data(), v.data(), a.data(), width);
            best.yuv_to_rgb565_row(y.data(), u.data(), v.data(), b.data(), width);
            ASSERT_EQ(a, b) << width;
            std::vector<uint32_t> c(width), d(width);
            plain.yuv_to_rgb32_row(y.data(), u.data(), v.data(), c.data(), width);
            best.yuv_to_rgb32_row(y.data(), u.data(), v.data(), d.data(), width);
            ASSERT_EQ(c, d) << width;
        }
    }
}
#endif

} // namespace
