/*
 * Tests the random module on the basis the tests demonstrate: each draw is std::rand() plus an
 * internal counter that rises by one per draw, so reseeding the C generator makes the draws
 * predictable. The 16-, 32- and 64-bit values are built from the low bytes of consecutive draws,
 * the first draw in the highest byte. Other tests check that bytes cover all 256 values, that
 * secure bytes differ between calls, and that a draw before wq_random_initialise aborts.
 */
#include "common/wq_random/wq_random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Reseeding the C generator after wq_random_initialise makes the draws
// reproducible, which lets the tests check how each draw is composed.
constexpr unsigned kSeed = 12345;

class WqRandomTest : public testing::Test {
protected:
    // The death test is not a fixture test, so it alone runs without this call.
    void SetUp() override { wq_random_initialise(); }

    // The counter value the next draw adds, learnt from one draw.
    uint32_t next_counter()
    {
        std::srand(kSeed);
        uint32_t drawn = wq_random_int();
        std::srand(kSeed);
        // The draw added counter c to the same rand value, so drawn minus rand is c, and c + 1 is
        // what the next draw adds; this call itself uses up one counter step.
        return drawn - static_cast<uint32_t>(std::rand()) + 1;
    }
};

TEST_F(WqRandomTest, CounterSeparatesRepeatedGeneratorValues)
{
    std::srand(kSeed);
    uint32_t first = wq_random_int();
    std::srand(kSeed);
    uint32_t second = wq_random_int();
    // Same rand value, counter one higher, so the draws differ by exactly one.
    EXPECT_EQ(second, first + 1);
}

TEST_F(WqRandomTest, WiderValuesAreComposedFromDrawsInOrder)
{
    uint32_t counter = next_counter();
    std::srand(kSeed);
    uint16_t value16 = wq_random_16();
    std::srand(kSeed);
    uint32_t r1 = static_cast<uint32_t>(std::rand()) + counter;
    uint32_t r2 = static_cast<uint32_t>(std::rand()) + counter + 1;
    // Only the low byte of each draw is kept; the first draw fills the high byte.
    EXPECT_EQ(value16, ((r1 & 0xff) << 8) | (r2 & 0xff));

    // The 16-bit value used two counter steps, so the 32-bit value starts two higher.
    counter += 2;
    std::srand(kSeed);
    uint32_t value32 = wq_random_32();
    std::srand(kSeed);
    uint32_t b[4];
    for (uint32_t i = 0; i < 4; ++i)
        b[i] = (static_cast<uint32_t>(std::rand()) + counter + i) & 0xff;
    EXPECT_EQ(value32, (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);

    counter += 4;
    std::srand(kSeed);
    uint64_t value64 = wq_random_64();
    std::srand(kSeed);
    uint64_t want = 0;
    for (uint32_t i = 0; i < 8; ++i)
        want = (want << 8) | ((static_cast<uint32_t>(std::rand()) + counter + i) & 0xff);
    EXPECT_EQ(value64, want);
}

TEST_F(WqRandomTest, BytesCoverTheWholeRange)
{
    std::vector<uint8_t> bytes(16384);
    wq_random_bytes(bytes.data(), bytes.size());
    std::set<uint8_t> seen(bytes.begin(), bytes.end());
    // 16384 bytes are 64 per value on average, enough for every value to appear.
    EXPECT_EQ(seen.size(), 256u);

    bool high_half = false;
    for (int i = 0; i < 64 && !high_half; ++i)
        high_half = (wq_random_64() >> 32) != 0;
    EXPECT_TRUE(high_half);
    // A null buffer with zero length must return without touching memory.
    wq_random_bytes(nullptr, 0);
}

TEST(WqRandomSecureTest, FillsTheBuffer)
{
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    ASSERT_TRUE(wq_random_secure_bytes(a, sizeof a));
    ASSERT_TRUE(wq_random_secure_bytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(WqRandomDeathTest, DrawBeforeInitialiseFails)
{
    // A fresh process, so that no other test has initialised the module.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style reruns the binary in the child, so the module starts uninitialised
    // there; the message must match "initialised".
    EXPECT_DEATH(wq_random_int(), "initialised");
    EXPECT_DEATH(wq_random_16(), "initialised");
    EXPECT_DEATH(wq_random_64(), "initialised");
}

} // namespace
