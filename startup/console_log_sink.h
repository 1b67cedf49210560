#pragma once

struct LogRecord;

// The logging hub's console sink: with logToConsole set (start_arguments.h)
// prints "<ms since start>: <text>" and a line feed on standard output;
// otherwise nothing. user is not used. Logging thread.
void console_log_sink(void *user, const LogRecord *record);
