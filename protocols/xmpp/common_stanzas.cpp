// The stream state machine of Xmpp::Common: IQ, presence and message
// stanzas and stream errors, read from the parser's callbacks.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <expat.h>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/delay_stamp.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/stanza_error.h"

namespace Xmpp {

namespace {

// Namespace URIs compared with element URIs below: the caps child of presence, chat-state children
// of message, and the publish-subscribe event child of message.
const char CAPS_NAMESPACE[] = "http://jabber.org/protocol/caps";
const char CHATSTATES_NAMESPACE[] = "http://jabber.org/protocol/chatstates";
const char PUBSUB_EVENT_NAMESPACE[] = "http://jabber.org/protocol/pubsub#event";

// Raw input bytes shown on each side of the error offset when parsing fails.
constexpr uint32_t PARSE_CONTEXT_BYTES = 10;
// Room for the hex line of logParseFailure: two bars with spaces, 10 bytes at 3 characters on each
// side and a closing bar need 65 characters plus the terminator.
constexpr uint32_t HEX_LINE_BYTES = 256;

// Exact comparison of a counted text with a terminated word; the lengths must match, so a prefix
// never matches, and with length 0 memcmp is skipped, letting a null text equal the empty word.
bool is(const char *text, uint32_t length, const char *word)
{
    size_t wordLength = std::strlen(word);
    return wordLength == length && (length == 0 || std::memcmp(text, word, length) == 0);
}

// Copies a counted text into a fixed terminated buffer, cut to fit.
void copyText(char *destination, uint32_t size, const char *source, uint32_t length)
{
    // size must be at least 1 so the terminator has a place; e.g. size 8 and length 20 store 7
    // bytes and put the terminator at index 7.
    uint32_t stored = length < size - 1 ? length : size - 1;
    if (stored != 0)
        std::memcpy(destination, source, stored);
    destination[stored] = 0;
}

// Appends what fits before the terminator.
void appendText(char *destination, uint32_t size, const char *source, uint32_t length)
{
    // The destination must already be terminated; strlen finds where earlier pieces end, which
    // lets text split over several parser callbacks be joined.
    size_t used = std::strlen(destination);
    // Full already: 7 used of size 8 leaves only the terminator, so the piece is dropped.
    if (used + 1 >= size)
        return;
    uint32_t room = static_cast<uint32_t>(size - 1 - used);
    // E.g. size 8 with 5 used leaves room 2, so a 4-byte piece stores 2 bytes.
    uint32_t stored = length < room ? length : room;
    std::memcpy(destination + used, source, stored);
    destination[used + stored] = 0;
}

// Attributes with a namespace URI are skipped, so a prefixed attribute of the same name never
// matches; the first match wins and null means absent.
const Xml::XmlAttribute *findAttribute(const Xml::XmlAttribute *attributes, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (attributes[i].uri == nullptr && is(attributes[i].name, attributes[i].nameLength, name))
            return &attributes[i];
    }
    return nullptr;
}

void copyAttribute(char *destination, uint32_t size, const Xml::XmlAttribute *attributes, uint32_t count,
                   const char *name)
{
    // An absent attribute leaves the destination as it is; the stanza start functions clear their
    // records beforehand, so it stays empty.
    const Xml::XmlAttribute *attribute = findAttribute(attributes, count, name);
    if (attribute != nullptr)
        copyText(destination, size, attribute->value, attribute->valueLength);
}

// Appends to a growing heap buffer of at most maximum bytes; what does not
// fit is dropped, and when the buffer cannot grow the text so far is lost.
void appendGrowing(char **buffer, uint32_t *length, uint32_t *capacity, uint32_t maximum, const char *data,
                   uint32_t dataLength)
{
    // The heap text carries no terminator; *length is its size and *capacity the allocated bytes.
    if (*length >= maximum)
        return;
    // Clamped to what is left under maximum: with maximum 1000 and 900 stored, a 300-byte piece
    // keeps 100 bytes.
    uint32_t wanted = dataLength < maximum - *length ? dataLength : maximum - *length;
    if (*length + wanted > *capacity) {
        // Growth starts at 256 bytes and doubles until the text fits, then is capped at maximum:
        // from the 1-byte body placeholder, a first 300-byte piece goes 256, then 512.
        uint32_t newCapacity = *capacity < 256 ? 256 : *capacity;
        while (newCapacity < *length + wanted)
            newCapacity = newCapacity * 2;
        // Capping cannot cut below length + wanted, since wanted was already clamped to maximum -
        // length.
        if (newCapacity > maximum)
            newCapacity = maximum;
        char *grown = static_cast<char *>(std::realloc(*buffer, newCapacity));
        // On realloc failure the old block stays allocated in *buffer; only the length is reset,
        // so later pieces start again at offset 0.
        if (grown == nullptr) {
            *length = 0;
            return;
        }
        *buffer = grown;
        *capacity = newCapacity;
    }
    std::memcpy(*buffer + *length, data, wanted);
    *length += wanted;
}

} // namespace

