#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqRoomletMessages {

constexpr uint32_t ROOMLET_MESSAGE_FROM_SIZE = 100;         // bytes with the terminator
constexpr uint32_t ROOMLET_MESSAGE_DISPLAY_NAME_SIZE = 201; // bytes with the terminator
constexpr uint32_t ROOMLET_PUBSUB_SERVER_JID_SIZE = 256;    // bytes with the terminator
constexpr uint32_t ROOMLET_NODE_NAME_MAX_CHARS = 255;
// Items asked for when subscribing to a board with history.
constexpr uint32_t ROOMLET_WALL_HISTORY_ITEMS = 20;

enum RoomletMessageType : uint32_t {
    ROOMLET_MESSAGE_TYPE_NORMAL = 0,       // "normal"
    ROOMLET_MESSAGE_TYPE_EDITED = 1,       // "edited"
    ROOMLET_MESSAGE_TYPE_DELETED = 2,      // "deleted"
    ROOMLET_MESSAGE_TYPE_DELETE_RANGE = 3, // "deleteRange"
};

enum RoomletSenderType : uint32_t {
    ROOMLET_SENDER_TYPE_NONE = 0,
    ROOMLET_SENDER_TYPE_MEMBER = 1,      // "member"
    ROOMLET_SENDER_TYPE_PARTICIPANT = 2, // "participant"
    ROOMLET_SENDER_TYPE_EXTERNAL_IM = 3, // an external messaging system
    ROOMLET_SENDER_TYPE_API = 4,         // "api"
};

// One message of a roomlet's board.
struct RoomletMessage {
    WqGuid guid; // item id on the board, id attribute in a history
    bool firstMessage;
    uint32_t type; // RoomletMessageType
    char from[ROOMLET_MESSAGE_FROM_SIZE]; // sender JID; empty = no sender
    char displayName[ROOMLET_MESSAGE_DISPLAY_NAME_SIZE];
    int64_t timestamp;
    uint64_t index;
    uint32_t senderType; // RoomletSenderType
    uint64_t rangeStart;
    uint64_t rangeEnd;
};

struct RoomletMessagePost {
    WqGuid roomlet;
    WqGuid messageId;  // nil: a new message
    WqGuid responseTo; // nil: none
};

struct RoomletMessageDelete {
    WqGuid roomlet;
    bool deleteAll;
};

struct RoomletMessageGet {
    WqGuid roomlet;
    WqGuid lastMessage; // nil: from the newest
    uint32_t maxMessages;
};

struct RoomletMessagesHeader {
    WqGuid sessionId;
    bool sessionComplete;
    bool failure;
};

// <postRequest xmlns=".." roomlet=".." [messageId=".."] [responseTo=".."]>
// The caller then writes the text with writeXmlEscaped (in as many chunks as
// it likes) and ends with writeRoomletMessagePostEnd: </postRequest>
void writeRoomletMessagePostStart(TextWriter &writer, const RoomletMessagePost &post);
void writeRoomletMessagePostEnd(TextWriter &writer);
// <postRequestResponse xmlns=".." id=".." />
void writeRoomletMessagePostResponse(TextWriter &writer, const WqGuid &id);
// <deleteMessageRequest xmlns=".." roomlet=".." [deleteAll="true"]/>
void writeRoomletMessageDelete(TextWriter &writer, const RoomletMessageDelete &request);
// <deleteMessageResponse xmlns=".."/>
void writeRoomletMessageDeleteResponse(TextWriter &writer);
// <getMessages xmlns=".." roomlet=".." [lastMessage=".."] maxMessages="n" />
void writeRoomletMessageGet(TextWriter &writer, const RoomletMessageGet &request);
// <fetching xmlns=".." sessionId=".."/>
void writeRoomletMessageFetching(TextWriter &writer, const WqGuid &sessionId);
// <messages xmlns=".." sessionId=".." [failure="true"] [sessionComplete="true"]>
// (sessionComplete is written whenever failure is set), then history
// messages, then writeRoomletMessagesEnd: </messages>
void writeRoomletMessagesStart(TextWriter &writer, const RoomletMessagesHeader &header);
void writeRoomletMessagesEnd(TextWriter &writer);
// <message from=".." type=".." id=".." timestamp=".." ...> of a history; the
// caller writes the escaped text and writeRoomletMessageEnd.
void writeRoomletHistoryMessageStart(TextWriter &writer, const RoomletMessage &message);
// <message from=".." type=".." timestamp=".." [firstMessage="true"]
//  [displayName=".."] [senderType=".."] [rangeStart="n"] [rangeEnd="n"]
//  index="n"> of a board item (the item id carries the GUID).
void writeRoomletWallMessageStart(TextWriter &writer, const RoomletMessage &message);
// </message>
void writeRoomletMessageEnd(TextWriter &writer);

