// The control-protocol requests against a real XMPP server and the
// scripted management component: answers, errors, time-outs, drops,
// prosody's own errors, the two-step lookups completed by the component's
// later requests, and results forged by another account.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/conference_join/conference_joiner.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using ManagementKit::Record;

namespace {

// SESSION ties the component's scripted answers and later requests to the client's pending lookup.
const char SESSION[] = "5e55104e-0000-4000-8000-0000000000aa";
const char CONFERENCE[] = "c0cfe4e0-0000-4000-8000-0000000000bb";

// The management-client namespace, which requests, answers and the component's records all carry.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// Outcomes as the XMPP threads report them, for a waiting test.
class Outcomes : public ClientCore::WqControl::TurnServerResponseHandler,
                 public JoinConferenceResponseHandler,
                 public ClientCore::WqControl::ConferenceUriLookupResponseHandler,
                 public CorporateDirectoryLookupResponseHandler {
public:
    // Each callback of the four request kinds appends one text line and wakes the session's
    // waiter. Callbacks arrive on XMPP threads, so the list is guarded by m_mutex.
    explicit Outcomes(SessionKit::WaitingEventHandler &events) : m_events(events) {}

    void succeeded(const WqManagementClientMessages::TurnServerResponse &servers) override
    {
        // Two servers with first username u1 give "turn 2 u1". With no servers, the text is just
        // "turn 0".
        add("turn " + std::to_string(servers.serverCount) +
            (servers.serverCount != 0 ? std::string(" ") + servers.servers[0].username : ""));
    }
    void failed(uint32_t status) override { add("failed " + std::to_string(status)); }
    void succeeded(const WqGuid &) override { add("joined"); }
    void found(const WqManagementClientMessages::UriLookupResult &result) override
    {
        add(std::string("found ") + result.name);
    }
    void notFound() override { add("not found"); }
    void record(uint32_t, const WqManagementClientMessages::DirectoryRecord &record) override
    {
        add(std::string("record ") + record.name);
    }
    void batchEnded(uint32_t) override { add("batch"); }
    void searchEnded(uint32_t, bool more) override { add(more ? "ended more" : "ended"); }
    void searchFailed(uint32_t) override { add("search failed"); }

    // Returns a copy taken under the lock, so callers never read while an XMPP thread appends.
    std::vector<std::string> list()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }
    // Returns false if fewer than count outcomes arrive within seconds. Tests use this both to
    // wait and to prove that nothing more arrived.
    bool waitCount(size_t count, int seconds = 20)
    {
        return m_events.waitFor([&] { return list().size() >= count; }, seconds);
    }

private:
    // The lock is released before notify, so a woken waiter can take it in list().
    void add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_list.push_back(event);
        }
        m_events.notify();
    }
    SessionKit::WaitingEventHandler &m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_list;
};

// An empty type matches records of any type.
size_t countOf(const std::vector<Record> &records, const std::string &element, const std::string &type = "")
{
    size_t count = 0;
    for (const Record &record : records)
        count += record.element == element && (type.empty() || record.type == type) ? 1 : 0;
    return count;
}

class ControlRigTest : public SessionKit::PeerSuite<ControlRigTest> {
public:
    // Two accounts and the scripted management component. Only the forgery test uses bob.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
        options.components = {ManagementKit::componentFor("localhost")};
        return options;
    }

protected:
    // The component is up before alice goes live. The message handlers are registered so the
    // component's later requests reach alice.
    void SetUp() override
    {
        PeerSuite::SetUp();
        ASSERT_TRUE(component.start(*s_server)) << component.error();
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        handlers = registerMessageHandlers(alice->client.get());
        ASSERT_NE(nullptr, handlers);
        outcomes.reset(new Outcomes(alice->events));
    }
    // Disconnect, unregister the handlers, destroy the session, then stop the component.
    void TearDown() override
    {
        if (alice != nullptr)
            alice->disconnect();
        unregisterMessageHandlers(handlers);
        alice.reset();
        component.stop();
    }
    Xmpp::CommonInterface *xmpp() { return alice->client.get(); }
    const char *management() { return component.jid().c_str(); }

    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> alice;
    MessageHandlers *handlers = nullptr;
    std::unique_ptr<Outcomes> outcomes;
};

