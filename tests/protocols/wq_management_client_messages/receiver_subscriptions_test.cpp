// The publish-subscribe receivers of the management-client family against
// a connection that records registrations: node names, services, item
// counts, the don't-subscribe flag, repeated subscription updates, refused
// registrations, the server-status items, and payloads outside an item.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocols/wq_management_client_messages/conference/participants.h"
#include "protocols/wq_management_client_messages/server_status_receiver.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;
using XmppFake::RecordingConnection;

namespace {

// Conference GUID shared by every conference receiver in these tests; the expected node names are
// built by pasting this same text after CONFERENCES, so parsing and printing it must round-trip
// exactly.
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";
// Prefix of every conference node; for example the wall's expected node is this prefix, then
// GUID_TEXT, then "/messageBoard".
const std::string CONFERENCES = "urn:x-halyard:wq/management/conferences/";

// A bad string only records a test failure through EXPECT_TRUE; the GUID is still returned and the
// test goes on.
WqGuid guidOf(const char *text)
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}

// Test double that keeps every participant entry handed on, so tests can check whether a payload
// produced an entry; retractions and list completion are ignored.
class ParticipantList : public ConferenceParticipantListReceiver {
public:
    ParticipantList(Xmpp::CommonInterface *client, const char *server, bool dontSubscribe)
        : ConferenceParticipantListReceiver(guidOf(GUID_TEXT), client, server, dontSubscribe)
    {
    }
    void participantReceived(const ConferenceParticipantListEntry &entry) override { received.push_back(entry); }
    void participantRetracted(const WqGuid &) override {}
    void participantsComplete() override {}
    std::vector<ConferenceParticipantListEntry> received;
};

// Test double that only counts completed messages, enough to tell whether a wall payload was
// handed on.
class Wall : public ConferenceWallReceiver {
public:
    Wall(Xmpp::CommonInterface *client, const char *server, bool dontSubscribe)
        : ConferenceWallReceiver(guidOf(GUID_TEXT), client, server, dontSubscribe)
    {
    }
    void messageStarted(const WqGuid &, const char *, uint64_t) override {}
    void messageText(const char *, uint32_t) override {}
    void messageComplete() override { ++completes; }
    int completes = 0;
};

// One of the two conference receivers behind a common face.
struct ConferenceReceiver {
    // The receiver seen as the handler it registers, compared with the handler the recording
    // connection stored.
    Xmpp::PubSubReceiverHandler *handler;
    // Forwards to updateSubscription, where true ends the subscription and false starts it; the
    // result is whether the receiver got where it was asked to go.
    std::function<bool(bool)> update;
    std::function<bool()> subscribed;
};

// One row per conference receiver type, holding what its registration must look like, so each test
// runs the same checks on both.
struct ReceiverKind {
    const char *name;
    const char *subNode;
    // Stored items the registration asks the server for: every stored item for the participant
    // list, 20 for the wall.
    uint32_t items;
    std::function<std::shared_ptr<ConferenceReceiver>(Xmpp::CommonInterface *, const char *, bool)> make;
};

// Builds a receiver of the given type and hides it behind ConferenceReceiver so the tests can loop
// over both types.
template <typename Receiver>
std::shared_ptr<ConferenceReceiver> makeReceiver(Xmpp::CommonInterface *client, const char *server, bool dontSubscribe)
{
    auto receiver = std::make_shared<Receiver>(client, server, dontSubscribe);
    // The lambdas capture the raw pointer; the custom deleter captures the shared_ptr, so the
    // receiver is destroyed only after the adaptor is deleted, and each test must end the
    // subscription before then.
    Receiver *raw = receiver.get();
    // The adaptor keeps the receiver alive; the test ends its subscription.
    return std::shared_ptr<ConferenceReceiver>(
        new ConferenceReceiver{raw, [raw](bool unsubscribe) { return raw->updateSubscription(unsubscribe); },
                               [raw] { return raw->subscribed(); }},
        [receiver](ConferenceReceiver *adaptor) { delete adaptor; });
}

