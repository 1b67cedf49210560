#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "protocols/xmpp/xml/parser.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/event_handlers.h"
#include "protocols/xmpp/iq_handlers.h"
#include "protocols/xmpp/network.h"
#include "protocols/xmpp/types.h"
#include "protocols/xmpp/pubsub.h"

class MemoryAllocator;
struct WqMutex;

namespace Xmpp {

// Engine states (m_threadState).
enum ThreadState : uint32_t {
    THREAD_STATE_IDLE = 0,
    THREAD_STATE_FAILURE = 1,
    THREAD_STATE_STREAM_CLOSED = 2,
    THREAD_STATE_CONNECTING = 3,
    THREAD_STATE_STARTING_TLS = 4,
    THREAD_STATE_CERTIFICATE_DECISION = 5,
    THREAD_STATE_NEGOTIATING = 6,
    THREAD_STATE_READY = 7,
    THREAD_STATE_IQ = 8,
    THREAD_STATE_IQ_ERROR = 9,
    THREAD_STATE_IQ_ERROR_TEXT = 10,
    THREAD_STATE_PRESENCE = 11,
    THREAD_STATE_PRESENCE_SHOW = 12,
    THREAD_STATE_PRESENCE_STATUS = 13,
    THREAD_STATE_PRESENCE_PRIORITY = 14,
    THREAD_STATE_MESSAGE = 15,
    THREAD_STATE_MESSAGE_DELAY = 16,
    THREAD_STATE_MESSAGE_BODY = 17,
    THREAD_STATE_MESSAGE_SUBJECT = 18,
    THREAD_STATE_MESSAGE_THREAD = 19,
    THREAD_STATE_PUBSUB_EVENT = 20,
    THREAD_STATE_PUBSUB_ITEMS = 21,
    THREAD_STATE_PUBSUB_ITEM = 22,
    THREAD_STATE_STREAM_ERROR = 23,
};

// Stream error kinds.
enum StreamErrorKind : uint32_t {
    STREAM_ERROR_KIND_NONE = 0,
    STREAM_ERROR_KIND_SYSTEM_SHUTDOWN = 1,
    STREAM_ERROR_KIND_OTHER = 2,
};

// The pool size the client's factory uses.
constexpr uint32_t XMPP_DEFAULT_REQUEST_COUNT = 3000;
constexpr uint64_t XMPP_DEFAULT_REQUEST_TIMEOUT_MS = 15000;
// Timer ticks between keepalive pings (one tick a second).
constexpr uint32_t XMPP_KEEPALIVE_TICKS = 15;
constexpr uint32_t XMPP_MESSAGE_BODY_MAX_BYTES = 131072;
constexpr uint32_t XMPP_MESSAGE_SUBJECT_MAX_BYTES = 1024;

// A registration of an IqRequestHandler for one payload namespace.
struct IqHandlerRegistration {
    const char *ns;
    IqRequestHandler *handler;
    const char *file;
    uint32_t line;
    IqHandlerRegistration *previous;
    IqHandlerRegistration *next;
};

// One pool record of an outgoing IQ request.
struct IqRequest {
    char id[XMPP_ID_BYTES];
    char addressee[XMPP_JID_BYTES]; // empty when the request had no to
    IqResponseHandler *handler;
    uint32_t cookie;
    uint32_t sendHandle;            // streamed request, 0 otherwise
    uint64_t deadline;              // wq_time_get_ms; 0 = not armed
    IqRequest *next;
};

// Creates the transport of an engine. owner and provider as for Network.
typedef Network *(*NetworkFactory)(NetworkOwner *owner, MemoryAllocator *provider, void *user);

// The stream engine of one XMPP connection: the client of its own stream
// parser, it reads IQ, presence and message stanzas and stream errors,
// routes IQ requests to registered handlers and answers to waiting
// response handlers, and writes presence, messages and IQs through the
// transport. The derived client adds the stream negotiation (hooks below)
// and the account (getJid, getFullJid, getDomain).
//
// Threads: the parser callbacks and transport notifications run on the
// transport's receive thread; time-outs and keepalive on the process-wide
// XMPP timer thread; the CommonInterface operations on any thread. Lock
// order: the timer's object lock, m_handlerMutex, m_currentMutex,
// m_responseMutex, then the transport's queue lock.
class Common : public Xml::XmlParserClient, public virtual CommonInterface, public NetworkOwner {
public:
    // eventHandler is not owned and outlives the engine; provider (null:
    // the environment allocator) supplies the pool and the registrations;
    // requestCount is the pool size. networkFactory makes the transport
    // (null: the socket transport). Starts the XMPP timer thread on first
    // use and adds the engine to the timer's set. End an engine with
    // destroy(), not delete: it stops the transport's threads first.
    Common(CommonEventHandler *eventHandler, MemoryAllocator *provider, uint32_t requestCount,
           NetworkFactory networkFactory = nullptr, void *factoryUser = nullptr);
    ~Common() override;

