#pragma once

#include <cstdint>
#include <string>

#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace WqControl {

// Nominal payload capacities of the requests, in characters.
constexpr uint32_t PAYLOAD_CAPACITY_SHORT = 256;     // fixed short payloads (TURN request, hello, keepalive)
constexpr uint32_t PAYLOAD_CAPACITY_DEFAULT = 512;   // most requests
constexpr uint32_t PAYLOAD_CAPACITY_RESOURCE = 1024; // resource and connection payloads, branding lookup
constexpr uint32_t PAYLOAD_CAPACITY_STREAMS = 8192;  // stream advertisements, selections, configurations
// The most any payload may grow to. A payload cut short would be malformed
// XML, which ends the whole stream at the server; one past this bound is
// not sent at all.
constexpr uint32_t PAYLOAD_LIMIT_BYTES = 262144;

// The text sink a request payload is written into: the first Inline bytes
// live inside the object (on the sender's stack), a longer payload moves to
// the heap and may grow up to limit bytes. Past the limit the text is
// dropped and tooLong() is true; such a payload must not be sent.
// One thread at a time.
template <uint32_t Inline> class PayloadBuffer : public TextWriter {
public:
    explicit PayloadBuffer(uint32_t limit = PAYLOAD_LIMIT_BYTES) : m_length(0), m_limit(limit), m_tooLong(false) {}
    PayloadBuffer(const PayloadBuffer &) = delete;
    PayloadBuffer &operator=(const PayloadBuffer &) = delete;

    void write(const char *data, uint32_t length) override
    {
        if (m_tooLong)
            return;
        if (length > m_limit - m_length) {
            m_tooLong = true;
            return;
        }
        if (m_heap.empty() && m_length + length <= Inline) {
            for (uint32_t i = 0; i < length; ++i)
                m_inline[m_length + i] = data[i];
        } else {
            if (m_heap.empty())
                m_heap.assign(m_inline, m_length);
            m_heap.append(data, length);
        }
        m_length += length;
    }

    // The payload (not terminated) and its length.
    const char *data() const { return m_heap.empty() ? m_inline : m_heap.data(); }
    uint32_t length() const { return m_length; }
    bool tooLong() const { return m_tooLong; }
    // The payload as a string (tests and logs).
    std::string text() const { return std::string(data(), m_length); }

private:
    char m_inline[Inline];
    std::string m_heap;
    uint32_t m_length;
    const uint32_t m_limit;
    bool m_tooLong;
};

} // namespace WqControl
} // namespace ClientCore
