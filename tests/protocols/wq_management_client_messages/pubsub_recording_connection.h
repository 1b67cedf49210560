/*
 * A test double for Xmpp::CommonInterface. Each accepted receiver registration is appended to
 * m_created with copies of its node and service and an opaque token taken from m_tokens; each
 * release is appended to m_released, and open() subtracts the two counts. sendIqTo stores the last
 * IQ's fields and returns m_accept, and getJid copies out m_jid. Tests read the public vectors and
 * fields directly after driving the code under test.
 */
#pragma once

// An XMPP connection that records the publish-subscribe registrations made
// and released through it (and the IQs sent) and answers nothing; every
// other operation does nothing. The registrations it hands out are tokens
// that must only be handed back, never used.

#include <cstring>
#include <string>
#include <vector>

#include "protocols/xmpp/xmpp_common_interface.h"

namespace ReceiverTest {

class RecordingConnection : public Xmpp::CommonInterface {
public:
    // One entry per accepted registration; hasService separates a null service from an empty one,
    // since both store "" in service.
    struct Created {
        Xmpp::PubSubReceiverHandler *handler;
        std::string node;
        bool hasService;
        std::string service;
        uint32_t items;
        Xmpp::PubSubReceiverRegistration *registration;
    };
    // One entry per release call, whatever pointer is passed.
    struct Released {
        Xmpp::PubSubReceiverRegistration *registration;
        bool unsubscribe;
    };
    std::vector<Created> m_created;
    std::vector<Released> m_released;
    // False: registrations are refused (null).
    bool m_acceptRegistrations = true;

    // Registrations made and not yet released.
    size_t open() const { return m_created.size() - m_released.size(); }

    // JID that getJid reports; its 17 characters need a buffer of at least 18 bytes.
    std::string m_jid = "alice@example.net";
    // Value sendIqTo returns, letting a test make a send fail.
    bool m_accept = true;
    int m_sent = 0;
    std::string m_to, m_id, m_payload;
    // Starts at 99 and stays there until the first sendIqTo call.
    uint32_t m_type = 99;
    // Response handler passed to the last sendIqTo, kept so a test can answer the IQ itself.
    Xmpp::IqResponseHandler *m_handler = nullptr;

    // Returns 0 and writes nothing when the buffer cannot hold the JID plus its terminator;
    // otherwise it copies the terminator too and returns the length without it.
    uint32_t getJid(char *buffer, uint32_t size) override
    {
        if (m_jid.size() + 1 > size)
            return 0;
        std::memcpy(buffer, m_jid.c_str(), m_jid.size() + 1);
        return static_cast<uint32_t>(m_jid.size());
    }
    // Each call overwrites the previous IQ's fields; the cookie is not kept.
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler,
                  uint32_t cookie) override
    {
        ++m_sent;
        m_to.assign(to, toLength);
        m_id.assign(id, idLength);
        m_type = type;
        m_payload.assign(payload, payloadLength);
        m_handler = handler;
        return m_accept;
    }

    void destroy() override {}
    X509 *getPeerCertificate() override { return nullptr; }
    bool certificateDecision(bool accept) override { return false; }
    void setNetworkLogger(Xmpp::NetworkLogger *logger) override {}
    void shutdownConnection() override {}
    void setLogger(LoggingInterface *logger) override {}
    void setSendValidation(bool enabled) override {}
    void setDnsTrace(bool enabled) override {}
    void setRequestTimeout(uint64_t milliseconds) override {}
    void log(const char *format, ...) override {}
    void setDscp(uint32_t ipv4Dscp, uint32_t ipv6Dscp) override {}
    uint32_t getFullJid(char *buffer, uint32_t size) override { return 0; }
    uint32_t getDomain(char *buffer, uint32_t size) override { return 0; }
    Xmpp::ServerAddress *getServerAddress(Xmpp::ServerAddress *out) override { return nullptr; }
    // Only sendIqTo records anything; the other send paths return false without recording.
    bool sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return false; }
    bool sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return false; }
    uint32_t beginIq(const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return 0; }
    uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return 0; }
    uint32_t beginIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return 0; }
    bool writeIq(uint32_t sendHandle, const char *data, uint32_t length) override { return false; }
    bool endIq(uint32_t sendHandle) override { return false; }
    bool sendIqError(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t condition) override { return false; }
    bool sendDirectedPresence(const char *to, uint32_t toLength, const char *id, uint32_t idLength, const char *type) override { return false; }
    bool sendPresenceProbe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) override { return false; }
    bool sendPresenceSubscribe(const char *to, uint32_t toLength, const char *id, uint32_t idLength) override { return false; }
    bool sendPresenceSubscribed(const char *to, uint32_t toLength, const char *id, uint32_t idLength, bool granted) override { return false; }
    bool setServerQueueing(bool enabled) override { return false; }
    bool flushServerQueue() override { return false; }
    void setKeepalive(bool enabled) override {}
    void pingNow() override {}
    Xmpp::IqHandlerRegistration *registerIqRequestHandler(Xmpp::IqRequestHandler *handler, const char *ns, const char *file, uint32_t line) override { return nullptr; }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration *registration) override {}
    // Senders are not offered by this fake.
    Xmpp::PubSubSender *createPubSubSenderForService(const char *, const char *, const Xmpp::PubSubNodeConfig *, bool, bool) override { return nullptr; }
    Xmpp::PubSubSender *createPubSubSender(const char *, const Xmpp::PubSubNodeConfig *, bool, bool, const char *) override { return nullptr; }
    Xmpp::PubSubReceiverRegistration *createPubSubReceiverRegistration(Xmpp::PubSubReceiverHandler *handler,
                                                                       const char *node, const char *service,
                                                                       uint32_t items, const char *, uint32_t) override
    {
        // A refused registration is not recorded, so it does not affect open().
        if (!m_acceptRegistrations)
            return nullptr;
        // Distinct addresses that are never dereferenced.
        Xmpp::PubSubReceiverRegistration *token =
            reinterpret_cast<Xmpp::PubSubReceiverRegistration *>(&m_tokens[m_created.size() % TOKENS]);
        // A null node is stored as "".
        m_created.push_back({handler, node != nullptr ? node : "", service != nullptr,
                             service != nullptr ? service : "", items, token});
        return token;
    }
    void releasePubSubReceiverRegistration(Xmpp::PubSubReceiverRegistration *registration, bool unsubscribe) override
    {
        // The pointer is not checked against m_created.
        m_released.push_back({registration, unsubscribe});
    }
    void currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type, const char **id, uint32_t *idLength) override {}
    void setPresenceEventHandler(Xmpp::PresenceEventHandler *handler) override {}
    void setPresence(uint32_t show, const char *status) override {}
    void sendPresence() override {}
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler *handler) override {}
    void writeDebug(TextWriter &writer) override {}
    void getConnectionInfo(Xmpp::ConnectionInfo *info) override {}
    void getRequestStatistics(Xmpp::RequestStatistics *statistics) override {}
    void setRequestLimit(uint32_t limit) override {}
    void clearRequestLimit() override {}

private:
    // Token storage: 64 slots of 8 bytes each, aligned to 8 bytes.
    static constexpr size_t TOKENS = 64;
    alignas(8) char m_tokens[TOKENS][8] = {};
};

} // namespace ReceiverTest
