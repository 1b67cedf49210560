/*
 * Pairs a node registration with a feature-provider registration on one client. subscribe creates
 * the node registration first and only then announces the provider. release undoes both in that
 * order and clears each pointer, so repeated calls do nothing.
 */
#include "protocols/xmpp/client/notified_node_subscription.h"

#include "protocols/xmpp/client/interface.h"

namespace Xmpp {

NotifiedNodeSubscription::NotifiedNodeSubscription(ClientInterface *client)
    : m_client(client), m_registration(nullptr), m_featureRegistration(nullptr)
{
}

bool NotifiedNodeSubscription::subscribe(PubSubReceiverHandler *handler, ServiceDiscoveryFeatureProvider *provider,
                                         const char *node, const char *service, uint32_t items, const char *file,
                                         uint32_t line)
{
    // Already subscribed: a second call registers nothing and leaves the provider as it was.
    if (m_registration != nullptr)
        return true;
    if (m_client == nullptr)
        return false;
    m_registration = m_client->createPubSubReceiverRegistration(handler, node, service, items, file, line);
    if (m_registration == nullptr)
        return false;
    // The feature only once the node is registered: a server that sends
    // events at once must find the registration.
    if (m_featureRegistration == nullptr && provider != nullptr)
        m_featureRegistration = m_client->addFeatureProvider(provider, true);
    return true;
}

void NotifiedNodeSubscription::release(bool unsubscribe)
{
    // Without a client nothing can have been registered, so there is nothing to release.
    if (m_client == nullptr)
        return;
    if (m_registration != nullptr) {
        m_client->releasePubSubReceiverRegistration(m_registration, unsubscribe);
        m_registration = nullptr;
    }
    if (m_featureRegistration != nullptr) {
        m_client->removeFeatureProvider(m_featureRegistration, true);
        m_featureRegistration = nullptr;
    }
}

} // namespace Xmpp
