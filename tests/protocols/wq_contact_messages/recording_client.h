/*
 * Stands in for Xmpp::ClientInterface in receiver tests: only pubsub receiver registrations and
 * feature providers are modelled, and every other call does nothing. Each registration is an entry
 * in m_registrations, and its token is the address of the byte at the same index in m_tokens. A
 * release maps its token back to the entry by pointer subtraction. Entries are never removed, so
 * indices and tokens stay stable. Tests drive a receiver against this client and then read
 * m_calls, liveFor, features and the provider counters.
 */
#pragma once

// An XMPP client that records the publish-subscribe registrations and
// feature providers made through it and sends nothing. A registration is
// an opaque token (never dereferenced by its users); like the real
// connection it refuses a second registration of one node for one handler.

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocols/xmpp/client/xmpp_client_interface.h"
#include "protocols/xmpp/services/xmpp_service_discovery.h"

namespace ReceiverTest {

// Released entries stay in the list with released set, which keeps later indices unchanged.
struct Registration {
    Xmpp::PubSubReceiverHandler *handler;
    std::string node;
    std::string service; // "<none>" for a null service
    uint32_t items;
    bool released = false;
    bool unsubscribe = false;
};

class RecordingClient : public Xmpp::ClientInterface {
public:
    std::string m_jid = "ann@example.net";
    // When set, every create returns null, which lets tests exercise a refused registration.
    bool m_refuse = false;
    // Every create and release, in order ("create <node>", "release <node> <unsubscribe>").
    std::vector<std::string> m_calls;
    std::vector<Registration> m_registrations;
    std::vector<Xmpp::ServiceDiscoveryFeatureProvider *> m_providers; // live ones
    // These counters include adds and removes that left m_providers unchanged, so tests can spot
    // unbalanced calls.
    int m_providerAdds = 0;
    int m_providerRemoves = 0;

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

