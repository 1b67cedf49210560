// The stream engine over the fake transport: stanza scripts in, exact bytes out.
#include "protocols/xmpp/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/delay_stamp.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::CapturingLogger;
using XmppTest::RecordingEventHandler;
using XmppTest::TestEngine;

// Expected error child for stanzas no handler takes; tests append it after the swapped from/to/id
// envelope, so a change in the condition or its type shows up in every such case at once.
constexpr char kServiceUnavailable[] =
    "<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>";

// One presence callback, copied out of the engine's buffers so it stays valid after the callback
// returns; hasResource tells a bare JID apart from one with an empty resource.
struct PresenceRecord {
    std::string bare;
    std::string resource;
    bool hasResource;
    Xmpp::PresenceInfo info;
    Xmpp::CapsInfo caps;
};

class RecordingPresence : public Xmpp::PresenceEventHandler {
public:
    // Stores "from|id" so one string comparison checks both fields of a subscribe request.
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *id, uint32_t idLength) override
    {
        subscriptions.push_back(std::string(from, fromLength) + "|" + std::string(id, idLength));
    }
    void presence(const char *bare, uint32_t bareLength, const char *resource, uint32_t resourceLength,
                  const Xmpp::PresenceInfo &info, const Xmpp::CapsInfo &caps) override
    {
        // A null resource means the presence came from a bare JID; it is stored as an empty string
        // with hasResource false, since the pointer cannot be read.
        presences.push_back({std::string(bare, bareLength), resource ? std::string(resource, resourceLength) : "",
                             resource != nullptr, info, caps});
    }
    std::vector<std::string> subscriptions;
    std::vector<PresenceRecord> presences;
};

struct MessageRecord {
    std::string from, to, id, body, subject, thread;
    bool chat;
    bool hasSubject;
    int64_t timeStamp;
};

class RecordingMessages : public Xmpp::MessageEventHandler {
public:
    void message(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                 uint32_t idLength, bool chat, char *body, uint32_t bodyLength, char *subject, uint32_t subjectLength,
                 const char *thread, uint32_t threadLength, int64_t timeStamp) override
    {
        // Subject may be null when the stanza has no subject element, so it is recorded as empty
        // with hasSubject false; body and thread are read unconditionally, so the engine must pass
        // valid pointers for them.
        messages.push_back({std::string(from, fromLength), std::string(to, toLength), std::string(id, idLength),
                            std::string(body, bodyLength), subject ? std::string(subject, subjectLength) : "",
                            std::string(thread, threadLength), chat, subject != nullptr, timeStamp});
        // The engine hands over body and subject as heap buffers that the handler must release;
        // free accepts the null subject.
        std::free(body);
        std::free(subject);
    }
    void chatState(const char *from, uint32_t fromLength, uint32_t state) override
    {
        // Chat states are kept as "from|number" so a test can compare sender and numeric state
        // together.
        chatStates.push_back(std::string(from, fromLength) + "|" + std::to_string(state));
    }
    std::vector<MessageRecord> messages;
    std::vector<std::string> chatStates;
};

class EngineTest : public testing::Test {
protected:
    // Runs once for the suite: the random source is set up before any engine draws stanza ids, and
    // engine timers stay paused for every test.
    static void SetUpTestSuite()
    {
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
    }

    void SetUp() override
    {
        // The old engine holds a pointer to m_events, so it is destroyed before m_events is
        // overwritten; otherwise it could see a half-replaced handler during teardown.
        m_engine.reset();
        m_events = RecordingEventHandler();
        m_log.lines.clear();
        // A fresh engine per test, also called directly from loops below, so each case starts from
        // a new connection with cleared events and log; presence and message recorders are not
        // reset here.
        m_engine.reset(new TestEngine(&m_events));
        m_engine->setLogger(&m_log);
        m_engine->setPresenceEventHandler(&m_presence);
        m_engine->setMessageEventHandler(&m_messages);
    }

    // Drains everything the fake transport has captured since the previous drain, so each check
    // sees only the bytes written by the steps just before it.
    std::string sent() { return m_engine->fake().drain(); }

    RecordingEventHandler m_events;
    CapturingLogger m_log;
    RecordingPresence m_presence;
    RecordingMessages m_messages;
    // Declared last so it is destroyed first, before the recorders and logger it points at.
    std::unique_ptr<TestEngine> m_engine;
};

// --- IQ requests nobody handles ---------------------------------------------

struct UnhandledCase {
    const char *name;
    const char *request;
    // The exact bytes expected back, kept as a std::string so the cases can concatenate
    // kServiceUnavailable into them.
    std::string answer;
};

