// The IQ request pool: answers, errors, time-outs, drops, sender checks,
// limits, streamed requests and the keepalive ping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::CapturingLogger;
using XmppTest::RecordingEventHandler;
using XmppTest::TestEngine;

// Far enough in the future for every armed deadline to have passed.
constexpr uint64_t kLongAfterMs = 1000000;

// Records every callback as one string, in arrival order, so a test can compare the whole sequence
// at once. reset passes the cookie on to the base class after recording it, so the base class's
// own handling still runs and status(), errorType() and errorText() are read from the base later.
class RecordingResponse : public Xmpp::IqResponseHandler {
public:
    void reset(uint32_t cookie) override
    {
        events.push_back("reset " + std::to_string(cookie));
        Xmpp::IqResponseHandler::reset(cookie);
    }
    // Only the element name is recorded; namespace and attributes are ignored, and end tags are
    // not overridden. In the first test the enclosing iq never appears, so the handler only sees
    // the payload's children.
    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength, const Xml::XmlAttribute *,
                      uint32_t) override
    {
        events.push_back("<" + std::string(name, nameLength));
    }
    void characters(const char *data, uint32_t length) override { events.push_back(std::string(data, length)); }
    void responseComplete() override
    {
        // m_status comes from the base class; a successful result shows as "complete 0".
        // completions lets tests check that a request ends exactly once.
        events.push_back("complete " + std::to_string(m_status));
        ++completions;
    }
    std::vector<std::string> events;
    // Atomic: the timer thread may complete a request while the test polls.
    std::atomic<int> completions{0};
};

// Keeps the text of each log() call as one line; socket traffic is dropped, so only the engine's
// own messages are counted. count gives the number of lines containing part, not the number of
// matches.
class TrafficLog : public Xmpp::NetworkLogger {
public:
    void log(const char *format, ...) override
    {
        char line[1024];
        va_list args;
        va_start(args, format);
        wq_vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        lines.push_back(line);
    }
    void socketRead(const char *, uint32_t, uint32_t) override {}
    void socketSend(const char *, uint32_t, uint32_t) override {}
    int count(const std::string &part) const
    {
        int n = 0;
        for (const std::string &line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines;
};

// Each test gets a fresh engine with eight request slots; the pool test fills exactly eight. With
// the suite timer paused, requests only expire through explicit checkRequestTimeouts calls, so
// expiry happens at a point the test chooses.
class IqTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wq_random_initialise();
        // Stays paused for the whole suite; ThreadRunsTimeouts unpauses it only for its own run
        // and pauses it again at the end.
        Xmpp::xmppTimerSetPaused(true);
    }
    void SetUp() override
    {
        m_engine.reset(new TestEngine(&m_events, 8));
        m_engine->setLogger(&m_log);
        // Sends are refused while the engine is not live: after a drop, get returns false. So
        // every test starts live.
        m_engine->goLive();
    }
    // Draining empties the fake transport, so each call returns only what was written since the
    // previous call; tests also call it just to discard request text.
    std::string sent() { return m_engine->fake().drain(); }
    // Sends a GET with no payload. A null to is passed with length 0, which produces an iq with no
    // to attribute. The default cookie 7 is why the first test expects "reset 7".
    bool get(const char *to, const char *id, Xmpp::IqResponseHandler *handler, uint32_t cookie = 7)
    {
        return m_engine->sendIqTo(to, to ? static_cast<uint32_t>(std::strlen(to)) : 0, id,
                                  static_cast<uint32_t>(std::strlen(id)), Xmpp::IQ_TYPE_GET, nullptr, 0, handler,
                                  cookie);
    }
    Xmpp::RequestStatistics statistics()
    {
        Xmpp::RequestStatistics s;
        m_engine->getRequestStatistics(&s);
        return s;
    }

    RecordingEventHandler m_events;
    CapturingLogger m_log;
    std::unique_ptr<TestEngine> m_engine;
};

