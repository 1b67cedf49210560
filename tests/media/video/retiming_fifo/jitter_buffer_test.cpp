// The video jitter buffer's windows, decisions and report.
#include <gtest/gtest.h>

#include <string>

#include "media/video/retiming_fifo/jitter_buffer.h"

namespace {

// Feeds samples of one depth, 100 ms apart, until n windows were decided.
void feed_windows(video_jitter_buffer *jb, float depth, float error, bool lipsync, int windows)
{
    int target = jb->decisions + windows;
    for (int i = 0; i < 1000 && jb->decisions < target; i++)
        video_jitter_buffer_update(jb, depth, 100.0f, error, lipsync);
}

TEST(VideoJitterBuffer, WantedDelayFollowsTheLipSyncError)
{
    struct Case {
        float depth, error;
        bool lipsync;
        float min_delay, max_delay;
        float wanted;
    } cases[] = {
        {30, 40, true, 0, 1000, 70},    // the error raises the wanted delay by 40 ms
        {30, 40, false, 0, 1000, 20},   // without lip-sync information: the floor
        {30, -25, true, 0, 1000, 20},   // never below the floor
        {30, 40, true, 0, 60, 70},      // nor above the maximum
        {30, 0, false, 90, 1000, 90},   // the minimum delay when larger
    };
    for (const Case &c : cases) {
        video_jitter_buffer jb;
        video_jitter_buffer_init(&jb, nullptr);
        jb.min_delay_ms = c.min_delay;
        jb.max_delay_ms = c.max_delay;
        feed_windows(&jb, c.depth, c.error, c.lipsync, 1);
        EXPECT_FLOAT_EQ(jb.wanted_ms, c.max_delay < c.wanted ? c.max_delay : c.wanted)
            << c.depth << " " << c.error << " " << c.lipsync;
    }
}

TEST(VideoJitterBuffer, DecisionsAfterTheFirstTwoWindows)
{
    struct Case {
        float depth;
        int first_action;  // after window 1
        int later_action;  // after window 4
        int later_count;
    } cases[] = {
        {100, VIDEO_JITTER_BUFFER_RESET, VIDEO_JITTER_BUFFER_REDUCE, 2},  // far too deep
        {25, VIDEO_JITTER_BUFFER_NONE, VIDEO_JITTER_BUFFER_NONE, 0},      // within 12 ms of the 20 ms floor
        {-5, VIDEO_JITTER_BUFFER_RESET, VIDEO_JITTER_BUFFER_INCREASE, 2}, // late pictures
    };
    for (const Case &c : cases) {
        video_jitter_buffer jb;
        video_jitter_buffer_init(&jb, nullptr);
        feed_windows(&jb, c.depth, 0, false, 1);
        EXPECT_EQ(jb.action, c.first_action) << c.depth;
        jb.action = VIDEO_JITTER_BUFFER_NONE;
        feed_windows(&jb, c.depth, 0, false, 3);
        EXPECT_EQ(jb.action, c.later_action) << c.depth;
        EXPECT_EQ(jb.consecutive, c.later_count) << c.depth;
    }
}

TEST(VideoJitterBuffer, BadWindowsAreCounted)
{
    video_jitter_buffer jb;
    video_jitter_buffer_init(&jb, nullptr);
    feed_windows(&jb, -500, 0, false, 2);
    EXPECT_EQ(jb.bad_windows, 2);
}

TEST(VideoJitterBuffer, WindowLengthShortensWithLipSyncError)
{
    struct Case {
        float error;
        int samples; // 100 ms apart, to close the first window
    } cases[] = {{0, 4}, {60, 3}};
    for (const Case &c : cases) {
        video_jitter_buffer jb;
        video_jitter_buffer_init(&jb, nullptr);
        int n = 0;
        while (jb.decisions == 0 && n < 100) {
            video_jitter_buffer_update(&jb, 30, 100, c.error, true);
            n++;
        }
        EXPECT_EQ(n, c.samples) << c.error;
    }
}

TEST(VideoJitterBuffer, ReportLeavesOutTheRangeWhileDepthIsModerate)
{
    struct Case {
        float depth;
        const char *text;
    } cases[] = {
        {50, "AvgDelay 50\n"},
        {150, "AvgDelay 150\nMinDelay 150\nMaxDelay 150\n"},
        {10, "AvgDelay 10\nMinDelay 10\nMaxDelay 10\nUnderruns 4\n"},
    };
    for (const Case &c : cases) {
        video_jitter_buffer jb;
        video_jitter_buffer_init(&jb, nullptr);
        feed_windows(&jb, c.depth, 0, false, 1);
        char text[256];
        int n = video_jitter_buffer_report(&jb, text, sizeof text);
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), c.text);
        EXPECT_EQ(jb.underruns, 0);
    }
}

} // namespace
