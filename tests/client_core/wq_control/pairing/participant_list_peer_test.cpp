// The pairing participant list against a real prosody: a second account
// plays the management server and publishes the members node of a pairing
// session on the publish-subscribe component; the list subscribes there,
// turns each publication into events, and ends and renews its
// subscription on the server when suspended and resumed.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/pairing/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using SessionKit::Session;
using SessionKit::WaitingEventHandler;

namespace
{

// Accounts created on the test server: the first plays the management server and owns the node,
// the second runs the list.
constexpr char kServer[] = "manager";
constexpr char kServerPassword[] = "Quiet-Harbour-17";
constexpr char kUser[] = "juliet";
constexpr char kUserPassword[] = "Nightingale-Lark-5";
// Base pubsub namespace; subscriptionOf appends "#owner" to it to reach the owner's subscription
// listing.
const char PUBSUB_NS[] = "http://jabber.org/protocol/pubsub";
// Parsed into the WqGuid given to the list and also spliced into the node name the manager
// publishes to, so the test passes only if the list derives that same node by itself.
const char PAIRING[] = "5a5b5c5d-5e5f-4061-8263-646566676869";

// Turns each callback into one text line; the log sits behind a mutex because callbacks append to
// it while the test thread polls count() inside waitFor.
class Events : public PairingParticipantListEventHandler
{
public:
    explicit Events(WaitingEventHandler *events) : m_events(events) {}
    void participantAdded(PairingParticipantListEntryInterface *e) override
    {
        add("added " + e->getJid() + " " + e->getName());
    }
    void participantRemoved(PairingParticipantListEntryInterface *e) override
    {
        add("removed " + e->getJid());
    }
    void participantModified(PairingParticipantListEntryInterface *e) override
    {
        add("modified " + e->getJid() + " " + e->getName());
    }
    // Returns a copy taken under the lock, so callers compare it without holding the mutex.
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    size_t count() { return log().size(); }

private:
    // The inner scope drops the lock before notify, so a waiter woken by it can call log() without
    // meeting a mutex still held here.
    void add(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(line);
        }
        m_events->notify();
    }
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

class PairingParticipantsPeerTest : public SessionKit::PeerSuite<PairingParticipantsPeerTest>
{
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options =
            SessionKit::publisherAndUserOptions(kServer, kServerPassword, kUser, kUserPassword);
        return options;
    }

protected:
    // Address of the server's publish-subscribe component; both the sender and the list are
    // pointed at it.
    static std::string service() { return s_server->pubsubService(); }

