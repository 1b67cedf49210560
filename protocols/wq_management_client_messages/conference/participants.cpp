/*
 * Reads and writes conference participant list entries and the active speaker, active presenter
 * and focussed participant GUID lists, and receives the participant list and message board of a
 * conference. Both receivers subscribe to a sub-node of the conference's node through the
 * connection, with a mutex around the registration pointer. The connection then drives each
 * receiver through itemStart, element and text callbacks, and payloadComplete or payloadAborted. A
 * small state (idle, in an item, inside a message) decides which callbacks are handed on to
 * participantReceived, participantRetracted, participantsComplete or the message hooks. The owner
 * must unsubscribe before destroying a receiver.
 */
#include "protocols/wq_management_client_messages/conference/participants.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {

// ENTRY is the only element a participant list entry is read from; MESSAGE is the only wall
// element the wall receiver reacts to.
const char ENTRY[] = "conferenceParticipantListEntry";
const char MESSAGE[] = "message";

// Indexed by the participant state value, so the word's position is the number stored. The reader
// searches from PARTICIPANT_STATE_INITIAL upward, and the writer falls back to the
// PARTICIPANT_STATE_UNKNOWN word for out-of-range values.
const char *const STATE_WORDS[] = {"unknown", "initial", "ringing", "connected", "onHold"};
// Must equal the number of words in STATE_WORDS, because it bounds both the reader's search and
// the writer's range check; a new state needs both changed.
constexpr uint32_t STATE_COUNT = 5;

// The two-valued flags: "true" sets, "false" clears, anything else is
// reported and leaves the flag.
struct TwoValuedFlag {
    // The XML attribute name that is matched.
    const char *attribute;
    // Used only in the warning for a bad value, so audioMuted is reported as audio_muted.
    const char *reportedName;
    // Byte offset of the bool field inside ConferenceParticipantListEntry; the reader writes
    // through it, so every field listed here must be a bool.
    size_t offset;
};
// Only flags with the strict true/false check live here; guest and audioOnly are read separately,
// and the writer keeps its own list.
const TwoValuedFlag TWO_VALUED_FLAGS[] = {
    {"audioBad", "audioBad", offsetof(ConferenceParticipantListEntry, audioBad)},
    {"audioMuted", "audio_muted", offsetof(ConferenceParticipantListEntry, audioMuted)},
    {"encrypted", "encrypted", offsetof(ConferenceParticipantListEntry, encrypted)},
    {"unencrypted", "unencrypted", offsetof(ConferenceParticipantListEntry, unencrypted)},
    {"rxAudioRemoteMute", "rxAudioRemoteMute", offsetof(ConferenceParticipantListEntry, rxAudioRemoteMute)},
    {"rxVideoRemoteMute", "rxVideoRemoteMute", offsetof(ConferenceParticipantListEntry, rxVideoRemoteMute)},
    {"recording", "recording", offsetof(ConferenceParticipantListEntry, recording)},
};

// Element name, GUID attribute and report words for each GUID list reader; the element and
// attribute names match the writers below, so a list written here reads back.
const ParticipantGuidEntryReader::Texts SPEAKER_TEXTS = {"conferenceActiveSpeaker", "activeSpeakerGuid",
                                                        "conference active speaker list entry",
                                                        "ConferenceActiveSpeaker"};
const ParticipantGuidEntryReader::Texts PRESENTER_TEXTS = {"conferenceActivePresenter", "activePresenterGuid",
                                                          "conference active presenter list entry",
                                                          "ConferenceActivePresenter"};
// Focussed participants use the plain names participant and guid, the same ones
// writeConferenceFocussedParticipant writes.
const ParticipantGuidEntryReader::Texts FOCUSSED_TEXTS = {"participant", "guid",
                                                         "conference focussed participant list entry",
                                                         "ConferenceFocussedParticipant"};

