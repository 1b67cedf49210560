// The roomlet wall against a real prosody and the scripted management
// component: a second account plays the management server's publishing
// side and owns the roomlet's board node on the publish-subscribe
// component; the component answers getMessages with a session and sends
// the page later as a request of its own (or never), and records the
// posts and deletes. An event forged by a sender that is not the pubsub
// service never reaches the wall.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/walls/roomlet_message_handler.h"
#include "client_core/wq_control/walls/roomlet_wall.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_random/wq_guid.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using ManagementKit::Record;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

namespace
{

// kServer is the account that plays the management side's publisher and owns the board node; kUser
// is the account whose client carries the wall.
constexpr char kServer[] = "manager";
constexpr char kServerPassword[] = "Quiet-Harbour-17";
constexpr char kUser[] = "juliet";
constexpr char kUserPassword[] = "Nightingale-Lark-5";
// ROOMLET builds both the board node name and the wall's roomlet guid; SESSION1 and SESSION2 are
// the session ids the component hands back; the rest are item or message ids that the log lines
// are matched against.
const char ROOMLET[] = "7a7b7c7d-7e7f-4081-8283-848586878889";
const char SESSION1[] = "5a5b5c5d-5e5f-4061-8263-646566676869";
const char SESSION2[] = "6a6b6c6d-6e6f-4071-8273-747576777879";
const char STORED[] = "11111111-1111-4111-8111-111111111111";
const char OLDER[] = "22222222-2222-4222-8222-222222222222";
const char OLDEST[] = "33333333-3333-4333-8333-333333333333";
const char POSTED[] = "44444444-4444-4444-8444-444444444444";
const char FORGED[] = "55555555-5555-4555-8555-555555555555";
const char MARKER[] = "66666666-6666-4666-8666-666666666666";

// Every payload in the test, pages and board items alike, carries this roomlet namespace.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_ROOMLET);
}

