/*
 * Checks platform_memory_probe_readable, which answers whether a whole address range can be read,
 * against anonymous mappings whose pages the tests protect or unmap. The fixture is parameterised
 * over both probe methods, and TearDown sets the method back to automatic so later tests start
 * from the default. The cases cover ranges that start and end inside pages, a blocked page at
 * either end and beyond the first batch, a mapping that ends early, and null, empty and wrapping
 * ranges.
 */
#include "platform/memory_probe/memory_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A mapping of several pages whose protection the test chooses page by page.
// Run once with the system's copy call and once with the pipe fallback.
class MappedPages : public ::testing::TestWithParam<PlatformMemoryProbeMethod> {
protected:
    static constexpr size_t kPages = 130; // more than one probe batch

    void SetUp() override
    {
        platform_memory_probe_set_method(GetParam());
        // Page offsets scale with the system page size, for example 4096 bytes, so page(i) always
        // lands on a page boundary.
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_base = static_cast<char *>(mmap(nullptr, kPages * m_page, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(m_base, MAP_FAILED);
    }
    void TearDown() override
    {
        platform_memory_probe_set_method(PLATFORM_MEMORY_PROBE_AUTOMATIC);
        if (m_base != MAP_FAILED)
            munmap(m_base, kPages * m_page);
    }
    char *page(size_t index) { return m_base + index * m_page; }

    size_t m_page = 0;
    // Starting at MAP_FAILED lets TearDown skip munmap if SetUp stopped before mapping.
    char *m_base = static_cast<char *>(MAP_FAILED);
};

TEST_P(MappedPages, WholeReadableMappingIsReadable)
{
    EXPECT_TRUE(platform_memory_probe_readable(m_base, kPages * m_page));
    EXPECT_TRUE(platform_memory_probe_readable(page(3) + 7, 1));
    // A range that starts and ends inside pages, spanning many of them.
    EXPECT_TRUE(platform_memory_probe_readable(page(0) + 100, (kPages - 1) * m_page));
}

TEST_P(MappedPages, ProtectedPageInsideRangeIsFound)
{
    // Page 100 lies beyond the first probe batch, so batching is exercised.
    for (size_t blocked : {size_t(0), size_t(1), size_t(100), kPages - 1}) {
        SCOPED_TRACE(blocked);
        // Each pass blocks exactly one page and restores it at the end, so the next pass again
        // sees only one blocked page.
        ASSERT_EQ(mprotect(page(blocked), m_page, PROT_NONE), 0);
        EXPECT_FALSE(platform_memory_probe_readable(m_base, kPages * m_page));
        // The last byte of the blocked page is probed, so a check that looks only at the start of
        // the page would not pass.
        EXPECT_FALSE(platform_memory_probe_readable(page(blocked) + m_page - 1, 1));
        if (blocked > 0) {
            // The page just before the blocked one must still read as readable, so the failure is
            // pinned to the blocked page alone.
            EXPECT_TRUE(platform_memory_probe_readable(page(blocked - 1), m_page));
        }
        ASSERT_EQ(mprotect(page(blocked), m_page, PROT_READ | PROT_WRITE), 0);
    }
}

TEST_P(MappedPages, RangeRunningOffTheEndOfAMappingIsNotReadable)
{
    // With the last page unmapped, page kPages-2 is readable in full, but one byte more crosses
    // into the hole.
    ASSERT_EQ(munmap(page(kPages - 1), m_page), 0);
    EXPECT_TRUE(platform_memory_probe_readable(page(kPages - 2), m_page));
    EXPECT_FALSE(platform_memory_probe_readable(page(kPages - 2), m_page + 1));
    EXPECT_FALSE(platform_memory_probe_readable(page(kPages - 1), 4));
    // Keep TearDown's munmap of the whole range valid.
    ASSERT_NE(mmap(page(kPages - 1), m_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              MAP_FAILED);
}

// The name generator gives the instances the readable suffixes Pipe and Automatic.
INSTANTIATE_TEST_SUITE_P(Methods, MappedPages,
                         ::testing::Values(PLATFORM_MEMORY_PROBE_AUTOMATIC, PLATFORM_MEMORY_PROBE_PIPE),
                         [](const ::testing::TestParamInfo<PlatformMemoryProbeMethod> &info) {
                             return info.param == PLATFORM_MEMORY_PROBE_PIPE ? "Pipe" : "Automatic";
                         });

TEST(MemoryProbe, NullZeroLengthAndWrappingRanges)
{
    for (PlatformMemoryProbeMethod method : {PLATFORM_MEMORY_PROBE_AUTOMATIC, PLATFORM_MEMORY_PROBE_PIPE}) {
        SCOPED_TRACE(method);
        platform_memory_probe_set_method(method);
        int local = 42;
        EXPECT_FALSE(platform_memory_probe_readable(nullptr, 4));
        EXPECT_FALSE(platform_memory_probe_readable(nullptr, 0));
        // A zero length counts as readable at a valid address, but a null pointer is refused even
        // with length 0.
        EXPECT_TRUE(platform_memory_probe_readable(&local, 0));
        EXPECT_TRUE(platform_memory_probe_readable(&local, sizeof local));
        // UINTPTR_MAX-3 plus 16 bytes runs past the top of the address space, so the range wraps
        // and must be refused.
        EXPECT_FALSE(platform_memory_probe_readable(reinterpret_cast<void *>(UINTPTR_MAX - 3), 16));
        EXPECT_FALSE(platform_memory_probe_readable(reinterpret_cast<void *>(16), 4));
    }
    // The method is global state, so it is set back for the tests that follow.
    platform_memory_probe_set_method(PLATFORM_MEMORY_PROBE_AUTOMATIC);
}

} // namespace
