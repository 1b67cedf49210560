#pragma once

#include <cstdint>

#include "common/wq_environment/wq_assert.h"

// Number of parse states the nested payload readers can hold.
constexpr uint32_t WQ_STACK_DEFAULT_SIZE = 8;

// A fixed stack of parse states for readers of nested payloads. It never
// allocates. The assertions catch programming errors only: readers test
// full() before push and empty() before pop/top, so input can never reach
// them. Not thread-safe; one reader owns one stack.
template <typename T = uint32_t, uint32_t Size = WQ_STACK_DEFAULT_SIZE>
class WqStack {
public:
    WqStack() : m_pos(0) {}

    // Adds a state; the stack must not be full.
    void push(T value)
    {
        WQ_ASSERT_TEXT(m_pos < static_cast<int32_t>(Size), "m_pos < size");
        m_values[m_pos++] = value;
    }

    // Removes the last state; the stack must not be empty.
    void pop()
    {
        WQ_ASSERT_TEXT(m_pos > 0, "m_pos > 0");
        --m_pos;
    }

    // The last pushed state; the stack must not be empty.
    T top() const
    {
        WQ_ASSERT_TEXT(m_pos > 0, "m_pos > 0");
        return m_values[m_pos - 1];
    }

    bool empty() const
    {
        WQ_ASSERT_TEXT(m_pos >= 0, "m_pos >= 0");
        return m_pos == 0;
    }

    bool full() const { return m_pos == static_cast<int32_t>(Size); }

    // Number of states held.
    int32_t size() const { return m_pos; }

    // Drops every state.
    void clear() { m_pos = 0; }

private:
    T m_values[Size];
    int32_t m_pos;
};
