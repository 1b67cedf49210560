// The hello in both modes on a recording connection: the payload, one
// report per accepting server, and the failure reasons.

#include "client_core/wq_control/hello/hello_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_core/wq_control/discovery/component_finder.h"
#include "common/wq_random/wq_random.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;

namespace {

// Hello payloads and accepted answers use this namespace.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// An accepting hello answer carrying protocol 2, minProtocol 1 and a display name. The display
// name is what Events records, so each accepted report shows whose answer it was.
std::string accepted(const char *display)
{
    return "<clientHelloResponse xmlns='" + ns() +
           "' protocol='2' minProtocol='1' guest='false' expectProfile='true'><name><display>" + display +
           "</display></name></clientHelloResponse>";
}

class FakeLookup : public Xmpp::ComponentLookupInterface {
public:
    bool start() override { return true; }
};

class FakeFinder : public ComponentFinder {
public:
    // Keeps the lookup's handler so the test can play the lookup, calling found() and finished()
    // itself. The domain is ignored.
    Xmpp::ComponentLookupInterface *lookupComponent(Xmpp::ComponentLookupResponseHandler *handler,
                                                    const char *) override
    {
        lookupHandler = handler;
        return new FakeLookup();
    }
    Xmpp::ComponentLookupResponseHandler *lookupHandler = nullptr;
};

class Events : public HelloResponseEventHandler {
public:
    // The JID arrives as a pointer and a length and is copied with that length.
    void response(const char *jid, uint32_t length,
                  const WqManagementClientMessages::ClientHelloResponse &answer) override
    {
        list.push_back("hello " + std::string(jid, length) + " " + answer.displayName);
    }
    void failed(uint32_t reason) override { list.push_back("failed " + std::to_string(reason)); }
    std::vector<std::string> list;
};

class HelloSenderTest : public ::testing::Test {
protected:
    void SetUp() override { wq_random_initialise(); }
    // Returns the handler of the first request sent to jid. A miss is a non-fatal failure and
    // gives nullptr.
    Xmpp::IqResponseHandler *helloTo(const std::string &jid)
    {
        for (const XmppFake::SentIq &iq : xmpp.m_sent)
            if (iq.to == jid)
                return iq.handler;
        ADD_FAILURE() << "no hello to " << jid;
        return nullptr;
    }
    ControlFake::Connection xmpp;
    FakeFinder finder;
    Events events;
};

TEST_F(HelloSenderTest, ThePayloadAnnouncesTwiceTheInterval)
{
    // The announced nextKeepalive is twice the interval given: 60 for the normal interval and 1200
    // for the suspended one.
    const uint32_t intervals[] = {HELLO_KEEPALIVE_INTERVAL_S, HELLO_SUSPENDED_KEEPALIVE_INTERVAL_S};
    const char *expected[] = {"nextKeepalive=\"60\"", "nextKeepalive=\"1200\""};
    for (int i = 0; i < 2; ++i) {
        xmpp.m_sent.clear();
        HelloSender *sender = new HelloSender(&xmpp, &events, "management.example.net", intervals[i]);
        ASSERT_TRUE(sender->send());
        ASSERT_EQ(1u, xmpp.m_sent.size());
        const XmppFake::SentIq &iq = xmpp.m_sent[0];
        EXPECT_EQ(Xmpp::IQ_TYPE_GET, iq.type);
        EXPECT_EQ(16u, iq.id.size());
        EXPECT_TRUE(ControlFake::wellFormed(iq.payload));
        EXPECT_NE(std::string::npos, iq.payload.find("<clientHello xmlns=\"" + ns() + "\" protocol=\"2\""));
        EXPECT_NE(std::string::npos, iq.payload.find(expected[i]));
        // The answer must carry the server's name as sender for the report to name it.
        xmpp.m_from = "management.example.net";
        ControlFake::result(iq.handler, accepted("Alice"));
    }
    EXPECT_EQ((std::vector<std::string>{"hello management.example.net Alice", "hello management.example.net Alice"}),
              events.list);
}

TEST_F(HelloSenderTest, KnownServerOutcomes)
{
    struct Row {
        const char *name;
        int answer; // 0 accepted, else an error condition, -1 no answer, -2 empty result
        std::string expected;
    };
    // An accept gives one hello report. Silence gives reason 3, not-acceptable gives reason 2, and
    // any other error or an empty result gives reason 0.
    const Row rows[] = {
        {"accepted", 0, "hello m.example.net Bob"},
        {"no answer within the time-out", -1, "failed 3"},
        {"not acceptable", Xmpp::STANZA_ERROR_NOT_ACCEPTABLE, "failed 2"},
        {"another error", Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE, "failed 0"},
        {"a result without the answer", -2, "failed 0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        xmpp.m_sent.clear();
        // The known-server constructor sends straight to the given JID, with no lookup.
        HelloSender *sender = new HelloSender(&xmpp, &events, "m.example.net", 30);
        ASSERT_TRUE(sender->send());
        Xmpp::IqResponseHandler *handler = helloTo("m.example.net");
        xmpp.m_from = "m.example.net";
        if (row.answer == 0)
            ControlFake::result(handler, accepted("Bob"));
        else if (row.answer == -1)
            handler->noResponse(0);
        else if (row.answer == -2)
            ControlFake::result(handler, "");
        else
            ControlFake::error(handler, static_cast<uint32_t>(row.answer));
        EXPECT_EQ((std::vector<std::string>{row.expected}), events.list);
    }
}

TEST_F(HelloSenderTest, ARefusedSendReturnsFalseAndReportsNothing)
{
    // The connection refuses the request, so send() returns false. With nothing outstanding, the
    // sender can then be deleted directly.
    xmpp.m_accept = false;
    HelloSender *sender = new HelloSender(&xmpp, &events, "m.example.net", 30);
    EXPECT_FALSE(sender->send());
    delete sender;
    EXPECT_TRUE(events.list.empty());
}

TEST_F(HelloSenderTest, LookupModeReportsEveryAcceptingServer)
{
    struct Row {
        const char *name;
        std::vector<int> answers; // per found server, as above
        std::vector<std::string> expected;
    };
    // With no component found, the lookup's end gives reason 0. Each accepting server gets its own
    // report. Among failures, silence (3) is reported over not-acceptable (2).
    const Row rows[] = {
        {"no component", {}, {"failed 0"}},
        {"one accepts, one refuses", {0, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE}, {"hello c0.example.net Carol"}},
        {"two accept", {0, 0}, {"hello c0.example.net Carol", "hello c1.example.net Carol"}},
        {"silence beats not-acceptable", {Xmpp::STANZA_ERROR_NOT_ACCEPTABLE, -1}, {"failed 3"}},
        {"only refusals", {Xmpp::STANZA_ERROR_NOT_ACCEPTABLE, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE}, {"failed 2"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        xmpp.m_sent.clear();
        // The lookup-mode constructor starts a lookup on send() instead of sending a hello.
        HelloSender *sender = new HelloSender(&xmpp, &finder, &events, 30);
        ASSERT_TRUE(sender->send());
        ASSERT_NE(nullptr, finder.lookupHandler);
        for (size_t i = 0; i < row.answers.size(); ++i) {
            const std::string jid = "c" + std::to_string(i) + ".example.net";
            // Each found component is sent its own hello.
            finder.lookupHandler->found(jid.data(), static_cast<uint32_t>(jid.size()));
        }
        // The answers may come before the lookup ends, as here.
        for (size_t i = 0; i < row.answers.size(); ++i) {
            const std::string jid = "c" + std::to_string(i) + ".example.net";
            Xmpp::IqResponseHandler *handler = helloTo(jid);
            xmpp.m_from = jid;
            if (row.answers[i] == 0)
                ControlFake::result(handler, accepted("Carol"));
            else if (row.answers[i] == -1)
                handler->noResponse(0);
            else
                ControlFake::error(handler, static_cast<uint32_t>(row.answers[i]));
        }
        // Accepting servers are reported as their answers come, one report per accept. A failure
        // waits for the end of the lookup.
        EXPECT_TRUE(row.answers.empty() || events.list.size() == static_cast<size_t>(std::count(
                                                                       row.answers.begin(), row.answers.end(), 0)));
        // Only now is the failure reason reported, and only if no server accepted.
        finder.lookupHandler->finished();
        EXPECT_EQ(row.expected, events.list);
    }
}

} // namespace
