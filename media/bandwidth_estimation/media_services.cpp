#include "media/bandwidth_estimation/media_services.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<uint64_t (*)()> g_timeOverride{nullptr};
std::atomic<FILE *(*)(const char *)> g_traceOpener{nullptr};

uint64_t monotonicUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace

uint64_t bwe_media_time_us()
{
    uint64_t (*override)() = g_timeOverride.load();
    return override != nullptr ? override() : monotonicUs();
}

uint64_t bwe_media_time_ms()
{
    return bwe_media_time_us() / 1000u;
}

void bwe_media_time_set_override(uint64_t (*nowUs)())
{
    g_timeOverride.store(nowUs);
}

FILE *bwe_configfile_open_trace(const char *key)
{
    FILE *(*opener)(const char *) = g_traceOpener.load();
    // Without the media configuration file no trace is switched on.
    return opener != nullptr ? opener(key) : nullptr;
}

void bwe_configfile_set_trace_opener(FILE *(*opener)(const char *key))
{
    g_traceOpener.store(opener);
}
