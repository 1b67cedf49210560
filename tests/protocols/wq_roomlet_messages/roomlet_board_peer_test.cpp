// The roomlet board receiver against prosody's publish-subscribe component:
// after updateSubscription(false) the board's stored items arrive (fetched)
// and new ones arrive as events from the component, with their fields; an
// item of the same node name published by another service (the account's
// own PEP service), delivered to the session, is not taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/wq_roomlet_messages/message_board_messages.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqRoomletMessages;
using SessionKit::NotifyFeature;
using SessionKit::publishUntil;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

namespace {

// Account created by serverOptions(), which also makes it an administrator so it can create the
// board node.
constexpr char kUser[] = "carol";
constexpr char kPassword[] = "Carol-Board-5";

// The GUIDs differ only in the last digit. Each one is used as one item's id, which received()
// later looks up.
const char ROOMLET[] = "20000000-0000-4000-8000-00000000000a";
const char GUID_STORED[] = "20000000-0000-4000-8000-000000000001";
const char GUID_LIVE[] = "20000000-0000-4000-8000-000000000002";
const char GUID_OTHER_SERVICE[] = "20000000-0000-4000-8000-000000000003";
const char GUID_MARKER[] = "20000000-0000-4000-8000-000000000004";

const char PUBSUB_NS[] = "http://jabber.org/protocol/pubsub";

// Forwards every board callback into lists that the test polls. The mutex guards everything the
// callbacks and received() both touch.
class RecordingBoard : public RoomletWallReceiver {
public:
    RecordingBoard(const WqGuid &roomlet, Xmpp::CommonInterface *client, const char *server,
                   WaitingEventHandler *events)
        : RoomletWallReceiver(roomlet, client, server, false), m_events(events)
    {
    }
    // Unsubscribes while the members it feeds are still alive.
    ~RecordingBoard() override { updateSubscription(true); }
    void messageStart(const RoomletMessage &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = message;
        m_text.clear();
    }
    void messageText(const char *text, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(text, length);
    }
    // Completed messages are stored under the lock. The notify comes after the lock is released,
    // so a waiter's predicate can take it straight away.
    void itemComplete() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(m_current);
            m_texts.push_back(m_text);
        }
        m_events->notify();
    }
    // The text of the completed message with that GUID, if any.
    bool received(const char *guid, RoomletMessage *message = nullptr, std::string *text = nullptr)
    {
        WqGuid wanted{};
        wq_guid_from_string(&wanted, guid);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_messages.size(); ++i) {
            if (wq_guid_equal(&m_messages[i].guid, &wanted)) {
                if (message != nullptr)
                    *message = m_messages[i];
                if (text != nullptr)
                    *text = m_texts[i];
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mutex;
    RoomletMessage m_current{};
    std::string m_text;
    std::vector<RoomletMessage> m_messages;
    std::vector<std::string> m_texts;
    WaitingEventHandler *m_events;
};

// The message itself carries no GUID; the item id holds it, so received() finds it only if the
// receiver copies the item id into the message. The text is escaped by the writer.
std::string boardItem(const char *guid, const char *from, uint64_t index, const char *text)
{
    RoomletMessage message{};
    snprintf(message.from, sizeof(message.from), "%s", from);
    snprintf(message.displayName, sizeof(message.displayName), "%s", "Carol & Co");
    message.timestamp = 1700000000;
    message.index = index;
    message.senderType = ROOMLET_SENDER_TYPE_MEMBER;
    std::string body = PayloadTest::written([&](TextWriter &w) {
        writeRoomletWallMessageStart(w, message);
        w.writeXmlEscapedString(text);
        writeRoomletMessageEnd(w);
    });
    return std::string("<item id='") + guid + "'>" + body + "</item>";
}

// Sends a pubsub publish set to service. Passing nullptr targets the account's own PEP service, as
// the last test step does.
bool publishTo(Session &session, const char *service, const std::string &node, const std::string &item)
{
    return session.set(std::string("<pubsub xmlns='") + PUBSUB_NS + "'><publish node='" + node + "'>" + item +
                           "</publish></pubsub>",
                       service);
}

class RoomletBoardPeerTest : public SessionKit::PeerSuite<RoomletBoardPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        // Only administrators create nodes on the component.
        options.admins.push_back(std::string(kUser) + "@" + options.domain);
        return options;
    }
};

