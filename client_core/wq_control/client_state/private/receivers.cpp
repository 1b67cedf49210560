/*
 * Parses the items of the four client-state nodes as the XMPP client streams them in: item start,
 * element start, characters, element end, and payload end or abort. ClientStateReceiver holds the
 * shared state machine (idle, in item, in payload, in GUID text), ignores items whose publisher is
 * not the own account, and adds each node's notify feature unless the state is suspended. Each
 * subclass collects one item into a member record and then stores it into the ClientState under
 * m_mutex. Handler calls come only after the lock is released. Bounds cap the kept text,
 * participations and history entries.
 */
#include "client_core/wq_control/client_state/private/receivers.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"

namespace ClientCore {
namespace Xmpp {

namespace {

using Lock = std::lock_guard<std::mutex>;

std::string bounded(const char *text, uint32_t length)
{
    // A null text gives an empty string, and at most CLIENT_STATE_TEXT_BYTES are kept; a 2000-byte
    // JID keeps its first 1024 bytes.
    if (text == nullptr)
        return std::string();
    return std::string(text, length < CLIENT_STATE_TEXT_BYTES ? length : CLIENT_STATE_TEXT_BYTES);
}

// A GUID text that does not parse reads as nil.
WqGuid readGuid(const char *value, uint32_t length)
{
    WqGuid guid{};
    // The result of a failed parse is replaced by nil, so a half-written GUID never survives.
    if (!wq_payload_read_guid(&guid, value, length))
        guid = WqGuid{};
    return guid;
}

// The own account's bare JID, letter case aside. Items fetched by the
// subscription's items request come from the account's server without a
// publisher; the XMPP client routes the own account's nodes only from there.
bool ownAccount(::Xmpp::ClientInterface *xmpp, const char *publisher, uint32_t length)
{
    // A missing or empty publisher counts as own. Any other publisher must equal the own bare JID
    // in length and, ignoring case, in content: User@Host matches user@host. An own JID that
    // filled the 257-byte buffer, or a missing client, matches nothing.
    if (publisher == nullptr || length == 0)
        return true;
    char own[257];
    uint32_t ownLength = xmpp != nullptr ? xmpp->getJid(own, sizeof own) : 0;
    return ownLength != 0 && ownLength < sizeof own && length == ownLength &&
           wq_string_compare_nocase_counted(publisher, length, own) == 0;
}

} // namespace

// --- common ---------------------------------------------------------------

ClientStateReceiver::ClientStateReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp, const char *nodePath,
                                         const char *kind)
    : m_clientState(state), m_xmpp(xmpp), m_kind(kind)
{
    char node[WQ_NAMESPACE_BASE_MAX_BYTES + 64];
    // The full node name is built from the namespace base and nodePath in a fixed buffer. m_node
    // then names the subscription, the publisher and the notify feature.
    wq_node_name(node, sizeof(node), nodePath);
    m_node = node;
}

bool ClientStateReceiver::is(const char *name, uint32_t length, const char *expected)
{
    // Names match only on exact length and bytes, case-sensitive; "Call" does not match "call".
    return name != nullptr && length == std::strlen(expected) && std::memcmp(name, expected, length) == 0;
}

void ClientStateReceiver::itemStart(::Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                    uint32_t publisherLength, const char *id, uint32_t idLength)
{
    // Another publisher's item leaves the receiver idle, so all its elements are ignored until the
    // next item starts.
    if (!ownAccount(m_xmpp, publisher, publisherLength)) {
        wq_printf("Received %*.*s's %s; todo: make sure this doesn't happen\n", publisherLength, publisherLength,
                  publisher != nullptr ? publisher : "", m_kind);
        m_state = STATE_IDLE;
        return;
    }
    m_state = STATE_IN_ITEM;
    // Lets the subclass reset its per-item record before any element of an own item arrives.
    ownItemStarted(id, idLength);
}

void ClientStateReceiver::payloadComplete()
{
    // An item whose payload reached its closing tag is back in STATE_IN_ITEM and is completed. One
    // that stopped inside the payload or GUID text goes to aborted() while the state still shows
    // where it stopped, which ActiveCallReceiver::aborted checks.
    if (m_state == STATE_IN_ITEM)
        ownItemCompleted();
    else if (m_state != STATE_IDLE)
        aborted(); // an unbalanced item ends where it stops
    m_state = STATE_IDLE;
}

void ClientStateReceiver::payloadAborted()
{
    // aborted() runs before the reset to idle for the same reason.
    aborted();
    m_state = STATE_IDLE;
}

void ClientStateReceiver::addFeatures(::Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    if (m_clientState->suspended())
        return;
    // The announced feature is the node name followed by WQ_NODE_NOTIFY_SUFFIX.
    std::string feature = m_node + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

// --- active endpoint ------------------------------------------------------

ActiveEndpointReceiver::ActiveEndpointReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp)
    : ClientStateReceiver(state, xmpp, WQ_NODE_CLIENT_ACTIVE_ENDPOINT, "active endpoint list")
{
}

void ActiveEndpointReceiver::ownItemStarted(const char *, uint32_t)
{
    // Each own item starts from an empty record, so an item without activeEndpoint, or without
    // activeGuid, reports a nil endpoint with both flags false.
    m_record = ActiveEndpointRecord();
}

void ActiveEndpointReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // setBy is read from the activeEndpoint element itself. Children count only inside it, and a
    // muted flag is set merely by its element being present.
    if (m_state == STATE_IN_ITEM && is(name, nameLength, "activeEndpoint")) {
        m_state = STATE_IN_PAYLOAD;
        for (uint32_t i = 0; i < attributeCount; ++i)
            if (is(attributes[i].name, attributes[i].nameLength, "setBy"))
                m_record.setBy = bounded(attributes[i].value, attributes[i].valueLength);
    } else if (m_state == STATE_IN_PAYLOAD) {
        if (is(name, nameLength, "activeGuid")) {
            // The GUID arrives as text, possibly split over several character chunks, so it is
            // collected until the closing tag.
            m_guidText.clear();
            m_state = STATE_IN_GUID_TEXT;
        } else if (is(name, nameLength, "audioMuted")) {
            m_record.audioMuted = true;
        } else if (is(name, nameLength, "videoMuted")) {
            m_record.videoMuted = true;
        }
    }
}

