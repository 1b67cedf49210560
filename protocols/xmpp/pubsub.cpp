/*
 * Client side of XMPP publish-subscribe: receiving items from nodes, and creating, configuring,
 * publishing to and deleting nodes. PubSubConnection keeps a doubly linked list of receiver
 * registrations and a singly linked list of senders, starts them when the session goes live, and
 * routes event notifications to the newest registration whose node and sender match. Registrations
 * subscribe and fetch items through IQs whose answers they parse with a small state machine;
 * senders build IQs as strings or stream them. m_handlerMutex guards the lists and sender counts,
 * m_currentMutex the parse state, taken in that order when both are held.
 */
#include "protocols/xmpp/pubsub.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/string_writer.h"

#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/stanza_error.h"
#include "protocols/xmpp/stanza_id.h"
#include "protocols/xmpp/types.h"

namespace Xmpp {

namespace {

const char PUBSUB_NAMESPACE[] = "http://jabber.org/protocol/pubsub";
constexpr uint32_t REQUEST_ID_CHARS = 16;
constexpr uint32_t RECEIVER_REQUEST_BYTES = 1024;
constexpr uint32_t OWN_JID_BYTES = XMPP_JID_BYTES;

// Exact, case-sensitive byte match. A null text matches nothing, not even an empty literal.
bool is(const char *text, uint32_t length, const char *literal)
{
    size_t literalLength = std::strlen(literal);
    return text != nullptr && length == literalLength && std::memcmp(text, literal, length) == 0;
}

// Only attributes without a namespace count, and the first one with the name wins.
const Xml::XmlAttribute *findAttribute(const Xml::XmlAttribute *attributes, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (attributes[i].uriLength == 0 && is(attributes[i].name, attributes[i].nameLength, name))
            return &attributes[i];
    }
    return nullptr;
}

// A null source gives an empty string. Longer text is cut to size - 1 bytes, e.g. "abcdef" into 4
// bytes gives "abc". size must be at least 1. The create functions reject names that would not
// fit, so that path never cuts.
void copyBounded(char *destination, size_t size, const char *source)
{
    if (source == nullptr) {
        destination[0] = 0;
        return;
    }
    size_t length = std::strlen(source);
    if (length >= size)
        length = size - 1;
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

// Node names, item ids and JIDs go into attribute values escaped: a quote
// or markup character in one of them (a resource is chosen by the server)
// must not change the request or break the stream.
void appendEscaped(std::string &out, const char *text, uint32_t maximum = TextWriter::WQ_TEXT_WHOLE)
{
    // maximum is handed to the writer unchanged; the default writes the whole text.
    StringWriter writer(out);
    writer.writeXmlEscaped(text, maximum);
}

std::string escaped(const char *text, uint32_t maximum = TextWriter::WQ_TEXT_WHOLE)
{
    std::string out;
    appendEscaped(out, text, maximum);
    return out;
}

// The bare part of a JID: everything before the resource.
std::string bareOf(const std::string &jid)
{
    // "user@host/res" gives "user@host"; a JID without a slash is returned whole.
    size_t slash = jid.find('/');
    return slash == std::string::npos ? jid : jid.substr(0, slash);
}

// Maps the stored config number to its form value. An out-of-range number yields an empty value.
const char *accessModelName(uint32_t model)
{
    static const char *const NAMES[] = {"open", "presence", "roster", "whitelist"};
    return model < 4 ? NAMES[model] : "";
}

const char *sendLastName(uint32_t value)
{
    static const char *const NAMES[] = {"never", "on_sub", "on_sub_and_presence"};
    return value < 3 ? NAMES[value] : "";
}

} // namespace

// Every registration must be released through the connection before its handler is destroyed, so
// the registration map must be empty here.
PubSubReceiverHandler::~PubSubReceiverHandler()
{
    assert(m_registrations.empty());
}

// --- receiver registration ------------------------------------------------

PubSubReceiverRegistration::PubSubReceiverRegistration(PubSubConnection *connection, PubSubReceiverHandler *handler,
                                                       const char *node, const char *service, uint32_t items,
                                                       const char *file, uint32_t line)
    : m_handler(handler), m_previous(nullptr), m_next(nullptr), m_readState(READ_IDLE), m_itemDepth(0), m_skipDepth(0),
      m_items(items),
      m_file(file), m_line(line), m_connection(connection), m_pendingRequests(0), m_destroying(false)
{
    // An empty service means requests go to the account's own server through sendIq.
    copyBounded(m_node, sizeof(m_node), node);
    copyBounded(m_service, sizeof(m_service), service);
}

// The request has no response handler, so its answer neither counts in m_pendingRequests nor keeps
// the registration alive. A JID too long for its buffer is sent as an empty jid attribute. A
// payload that does not fit RECEIVER_REQUEST_BYTES is not sent at all.
void PubSubReceiverRegistration::subscribe(bool unsubscribe)
{
    CommonInterface *engine = m_connection->m_engine;
    char fullJid[OWN_JID_BYTES];
    uint32_t fullLength = engine->getFullJid(fullJid, sizeof(fullJid));
    if (fullLength >= sizeof(fullJid))
        fullLength = 0;
    fullJid[fullLength] = 0;
    const std::string node = escaped(m_node);
    const std::string jid = escaped(fullJid);
    char payload[RECEIVER_REQUEST_BYTES];
    int length = std::snprintf(payload, sizeof(payload), "<pubsub xmlns=\"%s\"><%s node=\"%s\" jid=\"%s\"/></pubsub>",
                               PUBSUB_NAMESPACE, unsubscribe ? "unsubscribe" : "subscribe", node.c_str(), jid.c_str());
    // snprintf reports the length it wanted, so a value at or above the buffer size means the
    // payload was cut.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(payload))
        return;
    char id[REQUEST_ID_CHARS];
    xmppStanzaId(id, sizeof(id));
    engine->sendIqTo(m_service, static_cast<uint32_t>(std::strlen(m_service)), id, sizeof(id), IQ_TYPE_SET, payload,
                     static_cast<uint32_t>(length), nullptr, 0);
}

bool PubSubReceiverRegistration::requestItems(uint32_t items)
{
    const std::string node = escaped(m_node);
    char payload[RECEIVER_REQUEST_BYTES];
    int length;
    // PUBSUB_ALL_ITEMS leaves out max_items; any other count goes into it, e.g. 5 gives
    // max_items="5".
    if (items == PUBSUB_ALL_ITEMS)
        length = std::snprintf(payload, sizeof(payload), "<pubsub xmlns=\"%s\"><items node=\"%s\" /></pubsub>",
                               PUBSUB_NAMESPACE, node.c_str());
    else
        length = std::snprintf(payload, sizeof(payload),
                               "<pubsub xmlns=\"%s\"><items node=\"%s\" max_items=\"%u\"/></pubsub>", PUBSUB_NAMESPACE,
                               node.c_str(), items);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(payload))
        return false;
    char id[REQUEST_ID_CHARS];
    xmppStanzaId(id, sizeof(id));
    CommonInterface *engine = m_connection->m_engine;
    // Counted first: the answer may complete on the receive thread before
    // the send call returns.
    {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
        ++m_pendingRequests;
    }
    bool sent = m_service[0] != 0
                    ? engine->sendIqTo(m_service, static_cast<uint32_t>(std::strlen(m_service)), id, sizeof(id),
                                       IQ_TYPE_GET, payload, static_cast<uint32_t>(length), this, 0)
                    : engine->sendIq(id, sizeof(id), IQ_TYPE_GET, payload, static_cast<uint32_t>(length), this, 0);
    // A failed send brings no answer, so the count is taken back here. Otherwise responseComplete
    // takes it back.
    if (!sent) {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
        --m_pendingRequests;
    }
    return sent;
}

