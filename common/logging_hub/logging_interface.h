#pragma once

#include <cstdarg>
#include <cstdint>

// Levels of a log line. 0 is the level of the plain form (wq_log_plain).
enum WqLogLevel : int32_t {
    WQ_LOG_LEVEL_PLAIN = 0,
    WQ_LOG_LEVEL_ERROR = 1,
    WQ_LOG_LEVEL_WARNING = 2,
    WQ_LOG_LEVEL_INFO = 3,
    WQ_LOG_LEVEL_DEBUG = 4,
};

// Something that takes printf-style log lines: a named logger of the
// logging hub, or a test double. Callers normally use the wq_log_* helpers
// of common/logging_hub/wq_log.h rather than calling log directly.
class LoggingInterface {
public:
    // Formats one line (format and args as for wq_vsnprintf; the program's
    // own conversions "%I", "%G", "%L64u" are available) and hands it on
    // with the level and the flag. Texts may begin with a colour tag such as
    // "$RED$", which is passed on unchanged. Any thread; must not be called
    // from inside a sink of the same hub.
    virtual void log(int32_t level, int32_t flag, const char *format, va_list args) = 0;

protected:
    // Loggers are owned by whoever made them, never deleted through this.
    ~LoggingInterface() = default;
};
