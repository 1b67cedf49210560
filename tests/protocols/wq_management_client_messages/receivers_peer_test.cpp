// The family's publish-subscribe receivers against a real prosody: a
// second account acts as the management server and publishes on nodes of
// the publish-subscribe component; our receivers subscribe, get the stored
// items and the events, see retractions, and end their subscriptions on
// the server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/wq_management_client_messages/conference/participants.h"
#include "protocols/wq_management_client_messages/server_status_receiver.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using SessionKit::Session;
using SessionKit::WaitingEventHandler;

namespace {

// Two accounts on the test server: the manager account owns the nodes and publishes, the user
// account runs the receivers.
constexpr char kServer[] = "manager";
constexpr char kServerPassword[] = "Quiet-Harbour-17";
constexpr char kUser[] = "juliet";
constexpr char kUserPassword[] = "Nightingale-Lark-5";
// The standard publish-subscribe namespace; owner queries append "#owner" to it.
const char PUBSUB_NS[] = "http://jabber.org/protocol/pubsub";

// Built with dontSubscribe true and then subscribed in the constructor body, so the derived
// members are ready before any stored item can arrive.
class ParticipantList : public ConferenceParticipantListReceiver {
public:
    ParticipantList(const WqGuid &conference, Xmpp::CommonInterface *client, const char *server,
                    WaitingEventHandler *events)
        : ConferenceParticipantListReceiver(conference, client, server, true), m_events(events)
    {
        // Subscribed only now: the stored items may arrive at once.
        updateSubscription(false);
    }
    // The destructor ends the subscription first, because destroying a receiver that is still
    // subscribed trips its assertion.
    ~ParticipantList() override { updateSubscription(true); }
    // Callbacks may run on the session's thread while the test thread reads, so each record is
    // taken under m_mutex, and notify is called only after the lock is released so the woken
    // waiter can take it.
    void participantReceived(const ConferenceParticipantListEntry &entry) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(entry);
        }
        m_events->notify();
    }
    void participantRetracted(const WqGuid &guid) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retracted.push_back(guid);
        }
        m_events->notify();
    }
    // Atomic so the test thread can read it in a wait predicate without taking the mutex.
    void participantsComplete() override
    {
        ++m_completes;
        m_events->notify();
    }
    // Returns a copy taken under the lock, so callers can inspect it while new callbacks arrive.
    std::vector<ConferenceParticipantListEntry> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::vector<WqGuid> retracted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_retracted;
    }
    std::atomic<int> m_completes{0};

private:
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<ConferenceParticipantListEntry> m_received;
    std::vector<WqGuid> m_retracted;
};

// One wall message put together from messageStarted, any number of messageText pieces and
// messageComplete.
struct WallMessage {
    WqGuid from;
    std::string itemId;
    uint64_t timestamp;
    std::string text;
    bool complete;
};

class Wall : public ConferenceWallReceiver {
public:
    Wall(const WqGuid &conference, Xmpp::CommonInterface *client, const char *server, WaitingEventHandler *events)
        : ConferenceWallReceiver(conference, client, server, true), m_events(events)
    {
        updateSubscription(false);
    }
    ~Wall() override { updateSubscription(true); }
    // Each start opens a new record; later text and completion always go to the last record.
    void messageStarted(const WqGuid &from, const char *itemId, uint64_t timestamp) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({from, itemId, timestamp, std::string(), false});
    }
    void messageText(const char *data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Text arriving before any start has no record to go into and is dropped.
        if (!m_messages.empty())
            m_messages.back().text.append(data, length);
    }
    // Only completion notifies, so the wait predicates count complete messages rather than pieces
    // of text.
    void messageComplete() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_messages.empty())
                m_messages.back().complete = true;
        }
        m_events->notify();
    }
    std::vector<WallMessage> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<WallMessage> m_messages;
};

// Subscribes in the constructor and unsubscribes in the destructor, like the conference doubles,
// and records events under a mutex.
class Status : public ServerStatusReceiver {
public:
    Status(Xmpp::CommonInterface *client, const char *server, const char *node, WaitingEventHandler *events)
        : ServerStatusReceiver(client, server, node, true), m_events(events)
    {
        subscribe();
    }
    ~Status() override { unsubscribe(); }
    void serverUp(const ServerUp &) override { add("up"); }
    void serverDown(uint32_t reason) override { add("down " + std::to_string(reason)); }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }

