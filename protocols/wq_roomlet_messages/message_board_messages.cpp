/*
 * Builds and reads the XML payloads of a roomlet's message board: posting a message, deleting
 * messages, asking for a history session and the history's messages, and receiving board items
 * over publish-subscribe. The free write functions emit opening and closing tags, and the caller
 * writes any escaped text between them. The reader classes are fed by a streaming XML parser:
 * elementStart, characters and elementEnd move a small state machine, and payloadComplete or
 * payloadAborted reset it. Parsed fields go into RoomletMessage records through
 * readMessageAttributes, and message text reaches the owner's pure virtual callbacks in chunks
 * limited by cappedChunk. RoomletWallReceiver also owns a publish-subscribe registration that has
 * to be released before the object is destroyed.
 */
#include "protocols/wq_roomlet_messages/message_board_messages.h"

#include <cassert>
#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/jid.h"

namespace WqRoomletMessages {

namespace {

const char POST_REQUEST[] = "postRequest";
const char POST_REQUEST_RESPONSE[] = "postRequestResponse";
const char DELETE_MESSAGE_REQUEST[] = "deleteMessageRequest";
const char GET_MESSAGES[] = "getMessages";
const char FETCHING[] = "fetching";
const char MESSAGES[] = "messages";
const char MESSAGE[] = "message";
const char MESSAGE_BOARD[] = "messageBoard";
const char ROOMLET_NODE_PATH[] = "/roomlet";

// Each word's index is the matching RoomletMessageType value, and TYPE_COUNT has to stay equal to
// the number of words, because both reading and writing index this array by type.
const char *const TYPE_WORDS[] = {"normal", "edited", "deleted", "deleteRange"};
constexpr uint32_t TYPE_COUNT = 4;
// Index 0 (no sender type) has no word and is never written.
const char *const SENDER_TYPE_WORDS[] = {nullptr, "member", "participant", "lync", "api"};
// Has to equal the number of entries in SENDER_TYPE_WORDS. Readers start their loops at 1, so the
// nullptr entry is never compared or printed.
constexpr uint32_t SENDER_TYPE_COUNT = 5;

// Compares a counted value with a terminated word, folding only ASCII A-Z. A length mismatch fails
// before any byte is read, so expected must not be null. This is why callers skip index 0 of
// SENDER_TYPE_WORDS.
bool equalsNoCase(const char *value, uint32_t length, const char *expected)
{
    if (length != strlen(expected))
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        char a = value[i], b = expected[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// How much of a text chunk may still be handed on when a message's text is
// capped at WQ_GROWING_TEXT_MAX_BYTES; counts it in *used and logs once.
uint32_t cappedChunk(uint32_t *used, uint32_t length, const char *what)
{
    // UINT32_MAX in *used means the cap was already hit and logged, so every later chunk of the
    // same message returns 0 without logging again.
    constexpr uint32_t CAP_REPORTED = UINT32_MAX;
    if (*used == CAP_REPORTED)
        return 0;
    // Example with a cap of 100: used 90 and length 30 leave room 10, so the function logs, marks
    // used as reported and returns 10. If used was already exactly 100, room is 0 and a nonempty
    // chunk still logs once and returns 0. A zero-length chunk always fits and logs nothing.
    const uint32_t room = WQ_GROWING_TEXT_MAX_BYTES - *used;
    if (length <= room) {
        *used += length;
        return length;
    }
    wq_printf("%s text longer than %u bytes, the rest dropped\n", what, WQ_GROWING_TEXT_MAX_BYTES);
    *used = CAP_REPORTED;
    return room;
}

// Attributes of a board item or history message (the history also has id).
void readMessageAttributes(RoomletMessage &message, const Xml::XmlAttribute *attributes, uint32_t attributeCount,
                           bool withId)
{
    // Attributes the function does not know are skipped. A repeated attribute overwrites the
    // earlier value, so the last one wins. Fields with no attribute keep whatever the caller reset
    // them to.
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "from")) {
            // A sender JID that does not fit is not cut: a cut JID would
            // name someone else, so the message has no sender instead.
            if (a.valueLength < sizeof(message.from))
                wq_payload_copy_text(message.from, sizeof(message.from), a.value, a.valueLength);
            else
                message.from[0] = '\0';
        } else if (withId && wq_payload_attribute_is(a, "id")) {
            // Only the history form reads id here. For board items the GUID comes from the item id
            // and is left untouched.
            wq_payload_read_guid(&message.guid, a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "timestamp")) {
            // A timestamp, index or range value that does not parse is stored as 0, so a bad
            // number reads the same as a missing one.
            if (!parseInt64(&message.timestamp, a.value, a.valueLength))
                message.timestamp = 0;
        } else if (wq_payload_attribute_is(a, "firstMessage")) {
            message.firstMessage = wq_payload_bool_exact(a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "displayName")) {
            wq_payload_copy_text(message.displayName, sizeof(message.displayName), a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "senderType")) {
            // Unknown words, and the empty value, give ROOMLET_SENDER_TYPE_NONE. The match ignores
            // ASCII case, so "Member" gives 1.
            message.senderType = ROOMLET_SENDER_TYPE_NONE;
            for (uint32_t s = 1; s < SENDER_TYPE_COUNT; ++s) {
                if (equalsNoCase(a.value, a.valueLength, SENDER_TYPE_WORDS[s]))
                    message.senderType = s;
            }
        } else if (wq_payload_attribute_is(a, "index")) {
            if (!parseUint64(&message.index, a.value, a.valueLength))
                message.index = 0;
        } else if (wq_payload_attribute_is(a, "type")) {
            // An unknown type word falls back to normal (0) rather than rejecting the message.
            message.type = ROOMLET_MESSAGE_TYPE_NORMAL;
            for (uint32_t t = 0; t < TYPE_COUNT; ++t) {
                if (wq_payload_name_is(a.value, a.valueLength, TYPE_WORDS[t]))
                    message.type = t;
            }
        } else if (wq_payload_attribute_is(a, "rangeStart")) {
            if (!parseUint64(&message.rangeStart, a.value, a.valueLength))
                message.rangeStart = 0;
        } else if (wq_payload_attribute_is(a, "rangeEnd")) {
            if (!parseUint64(&message.rangeEnd, a.value, a.valueLength))
                message.rangeEnd = 0;
        }
    }
}

// The history and board forms share this prefix: an escaped from, then the type word. A type of 4
// or more is written as "normal", so an out-of-range value never indexes past TYPE_WORDS.
void writeMessageOpening(TextWriter &writer, const RoomletMessage &message)
{
    writer.writeString("<message from=\"");
    writer.writeXmlEscapedString(message.from);
    writer.printf("\" type=\"%s\"", TYPE_WORDS[message.type < TYPE_COUNT ? message.type : 0]);
}

// From firstMessage on, shared by both message forms.
void writeMessageRest(TextWriter &writer, const RoomletMessage &message)
{
    // Zero ranges are omitted. Because readers reset the range fields to 0, a missing attribute
    // and a written 0 read back the same. index is always written, and it closes the start tag.
    writer.printf(" timestamp=\"%L64d\"", message.timestamp);
    if (message.firstMessage)
        writer.writeString(" firstMessage=\"true\"");
    wq_payload_write_text_attribute(writer, "displayName", message.displayName);
    if (message.senderType >= 1 && message.senderType < SENDER_TYPE_COUNT)
        writer.printf(" senderType=\"%s\"", SENDER_TYPE_WORDS[message.senderType]);
    if (message.rangeStart != 0)
        writer.printf(" rangeStart=\"%L64u\"", message.rangeStart);
    if (message.rangeEnd != 0)
        writer.printf(" rangeEnd=\"%L64u\"", message.rangeEnd);
    writer.printf(" index=\"%L64u\">", message.index);
}

} // namespace

