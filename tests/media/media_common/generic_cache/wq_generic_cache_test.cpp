/*
 * Tests a reference-counted key/value cache. Blocks are created holding one caller reference,
 * inserted under a hash the caller supplies, found by hash plus key bytes, and aged, evicted or
 * flushed by the cache. Time comes from an overridable clock, so recency and ageing are driven by
 * moving g_nowUs. A destroy callback counts how many blocks were actually freed, which is how the
 * tests see whether the cache still holds a reference. The last test runs four threads on the real
 * clock to check that the counts stay consistent under contention.
 */
#include "media/media_common/generic_cache/wq_generic_cache.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_time.h"
#include "platform/threads/platform_thread.h"

namespace {

// Fake clock in microseconds, starting at 10 s and moved by hand in the tests.
uint64_t g_nowUs = 10000000;
uint64_t fakeNow() { return g_nowUs; }
// Incremented by each block's destroy callback and reset in SetUp, so it counts frees within one
// test.
int g_destroyed = 0;
void countDestroy(void *) { g_destroyed++; }

class GenericCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every cache timestamp comes from fakeNow until TearDown removes the override.
        media_time_set_override(fakeNow);
        g_destroyed = 0;
    }
    void TearDown() override { media_time_set_override(nullptr); }
    static wq_generic_cache_block *block(const std::string &key, const std::string &data)
    {
        // The final 0 adds nothing to the block's counted size; HashAndBlockSize passes 100 and
        // sees it added in full.
        return wq_generic_cache_block_create(key.data(), key.size(), data.data(), data.size(), countDestroy, 0);
    }
    static wq_generic_cache_block *lookup(wq_generic_cache *cache, const std::string &key, uint32_t hash)
    {
        return wq_generic_cache_lookup(cache, hash, key.data(), key.size());
    }
    static wq_generic_cache_block *lookup(wq_generic_cache *cache, const std::string &key)
    {
        // Hashes the key the same way insert does, so lookups and inserts reach the same entries
        // unless a test passes its own hash.
        return lookup(cache, key, wq_generic_cache_hash(key.data(), key.size()));
    }
    static void insert(wq_generic_cache *cache, wq_generic_cache_block *b, const std::string &key)
    {
        wq_generic_cache_insert(cache, b, wq_generic_cache_hash(key.data(), key.size()));
    }
    static std::string data(wq_generic_cache_block *b)
    {
        return std::string(static_cast<char *>(wq_generic_cache_block_data(b)), wq_generic_cache_block_data_length(b));
    }
};