// Feeds one received chunk to the parser as non-final input; the element and text callbacks below
// run inside parse. true means keep reading; false means a callback set the failure state, the
// stream's closing tag was seen, or the XML was malformed, the last recorded as
// DISCONNECT_REASON_PARSE_FAILED.
bool Common::receiveData(const char *data, uint32_t length)
{
    int errorCode = 0;
    uint32_t errorOffset = 0;
    if (m_parser.parse(data, length, false, &errorCode, &errorOffset)) {
        if (m_threadState == THREAD_STATE_FAILURE) {
            log("XMPP Thread state failure 1");
            return false;
        }
        return m_threadState != THREAD_STATE_STREAM_CLOSED;
    }
    logParseFailure(errorCode, errorOffset, data, length);
    m_lastReason = DISCONNECT_REASON_PARSE_FAILED;
    return false;
}

// Logs a parse error as the text around the offset, the same bytes in hex, and the sender of the
// stanza being read when the state is inside an IQ, presence or message.
void Common::logParseFailure(int errorCode, uint32_t offset, const char *data, uint32_t length)
{
    // Clamping keeps both context windows inside the chunk even if the parser's offset lies beyond
    // it.
    if (offset > length)
        offset = length;
    // Up to 10 bytes on each side: length 100 with offset 4 gives 4 before and 10 after; offset 95
    // gives 10 before and 5 after.
    uint32_t before = offset < PARSE_CONTEXT_BYTES ? offset : PARSE_CONTEXT_BYTES;
    uint32_t after = length - offset < PARSE_CONTEXT_BYTES ? length - offset : PARSE_CONTEXT_BYTES;
    // A refused document type declaration is named directly instead of with the expat error string
    // for the code.
    const char *reason = m_parser.doctypeRefused() ? "document type declaration refused"
                                                   : XML_ErrorString(static_cast<XML_Error>(errorCode));
    log("Parsing failed in state %u (%d): %s from |%*.*s|%*.*s| (%d of %d bytes)", static_cast<uint32_t>(m_threadState),
        errorCode, reason != nullptr ? reason : "", static_cast<int>(before), static_cast<int>(before),
        data + offset - before, static_cast<int>(after), static_cast<int>(after), data + offset,
        static_cast<int>(offset), static_cast<int>(length));
    char hex[HEX_LINE_BYTES];
    TextBuffer line(hex);
    line.writeString("| ");
    for (uint32_t i = 0; i < before; ++i)
        line.printf("%02x ", static_cast<unsigned>(static_cast<unsigned char>(data[offset - before + i])));
    line.writeString("| ");
    for (uint32_t i = 0; i < after; ++i)
        line.printf("%02x ", static_cast<unsigned>(static_cast<unsigned char>(data[offset + i])));
    line.writeString("|");
    log("%s", line.text());

    WQ_LOCK(m_currentMutex);
    uint32_t state = m_threadState;
    // These ranges assume the states of each stanza kind are consecutive in the THREAD_STATE
    // order; states outside them log nothing more.
    if (state >= THREAD_STATE_IQ && state <= THREAD_STATE_IQ_ERROR_TEXT) {
        log("While handling iq type %u from %s", m_iq.type, m_iq.from);
        const char *ns = "unknown";
        WQ_LOCK(m_handlerMutex);
        for (IqHandlerRegistration *walk = m_registrations; walk != nullptr; walk = walk->next) {
            // The namespace is found by matching a registration's handler with the current parser
            // client, so an IQ with no client, or with a client that belongs to no registration,
            // reports unknown.
            if (m_iq.client != nullptr && static_cast<Xml::XmlParserClient *>(walk->handler) == m_iq.client) {
                ns = walk->ns;
                break;
            }
        }
        log("Iq namespace: %s", ns);
        WQ_UNLOCK(m_handlerMutex);
    } else if (state >= THREAD_STATE_PRESENCE && state <= THREAD_STATE_PRESENCE_PRIORITY) {
        log("While handling presence from %s", m_presence.from);
    } else if (state >= THREAD_STATE_MESSAGE && state <= THREAD_STATE_PUBSUB_ITEM) {
        log("While handling message from %s", m_message.from);
    }
    WQ_UNLOCK(m_currentMutex);
}