// A null GUID writes nothing, so a list can come out with fewer entries than the GUIDs its caller
// passed.
void writeListEntry(TextWriter &writer, const char *element, const char *attribute, const WqGuid &guid)
{
    if (wq_guid_null(&guid))
        return;
    writer.printf("<%s %s=\"%G\"/>", element, attribute, &guid);
}

// A null jid copies zero characters into the zero-initialised field, which subscribeNode then
// takes as the own account's service.
void copyServerJid(char *field, uint32_t size, const char *jid)
{
    wq_payload_copy_text(field, size, jid, jid != nullptr ? static_cast<uint32_t>(std::strlen(jid)) : 0);
}

// Registers handler for the conference's sub-node at serverJid (empty: the
// own account's service); the registration, or null when there is no
// connection or the connection refuses it.
Xmpp::PubSubReceiverRegistration *subscribeNode(Xmpp::CommonInterface *client, Xmpp::PubSubReceiverHandler *handler,
                                                const WqGuid &conference, const char *subNode,
                                                const char *serverJid, uint32_t items)
{
    // The two-argument receiver constructors pass no client, so their updateSubscription(false)
    // always lands here and reports not subscribed.
    if (client == nullptr)
        return nullptr;
    char node[CONFERENCE_NODE_NAME_SIZE];
    // A result of size or more means the name did not fit. No subscription is made rather than one
    // on a cut-off node name.
    if (conferenceNodeName(node, sizeof(node), conference, subNode) >= sizeof(node)) {
        wq_printf("Conference node name for %s does not fit, not subscribed\n", subNode);
        return nullptr;
    }
    const char *service = serverJid[0] != '\0' ? serverJid : nullptr;
    // items carries the receiver's history count: PUBSUB_ALL_ITEMS for the participant list and
    // WALL_HISTORY_ITEMS for the wall.
    Xmpp::PubSubReceiverRegistration *registration =
        client->createPubSubReceiverRegistration(handler, node, service, items, __FILE__, __LINE__);
    if (registration == nullptr)
        wq_printf("Subscription to %s refused by the connection\n", node);
    return registration;
}

// The common part of updateSubscription: unsubscribe drops the
// registration (telling the server), otherwise one is made when there is
// none. Returns whether the receiver is in the state asked for.
template <typename Subscribe>
bool updateRegistration(std::mutex &mutex, Xmpp::PubSubReceiverRegistration *&registration,
                        Xmpp::CommonInterface *client, bool unsubscribe, Subscribe subscribe)
{
    // Held across the subscribe call as well, so two concurrent updateSubscription calls cannot
    // both create a registration, and subscribed() sees a settled pointer.
    std::lock_guard<std::mutex> lock(mutex);
    if (unsubscribe) {
        if (registration != nullptr) {
            // A registration only exists when subscribeNode had a non-null client, so client is
            // non-null here.
            client->releasePubSubReceiverRegistration(registration, true);
            registration = nullptr;
        }
        // Unsubscribing with nothing registered still counts as success.
        return true;
    }
    // An existing registration is kept, so repeated subscribe calls make no duplicates. A failed
    // attempt leaves null, and the next call tries again.
    if (registration == nullptr)
        registration = subscribe();
    return registration != nullptr;
}

// The destructors' safety net: a registration the owner forgot is dropped
// without telling the server, so the connection never calls a handler that
// is gone.
void dropForgottenRegistration(Xmpp::PubSubReceiverRegistration *&registration, Xmpp::CommonInterface *client)
{
    // false releases without the server notice that updateRegistration sends on unsubscribe.
    if (registration != nullptr && client != nullptr)
        client->releasePubSubReceiverRegistration(registration, false);
    registration = nullptr;
}

} // namespace

ConferenceParticipantListEntry::ConferenceParticipantListEntry()
{
    clear();
}

void ConferenceParticipantListEntry::clear()
{
    // Sets every byte to zero: text fields empty, flags false, state 0. This works only while the
    // entry stays plain data with no members that own resources.
    std::memset(this, 0, sizeof(*this));
}

