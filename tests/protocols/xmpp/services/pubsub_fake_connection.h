/*
 * Stands in for an XMPP connection in publish-subscribe tests. Whole and streamed IQs are recorded
 * in m_sent, and none is answered. A streamed IQ's handle is its 1-based position in m_sent.
 * writeIq appends to that entry's payload, and endIq marks it ended, after which both reject the
 * handle. Setting m_accept to false makes every send and begin fail, and m_failWriteNumber makes
 * one numbered writeIq fail. The JID getters copy the set strings; every other method returns
 * null, false or zero, or does nothing.
 */
#pragma once

// An XMPP connection that records every IQ sent through it (whole or
// streamed) and answers nothing; writes of a streamed IQ can be made to
// fail. Every other operation does nothing.

#include <cstring>
#include <string>
#include <vector>

#include "protocols/xmpp/xmpp_common_interface.h"

namespace PubSubTest {

// One recorded IQ. to is empty for sendIq and beginIq, and the handler is kept but never called.
// ended is true for whole sends and becomes true for streamed ones at endIq.
struct SentIq {
    std::string to;
    uint32_t type;
    std::string payload;
    Xmpp::IqResponseHandler *handler;
    bool ended;
};

class FakeConnection : public Xmpp::CommonInterface {
public:
    std::string m_jid = "alice@example.net";
    std::string m_fullJid = "alice@example.net/desk";
    std::string m_domain = "example.net";
    // When false, sendIqTo returns false and beginIqTo returns 0, and nothing is recorded.
    bool m_accept = true;
    int m_failWriteNumber = 0; // fail the n-th writeIq (1-based), 0: never
    // Counts every writeIq call that passed the handle checks, including the one made to fail.
    int m_writes = 0;
    std::vector<SentIq> m_sent;

    // Returns 0 when the buffer cannot hold the text and its terminator; "example.net" (11
    // characters) needs a size of 12.
    static uint32_t copyOut(const std::string &text, char *buffer, uint32_t size)
    {
        if (text.size() + 1 > size)
            return 0;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<uint32_t>(text.size());
    }
    uint32_t getJid(char *buffer, uint32_t size) override { return copyOut(m_jid, buffer, size); }
    uint32_t getFullJid(char *buffer, uint32_t size) override { return copyOut(m_fullJid, buffer, size); }
    uint32_t getDomain(char *buffer, uint32_t size) override { return copyOut(m_domain, buffer, size); }

    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler,
                  uint32_t cookie) override
    {
        if (!m_accept)
            return false;
        // The id and cookie are dropped; only the destination, type, payload and handler are kept.
        m_sent.push_back({std::string(to, toLength), type, std::string(payload, payloadLength), handler, true});
        return true;
    }
    bool sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                Xmpp::IqResponseHandler *handler, uint32_t cookie) override
    {
        return sendIqTo("", 0, id, idLength, type, payload, payloadLength, handler, cookie);
    }
    uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                       Xmpp::IqResponseHandler *handler, uint32_t cookie) override
    {
        if (!m_accept)
            return 0;
        m_sent.push_back({std::string(to, toLength), type, std::string(), handler, false});
        // The handle is the new entry count, so the first begun IQ gets 1 and 0 is left to mean
        // refusal.
        return static_cast<uint32_t>(m_sent.size());
    }
    uint32_t beginIq(const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler,
                     uint32_t cookie) override
    {
        return beginIqTo("", 0, id, idLength, type, handler, cookie);
    }
    bool writeIq(uint32_t sendHandle, const char *data, uint32_t length) override
    {
        // Rejects 0, handles past the end and IQs already ended.
        if (sendHandle == 0 || sendHandle > m_sent.size() || m_sent[sendHandle - 1].ended)
            return false;
        // The count goes up before the comparison, so a value of 2 fails the second valid write.
        // The failed write appends nothing and leaves the IQ open, so later writes to it can
        // succeed. A value of 0 never matches, because the count is at least 1 here.
        if (++m_writes == m_failWriteNumber)
            return false;
        m_sent[sendHandle - 1].payload.append(data, length);
        return true;
    }
    bool endIq(uint32_t sendHandle) override
    {
        // Ending the same handle twice returns false the second time.
        if (sendHandle == 0 || sendHandle > m_sent.size() || m_sent[sendHandle - 1].ended)
            return false;
        m_sent[sendHandle - 1].ended = true;
        return true;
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
    Xmpp::ServerAddress *getServerAddress(Xmpp::ServerAddress *out) override { return nullptr; }
    // The from-and-to variants are not supported: they report failure and record nothing.
    bool sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return false; }
    uint32_t beginIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler, uint32_t cookie) override { return 0; }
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
    // Publish-subscribe is not offered by this fake.
    Xmpp::PubSubSender *createPubSubSenderForService(const char *, const char *, const Xmpp::PubSubNodeConfig *, bool, bool) override { return nullptr; }
    Xmpp::PubSubSender *createPubSubSender(const char *, const Xmpp::PubSubNodeConfig *, bool, bool, const char *) override { return nullptr; }
    Xmpp::PubSubReceiverRegistration *createPubSubReceiverRegistration(Xmpp::PubSubReceiverHandler *, const char *, const char *, uint32_t, const char *, uint32_t) override { return nullptr; }
    void releasePubSubReceiverRegistration(Xmpp::PubSubReceiverRegistration *, bool) override {}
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
};

} // namespace PubSubTest
