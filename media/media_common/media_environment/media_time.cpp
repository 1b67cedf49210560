/*
 * Converts the performance counter into microseconds, milliseconds and 90 kHz ticks, unless a
 * source installed by media_time_set_override supplies the microseconds.
 */
#include "media/media_common/media_environment/media_time.h"

#include <atomic>

#include "common/wq_environment/wq_environment.h"

namespace {

// Acquire loads pair with the release store in media_time_set_override.
std::atomic<media_time_source_fn> g_override{nullptr};

// counter x unit / frequency without overflowing for any counter value.
uint64_t scale(uint64_t counter, uint64_t unit)
{
    const uint64_t frequency = wq_get_performance_frequency();
    // Splitting the counter into whole periods and a remainder avoids forming counter x unit. With
    // frequency 10,000,000, counter 25,000,000 and unit 1,000,000: 2 x 1,000,000 + 5,000,000 x
    // 1,000,000 / 10,000,000 = 2,500,000.
    return (counter / frequency) * unit + (counter % frequency) * unit / frequency;
}

} // namespace

uint64_t media_time_get_us()
{
    if (media_time_source_fn source = g_override.load(std::memory_order_acquire))
        return source();
    return scale(wq_get_performance_counter(), 1000000);
}

uint64_t media_time_get_ms()
{
    if (media_time_source_fn source = g_override.load(std::memory_order_acquire))
        return source() / 1000;
    return scale(wq_get_performance_counter(), 1000);
}

uint64_t media_time_get_90khz()
{
    if (media_time_source_fn source = g_override.load(std::memory_order_acquire))
        return source() * 90 / 1000;
    return scale(wq_get_performance_counter(), 90000);
}

void media_time_set_override(media_time_source_fn source) { g_override.store(source, std::memory_order_release); }
