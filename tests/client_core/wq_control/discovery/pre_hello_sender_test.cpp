// Management-server discovery with a recording XMPP connection, a
// scripted component lookup, a chooser that measures nothing, the manual
// clock and a seeded random source: the road from the base domain to the
// pre-hellos, the 500 ms probe wait, and the choice with its log.

#include "client_core/wq_control/discovery/pre_hello_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/server_chooser/probe_targets.h"
#include "common/wq_random/wq_random.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/server_chooser/fake_chooser.h"
#include "tests/client_core/wq_control/timers/manual_control_timers.h"

using namespace ClientCore::WqControl;

namespace {

// Answers are built in this namespace, and sent pre-hellos are checked against it.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// The lookup starts or fails as the flag set at construction says. A lookup that cannot start
// makes discovery fail with reason 3 before any server is found.
class FakeLookup : public Xmpp::ComponentLookupInterface {
public:
    explicit FakeLookup(bool starts) : m_starts(starts) {}
    bool start() override { return m_starts; }

private:
    bool m_starts;
};

class FakeFinder : public ComponentFinder {
public:
    // Records the domain each lookup was asked for, with "(none)" when none was given, so a test
    // can tell a base-domain search from an own-domain search. The returned lookup's start() takes
    // the value of `starts` as it stands at the time of the call.
    Xmpp::ComponentLookupInterface *lookupComponent(Xmpp::ComponentLookupResponseHandler *, const char *domain) override
    {
        domains.push_back(domain != nullptr ? domain : "(none)");
        return new FakeLookup(starts);
    }
    bool starts = true;
    // One entry per lookupComponent call, in order.
    std::vector<std::string> domains;
};

// Keeps every report as text, in order, so a test can compare the whole sequence with one vector
// and see a stray second report.
class Events : public PreHelloResponseEventHandler {
public:
    void serverChosen(const char *jid) override { list.push_back(std::string("chosen ") + jid); }
    void failed(uint32_t reason) override { list.push_back("failed " + std::to_string(reason)); }
    std::vector<std::string> list;
};

// One answering server: its name, its answer's attributes and children,
// and what the fake chooser measures for its hosts.
struct Server {
    // The JID the pre-hello goes to, and the sender name the answer carries.
    std::string name;
    std::string attributes; // e.g. " choice='always' score='3'"
    std::vector<std::pair<std::string, int>> hosts; // address, measure (or ChooserFake::UNMEASURED)
    std::string relays;     // turnServer elements
};

// Builds a pre-hello answer: the root element with the namespace and the raw attribute text, then
// one host element per host (all on port 3478), then the relay XML verbatim. For example, name "a"
// with attributes " choice='never'" and no hosts or relays gives "<clientPreHelloResponse
// xmlns='…' choice='never'></clientPreHelloResponse>".
std::string answerOf(const Server &server)
{
    std::string xml = "<clientPreHelloResponse xmlns='" + ns() + "'" + server.attributes + ">";
    for (const auto &host : server.hosts)
        xml += "<host address='" + host.first + "' port='3478'/>";
    return xml + server.relays + "</clientPreHelloResponse>";
}

class PreHelloSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Override, fallback and the choice log are process-wide settings, so each test starts
        // from none. The log must be kept for lastServerChoiceLog() to have anything to check.
        wq_random_initialise();
        setCallBridgeOverride(nullptr);
        setFallbackServer(nullptr);
        keepServerChoiceLog(true);
    }
    void TearDown() override
    {
        // Cleared again so that an override or fallback set by a table row cannot reach a later
        // test.
        setCallBridgeOverride(nullptr);
        setFallbackServer(nullptr);
        // The sender is ended with destroy(), not delete. Tests that destroy it themselves set it
        // to nullptr, so it is not destroyed twice.
        if (sender != nullptr)
            sender->destroy();
    }

    void make()
    {
        // The random source hands out the scripted values in turn and wraps around at the end.
        // With {3, 0} the draws are 3, 0, 3, … and with no values every draw is 0.
        sender = new PreHelloSender(&timers, &xmpp, &finder, &events, &table, [this] {
            const uint32_t value = randoms.empty() ? 0 : randoms[nextRandom % randoms.size()];
            ++nextRandom;
            return value;
        });
    }

    // start, an error answer to the base-domain request, the lookup finding
    // every server; the pre-hellos are then waiting for answers.
    void discover(const std::vector<Server> &servers)
    {
        make();
        ASSERT_TRUE(sender->start());
        // Before the base domain is known, only the base-domain request has been sent.
        ASSERT_EQ(1u, xmpp.m_sent.size());
        // An error answer means there is no base domain, so the lookup runs without a domain
        // (recorded as "(none)").
        ControlFake::error(xmpp.m_sent[0].handler, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
        for (const Server &server : servers) {
            // found() takes a pointer and a length, so the name need not be NUL-terminated.
            sender->found(server.name.data(), static_cast<uint32_t>(server.name.size()));
            // The key is address plus ":3478", the port answerOf writes, so the fake chooser's
            // measure reaches the host announced in the answer.
            for (const auto &host : server.hosts)
                chooser.rtts[host.first + ":3478"] = host.second;
        }
    }
    // Returns the handler of the first request to jid whose payload holds a pre-hello, which skips
    // the base-domain request. A miss is a non-fatal failure and gives nullptr.
    Xmpp::IqResponseHandler *preHelloTo(const std::string &jid)
    {
        for (const XmppFake::SentIq &iq : xmpp.m_sent)
            if (iq.to == jid && iq.payload.find("clientPreHello") != std::string::npos)
                return iq.handler;
        ADD_FAILURE() << "no pre-hello to " << jid;
        return nullptr;
    }
    void answer(const Server &server)
    {
        // Set before the result so that the answer comes from the server it was sent to.
        xmpp.m_from = server.name;
        ControlFake::result(preHelloTo(server.name), answerOf(server));
    }
    // Every server answers, the lookup ends, the probe wait passes.
    void run(const std::vector<Server> &servers)
    {
        discover(servers);
        for (const Server &server : servers)
            answer(server);
        // Ending the lookup and then waiting out the full probe wait lets every case reach its
        // choice. A single server is chosen before the wait.
        sender->finished();
        timers.advance(PRE_HELLO_PROBE_WAIT_MS);
    }

    // Records every IQ sent, with its handler, so the test can answer each one itself.
    ControlFake::Connection xmpp;
    ControlTimersFake::ManualTimers timers;
    ChooserFake::FakeChooser chooser;
    // The probe-target table measures through the fake chooser, so the chooser's rtts decide each
    // host's measure.
    ClientCore::Media::ProbeTargetTable table{&chooser};
    FakeFinder finder;
    Events events;
    std::vector<uint32_t> randoms;
    // Index of the next scripted random. It is reset per row so that each row draws from its own
    // start.
    size_t nextRandom = 0;
    PreHelloSender *sender = nullptr;
};