uint32_t conferenceNodeName(char *buffer, uint32_t size, const WqGuid &conference, const char *subNode)
{
    // Callers treat a return of size or more as a name that did not fit.
    return wq_object_node_name(buffer, size, WQ_NODE_MANAGEMENT_CONFERENCES, &conference, subNode);
}

bool readConferenceParticipantListEntry(ConferenceParticipantListEntry *entry, const char *name,
                                        uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                        uint32_t attributeCount)
{
    // A wrong element is reported and returns false before clear, so the entry keeps its earlier
    // contents and the list receiver does not mark an entry as read.
    if (!wq_payload_name_is(name, nameLength, ENTRY)) {
        int length = static_cast<int>(nameLength);
        wq_printf("Unexpected element %*.*s when parsing ConferenceParticipantListEntry\n", length, length,
                  name != nullptr ? name : "");
        return false;
    }
    // Attributes absent from this element then read as empty or false instead of keeping values
    // from the previous entry.
    entry->clear();
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        const char *value = attribute.value;
        uint32_t valueLength = attribute.valueLength;
        if (isAttribute(attribute, "name")) {
            wq_payload_copy_text(entry->name, sizeof(entry->name), value, valueLength);
        } else if (isAttribute(attribute, "uri")) {
            wq_payload_copy_text(entry->uri, sizeof(entry->uri), value, valueLength);
        } else if (isAttribute(attribute, "jid")) {
            wq_payload_copy_text(entry->jid, sizeof(entry->jid), value, valueLength);
        } else if (isAttribute(attribute, "activeGuid")) {
            // A malformed GUID is not reported here; its read result is ignored.
            wq_payload_read_guid(&entry->activeGuid, value, valueLength);
        } else if (isAttribute(attribute, "guest")) {
            // guest and audioOnly go through wq_payload_bool_exact and, unlike the table flags, no
            // bad value is reported.
            entry->guest = wq_payload_bool_exact(value, valueLength);
        } else if (isAttribute(attribute, "audioOnly")) {
            entry->audioOnly = wq_payload_bool_exact(value, valueLength);
        } else if (isAttribute(attribute, "state")) {
            // Reset first so an unmatched word leaves the state unknown; if the attribute repeats,
            // the last one decides. For example, state="ringing" matches STATE_WORDS[2] and stores
            // 2.
            entry->state = PARTICIPANT_STATE_UNKNOWN;
            bool known = false;
            for (uint32_t state = PARTICIPANT_STATE_INITIAL; state < STATE_COUNT; ++state) {
                if (wq_payload_name_is(value, valueLength, STATE_WORDS[state])) {
                    entry->state = state;
                    known = true;
                    break;
                }
            }
            // An unknown word is only reported; the entry is still returned as read.
            if (!known) {
                int length = static_cast<int>(valueLength);
                int nameLen = static_cast<int>(attribute.nameLength);
                wq_printf("Unknown attribute value %*.*s for %*.*s in conference participant list entry\n", length,
                          length, value, nameLen, nameLen, attribute.name);
            }
        } else {
            bool taken = false;
            for (const TwoValuedFlag &flag : TWO_VALUED_FLAGS) {
                if (!isAttribute(attribute, flag.attribute))
                    continue;
                // Finds the bool field from the table offset. For example, audioMuted="true" sets
                // entry->audioMuted through its offsetof value.
                bool *field = reinterpret_cast<bool *>(reinterpret_cast<char *>(entry) + flag.offset);
                // Only the exact words true and false are accepted. Any other value is reported
                // and leaves the field as it was, which after clear is false unless the same
                // attribute set it earlier in this element.
                if (wq_payload_name_is(value, valueLength, "true")) {
                    *field = true;
                } else if (wq_payload_name_is(value, valueLength, "false")) {
                    *field = false;
                } else {
                    int length = static_cast<int>(valueLength);
                    wq_printf("expecting attribute value true / false for %s but got %*.*s\n", flag.reportedName,
                              length, length, value);
                }
                taken = true;
                break;
            }
            // Attributes found neither above nor in the table are reported but do not fail the
            // entry.
            if (!taken)
                wq_payload_report_unknown_attribute(attribute, "conference participant list entry");
        }
    }
    // Returns true for every ENTRY element, whatever its attributes held.
    return true;
}

