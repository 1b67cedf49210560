// service_discovery_fuzzer: service discovery and entity capabilities from the network.
// Answers to our queries ("$1" disco#info of the server, "$2" its
// disco#items, "$3" disco#info of a contact's caps node), disco#info
// requests to us (also for our caps node, "$v" is our current ver) and
// presence with caps. Every info answer is checked against the reader's
// limits and hashed as an entity-capabilities answer is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocols/xmpp/services/service_discovery.h"
#include "tests/fuzz/scripted_answers.h"

namespace {

// Passed to the ServiceDiscovery constructor below, so fuzzed disco#info requests naming this node
// reach the handling of our own caps node.
constexpr char kCapsNode[] = "https://halyard.example/caps";
constexpr char kServer[] = "im.example.com";
// Targets of the three queries sent before feeding. The order of those calls decides which of "$1"
// to "$3" each query's id becomes.
constexpr char kContact[] = "romeo@example.net/orchard";
constexpr char kContactNode[] = "http://code.example/caps#QgayPKawpkPSDYmwT/WM94uAlu0=";

// Aborts unless a NUL lies within the first size bytes, so every fixed-size text the reader filled
// must be terminated inside its array.
void checkText(const char *text, size_t size)
{
    if (std::memchr(text, 0, size) == nullptr)
        std::abort();
}

// A length-counted text the reader reports: readable over its length.
uint32_t touch(const char *text, uint32_t length)
{
    // A null text is accepted only with length 0; a null pointer with a nonzero length aborts.
    if (text == nullptr) {
        if (length != 0)
            std::abort();
        return 0;
    }
    // Summing every byte forces a read of the whole reported range, so a length that runs past the
    // text is caught by the address sanitizer. The caller keeps the sum in m_sum.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += static_cast<uint8_t>(text[i]);
    return sum;
}

class Checker : public Xmpp::ServiceDiscoveryResponseHandler {
public:
    explicit Checker(Xmpp::ServiceDiscovery *disco) : m_disco(disco) {}

    void infoResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                    const Xmpp::DiscoIdentity *identities, uint32_t identityCount,
                    const char (*features)[Xmpp::DISCO_FEATURE_BYTES], uint32_t featureCount) override
    {
        m_sum += touch(from, fromLength) + touch(node, nodeLength);
        // Counts over the reader's limits abort before the loops below index identities and
        // features. This also keeps list, sized DISCO_MAX_FEATURES, from overflowing.
        if (identityCount > Xmpp::DISCO_MAX_IDENTITIES || featureCount > Xmpp::DISCO_MAX_FEATURES)
            std::abort();
        for (uint32_t i = 0; i < identityCount; ++i) {
            checkText(identities[i].category, sizeof identities[i].category);
            checkText(identities[i].type, sizeof identities[i].type);
            checkText(identities[i].name, sizeof identities[i].name);
        }
        // calculateCapsHash takes an array of C-string pointers, so list points into the
        // fixed-width feature rows.
        const char *list[Xmpp::DISCO_MAX_FEATURES];
        for (uint32_t i = 0; i < featureCount; ++i) {
            checkText(features[i], Xmpp::DISCO_FEATURE_BYTES);
            list[i] = features[i];
        }
        // Twenty bytes hold the SHA-1 digest. The result is discarded; the call runs the hashing
        // over the fuzzed identities and features.
        uint8_t digest[20];
        Xmpp::ServiceDiscovery::calculateCapsHash(digest, Xmpp::CAPS_HASH_SHA1, identities, identityCount, list,
                                                  featureCount);
        // Each info result's features also reach matchServices, whatever query the result answers.
        m_disco->matchServices(features, featureCount);
    }
    void itemResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength, const char *jid,
                    uint32_t jidLength, const char *name, uint32_t nameLength, const char *itemNode,
                    uint32_t itemNodeLength) override
    {
        // All five pointer and length pairs of an item result go through touch.
        m_sum += touch(from, fromLength) + touch(node, nodeLength) + touch(jid, jidLength) +
                 touch(name, nameLength) + touch(itemNode, itemNodeLength);
    }
    void queryFailed() override {}
    void itemsComplete(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength) override
    {
        m_sum += touch(from, fromLength) + touch(node, nodeLength);
    }

private:
    Xmpp::ServiceDiscovery *m_disco;
    uint32_t m_sum = 0;
};

// Only presence checks anything: the caps node and ver arrays must be NUL-terminated within their
// size.
class Presences : public Xmpp::PresenceEventHandler {
public:
    void subscriptionRequest(const char *, uint32_t, const char *, uint32_t) override {}
    void presence(const char *, uint32_t, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &caps) override
    {
        checkText(caps.node, sizeof caps.node);
        checkText(caps.ver, sizeof caps.ver);
    }
};

// Adds one feature through the provider interface. It is registered before goLive and removed
// after the connection drop.
class Notify : public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
    {
        discovery->addFeature("urn:example:node+notify", context);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScript::initialiseOnce();
    XmppTest::RecordingEventHandler events;
    FuzzScript::QuietLogger quiet;
    XmppTest::TestEngine engine(&events, 8);
    engine.setLogger(&quiet);
    Presences presences;
    engine.setPresenceEventHandler(&presences);
    Xmpp::ServiceDiscovery disco(&engine, kCapsNode);
    // The identity, services and feature provider are all set up before goLive, so they are in
    // place before any fuzzed request arrives.
    disco.addIdentity("client", "pc", "Halyard");
    disco.registerService("urn:xmpp:jingle:1", true);
    disco.registerService("urn:xmpp:ping", true);
    disco.registerService("urn:example:hidden", false);
    Notify notify;
    Xmpp::FeatureProviderRegistration *provider = disco.addFeatureProvider(&notify, false);
    engine.goLive();
    Checker checker(&disco);
    // The queries go out before the Script exists, so the first drain in feed records their ids in
    // sending order.
    disco.sendDiscoInfoQuery(kServer, sizeof kServer - 1, nullptr, 0, &checker);
    disco.sendDiscoItemsQuery(kServer, sizeof kServer - 1, nullptr, 0, &checker);
    disco.sendDiscoInfoQuery(kContact, sizeof kContact - 1, kContactNode, sizeof kContactNode - 1, &checker);
    FuzzScript::Script script(engine);
    // ver holds CAPS_VER_LENGTH characters plus the terminator. If currentVer fails, "$v" is left
    // undefined and stays literal text in every segment.
    char ver[Xmpp::CAPS_VER_LENGTH + 1];
    if (disco.currentVer(ver, sizeof ver))
        script.define('v', ver);
    script.feed(data, size);
    // The connection drop runs the disconnect handling, with any queries the input never answered
    // still pending. The provider is removed after it.
    engine.notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    disco.removeFeatureProvider(provider, false);
    return 0;
}