    // --- parser client (the stream state machine) ---
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // --- CommonInterface ---
    void destroy() override;
    X509 *getPeerCertificate() override;
    bool certificateDecision(bool accept) override;
    void setNetworkLogger(NetworkLogger *logger) override;
    void shutdownConnection() override;
    void setLogger(LoggingInterface *logger) override;
    void setSendValidation(bool enabled) override;
    void setDnsTrace(bool enabled) override;
    void setRequestTimeout(uint64_t milliseconds) override;
    void log(const char *format, ...) override;
    void setDscp(uint32_t ipv4Dscp, uint32_t ipv6Dscp) override;
    ServerAddress *getServerAddress(ServerAddress *out) override;
    bool sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                IqResponseHandler *handler, uint32_t cookie) override;
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, IqResponseHandler *handler, uint32_t cookie) override;
    bool sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                      uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                      IqResponseHandler *handler, uint32_t cookie) override;
    uint32_t beginIq(const char *id, uint32_t idLength, uint32_t type, IqResponseHandler *handler,
                     uint32_t cookie) override;
    uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                       IqResponseHandler *handler, uint32_t cookie) override;
    uint32_t beginIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                           uint32_t idLength, uint32_t type, IqResponseHandler *handler, uint32_t cookie) override;
    bool writeIq(uint32_t sendHandle, const char *data, uint32_t length) override;
    bool endIq(uint32_t sendHandle) override;
    bool sendIqError(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                     uint32_t idLength, uint32_t condition) override;
    bool sendDirectedPresence(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                              const char *type) override;
    bool sendPresenceProbe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) override;
    bool sendPresenceSubscribe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) override;
    bool sendPresenceSubscribed(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                                bool granted) override;
    bool setServerQueueing(bool enabled) override;
    bool flushServerQueue() override;
    void setKeepalive(bool enabled) override;
    void pingNow() override;
    IqHandlerRegistration *registerIqRequestHandler(IqRequestHandler *handler, const char *ns, const char *file,
                                                    uint32_t line) override;
    void unregisterIqRequestHandler(IqHandlerRegistration *registration) override;
    PubSubSender *createPubSubSenderForService(const char *service, const char *node, const PubSubNodeConfig *config,
                                               bool reconfigureIfExists, bool alwaysRecreate) override;
    PubSubSender *createPubSubSender(const char *node, const PubSubNodeConfig *config, bool reconfigureIfExists,
                                     bool alwaysRecreate, const char *service) override;
    PubSubReceiverRegistration *createPubSubReceiverRegistration(PubSubReceiverHandler *handler, const char *node,
                                                                 const char *service, uint32_t items,
                                                                 const char *file, uint32_t line) override;
    void releasePubSubReceiverRegistration(PubSubReceiverRegistration *registration, bool unsubscribe) override;
    void currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type,
                   const char **id, uint32_t *idLength) override;
    void setPresenceEventHandler(PresenceEventHandler *handler) override;
    void setPresence(uint32_t show, const char *status) override;
    void sendPresence() override;
    bool sendUnavailablePresence() override;
    void setMessageEventHandler(MessageEventHandler *handler) override;
    void writeDebug(TextWriter &writer) override;
    void getConnectionInfo(ConnectionInfo *info) override;
    void getRequestStatistics(RequestStatistics *statistics) override;
    void setRequestLimit(uint32_t limit) override;
    void clearRequestLimit() override;

    // --- NetworkOwner (the transport's receive thread) ---
    void notifyConnecting() override;
    void notifyCertificateStatus(int32_t hostnameResult, int32_t certificateStatus) override;
    void notifyConnect() override;
    bool receiveData(const char *data, uint32_t length) override;
    void notifyInflateFailure() override;
    void notifyConnectionDropped(uint32_t reason) override;
    void restartStream() override;
    void invalidOutgoingXml(const char *text) override;
    void vlog(const char *format, va_list args) override;
    NetworkLogger *trafficLogger() override { return m_networkLogger; }

    // --- for the derived client ---
    void startTls();
    // Stream compression under TLS lets a peer who can inject text learn
    // secrets from the compressed sizes, so it is off there unless this
    // setting allows it (default false); without TLS it is always allowed.
    void setCompressionWithTls(bool allowed) { m_compressionWithTls = allowed; }
    bool compressionAllowed();
    // Starts compression of both directions; false when not allowed or
    // zlib refuses (the client then goes on without compression).
    bool startCompression();
    // Queues a complete text as given (kind 1 when streamHeader).
    bool sendRaw(const char *text, uint32_t length, bool streamHeader, bool hidden);
    void closeStream();
    void abortStream();
    void connectTransport(bool directTls, const char *tlsServerName);
    void setServerAddress(const char *host, uint16_t port);
    void setServerSrv(const char *name, uint32_t kind);
    void sessionEstablished();
    void handshakeFailed(uint32_t reason);
    bool isStreamActive() const { return m_threadState > THREAD_STATE_STREAM_CLOSED; }
    bool isSessionLive() const { return m_threadState >= THREAD_STATE_READY; }
    // A message with a terminated body (type: 0 normal, 1 chat, 2 error,
    // 3 groupchat, 4 headline); from may be null. A thread that is neither
    // null nor empty goes along as the message's <thread> (escaped), so a
    // reply stays in the conversation its peer started. Only while live.
    bool sendMessage(const char *from, const char *to, uint32_t type, const char *body,
                     const char *thread = nullptr);
    // The IQ writer without the session check (the bind request).
    bool sendIqUnchecked(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                         uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                         IqResponseHandler *handler, uint32_t cookie);

    // --- the XMPP timer thread (public for tests that drive it) ---
    // Fails every request whose deadline lies before nowMs.
    void checkRequestTimeouts(uint64_t nowMs);
    // Counts a tick and pings the server every XMPP_KEEPALIVE_TICKS.
    void keepaliveTick();

    uint32_t threadState() const { return m_threadState; }
    uint32_t lastDisconnectReason() const { return m_lastReason; }
    Network *network() const { return m_network; }
    PubSubConnection *pubSub() { return &m_pubSub; }