// A chunk that would take the collected text past 64 bytes is dropped whole rather than cut.
void ActiveEndpointReceiver::characters(const char *data, uint32_t length)
{
    // A GUID is 36 characters (with blanks around it at most a few more).
    if (m_state == STATE_IN_GUID_TEXT && m_guidText.size() + length <= 64)
        m_guidText.append(data, length);
}

void ActiveEndpointReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (m_state == STATE_IN_GUID_TEXT && is(name, nameLength, "activeGuid")) {
        // Blanks, tabs and line breaks around the GUID are trimmed, leaving only its 36
        // characters. Text that is all blanks becomes empty and reads as nil.
        size_t first = m_guidText.find_first_not_of(" \t\r\n");
        size_t last = m_guidText.find_last_not_of(" \t\r\n");
        std::string text = first == std::string::npos ? std::string() : m_guidText.substr(first, last - first + 1);
        m_record.guid = readGuid(text.data(), static_cast<uint32_t>(text.size()));
        m_state = STATE_IN_PAYLOAD;
    } else if (m_state == STATE_IN_PAYLOAD && is(name, nameLength, "activeEndpoint")) {
        m_state = STATE_IN_ITEM;
    }
}

void ActiveEndpointReceiver::ownItemCompleted()
{
    {
        // The record replaces the stored endpoint under the lock and is reported after the lock is
        // released; every own item is reported, even when unchanged.
        Lock lock(m_clientState->m_mutex);
        m_clientState->m_activeEndpoint = m_record;
    }
    m_clientState->m_handler->activeEndpointChanged(m_record);
}

// --- active call ----------------------------------------------------------

ActiveCallReceiver::ActiveCallReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp)
    : ClientStateReceiver(state, xmpp, WQ_NODE_CLIENT_ACTIVE_CALL, "active call list")
{
}

void ActiveCallReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_state == STATE_IN_ITEM && is(name, nameLength, "activeCalls")) {
        std::string setBy;
        for (uint32_t i = 0; i < attributeCount; ++i)
            if (is(attributes[i].name, attributes[i].nameLength, "setBy"))
                setBy = bounded(attributes[i].value, attributes[i].valueLength);
        // A new list resets the per-list tracking and stores the list's setBy before any call is
        // applied, so a call's own setBy fills in only when the list has none.
        Lock lock(m_clientState->m_mutex);
        m_callSeen = false;
        m_events.clear();
        m_clientState->m_activeCallSetBy = setBy;
        m_state = STATE_IN_PAYLOAD;
        return;
    }
    // A call element without attributes is skipped. One marked onHold="true", or one lacking a
    // guid, is not applied below, so it counts as not seen.
    if (m_state != STATE_IN_PAYLOAD || !is(name, nameLength, "call") || attributeCount == 0)
        return;
    std::string callSetBy;
    bool onHold = false;
    bool hasGuid = false;
    WqGuid call{};
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (is(a.name, a.nameLength, "setBy")) {
            callSetBy = bounded(a.value, a.valueLength);
        } else if (is(a.name, a.nameLength, "onHold")) {
            wq_printf("Got on hold attribute with value %*.*s\n", a.valueLength, a.valueLength, a.value);
            // Only the exact value true marks the call as on hold; True or 1 do not.
            onHold = a.valueLength == 4 && std::memcmp(a.value, "true", 4) == 0;
        } else if (is(a.name, a.nameLength, "guid")) {
            hasGuid = true;
            call = readGuid(a.value, a.valueLength);
        }
    }
    if (hasGuid && !onHold)
        applyCall(call, callSetBy);
}