TEST_F(IqTest, ResultIsStreamedIntoTheHandler)
{
    RecordingResponse handler;
    // RFC 6121 section 2.1.3: roster get and its result.
    static const char kPayload[] = "<query xmlns='jabber:iq:roster'/>";
    // sizeof minus one drops the terminating NUL from the payload length; 8 is the length of the
    // id.
    ASSERT_TRUE(m_engine->sendIq("bv1bs71f", 8, Xmpp::IQ_TYPE_GET, kPayload, sizeof(kPayload) - 1, &handler, 7));
    EXPECT_EQ("<iq id=\"bv1bs71f\" type=\"get\"><query xmlns='jabber:iq:roster'/></iq>", sent());
    ASSERT_TRUE(m_engine->feed("<iq id='bv1bs71f' to='juliet@im.example.com/balcony' type='result'>"
                               "<query xmlns='jabber:iq:roster' ver='ver11'><item jid='romeo@example.net' "
                               "name='Romeo' subscription='both'><group>Friends</group></item></query></iq>"));
    // The sequence shows reset first, then the payload elements and text in document order, then
    // one successful completion.
    EXPECT_EQ((std::vector<std::string>{"reset 7", "<query", "<item", "<group", "Friends", "complete 0"}),
              handler.events);
    // One record, taken at send and given back at completion; the peak of 1 shows that only one
    // record was ever held at once.
    Xmpp::RequestStatistics s = statistics();
    EXPECT_EQ(1u, s.allocations);
    EXPECT_EQ(1u, s.releases);
    EXPECT_EQ(1u, s.peak);
    // A second answer with the same id matches nothing.
    ASSERT_TRUE(m_engine->feed("<iq id='bv1bs71f' type='result'/>"));
    EXPECT_EQ(1, handler.completions);
}

TEST_F(IqTest, ErrorAnswersAlwaysFail)
{
    struct Case {
        const char *name;
        const char *answer;
        uint32_t status;
        uint32_t type;
        const char *text;
    } const cases[] = {
        // RFC 6120 section 8.3.2.
        {"feature-not-implemented",
         "<iq from='im.example.com' id='ID' to='juliet@im.example.com/balcony' type='error'><error type='cancel'>"
         "<feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, Xmpp::STANZA_ERROR_TYPE_CANCEL, ""},
        {"item-not-found with text",
         "<iq from='im.example.com' id='ID' type='error'><error type='cancel'><item-not-found "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>"
         "no such node</text></error></iq>",
         Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, Xmpp::STANZA_ERROR_TYPE_CANCEL, "no such node"},
        {"undefined-condition", "<iq from='im.example.com' id='ID' type='error'><error type='wait'><undefined-condition "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         Xmpp::STANZA_ERROR_UNDEFINED_CONDITION, Xmpp::STANZA_ERROR_TYPE_WAIT, ""},
        {"unknown condition", "<iq from='im.example.com' id='ID' type='error'><error type='modify'><made-up "
                              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         Xmpp::STANZA_ERROR_UNDEFINED_CONDITION, Xmpp::STANZA_ERROR_TYPE_MODIFY, ""},
        {"no error element", "<iq from='im.example.com' id='ID' type='error'/>", Xmpp::STANZA_ERROR_UNDEFINED_CONDITION,
         Xmpp::STANZA_ERROR_TYPE_NONE, ""},
    };
    // Every case reuses the id "ID". This works only because the previous case's answer completed
    // and released its record.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingResponse handler;
        ASSERT_TRUE(get("im.example.com", "ID", &handler));
        // Discards the request text so that it does not build up across cases.
        sent();
        ASSERT_TRUE(m_engine->feed(c.answer));
        EXPECT_EQ(1, handler.completions);
        EXPECT_EQ(c.status, handler.status());
        EXPECT_EQ(c.type, handler.errorType());
        EXPECT_EQ(c.text, handler.errorText());
    }
}

