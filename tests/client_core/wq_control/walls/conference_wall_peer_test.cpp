// The conference wall against a real prosody: a second account plays the
// management server and owns the conference's messageBoard node on the
// publish-subscribe component; the user's wall posts a long message with
// ampersands and gets it back whole, with the messages published before.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/walls/conference_wall.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using SessionKit::Session;
using SessionKit::WaitingEventHandler;

namespace
{

// Two accounts on the test server: one acts as the management server that owns the node, and the
// other is the wall's user.
constexpr char kServer[] = "manager";
constexpr char kServerPassword[] = "Quiet-Harbour-17";
constexpr char kUser[] = "juliet";
constexpr char kUserPassword[] = "Nightingale-Lark-5";
// INSTANCE serves both as the text in the node's path and, parsed, as the wall's GUID. SENDER
// serves both as the from attribute of the stored message and as the GUID the user posts with.
const char INSTANCE[] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const char SENDER[] = "2a2b2c2d-2e2f-4031-8233-343536373839";

struct Message {
    WqGuid sender;
    std::string text;
    int64_t timestamp;
};

// Collects received messages under a mutex, because the wall's callback and the test's polling
// both touch the list. messages() returns a copy, and notify wakes the session's waitFor to
// re-check its condition.
class Events : public ConferenceWallEventHandler
{
public:
    explicit Events(WaitingEventHandler *events) : m_events(events) {}
    void messageReceived(const WqGuid &sender, const std::string &, int64_t timestamp,
                         const std::string &text) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({sender, text, timestamp});
        }
        m_events->notify();
    }
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
};

class ConferenceWallPeerTest : public SessionKit::PeerSuite<ConferenceWallPeerTest>
{
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options =
            SessionKit::publisherAndUserOptions(kServer, kServerPassword, kUser, kUserPassword);
        return options;
    }
};

TEST_F(ConferenceWallPeerTest, ALongMessageWithAmpersandsIsPostedAndReceivedWhole)
{
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    Session user(*s_server, kUser, kUserPassword);
    ASSERT_TRUE(user.goLive()) << s_server->log();
    const std::string service = s_server->pubsubService();

    WqGuid instance{}, sender{};
    ASSERT_TRUE(wq_guid_from_string(&instance, INSTANCE));
    ASSERT_TRUE(wq_guid_from_string(&sender, SENDER));
    // This node name is the same one the unit test expects the wall to register: base namespace,
    // conference instance, then messageBoard.
    const std::string node =
        std::string(wq_namespace_base()) + "/management/conferences/" + INSTANCE + "/messageBoard";
    // The management server makes the node and lets the user publish on it.
    Xmpp::PubSubNodeConfig config;
    // The node keeps up to 20 items, the same depth the wall registers with.
    config.maxItems = 20;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *owner =
        manager.client->createPubSubSenderForService(service.c_str(), node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, owner);
    // The user is whitelisted on the owner's node so that the wall can publish to it.
    ASSERT_TRUE(owner->addWhiteListMember(user.bare.c_str(), true, true));
    const std::string earlier = "<message xmlns='" +
                                std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) + "' from='" +
                                SENDER + "'>Welcome</message>";
    // This item is published with id m0 before the wall exists, so it can only reach the wall as
    // an item already stored on the node.
    ASSERT_TRUE(owner->publish(earlier.data(), 0, "m0"));
    manager.ask(service, Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");

    Events events(&user.events);
    std::unique_ptr<ConferenceWallInterface> wall(
        ConferenceWallInterface::create(&events, instance, user.client.get(), service.c_str(), false));
    ASSERT_NE(nullptr, wall);
    // The stored message comes with the subscription; no timestamp gives 0.
    ASSERT_TRUE(user.events.waitFor([&] { return !events.messages().empty(); })) << s_server->log();
    EXPECT_EQ("Welcome", events.messages()[0].text);
    EXPECT_EQ(0, events.messages()[0].timestamp);

    // Builds exactly 5000 bytes of repeated text full of ampersands, angle brackets and quotes.
    // All of these must be escaped on the wire and come back unchanged.
    std::string text;
    while (text.size() < 5000)
        text += "Q&A <tea> & \"scones\" ";
    text.resize(5000);
    // Timestamps are whole seconds, so the check allows the received value to be up to one second
    // after the post returns.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(wall->postMessage(&sender, text.c_str()));
    ASSERT_TRUE(user.events.waitFor([&] { return events.messages().size() >= 2; })) << s_server->log();
    Message got = events.messages()[1];
    EXPECT_EQ(text, got.text);
    EXPECT_TRUE(wq_guid_equal(&sender, &got.sender));
    EXPECT_GE(got.timestamp, before);
    EXPECT_LE(got.timestamp, static_cast<int64_t>(std::time(nullptr)) + 1);

    // The wall is released before the owner's node sender is closed.
    wall.reset();
    owner->close();
}

} // namespace
