#pragma once

#include <atomic>
#include <cstdint>

#include "protocols/xmpp/services/service_discovery.h"

namespace Xmpp {

class CommonInterface;

// Results of a component search; receive thread (failed/finished also the
// timer thread).
class ComponentLookupResponseHandler {
public:
    virtual ~ComponentLookupResponseHandler() = default;
    virtual void found(const char *jid, uint32_t length) = 0;
    virtual void finished() = 0;
    virtual void failed() = 0;
};

class ComponentLookupInterface {
public:
    // False when the first query cannot be sent.
    virtual bool start() = 0;
    // Only after finished (no query may be outstanding).
    virtual ~ComponentLookupInterface() = default;
};

// Finds the server components whose discovery identity (category, type)
// and feature match: the server's disco#info, its disco#items when it
// advertises them, and each item's disco#info as far as the filters need.
class ComponentLookup : public ServiceDiscoveryResponseHandler, public ComponentLookupInterface {
public:
    // category, type, feature and server may be null or empty (no filter; the
    // own domain). client, discovery and handler are not owned and outlive
    // the lookup.
    ComponentLookup(CommonInterface *client, ServiceDiscovery *discovery, ComponentLookupResponseHandler *handler,
                    const char *category, const char *type, const char *feature, const char *server);
    ~ComponentLookup() override;

    bool start() override;

    void infoResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                    const DiscoIdentity *identities, uint32_t identityCount,
                    const char (*features)[DISCO_FEATURE_BYTES], uint32_t featureCount) override;
    void itemResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength, const char *jid,
                    uint32_t jidLength, const char *name, uint32_t nameLength, const char *itemNode,
                    uint32_t itemNodeLength) override;
    void queryFailed() override { requestDone(); }
    void itemsComplete(const char *, uint32_t, const char *, uint32_t) override { requestDone(); }

private:
    void requestDone();

    ComponentLookupResponseHandler *m_handler;
    char m_category[32];
    char m_type[32];
    char m_feature[256];
    CommonInterface *m_client;
    ServiceDiscovery *m_discovery;
    std::atomic<uint32_t> m_requestsAwaiting;
    char m_server[128];
};

} // namespace Xmpp
