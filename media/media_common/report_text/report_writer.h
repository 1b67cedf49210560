#pragma once

// Appends printf-formatted lines to a caller's fixed text buffer for the
// nodes' text reports: the text stays terminated, output that does not fit
// is cut at the end of the buffer, and used never passes size - 1.

#include <cstdint>

struct report_writer {
    char *text;
    int size; // bytes of text, at least 1
    int used; // characters written so far

    void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // add(format, value) when the value is not 0.
    void add_if(const char *format, uint32_t value);
};
