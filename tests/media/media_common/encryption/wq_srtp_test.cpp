/*
 * Checks the SRTP wrapper against a plain libsrtp session in both directions for the 80- and
 * 32-bit tag profiles, then its clear trailer, key limits and wildcards, its behaviour without
 * keys, rollover counters across re-keys and throttled failure messages. The parameterized fixture
 * gives each test a transmit and a receive wrapper and destroys them in TearDown. Packets are
 * built from their sequence number alone, so expected bytes can be compared byte for byte after
 * each round trip.
 */
#include "media/media_common/encryption/wq_srtp.h"

#include <cstring>
#include <srtp2/srtp.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr uint32_t kSsrc = 0x11223344;

std::vector<uint8_t> testKey(uint8_t seed)
{
    // Thirty bytes of master key and salt; different seeds give different keys.
    std::vector<uint8_t> key(30);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}

// A plain libsrtp session: the independent peer.
struct PlainSession {
    // The session stays null if srtp_create fails, and the EXPECT records that failure.
    srtp_t session = nullptr;
    // policy.key points into this copy, which outlives the srtp_create call.
    std::vector<uint8_t> key;
    PlainSession(srtp_profile_t profile, bool inbound, const std::vector<uint8_t> &k) : key(k)
    {
        srtp_policy_t policy;
        // Zeroing leaves unset policy fields, such as next, at zero.
        memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);
        srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
        // Any SSRC is accepted in the one direction this peer plays.
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        policy.key = key.data();
        EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    }
    ~PlainSession() { srtp_dealloc(session); }
};

std::vector<uint8_t> payloadOf(int n, uint8_t seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
    return p;
}

class WqSrtpTest : public ::testing::TestWithParam<srtp_profile_t> {
protected:
    void SetUp() override
    {
        m_tx = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "tx");
        m_rx = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "rx");
    }
    void TearDown() override
    {
        wq_srtp_destroy(m_tx);
        wq_srtp_destroy(m_rx);
    }
    // Payload bytes are seeded by the sequence number, and the timestamp is 1000 times it.
    rtp_packet *plain(uint16_t sequence, int payload_bytes = 160)
    {
        const std::vector<uint8_t> payload = payloadOf(payload_bytes, static_cast<uint8_t>(sequence));
        return rtp_packet_create(nullptr, 96, false, sequence, 1000u * sequence, kSsrc, payload.data(),
                                 payload.size());
    }
    static std::vector<uint8_t> bytes(const rtp_packet *p) { return std::vector<uint8_t>(p->data, p->data + p->length); }
    wq_srtp *m_tx = nullptr;
    wq_srtp *m_rx = nullptr;
};

TEST_P(WqSrtpTest, PlainLibsrtpReadsWhatWeProtectAndTheReverse)
{
    const std::vector<uint8_t> key = testKey(1);
    ASSERT_TRUE(wq_srtp_add_key(m_tx, kSsrc, false, GetParam(), key.data(), key.size()));
    ASSERT_TRUE(wq_srtp_add_key(m_rx, 0, true, GetParam(), key.data(), key.size()));
    // The tag is 10 bytes for the 80-bit profile and 4 bytes for the 32-bit one.
    const size_t tag = GetParam() == srtp_profile_aes128_cm_sha1_80 ? 10 : 4;
    EXPECT_EQ(wq_srtp_get_trailer_size(m_tx), tag); // follows the profile's tag
    // There are two peer sessions, one for each direction the test checks.
    PlainSession peer_in(GetParam(), true, key);
    PlainSession peer_out(GetParam(), false, key);
    for (uint16_t sequence = 1; sequence <= 20; sequence++) {
        SCOPED_TRACE(sequence);
        rtp_packet *p = plain(sequence);
        const std::vector<uint8_t> original = bytes(p);
        rtp_packet *protected_packet = wq_srtp_process(m_tx, p);
        ASSERT_NE(protected_packet, nullptr);
        EXPECT_EQ(bytes(p), original); // the given packet is untouched
        // Protection appends exactly the tag and nothing else.
        EXPECT_EQ(protected_packet->length, static_cast<int>(original.size() + tag));
        std::vector<uint8_t> wire = bytes(protected_packet);
        int length = static_cast<int>(wire.size());
        // srtp_unprotect works in place and shrinks length to the plain size.
        ASSERT_EQ(srtp_unprotect(peer_in.session, wire.data(), &length), srtp_err_status_ok);
        wire.resize(static_cast<size_t>(length));
        EXPECT_EQ(wire, original);

        // The peer protects, we unprotect.
        std::vector<uint8_t> theirs = original;
        // srtp_protect also works in place, so the buffer needs room for the largest trailer.
        theirs.resize(original.size() + SRTP_MAX_TRAILER_LEN);
        length = static_cast<int>(original.size());
        ASSERT_EQ(srtp_protect(peer_out.session, theirs.data(), &length), srtp_err_status_ok);
        rtp_packet *received = rtp_packet_create_from_data(nullptr, theirs.data(), static_cast<size_t>(length), "rx", true);
        rtp_packet *clear = wq_srtp_process(m_rx, received);
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(bytes(clear), original);
        // The receiver marks the packet it returns as already processed.
        EXPECT_TRUE(clear->flags & RTP_PACKET_SRTP_DONE);
        for (rtp_packet *q : {p, protected_packet, received, clear})
            rtp_packet_release(q);
    }
}