private:
    void add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_list.push_back(event);
        }
        m_events->notify();
    }
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_list;
};

WqGuid guidOf(const char *text)
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}

// Forty bytes hold the 36-character GUID text with its terminator.
std::string guidText(const WqGuid &guid)
{
    char text[40];
    WQ_GUID_TO_STRING(text, &guid);
    return text;
}

class ReceiversPeerTest : public SessionKit::PeerSuite<ReceiversPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options =
            SessionKit::publisherAndUserOptions(kServer, kServerPassword, kUser, kUserPassword);
        return options;
    }

protected:
    // Address of the test server's publish-subscribe component, which hosts every node used here.
    static std::string service() { return s_server->pubsubService(); }

    // As the node's owner sees it: "subscribed" when jid holds a
    // subscription, "none" when not, otherwise what went wrong.
    static std::string subscriptionOf(Session &owner, const std::string &node, const std::string &jid)
    {
        // An owner query for the node's subscriptions; an answer without a subscriptions element
        // is returned whole so a failure shows what the server said.
        std::string answer = owner.ask(service(), Xmpp::IQ_TYPE_GET,
                                       std::string("<pubsub xmlns='") + PUBSUB_NS + "#owner'><subscriptions node='" +
                                           node + "'/></pubsub>");
        if (answer.find("<subscriptions>") == std::string::npos)
            return answer;
        // Matches the exact jid attribute, so the caller must pass the full JID including the
        // resource.
        return answer.find("jid='" + jid + "'") != std::string::npos ? "subscribed" : "none";
    }
    // A round trip to the service: everything sent before has been handled.
    static void settle(Session &session)
    {
        // A service-discovery query sent only for its reply: once it answers, the service has
        // handled everything the session sent before it.
        session.ask(service(), Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");
    }

    // Nodes keep up to 20 items and never push the last published item, so stored items reach a
    // receiver only through its own fetch.
    static Xmpp::PubSubSender *makeNode(Session &owner, const std::string &node)
    {
        Xmpp::PubSubNodeConfig config;
        config.maxItems = 20;
        config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
        return owner.client->createPubSubSenderForService(service().c_str(), node.c_str(), &config, true, false);
    }
};

const char CONFERENCE_TEXT[] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const char ANN_TEXT[] = "0a0b0c0d-0e0f-4011-8213-141516171819";
const char BOB_TEXT[] = "1a1b1c1d-1e1f-4021-8223-242526272829";
const char SENDER_TEXT[] = "2a2b2c2d-2e2f-4031-8233-343536373839";