void ActiveCallReceiver::applyCall(const WqGuid &call, const std::string &callSetBy)
{
    // The same GUID as the current call queues CALL_REPEATED. Another GUID queues CALL_CLEARED for
    // the old call (unless nil) and then CALL_SET. With current A, a list naming B queues cleared
    // A, set B; from nil, a list naming A then B queues set A, cleared A, set B.
    Lock lock(m_clientState->m_mutex);
    std::string &setBy = m_clientState->m_activeCallSetBy;
    if (setBy.empty())
        setBy = callSetBy;
    WqGuid &current = m_clientState->m_activeCall;
    if (wq_guid_equal(&call, &current)) {
        m_events.push_back({CALL_REPEATED, call, setBy});
    } else {
        if (!wq_guid_null(&current))
            m_events.push_back({CALL_CLEARED, current, setBy});
        m_events.push_back({CALL_SET, call, setBy});
    }
    current = call;
    m_callSeen = true;
}

void ActiveCallReceiver::finishList()
{
    std::vector<Event> events;
    {
        // A list that applied no call clears a non-nil active call. The queued events are swapped
        // out under the lock and reported in queue order after it is released, so the handler
        // never runs inside m_mutex.
        Lock lock(m_clientState->m_mutex);
        WqGuid &current = m_clientState->m_activeCall;
        if (!m_callSeen && !wq_guid_null(&current)) {
            m_events.push_back({CALL_CLEARED, current, m_clientState->m_activeCallSetBy});
            current = WqGuid{};
        }
        events.swap(m_events);
    }
    ClientStateEventHandler *handler = m_clientState->m_handler;
    for (const Event &e : events) {
        switch (e.kind) {
        case CALL_CLEARED:
            handler->activeCallCleared(e.call, e.setBy);
            break;
        case CALL_SET:
            handler->activeCallSet(e.call, e.setBy);
            break;
        case CALL_REPEATED:
            handler->activeCallRepeated(e.call, e.setBy);
            break;
        }
    }
}

void ActiveCallReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // The list normally ends at its closing tag; without one, payloadComplete or payloadAborted
    // reach finishList through aborted().
    if (m_state == STATE_IN_PAYLOAD && is(name, nameLength, "activeCalls")) {
        finishList();
        m_state = STATE_IN_ITEM;
    }
}

void ActiveCallReceiver::aborted()
{
    // A stream that breaks inside the list ends it there.
    if (m_state == STATE_IN_PAYLOAD)
        finishList();
}

// --- call participations --------------------------------------------------

CallParticipationReceiver::CallParticipationReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp)
    : ClientStateReceiver(state, xmpp, WQ_NODE_CLIENT_CALL_PARTICIPATION, "call participation")
{
}

void CallParticipationReceiver::ownItemStarted(const char *id, uint32_t idLength)
{
    // The bounded item id keys the stored participation and is what a later retraction names.
    m_itemId = bounded(id, idLength);
    m_record = ParticipationRecord();
}

void CallParticipationReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                             const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The participation's attributes are read on its opening element. phone is true only for the
    // exact value true, and a conference that does not parse reads as nil.
    if (m_state == STATE_IN_ITEM && is(name, nameLength, "participation")) {
        m_state = STATE_IN_PAYLOAD;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (is(a.name, a.nameLength, "jid"))
                m_record.jid = bounded(a.value, a.valueLength);
            else if (is(a.name, a.nameLength, "conference"))
                m_record.conference = readGuid(a.value, a.valueLength);
            else if (is(a.name, a.nameLength, "phone"))
                m_record.phone = a.valueLength == 4 && std::memcmp(a.value, "true", 4) == 0;
        }
        return;
    }
    if (m_state != STATE_IN_PAYLOAD)
        return;
    if (is(name, nameLength, "mainAudio")) {
        m_record.mainAudio = true;
    } else if (is(name, nameLength, "mainVideo")) {
        m_record.mainVideo = true;
        // Every attribute of mainVideo is parsed as a layout name whatever its own name, and the
        // last one decides; with no attributes, layout stays 0.
        for (uint32_t i = 0; i < attributeCount; ++i)
            m_record.layout = WqMediaMessages::parseLayoutName(attributes[i].value, attributes[i].valueLength);
    } else if (is(name, nameLength, "viewingPresentation")) {
        m_record.viewingPresentation = true;
    } else if (is(name, nameLength, "presenting")) {
        m_record.presenting = true;
    }
}

void CallParticipationReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (m_state != STATE_IN_PAYLOAD || !is(name, nameLength, "participation"))
        return;
    // The record is stored when its element closes, not at item end, so an item whose payload
    // breaks off stores nothing.
    m_state = STATE_IN_ITEM;
    bool added;
    {
        Lock lock(m_clientState->m_mutex);
        auto &stored = m_clientState->m_participations;
        auto known = stored.find(m_itemId);
        added = known == stored.end();
        // A new id beyond 256 stored participations is dropped without a report, while a known id
        // is always replaced. Any known id is reported as modified, even when the record is
        // unchanged.
        if (added && stored.size() >= CLIENT_STATE_MAX_PARTICIPATIONS) {
            wq_printf("Too many call participations; item %s dropped\n", m_itemId.c_str());
            return;
        }
        stored[m_itemId] = m_record;
    }
    if (added)
        m_clientState->m_handler->participationAdded(m_record);
    else
        m_clientState->m_handler->participationModified(m_record);
}

void CallParticipationReceiver::itemRetracted(::Xmpp::PubSubReceiverRegistration *, const char *id,
                                              uint32_t idLength)
{
    ParticipationRecord removed;
    {
        Lock lock(m_clientState->m_mutex);
        auto &stored = m_clientState->m_participations;
        // A retraction is matched by the bounded id. An id never stored, or dropped at the cap, is
        // ignored without a report.
        auto known = stored.find(bounded(id, idLength));
        if (known == stored.end())
            return;
        removed = known->second;
        stored.erase(known);
    }
    m_clientState->m_handler->participationRemoved(removed);
}

// --- message-board history ------------------------------------------------

MessageBoardHistoryReceiver::MessageBoardHistoryReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp)
    : ClientStateReceiver(state, xmpp, WQ_NODE_CLIENT_MESSAGE_BOARD, "message board history")
{
}

void MessageBoardHistoryReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                               const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Entries are taken at their opening elements and each is stored and reported as it comes,
    // without waiting for the item to end.
    if (m_state == STATE_IN_ITEM && is(name, nameLength, "messageBoardHistory")) {
        m_state = STATE_IN_PAYLOAD;
        return;
    }
    if (m_state != STATE_IN_PAYLOAD)
        return;
    bool roomlet = is(name, nameLength, "roomlet");
    if (!roomlet && !is(name, nameLength, "conference"))
        return;
    WqGuid guid{};
    uint64_t timestamp = 0;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (is(a.name, a.nameLength, "guid")) {
            // A guid that does not parse is stored under the nil GUID, and a timestamp that does
            // not parse is stored as 0.
            guid = readGuid(a.value, a.valueLength);
        } else if (is(a.name, a.nameLength, "timestamp")) {
            if (!parseUint64(&timestamp, a.value, a.valueLength))
                timestamp = 0;
        }
    }
    {
        Lock lock(m_clientState->m_mutex);
        auto &history = m_clientState->m_history;
        // Past 4096 entries a new GUID is dropped without notice, while known GUIDs are still
        // updated. Every accepted entry is reported, even when its timestamp did not change.
        if (history.size() >= CLIENT_STATE_MAX_HISTORY_ENTRIES && history.find(guid) == history.end())
            return;
        history[guid] = timestamp;
    }
    if (roomlet)
        m_clientState->m_handler->roomletHistoryReceived(guid, timestamp);
    else
        m_clientState->m_handler->conferenceHistoryReceived(guid, timestamp);
}

void MessageBoardHistoryReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // Only a complete messageBoardHistory element in an own item marks the history as received.
    if (m_state == STATE_IN_PAYLOAD && is(name, nameLength, "messageBoardHistory")) {
        Lock lock(m_clientState->m_mutex);
        m_clientState->m_historyReceived = true;
        m_state = STATE_IN_ITEM;
    }
}

} // namespace Xmpp
} // namespace ClientCore
