// The call's requests as they go out through the control-protocol
// requesters: each to its server, in its IQ type, with its payload element
// and key attributes; nothing while a server is unknown; a refused send
// reported as not sent.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_core/models/call/requests.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/types.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::Models;
namespace WqControl = ClientCore::WqControl;

namespace {

// Clears a GUID and sets only Data1 to n, so guid(1) to guid(6) all differ, and each one's text
// form can be searched for in a payload without matching another's.
WqGuid guid(uint32_t n)
{
    WqGuid g;
    wq_guid_clear(&g);
    g.Data1 = n;
    return g;
}

// Formats the GUID with wq_snprintf's "%G" conversion into a 64-byte buffer, so the tests search
// payloads for the same text form the requesters are expected to write.
std::string text(const WqGuid &g)
{
    char out[64];
    wq_snprintf(out, sizeof out, "%G", &g);
    return out;
}

// Gives the requesters their server names and the recording connection; tests clear management or
// control to make that server unknown, and read connection.m_sent to see what was sent.
class Servers : public CallServersInterface {
public:
    Xmpp::CommonInterface *xmppClient() override { return &connection; }
    std::string managementServer() override { return management; }
    std::string controlServer() override { return control; }
    // Each IQ a requester sends is appended to m_sent with its destination, IQ type, payload text
    // and response handler.
    XmppFake::RecordingConnection connection;
    std::string management = "management.example.net";
    std::string control = "control.example.net";
};

// Records the one outcome a requester reports.
class Outcomes : public WqControl::CreateConferenceResponseHandler,
                 public WqControl::JoinConferenceResponseHandler,
                 public WqControl::ConferenceInviteRequestResponseHandler {
public:
    // Each callback of the three handler interfaces increments reports, so a test can check that
    // exactly one outcome arrived, or none for a request that never went out.
    void succeeded(const WqGuid &) override { ++reports; }
    void succeeded(const WqManagementClientMessages::ConferenceInviteResponse &) override { ++reports; }
    // Keeps the status of the last failure so the unanswered-request check can compare it with
    // STANZA_ERROR_NO_RESPONSE.
    void failed(uint32_t status) override
    {
        ++reports;
        last = status;
    }
    int reports = 0;
    uint32_t last = 0;
};

// Participant invites use their own handler interface, so their outcomes are counted apart from
// the conference requests.
class InviteOutcome : public WqControl::ParticipantInviteResponseHandler {
public:
    void succeeded(const WqGuid &) override { ++reports; }
    void failed(uint32_t) override { ++reports; }
    int reports = 0;
};

class RequestsTest : public testing::Test {
protected:
    // The refusal test also calls this directly and then clears m_sent, so the framework's later
    // call finds nothing left to answer a second time.
    void TearDown() override
    {
        // The requests no one answered end as unanswered.
        for (XmppFake::SentIq &iq : servers.connection.m_sent) {
            // IQs recorded without a handler have nothing to notify and are skipped.
            if (iq.handler != nullptr)
                iq.handler->noResponse(0); // completes the request
        }
    }

