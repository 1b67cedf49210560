#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocols/xmpp/client/sasl_client.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/services/ping.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/common.h"

namespace Xmpp {

// Values of the client's negotiation state.
enum ClientState : uint32_t {
    CLIENT_STATE_IDLE = 0,
    CLIENT_STATE_STREAM_OPEN = 1,
    CLIENT_STATE_FEATURES = 2,
    CLIENT_STATE_FEATURE_STARTTLS = 3,
    CLIENT_STATE_FEATURE_COMPRESSION = 4,
    CLIENT_STATE_FEATURE_COMPRESSION_METHOD = 5,
    CLIENT_STATE_FEATURE_MECHANISMS = 6,
    CLIENT_STATE_FEATURE_MECHANISM = 7,
    CLIENT_STATE_FEATURE_BIND = 8,
    CLIENT_STATE_FEATURE_SESSION = 9,
    CLIENT_STATE_AWAIT_PROCEED = 10,
    CLIENT_STATE_AWAIT_SASL_RESULT = 13,
    CLIENT_STATE_AWAIT_COMPRESSED = 15,
    CLIENT_STATE_COMPRESSED = 16,
    CLIENT_STATE_COMPRESSION_FAILURE = 17,
    CLIENT_STATE_AWAIT_BIND = 18,
    CLIENT_STATE_BIND_IQ = 19,
    CLIENT_STATE_BIND_ELEMENT = 20,
    CLIENT_STATE_BIND_JID = 21,
    CLIENT_STATE_LIVE = 22,
};

// Bytes of the bound resource, terminator included (RFC 7622 allows 1023).
constexpr uint32_t CLIENT_RESOURCE_BYTES = 1024;
// Bytes of the JID text of a bind answer: node, domain and resource of up
// to 1023 bytes each with their separators.
constexpr uint32_t CLIENT_BIND_JID_BYTES = 3072;
// The discovery identity name of this client.
constexpr char CLIENT_IDENTITY_NAME[] = "Zelto";
// The entity-capabilities node naming this software.
constexpr char CLIENT_CAPS_NODE[] = "https://halyard.example/caps";

// The client end of a client-to-server stream: the account, the stream
// header and the negotiation (STARTTLS, zlib compression, SASL PLAIN,
// resource binding) on top of the stream engine. The negotiation hooks run
// on the transport's receive thread; it takes no lock of its own.
class Client : public AuthClient::ClientTransport, public Common, public virtual ClientInterface {
public:
    // As Common; networkFactory null means the socket transport.
    Client(CommonEventHandler *handler, MemoryAllocator *provider, uint32_t requestCount,
           NetworkFactory networkFactory = nullptr, void *factoryUser = nullptr);
    ~Client() override;

    // --- ClientInterface ---
    void setJid(const char *jid) override;
    void setPassword(const char *password) override;
    void setClientType(uint32_t type) override;
    void setServerDomain(const char *domain) override;
    void setServerAddress(const char *host, uint16_t port) override;
    uint32_t getResource(char *buffer, uint32_t size) override;
    void connect(bool useTls, bool requireTls) override;
    void disconnect() override;
    bool sendMessage(const char *to, uint32_t toLength, uint32_t type, const char *body) override;
    bool sendThreadMessage(const char *to, uint32_t toLength, uint32_t type, const char *body,
                           const char *thread) override;
    RosterInterface *createRoster(RosterEventHandler *handler) override;
    FeatureProviderRegistration *addFeatureProvider(ServiceDiscoveryFeatureProvider *provider,
                                                    bool sendPresence) override
    {
        return m_discovery->addFeatureProvider(provider, sendPresence);
    }
    void removeFeatureProvider(FeatureProviderRegistration *registration, bool sendPresence) override
    {
        m_discovery->removeFeatureProvider(registration, sendPresence);
    }

    // --- CommonInterface parts left to the client ---
    uint32_t getJid(char *buffer, uint32_t size) override;
    uint32_t getFullJid(char *buffer, uint32_t size) override;
    uint32_t getDomain(char *buffer, uint32_t size) override;

    // --- AuthClient::ClientTransport ---
    void getResponseHeader(std::string &out, const void *response, const char *name) override;
    void tokenReceived(Jwt::Jwt *token) override {}
    void authenticationFailed() override {}
    void sendSaslInitiation(const AuthClient::HeaderList &headers, const char *mechanism, const char *data,
                            uint32_t length) override;
    void sendSaslResponse(const AuthClient::HeaderList &headers, const char *data, uint32_t length) override;
    void sendSaslAbort(const AuthClient::HeaderList &headers) override;

    uint32_t clientState() const { return m_state; }
    bool tlsActive() const { return m_tlsActive; }
    bool compressionActive() const { return m_compressionActive; }
    bool authenticated() const { return m_authenticated; }
    // The discovery identity set by setClientType (empty type: none).
    const char *identityType() const { return m_identityType; }
    // The connection's discovery (answers disco#info, sends queries) and its
    // pinger; both live as long as the client.
    ServiceDiscovery *serviceDiscovery() { return m_discovery.get(); }
    PingerInterface *pinger() { return m_ping.get(); }

protected:
    void streamStart() override;
    void resetNegotiation() override;
    void negotiationElementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                 const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void negotiationCharacters(const char *data, uint32_t length) override;
    void negotiationElementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void writePresenceExtensions(TextWriter &writer) override;

private:
    // The features offered in the current stream.
    struct Offered {
        bool zlib;
        bool lzw;
        bool plain;
        bool digestMd5;
        bool cramMd5;
        bool ntlm;
        bool scramSha1;
        bool anyMechanism; // a mechanism element of any name
        bool starttls;
        bool bind;
        bool session;
    };

    void featureDecision();
    void startBind();
    void bindEnded();
    void queueText(const char *text, bool hidden);

    uint32_t m_state;
    bool m_tlsActive;
    bool m_authenticated;
    bool m_compressionActive;
    bool m_compressionFailed;
    bool m_useTls;
    bool m_requireTls;
    bool m_bindIdMatched;
    bool m_bindResult;
    Offered m_offered;
    char m_bindId[XMPP_STANZA_ID_LENGTH + 1];
    char m_scratch[CLIENT_BIND_JID_BYTES];
    uint32_t m_scratchLength;
    bool m_scratchOverflow;
    AuthClient::SaslPlainClient m_plain;
    std::string m_jid;
    char m_resource[CLIENT_RESOURCE_BYTES];
    std::string m_password;
    const char *m_identityType;
    std::unique_ptr<ServiceDiscovery> m_discovery;
    std::unique_ptr<Ping> m_ping;
};

} // namespace Xmpp
