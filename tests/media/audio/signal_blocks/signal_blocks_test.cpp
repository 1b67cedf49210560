// The high-pass filter and the echo-delay test: coefficients and DC removal,
// the test's silence and tones on the playout side, and the delay it finds
// on a synthetic echo path (playout, a delay line, the lowest band).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/memory_allocator/provider_basic.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/audio/signal_blocks/high_pass_filter.h"
#include "media/media_common/block_allocator/media_block_allocator.h"

namespace {

constexpr int PLAYOUT_FRAME = 320; // 10 ms at 32 kHz
constexpr int BAND_FRAME = 160;    // 10 ms at 16 kHz

TEST(HighPassFilterTest, RemovesADcOffsetAndKeepsATone)
{
    webrtc_high_pass_filter filter;
    webrtc_high_pass_filter_init(&filter, 16000);
    std::vector<int16_t> dc(16000, 1000);
    webrtc_high_pass_filter_process(&filter, dc.data(), static_cast<int>(dc.size()));
    EXPECT_GT(std::abs(dc[0]), 500); // the step passes first
    EXPECT_LE(std::abs(dc.back()), 2); // and decays towards 0

    // A 1 kHz tone passes with its level.
    webrtc_high_pass_filter_init(&filter, 8000);
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    webrtc_high_pass_filter_process(&filter, tone.data(), static_cast<int>(tone.size()));
    int peak = 0;
    for (size_t i = 4000; i < tone.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(tone[i])));
    EXPECT_NEAR(10000, peak, 600);
}

TEST(HighPassFilterTest, FullScaleInputStaysInRange)
{
    webrtc_high_pass_filter filter;
    webrtc_high_pass_filter_init(&filter, 16000);
    std::vector<int16_t> square(4000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 40) % 2 ? 32767 : -32768;
    // Runs clean under UBSan; the output is limited, never wrapped: a full
    // step up gives a large positive sample, a step down a large negative.
    webrtc_high_pass_filter_process(&filter, square.data(), static_cast<int>(square.size()));
    EXPECT_GT(square[2040], 16000);
    EXPECT_LT(square[2080], -16000);
}

class EchoDelayEstimatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        ASSERT_NE(nullptr, m_provider);
        m_allocator = media_block_allocator_create(m_provider, "echo delay", 1);
        estimator = echo_delay_estimator_create(m_allocator);
        ASSERT_NE(nullptr, estimator);
    }
    void TearDown() override
    {
        echo_delay_estimator_destroy(estimator);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }

    // One test over an echo path that delays the far end by delaySamples
    // (at the playout rate), attenuates it and adds the band's decimation.
    void runTest(uint32_t delaySamples)
    {
        echo_delay_estimator_start(estimator);
        std::deque<int16_t> line(delaySamples, 0);
        for (uint32_t call = 0; call < ECHO_DELAY_TEST_CALLS + 20; ++call) {
            std::vector<int16_t> playout(PLAYOUT_FRAME, 1234);
            echo_delay_estimator_inject(estimator, playout.data(), PLAYOUT_FRAME, 1);
            std::vector<int16_t> band(BAND_FRAME);
            for (int i = 0; i < PLAYOUT_FRAME; ++i) {
                line.push_back(static_cast<int16_t>(playout[i] / 4));
                const int16_t heard = line.front();
                line.pop_front();
                if (i % 2 == 0)
                    band[i / 2] = heard;
            }
            echo_delay_estimator_detect(estimator, band.data(), BAND_FRAME);
        }
    }

    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
    echo_delay_estimator *estimator = nullptr;
};

