// Picture comparison and the loop analyser: PSNR and identity of planes,
// pairing by stamped frame numbers with the skip histogram, the FIFO limit,
// and the printed summary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/video/analysis/snr.h"
#include "media/video/analysis/video_analysis.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

videosurface *picture(int w, int h, uint8_t base)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>(base + x + y);
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(100 + x);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(150 + y);
        }
    return s;
}

TEST(VideoSnr, PsnrAndIdentity)
{
    videosurface *a = picture(64, 48, 10), *b = picture(64, 48, 10);
    float y = 0, u = 0, v = 0;
    videosurface_psnr(a, b, &y, &u, &v, false);
    EXPECT_EQ(1000.0f, y);
    EXPECT_EQ(1000.0f, u);
    EXPECT_EQ(1000.0f, v);
    EXPECT_TRUE(videosurface_equal(a, b, true, true, true));
    // One chroma sample off by 10.
    b->u[5 * b->stride_uv + 7] += 10;
    videosurface_psnr(a, b, &y, &u, &v, true);
    EXPECT_EQ(1000.0f, y);
    EXPECT_NEAR(10 * std::log10(65025.0 * 32 * 24 / 100), u, 1e-3);
    EXPECT_EQ(1000.0f, v);
    EXPECT_TRUE(videosurface_equal(a, b, true, false, true));
    EXPECT_FALSE(videosurface_equal(a, b, true, true, true));
    // Luma off by 2 everywhere: MSE 4.
    videosurface *c = picture(64, 48, 12);
    videosurface_psnr(a, c, &y, nullptr, nullptr, false);
    EXPECT_NEAR(10 * std::log10(65025.0 / 4), y, 1e-3);
    // Sizes that differ leave the outputs alone.
    videosurface *d = picture(32, 48, 10);
    y = -1;
    videosurface_psnr(a, d, &y, nullptr, nullptr, false);
    EXPECT_EQ(-1.0f, y);
    for (videosurface *s : {a, b, c, d})
        videosurface_destroy(s);
}

videosurface *numbered(int number, uint64_t time, int noise = 0)
{
    videosurface *s = picture(320, 192, static_cast<uint8_t>(noise));
    videosurface_write_frame_number(s, static_cast<uint16_t>(number));
    s->metadata.rtp_timestamp = time;
    s->metadata.creation_time = time;
    s->metadata.flags |= VIDEOSURFACE_SOURCE_CREATION_TIME_SET;
    return s;
}

void add(video_analysis *va, int index, videosurface *s)
{
    video_analysis_add(va, index, s);
    videosurface_destroy(s);
}

TEST(VideoAnalysis, PairsByFrameNumber)
{
    video_analysis *va = video_analysis_create(nullptr, 100);
    for (int n = 1; n <= 3; n++)
        add(va, 0, numbered(n, 3000u * static_cast<uint64_t>(n)));
    // A decoded frame older than every queued source changes nothing.
    add(va, 1, numbered(0, 50));
    video_analysis_summary s;
    video_analysis_get_summary(va, &s);
    EXPECT_EQ(0, s.samples);
    // Frame 3 decoded 9000 ticks (100 ms) after its source, coded as intra.
    videosurface *d = numbered(3, 9000 + 9000);
    d->metadata.flags |= VIDEOSURFACE_FLAG_INTRA;
    d->metadata.coded_size = 4000;
    add(va, 1, d);
    video_analysis_get_summary(va, &s);
    EXPECT_EQ(3, s.samples);
    EXPECT_EQ(1, s.encoded_samples);
    EXPECT_EQ(2, s.skipped);
    EXPECT_EQ(1, s.intra);
    EXPECT_EQ(100.0f, s.skip_percent[2]);
    EXPECT_EQ(100.0f, s.series[7].mean) << "latency";
    EXPECT_EQ(4000.0f, s.series[6].sum) << "frame bits";
    // Same pictures but for their stamps: high PSNR, not exactly equal.
    EXPECT_GT(s.series[3].mean, 20.0f);
    // A repeated time stamp on an input is ignored.
    add(va, 0, numbered(4, 12000));
    add(va, 0, numbered(5, 12000));
    add(va, 1, numbered(5, 20000));
    video_analysis_get_summary(va, &s);
    EXPECT_EQ(4, s.samples);
    EXPECT_EQ(0, s.frame_number_errors);
    char text[4096];
    const int n = video_analysis_print(text, sizeof text, &s);
    const std::string printed(text, static_cast<size_t>(n));
    EXPECT_NE(std::string::npos, printed.find("       PSNR_Y (ns) "));
    EXPECT_NE(std::string::npos, printed.find("    Encoded Frames 2\n"));
    EXPECT_NE(std::string::npos, printed.find("              Skip 2 50.000000%\n"));
    EXPECT_NE(std::string::npos, printed.find("      Intra frames 1\n"));
    video_analysis_destroy(va);
}

TEST(VideoAnalysis, FifoLimitAndUnreadableNumbers)
{
    video_analysis *va = video_analysis_create(nullptr, 10);
    for (int n = 1; n <= 33; n++)
        add(va, 0, numbered(n, 100u * static_cast<uint64_t>(n)));
    add(va, 1, numbered(40, 5000));
    video_analysis_summary s;
    video_analysis_get_summary(va, &s);
    EXPECT_EQ(10, s.samples) << "the arrays keep capacity values";
    EXPECT_EQ(100.0f, s.skip_percent[7]) << "32 queued: the last bin";
    // A picture without stamps counts an error.
    videosurface *blank = picture(320, 192, 0);
    video_analysis_add(va, 0, blank);
    videosurface_destroy(blank);
    video_analysis_get_summary(va, &s);
    EXPECT_EQ(1, s.frame_number_errors);
    video_analysis_destroy(va);
}

} // namespace
