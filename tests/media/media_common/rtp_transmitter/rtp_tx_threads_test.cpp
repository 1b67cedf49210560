// The transmitter across threads: packets completed on an encoder thread
// while RTX feedback, reports and statistics arrive on another.
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"
#include "platform/threads/platform_thread.h"

namespace {

// The main thread completes 3000 packets with RTX and FEC on, while a second thread feeds RTX
// feedback through the same builder and reads reports, resetting every eighth one.
TEST(RtpTxThreadsTest, FeedbackAndReportsWhileSending)
{
    media_environment_initialise(-1);
    rtp_tx *tx = rtp_tx_create(nullptr, "threads");
    rtp_tx_set_ssrc(tx, 0x4242);
    std::atomic<uint32_t> sent{0};
    rtp_tx_set_send_callback(tx, &sent, [](void *owner, rtp_packet *) { static_cast<std::atomic<uint32_t> *>(owner)->fetch_add(1); });
    rtp_packet_builder *pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_rtx_extension(pb, true, 5);
    rtp_tx_set_fec_interval(tx, 4);
    std::atomic<bool> done{false};
    // Stdout is captured to keep messages from the control thread out of the log.
    testing::internal::CaptureStdout();
    PlatformJoinableThread *control = platform_thread_start_joinable([&] {
        uint16_t counter = 0;
        char report[1024];
        while (!done.load()) {
            uint8_t m[RTP_RTX_FEEDBACK_BYTES];
            rtp_rtx_tx_stats stats;
            // Only when more than 4 packets are held does the feedback acknowledge a moving base
            // (counter * 3); otherwise it sends base 0.
            const uint16_t base = rtp_packet_builder_get_rtx_stats(pb, &stats) && stats.held > 4
                                      ? static_cast<uint16_t>(counter * 3)
                                      : 0;
            rtp_rtx_feedback_write(m, counter++, base, 0x4242, 0x5);
            rtp_packet_builder_handle_rtx_feedback(pb, m, sizeof m);
            rtp_tx_get_report(tx, report, sizeof report, (counter & 7) == 0);
        }
    });
    ASSERT_NE(control, nullptr);
    for (int i = 0; i < 3000; i++) {
        rtp_packet_builder_set_timestamp(pb, static_cast<uint32_t>(i) * 160u, 0);
        uint8_t *d = rtp_packet_data(pb, 32);
        memset(d, i & 0xFF, 32);
        rtp_packet_bytes_written(pb, 32);
        rtp_packet_complete(pb, false, true, nullptr, 0);
        // Turning RTX off at 1500 and back on at 2000 removes and rebuilds the buffer while the
        // control thread keeps calling into it.
        if (i == 1500)
            rtp_packet_builder_set_rtx_extension(pb, false, 5); // the buffer goes away mid-run
        if (i == 2000)
            rtp_packet_builder_set_rtx_extension(pb, true, 5);
    }
    done.store(true);
    platform_thread_join(control);
    testing::internal::GetCapturedStdout();
    rtp_tx_counters c;
    rtp_tx_get_counters(tx, &c);
    EXPECT_EQ(c.packets_sent, 3000u);
    // The callback also sees re-synchronisation packets, so it may count more than media plus FEC.
    EXPECT_GE(sent.load(), 3000u + c.fec_packets_sent);
    rtp_tx_destroy(tx);
}

} // namespace