void writeConferenceParticipantListEntry(TextWriter &writer, const ConferenceParticipantListEntry &entry,
                                         bool withNamespace)
{
    // name and jid are left out when empty, while uri and activeGuid are always written. This
    // matches the reader, which turns missing attributes back into empty text through clear.
    writer.writeString("<conferenceParticipantListEntry");
    if (withNamespace)
        writer.printf(" xmlns=\"%s\"", familyNamespace());
    if (entry.name[0] != '\0')
        wq_payload_write_escaped_attribute(writer, "name", entry.name);
    wq_payload_write_escaped_attribute(writer, "uri", entry.uri);
    if (entry.jid[0] != '\0')
        wq_payload_write_escaped_attribute(writer, "jid", entry.jid);
    if (entry.guest)
        writer.writeString(" guest=\"true\"");
    writer.printf(" activeGuid=\"%G\"", &entry.activeGuid);
    uint32_t state = entry.state;
    // An out-of-range state is reported and written as the unknown word, so STATE_WORDS is never
    // indexed past its end. For example, state 7 is written as state="unknown".
    if (state < PARTICIPANT_STATE_INITIAL || state >= STATE_COUNT) {
        wq_printf("Unknown participant state %u\n", state);
        state = PARTICIPANT_STATE_UNKNOWN;
    }
    writer.printf(" state=\"%s\"", STATE_WORDS[state]);
    // Only true flags are written; a missing flag reads back as false because the reader clears
    // the entry first.
    const struct {
        const char *name;
        bool set;
    } flags[] = {
        {"audioOnly", entry.audioOnly},
        {"audioBad", entry.audioBad},
        {"audioMuted", entry.audioMuted},
        {"encrypted", entry.encrypted},
        {"unencrypted", entry.unencrypted},
        {"rxAudioRemoteMute", entry.rxAudioRemoteMute},
        {"rxVideoRemoteMute", entry.rxVideoRemoteMute},
        {"recording", entry.recording},
    };
    for (const auto &flag : flags) {
        if (flag.set)
            writer.printf(" %s=\"true\"", flag.name);
    }
    writer.writeString("/>");
}

void writeConferenceActiveSpeakerListStart(TextWriter &writer, const char *serverName)
{
    // The caller writes the start, then one writeConferenceActiveSpeaker per GUID, then the end;
    // the same order holds for the presenter and focussed lists.
    wq_payload_write_list_start(writer, "conferenceActiveSpeakerList", WQ_NAMESPACE_MANAGEMENT_CLIENT,
                                serverName);
}

void writeConferenceActiveSpeaker(TextWriter &writer, const WqGuid &guid)
{
    writeListEntry(writer, "conferenceActiveSpeaker", "activeSpeakerGuid", guid);
}

void writeConferenceActiveSpeakerListEnd(TextWriter &writer)
{
    writer.writeString("</conferenceActiveSpeakerList>");
}

void writeConferenceActivePresenterListStart(TextWriter &writer, const char *serverName)
{
    wq_payload_write_list_start(writer, "conferenceActivePresenterList", WQ_NAMESPACE_MANAGEMENT_CLIENT,
                                serverName);
}

void writeConferenceActivePresenter(TextWriter &writer, const WqGuid &guid)
{
    writeListEntry(writer, "conferenceActivePresenter", "activePresenterGuid", guid);
}

void writeConferenceActivePresenterListEnd(TextWriter &writer)
{
    writer.writeString("</conferenceActivePresenterList>");
}

void writeConferenceFocussedParticipantListStart(TextWriter &writer, const char *serverName)
{
    wq_payload_write_list_start(writer, "conferenceFocussedParticipantList", WQ_NAMESPACE_MANAGEMENT_CLIENT,
                                serverName);
}

