#pragma once

// The entity capabilities (XEP-0115) of the resources in the roster: what
// a resource's presence names as node and ver, turned into the set of this
// client's services the resource offers and its client type. A memory
// cache in front of the application's persistent store; on a miss the
// caller asks the resource with one disco#info request and hands the
// answer back.
//
// What a stranger's answer may change is limited to his own resource: an
// answer is cached (and stored) only under the key that was asked for, only
// when it names that node and its SHA-1 ver verifies over the answer's
// identities and features (XEP-0115 section 5), and never under "#" or a
// ver of another hash, which no answer can prove. One request is
// outstanding per key at a time, so a flood of presences with one
// unresolved pair sends one request.
//
// Threads: every operation takes the cache's own lock (a leaf: the data
// store and the services query are called with it held and must not call
// back).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "protocols/xmpp/services/service_discovery.h"

namespace ClientCore {
namespace WqControl {

// A disco#info answer as the service-discovery layer delivers it (at most
// 4 identities and 24 features).
struct CapabilityRecord {
    Xmpp::DiscoIdentity identities[Xmpp::DISCO_MAX_IDENTITIES];
    uint32_t identityCount;
    char features[Xmpp::DISCO_MAX_FEATURES][Xmpp::DISCO_FEATURE_BYTES];
    uint32_t featureCount;
};

// The application's persistent store of answers by key ("node#ver"); it
// outlives the cache, which never deletes it.
class CapabilityDataStore {
public:
    virtual void storeCapabilities(const char *key, const CapabilityRecord &record) = 0;
    // True and record filled when the key is known.
    virtual bool getCachedCapabilities(const char *key, CapabilityRecord *record) = 0;

protected:
    ~CapabilityDataStore() = default;
};

// The 64-bit set of this client's registered services whose feature texts
// occur in a feature list (the XMPP client's service table).
class FeatureServices {
public:
    virtual uint64_t servicesOf(const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t count) = 0;

protected:
    ~FeatureServices() = default;
};

enum CapabilityLookup : uint32_t {
    CAPABILITIES_FOUND = 0,   // services and client type set
    CAPABILITIES_REQUEST = 1, // unknown: send one disco#info to the resource with the key as node
    CAPABILITIES_PENDING = 2, // unknown, and a request for it is outstanding: send nothing
};

// Unique key per cache: a disco#info to a resource names "node#ver".
constexpr uint32_t CAPABILITY_KEY_BYTES = Xmpp::DISCO_NODE_BYTES;

class CapabilityCache {
public:
    // store may be null; services is not owned and outlives the cache.
    CapabilityCache(CapabilityDataStore *store, FeatureServices *services);
    CapabilityCache(const CapabilityCache &) = delete;
    CapabilityCache &operator=(const CapabilityCache &) = delete;

    // The key of a presence's capabilities: node, "#", ver ("#" without
    // capabilities). False when it does not fit.
    static bool makeKey(const char *node, const char *ver, char (&key)[CAPABILITY_KEY_BYTES]);

    // A presence of target (full JID) announcing node and ver with the
    // SHA-1 hash (sha1 false: another hash, or the legacy form without
    // one). On CAPABILITIES_REQUEST the caller sends the disco#info with
    // node key and later calls answerReceived or requestEnded with the
    // same key and target.
    CapabilityLookup lookup(const char *node, const char *ver, bool sha1, const char *target, uint64_t *services,
                            uint32_t *clientType);

    // The answer to the request for key sent to target: *services and
    // *clientType are what the answer says of its sender (to be applied to
    // that resource whether or not it verified); true when it verified and
    // was cached and stored.
    bool answerReceived(const char *key, const char *target, const char *answerNode, uint32_t answerNodeLength,
                        const Xmpp::DiscoIdentity *identities, uint32_t identityCount,
                        const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t featureCount, uint64_t *services,
                        uint32_t *clientType);
    // The request failed, timed out or was never sent: a later presence
    // asks again.
    void requestEnded(const char *key, const char *target);

    // True when ver is the base64 SHA-1 of the identities and features.
    static bool verifies(const char *ver, const Xmpp::DiscoIdentity *identities, uint32_t identityCount,
                         const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t featureCount);

    size_t size();
    size_t outstanding();

private:
    struct Capabilities {
        uint64_t services;
        uint32_t clientType;
    };

    // What no answer can prove is asked per resource, the rest per key.
    static std::string pendingKey(const char *key, const char *target, bool provable);
    static bool provable(const char *ver, bool sha1);
    Capabilities valuesOf(const CapabilityRecord &record);

    CapabilityDataStore *const m_store;
    FeatureServices *const m_services;
    std::mutex m_mutex;
    std::map<std::string, Capabilities> m_cache; // first value stored stays
    // Requests outstanding: by key, or by key and target for what no
    // answer can prove; the value tells whether the answer may be cached.
    std::map<std::string, bool> m_pending;
};

} // namespace WqControl
} // namespace ClientCore
