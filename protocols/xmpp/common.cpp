/*
 * Implements the stream engine that the client builds on. The constructor wires up a network
 * transport (the socket transport unless a factory is given), a request pool, the parser and the
 * timer registry. Transport notifications move m_threadState through connecting, certificate
 * decision, TLS, negotiating, ready and failure. Presence and message writers build stanzas in
 * fixed stack buffers or streamed groups before handing them to the transport queue. The derived
 * client drives negotiation through startTls, startCompression and sendRaw, and ends it with
 * sessionEstablished. m_handlerMutex guards the IQ handler list, and m_currentMutex guards cleanup
 * of the stanza being parsed when the connection drops.
 */
#include "protocols/xmpp/common.h"

#include <cstdlib>
#include <cstring>

#include "common/logging_hub/wq_log.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/socket_network.h"
#include "protocols/xmpp/stanza_error.h"
#include "protocols/xmpp/stanza_id.h"
#include "protocols/xmpp/timer.h"

namespace Xmpp {

namespace {

// Bound of one formatted log line in vlog.
constexpr uint32_t LOG_LINE_BYTES = 256;
// Presence stanzas that outgrow these buffers are not sent: the writers check overflowed() and
// either return false or skip the queueing.
constexpr uint32_t PRESENCE_BUFFER_BYTES = 512;
constexpr uint32_t OWN_PRESENCE_BUFFER_BYTES = 1024;
constexpr uint32_t MESSAGE_HEAD_BYTES = 1024;
// Message body and thread text is escaped in chunks of this size, so its total length is not
// bounded by a buffer.
constexpr uint32_t MESSAGE_PIECE_BYTES = 1024;

// Indexed by the message type number. A type past the end leaves the type attribute out, so type 5
// writes no type at all.
const char *const MESSAGE_TYPES[] = {"normal", "chat", "error", "groupchat", "headline"};
// Indexed by the own show value. A null entry or an index from 6 up writes an empty show element
// in sendPresence.
const char *const SHOW_WORDS[] = {nullptr, "xa", "away", "dnd", nullptr, "chat"};

// The default NetworkFactory. Its third argument, the factory user pointer, is ignored.
Network *createDefaultNetwork(NetworkOwner *owner, MemoryAllocator *provider, void *)
{
    return new SocketNetwork(owner, provider);
}

// name="escaped value" and a blank.
void writeAttribute(TextWriter &writer, const char *name, const char *value, uint32_t length)
{
    writer.writeString(name);
    writer.writeBytes("=\"", 2);
    writer.writeXmlEscaped(value, length);
    writer.writeBytes("\" ", 2);
}

} // namespace

// A null provider falls back to the environment allocator, which the network created below also
// receives. The engine registers with the timer only after the network, pool and parser are set
// up.
Common::Common(CommonEventHandler *eventHandler, MemoryAllocator *provider, uint32_t requestCount,
               NetworkFactory networkFactory, void *factoryUser)
    : m_networkLogger(nullptr), m_logger(nullptr), m_eventHandler(eventHandler), m_presenceHandler(nullptr),
      m_messageHandler(nullptr), m_provider(provider != nullptr ? provider : wq_environment_get_allocator()),
      m_registrations(nullptr), m_handlerMutex(WQ_MUTEX_CREATE("m_handlerMutex")),
      m_responseMutex(WQ_MUTEX_CREATE("m_responseMutex")), m_currentMutex(WQ_MUTEX_CREATE("m_currentMutex")),
      m_pool(nullptr), m_poolSize(0), m_inUse(nullptr), m_free(nullptr),
      m_requestTimeout(XMPP_DEFAULT_REQUEST_TIMEOUT_MS), m_allocations(0), m_releases(0), m_peak(0),
      m_limitEnabled(false), m_limit(0), m_limitReported(false), m_requestBeingCompleted(nullptr),
      m_statusCheckBypass(false), m_lastReason(DISCONNECT_REASON_ABORTED), m_ownShow(0), m_threadState(THREAD_STATE_IDLE),
      m_depth(0), m_endRequested(false), m_streamErrorKind(STREAM_ERROR_KIND_NONE), m_network(nullptr),
      m_pingHandler(this), m_keepaliveEnabled(false), m_keepaliveTicks(0), m_compressionWithTls(false),
      m_pubSub(this)
{
    m_ownStatus[0] = 0;
    // The parse state of the IQ, presence and message being read starts zeroed, so null client and
    // handler pointers mean no stanza is in progress.
    std::memset(&m_iq, 0, sizeof(m_iq));
    std::memset(&m_presence, 0, sizeof(m_presence));
    std::memset(&m_message, 0, sizeof(m_message));
    // The network gets this engine as its owner, so its notifications arrive in the notify methods
    // below.
    m_network = (networkFactory != nullptr ? networkFactory : createDefaultNetwork)(this, m_provider, factoryUser);
    initialisePool(requestCount);
    m_parser.setClient(this);
    xmppTimerAddEngine(this);
}

Common::~Common()
{
    // Also reached through destroy, which has already removed the timer entry and destroyed and
    // nulled the network, so the null check keeps the network from being destroyed twice.
    xmppTimerRemoveEngine(this);
    if (m_network != nullptr)
        m_network->destroy();
    m_network = nullptr;
    // Only the registration nodes are freed here; the handlers they point to are left untouched.
    messageFreeBuffers();
    WQ_LOCK(m_handlerMutex);
    while (m_registrations != nullptr) {
        IqHandlerRegistration *next = m_registrations->next;
        m_provider->free(m_registrations);
        m_registrations = next;
    }
    WQ_UNLOCK(m_handlerMutex);
    m_provider->free(m_pool);
    // The mutexes are destroyed last, after every use of them above.
    WQ_MUTEX_DESTROY(m_currentMutex);
    WQ_MUTEX_DESTROY(m_responseMutex);
    WQ_MUTEX_DESTROY(m_handlerMutex);
}

void Common::payloadComplete()
{
    // The engine is never a payload reader of another parser.
    WQ_ASSERT_TEXT(false, "0");
}

void Common::payloadAborted()
{
    WQ_ASSERT_TEXT(false, "0");
}

void Common::destroy()
{
    // The network is destroyed and set to null before delete this, so the destructor skips it. A
    // state other than idle or failure is only logged; the destroy still goes ahead.
    xmppTimerRemoveEngine(this);
    if (m_network != nullptr)
        m_network->destroy();
    m_network = nullptr;
    if (m_threadState != THREAD_STATE_IDLE && m_threadState != THREAD_STATE_FAILURE)
        log("destroy in state %u", static_cast<uint32_t>(m_threadState));
    delete this;
}

X509 *Common::getPeerCertificate()
{
    return m_network->getPeerCertificate();
}

bool Common::certificateDecision(bool accept)
{
    // This is valid only while a certificate failure awaits an answer. In any other state it
    // returns false and the network is not told.
    if (m_threadState != THREAD_STATE_CERTIFICATE_DECISION)
        return false;
    m_network->certificateDecision(accept);
    return true;
}

void Common::setNetworkLogger(NetworkLogger *logger)
{
    m_networkLogger = logger;
}

void Common::shutdownConnection()
{
    m_network->shutdownConnection();
}

void Common::setLogger(LoggingInterface *logger)
{
    m_logger = logger;
}

void Common::setSendValidation(bool enabled)
{
    m_network->setSendValidation(enabled);
}

void Common::setDnsTrace(bool enabled)
{
    m_network->setDnsTrace(enabled);
}

void Common::setDscp(uint32_t ipv4Dscp, uint32_t ipv6Dscp)
{
    m_network->setDscp(ipv4Dscp, ipv6Dscp);
}

ServerAddress *Common::getServerAddress(ServerAddress *out)
{
    // Fills the caller's struct and returns the same pointer, so the call can be used inline.
    m_network->getServerAddress(&out->address, &out->port);
    return out;
}

void Common::getConnectionInfo(ConnectionInfo *info)
{
    m_network->getConnectionInfo(info);
}

void Common::logText(const char *text)
{
    // Without a logger the text goes to wq_printf, with a newline added.
    if (m_logger != nullptr)
        wq_log_info(m_logger, "%s", text);
    else
        wq_printf("%s\n", text);
}

void Common::log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void Common::vlog(const char *format, va_list args)
{
    char line[LOG_LINE_BYTES];
    wq_vsnprintf(line, sizeof(line), format, args);
    logText(line);
}

bool Common::queueWhole(const char *text, uint32_t length)
{
    // Queues the whole text as one ordinary unit that is not hidden.
    return m_network->sendWhole(text, length, QUEUE_KIND_ORDINARY, false);
}

// --- transport notifications -------------------------------------------

void Common::notifyConnecting()
{
    // A connect is accepted only from idle or failure. Any other state is printed and ignored, and
    // the state stays as it was.
    if (m_threadState != THREAD_STATE_IDLE && m_threadState != THREAD_STATE_FAILURE) {
        wq_printf("notifyConnecting in unexpected state %u\n", static_cast<uint32_t>(m_threadState));
        return;
    }
    m_threadState = THREAD_STATE_CONNECTING;
}

void Common::notifyCertificateStatus(int32_t hostnameResult, int32_t certificateStatus)
{
    // Both results zero means the hostname and certificate checks passed, so connecting continues.
    // Anything else parks the state in certificate decision until certificateDecision is called,
    // and the event handler receives both codes.
    if (hostnameResult == 0 && certificateStatus == 0) {
        m_threadState = THREAD_STATE_CONNECTING;
        return;
    }
    m_threadState = THREAD_STATE_CERTIFICATE_DECISION;
    if (m_eventHandler != nullptr)
        m_eventHandler->certificateFailure(hostnameResult, certificateStatus);
}

void Common::notifyConnect()
{
    // The stream starts after a plain connect, after a certificate decision, or after STARTTLS,
    // where streamStart opens a fresh stream over TLS.
    if (m_threadState != THREAD_STATE_CONNECTING && m_threadState != THREAD_STATE_CERTIFICATE_DECISION &&
        m_threadState != THREAD_STATE_STARTING_TLS) {
        wq_printf("notifyConnect in unexpected state %u\n", static_cast<uint32_t>(m_threadState));
        return;
    }
    m_threadState = THREAD_STATE_NEGOTIATING;
    streamStart();
}

void Common::notifyInflateFailure()
{
    // Only records the reason. notifyConnectionDropped may overwrite it before reporting.
    m_lastReason = DISCONNECT_REASON_INFLATE_FAILED;
}

void Common::invalidOutgoingXml(const char *text)
{
    if (m_eventHandler != nullptr)
        m_eventHandler->invalidOutgoingXml(text);
}

void Common::restartStream()
{
    // Clears the parser and the depth so the next stream header is read as a fresh document.
    m_parser.reset();
    m_depth = 0;
}

void Common::notifyConnectionDropped(uint32_t reason)
{
    // The stanza being parsed is cleaned up first. Then the outcome is chosen. On a requested end,
    // the stream error kind picks system shutdown, stream error or requested. An aborted drop goes
    // idle and reports the reason already stored. Any other drop outside failure becomes a failure
    // with this reason. After a failure, a requested drop goes idle as requested, and any other
    // reason is not reported again.
    WQ_LOCK(m_currentMutex);
    uint32_t state = m_threadState;
    if (state >= THREAD_STATE_IQ && state <= THREAD_STATE_IQ_ERROR_TEXT && m_iq.client != nullptr) {
        Xml::XmlParserClient *client = m_iq.client;
        // An error answer cut short still fails its request: the request left
        // the pending table when the answer began, and a handler that keeps
        // requests by cookie learns of the failure only from errorResponse.
        if (m_iq.type == IQ_TYPE_ERROR && m_iq.responseHandler != nullptr && !m_iq.errorReported) {
            m_iq.errorReported = true;
            m_iq.responseHandler->errorResponse(m_iq.cookie, m_iq.errorType, STANZA_ERROR_UNDEFINED_CONDITION, "");
        }
        // The handler pointers are cleared before the reader is told; the local copy keeps the
        // reader callable.
        m_iq.client = nullptr;
        m_iq.responseHandler = nullptr;
        m_iq.requestHandler = nullptr;
        client->payloadAborted();
    }
    if (state >= THREAD_STATE_MESSAGE && state <= THREAD_STATE_PUBSUB_ITEM)
        messageFreeBuffers();
    WQ_UNLOCK(m_currentMutex);

    bool report = true;
    if (m_endRequested) {
        m_threadState = THREAD_STATE_IDLE;
        m_lastReason = m_streamErrorKind == STREAM_ERROR_KIND_SYSTEM_SHUTDOWN ? DISCONNECT_REASON_SYSTEM_SHUTDOWN
                       : m_streamErrorKind == STREAM_ERROR_KIND_OTHER      ? DISCONNECT_REASON_STREAM_ERROR
                                                                           : DISCONNECT_REASON_REQUESTED;
    } else if (reason == DISCONNECT_REASON_ABORTED) {
        m_threadState = THREAD_STATE_IDLE;
    } else if (m_threadState != THREAD_STATE_FAILURE) {
        log("XMPP connection dropped while session was live for reason %u", reason);
        m_threadState = THREAD_STATE_FAILURE;
        m_lastReason = reason;
    } else if (reason == DISCONNECT_REASON_REQUESTED) {
        m_threadState = THREAD_STATE_IDLE;
        m_lastReason = DISCONNECT_REASON_REQUESTED;
    } else {
        report = false;
    }
    // Reset so that a later unexpected drop on the next connection is not taken as requested.
    m_endRequested = false;
    if (report && m_eventHandler != nullptr)
        m_eventHandler->disconnected(m_lastReason);

    // Pending requests fail only after the event handler has heard of the disconnect. IQ handlers
    // and publish-subscribe then get the same reason.
    failAllRequests();

    WQ_LOCK(m_handlerMutex);
    for (IqHandlerRegistration *walk = m_registrations; walk != nullptr; walk = walk->next)
        walk->handler->connectionDown(m_lastReason);
    WQ_UNLOCK(m_handlerMutex);
    // Aborts an event item being read and tells every receiver.
    m_pubSub.connectionDown(m_lastReason);
    // Negotiation state is cleared last, after every handler has run.
    resetNegotiation();
}

// --- for the derived client --------------------------------------------

void Common::startTls()
{
    // The state changes before the request, so the notifyConnect that follows is accepted from
    // STARTING_TLS.
    m_threadState = THREAD_STATE_STARTING_TLS;
    m_network->requestTls();
}

bool Common::compressionAllowed()
{
    // Compression is allowed without TLS, and under TLS only when m_compressionWithTls is set.
    return m_compressionWithTls || !m_network->isTlsActive();
}

bool Common::startCompression()
{
    if (!compressionAllowed()) {
        log("Stream compression refused under TLS");
        return false;
    }
    return m_network->startCompression();
}

bool Common::sendRaw(const char *text, uint32_t length, bool streamHeader, bool hidden)
{
    // A stream header goes out with its own queue kind. hidden is passed through to the transport.
    return m_network->sendWhole(text, length, streamHeader ? QUEUE_KIND_STREAM_HEADER : QUEUE_KIND_ORDINARY, hidden);
}

void Common::closeStream()
{
    static const char STREAM_END[] = "</stream:stream>";
    // Setting m_endRequested makes the coming drop count as requested, or as the stream error
    // recorded in m_streamErrorKind.
    m_endRequested = true;
    m_network->sendWhole(STREAM_END, sizeof(STREAM_END) - 1, QUEUE_KIND_STREAM_END, false);
}

void Common::abortStream()
{
    // As in closeStream, the drop that follows is reported as requested rather than as a failure.
    m_endRequested = true;
    m_network->abort();
}

void Common::connectTransport(bool directTls, const char *tlsServerName)
{
    // Anything still queued from an earlier connection is dropped before connecting.
    m_network->clearQueue();
    m_network->connect(directTls, tlsServerName);
}

void Common::setServerAddress(const char *host, uint16_t port)
{
    m_network->setServerAddress(host, port);
}

void Common::setServerSrv(const char *name, uint32_t kind)
{
    m_network->setServerSrv(name, kind);
}

void Common::sessionEstablished()
{
    // The order is IQ handlers, then publish-subscribe, then the event handler's connected. The
    // stream error kind is cleared so that a later requested end reports as requested unless a new
    // error arrives.
    WQ_LOCK(m_handlerMutex);
    m_threadState = THREAD_STATE_READY;
    m_streamErrorKind = STREAM_ERROR_KIND_NONE;
    for (IqHandlerRegistration *walk = m_registrations; walk != nullptr; walk = walk->next)
        walk->handler->connectionUp();
    WQ_UNLOCK(m_handlerMutex);
    // Subscriptions, item fetches and node creation of this session.
    m_pubSub.sessionLive();
    if (m_eventHandler != nullptr)
        m_eventHandler->connected();
}

void Common::handshakeFailed(uint32_t reason)
{
    // Unlike a drop, the event handler hears first, before the reason and state are stored. The
    // parser is then reset for the next attempt.
    if (m_eventHandler != nullptr)
        m_eventHandler->disconnected(reason);
    m_lastReason = reason;
    m_threadState = THREAD_STATE_FAILURE;
    log("XMPP handshake failed for reason %u", reason);
    restartStream();
}

// --- presence and message writers --------------------------------------

bool Common::sendDirectedPresence(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                                  const char *type)
{
    // The whole stanza is built on the stack. If it outgrows PRESENCE_BUFFER_BYTES nothing is sent
    // and false is returned. to and id are escaped by length, while type must be terminated.
    char buffer[PRESENCE_BUFFER_BYTES];
    TextBuffer text(buffer);
    text.writeString("<presence ");
    writeAttribute(text, "to", to, toLength);
    writeAttribute(text, "id", id, idLength);
    text.writeString("type=\"");
    text.writeXmlEscapedString(type);
    text.writeString("\" />");
    if (text.overflowed())
        return false;
    return queueWhole(text.text(), text.length());
}

bool Common::sendPresenceProbe(const char *to, uint32_t toLength, const char *id, uint32_t idLength)
{
    return sendDirectedPresence(to, toLength, id, idLength, "probe");
}

bool Common::sendPresenceSubscribe(const char *to, uint32_t toLength, const char *id, uint32_t idLength)
{
    return sendDirectedPresence(to, toLength, id, idLength, "subscribe");
}

bool Common::sendPresenceSubscribed(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                                    bool granted)
{
    return sendDirectedPresence(to, toLength, id, idLength, granted ? "subscribed" : "unsubscribed");
}

void Common::setPresence(uint32_t show, const char *status)
{
    // The status is copied, truncated to m_ownStatus, and null means no status. The show and
    // status are kept, so a later sendPresence can use them.
    m_ownShow = show;
    wq_snprintf(m_ownStatus, sizeof(m_ownStatus), "%s", status != nullptr ? status : "");
    sendPresence();
}

void Common::sendPresence()
{
    // Nothing is sent while the own show is unavailable or before the session is live. An own
    // presence that outgrows its buffer is skipped without a report.
    if (m_ownShow == PRESENCE_SHOW_UNAVAILABLE || !isSessionLive())
        return;
    char buffer[OWN_PRESENCE_BUFFER_BYTES];
    TextBuffer text(buffer);
    text.writeString("<presence>");
    if (m_ownShow != PRESENCE_SHOW_AVAILABLE) {
        text.writeString("<show>");
        if (m_ownShow < sizeof(SHOW_WORDS) / sizeof(SHOW_WORDS[0]) && SHOW_WORDS[m_ownShow] != nullptr)
            text.writeString(SHOW_WORDS[m_ownShow]);
        text.writeString("</show>");
    }
    if (m_ownStatus[0] != 0) {
        text.writeString("<status>");
        text.writeXmlEscapedString(m_ownStatus);
        text.writeString("</status>");
    }
    // The derived class appends its extensions inside the stanza, within the same buffer limit.
    writePresenceExtensions(text);
    text.writeString("</presence>");
    if (!text.overflowed())
        queueWhole(text.text(), text.length());
}

bool Common::sendUnavailablePresence()
{
    static const char UNAVAILABLE[] = "<presence type=\"unavailable\"/>";
    return queueWhole(UNAVAILABLE, sizeof(UNAVAILABLE) - 1);
}

bool Common::sendMessage(const char *from, const char *to, uint32_t type, const char *body, const char *thread)
{
    // The head is built on the stack, then the body and thread stream into a transport group as
    // escaped chunks. Returns false when the session is not live, when to or body is null, when
    // the head overflows or when any append fails. A null or empty from omits the attribute.
    if (!isSessionLive() || to == nullptr || body == nullptr)
        return false;
    char head[MESSAGE_HEAD_BYTES];
    TextBuffer text(head);
    text.writeString("<message ");
    if (from != nullptr && from[0] != 0)
        writeAttribute(text, "from", from, static_cast<uint32_t>(std::strlen(from)));
    writeAttribute(text, "to", to, static_cast<uint32_t>(std::strlen(to)));
    if (type < sizeof(MESSAGE_TYPES) / sizeof(MESSAGE_TYPES[0]))
        text.printf("type=\"%s\"", MESSAGE_TYPES[type]);
    text.writeString("><body>");
    if (text.overflowed())
        return false;
    uint32_t handle = m_network->beginGroup(text.text(), text.length(), QUEUE_KIND_ORDINARY, false);
    // A zero handle means the transport opened no group and nothing was queued.
    if (handle == 0)
        return false;
    bool ok = true;
    char piece[MESSAGE_PIECE_BYTES];
    auto appendEscaped = [&](const char *rest) {
        // Each pass escapes as much of rest as fits in piece. Zero consumed ends the loop instead
        // of repeating with no progress. Once ok is false, later chunks are skipped.
        while (*rest != 0 && ok) {
            uint32_t consumed = 0;
            uint32_t written = wq_xml_escape_default(piece, sizeof(piece), &consumed, rest);
            if (consumed == 0)
                break;
            ok = m_network->appendToGroup(handle, piece, written);
            rest += consumed;
        }
    };
    appendEscaped(body);
    if (thread != nullptr && thread[0] != 0) {
        static const char THREAD_HEAD[] = "</body><thread>";
        // After a failed append the thread head is skipped, but the group is still ended below.
        ok = ok && m_network->appendToGroup(handle, THREAD_HEAD, sizeof(THREAD_HEAD) - 1);
        appendEscaped(thread);
        static const char THREAD_TAIL[] = "</thread></message>";
        bool ended = m_network->endGroup(handle, THREAD_TAIL, sizeof(THREAD_TAIL) - 1);
        return ok && ended;
    }
    static const char TAIL[] = "</body></message>";
    // The group is always closed so that the queue never waits on it.
    bool ended = m_network->endGroup(handle, TAIL, sizeof(TAIL) - 1);
    return ok && ended;
}

void Common::setPresenceEventHandler(PresenceEventHandler *handler)
{
    m_presenceHandler = handler;
}

void Common::setMessageEventHandler(MessageEventHandler *handler)
{
    m_messageHandler = handler;
}

bool Common::setServerQueueing(bool enabled)
{
    static const char ENABLE[] = "<query xmlns='google:queue'><enable/></query>";
    static const char DISABLE[] = "<query xmlns='google:queue'><disable/></query>";
    char id[XMPP_STANZA_ID_LENGTH];
    // Each call takes a fresh stanza id. The payload chooses between enabling and disabling
    // queueing on the server.
    xmppStanzaId(id, sizeof(id));
    const char *payload = enabled ? ENABLE : DISABLE;
    return sendIq(id, sizeof(id), IQ_TYPE_SET, payload, static_cast<uint32_t>(std::strlen(payload)), nullptr, 0);
}

bool Common::flushServerQueue()
{
    static const char FLUSH[] = "<query xmlns='google:queue'><flush/></query>";
    char id[XMPP_STANZA_ID_LENGTH];
    xmppStanzaId(id, sizeof(id));
    return sendIq(id, sizeof(id), IQ_TYPE_SET, FLUSH, sizeof(FLUSH) - 1, nullptr, 0);
}

// --- debug --------------------------------------------------------------

void Common::writeDebug(TextWriter &writer)
{
    // The bypass flag stays raised for the whole dump. The range that holds the thread state
    // chooses whether the IQ, message or presence being parsed is shown.
    m_statusCheckBypass = true;
    uint32_t state = m_threadState;
    writer.printf("Thread state: %u\n", state);
    if (state >= THREAD_STATE_IQ && state <= THREAD_STATE_IQ_ERROR_TEXT) {
        writer.printf("IQ state:\n");
        writer.printf("  Type %u\n", m_iq.type);
        if (m_iq.type == IQ_TYPE_ERROR)
            writer.printf("  Error type %u condition %u : %s\n", m_iq.errorType, m_iq.errorCondition, m_iq.errorText);
        writer.printf("  xmlns: %s\n", m_iq.ns);
        writer.printf("  id %s; from: %s\n", m_iq.id, m_iq.from);
        writer.printf("  handler: %p\n", static_cast<void *>(m_iq.client));
    } else if (state >= THREAD_STATE_MESSAGE && state <= THREAD_STATE_PUBSUB_ITEM) {
        writer.printf("Message state:\n");
        writer.printf("  from: %s\n", m_message.from);
        writer.printf("  pubsub node: %s\n", m_message.node);
        writer.printf("  registration: %p\n", static_cast<void *>(nullptr));
    } else if (state >= THREAD_STATE_PRESENCE && state <= THREAD_STATE_PRESENCE_PRIORITY) {
        writer.printf("Presence state:\n");
        writer.printf("  from: %s\n", m_presence.from);
        writer.printf("  type: %u\n", m_presence.type);
    }
    writer.printf("IQ handlers:\n");
    WQ_LOCK(m_handlerMutex);
    for (IqHandlerRegistration *walk = m_registrations; walk != nullptr; walk = walk->next)
        writer.printf("  %p: %s -> %p @ %s:%u\n", static_cast<void *>(walk), walk->ns,
                      static_cast<void *>(walk->handler), walk->file != nullptr ? walk->file : "", walk->line);
    WQ_UNLOCK(m_handlerMutex);
    writer.printf("Pubsub receivers:\n");
    m_statusCheckBypass = false;
}

void Common::PingResponseHandler::responseComplete()
{
    // Any answer, an error included, proves the server is alive.
    if (m_status == STANZA_ERROR_NO_RESPONSE || m_status == STANZA_ERROR_STREAM_ABORTED)
        m_owner->shutdownConnection();
}

} // namespace Xmpp
