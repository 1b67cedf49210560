// The disco#info requests behind the roster's capabilities: a verified
// answer cached and applied to the resource, a forged ver applied to its
// sender only and never cached, answers from another address, failures,
// refused sends, and detaching with two requests pending.

#include "client_core/wq_control/roster/capability_requester.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace {

using namespace ClientCore::Xmpp;
using ClientCore::WqControl::CapabilityCache;
using ClientCore::WqControl::FeatureServices;

// The example of XEP-0115 section 5.2.
const char NODE[] = "http://code.google.com/p/exodus";
const char VER[] = "QgayPKawpkPSDYmwT/WM94uAlu0=";
// Answers from answer() send the first three entries or all four; leaving out the last one (muc)
// gives a feature list that no longer matches VER, which the forged-ver test relies on.
const char *const FEATURES[] = {"http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#info",
                                "http://jabber.org/protocol/disco#items", "http://jabber.org/protocol/muc"};

// Accepts every write without recording it; these tests need only a roster object to exist.
struct Roster : ::Xmpp::RosterInterface {
    bool setItem(const char *, const char *, const char *const *, uint32_t) override { return true; }
    bool removeItem(const char *) override { return true; }
};

// Keeps the roster event handler the list registers, so SetUp can push an item as if the server
// had sent it.
struct Connection : XmppFake::RecordingConnection {
    ::Xmpp::RosterInterface *createRoster(::Xmpp::RosterEventHandler *handler) override
    {
        m_rosterHandler = handler;
        // Reports the roster as requested at once, as a live session would, before any item is
        // pushed.
        handler->rosterRequested();
        return new Roster();
    }
    ::Xmpp::RosterEventHandler *m_rosterHandler = nullptr;
};

// Records only the JIDs of changed entries, which is how these tests see an answer applied to bob.
struct Handler : RosterListEventHandler {
    void rosterEntryAdded(RosterListEntryInterface *) override {}
    void rosterEntryRemoved(RosterListEntryInterface *) override {}
    void rosterEntryOnline(RosterListEntryInterface *) override {}
    void rosterEntryOffline(RosterListEntryInterface *) override {}
    void rosterEntryChanged(RosterListEntryInterface *e) override { changed.push_back(e->getJid()); }
    void rosterReceived() override {}
    std::vector<std::string> changed;
};

// Bit 1 for muc.
struct Services : FeatureServices {
    // Maps muc to bit 1, so a services value of 1 means the example's full feature list was
    // applied.
    uint64_t servicesOf(const char (*features)[::Xmpp::DISCO_FEATURE_BYTES], uint32_t count) override
    {
        uint64_t set = 0;
        for (uint32_t i = 0; i < count; ++i)
            set |= strcmp(features[i], "http://jabber.org/protocol/muc") == 0 ? 1 : 0;
        return set;
    }
};

// Keeps each query with its response handler so a test can answer or fail it later. With accept
// false, the send reports failure and nothing is recorded.
struct Sender : DiscoInfoSender {
    struct Sent {
        std::string to, node;
        ::Xmpp::ServiceDiscoveryResponseHandler *handler;
    };
    bool sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                            ::Xmpp::ServiceDiscoveryResponseHandler *handler) override
    {
        if (!accept)
            return false;
        sent.push_back({std::string(to, toLength), std::string(node, nodeLength), handler});
        return true;
    }
    std::vector<Sent> sent;
    bool accept = true;
};

// The example's answer from "from" naming node.
void answer(::Xmpp::ServiceDiscoveryResponseHandler *handler, const std::string &from, const std::string &node,
            bool withMuc = true)
{
    ::Xmpp::DiscoIdentity identity{};
    // The identity takes part in the XEP-0115 ver check along with the features, so it has to
    // match the example's identity exactly.
    snprintf(identity.category, sizeof identity.category, "client");
    snprintf(identity.type, sizeof identity.type, "pc");
    snprintf(identity.name, sizeof identity.name, "Exodus 0.9.1");
    identity.clientType = ROSTER_CLIENT_PC;
    char features[4][::Xmpp::DISCO_FEATURE_BYTES];
    // 3 leaves out muc, the last entry of FEATURES.
    uint32_t count = withMuc ? 4 : 3;
    for (uint32_t i = 0; i < count; ++i)
        snprintf(features[i], sizeof features[i], "%s", FEATURES[i]);
    // The answer names its sender and node. The requester compares the sender with the address it
    // asked, as the 'another address' and 'no from' rows show.
    handler->infoResult(from.data(), static_cast<uint32_t>(from.size()), node.data(),
                        static_cast<uint32_t>(node.size()), &identity, 1, features, count);
}

class CapabilityRequesterTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wq_random_initialise(); }
    void SetUp() override
    {
        // The list is created with the requester, and the requester is then pointed back at the
        // list. Both links are needed before an answer can reach an entry.
        list = RosterListInterface::create(&handler, &connection, &cache, &requester);
        ASSERT_NE(nullptr, list);
        requester.setRosterList(list);
        connection.m_rosterHandler->itemUpdated("bob@example.net", 15, ::Xmpp::ROSTER_SUBSCRIPTION_BOTH, nullptr, 0);
    }
    void TearDown() override
    {
        // Unlinks the requester first, so it keeps no pointer to the list once the list is
        // destroyed.
        requester.setRosterList(nullptr);
        list->destroy();
    }
    // Sends bob's presence with SHA-1 caps for NODE; a different ver gives a different pair and so
    // a different key.
    void presence(const char *resource, const char *ver = VER)
    {
        ::Xmpp::PresenceInfo info{};
        info.show = ::Xmpp::PRESENCE_SHOW_AVAILABLE;
        ::Xmpp::CapsInfo caps{};
        caps.hashIsSha1 = 1;
        snprintf(caps.node, sizeof caps.node, "%s", NODE);
        snprintf(caps.ver, sizeof caps.ver, "%s", ver);
        list->presenceReceived("bob@example.net", 15, resource, static_cast<uint32_t>(strlen(resource)), info, caps);
    }
    uint64_t services(const char *jid) { return list->getServices(jid, static_cast<uint32_t>(strlen(jid))); }

    Connection connection;
    Handler handler;
    Services featureServices;
    // With no data store the cache lives only in memory. featureServices turns each verified
    // feature list into bits.
    CapabilityCache cache{nullptr, &featureServices};
    Sender sender;
    // Declared after sender and cache because members are constructed in declaration order, and
    // the requester is given pointers to both.
    CapabilityRequester requester{&sender, &cache};
    RosterListInterface *list = nullptr;
};

// The disco#info node asked for, and named in the answer: node, '#', ver.
const std::string KEY = std::string(NODE) + "#" + VER;

TEST_F(CapabilityRequesterTest, AVerifiedAnswerIsCachedAndApplied)
{
    presence("desk");
    // The same pair from a second resource while the first query is pending sends nothing new.
    presence("phone");
    ASSERT_EQ(1u, sender.sent.size());
    EXPECT_EQ("bob@example.net/desk", sender.sent[0].to);
    EXPECT_EQ(KEY, sender.sent[0].node);
    EXPECT_EQ(1u, requester.outstanding());
    handler.changed.clear();
    answer(sender.sent[0].handler, "bob@example.net/desk", KEY);
    EXPECT_EQ(0u, requester.outstanding());
    // The answer changes bob once, reported under his bare JID, even though two resources share
    // the pair.
    EXPECT_EQ(std::vector<std::string>({"bob@example.net"}), handler.changed);
    EXPECT_EQ(1u, services("bob@example.net/desk"));
    EXPECT_EQ(1u, cache.size());
    // Known now: a new resource with the pair needs no request.
    presence("tablet");
    EXPECT_EQ(1u, sender.sent.size());
    EXPECT_EQ(1u, services("bob@example.net/tablet"));
}

TEST_F(CapabilityRequesterTest, AForgedVerIsAppliedToItsSenderOnlyAndNeverCached)
{
    // The answer lacks the muc feature the ver was computed with.
    presence("desk");
    ASSERT_EQ(1u, sender.sent.size());
    answer(sender.sent[0].handler, "bob@example.net/desk", KEY, false);
    EXPECT_EQ(0u, cache.size());
    // desk gets the services of its own answer; that answer lacks muc, so the value is 0.
    EXPECT_EQ(0u, services("bob@example.net/desk"));
    // The pair is asked for again by the next presence.
    presence("phone");
    // The pair was never cached, so phone's presence asks again, this time addressed to phone.
    ASSERT_EQ(2u, sender.sent.size());
    EXPECT_EQ("bob@example.net/phone", sender.sent[1].to);
    answer(sender.sent[1].handler, "bob@example.net/phone", KEY);
    EXPECT_EQ(1u, cache.size());
}

TEST_F(CapabilityRequesterTest, FailuresAndAnswersFromElsewhereReleaseTheKey)
{
    struct Row {
        const char *name;
        std::function<void(::Xmpp::ServiceDiscoveryResponseHandler *)> end;
    };
    // Each row ends a pending query in a different way. Every row must leave nothing cached, no
    // services on desk and nothing outstanding.
    const Row rows[] = {
        {"failed", [](::Xmpp::ServiceDiscoveryResponseHandler *h) { h->queryFailed(); }},
        {"another address", [](::Xmpp::ServiceDiscoveryResponseHandler *h) { answer(h, "mallory@example.net/x", KEY); }},
        {"no from", [](::Xmpp::ServiceDiscoveryResponseHandler *h) { answer(h, "", KEY); }},
    };
    size_t sent = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        presence("desk");
        // Each loop's presence must send a new query, which proves the previous row released the
        // key for the pair.
        ASSERT_EQ(++sent, sender.sent.size());
        row.end(sender.sent.back().handler);
        EXPECT_EQ(0u, cache.size());
        EXPECT_EQ(0u, services("bob@example.net/desk"));
        EXPECT_EQ(0u, requester.outstanding());
    }
    // A refused send releases the key too.
    sender.accept = false;
    presence("desk");
    // A send that is refused is not counted as outstanding.
    EXPECT_EQ(0u, requester.outstanding());
    sender.accept = true;
    presence("desk");
    EXPECT_EQ(sent + 1, sender.sent.size());
    // Failing the last query leaves nothing pending when the test tears down.
    sender.sent.back().handler->queryFailed();
}

TEST_F(CapabilityRequesterTest, AnswersAfterDetachReachNobody)
{
    presence("desk");
    // A different ver makes a second key, so there are two requests pending at the moment of
    // detaching.
    presence("phone", "otherVer");
    ASSERT_EQ(2u, sender.sent.size());
    requester.detach();
    handler.changed.clear();
    answer(sender.sent[0].handler, "bob@example.net/desk", KEY);
    sender.sent[1].handler->queryFailed();
    // After detach(), neither the answer nor the failure reaches the list or the cache, and both
    // requests stop counting as outstanding.
    EXPECT_TRUE(handler.changed.empty());
    EXPECT_EQ(0u, cache.size());
    EXPECT_EQ(0u, requester.outstanding());
}

} // namespace