TEST_F(IqTest, TimeoutsAndWrongSenders)
{
    RecordingResponse handler;
    ASSERT_TRUE(get("romeo@example.net/orchard", "t1", &handler));
    EXPECT_EQ("<iq to=\"romeo@example.net/orchard\" id=\"t1\" type=\"get\"/>", sent());
    // An answer from someone else is ignored; the request goes on waiting.
    ASSERT_TRUE(m_engine->feed("<iq from='mallory@evil.example' id='t1' type='result'/>"));
    EXPECT_EQ(0, handler.completions);
    // At the current time the deadline has not passed yet; only the later sweep fails the request.
    m_engine->checkRequestTimeouts(wq_time_get_ms());
    EXPECT_EQ(0, handler.completions);
    m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
    EXPECT_EQ(1, handler.completions);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, handler.status());
    EXPECT_EQ(Xmpp::STANZA_ERROR_TYPE_CANCEL, handler.errorType());
    EXPECT_EQ("No response to request", handler.errorText());

    // Case does not matter for the sender check.
    RecordingResponse caseless;
    // The to is mixed case and the answer's from is lower case; the answer is still accepted with
    // status 0.
    ASSERT_TRUE(get("Romeo@Example.net/orchard", "t2", &caseless));
    ASSERT_TRUE(m_engine->feed("<iq from='romeo@example.net/orchard' id='t2' type='result'/>"));
    EXPECT_EQ(1, caseless.completions);
    EXPECT_EQ(0u, caseless.status());
}

TEST_F(IqTest, AnswersToRequestsWithoutToComeFromTheOwnAccount)
{
    struct Case {
        const char *from; // null: no from attribute
        bool accepted;
    } const cases[] = {
        {nullptr, true},
        {"juliet@im.example.com", true},
        {"im.example.com", true},
        {"IM.example.com", true},
        {"romeo@example.net", false},
        {"juliet@im.example.com.evil", false},
        {"", true},
    };
    // Requests without to are answered for the own account: no from, an empty from, the own bare
    // JID or the own domain in any case are accepted. Other senders, and a domain with a suffix
    // appended, are ignored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from ? c.from : "(none)");
        RecordingResponse handler;
        ASSERT_TRUE(get(nullptr, "own", &handler));
        sent();
        std::string answer = std::string("<iq id='own' type='result'") +
                             (c.from ? std::string(" from='") + c.from + "'" : "") + "/>";
        ASSERT_TRUE(m_engine->feed(answer));
        EXPECT_EQ(c.accepted ? 1 : 0, handler.completions);
        // The sweep fails any request that is still waiting, so every case ends with exactly one
        // completion and frees the id "own" for the next case. For accepted cases it also proves
        // that no second completion follows.
        m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
        EXPECT_EQ(1, handler.completions);
    }
}

TEST_F(IqTest, AForeignSenderBehindTheAttributeLimitIsNotTakenForTheServer)
{
    // A from hidden behind the attribute limit must not read as "no from"
    // (the own server): the stanza ends the stream instead.
    RecordingResponse handler;
    ASSERT_TRUE(get(nullptr, "hidden", &handler));
    sent();
    // feed returns false, which ends the stream, and the disconnect reason is recorded as a parse
    // failure.
    EXPECT_FALSE(m_engine->feed("<iq id='hidden' type='result'" + XmppTest::fillerAttributes() +
                                " from='romeo@example.net'/>"));
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_PARSE_FAILED, m_engine->lastDisconnectReason());
    // Only a successful completion is ruled out here; a failing completion from the disconnect
    // would pass this check.
    for (const std::string &event : handler.events)
        EXPECT_NE("complete 0", event);
}

TEST_F(IqTest, DropFailsEveryPendingRequestBeforeHandlersHearOfIt)
{
    RecordingResponse a, b;
    ASSERT_TRUE(get("a@x", "d1", &a));
    ASSERT_TRUE(get("b@x", "d2", &b));
    // Both requests fail with NO_RESPONSE, and both records are released: allocations and releases
    // are each 2.
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_EQ(1, a.completions);
    EXPECT_EQ(1, b.completions);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, a.status());
    Xmpp::RequestStatistics s = statistics();
    EXPECT_EQ(2u, s.allocations);
    EXPECT_EQ(2u, s.releases);
    // Not live any more: nothing is sent and no record is taken.
    RecordingResponse c;
    // After the drop the engine is not live, so the send is refused before a record is taken;
    // allocations stays at 2.
    EXPECT_FALSE(get("c@x", "d3", &c));
    EXPECT_EQ(2u, statistics().allocations);
}

