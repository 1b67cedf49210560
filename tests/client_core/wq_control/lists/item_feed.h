#pragma once

// Feeds publish-subscribe items to a receiver the way the XMPP client
// does: itemStart with the publisher and id, the payload's parser
// callbacks, then payloadComplete. Header only.

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser.h"
#include "protocols/xmpp/pubsub.h"

namespace ListTest {

// Hands on the content of the wrapping item element, which may hold
// several top-level elements as an item can.
class ItemContent : public Xml::XmlParserClient {
public:
    explicit ItemContent(Xml::XmlParserClient *receiver) : m_receiver(receiver) {}
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        if (m_depth++ > 0)
            m_receiver->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char *data, uint32_t length) override
    {
        if (m_depth > 1)
            m_receiver->characters(data, length);
    }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        if (--m_depth > 0)
            m_receiver->elementEnd(uri, uriLength, name, nameLength);
    }
    void payloadComplete() override { m_receiver->payloadComplete(); }
    void payloadAborted() override { m_receiver->payloadAborted(); }

private:
    Xml::XmlParserClient *m_receiver;
    uint32_t m_depth = 0;
};

inline void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &payload, const std::string &publisher,
                    const std::string &id = "current")
{
    receiver->itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), id.data(),
                        static_cast<uint32_t>(id.size()));
    ItemContent content(receiver);
    Xml::XmlParser parser;
    parser.setClient(&content);
    const std::string item = "<item>" + payload + "</item>";
    parser.parse(item.data(), static_cast<uint32_t>(item.size()), true, nullptr, nullptr);
}

inline std::string guidText(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, &guid);
    return text;
}

inline WqGuid guidOf(const char *text)
{
    WqGuid guid{};
    wq_guid_from_string(&guid, text);
    return guid;
}

} // namespace ListTest
