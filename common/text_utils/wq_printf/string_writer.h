#pragma once

#include <string>

#include "common/text_utils/wq_printf/text_writer.h"

// A TextWriter that appends to a std::string without a size limit: its own
// text, or a string given at construction (then text stays empty).
class StringWriter : public TextWriter {
public:
    StringWriter() : m_target(&text) {}
    explicit StringWriter(std::string &target) : m_target(&target) {}
    StringWriter(const StringWriter &) = delete;
    StringWriter &operator=(const StringWriter &) = delete;

    void write(const char *data, uint32_t length) override { m_target->append(data, length); }

    std::string text;

private:
    std::string *m_target;
};