// Parser callback for each opening tag. m_depth counts open elements, the stream element being
// depth 1 and stanzas depth 2, and is raised before the state decides who sees the tag, so every
// case compares against this element's own depth.
void Common::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_depth == -1)
        wq_printf("Bad stack depth!\n");
    ++m_depth;
    switch (m_threadState) {
    case THREAD_STATE_NEGOTIATING:
        negotiationElementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        break;
    case THREAD_STATE_READY:
        if (m_depth != 2)
            break;
        // Only direct children of the stream start stanzas; an error child marks a stream error
        // and other children are ignored.
        if (is(name, nameLength, "iq")) {
            iqStart(attributes, attributeCount);
        } else if (is(name, nameLength, "presence")) {
            presenceStart(attributes, attributeCount);
        } else if (is(name, nameLength, "message")) {
            // If messageStart declines, the state stays READY and, since READY only looks at depth
            // 2, the message's contents pass unseen.
            messageStart(attributes, attributeCount);
        } else if (is(name, nameLength, "error")) {
            m_threadState = THREAD_STATE_STREAM_ERROR;
        }
        break;
    case THREAD_STATE_IQ:
        if (m_depth == 3) {
            // In an error answer the error child is not forwarded to the client; its contents are
            // read in the IQ_ERROR states instead.
            if (m_iq.type == IQ_TYPE_ERROR && is(name, nameLength, "error")) {
                m_threadState = THREAD_STATE_IQ_ERROR;
                const Xml::XmlAttribute *type = findAttribute(attributes, attributeCount, "type");
                if (type != nullptr)
                    m_iq.errorType = stanzaErrorTypeFromName(type->value, type->valueLength);
                break;
            }
            // Answers only record the payload namespace; their handler was found by id in iqStart.
            if (m_iq.type == IQ_TYPE_RESULT || m_iq.type == IQ_TYPE_ERROR) {
                WQ_LOCK(m_currentMutex);
                copyText(m_iq.ns, sizeof(m_iq.ns), uri, uriLength);
                WQ_UNLOCK(m_currentMutex);
            } else if (m_iq.client == nullptr) {
                WQ_LOCK(m_handlerMutex);
                WQ_LOCK(m_currentMutex);
                copyText(m_iq.ns, sizeof(m_iq.ns), uri, uriLength);
                IqRequestHandler *handler = findRequestHandler(uri, uriLength);
                if (handler != nullptr) {
                    m_iq.requestHandler = handler;
                    m_iq.client = handler;
                    handler->requestStarted();
                } else if (!m_iq.errorReported) {
                    // Answered once, even when the request carries several children.
                    m_iq.errorReported = true;
                    // The error goes from the IQ's addressee back to its sender with its id, as
                    // answerCurrentIq does.
                    sendIqError(m_iq.to, static_cast<uint32_t>(std::strlen(m_iq.to)), m_iq.from,
                                static_cast<uint32_t>(std::strlen(m_iq.from)), m_iq.id,
                                static_cast<uint32_t>(std::strlen(m_iq.id)), STANZA_ERROR_SERVICE_UNAVAILABLE);
                }
                WQ_UNLOCK(m_currentMutex);
                WQ_UNLOCK(m_handlerMutex);
            }
        }
        // Every other element inside the IQ, the payload child included, is passed to the parser
        // client if one was chosen.
        WQ_LOCK(m_currentMutex);
        if (m_iq.client != nullptr)
            m_iq.client->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        WQ_UNLOCK(m_currentMutex);
        break;
    case THREAD_STATE_IQ_ERROR:
        // Only direct children of the error element are read, its condition element and its text;
        // deeper elements are ignored.
        if (m_depth == 4)
            iqErrorElementStart(uri, uriLength, name, nameLength);
        break;
    case THREAD_STATE_PRESENCE:
        // Direct children of presence switch to a text state; caps are read from attributes at
        // once and leave the state as it is.
        if (m_depth != 3)
            break;
        if (is(name, nameLength, "show"))
            m_threadState = THREAD_STATE_PRESENCE_SHOW;
        else if (is(name, nameLength, "status"))
            m_threadState = THREAD_STATE_PRESENCE_STATUS;
        else if (is(name, nameLength, "priority"))
            m_threadState = THREAD_STATE_PRESENCE_PRIORITY;
        else if (is(name, nameLength, "c") && is(uri, uriLength, CAPS_NAMESPACE))
            presenceCaps(attributes, attributeCount);
        break;
    case THREAD_STATE_MESSAGE:
        if (m_depth != 3)
            break;
        if (is(name, nameLength, "body")) {
            m_threadState = THREAD_STATE_MESSAGE_BODY;
            // The buffer exists once a body element was seen, even an empty one.
            if (m_message.body == nullptr) {
                m_message.body = static_cast<char *>(std::malloc(1));
                m_message.bodyCapacity = m_message.body != nullptr ? 1 : 0;
            }
        } else if (is(name, nameLength, "subject")) {
            m_threadState = THREAD_STATE_MESSAGE_SUBJECT;
            if (m_message.subject == nullptr) {
                m_message.subject = static_cast<char *>(std::malloc(1));
                m_message.subjectCapacity = m_message.subject != nullptr ? 1 : 0;
            }
        } else if (is(name, nameLength, "thread")) {
            m_threadState = THREAD_STATE_MESSAGE_THREAD;
        } else if (is(name, nameLength, "delay")) {
            m_threadState = THREAD_STATE_MESSAGE_DELAY;
            // A delay stamp replaces the arrival time set in messageStart; without a stamp
            // attribute the arrival time stays.
            const Xml::XmlAttribute *stamp = findAttribute(attributes, attributeCount, "stamp");
            if (stamp != nullptr)
                m_message.timeStamp = xmppParseDelayStamp(stamp->value, stamp->valueLength);
        } else if (is(uri, uriLength, CHATSTATES_NAMESPACE)) {
            // A chat state is stored as CHAT_STATE_ACTIVE plus its index here, so composing (index
            // 3) becomes CHAT_STATE_ACTIVE + 3; the enum must list the states in this order.
            // Chat-state elements leave the thread state unchanged.
            static const char *const STATES[] = {"active", "inactive", "gone", "composing", "paused"};
            for (uint32_t i = 0; i < sizeof(STATES) / sizeof(STATES[0]); ++i) {
                if (is(name, nameLength, STATES[i]))
                    m_message.chatState = CHAT_STATE_ACTIVE + i;
            }
        } else if (is(name, nameLength, "event") && is(uri, uriLength, PUBSUB_EVENT_NAMESPACE)) {
            m_threadState = THREAD_STATE_PUBSUB_EVENT;
            // The router is told the event's sender before any of its children arrive.
            m_pubSub.eventBegin(m_message.from, static_cast<uint32_t>(std::strlen(m_message.from)));
        }
        break;
    case THREAD_STATE_PUBSUB_EVENT:
    case THREAD_STATE_PUBSUB_ITEMS:
    case THREAD_STATE_PUBSUB_ITEM:
        // Everything inside the event element goes to the publish-subscribe
        // router, which finds the registration and checks the sender.
        if (m_depth == 4 && is(name, nameLength, "items")) {
            m_threadState = THREAD_STATE_PUBSUB_ITEMS;
            copyAttribute(m_message.node, sizeof(m_message.node), attributes, attributeCount, "node");
        } else if (m_depth == 5 && m_threadState == THREAD_STATE_PUBSUB_ITEMS && is(name, nameLength, "item")) {
            m_threadState = THREAD_STATE_PUBSUB_ITEM;
        }
        m_pubSub.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        break;
    case THREAD_STATE_STREAM_ERROR:
        // The stream error's condition is its first-level child; only system-shutdown is told
        // apart from the rest.
        if (m_depth == 3) {
            log("Stream error: %*.*s", static_cast<int>(nameLength), static_cast<int>(nameLength), name);
            m_streamErrorKind =
                is(name, nameLength, "system-shutdown") ? STREAM_ERROR_KIND_SYSTEM_SHUTDOWN : STREAM_ERROR_KIND_OTHER;
        }
        break;
    default:
        break;
    }
}

