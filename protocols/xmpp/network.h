#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/ip_address/ip_address.h"
#include "protocols/xmpp/xml/parser.h"

class MemoryAllocator;
struct WqMutex;
typedef struct x509_st X509;

namespace Xmpp {

class NetworkLogger;

// What a transport needs of the stream engine that owns it. Implemented by
// Xmpp::Common; tests of the transport implement it with a script. Called on
// the transport's receive thread unless said otherwise.
class NetworkOwner {
public:
    virtual ~NetworkOwner() = default;
    virtual void notifyConnecting() = 0;
    // Both 0: the certificate passed. Otherwise the owner asks the
    // application and the transport waits for certificateDecision.
    virtual void notifyCertificateStatus(int32_t hostnameResult, int32_t certificateStatus) = 0;
    // TCP (or TLS after a switch) is up: the owner sends its stream header.
    virtual void notifyConnect() = 0;
    // Received text (already inflated); false stops reading.
    virtual bool receiveData(const char *data, uint32_t length) = 0;
    virtual void notifyInflateFailure() = 0;
    virtual void notifyConnectionDropped(uint32_t reason) = 0;
    virtual void restartStream() = 0;
    // The send thread found outgoing text that is not well-formed.
    virtual void invalidOutgoingXml(const char *text) = 0;
    // One diagnostic line (any thread).
    virtual void vlog(const char *format, va_list args) = 0;
    // The traffic log, or null (any thread).
    virtual NetworkLogger *trafficLogger() = 0;
};

// Queue kinds of a pending message.
enum QueueKind : uint32_t {
    QUEUE_KIND_ORDINARY = 0,
    QUEUE_KIND_STREAM_HEADER = 1,
    QUEUE_KIND_STREAM_RESTART = 2, // checked like a header
    QUEUE_KIND_STREAM_END = 3,
};

// SRV service kinds of setServerSrv.
enum SrvKind : uint32_t {
    SRV_KIND_NONE = 0,
    SRV_KIND_CLIENT = 1,
    SRV_KIND_SERVER = 2,
    SRV_KIND_COMPONENT = 3,
};

// The send-queue counters of getConnectionInfo.
struct ConnectionInfo {
    uint32_t groupsBegun;
    uint32_t groupsEnded;
    uint32_t messagesQueued;
    uint32_t messagesTaken;
    uint32_t highestDepth;
    uint32_t lastCompletedGroup;
    uint32_t groupInProgress;
    uint32_t headGroup;
    uint32_t groupHandleCounter;
};

// One queued text.
struct PendingMessage {
    char *data;
    uint32_t length;
    uint32_t group;    // 0: no group
    bool complete;     // last part of its group, or sent whole
    uint32_t kind;     // QueueKind
    uint32_t hidden;   // the traffic log shows only the size
    PendingMessage *next;
};

// The abstract transport of one XMPP connection: the queue of outgoing text
// with its message groups (a group is a streamed stanza whose parts must go
// out together, with no other text between them), zlib compression of both
// directions, and the optional well-formedness check of sent text. A
// concrete transport implements the virtual operations and runs a sender
// that calls takeNextMessage / messageSent.
//
// Queueing may be called from any thread; takeNextMessage, messageSent and
// putBack from the one sending thread; receivePath from the one receiving
// thread.
class Network {
public:
    // owner is not owned and outlives the transport; provider supplies the
    // queue records (null: the environment allocator).
    Network(NetworkOwner *owner, MemoryAllocator *provider);
    virtual ~Network();

    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;