TEST_F(PreHelloSenderTest, TheBaseDomainAnswerNamesTheLookupsDomain)
{
    make();
    ASSERT_TRUE(sender->start());
    ASSERT_EQ(1u, xmpp.m_sent.size());
    // Discovery starts with a get of the base domain, sent to example.net.
    EXPECT_EQ("example.net", xmpp.m_sent[0].to);
    EXPECT_EQ(Xmpp::IQ_TYPE_GET, xmpp.m_sent[0].type);
    EXPECT_NE(std::string::npos,
              xmpp.m_sent[0].payload.find("<getBaseDomain xmlns=\"" +
                                          std::string(wq_namespace(WQ_NAMESPACE_AUTHP_CLIENT)) + "\""));
    // The domain in this answer is the one the lookup is asked to search.
    ControlFake::result(xmpp.m_sent[0].handler, "<baseDomain xmlns='" +
                                                    std::string(wq_namespace(WQ_NAMESPACE_AUTHP_CLIENT)) +
                                                    "'>service.example.net</baseDomain>");
    ASSERT_EQ(1u, finder.domains.size());
    EXPECT_EQ("service.example.net", finder.domains[0]);

    // A found component gets one well-formed pre-hello.
    sender->found("management.service.example.net", 30);
    ASSERT_EQ(2u, xmpp.m_sent.size());
    EXPECT_EQ("management.service.example.net", xmpp.m_sent[1].to);
    // Request ids are 16 characters long.
    EXPECT_EQ(16u, xmpp.m_sent[1].id.size());
    EXPECT_TRUE(ControlFake::wellFormed(xmpp.m_sent[1].payload));
    EXPECT_NE(std::string::npos, xmpp.m_sent[1].payload.find("<clientPreHello xmlns=\"" + ns() + "\""));
    // With the only pre-hello unanswered and the lookup ended, the report is reason 3. Compare
    // reason 0 when nothing was found and reason 1 when every server declined.
    xmpp.m_sent[1].handler->noResponse(0);
    sender->finished();
    EXPECT_EQ((std::vector<std::string>{"failed 3"}), events.list);
}

