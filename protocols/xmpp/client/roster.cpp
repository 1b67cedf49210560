/*
 * Keeps one connection's roster in step with the server. The constructor registers for
 * jabber:iq:roster, each session start requests the roster, and setItem and removeItem send set
 * requests. Responses and pushes pass through the same XML callbacks: requestStarted or reset says
 * which one is starting, a small state machine walks query, item and group, and payloadComplete
 * either acknowledges a push or reports the finished roster. m_rejectPush is decided at the start
 * of each push; it silences the parsing of pushes from other senders and turns their completion
 * into an error answer.
 */
#include "protocols/xmpp/client/roster.h"

#include <cstring>

#include "common/text_utils/wq_printf/text_buffer.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/jid.h"

namespace Xmpp {

namespace {

constexpr char NS_ROSTER[] = "jabber:iq:roster";
constexpr char ROSTER_GET[] = "<query xmlns=\"jabber:iq:roster\"/>";
// setItem and removeItem both start with this, which ends inside the jid value; ATTRIBUTE_END
// closes a value and leaves a space before the next attribute or the closing tag.
constexpr char ITEM_OPENING[] = "<query xmlns=\"jabber:iq:roster\"><item jid=\"";
constexpr char NAME_OPENING[] = "name=\"";
constexpr char ATTRIBUTE_END[] = "\" ";
constexpr char REMOVAL_ENDING[] = "\" subscription=\"remove\" /></query>";

// Exact match of a counted text against a terminated one; zero lengths skip memcmp, so a null text
// of length 0 matches only the empty string.
bool is(const char *text, uint32_t length, const char *expected)
{
    size_t expectedLength = std::strlen(expected);
    return length == expectedLength && (length == 0 || std::memcmp(text, expected, length) == 0);
}

// Copies at most size - 1 bytes and always terminates, e.g. a 200-byte value copied into the
// 129-byte m_jid keeps 128 bytes; size must not be 0.
void copyCut(char *out, uint32_t size, const char *text, uint32_t length)
{
    uint32_t used = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, used);
    out[used] = 0;
}

void writeLiteral(TextWriter &writer, const char *text)
{
    writer.write(text, static_cast<uint32_t>(std::strlen(text)));
}

} // namespace

Roster::Roster(Common *engine, RosterEventHandler *handler)
    : m_handler(handler),
      m_engine(engine),
      m_registration(nullptr),
      m_state(PARSE_IDLE),
      m_rejectPush(false),
      m_jid(),
      m_jidWhole(false),
      m_name(),
      m_subscription(ROSTER_SUBSCRIPTION_NONE),
      m_removed(false),
      m_asking(false)
{
    // Without a registration the roster stays inert and createRoster deletes it. When the session
    // is already live, the roster is requested here instead of waiting for the next connectionUp.
    m_registration = m_engine->registerIqRequestHandler(this, NS_ROSTER, __FILE__, __LINE__);
    if (m_registration != nullptr && m_engine->isSessionLive())
        requestRoster();
}

Roster::~Roster()
{
    if (m_registration != nullptr)
        m_engine->unregisterIqRequestHandler(m_registration);
}

bool Roster::requestRoster()
{
    char id[XMPP_STANZA_ID_LENGTH];
    xmppRandomId(id, sizeof(id));
    // This roster is the response handler with cookie 0, so the answer arrives through reset and
    // the XML callbacks. rosterRequested is reported even when sendIq fails; the return value
    // tells the caller.
    bool sent = m_engine->sendIq(id, sizeof(id), IQ_TYPE_GET, ROSTER_GET, sizeof(ROSTER_GET) - 1, this, 0);
    if (m_handler != nullptr)
        m_handler->rosterRequested();
    return sent;
}

bool Roster::sendSet(const char *payload, uint32_t length)
{
    char id[XMPP_STANZA_ID_LENGTH];
    xmppRandomId(id, sizeof(id));
    return m_engine->sendIq(id, sizeof(id), IQ_TYPE_SET, payload, length, this, 0);
}