    Servers servers;
    // Declared after servers, so servers is already constructed when its address is handed to
    // XmppCallRequests.
    XmppCallRequests requests{&servers};
    Outcomes outcomes;
    InviteOutcome invited;
};

TEST_F(RequestsTest, EachRequestGoesToItsServerWithItsPayload)
{
    // Four distinct GUIDs, so a payload carrying the wrong one fails a contains or lacks check, as
    // in the resourceSetFocus case that must lack the participant GUID when none is passed.
    const WqGuid configured = guid(1), instance = guid(2), active = guid(3), participant = guid(4);
    WqManagementClientMessages::ConferenceParameters create{};
    // The ampersand and angle brackets must come out XML-escaped, as "Sales &amp; &lt;Co&gt;".
    std::strcpy(create.name, "Sales & <Co>");
    create.pointToPoint = true;
    WqManagementClientMessages::ConnectionParameters connection{};
    connection.layout = 3;
    connection.videoMain = true;

    // One row per request: the send, the expected server prefix, the IQ type, and substrings the
    // payload must and must not contain. The lacks list catches optional attributes written for
    // null arguments and over-long values: the 19-character locale "en-GB-oed-very-long" must
    // appear cut to 15 characters, "en-GB-oed-very-" present and "en-GB-oed-very-l" absent.
    struct Case {
        std::function<bool()> send;
        const char *server;
        uint32_t type;
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
    } cases[] = {
        {[&] { return requests.conferenceCreate(create, &outcomes); }, "management", Xmpp::IQ_TYPE_SET,
         {"<conferenceCreate", "Sales &amp; &lt;Co&gt;"}, {"roomlet"}},
        {[&] { return requests.callConference(configured, nullptr, nullptr, &outcomes); }, "management",
         Xmpp::IQ_TYPE_GET, {"<callConference", "configuredGuid=\"" + text(configured)}, {"passcode", "uri=", "numericId"}},
        {[&] { return requests.callConference(configured, "meet@example.net", "4321", &outcomes); }, "management",
         Xmpp::IQ_TYPE_GET, {"uri=\"meet@example.net\"", "passcode=\"4321\""}, {"numericId"}},
        {[&] { return requests.callConferenceByNumericId(configured, "123456", nullptr, &outcomes); }, "management",
         Xmpp::IQ_TYPE_GET, {"numericId=\"123456\""}, {"passcode", "uri="}},
        {[&] { return requests.addConferenceParticipant(instance, 1, "bob@example.net", &invited); }, "management",
         Xmpp::IQ_TYPE_SET, {"<addConferenceParticipant", "bob@example.net", "xmpp"}, {}},
        {[&] { return requests.conferenceInvite(configured, "en-GB-oed-very-long", &outcomes); }, "management",
         Xmpp::IQ_TYPE_SET, {"<conferenceInvite", "en-GB-oed-very-"}, {"en-GB-oed-very-l"}},
        {[&] { return requests.removeConferenceParticipant(participant); }, "management", Xmpp::IQ_TYPE_SET,
         {"<removeConferenceParticipant", text(participant)}, {}},
        {[&] { return requests.deinstantiate(instance); }, "management", Xmpp::IQ_TYPE_SET, {text(instance)}, {}},
        {[&] { return requests.conferenceDestroy(configured); }, "management", Xmpp::IQ_TYPE_SET,
         {"<conferenceDestroy", text(configured)}, {}},
        {[&] { return requests.resourceSetFocus(active, nullptr); }, "management", Xmpp::IQ_TYPE_SET,
         {"<resourceSetFocus", text(active)}, {text(participant)}},
        {[&] { return requests.resourceSetFocus(active, &participant); }, "management", Xmpp::IQ_TYPE_SET,
         {text(participant)}, {}},
        {[&] { return requests.blockAllExceptSelf(instance, false, true); }, "management", Xmpp::IQ_TYPE_SET,
         {"<participantRxMediaBlockAllExceptSelf", "mute", "nothing"}, {"unmute"}},
        {[&] { return requests.blockOther(instance, participant, true, false); }, "management", Xmpp::IQ_TYPE_SET,
         {"<participantRxMediaBlockOther", "unmute", text(participant)}, {}},
        {[&] { return requests.blockSelf(instance, true, true); }, "management", Xmpp::IQ_TYPE_SET,
         {"<participantRxMediaBlockSelf", "mute"}, {}},
        {[&] { return requests.presentWhiteboard(instance, guid(5)); }, "management", Xmpp::IQ_TYPE_SET,
         {"<presentWhiteboard", text(guid(5))}, {}},
        {[&] { return requests.connectionConfigure(guid(6), connection); }, "management", Xmpp::IQ_TYPE_SET,
         {text(guid(6))}, {}},
        {[&] { return requests.resourceCancel(active); }, "control", Xmpp::IQ_TYPE_SET,
         {"<resourceCancel", text(active)}, {}},
        {[&] { return requests.resourceIgnore(active); }, "control", Xmpp::IQ_TYPE_SET, {"<resourceIgnore"}, {}},
        {[&] { return requests.resourceRinging(active); }, "control", Xmpp::IQ_TYPE_SET, {"<resourceRinging"}, {}},
    };
    // n indexes both the cases and the recorded IQs: case n must add exactly one IQ, at m_sent[n],
    // so a case that sends nothing or two IQs stops the loop at that case.
    size_t n = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(c.send()) << "case " << n;
        ASSERT_EQ(n + 1, servers.connection.m_sent.size()) << "case " << n;
        const XmppFake::SentIq &iq = servers.connection.m_sent[n];
        // The prefix plus ".example.net" rebuilds the name Servers returns, e.g. "control" gives
        // "control.example.net" for resourceCancel, resourceIgnore and resourceRinging.
        EXPECT_EQ(std::string(c.server) + ".example.net", iq.to) << iq.payload;
        EXPECT_EQ(c.type, iq.type) << iq.payload;
        for (const std::string &part : c.contains)
            EXPECT_NE(std::string::npos, iq.payload.find(part)) << part << " in " << iq.payload;
        for (const std::string &part : c.lacks)
            EXPECT_EQ(std::string::npos, iq.payload.find(part)) << part << " in " << iq.payload;
        ++n;
    }
}

TEST_F(RequestsTest, NothingGoesOutWithoutItsServerOrWhenRefused)
{
    // With no management server, the management requests must return false and send nothing, while
    // resourceCancel still goes to the known control server.
    servers.management.clear();
    EXPECT_FALSE(requests.callConference(guid(1), nullptr, nullptr, &outcomes));
    EXPECT_FALSE(requests.deinstantiate(guid(2)));
    EXPECT_TRUE(requests.resourceCancel(guid(3))) << "the control server is known";
    servers.control.clear();
    EXPECT_FALSE(requests.resourceRinging(guid(3)));
    // Only the resourceCancel IQ was recorded; the three refused calls left no trace.
    EXPECT_EQ(1u, servers.connection.m_sent.size());

    servers.management = "management.example.net";
    // With m_accept false the fake connection refuses each send, so the requesters must return
    // false even though the management server is known again.
    servers.connection.m_accept = false;
    WqManagementClientMessages::ConferenceParameters create{};
    EXPECT_FALSE(requests.conferenceCreate(create, &outcomes));
    EXPECT_FALSE(requests.addConferenceParticipant(guid(2), 2, "sip:x", &invited));
    EXPECT_EQ(0, outcomes.reports) << "a handler of an unsent request is never called";
    EXPECT_EQ(0, invited.reports);

    // An unanswered request reports once, as no answer.
    servers.connection.m_accept = true;
    ASSERT_TRUE(requests.conferenceCreate(create, &outcomes));
    // Answers the pending create IQ with noResponse(0), which must reach the handler as a single
    // failed call.
    TearDown();
    // Emptied so the fixture's own TearDown after the test does not answer the same IQ again.
    servers.connection.m_sent.clear();
    EXPECT_EQ(1, outcomes.reports);
    // After noResponse(0) the handler must see STANZA_ERROR_NO_RESPONSE as its failure status.
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::STANZA_ERROR_NO_RESPONSE), outcomes.last);
}

} // namespace