TEST_P(WqSrtpTest, ClearTrailerStaysReadableAndAuthenticated)
{
    const std::vector<uint8_t> key = testKey(9);
    wq_srtp_add_key(m_tx, kSsrc, false, GetParam(), key.data(), key.size());
    // The receiver is keyed for the specific SSRC, not by wildcard.
    wq_srtp_add_key(m_rx, kSsrc, false, GetParam(), key.data(), key.size());
    const size_t tag = wq_srtp_get_trailer_size(m_tx);
    rtp_packet *p = plain(5, 100);
    // The receiving copy below is given the same count, so both sides leave the same bytes
    // unencrypted.
    p->clear_trailer_bytes = 6;
    const std::vector<uint8_t> original = bytes(p);
    rtp_packet *protected_packet = wq_srtp_process(m_tx, p);
    ASSERT_NE(protected_packet, nullptr);
    const std::vector<uint8_t> wire = bytes(protected_packet);
    // The last 6 payload bytes travel in clear; the rest is encrypted.
    EXPECT_TRUE(std::equal(original.end() - 6, original.end(), wire.end() - static_cast<long>(tag) - 6));
    // Bytes 12 to 39 must differ from the original, showing that encryption did change them.
    EXPECT_FALSE(std::equal(original.begin() + 12, original.begin() + 40, wire.begin() + 12));
    rtp_packet *received = rtp_packet_create_from_data(nullptr, wire.data(), wire.size(), "rx", true);
    received->clear_trailer_bytes = 6;
    rtp_packet *clear = wq_srtp_process(m_rx, received);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(bytes(clear), original);
    // A changed clear byte fails authentication.
    std::vector<uint8_t> forged = wire;
    // Flips one bit in the last clear byte, just ahead of the tag.
    forged[forged.size() - tag - 1] ^= 1;
    rtp_packet *bad = rtp_packet_create_from_data(nullptr, forged.data(), forged.size(), "rx", true);
    bad->clear_trailer_bytes = 6;
    // Captures the failure message so it does not clutter the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(wq_srtp_process(m_rx, bad), nullptr);
    testing::internal::GetCapturedStdout();
    for (rtp_packet *q : {p, protected_packet, received, clear, bad})
        rtp_packet_release(q);
}

INSTANTIATE_TEST_SUITE_P(Profiles, WqSrtpTest,
                         ::testing::Values(srtp_profile_aes128_cm_sha1_80, srtp_profile_aes128_cm_sha1_32));

class WqSrtpPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { m_s = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "policies"); }
    void TearDown() override { wq_srtp_destroy(m_s); }
    uint32_t policies()
    {
        wq_srtp_stats stats;
        wq_srtp_get_stats(m_s, &stats);
        return stats.policies;
    }
    wq_srtp *m_s = nullptr;
};

TEST_F(WqSrtpPolicyTest, KeysWildcardsAndLimits)
{
    const std::vector<uint8_t> key = testKey(3);
    const int profile = srtp_profile_aes128_cm_sha1_80;
    // Without any key the trailer size is 0.
    EXPECT_EQ(wq_srtp_get_trailer_size(m_s), 0u);
    EXPECT_FALSE(wq_srtp_add_key(m_s, 1, false, profile, key.data(), 29)); // wrong length
    EXPECT_FALSE(wq_srtp_add_key(m_s, 1, false, 999, key.data(), key.size())); // unknown profile
    // Rejected keys add no policy.
    EXPECT_EQ(policies(), 0u);
    // Four specific SSRC keys fit; the refused fifth and the count of four are checked below.
    for (uint32_t ssrc = 1; ssrc <= 4; ssrc++)
        EXPECT_TRUE(wq_srtp_add_key(m_s, ssrc, false, profile, key.data(), key.size()));
    EXPECT_FALSE(wq_srtp_add_key(m_s, 5, false, profile, key.data(), key.size())); // a fifth
    EXPECT_EQ(policies(), 4u);
    EXPECT_EQ(wq_srtp_get_trailer_size(m_s), 10u);
    // Reset drops every policy, and the trailer size returns to 0.
    wq_srtp_reset(m_s);
    EXPECT_EQ(policies(), 0u);
    EXPECT_EQ(wq_srtp_get_trailer_size(m_s), 0u);
    EXPECT_TRUE(wq_srtp_add_key(m_s, 0, true, profile, key.data(), key.size()));
    EXPECT_TRUE(wq_srtp_add_key(m_s, 0, true, profile, key.data(), key.size()));
    EXPECT_EQ(policies(), 1u); // two wildcards in a row leave one
    EXPECT_TRUE(wq_srtp_add_key(m_s, 7, false, profile, key.data(), key.size()));
    EXPECT_EQ(policies(), 1u); // a specific SSRC after a wildcard drops the wildcard
}

