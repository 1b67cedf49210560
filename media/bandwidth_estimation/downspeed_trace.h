#pragma once

// The send-rate adaptation's trace: one file per process, "downspeed_trace.txt"
// under the media trace prefix, switched on by the boolean media
// configuration key of that name. While no file is open each line is dropped
// and opening is tried again with the next line. Any thread.

#include <cstdarg>

// Formats one line (C printf) into at most 1023 characters; when the file is
// open prints it as "downspeed_trace: %s" on standard output and writes it to
// the file, flushed.
void downspeed_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Closes the trace file so that the next line opens it afresh (tests).
void downspeed_trace_close();