TEST_F(IqTest, AbortedAnswerEndsTheHandlerOnce)
{
    RecordingResponse handler;
    ASSERT_TRUE(get("a@x", "ab", &handler));
    // The answer is left open inside query, so the drop interrupts a response that has already
    // started.
    ASSERT_TRUE(m_engine->feed("<iq from='a@x' id='ab' type='result'><query xmlns='q'>"));
    m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_EQ(1, handler.completions);
    // A partly received answer fails as STREAM_ABORTED, while the untouched requests in the
    // previous test failed as NO_RESPONSE.
    EXPECT_EQ(Xmpp::STANZA_ERROR_STREAM_ABORTED, handler.status());
    EXPECT_EQ("Receive stream aborted", handler.errorText());
}

TEST_F(IqTest, RecordsAreTakenOnlyWhenSomeoneWaits)
{
    // A set without handler and without traffic log takes no record.
    ASSERT_TRUE(m_engine->sendIq("s1", 2, Xmpp::IQ_TYPE_SET, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0u, statistics().allocations);
    // Results and errors never take one.
    RecordingResponse unused;
    ASSERT_TRUE(m_engine->sendIq("s2", 2, Xmpp::IQ_TYPE_RESULT, nullptr, 0, &unused, 0));
    EXPECT_EQ(0u, statistics().allocations);
    // With a traffic log the set is tracked so that its round trip is logged.
    TrafficLog traffic;
    m_engine->setNetworkLogger(&traffic);
    ASSERT_TRUE(m_engine->sendIq("s3", 2, Xmpp::IQ_TYPE_SET, nullptr, 0, nullptr, 0));
    EXPECT_EQ(1u, statistics().allocations);
    ASSERT_TRUE(m_engine->feed("<iq id='s3' type='result'/>"));
    EXPECT_EQ(1, traffic.count("Got response to s3 after "));
    // No request has the id zz, so the answer is logged as unexpected, naming both id and from.
    ASSERT_TRUE(m_engine->feed("<iq id='zz' from='q@r' type='result'/>"));
    EXPECT_EQ(1, traffic.count("Unexpected response zz from q@r"));
    // The engine outlives this local TrafficLog, which is destroyed at the end of the test body;
    // detaching it keeps the engine from holding a pointer to a destroyed object.
    m_engine->setNetworkLogger(nullptr);
}

TEST_F(IqTest, LimitIsReportedOnce)
{
    // With a limit of 2, the third and fourth requests fail, but the log line appears once for
    // both.
    m_engine->setRequestLimit(2);
    RecordingResponse a, b, c, d;
    EXPECT_TRUE(get("x@y", "l1", &a));
    EXPECT_TRUE(get("x@y", "l2", &b));
    EXPECT_FALSE(get("x@y", "l3", &c));
    EXPECT_FALSE(get("x@y", "l4", &d));
    EXPECT_EQ(1, m_log.count("Xmpp resource pointer limit (2) reached - failing allocation"));
    sent();
    m_engine->clearRequestLimit();
    // l1 and l2 are still pending, so l5 raises the peak to 3. Handler c can be reused because its
    // failed send never registered it.
    EXPECT_TRUE(get("x@y", "l5", &c));
    EXPECT_EQ(3u, statistics().peak);
}

TEST_F(IqTest, ExhaustedPoolFailsAndDumps)
{
    std::vector<std::unique_ptr<RecordingResponse>> handlers;
    for (int i = 0; i < 8; ++i) {
        handlers.emplace_back(new RecordingResponse);
        ASSERT_TRUE(get("x@y", ("p" + std::to_string(i)).c_str(), handlers.back().get()));
    }
    RecordingResponse extra;
    // When the pool is exhausted, its state is dumped to stdout; the capture lets the test check
    // that the dump lists the counts and each pending request.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get("x@y", "p8", &extra));
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, m_log.count("No free IQ requests to store response pointer for message to x@y"));
    EXPECT_NE(std::string::npos, dump.find("8 requests in use, 0 free, 8 total\n"));
    EXPECT_NE(std::string::npos, dump.find(" IQ p0 to x@y timeout in "));
    // The queue holds only the eight heads that were accepted.
    std::string wire = sent();
    EXPECT_EQ(std::string::npos, wire.find("p8"));
}