// Runs on session start and, when the session is already live, at creation. The subscribe goes out
// only with an explicit service. A zero item count asks for no stored items.
void PubSubReceiverRegistration::sessionStarted()
{
    if (m_service[0] != 0)
        subscribe(false);
    if (m_items != 0)
        requestItems(m_items);
}

// Clears the parse state, so a reused handler starts its next answer from the pubsub element.
void PubSubReceiverRegistration::reset(uint32_t cookie)
{
    IqResponseHandler::reset(cookie);
    std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
    m_readState = READ_IDLE;
    m_itemDepth = 0;
    m_skipDepth = 0;
}

// Walks the IQ answer through READ_IDLE, READ_PUBSUB, READ_ITEMS and READ_ITEM; inside an item,
// m_itemDepth counts open children. For "<pubsub><items><item
// id='1'><entry><x/></entry></item></items></pubsub>", entry raises the depth to 1 and x raises it
// to 2. Their ends bring it back to 0, and the end of item then completes the payload.
void PubSubReceiverRegistration::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
    // A released registration has no handler; its answers are read and dropped.
    if (m_handler == nullptr)
        return;
    // Anything else where pubsub, items or item is expected is skipped
    // whole, so that its end does not look like the end of its parent.
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    switch (m_readState) {
    case READ_IDLE:
        // Only the top element is checked for the pubsub namespace; items and item are matched by
        // name alone.
        if (is(name, nameLength, "pubsub") && is(uri, uriLength, PUBSUB_NAMESPACE))
            m_readState = READ_PUBSUB;
        else
            m_skipDepth = 1;
        break;
    case READ_PUBSUB:
        if (is(name, nameLength, "items"))
            m_readState = READ_ITEMS;
        else
            m_skipDepth = 1;
        break;
    case READ_ITEMS:
        if (!is(name, nameLength, "item")) {
            m_skipDepth = 1;
        } else {
            m_readState = READ_ITEM;
            m_itemDepth = 0;
            // A missing id attribute is passed on as an empty id.
            const Xml::XmlAttribute *id = findAttribute(attributes, attributeCount, "id");
            // The engine accepts an answer only from the addressee, so the
            // service (or our own server) is the publisher of record.
            m_handler->itemStart(this, m_service, static_cast<uint32_t>(std::strlen(m_service)),
                                 id != nullptr ? id->value : "", id != nullptr ? id->valueLength : 0);
        }
        break;
    case READ_ITEM:
        ++m_itemDepth;
        m_handler->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        break;
    default:
        break;
    }
}

void PubSubReceiverRegistration::characters(const char *data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
    // Text is forwarded only inside an item, including text between the item's children.
    if (m_handler != nullptr && m_readState == READ_ITEM)
        m_handler->characters(data, length);
}

