#pragma once

#include <cstdint>

namespace Xmpp {
class CommonInterface;
class ComponentLookupInterface;
class ComponentLookupResponseHandler;
class ServiceDiscovery;
} // namespace Xmpp

namespace ClientCore {
namespace WqControl {

// Makes the component lookups of the connection sequence: a service
// discovery of a domain that reports every component found.
class ComponentFinder {
public:
    virtual ~ComponentFinder() = default;
    // A lookup (owned by the caller, not started) reporting to handler,
    // within domain (null or empty: the user's own domain); null when none
    // can be made. The caller deletes it only after it reported finished or
    // its start() failed.
    virtual Xmpp::ComponentLookupInterface *lookupComponent(Xmpp::ComponentLookupResponseHandler *handler,
                                                            const char *domain) = 0;
};

// The finder of a live connection: the XMPP client's own service discovery
// with no category, type or feature filter.
class DiscoveryComponentFinder : public ComponentFinder {
public:
    // Neither is owned; both outlive the finder and its lookups.
    DiscoveryComponentFinder(Xmpp::CommonInterface *client, Xmpp::ServiceDiscovery *discovery)
        : m_client(client), m_discovery(discovery)
    {
    }

    Xmpp::ComponentLookupInterface *lookupComponent(Xmpp::ComponentLookupResponseHandler *handler,
                                                    const char *domain) override;

private:
    Xmpp::CommonInterface *m_client;
    Xmpp::ServiceDiscovery *m_discovery;
};

} // namespace WqControl
} // namespace ClientCore
