#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/logging_hub/logging_interface.h"

// Logging helpers over a LoggingInterface (normally a logger of the logging
// hub). Formats follow the program's printf engine (wq_vsnprintf), not the C
// library. A null logger makes every helper do nothing, so code can log
// unconditionally through an optional logger. Any thread, never from inside
// a sink of the same hub.

// One line at level 1 (error), 2 (warning), 3 (info) or 4 (debug), flag 0.
void wq_log_error(LoggingInterface *logger, const char *format, ...);
void wq_log_warning(LoggingInterface *logger, const char *format, ...);
void wq_log_info(LoggingInterface *logger, const char *format, ...);
void wq_log_debug(LoggingInterface *logger, const char *format, ...);

// One line at the given level, flag 0.
void wq_log(LoggingInterface *logger, int32_t level, const char *format, ...);
void wq_vlog(LoggingInterface *logger, int32_t level, const char *format, va_list args);

// One line at level 0, flag 0.
void wq_log_plain(LoggingInterface *logger, const char *format, ...);

// One line at the given level with flag 1.
void wq_log_flagged(LoggingInterface *logger, int32_t level, const char *format, ...);

// Logs text (length bytes, need not be terminated) as one line per run of
// characters between carriage returns and line feeds, each as prefix (or
// nothing when prefix is null) followed by the run; empty runs are skipped.
void wq_log_multiline(LoggingInterface *logger, int32_t level, const char *text, uint32_t length,
                      const char *prefix);

// Logs length bytes of data as hexadecimal lines of bytesPerLine bytes: "%02X "
// per byte, three blanks per byte missing from a short last line, then the
// bytes as characters (32 to 126 as themselves, "." otherwise). Each line is
// cut at 127 characters. bytesPerLine 0 logs nothing.
void wq_log_hex_dump(LoggingInterface *logger, int32_t level, const void *data, uint32_t length,
                     uint32_t bytesPerLine);

// The same with prefix (null: none) at the start of each line.
void wq_log_hex_dump_prefixed(LoggingInterface *logger, int32_t level, const void *data, uint32_t length,
                              const char *prefix, uint32_t bytesPerLine);
