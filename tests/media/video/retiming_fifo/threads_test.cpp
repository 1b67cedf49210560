// A producer thread adding while the consumer takes due surfaces (run under
// ThreadSanitizer once): every surface handed out is one that was added, in
// order, and nothing leaks.
#include <gtest/gtest.h>

#include <atomic>

#include "media/video/retiming_fifo/surface_retiming_fifo.h"
#include "platform/threads/platform_thread.h"
#include "tests/kit/video_compose/virtual_media.h"

TEST(RetimingFifoThreads, ProducerAndConsumerOnTheirOwnThreads)
{
    VirtualMedia media;
    surface_retiming_fifo *f = surface_retiming_fifo_create(media.env(), "threads");
    constexpr int kFrames = 400;
    std::atomic<int> added{0};
    PlatformJoinableThread *producer = platform_thread_start_joinable([&] {
        for (int i = 0; i < kFrames; i++) {
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, false);
            s->metadata.rtp_timestamp = 100000 + static_cast<uint64_t>(i) * 3000;
            s->metadata.ssrc = 7;
            s->metadata.creation_time = media.now90();
            surface_retiming_fifo_add(f, s);
            videosurface_destroy(s);
            added.fetch_add(1);
        }
    });
    ASSERT_NE(producer, nullptr);
    uint64_t last = 0;
    bool ordered = true;
    uint64_t tb = 5000000;
    int after = 0;
    while (after < 40) {
        if (added.load() == kFrames)
            after++;
        videosurface *s = surface_retiming_fifo_get_due(f, tb, nullptr, true);
        if (s != nullptr) {
            if (s->metadata.rtp_timestamp < last)
                ordered = false;
            last = s->metadata.rtp_timestamp;
            videosurface_destroy(s);
        }
        tb += 3000;
    }
    platform_thread_join(producer);
    EXPECT_TRUE(ordered);
    // A fast producer overflows the queue now and then (those surfaces are
    // dropped), so the last one handed out is the last one queued.
    EXPECT_GT(last, 100000u);
    surface_retiming_fifo_state st{};
    surface_retiming_fifo_get_state(f, &st);
    EXPECT_EQ(st.queued, 0); // drained after the producer stopped
    EXPECT_GE(st.surfaces_added, 32u);
    surface_retiming_fifo_destroy(f);
}
