#pragma once

// An XMPP client connection for unit tests that records what is asked of it
// and answers nothing:
// - IQs sent whole or streamed (begin, writes, end) with their address,
//   id, type, payload and answer handler; refused while m_accept is false,
//   and the n-th write can be made to fail;
// - publish-subscribe receiver registrations made and released, with
//   handler, node, service, item count and unsubscribe flag, and every
//   create and release as a line of text in order. A registration is an
//   opaque token its users must only hand back. Like the real connection
//   it refuses a second live registration of one node for one handler;
//   while m_refuseRegistrations is set it refuses all;
// - the feature providers added and removed;
// - the own bare JID, full JID and domain it reports.
// Everything else does nothing. Header only; include it by path.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/common_interface.h"

namespace XmppFake {

struct SentIq {
    std::string to; // "" when sent without an address (to the own account)
    std::string id;
    uint32_t type;
    std::string payload;
    Xmpp::IqResponseHandler *handler;
    bool ended; // false while a streamed IQ is still being written
};

struct Registration {
    Xmpp::PubSubReceiverHandler *handler;
    std::string node;
    bool hasService;
    std::string service; // "" without a service
    uint32_t items;
    Xmpp::PubSubReceiverRegistration *token;
    bool released = false;
    bool unsubscribe = false; // the flag of its release
};

struct Release {
    Xmpp::PubSubReceiverRegistration *token;
    bool unsubscribe;
};

class RecordingConnection : public Xmpp::ClientInterface {
public:
    explicit RecordingConnection(std::string jid = "alice@example.net", std::string resource = "desk")
        : m_jid(std::move(jid)), m_fullJid(m_jid + "/" + resource),
          m_domain(m_jid.find('@') == std::string::npos ? m_jid : m_jid.substr(m_jid.find('@') + 1))
    {
    }
    ~RecordingConnection() override
    {
        for (Xmpp::FeatureProviderRegistration *r : m_providerRegistrations)
            delete r;
    }
    RecordingConnection(const RecordingConnection &) = delete;
    RecordingConnection &operator=(const RecordingConnection &) = delete;

    // --- identity ---
    std::string m_jid;
    std::string m_fullJid;
    std::string m_domain;

    // --- IQs ---
    std::vector<SentIq> m_sent;
    bool m_accept = true;
    int m_failWriteNumber = 0; // fail the n-th writeIq (1-based), 0: never
    int m_writes = 0;

    // --- publish-subscribe registrations ---
    // "create <node>" for every create asked for (also refused ones),
    // "release <node> <0|1>" for every release, "release <unknown>" for a
    // token that is not live.
    std::vector<std::string> m_calls;
    std::deque<Registration> m_registrations; // accepted ones, in order
    std::vector<Release> m_releases;          // every release, in order
    bool m_refuseRegistrations = false;

    // --- feature providers ---
    std::vector<Xmpp::ServiceDiscoveryFeatureProvider *> m_providers; // live ones
    int m_providerAdds = 0;
    int m_providerRemoves = 0;

    // Registrations made and not yet released.
    size_t open() const
    {
        size_t count = 0;
        for (const Registration &r : m_registrations)
            count += r.released ? 0 : 1;
        return count;
    }
    // The live registrations of handler.
    int liveFor(Xmpp::PubSubReceiverHandler *handler) const
    {
        int count = 0;
        for (const Registration &r : m_registrations)
            count += r.handler == handler && !r.released ? 1 : 0;
        return count;
    }
    // The features every live provider announces.
    std::vector<std::string> features()
    {
        struct Collector : Xmpp::ServiceDiscoveryInterface {
            std::vector<std::string> list;
            void addFeature(const char *feature, void *) override { list.push_back(feature); }
        } collector;
        for (Xmpp::ServiceDiscoveryFeatureProvider *p : m_providers)
            p->addFeatures(&collector, nullptr);
        return collector.list;
    }

    // --- CommonInterface: identity ---
    uint32_t getJid(char *buffer, uint32_t size) override { return copyOut(m_jid, buffer, size); }
    uint32_t getFullJid(char *buffer, uint32_t size) override { return copyOut(m_fullJid, buffer, size); }
    uint32_t getDomain(char *buffer, uint32_t size) override { return copyOut(m_domain, buffer, size); }