// Parser callback for text, which may arrive in several pieces per element; each state sends it to
// its own sink, and text in any other state, such as READY or directly inside an event, is
// dropped.
void Common::characters(const char *data, uint32_t length)
{
    switch (m_threadState) {
    case THREAD_STATE_NEGOTIATING:
        negotiationCharacters(data, length);
        break;
    case THREAD_STATE_IQ:
        // Text directly inside the iq element, at depth 2, is not forwarded.
        if (m_depth > 2) {
            WQ_LOCK(m_currentMutex);
            if (m_iq.client != nullptr)
                m_iq.client->characters(data, length);
            WQ_UNLOCK(m_currentMutex);
        }
        break;
    case THREAD_STATE_IQ_ERROR_TEXT:
        // Fixed buffers keep what fits and drop the rest, as appendText does.
        appendText(m_iq.errorText, sizeof(m_iq.errorText), data, length);
        break;
    case THREAD_STATE_PRESENCE_SHOW:
        appendText(m_presence.show, sizeof(m_presence.show), data, length);
        break;
    case THREAD_STATE_PRESENCE_STATUS:
        appendText(m_presence.status, sizeof(m_presence.status), data, length);
        break;
    case THREAD_STATE_PRESENCE_PRIORITY:
        appendText(m_presence.priority, sizeof(m_presence.priority), data, length);
        break;
    case THREAD_STATE_MESSAGE_BODY:
        // Body and subject grow on the heap up to XMPP_MESSAGE_BODY_MAX_BYTES and
        // XMPP_MESSAGE_SUBJECT_MAX_BYTES.
        appendGrowing(&m_message.body, &m_message.bodyLength, &m_message.bodyCapacity, XMPP_MESSAGE_BODY_MAX_BYTES,
                      data, length);
        break;
    case THREAD_STATE_MESSAGE_SUBJECT:
        appendGrowing(&m_message.subject, &m_message.subjectLength, &m_message.subjectCapacity,
                      XMPP_MESSAGE_SUBJECT_MAX_BYTES, data, length);
        break;
    case THREAD_STATE_MESSAGE_THREAD:
        appendText(m_message.thread, sizeof(m_message.thread), data, length);
        break;
    case THREAD_STATE_PUBSUB_ITEM:
        m_pubSub.characters(data, length);
        break;
    default:
        break;
    }
}