void writeConferenceFocussedParticipant(TextWriter &writer, const WqGuid &guid)
{
    writeListEntry(writer, "participant", "guid", guid);
}

void writeConferenceFocussedParticipantListEnd(TextWriter &writer)
{
    writer.writeString("</conferenceFocussedParticipantList>");
}

// ---- entry readers

ParticipantGuidEntryReader::ParticipantGuidEntryReader(const Texts &texts) : m_texts(texts), m_guid(), m_error(false)
{
}

void ParticipantGuidEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    // A wrong element sets the error without clearing m_guid, so getGuid then hands out the
    // previous GUID together with false.
    if (!isFamilyElement(uri, uriLength, name, nameLength, m_texts.element)) {
        m_error = true;
        wq_payload_report_unexpected_element(m_texts.unexpectedWords);
        return;
    }
    // Cleared first, so an element without the GUID attribute yields a cleared GUID and success. A
    // repeated attribute overwrites the earlier value.
    wq_guid_clear(&m_guid);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        if (isAttribute(attributes[i], m_texts.attribute))
            wq_payload_read_guid(&m_guid, attributes[i].value, attributes[i].valueLength);
        else
            wq_payload_report_unknown_attribute(attributes[i], m_texts.unknownWords);
    }
    // The error is reset on every accepted element, so one reader serves many entries and only the
    // last element decides the result.
    m_error = false;
}

// Always copies the GUID; the return value says whether the last element was the expected one.
bool ParticipantGuidEntryReader::getGuid(WqGuid *out) const
{
    *out = m_guid;
    return !m_error;
}

// The three readers differ only in the element, attribute and report texts they are given.
ConferenceActiveSpeakerReader::ConferenceActiveSpeakerReader() : ParticipantGuidEntryReader(SPEAKER_TEXTS) {}
ConferenceActivePresenterReader::ConferenceActivePresenterReader() : ParticipantGuidEntryReader(PRESENTER_TEXTS) {}
ConferenceFocussedParticipantReader::ConferenceFocussedParticipantReader()
    : ParticipantGuidEntryReader(FOCUSSED_TEXTS)
{
}

// ---- participant list receiver

ConferenceParticipantListReceiver::ConferenceParticipantListReceiver(const WqGuid &conference,
                                                                     Xmpp::CommonInterface *client,
                                                                     const char *serverJid, bool dontSubscribe)
    : m_state(RECEIVER_STATE_IDLE), m_entry(), m_gotEntry(false), m_registration(nullptr), m_conference(conference),
      m_client(client), m_serverJid()
{
    // The jid is copied into the receiver, so the caller's string need not outlive it. The
    // constructor subscribes only when asked to, and a null client makes that attempt fail.
    copyServerJid(m_serverJid, sizeof(m_serverJid), serverJid);
    if (!dontSubscribe)
        updateSubscription(false);
}

ConferenceParticipantListReceiver::ConferenceParticipantListReceiver(const WqGuid &conference, const char *serverJid)
    : ConferenceParticipantListReceiver(conference, nullptr, serverJid, true)
{
}

ConferenceParticipantListReceiver::~ConferenceParticipantListReceiver()
{
    // The owner is expected to call updateSubscription(true) first; if it did not, the
    // registration is still dropped below so the connection cannot call back into a destroyed
    // receiver.
    assert(m_registration == NULL);
    dropForgottenRegistration(m_registration, m_client);
}

bool ConferenceParticipantListReceiver::updateSubscription(bool unsubscribe)
{
    return updateRegistration(m_subscriptionMutex, m_registration, m_client, unsubscribe, [this] {
        // Subscribes this receiver as the handler of the participantList sub-node and asks for all
        // stored items.
        return subscribeNode(m_client, this, m_conference, "participantList", m_serverJid, Xmpp::PUBSUB_ALL_ITEMS);
    });
}