TEST_F(ReceiversPeerTest, ParticipantListGetsEntriesEventsAndRetractions)
{
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    Session user(*s_server, kUser, kUserPassword);
    ASSERT_TRUE(user.goLive()) << s_server->log();

    const WqGuid conference = guidOf(CONFERENCE_TEXT);
    char node[CONFERENCE_NODE_NAME_SIZE];
    // Writes the conference node name into the buffer; the check below pins its layout to the
    // namespace base, the GUID and the sub-node.
    conferenceNodeName(node, sizeof(node), conference, "participantList");
    EXPECT_EQ(std::string(wq_namespace_base()) + "/management/conferences/" + CONFERENCE_TEXT + "/participantList",
              node);
    Xmpp::PubSubSender *sender = makeNode(manager, node);
    ASSERT_NE(nullptr, sender);

    ConferenceParticipantListEntry ann;
    // Markup characters in the name check that escaping on publish and unescaping on receipt
    // round-trip.
    std::strcpy(ann.name, "Ann <& Co>");
    std::strcpy(ann.uri, "sip:ann@example.net");
    std::strcpy(ann.jid, "ann@example.net/desk");
    ann.activeGuid = guidOf(ANN_TEXT);
    ann.state = PARTICIPANT_STATE_CONNECTED;
    ann.audioMuted = ann.encrypted = true;
    // Bob has no name, so it reads back as an empty string.
    ConferenceParticipantListEntry bob;
    std::strcpy(bob.uri, "sip:bob@example.net");
    bob.guest = true;
    bob.activeGuid = guidOf(BOB_TEXT);
    bob.state = PARTICIPANT_STATE_RINGING;
    bob.recording = true;
    // The item ID is the participant's GUID text, which is why retracting ANN_TEXT removes Ann's
    // item and the retraction reports her GUID.
    auto publish = [&](const ConferenceParticipantListEntry &entry) {
        std::string item = PayloadTest::written([&](TextWriter &w) { writeConferenceParticipantListEntry(w, entry, true); });
        return sender->publish(item.data(), static_cast<uint32_t>(item.size()), guidText(entry.activeGuid).c_str());
    };

    // Stored before the user subscribes: it comes with the items fetch.
    ASSERT_TRUE(publish(ann));
    // The round trip makes sure Ann is stored before the user subscribes, so she can only arrive
    // through the items fetch.
    settle(manager);
    ParticipantList list(conference, user.client.get(), service().c_str(), &user.events);
    ASSERT_TRUE(list.subscribed());
    // participantsComplete marks the end of the stored items, so one entry must be there by then.
    ASSERT_TRUE(user.events.waitFor([&] { return list.m_completes > 0; })) << s_server->log();
    std::vector<ConferenceParticipantListEntry> received = list.received();
    ASSERT_EQ(1u, received.size());
    EXPECT_STREQ("Ann <& Co>", received[0].name);
    EXPECT_STREQ("sip:ann@example.net", received[0].uri);
    EXPECT_STREQ("ann@example.net/desk", received[0].jid);
    EXPECT_TRUE(wq_guid_equal(&ann.activeGuid, &received[0].activeGuid));
    EXPECT_EQ(PARTICIPANT_STATE_CONNECTED, received[0].state);
    EXPECT_TRUE(received[0].audioMuted);
    EXPECT_TRUE(received[0].encrypted);
    EXPECT_FALSE(received[0].guest);
    EXPECT_FALSE(received[0].recording);
    EXPECT_EQ("subscribed", subscriptionOf(manager, node, user.fullJid()));

    // Published while subscribed: an event.
    ASSERT_TRUE(publish(bob));
    ASSERT_TRUE(user.events.waitFor([&] { return list.received().size() == 2; })) << s_server->log();
    received = list.received();
    EXPECT_TRUE(wq_guid_equal(&bob.activeGuid, &received[1].activeGuid));
    EXPECT_EQ(PARTICIPANT_STATE_RINGING, received[1].state);
    EXPECT_TRUE(received[1].guest);
    EXPECT_TRUE(received[1].recording);
    EXPECT_STREQ("", received[1].name);

    // Retracted: the participant's GUID comes back.
    ASSERT_TRUE(sender->retract(ANN_TEXT, true));
    ASSERT_TRUE(user.events.waitFor([&] { return !list.retracted().empty(); })) << s_server->log();
    ASSERT_EQ(1u, list.retracted().size());
    WqGuid gone = list.retracted()[0];
    EXPECT_TRUE(wq_guid_equal(&ann.activeGuid, &gone));

    // Paused: the server forgets the subscription.
    ASSERT_TRUE(list.updateSubscription(true));
    settle(user);
    EXPECT_EQ("none", subscriptionOf(manager, node, user.fullJid()));

    // Resumed: the stored entries come again, without the retracted one.
    int completes = list.m_completes;
    ASSERT_TRUE(list.updateSubscription(false));
    ASSERT_TRUE(user.events.waitFor([&] { return list.m_completes > completes; })) << s_server->log();
    received = list.received();
    // Three: Ann and Bob from before, then Bob again from the new fetch; Ann is not resent because
    // she was retracted.
    ASSERT_EQ(3u, received.size());
    EXPECT_TRUE(wq_guid_equal(&bob.activeGuid, &received[2].activeGuid));
    EXPECT_EQ("subscribed", subscriptionOf(manager, node, user.fullJid()));

    ASSERT_TRUE(list.updateSubscription(true));
    sender->close();
}