// Parser callback for each closing tag. m_depth still includes the closing element and is lowered
// only after the switch, so each case sees the depth the element had when it opened.
void Common::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    switch (m_threadState) {
    case THREAD_STATE_NEGOTIATING:
        negotiationElementEnd(uri, uriLength, name, nameLength);
        break;
    case THREAD_STATE_READY:
        // The stream's own end tag at depth 1 moves to STREAM_CLOSED, and receiveData then returns
        // false.
        if (m_depth == 1 && is(name, nameLength, "stream"))
            m_threadState = THREAD_STATE_STREAM_CLOSED;
        break;
    case THREAD_STATE_IQ:
        // The iq element's own end finishes the stanza; any other end tag inside is passed to the
        // client.
        if (m_depth == 2 && is(name, nameLength, "iq")) {
            iqEnd();
        } else {
            WQ_LOCK(m_currentMutex);
            if (m_iq.client != nullptr)
                m_iq.client->elementEnd(uri, uriLength, name, nameLength);
            WQ_UNLOCK(m_currentMutex);
        }
        break;
    case THREAD_STATE_IQ_ERROR:
        if (m_depth == 3 && is(name, nameLength, "error")) {
            WQ_LOCK(m_currentMutex);
            // errorReported lets errorResponse run at most once per IQ; iqEnd checks the same
            // flag. With no response handler the error is read and dropped.
            if (m_iq.responseHandler != nullptr && !m_iq.errorReported) {
                // An error answer without a known condition is still an error.
                uint32_t condition =
                    m_iq.errorCondition != STANZA_ERROR_NONE ? m_iq.errorCondition : STANZA_ERROR_UNDEFINED_CONDITION;
                m_iq.errorReported = true;
                m_iq.responseHandler->errorResponse(m_iq.cookie, m_iq.errorType, condition, m_iq.errorText);
            }
            WQ_UNLOCK(m_currentMutex);
            // Back in the IQ state, later children of the answer are forwarded to the client
            // again.
            m_threadState = THREAD_STATE_IQ;
        }
        break;
    case THREAD_STATE_IQ_ERROR_TEXT:
        // Only the end of the text element itself leaves the text state; nested end tags are
        // ignored.
        if (m_depth == 4 && is(name, nameLength, "text"))
            m_threadState = THREAD_STATE_IQ_ERROR;
        break;
    case THREAD_STATE_PRESENCE:
        if (m_depth == 2 && is(name, nameLength, "presence")) {
            // The presence is delivered before the state goes back to READY, while m_presence
            // still holds it.
            presenceDeliver();
            m_threadState = THREAD_STATE_READY;
        }
        break;
    case THREAD_STATE_PRESENCE_SHOW:
    case THREAD_STATE_PRESENCE_STATUS:
    case THREAD_STATE_PRESENCE_PRIORITY: {
        static const char *const OWN[] = {"show", "status", "priority"};
        // OWN is indexed by the state's distance from PRESENCE_SHOW, e.g. PRESENCE_STATUS gives 1
        // and status; the three states must stay consecutive in this order.
        if (m_depth == 3 && is(name, nameLength, OWN[m_threadState - THREAD_STATE_PRESENCE_SHOW]))
            m_threadState = THREAD_STATE_PRESENCE;
        break;
    }
    case THREAD_STATE_MESSAGE:
        if (m_depth == 2 && is(name, nameLength, "message")) {
            messageDeliver();
            m_threadState = THREAD_STATE_READY;
        }
        break;
    case THREAD_STATE_MESSAGE_DELAY:
    case THREAD_STATE_MESSAGE_BODY:
    case THREAD_STATE_MESSAGE_SUBJECT:
    case THREAD_STATE_MESSAGE_THREAD: {
        static const char *const OWN[] = {"delay", "body", "subject", "thread"};
        // Same indexing from MESSAGE_DELAY: MESSAGE_SUBJECT gives 2 and subject, so these four
        // states must stay consecutive in this order. A nested element of the same name does not
        // end the state, since the depth must be 3.
        if (m_depth == 3 && is(name, nameLength, OWN[m_threadState - THREAD_STATE_MESSAGE_DELAY]))
            m_threadState = THREAD_STATE_MESSAGE;
        break;
    }
    case THREAD_STATE_PUBSUB_EVENT:
    case THREAD_STATE_PUBSUB_ITEMS:
    case THREAD_STATE_PUBSUB_ITEM:
        // The event element's end goes to eventEnd instead of the router's elementEnd, and the
        // node name is cleared.
        if (m_depth == 3) {
            // The event element itself.
            m_pubSub.eventEnd();
            m_threadState = THREAD_STATE_MESSAGE;
            m_message.node[0] = 0;
            break;
        }
        // The router sees each end tag before the state moves back, so it closes the item or items
        // element while still inside it.
        m_pubSub.elementEnd(uri, uriLength, name, nameLength);
        if (m_depth == 5 && m_threadState == THREAD_STATE_PUBSUB_ITEM) {
            m_threadState = THREAD_STATE_PUBSUB_ITEMS;
        } else if (m_depth == 4 && m_threadState == THREAD_STATE_PUBSUB_ITEMS) {
            m_threadState = THREAD_STATE_PUBSUB_EVENT;
            m_message.node[0] = 0;
        }
        break;
    case THREAD_STATE_STREAM_ERROR:
        // After a stream error the state returns to READY and reading goes on.
        if (m_depth == 2 && is(name, nameLength, "error"))
            m_threadState = THREAD_STATE_READY;
        break;
    default:
        break;
    }
    // Guarded so an extra end tag cannot push the depth below 0.
    if (m_depth > 0)
        --m_depth;
}

