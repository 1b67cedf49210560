/*
 * Formats trace and log lines into a 1024-byte stack buffer and routes each one to three places:
 * an optional observer, the installed microlog for warnings and errors, and the media trace when
 * it is enabled. The observer and microlog pointers are process-wide and are changed only under
 * one lock.
 */
#include "media/audio/device/audio_device_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/media_common/debug_output/media_trace.h"
#include "media/media_common/debug_output/microlog.h"

namespace webrtc {
namespace {

constexpr size_t kLineBytes = 1024;

// A function-local static is constructed on first use, so the lock exists even when a line is
// traced during static initialisation.
std::mutex &routeLock()
{
    static std::mutex lock;
    return lock;
}
microlog *g_microlog = nullptr;
TraceObserver g_observer = nullptr;
void *g_observerUser = nullptr;

// The observer runs with the non-recursive route lock held, so an observer that calls Trace or Log
// would block. The microlog pointer is copied, so printing happens after the lock is released.
void route(const TraceLine &line, bool warning, bool error)
{
    microlog *log = nullptr;
    {
        std::lock_guard<std::mutex> guard(routeLock());
        if (g_observer)
            g_observer(line, g_observerUser);
        log = g_microlog;
    }
    if (log && (warning || error))
        microlog_printf(log, "%s:%s\n", error ? "ERROR" : "WARNING", line.text);
    if (media_trace_is_enabled()) {
        // Three extra bytes hold CR, LF and the terminator after up to 1023 characters of text.
        char withEnd[kLineBytes + 3];
        std::snprintf(withEnd, sizeof withEnd, "%s\r\n", line.text);
        media_trace_write(withEnd);
    }
}

} // namespace

void Trace(int32_t level, int32_t module, int32_t id, const char *format, ...)
{
    char text[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Severity 0 marks this as a trace line for the observer.
    TraceLine line{level, module, id, 0, text};
    route(line, level == kTraceWarning, level == kTraceError);
}

void Log(int32_t severity, const char *format, ...)
{
    char text[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Log lines carry level 0, id -1 and always the audio device module.
    TraceLine line{0, kTraceAudioDevice, -1, severity, text};
    route(line, severity == LS_WARNING, severity == LS_ERROR);
}

void ReportAssertion(int32_t id, const char *expression)
{
    Trace(kTraceCritical, kTraceAudioDevice, id, "assertion failed: %s", expression);
}

void TraceSetMicrolog(microlog *log)
{
    std::lock_guard<std::mutex> guard(routeLock());
    g_microlog = log;
}

void TraceSetObserver(TraceObserver observer, void *user)
{
    std::lock_guard<std::mutex> guard(routeLock());
    g_observer = observer;
    g_observerUser = user;
}

} // namespace webrtc
