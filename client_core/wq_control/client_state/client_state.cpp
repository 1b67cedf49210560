/*
 * Implements the shared client state. For each of the four nodes, the constructor registers a
 * receiver as feature provider and pubsub subscriber and makes a publisher configured from
 * NODE_SETTINGS; the destructor releases all three. Setters write a payload with the payloads.h
 * writers and publish it under m_publishMutex; they never touch the received state, which changes
 * only when the receivers in receivers.cpp read the item back from the node. Queries read that
 * received state under m_mutex. The message-board history is published as one item spread over
 * begin, entry and end calls, tracked by m_historyOpen under m_publishMutex.
 */
#include "client_core/wq_control/client_state/client_state.h"

#include <new>
#include <vector>

#include "client_core/wq_control/client_state/payloads.h"
#include "client_core/wq_control/client_state/private/receivers.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Xmpp {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A full JID: bare JID (at most 256), "/", resource; terminator.
constexpr uint32_t OWN_FULL_JID_BYTES = 1024;

// itemsOnSubscribe goes to the receiver registration as the number of items fetched on
// subscribing; maxItems, purgeOffline and notifyRetract go into the node configuration the
// publisher is made with.
struct NodeSetting {
    uint32_t itemsOnSubscribe;
    uint32_t maxItems;
    bool purgeOffline;
    bool notifyRetract;
};

// Per node (in ClientState::Node order): items fetched when subscribing
// and the publisher's configuration. Every node is whitelisted (only the
// own account), persistent, and sends its last item on subscription and
// presence; none is deleted on close or when the owner goes offline.
const NodeSetting NODE_SETTINGS[ClientState::NODE_COUNT] = {
    {0, 1, false, true},   // active endpoint
    {0, 1, false, true},   // active call
    {10, 10, true, true},  // call participation: a client's items go with it
    {0, 1, false, false},  // message board
};

} // namespace

ClientStateInterface *ClientStateInterface::create(::Xmpp::ClientInterface *xmpp, ClientStateEventHandler *handler)
{
    return new (std::nothrow) ClientState(xmpp, handler);
}

ClientState::ClientState(::Xmpp::ClientInterface *xmpp, ClientStateEventHandler *handler)
    : m_xmpp(xmpp), m_handler(handler)
{
    // The receivers are made even without an XMPP client, so receiver() still hands them out
    // (tests feed items that way); only the registrations below need the client.
    m_receivers[NODE_ACTIVE_ENDPOINT].reset(new ActiveEndpointReceiver(this, xmpp));
    m_receivers[NODE_ACTIVE_CALL].reset(new ActiveCallReceiver(this, xmpp));
    m_receivers[NODE_CALL_PARTICIPATION].reset(new CallParticipationReceiver(this, xmpp));
    m_receivers[NODE_MESSAGE_BOARD].reset(new MessageBoardHistoryReceiver(this, xmpp));
    // With no client, every registration, feature and publisher stays null; publish then returns
    // false and the destructor has nothing to release.
    if (m_xmpp == nullptr)
        return;
    for (uint32_t node = 0; node < NODE_COUNT; ++node) {
        ClientStateReceiver *receiver = m_receivers[node].get();
        // Announced once, with all four features, after the last.
        m_features[node] = m_xmpp->addFeatureProvider(receiver, node == NODE_COUNT - 1);
        // Subscribes the node and fetches NODE_SETTINGS' itemsOnSubscribe items: up to 10 existing
        // items for call participation, none for the other nodes.
        m_registrations[node] = m_xmpp->createPubSubReceiverRegistration(
            receiver, receiver->node(), nullptr, NODE_SETTINGS[node].itemsOnSubscribe, __FILE__, __LINE__);
        ::Xmpp::PubSubNodeConfig config;
        // Whitelist access and the other fixed fields are the same for every node; only maxItems,
        // purgeOffline and notifyRetract vary. For example, call participation keeps 10 items and
        // purges a client's items when it goes offline.
        config.accessModel = ::Xmpp::PUBSUB_ACCESS_WHITELIST;
        config.maxItems = NODE_SETTINGS[node].maxItems;
        config.purgeOffline = NODE_SETTINGS[node].purgeOffline;
        config.destroyOffline = false;
        config.sendLastPublishedItem = ::Xmpp::PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE;
        config.deleteNodeOnClose = false;
        config.notifyRetract = NODE_SETTINGS[node].notifyRetract;
        m_publishers[node] = m_xmpp->createPubSubSender(receiver->node(), &config, true, false, nullptr);
    }
}

