/*
 * Drives the simple network emulator on the manual default clock. Each test feeds RTP-like
 * datagrams through simple_network_emulator_receive, advances time one millisecond at a time, and
 * inspects what the deliver callback collected. The fixture seeds the emulator with a fixed value
 * so the statistical tests repeat exactly, then enables it. Settings go through the word-list
 * command interface. The tests cover loss models, delay, jitter and reorder depth, the token
 * bucket, the held-queue limit, header corruption, and media, SSRC and identifier filters.
 */
#include "media/media_common/network_emulator/simple_network_emulator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// One entry per delivered datagram, in delivery order. The three vectors share indices.
struct Out {
    std::vector<uint32_t> numbers; // bytes 4-7 of the header: the datagram's number
    std::vector<std::vector<uint8_t>> headers;
    std::vector<std::vector<uint8_t>> payloads;
};

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With -1 the default clock is advanced by hand, so nothing becomes due until run_ms moves
        // it.
        media_environment_initialise(-1);
        m_clock = media_environment_get_default_clock();
        m_ne = simple_network_emulator_create(nullptr, deliver, &m_out);
        ASSERT_NE(m_ne, nullptr);
        simple_network_emulator_seed(m_ne, 12345);
        simple_network_emulator_enable(m_ne, true);
    }
    void TearDown() override { simple_network_emulator_destroy(m_ne); }
    static void deliver(void *user, const uint8_t *h, size_t hl, const uint8_t *p, size_t pl)
    {
        Out *o = static_cast<Out *>(user);
        // The number is read big-endian from header bytes 4-7. A header shorter than 8 bytes, such
        // as the null one sent in the filter test, records 0.
        o->numbers.push_back(hl >= 8 ? static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7] : 0);
        o->headers.emplace_back(h, h + hl);
        o->payloads.emplace_back(p, p + pl);
    }
    bool command(const std::vector<const char *> &words)
    {
        return simple_network_emulator_command(m_ne, static_cast<int>(words.size()), words.data());
    }
    void send(uint32_t number, uint32_t ssrc = 0x11, uint32_t media = 0, size_t payload = 88)
    {
        // 12-byte header: 0x80 and payload type 96, two zero bytes, the datagram number in bytes
        // 4-7, and the SSRC in bytes 8-11.
        uint8_t header[12] = {0x80, 96, 0, 0, static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                              static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                              static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
        // Each payload byte is the low byte of the number, so a datagram can still be identified
        // if its header is corrupted.
        std::vector<uint8_t> body(payload, static_cast<uint8_t>(number));
        simple_network_emulator_receive(m_ne, header, sizeof header, body.data(), body.size(), media, 0, 0);
    }
    void run_ms(uint64_t ms)
    {
        // Time moves in 1 ms steps, and deliveries are observed only as the clock is advanced.
        for (uint64_t i = 0; i < ms; i++)
            media_clock_advance(m_clock, 1000);
    }
    simple_network_emulator_stats stats()
    {
        simple_network_emulator_stats s;
        simple_network_emulator_get_stats(m_ne, &s);
        return s;
    }
    media_clock *m_clock = nullptr;
    simple_network_emulator *m_ne = nullptr;
    Out m_out;
};

TEST_F(EmulatorTest, LossAfterALossUsesTheSecondRate)
{
    // The expected ratios below show the first number is the loss chance in thousandths after a
    // delivered datagram (100 gives 0.1) and the second after a lost one (500 gives 0.5).
    EXPECT_TRUE(command({"packetloss", "100", "500"}));
    // Bandwidth and buffer are made large enough that the token bucket never drops, so every loss
    // comes from the loss model.
    EXPECT_TRUE(command({"bandwidth", "100000000"}));
    EXPECT_TRUE(command({"buffer", "100000000"}));
    constexpr uint32_t kCount = 20000;
    for (uint32_t i = 0; i < kCount; i++) {
        send(i);
        // Every 100 datagrams, 3 ms pass so queued datagrams leave.
        if (i % 100 == 99)
            run_ms(3);
    }
    run_ms(5);
    std::vector<bool> lost(kCount, true);
    for (uint32_t n : m_out.numbers)
        lost[n] = false;
    uint32_t after_loss = 0;
    uint32_t lost_after_loss = 0;
    uint32_t after_good = 0;
    uint32_t lost_after_good = 0;
    for (uint32_t i = 1; i < kCount; i++) {
        (lost[i - 1] ? after_loss : after_good)++;
        if (lost[i])
            (lost[i - 1] ? lost_after_loss : lost_after_good)++;
    }
    // Fixed seed, wide bounds: binomial spreads are a few per cent here.
    EXPECT_NEAR(static_cast<double>(lost_after_loss) / after_loss, 0.5, 0.05);
    EXPECT_NEAR(static_cast<double>(lost_after_good) / after_good, 0.1, 0.02);
    // Every datagram is either delivered or counted as lost, none vanish otherwise.
    EXPECT_EQ(stats().lost + m_out.numbers.size(), kCount);
}