void PubSubReceiverRegistration::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
    if (m_handler == nullptr)
        return;
    // Ends of skipped elements only unwind the skip count.
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    switch (m_readState) {
    case READ_ITEM:
        if (m_itemDepth > 0) {
            --m_itemDepth;
            m_handler->elementEnd(uri, uriLength, name, nameLength);
        } else {
            // The parser only closes what it opened, so this is the item.
            m_handler->payloadComplete();
            m_readState = READ_ITEMS;
        }
        break;
    case READ_ITEMS:
        // The handler hears itemsComplete for each items element that closes, even one that held
        // no item.
        m_handler->itemsComplete();
        m_readState = READ_PUBSUB;
        break;
    case READ_PUBSUB:
        m_readState = READ_IDLE;
        break;
    default:
        break;
    }
}

// This is the end of the whole IQ answer; the handler's own payloadComplete was already called per
// item in elementEnd.
void PubSubReceiverRegistration::payloadComplete()
{
    responseComplete(); // may delete this
}

void PubSubReceiverRegistration::payloadAborted()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
        // The handler hears payloadAborted only if parsing had begun, so an abort before any
        // pubsub element stays silent.
        if (m_handler != nullptr && m_readState != READ_IDLE)
            m_handler->payloadAborted();
        m_readState = READ_IDLE;
        m_itemDepth = 0;
        m_skipDepth = 0;
    }
    // Marks the status aborted and completes the request (may delete this).
    IqResponseHandler::payloadAborted();
}

// One answer settles one counted request. A released registration is deleted when its last answer
// completes. forgetReleased takes m_handlerMutex only after m_currentMutex has been let go,
// keeping the lock order.
void PubSubReceiverRegistration::responseComplete()
{
    bool destroy = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_currentMutex);
        if (m_pendingRequests > 0)
            --m_pendingRequests;
        // A cut-off answer leaves no half item behind in the handler.
        if (m_handler != nullptr && m_readState == READ_ITEM)
            m_handler->payloadAborted();
        m_readState = READ_IDLE;
        m_skipDepth = 0;
        destroy = m_pendingRequests == 0 && m_destroying;
    }
    if (destroy) {
        m_connection->forgetReleased(this);
        delete this;
    }
}

// --- sender ---------------------------------------------------------------

PubSubSender::PubSubSender(PubSubConnection *connection, const char *node, const PubSubNodeConfig *config,
                           bool reconfigureIfExists, bool alwaysRecreate, const char *service)
    : m_connection(connection), m_reconfigureIfExists(reconfigureIfExists && config != nullptr),
      m_createSent(config == nullptr), m_recreatePending(false), m_pendingRequests(0), m_closed(false),
      m_sendHandle(0), m_nextSender(nullptr)
{
    // A sender cannot both always recreate its node and reconfigure it on conflict.
    assert(!(alwaysRecreate && reconfigureIfExists));
    copyBounded(m_node, sizeof(m_node), node);
    copyBounded(m_service, sizeof(m_service), service);
    // Without a configuration, m_createSent starts true, so create() never creates the node.
    if (config != nullptr) {
        m_config = *config;
    } else {
        // Without a configuration the node is someone else's: all zeros,
        // so close() does not delete it.
        m_config.accessModel = 0;
        m_config.maxItems = 0;
        m_config.purgeOffline = m_config.destroyOffline = m_config.deleteNodeOnClose = m_config.notifyRetract = false;
        m_config.sendLastPublishedItem = 0;
    }
    // The delete goes out counted, so its answer runs responseComplete with m_recreatePending set.
    if (alwaysRecreate) {
        m_recreatePending = true;
        sendDelete(true);
    }
}

// A counted request passes this sender as the answer handler, so responseComplete runs for it; an
// uncounted one passes none and its answer is not followed. The recursive lock is held across the
// send, so an answer on another thread waits until the count is in place, while one on this thread
// can re-enter.
bool PubSubSender::sendRequest(const std::string &payload, bool counted)
{
    CommonInterface *engine = m_connection->m_engine;
    char id[REQUEST_ID_CHARS];
    xmppStanzaId(id, sizeof(id));
    IqResponseHandler *handler = counted ? this : nullptr;
    // Counted first: the answer may complete on the receive thread before
    // the send call returns.
    std::lock_guard<std::recursive_mutex> lock(m_connection->m_handlerMutex);
    if (counted)
        ++m_pendingRequests;
    bool sent = m_service[0] != 0
                    ? engine->sendIqTo(m_service, static_cast<uint32_t>(std::strlen(m_service)), id, sizeof(id),
                                       IQ_TYPE_SET, payload.data(), static_cast<uint32_t>(payload.size()), handler, 0)
                    : engine->sendIq(id, sizeof(id), IQ_TYPE_SET, payload.data(),
                                     static_cast<uint32_t>(payload.size()), handler, 0);
    if (counted && !sent)
        --m_pendingRequests;
    return sent;
}

