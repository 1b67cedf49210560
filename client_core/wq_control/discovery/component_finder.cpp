/*
 * Builds an unstarted component lookup on the connection's XMPP client and service discovery,
 * within the given domain.
 */
#include "client_core/wq_control/discovery/component_finder.h"

#include <new>

#include "protocols/xmpp/services/component_lookup.h"

namespace ClientCore {
namespace WqControl {

Xmpp::ComponentLookupInterface *DiscoveryComponentFinder::lookupComponent(Xmpp::ComponentLookupResponseHandler *handler,
                                                                          const char *domain)
{
    // Without a client or a discovery no lookup can be made, and the caller gets null.
    if (m_client == nullptr || m_discovery == nullptr)
        return nullptr;
    // With nothrow new, a failed allocation also yields null.
    return new (std::nothrow) Xmpp::ComponentLookup(m_client, m_discovery, handler, nullptr, nullptr, nullptr, domain);
}

} // namespace WqControl
} // namespace ClientCore