TEST_F(EngineTest, UnhandledRequestsGetServiceUnavailable)
{
    // Each reply swaps from and to and keeps the id; a request without a to attribute gets from=""
    // rather than no from attribute; an unknown type is answered like a get; two children still
    // produce one error; the id is escaped again on the way out.
    const UnhandledCase cases[] = {
        {"with to", "<iq type='get' id='q1' from='romeo@example.net/orchard' to='juliet@im.example.com/balcony'>"
                    "<query xmlns='urn:x:nobody'/></iq>",
         std::string("<iq from=\"juliet@im.example.com/balcony\" to=\"romeo@example.net/orchard\" id=\"q1\" "
                     "type=\"error\">") + kServiceUnavailable + "</iq>"},
        {"without to", "<iq type='set' id='q2' from='romeo@example.net/orchard'><query xmlns='urn:x:nobody'/></iq>",
         std::string("<iq from=\"\" to=\"romeo@example.net/orchard\" id=\"q2\" type=\"error\">") + kServiceUnavailable +
             "</iq>"},
        {"unknown type read as get", "<iq type='bogus' id='q3' from='a@b'><q xmlns='urn:x:nobody'/></iq>",
         std::string("<iq from=\"\" to=\"a@b\" id=\"q3\" type=\"error\">") + kServiceUnavailable + "</iq>"},
        {"two children answered once", "<iq type='get' id='q4' from='a@b'><q xmlns='urn:x:1'/><r xmlns='urn:x:2'/></iq>",
         std::string("<iq from=\"\" to=\"a@b\" id=\"q4\" type=\"error\">") + kServiceUnavailable + "</iq>"},
        {"quote in id escaped", "<iq type='get' id='a&quot;b' from='a@b'><q xmlns='urn:x:nobody'/></iq>",
         std::string("<iq from=\"\" to=\"a@b\" id=\"a&quot;b\" type=\"error\">") + kServiceUnavailable + "</iq>"},
    };
    m_engine->goLive();
    for (const UnhandledCase &c : cases) {
        SCOPED_TRACE(c.name);
        // feed returns false once the stream has ended or failed, so true here also shows that an
        // unhandled request leaves the session up.
        ASSERT_TRUE(m_engine->feed(c.request));
        EXPECT_EQ(c.answer, sent());
        // The state stays READY after every case, so answering an error does not disturb the
        // stream.
        EXPECT_EQ(Xmpp::THREAD_STATE_READY, m_engine->threadState());
    }
}

// --- registered request handlers ---------------------------------------------

class EchoRequestHandler : public Xmpp::IqRequestHandler {
public:
    // The tag is placed in the reply payload so a test can tell which of two handlers for one
    // namespace answered.
    explicit EchoRequestHandler(Xmpp::Common *engine, const char *tag) : m_engine(engine), m_tag(tag) {}
    void requestStarted() override { events.push_back("started"); }
    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength, const Xml::XmlAttribute *,
                      uint32_t) override
    {
        events.push_back("<" + std::string(name, nameLength));
    }
    void characters(const char *data, uint32_t length) override { events.push_back(std::string(data, length)); }
    void elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override
    {
        events.push_back("/" + std::string(name, nameLength));
    }
    // Answers within payloadComplete, as the control-protocol handlers do.
    void payloadComplete() override
    {
        events.push_back("complete");
        const char *from, *id;
        uint32_t fromLength, idLength, type;
        // Null pointers skip the "to" outputs; only sender, type and id are needed to address the
        // reply.
        m_engine->currentIq(&from, &fromLength, nullptr, nullptr, &type, &id, &idLength);
        std::string payload = std::string("<r xmlns='urn:x:echo'>") + m_tag + "</r>";
        // Sent from inside payloadComplete, while the engine is still handling the request; the
        // reply in the test carries no from attribute and the request's id.
        m_engine->sendIqTo(from, fromLength, id, idLength, Xmpp::IQ_TYPE_RESULT, payload.data(),
                           static_cast<uint32_t>(payload.size()), nullptr, 0);
    }
    void payloadAborted() override { events.push_back("aborted"); }
    void connectionUp() override { events.push_back("up"); }
    void connectionDown(uint32_t reason) override { events.push_back("down " + std::to_string(reason)); }

    std::vector<std::string> events;

private:
    Xmpp::Common *m_engine;
    const char *m_tag;
};