ClientState::~ClientState()
{
    if (m_xmpp == nullptr)
        return;
    // Per node, the registration is released, then the feature provider is removed, with the last
    // node's removal flagged to match the announce-on-last in the constructor, and then the
    // publisher is closed.
    for (uint32_t node = 0; node < NODE_COUNT; ++node) {
        if (m_registrations[node] != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(m_registrations[node], false);
        if (m_features[node] != nullptr)
            m_xmpp->removeFeatureProvider(m_features[node], node == NODE_COUNT - 1);
        // The publisher is closed and nulled under m_publishMutex, so a publish on another thread
        // either finishes first or finds null and returns false.
        Lock lock(m_publishMutex);
        if (m_publishers[node] != nullptr)
            m_publishers[node]->close();
        m_publishers[node] = nullptr;
    }
}

::Xmpp::PubSubReceiverHandler *ClientState::receiver(Node node)
{
    // A node value outside the enum gives null instead of indexing past the arrays.
    return node < NODE_COUNT ? m_receivers[node].get() : nullptr;
}

bool ClientState::suspended() const
{
    // Atomic because addFeatures reads it on the XMPP receive thread while setSuspended may run on
    // another thread, and neither holds a lock.
    return m_suspended.load();
}

void ClientState::setSuspended(bool suspended)
{
    m_suspended.store(suspended);
}

void ClientState::reset()
{
    // Clears the received state under m_mutex. Until new items arrive, getActiveCall and
    // getActiveEndpoint return false for every GUID, and getHistoryTimestamp returns 0.
    Lock lock(m_mutex);
    m_historyReceived = false;
    m_history.clear();
    m_participations.clear();
    m_activeEndpoint = ActiveEndpointRecord();
    m_activeCall = WqGuid{};
}

std::string ClientState::ownFullJid()
{
    // Sized for a bare JID of up to 256 bytes plus a resource. A length the client reports as not
    // fitting (not below the buffer size) yields an empty string, as does a missing client.
    char jid[OWN_FULL_JID_BYTES];
    uint32_t length = m_xmpp != nullptr ? m_xmpp->getFullJid(jid, sizeof jid) : 0;
    return std::string(jid, length < sizeof jid ? length : 0);
}

bool ClientState::publish(Node node, const std::string &payload, const char *itemId)
{
    // One item is published under m_publishMutex; a null publisher (no client, or destruction
    // under way) gives false.
    Lock lock(m_publishMutex);
    ::Xmpp::PubSubSender *publisher = m_publishers[node];
    return publisher != nullptr &&
           publisher->publish(payload.data(), static_cast<uint32_t>(payload.size()), itemId);
}

bool ClientState::setActiveCall(const WqGuid *call)
{
    if (call != nullptr)
        wq_printf("set active call to %G\n", call);
    else
        wq_printf("clear active call\n");
    // The local active call is not changed here; it follows only when ActiveCallReceiver reads
    // this item back from the node.
    StringWriter payload;
    writeActiveCalls(payload, ownFullJid().c_str(), call);
    return publish(NODE_ACTIVE_CALL, payload.text, nullptr);
}

bool ClientState::getActiveCall(WqGuid *out, std::string *setBy, const WqGuid *call)
{
    // A null or nil GUID is refused first, so after the active call was cleared to nil no query
    // matches it.
    if (call == nullptr || wq_guid_null(call))
        return false;
    Lock lock(m_mutex);
    if (!wq_guid_equal(call, &m_activeCall))
        return false;
    if (out != nullptr)
        *out = m_activeCall;
    if (setBy != nullptr)
        *setBy = m_activeCallSetBy;
    return true;
}

void ClientState::setActiveEndpoint(const WqGuid *endpoint, bool audioMuted, bool videoMuted)
{
    // A null endpoint leaves the GUID nil, so writeActiveEndpoint omits the muted flags whatever
    // was passed. The result of publish is not returned.
    ActiveEndpointRecord record;
    if (endpoint != nullptr)
        record.guid = *endpoint;
    record.setBy = ownFullJid();
    record.audioMuted = audioMuted;
    record.videoMuted = videoMuted;
    StringWriter payload;
    writeActiveEndpoint(payload, record);
    publish(NODE_ACTIVE_ENDPOINT, payload.text, nullptr);
}

bool ClientState::getActiveEndpoint(const WqGuid *endpoint, bool *audioMuted, bool *videoMuted)
{
    if (endpoint == nullptr || wq_guid_null(endpoint))
        return false;
    Lock lock(m_mutex);
    if (!wq_guid_equal(endpoint, &m_activeEndpoint.guid))
        return false;
    if (audioMuted != nullptr)
        *audioMuted = m_activeEndpoint.audioMuted;
    if (videoMuted != nullptr)
        *videoMuted = m_activeEndpoint.videoMuted;
    return true;
}

std::string ClientState::addParticipation(const ParticipationRecord &record)
{
    // The id is CLIENT_STATE_ITEM_ID_LENGTH random characters plus a terminator. It is returned
    // even when publish fails.
    char id[CLIENT_STATE_ITEM_ID_LENGTH + 1];
    ::xmppRandomId(id, CLIENT_STATE_ITEM_ID_LENGTH);
    id[CLIENT_STATE_ITEM_ID_LENGTH] = '\0';
    updateParticipation(id, record);
    return id;
}

void ClientState::updateParticipation(const std::string &id, const ParticipationRecord &record)
{
    StringWriter payload;
    // Publishing under an existing id replaces that item. The receiver then reports
    // participationModified, or participationAdded if it had not stored that id.
    writeParticipation(payload, record);
    publish(NODE_CALL_PARTICIPATION, payload.text, id.c_str());
}

void ClientState::removeParticipation(const std::string &id)
{
    Lock lock(m_publishMutex);
    ::Xmpp::PubSubSender *publisher = m_publishers[NODE_CALL_PARTICIPATION];
    if (publisher != nullptr)
        publisher->retract(id.c_str(), true);
}

uint32_t ClientState::enumerateParticipations(ParticipationEnumerator *enumerator, const WqGuid &conference)
{
    // Copied out under the lock, enumerated without it: the enumerator may
    // take the models' events mutex.
    std::vector<ParticipationRecord> matching;
    {
        Lock lock(m_mutex);
        for (const auto &stored : m_participations)
            if (wq_guid_equal(&stored.second.conference, &conference))
                matching.push_back(stored.second);
    }
    // The count includes every match even when enumerator is null.
    if (enumerator != nullptr)
        for (const ParticipationRecord &record : matching)
            enumerator->enumerate(record);
    return static_cast<uint32_t>(matching.size());
}

bool ClientState::beginMessageBoardHistory()
{
    Lock lock(m_publishMutex);
    ::Xmpp::PubSubSender *publisher = m_publishers[NODE_MESSAGE_BOARD];
    // A second begin is refused while a history item is open, so items never nest. m_historyOpen
    // is set only when the publisher exists and beginItem succeeded; the entry and end calls rely
    // on that when they use the publisher without a null check.
    if (publisher == nullptr || m_historyOpen || !publisher->beginItem(nullptr))
        return false;
    m_historyOpen = true;
    StringWriter text;
    writeHistoryStart(text);
    publisher->write(text.text.data(), static_cast<uint32_t>(text.text.size()));
    return true;
}

void ClientState::addRoomletHistory(const WqGuid &roomlet, uint64_t timestamp)
{
    Lock lock(m_publishMutex);
    // Without an open item (begin failed or was never called), the entry is dropped without
    // notice.
    if (!m_historyOpen)
        return;
    StringWriter text;
    writeHistoryEntry(text, true, roomlet, timestamp);
    m_publishers[NODE_MESSAGE_BOARD]->write(text.text.data(), static_cast<uint32_t>(text.text.size()));
}

void ClientState::addConferenceHistory(const WqGuid &conference, uint64_t timestamp)
{
    Lock lock(m_publishMutex);
    if (!m_historyOpen)
        return;
    StringWriter text;
    writeHistoryEntry(text, false, conference, timestamp);
    m_publishers[NODE_MESSAGE_BOARD]->write(text.text.data(), static_cast<uint32_t>(text.text.size()));
}

bool ClientState::endMessageBoardHistory()
{
    Lock lock(m_publishMutex);
    if (!m_historyOpen)
        return false;
    // The flag is cleared before writing, so even when endItem fails a new begin is allowed.
    m_historyOpen = false;
    StringWriter text;
    writeHistoryEnd(text);
    ::Xmpp::PubSubSender *publisher = m_publishers[NODE_MESSAGE_BOARD];
    publisher->write(text.text.data(), static_cast<uint32_t>(text.text.size()));
    return publisher->endItem();
}

uint64_t ClientState::getHistoryTimestamp(const WqGuid &guid)
{
    Lock lock(m_mutex);
    // An unknown GUID and an entry whose timestamp did not parse both give 0.
    auto known = m_history.find(guid);
    return known == m_history.end() ? 0 : known->second;
}

bool ClientState::isHistoryReceived()
{
    Lock lock(m_mutex);
    // Set when a messageBoardHistory element of an own item closes, and cleared only by reset.
    return m_historyReceived;
}

} // namespace Xmpp
} // namespace ClientCore
