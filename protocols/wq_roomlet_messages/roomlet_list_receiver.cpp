/*
 * Feeds the items of the roomlet list node through a depth counter that finds each
 * roomletListEntry element, at any depth inside an item, and passes that element and everything
 * inside it to one reused RoomletListEntryReader. When the entry's own end tag arrives, the reader
 * is completed and queried, and a good entry goes to entryReceived. itemStart opens an item,
 * payloadComplete closes it and calls itemComplete, and resetItem discards a half-read entry
 * whenever an item starts, is aborted or the connection drops. The subscription calls share one
 * NotifiedNodeSubscription member, which the destructor checks is released.
 */
#include "protocols/wq_roomlet_messages/roomlet_list_receiver.h"

#include <cassert>
#include <string>

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/client/interface.h"

namespace WqRoomletMessages {

RoomletListReceiver::RoomletListReceiver(Xmpp::ClientInterface *client)
    : m_entryReader(), m_inItem(false), m_depth(0), m_entryDepth(0), m_subscription(client)
{
}

RoomletListReceiver::RoomletListReceiver() : RoomletListReceiver(nullptr) {}

RoomletListReceiver::~RoomletListReceiver()
{
    assert(!m_subscription.isSubscribed() && "m_registration == NULL");
    // Without assertions a forgotten subscription still must not leave the
    // connection holding a pointer to this object.
    if (m_subscription.holdsAnything()) {
        wq_printf("Roomlet list receiver destroyed while subscribed; subscription dropped\n");
        // Releasing with false, like dropSubscription, still unhooks this object but leaves any
        // server subscription in place.
        m_subscription.release(false);
    }
}

bool RoomletListReceiver::updateSubscription(bool unsubscribe)
{
    if (unsubscribe) {
        m_subscription.release(true);
        return true;
    }
    // An existing registration is kept rather than registered a second time.
    if (m_subscription.isSubscribed())
        return true;
    char node[Xmpp::PUBSUB_NODE_BYTES];
    // A returned length equal to or above the buffer size means the name did not fit, so nothing
    // is registered.
    if (nodeName(node, sizeof(node)) >= sizeof(node))
        return false;
    // This object is passed twice, as the item handler and as the feature provider that announces
    // the notify feature.
    return m_subscription.subscribe(this, this, node, nullptr, Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
}

void RoomletListReceiver::dropSubscription()
{
    m_subscription.release(false);
}

void RoomletListReceiver::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    char node[Xmpp::PUBSUB_NODE_BYTES];
    // When the node name does not fit, no feature is announced.
    if (nodeName(node, sizeof(node)) >= sizeof(node))
        return;
    std::string feature = std::string(node) + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

void RoomletListReceiver::resetItem()
{
    // The entry reader is told its entry will not finish only when one is open, so partial state
    // never reaches the next entry.
    if (m_entryDepth != 0)
        m_entryReader.payloadAborted();
    m_inItem = false;
    m_depth = 0;
    m_entryDepth = 0;
}

void RoomletListReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Events outside an item are ignored and leave the depth untouched.
    if (!m_inItem)
        return;
    ++m_depth;
    if (m_entryDepth == 0) {
        // Elements around an entry, such as a wrapping roomletList, are only counted. Example:
        // list at depth 1, entry at depth 2 sets m_entryDepth 2, and its permissions child at
        // depth 3 is forwarded.
        if (!RoomletListEntryReader::matches(uri, uriLength, name, nameLength))
            return;
        m_entryDepth = m_depth;
    }
    m_entryReader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void RoomletListReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // A stray end tag with nothing open is ignored, so the counter cannot go below zero.
    if (!m_inItem || m_depth == 0)
        return;
    if (m_entryDepth != 0) {
        m_entryReader.elementEnd(uri, uriLength, name, nameLength);
        // Only the entry's own end tag, back at m_entryDepth, completes it; ends of its children
        // are just forwarded.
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
    // Captured first because resetItem clears m_inItem.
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
    // Leftovers of an earlier item that never completed are discarded before the new one is read.
    resetItem();
    m_inItem = true;
}

void RoomletListReceiver::itemsComplete() {}

void RoomletListReceiver::xmppConnectionDown(uint32_t)
{
    // A half-read item is discarded without itemComplete.
    resetItem();
}

void RoomletListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t) {}

void RoomletListReceiver::nodePurged(Xmpp::PubSubReceiverRegistration *) {}

uint32_t RoomletListReceiver::nodeName(char *buffer, uint32_t size)
{
    return wq_node_name(buffer, size, WQ_NODE_ROOMLET_LIST);
}

} // namespace WqRoomletMessages