    // As the node's owner sees it: "subscribed", "none", or what went wrong.
    static std::string subscriptionOf(Session &owner, const std::string &node, const std::string &jid)
    {
        // Sent from the owner's session, since the query is in the owner namespace.
        std::string answer = owner.ask(service(), Xmpp::IQ_TYPE_GET,
                                       std::string("<pubsub xmlns='") + PUBSUB_NS +
                                           "#owner'><subscriptions node='" + node + "'/></pubsub>");
        // A reply without an opening subscriptions element, such as an error, is returned as it
        // stands, so a failing comparison prints it.
        if (answer.find("<subscriptions>") == std::string::npos)
            return answer;
        // Matches the exact JID text given, the user's full JID in the test, inside a jid
        // attribute.
        return answer.find("jid='" + jid + "'") != std::string::npos ? "subscribed" : "none";
    }
    // A round trip to the service: everything it sent before has arrived.
    static void settle(Session &session)
    {
        session.ask(service(), Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");
    }
};

// Wraps entries in the memberList element of the galloon namespace, the shape the list reads from
// each item.
std::string members(const std::string &entries)
{
    return "<memberList xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_GALLOON)) + "'>" + entries +
           "</memberList>";
}

TEST_F(PairingParticipantsPeerTest, PublicationsBecomeEventsAndSuspendEndsTheSubscription)
{
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    Session user(*s_server, kUser, kUserPassword);
    ASSERT_TRUE(user.goLive()) << s_server->log();

    WqGuid pairing{};
    ASSERT_TRUE(wq_guid_from_string(&pairing, PAIRING));
    // Namespace, pairing GUID text and "/members": the node name the list is expected to subscribe
    // to on its own.
    const std::string node = std::string(wq_namespace(WQ_NAMESPACE_GALLOON)) + "/" + PAIRING + "/members";
    Xmpp::PubSubNodeConfig config;
    // One stored item and no last item sent on subscribe: a new subscriber learns only of what is
    // published after it subscribes.
    config.maxItems = 1;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *sender =
        manager.client->createPubSubSenderForService(service().c_str(), node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, sender);
    // Every publication reuses item id "current", so each replaces the one before and carries the
    // whole member list.
    auto publish = [&](const std::string &entries) {
        std::string item = members(entries);
        return sender->publish(item.data(), static_cast<uint32_t>(item.size()), "current");
    };
    // Published before the list exists: never fetched (no stored items).
    ASSERT_TRUE(publish("<memberListEntry jid='early@example.net'/>"));
    // Makes sure the early item is stored before the list exists.
    settle(manager);

    Events events(&user.events);
    std::unique_ptr<PairingParticipantListInterface> list(PairingParticipantListInterface::create(
        &events, pairing, user.client.get(), service().c_str(), false));
    ASSERT_NE(nullptr, list);
    // Polled on each session event until the server itself lists the user's subscription.
    ASSERT_TRUE(user.events.waitFor([&] {
        return subscriptionOf(manager, node, user.fullJid()) == "subscribed";
    })) << s_server->log();

    // The escaped ampersand arrives decoded in the participant's name.
    ASSERT_TRUE(publish("<memberListEntry name='Ann &amp; Co' jid='ann@example.net'/>"
                        "<memberListEntry jid='room1@example.net'/>"));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 2; })) << s_server->log();
    EXPECT_EQ((std::vector<std::string>{"added ann@example.net Ann & Co", "added room1@example.net "}),
              events.log());

    // A letter-case variant is another participant; the old spelling goes.
    ASSERT_TRUE(
        publish("<memberListEntry jid='Ann@example.net'/><memberListEntry jid='room1@example.net'/>"));
    // Two earlier events plus three: the new spelling added, the unchanged entry modified, and the
    // old spelling removed after the entries are read.
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 5; })) << s_server->log();
    std::vector<std::string> log = events.log();
    EXPECT_EQ((std::vector<std::string>{"added Ann@example.net ", "modified room1@example.net ",
                                        "removed ann@example.net"}),
              std::vector<std::string>(log.begin() + 2, log.end()));

    // Suspended: the server forgets the subscription and sends nothing more.
    list->suspend(true);
    // The round trip makes the unsubscribe reach the server before the owner asks.
    settle(user);
    EXPECT_EQ("none", subscriptionOf(manager, node, user.fullJid()));
    // An empty list would remove both participants if the subscription were still live.
    ASSERT_TRUE(publish(""));
    settle(manager);
    // Both sessions settle, so any notification would have arrived before counting.
    settle(user);
    EXPECT_EQ(5u, events.count());

    // Resumed: the same node is subscribed again and publications flow.
    list->suspend(false);
    ASSERT_TRUE(user.events.waitFor([&] {
        return subscriptionOf(manager, node, user.fullJid()) == "subscribed";
    })) << s_server->log();
    // Events six and seven: the empty list removes both remaining participants.
    ASSERT_TRUE(publish(""));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 7; })) << s_server->log();
    log = events.log();
    EXPECT_EQ((std::vector<std::string>{"removed room1@example.net", "removed Ann@example.net"}),
              std::vector<std::string>(log.begin() + 5, log.end()));

    // Suspending first ends the server subscription before the list is destroyed; the sender is
    // closed last.
    list->suspend(true);
    settle(user);
    list.reset();
    sender->close();
}

} // namespace
