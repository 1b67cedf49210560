#pragma once

// The receiver of the management server's status node: it subscribes when
// it is made and reports each serverUp and serverDown item to its owner.

#include <cstdint>
#include <mutex>

#include "protocols/wq_management_client_messages/server_status_messages.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/common_interface.h"

namespace WqManagementClientMessages {

// Lives from its subscription (made by the constructor) to unsubscribe(),
// which the owner calls before destroying it. The item callbacks and the
// two pure operations run on the XMPP receive thread; subscribe and
// unsubscribe may be called from any thread.
//
// Once subscribed, a callback may arrive at any moment. An owner whose
// operations use its own members passes dontSubscribe and calls subscribe()
// at the end of its constructor, so no callback reaches it half-built.
class ServerStatusReceiver : public Xmpp::PubSubReceiverHandler {
public:
    // Unless dontSubscribe is set, subscribes to node of server (null or
    // empty: the own account's service) through client (not owned), asking
    // for no stored items: only what the server announces from now on is
    // reported.
    ServerStatusReceiver(Xmpp::CommonInterface *client, const char *server, const char *node,
                         bool dontSubscribe = false);
    // The owner unsubscribes first.
    ~ServerStatusReceiver() override;

    // Subscribes as the constructor does; true when subscribed (also when
    // already), false when there is no connection or it refused.
    bool subscribe();
    // Tells the server and drops the registration; nothing when not
    // subscribed.
    void unsubscribe();
    // Whether the registration exists (false when the connection refused it).
    bool subscribed() const;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Reports the item's serverUp or serverDown; an item with anything else,
    // a payload cut inside one or a payload outside an item reports nothing.
    void payloadComplete() override;
    void payloadAborted() override;
    void xmppConnectionDown(uint32_t reason) override;

    // A serverUp item was read.
    virtual void serverUp(const ServerUp &record) = 0;
    // A serverDown item was read; reason is a ServerDownReason.
    virtual void serverDown(uint32_t reason) = 0;

private:
    ServerStatusItemReader m_reader;
    bool m_inItem;
    Xmpp::PubSubReceiverRegistration *m_registration;
    Xmpp::CommonInterface *m_client;
    char m_server[Xmpp::PUBSUB_SERVICE_BYTES];
    char m_node[Xmpp::PUBSUB_NODE_BYTES];
    // The node did not fit m_node: it is never subscribed.
    bool m_nodeTooLong;
    mutable std::mutex m_subscriptionMutex;
};

} // namespace WqManagementClientMessages