TEST_F(EngineTest, RequestsReachTheNewestRegistrationAndAreAnsweredInside)
{
    static const char kNs[] = "urn:x:echo";
    EchoRequestHandler older(m_engine.get(), "old"), newer(m_engine.get(), "new");
    // Both handlers are registered for the same namespace; file and line identify each
    // registration.
    Xmpp::IqHandlerRegistration *first = m_engine->registerIqRequestHandler(&older, kNs, __FILE__, __LINE__);
    Xmpp::IqHandlerRegistration *second = m_engine->registerIqRequestHandler(&newer, kNs, __FILE__, __LINE__);
    m_engine->goLive();
    ASSERT_TRUE(m_engine->feed("<iq type='get' id='e1' from='romeo@example.net/o'><q xmlns='urn:x:echo'>hi<b/></q></iq>"));
    // The older handler only sees connectionUp from goLive; the request's events go solely to the
    // newest registration.
    EXPECT_EQ((std::vector<std::string>{"up"}), older.events);
    // Events arrive in document order: start, nested elements with their text, then complete,
    // which is where the reply is written.
    EXPECT_EQ((std::vector<std::string>{"up", "started", "<q", "hi", "<b", "/b", "/q", "complete"}), newer.events);
    EXPECT_EQ("<iq to=\"romeo@example.net/o\" id=\"e1\" type=\"result\"><r xmlns='urn:x:echo'>new</r></iq>", sent());

    // Unregistering the newer one hands the namespace back to the older.
    m_engine->unregisterIqRequestHandler(second);
    // With the newer registration removed, the same namespace reaches the older handler again and
    // its tag appears in the reply.
    ASSERT_TRUE(m_engine->feed("<iq type='get' id='e2' from='romeo@example.net/o'><q xmlns='urn:x:echo'/></iq>"));
    EXPECT_EQ("<iq to=\"romeo@example.net/o\" id=\"e2\" type=\"result\"><r xmlns='urn:x:echo'>old</r></iq>", sent());

    // Unregistering in the middle of a request aborts its payload.
    ASSERT_TRUE(m_engine->feed("<iq type='get' id='e3' from='r@x'><q xmlns='urn:x:echo'>"));
    // The request is open: its payload element has started but not ended, so removing the handler
    // must abort it at once.
    m_engine->unregisterIqRequestHandler(first);
    EXPECT_EQ("aborted", older.events.back());
    ASSERT_TRUE(m_engine->feed("</q></iq>"));
    // The rest of the request is consumed without reaching the removed handler, and no reply is
    // sent, not even the service-unavailable error.
    EXPECT_EQ("aborted", older.events.back());
    EXPECT_EQ("", sent());
}

// --- presence -----------------------------------------------------------------

TEST_F(EngineTest, PresenceStanzas)
{
    m_engine->goLive();
    struct Case {
        const char *name;
        const char *stanza;
        uint32_t show;
        int priority;
        const char *status;
    } const cases[] = {
        {"no type no show", "<presence from='romeo@example.net/orchard'/>", Xmpp::PRESENCE_SHOW_AVAILABLE, 0, ""},
        {"away with status", "<presence from='romeo@example.net/orchard'><show>away</show><status>at the ball</status>"
                             "<priority>5</priority></presence>",
         Xmpp::PRESENCE_SHOW_AWAY, 5, "at the ball"},
        {"negative priority", "<presence from='romeo@example.net/o'><show>dnd</show><priority>-1</priority></presence>",
         Xmpp::PRESENCE_SHOW_DND, -1, ""},
        {"priority out of range", "<presence from='romeo@example.net/o'><show>xa</show><priority>200</priority></presence>",
         Xmpp::PRESENCE_SHOW_XA, 0, ""},
        {"chat", "<presence from='romeo@example.net/o'><show>chat</show></presence>", Xmpp::PRESENCE_SHOW_CHAT, 0, ""},
        {"unavailable", "<presence from='romeo@example.net/o' type='unavailable'><show>chat</show></presence>",
         Xmpp::PRESENCE_SHOW_UNAVAILABLE, 0, ""},
    };
    // The recorder is cleared per case so each stanza must produce exactly one presence callback.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_presence.presences.clear();
        ASSERT_TRUE(m_engine->feed(c.stanza));
        ASSERT_EQ(1u, m_presence.presences.size());
        const PresenceRecord &p = m_presence.presences[0];
        EXPECT_EQ("romeo@example.net", p.bare);
        EXPECT_TRUE(p.hasResource);
        EXPECT_EQ(c.show, p.info.show);
        EXPECT_EQ(c.priority, p.info.priority);
        // An absent status element still gives a non-null empty string, so EXPECT_STREQ compares
        // text rather than pointers.
        EXPECT_STREQ(c.status, p.info.status);
        // Without a caps element the node is an empty string, not null.
        EXPECT_STREQ("", p.caps.node);
    }
}