// Builds the node_config data form. The create request names the node on its create element, so
// its configure element has none; the owner configure request names the node itself.
void PubSubSender::writeForm(std::string &out, bool withNode) const
{
    char field[256];
    if (withNode) {
        out += "<configure node=\"";
        appendEscaped(out, m_node);
        out += "\"><x xmlns=\"jabber:x:data\" type=\"submit\">";
    } else {
        out += "<configure><x xmlns=\"jabber:x:data\" type=\"submit\">";
    }
    out += "<field var=\"FORM_TYPE\" type=\"hidden\"><value>http://jabber.org/protocol/pubsub#node_config</value>"
           "</field>";
    out += "<field var=\"pubsub#access_model\"><value>";
    out += accessModelName(m_config.accessModel);
    out += "</value></field>";
    std::snprintf(field, sizeof(field), "<field var=\"pubsub#max_items\"><value>%u</value></field>", m_config.maxItems);
    out += field;
    // persist_items follows maxItems: a node keeping 0 items does not persist them, and any other
    // count does.
    std::snprintf(field, sizeof(field), "<field var=\"pubsub#persist_items\"><value>%c</value></field>",
                  m_config.maxItems != 0 ? '1' : '0');
    out += field;
    std::snprintf(field, sizeof(field), "<field var=\"pubsub#purge_offline\"><value>%c</value></field>",
                  m_config.purgeOffline ? '1' : '0');
    out += field;
    // destroy_offline is sent only when set; the other booleans are always sent as 1 or 0.
    if (m_config.destroyOffline)
        out += "<field var=\"pubsub#destroy_offline\"><value>1</value></field>";
    out += "<field var=\"pubsub#send_last_published_item\"><value>";
    out += sendLastName(m_config.sendLastPublishedItem);
    out += "</value></field>";
    std::snprintf(field, sizeof(field), "<field var=\"pubsub#notify_retract\"><value>%c</value></field>",
                  m_config.notifyRetract ? '1' : '0');
    out += field;
    out += "</x></configure>";
}

// Needs a live session and is sent at most once, since m_createSent is set before the send. The
// request is counted only when a conflict should lead to a reconfigure, because only then is its
// answer looked at.
void PubSubSender::create()
{
    if (m_createSent || !m_connection->m_live)
        return;
    std::string payload;
    payload.reserve(1024);
    payload += "<pubsub xmlns=\"";
    payload += PUBSUB_NAMESPACE;
    payload += "\"><create node=\"";
    appendEscaped(payload, m_node);
    payload += "\"/>";
    writeForm(payload, false);
    payload += "</pubsub>";
    m_createSent = true;
    sendRequest(payload, m_reconfigureIfExists);
}

bool PubSubSender::configure(const PubSubNodeConfig &config)
{
    // The new configuration is kept even if the send fails. Later creates and conflict
    // reconfigures use it.
    m_config = config;
    std::string payload;
    payload.reserve(4096);
    payload += "<pubsub xmlns=\"";
    payload += PUBSUB_NAMESPACE;
    payload += "#owner\">";
    writeForm(payload, true);
    payload += "</pubsub>";
    return sendRequest(payload, true);
}

// Addressed to the owner namespace. It is counted only for the delete that comes before a
// recreate.
void PubSubSender::sendDelete(bool counted)
{
    std::string payload;
    payload += "<pubsub xmlns=\"";
    payload += PUBSUB_NAMESPACE;
    payload += "#owner\"><delete node=\"";
    appendEscaped(payload, m_node);
    payload += "\"/></pubsub>";
    sendRequest(payload, counted);
}

// Uncounted: the result tells only whether the request went out, not whether the server purged the
// node.
bool PubSubSender::purge()
{
    std::string payload;
    payload += "<pubsub xmlns=\"";
    payload += PUBSUB_NAMESPACE;
    payload += "#owner\"><purge node=\"";
    appendEscaped(payload, m_node);
    payload += "\" /></pubsub>";
    return sendRequest(payload, false);
}

bool PubSubSender::retract(const char *itemId, bool notify)
{
    if (itemId == nullptr)
        return false;
    std::string payload;
    payload += "<pubsub xmlns=\"";
    payload += PUBSUB_NAMESPACE;
    payload += "\"><retract node=\"";
    appendEscaped(payload, m_node);
    payload += "\"";
    // Without notify, the attribute is left out entirely.
    if (notify)
        payload += " notify=\"true\"";
    payload += "><item id=\"";
    appendEscaped(payload, itemId);
    payload += "\"/></retract></pubsub>";
    return sendRequest(payload, false);
}

namespace {

// The one JID of addWhiteListMember.
class SingleEnumerator : public PubSubWhiteListEnumerator {
public:
    explicit SingleEnumerator(const char *jid) : m_jid(jid) {}
    void next() override { m_done = true; }
    bool atEnd() override { return m_done; }
    const char *current() override { return m_done ? nullptr : m_jid; }

private:
    const char *m_jid;
    bool m_done = false;
};

// Both flags give publisher, publish alone gives publish-only, subscribe alone gives member, and
// neither gives none.
const char *affiliationWord(bool canPublish, bool canSubscribe)
{
    if (canPublish)
        return canSubscribe ? "publisher" : "publish-only";
    return canSubscribe ? "member" : "none";
}

} // namespace