TEST_F(EmulatorTest, PeriodicLossLosesExactlyOneInTen)
{
    // Periodic loss of 10 drops every tenth datagram: those numbered 9, 19, 29 and so on, leaving
    // 900 of 1000.
    EXPECT_TRUE(command({"periodicloss", "10"}));
    for (uint32_t i = 0; i < 1000; i++)
        send(i);
    run_ms(5);
    EXPECT_EQ(m_out.numbers.size(), 900u);
    for (uint32_t n : m_out.numbers)
        EXPECT_NE(n % 10, 9u) << n;
}

TEST_F(EmulatorTest, DelayHoldsEveryDatagramForItsTime)
{
    EXPECT_TRUE(command({"delay", "100"}));
    send(1);
    // At 98 ms the 100 ms delay has not passed. Five more milliseconds deliver the datagram.
    run_ms(98);
    EXPECT_TRUE(m_out.numbers.empty());
    run_ms(5);
    EXPECT_EQ(m_out.numbers, std::vector<uint32_t>{1});
}

TEST_F(EmulatorTest, JitterReordersUnlessTheReorderDepthIsZero)
{
    EXPECT_TRUE(command({"jitter", "50"}));
    for (uint32_t i = 0; i < 200; i++) {
        send(i);
        run_ms(1);
    }
    // The extra 60 ms exceeds the 50 ms jitter, so every datagram is due and the count must reach
    // 200.
    run_ms(60);
    ASSERT_EQ(m_out.numbers.size(), 200u);
    int inversions = 0;
    for (size_t i = 1; i < m_out.numbers.size(); i++)
        inversions += m_out.numbers[i] < m_out.numbers[i - 1] ? 1 : 0;
    EXPECT_GT(inversions, 20) << "due datagrams overtake ones that are not yet due";

    m_out = Out();
    // With a reorder depth of 0 a held head blocks the rest, so delivery follows send order
    // despite the jitter.
    EXPECT_TRUE(command({"reorder", "0"}));
    for (uint32_t i = 0; i < 200; i++) {
        send(i);
        run_ms(1);
    }
    run_ms(60);
    ASSERT_EQ(m_out.numbers.size(), 200u);
    for (size_t i = 1; i < m_out.numbers.size(); i++)
        EXPECT_LT(m_out.numbers[i - 1], m_out.numbers[i]) << "a held head holds back the rest";
}

TEST_F(EmulatorTest, TokenBucketChargesTheWholeDatagram)
{
    EXPECT_TRUE(command({"bandwidth", "64000"}));
    // The bucket holds 0.2 s of the rate: 64000 * 0.2 = 12800 bits.
    EXPECT_EQ(stats().bucket_size_bits, 12800u);
    EXPECT_TRUE(command({"bandwidth", "8000"}));
    EXPECT_TRUE(command({"buffer", "100"})); // 800 bits
    run_ms(3);
    for (uint32_t i = 0; i < 10; i++)
        send(i); // 100 bytes each: 800 bits
    run_ms(3);
    // The first empties the bucket, the second takes it below zero, the
    // rest find it negative. (Charging the 12-byte header alone would have
    // let all ten through.)
    EXPECT_EQ(m_out.numbers, (std::vector<uint32_t>{0, 1}));
    // The eight datagrams after the first two are counted as bucket losses.
    EXPECT_EQ(stats().bucket_lost, 8u);
}

TEST_F(EmulatorTest, AFullQueueDropsInsteadOfEndingTheProcess)
{
    EXPECT_TRUE(command({"delay", "1000"}));
    // The 1000 ms delay keeps every datagram queued, so the five beyond the limit are dropped and
    // counted, and the held count stops at the limit.
    for (uint32_t i = 0; i < SIMPLE_NETWORK_EMULATOR_MAX_HELD + 5; i++)
        send(i, 0x11, 0, 4);
    EXPECT_EQ(stats().dropped_full, 5u);
    EXPECT_EQ(stats().held, static_cast<uint32_t>(SIMPLE_NETWORK_EMULATOR_MAX_HELD));
}

