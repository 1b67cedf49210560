// The roster's entity capabilities against prosody: buddies with
// subscription "both" whose presences carry their client's XEP-0115 caps
// (each buddy's client offers a feature of its own, so that their pairs
// differ from the own client's). A new caps pair costs one disco#info,
// which verifies and is cached; the same pair again (a repeated presence,
// another resource) costs none. A client whose features changed after its
// presence answers with a ver that does not verify: that answer is not
// cached, and its next presence (with a fresh ver) is asked for and
// cached. A roster push of a changed item updates the entry in place.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/roster/capability_requester.h"
#include "protocols/xmpp/jid.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::Xmpp;
using SessionKit::Session;

namespace {

// Accepts every subscription request and asks for one back; forwards
// presences to the roster list when there is one.
class Presences : public ::Xmpp::PresenceEventHandler {
public:
    explicit Presences(Session &session) : m_session(session) {}
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *id, uint32_t idLength) override
    {
        m_session.client->sendPresenceSubscribed(from, fromLength, id, idLength, true);
        m_session.client->sendPresenceSubscribe(from, fromLength, "back", 4);
    }
    void presence(const char *bare, uint32_t bareLength, const char *resource, uint32_t resourceLength,
                  const ::Xmpp::PresenceInfo &info, const ::Xmpp::CapsInfo &caps) override
    {
        RosterListInterface *target = list.load();
        if (target != nullptr)
            target->presenceReceived(bare, bareLength, resource, resourceLength, info, caps);
        m_session.events.notify();
    }
    // Set before the session goes live; the list is destroyed only after
    // the session ended.
    std::atomic<RosterListInterface *> list{nullptr};

private:
    Session &m_session;
};

class Events : public RosterListEventHandler {
public:
    explicit Events(Session &session) : m_session(session) {}
    void rosterEntryAdded(RosterListEntryInterface *e) override { add("added " + e->getJid()); }
    void rosterEntryRemoved(RosterListEntryInterface *e) override { add("removed " + e->getJid()); }
    void rosterEntryOnline(RosterListEntryInterface *e) override { add("online " + e->getJid()); }
    void rosterEntryOffline(RosterListEntryInterface *e) override { add("offline " + e->getJid()); }
    void rosterEntryChanged(RosterListEntryInterface *e) override { add("changed " + e->getJid()); }
    void rosterReceived() override { add("received"); }
    size_t count(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string &seen : m_log)
            n += seen == event ? 1 : 0;
        return n;
    }

private:
    void add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(event);
        }
        m_session.events.notify();
    }
    Session &m_session;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// The connection's service discovery, counting the requests per target.
class CountingSender : public DiscoInfoSender {
public:
    explicit CountingSender(::Xmpp::ServiceDiscovery *discovery) : m_adapter(discovery) {}
    bool sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                            ::Xmpp::ServiceDiscoveryResponseHandler *handler) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_targets.emplace_back(to, toLength);
        }
        return m_adapter.sendDiscoInfoQuery(to, toLength, node, nodeLength, handler);
    }
    size_t sentTo(const std::string &bare)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string &target : m_targets)
            n += target.compare(0, bare.size() + 1, bare + "/") == 0 ? 1 : 0;
        return n;
    }
    ServiceDiscoveryAdapter &adapter() { return m_adapter; }

private:
    ServiceDiscoveryAdapter m_adapter;
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

// One more feature, so that a session's caps differ from the others'.
class ExtraFeature : public ::Xmpp::ServiceDiscoveryFeatureProvider {
public:
    explicit ExtraFeature(const char *feature) : m_feature(feature) {}
    void addFeatures(::Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
    {
        discovery->addFeature(m_feature, context);
    }

private:
    const char *const m_feature;
};

// Waits for a condition that no event announces (a cache filled by an
// answer that changes no entry): rechecked at least once a second.
template <typename Predicate> bool eventually(Session &session, Predicate predicate)
{
    for (int second = 0; second < 20; ++second)
        if (session.events.waitFor(predicate, 1))
            return true;
    return false;
}

class CapabilitiesPeerTest : public SessionKit::PeerSuite<CapabilitiesPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carol", "carol-secret"}};
        return options;
    }
};

