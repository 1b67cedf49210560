/*
 * Thin front ends that turn each variadic call into one LoggingInterface::log call with a level
 * and a flag of 0 or 1; a null logger does nothing. The multiline and hex dump helpers build or
 * split lines themselves and send each one through logWith, which passes the finished text as a
 * "%s" argument so that a '%' in the data or prefix is never read as a conversion. Nothing is kept
 * between calls.
 */
#include "common/logging_hub/wq_log.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"

namespace {

constexpr int32_t kFlagNone = 0;
constexpr int32_t kFlagSet = 1;
constexpr uint32_t kHexLineBytes = 128; // one dump line with its terminator
constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kLastPrintable = 126;

// Exists because va_start must run inside a variadic function: this lets the helpers below log a
// line they built without having a va_list of their own.
void logWith(LoggingInterface *logger, int32_t level, int32_t flag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logger->log(level, flag, format, args);
    va_end(args);
}

void hexDump(LoggingInterface *logger, int32_t level, const void *data, uint32_t length, const char *prefix,
             uint32_t bytesPerLine)
{
    // A null data pointer is accepted only with length 0, which logs nothing because the loop body
    // never runs.
    if (logger == nullptr || bytesPerLine == 0 || (data == nullptr && length > 0))
        return;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const uint32_t prefixLength = prefix != nullptr ? uint32_t(std::strlen(prefix)) : 0;
    for (uint32_t offset = 0; offset < length; offset += bytesPerLine) {
        const uint32_t left = length - offset;
        const uint32_t lineBytes = left < bytesPerLine ? left : bytesPerLine;
        // What does not fit in the line buffer is dropped: the line is cut.
        char text[kHexLineBytes];
        TextBuffer line(text);
        line.write(prefix, prefixLength);
        for (uint32_t i = 0; i < lineBytes; ++i)
            line.printf("%02X ", uint32_t(bytes[offset + i]));
        // The padding lines up the character column of a short last line with the full lines
        // above, and it stops once the buffer has overflowed, so a huge bytesPerLine does not spin
        // writing blanks that would be dropped. Example: with bytesPerLine 16 and length 20, the
        // second line has 4 hex groups, 12 three-blank gaps, then 4 characters.
        for (uint32_t i = lineBytes; i < bytesPerLine && !line.overflowed(); ++i)
            line.write("   ", 3);
        for (uint32_t i = 0; i < lineBytes; ++i) {
            const unsigned char c = bytes[offset + i];
            const char shown = c >= kFirstPrintable && c <= kLastPrintable ? char(c) : '.';
            line.write(&shown, 1);
        }
        logWith(logger, level, kFlagNone, "%s", text);
        if (left <= bytesPerLine)
            break; // also keeps offset from wrapping near the top of 32 bits
    }
}

} // namespace

// A macro rather than a function because va_start has to name the last parameter of the variadic
// function that is running; each helper expands it with its own level and flag.
#define WQ_LOG_FORWARD(level, flag)                                                                          \
    do {                                                                                                     \
        if (logger == nullptr)                                                                               \
            return;                                                                                          \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        logger->log((level), (flag), format, args);                                                          \
        va_end(args);                                                                                        \
    } while (0)

void wq_log_error(LoggingInterface *logger, const char *format, ...)
{
    WQ_LOG_FORWARD(WQ_LOG_LEVEL_ERROR, kFlagNone);
}

void wq_log_warning(LoggingInterface *logger, const char *format, ...)
{
    WQ_LOG_FORWARD(WQ_LOG_LEVEL_WARNING, kFlagNone);
}

void wq_log_info(LoggingInterface *logger, const char *format, ...)
{
    WQ_LOG_FORWARD(WQ_LOG_LEVEL_INFO, kFlagNone);
}

void wq_log_debug(LoggingInterface *logger, const char *format, ...)
{
    WQ_LOG_FORWARD(WQ_LOG_LEVEL_DEBUG, kFlagNone);
}

void wq_log(LoggingInterface *logger, int32_t level, const char *format, ...)
{
    WQ_LOG_FORWARD(level, kFlagNone);
}

void wq_vlog(LoggingInterface *logger, int32_t level, const char *format, va_list args)
{
    if (logger != nullptr)
        logger->log(level, kFlagNone, format, args);
}

void wq_log_plain(LoggingInterface *logger, const char *format, ...)
{
    WQ_LOG_FORWARD(WQ_LOG_LEVEL_PLAIN, kFlagNone);
}

void wq_log_flagged(LoggingInterface *logger, int32_t level, const char *format, ...)
{
    WQ_LOG_FORWARD(level, kFlagSet);
}

void wq_log_multiline(LoggingInterface *logger, int32_t level, const char *text, uint32_t length,
                      const char *prefix)
{
    if (logger == nullptr || text == nullptr)
        return;
    const char *lead = prefix != nullptr ? prefix : "";
    uint32_t start = 0;
    // The loop runs up to i == length so that the last run is logged even without a trailing line
    // break. Example: "ab\r\ncd" with length 6 logs "ab" and "cd", and the empty run between '\r'
    // and '\n' is skipped.
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\r' && text[i] != '\n')
            continue;
        const uint32_t run = i - start;
        if (run > 0)
            logWith(logger, level, kFlagNone, "%s%*.*s", lead, run, run, text + start);
        start = i + 1;
    }
}

void wq_log_hex_dump(LoggingInterface *logger, int32_t level, const void *data, uint32_t length,
                     uint32_t bytesPerLine)
{
    hexDump(logger, level, data, length, nullptr, bytesPerLine);
}

void wq_log_hex_dump_prefixed(LoggingInterface *logger, int32_t level, const void *data, uint32_t length,
                              const char *prefix, uint32_t bytesPerLine)
{
    hexDump(logger, level, data, length, prefix, bytesPerLine);
}
