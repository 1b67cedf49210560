/*
 * Drives the roster list against a fake connection: the test captures the roster event handler
 * passed to createRoster and calls it to push items, removals and connection loss, while presences
 * go straight to presenceReceived. Results are read back through the Handler's event log, entry
 * and resource enumerators, findResourceWithServices and getServices. Capabilities come from a
 * Store that knows only the XEP-0115 example pair; unknown pairs go to a Requester that records
 * each request and can refuse it. Each logged event holds the entry's bare JID and presence state,
 * so the expected strings fix both the order of events and the state.
 */
#include "client_core/wq_control/roster/roster_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "platform/threads/platform_thread.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace {

using namespace ClientCore::Xmpp;
using ClientCore::WqControl::CapabilityCache;
using ClientCore::WqControl::CapabilityDataStore;
using ClientCore::WqControl::CapabilityRecord;
using ClientCore::WqControl::FeatureServices;

// The connection's own bare JID. Presences from it update own resources and never a roster entry.
const char OWN[] = "alice@example.net";
const char EXAMPLE_NODE[] = "http://code.google.com/p/exodus";
// With EXAMPLE_NODE, this forms the only key the Store answers.
const char EXAMPLE_VER[] = "QgayPKawpkPSDYmwT/WM94uAlu0=";

struct FakeRoster : ::Xmpp::RosterInterface {
    explicit FakeRoster(std::vector<std::string> *calls) : m_calls(calls) {}
    bool setItem(const char *jid, const char *name, const char *const *, uint32_t groupCount) override
    {
        m_calls->push_back("set " + std::string(jid) + " " + (name != nullptr ? name : "") + " " +
                           std::to_string(groupCount));
        return true;
    }
    bool removeItem(const char *jid) override
    {
        m_calls->push_back("remove " + std::string(jid));
        return true;
    }
    std::vector<std::string> *m_calls;
};

struct Connection : XmppFake::RecordingConnection {
    Connection() : RecordingConnection(OWN, "desk") {}
    ::Xmpp::RosterInterface *createRoster(::Xmpp::RosterEventHandler *handler) override
    {
        m_rosterHandler = handler;
        // With m_refuseRoster set, the list gets no roster object and create must fail.
        if (m_refuseRoster)
            return nullptr;
        // A live session: the roster object asks at once.
        handler->rosterRequested();
        return new FakeRoster(&m_rosterCalls);
    }
    // Logs only the target and the id's length; AddAndRemoveContact expects 16, so the list's
    // subscribe carries a 16-character id.
    bool sendPresenceSubscribe(const char *to, uint32_t toLength, const char *, uint32_t idLength) override
    {
        m_rosterCalls.push_back("subscribe " + std::string(to, toLength) + " " + std::to_string(idLength));
        return true;
    }
    ::Xmpp::RosterEventHandler *m_rosterHandler = nullptr;
    std::vector<std::string> m_rosterCalls;
    bool m_refuseRoster = false;
};

struct Handler : RosterListEventHandler {
    void rosterEntryAdded(RosterListEntryInterface *e) override { log("added", e); }
    void rosterEntryRemoved(RosterListEntryInterface *e) override { log("removed", e); }
    void rosterEntryOnline(RosterListEntryInterface *e) override { log("online", e); }
    void rosterEntryOffline(RosterListEntryInterface *e) override { log("offline", e); }
    void rosterEntryChanged(RosterListEntryInterface *e) override { log("changed", e); }
    void rosterReceived() override { events.push_back("received"); }
    void log(const char *what, RosterListEntryInterface *e)
    {
        // The handler may ask the entry (and the list) while being called.
        events.push_back(std::string(what) + " " + e->getJid() + " " + std::to_string(e->getPresenceState()));
        // Calls back into the list while an event is being delivered, so the list must accept
        // calls from inside its own handler.
        if (list != nullptr)
            list->isOwnResourceOnline("x", 1);
        if (hook) {
            std::function<void()> once;
            // Swapping first empties hook before it runs, so it fires once even if it causes more
            // events.
            once.swap(hook);
            once();
        }
    }
    std::vector<std::string> events;
    std::function<void()> hook; // run once, inside the next event
    RosterListInterface *list = nullptr;
};