TEST_F(EngineTest, PresenceCapsSubscriptionsAndIgnoredTypes)
{
    m_engine->goLive();
    // A from without a slash is reported as a bare JID with no resource, and the caps attributes
    // are copied through as given.
    ASSERT_TRUE(m_engine->feed("<presence from='benvolio@example.org'><c xmlns='http://jabber.org/protocol/caps' "
                               "hash='sha-1' node='http://code.example/client' ver='QgayPKawpkPSDYmwT/WM94uAlu0='/>"
                               "</presence>"));
    ASSERT_EQ(1u, m_presence.presences.size());
    EXPECT_FALSE(m_presence.presences[0].hasResource);
    EXPECT_EQ("benvolio@example.org", m_presence.presences[0].bare);
    EXPECT_EQ(1u, m_presence.presences[0].caps.hashIsSha1);
    EXPECT_STREQ("http://code.example/client", m_presence.presences[0].caps.node);
    EXPECT_STREQ("QgayPKawpkPSDYmwT/WM94uAlu0=", m_presence.presences[0].caps.ver);

    ASSERT_TRUE(m_engine->feed("<presence from='x@y'><c xmlns='http://jabber.org/protocol/caps' hash='md5' node='n' "
                               "ver='v'/></presence>"));
    // Any hash other than sha-1 leaves hashIsSha1 at 0 while the presence itself is still
    // reported.
    EXPECT_EQ(0u, m_presence.presences.back().caps.hashIsSha1);

    // A subscribe request goes to subscriptionRequest, not to presence, with its id.
    ASSERT_TRUE(m_engine->feed("<presence from='romeo@example.net' id='xk3h1v69' type='subscribe'/>"));
    EXPECT_EQ((std::vector<std::string>{"romeo@example.net|xk3h1v69"}), m_presence.subscriptions);
    size_t before = m_presence.presences.size();
    // A subscribed type produces neither a presence nor a subscription callback, so both counts
    // stay unchanged.
    ASSERT_TRUE(m_engine->feed("<presence from='romeo@example.net' type='subscribed'/>"));
    EXPECT_EQ(before, m_presence.presences.size());
    EXPECT_EQ(1u, m_presence.subscriptions.size());
}

// --- messages -------------------------------------------------------------------

TEST_F(EngineTest, MessagesWithChatStatesThreadsAndSubjects)
{
    m_engine->goLive();
    // RFC 6121 section 5.2.5 with a chat state.
    ASSERT_TRUE(m_engine->feed(
        "<message from='juliet@example.com/balcony' id='ktx72v49' to='romeo@example.net' type='chat' "
        "xml:lang='en'><subject>I implore you!</subject><body>Wherefore art thou, Romeo?</body>"
        "<thread>e0ffe42b28561960c6b12b944a092794b9683a38</thread>"
        "<active xmlns='http://jabber.org/protocol/chatstates'/></message>"));
    // Subject, body, thread and the chat state all arrive from one stanza; the chat state is
    // reported through its own callback, not as part of the message.
    ASSERT_EQ(1u, m_messages.messages.size());
    const MessageRecord &m = m_messages.messages[0];
    EXPECT_EQ("juliet@example.com/balcony", m.from);
    EXPECT_EQ("romeo@example.net", m.to);
    EXPECT_EQ("ktx72v49", m.id);
    EXPECT_TRUE(m.chat);
    EXPECT_EQ("Wherefore art thou, Romeo?", m.body);
    EXPECT_TRUE(m.hasSubject);
    EXPECT_EQ("I implore you!", m.subject);
    EXPECT_EQ("e0ffe42b28561960c6b12b944a092794b9683a38", m.thread);
    // The active element is reported as state 1.
    EXPECT_EQ((std::vector<std::string>{"juliet@example.com/balcony|1"}), m_messages.chatStates);

    // Without body only the chat state arrives.
    ASSERT_TRUE(m_engine->feed("<message from='a@b/c' type='chat'><composing "
                               "xmlns='http://jabber.org/protocol/chatstates'/></message>"));
    // A stanza with only a chat state adds no message record; composing is reported as 4.
    EXPECT_EQ(1u, m_messages.messages.size());
    EXPECT_EQ("a@b/c|4", m_messages.chatStates.back());

    ASSERT_TRUE(m_engine->feed("<message from='a@b/c'><body>plain</body></message>"));
    ASSERT_EQ(2u, m_messages.messages.size());
    // Without type='chat' the message is not flagged as chat, and with no subject element
    // hasSubject is false.
    EXPECT_FALSE(m_messages.messages[1].chat);
    EXPECT_FALSE(m_messages.messages[1].hasSubject);
}

TEST_F(EngineTest, LongBodiesAreCutAt131072Bytes)
{
    m_engine->goLive();
    // Sizes sit one below, at, and one above the limit, plus one far above it, so the cut point is
    // checked on both sides.
    const size_t sizes[] = {131071, 131072, 131073, 200000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        m_messages.messages.clear();
        std::string body(size, 'x');
        // A distinct first byte makes sure the kept part is the start of the body, not its end.
        body[0] = 'A';
        // Fed in pieces so that the text arrives in many calls.
        std::string stanza = "<message from='a@b'><body>" + body + "</body></message>";
        // 5000-byte pieces mean a 200000-byte body arrives over about 40 feed calls, so the cap
        // must hold across calls, not within one.
        for (size_t at = 0; at < stanza.size(); at += 5000)
            ASSERT_TRUE(m_engine->feed(stanza.substr(at, 5000)));
        ASSERT_EQ(1u, m_messages.messages.size());
        // The expected body is the shorter of size and the limit: 131071 stays whole, while 131073
        // and 200000 are both cut to the limit.
        size_t expected = size < Xmpp::XMPP_MESSAGE_BODY_MAX_BYTES ? size : Xmpp::XMPP_MESSAGE_BODY_MAX_BYTES;
        EXPECT_EQ(body.substr(0, expected), m_messages.messages[0].body);
    }
}