TEST_F(EmulatorTest, CorruptionChangesAtMostOneHeaderByte)
{
    // The statistics show all 100 datagrams marked corrupted at this setting, yet each may have at
    // most one header byte changed.
    EXPECT_TRUE(command({"corruption", "1000"}));
    for (uint32_t i = 0; i < 100; i++)
        send(i);
    run_ms(3);
    ASSERT_EQ(m_out.headers.size(), 100u);
    // The header may be hit anywhere (its number too): recognise each
    // datagram by its untouched payload and compare the header it came with.
    int changed = 0;
    std::vector<bool> seen(100, false);
    for (size_t i = 0; i < 100; i++) {
        const uint8_t n = m_out.payloads[i].at(0);
        ASSERT_LT(n, 100);
        EXPECT_EQ(m_out.payloads[i], std::vector<uint8_t>(88, n));
        seen[n] = true;
        // The header as sent for number n, which is below 100 so only byte 7 is non-zero among
        // bytes 4-7.
        const std::vector<uint8_t> original = {0x80, 96, 0, 0, 0, 0, 0, n, 0, 0, 0, 0x11};
        ASSERT_EQ(m_out.headers[i].size(), 12u);
        int differing = 0;
        for (size_t b = 0; b < 12; b++)
            differing += m_out.headers[i][b] != original[b] ? 1 : 0;
        EXPECT_LE(differing, 1);
        changed += differing;
    }
    // Every number 0-99 arrives exactly once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 100);
    EXPECT_EQ(stats().corrupted, 100u);
    EXPECT_GT(changed, 0);
}

TEST_F(EmulatorTest, FiltersAndDisablingPassDatagramsAtOnce)
{
    EXPECT_TRUE(command({"delay", "50"}));
    EXPECT_TRUE(command({"filter", "video"}));
    // Known audio bypasses a video filter at once. Known video and unknown media are held by the
    // 50 ms delay.
    send(1, 0x11, SIMPLE_NETWORK_EMULATOR_MEDIA_KNOWN | SIMPLE_NETWORK_EMULATOR_MEDIA_AUDIO);
    EXPECT_EQ(m_out.numbers, std::vector<uint32_t>{1}) << "audio passes a video filter at once";
    send(2, 0x11, SIMPLE_NETWORK_EMULATOR_MEDIA_KNOWN | SIMPLE_NETWORK_EMULATOR_MEDIA_VIDEO);
    send(3, 0x11, 0); // unknown media: impaired
    EXPECT_EQ(m_out.numbers.size(), 1u);
    EXPECT_TRUE(command({"filter", "all"}));
    // With an SSRC filter for 0x22 in place, a 0x11 datagram passes at once even under "filter
    // all".
    simple_network_emulator_set_ssrc_filter(m_ne, true, 0x22);
    send(4, 0x11);
    EXPECT_EQ(m_out.numbers.back(), 4u);
    simple_network_emulator_set_ssrc_filter(m_ne, false, 0);
    // The identifier forms of "filter" return false. Their effect is checked by the receives that
    // follow.
    EXPECT_FALSE(command({"filter", "id", "0x10", "7"}));
    // A null header with identifier 8 records number 0.
    simple_network_emulator_receive(m_ne, nullptr, 0, nullptr, 0, 0, 8, 0);
    EXPECT_EQ(m_out.numbers.size(), 3u) << "an identifier not listed passes";
    EXPECT_FALSE(command({"filter", "-id", "7"}));
    EXPECT_FALSE(command({"filter", "+id", "8"}));
    simple_network_emulator_receive(m_ne, nullptr, 0, nullptr, 0, 0, 8, 0);
    EXPECT_EQ(m_out.numbers.size(), 3u) << "8 is listed now: held";
    EXPECT_FALSE(command({"filter", "reset"}));
    // Once disabled, new datagrams pass at once.
    simple_network_emulator_enable(m_ne, false);
    send(5);
    EXPECT_EQ(m_out.numbers.back(), 5u);
    run_ms(600);
    // The held 2 and 3 and the second identifier-8 datagram leave, taking the count from 4 to 7.
    EXPECT_EQ(m_out.numbers.size(), 7u) << "held datagrams still leave while disabled";
}

TEST_F(EmulatorTest, CommandsNeedTheirNumbers)
{
    // "delay" needs exactly one number and "jitter" one. Unknown words fail. "packetloss" takes
    // one or two numbers and "delayspike" two.
    EXPECT_FALSE(command({"delay"}));
    EXPECT_FALSE(command({"delay", "1", "2"}));
    EXPECT_FALSE(command({"jitter"}));
    EXPECT_FALSE(command({"unknown", "3"}));
    EXPECT_TRUE(command({"delayspike", "200", "50"}));
    EXPECT_TRUE(command({"packetloss", "5"}));
}

} // namespace