TEST_F(EchoDelayEstimatorTest, ATestSilencesTheFarEndForExactly120FramesWithNonOverlappingTones)
{
    std::vector<int16_t> frame(PLAYOUT_FRAME, 777);
    echo_delay_estimator_inject(estimator, frame.data(), PLAYOUT_FRAME, 1);
    EXPECT_EQ(777, frame[5]); // idle: untouched

    echo_delay_estimator_start(estimator);
    std::vector<int> toneFrames;
    for (uint32_t call = 0; call < ECHO_DELAY_TEST_CALLS; ++call) {
        std::vector<int16_t> stereo(2 * PLAYOUT_FRAME, 777);
        echo_delay_estimator_inject(estimator, stereo.data(), PLAYOUT_FRAME, 2);
        bool left = false, right = false, other = false;
        for (int i = 0; i < PLAYOUT_FRAME; ++i) {
            left = left || stereo[2 * i] != 0;
            right = right || stereo[2 * i + 1] != 0;
            other = other || stereo[2 * i] == 777 || stereo[2 * i + 1] == 777;
        }
        EXPECT_FALSE(other) << call;
        EXPECT_FALSE(left && right) << call; // one tone at a time, on its channel
        if (left || right)
            toneFrames.push_back(static_cast<int>(call));
    }
    // Five tones of four frames each (1280 samples at 32 kHz).
    const std::vector<int> expected = {10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 23, 30, 31, 32, 33, 50, 51, 52, 53};
    EXPECT_EQ(expected, toneFrames);
    // Then normal audio again.
    std::vector<int16_t> after(PLAYOUT_FRAME, 777);
    echo_delay_estimator_inject(estimator, after.data(), PLAYOUT_FRAME, 1);
    EXPECT_EQ(777, after[100]);
    EXPECT_EQ(-1, estimator->state);
}

TEST_F(EchoDelayEstimatorTest, TheDelayOfAnEchoPathIsFoundWithinAFrame)
{
    // The delays differ by what the path adds; the estimator's own
    // offset (two frames) is the same for all.
    const uint32_t delays_ms[] = {30, 80, 150};
    float found[3];
    for (int i = 0; i < 3; ++i) {
        runTest(delays_ms[i] * ECHO_DELAY_PLAYOUT_RATE / 1000);
        found[i] = estimator->delay_ms;
    }
    EXPECT_NEAR(50.0f, found[1] - found[0], 10.0f) << found[0] << " " << found[1];
    EXPECT_NEAR(120.0f, found[2] - found[0], 10.0f) << found[0] << " " << found[2];
    EXPECT_NEAR(static_cast<float>(delays_ms[0]), found[0] + 20.0f, 10.0f) << found[0];

    char text[128];
    const int length = echo_delay_estimator_report(estimator, text, sizeof text);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), length);
    EXPECT_EQ(0u, std::string(text).find("DE: tests 3 delay "));
    EXPECT_NE(std::string::npos, std::string(text).find("DE: min "));
    // A report that does not fit is cut and terminated.
    char small[10];
    EXPECT_EQ(9, echo_delay_estimator_report(estimator, small, sizeof small));
    EXPECT_EQ(9u, std::strlen(small));
}

TEST_F(EchoDelayEstimatorTest, AToneNeverAboveTheThresholdYieldsItsLoudestFrame)
{
    // A silent microphone: every magnitude is 0, nothing is above the
    // threshold, and the delay comes from the first (loudest) frame.
    echo_delay_estimator_start(estimator);
    std::vector<int16_t> silence(BAND_FRAME, 0);
    for (uint32_t call = 0; call < ECHO_DELAY_TEST_CALLS; ++call) {
        std::vector<int16_t> playout(PLAYOUT_FRAME, 0);
        echo_delay_estimator_inject(estimator, playout.data(), PLAYOUT_FRAME, 1);
        echo_delay_estimator_detect(estimator, silence.data(), BAND_FRAME);
    }
    EXPECT_EQ(1u, estimator->tests);
    for (const echo_delay_tone &tone : estimator->tones)
        EXPECT_EQ(0u, tone.max_bits & 1);
    char text[128];
    echo_delay_estimator_report(estimator, text, sizeof text);
    EXPECT_EQ(0u, std::string(text).find("DE: tests 1 delay "));
}

} // namespace