TEST_F(ControlRigTest, TurnRequestOutcomesTable)
{
    // A short request time-out lets the unanswered row fail well within the wait.
    alice->client->setRequestTimeout(1500);
    const std::string servers = "<turnServerResponse xmlns='" + ns() +
                                "'><turnServer ip='127.0.0.1' port='3478' username='u1' password='p1'/>"
                                "<turnServer ip='127.0.0.1' port='3479' username='u2' password='p2'/>"
                                "</turnServerResponse>";
    struct Row {
        const char *name;
        std::function<void()> scenario;
        std::string outcome;
    };
    // Each scenario scripts the component's next answer before the request is sent. The error
    // conditions, the missing element and the time-out each end in a different failure status.
    const Row rows[] = {
        {"result", [&] { component.answerResult("turnServerRequest", servers); }, "turn 2 u1"},
        {"item-not-found", [&] { component.answerError("turnServerRequest", "item-not-found"); }, "failed 9"},
        {"not-authorized", [&] { component.answerError("turnServerRequest", "not-authorized"); }, "failed 13"},
        {"result without its element", [&] { component.answerResult("turnServerRequest", ""); }, "failed 2"},
        {"no answer within the time-out", [&] { component.answerNothing("turnServerRequest"); }, "failed 1"},
    };
    // The outcome list is never cleared, so expected counts outcomes across all rows, and each row
    // checks only the last one.
    size_t expected = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.scenario();
        ASSERT_TRUE(requestTurnServer(outcomes.get(), xmpp(), management()));
        ASSERT_TRUE(outcomes->waitCount(++expected));
        EXPECT_EQ(row.outcome, outcomes->list().back());
    }
    // What the component received: one well-formed request per row.
    std::vector<Record> records = component.records();
    // One get per row reached the component, the unanswered one included.
    EXPECT_EQ(5u, countOf(records, "turnServerRequest", "get"));
    for (const Record &record : records)
        EXPECT_EQ(ns(), record.ns);
}

TEST_F(ControlRigTest, AnIqToADomainThatDoesNotExistGetsTheServersErrorMapped)
{
    // The server does not host this domain, so the answer comes from the server itself.
    ASSERT_TRUE(requestTurnServer(outcomes.get(), xmpp(), "nosuch.localhost"));
    ASSERT_TRUE(outcomes->waitCount(1));
    // Without server-to-server links prosody answers for the unknown
    // domain itself, with not-allowed ("Communication with remote domains
    // is not enabled").
    EXPECT_EQ("failed 12", outcomes->list()[0]);
}

TEST_F(ControlRigTest, ADroppedStreamEndsEveryPendingRequestOnce)
{
    component.answerNothing("turnServerRequest");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(requestTurnServer(outcomes.get(), xmpp(), management()));
    // All three requests must have reached the component, so they are pending when the stream
    // drops.
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) { return countOf(r, "turnServerRequest") == 3; }));
    // Dropping the stream must end each pending request with the same failure as a time-out.
    xmpp()->shutdownConnection();
    ASSERT_TRUE(outcomes->waitCount(3));
    EXPECT_EQ((std::vector<std::string>{"failed 1", "failed 1", "failed 1"}), outcomes->list());
    // Each requester deleted itself on its report; the sanitizer build's
    // leak check at exit catches one that did not.
    // Reported once each: nothing more arrives.
    EXPECT_FALSE(outcomes->waitCount(4, 1));
    // With the session gone the next send is refused at once.
    EXPECT_FALSE(requestTurnServer(outcomes.get(), xmpp(), management()));
}

TEST_F(ControlRigTest, TheUriLookupIsCompletedByTheComponentsLaterRequestOnce)
{
    const std::string result = "<uriLookupResult xmlns='" + ns() + "' sessionId='" + SESSION +
                               "' configuredGuid='" + CONFERENCE + "' name='R&amp;D &lt;weekly&gt;'/>";
    // The component first answers with lookingUp, then sends the result as its own request after
    // the given delay (50).
    component.answerResult("uriLookup", "<lookingUp xmlns='" + ns() + "' sessionId='" + SESSION + "'/>",
                           {{result, 50}});
    // The term holds every XML special character; it must arrive at the component unchanged.
    const std::string term = "R&D <weekly> 'room' \"7\"";
    ASSERT_NE(nullptr, ConferenceUriLookup::send(term.c_str(), 0, outcomes.get(), xmpp(), management()));
    ASSERT_TRUE(outcomes->waitCount(1));
    // The name was escaped in the result and is delivered unescaped.
    EXPECT_EQ("found R&D <weekly>", outcomes->list()[0]);
    // The term arrived as typed, and the client answered the result request.
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) {
        for (const Record &record : r)
            if (record.kind == "iq" && record.type == "result")
                return true;
        return false;
    }));
    std::vector<Record> records = component.records();
    ASSERT_EQ(1u, countOf(records, "uriLookup", "get"));
    for (const Record &record : records) {
        if (record.element == "uriLookup") {
            EXPECT_EQ(term, record.attributes.at("term"));
        }
    }

    // The same result again is refused: nothing waits under the session.
    component.clear();
    // After clear(), the first record is the client's answer to the repeated result.
    ASSERT_FALSE(component.send(alice->fullJid(), "set", result).empty());
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) { return !r.empty(); }));
    records = component.records();
    EXPECT_EQ("error", records[0].type);
    EXPECT_EQ("item-not-found", records[0].condition);
    // Still only the one outcome: the refused result was not delivered.
    EXPECT_EQ(1u, outcomes->list().size());
}