// Bit 1 for muc, bit 2 for disco#info.
struct Services : FeatureServices {
    // The example record has both features, so its services are 1 | 2 = 3.
    uint64_t servicesOf(const char (*features)[::Xmpp::DISCO_FEATURE_BYTES], uint32_t count) override
    {
        uint64_t set = 0;
        for (uint32_t i = 0; i < count; ++i) {
            set |= strcmp(features[i], "http://jabber.org/protocol/muc") == 0 ? 1 : 0;
            set |= strcmp(features[i], "http://jabber.org/protocol/disco#info") == 0 ? 2 : 0;
        }
        return set;
    }
};

struct Store : CapabilityDataStore {
    // Discards writes, so every lookup depends only on getCachedCapabilities.
    void storeCapabilities(const char *, const CapabilityRecord &) override {}
    bool getCachedCapabilities(const char *key, CapabilityRecord *record) override
    {
        // The example of XEP-0115 section 5.2: the record proves its ver.
        if (std::string(key) != std::string(EXAMPLE_NODE) + "#" + EXAMPLE_VER)
            return false;
        *record = CapabilityRecord{};
        snprintf(record->identities[0].category, sizeof record->identities[0].category, "client");
        snprintf(record->identities[0].type, sizeof record->identities[0].type, "pc");
        snprintf(record->identities[0].name, sizeof record->identities[0].name, "Exodus 0.9.1");
        record->identities[0].clientType = 4;
        record->identityCount = 1;
        // The four features of the example; featureCount ends at 4.
        for (const char *feature : {"http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#info",
                                    "http://jabber.org/protocol/disco#items", "http://jabber.org/protocol/muc"})
            snprintf(record->features[record->featureCount++], ::Xmpp::DISCO_FEATURE_BYTES, "%s", feature);
        return true;
    }
};

struct Requester : RosterCapabilityRequester {
    // Each request is logged as 'target key'. Returning false reports the send as refused, and the
    // list then asks again on the next presence.
    bool requestCapabilities(const char *target, const char *key) override
    {
        sent.push_back(std::string(target) + " " + key);
        return accept;
    }
    std::vector<std::string> sent;
    bool accept = true;
};

class RosterListTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wq_random_initialise(); }
    void SetUp() override
    {
        list = RosterListInterface::create(&handler, &connection, &cache, &requester);
        ASSERT_NE(list, nullptr);
        // Lets Handler::log call back into the list.
        handler.list = list;
    }
    void TearDown() override { list->destroy(); }

    void item(const char *jid)
    {
        connection.m_rosterHandler->itemUpdated(jid, static_cast<uint32_t>(strlen(jid)),
                                                ::Xmpp::ROSTER_SUBSCRIPTION_BOTH, nullptr, 0);
    }
    // A null resource sends a presence of the bare JID with length 0. By default node and ver are
    // empty.
    void presence(const char *bare, const char *resource, uint32_t show, int8_t priority = 0,
                  const char *node = "", const char *ver = "")
    {
        ::Xmpp::PresenceInfo info{};
        info.show = show;
        info.priority = priority;
        ::Xmpp::CapsInfo caps{};
        caps.hashIsSha1 = 1;
        snprintf(caps.node, sizeof caps.node, "%s", node);
        snprintf(caps.ver, sizeof caps.ver, "%s", ver);
        list->presenceReceived(bare, static_cast<uint32_t>(strlen(bare)), resource,
                               resource != nullptr ? static_cast<uint32_t>(strlen(resource)) : 0, info, caps);
    }
    // Returns '-' when no resource has every requested bit; the buffer is ROSTER_FULL_JID_BYTES,
    // sized for a full JID.
    std::string best(const char *jid, uint64_t services)
    {
        char out[ROSTER_FULL_JID_BYTES];
        if (!list->findResourceWithServices(out, sizeof out, jid, static_cast<uint32_t>(strlen(jid)), services))
            return "-";
        return out;
    }

    Connection connection;
    Handler handler;
    Services services;
    Store store;
    CapabilityCache cache{&store, &services};
    Requester requester;
    RosterListInterface *list = nullptr;
};

