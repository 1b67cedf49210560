// The plain scalers: exact outputs for halving, doubling and 3:2 ratios in
// every format they take, and the sizes and formats they refuse.
#include <gtest/gtest.h>

#include <vector>

#include "media/video/scaling/plain_scalers.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Luma r * 10 + c, chroma 100 + r * 10 + c (U) and 200 - r * 10 - c (V).
videosurface *numbered(uint32_t fmt, int w, int h)
{
    // Each sample's value tells where it came from: luma r*10+c stays under 166 for the 16x16
    // sizes used. For YUV420 the chroma goes to the U and V planes. For the NV formats it goes as
    // interleaved pairs, with the U-numbered value first and the V-numbered value second in each
    // pair.
    videosurface *s = videosurface_create(fmt, w, h, false);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(r * 10 + c);
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++) {
            if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                s->u[r * s->stride_uv + c] = static_cast<uint8_t>(100 + r * 10 + c);
                s->v[r * s->stride_uv + c] = static_cast<uint8_t>(200 - r * 10 - c);
            } else {
                s->uv[r * s->stride_uv + 2 * c] = static_cast<uint8_t>(100 + r * 10 + c);
                s->uv[r * s->stride_uv + 2 * c + 1] = static_cast<uint8_t>(200 - r * 10 - c);
            }
        }
    return s;
}

// Reads only the visible width of each row, so stride padding never reaches a comparison.
std::vector<int> lumaOf(const videosurface *s)
{
    std::vector<int> out;
    for (int r = 0; r < s->height; r++)
        for (int c = 0; c < s->width; c++)
            out.push_back(s->y[r * s->stride_y + c]);
    return out;
}

TEST(PlainScalersTest, NearestSamplesTheFootprintCentre)
{
    // The expected luma fits source index floor((x + 0.5) * src / dst). For 6 to 4 across, the
    // centres 0.75, 2.25, 3.75 and 5.25 pick 0, 2, 3 and 5. For halving, 1 and 3 give 11, 13, 31
    // and 33.
    struct Case {
        int w, h, tw, th;
        std::vector<int> luma;
    } cases[] = {
        {4, 4, 2, 2, {11, 13, 31, 33}},                                                   // halving
        {2, 2, 4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 10, 10, 11, 11, 10, 10, 11, 11}},           // doubling
        {6, 2, 4, 2, {0, 2, 3, 5, 10, 12, 13, 15}},                                       // 3:2 across
        {4, 4, 4, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}},       // same size
    };
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(fmt) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h) + " to " +
                         std::to_string(c.tw) + "x" + std::to_string(c.th));
            videosurface *s = numbered(fmt, c.w, c.h);
            // Checked on the result so that the scaler is shown to carry the metadata over.
            s->metadata.rtp_timestamp = 1234;
            videosurface *d = scale_nearest(s, c.tw, c.th);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->fmt, fmt);
            EXPECT_EQ(lumaOf(d), c.luma);
            EXPECT_EQ(d->metadata.rtp_timestamp, 1234u);
            videosurface_destroy(d);
            videosurface_destroy(s);
        }
    }
}

TEST(PlainScalersTest, NearestChromaCentredInPlanesAndCorneredInPairs)
{
    // 4x4 to 2x2: chroma 2x2 to 1x1. The U plane is sampled at the centre
    // (1, 1); an NV pair at the corner (0, 0).
    videosurface *planar = numbered(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4, 4);
    videosurface *d = scale_nearest(planar, 2, 2);
    ASSERT_NE(d, nullptr);
    // The centre sample (1, 1) of the 2x2 chroma gives U = 100 + 10 + 1 = 111 and V = 200 - 11 =
    // 189. The NV pair at (0, 0) gives 100 and 200.
    EXPECT_EQ(d->u[0], 111);
    EXPECT_EQ(d->v[0], 189);
    videosurface_destroy(d);
    videosurface_destroy(planar);
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21}) {
        videosurface *nv = numbered(fmt, 4, 4);
        d = scale_nearest(nv, 2, 2);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->uv[0], 100);
        EXPECT_EQ(d->uv[1], 200);
        videosurface_destroy(d);
        videosurface_destroy(nv);
    }
}