// Every conference test loops over both rows, using SCOPED_TRACE to name the failing one.
const ReceiverKind KINDS[] = {
    {"participant list", "participantList", Xmpp::PUBSUB_ALL_ITEMS, makeReceiver<ParticipantList>},
    {"wall", "messageBoard", 20, makeReceiver<Wall>},
};

TEST(ConferenceReceiverSubscriptionTest, SubscribesAtOnceToTheConferenceNode)
{
    for (const ReceiverKind &kind : KINDS) {
        SCOPED_TRACE(kind.name);
        RecordingConnection connection;
        auto receiver = kind.make(&connection, "pubsub.example.net", false);
        // With dontSubscribe false, construction alone registers, and exactly once.
        ASSERT_EQ(1u, connection.m_registrations.size());
        const XmppFake::Registration created = connection.m_registrations[0];
        EXPECT_EQ(receiver->handler, created.handler);
        EXPECT_EQ(CONFERENCES + GUID_TEXT + "/" + kind.subNode, created.node);
        EXPECT_TRUE(created.hasService);
        EXPECT_EQ("pubsub.example.net", created.service);
        EXPECT_EQ(kind.items, created.items);
        EXPECT_TRUE(receiver->subscribed());

        // Subscribing again changes nothing; unsubscribing twice tells the
        // server once.
        EXPECT_TRUE(receiver->update(false));
        EXPECT_EQ(1u, connection.m_registrations.size());
        // The call count staying at one shows the repeated subscribe never reached the connection.
        EXPECT_EQ(1u, connection.m_calls.size());
        EXPECT_TRUE(receiver->update(true));
        EXPECT_TRUE(receiver->update(true));
        // Two unsubscribes, yet only one release, and it carries the token of the first
        // registration.
        ASSERT_EQ(1u, connection.m_releases.size());
        EXPECT_EQ(created.token, connection.m_releases[0].token);
        // unsubscribe true means the server is told to drop the subscription, unlike the release a
        // destructor makes.
        EXPECT_TRUE(connection.m_releases[0].unsubscribe);
        EXPECT_FALSE(receiver->subscribed());

        // Resubscribing makes a new registration of the same node.
        EXPECT_TRUE(receiver->update(false));
        // A fresh registration rather than a reuse of the released one; same node and item count.
        ASSERT_EQ(2u, connection.m_registrations.size());
        EXPECT_EQ(created.node, connection.m_registrations[1].node);
        EXPECT_EQ(kind.items, connection.m_registrations[1].items);
        EXPECT_TRUE(receiver->update(true));
        // Every test ends by releasing what it registered, and open() at zero confirms no
        // registration was left behind.
        EXPECT_EQ(0u, connection.open());
    }
}

TEST(ConferenceReceiverSubscriptionTest, DontSubscribeWaitsForTheOwner)
{
    for (const ReceiverKind &kind : KINDS) {
        SCOPED_TRACE(kind.name);
        RecordingConnection connection;
        // A server JID over 255 characters is cut; an empty one names the
        // own account's service.
        const std::string longServer(300, 's');
        // A 300-character server JID: the registration made later keeps only the first 255
        // characters.
        auto cut = kind.make(&connection, longServer.c_str(), true);
        auto own = kind.make(&connection, "", true);
        // dontSubscribe true: neither receiver registers until its owner calls update(false).
        EXPECT_TRUE(connection.m_registrations.empty());
        EXPECT_FALSE(cut->subscribed());
        // Ending a subscription that never started still reports success and sends no release.
        EXPECT_TRUE(cut->update(true));
        EXPECT_TRUE(connection.m_releases.empty());

        EXPECT_TRUE(cut->update(false));
        EXPECT_TRUE(own->update(false));
        ASSERT_EQ(2u, connection.m_registrations.size());
        EXPECT_EQ(std::string(255, 's'), connection.m_registrations[0].service);
        // An empty server string gives a registration without a service.
        EXPECT_FALSE(connection.m_registrations[1].hasService);
        EXPECT_EQ(kind.items, connection.m_registrations[1].items);
        EXPECT_TRUE(cut->update(true));
        EXPECT_TRUE(own->update(true));
        EXPECT_EQ(0u, connection.open());
    }
}

