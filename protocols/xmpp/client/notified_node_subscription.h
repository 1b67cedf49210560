#pragma once

// A receiver's subscription to one publish-subscribe node that the client
// also announces as a "+notify" feature, so that the server sends the
// node's events to this session. Holds the node registration and the
// feature-provider registration together; the receiver is both the handler
// and the provider. Not thread-safe: subscribe and release run on one
// thread at a time.

#include <cstdint>

namespace Xmpp {

class ClientInterface;
class PubSubReceiverHandler;
class PubSubReceiverRegistration;
class ServiceDiscoveryFeatureProvider;
struct FeatureProviderRegistration;

class NotifiedNodeSubscription {
public:
    // client is not owned (null: never subscribes) and outlives this.
    explicit NotifiedNodeSubscription(ClientInterface *client);
    // The owner releases first; what is left is dropped by the owner's
    // destructor through release(false).
    ~NotifiedNodeSubscription() = default;

    NotifiedNodeSubscription(const NotifiedNodeSubscription &) = delete;
    NotifiedNodeSubscription &operator=(const NotifiedNodeSubscription &) = delete;

    // Registers handler for node of service (null: the own account) with
    // the items to fetch at each session start, then provider (announced
    // with a new presence). True when subscribed, also when it already was;
    // false without a client or when the registration was refused.
    bool subscribe(PubSubReceiverHandler *handler, ServiceDiscoveryFeatureProvider *provider, const char *node,
                   const char *service, uint32_t items, const char *file, uint32_t line);
    // Releases the registration (unsubscribe: also ending the subscription
    // on the server) and withdraws the feature; nothing when not held.
    void release(bool unsubscribe);

    bool isSubscribed() const { return m_registration != nullptr; }
    bool holdsAnything() const { return m_registration != nullptr || m_featureRegistration != nullptr; }
    ClientInterface *client() const { return m_client; }

private:
    ClientInterface *m_client;
    PubSubReceiverRegistration *m_registration;
    FeatureProviderRegistration *m_featureRegistration;
};

} // namespace Xmpp
