// The video scaler node: the minimum frame period passes every second
// surface of a stream at twice its rate, outputs have the configured size and
// period, a full queue drops, nothing leaves while the output is free, and a
// configure without a size is refused.
#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/connection/video_connection.h"
#include "media/video/video_scaler/video_scaler.h"
#include "media/video/videosurface/videosurface.h"

namespace {

struct Sink {
    std::vector<videosurface *> got;
    // Keeps its own reference to each delivered surface and returns the number received so far.
    static int add(void *owner, videosurface *s)
    {
        Sink *k = static_cast<Sink *>(owner);
        k->got.push_back(videosurface_reference(s));
        return static_cast<int>(k->got.size());
    }
    ~Sink()
    {
        for (videosurface *s : got) {
            // Rows may still be written after delivery, so each surface is waited on in full
            // before it is released. work_queue_run then drains any work left queued.
            videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
            videosurface_destroy(s);
        }
        work_queue_run();
    }
};

class VideoScalerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scaler = video_scaler_create(media_environment_get_default_block_allocator());
        // m_in stands for the downstream consumer that each test connects to the scaler output.
        video_input_connection_init(&m_in, &m_sink, Sink::add, nullptr, nullptr);
    }
    void TearDown() override
    {
        video_connection_disconnect(video_scaler_get_output(m_scaler));
        video_scaler_destroy(m_scaler);
        video_input_connection_destroy(&m_in);
    }
    void add(uint64_t ts, int w = 640, int h = 360)
    {
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
        s->metadata.rtp_timestamp = ts;
        video_input_connection *in = video_scaler_get_input(m_scaler);
        in->add_surface(in->owner, s);
        // The test drops its reference right after handing the surface to the scaler input.
        videosurface_destroy(s);
    }
    video_scaler *m_scaler = nullptr;
    Sink m_sink;
    video_input_connection m_in;
};

TEST_F(VideoScalerTest, MinimumPeriodPassesEverySecondSurface)
{
    ASSERT_TRUE(video_connection_connect(video_scaler_get_output(m_scaler), &m_in));
    // Inputs arrive every 1500 with a 3000 minimum period. Of the seven timestamps 0 to 9000,
    // those at 0, 3000, 6000 and 9000 pass, which gives four outputs.
    ASSERT_TRUE(video_scaler_configure(m_scaler, 320, 180, VIDEO_SCALER_STRETCH, 3000));
    for (uint64_t i = 0; i < 7; i++)
        add(i * 1500);
    video_scaler_run(m_scaler);
    ASSERT_EQ(m_sink.got.size(), 4u);
    for (size_t i = 0; i < m_sink.got.size(); i++) {
        EXPECT_EQ(m_sink.got[i]->metadata.rtp_timestamp, i * 3000);
        EXPECT_EQ(m_sink.got[i]->width, 320);
        EXPECT_EQ(m_sink.got[i]->height, 180);
        // Each output carries the configured period as its frame period, not the input spacing.
        EXPECT_EQ(m_sink.got[i]->metadata.frame_period, 3000u);
    }
    // Surfaces skipped for the period are not left waiting in the queue.
    EXPECT_EQ(video_scaler_queued(m_scaler), 0);
}

TEST_F(VideoScalerTest, WithoutPeriodEverySurfaceInTheModeAsked)
{
    ASSERT_TRUE(video_connection_connect(video_scaler_get_output(m_scaler), &m_in));
    // Letterbox a 4:3 picture into 16:9: still the configured size.
    ASSERT_TRUE(video_scaler_configure(m_scaler, 640, 360, VIDEO_SCALER_PRESERVE_ASPECT, 0));
    add(100, 640, 480);
    // With no period, a timestamp that goes backwards still passes.
    add(50, 640, 480);
    video_scaler_run(m_scaler);
    ASSERT_EQ(m_sink.got.size(), 2u);
    EXPECT_EQ(m_sink.got[1]->width, 640);
    // A 4:3 input scaled to preserve aspect still comes out at the configured 640x360.
    EXPECT_EQ(m_sink.got[1]->height, 360);
}

TEST_F(VideoScalerTest, QueueLimitAndFreeOutput)
{
    for (uint64_t i = 0; i < 10; i++)
        add(i * 3000);
    // Ten surfaces are added but the queue holds 8, so two are dropped.
    EXPECT_EQ(video_scaler_queued(m_scaler), 8);
    video_scaler_run(m_scaler); // no consumer: the surfaces wait
    EXPECT_EQ(video_scaler_queued(m_scaler), 8);
    ASSERT_TRUE(video_connection_connect(video_scaler_get_output(m_scaler), &m_in));
    video_scaler_run(m_scaler);
    EXPECT_EQ(m_sink.got.size(), 8u);
    EXPECT_EQ(m_sink.got[0]->width, 352); // the size before any configure
    EXPECT_EQ(m_sink.got[0]->height, 288);
}

TEST_F(VideoScalerTest, ConfigureWithoutSizeIsRefused)
{
    EXPECT_FALSE(video_scaler_configure(m_scaler, 0, 180, VIDEO_SCALER_STRETCH, 0));
    EXPECT_FALSE(video_scaler_configure(m_scaler, 320, 0, VIDEO_SCALER_STRETCH, 0));
    ASSERT_TRUE(video_connection_connect(video_scaler_get_output(m_scaler), &m_in));
    add(0);
    video_scaler_run(m_scaler);
    ASSERT_EQ(m_sink.got.size(), 1u);
    EXPECT_EQ(m_sink.got[0]->width, 352);
}

} // namespace