// Nil messageId and responseTo are left out, so a new post carries only roomlet. The tag is left
// open for the caller's text.
void writeRoomletMessagePostStart(TextWriter &writer, const RoomletMessagePost &post)
{
    writer.printf("<postRequest xmlns=\"%s\" roomlet=\"%G\"", wq_namespace(WQ_NAMESPACE_ROOMLET), &post.roomlet);
    if (!wq_guid_null(&post.messageId))
        writer.printf(" messageId=\"%G\"", &post.messageId);
    if (!wq_guid_null(&post.responseTo))
        writer.printf(" responseTo=\"%G\"", &post.responseTo);
    writer.writeChar('>');
}

void writeRoomletMessagePostEnd(TextWriter &writer)
{
    writer.writeString("</postRequest>");
}

void writeRoomletMessagePostResponse(TextWriter &writer, const WqGuid &id)
{
    writer.printf("<postRequestResponse xmlns=\"%s\" id=\"%G\" />", wq_namespace(WQ_NAMESPACE_ROOMLET), &id);
}

void writeRoomletMessageDelete(TextWriter &writer, const RoomletMessageDelete &request)
{
    writer.printf("<deleteMessageRequest xmlns=\"%s\" roomlet=\"%G\"", wq_namespace(WQ_NAMESPACE_ROOMLET),
                  &request.roomlet);
    // deleteAll is written only when true, and an absent attribute reads back as false.
    if (request.deleteAll)
        writer.writeString(" deleteAll=\"true\"");
    writer.writeString("/>");
}

