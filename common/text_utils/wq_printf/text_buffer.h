#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/text_utils/wq_printf/text_writer.h"

// A TextWriter that fills a fixed caller buffer and never grows. It keeps
// the buffer terminated; what does not fit is dropped, and total() still
// counts it, so overflowed() tells the caller that text was lost. The buffer
// is not owned and must outlive the writer. One thread at a time.
template <typename CharType>
class BasicTextBuffer : public TextWriter {
    static_assert(sizeof(CharType) == 1, "text buffers hold bytes");

public:
    // capacity counts the terminator; a capacity of 0 stores nothing at all,
    // a capacity of 1 only ever holds the empty text.
    BasicTextBuffer(CharType *buffer, uint32_t capacity)
        : m_position(0), m_total(0), m_buffer(buffer), m_capacity(capacity)
    {
        if (m_capacity != 0)
            m_buffer[0] = 0;
    }

    template <size_t N>
    explicit BasicTextBuffer(CharType (&array)[N]) : BasicTextBuffer(array, static_cast<uint32_t>(N))
    {
    }

    // Stores what fits, keeps the terminator and counts all length bytes.
    void write(const char *data, uint32_t length) override
    {
        if (m_position < m_capacity) {
            uint32_t room = m_capacity - m_position - 1;
            uint32_t stored = length < room ? length : room;
            if (stored != 0)
                std::memcpy(m_buffer + m_position, data, stored);
            m_position += stored;
            m_buffer[m_position] = 0;
        }
        m_total += length;
    }

    // Empties the buffer: position and total back to 0.
    virtual void reset()
    {
        m_position = 0;
        m_total = 0;
        if (m_capacity != 0)
            m_buffer[0] = 0;
    }

    // The stored text (terminated when capacity is at least 1).
    const CharType *text() const { return m_buffer; }
    // Characters stored, never more than capacity - 1.
    uint32_t length() const { return m_position; }
    // Characters offered by all writes since construction or reset.
    uint32_t total() const { return m_total; }
    uint32_t capacity() const { return m_capacity; }
    // True when some text did not fit.
    bool overflowed() const { return m_total != m_position; }

private:
    uint32_t m_position;
    uint32_t m_total;
    CharType *m_buffer;
    uint32_t m_capacity;
};

using TextBuffer = BasicTextBuffer<char>;
