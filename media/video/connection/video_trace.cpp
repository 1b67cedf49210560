/*
 * Formats one trace line and passes it, with the subscription's instance, handle and mask, to its
 * callback.
 */
#include "media/video/connection/video_trace.h"

#include <cstdarg>
#include <cstdio>

void video_trace_printf(const video_trace_subscription *trace, const char *format, ...)
{
    if (trace == nullptr || trace->callback == nullptr)
        return;
    // vsnprintf truncates longer text, so the callback gets at most 255 characters plus the
    // terminator.
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace->callback(trace->instance, trace->handle, trace->mask, line);
}