void writeRoomletMessageDeleteResponse(TextWriter &writer)
{
    writer.printf("<deleteMessageResponse xmlns=\"%s\"/>", wq_namespace(WQ_NAMESPACE_ROOMLET));
}

void writeRoomletMessageGet(TextWriter &writer, const RoomletMessageGet &request)
{
    writer.printf("<getMessages xmlns=\"%s\" roomlet=\"%G\"", wq_namespace(WQ_NAMESPACE_ROOMLET), &request.roomlet);
    if (!wq_guid_null(&request.lastMessage))
        writer.printf(" lastMessage=\"%G\"", &request.lastMessage);
    // maxMessages is always written, even when it is 0.
    writer.printf(" maxMessages=\"%u\" />", request.maxMessages);
}

void writeRoomletMessageFetching(TextWriter &writer, const WqGuid &sessionId)
{
    writer.printf("<fetching xmlns=\"%s\" sessionId=\"%G\"/>", wq_namespace(WQ_NAMESPACE_ROOMLET), &sessionId);
}

void writeRoomletMessagesStart(TextWriter &writer, const RoomletMessagesHeader &header)
{
    writer.printf("<messages xmlns=\"%s\" sessionId=\"%G\"", wq_namespace(WQ_NAMESPACE_ROOMLET), &header.sessionId);
    if (header.failure)
        writer.writeString(" failure=\"true\"");
    // failure forces sessionComplete="true", so a reader treats a failed session as finished.
    if (header.sessionComplete || header.failure)
        writer.writeString(" sessionComplete=\"true\"");
    writer.writeChar('>');
}

void writeRoomletMessagesEnd(TextWriter &writer)
{
    writer.writeString("</messages>");
}

// id sits between type and timestamp, and only in the history form. Board items carry their GUID
// in the publish-subscribe item id instead.
void writeRoomletHistoryMessageStart(TextWriter &writer, const RoomletMessage &message)
{
    writeMessageOpening(writer, message);
    writer.printf(" id=\"%G\"", &message.guid);
    writeMessageRest(writer, message);
}

void writeRoomletWallMessageStart(TextWriter &writer, const RoomletMessage &message)
{
    writeMessageOpening(writer, message);
    writeMessageRest(writer, message);
}

void writeRoomletMessageEnd(TextWriter &writer)
{
    writer.writeString("</message>");
}

RoomletMessagePostRequestReader::RoomletMessagePostRequestReader()
    : m_post{}, m_inValidMessage(false), m_textBytes(0)
{
}

void RoomletMessagePostRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    // The open message runs to the payload's end; a nested postRequest from
    // a confused peer must neither restart nor end it.
    if (m_inValidMessage ||
        !wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, POST_REQUEST))
        return;
    // m_post is reset before the attributes are read. A postRequest without a roomlet attribute
    // therefore still clears the previous post, but it opens nothing and no callback fires.
    m_post = RoomletMessagePost{};
    bool hasRoomlet = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "roomlet")) {
            hasRoomlet = true;
            wq_payload_read_guid(&m_post.roomlet, a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "messageId")) {
            wq_payload_read_guid(&m_post.messageId, a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "responseTo")) {
            wq_payload_read_guid(&m_post.responseTo, a.value, a.valueLength);
        }
    }
    if (!hasRoomlet)
        return;
    // The message opens when the roomlet attribute is present. Whether its GUID parsed is not
    // checked here.
    m_inValidMessage = true;
    m_textBytes = 0;
    messageStart(m_post);
}

