// Threshold tables of the size, pixel-rate and throttle rules.
#include <gtest/gtest.h>

#include "media/video/rate_rules/resolution_bitrate.h"

namespace {

// Each pair of cases sits on both sides of one band edge, and the band is set by area alone:
// 640x360 is 230400 pixels and gets 250000, while 640x361 is 231040 and gets 400000, and 101377x1
// lands in the same band as 640x360.
TEST(RateRules, BitrateForResolution)
{
    struct c {
        int w, h;
        uint32_t rate;
    } cases[] = {{320, 240, 0},        {101377, 1, 250000},  {640, 360, 250000},   {640, 361, 400000},
                 {421632, 1, 400000},  {421633, 1, 550000},  {1024, 576, 550000},  {1280, 720, 750000},
                 {1920, 1088, 1400000}, {1920, 1089, 2200000}, {3840, 2160, 2200000}, {3840, 2161, 10000000}};
    for (const auto &e : cases)
        EXPECT_EQ(video_bitrate_for_resolution(e.w, e.h), e.rate) << e.w << "x" << e.h;
}

// The inverse takes the area of the band the rate affords and scales both sides by the square root
// of that area over the current one, truncating: 1280*0.6764 = 865.8 gives 865 and 720*0.6764 =
// 486.99 gives 486. A size already within the rate stays as it is.
TEST(RateRules, ResolutionForBitrate)
{
    struct c {
        int w, h;
        uint32_t rate;
        int ew, eh;
    } cases[] = {
        {1280, 720, 500000, 865, 486},   // factor sqrt(421632 / 921600)
        {3840, 2160, 20000000, 3840, 2160},
        {1280, 720, 1400000, 1280, 720}, // enough already
        {1920, 1080, 100000, 424, 238},  // 352 x 288 area
        {0, 0, 1, 0, 0},
    };
    for (const auto &e : cases) {
        int w = e.w, h = e.h;
        video_resolution_for_bitrate(&w, &h, e.rate);
        EXPECT_EQ(w, e.ew) << e.w << "x" << e.h << " at " << e.rate;
        EXPECT_EQ(h, e.eh) << e.w << "x" << e.h << " at " << e.rate;
    }
}

TEST(RateRules, PixelRateEstimateAndThrottle)
{
    EXPECT_FLOAT_EQ(video_estimate_bitrate(1280, 720, 30), 5760.0f);
    struct c {
        float pixels;
        uint32_t rate;
    } cases[] = {{0, 50000},        {122880, 100000},   {760319, 100000},   {760320, 250000},  {3041280, 400000},
                 {6912000, 600000}, {12648960, 800000}, {17694720, 1400000}, {27648000, 2000000}};
    // Band edges are inclusive at their lower end: 760319 pixels still gets 100000 and 760320 gets
    // 250000.
    for (const auto &e : cases)
        EXPECT_EQ(video_bitrate_for_pixel_rate(e.pixels), e.rate) << e.pixels;
    // A throttle level of zero or below yields no cap, shown as 0.
    EXPECT_EQ(video_throttle_mbps_cap(-1), 0u);
    EXPECT_EQ(video_throttle_mbps_cap(0), 0u);
    EXPECT_EQ(video_throttle_mbps_cap(3), 69120u);
    EXPECT_EQ(video_throttle_bitrate_cap(4), 1200000u);
    EXPECT_EQ(video_throttle_bitrate_cap(9), 750000u);
    EXPECT_EQ(video_throttle_mbps_cap(9), 17280u);
}

TEST(RateRules, ResolutionPenalty)
{
    EXPECT_FLOAT_EQ(video_resolution_penalty(1920, 1080, 2000000, 30, 30, 2000000, 30), 6220800.0f);
    EXPECT_FLOAT_EQ(video_resolution_penalty(3840, 2160, 1000000, 15, 0, 2000000, 30), 2500000.0f + 2500000.0f);
    // A reference rate of 15 halves the target frame rate: 15 fps is then enough.
    EXPECT_FLOAT_EQ(video_resolution_penalty(3840, 2160, 2000000, 15, 15, 2000000, 30), 0.0f);
}

} // namespace
