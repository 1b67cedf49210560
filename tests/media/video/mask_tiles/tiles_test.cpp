#include "media/video/mask_tiles/tiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Tile {
    int w, h, stride_words;
    std::vector<uint32_t> pixels;
    Tile(int width, int height, int padding = 3)
        : w(width), h(height), stride_words(width + padding),
          pixels(static_cast<size_t>(stride_words) * static_cast<size_t>(height), 0xdeadbeefu)
    {
    }
    uint32_t *data() { return pixels.data(); }
    int row_step() const { return stride_words * 4; }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * stride_words + x)]; }
};

uint8_t byte_of(uint32_t word, int shift) { return static_cast<uint8_t>(word >> shift); }

// The compositor's corner values for scale q.
void round_for_scale(Tile &t, float q)
{
    videoutils_round_tile(t.data(), t.w, t.h, t.row_step(), 8 * q, 7.5f * q, 2.5f * q, 0.5f * q, 4 * q, 7 * q,
                          2 * q, 0.5f, q);
}

void shadow_for_scale(Tile &t, int total_radius, float q, float shift = 0.0f)
{
    videoutils_shadow_tile(t.data(), t.w, t.h, t.row_step(), total_radius, 4 * q, 6 * q, 2.5f * q, 1.0f, shift,
                           0xc0ffffffu);
}

void panel(Tile &t, bool open_left, bool open_right, bool open_top, bool open_bottom, bool adjust, bool extend,
           int ratio = 1, bool narrow = false)
{
    videoutils_panel_tile(t.data(), t.w, t.h, t.row_step(), 4, 0.0f, 8.0f, 1.5f, open_left, open_right, open_top,
                          open_bottom, adjust, extend, ratio, narrow);
}

} // namespace

TEST(MaskTilesRound, CompositorTilesCentreAndCorner)
{
    struct Case {
        int size;
        float q;
    };
    for (const Case c : {Case{32, 1.0f}, Case{64, 2.0f}}) {
        Tile t(c.size, c.size);
        round_for_scale(t, c.q);
        const int mid = c.size / 2;
        // The centre lies inside the inner disc and far from every edge: no
        // shadow, full inner and glow channels.
        EXPECT_EQ(t.at(mid, mid), 0x0000ffffu) << c.size;
        // The corner pixel is past the shadow ramp and outside disc and glow.
        EXPECT_EQ(t.at(0, 0), 0xff000000u) << c.size;
        EXPECT_EQ(byte_of(t.at(0, 0), 0), 0) << c.size;
        // The padding past each row is untouched.
        EXPECT_EQ(t.pixels[static_cast<size_t>(c.size)], 0xdeadbeefu);
    }
}

TEST(MaskTilesRound, MirroredQuartersWithShadowBelow)
{
    Tile t(32, 32);
    round_for_scale(t, 1.0f);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(t.at(x, y), t.at(31 - x, y)) << x << "," << y;
            // Inner disc has no offset: symmetric top to bottom.
            EXPECT_EQ(byte_of(t.at(x, y), 0), byte_of(t.at(x, 31 - y), 0)) << x << "," << y;
            EXPECT_EQ(byte_of(t.at(x, y), 16), 0);
        }
    }
    // The shadow lies lower than the shape: the shape's top edge shows more
    // shadow (less coverage offset) than the mirrored bottom edge.
    bool differs = false;
    for (int x = 0; x < 16; ++x) {
        const int top = byte_of(t.at(x, 3), 24);
        const int bottom = byte_of(t.at(x, 28), 24);
        EXPECT_GE(top, bottom) << x;
        differs = differs || top != bottom;
    }
    EXPECT_TRUE(differs);
}

TEST(MaskTilesShadow, BandsOfBarAndShadow)
{
    Tile t(32, 32);
    shadow_for_scale(t, 6, 1.0f);
    // Middle of the bar: all samples inside, the full colour.
    EXPECT_EQ(t.at(16, 6), 0xc0ffffffu);
    EXPECT_EQ(t.at(16, 16 + 6), 0xc0ffffffu);
    // Above the bar only shadow: alpha but no colour.
    const uint32_t above = t.at(16, 0);
    EXPECT_EQ(above & 0x00ffffffu, 0u);
    EXPECT_GT(byte_of(above, 24), 0);
    EXPECT_LT(byte_of(above, 24), 0xc0);
    for (int y = 0; y < 32; ++y) {
        const bool in_band = y < 12 || (y >= 16 && y < 28);
        for (int x = 0; x < 32; ++x) {
            if (!in_band) {
                EXPECT_EQ(t.at(x, y), 0u) << x << "," << y;
            } else {
                // Without a shift both bands are the same bar, mirrored left
                // to right.
                EXPECT_EQ(t.at(x, y), t.at(31 - x, y)) << x << "," << y;
                EXPECT_EQ(t.at(x, y % 16), t.at(x, 16 + y % 16)) << x << "," << y;
            }
        }
    }
}

