#pragma once

#include <cstdint>

#include "common/data_structures/wq_stack.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace WqMediaMessagesV2 {

// The shared scheme of the version 2 stream readers: a stack of parse
// states, one per open element. The message element must be in the
// "/mediav2" namespace; unknown subtrees are skipped with the ignore state.
// Documents nested deeper than the stack set the error flag and the deeper
// elements are ignored; an end with nothing open sets the error flag. A
// payload that ends with elements still open is refused and the stack
// emptied, so the reader is ready for the next payload.
class StackReader : public Xml::XmlParserClient {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) final;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) final;
    void payloadComplete() final;
    void payloadAborted() final;

    static constexpr uint32_t STATE_IGNORE = 0;
    static constexpr uint32_t STATE_MESSAGE = 1;
    static constexpr uint32_t STATE_STREAM = 2;

protected:
    // element: the message element's name; wrongTopIsError: whether another
    // top element sets the error flag.
    StackReader(const char *element, bool wrongTopIsError);

    bool matchesMessage(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) const;

    // The message element: clear the record and read its attributes.
    virtual void startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount) = 0;
    // A child below an element in state parent: the state to push.
    virtual uint32_t startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name,
                                uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                uint32_t attributeCount) = 0;
    // An element in state is about to end (before the pop).
    virtual void endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                          uint32_t nameLength) = 0;

    bool m_error;

private:
    const char *m_element;
    bool m_wrongTopIsError;
    uint32_t m_overflowDepth;  // elements open beyond the stack
    WqStack<> m_stack;
};

} // namespace WqMediaMessagesV2