void RoomletMessagePostRequestReader::characters(const char *data, uint32_t length)
{
    // Character data between elements nested inside the post also counts as text. All of it shares
    // one cap per post.
    if (!m_inValidMessage)
        return;
    uint32_t take = cappedChunk(&m_textBytes, length, "Posted message");
    if (take > 0)
        messageText(data, take);
}

void RoomletMessagePostRequestReader::closeMessage(bool complete)
{
    if (!m_inValidMessage)
        return;
    // The flag is cleared before messageEnd, so each opened message gets exactly one messageEnd. A
    // completion that arrives after an abort, or the other way round, does nothing.
    m_inValidMessage = false;
    messageEnd(complete);
}

void RoomletMessagePostRequestReader::payloadComplete()
{
    closeMessage(true);
}

void RoomletMessagePostRequestReader::payloadAborted()
{
    closeMessage(false);
}

RoomletMessagePostResponseHandler::RoomletMessagePostResponseHandler() : m_id() {}

void RoomletMessagePostResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                     uint32_t attributeCount)
{
    if (!wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, POST_REQUEST_RESPONSE))
        return;
    // Only the postRequestResponse element sets m_id. If it appears twice, the second read
    // overwrites the first.
    wq_payload_read_guid_attribute(&m_id, "id", attributes, attributeCount);
}

uint32_t RoomletMessagePostResponseHandler::getMessageId(WqGuid *id) const
{
    *id = m_id;
    // Returns m_status along with the copied id. The id is copied even when the status reports an
    // error.
    return m_status;
}

// m_error starts true, so a reader that never saw a matching element reports failure.
RoomletMessageDeleteRequestReader::RoomletMessageDeleteRequestReader() : m_request{}, m_depth(0), m_error(true) {}

bool RoomletMessageDeleteRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, DELETE_MESSAGE_REQUEST);
}

void RoomletMessageDeleteRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                     uint32_t attributeCount)
{
    // Post-increment: the check uses the depth before this element. Only an element opened at
    // depth 0 is examined, and nested ones are only counted.
    if (m_depth++ != 0)
        return;
    if (!matches(uri, uriLength, name, nameLength)) {
        // A top-level element of another name marks the whole request as an error, even after an
        // earlier good one.
        m_error = true;
        return;
    }
    m_request = RoomletMessageDelete{};
    m_error = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // Only a roomlet GUID that fails to parse sets the error. Without the attribute, the
        // roomlet stays nil and the request is still accepted.
        if (wq_payload_attribute_is(a, "roomlet")) {
            if (!wq_payload_read_guid(&m_request.roomlet, a.value, a.valueLength))
                m_error = true;
        } else if (wq_payload_attribute_is(a, "deleteAll")) {
            m_request.deleteAll = wq_payload_bool_nocase(a.value, a.valueLength);
        }
    }
}

void RoomletMessageDeleteRequestReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // The guard keeps an unmatched end tag from wrapping the unsigned depth below zero.
    if (m_depth > 0)
        --m_depth;
}

void RoomletMessageDeleteRequestReader::payloadComplete()
{
    // Resetting the depth lets the next payload's top element be checked again. m_request and
    // m_error are kept, so the result can still be read after the payload ends.
    m_depth = 0;
}

void RoomletMessageDeleteRequestReader::payloadAborted()
{
    m_depth = 0;
}

bool RoomletMessageDeleteRequestReader::getRoomletMessageDelete(RoomletMessageDelete *request) const
{
    if (m_error)
        return false;
    *request = m_request;
    return true;
}

RoomletMessageGetRequestReader::RoomletMessageGetRequestReader() : m_request{} {}

bool RoomletMessageGetRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, GET_MESSAGES);
}

void RoomletMessageGetRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                  uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                  uint32_t attributeCount)
{
    // No depth check: every getMessages element, at any depth, resets the record, and the last one
    // wins.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    m_request = RoomletMessageGet{};
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "roomlet")) {
            wq_payload_read_guid(&m_request.roomlet, a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "lastMessage")) {
            wq_payload_read_guid(&m_request.lastMessage, a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "maxMessages")) {
            // A maxMessages that does not parse gives 0.
            if (!parseUint32(&m_request.maxMessages, a.value, a.valueLength))
                m_request.maxMessages = 0;
        }
    }
}