TEST(ConferenceReceiverSubscriptionTest, RefusedOrMissingConnectionLeavesItUnsubscribed)
{
    for (const ReceiverKind &kind : KINDS) {
        SCOPED_TRACE(kind.name);
        RecordingConnection connection;
        // The fake refuses every registration while this flag is set.
        connection.m_refuseRegistrations = true;
        testing::internal::CaptureStdout();
        auto refused = kind.make(&connection, "pubsub.example.net", false);
        std::string printed = testing::internal::GetCapturedStdout();
        // The refusal is printed on stdout with the word "refused" in it.
        EXPECT_NE(std::string::npos, printed.find("refused")) << printed;
        EXPECT_FALSE(refused->subscribed());
        // Asking again while still refused fails and leaves the receiver unsubscribed.
        EXPECT_FALSE(refused->update(false));

        // Accepted on a later try.
        connection.m_refuseRegistrations = false;
        // Once the fake accepts, the same receiver can subscribe without being rebuilt.
        EXPECT_TRUE(refused->update(false));
        EXPECT_TRUE(refused->subscribed());
        EXPECT_TRUE(refused->update(true));

        // With no connection the receiver can never subscribe, but ending the subscription still
        // succeeds.
        auto detached = kind.make(nullptr, "pubsub.example.net", false);
        EXPECT_FALSE(detached->subscribed());
        EXPECT_FALSE(detached->update(false));
        EXPECT_TRUE(detached->update(true));
    }
}

// A receiver destroyed while still subscribed is a programming error: the
// debug build stops on it, a release build drops the registration without
// telling the server, so the connection never calls a handler that is gone.
TEST(ConferenceReceiverSubscriptionTest, DestroyedWhileSubscribed)
{
    RecordingConnection connection;
#ifdef NDEBUG
    {
        // Release build: both receivers leave scope still subscribed, so their destructors make
        // the releases checked below.
        ParticipantList list(&connection, "pubsub.example.net", false);
        Wall wall(&connection, "pubsub.example.net", false);
    }
    ASSERT_EQ(2u, connection.m_releases.size());
    // unsubscribe false on both releases: the registrations are dropped without telling the
    // server.
    EXPECT_FALSE(connection.m_releases[0].unsubscribe);
    EXPECT_FALSE(connection.m_releases[1].unsubscribe);
    EXPECT_EQ(0u, connection.open());
#else
    // Debug build: the destructor stops on an assertion whose text holds "m_registration == NULL".
    EXPECT_DEATH({ ParticipantList list(&connection, "pubsub.example.net", false); }, "m_registration == NULL");
    EXPECT_DEATH({ Wall wall(&connection, "pubsub.example.net", false); }, "m_registration == NULL");
#endif
}

// Payloads the registration layer never sends without an item start, and
// items cut by a connection drop, hand nothing on.
TEST(ConferenceReceiverSubscriptionTest, PayloadsOutsideAnItemAreIgnored)
{
    RecordingConnection connection;
    // dontSubscribe true, so no registration is needed; the handler methods are called directly as
    // the connection would call them.
    ParticipantList list(&connection, "pubsub.example.net", true);
    Wall wall(&connection, "pubsub.example.net", true);
    const std::string entry = std::string("<conferenceParticipantListEntry activeGuid='") + GUID_TEXT + "'/>";

    testing::internal::CaptureStdout();
    // Fed with no itemStart before it, the entry is dropped and a message is printed.
    feed(list, entry);
    feed(wall, "<message>orphan</message>");
    // An item begun, then cut by a connection drop: the following payloadComplete must not hand on
    // a partial entry.
    list.itemStart(nullptr, "p", 1, GUID_TEXT, 36);
    list.xmppConnectionDown(1);
    list.payloadComplete();
    wall.itemStart(nullptr, "p", 1, "1", 1);
    wall.xmppConnectionDown(1);
    wall.payloadComplete();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(list.received.empty());
    EXPECT_EQ(0, wall.completes);
    // Each receiver prefixes its message with its own class name, so both lines can be told apart.
    EXPECT_NE(std::string::npos, printed.find("ConferenceParticipantListReceiver: payload outside an item")) << printed;
    EXPECT_NE(std::string::npos, printed.find("ConferenceWallReceiver: payload outside an item")) << printed;

    // The next real item reads normally.
    list.itemStart(nullptr, "p", 1, GUID_TEXT, 36);
    feed(list, entry);
    EXPECT_EQ(1u, list.received.size());
}

