#pragma once

// Log lines of the ICE code, written straight to a LoggingInterface so that
// a null logger costs nothing. Formats follow the program's printf engine.

#include <cstdint>

class LoggingInterface;

namespace Ice {

enum IceLogLevel : int32_t {
    ICE_LOG_ERROR = 1,
    ICE_LOG_WARNING = 2,
    ICE_LOG_INFO = 3,
    ICE_LOG_DEBUG = 4,
};

// One line at level; nothing when logger is null. Any thread.
void iceLog(LoggingInterface *logger, int32_t level, const char *format, ...);

}  // namespace Ice