TEST_F(RosterListTest, RosterItemsAddedInOrderAndChangedInPlace)
{
    item("carol@example.net");
    item("bob@example.net");
    item("dave@example.net");
    connection.m_rosterHandler->rosterReceived();
    presence("bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    // A push changing an item (or the roster after a reconnection) keeps
    // the entry and its resources.
    item("bob@example.net");
    EXPECT_EQ(handler.events, (std::vector<std::string>{"added carol@example.net 0", "added bob@example.net 0",
                                                         "added dave@example.net 0", "received",
                                                         "online bob@example.net 4", "changed bob@example.net 4",
                                                         "changed bob@example.net 4"}));
    std::vector<std::string> order;
    struct Collect : RosterListEntryEnumerator {
        void enumerate(RosterListEntryInterface *e) override { out->push_back(e->getJid()); }
        std::vector<std::string> *out;
    } collect;
    collect.out = &order;
    list->enumerateEntries(&collect);
    // Enumeration follows JID order (bob, carol, dave), not the order the items were pushed in
    // (carol, bob, dave).
    EXPECT_EQ(order, (std::vector<std::string>{"bob@example.net", "carol@example.net", "dave@example.net"}));

    connection.m_rosterHandler->itemRemoved("carol@example.net", 17);
    // Removing a JID that is not in the roster raises no event, which leaves 7 events plus carol's
    // removal: 8.
    connection.m_rosterHandler->itemRemoved("nobody@example.net", 18);
    EXPECT_EQ(handler.events.back(), "removed carol@example.net 0");
    EXPECT_EQ(handler.events.size(), 8u);
}

TEST_F(RosterListTest, ItemsWithoutABareJidSkipped)
{
    // None of these has both a local part and a domain without a resource, so none becomes an
    // entry.
    for (const char *jid : {"", "bob@example.net/phone", "@example.net", "bob@"})
        item(jid);
    EXPECT_EQ(handler.events, std::vector<std::string>{});
    // A local part of ROSTER_JID_BYTES characters cannot fit, and the item is skipped rather than
    // cut short.
    std::string longJid(::Xmpp::ROSTER_JID_BYTES, 'a');
    longJid += "@example.net";
    item(longJid.c_str());
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(RosterListTest, PresenceTable)
{
    item("bob@example.net");
    struct Step {
        const char *bare;
        const char *resource;
        uint32_t show;
        std::vector<std::string> events;
    };
    // The entry's state follows its best resource. phone away gives 2; desk chat raises it to 5;
    // when desk leaves it drops back to 2. When the last resource leaves, the entry goes offline
    // with state 0.
    const Step steps[] = {
        {"bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AWAY,
         {"online bob@example.net 2", "changed bob@example.net 2"}},
        {"bob@example.net", "desk", ::Xmpp::PRESENCE_SHOW_CHAT, {"changed bob@example.net 5"}},
        {"bob@example.net", "desk", ::Xmpp::PRESENCE_SHOW_UNAVAILABLE, {"changed bob@example.net 2"}},
        {"bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_UNAVAILABLE,
         {"offline bob@example.net 0", "changed bob@example.net 0"}},
        {"bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_DND,
         {"online bob@example.net 3", "changed bob@example.net 3"}},
        // A presence of the bare JID clears every resource, even when available.
        {"bob@example.net", nullptr, ::Xmpp::PRESENCE_SHOW_AVAILABLE,
         {"offline bob@example.net 0", "changed bob@example.net 0"}},
        // The roster lookup is exact: letter case matters.
        {"Bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AVAILABLE, {}},
        {"stranger@example.net", "x", ::Xmpp::PRESENCE_SHOW_AVAILABLE, {}},
    };
    handler.events.clear();
    for (const Step &s : steps) {
        presence(s.bare, s.resource, s.show);
        EXPECT_EQ(handler.events, s.events) << s.bare << " " << (s.resource ? s.resource : "") << " " << s.show;
        handler.events.clear();
    }
}

TEST_F(RosterListTest, OwnResourcesKeptApartAndCaseInsensitive)
{
    // The own bare JID is matched without regard to case, and the resource is kept apart with no
    // event.
    presence("Alice@Example.NET", "laptop", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    EXPECT_TRUE(handler.events.empty());
    EXPECT_TRUE(list->isOwnResourceOnline("laptop", 6));
    // Resource names are compared exactly, so 'Laptop' is not 'laptop'.
    EXPECT_FALSE(list->isOwnResourceOnline("Laptop", 6));
    EXPECT_EQ(best(OWN, 0), "-"); // not a roster contact
    presence(OWN, "laptop", ::Xmpp::PRESENCE_SHOW_UNAVAILABLE);
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(RosterListTest, BestResourceTable)
{
    item("bob@example.net");
    // Resources of bob with state, priority and services (from the store).
    presence("bob@example.net", "b", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 5);
    // Resources are ranked by state first, then priority, then name. Here a and b tie on state and
    // priority 5, so a wins by name.
    presence("bob@example.net", "a", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 5);
    EXPECT_EQ(best("bob@example.net", 0), "bob@example.net/a"); // equal: name order
    presence("bob@example.net", "b", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 6);
    EXPECT_EQ(best("bob@example.net", 0), "bob@example.net/b"); // higher priority
    presence("bob@example.net", "a", ::Xmpp::PRESENCE_SHOW_AVAILABLE, -1);
    presence("bob@example.net", "c", ::Xmpp::PRESENCE_SHOW_CHAT, -1);
    EXPECT_EQ(best("bob@example.net", 0), "bob@example.net/c"); // higher state beats priority
    // d has the lowest state and priority but gets the example's caps from the Store, services 3.
    presence("bob@example.net", "d", ::Xmpp::PRESENCE_SHOW_XA, -128, EXAMPLE_NODE, EXAMPLE_VER);
    EXPECT_EQ(best("bob@example.net", 1), "bob@example.net/d"); // only d offers bit 1
    // A mask asks for every one of its bits: 3 needs both 1 and 2, which d has. Mask 4 matches no
    // resource.
    EXPECT_EQ(best("bob@example.net", 3), "bob@example.net/d");
    EXPECT_EQ(best("bob@example.net", 4), "-");
    EXPECT_EQ(best("bob@example.net/d", 1), "bob@example.net/d");
    // A full JID limits the search to that one resource.
    EXPECT_EQ(best("bob@example.net/c", 1), "-"); // c lacks the bit though d has it
    EXPECT_EQ(best("bob@example.net/zz", 0), "-");
    EXPECT_EQ(best("other@example.net", 0), "-");
    // The bare JID's services combine those of all its resources; only d has any, so the result is
    // 3.
    EXPECT_EQ(list->getServices("bob@example.net", 15), 3u);
    EXPECT_EQ(list->getServices("bob@example.net/c", 17), 0u);
    EXPECT_EQ(list->getServices("other@example.net", 17), 0u);

    // A short buffer gets a terminated prefix.
    char small[8];
    // An 8-byte buffer holds 7 characters and the terminator: 'bob@exa'.
    ASSERT_TRUE(list->findResourceWithServices(small, sizeof small, "bob@example.net", 15, 1));
    EXPECT_STREQ(small, "bob@exa");
}

TEST_F(RosterListTest, CapabilitiesFromStoreOrOneRequest)
{
    item("bob@example.net");
    // A pair the Store knows is used without any request.
    presence("bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 0, EXAMPLE_NODE, EXAMPLE_VER);
    EXPECT_TRUE(requester.sent.empty());
    struct Types : RosterListEntryEnumerator {
        void enumerate(RosterListEntryInterface *e) override { type = e->getClientType(); }
        uint32_t type = 0;
    } types;
    list->enumerateEntries(&types);
    EXPECT_EQ(types.type, ROSTER_CLIENT_PC);

    // An unknown pair: one request for two presences.
    presence("bob@example.net", "desk", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 0, "http://client.example/caps", "new");
    // A second presence with the same unknown pair, while the first request is pending, sends
    // nothing.
    presence("bob@example.net", "desk", ::Xmpp::PRESENCE_SHOW_AWAY, 0, "http://client.example/caps", "new");
    EXPECT_EQ(requester.sent,
              (std::vector<std::string>{"bob@example.net/desk http://client.example/caps#new"}));
    handler.events.clear();
    list->resourceCapabilitiesKnown("bob@example.net/desk", 20, 2, ROSTER_CLIENT_PC);
    list->resourceCapabilitiesKnown("bob@example.net/gone", 20, 2, ROSTER_CLIENT_PC);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"changed bob@example.net 4"}));
    EXPECT_EQ(list->getServices("bob@example.net/desk", 20), 2u);
    // The combined services are phone's 3 together with desk's 2, which is 3.
    EXPECT_EQ(list->getServices("bob@example.net", 15), 3u);

    // A request that could not be sent is asked again by the next presence.
    requester.accept = false;
    requester.sent.clear();
    presence("bob@example.net", "tab", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 0, "http://client.example/caps", "other");
    presence("bob@example.net", "tab", ::Xmpp::PRESENCE_SHOW_AVAILABLE, 0, "http://client.example/caps", "other");
    // A refused request is not remembered as pending, so each presence with the pair asks again: 2
    // requests.
    EXPECT_EQ(requester.sent.size(), 2u);
}

TEST_F(RosterListTest, StrangerCannotGrowAContact)
{
    item("bob@example.net");
    // Ten resources more than the limit; only ROSTER_MAX_RESOURCES of them are kept.
    for (uint32_t i = 0; i < ROSTER_MAX_RESOURCES + 10; ++i)
        presence("bob@example.net", ("r" + std::to_string(i)).c_str(), ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    uint32_t count = 0;
    struct Count : RosterListEntryEnumerator {
        void enumerate(RosterListEntryInterface *e) override { e->enumerateResources(this); }
        void enumerate(RosterListResourceInterface *) override { ++*n; }
        uint32_t *n;
    } counter;
    counter.n = &count;
    list->enumerateEntries(&counter);
    EXPECT_EQ(count, ROSTER_MAX_RESOURCES);
    // An overlong resource is ignored, not cut to another name.
    std::string longName(ROSTER_RESOURCE_BYTES, 'r');
    handler.events.clear();
    presence("bob@example.net", longName.c_str(), ::Xmpp::PRESENCE_SHOW_UNAVAILABLE);
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(RosterListTest, ConnectionDownOnlyClearsOnOwnClose)
{
    item("carol@example.net");
    item("bob@example.net");
    presence("bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    presence(OWN, "laptop", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    handler.events.clear();
    // A nonzero reason keeps entries and own resources; only 0 clears them.
    connection.m_rosterHandler->connectionDown(3);
    EXPECT_TRUE(handler.events.empty());
    EXPECT_TRUE(list->isOwnResourceOnline("laptop", 6));
    EXPECT_EQ(best("bob@example.net", 0), "bob@example.net/phone");

    connection.m_rosterHandler->connectionDown(0);
    // Entries are removed in JID order, bob before carol, and own resources are cleared too.
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"removed bob@example.net 4", "removed carol@example.net 0"}));
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
    // No local entry now: an own presence changes nothing (and does not crash).
    presence(OWN, "laptop", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
    // The next roster request makes a fresh local entry.
    connection.m_rosterHandler->rosterRequested();
    presence(OWN, "laptop", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    EXPECT_TRUE(list->isOwnResourceOnline("laptop", 6));
}

TEST_F(RosterListTest, ASignOutOnAnotherThreadDuringAPresenceReportFreesNothingInUse)
{
    item("bob@example.net");
    item("carol@example.net");
    handler.events.clear();
    // The presence reports online, then changed. Inside the first report
    // the connection closes on another thread, which removes (and would
    // free) bob while his second event is still to come.
    handler.hook = [&] {
        // The thread is joined inside the 'online' event, so connectionDown runs to completion on
        // another thread while the list is still delivering bob's presence.
        PlatformJoinableThread *closer =
            platform_thread_start_joinable([&] { connection.m_rosterHandler->connectionDown(0); });
        ASSERT_NE(nullptr, closer);
        platform_thread_join(closer);
    };
    presence("bob@example.net", "phone", ::Xmpp::PRESENCE_SHOW_AVAILABLE);
    // The removal is the last word on bob: his pending change is dropped.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"online bob@example.net 4", "removed bob@example.net 4",
                                                        "removed carol@example.net 0"}));
    // bob is gone after the close, so no resource of his can be found.
    EXPECT_EQ(best("bob@example.net", 0), "-");
}

TEST_F(RosterListTest, AddAndRemoveContact)
{
    EXPECT_TRUE(list->addContact("erin@example.net", "Erin"));
    EXPECT_TRUE(list->removeContact("erin@example.net"));
    // addContact writes the item with its name and no groups, then sends a subscribe.
    // removeContact only removes the item.
    EXPECT_EQ(connection.m_rosterCalls,
              (std::vector<std::string>{"set erin@example.net Erin 0", "subscribe erin@example.net 16",
                                        "remove erin@example.net"}));
}

TEST(RosterListCreate, NullWhenTheRosterCannotBeMade)
{
    Connection connection;
    connection.m_refuseRoster = true;
    Handler handler;
    // create returns null when the connection gives no roster object; a null cache and requester
    // are accepted here.
    EXPECT_EQ(RosterListInterface::create(&handler, &connection, nullptr, nullptr), nullptr);
}

} // namespace