// Test double that records each status event as text, "up" or "down" followed by the reason
// number.
class Status : public ServerStatusReceiver {
public:
    Status(Xmpp::CommonInterface *client, const char *server, const char *node, bool dontSubscribe = false)
        : ServerStatusReceiver(client, server, node, dontSubscribe)
    {
    }
    void serverUp(const ServerUp &) override { events.push_back("up"); }
    void serverDown(uint32_t reason) override { events.push_back("down " + std::to_string(reason)); }
    std::vector<std::string> events;
};

TEST(ServerStatusReceiverTest, SubscribesWithoutStoredItemsAndUnsubscribes)
{
    RecordingConnection connection;
    Status status(&connection, "mgmt.example.net", "/management/server_status");
    ASSERT_EQ(1u, connection.m_registrations.size());
    EXPECT_EQ(&status, connection.m_registrations[0].handler);
    EXPECT_EQ("/management/server_status", connection.m_registrations[0].node);
    EXPECT_EQ("mgmt.example.net", connection.m_registrations[0].service);
    // Zero items: the status receiver asks for no stored items, only for events published after it
    // subscribes.
    EXPECT_EQ(0u, connection.m_registrations[0].items);
    EXPECT_TRUE(status.subscribed());
    // Two unsubscribes make one release, and it tells the server.
    status.unsubscribe();
    status.unsubscribe();
    ASSERT_EQ(1u, connection.m_releases.size());
    EXPECT_TRUE(connection.m_releases[0].unsubscribe);
    EXPECT_FALSE(status.subscribed());

    // A null server gives a registration without a service, as the empty string does for the
    // conference receivers.
    Status own(&connection, nullptr, "status");
    ASSERT_EQ(2u, connection.m_registrations.size());
    EXPECT_FALSE(connection.m_registrations[1].hasService);
    own.unsubscribe();

    // Subscribed later by its owner, once.
    Status later(&connection, "mgmt.example.net", "status", true);
    EXPECT_EQ(2u, connection.m_registrations.size());
    // Call count before subscribing, to show that the second subscribe makes no call.
    const size_t calls = connection.m_calls.size();
    EXPECT_TRUE(later.subscribe());
    EXPECT_TRUE(later.subscribe());
    ASSERT_EQ(3u, connection.m_registrations.size());
    EXPECT_EQ(calls + 1, connection.m_calls.size());
    EXPECT_EQ("status", connection.m_registrations[2].node);
    EXPECT_EQ(0u, connection.m_registrations[2].items);
    later.unsubscribe();

    // Refused, without a connection, or with a node that cannot be a node
    // name: never subscribed, and unsubscribing tells nobody.
    connection.m_refuseRegistrations = true;
    // The refused receiver is expected to make exactly one call to the connection; none of the
    // others make any.
    const size_t refusedCalls = connection.m_calls.size() + 1;
    // A node name of exactly PUBSUB_NODE_BYTES characters is turned down before any call is made,
    // as is a null node.
    const std::string longNode(Xmpp::PUBSUB_NODE_BYTES, 'n');
    testing::internal::CaptureStdout();
    Status refused(&connection, "mgmt.example.net", "status");
    Status detached(nullptr, "mgmt.example.net", "status");
    connection.m_refuseRegistrations = false;
    Status tooLong(&connection, "mgmt.example.net", longNode.c_str());
    Status noNode(&connection, "mgmt.example.net", nullptr);
    EXPECT_FALSE(tooLong.subscribe());
    // The printed output is only captured here to keep it quiet; nothing is checked in it.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(refused.subscribed());
    EXPECT_FALSE(detached.subscribed());
    EXPECT_FALSE(tooLong.subscribed());
    EXPECT_FALSE(noNode.subscribed());
    EXPECT_EQ(3u, connection.m_registrations.size());
    EXPECT_EQ(refusedCalls, connection.m_calls.size()); // only the refused one asked
    refused.unsubscribe();
    // Three releases: from status, own and later; unsubscribing the refused receiver adds none.
    EXPECT_EQ(3u, connection.m_releases.size());
}

