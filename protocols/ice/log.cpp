/*
 * Forwards one printf-style line and its level to the logger; a null logger makes it return at
 * once.
 */
#include "protocols/ice/log.h"

#include <cstdarg>

#include "common/logging_hub/logging_interface.h"

namespace Ice {

void iceLog(LoggingInterface *logger, int32_t level, const char *format, ...)
{
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // The arguments go on as a va_list; the second argument, 0, is passed as is.
    logger->log(level, 0, format, args);
    va_end(args);
}

}  // namespace Ice
