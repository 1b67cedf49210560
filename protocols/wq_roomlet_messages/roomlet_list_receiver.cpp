#include "protocols/wq_roomlet_messages/roomlet_list_receiver.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/wq_namespace.h"

namespace WqRoomletMessages {

RoomletListReceiver::RoomletListReceiver() : m_entryReader(), m_inItem(false), m_depth(0), m_entryDepth(0) {}

RoomletListReceiver::~RoomletListReceiver() = default;

void RoomletListReceiver::resetItem()
{
    if (m_entryDepth != 0)
        m_entryReader.payloadAborted();
    m_inItem = false;
    m_depth = 0;
    m_entryDepth = 0;
}

void RoomletListReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!m_inItem)
        return;
    ++m_depth;
    if (m_entryDepth == 0) {
        if (!RoomletListEntryReader::matches(uri, uriLength, name, nameLength))
            return;
        m_entryDepth = m_depth;
    }
    m_entryReader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void RoomletListReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (!m_inItem || m_depth == 0)
        return;
    if (m_entryDepth != 0) {
        m_entryReader.elementEnd(uri, uriLength, name, nameLength);
        if (m_depth == m_entryDepth) {
            m_entryReader.payloadComplete();
            m_entryDepth = 0;
            RoomletListEntry entry;
            if (m_entryReader.getRoomletListEntry(&entry))
                entryReceived(entry);
            else
                wq_printf("RoomletListReceiver: dropped a malformed roomlet list entry\n");
        }
    }
    --m_depth;
}

void RoomletListReceiver::payloadComplete()
{
    const bool complete = m_inItem;
    if (m_entryDepth != 0)
        wq_printf("RoomletListReceiver: roomlet list entry cut short, dropped\n");
    resetItem();
    if (complete)
        itemComplete();
}

void RoomletListReceiver::payloadAborted()
{
    resetItem();
}

void RoomletListReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t, const char *,
                                    uint32_t)
{
    resetItem();
    m_inItem = true;
}

void RoomletListReceiver::itemsComplete() {}

void RoomletListReceiver::xmppConnectionDown(uint32_t)
{
    resetItem();
}

void RoomletListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t) {}

void RoomletListReceiver::nodePurged(Xmpp::PubSubReceiverRegistration *) {}

uint32_t RoomletListReceiver::nodeName(char *buffer, uint32_t size)
{
    return wq_node_name(buffer, size, WQ_NODE_ROOMLET_LIST);
}

} // namespace WqRoomletMessages