    Xmpp::PubSubReceiverRegistration *createPubSubReceiverRegistration(Xmpp::PubSubReceiverHandler *handler,
                                                                       const char *node, const char *service,
                                                                       uint32_t items, const char *, uint32_t) override
    {
        // The attempt is logged before any check, so refused creates also appear in m_calls.
        m_calls.push_back(std::string("create ") + node);
        // A create is refused when refusal is on, when 64 entries exist (m_tokens has one byte per
        // possible token), when the handler or node is null, or when the node name is 256
        // characters or longer.
        if (m_refuse || m_registrations.size() >= sizeof(m_tokens) || handler == nullptr || node == nullptr || std::strlen(node) >= 256)
            return nullptr;
        // Duplicates are checked only among unreleased entries, so the same handler may register a
        // node again after releasing it.
        for (const Registration &r : m_registrations)
            if (!r.released && r.handler == handler && r.node == node)
                return nullptr;
        m_registrations.push_back({handler, node, service != nullptr ? service : "<none>", items});
        return token(m_registrations.size() - 1);
    }
    void releasePubSubReceiverRegistration(Xmpp::PubSubReceiverRegistration *registration, bool unsubscribe) override
    {
        // For example, token(3) is m_tokens + 3, so index 3. An out-of-range token or an entry
        // already released is logged as "release <unknown>" and changes nothing.
        size_t index = reinterpret_cast<const char *>(registration) - m_tokens;
        if (index >= m_registrations.size() || m_registrations[index].released) {
            m_calls.push_back("release <unknown>");
            return;
        }
        Registration &r = m_registrations[index];
        r.released = true;
        r.unsubscribe = unsubscribe;
        // Logs, for example, "release urn:node 1" when the release also unsubscribes.
        m_calls.push_back("release " + r.node + (unsubscribe ? " 1" : " 0"));
    }
    Xmpp::FeatureProviderRegistration *addFeatureProvider(Xmpp::ServiceDiscoveryFeatureProvider *provider,
                                                          bool) override
    {
        // Each add allocates a registration object that is kept until destruction, even after the
        // provider is removed.
        ++m_providerAdds;
        m_providers.push_back(provider);
        m_providerRegistrations.push_back(new Xmpp::FeatureProviderRegistration{provider, nullptr, nullptr});
        return m_providerRegistrations.back();
    }
    void removeFeatureProvider(Xmpp::FeatureProviderRegistration *registration, bool) override
    {
        ++m_providerRemoves;
        // Only the first matching provider is erased, so a provider added twice stays live once
        // after a single remove.
        for (size_t i = 0; i < m_providers.size(); ++i) {
            if (m_providers[i] == registration->provider) {
                m_providers.erase(m_providers.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    // Deletes every registration object ever returned, whether or not it was removed.
    ~RecordingClient() override
    {
        for (Xmpp::FeatureProviderRegistration *r : m_providerRegistrations)
            delete r;
    }

    uint32_t getJid(char *buffer, uint32_t size) override
    {
        if (m_jid.size() + 1 > size)
            return 0;
        std::memcpy(buffer, m_jid.c_str(), m_jid.size() + 1);
        return static_cast<uint32_t>(m_jid.size());
    }

    // The remaining overrides do nothing and return null, 0 or false, so every send, roster and
    // sender request fails.
    void setJid(const char *) override {}
    void setPassword(const char *) override {}
    void setClientType(uint32_t) override {}
    void setServerDomain(const char *) override {}
    void setServerAddress(const char *, uint16_t) override {}
    uint32_t getResource(char *, uint32_t) override { return 0; }
    void connect(bool, bool) override {}
    void disconnect() override {}
    bool sendMessage(const char *, uint32_t, uint32_t, const char *) override { return false; }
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
    uint32_t getFullJid(char *, uint32_t) override { return 0; }
    uint32_t getDomain(char *, uint32_t) override { return 0; }
    Xmpp::ServerAddress *getServerAddress(Xmpp::ServerAddress *) override { return nullptr; }
    bool sendIq(const char *, uint32_t, uint32_t, const char *, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return false; }
    bool sendIqTo(const char *, uint32_t, const char *, uint32_t, uint32_t, const char *, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return false; }
    bool sendIqFromTo(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t, const char *, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return false; }
    uint32_t beginIq(const char *, uint32_t, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return 0; }
    uint32_t beginIqTo(const char *, uint32_t, const char *, uint32_t, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return 0; }
    uint32_t beginIqFromTo(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t, Xmpp::IqResponseHandler *, uint32_t) override { return 0; }
    bool writeIq(uint32_t, const char *, uint32_t) override { return false; }
    bool endIq(uint32_t) override { return false; }
    bool sendIqError(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t) override { return false; }
    bool sendDirectedPresence(const char *, uint32_t, const char *, uint32_t, const char *) override { return false; }
    bool sendPresenceProbe(const char *, uint32_t, const char *, uint32_t) override { return false; }
    bool sendPresenceSubscribe(const char *, uint32_t, const char *, uint32_t) override { return false; }
    bool sendPresenceSubscribed(const char *, uint32_t, const char *, uint32_t, bool) override { return false; }
    bool setServerQueueing(bool) override { return false; }
    bool flushServerQueue() override { return false; }
    void setKeepalive(bool) override {}
    void pingNow() override {}
    Xmpp::IqHandlerRegistration *registerIqRequestHandler(Xmpp::IqRequestHandler *, const char *, const char *, uint32_t) override { return nullptr; }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration *) override {}
    Xmpp::PubSubSender *createPubSubSenderForService(const char *, const char *, const Xmpp::PubSubNodeConfig *, bool, bool) override { return nullptr; }
    Xmpp::PubSubSender *createPubSubSender(const char *, const Xmpp::PubSubNodeConfig *, bool, bool, const char *) override { return nullptr; }
    void currentIq(const char **, uint32_t *, const char **, uint32_t *, uint32_t *, const char **, uint32_t *) override {}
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
    Xmpp::PubSubReceiverRegistration *token(size_t index)
    {
        // The token is only a distinct address inside m_tokens, and nothing reads through it.
        return reinterpret_cast<Xmpp::PubSubReceiverRegistration *>(m_tokens + index);
    }
    // The array's 64 bytes cap the total number of registrations, released ones included.
    char m_tokens[64] = {};
    std::vector<Xmpp::FeatureProviderRegistration *> m_providerRegistrations;
};

} // namespace ReceiverTest
