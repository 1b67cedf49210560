// The kit layer's colour conversions: grey and colours through YUV420 and
// NV21 to RGB32 against our own conversion, the bottom-up 24-bit picture,
// and the 16 x 16 block with its chroma rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media/ipp/ipp_interface_video/ipp_convert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videosurface/videosurface.h"

namespace {

videosurface *yuv(uint32_t fmt, int w, int h, uint8_t Y, uint8_t U, uint8_t V)
{
    videosurface *s = videosurface_create(fmt, w, h, false);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            s->y[r * s->stride_y + c] = Y;
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++) {
            if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                s->u[r * s->stride_uv + c] = U;
                s->v[r * s->stride_uv + c] = V;
            } else { // NV21: V first
                s->uv[r * s->stride_uv + 2 * c] = V;
                s->uv[r * s->stride_uv + 2 * c + 1] = U;
            }
        }
    return s;
}

int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 255); }

TEST(IppConvertTest, Yuv420AndNv21ToRgb32)
{
    struct Case {
        uint8_t y, u, v;
    } cases[] = {{126, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(fmt) + ": " + std::to_string(c.y) + "," + std::to_string(c.u) + "," +
                         std::to_string(c.v));
            videosurface *s = yuv(fmt, 64, 32, c.y, c.u, c.v);
            s->metadata.rtp_timestamp = 777;
            videosurface *kit = ipp_videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
            ASSERT_NE(kit, nullptr);
            EXPECT_EQ(kit->fmt, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
            EXPECT_EQ(kit->metadata.rtp_timestamp, 777u);
            // BT.601 limited range as our exact conversion computes it.
            colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_BT601_LIMITED);
            videosurface *own = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
            colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY);
            ASSERT_NE(own, nullptr);
            const uint32_t a = kit->rgb[10 * kit->stride_rgb + 20], b = own->rgb[10 * own->stride_rgb + 20];
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(channel(a, shift), channel(b, shift), 3) << shift;
            videosurface_destroy(own);
            videosurface_destroy(kit);
            videosurface_destroy(s);
        }
    }
    videosurface *s = yuv(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 100, 128, 128);
    EXPECT_EQ(ipp_videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV422), nullptr);
    videosurface *nv12 = yuv(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 16, 16, 100, 128, 128);
    EXPECT_EQ(ipp_videosurface_convert(nv12, VIDEOSURFACE_PIXEL_FORMAT_RGB32), nullptr);
    videosurface_destroy(nv12);
    videosurface_destroy(s);
}

TEST(IppConvertTest, BottomUpBgr24)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> px(3 * w * h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            uint8_t *p = &px[3 * (r * w + c)];
            const bool red = r < h / 2; // the first rows in memory are the picture's bottom
            p[0] = red ? 0 : 255;       // B
            p[1] = 0;                   // G
            p[2] = red ? 255 : 0;       // R
        }
    videosurface *s = ipp_bgr24_to_yuv420(px.data(), w, h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // Top half blue (U high), bottom half red (V high).
    EXPECT_GT(s->u[1 * s->stride_uv + 4], 200);
    EXPECT_GT(s->v[(h / 2 - 2) * s->stride_uv + 4], 200);
    EXPECT_NEAR(s->y[0], 41, 2);
    EXPECT_NEAR(s->y[(h - 1) * s->stride_y], 81, 2);
    videosurface_destroy(s);
    EXPECT_EQ(ipp_bgr24_to_yuv420(px.data(), 31, 16), nullptr);
}

TEST(IppConvertTest, BlockOfSixteen)
{
    uint32_t block[16 * 20] = {};
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            block[r * 20 + c] = 0x00FFFFFF; // white
    // One blue pixel: its chroma rounds up across the rows, down across columns.
    block[0] = 0x000000FF;
    uint8_t y[16 * 16], cb[8 * 8], cr[8 * 8];
    ipp_rgb32_block_to_yuv420(block, 20, y, cr, cb, 16, 8);
    EXPECT_EQ(y[1], 235);
    EXPECT_EQ(y[0], 41);
    EXPECT_EQ(cb[1], 128);
    EXPECT_EQ(cr[1], 128);
    // Blue: U 240, V 110 at (0,0); rows: (240+128+1)>>1 = 184, then (184+128)>>1 = 156.
    EXPECT_EQ(cb[0], 156);
    EXPECT_EQ(cr[0], ((((110 + 128 + 1) >> 1) + 128) >> 1));
}

} // namespace