bool RoomletMessageGetRequestReader::getRoomletMessageGet(RoomletMessageGet *request) const
{
    *request = m_request;
    // Always true: the record is copied even when no getMessages element was seen, in which case
    // it is all zero.
    return true;
}

RoomletMessageGetRequestResponseHandler::RoomletMessageGetRequestResponseHandler() : m_sessionId() {}

void RoomletMessageGetRequestResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                           uint32_t attributeCount)
{
    // Only the fetching element sets m_sessionId. Other elements in the answer are ignored.
    if (!wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, FETCHING))
        return;
    wq_payload_read_guid_attribute(&m_sessionId, "sessionId", attributes, attributeCount);
}

uint32_t RoomletMessageGetRequestResponseHandler::getSessionId(WqGuid *sessionId) const
{
    *sessionId = m_sessionId;
    return m_status;
}

RoomletMessageGetResponseReader::RoomletMessageGetResponseReader()
    : m_state(READER_STATE_IDLE), m_header{}, m_message{}, m_textBytes(0), m_nestedDepth(0)
{
}

void RoomletMessageGetResponseReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    // When idle, only a messages element in the roomlet namespace starts a session. Everything
    // else in the payload is ignored.
    if (m_state == READER_STATE_IDLE) {
        if (!wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, MESSAGES))
            return;
        m_header = RoomletMessagesHeader{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // failure and sessionComplete are set by the attribute's presence alone, so
            // failure="false" still counts as failure.
            if (wq_payload_attribute_is(a, "sessionId"))
                wq_payload_read_guid(&m_header.sessionId, a.value, a.valueLength);
            else if (wq_payload_attribute_is(a, "failure"))
                m_header.failure = true;
            else if (wq_payload_attribute_is(a, "sessionComplete"))
                m_header.sessionComplete = true;
        }
        m_state = READER_STATE_IN_MESSAGES;
        messagesStart(m_header);
        return;
    }
    // Inside a message, every element, even one named message, only deepens the nesting count. It
    // never starts a new message.
    if (m_state == READER_STATE_IN_MESSAGE) {
        ++m_nestedDepth;
        return;
    }
    // Between messages, a child is matched by local name only. Other children are skipped and not
    // counted, and their end tags fall through elementEnd without effect.
    if (m_state != READER_STATE_IN_MESSAGES || !wq_payload_name_is(name, nameLength, MESSAGE))
        return;
    m_nestedDepth = 0;
    m_message = RoomletMessage{};
    readMessageAttributes(m_message, attributes, attributeCount, true);
    m_state = READER_STATE_IN_MESSAGE;
    // Each message gets its own text cap and its own log line.
    m_textBytes = 0;
    messageStart(m_message);
}

void RoomletMessageGetResponseReader::characters(const char *data, uint32_t length)
{
    // Text between messages, and text outside the session, is dropped.
    if (m_state != READER_STATE_IN_MESSAGE)
        return;
    uint32_t take = cappedChunk(&m_textBytes, length, "History message");
    if (take > 0)
        messageText(data, take);
}

void RoomletMessageGetResponseReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength)
{
    // Elements inside the message (markup a peer put in its text) end
    // before it does; only the message's own end tag closes it.
    if (m_state == READER_STATE_IN_MESSAGE && m_nestedDepth > 0) {
        // Example: <message>a<b>x</b>y</message> passes depth 0, 1, 0. The </b> only decrements,
        // and the later </message> at depth 0 calls messageEnd. Text "a", "x" and "y" all go to
        // messageText.
        --m_nestedDepth;
    } else if (m_state == READER_STATE_IN_MESSAGE && wq_payload_name_is(name, nameLength, MESSAGE)) {
        m_state = READER_STATE_IN_MESSAGES;
        messageEnd();
    } else if (m_state == READER_STATE_IN_MESSAGES &&
               wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, MESSAGES)) {
        // Closing the session fires no callback and returns to idle, so a later messages element
        // in the same payload opens a new session.
        m_state = READER_STATE_IDLE;
    }
}

void RoomletMessageGetResponseReader::payloadComplete()
{
    // Resetting the state without messageEnd means an owner must not rely on messageEnd to release
    // per-message state in a cut payload.
    m_state = READER_STATE_IDLE;
}

