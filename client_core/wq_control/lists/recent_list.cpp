/*
 * Receives the recent-calls node through a registration on the own account and also acts as a
 * feature provider. itemStart checks the item's publisher and keeps its id. The elements of an
 * accepted item are streamed into the entry reader, and each top-level element counts as one call.
 * When that element closes, callComplete reads the call and hands it to the handler. The suspended
 * flag governs both the registration and the notify announcement.
 */
#include "client_core/wq_control/lists/recent_list.h"

#include <string>

#include "client_core/wq_control/lists/publisher_check.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace WqControl {

RecentListInterface *RecentListInterface::create(RecentListEventHandler *handler, Xmpp::ClientInterface *xmpp)
{
    return new RecentList(handler, xmpp);
}

RecentList::RecentList(RecentListEventHandler *handler, Xmpp::ClientInterface *xmpp)
    : m_xmpp(xmpp), m_handler(handler), m_registration(nullptr), m_feature(nullptr), m_state(STATE_IDLE),
      m_depth(0), m_callsInItem(0)
{
    m_itemId[0] = 0;
    // A node name that does not fit leaves m_node empty, and then subscribe and addFeatures do
    // nothing.
    if (wq_node_name(m_node, sizeof(m_node), WQ_NODE_MANAGEMENT_RECENT_CALLS) >= sizeof(m_node))
        m_node[0] = 0;
    if (m_xmpp == nullptr)
        return;
    m_feature = m_xmpp->addFeatureProvider(this, true);
    subscribe();
}

RecentList::~RecentList()
{
    if (m_xmpp == nullptr)
        return;
    if (m_feature != nullptr)
        m_xmpp->removeFeatureProvider(m_feature, true);
    if (m_registration != nullptr)
        m_xmpp->releasePubSubReceiverRegistration(m_registration, false);
}

void RecentList::subscribe()
{
    if (m_xmpp == nullptr || m_registration != nullptr || m_node[0] == 0)
        return;
    m_registration =
        m_xmpp->createPubSubReceiverRegistration(this, m_node, nullptr, RECENT_CALLS_FETCHED, __FILE__, __LINE__);
}

void RecentList::suspend(bool suspended)
{
    if (m_suspended.load() == suspended)
        return;
    m_suspended.store(suspended);
    if (!suspended) {
        subscribe();
        return;
    }
    if (m_xmpp != nullptr && m_registration != nullptr)
        m_xmpp->releasePubSubReceiverRegistration(m_registration, false);
    // Cleared so that a later resume registers anew.
    m_registration = nullptr;
}

void RecentList::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher, uint32_t publisherLength,
                           const char *id, uint32_t idLength)
{
    // An item that began while another was open (it cannot come from a
    // well-formed stream) starts afresh instead of ending the process.
    if (m_state == STATE_IN_CALL)
        m_reader.payloadAborted();
    // Every item starts from idle with a fresh call count. An item that fails the publisher check
    // stays idle, so all its elements are ignored.
    m_state = STATE_IDLE;
    m_depth = 0;
    m_callsInItem = 0;
    // The fetched items come without a publisher: the own server answers
    // for the own account.
    if (!publishedByOwnAccount(m_xmpp, publisher, publisherLength, true)) {
        wq_printf("Received %*.*s's recent call; todo: make sure this doesn't happen\n", publisherLength,
                  publisherLength, publisher != nullptr ? publisher : "");
        return;
    }
    m_state = STATE_IN_ITEM;
    // The id is cut to leave room for the terminator. The std::string gives copyTextField a
    // terminated copy, and a null id gives an empty one.
    uint32_t kept = idLength < sizeof(m_itemId) - 1 ? idLength : sizeof(m_itemId) - 1;
    std::string idText(id != nullptr ? id : "", id != nullptr ? kept : 0);
    copyTextField(m_itemId, idText.c_str());
}

void RecentList::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                              const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The first element inside an accepted item opens a call. After a call closes, the state is
    // back to IN_ITEM, so a further top-level element in the same item opens another call.
    if (m_state == STATE_IN_ITEM) {
        m_state = STATE_IN_CALL;
        m_depth = 0;
    }
    // The element that enters the call goes to the reader too: it is the
    // recent element the reader checks.
    if (m_state == STATE_IN_CALL) {
        ++m_depth;
        m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
}

void RecentList::characters(const char *data, uint32_t length)
{
    if (m_state == STATE_IN_CALL)
        m_reader.characters(data, length);
}

void RecentList::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_state != STATE_IN_CALL)
        return;
    m_reader.elementEnd(uri, uriLength, name, nameLength);
    // Depth counts the elements open within the call, the opening one included, so only that
    // element's own end brings it to zero.
    if (--m_depth != 0)
        return;
    m_reader.payloadComplete();
    m_state = STATE_IN_ITEM;
    callComplete();
}

void RecentList::callComplete()
{
    WqManagementClientMessages::RecentInvitationListEntry record{};
    if (!m_reader.getRecentInvitationListEntry(&record)) {
        wq_printf("recent call item '%s': not a readable recent call, dropped\n", m_itemId);
        return;
    }
    // Example with the limit of 4: calls one to four pass with counts 0 to 3. The fifth finds 4,
    // raises it to 5 and logs once. Later calls are dropped without a log.
    if (m_callsInItem++ >= RECENT_CALLS_PER_ITEM_MAX) {
        if (m_callsInItem == RECENT_CALLS_PER_ITEM_MAX + 1)
            wq_printf("recent call item '%s': more than %u calls, the rest dropped\n", m_itemId,
                      RECENT_CALLS_PER_ITEM_MAX);
        return;
    }
    m_handler->recentCallReceived(m_itemId, record);
}

void RecentList::payloadComplete()
{
    // Back to idle, so elements after the item's payload are ignored until the next itemStart.
    m_state = STATE_IDLE;
}

void RecentList::payloadAborted()
{
    // The reader is told only when a call was open in it.
    if (m_state == STATE_IN_CALL)
        m_reader.payloadAborted();
    m_state = STATE_IDLE;
}

void RecentList::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    if (m_suspended.load() || m_node[0] == 0)
        return;
    // Nothing is announced while suspended or when the node name did not fit.
    std::string feature = std::string(m_node) + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

} // namespace WqControl
} // namespace ClientCore
