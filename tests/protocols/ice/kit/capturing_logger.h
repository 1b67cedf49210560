#pragma once

// A LoggingInterface that keeps every line's format string (the arguments
// use the program's own conversions, so the format is what tests compare).

#include <string>
#include <vector>

#include "common/logging_hub/logging_interface.h"

namespace IceTestKit {

class CapturingLogger : public LoggingInterface {
public:
    void log(int32_t level, int32_t flag, const char *format, va_list args) override;

    // Number of lines whose format equals format exactly.
    size_t count(const std::string &format) const;
    // Number of lines whose format contains text.
    size_t countContaining(const std::string &text) const;

    std::vector<std::string> formats;
};

}  // namespace IceTestKit
