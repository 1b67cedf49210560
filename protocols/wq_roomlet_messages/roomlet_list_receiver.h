#pragma once

#include <cstdint>

#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"
#include "protocols/xmpp/client/notified_node_subscription.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace Xmpp {
class ClientInterface;
}

namespace WqRoomletMessages {

// Receives the items of the user's roomlet list node ("<base>/roomlet/list"
// on the own account, every item fetched at each session start): each
// roomletListEntry inside an item, with everything inside it, goes to a
// RoomletListEntryReader; every entry read without error is handed to
// entryReceived, a broken one is dropped (and logged) without ending the
// item. While subscribed the client announces "<base>/roomlet/list+notify"
// so the server sends the node's events to this session.
//
// The owner implements the two pure operations (receive thread), subscribes
// with updateSubscription(false) once the object is fully built and ends
// the subscription (updateSubscription(true) or dropSubscription) before
// destroying it. The subscription operations run on one thread at a time.
class RoomletListReceiver : public Xmpp::PubSubReceiverHandler, public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    // client is not owned and outlives the receiver.
    explicit RoomletListReceiver(Xmpp::ClientInterface *client);
    // Without a connection: reads items handed to it, never subscribes.
    RoomletListReceiver();
    // The owner ends the subscription first.
    ~RoomletListReceiver() override;

    RoomletListReceiver(const RoomletListReceiver &) = delete;
    RoomletListReceiver &operator=(const RoomletListReceiver &) = delete;

    // unsubscribe true: when registered, releases the registration (ending
    // the subscription) and the feature provider. false: when not
    // registered, registers for the node and as a feature provider. True
    // when the subscription is now as asked; false without a connection,
    // when the node name does not fit or the registration was refused.
    virtual bool updateSubscription(bool unsubscribe);
    // Like updateSubscription(true) but keeps any server subscription.
    void dropSubscription();
    bool isSubscribed() const { return m_subscription.isSubscribed(); }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Calls itemComplete after an item; an entry cut short is dropped.
    void payloadComplete() override;
    void payloadAborted() override;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisherJid,
                   uint32_t publisherLength, const char *itemId, uint32_t itemIdLength) override;
    void itemsComplete() override;
    void xmppConnectionDown(uint32_t reason) override;
    void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *itemId,
                       uint32_t itemIdLength) override;
    void nodePurged(Xmpp::PubSubReceiverRegistration *registration) override;

    // "<base>/roomlet/list+notify".
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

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
    Xmpp::NotifiedNodeSubscription m_subscription;
};

} // namespace WqRoomletMessages
