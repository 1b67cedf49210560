#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/ip_address/ip_address.h"

class TextWriter;
typedef struct x509_st X509;

class LoggingInterface;

namespace Xmpp {

class IqRequestHandler;
class IqResponseHandler;
class NetworkLogger;
class PresenceEventHandler;
class MessageEventHandler;
struct ConnectionInfo;
struct IqHandlerRegistration;
class PubSubReceiverHandler;
class PubSubReceiverRegistration;
class PubSubSender;
struct PubSubNodeConfig;

// Counters of the IQ request pool.
struct RequestStatistics {
    uint32_t allocations;
    uint32_t releases;
    uint32_t peak;
};

// The connected server's address.
struct ServerAddress {
    IpAddress address;
    uint16_t port;
};

// One XMPP connection as the rest of the program sees it. Every operation
// may be called from any thread; texts are given as pointer and length and
// are XML-escaped on writing (a no-op for valid JIDs, ids and numbers).
// IQ types are the IqType values. A handler passed with a request must live
// until its responseComplete has run; cookie is handed back to it.
//
// Publish-subscribe senders and receiver registrations are made here (the
// engine owns the connection's publish-subscribe state); service discovery,
// component lookup and pinger objects are offered by the layers built on
// this engine.
class CommonInterface {
public:
    virtual ~CommonInterface() = default;

    // Tears the connection object down (it must be idle or failed).
    virtual void destroy() = 0;
    // The TLS peer certificate with one reference for the caller, or null.
    virtual X509 *getPeerCertificate() = 0;
    // Only while a certificate decision is awaited: hands it to the
    // transport and answers true; otherwise false.
    virtual bool certificateDecision(bool accept) = 0;
    // The traffic log (not owned; null switches it off).
    virtual void setNetworkLogger(NetworkLogger *logger) = 0;
    // Shuts the socket down; the transport then reports the connection lost.
    virtual void shutdownConnection() = 0;
    // Logger of the engine's own lines (not owned; null: standard output).
    virtual void setLogger(LoggingInterface *logger) = 0;
    // The well-formedness check of sent text, from the next connection.
    virtual void setSendValidation(bool enabled) = 0;
    virtual void setDnsTrace(bool enabled) = 0;
    virtual void setRequestTimeout(uint64_t milliseconds) = 0;
    // One log line (cut at 255 characters).
    virtual void log(const char *format, ...) = 0;
    virtual void setDscp(uint32_t ipv4Dscp, uint32_t ipv6Dscp) = 0;
    // The own bare JID / full JID / domain, terminated; the length, 0 when
    // it does not fit or is not known.
    virtual uint32_t getJid(char *buffer, uint32_t size) = 0;
    virtual uint32_t getFullJid(char *buffer, uint32_t size) = 0;
    virtual uint32_t getDomain(char *buffer, uint32_t size) = 0;
    virtual ServerAddress *getServerAddress(ServerAddress *out) = 0;

