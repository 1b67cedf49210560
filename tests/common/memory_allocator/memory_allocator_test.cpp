/*
 * Tests two allocator providers: a basic one that hands out blocks at a fixed alignment and keeps
 * counts, and an advanced one that frames each block with a header and a trailer guard word and
 * checks them on free. The fixture builds the advanced provider on the basic one, so the advanced
 * provider object and its blocks appear in the basic provider's statistics. The tests cover
 * statistics, snapshots, the stdout dump format and the registry of live providers. Death tests
 * cover a double free, an overrun and a foreign pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "common/memory_allocator/provider_advanced.h"
#include "common/memory_allocator/provider_basic.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under AddressSanitizer, which is detected through GCC's macro or Clang's __has_feature; the
// double-free death test then expects the sanitizer's report instead of the allocator's.
#define HALYARD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYARD_TEST_ASAN 1
#endif
#endif
#ifndef HALYARD_TEST_ASAN
#define HALYARD_TEST_ASAN 0
#endif

namespace {

constexpr uint32_t kAlignment = 16;

// memcpy reads a guard word at any byte offset, such as a trailer after a 13-byte payload, without
// an unaligned access.
uint32_t wordAt(const void *at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

class AllocatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        basic = MemoryAllocatorProviderBasic::create(kAlignment);
        ASSERT_NE(basic, nullptr);
        advanced = MemoryAllocatorProviderAdvanced::create(basic, "test");
        ASSERT_NE(advanced, nullptr);
    }
    void TearDown() override
    {
        // Destroyed in reverse order of creation, because the advanced provider draws its memory
        // from the basic one.
        MemoryAllocatorProviderAdvanced::destroy(advanced);
        MemoryAllocatorProviderBasic::destroy(basic);
    }

    MemoryAllocatorProviderBasic *basic = nullptr;
    MemoryAllocatorProviderAdvanced *advanced = nullptr;
};

TEST(MemoryAllocatorBasicTest, BlocksHaveTheProvidersAlignment)
{
    // Each accepted alignment is a power of two, and the provider object itself sits on that
    // boundary. A zero-size request still returns a non-null, aligned block.
    for (uint32_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
        SCOPED_TRACE(alignment);
        MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(alignment);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->getAlignment(), alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(provider) % alignment, 0u);
        for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(5000)}) {
            void *block = provider->allocate(size, "block");
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
            provider->free(block);
        }
        MemoryAllocatorProviderBasic::destroy(provider);
    }
    EXPECT_EQ(MemoryAllocatorProviderBasic::create(0), nullptr);
    EXPECT_EQ(MemoryAllocatorProviderBasic::create(24), nullptr);
}

TEST(MemoryAllocatorBasicTest, CountsAllocationsAndReleasesButNotReleasedBytes)
{
    MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(kAlignment);
    void *a = provider->allocate(10, "a");
    void *b = provider->allocate(20, "b");
    void *c = provider->allocateStatic(7, "c");
    provider->free(a);
    provider->free(nullptr); // ignored
    // From blocks of 10 and 20 bytes, allocations read 2 and 30 bytes, and the static 7-byte block
    // is counted apart. Releases are counted but released bytes are not, so releases.valid is
    // false, and freeing nullptr adds no release.
    MemoryAllocatorStatistics current, snapshot;
    ASSERT_TRUE(provider->getStatistics(&current, &snapshot));
    EXPECT_EQ(current.allocations.count, 2u);
    EXPECT_EQ(current.allocations.bytes, 30u);
    EXPECT_TRUE(current.allocations.valid);
    EXPECT_EQ(current.staticAllocations.count, 1u);
    EXPECT_EQ(current.staticAllocations.bytes, 7u);
    EXPECT_TRUE(current.staticAllocations.valid);
    EXPECT_EQ(current.releases.count, 1u);
    EXPECT_FALSE(current.releases.valid);
    // The snapshot stays zero until snapshot() copies the current counts. getStatistics accepts
    // nullptr for a part that is not wanted.
    EXPECT_EQ(snapshot.allocations.count, 0u);
    provider->snapshot();
    ASSERT_TRUE(provider->getStatistics(nullptr, &snapshot));
    EXPECT_EQ(snapshot.allocations.count, 2u);
    EXPECT_STREQ(provider->getName(), "basic");

    testing::internal::CaptureStdout();
    provider->dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Basic memory allocator:\n"
                                                      "  num allocations / releases = 2 / 1\n");
    provider->free(b);
    provider->free(c); // static memory is the caller's to keep; freed here only to keep the test leak-free
    MemoryAllocatorProviderBasic::destroy(provider);
}

TEST_F(AllocatorTest, ZeroSizeBlockHasTheTrailerRightAfterTheHeader)
{
    // The header fills the 16 bytes before the payload: the signature is at -16 and the 32-bit
    // size at -12. The trailer signature follows the last payload byte, so for size 0 it starts at
    // the payload address.
    unsigned char *payload = static_cast<unsigned char *>(advanced->allocate(0, "empty"));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % kAlignment, 0u);
    EXPECT_EQ(wordAt(payload - 16), MemoryAllocatorProviderAdvanced::HEADER_SIGNATURE);
    EXPECT_EQ(wordAt(payload - 12), 0u); // size
    EXPECT_EQ(wordAt(payload), MemoryAllocatorProviderAdvanced::TRAILER_SIGNATURE);
    MemoryAllocatorStatistics basicStats;
    basic->getStatistics(&basicStats, nullptr);
    // The provider object itself, then the 20-byte block.
    EXPECT_EQ(basicStats.allocations.count, 2u);
    // The basic provider is asked for 16 header bytes + 0 payload + 4 trailer bytes = 20.
    EXPECT_EQ(basicStats.allocations.bytes, sizeof(MemoryAllocatorProviderAdvanced) + 20);
    advanced->free(payload);
}

TEST_F(AllocatorTest, GuardWordsFrameThePayload)
{
    constexpr size_t kSize = 13; // odd: the trailer is not aligned
    unsigned char *payload = static_cast<unsigned char *>(advanced->allocate(kSize, "odd"));
    ASSERT_NE(payload, nullptr);
    // The payload is filled completely, yet both signatures stay intact, which shows the guards
    // lie outside it. The trailer starts at payload + 13, off any 4-byte boundary.
    std::memset(payload, 0xAB, kSize);
    EXPECT_EQ(wordAt(payload - 16), 0x12436578u);
    EXPECT_EQ(wordAt(payload - 12), kSize);
    EXPECT_EQ(wordAt(payload + kSize), 0x1a2b3c4du);
    advanced->free(payload);
}

TEST_F(AllocatorTest, DumpShowsCountsAndBytes)
{
    void *a = advanced->allocate(10, "a");
    void *b = advanced->allocate(20, "b");
    void *c = advanced->allocate(30, "c");
    void *s = advanced->allocateStatic(5, "s");
    // The static block is counted on its own dump line. The dump shows 10 + 20 + 30 = 60 bytes
    // allocated and only b's 20 released. Unlike the basic provider, this one tracks released
    // bytes.
    ASSERT_TRUE(a && b && c && s);
    advanced->free(b);
    testing::internal::CaptureStdout();
    advanced->dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\"test\" memory allocator:\n"
              "  num allocations / releases = 3 / 1\n"
              "  num bytes allocated / released = 60 / 20\n"
              "  num static allocations / static bytes allocated = 1 / 5\n");
    MemoryAllocatorStatistics current;
    ASSERT_TRUE(advanced->getStatistics(&current, nullptr));
    EXPECT_TRUE(current.releases.valid);
    EXPECT_EQ(current.releases.bytes, 20u);
    EXPECT_EQ(advanced->getAlignment(), kAlignment);
    EXPECT_STREQ(advanced->getName(), "test");
    advanced->free(a);
    advanced->free(c);
    basic->free(s); // static memory comes straight from the Basic provider
}

TEST_F(AllocatorTest, SizeWithoutRoomForTheGuardsIsRefused)
{
    // SIZE_MAX - 5 plus the 20 guard bytes wraps past size_t, and UINT32_MAX is refused too. Both
    // calls return nullptr and count no allocation.
    EXPECT_EQ(advanced->allocate(SIZE_MAX - 5, "huge"), nullptr);
    EXPECT_EQ(advanced->allocate(size_t(UINT32_MAX), "huge"), nullptr);
    MemoryAllocatorStatistics current;
    advanced->getStatistics(&current, nullptr);
    EXPECT_EQ(current.allocations.count, 0u);
}

TEST_F(AllocatorTest, RegistryEnumeratesLiveProvidersOnly)
{
    MemoryAllocatorProviderAdvanced *other = MemoryAllocatorProviderAdvanced::create(basic, "other");
    void *block = other->allocate(8, "x");
    // At this snapshot "other" holds its one block and the fixture's "test" provider holds none.
    // The basic provider is registered too.
    MemoryAllocatorProvider::snapshotAll();
    std::map<std::string, uint64_t> snapshots;
    // The lambdas capture nothing, so they reach the map through the user pointer.
    MemoryAllocatorProvider::enumerateStatistics(
        [](void *user, const char *name, const MemoryAllocatorStatistics *, const MemoryAllocatorStatistics *snap) {
            (*static_cast<std::map<std::string, uint64_t> *>(user))[name] = snap->allocations.count;
        },
        &snapshots);
    EXPECT_EQ(snapshots["other"], 1u);
    EXPECT_EQ(snapshots["test"], 0u);
    EXPECT_EQ(snapshots.count("basic"), 1u);
    testing::internal::CaptureStdout();
    MemoryAllocatorProvider::dumpAll();
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("\"other\" memory allocator:\n  num allocations / releases = 1 / 0\n"), std::string::npos);
    other->free(block);
    MemoryAllocatorProviderAdvanced::destroy(other);
    snapshots.clear();
    MemoryAllocatorProvider::enumerateStatistics(
        [](void *user, const char *name, const MemoryAllocatorStatistics *, const MemoryAllocatorStatistics *) {
            (*static_cast<std::map<std::string, uint64_t> *>(user))[name] = 0;
        },
        &snapshots);
    EXPECT_EQ(snapshots.count("other"), 0u);
    EXPECT_EQ(snapshots.count("test"), 1u);
}

using AllocatorDeathTest = AllocatorTest;

TEST_F(AllocatorDeathTest, SecondFreeFailsTheHeaderCheck)
{
    // In the threadsafe style the statement runs in a newly started child that repeats SetUp. The
    // parent's block is therefore untouched and is freed normally afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *block = advanced->allocate(32, "twice");
#if HALYARD_TEST_ASAN
    // The sanitizer sees the read of the released header first.
    const char *expected = "heap-use-after-free";
#else
    const char *expected = "invalid header signature \\(\"test\" allocator\\)(.|\n)*"
                           "header->signature == HEADER_SIGNATURE";
#endif
    EXPECT_DEATH(
        {
            advanced->free(block);
            advanced->free(block);
        },
        expected);
    advanced->free(block);
}

TEST_F(AllocatorDeathTest, OneByteOverrunFailsTheTrailerCheck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr size_t kSize = 24;
    unsigned char *block = static_cast<unsigned char *>(advanced->allocate(kSize, "overrun"));
    EXPECT_DEATH(
        {
            block[kSize] = 0;
            advanced->free(block);
        },
        "invalid trailer signature(.|\n)*trailer->signature == TRAILER_SIGNATURE");
    advanced->free(block); // the parent's copy was not overrun
}

TEST_F(AllocatorDeathTest, ForeignPointerFailsTheHeaderCheck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *plain = basic->allocate(64, "plain");
    // Zeroing the block leaves zero, not the header signature, in the 16 bytes that free reads
    // before plain + 16.
    std::memset(plain, 0, 64);
    EXPECT_DEATH(advanced->free(static_cast<unsigned char *>(plain) + 16), "header->signature == HEADER_SIGNATURE");
    basic->free(plain);
}

} // namespace