TEST(DelayStamp, Zones)
{
    // 2002-09-10T23:08:25Z is 1031699305.
    constexpr int64_t kUtc = 1031699305;
    struct Case {
        const char *stamp;
        int64_t expected;
    } const cases[] = {
        {"2002-09-10T23:08:25Z", kUtc},
        {"2002-09-11T01:08:25+02:00", kUtc},
        {"2002-09-11T01:08:25.123+02:00", kUtc},
        {"2002-09-10T18:08:25-05:00", kUtc},
        {"2002-09-10T23:08:25", 0},
        {"2002-09-10 23:08:25Z", 0},
        {"2002-09-10T23:08:25+0200", 0},
        {"20020910T230825Z", 0},
        {"2040-01-01T00:00:00Z", 2208988800},
    };
    // Accepted forms are Z or a ±hh:mm offset, with fractional seconds dropped; 01:08:25+02:00 on
    // the 11th and 18:08:25-05:00 on the 10th both become 23:08:25Z on the 10th. A missing zone, a
    // space separator, an offset without colon and the compact form all give 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(c.expected, Xmpp::xmppParseDelayStamp(c.stamp, static_cast<uint32_t>(std::strlen(c.stamp))));
    }
}

TEST_F(EngineTest, DelayStampReplacesTheReceiveTime)
{
    m_engine->goLive();
    // The +02:00 stamp is converted to UTC, and the delay element's text content is ignored.
    ASSERT_TRUE(m_engine->feed("<message from='a@b'><body>x</body><delay xmlns='urn:xmpp:delay' from='b' "
                               "stamp='2002-09-11T01:08:25+02:00'>Offline</delay></message>"));
    ASSERT_TRUE(m_engine->feed("<message from='a@b'><body>y</body><delay xmlns='urn:xmpp:delay' "
                               "stamp='2002-09-10T23:08:25'/></message>"));
    ASSERT_EQ(2u, m_messages.messages.size());
    EXPECT_EQ(1031699305, m_messages.messages[0].timeStamp);
    // A stamp without a zone is unparseable, and the message's timestamp comes out as 0.
    EXPECT_EQ(0, m_messages.messages[1].timeStamp);
}

// --- chunking -------------------------------------------------------------------

TEST_F(EngineTest, ChunkSplitsDeliverTheSameEvents)
{
    // The script mixes entities, a two-byte UTF-8 sequence and an unhandled request, so one-byte
    // chunks split entities, multibyte characters, tags and attributes.
    const std::string script =
        "<presence from='romeo@example.net/orchard'><show>away</show><status>a &amp; b</status></presence>"
        "<message from='a@b/c' type='chat'><body>caf\xc3\xa9 &lt;3</body></message>"
        "<iq type='get' id='z9' from='a@b'><q xmlns='urn:x:nobody'/></iq>";
    const size_t chunkSizes[] = {1, 2, 3, 7, 64, 4096};
    for (size_t chunk : chunkSizes) {
        SCOPED_TRACE(chunk);
        // Rebuilds the engine for each chunk size; the presence and message recorders are not
        // touched by SetUp, so they are cleared by hand.
        SetUp();
        m_presence.presences.clear();
        m_messages.messages.clear();
        m_engine->notifyConnecting();
        m_engine->notifyConnect();
        // The server stream header is fed in the same chunk size, so splits inside the header are
        // covered too.
        std::string all = std::string(XmppTest::kServerStreamHeader);
        for (size_t at = 0; at < all.size(); at += chunk)
            ASSERT_TRUE(m_engine->feed(all.substr(at, chunk)));
        // The session is established only after the whole header has been fed.
        m_engine->sessionEstablished();
        for (size_t at = 0; at < script.size(); at += chunk)
            ASSERT_TRUE(m_engine->feed(script.substr(at, chunk)));
        ASSERT_EQ(1u, m_presence.presences.size());
        EXPECT_STREQ("a & b", m_presence.presences[0].info.status);
        ASSERT_EQ(1u, m_messages.messages.size());
        EXPECT_EQ("caf\xc3\xa9 <3", m_messages.messages[0].body);
        // The unhandled iq still gets exactly one error reply however it was split.
        EXPECT_EQ(std::string("<iq from=\"\" to=\"a@b\" id=\"z9\" type=\"error\">") + kServiceUnavailable + "</iq>",
                  sent());
    }
}

// --- stream ends and failures -------------------------------------------------------

