#pragma once

#include <cstdint>
#include <mutex>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/common_interface.h"

class TextWriter;

namespace WqManagementClientMessages {

// Call state of a participant.
enum ParticipantState : uint32_t {
    PARTICIPANT_STATE_UNKNOWN = 0,    // written as "unknown"
    PARTICIPANT_STATE_INITIAL = 1,    // "initial"
    PARTICIPANT_STATE_RINGING = 2,    // "ringing"
    PARTICIPANT_STATE_CONNECTED = 3,  // "connected"
    PARTICIPANT_STATE_ON_HOLD = 4,    // "onHold"
};

constexpr uint32_t PARTICIPANT_TEXT_SIZE = 256;
constexpr uint32_t PARTICIPANT_JID_SIZE = 257;
// Size of the buffer per-conference node names are formatted into.
constexpr uint32_t CONFERENCE_NODE_NAME_SIZE = 256;
// Most item ids of the wall kept, terminator included.
constexpr uint32_t WALL_ITEM_ID_SIZE = 128;
constexpr uint32_t PUBSUB_SERVER_JID_SIZE = 256;
// Items the wall asks for when it subscribes: the latest messages.
constexpr uint32_t WALL_HISTORY_ITEMS = 20;

// One participant of a running conference.
struct ConferenceParticipantListEntry {
    char name[PARTICIPANT_TEXT_SIZE];  // empty: not given
    char uri[PARTICIPANT_TEXT_SIZE];
    char jid[PARTICIPANT_JID_SIZE];  // empty: not given
    bool guest;
    WqGuid activeGuid;  // key of the entry and its item id
    uint32_t state;     // ParticipantState
    bool audioOnly;
    bool audioMuted;
    bool audioBad;
    bool unencrypted;
    bool encrypted;
    bool rxAudioRemoteMute;
    bool rxVideoRemoteMute;
    bool recording;

    // Empty texts, nil activeGuid, state 0, every flag false.
    ConferenceParticipantListEntry();
    void clear();
};

// Formats "<namespaceBase>/management/conferences/<conference>/<subNode>"
// into buffer (size bytes, always terminated). Returns the full length; a
// result >= size means it was cut.
uint32_t conferenceNodeName(char *buffer, uint32_t size, const WqGuid &conference, const char *subNode);

// Reads one conferenceParticipantListEntry element into *entry (any
// namespace). Other element names print a line and leave *entry as it is;
// returns whether the element was an entry. Malformed values never reject
// the entry.
bool readConferenceParticipantListEntry(ConferenceParticipantListEntry *entry, const char *name,
                                        uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                        uint32_t attributeCount);

// <conferenceParticipantListEntry [xmlns=".."] [name=".."] uri=".." [jid=".."]
//   [guest="true"] activeGuid="%G" state="word" [flag="true" ...]/>
void writeConferenceParticipantListEntry(TextWriter &writer, const ConferenceParticipantListEntry &entry,
                                         bool withNamespace);

// List items of the extra nodes: start tags with xmlns and serverName
// (verbatim), entries (nothing for a nil GUID), end tags.
void writeConferenceActiveSpeakerListStart(TextWriter &writer, const char *serverName);
void writeConferenceActiveSpeaker(TextWriter &writer, const WqGuid &guid);
void writeConferenceActiveSpeakerListEnd(TextWriter &writer);
void writeConferenceActivePresenterListStart(TextWriter &writer, const char *serverName);
void writeConferenceActivePresenter(TextWriter &writer, const WqGuid &guid);
void writeConferenceActivePresenterListEnd(TextWriter &writer);
void writeConferenceFocussedParticipantListStart(TextWriter &writer, const char *serverName);
void writeConferenceFocussedParticipant(TextWriter &writer, const WqGuid &guid);
void writeConferenceFocussedParticipantListEnd(TextWriter &writer);

// Reads one entry element of a list item (active speaker, active presenter,
// focussed participant). Reused for every entry. Receive thread only.
class ParticipantGuidEntryReader : public Xml::XmlParserClient {
public:
    struct Texts {
        const char *element;
        const char *attribute;
        const char *unknownWords;
        const char *unexpectedWords;
    };
    explicit ParticipantGuidEntryReader(const Texts &texts);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    // Copies the GUID (nil when the entry had none); false when the last
    // element was not the reader's entry in the family namespace.
    bool getGuid(WqGuid *out) const;

private:
    const Texts &m_texts;
    WqGuid m_guid;
    bool m_error;
};

class ConferenceActiveSpeakerReader : public ParticipantGuidEntryReader {
public:
    ConferenceActiveSpeakerReader();
};
class ConferenceActivePresenterReader : public ParticipantGuidEntryReader {
public:
    ConferenceActivePresenterReader();
};
class ConferenceFocussedParticipantReader : public ParticipantGuidEntryReader {
public:
    ConferenceFocussedParticipantReader();
};

// Receives the items of a conference's "participantList" node: one entry
// per item, keyed by activeGuid. The owner implements the three pure
// operations; they run on the receive thread, driven by the
// publish-subscribe registration. updateSubscription may be called from
// any thread; the owner ends the subscription before destroying the
// receiver.
//
// Once subscribed, the stored items may arrive at any moment. An owner
// whose operations use its own members passes dontSubscribe and calls
// updateSubscription(false) at the end of its constructor, so no callback
// reaches it half-built. The same holds for ConferenceWallReceiver.
class ConferenceParticipantListReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiveState : uint32_t {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_GOT_ITEM = 1,
    };

