/*
 * Exercises the display debug registry through its C calls: slot allocation up to MAX_DISPLAYS, a
 * throttle that tracks frame time, per-event rates, texture counts and the printed summary,
 * concurrent use, and the assertions that end the process on misuse. Time comes from g_now_us
 * through media_time_set_override, so rates, periods and "ago" columns are exact. The fixture
 * keeps every id it registered and unregisters them in TearDown, which needs every counted texture
 * freed first.
 */
#include "media/media_common/display_statistics/wq_display_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/media_environment/media_time.h"
#include "platform/threads/platform_thread.h"

namespace {

// Holds microseconds and starts far from zero; it is atomic because the concurrency test uses the
// registry from several threads.
std::atomic<uint64_t> g_now_us{1000000000};
uint64_t fake_now() { return g_now_us.load(); }
void advance_ms(uint64_t ms) { g_now_us += ms * 1000; }

std::string last_text()
{
    // Copies the most recently produced summary into a zeroed buffer and reads it as a C string.
    std::vector<char> text(8192);
    wq_display_debug_last_text(text.data(), static_cast<int>(text.size()));
    return text.data();
}

class DisplayDebugTest : public ::testing::Test {
protected:
    void SetUp() override { media_time_set_override(fake_now); }
    void TearDown() override
    {
        // Unregister takes the id by pointer and sets it to -1.
        for (int &id : m_ids)
            wq_display_debug_unregister(&id);
        media_time_set_override(nullptr);
    }
    int add(const char *name)
    {
        const int id = wq_display_debug_register(name);
        // Only valid ids are kept, so TearDown never unregisters -1.
        if (id >= 0)
            m_ids.push_back(id);
        return id;
    }
    std::vector<int> m_ids;
};

} // namespace

TEST_F(DisplayDebugTest, EightSlotsThenMinusOne)
{
    // Slots are handed out in order from 0, and registration alone refreshes the summary text
    // checked below.
    for (int i = 0; i < MAX_DISPLAYS; ++i)
        EXPECT_EQ(add("window"), i);
    // Called directly so the -1 is not recorded for TearDown.
    EXPECT_EQ(wq_display_debug_register("ninth"), -1);
    EXPECT_EQ(last_text().rfind("DPY: 8 display(s)\n", 0), 0u);
    // A freed slot is the first one taken again.
    int third = 2;
    // m_ids still holds 2, so TearDown later unregisters the slot that "again" takes.
    wq_display_debug_unregister(&third);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(last_text().rfind("DPY: 7 display(s)\n", 0), 0u);
    EXPECT_EQ(wq_display_debug_register("again"), 2);
    // All eight slots are in use again.
    EXPECT_EQ(wq_display_debug_register("tenth"), -1);
}

TEST_F(DisplayDebugTest, ThrottleFollowsFrameTimeSlowly)
{
    const int id = add("main");
    // Index -1 reads the default of 100.
    EXPECT_EQ(wq_display_debug_get_throttle(-1), 100);
    // Averages 5, 3 and 2 ms (render, upload, present) and nothing else:
    // 10 ms a frame allows 125 %, limited to 120; the throttle stays 100.
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_RENDER, 640, 360, 5000);
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_MAIN_UPLOAD, 640, 360, 3000);
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_PRESENT, 640, 360, 2000);
    advance_ms(2500);
    wq_display_debug_event(id, 0, 0, 0, 0);
    // Fifty reads confirm that the throttle does not climb toward the 120 limit.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(wq_display_debug_get_throttle(id), 100);

    // A 50 ms frame allows 25 %: the throttle sinks by 1/32 of the gap per
    // call and never below 10.
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_RENDER, 640, 360, 50000);
    advance_ms(2500);
    wq_display_debug_event(id, 0, 0, 0, 0);
    EXPECT_EQ(wq_display_debug_get_throttle(id), 98); // (31 * 100 + 25) / 32 = 97.66
    // The first step gives 98, not the truncated 97; each later call may only lower the value.
    int last = 98;
    // The gap to 25 shrinks by 1/32 per call and takes about 136 calls to fall from 75 to under
    // one, so 400 calls leave room to land exactly on 25.
    for (int i = 0; i < 400; ++i) {
        const int t = wq_display_debug_get_throttle(id);
        EXPECT_LE(t, last);
        last = t;
    }
    EXPECT_EQ(last, 25);
}

