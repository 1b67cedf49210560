/*
 * Serialises all trace lines and closing under one mutex, so lines from different threads are
 * written whole. The file is opened lazily by the first line that finds it closed.
 */
#include "media/bandwidth_estimation/downspeed_trace.h"

#include <cstdio>
#include <mutex>

#include "media/bandwidth_estimation/media_services.h"

namespace {

std::mutex g_traceMutex;
FILE *g_traceFile = nullptr;

} // namespace

void downspeed_trace(const char *format, ...)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_traceFile == nullptr) {
        // A null return drops this line, and the next line tries to open the file again.
        g_traceFile = bwe_configfile_open_trace("downspeed_trace.txt");
        if (g_traceFile == nullptr)
            return;
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    printf("downspeed_trace: %s", line);
    fputs(line, g_traceFile);
    // Flushing after each line keeps every written line in the file even when it is never closed.
    fflush(g_traceFile);
}

void downspeed_trace_close()
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_traceFile != nullptr)
        fclose(g_traceFile);
    g_traceFile = nullptr;
}
