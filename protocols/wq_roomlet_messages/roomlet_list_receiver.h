#pragma once

#include <cstdint>

#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"
#include "protocols/xmpp/xml_parser_client.h"

namespace Xmpp {
struct PubSubReceiverRegistration;
}

namespace WqRoomletMessages {

// Receives the items of the user's roomlet list node ("<base>/roomlet/list"):
// each roomletListEntry inside an item, with everything inside it, goes to
// a RoomletListEntryReader; every entry read without error is handed to
// entryReceived, a broken one is dropped (and logged) without ending the
// item. The publish-subscribe layer drives the item slots; the owner
// implements the two pure operations. Receive thread.
class RoomletListReceiver : public Xml::XmlParserClient {
public:
    RoomletListReceiver();
    ~RoomletListReceiver() override;

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Calls itemComplete after an item; an entry cut short is dropped.
    void payloadComplete() override;
    void payloadAborted() override;

    virtual void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisherJid,
                           uint32_t publisherLength, const char *itemId, uint32_t itemIdLength);
    virtual void itemsComplete();
    virtual void xmppConnectionDown(uint32_t reason);
    virtual void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *itemId,
                               uint32_t itemIdLength);
    virtual void nodePurged(Xmpp::PubSubReceiverRegistration *registration);

    virtual void entryReceived(const RoomletListEntry &entry) = 0;
    virtual void itemComplete() = 0;

    // The list node "<base>/roomlet/list"; same return as wq_node_name.
    static uint32_t nodeName(char *buffer, uint32_t size);

private:
    void resetItem();

    RoomletListEntryReader m_entryReader;
    bool m_inItem;
    uint32_t m_depth;      // element depth inside the item payload
    uint32_t m_entryDepth; // depth of the entry being read, 0 when none
};

} // namespace WqRoomletMessages