// Streams one owner IQ: begin, head, one affiliation element per member, tail, end. Each element
// is first built in a PUBSUB_AFFILIATION_BYTES buffer so that a too-long JID can be left out
// whole. The answer is not followed. The result is true only if every write and the end succeeded
// and no member was left out. When a member is left out, the others are still sent.
bool PubSubSender::setAffiliations(PubSubWhiteListEnumerator *members, bool canPublish, bool canSubscribe)
{
    if (members == nullptr)
        return false;
    CommonInterface *engine = m_connection->m_engine;
    char id[REQUEST_ID_CHARS];
    xmppStanzaId(id, sizeof(id));
    uint32_t handle = m_service[0] != 0 ? engine->beginIqTo(m_service, static_cast<uint32_t>(std::strlen(m_service)),
                                                            id, sizeof(id), IQ_TYPE_SET, nullptr, 0)
                                        : engine->beginIq(id, sizeof(id), IQ_TYPE_SET, nullptr, 0);
    if (handle == 0)
        return false;
    std::string head;
    head += "<pubsub xmlns=\"";
    head += PUBSUB_NAMESPACE;
    head += "#owner\"><affiliations node=\"";
    appendEscaped(head, m_node);
    head += "\">";
    bool ok = engine->writeIq(handle, head.data(), static_cast<uint32_t>(head.size()));
    bool complete = true;
    const char *word = affiliationWord(canPublish, canSubscribe);
    char buffer[PUBSUB_AFFILIATION_BYTES];
    // The loop stops at the first failed write. Members that are left out still advance the
    // enumerator.
    while (ok && !members->atEnd()) {
        const char *jid = members->current();
        TextBuffer element(buffer);
        element.writeString("<affiliation jid=\"");
        element.writeXmlEscaped(jid);
        element.writeString("\" affiliation=\"");
        element.writeString(word);
        element.writeString("\"/>");
        // A cut element would break the stream: such a JID is left out,
        // and so is a missing or empty one.
        if (jid == nullptr || jid[0] == 0 || element.overflowed())
            complete = false;
        else
            ok = engine->writeIq(handle, element.text(), element.length());
        members->next();
    }
    // sizeof - 1 drops the terminating NUL from the written length.
    static const char TAIL[] = "</affiliations></pubsub>";
    if (ok)
        ok = engine->writeIq(handle, TAIL, sizeof(TAIL) - 1);
    // The request is ended even after a failed write, so that the stream
    // engine does not keep it open.
    bool ended = engine->endIq(handle);
    return ok && ended && complete;
}

bool PubSubSender::addWhiteListMember(const char *jid, bool canPublish, bool canSubscribe)
{
    if (jid == nullptr)
        return false;
    SingleEnumerator single(jid);
    return setAffiliations(&single, canPublish, canSubscribe);
}

// Opens a streamed publish IQ and writes everything up to the item's content. m_sendHandle is
// non-zero while an item is open, and only one item may be open per sender. Without an id, no id
// attribute is written.
bool PubSubSender::beginItem(const char *itemId)
{
    assert(m_sendHandle == 0);
    if (m_sendHandle != 0)
        return false;
    CommonInterface *engine = m_connection->m_engine;
    char id[REQUEST_ID_CHARS];
    xmppStanzaId(id, sizeof(id));
    m_sendHandle = m_service[0] != 0 ? engine->beginIqTo(m_service, static_cast<uint32_t>(std::strlen(m_service)), id,
                                                         sizeof(id), IQ_TYPE_SET, nullptr, 0)
                                     : engine->beginIq(id, sizeof(id), IQ_TYPE_SET, nullptr, 0);
    if (m_sendHandle == 0)
        return false;
    std::string head;
    head += "<pubsub xmlns=\"";
    head += PUBSUB_NAMESPACE;
    head += "\"><publish node=\"";
    appendEscaped(head, m_node);
    if (itemId != nullptr) {
        head += "\"><item id=\"";
        appendEscaped(head, itemId);
        head += "\">";
    } else {
        head += "\"><item>";
    }
    return engine->writeIq(m_sendHandle, head.data(), static_cast<uint32_t>(head.size()));
}

// The data is written as given, not escaped, so it must be well-formed markup. A length of 0 means
// data is NUL-terminated and its strlen is used.
bool PubSubSender::write(const char *data, uint32_t length)
{
    assert(m_sendHandle != 0);
    if (m_sendHandle == 0 || data == nullptr)
        return false;
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(data));
    return m_connection->m_engine->writeIq(m_sendHandle, data, length);
}

// The handle is cleared even on failure. endIq is called only if the tail was written.
bool PubSubSender::endItem()
{
    assert(m_sendHandle != 0);
    if (m_sendHandle == 0)
        return false;
    static const char TAIL[] = "</item></publish></pubsub>";
    CommonInterface *engine = m_connection->m_engine;
    bool ok = engine->writeIq(m_sendHandle, TAIL, sizeof(TAIL) - 1);
    if (ok)
        ok = engine->endIq(m_sendHandle);
    m_sendHandle = 0;
    return ok;
}

// Runs beginItem, write and endItem in one call; the answer is not followed.
bool PubSubSender::publish(const char *data, uint32_t length, const char *itemId)
{
    if (!beginItem(itemId)) {
        // The head may have failed after the IQ was begun: never leave the
        // item open for the next publish to trip over.
        m_sendHandle = 0;
        return false;
    }
    if (!write(data, length)) {
        m_sendHandle = 0;
        return false;
    }
    return endItem();
}

