/*
 * Exercises the process-wide media environment and the helpers around it: the global environment
 * built on first use with its allocator provider, default block allocator and running clock; named
 * allocation through wq_malloc, wq_calloc and wq_free; the allocator report; the data folder and
 * app name settings; the time getters with an override; and whole-file loading. The tests share
 * process state. The audioframe allocator installed in the first test stays installed, and the
 * data folder and app name set later stay set for any test that follows. Death tests use the
 * threadsafe style, so gtest re-runs the binary for them instead of forking a threaded process.
 */
#include "media/media_common/media_environment/media_environment.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_time.h"
#include "media/media_common/media_environment/wq_media_util.h"

namespace {

TEST(MediaEnvironment, IsBuiltOnFirstUseWithItsParts)
{
    media_environment *env = nullptr;
    media_environment_get(&env);
    ASSERT_NE(env, nullptr);
    // Both accessors must reach one instance, so the pointer filled in by media_environment_get
    // has to equal the global one.
    EXPECT_EQ(env, media_environment_get_global());
    EXPECT_NE(media_environment_get_allocator_provider(), nullptr);
    EXPECT_STREQ(media_block_allocator_get_name(media_environment_get_default_block_allocator()),
                 "get_default_block_allocator");
    media_clock *clock = media_environment_get_default_clock();
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(media_clock_is_manual(clock));
    // The default clock here is not manual, so it runs on real time and reads at least one second
    // in microseconds.
    EXPECT_GE(media_clock_get_us(clock), 1000000u);
    // Not built here: installed once by their own modules.
    EXPECT_EQ(media_environment_get_rtp_context(), nullptr);
    // The environment keeps its own cpu_info whose flags must match what wq_cpu_info_get(nullptr)
    // reports.
    EXPECT_EQ(env->cpu_info.flags, wq_cpu_info_get(nullptr)->flags);
    EXPECT_GE(env->cpu_info.cores, 1);
    int first = 1, second = 2;
    // The first install wins. A second install leaves &first in place and returns it, and the
    // getter agrees.
    EXPECT_EQ(media_environment_install_audioframe_allocator(&first), &first);
    EXPECT_EQ(media_environment_install_audioframe_allocator(&second), &first);
    EXPECT_EQ(media_environment_get_audioframe_allocator(), &first);
}

TEST(MediaEnvironment, NamedAllocationGoesThroughTheProvider)
{
    // Each of the 100 bytes is checked, so the call must hand back zeroed memory.
    uint8_t *p = static_cast<uint8_t *>(wq_calloc(100, "test block"));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    wq_free(p);
    // Freeing null is part of the contract the test relies on: it must return without effect.
    wq_free(nullptr);
    void *q = wq_malloc(10, "test block");
    EXPECT_NE(q, nullptr);
    wq_free(q);
}

TEST(MediaEnvironment, PrintsProviderAndRegisteredAllocators)
{
    media_environment *env = media_environment_get_global();
    media_block_allocator *a =
        media_block_allocator_create(media_environment_get_allocator_provider(), "printed allocator", 4);
    // Registering with a null environment still puts the allocator in the report of the global
    // environment printed below.
    media_environment_register_block_allocator(nullptr, a);
    void *block = media_block_alloc(a, 100);
    char text[4096];
    // The returned length is the number of characters stored, excluding the terminator, so it must
    // equal strlen.
    const size_t length = media_environment_print_allocators(env, text, sizeof text);
    EXPECT_EQ(length, strlen(text));
    const std::string s(text);
    // The report starts with the "MA DYN " line, and an "MA STA " line follows later.
    EXPECT_EQ(s.rfind("MA DYN ", 0), 0u) << s;
    EXPECT_NE(s.find("\nMA STA "), std::string::npos);
    // One superblock of 4 blocks of 128 bytes: 4 * 192 + 192 bytes, 100 in use.
    EXPECT_NE(s.find("[printed allocator] SB C=960 M=960 A=1 TA=1 IN C=100 A=1 TA=1 E=10\n"), std::string::npos)
        << s;
    media_environment_periodic(env);
    // A null environment is accepted by the periodic call.
    media_environment_periodic(nullptr);
    media_block_free(a, block);
    // Clipped to a small buffer and still terminated.
    char small[8];
    // An 8-byte buffer holds 7 characters plus the terminator, and the return is those 7 stored
    // characters, not the full report length.
    EXPECT_EQ(media_environment_print_allocators(env, small, sizeof small), 7u);
}

TEST(MediaEnvironmentDeathTest, ThirtyThirdRegisteredAllocatorEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Thirty-three registrations in the freshly started child must trip the check whose message
    // names the registration limit.
    EXPECT_DEATH(
        {
            MemoryAllocatorProvider *provider = media_environment_get_allocator_provider();
            for (int i = 0; i < 33; i++)
                media_environment_register_block_allocator(nullptr,
                                                           media_block_allocator_create(provider, "many", 1));
        },
        "MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS");
}

TEST(MediaDataFolder, DefaultsUnderTheDataHomeAndJoinsSuffixes)
{
    char folder[512];
    // An empty suffix yields the folder itself, which must end in the app name followed by a
    // slash.
    wq_media_data_path(folder, sizeof folder, "");
    const char *xdg = getenv("XDG_DATA_HOME");
    const std::string expected_end = "/Zelto/";
    // The ending is checked only when a base can be found: an absolute XDG_DATA_HOME, or else
    // HOME.
    if ((xdg != nullptr && xdg[0] == '/') || getenv("HOME") != nullptr) {
        const std::string f(folder);
        ASSERT_GE(f.size(), expected_end.size());
        EXPECT_EQ(f.substr(f.size() - expected_end.size()), expected_end);
    }
    char app[128];
    wq_media_get_app_name(app, sizeof app);
    EXPECT_STREQ(app, "Zelto");

    // The folder is used verbatim, space and trailing slash included. The path is the folder
    // followed directly by the suffix, and the app name keeps its slash.
    wq_media_set_data_folder("/tmp/media folder/");
    wq_media_set_app_name("client/");
    char path[512];
    wq_media_data_path(path, sizeof path, "media_trace.txt");
    EXPECT_STREQ(path, "/tmp/media folder/media_trace.txt");
    wq_media_get_app_name(app, sizeof app);
    EXPECT_STREQ(app, "client/");
    char cut[8];
    wq_media_data_path(cut, sizeof cut, "suffix");
    // In 8 bytes only the first 7 characters of "/tmp/media folder/suffix" fit, followed by the
    // terminator.
    EXPECT_STREQ(cut, "/tmp/me");
}

uint64_t g_overrideUs = 0;
// Override source: the getters return whatever the test stores in g_overrideUs.
uint64_t overrideUs() { return g_overrideUs; }

TEST(MediaTime, OverrideDrivesAllThreeGetters)
{
    const uint64_t before = media_time_get_us();
    // The two reads happen at different moments, so the millisecond value may lead the microsecond
    // value by one.
    EXPECT_LE(media_time_get_ms(), media_time_get_us() / 1000 + 1);
    EXPECT_GE(media_time_get_us(), before);
    g_overrideUs = 123456789;
    media_time_set_override(overrideUs);
    EXPECT_EQ(media_time_get_us(), 123456789u);
    EXPECT_EQ(media_time_get_ms(), 123456u);
    // From 123456789 us: 123456789 / 1000 = 123456 ms, and 123456789 * 90 / 1000 = 11111111.01,
    // which truncates to 11111111 ticks.
    EXPECT_EQ(media_time_get_90khz(), 11111111u);
    media_time_set_override(nullptr);
    // Clearing the override returns to real time, which has not gone back past the first reading.
    EXPECT_GE(media_time_get_us(), before);
}

TEST(WqLoadFile, ReadsWholeFilesAndReportsMissingOnes)
{
    char path[] = "/tmp/media_env_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The content has an embedded NUL and sizeof counts the final NUL too, so 12 bytes are
    // written. The loader must return all 12, not stop at the first NUL.
    const char content[] = "hello\0world";
    ASSERT_EQ(write(fd, content, sizeof content), static_cast<ssize_t>(sizeof content));
    close(fd);
    // Preset to 99 so the test can see the loader overwrite it on both success and failure.
    size_t length = 99;
    uint8_t *data = wq_load_file(path, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, sizeof content);
    EXPECT_EQ(memcmp(data, content, sizeof content), 0);
    wq_free(data);
    unlink(path);
    EXPECT_EQ(wq_load_file(path, &length), nullptr);
    // For a missing file the loader returns null and sets the length to 0.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(wq_open_file(path), nullptr);
}

} // namespace