// Reads postRequest payloads. A message opens at a postRequest element with
// a roomlet attribute; its text is handed on in chunks (at most
// WQ_GROWING_TEXT_MAX_BYTES in all, the rest dropped) and the payload's end
// closes it. A second postRequest inside an open message is ignored. Receive
// thread; the owner implements the three operations.
class RoomletMessagePostRequestReader : public Xml::XmlParserClient {
public:
    RoomletMessagePostRequestReader();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void payloadComplete() override;
    void payloadAborted() override;

    virtual void messageStart(const RoomletMessagePost &post) = 0;
    virtual void messageText(const char *text, uint32_t length) = 0;
    // complete: true when the payload ended normally, false when aborted.
    virtual void messageEnd(bool complete) = 0;

private:
    void closeMessage(bool complete);

    RoomletMessagePost m_post;
    bool m_inValidMessage;
    uint32_t m_textBytes;
};

// Reads the postRequestResponse answer. Derive and implement responseComplete.
class RoomletMessagePostResponseHandler : public Xmpp::IqResponseHandler {
public:
    RoomletMessagePostResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the posted message's id (nil when the answer had none); returns
    // the status.
    uint32_t getMessageId(WqGuid *id) const;

private:
    WqGuid m_id;
};

// Reads deleteMessageRequest. Receive thread.
class RoomletMessageDeleteRequestReader : public Xml::XmlParserClient {
public:
    RoomletMessageDeleteRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // False on error (wrong top element, bad roomlet GUID, nothing read);
    // else copies the record and returns true.
    bool getRoomletMessageDelete(RoomletMessageDelete *request) const;

private:
    RoomletMessageDelete m_request;
    uint32_t m_depth;
    bool m_error;
};

// Reads getMessages. Receive thread.
class RoomletMessageGetRequestReader : public Xml::XmlParserClient {
public:
    RoomletMessageGetRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record (bad GUIDs nil, a bad maxMessages 0); always true.
    bool getRoomletMessageGet(RoomletMessageGet *request) const;

private:
    RoomletMessageGet m_request;
};

// Reads the fetching answer to getMessages. Derive and implement
// responseComplete.
class RoomletMessageGetRequestResponseHandler : public Xmpp::IqResponseHandler {
public:
    RoomletMessageGetRequestResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the history session id; returns the status.
    uint32_t getSessionId(WqGuid *sessionId) const;

private:
    WqGuid m_sessionId;
};

// Reads a messages request of a history session: the header, then each
// message with its text (at most WQ_GROWING_TEXT_MAX_BYTES per message
// handed on). Receive thread; the owner implements the four operations.
class RoomletMessageGetResponseReader : public Xml::XmlParserClient {
public:
    enum ReaderState : uint32_t {
        READER_STATE_IDLE = 0,
        READER_STATE_IN_MESSAGES = 1,
        READER_STATE_IN_MESSAGE = 2,
    };

    RoomletMessageGetResponseReader();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Both return to idle; a message left open gets no messageEnd.
    void payloadComplete() override;
    void payloadAborted() override;

    virtual void messagesStart(const RoomletMessagesHeader &header) = 0;
    virtual void messageStart(const RoomletMessage &message) = 0;
    virtual void messageText(const char *text, uint32_t length) = 0;
    virtual void messageEnd() = 0;

private:
    uint32_t m_state;
    RoomletMessagesHeader m_header;
    RoomletMessage m_message;
    uint32_t m_textBytes;
    uint32_t m_nestedDepth; // elements open inside the message
};

