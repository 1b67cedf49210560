#pragma once

// The disco#info requests behind the roster list's capabilities: one
// request per unresolved key, sent to the resource that announced it; the
// answer goes to the capability cache (which caches it only when it
// verifies) and its services and client type to the resource in the roster
// list. A failed, unanswered or misaddressed answer releases the key, so a
// later presence asks again.
//
// Threads: requestCapabilities on the roster list's thread (without its
// lock); answers on the XMPP receive and timer threads. The requester's
// lock is a leaf: the roster list is called without it. Outstanding
// requests outlive the requester: detach() (or the destructor) cuts them
// off from the cache and the list and waits for an answer being applied
// to the list, and each frees itself when its answer or failure comes. So
// neither detach nor setRosterList may be called with a lock the roster
// list's handler takes, nor from inside that handler.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "client_core/wq_control/capabilities/capability_cache.h"
#include "client_core/wq_control/roster/roster_list.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace ClientCore {
namespace Xmpp {

// Where disco#info requests go out (the connection's service discovery);
// a small interface so that tests can stand in for it.
class DiscoInfoSender {
public:
    // False when the request could not be sent (handler never called).
    virtual bool sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                                    ::Xmpp::ServiceDiscoveryResponseHandler *handler) = 0;

protected:
    ~DiscoInfoSender() = default;
};

// The connection's service discovery as sender and as the table of this
// client's services.
class ServiceDiscoveryAdapter : public DiscoInfoSender, public WqControl::FeatureServices {
public:
    explicit ServiceDiscoveryAdapter(::Xmpp::ServiceDiscovery *discovery) : m_discovery(discovery) {}
    bool sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                            ::Xmpp::ServiceDiscoveryResponseHandler *handler) override
    {
        return m_discovery->sendDiscoInfoQuery(to, toLength, node, nodeLength, handler);
    }
    uint64_t servicesOf(const char (*features)[::Xmpp::DISCO_FEATURE_BYTES], uint32_t count) override
    {
        return m_discovery->matchServices(features, count);
    }

private:
    ::Xmpp::ServiceDiscovery *const m_discovery;
};

class CapabilityRequester : public RosterCapabilityRequester {
public:
    // sender and cache are not owned and outlive the requester (or its
    // detach()).
    CapabilityRequester(DiscoInfoSender *sender, WqControl::CapabilityCache *cache);
    ~CapabilityRequester();
    CapabilityRequester(const CapabilityRequester &) = delete;
    CapabilityRequester &operator=(const CapabilityRequester &) = delete;

    // The roster list the answers are applied to (null: none yet or any
    // more); returns once no answer is being applied to the old one.
    void setRosterList(RosterListInterface *list);
    // Cuts the outstanding requests off from the cache and the list.
    void detach();

    bool requestCapabilities(const char *target, const char *key) override;

    // Requests sent and not yet answered or failed.
    size_t outstanding();

    struct Shared {
        std::mutex mutex;
        WqControl::CapabilityCache *cache;
        RosterListInterface *list = nullptr;
        size_t outstanding = 0;
        uint32_t delivering = 0;     // answers being applied to the list
        std::condition_variable idle; // delivering went back to 0
    };

private:
    DiscoInfoSender *const m_sender;
    const std::shared_ptr<Shared> m_shared;
};

} // namespace Xmpp
} // namespace ClientCore