TEST(ServerStatusReceiverTest, ReportsEachItem)
{
    const std::string ns = "urn:x-halyard:wq/management_client";
    struct Case {
        const char *name;
        std::string payload;
        const char *event; // "" for none
    };
    // Writer output for up and both down reasons, plus hand-built XML: a reason spelt in capitals
    // gives reason 0, and a different element or namespace gives no event at all.
    const Case cases[] = {
        {"up", written([](TextWriter &w) { writeServerUp(w); }), "up"},
        {"down for upgrade", written([](TextWriter &w) { writeServerDown(w, SERVER_DOWN_REASON_UPGRADE); }),
         "down 1"},
        {"down for shutdown", written([](TextWriter &w) { writeServerDown(w, SERVER_DOWN_REASON_SHUTDOWN); }),
         "down 2"},
        {"reason in capitals", "<serverDown xmlns='" + ns + "'><reason type='Upgrade'/></serverDown>", "down 0"},
        {"other payload", "<userProfile xmlns='" + ns + "'/>", ""},
        {"other namespace", "<serverUp xmlns='" + ns + "/x'/>", ""},
    };
    RecordingConnection connection;
    Status status(&connection, "mgmt.example.net", "status");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status.events.clear();
        // Each case gets its own item start, so no state carries over between cases.
        status.itemStart(nullptr, "mgmt.example.net", 16, "1", 1);
        feed(status, c.payload, 3);
        std::vector<std::string> expected;
        // An empty event string means no callback is expected.
        if (c.event[0] != '\0')
            expected.push_back(c.event);
        EXPECT_EQ(expected, status.events);
    }

    // Without an item start, or cut by a drop or an abort: nothing.
    status.events.clear();
    testing::internal::CaptureStdout();
    // The up payload fed with no item start is dropped and reported on stdout.
    feed(status, cases[0].payload);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("payload outside an item")) << printed;
    // An item cut by a connection drop and an item ended by payloadAborted both leave the event
    // list empty.
    status.itemStart(nullptr, "m", 1, "1", 1);
    status.xmppConnectionDown(1);
    testing::internal::CaptureStdout();
    status.payloadComplete();
    testing::internal::GetCapturedStdout();
    status.itemStart(nullptr, "m", 1, "1", 1);
    status.payloadAborted();
    EXPECT_TRUE(status.events.empty());

    // After the cut items, a normal item again gives reason 1 for an upgrade.
    status.itemStart(nullptr, "m", 1, "1", 1);
    feed(status, cases[1].payload);
    EXPECT_EQ(std::vector<std::string>{"down 1"}, status.events);
    status.unsubscribe();
}

// Same rule as for the conference receivers: a release build drops the still-open registration
// silently, a debug build stops on the assertion.
TEST(ServerStatusReceiverTest, DestroyedWhileSubscribed)
{
    RecordingConnection connection;
#ifdef NDEBUG
    {
        Status status(&connection, "mgmt.example.net", "status");
    }
    ASSERT_EQ(1u, connection.m_releases.size());
    EXPECT_FALSE(connection.m_releases[0].unsubscribe);
#else
    EXPECT_DEATH({ Status status(&connection, "mgmt.example.net", "status"); }, "m_registration == NULL");
#endif
}

} // namespace
