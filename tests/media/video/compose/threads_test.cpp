// Producers pushing and reading their backchannel on their own threads while
// the compose runs (run under ThreadSanitizer once).
#include <gtest/gtest.h>

#include <atomic>

#include "platform/threads/platform_thread.h"
#include "tests/kit/video_compose/compose_rig.h"

TEST(ComposeThreads, ProducersOnTheirOwnThreads)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(320, 180);
    // Two panes side by side in a 320x180 output, each 160 wide, matching the 160x180 surfaces the
    // threads send.
    FakeProducer *producers[2] = {&rig.pane(0, 2, 1, 0, 0, 1, 1), &rig.pane(1, 2, 1, 1, 0, 1, 1)};
    std::atomic<int> done{0};
    PlatformJoinableThread *threads[2];
    for (int k = 0; k < 2; k++) {
        FakeProducer *p = producers[k];
        VirtualMedia *media = &rig.media();
        // Each thread sends 200 grey 160x180 surfaces stamped 3000 apart and reads its backchannel
        // after every send. It counts itself in done once finished.
        threads[k] = platform_thread_start_joinable([p, media, &done] {
            for (int i = 0; i < 200; i++) {
                videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 160, 180, false);
                videosurface_fill(s, 0xff808050u);
                s->metadata.rtp_timestamp = 1000 + static_cast<uint64_t>(i) * 3000;
                s->metadata.ssrc = 5;
                p->send(s);
                videosurface_destroy(s);
                video_backchannel bc = p->wishes();
                (void)bc;
                (void)media;
            }
            done.fetch_add(1);
        });
        ASSERT_NE(threads[k], nullptr);
    }
    int outputs = 0;
    // The main thread keeps running the compose while the producers work. It stops once both are
    // done and at least 50 rounds have passed, or after 2000 rounds.
    for (int i = 0; i < 2000 && (done.load() < 2 || i < 50); i++)
        outputs += rig.run();
    for (PlatformJoinableThread *t : threads)
        platform_thread_join(t);
    // Fifty more runs after the join drain anything still queued.
    for (int i = 0; i < 50; i++)
        outputs += rig.run();
    EXPECT_GT(outputs, 0);
    // The backchannel wish must hold the pane width, 320/2 = 160.
    EXPECT_EQ(producers[0]->wishes().wanted_width, 160);
}