TEST_F(CapabilitiesPeerTest, OneRequestPerNewPairOnlyVerifiedAnswersCached)
{
    Session alice(*s_server, "alice", "alice-secret");
    Session bob(*s_server, "bob", "bob-secret");
    Session carol(*s_server, "carol", "carol-secret");
    Presences alicePresences(alice), bobPresences(bob), carolPresences(carol);
    alice.client->setPresenceEventHandler(&alicePresences);
    bob.client->setPresenceEventHandler(&bobPresences);
    carol.client->setPresenceEventHandler(&carolPresences);

    CountingSender sender(alice.client->serviceDiscovery());
    ClientCore::WqControl::CapabilityCache cache(nullptr, &sender.adapter());
    CapabilityRequester requester(&sender, &cache);
    Events events(alice);
    RosterListInterface *list = RosterListInterface::create(&events, alice.client.get(), &cache, &requester);
    ASSERT_NE(nullptr, list);
    requester.setRosterList(list);
    alicePresences.list = list;
    ExtraFeature bobFeature("urn:x-test:bob"), carolFeature("urn:x-test:carol"), lateFeature("urn:x-test:late");
    ::Xmpp::FeatureProviderRegistration *bobExtra = bob.client->addFeatureProvider(&bobFeature, false);
    ::Xmpp::FeatureProviderRegistration *carolExtra = carol.client->addFeatureProvider(&carolFeature, false);
    ASSERT_TRUE(alice.goLiveAvailable()) << s_server->log();
    ASSERT_TRUE(bob.goLiveAvailable()) << s_server->log();
    // The own client's pair (from the own presence) settles first.
    ASSERT_TRUE(eventually(alice, [&] { return cache.size() >= 1 && requester.outstanding() == 0; }))
        << s_server->log();
    const size_t ownPairs = cache.size();

    // Subscription "both": bob accepts and asks back, alice accepts.
    const std::string bobBare = bob.bare, carolBare = carol.bare;
    ASSERT_TRUE(list->addContact(bobBare.c_str(), "Bob"));
    ASSERT_TRUE(eventually(alice, [&] { return cache.size() == ownPairs + 1 && requester.outstanding() == 0; }))
        << s_server->log();
    EXPECT_EQ(1u, sender.sentTo(bobBare));
    const std::string bobFirst = bob.fullJid();
    const uint64_t services = list->getServices(bobFirst.data(), uint32_t(bobFirst.size()));
    EXPECT_NE(0u, services);

    // The same pair again: a repeated presence and a second resource.
    size_t changes = events.count("changed " + bobBare);
    bob.client->sendPresence();
    Session bobAgain(*s_server, "bob", "bob-secret");
    ::Xmpp::FeatureProviderRegistration *bobAgainExtra = bobAgain.client->addFeatureProvider(&bobFeature, false);
    ASSERT_TRUE(bobAgain.goLiveAvailable()) << s_server->log();
    const std::string bobSecond = bobAgain.fullJid();
    ASSERT_TRUE(alice.events.waitFor([&] {
        return events.count("changed " + bobBare) >= changes + 2 &&
               list->getServices(bobSecond.data(), uint32_t(bobSecond.size())) == services;
    })) << s_server->log();
    EXPECT_EQ(1u, sender.sentTo(bobBare));
    EXPECT_EQ(ownPairs + 1, cache.size());

    // carol's features change after her presence went out: her answer no
    // longer matches the ver she announced.
    ASSERT_TRUE(carol.goLiveAvailable()) << s_server->log();
    ::Xmpp::FeatureProviderRegistration *late = carol.client->addFeatureProvider(&lateFeature, false);
    ASSERT_TRUE(list->addContact(carolBare.c_str(), "Carol"));
    ASSERT_TRUE(eventually(alice, [&] { return sender.sentTo(carolBare) >= 1 && requester.outstanding() == 0; }))
        << s_server->log();
    EXPECT_EQ(ownPairs + 1, cache.size());
    // Her next presence announces the ver of what she offers now.
    carol.client->sendPresence();
    ASSERT_TRUE(eventually(alice, [&] { return cache.size() == ownPairs + 2 && requester.outstanding() == 0; }))
        << s_server->log();
    // (Her first presence may arrive more than once, each time unknown.)
    EXPECT_GE(sender.sentTo(carolBare), 2u);
    const std::string carolFull = carol.fullJid();
    EXPECT_NE(0u, list->getServices(carolFull.data(), uint32_t(carolFull.size())));

    // A roster push of a changed item (a new name) updates bob in place.
    size_t added = events.count("added " + bobBare);
    changes = events.count("changed " + bobBare);
    ASSERT_TRUE(list->addContact(bobBare.c_str(), "Bobby"));
    ASSERT_TRUE(alice.events.waitFor([&] { return events.count("changed " + bobBare) > changes; })) << s_server->log();
    EXPECT_EQ(added, events.count("added " + bobBare));
    EXPECT_EQ(1u, added);
    struct Count : RosterListEntryEnumerator {
        void enumerate(RosterListEntryInterface *) override { ++n; }
        int n = 0;
    } count;
    list->enumerateEntries(&count);
    EXPECT_EQ(2, count.n);

    carol.client->removeFeatureProvider(late, false);
    carol.client->removeFeatureProvider(carolExtra, false);
    bob.client->removeFeatureProvider(bobExtra, false);
    bobAgain.client->removeFeatureProvider(bobAgainExtra, false);
    bobAgain.disconnect();
    carol.disconnect();
    bob.disconnect();
    // No presence or answer arrives once alice's session has ended.
    alice.disconnect();
    alicePresences.list = nullptr;
    requester.setRosterList(nullptr);
    list->destroy();
}

} // namespace