TEST_F(DisplayDebugTest, RatesTexturesAndSummary)
{
    const int id = add("video window");
    wq_display_debug_set_csc(id, "yuv420 -> rgb32 bt601");
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_RUNNING, 0, 0, 0);
    // Three MB and one MB are allocated and one MB is freed, leaving one texture and 3.00MB, with
    // maxima of two textures and 4.00MB, as the summary shows.
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED, 3 * 1048576, 0, 0);
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED, 1048576, 0, 0);
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_FREED, 1048576, 0, 0);
    // The last frame is stamped 2450 ms after registration and the summary prints at 3100 ms,
    // hence "650ms ago".
    for (int i = 0; i < 50; ++i) {
        wq_display_debug_event(id, WQ_DISPLAY_DEBUG_MAIN_SOURCE, 1280, 720, 0);
        wq_display_debug_event(id, WQ_DISPLAY_DEBUG_RENDER, 1280, 720, 4000);
        advance_ms(50);
    }
    // Error bits set here appear in the second error word of the next summary.
    wq_display_debug_set_error(id, 0x10);
    advance_ms(500); // 3000 ms since registering
    testing::internal::CaptureStdout();
    // A present event prints its duration at once: 12000 µs becomes "12.0ms".
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_PRESENT, 1280, 720, 12000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "present took 12.0ms\n");
    advance_ms(100);
    wq_display_debug_set_name(id, "main window"); // prints
    std::string text = last_text();
    // Every per-display line starts with this prefix.
    const std::string p = "DPY " + std::to_string(id) + ": ";
    EXPECT_NE(text.find(p + "main window\n"), std::string::npos) << text;
    EXPECT_NE(text.find(p + "1 tex (max 2) tex mem 3.00MB (max 4.00MB)\n"), std::string::npos) << text;
    // 50 frames and one present over the 3 s period that just ended.
    EXPECT_NE(text.find(p + "main source \t 16.67fps \t  0.00ms \t1280x 720 \t  650ms ago\n"), std::string::npos)
        << text;
    // Render averages its 4000 µs durations to 4.00ms.
    EXPECT_NE(text.find(p + "render \t 16.67fps \t  4.00ms \t1280x 720 \t  650ms ago\n"), std::string::npos) << text;
    // A kind that was never reported shows zero rates and -1 for its age.
    EXPECT_NE(text.find(p + "self source \t  0.00fps \t  0.00ms \t   0x   0 \t   -1ms ago\n"), std::string::npos)
        << text;
    // One present in three seconds gives 0.33fps.
    EXPECT_NE(text.find(p + "present \t  0.33fps \t 12.00ms \t1280x 720 \t  100ms ago\n"), std::string::npos) << text;
    EXPECT_NE(text.find(p + "throttle 100 err 00000000 00000010 running 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(p + "CSC yuv420 -> rgb32 bt601\n"), std::string::npos) << text;
    // Lines come in a fixed order: main upload before self source, and self upload before render.
    EXPECT_LT(text.find("main upload"), text.find("self source"));
    EXPECT_LT(text.find("self upload"), text.find("render"));
    // New errors move to the accumulated word once printed.
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_STOPPED, 0, 0, 0);
    wq_display_debug_print();
    text = last_text();
    EXPECT_NE(text.find(p + "throttle 100 err 00000010 00000000 running 0\n"), std::string::npos) << text;
    // Frees the last 3MB texture so unregistering in TearDown does not hit the num_textures
    // assertion.
    wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_FREED, 3 * 1048576, 0, 0);

    // Index -1 is ignored everywhere; names and CSC of free slots too.
    wq_display_debug_event(-1, WQ_DISPLAY_DEBUG_RENDER, 1, 1, 1);
    wq_display_debug_set_error(-1, 1);
    // Slot 7 is free here and 99 is out of range; both are ignored, unlike the fatal out-of-range
    // event in the death test.
    wq_display_debug_set_name(7, "nobody");
    wq_display_debug_set_csc(99, "nobody");
    EXPECT_EQ(last_text().find("nobody"), std::string::npos);
}

TEST_F(DisplayDebugTest, DisplayThreadsAndPrinterTogether)
{
    const int a = add("a");
    const int b = add("b");
    std::atomic<bool> stop{false};
    // Each feeder allocates and frees the same size every round, so its texture count ends at 0.
    auto feeder = [&](int id) {
        // id is copied into the thread's lambda because the feeder's parameter is gone once feeder
        // returns.
        return platform_thread_start_joinable([&, id] {
            for (int i = 0; i < 2000; ++i) {
                wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED, 4096, 0, 0);
                wq_display_debug_event(id, WQ_DISPLAY_DEBUG_RENDER, 64, 64, 100);
                wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_FREED, 4096, 0, 0);
                wq_display_debug_get_throttle(id);
            }
        });
    };
    PlatformJoinableThread *ta = feeder(a);
    PlatformJoinableThread *tb = feeder(b);
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    // Registers, renames and frees an extra slot in a loop, racing with the feeders and with the
    // 200 prints below.
    PlatformJoinableThread *namer = platform_thread_start_joinable([&] {
        int n = 0;
        while (!stop.load()) {
            const int extra = wq_display_debug_register("extra");
            wq_display_debug_set_name(extra, n++ % 2 ? "odd" : "even");
            int id = extra;
            wq_display_debug_unregister(&id);
        }
    });
    ASSERT_NE(namer, nullptr);
    for (int i = 0; i < 200; ++i)
        wq_display_debug_print();
    platform_thread_join(ta);
    platform_thread_join(tb);
    // stop is set only after both feeders finish, so the namer runs during all of their work.
    stop = true;
    platform_thread_join(namer);
    wq_display_debug_print();
    const std::string text = last_text();
    // With the namer stopped, its slot is free again, which leaves a and b.
    EXPECT_EQ(text.rfind("DPY: 2 display(s)\n", 0), 0u) << text;
    EXPECT_NE(text.find("DPY " + std::to_string(a) + ": 0 tex (max "), std::string::npos) << text;
}

TEST(DisplayDebugDeathTest, MisuseIsFatal)
{
    // The threadsafe style re-executes the test binary for each death statement instead of forking
    // the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unregistering a slot that still counts a texture must trip the assertion.
    EXPECT_DEATH(
        {
            int id = wq_display_debug_register("leaky");
            wq_display_debug_event(id, WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED, 100, 0, 0);
            wq_display_debug_unregister(&id);
        },
        "0==d->num_textures");
    // Index 8 is one past the last slot.
    EXPECT_DEATH(wq_display_debug_event(8, WQ_DISPLAY_DEBUG_RENDER, 0, 0, 0),
                 "display_id>=0 && display_id<MAX_DISPLAYS");
    // Slot 5 is unused in this test; reading its throttle dies, whereas index -1 returns the
    // default.
    EXPECT_DEATH(wq_display_debug_get_throttle(5), "d->used");
}
