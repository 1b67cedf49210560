// A retransmitted copy (only bytes 2-3 of its RTX element changed after
// protection) passes SRTP authentication once the receiver clears them.
#include <cstring>
#include <srtp2/srtp.h>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_retransmission.h"

namespace {

// The element id is used both to stamp the copy and to clear it on receipt.
constexpr int kId = 3;

TEST(WqSrtpRtx, RetransmittedCopyAuthenticatesAfterClearing)
{
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(i + 11);
    wq_srtp *tx = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "rtx tx");
    wq_srtp *rx = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "rtx rx");
    // The sender is keyed for SSRC 0x99 and the receiver by wildcard.
    ASSERT_TRUE(wq_srtp_add_key(tx, 0x99, false, srtp_profile_aes128_cm_sha1_80, key.data(), key.size()));
    ASSERT_TRUE(wq_srtp_add_key(rx, 0, true, srtp_profile_aes128_cm_sha1_80, key.data(), key.size()));
    const uint8_t bytes[] = {0x90, 96, 0, 42, 0, 0, 0, 1, 0, 0, 0, 0x99, 0xBE, 0xDE, 0, 2,
                             (kId << 4) | 3, 0, 0, 0, 0, 0, 0, 0, 'm', 'e', 'd', 'i', 'a'};
    rtp_packet *plain = rtp_packet_create_from_data(nullptr, bytes, sizeof bytes, "plain", false);
    rtp_rtx_tx *buffer = rtp_rtx_tx_create(rtp_get_default_context(), kId, "rtx");
    // Stamping comes before protection, so the stamped element bytes are covered by the
    // authentication tag.
    rtp_rtx_tx_stamp(buffer, plain);
    rtp_packet *protected_packet = wq_srtp_process(tx, plain);
    ASSERT_NE(protected_packet, nullptr);
    // The buffer keeps the protected packet, so a resend needs no second protection.
    rtp_rtx_tx_add(buffer, protected_packet);
    std::vector<std::vector<uint8_t>> sent;
    // Each resend is copied into sent instead of going to a network.
    rtp_rtx_tx_set_send_function(buffer, &sent, [](void *user, rtp_packet *p) {
        static_cast<std::vector<std::vector<uint8_t>> *>(user)->emplace_back(p->data, p->data + p->length);
    });
    uint8_t feedback[RTP_RTX_FEEDBACK_BYTES];
    rtp_rtx_feedback_write(feedback, 1, 42, 0x99, 0x1);
    ASSERT_TRUE(rtp_rtx_tx_handle_feedback(buffer, feedback, sizeof feedback));
    // The feedback must cause exactly one resend.
    ASSERT_EQ(sent.size(), 1u);
    rtp_packet *copy = rtp_packet_create_from_data(nullptr, sent[0].data(), sent[0].size(), "wire", true);
    uint8_t saved[2];
    // Clearing makes the changed bytes match what was authenticated and returns the resend's
    // values in saved.
    ASSERT_TRUE(rtp_rtx_element_clear(copy, kId, saved));
    EXPECT_EQ(saved[0], 1);                            // first retransmission
    EXPECT_EQ(saved[1], RTP_RTX_FLAG_RETRANSMISSION);
    rtp_packet *clear = wq_srtp_process(rx, copy);
    ASSERT_NE(clear, nullptr);
    // Restoring afterwards gives the decrypted packet its retransmission marks back.
    rtp_rtx_element_restore(clear, kId, saved);
    // The payload starts at byte 24 of the hand-built packet.
    EXPECT_EQ(std::memcmp(clear->data + 24, "media", 5), 0);
    // Without clearing, the changed bytes fail authentication.
    rtp_packet *unchanged = rtp_packet_create_from_data(nullptr, sent[0].data(), sent[0].size(), "wire", true);
    wq_srtp *rx2 = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "rtx rx2");
    wq_srtp_add_key(rx2, 0, true, srtp_profile_aes128_cm_sha1_80, key.data(), key.size());
    // Silences the failure message that the rejection prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(wq_srtp_process(rx2, unchanged), nullptr);
    testing::internal::GetCapturedStdout();
    for (rtp_packet *p : {plain, protected_packet, copy, clear, unchanged})
        rtp_packet_release(p);
    rtp_rtx_tx_destroy(buffer);
    wq_srtp_destroy(tx);
    wq_srtp_destroy(rx);
    wq_srtp_destroy(rx2);
}

} // namespace