TEST_F(IqTest, StreamedRequestTimesOutFromItsEnd)
{
    RecordingResponse handler;
    // 21 and 3 are the lengths of the to and the id; a handle of 0 would mean the begin failed.
    uint32_t handle = m_engine->beginIqTo("pubsub.im.example.com", 21, "st1", 3, Xmpp::IQ_TYPE_SET, &handler, 1);
    ASSERT_NE(0u, handle);
    // While the request is still open, the sweep does not fail it: the deadline is counted from
    // endIq, not from beginIqTo.
    m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
    EXPECT_EQ(0, handler.completions);
    // Another stanza queued meanwhile waits behind the open group.
    ASSERT_TRUE(m_engine->sendPresenceProbe("a@b", 3, "p", 1));
    // 50 is the exact length of the opening pubsub tag.
    EXPECT_TRUE(m_engine->writeIq(handle, "<pubsub xmlns='http://jabber.org/protocol/pubsub'>", 50));
    EXPECT_EQ("<iq to=\"pubsub.im.example.com\" id=\"st1\" type=\"set\">"
              "<pubsub xmlns='http://jabber.org/protocol/pubsub'>",
              sent());
    EXPECT_TRUE(m_engine->writeIq(handle, "</pubsub>", 9));
    EXPECT_TRUE(m_engine->endIq(handle));
    EXPECT_EQ("</pubsub></iq><presence to=\"a@b\" id=\"p\" type=\"probe\" />", sent());
    m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
    EXPECT_EQ(1, handler.completions);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, handler.status());
}

class CurrentIqOnFailure : public Xmpp::IqResponseHandler {
public:
    explicit CurrentIqOnFailure(Xmpp::Common *engine) : m_engine(engine) {}
    // Reads the engine's current iq while the failure is being delivered. The null pointers skip
    // two outputs, and the reported fields are joined for comparison.
    void responseComplete() override
    {
        const char *from, *id;
        uint32_t fromLength, idLength, type;
        m_engine->currentIq(&from, &fromLength, nullptr, nullptr, &type, &id, &idLength);
        seen = std::string(from, fromLength) + "|" + std::string(id, idLength) + "|" + std::to_string(type);
    }
    std::string seen;

private:
    Xmpp::Common *m_engine;
};

TEST_F(IqTest, CurrentIqReportsTheFailingRequest)
{
    CurrentIqOnFailure handler(m_engine.get());
    ASSERT_TRUE(get("conference.example.net", "cf1", &handler));
    m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
    // The expected string joins the request's to, its id and the type value reported during the
    // timeout.
    EXPECT_EQ("conference.example.net|cf1|3", handler.seen);
}