    // --- CommonInterface: IQs ---
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler, uint32_t) override
    {
        if (!m_accept)
            return false;
        m_sent.push_back({text(to, toLength), text(id, idLength), type, text(payload, payloadLength), handler, true});
        return true;
    }
    bool sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                Xmpp::IqResponseHandler *handler, uint32_t cookie) override
    {
        return sendIqTo("", 0, id, idLength, type, payload, payloadLength, handler, cookie);
    }
    uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                       Xmpp::IqResponseHandler *handler, uint32_t) override
    {
        if (!m_accept)
            return 0;
        m_sent.push_back({text(to, toLength), text(id, idLength), type, std::string(), handler, false});
        return static_cast<uint32_t>(m_sent.size());
    }
    uint32_t beginIq(const char *id, uint32_t idLength, uint32_t type, Xmpp::IqResponseHandler *handler,
                     uint32_t cookie) override
    {
        return beginIqTo("", 0, id, idLength, type, handler, cookie);
    }
    bool writeIq(uint32_t sendHandle, const char *data, uint32_t length) override
    {
        if (sendHandle == 0 || sendHandle > m_sent.size() || m_sent[sendHandle - 1].ended)
            return false;
        if (++m_writes == m_failWriteNumber)
            return false;
        m_sent[sendHandle - 1].payload.append(data, length);
        return true;
    }
    bool endIq(uint32_t sendHandle) override
    {
        if (sendHandle == 0 || sendHandle > m_sent.size() || m_sent[sendHandle - 1].ended)
            return false;
        m_sent[sendHandle - 1].ended = true;
        return true;
    }

    // --- CommonInterface: publish-subscribe ---
    Xmpp::PubSubReceiverRegistration *createPubSubReceiverRegistration(Xmpp::PubSubReceiverHandler *handler,
                                                                       const char *node, const char *service,
                                                                       uint32_t items, const char *, uint32_t) override
    {
        const std::string name = node != nullptr ? node : "";
        m_calls.push_back(node != nullptr ? "create " + name : "create <null>");
        if (m_refuseRegistrations)
            return nullptr;
        for (const Registration &r : m_registrations)
            if (!r.released && r.handler == handler && r.node == name)
                return nullptr;
        // Distinct, aligned addresses that are never dereferenced, kept
        // until the connection goes.
        m_tokenWords.emplace_back(0);
        auto *token = reinterpret_cast<Xmpp::PubSubReceiverRegistration *>(&m_tokenWords.back());
        m_registrations.push_back({handler, name, service != nullptr, service != nullptr ? service : "", items, token});
        return token;
    }
    void releasePubSubReceiverRegistration(Xmpp::PubSubReceiverRegistration *registration, bool unsubscribe) override
    {
        m_releases.push_back({registration, unsubscribe});
        for (Registration &r : m_registrations) {
            if (r.token == registration && !r.released) {
                r.released = true;
                r.unsubscribe = unsubscribe;
                m_calls.push_back("release " + r.node + (unsubscribe ? " 1" : " 0"));
                return;
            }
        }
        m_calls.push_back("release <unknown>");
    }

    // --- ClientInterface: feature providers ---
    Xmpp::FeatureProviderRegistration *addFeatureProvider(Xmpp::ServiceDiscoveryFeatureProvider *provider,
                                                          bool) override
    {
        ++m_providerAdds;
        m_providers.push_back(provider);
        m_providerRegistrations.push_back(new Xmpp::FeatureProviderRegistration{provider, nullptr, nullptr});
        return m_providerRegistrations.back();
    }
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration *registration, bool) override
    {
        ++m_providerRemoves;
        for (size_t i = 0; i < m_providers.size(); ++i) {
            if (m_providers[i] == registration->provider) {
                m_providers.erase(m_providers.begin() + static_cast<long>(i));
                break;
            }
        }
    }

    // --- everything else does nothing ---
    void setJid(const char *) override {}
    void setPassword(const char *) override {}
    void setClientType(uint32_t) override {}
    void setServerDomain(const char *) override {}
    void setServerAddress(const char *, uint16_t) override {}
    uint32_t getResource(char *, uint32_t) override { return 0; }
    void connect(bool, bool) override {}
    void disconnect() override {}
    bool sendMessage(const char *, uint32_t, uint32_t, const char *) override { return false; }
    bool sendThreadMessage(const char *, uint32_t, uint32_t, const char *, const char *) override { return false; }
    Xmpp::RosterInterface *createRoster(Xmpp::RosterEventHandler *) override { return nullptr; }

    void destroy() override {}
    X509 *getPeerCertificate() override { return nullptr; }
    bool certificateDecision(bool) override { return false; }
    void setNetworkLogger(Xmpp::NetworkLogger *) override {}
    void shutdownConnection() override {}
    void setLogger(LoggingInterface *) override {}
    void setSendValidation(bool) override {}
    void setDnsTrace(bool) override {}
    void setRequestTimeout(uint64_t) override {}
    void log(const char *, ...) override {}
    void setDscp(uint32_t, uint32_t) override {}
    Xmpp::ServerAddress *getServerAddress(Xmpp::ServerAddress *) override { return nullptr; }
    bool sendIqFromTo(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t, const char *,
                      uint32_t, Xmpp::IqResponseHandler *, uint32_t) override
    {
        return false;
    }
    uint32_t beginIqFromTo(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t,
                           Xmpp::IqResponseHandler *, uint32_t) override
    {
        return 0;
    }
    bool sendIqError(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t) override
    {
        return false;
    }
    bool sendDirectedPresence(const char *, uint32_t, const char *, uint32_t, const char *) override { return false; }
    bool sendPresenceProbe(const char *, uint32_t, const char *, uint32_t) override { return false; }
    bool sendPresenceSubscribe(const char *, uint32_t, const char *, uint32_t) override { return false; }
    bool sendPresenceSubscribed(const char *, uint32_t, const char *, uint32_t, bool) override { return false; }
    bool setServerQueueing(bool) override { return false; }
    bool flushServerQueue() override { return false; }
    void setKeepalive(bool) override {}
    void pingNow() override {}
    Xmpp::IqHandlerRegistration *registerIqRequestHandler(Xmpp::IqRequestHandler *, const char *, const char *,
                                                          uint32_t) override
    {
        return nullptr;
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration *) override {}
    // Senders are not offered by this fake.
    Xmpp::PubSubSender *createPubSubSenderForService(const char *, const char *, const Xmpp::PubSubNodeConfig *, bool,
                                                     bool) override
    {
        return nullptr;
    }
    Xmpp::PubSubSender *createPubSubSender(const char *, const Xmpp::PubSubNodeConfig *, bool, bool,
                                           const char *) override
    {
        return nullptr;
    }
    void currentIq(const char **, uint32_t *, const char **, uint32_t *, uint32_t *, const char **,
                   uint32_t *) override
    {
    }
    void setPresenceEventHandler(Xmpp::PresenceEventHandler *) override {}
    void setPresence(uint32_t, const char *) override {}
    void sendPresence() override {}
    bool sendUnavailablePresence() override { return false; }
    void setMessageEventHandler(Xmpp::MessageEventHandler *) override {}
    void writeDebug(TextWriter &) override {}
    void getConnectionInfo(Xmpp::ConnectionInfo *) override {}
    void getRequestStatistics(Xmpp::RequestStatistics *) override {}
    void setRequestLimit(uint32_t) override {}
    void clearRequestLimit() override {}

private:
    static uint32_t copyOut(const std::string &value, char *buffer, uint32_t size)
    {
        if (value.size() + 1 > size)
            return 0;
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return static_cast<uint32_t>(value.size());
    }
    static std::string text(const char *data, uint32_t length)
    {
        return data != nullptr ? std::string(data, length) : std::string();
    }

    std::deque<uint64_t> m_tokenWords;
    std::vector<Xmpp::FeatureProviderRegistration *> m_providerRegistrations;
};

} // namespace XmppFake