    // --- operations of the concrete transport ---
    // Ends the transport; it deletes itself (at once or when its last thread ends).
    virtual void destroy() = 0;
    virtual void connect(bool directTls, const char *tlsServerName) = 0;
    virtual void requestTls() = 0;
    virtual void certificateDecision(bool accept) = 0;
    // The peer certificate with one reference for the caller, or null.
    virtual X509 *getPeerCertificate() = 0;
    virtual void abort() = 0;
    virtual void shutdownConnection() = 0;
    // host: at most 127 characters kept.
    virtual void setServerAddress(const char *host, uint16_t port) = 0;
    virtual void setServerSrv(const char *name, uint32_t kind) = 0;
    virtual void setDscp(uint32_t ipv4Value, uint32_t ipv6Value) = 0;
    virtual void getServerAddress(IpAddress *address, uint16_t *port) = 0;
    virtual void wakeSender() = 0;
    // True once the connection runs over TLS.
    virtual bool isTlsActive() { return false; }

    // --- the queue ---
    // Queues one complete message (copied). False when no record could be taken.
    bool sendWhole(const char *text, uint32_t length, uint32_t kind, bool hidden);
    // Queues the first part of a group; the new group handle, 0 on failure.
    uint32_t beginGroup(const char *text, uint32_t length, uint32_t kind, bool hidden);
    // A further part; the last part (marked complete). False on failure.
    bool appendToGroup(uint32_t handle, const char *text, uint32_t length);
    bool endGroup(uint32_t handle, const char *text, uint32_t length);
    // Frees every queued record.
    void clearQueue();
    void getConnectionInfo(ConnectionInfo *info);
    // Sets the last handle given out (diagnostics and tests of the wrap).
    void setGroupHandleCounter(uint32_t value);

    // --- compression ---
    // Both directions are compressed from now on (zlib format, default level).
    bool startCompression();
    void stopCompression();
    bool isCompressionActive() const { return m_compressionActive; }

    // The well-formedness check of sent text, latched at the next connection.
    void setSendValidation(bool enabled);
    void setDnsTrace(bool enabled) { m_dnsTrace = enabled; }

    // --- the sender's side (also used by test transports) ---
    // Unlinks the next message that may be sent: none while a group is in
    // progress and the head belongs to another group. *wire / *wireLength
    // receive the bytes to write (deflated when compression is active; valid
    // until the next call). Null when nothing may be sent.
    PendingMessage *takeNextMessage(const char **wire, uint32_t *wireLength);
    // The write failed: the message goes back to the head of the queue.
    void putBack(PendingMessage *message);
    // The message went out whole (written bytes on the wire): logs it, runs
    // the check, updates the group state and frees the record.
    void messageSent(PendingMessage *message, uint32_t written);

    // The receiver's side: received bytes, inflated when compression is
    // active, are logged and handed to the owner. False stops reading.
    bool receivePath(const char *data, uint32_t length);

protected:
    void latchSendValidation() { m_checkActive = m_checkRequested; }
    void dnsTrace(const char *format, ...);
    void logLine(const char *format, ...);

    NetworkOwner *m_owner;
    bool m_dnsTrace;

private:
    PendingMessage *newMessage(const char *text, uint32_t length, uint32_t group, bool complete, uint32_t kind,
                               bool hidden);
    void freeMessage(PendingMessage *message);
    void enqueue(PendingMessage *message, bool firstOfGroup);
    bool deflateMessage(const PendingMessage *message);
    void checkSentText(const PendingMessage *message);

    bool m_checkRequested;
    bool m_checkActive;
    Xml::XmlParser m_checkParser;
    uint32_t m_checkGroup;
    std::string m_checkText;

    MemoryAllocator *m_provider;
    uint32_t m_groupCounter;
    PendingMessage *m_head;
    PendingMessage *m_tail;
    WqMutex *m_txMutex;
    uint32_t m_groupInProgress;

    z_stream m_inflate;
    z_stream m_deflate;
    bool m_compressionActive;
    std::vector<char> m_receiveBuffer;
    std::vector<char> m_sendBuffer;

    uint32_t m_groupsBegun;
    uint32_t m_groupsEnded;
    uint32_t m_messagesQueued;
    uint32_t m_messagesTaken;
    uint32_t m_highestDepth;
    uint32_t m_lastCompletedGroup;
};

} // namespace Xmpp