TEST(MaskTilesShadow, ShiftMovesShadowDownThenRight)
{
    Tile t(32, 32);
    shadow_for_scale(t, 6, 1.0f, 2.0f);
    // First band: more shadow below the bar (row 11) than above (row 0).
    EXPECT_GT(byte_of(t.at(16, 11), 24), byte_of(t.at(16, 0), 24));
    // Second band: the shadow moved right, past the bar's right end.
    EXPECT_GT(byte_of(t.at(31, 16 + 6), 24), byte_of(t.at(0, 16 + 6), 24));
    // The bar's colour itself does not move.
    EXPECT_EQ(t.at(16, 6), 0xc0ffffffu);
    EXPECT_EQ(t.at(16, 22), 0xc0ffffffu);
}

TEST(MaskTilesPanel, ClosedPanelMiddleAndCorner)
{
    Tile t(32, 32);
    panel(t, false, false, false, false, false, false);
    const uint32_t middle = t.at(16, 16);
    EXPECT_EQ(byte_of(middle, 0), 255);
    EXPECT_EQ(byte_of(middle, 8), 191); // 0.75 * 255
    EXPECT_EQ(byte_of(middle, 16), 38); // 0.15 * 255: inside the inner shape
    EXPECT_EQ(byte_of(middle, 24), 0);
    const uint32_t corner = t.at(0, 0);
    EXPECT_EQ(byte_of(corner, 0), 0);
    EXPECT_LT(byte_of(corner, 8), 191);

    Tile narrow(32, 32);
    panel(narrow, false, false, false, false, false, false, 1, true);
    EXPECT_EQ(byte_of(narrow.at(16, 16), 16), 89); // 0.35 * 255 everywhere
    EXPECT_EQ(byte_of(narrow.at(0, 0), 16), 89);
}

TEST(MaskTilesPanel, OpenSides)
{
    // An open left side: the outer shape reaches past the tile, so the left
    // edge column is fully covered halfway down.
    Tile closed(32, 32);
    panel(closed, false, false, false, false, false, false);
    Tile left(32, 32);
    panel(left, true, false, false, false, false, false);
    EXPECT_EQ(byte_of(left.at(0, 0), 8), 191);
    EXPECT_LT(byte_of(closed.at(0, 0), 8), 191);
    EXPECT_EQ(byte_of(left.at(0, 16), 0), 0); // inner still inset by 4
    // adjust moves the open inner edge to 2, extend to far past the tile.
    Tile adjusted(32, 32);
    panel(adjusted, true, false, false, false, true, false);
    EXPECT_EQ(byte_of(adjusted.at(2, 16), 0), 255);
    EXPECT_EQ(byte_of(adjusted.at(1, 16), 0), 0);
    Tile extended(32, 32);
    panel(extended, true, false, false, false, true, true);
    // Column 0 repeats the top row (closed top: no inner coverage); the
    // next column shows the inner shape reaching the tile edge.
    EXPECT_EQ(extended.at(0, 16), extended.at(0, 0));
    EXPECT_EQ(byte_of(extended.at(1, 16), 0), 255);
}

TEST(MaskTilesPanel, ExtendRepeatsSeamRowsAndColumns)
{
    for (int ratio : {1, 2, 3}) {
        Tile t(24, 24);
        panel(t, false, false, true, false, true, true, ratio);
        for (int y = 0; y < ratio; ++y)
            for (int x = 0; x < 23; ++x)
                EXPECT_EQ(t.at(x, y), t.at(23, y)) << ratio << ":" << x << "," << y;
        // The row below keeps its own values.
        EXPECT_NE(t.at(12, ratio), t.at(23, ratio)) << ratio;

        Tile l(24, 24);
        panel(l, true, false, false, false, true, true, ratio);
        for (int y = 1; y < 24; ++y)
            for (int x = 0; x < ratio; ++x)
                EXPECT_EQ(l.at(x, y), l.at(x, 0)) << ratio << ":" << x << "," << y;
    }
}

TEST(MaskTilesDeathTest, BrokenPreconditions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint32_t> buffer(100 * 100);
    uint32_t *p = buffer.data();
    EXPECT_DEATH(videoutils_shadow_tile(p, 20, 20, 80, 6, 4, 6, 2.5f, 1, 0, 0xc0ffffffu), "total_radius\\*2<=h/2");
    EXPECT_DEATH(videoutils_shadow_tile(p, 21, 20, 84, 2, 4, 6, 2.5f, 1, 0, 0xc0ffffffu), "!\\(w&1\\)");
    EXPECT_DEATH(videoutils_shadow_tile(p, 20, 19, 80, 2, 4, 6, 2.5f, 1, 0, 0xc0ffffffu), "!\\(h&1\\)");
    EXPECT_DEATH(videoutils_round_tile(p, 7, 32, 28, 8, 7.5f, 2.5f, .5f, 4, 7, 2, .5f, 1), "w>=8 && w<=96");
    EXPECT_DEATH(videoutils_round_tile(p, 32, 97, 128, 8, 7.5f, 2.5f, .5f, 4, 7, 2, .5f, 1), "h>=8 && h<=96");
    EXPECT_DEATH(videoutils_round_tile(nullptr, 32, 32, 128, 8, 7.5f, 2.5f, .5f, 4, 7, 2, .5f, 1), "dst");
    EXPECT_DEATH(videoutils_panel_tile(p, 32, 32, 128, 4, 0, 8, 1.5f, false, false, false, false, false, false, 4,
                                       false),
                 "1==device_pixel_ratio");
}
