/*
 * vsnprintf reports the untruncated length, so used is clamped: with size 10 and used 3, a
 * 12-character result leaves used at 9.
 */
#include "media/media_common/report_text/report_writer.h"

#include <cstdarg>
#include <cstdio>

void report_writer::add(const char *format, ...)
{
    if (used >= size - 1)
        return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + used, static_cast<size_t>(size - used), format, args);
    va_end(args);
    used = n < 0 ? used : (used + n < size ? used + n : size - 1);
}

void report_writer::add_if(const char *format, uint32_t value)
{
    if (value != 0)
        add(format, value);
}
