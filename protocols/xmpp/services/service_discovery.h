#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace Xmpp {

class Common;
struct IqHandlerRegistration;

constexpr uint32_t DISCO_MAX_SERVICES = 64;
constexpr uint32_t DISCO_MAX_IDENTITIES = 4;
constexpr uint32_t DISCO_MAX_FEATURES = 24;
constexpr uint32_t DISCO_FEATURE_BYTES = 128;
constexpr uint32_t DISCO_NODE_BYTES = 128;
constexpr uint32_t DISCO_SCRATCH_BYTES = 1024;
constexpr uint32_t DISCO_INFO_ANSWER_BYTES = 2048;
constexpr uint32_t DISCO_QUERY_BYTES = 1024;
// Base64 of a SHA-1 digest.
constexpr uint32_t CAPS_VER_LENGTH = 28;
constexpr uint32_t CAPS_HASH_SHA1 = 1;

struct DiscoIdentity {
    char category[32];
    char type[32];
    char name[128];
    uint32_t clientType; // ClientType of category "client", else 0
};

// Answers to the queries of sendDiscoInfoQuery / sendDiscoItemsQuery; run on
// the receive thread (queryFailed also on the timer thread).
class ServiceDiscoveryResponseHandler {
public:
    virtual ~ServiceDiscoveryResponseHandler() = default;
    virtual void infoResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                            const DiscoIdentity *identities, uint32_t identityCount,
                            const char (*features)[DISCO_FEATURE_BYTES], uint32_t featureCount) = 0;
    // Absent attributes are null with length 0.
    virtual void itemResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                            const char *jid, uint32_t jidLength, const char *name, uint32_t nameLength,
                            const char *itemNode, uint32_t itemNodeLength) = 0;
    virtual void queryFailed() = 0;
    virtual void itemsComplete(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength) = 0;
};

class ServiceDiscoveryInterface {
public:
    virtual ~ServiceDiscoveryInterface() = default;
    // Adds one feature (copied) to the list being built.
    virtual void addFeature(const char *feature, void *context) = 0;
};

// Announces features of another part (e.g. "<node>+notify" of a receiver).
// addFeatures runs with the discovery lock held and must call back only
// through the given interface.
class ServiceDiscoveryFeatureProvider {
public:
    virtual ~ServiceDiscoveryFeatureProvider() = default;
    virtual void addFeatures(ServiceDiscoveryInterface *discovery, void *context) = 0;
};

struct FeatureProviderRegistration {
    ServiceDiscoveryFeatureProvider *provider;
    FeatureProviderRegistration *previous;
    FeatureProviderRegistration *next;
};

// Service discovery (XEP-0030) and entity capabilities (XEP-0115) of one
// connection: answers disco#info requests with the client's identity and
// features, computes the caps hash, keeps the service table and sends
// queries for other parts. Configuration calls from any thread; answers on
// the receive thread.
class ServiceDiscovery : public IqRequestHandler, public IqResponseHandler {
public:
    // engine is not owned and outlives the object; capsNode (not copied) is
    // the URI naming this software. Registers the caps, disco#info and
    // disco#items services and the disco#info request handler.
    ServiceDiscovery(Common *engine, const char *capsNode);
    ~ServiceDiscovery() override;

    // Once; category, type and name are not copied. A second call is ignored.
    void addIdentity(const char *category, const char *type, const char *name);
    // The mask with bit i for the i-th service; 0 when the table is full.
    uint64_t registerService(const char *feature, bool advertised);
    uint64_t matchServices(const char (*features)[DISCO_FEATURE_BYTES], uint32_t count);
    // With sendPresence the presence is sent again (new caps hash).
    FeatureProviderRegistration *addFeatureProvider(ServiceDiscoveryFeatureProvider *provider, bool sendPresence);
    void removeFeatureProvider(FeatureProviderRegistration *registration, bool sendPresence);
    bool sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                            ServiceDiscoveryResponseHandler *handler);
    bool sendDiscoItemsQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                             ServiceDiscoveryResponseHandler *handler);

    // The caps element for a presence.
    void writeCapsElement(TextWriter &writer);
    // The current "ver" (28 characters and a terminator); false without identity.
    bool currentVer(char *ver, uint32_t size);
    // XEP-0115 hash of given records (hashType 1 = SHA-1 only; false otherwise).
    static bool calculateCapsHash(uint8_t digest[20], uint32_t hashType, const DiscoIdentity *identities,
                                  uint32_t identityCount, const char *const *features, uint32_t featureCount);

    // IqRequestHandler
    void requestStarted() override;
    // IqResponseHandler
    void reset(uint32_t cookie) override;
    void errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text) override;
    void noResponse(uint32_t cookie) override;
    void responseComplete() override {}
    // XmlParserClient
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    struct Service {
        uint64_t mask;
        const char *feature;
        bool advertised;
    };
    struct FeatureList;

    void collectFeatures(FeatureList &list);
    ServiceDiscoveryResponseHandler *takeHandler(uint32_t cookie);
    bool verLocked(char *ver, uint32_t size);
    void answerInfo(const char *node, uint32_t nodeLength);
    bool sendQuery(const char *ns, const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                   ServiceDiscoveryResponseHandler *handler);

    uint8_t m_identityCount;
    const char *m_identity[3];
    uint8_t m_serviceCount;
    Service m_services[DISCO_MAX_SERVICES];
    uint32_t m_queryState;
    ServiceDiscoveryResponseHandler *m_answerHandler;
    char m_queriedNode[DISCO_NODE_BYTES];
    DiscoIdentity m_identities[DISCO_MAX_IDENTITIES];
    uint32_t m_identityResultCount;
    char m_features[DISCO_MAX_FEATURES][DISCO_FEATURE_BYTES];
    uint32_t m_featureCount;
    Common *m_engine;
    const char *m_capsNode;
    IqHandlerRegistration *m_registration;
    FeatureProviderRegistration *m_providers;
    std::map<uint32_t, ServiceDiscoveryResponseHandler *> m_pending;
    uint32_t m_cookieCounter = 0;
    std::mutex m_mutex;
};

} // namespace Xmpp