// Ticks do nothing while keepalive is off. Once it is on, the fifteenth tick sends a ping to the
// server domain. An error answer still counts as a reply. pingNow sends a ping at once and
// restarts the count. A ping that is never answered leads to a shutdown at the timeout sweep.
TEST_F(IqTest, KeepalivePingsEveryFifteenTicks)
{
    for (int i = 0; i < 20; ++i)
        m_engine->keepaliveTick();
    EXPECT_EQ("", sent());
    m_engine->setKeepalive(true);
    for (int i = 0; i < 14; ++i)
        m_engine->keepaliveTick();
    EXPECT_EQ("", sent());
    m_engine->keepaliveTick();
    std::string ping = sent();
    ASSERT_EQ(0u, ping.find("<iq to=\"im.example.com\" id=\""));
    EXPECT_NE(std::string::npos, ping.find("\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\"/></iq>"));
    // Takes the 16 characters right after the id=" prefix and uses them to answer the ping.
    std::string id = ping.substr(std::strlen("<iq to=\"im.example.com\" id=\""), 16);

    // An error answer still proves the server alive (XEP-0199).
    ASSERT_TRUE(m_engine->feed("<iq from='im.example.com' id='" + id + "' type='error'><error type='cancel'>"
                               "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
    EXPECT_EQ(0, m_engine->fake().shutdowns);

    // pingNow restarts the count; an unanswered ping shuts the connection down.
    for (int i = 0; i < 10; ++i)
        m_engine->keepaliveTick();
    m_engine->pingNow();
    EXPECT_NE(std::string::npos, sent().find("urn:xmpp:ping"));
    for (int i = 0; i < 14; ++i)
        m_engine->keepaliveTick();
    EXPECT_EQ("", sent());
    // The second ping got no answer, so expiring it triggers exactly one shutdown.
    m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
    EXPECT_EQ(1, m_engine->fake().shutdowns);
}

// Uses the real timer thread with its own four-slot engine instead of the fixture. Polling stops
// at the first completion or after 3000 × 10 ms, which is 30 s. The timer is paused again so other
// tests do not run with a live timer.
TEST(XmppTimer, ThreadRunsTimeouts)
{
    wq_random_initialise();
    Xmpp::xmppTimerSetPaused(false);
    RecordingEventHandler events;
    TestEngine engine(&events, 4);
    engine.goLive();
    engine.setRequestTimeout(1);
    RecordingResponse handler;
    ASSERT_TRUE(engine.sendIqTo("a@b", 3, "tt", 2, Xmpp::IQ_TYPE_GET, nullptr, 0, &handler, 0));
    // The timer thread ticks once a second; wait for it, bounded generously
    // for a loaded machine.
    for (int i = 0; i < 3000 && handler.completions == 0; ++i)
        wq_sleep(10);
    EXPECT_EQ(1, handler.completions);
    Xmpp::xmppTimerSetPaused(true);
}

} // namespace

// For a request to the own bare JID in any case, an answer with no from or with the bare JID is
// accepted. The domain alone is rejected, although the no-to case above accepts it. For a full
// JID, another account or the domain as target, an answer with no from is ignored.
TEST_F(IqTest, AnswersWithoutFromCountOnlyForTheOwnBareJid)
{
    // A request to our own bare JID is answered by the server for the
    // account, often without from; to anyone else the answer must name them.
    struct Case {
        const char *to;
        const char *from; // null: no from attribute
        bool accepted;
    } const cases[] = {
        {"juliet@im.example.com", nullptr, true},
        {"Juliet@IM.example.com", nullptr, true},
        {"juliet@im.example.com", "juliet@im.example.com", true},
        {"juliet@im.example.com", "romeo@example.net", false},
        {"juliet@im.example.com", "im.example.com", false},
        {"juliet@im.example.com/balcony", nullptr, false},
        {"romeo@example.net", nullptr, false},
        {"im.example.com", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " / " + (c.from ? c.from : "(none)"));
        RecordingResponse handler;
        ASSERT_TRUE(get(c.to, "bare", &handler));
        sent();
        std::string answer = std::string("<iq id='bare' type='result'") +
                             (c.from ? std::string(" from='") + c.from + "'" : "") + "/>";
        ASSERT_TRUE(m_engine->feed(answer));
        EXPECT_EQ(c.accepted ? 1 : 0, handler.completions);
        // The sweep clears rejected requests so that every case ends with one completion and frees
        // the id "bare".
        m_engine->checkRequestTimeouts(wq_time_get_ms() + kLongAfterMs);
        EXPECT_EQ(1, handler.completions);
    }
}