bool Roster::setItem(const char *jid, const char *name, const char *const *groups, uint32_t groupCount)
{
    if (jid == nullptr || jid[0] == 0)
        return false;
    char payload[ROSTER_REQUEST_BYTES];
    TextBuffer writer(payload);
    // E.g. jid u@d with name N and no groups gives <query xmlns="jabber:iq:roster"><item jid="u@d"
    // name="N" /></query>.
    writeLiteral(writer, ITEM_OPENING);
    // Escaping is a no-op for a valid JID and keeps a bad one from breaking
    // out of its attribute.
    writer.writeXmlEscapedString(jid);
    writeLiteral(writer, ATTRIBUTE_END);
    if (name != nullptr && name[0] != 0) {
        writeLiteral(writer, NAME_OPENING);
        writer.writeXmlEscapedString(name);
        writeLiteral(writer, ATTRIBUTE_END);
    }
    // Groups are written only when both the count and the array are given; a null entry becomes an
    // empty group.
    if (groupCount != 0 && groups != nullptr) {
        writeLiteral(writer, ">");
        for (uint32_t i = 0; i < groupCount; ++i) {
            writeLiteral(writer, "<group>");
            writer.writeXmlEscapedString(groups[i] != nullptr ? groups[i] : "");
            writeLiteral(writer, "</group>");
        }
        writeLiteral(writer, "</item>");
    } else {
        writeLiteral(writer, "/>");
    }
    writeLiteral(writer, "</query>");
    uint32_t length = static_cast<uint32_t>(std::strlen(payload));
    if (writer.total() != length)
        return false; // cut: a partial item would change another contact
    return sendSet(payload, length);
}

bool Roster::removeItem(const char *jid)
{
    if (jid == nullptr || jid[0] == 0)
        return false;
    char payload[ROSTER_REQUEST_BYTES];
    TextBuffer writer(payload);
    // E.g. u@d gives <query xmlns="jabber:iq:roster"><item jid="u@d" subscription="remove"
    // /></query>.
    writeLiteral(writer, ITEM_OPENING);
    writer.writeXmlEscapedString(jid);
    writeLiteral(writer, REMOVAL_ENDING);
    uint32_t length = static_cast<uint32_t>(std::strlen(payload));
    // A cut payload is refused, as in setItem.
    if (writer.total() != length)
        return false;
    return sendSet(payload, length);
}

void Roster::connectionUp()
{
    requestRoster();
}

void Roster::connectionDown(uint32_t reason)
{
    // A stanza cut off by the drop must not leave the parser in the middle of an item for the next
    // session.
    m_state = PARSE_IDLE;
    if (m_handler != nullptr)
        m_handler->connectionDown(reason);
}

bool Roster::pushSenderAccepted()
{
    const char *from = nullptr;
    uint32_t fromLength = 0;
    // Only the sender of the iq being handled is needed; the other outputs are skipped by passing
    // null.
    m_engine->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (from == nullptr || fromLength == 0)
        return true;
    char own[XMPP_JID_BYTES];
    // Without an own jid there is nothing to compare with, so any push that carries a from is
    // refused.
    if (m_engine->getJid(own, sizeof(own)) == 0)
        return false;
    char sender[XMPP_JID_BYTES];
    copyCut(sender, sizeof(sender), from, fromLength);
    // A from that does not fit the buffer whole is refused, even if its cut prefix would match.
    return fromLength < sizeof(sender) && jidCompare(sender, own) == 0;
}

void Roster::requestStarted()
{
    // The state tells elementStart that a query element may follow.
    m_state = PARSE_REQUEST;
    // RFC 6121 2.1.6: only the own account's server may push roster changes.
    m_rejectPush = !pushSenderAccepted();
}

void Roster::reset(uint32_t cookie)
{
    IqResponseHandler::reset(cookie);
    // A response to one of this roster's own requests begins; a flag left over from an aborted
    // push must not silence it.
    m_state = PARSE_RESPONSE;
    m_rejectPush = false;
}

void Roster::errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text)
{
    IqResponseHandler::errorResponse(cookie, errorType, condition, text);
    // Errors and timeouts end the exchange without rosterReceived.
    m_state = PARSE_IDLE;
}

void Roster::noResponse(uint32_t cookie)
{
    IqResponseHandler::noResponse(cookie);
    m_state = PARSE_IDLE;
}

