/*
 * Caches the services and client type behind an entity-capabilities node#ver key and tracks which
 * keys have a request outstanding. lookup answers from memory, then from the store if its record
 * rehashes to the ver; failing both, it registers a pending entry and tells the caller to ask.
 * answerReceived consumes that entry and caches and stores the answer only when the entry was
 * provable, the answer names exactly the key and its content's SHA-1 hash matches the ver.
 * requestEnded drops an entry that got no answer, and one mutex guards both maps.
 */
#include "client_core/wq_control/capabilities/capability_cache.h"

#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_base64.h"

namespace ClientCore {
namespace WqControl {

CapabilityCache::CapabilityCache(CapabilityDataStore *store, FeatureServices *services)
    : m_store(store), m_services(services)
{
}

// Null parts become empty, so both null give "#"; false when snprintf fails or the key would be
// cut to fit CAPABILITY_KEY_BYTES.
bool CapabilityCache::makeKey(const char *node, const char *ver, char (&key)[CAPABILITY_KEY_BYTES])
{
    int length = std::snprintf(key, sizeof(key), "%s#%s", node != nullptr ? node : "", ver != nullptr ? ver : "");
    return length >= 0 && static_cast<uint32_t>(length) < sizeof(key);
}

// Only a SHA-1 ver of the exact encoded length can be checked against content; keys that fail this
// are never cached.
bool CapabilityCache::provable(const char *ver, bool sha1)
{
    return sha1 && ver != nullptr && std::strlen(ver) == Xmpp::CAPS_VER_LENGTH;
}

// Provable requests share one entry per key whatever the target; unprovable ones get "key target",
// so each target is asked on its own, e.g. "n#v t1" and "n#v t2".
std::string CapabilityCache::pendingKey(const char *key, const char *target, bool provable)
{
    return provable ? std::string(key) : std::string(key) + " " + (target != nullptr ? target : "");
}

bool CapabilityCache::verifies(const char *ver, const Xmpp::DiscoIdentity *identities, uint32_t identityCount,
                               const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t featureCount)
{
    if (ver == nullptr || std::strlen(ver) != Xmpp::CAPS_VER_LENGTH)
        return false;
    // This fixed-size array is why both counts are checked before the copy.
    const char *list[Xmpp::DISCO_MAX_FEATURES];
    if (featureCount > Xmpp::DISCO_MAX_FEATURES || identityCount > Xmpp::DISCO_MAX_IDENTITIES)
        return false;
    for (uint32_t i = 0; i < featureCount; ++i)
        list[i] = features[i];
    uint8_t digest[20];
    if (!Xmpp::ServiceDiscovery::calculateCapsHash(digest, Xmpp::CAPS_HASH_SHA1, identities, identityCount, list,
                                                   featureCount))
        return false;
    char computed[Xmpp::CAPS_VER_LENGTH + 1];
    // One byte of computed is kept for the terminator; a length other than CAPS_VER_LENGTH, or a
    // different string, fails.
    uint32_t length = writeBase64ByteArray(computed, sizeof(computed) - 1, digest, sizeof(digest), false);
    computed[length] = 0;
    return length == Xmpp::CAPS_VER_LENGTH && std::strcmp(computed, ver) == 0;
}

CapabilityCache::Capabilities CapabilityCache::valuesOf(const CapabilityRecord &record)
{
    Capabilities values{};
    // Counts beyond the fixed arrays are clamped so servicesOf never reads past them; the client
    // type is the first identity's, 0 when there is none.
    const uint32_t features = record.featureCount < Xmpp::DISCO_MAX_FEATURES ? record.featureCount
                                                                              : Xmpp::DISCO_MAX_FEATURES;
    values.services = m_services != nullptr ? m_services->servicesOf(record.features, features) : 0;
    values.clientType = record.identityCount > 0 ? record.identities[0].clientType : 0;
    return values;
}

CapabilityLookup CapabilityCache::lookup(const char *node, const char *ver, bool sha1, const char *target,
                                         uint64_t *services, uint32_t *clientType)
{
    char key[CAPABILITY_KEY_BYTES];
    if (!makeKey(node, ver, key))
        key[0] = 0;
    // An empty key can only mean makeKey failed, since any formed key holds at least "#".
    const bool canProve = key[0] != 0 && provable(ver, sha1);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (canProve) {
        auto known = m_cache.find(key);
        if (known != m_cache.end()) {
            *services = known->second.services;
            *clientType = known->second.clientType;
            return CAPABILITIES_FOUND;
        }
        // The store is this client's own, but what an older version
        // cached unchecked must not pass: its record has to prove the key.
        CapabilityRecord record{};
        const char *verText = std::strrchr(key, '#') + 1;
        // A store hit counts only when its record rehashes to the ver; it then enters the memory
        // cache, so the store is read once per key.
        if (m_store != nullptr && m_store->getCachedCapabilities(key, &record) &&
            record.featureCount <= Xmpp::DISCO_MAX_FEATURES && record.identityCount <= Xmpp::DISCO_MAX_IDENTITIES &&
            verifies(verText, record.identities, record.identityCount, record.features, record.featureCount)) {
            Capabilities values = valuesOf(record);
            m_cache.emplace(key, values);
            *services = values.services;
            *clientType = values.clientType;
            return CAPABILITIES_FOUND;
        }
    }
    if (key[0] == 0)
        return CAPABILITIES_PENDING; // nothing that could be asked
    const std::string pending = pendingKey(key, target, canProve);
    // While an entry is pending, more lookups get PENDING, so one request goes out per entry;
    // unprovable keys never reach the cache and ask again after each answer.
    if (!m_pending.emplace(pending, canProve).second)
        return CAPABILITIES_PENDING;
    return CAPABILITIES_REQUEST;
}

bool CapabilityCache::answerReceived(const char *key, const char *target, const char *answerNode,
                                     uint32_t answerNodeLength, const Xmpp::DiscoIdentity *identities,
                                     uint32_t identityCount, const char (*features)[Xmpp::DISCO_FEATURE_BYTES],
                                     uint32_t featureCount, uint64_t *services, uint32_t *clientType)
{
    if (identityCount > Xmpp::DISCO_MAX_IDENTITIES)
        identityCount = Xmpp::DISCO_MAX_IDENTITIES;
    if (featureCount > Xmpp::DISCO_MAX_FEATURES)
        featureCount = Xmpp::DISCO_MAX_FEATURES;
    *services = m_services != nullptr ? m_services->servicesOf(features, featureCount) : 0;
    *clientType = identityCount > 0 ? identities[0].clientType : 0;
    // The values above reach the caller even when nothing gets cached; a null key only skips the
    // bookkeeping.
    if (key == nullptr)
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    bool canProve = false;
    // Either form found is consumed, so a late duplicate answer finds no entry and is not cached.
    auto pending = m_pending.find(pendingKey(key, target, true));
    if (pending == m_pending.end())
        pending = m_pending.find(pendingKey(key, target, false));
    if (pending != m_pending.end()) {
        canProve = pending->second;
        m_pending.erase(pending);
    }
    // Only the node that was asked for, with a ver its content proves.
    const size_t keyLength = std::strlen(key);
    // answerNode is compared by length and bytes, as it need not be terminated.
    if (!canProve || answerNode == nullptr || answerNodeLength != keyLength ||
        std::memcmp(answerNode, key, keyLength) != 0)
        return false;
    const char *verText = std::strrchr(key, '#');
    if (verText == nullptr || !verifies(verText + 1, identities, identityCount, features, featureCount))
        return false;
    // emplace leaves an entry already cached for the key unchanged.
    m_cache.emplace(key, Capabilities{*services, *clientType});
    if (m_store != nullptr) {
        CapabilityRecord record{};
        record.identityCount = identityCount;
        for (uint32_t i = 0; i < identityCount; ++i)
            record.identities[i] = identities[i];
        record.featureCount = featureCount;
        for (uint32_t i = 0; i < featureCount; ++i)
            std::memcpy(record.features[i], features[i], sizeof(record.features[i]));
        m_store->storeCapabilities(key, record);
    }
    return true;
}

// Drops the entry of a request that got no answer, provable form first, so a later lookup asks
// again.
void CapabilityCache::requestEnded(const char *key, const char *target)
{
    if (key == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.erase(pendingKey(key, target, true)) == 0)
        m_pending.erase(pendingKey(key, target, false));
}

size_t CapabilityCache::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cache.size();
}

size_t CapabilityCache::outstanding()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

} // namespace WqControl
} // namespace ClientCore