TEST_F(RoomletBoardPeerTest, ItemsOfTheBoardsServerArriveOthersDoNot)
{
    WqGuid roomlet{};
    ASSERT_TRUE(wq_guid_from_string(&roomlet, ROOMLET));
    const std::string service = s_server->pubsubService();

    // Declared before the session so the log is destroyed after it.
    TrafficLog traffic; // outlives the session that logs into it
    Session session(*s_server, kUser, kPassword);
    session.client->setNetworkLogger(&traffic);
    ASSERT_TRUE(session.goLiveAvailable()) << s_server->log();

    RecordingBoard board(roomlet, session.client.get(), service.c_str(), &session.events);
    char nodeText[ROOMLET_NODE_NAME_MAX_CHARS + 1];
    // A length below the buffer size shows the node name was not cut.
    ASSERT_LT(board.nodeName(nodeText, sizeof(nodeText)), sizeof(nodeText));
    const std::string node = nodeText;

    // The board exists on the component with one stored message.
    ASSERT_TRUE(session.set(std::string("<pubsub xmlns='") + PUBSUB_NS + "'><create node='" + node + "'/></pubsub>",
                            service.c_str()))
        << session.lastError;
    ASSERT_TRUE(publishTo(session, service.c_str(), node, boardItem(GUID_STORED, "dave@x", 1, "stored <one>")))
        << session.lastError;

    ASSERT_TRUE(board.updateSubscription(false));
    // A second subscribe while already subscribed still succeeds.
    EXPECT_TRUE(board.updateSubscription(false)); // no second registration
    ASSERT_TRUE(session.events.waitFor([&] { return board.received(GUID_STORED); })) << s_server->log();
    RoomletMessage stored{};
    std::string storedText;
    ASSERT_TRUE(board.received(GUID_STORED, &stored, &storedText));
    EXPECT_STREQ(stored.from, "dave@x");
    EXPECT_STREQ(stored.displayName, "Carol & Co");
    EXPECT_EQ(stored.index, 1u);
    EXPECT_EQ(stored.timestamp, 1700000000);
    EXPECT_EQ(stored.senderType, static_cast<uint32_t>(ROOMLET_SENDER_TYPE_MEMBER));
    EXPECT_EQ(storedText, "stored <one>");

    // Published while subscribed: an event from the component.
    ASSERT_TRUE(publishUntil(
        session.events,
        [&] { return publishTo(session, service.c_str(), node, boardItem(GUID_LIVE, "erin@x", 2, "live")); },
        [&] { return board.received(GUID_LIVE); }))
        << s_server->log();

    // The same node name on the account's own PEP service: its event reaches
    // the session but is no item of the board.
    NotifyFeature notify(node);
    Xmpp::FeatureProviderRegistration *feature = session.client->addFeatureProvider(&notify, true);
    ASSERT_NE(nullptr, feature);
    // Waits only until the forged item shows up in the traffic, which proves it reached the
    // session.
    EXPECT_TRUE(publishUntil(
        session.events,
        [&] { return publishTo(session, nullptr, node, boardItem(GUID_OTHER_SERVICE, "mallory@x", 3, "forged")); },
        [&] { return traffic.contains(GUID_OTHER_SERVICE); }))
        << s_server->log();
    // Everything the session read before the marker has been handled.
    ASSERT_TRUE(publishTo(session, service.c_str(), node, boardItem(GUID_MARKER, "erin@x", 4, "marker")));
    ASSERT_TRUE(session.events.waitFor([&] { return board.received(GUID_MARKER); }));
    EXPECT_FALSE(board.received(GUID_OTHER_SERVICE));

    // Unsubscribing is checked, and then the feature provider and logger are detached before the
    // session goes away.
    EXPECT_TRUE(board.updateSubscription(true));
    EXPECT_FALSE(board.isSubscribed());
    session.client->removeFeatureProvider(feature, false);
    session.client->setNetworkLogger(nullptr);
}

} // namespace