TEST_F(EngineTest, StreamErrorThenCloseReportsItsReason)
{
    struct Case {
        const char *name;
        const char *error; // null: none
        uint32_t reason;
    } const cases[] = {
        {"system-shutdown", "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         Xmpp::DISCONNECT_REASON_SYSTEM_SHUTDOWN},
        {"conflict", "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         Xmpp::DISCONNECT_REASON_STREAM_ERROR},
        {"none", nullptr, Xmpp::DISCONNECT_REASON_REQUESTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_engine->goLive();
        if (c.error != nullptr) {
            ASSERT_TRUE(m_engine->feed(c.error));
        }
        EXPECT_EQ(Xmpp::THREAD_STATE_READY, m_engine->threadState());
        // The closing tag makes feed return false and moves the engine to STREAM_CLOSED while it
        // waits for the local side to close.
        EXPECT_FALSE(m_engine->feed("</stream:stream>"));
        EXPECT_EQ(Xmpp::THREAD_STATE_STREAM_CLOSED, m_engine->threadState());
        // Closing writes only the closing tag, since the server has already ended its side.
        m_engine->closeStream();
        EXPECT_EQ("</stream:stream>", sent());
        // The drop is reported with CONNECTION_LOST, yet the single recorded reason is the one
        // taken from the stream error, or REQUESTED, and the engine returns to IDLE.
        m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
        EXPECT_EQ((std::vector<uint32_t>{c.reason}), m_events.reasons);
        EXPECT_EQ(Xmpp::THREAD_STATE_IDLE, m_engine->threadState());
    }
}

TEST_F(EngineTest, DropsWhileLiveAndWhileFailed)
{
    EchoRequestHandler handler(m_engine.get(), "x");
    m_engine->registerIqRequestHandler(&handler, "urn:x:echo", __FILE__, __LINE__);
    m_engine->goLive();
    // A drop while live moves the engine to FAILURE, tells the request handler with reason 3,
    // resets negotiation once and logs the reason.
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_EQ((std::vector<uint32_t>{Xmpp::DISCONNECT_REASON_CONNECTION_LOST}), m_events.reasons);
    EXPECT_EQ(Xmpp::THREAD_STATE_FAILURE, m_engine->threadState());
    EXPECT_EQ("down 3", handler.events.back());
    EXPECT_EQ(1, m_engine->negotiationResets);
    EXPECT_EQ(1, m_log.count("XMPP connection dropped while session was live for reason 3"));

    // Already failed: a non-zero reason reports nothing, 0 reports 0.
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_EQ(1u, m_events.reasons.size());
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_EQ((std::vector<uint32_t>{3, 0}), m_events.reasons);
    EXPECT_EQ(Xmpp::THREAD_STATE_IDLE, m_engine->threadState());
}

TEST_F(EngineTest, DropInsideARequestAbortsItsHandler)
{
    EchoRequestHandler handler(m_engine.get(), "x");
    m_engine->registerIqRequestHandler(&handler, "urn:x:echo", __FILE__, __LINE__);
    m_engine->goLive();
    // The request is left open two levels deep so the drop arrives mid-payload.
    ASSERT_TRUE(m_engine->feed("<iq type='get' id='d1' from='a@b'><q xmlns='urn:x:echo'><deep>"));
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    // The open request is aborted before connectionDown is sent, and no complete event appears.
    EXPECT_EQ((std::vector<std::string>{"up", "started", "<q", "<deep", "aborted", "down 3"}), handler.events);
}

TEST_F(EngineTest, ParseFailuresEndWithReasonSix)
{
    struct Case {
        const char *name;
        const char *input;
        const char *logged;
    } const cases[] = {
        {"mismatched tag", "<presence from='a@b'><show>away</status></presence>", "While handling presence from a@b"},
        {"bad token", "<message from='m@n'><body>x</body></message><<", "Parsing failed in state 7"},
        {"doctype", "<!DOCTYPE x [<!ENTITY a 'b'>]>", "Parsing failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_engine->goLive();
        // Every case ends with feed returning false and the parse-failure reason, and its message
        // logged exactly once.
        EXPECT_FALSE(m_engine->feed(c.input));
        EXPECT_EQ(Xmpp::DISCONNECT_REASON_PARSE_FAILED, m_engine->lastDisconnectReason());
        EXPECT_EQ(1, m_log.count(c.logged));
        // Log lines starting with "| " are counted; each failure must produce exactly one.
        int hexLines = 0;
        for (const std::string &line : m_log.lines)
            hexLines += line.compare(0, 2, "| ") == 0 ? 1 : 0;
        EXPECT_EQ(1, hexLines);
    }
}

TEST(StreamHeader, DoctypeBeforeTheRootEndsTheStream)
{
    // Not part of the fixture, so it sets up the random source and its own engine itself.
    wq_random_initialise();
    RecordingEventHandler events;
    CapturingLogger log;
    TestEngine engine(&events);
    engine.setLogger(&log);
    engine.notifyConnecting();
    engine.notifyConnect();
    // A doctype before the root element is refused during header parsing, before any stanza is
    // read.
    EXPECT_FALSE(engine.feed("<?xml version='1.0'?><!DOCTYPE stream:stream [<!ENTITY x 'y'>]>"));
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_PARSE_FAILED, engine.lastDisconnectReason());
    EXPECT_EQ(1, log.count("document type declaration refused"));
}

// --- writers ----------------------------------------------------------------------

TEST_F(EngineTest, PresenceWritersExactBytes)
{
    EXPECT_TRUE(m_engine->sendPresenceProbe("romeo@example.net", 17, "p1", 2));
    EXPECT_TRUE(m_engine->sendPresenceSubscribe("romeo@example.net", 17, "p2", 2));
    EXPECT_TRUE(m_engine->sendPresenceSubscribed("romeo@example.net", 17, "p3", 2, true));
    EXPECT_TRUE(m_engine->sendPresenceSubscribed("romeo@example.net", 17, "p4", 2, false));
    EXPECT_TRUE(m_engine->sendDirectedPresence("a\"b@x", 5, "<id>", 4, "unavailable"));
    // The general unavailable presence has no to or id and closes with "/>" with no space, unlike
    // the directed forms with " />".
    EXPECT_TRUE(m_engine->sendUnavailablePresence());
    // The writers run before goLive and still send; a false subscribed flag writes unsubscribed; a
    // quote and angle brackets in to and id are escaped.
    EXPECT_EQ("<presence to=\"romeo@example.net\" id=\"p1\" type=\"probe\" />"
              "<presence to=\"romeo@example.net\" id=\"p2\" type=\"subscribe\" />"
              "<presence to=\"romeo@example.net\" id=\"p3\" type=\"subscribed\" />"
              "<presence to=\"romeo@example.net\" id=\"p4\" type=\"unsubscribed\" />"
              "<presence to=\"a&quot;b@x\" id=\"&lt;id&gt;\" type=\"unavailable\" />"
              "<presence type=\"unavailable\"/>",
              sent());

    // The own presence goes out only once live and with a show set.
    m_engine->setPresence(Xmpp::PRESENCE_SHOW_AWAY, "out & about");
    // setPresence before the session is live writes nothing.
    EXPECT_EQ("", sent());
    m_engine->goLive();
    // Unavailable through setPresence writes nothing even while live.
    m_engine->setPresence(Xmpp::PRESENCE_SHOW_UNAVAILABLE, nullptr);
    EXPECT_EQ("", sent());
    struct Case {
        uint32_t show;
        const char *status;
        const char *bytes;
    } const cases[] = {
        {Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr, "<presence></presence>"},
        {Xmpp::PRESENCE_SHOW_AWAY, "out & about", "<presence><show>away</show><status>out &amp; about</status></presence>"},
        {Xmpp::PRESENCE_SHOW_XA, "", "<presence><show>xa</show></presence>"},
        {Xmpp::PRESENCE_SHOW_DND, "<b>", "<presence><show>dnd</show><status>&lt;b&gt;</status></presence>"},
        {Xmpp::PRESENCE_SHOW_CHAT, nullptr, "<presence><show>chat</show></presence>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        m_engine->setPresence(c.show, c.status);
        EXPECT_EQ(c.bytes, sent());
    }
}

TEST_F(EngineTest, MessageWriterEscapesAndKeepsTheGroupTogether)
{
    // A null from before goLive makes sendMessage fail.
    EXPECT_FALSE(m_engine->sendMessage(nullptr, "romeo@example.net", 1, "x"));
    m_engine->goLive();
    // Type 1 writes type="chat", and the body escapes <, & and quotes.
    EXPECT_TRUE(m_engine->sendMessage("juliet@im.example.com/balcony", "romeo@example.net", 1, "a < b & \"c\""));
    EXPECT_EQ("<message from=\"juliet@im.example.com/balcony\" to=\"romeo@example.net\" type=\"chat\">"
              "<body>a &lt; b &amp; &quot;c&quot;</body></message>",
              sent());
    std::string big(5000, 'z');
    big[2500] = '&';
    // An empty from leaves out the from attribute like null does, and type 4 writes
    // type="headline".
    EXPECT_TRUE(m_engine->sendMessage("", "r@x", 4, big.c_str()));
    // The single & at 2500 becomes &amp;, so the expected body is 5004 bytes long.
    std::string expectedBody = big.substr(0, 2500) + "&amp;" + big.substr(2501);
    // The whole stanza comes out whole in one drain with the long body in the middle.
    EXPECT_EQ("<message to=\"r@x\" type=\"headline\"><body>" + expectedBody + "</body></message>", sent());
    // A thread goes after the body, escaped; an empty one is left out.
    EXPECT_TRUE(m_engine->sendMessage(nullptr, "r@x/res", 1, "hi", "t<1>&"));
    // The thread is written after the body and escaped; an empty thread is left out.
    EXPECT_EQ("<message to=\"r@x/res\" type=\"chat\"><body>hi</body><thread>t&lt;1&gt;&amp;</thread></message>", sent());
    EXPECT_TRUE(m_engine->sendMessage(nullptr, "r@x", 1, "hi", ""));
    EXPECT_EQ("<message to=\"r@x\" type=\"chat\"><body>hi</body></message>", sent());
}

TEST_F(EngineTest, IqErrorWriterAndServerQueueing)
{
    m_engine->goLive();
    // A bad-request error is written with type="modify" and the standard stanza namespace.
    EXPECT_TRUE(m_engine->sendIqError("a@b", 3, "c@d/e", 5, "i1", 2, Xmpp::STANZA_ERROR_BAD_REQUEST));
    EXPECT_EQ("<iq from=\"a@b\" to=\"c@d/e\" id=\"i1\" type=\"error\"><error type=\"modify\"><bad-request "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
              sent());
    // An undefined condition and the out-of-range value 99 both make sendIqError return false with
    // nothing written.
    EXPECT_FALSE(m_engine->sendIqError("a@b", 3, "c@d", 3, "i2", 2, Xmpp::STANZA_ERROR_UNDEFINED_CONDITION));
    EXPECT_FALSE(m_engine->sendIqError("a@b", 3, "c@d", 3, "i3", 2, 99));
    EXPECT_EQ("", sent());

    EXPECT_TRUE(m_engine->setServerQueueing(true));
    std::string queued = sent();
    // The queueing iq starts with its generated id, so there is no to or from before it.
    EXPECT_EQ(0u, queued.find("<iq id=\""));
    EXPECT_NE(std::string::npos, queued.find("\" type=\"set\"><query xmlns='google:queue'><enable/></query></iq>"));
    // The id is 16 characters long: `<iq id="` takes 8 bytes, so the closing quote of the id sits
    // at offset 24.
    EXPECT_EQ(std::string("<iq id=\"").size() + 16, queued.find("\" type"));
    // Flushing sends a second iq with a flush child in the same namespace.
    EXPECT_TRUE(m_engine->flushServerQueue());
    EXPECT_NE(std::string::npos, sent().find("<query xmlns='google:queue'><flush/></query></iq>"));
}

TEST_F(EngineTest, StanzaIdsDiffer)
{
    m_engine->goLive();
    // Two calls give two iqs, each with an id generated by the engine.
    m_engine->setServerQueueing(false);
    m_engine->setServerQueueing(false);
    std::string both = sent();
    // Each id starts at offset 8, after `<iq id="`; the second iq is found by looking for "<iq"
    // after offset 0.
    std::string first = both.substr(8, 16), second = both.substr(both.find("<iq", 1) + 8, 16);
    EXPECT_NE(first, second);
    // Ids use only letters, digits, '+' and '/'.
    for (char c : first + second)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << c;
}

TEST_F(EngineTest, CompressionIsOffUnderTlsUnlessAllowed)
{
    // Without TLS on the fake transport, compression is allowed.
    EXPECT_TRUE(m_engine->compressionAllowed());
    m_engine->fake().tls = true;
    EXPECT_FALSE(m_engine->compressionAllowed());
    // Under TLS, a start attempt is refused and logged, and the transport's compression stays off.
    EXPECT_FALSE(m_engine->startCompression());
    EXPECT_FALSE(m_engine->fake().isCompressionActive());
    EXPECT_EQ(1, m_log.count("Stream compression refused under TLS"));
    // setCompressionWithTls(true) lifts the TLS restriction.
    m_engine->setCompressionWithTls(true);
    EXPECT_TRUE(m_engine->startCompression());
    EXPECT_TRUE(m_engine->fake().isCompressionActive());
}

TEST_F(EngineTest, CertificateDecisionOnlyWhileAsked)
{
    // A decision before any certificate status fails, since no decision has been asked for.
    EXPECT_FALSE(m_engine->certificateDecision(true));
    m_engine->notifyConnecting();
    // Status (0, 0) leaves the engine CONNECTING and reports no failure.
    m_engine->notifyCertificateStatus(0, 0);
    EXPECT_EQ(Xmpp::THREAD_STATE_CONNECTING, m_engine->threadState());
    // Status (1, 0) moves the engine into CERTIFICATE_DECISION and reports one failure whose first
    // value is 1.
    m_engine->notifyCertificateStatus(1, 0);
    EXPECT_EQ(Xmpp::THREAD_STATE_CERTIFICATE_DECISION, m_engine->threadState());
    ASSERT_EQ(1u, m_events.certificateFailures.size());
    EXPECT_EQ(1, m_events.certificateFailures[0].first);
    // While asked, the decision is accepted and passed through to the transport unchanged.
    EXPECT_TRUE(m_engine->certificateDecision(false));
    EXPECT_EQ((std::vector<bool>{false}), m_engine->fake().decisions);
}

} // namespace