    // One complete IQ; with payload it goes out as a streamed IQ. Only while
    // the session is live. A get or set with a handler takes a pool record.
    virtual bool sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                        IqResponseHandler *handler, uint32_t cookie) = 0;
    virtual bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                          const char *payload, uint32_t payloadLength, IqResponseHandler *handler,
                          uint32_t cookie) = 0;
    virtual bool sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                              uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                              IqResponseHandler *handler, uint32_t cookie) = 0;
    // A streamed IQ: the head now, the payload in pieces with writeIq, the
    // end with endIq (which starts the time-out). The send handle, 0 on failure.
    virtual uint32_t beginIq(const char *id, uint32_t idLength, uint32_t type, IqResponseHandler *handler,
                             uint32_t cookie) = 0;
    virtual uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                               IqResponseHandler *handler, uint32_t cookie) = 0;
    virtual uint32_t beginIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength,
                                   const char *id, uint32_t idLength, uint32_t type, IqResponseHandler *handler,
                                   uint32_t cookie) = 0;
    // Payload text of a streamed IQ, written as given (the caller's XML).
    virtual bool writeIq(uint32_t sendHandle, const char *data, uint32_t length) = 0;
    virtual bool endIq(uint32_t sendHandle) = 0;
    // An error answer with a StanzaErrorCondition (3 to 24 but 23).
    virtual bool sendIqError(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                             uint32_t idLength, uint32_t condition) = 0;

    // Presence with a type word (in any state).
    virtual bool sendDirectedPresence(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                                      const char *type) = 0;
    virtual bool sendPresenceProbe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) = 0;
    virtual bool sendPresenceSubscribe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) = 0;
    virtual bool sendPresenceSubscribed(const char *to, uint32_t toLength, const char *id, uint32_t idLength,
                                        bool granted) = 0;
    virtual bool setServerQueueing(bool enabled) = 0;
    virtual bool flushServerQueue() = 0;
    // Keepalive pings every 15 timer ticks while the session is live.
    virtual void setKeepalive(bool enabled) = 0;
    // A keepalive ping at once; restarts the tick count.
    virtual void pingNow() = 0;

    // Routes incoming requests whose payload is in ns (not copied: it must
    // outlive the registration) to handler; the newest registration wins.
    // Null when no registration could be made.
    virtual IqHandlerRegistration *registerIqRequestHandler(IqRequestHandler *handler, const char *ns,
                                                            const char *file, uint32_t line) = 0;
    virtual void unregisterIqRequestHandler(IqHandlerRegistration *registration) = 0;

    // Publish-subscribe (see pubsub.h). A sender owns one
    // node of service (null: the own account's PEP service) and ends with
    // its close or closeAndDelete; config null takes the defaults. A
    // registration ties node of service (null: PEP) to handler, subscribes
    // and fetches items (PUBSUB_ALL_ITEMS or a count) at each session
    // start, and lives until releasePubSubReceiverRegistration. Null on bad
    // arguments (a node of 256 bytes or more, a second registration of one
    // node for one handler).
    virtual PubSubSender *createPubSubSenderForService(const char *service, const char *node,
                                                       const PubSubNodeConfig *config, bool reconfigureIfExists,
                                                       bool alwaysRecreate) = 0;
    virtual PubSubSender *createPubSubSender(const char *node, const PubSubNodeConfig *config,
                                             bool reconfigureIfExists, bool alwaysRecreate,
                                             const char *service) = 0;
    virtual PubSubReceiverRegistration *createPubSubReceiverRegistration(PubSubReceiverHandler *handler,
                                                                         const char *node, const char *service,
                                                                         uint32_t items, const char *file,
                                                                         uint32_t line) = 0;
    virtual void releasePubSubReceiverRegistration(PubSubReceiverRegistration *registration,
                                                   bool unsubscribe) = 0;

    // The IQ being handled (inside a request handler or a failing request):
    // any output may be null. Only on the thread that runs the handler.
    virtual void currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength,
                           uint32_t *type, const char **id, uint32_t *idLength) = 0;
    // Answers the IQ being handled, from its own addressee back to its
    // sender with its id: an empty result for STANZA_ERROR_NONE, else an
    // error with that condition. Only on the thread that runs the handler.
    bool answerCurrentIq(uint32_t condition);

    virtual void setPresenceEventHandler(PresenceEventHandler *handler) = 0;
    // Stores the own presence (PresenceShow; status null or at most 255
    // characters) and sends it.
    virtual void setPresence(uint32_t show, const char *status) = 0;
    virtual void sendPresence() = 0;
    virtual bool sendUnavailablePresence() = 0;
    virtual void setMessageEventHandler(MessageEventHandler *handler) = 0;

    // State dump.
    virtual void writeDebug(TextWriter &writer) = 0;
    virtual void getConnectionInfo(ConnectionInfo *info) = 0;
    virtual void getRequestStatistics(RequestStatistics *statistics) = 0;
    virtual void setRequestLimit(uint32_t limit) = 0;
    virtual void clearRequestLimit() = 0;
};

} // namespace Xmpp