// --- IQ -----------------------------------------------------------------

void Common::iqStart(const Xml::XmlAttribute *attributes, uint32_t count)
{
    // Starts an IQ stanza: the record is cleared and filled from the attributes while
    // m_currentMutex is held, then an answer is matched to its pending request.
    m_threadState = THREAD_STATE_IQ;
    WQ_LOCK(m_currentMutex);
    std::memset(&m_iq, 0, sizeof(m_iq));
    copyAttribute(m_iq.from, sizeof(m_iq.from), attributes, count, "from");
    copyAttribute(m_iq.to, sizeof(m_iq.to), attributes, count, "to");
    copyAttribute(m_iq.id, sizeof(m_iq.id), attributes, count, "id");
    const Xml::XmlAttribute *type = findAttribute(attributes, count, "type");
    // A missing or unknown type word counts as get.
    m_iq.type = IQ_TYPE_GET;
    if (type != nullptr) {
        if (is(type->value, type->valueLength, "set"))
            m_iq.type = IQ_TYPE_SET;
        else if (is(type->value, type->valueLength, "result"))
            m_iq.type = IQ_TYPE_RESULT;
        else if (is(type->value, type->valueLength, "error"))
            m_iq.type = IQ_TYPE_ERROR;
    }
    if (m_iq.type == IQ_TYPE_RESULT || m_iq.type == IQ_TYPE_ERROR) {
        IqResponseHandler *handler = nullptr;
        uint32_t cookie = 0;
        // A result or error is matched to a pending request by id and sender; the handler becomes
        // the parser client for the payload, and a result first calls reset(cookie) on it.
        if (matchResponse(m_iq.id, m_iq.from, &handler, &cookie)) {
            m_iq.responseHandler = handler;
            m_iq.client = handler;
            m_iq.cookie = cookie;
            if (m_iq.type == IQ_TYPE_RESULT && handler != nullptr)
                handler->reset(cookie);
        } else if (m_networkLogger != nullptr) {
            m_networkLogger->log("Unexpected response %s from %s", m_iq.id, m_iq.from);
        }
    }
    WQ_UNLOCK(m_currentMutex);
}

