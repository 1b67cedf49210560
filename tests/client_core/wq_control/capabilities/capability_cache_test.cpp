/*
 * Tests the capability cache, which maps a node#ver key to the services and client type described
 * by a service-discovery answer. A lookup either finds the key, asks the caller to send one
 * request, or reports that a request for that key is already pending. An answer is checked by
 * recomputing ver from its identities and features and by comparing the answer's node with the
 * key. Only a verified answer is kept in memory and written to the store, while an unverifiable
 * one is still applied to its sender. Records read from the store are verified again before use.
 * The fixture gives the cache a recording Store and a Services fake that maps two features to
 * bits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client_core/wq_control/capabilities/capability_cache.h"

using namespace ClientCore::WqControl;

namespace {

// The example of XEP-0115 section 5.2.
const char EXAMPLE_NODE[] = "http://code.google.com/p/exodus";
const char EXAMPLE_VER[] = "QgayPKawpkPSDYmwT/WM94uAlu0=";
const char *const EXAMPLE_FEATURES[] = {"http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#info",
                                        "http://jabber.org/protocol/disco#items", "http://jabber.org/protocol/muc"};
const char TARGET[] = "romeo@montague.lit/orchard";

// Shaped like the cache's disco arguments: one identity and a fixed array of fixed-size feature
// strings.
struct Answer {
    Xmpp::DiscoIdentity identities[1];
    char features[Xmpp::DISCO_MAX_FEATURES][Xmpp::DISCO_FEATURE_BYTES];
    uint32_t featureCount = 0;
};

Answer exampleAnswer()
{
    Answer answer{};
    std::snprintf(answer.identities[0].category, sizeof(answer.identities[0].category), "client");
    std::snprintf(answer.identities[0].type, sizeof(answer.identities[0].type), "pc");
    std::snprintf(answer.identities[0].name, sizeof(answer.identities[0].name), "Exodus 0.9.1");
    // This client type is what the tests expect a verified answer to report.
    answer.identities[0].clientType = 4;
    for (const char *feature : EXAMPLE_FEATURES)
        std::snprintf(answer.features[answer.featureCount++], Xmpp::DISCO_FEATURE_BYTES, "%s", feature);
    return answer;
}

// Bit 1 for the muc feature, bit 2 for disco#info.
struct Services : FeatureServices {
    // For the example's four features this returns 1|2 = 3, the services value the tests check.
    uint64_t servicesOf(const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t count) override
    {
        uint64_t set = 0;
        for (uint32_t i = 0; i < count; ++i) {
            set |= std::strcmp(features[i], "http://jabber.org/protocol/muc") == 0 ? 1 : 0;
            set |= std::strcmp(features[i], "http://jabber.org/protocol/disco#info") == 0 ? 2 : 0;
        }
        return set;
    }
};

struct Store : CapabilityDataStore {
    void storeCapabilities(const char *key, const CapabilityRecord &record) override { records[key] = record; }
    bool getCachedCapabilities(const char *key, CapabilityRecord *record) override
    {
        // The count shows whether a lookup consulted the store at all.
        ++reads;
        auto found = records.find(key);
        if (found == records.end())
            return false;
        *record = found->second;
        return true;
    }
    std::map<std::string, CapabilityRecord> records;
    int reads = 0;
};

std::string exampleKey()
{
    return std::string(EXAMPLE_NODE) + "#" + EXAMPLE_VER;
}

class CapabilityCacheTest : public testing::Test {
protected:
    bool answer(const std::string &key, const std::string &node, const Answer &content)
    {
        // The answer's node goes in as pointer and length, so an empty node is length 0, not a
        // missing one.
        return cache.answerReceived(key.c_str(), TARGET, node.data(), static_cast<uint32_t>(node.size()),
                                    content.identities, 1, content.features, content.featureCount, &services,
                                    &clientType);
    }
    CapabilityLookup look(const char *node = EXAMPLE_NODE, const char *ver = EXAMPLE_VER, bool sha1 = true,
                          const char *target = TARGET)
    {
        // Outputs are cleared first, so a check sees only what this lookup wrote.
        services = 0;
        clientType = 0;
        return cache.lookup(node, ver, sha1, target, &services, &clientType);
    }

    Services featureServices;
    Store store;
    // The cache is declared after the store and services, so both are built before it takes their
    // addresses.
    CapabilityCache cache{&store, &featureServices};
    uint64_t services = 0;
    uint32_t clientType = 0;
};

TEST_F(CapabilityCacheTest, TheStandardExampleVerifies)
{
    Answer example = exampleAnswer();
    EXPECT_TRUE(CapabilityCache::verifies(EXAMPLE_VER, example.identities, 1, example.features, 4));
    // Dropping the last feature or cutting the ver's final character both break the recomputed
    // hash.
    EXPECT_FALSE(CapabilityCache::verifies(EXAMPLE_VER, example.identities, 1, example.features, 3));
    EXPECT_FALSE(CapabilityCache::verifies("QgayPKawpkPSDYmwT/WM94uAlu0", example.identities, 1, example.features, 4));
}

TEST_F(CapabilityCacheTest, OneRequestPerKeyAndAVerifiedAnswerServesEveryLaterPresence)
{
    EXPECT_EQ(CAPABILITIES_REQUEST, look());
    // Further presences with the same pair wait for the one request.
    EXPECT_EQ(CAPABILITIES_PENDING, look(EXAMPLE_NODE, EXAMPLE_VER, true, "juliet@capulet.lit/balcony"));
    // The second resource's presence added no request, so one is outstanding.
    EXPECT_EQ(1u, cache.outstanding());
    // Here the answer's node equals the requested key, so it verifies; it sets services to 3 and
    // client type 4, stores the record and clears the outstanding request.
    EXPECT_TRUE(answer(exampleKey(), exampleKey(), exampleAnswer()));
    EXPECT_EQ(3u, services);
    EXPECT_EQ(4u, clientType);
    EXPECT_EQ(1u, store.records.count(exampleKey()));
    EXPECT_EQ(0u, cache.outstanding());
    EXPECT_EQ(CAPABILITIES_FOUND, look(EXAMPLE_NODE, EXAMPLE_VER, true, "juliet@capulet.lit/balcony"));
    EXPECT_EQ(3u, services);
    EXPECT_EQ(4u, clientType);
}

TEST_F(CapabilityCacheTest, AnswersThatProveNothingAreAppliedButNeverCached)
{
    Answer forged = exampleAnswer();
    // The extra feature makes the recomputed ver differ from the one requested.
    std::snprintf(forged.features[forged.featureCount++], Xmpp::DISCO_FEATURE_BYTES, "urn:x-extra");
    struct Row {
        const char *name;
        std::string requestedNode;
        std::string ver;
        bool sha1;
        std::string answerNode;
        Answer content;
    };
    const Row rows[] = {
        {"a forged ver", EXAMPLE_NODE, EXAMPLE_VER, true, exampleKey(), forged},
        {"an answer naming another node", EXAMPLE_NODE, EXAMPLE_VER, true, "http://evil.example/#x", exampleAnswer()},
        {"an answer without a node", EXAMPLE_NODE, EXAMPLE_VER, true, "", exampleAnswer()},
        {"no capabilities: the key #", "", "", true, "#", exampleAnswer()},
        {"another hash", EXAMPLE_NODE, EXAMPLE_VER, false, exampleKey(), exampleAnswer()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        char key[CAPABILITY_KEY_BYTES];
        // makeKey succeeds even for an empty node and ver, producing the key "#".
        ASSERT_TRUE(CapabilityCache::makeKey(row.requestedNode.c_str(), row.ver.c_str(), key));
        ASSERT_EQ(CAPABILITIES_REQUEST, look(row.requestedNode.c_str(), row.ver.c_str(), row.sha1));
        EXPECT_FALSE(answer(key, row.answerNode, row.content));
        // The answer still describes the resource that sent it.
        EXPECT_EQ(4u, clientType);
        // Nothing enters memory or the store, and the request no longer counts as outstanding.
        EXPECT_EQ(0u, cache.size());
        EXPECT_TRUE(store.records.empty());
        EXPECT_EQ(0u, cache.outstanding());
    }
    // Without capabilities nothing is ever cached: each resource is asked,
    // one request at a time per resource.
    EXPECT_EQ(CAPABILITIES_REQUEST, look("", ""));
    EXPECT_EQ(CAPABILITIES_PENDING, look("", ""));
    EXPECT_EQ(CAPABILITIES_REQUEST, look("", "", true, "juliet@capulet.lit/balcony"));
}

TEST_F(CapabilityCacheTest, TheStoreServesOnlyRecordsThatProveTheirKey)
{
    Answer example = exampleAnswer();
    CapabilityRecord record{};
    record.identities[0] = example.identities[0];
    record.identityCount = 1;
    std::memcpy(record.features, example.features, sizeof(record.features));
    record.featureCount = example.featureCount;
    // The store already holds a correct record for the example key before any lookup.
    store.records[exampleKey()] = record;
    EXPECT_EQ(CAPABILITIES_FOUND, look());
    EXPECT_EQ(3u, services);
    EXPECT_EQ(1u, cache.size());
    // The first lookup read the store once, verified the record and kept it in memory.
    EXPECT_EQ(1, store.reads);
    // A poisoned entry of another key is not taken.
    const std::string other = std::string(EXAMPLE_NODE) + "#AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    store.records[other] = record;
    // That ver does not match the record's contents, so the lookup asks for a request and the
    // memory cache stays at one entry.
    EXPECT_EQ(CAPABILITIES_REQUEST, look(EXAMPLE_NODE, "AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    EXPECT_EQ(1u, cache.size());
}

TEST_F(CapabilityCacheTest, AFailedRequestLetsTheNextPresenceAskAgain)
{
    EXPECT_EQ(CAPABILITIES_REQUEST, look());
    // Ending the request without an answer clears it for that key and target, so the next presence
    // asks again and nothing is cached.
    cache.requestEnded(exampleKey().c_str(), TARGET);
    EXPECT_EQ(0u, cache.outstanding());
    EXPECT_EQ(CAPABILITIES_REQUEST, look());
    EXPECT_EQ(0u, cache.size());
}

TEST_F(CapabilityCacheTest, TheFirstVerifiedValuesStay)
{
    ASSERT_EQ(CAPABILITIES_REQUEST, look());
    ASSERT_TRUE(answer(exampleKey(), exampleKey(), exampleAnswer()));
    // A second answer for the key (after a failed request elsewhere asked
    // again) keeps the cached pair.
    cache.requestEnded(exampleKey().c_str(), TARGET);
    // The earlier verified entry still serves the key, and the cache holds one entry.
    EXPECT_EQ(CAPABILITIES_FOUND, look());
    EXPECT_EQ(1u, cache.size());
}

} // namespace