bool ConferenceParticipantListReceiver::subscribed() const
{
    // Locks the same mutex as updateSubscription, so the answer never sees a half-made
    // registration.
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    return m_registration != nullptr;
}

void ConferenceParticipantListReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Only a participant entry element sets m_gotEntry. A later wrong element in the same item
    // leaves the entry read so far in place, because the reader returns before clearing.
    if (readConferenceParticipantListEntry(&m_entry, name, nameLength, attributes, attributeCount))
        m_gotEntry = true;
}

void ConferenceParticipantListReceiver::payloadComplete()
{
    // The entry of an earlier item must never be handed on again as this one.
    if (m_state != RECEIVER_STATE_GOT_ITEM)
        wq_printf("ConferenceParticipantListReceiver: payload outside an item, ignored\n");
    else if (!m_gotEntry)
        wq_printf("ConferenceParticipantListReceiver: item without a participant entry, ignored\n");
    else
        participantReceived(m_entry);
    // Reset after every payload, whatever the outcome, so the next item starts without a flag left
    // over.
    m_state = RECEIVER_STATE_IDLE;
    m_gotEntry = false;
}

void ConferenceParticipantListReceiver::payloadAborted()
{
    // An aborted payload drops the partly read entry without handing it on.
    m_state = RECEIVER_STATE_IDLE;
    m_gotEntry = false;
}

void ConferenceParticipantListReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t,
                                                  const char *, uint32_t)
{
    m_state = RECEIVER_STATE_GOT_ITEM;
    m_gotEntry = false;
    // Each item starts from an empty entry and no flag, so nothing from the previous item can be
    // reported for this one.
    m_entry.clear();
}

void ConferenceParticipantListReceiver::itemsComplete()
{
    // Passes the end of a batch of items on to participantsComplete.
    participantsComplete();
}

void ConferenceParticipantListReceiver::xmppConnectionDown(uint32_t)
{
    // Only the parse state is reset; the registration is kept.
    m_state = RECEIVER_STATE_IDLE;
    m_gotEntry = false;
}

void ConferenceParticipantListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *itemId,
                                                      uint32_t itemIdLength)
{
    WqGuid guid;
    // The retracted item ID is read as the participant's GUID. IDs that do not read as a GUID are
    // dropped without a report.
    if (wq_payload_read_guid(&guid, itemId, itemIdLength))
        participantRetracted(guid);
}

// Purges are ignored; no participants are reported as removed.
void ConferenceParticipantListReceiver::nodePurged(Xmpp::PubSubReceiverRegistration *) {}

uint32_t ConferenceParticipantListReceiver::nodeName(char *buffer, uint32_t size) const
{
    // Uses the same sub-node name as the subscription, so it names the node this receiver listens
    // to.
    return conferenceNodeName(buffer, size, m_conference, "participantList");
}

// ---- wall receiver

ConferenceWallReceiver::ConferenceWallReceiver(const WqGuid &conference, Xmpp::CommonInterface *client,
                                               const char *serverJid, bool dontSubscribe)
    : m_state(RECEIVER_STATE_IDLE), m_from(), m_itemId(), m_registration(nullptr), m_conference(conference),
      m_client(client), m_serverJid()
{
    // Same setup as the participant list receiver, with the jid copied and a subscription only
    // when a client is given and not refused.
    copyServerJid(m_serverJid, sizeof(m_serverJid), serverJid);
    if (!dontSubscribe)
        updateSubscription(false);
}

ConferenceWallReceiver::ConferenceWallReceiver(const WqGuid &conference, const char *serverJid)
    : ConferenceWallReceiver(conference, nullptr, serverJid, true)
{
}

ConferenceWallReceiver::~ConferenceWallReceiver()
{
    // As with the participant list receiver, the owner must unsubscribe first; the drop below
    // keeps the connection from calling a destroyed handler.
    assert(m_registration == NULL);
    dropForgottenRegistration(m_registration, m_client);
}