void Common::iqErrorElementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Only children in the stanza-errors namespace count; others inside the error element are
    // ignored.
    if (!is(uri, uriLength, XMPP_STANZAS_NAMESPACE))
        return;
    if (is(name, nameLength, "text")) {
        m_threadState = THREAD_STATE_IQ_ERROR_TEXT;
        // The text state appends, so the buffer is emptied when the text element opens.
        m_iq.errorText[0] = 0;
        return;
    }
    uint32_t condition = stanzaErrorConditionFromName(name, nameLength);
    // A name that maps to STANZA_ERROR_NONE keeps any condition read before it.
    if (condition != STANZA_ERROR_NONE)
        m_iq.errorCondition = condition;
}

void Common::iqEnd()
{
    // Ends an IQ: reports an error answer that had no error element, calls payloadComplete on the
    // client, then clears the handlers and returns to READY.
    WQ_LOCK(m_currentMutex);
    if (m_iq.type == IQ_TYPE_ERROR && m_iq.responseHandler != nullptr && !m_iq.errorReported) {
        // An error answer without an error element still fails the request.
        m_iq.errorReported = true;
        m_iq.responseHandler->errorResponse(m_iq.cookie, m_iq.errorType, STANZA_ERROR_UNDEFINED_CONDITION, "");
    }
    // The handler may still ask for currentIq while it completes.
    Xml::XmlParserClient *client = m_iq.client;
    if (client != nullptr)
        client->payloadComplete();
    // Clearing the three handler pointers keeps later stanzas from reaching this IQ's handler.
    m_iq.client = nullptr;
    m_iq.responseHandler = nullptr;
    m_iq.requestHandler = nullptr;
    m_threadState = THREAD_STATE_READY;
    WQ_UNLOCK(m_currentMutex);
}

// --- presence -----------------------------------------------------------

void Common::presenceStart(const Xml::XmlAttribute *attributes, uint32_t count)
{
    // Starts a presence: m_presence is cleared, so a presence without a type keeps type 0;
    // subscribe becomes 2, unavailable 3, and any other type word, such as probe, 1.
    m_threadState = THREAD_STATE_PRESENCE;
    std::memset(&m_presence, 0, sizeof(m_presence));
    copyAttribute(m_presence.from, sizeof(m_presence.from), attributes, count, "from");
    copyAttribute(m_presence.id, sizeof(m_presence.id), attributes, count, "id");
    const Xml::XmlAttribute *type = findAttribute(attributes, count, "type");
    if (type != nullptr) {
        if (is(type->value, type->valueLength, "subscribe"))
            m_presence.type = 2;
        else if (is(type->value, type->valueLength, "unavailable"))
            m_presence.type = 3;
        else
            m_presence.type = 1;
    }
}

void Common::presenceCaps(const Xml::XmlAttribute *attributes, uint32_t count)
{
    const Xml::XmlAttribute *hash = findAttribute(attributes, count, "hash");
    // The flag is 1 only for the hash name sha-1; node and ver are copied as given.
    m_presence.capsHashIsSha1 = hash != nullptr && is(hash->value, hash->valueLength, "sha-1") ? 1 : 0;
    copyAttribute(m_presence.capsNode, sizeof(m_presence.capsNode), attributes, count, "node");
    copyAttribute(m_presence.capsVer, sizeof(m_presence.capsVer), attributes, count, "ver");
}

void Common::presenceDeliver()
{
    // Without a presence handler the stanza is dropped.
    PresenceEventHandler *handler = m_presenceHandler.load();
    if (handler == nullptr)
        return;
    uint32_t fromLength = static_cast<uint32_t>(std::strlen(m_presence.from));
    // Types 0 and 3 report availability and type 2 a subscription request; type 1 delivers
    // nothing.
    if (m_presence.type == 0 || m_presence.type == 3) {
        PresenceInfo info;
        std::memset(&info, 0, sizeof(info));
        if (m_presence.type == 3) {
            info.show = PRESENCE_SHOW_UNAVAILABLE;
        } else {
            uint32_t showLength = static_cast<uint32_t>(std::strlen(m_presence.show));
            // A missing or unknown show word counts as available.
            info.show = is(m_presence.show, showLength, "away")   ? PRESENCE_SHOW_AWAY
                        : is(m_presence.show, showLength, "chat") ? PRESENCE_SHOW_CHAT
                        : is(m_presence.show, showLength, "dnd")  ? PRESENCE_SHOW_DND
                        : is(m_presence.show, showLength, "xa")   ? PRESENCE_SHOW_XA
                                                                  : PRESENCE_SHOW_AVAILABLE;
        }
        int8_t priority = 0;
        // A missing or unparsable priority is taken as 0.
        if (!parseInt8(&priority, m_presence.priority, static_cast<uint32_t>(std::strlen(m_presence.priority))))
            priority = 0;
        info.priority = priority;
        copyText(info.status, sizeof(info.status), m_presence.status,
                 static_cast<uint32_t>(std::strlen(m_presence.status)));
        CapsInfo caps;
        std::memset(&caps, 0, sizeof(caps));
        caps.hashIsSha1 = m_presence.capsHashIsSha1;
        copyText(caps.node, sizeof(caps.node), m_presence.capsNode, static_cast<uint32_t>(std::strlen(m_presence.capsNode)));
        copyText(caps.ver, sizeof(caps.ver), m_presence.capsVer, static_cast<uint32_t>(std::strlen(m_presence.capsVer)));
        // A from with a slash is split into bare JID and resource: a@b/r of length 5 gives bare
        // length 3 and resource r of length 1; without a slash the resource is null with length 0.
        const char *slash = static_cast<const char *>(std::memchr(m_presence.from, '/', fromLength));
        if (slash != nullptr) {
            uint32_t bareLength = static_cast<uint32_t>(slash - m_presence.from);
            handler->presence(m_presence.from, bareLength, slash + 1, fromLength - bareLength - 1, info, caps);
        } else {
            handler->presence(m_presence.from, fromLength, nullptr, 0, info, caps);
        }
    } else if (m_presence.type == 2) {
        handler->subscriptionRequest(m_presence.from, fromLength, m_presence.id,
                                     static_cast<uint32_t>(std::strlen(m_presence.id)));
    }
}

