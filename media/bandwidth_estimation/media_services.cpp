/*
 * Thin wrappers over the media time and the configuration file's trace opener. The replaceable
 * opener sits in an atomic, so it can be installed and read from different threads without a lock.
 */
#include "media/bandwidth_estimation/media_services.h"

#include <atomic>

#include "media/media_common/configfile/configfile.h"
#include "media/media_common/media_environment/media_time.h"

namespace {

std::atomic<FILE *(*)(const char *)> g_traceOpener{nullptr};

} // namespace

uint64_t bwe_media_time_us()
{
    return media_time_get_us();
}

uint64_t bwe_media_time_ms()
{
    return media_time_get_ms();
}

void bwe_media_time_set_override(uint64_t (*nowUs)())
{
    media_time_set_override(nowUs);
}

FILE *bwe_configfile_open_trace(const char *key)
{
    FILE *(*opener)(const char *) = g_traceOpener.load();
    // The pointer is loaded once, so a concurrent replacement cannot change it between the null
    // test and the call.
    return opener != nullptr ? opener(key) : configfile_open_trace(key);
}

void bwe_configfile_set_trace_opener(FILE *(*opener)(const char *key))
{
    g_traceOpener.store(opener);
}