// Formats a guid the way the constants are written, so an event line can be compared with a
// constant such as STORED followed by the body.
std::string text(const WqGuid &g)
{
    char s[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(s, &g);
    return s;
}

// Turns each wall callback into one log line ("<guid> <body>", "complete" or "freed") under a
// mutex, then wakes the user session's waiter; the callbacks run on the XMPP threads while the
// test thread reads the log through log, has and startsWith.
class Events : public RoomletWallEventHandler
{
public:
    explicit Events(WaitingEventHandler *events) : m_events(events) {}
    void messageReceived(const WqRoomletMessages::RoomletMessage &message, const std::string &body) override
    {
        add(text(message.guid) + " " + body);
    }
    void oldMessageRequestComplete() override { add("complete"); }
    void wallFreed() override { add("freed"); }
    // Returns a copy made under the lock, so has and startsWith scan it without holding the mutex.
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    bool has(const std::string &line)
    {
        for (const std::string &l : log())
            if (l == line)
                return true;
        return false;
    }
    // Matches on an id alone, so the test can wait for an item whose body is too long to spell out
    // (POSTED) or must never appear (FORGED).
    bool startsWith(const std::string &prefix)
    {
        for (const std::string &l : log())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

private:
    // The lock is dropped before notify, so a waiter that wakes and calls log() does not find the
    // mutex still held.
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

// serverOptions sets up the shared server with the publisher and user accounts and adds the
// scripted management component for the server's domain.
class RoomletWallPeerTest : public SessionKit::PeerSuite<RoomletWallPeerTest>
{
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options =
            SessionKit::publisherAndUserOptions(kServer, kServerPassword, kUser, kUserPassword);
        options.components = {ManagementKit::componentFor(options.domain)};
        return options;
    }
};

// A board item as the management side publishes it, in the roomlet namespace with no id attribute:
// the pubsub item id is what the wall reports as the message guid.
std::string boardItem(const char *body, bool first = false)
{
    return "<message xmlns='" + ns() + "' from='ann@example.net' type='normal' timestamp='1700000000'" +
           (first ? " firstMessage='true'" : "") + " index='1'>" + body + "</message>";
}

// A message inside a getMessages page: it carries its own id attribute and takes its namespace
// from the enclosing messages element.
std::string historyMessage(const char *id, const char *body, bool first = false)
{
    return "<message from='ann@example.net' type='normal' id='" + std::string(id) + "' timestamp='1600000000'" +
           (first ? " firstMessage='true'" : "") + " index='0'>" + body + "</message>";
}

// The component's immediate answer to getMessages, which holds only a session id; the page itself
// comes later as a separate request.
std::string fetching(const char *session)
{
    return "<fetching xmlns='" + ns() + "' sessionId='" + session + "'/>";
}

// Polls until predicate holds (it changes on the XMPP threads without
// telling anybody) or about ten seconds pass.
template <typename Predicate> bool pollFor(Predicate predicate)
{
    for (int i = 0; i < 1000; ++i) {
        if (predicate())
            return true;
        platform_thread_sleep_ms(10);
    }
    // One more check after the last sleep, so a change made during that sleep still counts.
    return predicate();
}

// Scans from the back, so the newest record of that element is returned; nullptr when there is
// none, which is what the waitFor predicates test for.
const Record *lastOf(const std::vector<Record> &records, const std::string &element)
{
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->element == element)
            return &*r;
    return nullptr;
}

TEST_F(RoomletWallPeerTest, HistoryInTwoStepsPostsDeletesAndForgedEvents)
{
    // The component has to be running before the first getMessages, because its jid is the wall's
    // target and it scripts every answer.
    ManagementKit::ManagementComponent component;
    ASSERT_TRUE(component.start(*s_server)) << component.error();
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    TrafficLog traffic; // outlives the session that logs into it
    Session user(*s_server, kUser, kUserPassword);
    // Logging the user's network reads, with a notify on each read, lets the test wait for a
    // stanza that produces no wall event at all (the forged one below).
    user.client->setNetworkLogger(&traffic);
    traffic.notifyOnRead(&user.events);
    ASSERT_TRUE(user.goLiveAvailable()) << s_server->log();
    // The page arrives as the component's own request to the user's client; this registration is
    // what reads that request and hands the page to the wall.
    RoomletMessageHandlerRegistration *handler = registerRoomletMessageHandler(user.client.get());
    ASSERT_NE(nullptr, handler);
    const std::string service = s_server->pubsubService();

    // The board with one stored message, made by the management side.
    const std::string node = std::string(wq_namespace_base()) + "/roomlet/" + ROOMLET + "/messageBoard";
    Xmpp::PubSubNodeConfig config;
    // Last-item sending is off, so the server does not push STORED on subscribe; the wall's report
    // of it has to come from the items it asks for itself.
    config.maxItems = 20;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *board =
        manager.client->createPubSubSenderForService(service.c_str(), node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, board);
    // The item id STORED becomes the guid the wall reports; "&amp;" is escaped XML and comes out
    // as "&".
    ASSERT_TRUE(board->publish(boardItem("Welcome &amp; hello").c_str(), 0, STORED));
    manager.ask(service, Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");

    // The first page comes in two steps: the session now, the page later.
    ASSERT_TRUE(component.answerResult(
        "getMessages", fetching(SESSION1),
        {{"<messages xmlns='" + ns() + "' sessionId='" + SESSION1 + "' sessionComplete='true'>" +
              historyMessage(OLDER, "older &lt;one&gt;") + historyMessage(OLDEST, "the first", true) + "</messages>",
          50}}));

    WqGuid roomlet{};
    ASSERT_TRUE(wq_guid_from_string(&roomlet, ROOMLET));
    Events events(&user.events);
    auto *wall = static_cast<RoomletWall *>(RoomletWallInterface::create(
        &events, roomlet, user.client.get(), component.jid().c_str(), service.c_str(), false, false));
    ASSERT_NE(nullptr, wall);
    // STORED is always the first event, which is why the page is compared from log.begin() + 1
    // below.
    ASSERT_TRUE(user.events.waitFor([&] { return events.has(std::string(STORED) + " Welcome & hello"); }))
        << s_server->log();

    // A null lastMessage asks for the newest page, so the recorded request has no lastMessage
    // attribute (checked below).
    ASSERT_TRUE(wall->getMessages(nullptr, 10));
    ASSERT_TRUE(user.events.waitFor([&] { return events.has("complete"); })) << s_server->log();
    std::vector<std::string> log = events.log();
    EXPECT_EQ((std::vector<std::string>{std::string(OLDER) + " older <one>", std::string(OLDEST) + " the first",
                                        "complete"}),
              std::vector<std::string>(log.begin() + 1, log.end()));
    std::vector<Record> records = component.records();
    const Record *asked = lastOf(records, "getMessages");
    ASSERT_NE(nullptr, asked);
    EXPECT_EQ("get", asked->type);
    EXPECT_EQ(ROOMLET, asked->attributes.at("roomlet"));
    EXPECT_EQ("10", asked->attributes.at("maxMessages"));
    EXPECT_EQ(0u, asked->attributes.count("lastMessage"));
    // Nothing is older than the first message.
    WqGuid oldest{};
    ASSERT_TRUE(wq_guid_from_string(&oldest, OLDEST));
    // OLDEST came with firstMessage, so nothing can be older than it: the wall refuses and sends
    // nothing.
    EXPECT_FALSE(wall->getMessages(&oldest, 10));

    // A session whose page never comes ends by its time-out.
    ASSERT_TRUE(component.answerResult("getMessages", fetching(SESSION2)));
    wall->setHistoryTimeoutMs(200);
    WqGuid older{};
    ASSERT_TRUE(wq_guid_from_string(&older, OLDER));
    ASSERT_TRUE(wall->getMessages(&older, 10));
    // pollFor is used because the fetching answer arrives on an XMPP thread and raises no wall
    // event.
    ASSERT_TRUE(pollFor([] { return RoomletWall::waitingSessions() == 1; }));
    platform_thread_sleep_ms(300);
    // Only one request may wait at a time, so this second call succeeds only because the first
    // session has already passed its 200 ms time-out.
    EXPECT_TRUE(wall->getMessages(&older, 10));
    // The new request gets a session of its own, which brings the count back to one; that session
    // is still waiting when close is called at the end.
    ASSERT_TRUE(pollFor([] { return RoomletWall::waitingSessions() == 1; }));

    // A long post with ampersands reaches the server whole; published back
    // on the board it comes back whole.
    std::string body;
    // The body is 5000 bytes full of characters that need escaping, cut mid-pattern, and longer
    // than the 2048-byte piece buffer used below.
    while (body.size() < 5000)
        body += "Q&A <tea> & \"scones\" ";
    body.resize(5000);
    ASSERT_TRUE(wall->postMessage(body.c_str()));
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) { return lastOf(r, "postRequest") != nullptr; }));
    records = component.records();
    const Record *post = lastOf(records, "postRequest");
    EXPECT_EQ("set", post->type);
    EXPECT_EQ(ROOMLET, post->attributes.at("roomlet"));
    // The component recorded the text unescaped, so the whole body survived escaping on the way
    // out.
    EXPECT_EQ(body, post->text);
    // Publishes the post back as one streamed item: beginItem, the opening tag, the body escaped
    // piece by piece, the closing tag, then endItem.
    ASSERT_TRUE(board->beginItem(POSTED));
    char piece[2048];
    std::string item = "<message xmlns='" + ns() + "' from='juliet@localhost' type='normal' index='2'>";
    ASSERT_TRUE(board->write(item.c_str(), 0));
    for (size_t at = 0; at < body.size();) {
        uint32_t consumed = 0;
        // Escapes as much input as fits in piece, returns the escaped length, and sets consumed to
        // the number of input bytes used; the loop advances by consumed, and the ASSERT_GT stops a
        // call that consumes nothing from looping forever.
        uint32_t length = wq_xml_escape_default(piece, sizeof(piece), &consumed, body.c_str() + at);
        ASSERT_GT(consumed, 0u);
        ASSERT_TRUE(board->write(piece, length));
        at += consumed;
    }
    ASSERT_TRUE(board->write("</message>", 0));
    ASSERT_TRUE(board->endItem());
    // Waits on the id alone, then checks that the body came back unescaped and whole.
    ASSERT_TRUE(user.events.waitFor([&] { return events.startsWith(POSTED); })) << s_server->log();
    EXPECT_TRUE(events.has(std::string(POSTED) + " " + body));

    ASSERT_TRUE(wall->deleteAllMessages());
    ASSERT_TRUE(component.waitFor(
        [](const std::vector<Record> &r) { return lastOf(r, "deleteMessageRequest") != nullptr; }));
    records = component.records();
    EXPECT_EQ("true", lastOf(records, "deleteMessageRequest")->attributes.at("deleteAll"));

    // A board event from the component, not the pubsub service: read by
    // the session, never an item of the wall.
    ASSERT_TRUE(component.sendMessage(user.fullJid(),
                                      "<event xmlns='http://jabber.org/protocol/pubsub#event'><items node='" + node +
                                          "'><item id='" + FORGED + "'>" + boardItem("forged") +
                                          "</item></items></event>"));
    // Traffic proves the user's client has read the forged stanza, even though the wall raises no
    // event for it.
    ASSERT_TRUE(user.events.waitFor([&] { return traffic.contains(FORGED); }, 20)) << s_server->log();
    // The marker is published by the real service after the forged stanza was read, so once the
    // marker is reported, a forged event would already have been reported too.
    ASSERT_TRUE(board->publish(boardItem("marker").c_str(), 0, MARKER));
    ASSERT_TRUE(user.events.waitFor([&] { return events.startsWith(MARKER); })) << s_server->log();
    EXPECT_FALSE(events.startsWith(FORGED));

    // Closed while waiting for a page: freed at once, no session left.
    wall->close();
    // The SESSION2 request was still waiting for its page, so close frees the wall inside the call
    // itself.
    EXPECT_TRUE(events.has("freed"));
    EXPECT_EQ(0u, RoomletWall::waitingSessions());
    unregisterRoomletMessageHandler(handler);
    // The log outlives the session, which stops logging when it goes.
    traffic.notifyOnRead(nullptr);
    // The board sender is closed only after the wall and the handler are gone.
    board->close();
}

} // namespace