// --- message ------------------------------------------------------------

bool Common::messageStart(const Xml::XmlAttribute *attributes, uint32_t count)
{
    // Without a message handler only publish-subscribe events matter.
    if (m_messageHandler == nullptr && !m_pubSub.hasReceivers())
        return false;
    // Starts a message: buffers left by the previous message are freed before the memset, since
    // clearing first would lose their pointers.
    m_threadState = THREAD_STATE_MESSAGE;
    WQ_LOCK(m_currentMutex);
    messageFreeBuffers();
    std::memset(&m_message, 0, sizeof(m_message));
    WQ_UNLOCK(m_currentMutex);
    // Arrival time is the default timestamp; a delay element replaces it.
    m_message.timeStamp = static_cast<int64_t>(std::time(nullptr));
    copyAttribute(m_message.from, sizeof(m_message.from), attributes, count, "from");
    copyAttribute(m_message.to, sizeof(m_message.to), attributes, count, "to");
    copyAttribute(m_message.id, sizeof(m_message.id), attributes, count, "id");
    const Xml::XmlAttribute *type = findAttribute(attributes, count, "type");
    // chat is 1 only for type chat.
    m_message.chat = type != nullptr && is(type->value, type->valueLength, "chat") ? 1 : 0;
    return true;
}

// Frees body and subject and zeroes their counts so the next message starts with no buffers.
void Common::messageFreeBuffers()
{
    std::free(m_message.body);
    std::free(m_message.subject);
    m_message.body = nullptr;
    m_message.subject = nullptr;
    m_message.bodyLength = m_message.bodyCapacity = 0;
    m_message.subjectLength = m_message.subjectCapacity = 0;
}

void Common::messageDeliver()
{
    MessageEventHandler *handler = m_messageHandler.load();
    uint32_t fromLength = static_cast<uint32_t>(std::strlen(m_message.from));
    // A chat state is reported even when the message carries no body.
    if (handler != nullptr && m_message.chatState != CHAT_STATE_NONE)
        handler->chatState(m_message.from, fromLength, m_message.chatState);
    // Body and subject pointers are detached before the call so messageFreeBuffers does not free
    // them; the handler gets them with their lengths, the body unterminated and the subject null
    // when no subject element came.
    if (handler != nullptr && m_message.body != nullptr) {
        char *body = m_message.body;
        char *subject = m_message.subject;
        uint32_t bodyLength = m_message.bodyLength;
        uint32_t subjectLength = m_message.subjectLength;
        m_message.body = nullptr;
        m_message.subject = nullptr;
        m_message.bodyLength = m_message.bodyCapacity = 0;
        m_message.subjectLength = m_message.subjectCapacity = 0;
        handler->message(m_message.from, fromLength, m_message.to, static_cast<uint32_t>(std::strlen(m_message.to)),
                         m_message.id, static_cast<uint32_t>(std::strlen(m_message.id)), m_message.chat != 0, body,
                         bodyLength, subject, subjectLength, m_message.thread,
                         static_cast<uint32_t>(std::strlen(m_message.thread)), m_message.timeStamp);
        return;
    }
    // Without a handler or a body, as for a message carrying only a chat state or an event, the
    // buffers are freed here.
    messageFreeBuffers();
}

} // namespace Xmpp
