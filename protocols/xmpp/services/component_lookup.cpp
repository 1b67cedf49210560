/*
 * Searches the XMPP server for components that match an identity (category, type) filter and a
 * feature filter. It sends disco#info to the given server or to the client's own domain. An info
 * result is checked against the filters. If that result comes from a server/im identity that
 * advertises disco#items, the lookup asks for the items and then follows each item with its own
 * info query when type or feature filters need one. m_requestsAwaiting counts the queries still
 * out, and the handler's finished() fires when the count drops back to zero.
 */
#include "protocols/xmpp/services/component_lookup.h"

#include <cassert>
#include <cstring>

#include "protocols/xmpp/common_interface.h"

namespace Xmpp {

namespace {

constexpr char NS_ITEMS[] = "http://jabber.org/protocol/disco#items";
constexpr uint32_t DOMAIN_BYTES = 257;

// Copies text into out, cut to size - 1 bytes and always terminated; a null text gives an empty
// string. Example: size 4 with "abcdef" gives "abc". size must be at least 1.
void copyCut(char *out, size_t size, const char *text)
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length >= size)
        length = size - 1;
    if (length != 0)
        std::memcpy(out, text, length);
    out[length] = 0;
}

} // namespace

ComponentLookup::ComponentLookup(CommonInterface *client, ServiceDiscovery *discovery,
                                 ComponentLookupResponseHandler *handler, const char *category, const char *type,
                                 const char *feature, const char *server)
    : m_handler(handler), m_client(client), m_discovery(discovery), m_requestsAwaiting(0)
{
    // The filters live in fixed arrays, so a longer filter is cut, for example a category over 31
    // bytes. Null and empty both mean no filter.
    copyCut(m_category, sizeof(m_category), category);
    copyCut(m_type, sizeof(m_type), type);
    copyCut(m_feature, sizeof(m_feature), feature);
    copyCut(m_server, sizeof(m_server), server);
}

ComponentLookup::~ComponentLookup()
{
    assert(m_requestsAwaiting == 0 && "m_requestsAwaiting == 0");
}

bool ComponentLookup::start()
{
    char target[DOMAIN_BYTES];
    // An explicit server wins; otherwise getDomain fills target, and a result of 0 is treated as
    // no domain, so nothing is sent.
    if (m_server[0] != 0)
        copyCut(target, sizeof(target), m_server);
    else if (m_client->getDomain(target, sizeof(target)) == 0)
        return false;
    // The count is raised before the send and taken back if the send fails, so a started lookup
    // always has at least one counted query.
    ++m_requestsAwaiting;
    if (!m_discovery->sendDiscoInfoQuery(target, static_cast<uint32_t>(std::strlen(target)), nullptr, 0, this)) {
        --m_requestsAwaiting;
        return false;
    }
    return true;
}

void ComponentLookup::infoResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                                 const DiscoIdentity *identities, uint32_t identityCount,
                                 const char (*features)[DISCO_FEATURE_BYTES], uint32_t featureCount)
{
    // With neither category nor type set, every entity counts as matching.
    bool matchAll = m_category[0] == 0 && m_type[0] == 0;
    bool matches = false;
    bool isServer = false;
    for (uint32_t i = 0; i < identityCount; ++i) {
        const DiscoIdentity &identity = identities[i];
        if ((m_category[0] == 0 || std::strcmp(identity.category, m_category) == 0) &&
            (m_type[0] == 0 || std::strcmp(identity.type, m_type) == 0))
            matches = true;
        // Only a server/im identity leads to an items query, whatever the filters are.
        if (std::strcmp(identity.category, "server") == 0 && std::strcmp(identity.type, "im") == 0)
            isServer = true;
    }
    // With no feature filter, a matching entity is reported once from its identities alone.
    if (m_feature[0] == 0 && (matches || matchAll))
        m_handler->found(from, fromLength);
    for (uint32_t i = 0; i < featureCount; ++i) {
        // Each matching feature reports from again, so an entity that lists the same feature twice
        // is reported twice.
        if (isServer && std::strcmp(features[i], NS_ITEMS) == 0) {
            ++m_requestsAwaiting;
            if (!m_discovery->sendDiscoItemsQuery(from, fromLength, node, nodeLength, this)) {
                --m_requestsAwaiting;
                m_handler->failed();
            }
        } else if ((matches || matchAll) && m_feature[0] != 0 && std::strcmp(features[i], m_feature) == 0) {
            m_handler->found(from, fromLength);
        }
    }
    // Ends the count for the info query this result answers; each items query it started above is
    // still counted.
    requestDone();
}

void ComponentLookup::itemResult(const char *, uint32_t, const char *, uint32_t, const char *jid, uint32_t jidLength,
                                 const char *, uint32_t, const char *itemNode, uint32_t itemNodeLength)
{
    // An item without a jid cannot be followed and is skipped.
    if (jid == nullptr || jidLength == 0)
        return;
    // With only a category filter or none, items are reported as they are, without their own info
    // query.
    if (m_type[0] == 0 && m_feature[0] == 0) {
        m_handler->found(jid, jidLength);
        return;
    }
    ++m_requestsAwaiting;
    if (!m_discovery->sendDiscoInfoQuery(jid, jidLength, itemNode, itemNodeLength, this)) {
        --m_requestsAwaiting;
        m_handler->failed();
    }
}

// Example: start (1); the server's info asks for items (2) and then ends (1); two items each start
// an info query (3); itemsComplete (2); both item infos end (0), and finished fires.
void ComponentLookup::requestDone()
{
    if (--m_requestsAwaiting == 0)
        m_handler->finished();
}

} // namespace Xmpp