void Roster::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                          const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // A refused push is still read to its end, but nothing in it is reported.
    if (m_rejectPush)
        return;
    switch (m_state) {
    case PARSE_REQUEST:
    case PARSE_RESPONSE:
        // The query must carry the roster namespace; any other element leaves the state as it is.
        if (is(name, nameLength, "query") && uri != nullptr && is(uri, uriLength, NS_ROSTER))
            m_state = PARSE_QUERY;
        break;
    case PARSE_QUERY:
        if (!is(name, nameLength, "item"))
            break;
        m_state = PARSE_ITEM;
        // Every item field is reset when the item starts, so no value carries over from the
        // previous item.
        m_jid[0] = 0;
        m_jidWhole = false;
        m_name[0] = 0;
        m_subscription = ROSTER_SUBSCRIPTION_NONE;
        m_removed = false;
        m_asking = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &attribute = attributes[i];
            // Attributes that carry a namespace are not the item's own and are skipped.
            if (attribute.uri != nullptr)
                continue;
            if (is(attribute.name, attribute.nameLength, "jid")) {
                copyCut(m_jid, sizeof(m_jid), attribute.value, attribute.valueLength);
                // Whole means non-empty and at most 128 bytes; e.g. a 129-byte value is cut and
                // leaves this false.
                m_jidWhole = attribute.valueLength != 0 && attribute.valueLength < sizeof(m_jid);
            } else if (is(attribute.name, attribute.nameLength, "name")) {
                copyCut(m_name, sizeof(m_name), attribute.value, attribute.valueLength);
            } else if (is(attribute.name, attribute.nameLength, "subscription")) {
                // An unknown subscription value keeps none; remove marks the item for itemRemoved
                // instead.
                if (is(attribute.value, attribute.valueLength, "none"))
                    m_subscription = ROSTER_SUBSCRIPTION_NONE;
                else if (is(attribute.value, attribute.valueLength, "to"))
                    m_subscription = ROSTER_SUBSCRIPTION_TO;
                else if (is(attribute.value, attribute.valueLength, "from"))
                    m_subscription = ROSTER_SUBSCRIPTION_FROM;
                else if (is(attribute.value, attribute.valueLength, "both"))
                    m_subscription = ROSTER_SUBSCRIPTION_BOTH;
                else if (is(attribute.value, attribute.valueLength, "remove"))
                    m_removed = true;
            } else if (is(attribute.name, attribute.nameLength, "ask")) {
                // Only ask="subscribe" counts as a pending request.
                m_asking = is(attribute.value, attribute.valueLength, "subscribe");
            }
        }
        break;
    case PARSE_ITEM:
        if (is(name, nameLength, "group"))
            m_state = PARSE_GROUP;
        break;
    default:
        break;
    }
}

void Roster::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (m_rejectPush)
        return;
    switch (m_state) {
    case PARSE_GROUP:
        // Group text is not collected; the end tag only returns the parser to the item.
        if (is(name, nameLength, "group"))
            m_state = PARSE_ITEM;
        break;
    case PARSE_QUERY:
        if (is(name, nameLength, "query"))
            m_state = PARSE_IDLE;
        break;
    case PARSE_ITEM:
        if (!is(name, nameLength, "item"))
            break;
        m_state = PARSE_QUERY;
        if (m_handler == nullptr)
            break;
        // The jid check comes before any report; a removed item is then reported whatever its
        // subscription.
        if (!m_jidWhole) {
            m_engine->log("Roster item without a usable jid skipped\n");
            break;
        }
        if (m_removed) {
            m_handler->itemRemoved(m_jid, static_cast<uint32_t>(std::strlen(m_jid)));
            break;
        }
        // An item is reported only with subscription to or both, or with a pending ask; from and
        // none items without an ask are dropped.
        if (!m_asking && m_subscription != ROSTER_SUBSCRIPTION_TO && m_subscription != ROSTER_SUBSCRIPTION_BOTH)
            break;
        m_handler->itemUpdated(m_jid, static_cast<uint32_t>(std::strlen(m_jid)), m_subscription, nullptr, 0);
        break;
    default:
        break;
    }
}

void Roster::payloadComplete()
{
    const char *from = nullptr;
    const char *to = nullptr;
    const char *id = nullptr;
    uint32_t fromLength = 0, toLength = 0, idLength = 0, type = 0;
    // A refused push is answered with service-unavailable when it was a set or a get; the state is
    // cleared first so that the next stanza parses normally.
    if (m_rejectPush) {
        m_rejectPush = false;
        m_state = PARSE_IDLE;
        m_engine->currentIq(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        if (type == IQ_TYPE_SET || type == IQ_TYPE_GET)
            m_engine->sendIqError(to, toLength, from, fromLength, id, idLength, STANZA_ERROR_SERVICE_UNAVAILABLE);
        return;
    }
    // IDLE here means </query> was seen. A push (set) gets an empty result; a response (result)
    // completes the roster.
    if (m_state == PARSE_IDLE) {
        m_engine->currentIq(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        if (type == IQ_TYPE_SET)
            m_engine->sendIqTo(from, fromLength, id, idLength, IQ_TYPE_RESULT, nullptr, 0, nullptr, 0);
        else if (type == IQ_TYPE_RESULT && m_handler != nullptr)
            m_handler->rosterReceived();
    } else if (m_state != PARSE_RESPONSE) {
        m_engine->log("Roster payload complete in unexpected state %u\n", m_state);
    }
    m_state = PARSE_IDLE;
}

void Roster::payloadAborted()
{
    // An aborted payload leaves neither parse state nor a pending error answer behind.
    m_state = PARSE_IDLE;
    m_rejectPush = false;
}

} // namespace Xmpp
