/*
 * Unit tests of RoomletWall driven through ControlFake::Connection, which records pubsub
 * registrations and sent IQs together with their response handlers. A test answers an IQ by
 * calling ControlFake::result or error on the stored handler. It delivers the server's page
 * requests through a RoomletMessageHandler whose sender is taken from m_from, and feeds board
 * items straight into the wall's receiver. Events turns the callbacks into text lines, and each
 * test compares them after draining them with take. TearDown closes any wall still open and checks
 * that the static count of waiting sessions is back to zero, so every test must leave no session
 * waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/walls/roomlet_message_handler.h"
#include "client_core/wq_control/walls/roomlet_wall.h"
#include "common/wq_random/wq_guid.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;
using WqRoomletMessages::RoomletMessage;

namespace
{

const char ROOMLET[] = "7a7b7c7d-7e7f-4081-8283-848586878889";
const char SESSION[] = "5a5b5c5d-5e5f-4061-8263-646566676869";
const char FIRST[] = "11111111-1111-4111-8111-111111111111";
const char OLDER[] = "22222222-2222-4222-8222-222222222222";
// SERVER is the pubsub service that board items must come from; TARGET is the management jid that
// requests go to and that pages must come from.
const char SERVER[] = "pubsub.example.net";
const char TARGET[] = "management.example.net";

// A string that does not parse fails the test and leaves out zeroed.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

std::string text(const WqGuid &g)
{
    char s[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(s, &g);
    return s;
}

std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_ROOMLET);
}

// Events as "message <first id char> <text>", "complete", "freed".
struct Events : RoomletWallEventHandler {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
    }
    RoomletWallInterface *closeOnMessage = nullptr;
    // freed is atomic because in the race test it may be incremented on the delivering thread and
    // is read on the test thread after the join.
    std::atomic<int> freed{0};
    void messageReceived(const RoomletMessage &message, const std::string &t) override
    {
        // Only the first character of the guid is logged: FIRST starts with '1' and OLDER with
        // '2', so "message 1" and "message 2" tell them apart.
        add("message " + text(message.guid).substr(0, 1) + " " + t);
        if (closeOnMessage != nullptr) {
            // The pointer is cleared before close, so any later message in the same page cannot
            // close the wall a second time.
            RoomletWallInterface *wall = closeOnMessage;
            closeOnMessage = nullptr;
            wall->close();
        }
    }
    void oldMessageRequestComplete() override { add("complete"); }
    void wallFreed() override
    {
        ++freed;
        add("freed");
    }
    // Swapping under the lock empties the log, so each check sees only the events since the last
    // take.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

using Lines = std::vector<std::string>;

std::string historyMessage(const char *id, const std::string &body, bool first = false)
{
    return "<message from='ann@example.net' type='normal' id='" + std::string(id) + "' timestamp='1700000000'" +
           (first ? " firstMessage='true'" : "") + " index='1'>" + body + "</message>";
}

// attributes is appended as it stands, so it must start with a space, as " failure='true'" does.
std::string messages(const char *session, const std::string &children, const std::string &attributes = "")
{
    return "<messages xmlns='" + ns() + "' sessionId='" + session + "'" + attributes + ">" + children +
           "</messages>";
}

class RoomletWallTest : public testing::Test
{
public:
    // m_from is set before create, so answers from the fake appear to come from the target. With
    // both flags false the wall registers its board subscription at once. Tests call SetUp again
    // after closeWall to get a fresh wall.
    void SetUp() override
    {
        m_xmpp.m_from = TARGET;
        m_wall = static_cast<RoomletWall *>(
            RoomletWallInterface::create(&m_events, guid(ROOMLET), &m_xmpp, TARGET, SERVER, false, false));
        ASSERT_NE(nullptr, m_wall);
    }
    // waitingSessions is a count shared by all walls, so a session left over by any wall made in
    // the test fails here.
    void TearDown() override
    {
        if (m_wall != nullptr)
            m_wall->close();
        EXPECT_EQ(0u, RoomletWall::waitingSessions());
    }
    // m_wall is nulled so that TearDown does not close the same wall a second time.
    void closeWall()
    {
        m_wall->close();
        m_wall = nullptr;
    }
    // The last IQ sent, checked well-formed.
    const XmppFake::SentIq &sent()
    {
        const XmppFake::SentIq &iq = m_xmpp.m_sent.back();
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(iq.payload, &why)) << iq.payload << "\n" << why;
        return iq;
    }
    // Answers the last getMessages with fetching.
    void fetching(const char *session = SESSION)
    {
        ControlFake::result(m_xmpp.m_sent.back().handler,
                            "<fetching xmlns='" + ns() + "' sessionId='" + session + "'/>");
    }
    // The server's messages request, answered by the handler.
    uint32_t deliver(const std::string &payload, const char *from = TARGET)
    {
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(payload, &why)) << payload << "\n" << why;
        m_xmpp.m_from = from;
        m_handler.requestStarted();
        ControlFake::feed(&m_handler, payload);
        return m_xmpp.lastAnswer();
    }
    void publish(const char *id, const std::string &body, bool first = false, const char *publisher = SERVER)
    {
        const std::string payload = "<message xmlns='" + ns() + "' from='bob@example.net' type='normal'" +
                                    " timestamp='1700000001'" + (first ? " firstMessage='true'" : "") +
                                    " index='2'>" + body + "</message>";
        // Plays a pubsub item: itemStart gives the publisher and the item id, which becomes the
        // message guid, and the payload is then fed to the same receiver.
        m_wall->receiver()->itemStart(nullptr, publisher, static_cast<uint32_t>(std::strlen(publisher)), id,
                                      static_cast<uint32_t>(std::strlen(id)));
        ControlFake::feed(m_wall->receiver(), payload);
    }

    ControlFake::Connection m_xmpp;
    Events m_events;
    // Declared after m_xmpp, so the handler is built with a connection that already exists.
    RoomletMessageHandler m_handler{&m_xmpp};
    RoomletWall *m_wall = nullptr;
};

TEST_F(RoomletWallTest, SubscriptionWithAndWithoutHistoryAndDeferred)
{
    // Created with both flags false, the wall registers at once for its board node on SERVER and
    // asks for 20 past items.
    ASSERT_EQ(1u, m_xmpp.m_registrations.size());
    EXPECT_EQ(std::string(wq_namespace_base()) + "/roomlet/" + ROOMLET + "/messageBoard",
              m_xmpp.m_registrations[0].node);
    EXPECT_EQ(SERVER, m_xmpp.m_registrations[0].service);
    EXPECT_EQ(20u, m_xmpp.m_registrations[0].items);

    // Created with both flags true, the wall registers nothing until it is resumed; a second
    // suspend(false) changes nothing, and the registration it makes asks for no past items.
    RoomletWallInterface *quiet =
        RoomletWallInterface::create(&m_events, guid(ROOMLET), &m_xmpp, TARGET, SERVER, true, true);
    EXPECT_EQ(1u, m_xmpp.m_registrations.size());
    quiet->suspend(false);
    quiet->suspend(false);
    ASSERT_EQ(2u, m_xmpp.m_registrations.size());
    EXPECT_EQ(0u, m_xmpp.m_registrations[1].items);
    // Suspending releases the registration and also unsubscribes.
    quiet->suspend(true);
    EXPECT_TRUE(m_xmpp.m_registrations[1].released && m_xmpp.m_registrations[1].unsubscribe);
    quiet->release();
    EXPECT_EQ((Lines{"freed"}), m_events.take());

    // release keeps the server's subscription, close ends it.
    quiet = RoomletWallInterface::create(&m_events, guid(ROOMLET), &m_xmpp, TARGET, SERVER, false, false);
    quiet->release();
    EXPECT_TRUE(m_xmpp.m_registrations[2].released);
    EXPECT_FALSE(m_xmpp.m_registrations[2].unsubscribe);
    closeWall();
    EXPECT_TRUE(m_xmpp.m_registrations[0].released && m_xmpp.m_registrations[0].unsubscribe);
    // open() of 0 shows that no registration is left on the fake.
    EXPECT_EQ(0u, m_xmpp.open());
    m_events.take();

    // A null event handler or an empty service makes create fail with nullptr.
    EXPECT_EQ(nullptr, RoomletWallInterface::create(nullptr, guid(ROOMLET), &m_xmpp, TARGET, SERVER, false, false));
    EXPECT_EQ(nullptr, RoomletWallInterface::create(&m_events, guid(ROOMLET), &m_xmpp, TARGET, "", false, false));
}

TEST_F(RoomletWallTest, PublishedMessagesAndTheFirstMessage)
{
    // The escaped text is reported unescaped, and the firstMessage flag makes FIRST the wall's
    // first message.
    publish(FIRST, "Hello &amp; &lt;welcome&gt;", true);
    // Sent by a publisher other than SERVER, this item is dropped; only two lines come out of the
    // three publishes.
    publish(OLDER, "from elsewhere", false, "mallory@example.net");
    const std::string big(ROOMLET_WALL_MESSAGE_MAX_BYTES + 100, 'x');
    // An oversized body is reported cut to ROOMLET_WALL_MESSAGE_MAX_BYTES, not refused.
    publish(OLDER, big);
    Lines log = m_events.take();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("message 1 Hello & <welcome>", log[0]);
    EXPECT_EQ("message 2 " + big.substr(0, ROOMLET_WALL_MESSAGE_MAX_BYTES), log[1]);
    WqGuid first = guid(FIRST), older = guid(OLDER);
    EXPECT_TRUE(m_wall->isFirstMessage(&first));
    EXPECT_FALSE(m_wall->isFirstMessage(&older));
    EXPECT_FALSE(m_wall->isFirstMessage(nullptr));
}

TEST_F(RoomletWallTest, GetMessagesRefusalsAndPayload)
{
    WqGuid nil{}, first = guid(FIRST), older = guid(OLDER);
    // No first message known: a nil lastMessage asks for nothing older.
    EXPECT_FALSE(m_wall->getMessages(&nil, 10));
    EXPECT_TRUE(m_xmpp.m_sent.empty());
    publish(FIRST, "first", true);
    // Once FIRST is known to be the first message, asking for messages older than it is refused
    // and nothing is sent.
    EXPECT_FALSE(m_wall->getMessages(&first, 10));
    EXPECT_TRUE(m_xmpp.m_sent.empty());
    // With m_accept false the fake refuses to send, and getMessages reports the failure.
    m_xmpp.m_accept = false;
    EXPECT_FALSE(m_wall->getMessages(&older, 10));
    m_xmpp.m_accept = true;

    ASSERT_TRUE(m_wall->getMessages(&older, 25));
    const XmppFake::SentIq &iq = sent();
    EXPECT_EQ(TARGET, iq.to);
    EXPECT_EQ(uint32_t(Xmpp::IQ_TYPE_GET), iq.type);
    // The IQ id is 16 characters long; the payload is compared exactly, including the order of
    // attributes and the double quotes.
    EXPECT_EQ(16u, iq.id.size());
    EXPECT_EQ("<getMessages xmlns=\"" + ns() + "\" roomlet=\"" + ROOMLET + "\" lastMessage=\"" + OLDER +
                  "\" maxMessages=\"25\" />",
              iq.payload);
    // One request at a time, until its page has come.
    EXPECT_FALSE(m_wall->getMessages(nullptr, 10));
    fetching();
    EXPECT_FALSE(m_wall->getMessages(nullptr, 10));
    EXPECT_EQ(1u, m_xmpp.m_sent.size());
    // An empty page for the waiting session is accepted and ends the request, which lets the next
    // getMessages through.
    EXPECT_EQ(0u, deliver(messages(SESSION, "")));
    ASSERT_TRUE(m_wall->getMessages(nullptr, 10));
    EXPECT_EQ(std::string::npos, sent().payload.find("lastMessage"));
    // This leaves a session waiting, so TearDown's close has to clear it for the count check to
    // pass.
    fetching();
}

TEST_F(RoomletWallTest, HistoryInTwoSteps)
{
    ASSERT_TRUE(m_wall->getMessages(nullptr, 2));
    fetching();
    EXPECT_EQ(1u, RoomletWall::waitingSessions());
    EXPECT_TRUE(m_events.take().empty());

    // From another sender: refused, nothing delivered, the session waits on.
    EXPECT_EQ(uint32_t(Xmpp::STANZA_ERROR_FORBIDDEN),
              deliver(messages(SESSION, historyMessage(OLDER, "forged")), "mallory@example.net/x"));
    EXPECT_TRUE(m_events.take().empty());
    EXPECT_EQ(1u, RoomletWall::waitingSessions());

    // The target's resource may send it.
    EXPECT_EQ(0u, deliver(messages(SESSION, historyMessage(OLDER, "older &amp; wiser") +
                                                historyMessage(FIRST, "the very first", true)),
                          "Management.example.net/res"));
    // Messages are reported in page order, then "complete"; the page's firstMessage flag also
    // marks FIRST as the first message.
    EXPECT_EQ((Lines{"message 2 older & wiser", "message 1 the very first", "complete"}), m_events.take());
    WqGuid first = guid(FIRST);
    EXPECT_TRUE(m_wall->isFirstMessage(&first));
    EXPECT_EQ(0u, RoomletWall::waitingSessions());

    // A repeat of a delivered session, and an unknown one: empty results,
    // nothing changes.
    EXPECT_EQ(0u, deliver(messages(SESSION, historyMessage(OLDER, "again"))));
    EXPECT_EQ(0u, deliver(messages(OLDER, historyMessage(OLDER, "unknown"))));
    EXPECT_TRUE(m_events.take().empty());
    // Any other request of the namespace is not implemented.
    EXPECT_EQ(uint32_t(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED),
              deliver("<postRequest xmlns='" + ns() + "' roomlet='" + ROOMLET + "'>hi</postRequest>"));
}

TEST_F(RoomletWallTest, RequestsThatEndWithoutAPage)
{
    // Each row ends a getMessages without a page; the loop checks that nothing is reported, that a
    // new request is accepted, and that a late page is ignored.
    struct Row {
        const char *what;
        std::function<void(RoomletWallTest &)> end;
    };
    const Row rows[] = {
        {"an error answer",
         [](RoomletWallTest &t) { ControlFake::error(t.m_xmpp.m_sent.back().handler, 9); }},
        {"a result without fetching is unreadable",
         [](RoomletWallTest &t) { ControlFake::result(t.m_xmpp.m_sent.back().handler, ""); }},
        {"a fetching without its session",
         [](RoomletWallTest &t) {
             ControlFake::result(t.m_xmpp.m_sent.back().handler, "<fetching xmlns='" + ns() + "'/>");
         }},
        {"a fetching of another namespace",
         [](RoomletWallTest &t) {
             ControlFake::result(t.m_xmpp.m_sent.back().handler,
                                 "<fetching xmlns='urn:other' sessionId='" + std::string(SESSION) + "'/>");
         }},
        {"a failed page",
         [](RoomletWallTest &t) {
             t.fetching();
             // A page marked with failure is accepted with 0 but not reported, even though it
             // holds a message.
             EXPECT_EQ(0u, t.deliver(messages(SESSION, historyMessage(OLDER, "x"), " failure='true'")));
         }},
        {"a page that never comes, past its time",
         [](RoomletWallTest &t) {
             // With a time-out of 0, the session is already past its time when the loop's next
             // getMessages is made.
             t.m_wall->setHistoryTimeoutMs(0);
             t.fetching();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Reset on every row, because the last row leaves the time-out at 0.
        m_wall->setHistoryTimeoutMs(ROOMLET_HISTORY_TIMEOUT_MS);
        ASSERT_TRUE(m_wall->getMessages(nullptr, 5));
        row.end(*this);
        // Nothing reported; the history may be asked for again.
        EXPECT_TRUE(m_events.take().empty());
        ASSERT_TRUE(m_wall->getMessages(nullptr, 5));
        EXPECT_EQ(0u, RoomletWall::waitingSessions());
        // A page arriving late finds nobody.
        ControlFake::error(m_xmpp.m_sent.back().handler, 9);
        EXPECT_EQ(0u, deliver(messages(SESSION, historyMessage(OLDER, "late"))));
        EXPECT_TRUE(m_events.take().empty());
    }
}

TEST_F(RoomletWallTest, CloseWhileARequestIsGoing)
{
    // The answer still to come: the wall lives until it has.
    ASSERT_TRUE(m_wall->getMessages(nullptr, 5));
    Xmpp::IqResponseHandler *answer = m_xmpp.m_sent.back().handler;
    closeWall();
    EXPECT_TRUE(m_events.take().empty());
    // The fetching answer reaches a closed wall: it opens no session and frees the wall instead.
    ControlFake::result(answer, "<fetching xmlns='" + ns() + "' sessionId='" + SESSION + "'/>");
    EXPECT_EQ((Lines{"freed"}), m_events.take());
    EXPECT_EQ(0u, RoomletWall::waitingSessions());

    // Waiting for the page: freed at once, and the page finds nobody.
    SetUp();
    ASSERT_TRUE(m_wall->getMessages(nullptr, 5));
    fetching();
    closeWall();
    EXPECT_EQ((Lines{"freed"}), m_events.take());
    EXPECT_EQ(0u, RoomletWall::waitingSessions());
    EXPECT_EQ(0u, deliver(messages(SESSION, historyMessage(OLDER, "late"))));
    EXPECT_TRUE(m_events.take().empty());

    // Closed by the handler during the page: the rest is not reported, no
    // completion, and the wall goes once the request has been read.
    SetUp();
    ASSERT_TRUE(m_wall->getMessages(nullptr, 5));
    fetching();
    // m_wall is nulled because the Events handler will close the wall itself, and TearDown must
    // not close it again.
    m_events.closeOnMessage = m_wall;
    m_wall = nullptr;
    EXPECT_EQ(0u, deliver(messages(SESSION, historyMessage(OLDER, "one") + historyMessage(FIRST, "two"))));
    // The second message of the page is not reported and no "complete" follows; the wall is freed
    // once the request has been read.
    EXPECT_EQ((Lines{"message 2 one", "freed"}), m_events.take());
}

TEST_F(RoomletWallTest, PostsAndDeletes)
{
    struct Row {
        const char *what;
        std::string text;
        bool sent;
    };
    std::string longText;
    while (longText.size() < 5000)
        longText += "Q&A <tea> & \"scones\" 'n' jam; ";
    // Rows cover escaping, a text longer than one write, exactly ROOMLET_WALL_MESSAGE_MAX_BYTES
    // (sent), one byte over (refused, nothing sent), and an empty text (sent).
    const Row rows[] = {
        {"escaped", "Fish & chips <hot>", true},
        {"over one piece", longText, true},
        {"at the bound", std::string(ROOMLET_WALL_MESSAGE_MAX_BYTES, 'a'), true},
        {"past the bound", std::string(ROOMLET_WALL_MESSAGE_MAX_BYTES + 1, 'a'), false},
        {"empty", "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m_xmpp.m_sent.clear();
        int writesBefore = m_xmpp.m_writes;
        ASSERT_EQ(row.sent, m_wall->postMessage(row.text.c_str()));
        if (!row.sent) {
            EXPECT_TRUE(m_xmpp.m_sent.empty());
            continue;
        }
        const XmppFake::SentIq &iq = sent();
        // A post is a set IQ with no response handler, and the fake shows it ended.
        EXPECT_TRUE(iq.ended);
        EXPECT_EQ(TARGET, iq.to);
        EXPECT_EQ(uint32_t(Xmpp::IQ_TYPE_SET), iq.type);
        EXPECT_EQ(nullptr, iq.handler);
        const std::string start = "<postRequest xmlns=\"" + ns() + "\" roomlet=\"" + ROOMLET + "\">";
        ASSERT_EQ(0u, iq.payload.find(start));
        // Read back, the text is whole.
        struct Reader : Xml::XmlParserClient {
            std::string text;
            void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *,
                              uint32_t) override
            {
            }
            void characters(const char *d, uint32_t l) override { text.append(d, l); }
            void payloadComplete() override {}
            void payloadAborted() override {}
        } reader;
        ASSERT_TRUE(ControlFake::feed(&reader, iq.payload));
        EXPECT_EQ(row.text, reader.text);
        // A text over 1024 bytes must reach the connection in more than three writes, not as one
        // buffer.
        if (row.text.size() > 1024) {
            EXPECT_GT(m_xmpp.m_writes - writesBefore, 3);
        }
    }
    m_xmpp.m_sent.clear();
    EXPECT_FALSE(m_wall->postMessage(nullptr));
    // The second write from here on fails: postMessage returns false, yet the IQ it started is
    // still recorded and ended.
    m_xmpp.m_failWriteNumber = m_xmpp.m_writes + 2;
    EXPECT_FALSE(m_wall->postMessage("a write fails"));
    ASSERT_EQ(1u, m_xmpp.m_sent.size());
    EXPECT_TRUE(m_xmpp.m_sent.back().ended);

    m_xmpp.m_sent.clear();
    EXPECT_FALSE(m_wall->deleteMessage(nullptr));
    // setTargetJid changes where the next request goes.
    m_wall->setTargetJid("other.example.net");
    ASSERT_TRUE(m_wall->deleteAllMessages());
    EXPECT_EQ("other.example.net", sent().to);
    EXPECT_EQ("<deleteMessageRequest xmlns=\"" + ns() + "\" roomlet=\"" + ROOMLET + "\" deleteAll=\"true\"/>",
              sent().payload);
    // Without a target nothing goes anywhere.
    m_wall->setTargetJid("");
    EXPECT_FALSE(m_wall->deleteAllMessages());
    EXPECT_FALSE(m_wall->postMessage("hi"));
    EXPECT_FALSE(m_wall->getMessages(nullptr, 5));
    // Only the delete sent before the target was cleared is in m_sent.
    EXPECT_EQ(1u, m_xmpp.m_sent.size());
}

// The end of a page on the receive thread against close on the owner's:
// whichever comes last frees the wall, exactly once, and no session stays.
TEST_F(RoomletWallTest, CloseRacesTheDeliveringThread)
{
    // The fixture's wall is closed first, so every round starts from the freed count of walls made
    // in this test.
    closeWall();
    m_events.take();
    const int freedBefore = m_events.freed.load();
    for (int round = 0; round < 200; ++round) {
        RoomletWall *wall = static_cast<RoomletWall *>(
            RoomletWallInterface::create(&m_events, guid(ROOMLET), &m_xmpp, TARGET, SERVER, true, false));
        ASSERT_TRUE(wall->getMessages(nullptr, 5));
        fetching();
        const std::string page = messages(SESSION, historyMessage(OLDER, "one") + historyMessage(FIRST, "two"));
        // The lambda captures page and m_handler by reference, which is only valid because the
        // thread is joined within the same round.
        PlatformJoinableThread *thread = platform_thread_start_joinable([&] {
            m_handler.requestStarted();
            ControlFake::feed(&m_handler, page);
        });
        ASSERT_NE(nullptr, thread);
        wall->close();
        platform_thread_join(thread);
        // Exactly one more "freed" per round, whichever thread finished last.
        EXPECT_EQ(freedBefore + round + 1, m_events.freed.load());
        EXPECT_EQ(0u, RoomletWall::waitingSessions());
    }
    m_events.take();
}

} // namespace
