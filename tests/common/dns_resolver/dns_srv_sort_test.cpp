/*
 * Tests the SRV ordering routines. dns_sort_srv_results_with is driven by a seeded std::mt19937
 * through seeded_random, so its random draws repeat from run to run, and ports_in_order turns the
 * pointers it writes into a list of ports. The tests check strict priority order, the first place
 * shared out in proportion to weight, equal chances for zero weights, an empty result for a zero
 * count, and the accessor variant walking a linked chain within its capacity.
 */
#include "common/dns_resolver/dns_srv_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

// The remaining fields stay zero.
DnsSrvResult record(uint16_t priority, uint16_t weight, uint16_t port)
{
    DnsSrvResult result = {};
    result.priority = priority;
    result.weight = weight;
    result.port = port;
    return result;
}

// Adapts the mt19937 passed as user data to the random callback that the sort expects.
uint32_t seeded_random(void *user) { return static_cast<uint32_t>((*static_cast<std::mt19937 *>(user))()); }

std::vector<uint16_t> ports_in_order(const std::vector<DnsSrvResult> &records, std::mt19937 *generator)
{
    std::vector<const DnsSrvResult *> ordered(records.size());
    // The sort writes one pointer into records per output slot and returns how many it wrote.
    uint32_t count = dns_sort_srv_results_with(records.data(), static_cast<uint32_t>(records.size()), ordered.data(),
                                               seeded_random, generator);
    std::vector<uint16_t> ports;
    for (uint32_t i = 0; i < count; i++)
        ports.push_back(ordered[i]->port);
    return ports;
}

TEST(DnsSrvSortTest, PriorityIsStrict)
{
    std::mt19937 generator(1);
    // Priorities 5, 10, 10, 20 and 30 give port 5, then 2 and 3 in either order, then 1, then 4,
    // whatever the weights; the 200 rounds vary the random draws.
    const std::vector<DnsSrvResult> records = {record(20, 100, 1), record(10, 0, 2), record(10, 5, 3),
                                               record(30, 1, 4), record(5, 0, 5)};
    for (int round = 0; round < 200; round++) {
        std::vector<uint16_t> ports = ports_in_order(records, &generator);
        ASSERT_EQ(ports.size(), 5u);
        EXPECT_EQ(ports[0], 5);
        EXPECT_TRUE((ports[1] == 2 && ports[2] == 3) || (ports[1] == 3 && ports[2] == 2));
        EXPECT_EQ(ports[3], 1);
        EXPECT_EQ(ports[4], 4);
    }
}

// Within one priority the first place goes to each record with probability
// weight / sum (weight 0 counted as 1). Seeded, so the counts are fixed; the
// bounds are four standard deviations wide.
TEST(DnsSrvSortTest, WeightsShareTheFirstPlace)
{
    std::mt19937 generator(2782);
    const std::vector<DnsSrvResult> records = {record(1, 60, 1), record(1, 30, 2), record(1, 9, 3), record(1, 0, 4)};
    constexpr int ROUNDS = 20000;
    std::map<uint16_t, int> first;
    for (int round = 0; round < ROUNDS; round++)
        first[ports_in_order(records, &generator)[0]]++;
    // Weights 60, 30, 9 and 0, with the last counted as 1, sum to 100, so the shares are 0.60,
    // 0.30, 0.09 and 0.01.
    const std::map<uint16_t, double> share = {{1, 0.60}, {2, 0.30}, {3, 0.09}, {4, 0.01}};
    for (const auto &expected : share) {
        double mean = ROUNDS * expected.second;
        // Binomial deviation: port 1 has mean 12000 and deviation sqrt(20000 x 0.6 x 0.4), about
        // 69.3, so its bound is about ±277.
        double deviation = std::sqrt(ROUNDS * expected.second * (1 - expected.second));
        SCOPED_TRACE(expected.first);
        EXPECT_NEAR(first[expected.first], mean, 4 * deviation);
    }
}

TEST(DnsSrvSortTest, ZeroWeightsAreEquallyLikely)
{
    std::mt19937 generator(7);
    const std::vector<DnsSrvResult> records = {record(3, 0, 1), record(3, 0, 2)};
    int firstIsOne = 0;
    constexpr int ROUNDS = 10000;
    for (int round = 0; round < ROUNDS; round++)
        firstIsOne += ports_in_order(records, &generator)[0] == 1 ? 1 : 0;
    // The mean is 5000 and the deviation sqrt(10000 x 0.25) = 50, so the count must fall within
    // 200 of 5000.
    EXPECT_NEAR(firstIsOne, ROUNDS / 2, 4 * std::sqrt(ROUNDS * 0.25));
}

TEST(DnsSrvSortTest, UsesTheSystemSourceWithoutSeed)
{
    std::vector<DnsSrvResult> records = {record(2, 1, 1), record(1, 1, 2)};
    std::vector<const DnsSrvResult *> ordered(2);
    // A count of 0 yields 0 ordered results.
    EXPECT_EQ(dns_sort_srv_results(records.data(), 0, ordered.data()), 0u);
}

// The accessor variant over a linked chain of records, with weights used as
// given: a run whose weights are all 0 keeps its order instead of failing.
struct Chained {
    uint16_t priority;
    uint16_t weight;
    const Chained *next;
};

TEST(DnsSrvSortTest, AccessorVariantOrdersAChain)
{
    Chained c = {5, 0, nullptr};
    Chained b = {1, 0, &c};
    Chained a = {5, 0, &b};
    // The four accessors give the next record, the priority, the weight and a comparison that
    // subtracts priorities.
    DnsSrvAccessors accessors = {
        [](const void *r) { return static_cast<const void *>(static_cast<const Chained *>(r)->next); },
        [](const void *r) { return static_cast<const Chained *>(r)->priority; },
        [](const void *r) { return static_cast<const Chained *>(r)->weight; },
        [](const void *x, const void *y) {
            return static_cast<int>(static_cast<const Chained *>(x)->priority) -
                   static_cast<int>(static_cast<const Chained *>(y)->priority);
        },
    };
    std::mt19937 generator(3);
    const void *ordered[3] = {};
    // The chain is walked from a through next, and a capacity of 3 fits all three records.
    ASSERT_EQ(dns_sort_srv_records(&a, &accessors, ordered, 3, seeded_random, &generator), 3u);
    // b has priority 1 and comes first; a and c share priority 5 with weight 0 and keep their
    // chain order.
    EXPECT_EQ(ordered[0], &b);
    EXPECT_EQ(ordered[1], &a);
    EXPECT_EQ(ordered[2], &c);
    // Capacity bounds what is written.
    EXPECT_EQ(dns_sort_srv_records(&a, &accessors, ordered, 2, seeded_random, &generator), 2u);
}

} // namespace
