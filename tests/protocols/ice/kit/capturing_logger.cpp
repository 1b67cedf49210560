/*
 * Keeps each log call's format string and ignores level, flag and arguments; count needs an exact
 * match and countContaining a substring.
 */
#include "tests/protocols/ice/kit/capturing_logger.h"

namespace IceTestKit {

void CapturingLogger::log(int32_t, int32_t, const char *format, va_list)
{
    formats.emplace_back(format);
}

size_t CapturingLogger::count(const std::string &format) const
{
    size_t n = 0;
    for (const std::string &f : formats)
        n += f == format;
    return n;
}

size_t CapturingLogger::countContaining(const std::string &text) const
{
    size_t n = 0;
    for (const std::string &f : formats)
        n += f.find(text) != std::string::npos;
    return n;
}

}  // namespace IceTestKit