// Runs once per counted answer, under m_handlerMutex. An open sender reacts to the answer: after
// the delete of a recreate it sends create, and after a create answered with a conflict it sends
// its configuration again. Any new counted request is added before this answer's count is taken
// off, so the count does not reach zero in between. A closed sender is deleted by its last answer.
void PubSubSender::responseComplete()
{
    bool destroy;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_handlerMutex);
        if (!m_closed) {
            if (m_recreatePending) {
                m_recreatePending = false;
                create();
            } else if (m_reconfigureIfExists && m_status == STANZA_ERROR_CONFLICT) {
                configure(m_config);
            }
        }
        if (m_pendingRequests > 0)
            --m_pendingRequests;
        destroy = m_pendingRequests == 0 && m_closed;
    }
    if (destroy) {
        m_connection->forgetClosed(this);
        delete this;
    }
}

// Unlinks the sender from the live list. It is deleted here if no counted request is out;
// otherwise it is marked closed and parked on m_closedSenders. The node delete goes out uncounted,
// so it never holds the sender. The caller must not use the sender afterwards.
void PubSubSender::close()
{
    if (m_config.deleteNodeOnClose)
        sendDelete(false);
    bool destroy;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connection->m_handlerMutex);
        PubSubSender **link = &m_connection->m_senders;
        while (*link != nullptr && *link != this)
            link = &(*link)->m_nextSender;
        if (*link == this)
            *link = m_nextSender;
        m_nextSender = nullptr;
        destroy = m_pendingRequests == 0;
        if (!destroy) {
            // Freed by the last answer (or with the connection).
            m_closed = true;
            m_nextSender = m_connection->m_closedSenders;
            m_connection->m_closedSenders = this;
        }
    }
    if (destroy)
        delete this;
}

void PubSubSender::closeAndDelete()
{
    // Forces the node delete that close() otherwise sends only when deleteNodeOnClose is set.
    m_config.deleteNodeOnClose = true;
    close();
}

// --- connection -----------------------------------------------------------

PubSubConnection::PubSubConnection(CommonInterface *engine)
    : m_engine(engine), m_receivers(nullptr), m_senders(nullptr), m_released(nullptr), m_closedSenders(nullptr),
      m_live(false), m_eventRegistration(nullptr),
      m_eventDepth(0), m_eventInItem(false)
{
}

// Deletes whatever is left on the four lists. Live registrations are removed from their handler's
// map first, so the handler's destructor finds the map empty; released ones no longer have a
// handler.
PubSubConnection::~PubSubConnection()
{
    while (m_receivers != nullptr) {
        PubSubReceiverRegistration *registration = m_receivers;
        m_receivers = registration->m_next;
        if (registration->m_handler != nullptr)
            registration->m_handler->m_registrations.erase(registration->m_node);
        delete registration;
    }
    while (m_senders != nullptr) {
        PubSubSender *sender = m_senders;
        m_senders = sender->m_nextSender;
        delete sender;
    }
    while (m_released != nullptr) {
        PubSubReceiverRegistration *registration = m_released;
        m_released = registration->m_next;
        delete registration;
    }
    while (m_closedSenders != nullptr) {
        PubSubSender *sender = m_closedSenders;
        m_closedSenders = sender->m_nextSender;
        delete sender;
    }
}

// Unlinks the registration from the doubly linked released list. An entry with no previous one is
// taken off as the head only if it is the head.
void PubSubConnection::forgetReleased(PubSubReceiverRegistration *registration)
{
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    if (registration->m_previous != nullptr)
        registration->m_previous->m_next = registration->m_next;
    else if (m_released == registration)
        m_released = registration->m_next;
    if (registration->m_next != nullptr)
        registration->m_next->m_previous = registration->m_previous;
    registration->m_previous = registration->m_next = nullptr;
}

// Walks the links of m_closedSenders to find the sender. The sender's own link is cleared either
// way.
void PubSubConnection::forgetClosed(PubSubSender *sender)
{
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    PubSubSender **link = &m_closedSenders;
    while (*link != nullptr && *link != sender)
        link = &(*link)->m_nextSender;
    if (*link == sender)
        *link = sender->m_nextSender;
    sender->m_nextSender = nullptr;
}

PubSubReceiverRegistration *PubSubConnection::createPubSubReceiverRegistration(PubSubReceiverHandler *handler,
                                                                               const char *node, const char *service,
                                                                               uint32_t items, const char *file,
                                                                               uint32_t line)
{
    // Node and service must fit their buffers together with a terminator, hence >= against the
    // byte sizes.
    if (handler == nullptr || node == nullptr || std::strlen(node) >= PUBSUB_NODE_BYTES ||
        (service != nullptr && std::strlen(service) >= PUBSUB_SERVICE_BYTES))
        return nullptr;
    assert(handler->m_registrations.find(std::string(node)) == handler->m_registrations.end());
    // A handler holds one registration per node; a second one for the same node returns null.
    if (handler->m_registrations.find(std::string(node)) != handler->m_registrations.end())
        return nullptr;
    PubSubReceiverRegistration *registration =
        new PubSubReceiverRegistration(this, handler, node, service, items, file, line);
    handler->m_registrations[std::string(node)] = registration;
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        // The new registration goes to the head of the list, which makes it the first match in
        // findRegistration.
        registration->m_next = m_receivers;
        if (m_receivers != nullptr)
            m_receivers->m_previous = registration;
        m_receivers = registration;
    }
    if (m_live)
        registration->sessionStarted();
    return registration;
}