    // Unless dontSubscribe is set, subscribes at once to the node at
    // serverJid (cut to 255 characters; empty: the own account's service)
    // through client (not owned), asking for every stored item.
    ConferenceParticipantListReceiver(const WqGuid &conference, Xmpp::CommonInterface *client, const char *serverJid,
                                      bool dontSubscribe);
    // A receiver without a connection, fed by its owner's own registration:
    // it never subscribes.
    ConferenceParticipantListReceiver(const WqGuid &conference, const char *serverJid);
    // The owner calls updateSubscription(true) first.
    ~ConferenceParticipantListReceiver() override;

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    // Hands the item's entry to participantReceived; an item without an
    // entry element (or a payload outside an item) hands nothing on.
    void payloadComplete() override;
    void payloadAborted() override;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisherJid,
                   uint32_t publisherLength, const char *itemId, uint32_t itemIdLength) override;
    void itemsComplete() override;
    void xmppConnectionDown(uint32_t reason) override;
    // Calls participantRetracted when the item id is a GUID.
    void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *itemId,
                       uint32_t itemIdLength) override;
    void nodePurged(Xmpp::PubSubReceiverRegistration *registration) override;

    // unsubscribe true: when subscribed, tells the server and drops the
    // registration. false: when not subscribed, subscribes as the
    // constructor does. Returns whether the receiver is now in the state
    // asked for (false when the subscription could not be made).
    virtual bool updateSubscription(bool unsubscribe);

    virtual void participantReceived(const ConferenceParticipantListEntry &entry) = 0;
    virtual void participantRetracted(const WqGuid &activeGuid) = 0;
    virtual void participantsComplete() = 0;

    // The node this receiver reads.
    uint32_t nodeName(char *buffer, uint32_t size) const;
    const char *serverJid() const { return m_serverJid; }
    bool subscribed() const;

private:
    uint32_t m_state;
    ConferenceParticipantListEntry m_entry;
    bool m_gotEntry;
    Xmpp::PubSubReceiverRegistration *m_registration;
    WqGuid m_conference;
    Xmpp::CommonInterface *m_client;
    char m_serverJid[PUBSUB_SERVER_JID_SIZE];
    mutable std::mutex m_subscriptionMutex;
};

// Receives the conference's "messageBoard" node: one message per item. The
// owner implements the three pure operations (receive thread) and ends the
// subscription before destroying the receiver.
class ConferenceWallReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiveState : uint32_t {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_GOT_ITEM = 1,
        RECEIVER_STATE_IN_ELEMENT = 2,
    };

    // As the participant list, for the "messageBoard" node, asking for the
    // latest WALL_HISTORY_ITEMS messages.
    ConferenceWallReceiver(const WqGuid &conference, Xmpp::CommonInterface *client, const char *serverJid,
                           bool dontSubscribe);
    // A receiver without a connection: it never subscribes.
    ConferenceWallReceiver(const WqGuid &conference, const char *serverJid);
    ~ConferenceWallReceiver() override;

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Calls messageComplete after a whole message; a payload cut inside the
    // message element, or one outside an item, completes nothing.
    void payloadComplete() override;
    void payloadAborted() override;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisherJid,
                   uint32_t publisherLength, const char *itemId, uint32_t itemIdLength) override;
    void xmppConnectionDown(uint32_t reason) override;

    // As ConferenceParticipantListReceiver::updateSubscription.
    bool updateSubscription(bool unsubscribe);

    // from is nil when the message had no valid from attribute; itemId is
    // terminated; timestamp 0 when absent or not a number.
    virtual void messageStarted(const WqGuid &from, const char *itemId, uint64_t timestamp) = 0;
    virtual void messageText(const char *data, uint32_t length) = 0;
    virtual void messageComplete() = 0;

    uint32_t nodeName(char *buffer, uint32_t size) const;
    const char *serverJid() const { return m_serverJid; }
    bool subscribed() const;

private:
    uint32_t m_state;
    WqGuid m_from;
    char m_itemId[WALL_ITEM_ID_SIZE];
    Xmpp::PubSubReceiverRegistration *m_registration;
    WqGuid m_conference;
    Xmpp::CommonInterface *m_client;
    char m_serverJid[PUBSUB_SERVER_JID_SIZE];
    mutable std::mutex m_subscriptionMutex;
};

} // namespace WqManagementClientMessages