TEST_F(GenericCacheTest, HashAndBlockSize)
{
    // The hash starts at 0 and, for each byte, multiplies by 33 and adds the byte: "a" gives 97,
    // and "ab" gives 97 * 33 + 98 = 3299.
    EXPECT_EQ(wq_generic_cache_hash("", 0), 0u);
    EXPECT_EQ(wq_generic_cache_hash("a", 1), 97u);
    EXPECT_EQ(wq_generic_cache_hash("ab", 2), 97u * 33 + 98);
    wq_generic_cache_block *b = wq_generic_cache_block_create("k", 1, "0123456789abcdefX", 17, countDestroy, 100);
    // The size is pinned for a 1-byte key and 17 bytes of data, and the last create argument, 100,
    // is added on top.
    EXPECT_EQ(wq_generic_cache_block_size(b), 32u + 16 + 32 + 100);
    wq_generic_cache_block_release(b);
    // Releasing the only reference runs countDestroy once.
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(GenericCacheTest, ThirdKeyReplacesTheLeastRecentlyUsedOfTwoWays)
{
    wq_generic_cache *cache = wq_generic_cache_create("lru", 0, 1, 1 << 20, 60000);
    wq_generic_cache_block *a = block("alpha", "A");
    wq_generic_cache_block *b = block("beta", "B");
    insert(cache, a, "alpha");
    // Each step moves the clock 1 ms, so every access has a distinct time for the
    // least-recently-used choice.
    g_nowUs += 1000;
    insert(cache, b, "beta");
    g_nowUs += 1000;
    wq_generic_cache_block *hit = lookup(cache, "alpha"); // alpha is now the most recent
    ASSERT_EQ(hit, a);
    EXPECT_EQ(data(hit), "A");
    // A hit hands back an extra reference, which the caller must release.
    wq_generic_cache_block_release(hit);
    g_nowUs += 1000;
    wq_generic_cache_block *c = block("gamma", "C");
    // alpha was used more recently, so inserting gamma evicts beta, whose last access is older.
    insert(cache, c, "gamma");
    EXPECT_EQ(lookup(cache, "beta"), nullptr);
    wq_generic_cache_block *again = lookup(cache, "alpha");
    EXPECT_EQ(again, a);
    wq_generic_cache_block_release(again);
    wq_generic_cache_stats stats;
    wq_generic_cache_get_stats(cache, &stats);
    EXPECT_EQ(stats.used, 2u);
    // The lookups were alpha, beta and alpha, and only the two for alpha hit; bytes count only the
    // two blocks still cached.
    EXPECT_EQ(stats.hits, 2u);
    EXPECT_EQ(stats.lookups, 3u);
    EXPECT_EQ(stats.bytes, wq_generic_cache_block_size(a) + wq_generic_cache_block_size(c));

    // An insert of a key already cached leaves the cached block in place.
    wq_generic_cache_block *duplicate = block("alpha", "other");
    insert(cache, duplicate, "alpha");
    wq_generic_cache_block *still = lookup(cache, "alpha");
    EXPECT_EQ(still, a);
    wq_generic_cache_block_release(still);
    wq_generic_cache_block_release(duplicate);
    EXPECT_EQ(g_destroyed, 1); // the duplicate: the cache took no reference

    // Destroying the cache releases its references; ours keep blocks alive.
    for (wq_generic_cache_block *own : {a, b, c})
        wq_generic_cache_block_release(own);
    EXPECT_EQ(g_destroyed, 2); // beta, replaced earlier
    wq_generic_cache_destroy(cache);
    // Destroying the cache drops the last references, those to a and c.
    EXPECT_EQ(g_destroyed, 4);
}

TEST_F(GenericCacheTest, SameHashKeysStayApartAndCountCollisions)
{
    wq_generic_cache *cache = wq_generic_cache_create("collide", 2, 2, 1 << 20, 60000);
    // Both blocks go in under one forced hash, so only the key comparison tells them apart; z-key
    // shares the hash but matches neither key.
    const uint32_t hash = 0x12345;
    wq_generic_cache_block *x = block("x-key", "X");
    wq_generic_cache_block *y = block("y-key", "Y");
    wq_generic_cache_insert(cache, x, hash);
    wq_generic_cache_insert(cache, y, hash);
    struct Case {
        const char *key;
        wq_generic_cache_block *expected;
    } cases[] = {{"x-key", x}, {"y-key", y}, {"z-key", nullptr}};
    for (const Case &c : cases) {
        wq_generic_cache_block *found = lookup(cache, c.key, hash);
        EXPECT_EQ(found, c.expected) << c.key;
        if (found != nullptr)
            wq_generic_cache_block_release(found);
    }
    wq_generic_cache_stats stats;
    wq_generic_cache_get_stats(cache, &stats);
    EXPECT_EQ(stats.used, 2u);
    EXPECT_GE(stats.collisions, 1u);
    EXPECT_EQ(stats.hits, 2u);
    wq_generic_cache_block_release(x);
    wq_generic_cache_block_release(y);
    wq_generic_cache_destroy(cache);
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(GenericCacheTest, AgeingBudgetFlushAndSwitch)
{
    wq_generic_cache *cache = wq_generic_cache_create("age", 1, 1, 1 << 20, 1000);
    for (const char *key : {"a", "b", "c"}) {
        // Our reference is dropped right after the insert, leaving the cache's as the only one, so
        // eviction shows up in g_destroyed.
        wq_generic_cache_block *b = block(key, key);
        insert(cache, b, key);
        wq_generic_cache_block_release(b);
    }
    wq_generic_cache_periodic(cache, 100); // first call only remembers the time
    g_nowUs += 2000000;                   // everything is older than 1 s now
    // The last create argument, 1000, sets the age limit. Two seconds later all three entries are
    // removed as stale and freed.
    wq_generic_cache_periodic(cache, 100);
    wq_generic_cache_stats stats;
    wq_generic_cache_get_stats(cache, &stats);
    EXPECT_EQ(stats.used, 0u);
    EXPECT_EQ(stats.stale_deleted, 3u);
    EXPECT_EQ(stats.bytes, 0u);
    EXPECT_EQ(g_destroyed, 3);

    // While off, nothing is stored or found.
    wq_generic_cache_set_enabled(cache, false);
    wq_generic_cache_block *off = block("off", "x");
    // While disabled, the insert is ignored, so after re-enabling the lookup finds nothing under
    // "off".
    insert(cache, off, "off");
    wq_generic_cache_set_enabled(cache, true);
    EXPECT_EQ(lookup(cache, "off"), nullptr);
    insert(cache, off, "off");
    wq_generic_cache_block_release(off);
    // Logging restarts the lookup counter, which had counted the miss on "off".
    wq_generic_cache_log(cache);
    // Flushing drops the entry just inserted and frees its block, because our own reference is
    // already gone.
    wq_generic_cache_flush(cache);
    wq_generic_cache_get_stats(cache, &stats);
    EXPECT_EQ(stats.used, 0u);
    EXPECT_EQ(stats.lookups, 0u); // restarted by the log
    wq_generic_cache_destroy(cache);

    // Over the byte budget, every lookup first evicts one slot's oldest entry.
    wq_generic_cache *small = wq_generic_cache_create("budget", 0, 2, 10, 60000);
    wq_generic_cache_block *big = block("big", std::string(64, 'x'));
    insert(small, big, "big");
    wq_generic_cache_block_release(big);
    // The lookup evicts before it searches, so the entry just inserted is already gone.
    EXPECT_EQ(lookup(small, "big"), nullptr);
    wq_generic_cache_destroy(small);
}

TEST_F(GenericCacheTest, ConcurrentInsertsAndLookupsKeepCountsExact)
{
    // The threads run on the real clock; the fake one would never move during the run.
    media_time_set_override(nullptr);
    wq_generic_cache *cache = wq_generic_cache_create("threads", 4, 2, 1 << 30, 60000);
    struct Worker {
        wq_generic_cache *cache;
        int id;
        std::atomic<int> *done;
    };
    std::atomic<int> done{0};
    // All four workers are pushed before any thread starts, so the &w pointers handed to the
    // threads stay valid.
    std::vector<Worker> workers;
    for (int i = 0; i < 4; i++)
        workers.push_back({cache, i, &done});
    for (Worker &w : workers)
        ASSERT_TRUE(platform_thread_start(
            [](void *argument) {
                Worker *w = static_cast<Worker *>(argument);
                for (int i = 0; i < 2000; i++) {
                    // With only 50 distinct keys, the threads keep inserting keys that are already
                    // cached.
                    const std::string key = "key" + std::to_string(i % 50);
                    const uint32_t hash = wq_generic_cache_hash(key.data(), key.size());
                    wq_generic_cache_block *b =
                        wq_generic_cache_block_create(key.data(), key.size(), key.data(), key.size(), [](void *) {}, 0);
                    wq_generic_cache_insert(w->cache, b, hash);
                    wq_generic_cache_block_release(b);
                    wq_generic_cache_block *found = wq_generic_cache_lookup(w->cache, hash, key.data(), key.size());
                    if (found != nullptr)
                        wq_generic_cache_block_release(found);
                }
                w->done->fetch_add(1);
            },
            &w));
    // Polls until every worker has bumped done; the threads are not joined.
    while (done.load() < 4)
        platform_thread_sleep_ms(1);
    wq_generic_cache_stats stats;
    wq_generic_cache_get_stats(cache, &stats);
    EXPECT_LE(stats.used, 50u); // never two entries of one key
    wq_generic_cache_destroy(cache); // asserts bytes and used end at zero
}

} // namespace