TEST_F(ReceiversPeerTest, WallGetsStoredAndNewMessages)
{
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    Session user(*s_server, kUser, kUserPassword);
    ASSERT_TRUE(user.goLive()) << s_server->log();

    const WqGuid conference = guidOf(CONFERENCE_TEXT);
    char node[CONFERENCE_NODE_NAME_SIZE];
    conferenceNodeName(node, sizeof(node), conference, "messageBoard");
    Xmpp::PubSubSender *sender = makeNode(manager, node);
    ASSERT_NE(nullptr, sender);
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    // Hand-built message with a timestamp attribute and an escaped ampersand, to check the parsed
    // time and the unescaped text.
    const std::string first = "<message xmlns='" + ns + "' from='" + SENDER_TEXT +
                              "' timestamp='1765843200123'>Hello &amp; welcome</message>";
    ASSERT_TRUE(sender->publish(first.data(), 0, "m1"));
    settle(manager);

    Wall wall(conference, user.client.get(), service().c_str(), &user.events);
    ASSERT_TRUE(wall.subscribed());
    // Counts complete messages only, since a message counts only once its completion has been
    // reported.
    auto completed = [&]() {
        size_t count = 0;
        for (const WallMessage &message : wall.messages())
            count += message.complete ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(user.events.waitFor([&] { return completed() == 1; })) << s_server->log();
    std::vector<WallMessage> messages = wall.messages();
    const WqGuid sender_guid = guidOf(SENDER_TEXT);
    EXPECT_TRUE(wq_guid_equal(&sender_guid, &messages[0].from));
    EXPECT_EQ("m1", messages[0].itemId);
    // The timestamp is read as a full 64-bit number.
    EXPECT_EQ(1765843200123ull, messages[0].timestamp);
    EXPECT_EQ("Hello & welcome", messages[0].text);

    // A new message arrives as an event; without a timestamp it reads 0.
    settle(user);
    const std::string second = "<message xmlns='" + ns + "' from='" + SENDER_TEXT + "'>bye</message>";
    ASSERT_TRUE(sender->publish(second.data(), 0, "m2"));
    ASSERT_TRUE(user.events.waitFor([&] { return completed() == 2; })) << s_server->log();
    messages = wall.messages();
    EXPECT_EQ("m2", messages[1].itemId);
    // No timestamp attribute: it reads as 0.
    EXPECT_EQ(0u, messages[1].timestamp);
    EXPECT_EQ("bye", messages[1].text);

    ASSERT_TRUE(wall.updateSubscription(true));
    settle(user);
    EXPECT_EQ("none", subscriptionOf(manager, node, user.fullJid()));
    sender->close();
}

TEST_F(ReceiversPeerTest, ServerStatusReportsUpAndDown)
{
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    Session user(*s_server, kUser, kUserPassword);
    ASSERT_TRUE(user.goLive()) << s_server->log();

    const std::string node = std::string(wq_namespace_base()) + "/management/server_status";
    Xmpp::PubSubSender *sender = makeNode(manager, node);
    ASSERT_NE(nullptr, sender);
    // Stored before the subscription: not asked for, never reported.
    const std::string up = PayloadTest::written([](TextWriter &w) { writeServerUp(w); });
    // Published before the subscription; the status receiver asks for no stored items and the node
    // never pushes its last item, so "old" must never show up.
    ASSERT_TRUE(sender->publish(up.data(), static_cast<uint32_t>(up.size()), "old"));
    settle(manager);

    Status status(user.client.get(), service().c_str(), node.c_str(), &user.events);
    ASSERT_TRUE(status.subscribed());
    settle(user);
    EXPECT_EQ("subscribed", subscriptionOf(manager, node, user.fullJid()));

    const std::string down = PayloadTest::written([](TextWriter &w) { writeServerDown(w, SERVER_DOWN_REASON_SHUTDOWN); });
    const std::string upgrade = PayloadTest::written([](TextWriter &w) { writeServerDown(w, SERVER_DOWN_REASON_UPGRADE); });
    // Shutdown is reported as reason 2 and upgrade as reason 1, in the order published.
    ASSERT_TRUE(sender->publish(down.data(), static_cast<uint32_t>(down.size()), "s1"));
    ASSERT_TRUE(sender->publish(upgrade.data(), static_cast<uint32_t>(upgrade.size()), "s2"));
    ASSERT_TRUE(sender->publish(up.data(), static_cast<uint32_t>(up.size()), "s3"));
    ASSERT_TRUE(user.events.waitFor([&] { return status.events().size() >= 3; })) << s_server->log();
    // Exact equality also proves the earlier "up" stored as "old" was not reported.
    EXPECT_EQ((std::vector<std::string>{"down 2", "down 1", "up"}), status.events());

    // After unsubscribe the receiver reports unsubscribed at once, and after settle the owner sees
    // no subscription.
    status.unsubscribe();
    EXPECT_FALSE(status.subscribed());
    settle(user);
    EXPECT_EQ("none", subscriptionOf(manager, node, user.fullJid()));
    sender->close();
}

} // namespace