void RoomletMessageGetResponseReader::payloadAborted()
{
    m_state = READER_STATE_IDLE;
}

RoomletWallReceiver::RoomletWallReceiver(const WqGuid &roomlet, Xmpp::CommonInterface *client, const char *serverJid,
                                         bool noHistory)
    : m_state(RECEIVER_STATE_IDLE), m_message{}, m_textBytes(0), m_nestedDepth(0), m_roomlet(roomlet), m_serverJid(),
      m_serverJidUsable(false), m_noHistory(noHistory), m_registration(nullptr), m_client(client)
{
    // A null serverJid leaves m_serverJid zeroed and unusable.
    if (serverJid != nullptr) {
        const size_t length = strlen(serverJid);
        wq_payload_copy_text(m_serverJid, sizeof(m_serverJid), serverJid, static_cast<uint32_t>(length));
        // The JID is usable only when it is not empty and fits with its terminator. Example: a
        // 256-character JID is cut to 255, marked unusable, never subscribed, and every item is
        // rejected.
        m_serverJidUsable = length != 0 && length < sizeof(m_serverJid);
    }
}

RoomletWallReceiver::RoomletWallReceiver(const WqGuid &roomlet, const char *serverJid, bool noHistory)
    : RoomletWallReceiver(roomlet, nullptr, serverJid, noHistory)
{
}

RoomletWallReceiver::~RoomletWallReceiver()
{
    // In a build without assertions, the check below still releases a forgotten registration.
    assert(m_registration == nullptr && "m_registration == NULL");
    // Without assertions a forgotten subscription still must not leave the
    // connection holding a pointer to this object.
    if (m_registration != nullptr) {
        wq_printf("Roomlet board receiver destroyed while subscribed; subscription dropped\n");
        // Releasing through dropSubscription keeps the server-side subscription and only detaches
        // this object from the connection.
        dropSubscription();
    }
}

bool RoomletWallReceiver::updateSubscription(bool unsubscribe)
{
    if (unsubscribe) {
        if (m_registration != nullptr) {
            // true asks the connection to end the server subscription as well. Unsubscribing when
            // not registered is still reported as success.
            m_client->releasePubSubReceiverRegistration(m_registration, true);
            m_registration = nullptr;
        }
        return true;
    }
    // An existing registration is kept as it is. Calling again does not re-register or change
    // maxItems.
    if (m_registration != nullptr)
        return true;
    if (m_client == nullptr || !m_serverJidUsable)
        return false;
    // A cut name would be another node: only a whole name is subscribed.
    char node[ROOMLET_NODE_NAME_MAX_CHARS + 1];
    // A return of sizeof(node) or more is treated as a name that did not fit, and no registration
    // is made.
    if (wq_object_node_name(node, sizeof(node), ROOMLET_NODE_PATH, &m_roomlet, MESSAGE_BOARD) >= sizeof(node))
        return false;
    // this is handed to the connection as the item handler, so the object has to be fully built
    // before this call.
    m_registration = m_client->createPubSubReceiverRegistration(this, node, m_serverJid, maxItems(), __FILE__, __LINE__);
    return m_registration != nullptr;
}

void RoomletWallReceiver::dropSubscription()
{
    if (m_registration != nullptr) {
        // false keeps the subscription at the server. Only the local registration is released.
        m_client->releasePubSubReceiverRegistration(m_registration, false);
        m_registration = nullptr;
    }
}

bool RoomletWallReceiver::fromServer(const char *publisher, uint32_t publisherLength) const
{
    if (publisher == nullptr || !m_serverJidUsable)
        return false;
    const char *bare = nullptr;
    uint32_t bareLength = 0;
    // Only the bare part of the publisher is compared, so a full JID with a resource still
    // matches. Example: publisher "pubsub.host/r1" matches a stored "PUBSUB.HOST", because the
    // lengths are equal and the comparison ignores case.
    jidSplitBare(&bare, &bareLength, nullptr, nullptr, publisher, publisherLength);
    const uint32_t serverLength = static_cast<uint32_t>(strlen(m_serverJid));
    return bare != nullptr && bareLength == serverLength &&
           wq_string_compare_nocase_n(bare, bareLength, m_serverJid, serverLength) == 0;
}

