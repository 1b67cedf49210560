// The platform resize: which filter a pair of sizes gets, flat pictures stay
// flat in both filters, the four channels of 32-bit pixels are resized apart,
// NV12 keeps its chroma pairs, and bad arguments leave the target alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/image_resize/image_resize.h"

namespace {

// Area is expected only when both target sides are smaller. Keeping one side (100x100 to 50x100)
// or enlarging either side picks Lanczos.
TEST(ImageResizeTest, AreaOnlyWhenShrinkingBothWays)
{
    EXPECT_EQ(platform_resize_choose(100, 100, 50, 50), PLATFORM_RESIZE_AREA);
    EXPECT_EQ(platform_resize_choose(100, 100, 50, 100), PLATFORM_RESIZE_LANCZOS);
    EXPECT_EQ(platform_resize_choose(100, 100, 200, 50), PLATFORM_RESIZE_LANCZOS);
    EXPECT_EQ(platform_resize_choose(100, 100, 200, 200), PLATFORM_RESIZE_LANCZOS);
}

TEST(ImageResizeTest, FlatPlanesStayFlat)
{
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{64, 48, 32, 24}, {64, 48, 100, 70}, {64, 48, 64, 20}, {30, 20, 17, 11}};
    for (const Case &c : cases) {
        // The row steps are wider than the rows. For 64x48 to 32x24 the steps are 96 and 40, so
        // the 8 target bytes after each row must still read 0 afterwards.
        const int ss = c.sw + 32, ds = c.dw + 8;
        // Every source byte is 173. A flat picture must come out within 1 of 173 whatever the
        // filter or the ratio, including the odd 30x20 to 17x11 case.
        std::vector<uint8_t> src(ss * c.sh + 64, 173), dst(ds * c.dh, 0);
        ASSERT_TRUE(platform_resize_plane(src.data(), ss, c.sw, c.sh, dst.data(), ds, c.dw, c.dh));
        for (int y = 0; y < c.dh; y++) {
            for (int x = 0; x < c.dw; x++)
                ASSERT_NEAR(dst[y * ds + x], 173, 1) << x << "," << y;
            for (int x = c.dw; x < ds; x++)
                ASSERT_EQ(dst[y * ds + x], 0) << "written past the row";
        }
    }
}

TEST(ImageResizeTest, PixelChannelsAreResizedApart)
{
    const int sw = 40, sh = 30, dw = 20, dh = 16;
    // There are 4 bytes per pixel, with distinct values 10, 200, 90 and 255. Any mixing between
    // channels would pull the outputs away from those values.
    std::vector<uint8_t> src(sw * 4 * sh + 64), dst(dw * 4 * dh);
    for (int i = 0; i < sw * sh; i++) {
        src[4 * i] = 10;
        src[4 * i + 1] = 200;
        src[4 * i + 2] = 90;
        src[4 * i + 3] = 255;
    }
    ASSERT_TRUE(platform_resize_rgb32(src.data(), sw * 4, sw, sh, dst.data(), dw * 4, dw, dh));
    for (int i = 0; i < dw * dh; i++) {
        ASSERT_NEAR(dst[4 * i], 10, 1);
        ASSERT_NEAR(dst[4 * i + 1], 200, 1);
        ASSERT_NEAR(dst[4 * i + 2], 90, 1);
        ASSERT_NEAR(dst[4 * i + 3], 255, 1);
    }
}

TEST(ImageResizeTest, Nv12KeepsItsPairs)
{
    const int sw = 64, sh = 32, dw = 96, dh = 48;
    // The chroma plane interleaves U=60 and V=190 at half height, sw*sh/2 bytes. 64x32 to 96x48
    // enlarges, so mixing U with V would move both toward their mean of 125.
    std::vector<uint8_t> y(sw * sh + 64, 50), uv(sw * sh / 2 + 64), dy(dw * dh), duv(dw * dh / 2);
    for (size_t i = 0; i < uv.size(); i += 2) {
        uv[i] = 60;
        uv[i + 1] = 190;
    }
    ASSERT_TRUE(platform_resize_nv12(y.data(), sw, uv.data(), sw, sw, sh, dy.data(), dw, duv.data(), dw, dw, dh));
    for (int i = 0; i < dw * dh; i++)
        ASSERT_NEAR(dy[i], 50, 1);
    for (int i = 0; i < dw * dh / 2; i += 2) {
        ASSERT_NEAR(duv[i], 60, 1);
        ASSERT_NEAR(duv[i + 1], 190, 1);
    }
}

TEST(ImageResizeTest, BadArgumentsAreRefused)
{
    std::vector<uint8_t> src(64 * 64, 1), dst(64 * 64, 7);
    EXPECT_FALSE(platform_resize_plane(nullptr, 64, 64, 64, dst.data(), 64, 32, 32));
    EXPECT_FALSE(platform_resize_plane(src.data(), 64, 0, 64, dst.data(), 64, 32, 32));
    EXPECT_FALSE(platform_resize_plane(src.data(), 32, 64, 64, dst.data(), 64, 32, 32)); // step below the width
    EXPECT_FALSE(platform_resize_plane(src.data(), 64, 64, 64, dst.data(), 64, -2, 32));
    // The NV12 call is refused for an odd source width of 63.
    EXPECT_FALSE(platform_resize_nv12(src.data(), 64, src.data(), 64, 63, 64, dst.data(), 64, dst.data(), 64, 32, 32));
    // None of the refused calls may touch the target, so every byte is still 7.
    for (uint8_t v : dst)
        ASSERT_EQ(v, 7);
}

} // namespace
