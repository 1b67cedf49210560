#pragma once

// The user's permissions as the management server publishes them on the
// own account's user-profile node: each published item becomes one
// profile report, with every permission the item leaves out granted.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "protocols/wq_management_client_messages/user_profile_messages.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp {
class ClientInterface;
struct FeatureProviderRegistration;
} // namespace Xmpp

namespace ClientCore {
namespace WqControl {

// Called on the XMPP receive thread for every profile item, also repeated
// identical ones.
class UserProfileEventHandler {
public:
    virtual ~UserProfileEventHandler() = default;
    virtual void profileReceived(const WqManagementClientMessages::UserProfile &profile) = 0;
};

class UserProfileInterface {
public:
    // handler and xmpp are not owned and outlive the receiver. Null when it
    // cannot be made.
    static UserProfileInterface *create(UserProfileEventHandler *handler, Xmpp::ClientInterface *xmpp);
    // Only when suspended (suspend(true) first).
    virtual ~UserProfileInterface() = default;
    // true: unsubscribes and withdraws the "+notify" feature, so the server
    // stops pushing; false: subscribes and announces it again. The owner's
    // thread.
    virtual void suspend(bool suspended) = 0;
};

// Subscribes the node on the own account (no stored items: the server
// pushes the current item once "+notify" is announced) and reads each item.
// Items are taken only from the account itself: the node lives on the own
// account, and an item that anybody else managed to have delivered is not
// a profile the management server set.
class WqUserProfileReceiver : public Xmpp::PubSubReceiverHandler,
                              public Xmpp::ServiceDiscoveryFeatureProvider,
                              public UserProfileInterface {
public:
    WqUserProfileReceiver(UserProfileEventHandler *handler, Xmpp::ClientInterface *xmpp);
    ~WqUserProfileReceiver() override;

    void suspend(bool suspended) override;
    // Whether the node is subscribed now (tests).
    bool subscribed();

    // Xmpp::ServiceDiscoveryFeatureProvider
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;
    // Xmpp::PubSubReceiverHandler
    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    void subscribeLocked();

    WqManagementClientMessages::UserProfileReader m_reader;
    UserProfileEventHandler *m_handler;
    Xmpp::ClientInterface *m_xmpp;
    char m_node[Xmpp::PUBSUB_NODE_BYTES];

    // The item's state, receive thread only.
    bool m_inItem;       // an item of the own account is being read
    bool m_sawProfile;   // its root element is the profile
    uint32_t m_depth;

    std::atomic<bool> m_suspended;
    std::mutex m_mutex; // the registrations
    Xmpp::PubSubReceiverRegistration *m_pubsubRegistration;
    Xmpp::FeatureProviderRegistration *m_featureRegistration;
};

} // namespace WqControl
} // namespace ClientCore