// Unlinks the registration from the live list and sends an uncounted unsubscribe if asked. Then,
// under both locks, it aborts any half-read item and drops the handler. Finally it deletes the
// registration or parks it on m_released until its outstanding answers have come.
void PubSubConnection::releasePubSubReceiverRegistration(PubSubReceiverRegistration *registration, bool unsubscribe)
{
    if (registration == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (registration->m_previous != nullptr)
            registration->m_previous->m_next = registration->m_next;
        else if (m_receivers == registration)
            m_receivers = registration->m_next;
        if (registration->m_next != nullptr)
            registration->m_next->m_previous = registration->m_previous;
        registration->m_previous = registration->m_next = nullptr;
    }
    // The unsubscribe goes only to an explicit service and only while the session is live.
    if (unsubscribe && registration->m_service[0] != 0 && m_live)
        registration->subscribe(true);
    bool destroyNow;
    {
        // Both locks, in the order of connectionDown: the answer that
        // completes the last request decides under m_currentMutex and then
        // unlinks under m_handlerMutex.
        std::lock_guard<std::recursive_mutex> handlerLock(m_handlerMutex);
        std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
        PubSubReceiverHandler *handler = registration->m_handler;
        if (m_eventRegistration == registration) {
            if (m_eventInItem && handler != nullptr)
                handler->payloadAborted();
            m_eventRegistration = nullptr;
            m_eventInItem = false;
        }
        // An IQ answer part-way through an item is aborted too, since the handler goes away before
        // that answer ends.
        if (registration->m_readState == PubSubReceiverRegistration::READ_ITEM && handler != nullptr)
            handler->payloadAborted();
        registration->m_readState = PubSubReceiverRegistration::READ_IDLE;
        registration->m_skipDepth = 0;
        // m_destroying lets responseComplete delete the registration once its count reaches zero.
        registration->m_destroying = true;
        if (handler != nullptr) {
            assert(handler->m_registrations.find(std::string(registration->m_node)) !=
                   handler->m_registrations.end());
            handler->m_registrations.erase(std::string(registration->m_node));
        }
        registration->m_handler = nullptr;
        destroyNow = registration->m_pendingRequests == 0;
        if (!destroyNow) {
            registration->m_next = m_released;
            if (m_released != nullptr)
                m_released->m_previous = registration;
            m_released = registration;
        }
    }
    if (destroyNow)
        delete registration;
}

PubSubSender *PubSubConnection::createPubSubSender(const char *node, const PubSubNodeConfig *config,
                                                   bool reconfigureIfExists, bool alwaysRecreate, const char *service)
{
    if (node == nullptr || std::strlen(node) >= PUBSUB_NODE_BYTES ||
        (service != nullptr && std::strlen(service) >= PUBSUB_SERVICE_BYTES))
        return nullptr;
    // The sender is on the list before create() runs. create() sends nothing unless the session is
    // live and a configuration was given.
    PubSubSender *sender = new PubSubSender(this, node, config, reconfigureIfExists, alwaysRecreate, service);
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        sender->m_nextSender = m_senders;
        m_senders = sender;
    }
    // With alwaysRecreate the delete is already out; the create follows it
    // at once (the engine keeps the order), so its answer creates nothing.
    sender->create();
    return sender;
}

void PubSubConnection::sessionLive()
{
    // Marks the session live and starts every registration and sender under m_handlerMutex.
    // Senders whose create went out before are skipped by create().
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    m_live = true;
    for (PubSubReceiverRegistration *r = m_receivers; r != nullptr; r = r->m_next)
        r->sessionStarted();
    for (PubSubSender *s = m_senders; s != nullptr; s = s->m_nextSender)
        s->create();
}

void PubSubConnection::connectionDown(uint32_t reason)
{
    // Takes both locks in the usual order. An event item in progress is aborted and every
    // registration's parse state is reset, so the next answers start clean. Each live handler then
    // hears xmppConnectionDown. Outstanding request counts are left as they are.
    std::lock_guard<std::recursive_mutex> handlerLock(m_handlerMutex);
    std::lock_guard<std::recursive_mutex> currentLock(m_currentMutex);
    m_live = false;
    if (m_eventRegistration != nullptr && m_eventInItem && m_eventRegistration->m_handler != nullptr)
        m_eventRegistration->m_handler->payloadAborted();
    m_eventRegistration = nullptr;
    m_eventInItem = false;
    for (PubSubReceiverRegistration *r = m_receivers; r != nullptr; r = r->m_next) {
        r->m_readState = PubSubReceiverRegistration::READ_IDLE;
        r->m_skipDepth = 0;
        if (r->m_handler != nullptr)
            r->m_handler->xmppConnectionDown(reason);
    }
}

bool PubSubConnection::hasReceivers()
{
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    return m_receivers != nullptr;
}

// With a service, the event must come from that service, as a full or a bare JID. Without one, an
// event with no sender is accepted. So is one whose bare JID is the account's own (e.g.
// "user@host/res" for account "user@host"), or one from exactly the server domain. An own JID or
// domain that does not fit the buffer matches nothing.
bool PubSubConnection::senderAccepted(const PubSubReceiverRegistration *registration) const
{
    // JIDs compare without regard to ASCII case, as the IQ answer check does.
    const std::string &from = m_eventFrom;
    const std::string bare = bareOf(from);
    if (registration->m_service[0] != 0)
        return jidCompare(from.c_str(), registration->m_service) == 0 ||
               jidCompare(bare.c_str(), registration->m_service) == 0;
    if (from.empty())
        return true;
    char own[OWN_JID_BYTES];
    uint32_t length = m_engine->getJid(own, sizeof(own));
    if (length > 0 && length < sizeof(own) && jidCompare(bare.c_str(), own) == 0)
        return true;
    length = m_engine->getDomain(own, sizeof(own));
    return length > 0 && length < sizeof(own) && jidCompare(from.c_str(), own) == 0;
}

