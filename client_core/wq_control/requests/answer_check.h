#pragma once

#include <cstdint>
#include <cstring>

#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// Wraps the response handler of a message family (Reader) and notes
// whether a "result" answer carried the element the request expects, in
// the family's namespace, as its payload. A result without it cannot be
// read as success: answerStatus then gives status 2 (unreadable answer)
// instead of handing the caller a record of initial values.
template <typename Reader> class AnswerCheck : public Reader {
public:
    AnswerCheck(WqNamespacePath family, const char *answerElement)
        : m_family(family), m_answerElement(answerElement), m_depth(0), m_answerSeen(false)
    {
    }

    void reset(uint32_t cookie) override
    {
        m_depth = 0;
        m_answerSeen = false;
        Reader::reset(cookie);
    }
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        if (m_depth == 0 && wq_namespace_equals(m_family, uri, uriLength) &&
            nameLength == std::strlen(m_answerElement) && std::memcmp(name, m_answerElement, nameLength) == 0)
            m_answerSeen = true;
        ++m_depth;
        Reader::elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        if (m_depth != 0)
            --m_depth;
        Reader::elementEnd(uri, uriLength, name, nameLength);
    }

protected:
    // The status to report for the family's status: 2 for a result that
    // lacked the expected element, otherwise unchanged.
    uint32_t answerStatus(uint32_t status) const
    {
        return status == Xmpp::STANZA_ERROR_NONE && !m_answerSeen ? Xmpp::STANZA_ERROR_STREAM_ABORTED : status;
    }
    bool answerSeen() const { return m_answerSeen; }

private:
    const WqNamespacePath m_family;
    const char *const m_answerElement;
    uint32_t m_depth;
    bool m_answerSeen;
};

} // namespace WqControl
} // namespace ClientCore
