/*
 * Small pseudo-random source built on std::rand seeded with the time; the secure path passes
 * straight to the platform library.
 */
#include "common/wq_random/wq_random.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "common/wq_environment/wq_assert.h"
#include "platform/uuid/platform_uuid.h"

namespace {

std::atomic<bool> g_initialised{false};
std::atomic<uint32_t> g_counter{1};

} // namespace

void wq_random_initialise()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    g_initialised.store(true, std::memory_order_release);
}

uint32_t wq_random_int()
{
    // The sum below wraps modulo 2^32.
    WQ_ASSERT_TEXT(g_initialised.load(std::memory_order_acquire), "initialised");
    // The counter keeps two draws in the same instant apart even when the
    // generator repeats itself after a reseed.
    return static_cast<uint32_t>(std::rand()) + g_counter.fetch_add(1, std::memory_order_relaxed);
}

void wq_random_bytes(void *buffer, size_t length)
{
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(wq_random_int());
}

uint16_t wq_random_16()
{
    // Only the low byte of each draw is kept, so a 16-bit value costs two draws, a 32-bit value
    // four and a 64-bit value eight.
    uint32_t high = wq_random_int() & 0xff;
    uint32_t low = wq_random_int() & 0xff;
    return static_cast<uint16_t>(high * 256 + low);
}

uint32_t wq_random_32()
{
    uint32_t high = wq_random_16();
    uint32_t low = wq_random_16();
    return (high << 16) | low;
}

uint64_t wq_random_64()
{
    uint64_t high = wq_random_32();
    uint64_t low = wq_random_32();
    return (high << 32) | low;
}

bool wq_random_secure_bytes(void *buffer, size_t length)
{
    return platform_uuid_random_bytes(buffer, length);
}