PubSubReceiverRegistration *PubSubConnection::findRegistration(const char *node, uint32_t nodeLength)
{
    // Needs m_eventFrom of the current event. The lock is recursive, so the call from
    // elementStart, which already holds it, is fine.
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    // Newest first: the list head is the latest registration.
    for (PubSubReceiverRegistration *r = m_receivers; r != nullptr; r = r->m_next) {
        if (r->m_handler != nullptr && is(node, nodeLength, r->m_node) && senderAccepted(r))
            return r;
    }
    return nullptr;
}

void PubSubConnection::eventBegin(const char *from, uint32_t fromLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    // Starts a new event: keeps the sender and clears any state left from the last event.
    m_eventFrom.assign(from != nullptr ? from : "", from != nullptr ? fromLength : 0);
    m_eventRegistration = nullptr;
    m_eventDepth = 0;
    m_eventInItem = false;
}

// Event children, depth counted from the event element:
//   1  <items node="n">            or <purge node="n"/>
//   2    <item id="i"> ... </item> or <retract id="i"/>
//   3+     the item's content
void PubSubConnection::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                    const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The registration list's lock first, as everywhere else: the node lookup below takes
    // it, and a release on another thread holds it while it waits for m_currentMutex.
    std::lock_guard<std::recursive_mutex> handlerLock(m_handlerMutex);
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    ++m_eventDepth;
    // Depth 1 picks the registration for the whole items element. A child without a node
    // attribute, or with no matching registration, leaves its children unrouted.
    if (m_eventDepth == 1) {
        m_eventRegistration = nullptr;
        const Xml::XmlAttribute *node = findAttribute(attributes, attributeCount, "node");
        if (node == nullptr)
            return;
        PubSubReceiverRegistration *registration = findRegistration(node->value, node->valueLength);
        if (is(name, nameLength, "items"))
            m_eventRegistration = registration;
        else if (is(name, nameLength, "purge") && registration != nullptr)
            registration->m_handler->nodePurged(registration);
        return;
    }
    PubSubReceiverRegistration *registration = m_eventRegistration;
    if (registration == nullptr || registration->m_handler == nullptr)
        return;
    if (m_eventDepth == 2) {
        const Xml::XmlAttribute *id = findAttribute(attributes, attributeCount, "id");
        const char *idText = id != nullptr ? id->value : "";
        uint32_t idLength = id != nullptr ? id->valueLength : 0;
        // For an event item, the publisher passed on is the event's sender, whereas IQ answers
        // pass the service.
        if (is(name, nameLength, "item")) {
            m_eventInItem = true;
            registration->m_handler->itemStart(registration, m_eventFrom.c_str(),
                                               static_cast<uint32_t>(m_eventFrom.size()), idText, idLength);
        } else if (is(name, nameLength, "retract")) {
            registration->m_handler->itemRetracted(registration, idText, idLength);
        }
    } else if (m_eventInItem) {
        registration->m_handler->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
}

void PubSubConnection::characters(const char *data, uint32_t length)
{
    // Takes only m_currentMutex, because no list lookup happens here.
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    if (m_eventInItem && m_eventDepth >= 2 && m_eventRegistration != nullptr &&
        m_eventRegistration->m_handler != nullptr)
        m_eventRegistration->m_handler->characters(data, length);
}

void PubSubConnection::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    PubSubReceiverRegistration *registration = m_eventRegistration;
    if (m_eventInItem && registration != nullptr && registration->m_handler != nullptr) {
        // Mirrors elementStart. In "<items><item><entry/></item></items>", the end of entry is
        // forwarded at depth 3, the end of item at depth 2 completes the payload, and the end of
        // items at depth 1 drops the registration.
        if (m_eventDepth > 2) {
            registration->m_handler->elementEnd(uri, uriLength, name, nameLength);
        } else if (m_eventDepth == 2) {
            m_eventInItem = false;
            registration->m_handler->payloadComplete();
        }
    }
    // m_eventInItem is cleared at the end of any depth-2 element, even when no handler was
    // reached.
    if (m_eventDepth == 2)
        m_eventInItem = false;
    if (m_eventDepth == 1)
        m_eventRegistration = nullptr;
    if (m_eventDepth > 0)
        --m_eventDepth;
}

void PubSubConnection::payloadAborted()
{
    // Aborts a half-read item and resets all event state; eventEnd also ends through here.
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    if (m_eventInItem && m_eventRegistration != nullptr && m_eventRegistration->m_handler != nullptr)
        m_eventRegistration->m_handler->payloadAborted();
    m_eventRegistration = nullptr;
    m_eventInItem = false;
    m_eventDepth = 0;
}

void PubSubConnection::eventEnd()
{
    // After a complete item, m_eventInItem is false, so this aborts only an item cut off by the
    // end of the event.
    payloadAborted();
    std::lock_guard<std::recursive_mutex> lock(m_currentMutex);
    m_eventFrom.clear();
}

} // namespace Xmpp
