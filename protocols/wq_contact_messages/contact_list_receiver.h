#pragma once

#include <cstdint>

#include "protocols/wq_contact_messages/contact_list_item_reader.h"
#include "protocols/xmpp/client/notified_node_subscription.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace Xmpp {
class ClientInterface;
}

namespace WqManagementClientMessages {

// The user's contact list: the items of the own account's node
// "<base>/client/contacts" (no service JID, every item fetched at each
// session start), one contact per item. While subscribed the client also
// announces "<base>/client/contacts+notify", so the server sends the node's
// events to this session.
//
// Only items published by the own account are taken: the publisher must be
// the account's bare JID (letter case aside). An item without a publisher
// comes from the account's own server on its behalf and counts as the own
// account's. Every other item is logged and ignored.
//
// The owner implements the three pure operations (receive thread), calls
// subscribe() once the object is fully built and unsubscribe() in its own
// destructor: the publish-subscribe layer may call in on the receive thread
// at any time while subscribed, also during construction and destruction.
// subscribe and unsubscribe run on one thread at a time.
class ContactListReceiver : public Xmpp::PubSubReceiverHandler, public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    // client is not owned and outlives the receiver.
    explicit ContactListReceiver(Xmpp::ClientInterface *client);
    // Releases what is still registered (without unsubscribing on the server).
    ~ContactListReceiver() override;

    ContactListReceiver(const ContactListReceiver &) = delete;
    ContactListReceiver &operator=(const ContactListReceiver &) = delete;

    // Registers for the node and as a feature provider. True when
    // registered (also when it already was); false when the node name does
    // not fit or the connection refused the registration.
    bool subscribe();
    // Releases the registration (nothing is sent to the server) and the
    // feature provider; nothing when not subscribed.
    void unsubscribe();
    bool isSubscribed() const { return m_subscription.isSubscribed(); }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Hands on the item's contact when it had one.
    void payloadComplete() override;
    void payloadAborted() override;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    // An id that is not a GUID is ignored.
    void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *id, uint32_t idLength) override;
    void nodePurged(Xmpp::PubSubReceiverRegistration *registration) override;

    // "<base>/client/contacts+notify".
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

    virtual void contactReceived(const ContactEntry &contact) = 0;
    virtual void contactRetracted(const WqGuid &guid) = 0;
    virtual void contactsPurged() = 0;

    // The node "<base>/client/contacts"; same return as wq_node_name.
    static uint32_t nodeName(char *buffer, uint32_t size);

private:
    ContactListItemReader m_reader;
    Xmpp::NotifiedNodeSubscription m_subscription;
    Xmpp::ClientInterface *m_client;
};

} // namespace WqManagementClientMessages
