/*
 * Drives the version 2 stream readers from parser callbacks. Each element start pushes a state
 * that the subclass picks through startChild, and each end hands the top state to endChild and
 * then pops it. The top element either matches the message element, which pushes STATE_MESSAGE and
 * calls startMessage, or is ignored. Elements beyond the stack's capacity are only counted, so
 * ends stay paired with starts.
 */
#include "protocols/wq_media_messages_v2/stack_reader.h"

#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessagesV2 {

StackReader::StackReader(const char *element, bool wrongTopIsError)
    : m_error(false), m_element(element), m_wrongTopIsError(wrongTopIsError), m_overflowDepth(0)
{
}

bool StackReader::matchesMessage(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) const
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, m_element);
}

void StackReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                               const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Once overflowing, every deeper start is counted too, because the stack depth no longer
    // follows the open elements.
    if (m_overflowDepth != 0 || m_stack.full()) {
        // Counted so that the matching ends do not pop the states below.
        ++m_overflowDepth;
        m_error = true;
        return;
    }
    if (m_stack.empty()) {
        if (matchesMessage(uri, uriLength, name, nameLength)) {
            m_stack.push(STATE_MESSAGE);
            // Cleared only at a matching message start, so a flag left from an earlier payload
            // does not carry into this one.
            m_error = false;
            startMessage(attributes, attributeCount);
        } else {
            m_stack.push(STATE_IGNORE);
            if (m_wrongTopIsError)
                m_error = true;
        }
        return;
    }
    uint32_t parent = m_stack.top();
    // Below an ignored element every descendant is ignored without asking the subclass.
    uint32_t state = parent == STATE_IGNORE
                         ? STATE_IGNORE
                         : startChild(parent, uri, uriLength, name, nameLength, attributes, attributeCount);
    m_stack.push(state);
}

void StackReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_overflowDepth != 0) {
        --m_overflowDepth;
        return;
    }
    if (m_stack.empty()) {
        m_error = true;
        return;
    }
    // endChild runs before the pop so the subclass still sees the ending element's state, for
    // example STATE_STREAM to commit an entry.
    endChild(m_stack.top(), uri, uriLength, name, nameLength);
    m_stack.pop();
}

void StackReader::payloadComplete()
{
    // An unbalanced payload sets the flag; the reset afterwards readies the stack, while m_error
    // stays until the next message start.
    if (!m_stack.empty() || m_overflowDepth != 0)
        m_error = true;
    m_stack.clear();
    m_overflowDepth = 0;
}

void StackReader::payloadAborted()
{
    // An aborted payload leaves the error flag as it is.
    m_stack.clear();
    m_overflowDepth = 0;
}

} // namespace WqMediaMessagesV2
