/*
 * Loads the trace settings and opens the trace file once per process, then stamps each line with
 * the milliseconds elapsed since that point. The settings are plain globals written only by
 * prepare before the release store of ready. Every reader first calls media_trace_initialise,
 * whose acquire load makes them visible without the mutex. The mutex only serialises the file and
 * console writes.
 */
#include "media/media_common/debug_output/media_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/media_environment/media_time.h"

namespace {

constexpr size_t kLineBytes = 512;

enum { kNotReady = 0, kPreparing = 1, kReady = 2 };
std::atomic<int> g_state{kNotReady};
std::mutex g_lock;
bool g_enabled = false;
bool g_print = false;
bool g_recording = false;
FILE *g_file = nullptr;
uint64_t g_startMs = 0;

void prepare()
{
    unsigned char print = 0;
    unsigned char enabled = 0;
    unsigned char recording = 0;
    configfile_get_bool("media_trace_print_enabled", &print);
    configfile_get_bool("media_trace_enabled", &enabled);
    configfile_get_bool("recording", &recording);
    g_print = print != 0;
    // Printing implies tracing.
    g_enabled = enabled != 0 || g_print;
    g_recording = recording != 0;
    g_file = configfile_open_data_file("media_trace.txt");
    g_startMs = media_time_get_ms();
}

} // namespace

void media_trace_initialise()
{
    int expected = kNotReady;
    // The caller that wins the exchange prepares; the others poll every millisecond until ready.
    if (g_state.compare_exchange_strong(expected, kPreparing)) {
        prepare();
        g_state.store(kReady, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != kReady)
        wq_sleep(1);
}

bool media_trace_is_enabled()
{
    media_trace_initialise();
    return g_enabled;
}

bool wq_media_recording()
{
    media_trace_initialise();
    return g_recording;
}

void media_trace_write(const char *text)
{
    media_trace_initialise();
    if (!g_enabled || g_file == nullptr || text == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    // Elapsed time is cut to 32 bits and printed as eight hex digits, so 5000 ms appears as
    // 00001388.
    const uint32_t ms = static_cast<uint32_t>(media_time_get_ms() - g_startMs);
    wq_fprintf(g_file, "%08x: %s", ms, text);
    fflush(g_file);
    if (g_print)
        wq_printf("%08x: %s", ms, text);
}

void media_trace_printf(const char *format, ...)
{
    media_trace_initialise();
    // This is checked before formatting so that nothing is formatted while tracing is off. Longer
    // output is cut to 511 characters and can lose its line end.
    if (!g_enabled || g_file == nullptr)
        return;
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    media_trace_write(line);
}