bool ConferenceWallReceiver::updateSubscription(bool unsubscribe)
{
    return updateRegistration(m_subscriptionMutex, m_registration, m_client, unsubscribe, [this] {
        // Subscribes this receiver to the messageBoard sub-node with WALL_HISTORY_ITEMS of
        // history.
        return subscribeNode(m_client, this, m_conference, "messageBoard", m_serverJid, WALL_HISTORY_ITEMS);
    });
}

bool ConferenceWallReceiver::subscribed() const
{
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    return m_registration != nullptr;
}

void ConferenceWallReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Only a message element directly inside an item counts. A message nested in another message
    // is ignored because the state is then IN_ELEMENT.
    if (m_state != RECEIVER_STATE_GOT_ITEM || !wq_payload_name_is(name, nameLength, MESSAGE))
        return;
    // Each message names its own sender: without a valid from it has none,
    // rather than the sender of the message before.
    wq_guid_clear(&m_from);
    // Stays 0 when the timestamp is missing or parseUnsignedInteger reports failure for the
    // decimal text.
    uint64_t timestamp = 0;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        if (isAttribute(attribute, "from")) {
            wq_payload_read_guid(&m_from, attribute.value, attribute.valueLength);
        } else if (isAttribute(attribute, "timestamp")) {
            uint64_t value = 0;
            timestamp = parseUnsignedInteger(&value, attribute.value, attribute.valueLength, 10) ? value : 0;
        }
    }
    // From here on, characters hands text on to messageText until the matching end.
    m_state = RECEIVER_STATE_IN_ELEMENT;
    // The item ID comes from itemStart, so each message is tied to the item that carried it.
    messageStarted(m_from, m_itemId, timestamp);
}

void ConferenceWallReceiver::characters(const char *data, uint32_t length)
{
    // Text outside a message element is ignored.
    if (m_state == RECEIVER_STATE_IN_ELEMENT)
        messageText(data, length);
}

void ConferenceWallReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // Returns to GOT_ITEM, so a further message in the same item starts again, and payloadComplete
    // sees a closed message.
    if (m_state == RECEIVER_STATE_IN_ELEMENT && wq_payload_name_is(name, nameLength, MESSAGE))
        m_state = RECEIVER_STATE_GOT_ITEM;
}

void ConferenceWallReceiver::payloadComplete()
{
    // messageComplete is called when the payload ends with no message left open. A payload that
    // ends inside a message is reported and never completed.
    if (m_state == RECEIVER_STATE_GOT_ITEM)
        messageComplete();
    else if (m_state == RECEIVER_STATE_IN_ELEMENT)
        wq_printf("ConferenceWallReceiver: message item %s ended inside its message, dropped\n", m_itemId);
    else
        wq_printf("ConferenceWallReceiver: payload outside an item, ignored\n");
    // Every payload ends in the idle state, so callbacks before the next itemStart are ignored.
    m_state = RECEIVER_STATE_IDLE;
}

void ConferenceWallReceiver::payloadAborted()
{
    // An aborted payload is dropped silently; messageComplete is not called.
    m_state = RECEIVER_STATE_IDLE;
}

void ConferenceWallReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t,
                                       const char *itemId, uint32_t itemIdLength)
{
    m_state = RECEIVER_STATE_GOT_ITEM;
    // The item ID is copied into a fixed buffer for messageStarted and for the drop report.
    wq_payload_copy_text(m_itemId, sizeof(m_itemId), itemId, itemIdLength);
}

void ConferenceWallReceiver::xmppConnectionDown(uint32_t)
{
    // A lost connection drops any message in progress without messageComplete; the subscription is
    // kept.
    m_state = RECEIVER_STATE_IDLE;
}

uint32_t ConferenceWallReceiver::nodeName(char *buffer, uint32_t size) const
{
    return conferenceNodeName(buffer, size, m_conference, "messageBoard");
}

} // namespace WqManagementClientMessages
