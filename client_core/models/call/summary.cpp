/*
 * Builds the name shown for a call without a name of its own, written into a caller's fixed
 * buffer. BoundedText wraps that buffer: it clamps every append to the space left and keeps the
 * text zero-terminated. The participant names come first. The inviter text or the empty-call text
 * is written only when no name was written.
 */
#include "client_core/models/call/summary.h"

#include <cstring>


namespace ClientCore {
namespace Models {

namespace {

constexpr size_t NAME_LIMIT = 255;

// Appends into a caller-owned buffer of size bytes, always leaving room for the terminator.
class BoundedText {
public:
    BoundedText(char *buffer, uint32_t size) : m_buffer(buffer), m_size(size), m_length(0)
    {
        // A zero-size buffer is never touched, not even for the terminator.
        if (m_size != 0)
            m_buffer[0] = '\0';
    }
    void append(const char *text, size_t length)
    {
        if (m_size == 0)
            return;
        // room excludes the terminator, and m_length never exceeds m_size - 1, so this never
        // underflows.
        size_t room = m_size - 1 - m_length;
        // Text beyond the room is cut silently. Example: size 8 holding 5 bytes leaves room 2, so
        // appending "abcd" keeps "ab".
        size_t n = length < room ? length : room;
        std::memcpy(m_buffer + m_length, text, n);
        m_length += static_cast<uint32_t>(n);
        m_buffer[m_length] = '\0';
    }
    uint32_t length() const { return m_length; }
    uint32_t size() const { return m_size; }

private:
    char *const m_buffer;
    const uint32_t m_size;
    uint32_t m_length;
};

} // namespace

uint32_t writeParticipantSummary(char *buffer, uint32_t size, const std::vector<std::string> &names,
                                 const char *inviterName)
{
    BoundedText out(buffer, size);
    bool any = false;
    for (const std::string &full : names) {
        if (full.empty())
            continue;
        // Each name is first cut to 255 bytes.
        size_t length = full.size() < NAME_LIMIT ? full.size() : NAME_LIMIT;
        size_t room = size - out.length();
        if (length < room + 2) {
            if (any)
                out.append(", ", 2);
            out.append(full.data(), length);
        } else {
            // Once a name fails the check, "..." is appended in its place. Later names are still
            // tried.
            out.append("...", 3);
        }
        any = true;
    }
    // A size of 0 returns 0 here, before the fallback texts are built.
    if (any || size == 0)
        return out.length();
    if (inviterName != nullptr && inviterName[0] != '\0') {
        // Used only when every name was empty or there were none.
        std::string text = std::string("Invitation from ") + inviterName;
        out.append(text.data(), text.size());
    } else {
        out.append("Empty call", 10);
    }
    return out.length();
}

} // namespace Models
} // namespace ClientCore
