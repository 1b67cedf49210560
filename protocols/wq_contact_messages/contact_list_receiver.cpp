/*
 * Bridges the publish-subscribe node of the user's contact list to the three pure callbacks.
 * Payload parsing is forwarded to a ContactListItemReader, and payloadComplete takes the finished
 * contact from it and passes it to contactReceived. Retractions and purges go straight to
 * contactRetracted and contactsPurged. itemStart gives the reader the account's own JID alongside
 * the publisher, so the reader can decide whether to accept the item. One NotifiedNodeSubscription
 * registers both the item handler and the feature provider, and the same node name also builds the
 * announced notify feature.
 */
#include "protocols/wq_contact_messages/contact_list_receiver.h"

#include <string>

#include "protocols/control_payload_values/namespaces.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/types.h"

namespace WqManagementClientMessages {

ContactListReceiver::ContactListReceiver(Xmpp::ClientInterface *client)
    : m_reader(), m_subscription(client), m_client(client)
{
}

ContactListReceiver::~ContactListReceiver()
{
    unsubscribe();
}

bool ContactListReceiver::subscribe()
{
    // Repeated calls do no harm: an existing registration counts as success and nothing is
    // registered again.
    if (m_subscription.isSubscribed())
        return true;
    char node[Xmpp::PUBSUB_NODE_BYTES];
    // A result of at least the buffer size means the name was cut off, so nothing is registered
    // under a partial node name.
    if (nodeName(node, sizeof(node)) >= sizeof(node))
        return false;
    // The object is passed twice, once as the item handler and once as the service discovery
    // feature provider.
    return m_subscription.subscribe(this, this, node, nullptr, Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
}

void ContactListReceiver::unsubscribe()
{
    m_subscription.release(false);
}

void ContactListReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void ContactListReceiver::characters(const char *data, uint32_t length)
{
    m_reader.characters(data, length);
}

void ContactListReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    m_reader.elementEnd(uri, uriLength, name, nameLength);
}

void ContactListReceiver::payloadComplete()
{
    // The reader must finish the payload first so that takeContact sees the completed entry. When
    // takeContact returns false, the item carried no usable contact and nothing is reported.
    m_reader.payloadComplete();
    ContactEntry entry;
    if (m_reader.takeContact(&entry))
        contactReceived(entry);
}

void ContactListReceiver::payloadAborted()
{
    m_reader.payloadAborted();
}

void ContactListReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                    uint32_t publisherLength, const char *id, uint32_t idLength)
{
    char own[Xmpp::XMPP_JID_BYTES];
    // With no client, or when the JID did not fit into the buffer, the own length stays 0. That
    // also stops the publisher substitution below.
    uint32_t ownLength = m_client != nullptr ? m_client->getJid(own, sizeof(own)) : 0;
    if (ownLength >= sizeof(own))
        ownLength = 0;
    // A stanza without a sender comes from the account's own server on the
    // account's behalf (the fetched items of the own node arrive that way).
    if ((publisher == nullptr || publisherLength == 0) && ownLength != 0) {
        publisher = own;
        publisherLength = ownLength;
    }
    m_reader.itemStart(own, ownLength, publisher, publisherLength, id, idLength);
}

void ContactListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *id, uint32_t idLength)
{
    // Starts zero-initialized, and only an id that parses as a GUID reaches the callback.
    WqGuid guid{};
    if (id != nullptr && wq_payload_read_guid(&guid, id, idLength))
        contactRetracted(guid);
}

void ContactListReceiver::nodePurged(Xmpp::PubSubReceiverRegistration *)
{
    contactsPurged();
}

void ContactListReceiver::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    char node[Xmpp::PUBSUB_NODE_BYTES];
    if (nodeName(node, sizeof(node)) >= sizeof(node))
        return;
    std::string feature = std::string(node) + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

uint32_t ContactListReceiver::nodeName(char *buffer, uint32_t size)
{
    return wq_node_name(buffer, size, WQ_NODE_CLIENT_CONTACTS);
}

} // namespace WqManagementClientMessages