TEST(PlainScalersTest, NearestRgb32TakesCornerPixels)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 4, 2, false);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++)
            s->rgb[r * s->stride_rgb + c] = 0x010000u * r + c;
    videosurface *d = scale_nearest(s, 2, 1);
    ASSERT_NE(d, nullptr);
    // Unlike luma, RGB32 fits floor(x * src / dst). Halving 4x2 to 2x1 takes columns 0 and 2 of
    // row 0, not the centres 1 and 3.
    EXPECT_EQ(d->rgb[0], 0u);
    EXPECT_EQ(d->rgb[1], 2u);
    videosurface_destroy(d);
    d = scale_nearest(s, 8, 4); // doubling repeats each pixel
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rgb[1], 0u);
    // Row 2, column 7 of the doubled output maps back to row 1, column 3.
    EXPECT_EQ(d->rgb[2 * d->stride_rgb + 7], 0x010003u);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(PlainScalersTest, BilinearExactValues)
{
    // Luma [[0, 100], [200, 40]] doubled: halves round down (weights add to 65535).
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 2, 2, false);
    s->y[0] = 0, s->y[1] = 100, s->y[s->stride_y] = 200, s->y[s->stride_y + 1] = 40;
    s->u[0] = 90, s->v[0] = 255;
    videosurface *d = scale_bilinear(s, 4, 4);
    ASSERT_NE(d, nullptr);
    // Positions are x * src / dst from the start. Output column 1 sits at 0.5 and gives 50; column
    // 3 sits at 1.5, past the last sample, and repeats 100. Row 1, column 1 is the mean of all
    // four samples, 85.
    EXPECT_EQ(lumaOf(d), (std::vector<int>{0, 50, 100, 100, 100, 85, 70, 70, 200, 120, 40, 40, 200, 120, 40, 40}));
    // A flat plane stays flat, the top value included.
    for (int i = 0; i < 2; i++) {
        // The loop checks U on the diagonal and V on the anti-diagonal, which covers all four
        // cells of the 2x2 chroma between them.
        EXPECT_EQ(d->u[i * d->stride_uv + i], 90);
        EXPECT_EQ(d->v[i * d->stride_uv + 1 - i], 255);
    }
    videosurface_destroy(d);
    videosurface_destroy(s);
    // Halving lands on source samples: no blending.
    s = numbered(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4, 4);
    d = scale_bilinear(s, 2, 2);
    ASSERT_NE(d, nullptr);
    // Halving puts the outputs at source positions 0 and 2, which gives 0, 2, 20 and 22.
    EXPECT_EQ(lumaOf(d), (std::vector<int>{0, 2, 20, 22}));
    EXPECT_EQ(d->u[0], 100);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(PlainScalersTest, RefusedFormatsAndSizes)
{
    videosurface *yuv = numbered(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16);
    videosurface *rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16, 16, false);
    videosurface *packed = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV422, 16, 16, false);
    struct Case {
        videosurface *s;
        int w, h;
    } nearest_refused[] = {
        {yuv, 0, 16}, {yuv, 16, -2}, {yuv, 4098, 16}, {yuv, 15, 16}, {packed, 8, 8}, {nullptr, 8, 8}, {rgb, 4097, 8},
    };
    for (const Case &c : nearest_refused) {
        EXPECT_EQ(scale_nearest(c.s, c.w, c.h), nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(scale_bilinear(c.s, c.w, c.h), nullptr) << c.w << "x" << c.h;
    }
    EXPECT_EQ(scale_bilinear(rgb, 8, 8), nullptr); // YUV420 only
    // The extremes read only inside the source: the last column and row
    // reach the output's edge (nearest from the centre of the 8-row or
    // 8-column footprint, row or column 4; bilinear from its start, 0).
    struct Extreme {
        videosurface *(*scale)(videosurface *, int, int);
        int wide_last, tall_last;
    } extremes[] = {{scale_nearest, 4 * 10 + 15, 15 * 10 + 4}, {scale_bilinear, 15, 150}};
    for (const Extreme &e : extremes) {
        videosurface *wide = e.scale(yuv, 4096, 2);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(wide->y[4095], e.wide_last);
        videosurface_destroy(wide);
        videosurface *tall = e.scale(yuv, 2, 4096);
        ASSERT_NE(tall, nullptr);
        EXPECT_EQ(tall->y[4095 * tall->stride_y], e.tall_last);
        videosurface_destroy(tall);
    }
    videosurface_destroy(packed);
    videosurface_destroy(rgb);
    videosurface_destroy(yuv);
}

} // namespace