TEST_F(ControlRigTest, ALookupResultFromAnotherAccountIsRefusedAndNotDelivered)
{
    component.answerResult("uriLookup", "<lookingUp xmlns='" + ns() + "' sessionId='" + SESSION + "'/>");
    ASSERT_NE(nullptr, ConferenceUriLookup::send("room", 1, outcomes.get(), xmpp(), management()));
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) { return countOf(r, "uriLookup") == 1; }));
    const std::string result = "<uriLookupResult xmlns='" + ns() + "' sessionId='" + SESSION +
                               "' configuredGuid='" + CONFERENCE + "' name='Forged'/>";
    SessionKit::Session bob(*s_server, "bob", "bob-secret");
    ASSERT_TRUE(bob.goLive());
    // Wait until alice's first answer has filed the lookup, so that the
    // refusal is the sender check and not an unknown session.
    // Polled outside the session's event lock: lookup handlers notify
    // that lock while they hold the family's.
    bool filed = false;
    // Polls up to 500 times, 20 ms apart, until the lookup is filed as waiting.
    for (int i = 0; i < 500 && !filed; ++i) {
        uriLookups().lock(__FILE__, __LINE__);
        filed = uriLookups().waitingCount() == 1;
        uriLookups().unlock(__FILE__, __LINE__);
        if (!filed)
            platform_thread_sleep_ms(20);
    }
    ASSERT_TRUE(filed);
    // Bob's result with the right session id is answered with error 6 and never reaches the
    // handler.
    EXPECT_EQ("(error 6)", bob.ask(alice->fullJid(), Xmpp::IQ_TYPE_SET, result));
    EXPECT_TRUE(outcomes->list().empty());

    // The component's own result still completes it.
    const std::string real = "<uriLookupResult xmlns='" + ns() + "' sessionId='" + SESSION + "' configuredGuid='" +
                             CONFERENCE + "' name='Real'/>";
    ASSERT_FALSE(component.send(alice->fullJid(), "set", real).empty());
    ASSERT_TRUE(outcomes->waitCount(1));
    EXPECT_EQ("found Real", outcomes->list()[0]);
}

TEST_F(ControlRigTest, JoinAndDirectorySearchRoundTrip)
{
    component.answerResult("callConference", "<calling xmlns='" + ns() + "' participantGuid='" + CONFERENCE + "'/>");
    // The passcode holds every XML special character; the component must record it unchanged.
    const std::string passcode = "p&ss<w>'rd\"";
    WqGuid configured{};
    ASSERT_TRUE(wq_guid_from_string(&configured, SESSION));
    ASSERT_TRUE(ConferenceJoiner::send(configured, "room@example", passcode.c_str(), outcomes.get(), xmpp(),
                                       management()));
    ASSERT_TRUE(outcomes->waitCount(1));
    EXPECT_EQ("joined", outcomes->list()[0]);
    std::vector<Record> records = component.records();
    ASSERT_EQ(1u, countOf(records, "callConference"));
    for (const Record &record : records) {
        if (record.element == "callConference") {
            EXPECT_EQ(passcode, record.attributes.at("passcode"));
        }
    }

    // The opening tag is left unclosed, so a batch can add sessionComplete.
    const std::string head = "<directoryResults xmlns='" + ns() + "' sessionId='" + SESSION + "'";
    // The first batch has no sessionComplete and gives a record and "batch". The second, with
    // sessionComplete='true', gives a record and "ended" with no more to come.
    component.answerResult(
        "directorySearch", "<searching xmlns='" + ns() + "' sessionId='" + SESSION + "'/>",
        {{head + "><record><name>Ann</name></record></directoryResults>", 50},
         {head + " sessionComplete='true'><record><name>Bob &amp; Co</name></record></directoryResults>", 300}});
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send("a&b", 1, outcomes.get(), xmpp(), management()));
    // Five outcomes in all, counting the earlier "joined".
    ASSERT_TRUE(outcomes->waitCount(5));
    EXPECT_EQ((std::vector<std::string>{"joined", "record Ann", "batch", "record Bob & Co", "ended"}),
              outcomes->list());
}

} // namespace
