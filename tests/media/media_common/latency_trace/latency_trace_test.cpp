/*
 * Tests the latency tracer: reference-counted lists of timestamped events that can be sampled at
 * most once a second. A trace serialises to a count byte followed by 16 bytes per event and is
 * rebuilt from such a record with a receive event appended. While tracing is disabled, the calls
 * shown return null or zero and take null. Releasing the last reference prints the trace to
 * stdout, so the tests capture stdout around final releases, either to check the text or to keep
 * it out of the test log.
 */
#include "media/media_common/latency_trace/latency_trace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_time.h"

namespace {

// Fake clock in microseconds, the source of every event time in these tests.
uint64_t g_nowUs = 5000000;
uint64_t fakeNow() { return g_nowUs; }

class LatencyTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_time_set_override(fakeNow);
        // Tracing is switched on for each test and switched off again in TearDown, so the global
        // setting does not carry over.
        latency_trace_set_enabled(true);
    }
    void TearDown() override
    {
        latency_trace_set_enabled(false);
        media_time_set_override(nullptr);
    }
};

TEST_F(LatencyTraceTest, OffMeansNullAndNothing)
{
    latency_trace_set_enabled(false);
    EXPECT_EQ(latency_trace_create(), nullptr);
    EXPECT_EQ(latency_trace_sample(), nullptr);
    const uint8_t record[1] = {0};
    EXPECT_EQ(latency_trace_from_serialised(record, sizeof record), nullptr);
    latency_trace_add(nullptr, LATENCY_TRACE_TEST, 1);
    latency_trace_release(nullptr);
    uint8_t out[16];
    EXPECT_EQ(latency_trace_serialise(nullptr, out, sizeof out), 0u);
}

TEST_F(LatencyTraceTest, SamplesAtMostOncePerSecond)
{
    latency_trace *first = latency_trace_sample();
    ASSERT_NE(first, nullptr);
    // A sampled trace starts with one event already in it.
    EXPECT_EQ(latency_trace_count(first), 1);
    g_nowUs += 500000;
    EXPECT_EQ(latency_trace_sample(), nullptr);
    g_nowUs += 500000; // 1 000 000 µs after the first: more than 999 999
    latency_trace *second = latency_trace_sample();
    EXPECT_NE(second, nullptr);
    testing::internal::CaptureStdout();
    // Final releases print the trace, so the output is captured and thrown away.
    latency_trace_release(first);
    latency_trace_release(second);
    testing::internal::GetCapturedStdout();
}

TEST_F(LatencyTraceTest, SerialisesAndRebuildsWithAReceiveEvent)
{
    latency_trace *t = latency_trace_create();
    // 99 has no name and prints as "unknown".
    const int kinds[5] = {LATENCY_TRACE_CREATE, LATENCY_TRACE_CAMERA_OUTPUT, LATENCY_TRACE_H264_ENC_START,
                          LATENCY_TRACE_H264_ENC_OUTPUT_SLICE, 99};
    for (int i = 0; i < 5; i++) {
        latency_trace_add(t, kinds[i], 0x100u + static_cast<uint32_t>(i));
        g_nowUs += 1000;
    }
    uint8_t record[LATENCY_TRACE_MAX_SERIALISED_BYTES];
    // Five events need 1 + 5 * 16 = 81 bytes, so a buffer of 80 is refused with 0 and nothing is
    // written.
    EXPECT_EQ(latency_trace_serialise(t, record, 80), 0u); // too small
    ASSERT_EQ(latency_trace_serialise(t, record, sizeof record), 81u);
    EXPECT_EQ(record[0], 5);
    latency_trace *copy = latency_trace_from_serialised(record, 81);
    ASSERT_NE(copy, nullptr);
    // The rebuilt trace holds the five serialised events plus the rtp receive event added when it
    // was rebuilt.
    EXPECT_EQ(latency_trace_count(copy), 6);
    latency_trace_add_ref(copy);
    latency_trace_release(copy); // still held
    testing::internal::CaptureStdout();
    // Drops the last reference, which prints the trace, and sets the pointer to null.
    latency_trace_release_ptr(&copy);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(printed.rfind("latency tracer with 6 entries\n", 0), 0u) << printed;
    // Each line shows the index, the event name, the time since entry 0 and the time since the
    // previous entry, then the data word in hex. Entry 0 shows its own time, 5 000 000 µs, as the
    // gap, and entry 4 was added at 5 004 000.
    EXPECT_NE(printed.find(" 0)                           create 0000000000 0005000000 [00000100]\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(" 4)                          unknown 0000004000 0000001000 [00000104]\n"),
              std::string::npos);
    // The receive event is stamped when the trace is rebuilt, at 5 005 000, 1 ms after entry 4,
    // and its data word is 0.
    EXPECT_NE(printed.find(" 5)                      rtp receive 0000005000 0000001000 [00000000]\n"),
              std::string::npos);
    testing::internal::CaptureStdout();
    latency_trace_release(t);
    testing::internal::GetCapturedStdout();
}

TEST_F(LatencyTraceTest, NetworkRecordsNeedACountBelow128AndTheirBytes)
{
    // Room for 128 events, so only the count byte and the stated length decide whether a record is
    // accepted.
    std::vector<uint8_t> record(1 + 16 * 128, 0);
    struct Case {
        int count;
        size_t length;
        bool accepted;
    } cases[] = {
        {0, 1, true},  {5, 81, true},   {5, 80, false},  {127, 1 + 16 * 127, true},
        {128, 1 + 16 * 128, false}, {255, record.size(), false}, {1, 0, false},
    };
    // A record is accepted only when its count is below 128 and the length covers 1 + 16 * count
    // bytes; a count of 128 is refused even with every byte present.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        record[0] = static_cast<uint8_t>(c.count);
        latency_trace *t = latency_trace_from_serialised(record.data(), c.length);
        EXPECT_EQ(t != nullptr, c.accepted);
        if (t != nullptr) {
            // Each accepted record gains the receive event, so even a count of 0 gives one entry.
            EXPECT_EQ(latency_trace_count(t), c.count + 1);
            testing::internal::CaptureStdout();
            latency_trace_release(t);
            testing::internal::GetCapturedStdout();
        }
    }
}

TEST_F(LatencyTraceTest, AHundredAndTwentyNinthLocalEventEndsTheProcess)
{
    // The threadsafe style re-runs the test binary for the child process instead of forking the
    // current process state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A locally built trace takes 128 events, and the 129th add trips an assertion whose text
    // contains n<MAX_ENTRIES.
    EXPECT_DEATH(
        {
            latency_trace *t = latency_trace_create();
            for (int i = 0; i < 129; i++)
                latency_trace_add(t, LATENCY_TRACE_TEST, 0);
        },
        "n<MAX_ENTRIES");
}

} // namespace