TEST_F(PreHelloSenderTest, WithoutABaseDomainTheOwnDomainIsSearched)
{
    // No servers found: the lookup ran on the connection's own domain.
    discover({});
    ASSERT_EQ(1u, finder.domains.size());
    EXPECT_EQ("(none)", finder.domains[0]);
    // Nothing found at all: no call bridge.
    sender->finished();
    EXPECT_EQ((std::vector<std::string>{"failed 0"}), events.list);
    EXPECT_NE(std::string::npos, lastServerChoiceLog().find(" Couldn't find a call bridge\n"));
}

TEST_F(PreHelloSenderTest, ALookupThatCannotStartFailsWithNoAnswer)
{
    finder.starts = false;
    // The lookup fails to start, so the failure is reported during discover(), before any
    // finished().
    discover({});
    EXPECT_EQ((std::vector<std::string>{"failed 3"}), events.list);
}

TEST_F(PreHelloSenderTest, OneServerIsChosenAtOnceWithoutTheProbeWait)
{
    // Each row pairs a host measure and a scripted random with the exact choice line it must log.
    struct Row {
        const char *name;
        int measure;
        std::vector<uint32_t> randoms;
        std::string line;
    };
    const Row rows[] = {
        {"measured", 20, {6}, " Chosen best server a.example.net with RTT 22\n"},
        {"unmeasured: by lot", ChooserFake::UNMEASURED, {0x1d}, " Chosen best server a.example.net with score 13\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        xmpp.m_sent.clear();
        randoms = row.randoms;
        nextRandom = 0;
        // The same Server goes to discover() and to answer(): discover() sets the host's measure,
        // and answer() announces the host.
        discover({{"a.example.net", "", {{"192.0.2.1", row.measure}}, ""}});
        answer({"a.example.net", "", {{"192.0.2.1", row.measure}}, ""});
        sender->finished();
        // No time passed: chosen at once.
        ASSERT_EQ((std::vector<std::string>{"chosen a.example.net"}), events.list);
        const std::string log = lastServerChoiceLog();
        // The log starts with its header. "after 0ms" confirms that no probe wait passed, and a
        // server without a score attribute is listed as "score (ignored) 0".
        EXPECT_EQ(0u, log.find("Choosing from 1 servers after 0ms\nFallback server \n Server a.example.net "
                               "(score (ignored) 0):\n  RTT direct: "))
            << log;
        EXPECT_NE(std::string::npos, log.find(row.line)) << log;
        // Destroyed per row so that the next row starts a fresh sender. nullptr keeps TearDown
        // from destroying it again.
        sender->destroy();
        sender = nullptr;
    }
}

TEST_F(PreHelloSenderTest, ChoiceTable)
{
    // A relay announced with a remote round trip of 5 ms. Its own address is measured at 30 ms by
    // the fake chooser for every row.
    const std::string relayA = "<turnServer id='00000000-0000-0000-0000-0000000000a1' address='192.0.2.101' "
                               "port='3478' roundTripTimeMs='5'/>";
    struct Row {
        const char *name;
        std::vector<Server> servers;
        std::vector<uint32_t> randoms;
        const char *overrideJid;
        const char *fallback;
        std::string chosen;
        std::vector<std::string> logLines; // each must be in the log
        std::vector<std::string> absent;   // none of these may be
    };
    // "lowest direct": 20 < 40, so b wins. "choice always": b wins at once over a 1 ms a, so no
    // best-server line is logged. "second server asking": the first request keeps the choice and
    // the second is logged as an error. "override": b wins with RTT 0 and its 900 ms is never
    // logged.
    const Row rows[] = {
        {"the lowest direct measure wins",
         {{"a", "", {{"192.0.2.1", 40}}, ""}, {"b", "", {{"192.0.2.2", 20}}, ""}},
         {0},
         nullptr,
         nullptr,
         "b",
         {"  RTT direct: 40ms + 0ms random\n", "  RTT direct: 20ms + 0ms random\n",
          " Chosen best server b with RTT 20\n"},
         {}},
        {"choice always wins whatever the measures, at once",
         {{"a", "", {{"192.0.2.1", 1}}, ""}, {"b", " choice='always'", {{"192.0.2.2", 400}}, ""}},
         {0},
         nullptr,
         nullptr,
         "b",
         {" Server b chosen by request of server\n"},
         {"Chosen best"}},
        {"a second server asking to be chosen is an error",
         {{"a", " choice='always'", {}, ""}, {"b", " choice='always'", {}, ""}},
         {0},
         nullptr,
         nullptr,
         "a",
         {" Server a chosen by request of server\n", "  ERROR: b also requests to be chosen\n"},
         {}},
        {"the override wins without measures",
         {{"a", "", {{"192.0.2.1", 5}}, ""}, {"b", "", {{"192.0.2.2", 900}}, ""}, {"c", "", {{"192.0.2.3", 6}}, ""}},
         {0},
         "b",
         nullptr,
         "b",
         {" Server b (call-bridge override)\n", " Chosen best server b with RTT 0\n"},
         {"RTT direct: 900"}},
        {"equal measures: the random addends decide",
         {{"a", "", {{"192.0.2.1", 10}}, ""}, {"b", "", {{"192.0.2.2", 10}}, ""}},
         {3, 0},
         nullptr,
         nullptr,
         "b",
         {"  RTT direct: 10ms + 3ms random\n", "  RTT direct: 10ms + 0ms random\n"},
         {}},
        {"equal totals: the earlier keeps it",
         {{"a", "", {{"192.0.2.1", 10}}, ""}, {"b", "", {{"192.0.2.2", 10}}, ""}},
         {1, 1},
         nullptr,
         nullptr,
         "a",
         {" Chosen best server a with RTT 11\n"},
         {}},
        {"nothing measured: by lot, a later one wins a tie",
         {{"a", "", {{"192.0.2.1", ChooserFake::UNMEASURED}}, ""}, {"b", "", {}, ""}},
         {7, 7},
         nullptr,
         nullptr,
         "b",
         {"  RTT direct: Unreachable\n", " Chosen best server b with score 7\n"},
         {}},
        {"nothing measured: the higher lot wins",
         {{"a", "", {}, ""}, {"b", "", {}, ""}},
         {9, 5},
         nullptr,
         nullptr,
         "a",
         {" Chosen best server a with score 9\n"},
         {}},
        {"nothing measured: the fallback server before the lot",
         {{"a", "", {}, ""}, {"b", "", {}, ""}},
         {0},
         nullptr,
         "b",
         "b",
         {"Fallback server b\n", " Chosen fallback server b\n"},
         {"with score"}},
        {"a relay path: local, remote and its random addend",
         {{"a", "", {{"192.0.2.1", 60}}, relayA}, {"b", "", {{"192.0.2.2", 50}}, ""}},
         {0, 0, 0},
         nullptr,
         nullptr,
         "a",
         {"  RTT via 192.0.2.101: 30ms local + 5ms remote + 4ms random\n", " Chosen best server a with RTT 39\n"},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        xmpp.m_sent.clear();
        chooser.rtts.clear();
        // Set after the clear, because run() only sets the host measures.
        chooser.rtts["192.0.2.101:3478"] = 30;
        randoms = row.randoms;
        nextRandom = 0;
        // A null row value clears the setting left by the previous row.
        setCallBridgeOverride(row.overrideJid);
        setFallbackServer(row.fallback);
        run(row.servers);
        ASSERT_EQ((std::vector<std::string>{"chosen " + row.chosen}), events.list);
        const std::string log = lastServerChoiceLog();
        for (const std::string &line : row.logLines)
            EXPECT_NE(std::string::npos, log.find(line)) << line << " in\n" << log;
        for (const std::string &text : row.absent)
            EXPECT_EQ(std::string::npos, log.find(text)) << text << " in\n" << log;
        sender->destroy();
        sender = nullptr;
    }
}

TEST_F(PreHelloSenderTest, SeveralServersWaitForTheProbesFiveHundredMilliseconds)
{
    // Two servers: b, at 20 ms, must beat a, at 30 ms, once the wait ends.
    const std::vector<Server> servers = {{"a", "", {{"192.0.2.1", 30}}, ""}, {"b", "", {{"192.0.2.2", 20}}, ""}};
    discover(servers);
    for (const Server &server : servers)
        answer(server);
    sender->finished();
    // One millisecond short of the wait, nothing is chosen. The last millisecond triggers the
    // choice, and the log header records 500ms.
    timers.advance(PRE_HELLO_PROBE_WAIT_MS - 1);
    EXPECT_TRUE(events.list.empty());
    timers.advance(1);
    EXPECT_EQ((std::vector<std::string>{"chosen b"}), events.list);
    EXPECT_EQ(0u, lastServerChoiceLog().find("Choosing from 2 servers after 500ms\n"));
}

TEST_F(PreHelloSenderTest, FailuresTellDeclineFromSilence)
{
    struct Row {
        const char *name;
        bool silentFirst;
        std::string expected;
    };
    // Three servers that all answer choice='never' give reason 1. If one of them stays silent
    // instead, reason 3 wins over the declines.
    const Row rows[] = {{"all decline", false, "failed 1"}, {"one silent, the rest declining", true, "failed 3"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        xmpp.m_sent.clear();
        const std::vector<Server> servers = {
            {"a", " choice='never'", {}, ""}, {"b", " choice='never'", {}, ""}, {"c", " choice='never'", {}, ""}};
        discover(servers);
        for (size_t i = 0; i < servers.size(); ++i) {
            if (i == 0 && row.silentFirst)
                preHelloTo("a")->noResponse(0);
            else
                answer(servers[i]);
        }
        sender->finished();
        EXPECT_EQ((std::vector<std::string>{row.expected}), events.list);
        sender->destroy();
        sender = nullptr;
    }
}

TEST_F(PreHelloSenderTest, OnlyTheFirstFourHostsBecomeTargets)
{
    Server server{"a", "", {}, ""};
    // Hosts 1–5 measure 51–55 ms, and the sixth measures 1 ms. Only the first four are taken, so 1
    // ms never counts and 51 ms is the best logged.
    for (int i = 1; i <= 6; ++i)
        server.hosts.push_back({"192.0.2." + std::to_string(i), i == 6 ? 1 : 50 + i});
    discover({server});
    answer(server);
    // Checked before finished(), right after the answer adds its hosts.
    EXPECT_EQ(4u, table.count());
    sender->finished();
    // The sixth host would have measured 1 ms.
    EXPECT_NE(std::string::npos, lastServerChoiceLog().find("  RTT direct: 51ms + 0ms random\n"));
}

TEST_F(PreHelloSenderTest, ErrorsAndEmptyResultsAreNoCandidates)
{
    discover({{"a", "", {}, ""}, {"b", "", {}, ""}, {"c", "", {}, ""}});
    // An error answer, and a result with no payload, both leave their server out. Only c is a
    // candidate, so it is chosen at once with no wait.
    ControlFake::error(preHelloTo("a"), Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE);
    xmpp.m_from = "b";
    ControlFake::result(preHelloTo("b"), "");
    answer({"c", "", {}, ""});
    sender->finished();
    EXPECT_EQ((std::vector<std::string>{"chosen c"}), events.list);
    EXPECT_EQ(0u, lastServerChoiceLog().find("Choosing from 1 servers"));
}

TEST_F(PreHelloSenderTest, DestroyWithRequestsInFlightWaitsForThemAndReportsNothing)
{
    discover({{"a", "", {}, ""}, {"b", "", {}, ""}});
    Xmpp::IqResponseHandler *a = preHelloTo("a");
    Xmpp::IqResponseHandler *b = preHelloTo("b");
    // A target added from outside the run, so the count below shows what the run adds and what it
    // clears.
    table.addRelay(WqGuid{}, "192.0.2.7", 1);
    PreHelloSender *run = sender;
    run->destroy();
    sender = nullptr;
    // Still alive for its answers and for the end of its lookup, whose
    // handler it is; a leak or a use after free shows in the sanitizer
    // build.
    answer({"a", "", {{"192.0.2.1", 5}}, ""});
    b->noResponse(0);
    (void)a;
    // Only the relay added above is in the table; the answer's host did not become a target.
    EXPECT_EQ(1u, table.count());
    // The end of the lookup is the last outstanding call. It frees the run without reporting.
    run->finished();
    EXPECT_TRUE(events.list.empty());
    // The last end of the run cleared the targets.
    EXPECT_EQ(0u, table.count());
}

TEST_F(PreHelloSenderTest, DestroyDuringTheProbeWaitDisarmsIt)
{
    const std::vector<Server> servers = {{"a", "", {}, ""}, {"b", "", {}, ""}};
    discover(servers);
    for (const Server &server : servers)
        answer(server);
    sender->finished();
    // Timer 0 is the probe wait, armed by finished() because more than one server answered.
    ASSERT_TRUE(timers.timer(0)->armed);
    sender->destroy();
    sender = nullptr;
    // destroy() destroys the wait timer at once, so advancing the clock afterwards reports
    // nothing.
    EXPECT_TRUE(timers.timer(0)->destroyed);
    timers.advance(PRE_HELLO_PROBE_WAIT_MS);
    EXPECT_TRUE(events.list.empty());
}

} // namespace