TEST_F(WqSrtpPolicyTest, WithoutKeysPacketsPassUnlessRequired)
{
    // No keys are set, so the packet passes through as the same pointer, marked done.
    rtp_packet *p = rtp_packet_create(nullptr, 0, false, 1, 2, 3, "abc", 3);
    rtp_packet *same = wq_srtp_process(m_s, p);
    EXPECT_EQ(same, p);
    EXPECT_TRUE(p->flags & RTP_PACKET_SRTP_DONE);
    rtp_packet_release(same);
    // Clears the done mark so the same packet is processed again.
    p->flags &= ~static_cast<uint32_t>(RTP_PACKET_SRTP_DONE);
    wq_srtp_set_required(m_s, true);
    // Once encryption is required, a plain packet is dropped and counted.
    EXPECT_EQ(wq_srtp_process(m_s, p), nullptr);
    wq_srtp_stats stats;
    wq_srtp_get_stats(m_s, &stats);
    EXPECT_EQ(stats.plaintext_dropped, 1u);
    rtp_packet_release(p);
}

TEST_F(WqSrtpPolicyTest, AddingKeysKeepsRolloverCounters)
{
    const std::vector<uint8_t> key = testKey(4);
    const int profile = srtp_profile_aes128_cm_sha1_80;
    ASSERT_TRUE(wq_srtp_add_key(m_s, kSsrc, false, profile, key.data(), key.size()));
    // The counter is set before the first packet, then checked after another key is added.
    ASSERT_TRUE(wq_srtp_set_roc(m_s, kSsrc, 3));
    rtp_packet *p = rtp_packet_create(nullptr, 0, false, 1, 2, kSsrc, "abcd", 4);
    rtp_packet *q = wq_srtp_process(m_s, p);
    ASSERT_NE(q, nullptr);
    // Adding a second SSRC keeps kSsrc's counter at 3.
    ASSERT_TRUE(wq_srtp_add_key(m_s, 0x5555, false, profile, key.data(), key.size()));
    uint32_t roc = 0;
    ASSERT_TRUE(wq_srtp_get_roc(m_s, kSsrc, &roc));
    EXPECT_EQ(roc, 3u);
    // A wildcard re-key recreates the session and still carries the counter.
    wq_srtp *w = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "wild");
    wq_srtp_add_key(w, 0, true, profile, key.data(), key.size());
    // p is reused for each send on w; its bytes are not changed by processing, as the round-trip
    // test checks.
    rtp_packet *first = wq_srtp_process(w, p);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(wq_srtp_set_roc(w, kSsrc, 9)); // applied from the next packet on
    rtp_packet *second = wq_srtp_process(w, p);
    const std::vector<uint8_t> other = testKey(77);
    wq_srtp_add_key(w, 0, true, profile, other.data(), other.size());
    rtp_packet *third = wq_srtp_process(w, p);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(wq_srtp_get_roc(w, kSsrc, &roc));
    // The counter set before the re-key survives it.
    EXPECT_EQ(roc, 9u);
    rtp_packet_release(second);
    rtp_packet_release(third);
    for (rtp_packet *r : {p, q, first})
        rtp_packet_release(r);
    wq_srtp_destroy(w);
}

TEST_F(WqSrtpPolicyTest, FailuresPrintOnTheFirstAndEverySixtyFourth)
{
    wq_srtp *rx = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "noisy");
    const std::vector<uint8_t> key = testKey(5);
    wq_srtp_add_key(rx, 0, true, srtp_profile_aes128_cm_sha1_80, key.data(), key.size());
    testing::internal::CaptureStdout();
    // Sends 65 packets with an RTP version-2 first byte and filler bytes, and every one of them
    // fails authentication.
    for (int i = 0; i < 65; i++) {
        std::vector<uint8_t> junk(60, static_cast<uint8_t>(i));
        junk[0] = 0x80;
        rtp_packet *p = rtp_packet_create_from_data(nullptr, junk.data(), junk.size(), "junk", true);
        EXPECT_EQ(wq_srtp_process(rx, p), nullptr);
        rtp_packet_release(p);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("decryption failed"); at != std::string::npos; at = out.find("decryption failed", at + 1))
        lines++;
    // Messages come on the first and the 65th failure, and the second one reports successive=65.
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(out.find("successive=65"), std::string::npos);
    wq_srtp_stats stats;
    wq_srtp_get_stats(rx, &stats);
    EXPECT_EQ(stats.failures, 65u);
    wq_srtp_destroy(rx);
}

} // namespace