void RoomletWallReceiver::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // While a message is open, nested elements are only counted so that their end tags do not
    // close the message.
    if (m_state == RECEIVER_STATE_IN_ELEMENT) {
        ++m_nestedDepth;
        return;
    }
    // Elements before itemStart, or after a rejected publisher, are ignored because the state is
    // then idle.
    if (m_state != RECEIVER_STATE_IN_ITEM || !wq_payload_name_is(name, nameLength, MESSAGE))
        return;
    m_nestedDepth = 0;
    // Every field but the item's GUID is this message's own: a message
    // without a usable from has no sender rather than the previous one's.
    const WqGuid guid = m_message.guid;
    // The reset clears every other field, so a later message in the same item cannot inherit a
    // sender or range.
    m_message = RoomletMessage{};
    m_message.guid = guid;
    readMessageAttributes(m_message, attributes, attributeCount, false);
    m_state = RECEIVER_STATE_IN_ELEMENT;
    m_textBytes = 0;
    messageStart(m_message);
}

void RoomletWallReceiver::characters(const char *data, uint32_t length)
{
    if (m_state != RECEIVER_STATE_IN_ELEMENT)
        return;
    // Each message element restarts the cap at 0 bytes.
    uint32_t take = cappedChunk(&m_textBytes, length, "Board message");
    if (take > 0)
        messageText(data, take);
}

void RoomletWallReceiver::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (m_state != RECEIVER_STATE_IN_ELEMENT)
        return;
    // A message end tag returns the state to the item, which is what lets payloadComplete fire
    // itemComplete.
    if (m_nestedDepth > 0)
        --m_nestedDepth;
    else if (wq_payload_name_is(name, nameLength, MESSAGE))
        m_state = RECEIVER_STATE_IN_ITEM;
}

void RoomletWallReceiver::payloadComplete()
{
    // Only the in-item state completes. An item whose message element was cut mid-way, or whose
    // publisher was rejected, completes nothing. An accepted item with no message element still
    // completes, with a blank message whose only field is the item GUID.
    if (m_state == RECEIVER_STATE_IN_ITEM)
        itemComplete();
    m_state = RECEIVER_STATE_IDLE;
}

void RoomletWallReceiver::payloadAborted()
{
    m_state = RECEIVER_STATE_IDLE;
}

void RoomletWallReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisherJid,
                                    uint32_t publisherLength, const char *itemId, uint32_t itemIdLength)
{
    // A rejected item sets the state to idle, so its elements and text are ignored until the next
    // accepted itemStart.
    if (!fromServer(publisherJid, publisherLength)) {
        m_state = RECEIVER_STATE_IDLE;
        const int length = publisherJid != nullptr ? static_cast<int>(publisherLength) : 0;
        // The precision bound prints only publisherLength bytes of the JID, which need not be
        // terminated.
        wq_printf("Ignoring roomlet board item from %*.*s\n", length, length, publisherJid != nullptr ? publisherJid : "");
        return;
    }
    m_message = RoomletMessage{};
    // An item id that is not a GUID leaves the GUID nil, and the message is still read.
    wq_payload_read_guid(&m_message.guid, itemId, itemIdLength);
    m_state = RECEIVER_STATE_IN_ITEM;
}

// Retractions, purges and the end of an item batch are not passed on to the owner. Only item
// contents are.
void RoomletWallReceiver::itemsComplete() {}

void RoomletWallReceiver::xmppConnectionDown(uint32_t)
{
    // A dropped connection discards any open item without itemComplete. The registration is kept.
    m_state = RECEIVER_STATE_IDLE;
}

void RoomletWallReceiver::itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t) {}

void RoomletWallReceiver::nodePurged(Xmpp::PubSubReceiverRegistration *) {}

uint32_t RoomletWallReceiver::nodeName(char *buffer, uint32_t size) const
{
    // The size handed on is clamped to ROOMLET_NODE_NAME_MAX_CHARS + 1 (256). The name is then cut
    // to 255 characters just as updateSubscription would see it, while the return value still
    // shows whether the whole name fit.
    const uint32_t limit = size > ROOMLET_NODE_NAME_MAX_CHARS + 1 ? ROOMLET_NODE_NAME_MAX_CHARS + 1 : size;
    return wq_object_node_name(buffer, limit, ROOMLET_NODE_PATH, &m_roomlet, MESSAGE_BOARD);
}

} // namespace WqRoomletMessages