protected:
    // Hooks of the derived client.
    virtual void streamStart() = 0;
    virtual void resetNegotiation() = 0;
    virtual void negotiationElementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount) = 0;
    virtual void negotiationCharacters(const char *data, uint32_t length) {}
    virtual void negotiationElementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) {}
    // Writes what the own presence carries after show and status, before its
    // end tag; the client adds its entity capabilities. Default: nothing.
    virtual void writePresenceExtensions(TextWriter &writer) {}

private:
    // Ends the keepalive ping: any answer proves the server alive; only no
    // answer or an aborted stream shuts the connection down.
    class PingResponseHandler : public IqResponseHandler {
    public:
        explicit PingResponseHandler(Common *owner) : m_owner(owner) {}
        void responseComplete() override;

    private:
        Common *m_owner;
    };

    struct IqStanza {
        Xml::XmlParserClient *client;          // receives the payload, or null
        IqResponseHandler *responseHandler;     // answer: the waiting handler
        IqRequestHandler *requestHandler;       // request: the registered handler
        uint32_t cookie;
        uint32_t type;
        uint32_t errorType;
        uint32_t errorCondition;
        bool errorReported;
        char errorText[512];
        char ns[256];
        char from[XMPP_JID_BYTES];
        char to[XMPP_JID_BYTES];
        char id[XMPP_ID_BYTES];
    };

    struct PresenceStanza {
        char from[XMPP_JID_BYTES];
        char id[XMPP_ID_BYTES];
        char show[16];
        char status[PRESENCE_STATUS_BYTES];
        char priority[5];
        uint32_t capsHashIsSha1;
        char capsNode[CAPS_NODE_BYTES];
        char capsVer[CAPS_VER_BYTES];
        uint32_t type; // 0 none, 1 other, 2 subscribe, 3 unavailable
    };

    struct MessageStanza {
        char from[XMPP_JID_BYTES];
        char to[XMPP_JID_BYTES];
        char id[XMPP_ID_BYTES];
        int64_t timeStamp;
        uint32_t chat;
        uint32_t chatState;
        char *body;
        uint32_t bodyLength;
        uint32_t bodyCapacity;
        char *subject;
        uint32_t subjectLength;
        uint32_t subjectCapacity;
        char thread[128];
        char node[256];
    };

    // IQ pool and sending (iq_requests.cpp).
    bool initialisePool(uint32_t requestCount);
    IqRequest *takeRequest(const char *id, uint32_t idLength, const char *to, uint32_t toLength,
                           IqResponseHandler *handler, uint32_t cookie);
    void releaseRequest(IqRequest *request);
    void freeRecord(IqRequest *request);
    void printPool(uint64_t nowMs);
    uint32_t writeIqHead(bool checked, bool streamed, const char *from, uint32_t fromLength, const char *to,
                         uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                         IqResponseHandler *handler, uint32_t cookie, bool *sent);
    bool sendIqCommon(bool checked, const char *from, uint32_t fromLength, const char *to, uint32_t toLength,
                      const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                      IqResponseHandler *handler, uint32_t cookie);
    bool matchResponse(const char *id, const char *from, IqResponseHandler **handler, uint32_t *cookie);
    bool responseSenderAccepted(const IqRequest *request, const char *from);
    void failAllRequests();
    IqRequestHandler *findRequestHandler(const char *uri, uint32_t uriLength);
    void sendPing();

    // Stanza reading (common_stanzas.cpp).
    void iqStart(const Xml::XmlAttribute *attributes, uint32_t count);
    void iqErrorElementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void iqEnd();
    void presenceStart(const Xml::XmlAttribute *attributes, uint32_t count);
    void presenceCaps(const Xml::XmlAttribute *attributes, uint32_t count);
    void presenceDeliver();
    bool messageStart(const Xml::XmlAttribute *attributes, uint32_t count);
    void messageDeliver();
    void messageFreeBuffers();
    void logParseFailure(int errorCode, uint32_t offset, const char *data, uint32_t length);

    void logText(const char *text);
    bool queueWhole(const char *text, uint32_t length);

    NetworkLogger *m_networkLogger;
    LoggingInterface *m_logger;
    CommonEventHandler *m_eventHandler;
    // Set from the owner's thread (a root may attach while the session is
    // already up), read on the receive thread.
    std::atomic<PresenceEventHandler *> m_presenceHandler;
    std::atomic<MessageEventHandler *> m_messageHandler;
    MemoryAllocator *m_provider;

    IqHandlerRegistration *m_registrations;
    WqMutex *m_handlerMutex;
    WqMutex *m_responseMutex;
    WqMutex *m_currentMutex;

    // The pool (m_responseMutex).
    IqRequest *m_pool;
    uint32_t m_poolSize;
    IqRequest *m_inUse;
    IqRequest *m_free;
    uint64_t m_requestTimeout;
    uint32_t m_allocations;
    uint32_t m_releases;
    uint32_t m_peak;
    bool m_limitEnabled;
    uint32_t m_limit;
    bool m_limitReported;
    IqRequest *m_requestBeingCompleted;

    bool m_statusCheckBypass;
    uint32_t m_lastReason;
    uint32_t m_ownShow;
    char m_ownStatus[PRESENCE_STATUS_BYTES];

    // Written by the receive thread, read by callers on any thread (isSessionLive, isStreamActive).
    std::atomic<uint32_t> m_threadState;
    int32_t m_depth;
    bool m_endRequested;
    uint32_t m_streamErrorKind;

    IqStanza m_iq;
    PresenceStanza m_presence;
    MessageStanza m_message;

    Network *m_network;
    Xml::XmlParser m_parser;
    PingResponseHandler m_pingHandler;
    bool m_keepaliveEnabled;
    uint32_t m_keepaliveTicks;
    bool m_compressionWithTls;
    // Receiver registrations, senders and the routing of pubsub events.
    PubSubConnection m_pubSub;
};

} // namespace Xmpp