// Receives the items of a roomlet's "messageBoard" node on the roomlet's
// publish-subscribe server: one message per item, its GUID taken from the
// item id (nil when that is not a GUID). Only items whose publisher is that
// server (bare or full JID, letter case aside) are read; others are logged
// and ignored. The owner implements the three pure operations (receive
// thread), subscribes with updateSubscription(false) once the object is
// fully built, and ends the subscription with updateSubscription(true) or
// dropSubscription before destroying it. The subscription operations run
// on one thread at a time.
class RoomletWallReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiveState : uint32_t {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_IN_ITEM = 1,
        RECEIVER_STATE_IN_ELEMENT = 2,
    };

    // client (not owned, outlives the receiver) is the connection whose
    // publish-subscribe service is used; serverJid (the roomlet's
    // publish-subscribe server) is cut to 255 characters, and a cut or empty
    // one is never subscribed to; noHistory asks for no stored items.
    RoomletWallReceiver(const WqGuid &roomlet, Xmpp::CommonInterface *client, const char *serverJid, bool noHistory);
    // Without a connection: reads items handed to it, never subscribes.
    RoomletWallReceiver(const WqGuid &roomlet, const char *serverJid, bool noHistory);
    // The owner ends the subscription first.
    ~RoomletWallReceiver() override;

    RoomletWallReceiver(const RoomletWallReceiver &) = delete;
    RoomletWallReceiver &operator=(const RoomletWallReceiver &) = delete;

    // unsubscribe true: when registered, releases the registration with the
    // server subscription ended and forgets it. false: when not registered,
    // registers for the board node at the server (maxItems() items fetched
    // at each session start). True when the subscription is now as asked;
    // false when the node name or server JID does not fit, there is no
    // connection, or the connection refused the registration.
    virtual bool updateSubscription(bool unsubscribe);
    // When registered, releases the registration keeping the server
    // subscription, and forgets it.
    void dropSubscription();
    bool isSubscribed() const { return m_registration != nullptr; }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Calls itemComplete after a whole message item; an item cut inside its
    // message element completes nothing.
    void payloadComplete() override;
    void payloadAborted() override;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisherJid,
                   uint32_t publisherLength, const char *itemId, uint32_t itemIdLength) override;
    void itemsComplete() override;
    void xmppConnectionDown(uint32_t reason) override;
    void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *itemId,
                       uint32_t itemIdLength) override;
    void nodePurged(Xmpp::PubSubReceiverRegistration *registration) override;

    virtual void messageStart(const RoomletMessage &message) = 0;
    virtual void messageText(const char *text, uint32_t length) = 0;
    virtual void itemComplete() = 0;

    // The board node "<base>/roomlet/<roomlet>/messageBoard"; same return as
    // wq_object_node_name (the name is cut to ROOMLET_NODE_NAME_MAX_CHARS
    // when buffer is larger).
    uint32_t nodeName(char *buffer, uint32_t size) const;
    // Items to ask for when subscribing: 0 with noHistory, else
    // ROOMLET_WALL_HISTORY_ITEMS.
    uint32_t maxItems() const { return m_noHistory ? 0 : ROOMLET_WALL_HISTORY_ITEMS; }
    const char *serverJid() const { return m_serverJid; }

private:
    bool fromServer(const char *publisher, uint32_t publisherLength) const;

    uint32_t m_state;
    RoomletMessage m_message;
    uint32_t m_textBytes;
    uint32_t m_nestedDepth; // elements open inside the message
    WqGuid m_roomlet;
    char m_serverJid[ROOMLET_PUBSUB_SERVER_JID_SIZE];
    bool m_serverJidUsable; // present and not cut
    bool m_noHistory;
    Xmpp::PubSubReceiverRegistration *m_registration;
    Xmpp::CommonInterface *m_client;
};

} // namespace WqRoomletMessages
