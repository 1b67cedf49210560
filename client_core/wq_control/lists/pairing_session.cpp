/*
 * Follows the user's pairing sessions on the own account's node. itemStart checks the publisher
 * and opens an item. The XML callbacks feed only such items to the reader, and payloadComplete
 * closes the item and evaluates the session. Sessions are kept in a vector matched by pairing
 * GUID: a new GUID starts a session, while a changed republication ends the old session and starts
 * the new one. A retraction, or a requested sign-out, ends sessions. The receiver also announces
 * the node's "+notify" feature while not suspended; that flag is atomic because addFeatures reads
 * it apart from the receive callbacks.
 */
#include "client_core/wq_control/lists/pairing_session.h"

#include <string>

#include "client_core/wq_control/lists/publisher_check.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Compares only roomlet, jid and name; the caller has already matched the pairing GUID. A
// difference in any one of these three turns a republication into an end and a new start.
bool sameSession(const WqGalloonMessages::PairingSession &a, const WqGalloonMessages::PairingSession &b)
{
    return wq_guid_equal(&a.roomlet, &b.roomlet) && a.jid == b.jid && a.name == b.name;
}

} // namespace

PairingSessionInterface *PairingSessionInterface::create(PairingSessionEventHandler *handler,
                                                         Xmpp::ClientInterface *xmpp)
{
    return new PairingSessionReceiver(handler, xmpp);
}

PairingSessionReceiver::PairingSessionReceiver(PairingSessionEventHandler *handler, Xmpp::ClientInterface *xmpp)
    : m_xmpp(xmpp), m_handler(handler), m_registration(nullptr), m_feature(nullptr), m_inItem(false)
{
    // A return value at or past the buffer size means the node name did not fit. An empty node
    // then keeps subscribe and addFeatures from doing anything.
    if (wq_node_name(m_node, sizeof(m_node), WQ_NODE_GALLOON_PAIRING_SESSION) >= sizeof(m_node))
        m_node[0] = 0;
    // Without an XMPP client there is no registration and no feature provider, and the destructor
    // returns early for the same reason.
    if (m_xmpp == nullptr)
        return;
    subscribe();
    m_feature = m_xmpp->addFeatureProvider(this, true);
}

PairingSessionReceiver::~PairingSessionReceiver()
{
    if (m_xmpp == nullptr)
        return;
    if (m_registration != nullptr)
        m_xmpp->releasePubSubReceiverRegistration(m_registration, false);
    if (m_feature != nullptr)
        m_xmpp->removeFeatureProvider(m_feature, true);
}

void PairingSessionReceiver::subscribe()
{
    // Does nothing when already registered, so repeated suspend(false) calls do not stack
    // registrations.
    if (m_xmpp == nullptr || m_registration != nullptr || m_node[0] == 0)
        return;
    m_registration = m_xmpp->createPubSubReceiverRegistration(this, m_node, nullptr, 0, __FILE__, __LINE__);
}

void PairingSessionReceiver::suspend(bool suspended)
{
    // The flag is stored before the registration changes, so an addFeatures call racing with this
    // already sees the new state.
    m_suspended.store(suspended);
    if (!suspended) {
        subscribe();
        return;
    }
    if (m_xmpp != nullptr && m_registration != nullptr)
        m_xmpp->releasePubSubReceiverRegistration(m_registration, false);
    // Cleared so that a later suspend(false) passes subscribe's null check and registers again.
    m_registration = nullptr;
}

void PairingSessionReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                       uint32_t publisherLength, const char *, uint32_t)
{
    // A stranger must not start a pairing session: only the own account
    // publishes this node.
    m_inItem = publishedByOwnAccount(m_xmpp, publisher, publisherLength, true);
    // The publisher may be null and is not terminated, so it is printed with an explicit length.
    if (!m_inItem)
        wq_printf("Received %*.*s's pairing session; dropped\n", publisherLength, publisherLength,
                  publisher != nullptr ? publisher : "");
}

void PairingSessionReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                          uint32_t attributeCount)
{
    if (m_inItem)
        m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void PairingSessionReceiver::characters(const char *data, uint32_t length)
{
    if (m_inItem)
        m_reader.characters(data, length);
}

void PairingSessionReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_inItem)
        m_reader.elementEnd(uri, uriLength, name, nameLength);
}

void PairingSessionReceiver::payloadComplete()
{
    // Completion of an item from another publisher, or one already ended, is ignored.
    if (!m_inItem)
        return;
    // Cleared before the session is evaluated, so the next item starts from a closed state.
    m_inItem = false;
    m_reader.payloadComplete();
    sessionComplete();
}

void PairingSessionReceiver::sessionComplete()
{
    WqGalloonMessages::PairingSession session;
    if (!m_reader.getPairingSession(&session)) {
        wq_printf("pairing session item without a readable session, dropped\n");
        return;
    }
    // Linear search by pairing GUID, over at most PAIRING_SESSIONS_MAX entries.
    for (WqGalloonMessages::PairingSession &known : m_sessions) {
        if (!wq_guid_equal(&known.pairing, &session.pairing))
            continue;
        // Republished: the same session, or one whose room system or
        // roomlet changed, which the models see as the old one ending and
        // the new one starting.
        if (sameSession(known, session))
            return;
        // The end is sent before the data is replaced, so the handler learns of the old session's
        // end before the new one starts. The new data takes the old session's slot, keeping
        // arrival order.
        m_handler->pairingSessionEnded(known.pairing);
        known = session;
        m_handler->pairingSessionStarted(known);
        return;
    }
    // The bound applies only to new pairing GUIDs; a changed session already held is replaced
    // above even when 64 are stored.
    if (m_sessions.size() >= PAIRING_SESSIONS_MAX) {
        wq_printf("pairing sessions: more than %u, %G dropped\n", PAIRING_SESSIONS_MAX, &session.pairing);
        return;
    }
    m_sessions.push_back(session);
    m_handler->pairingSessionStarted(m_sessions.back());
}

void PairingSessionReceiver::payloadAborted()
{
    if (m_inItem)
        m_reader.payloadAborted();
    m_inItem = false;
}

void PairingSessionReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *id, uint32_t idLength)
{
    // A retraction whose id is missing or is not a GUID is ignored, as is one whose GUID matches
    // no known session.
    WqGuid pairing{};
    if (id == nullptr || !wq_payload_read_guid(&pairing, id, idLength))
        return;
    for (auto session = m_sessions.begin(); session != m_sessions.end(); ++session) {
        if (wq_guid_equal(&session->pairing, &pairing)) {
            m_sessions.erase(session);
            // The GUID comes from the local copy, so it stays valid after the vector entry is
            // erased.
            m_handler->pairingSessionEnded(pairing);
            return;
        }
    }
}

// Only a sign-out (the client closed the stream) ends the sessions: the
// signed-out user's pairing must not stay active in the models (the root
// would hold it and never drain), and the next sign-in reads the node
// afresh, so a session the server still has starts again. After a drop the
// sessions stay and a republication matches them.
void PairingSessionReceiver::xmppConnectionDown(uint32_t reason)
{
    if (reason != Xmpp::DISCONNECT_REASON_REQUESTED)
        return;
    std::vector<WqGalloonMessages::PairingSession> ended;
    // Swapped into a local first, so m_sessions is already empty while the handler is told of each
    // end.
    ended.swap(m_sessions);
    m_inItem = false;
    for (const WqGalloonMessages::PairingSession &session : ended)
        m_handler->pairingSessionEnded(session.pairing);
}

void PairingSessionReceiver::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    if (m_suspended.load() || m_node[0] == 0)
        return;
    // The announced feature is the node name with WQ_NODE_NOTIFY_SUFFIX appended.
    std::string feature = std::string(m_node) + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

} // namespace WqControl
} // namespace ClientCore
