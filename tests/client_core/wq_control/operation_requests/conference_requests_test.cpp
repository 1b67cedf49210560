/*
 * Tests the conference requesters in two ways: the payload each one queues, and how each one
 * treats the answer. Each requester is wrapped in a Sender closure and run against a recording
 * Connection, whose m_sent list keeps the target, IQ type, payload text and response handler of
 * every queued IQ. Answers are then delivered through that stored handler. One Outcome object
 * implements every response-handler interface and turns each callback into a text report, so every
 * row compares a vector of strings. The tables rely on the helpers at the top: guid parses fixed
 * text, guidText formats it back, and ns looks up an xmlns string.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "client_core/wq_control/requests/text_field.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;
using ControlFake::Connection;

namespace
{

const char SERVER[] = "management.example.net";
const char GUID_A[] = "0a1b2c3d-0000-4000-8000-00000000000a";
const char GUID_B[] = "0a1b2c3d-0000-4000-8000-00000000000b";

// Parses a GUID literal. Unparsable text fails the current test through EXPECT_TRUE, but the
// zero-initialised value is still returned, so execution continues.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

// Formats into a stack buffer sized by WQ_GUID_TEXT_BUFFER_SIZE, then copies into a std::string so
// reports can be compared with the GUID_A and GUID_B literals as text.
std::string guidText(const WqGuid &value)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, &value);
    return text;
}

// Lets the tables build the expected xmlns text from a WqNamespacePath value.
std::string ns(WqNamespacePath path)
{
    return wq_namespace(path);
}

// Every outcome as text: "ok", "ok <guid>", "ok <language>|<lifetime>|<text>",
// "ok reason <n>" or "failed <status>".
struct Outcome : RequestOutcomeHandler,
                 CreateConferenceResponseHandler,
                 ParticipantInviteResponseHandler,
                 ConferenceInviteRequestResponseHandler,
                 DisconnectInfoResponseHandler {
    // Holds one entry per callback, in arrival order. Every table expects exactly one entry, so a
    // duplicate or missing callback fails the comparison.
    std::vector<std::string> reports;
    void succeeded() override { reports.push_back("ok"); }
    void succeeded(const WqGuid &value) override { reports.push_back("ok " + guidText(value)); }
    void succeeded(const WqManagementClientMessages::ConferenceInviteResponse &r) override
    {
        // Joins language, lifetime and text with '|'. For example, language de, lifetime 86400 and
        // the body with &amp; unescaped give "ok de|86400|Hallo & willkommen".
        reports.push_back("ok " + std::string(r.language) + "|" + std::to_string(r.lifetime) + "|" + r.text);
    }
    void succeeded(const DisconnectReason *reason) override
    {
        // Prints the numeric reason value. The answers table expects both "Busy" and a response
        // without any reason element to report 0.
        reports.push_back("ok reason " + std::to_string(*reason));
    }
    void failed(uint32_t status) override { reports.push_back("failed " + std::to_string(status)); }
};

using Sender = std::function<bool(Outcome &, Connection &)>;

// Picks the RequestOutcomeHandler base explicitly for requesters that take the plain
// success/failure handler.
RequestOutcomeHandler *plain(Outcome &o)
{
    return static_cast<RequestOutcomeHandler *>(&o);
}
// Casts to CreateConferenceResponseHandler first, then converts to GuidOutcomeHandler, fixing one
// inheritance path for the GUID-answering requesters (instantiate and activate).
GuidOutcomeHandler *guidHandler(Outcome &o)
{
    return static_cast<CreateConferenceResponseHandler *>(&o);
}

// Captures the arguments by value and builds a fresh ConferenceParameters record on every call.
// roomletGuid is set only when roomlet text is given; the payload table checks this by expecting
// no "<roomlet" text for nullptr.
Sender create(const char *name, bool uriRequired, bool pointToPoint, const char *roomlet)
{
    return [=](Outcome &o, Connection &x) {
        WqManagementClientMessages::ConferenceParameters record{};
        copyTextField(record.name, name);
        record.uriRequired = uriRequired;
        record.pointToPoint = pointToPoint;
        if (roomlet != nullptr)
            record.roomletGuid = guid(roomlet);
        return ConferenceCreater::send(record, &o, &x, SERVER);
    };
}

// language may be nullptr, in which case the table expects no preferredLanguage attribute. A
// 20-letter value is expected to arrive cut to 15 letters.
Sender invite(const char *language)
{
    return [=](Outcome &o, Connection &x) {
        return ConferenceInviteRequester::send(guid(GUID_A), language, &o, &x, SERVER);
    };
}

// The URI contains '&' so rows can check that it is escaped as &amp;. The table expects type 2 to
// appear as type="sip" and type 9 to leave out the type attribute entirely.
Sender addParticipant(uint32_t type)
{
    return [=](Outcome &o, Connection &x) {
        return ParticipantInviter::send(guid(GUID_A), type, "sip:bob&co@example.net", &o, &x, SERVER);
    };
}

// Parsed once at namespace scope, so the lambdas below can refer to A and B without capturing
// them. focus passes &B, which stays valid because B has static storage.
const WqGuid A = guid(GUID_A);
const WqGuid B = guid(GUID_B);

Sender destroy()
{
    return [](Outcome &o, Connection &x) { return ConferenceDestroyer::send(A, plain(o), &x, SERVER); };
}
Sender instantiate()
{
    return
        [](Outcome &o, Connection &x) { return ConferenceInstantiater::send(A, guidHandler(o), &x, SERVER); };
}
Sender deinstantiate()
{
    return [](Outcome &o, Connection &x) { return ConferenceDeinstantiater::send(A, plain(o), &x, SERVER); };
}
// video selects sendVideo or sendAudio. The payload rows show the other medium as "nothing",
// block=true as "mute" and block=false as "unmute".
Sender blockAll(bool video, bool block)
{
    return [=](Outcome &o, Connection &x) {
        return video ? ConferenceRemoteMediaBlocker::sendVideo(A, block, plain(o), &x, SERVER)
                     : ConferenceRemoteMediaBlocker::sendAudio(A, block, plain(o), &x, SERVER);
    };
}
// Sends A as the conference and B as the participant whose media is blocked. The payload row
// checks both attributes.
Sender blockOther(bool video, bool block)
{
    return [=](Outcome &o, Connection &x) {
        return video ? ParticipantRemoteMediaBlocker::sendVideo(A, B, block, plain(o), &x, SERVER)
                     : ParticipantRemoteMediaBlocker::sendAudio(A, B, block, plain(o), &x, SERVER);
    };
}
// Sends only the conference GUID; the payload row expects conferenceGuid and no participant GUID
// among its checked parts.
Sender blockSelf(bool video, bool block)
{
    return [=](Outcome &o, Connection &x) {
        return video ? ParticipantRemoteMediaSelfBlocker::sendVideo(A, block, plain(o), &x, SERVER)
                     : ParticipantRemoteMediaSelfBlocker::sendAudio(A, block, plain(o), &x, SERVER);
    };
}
// With participant false the GUID pointer is nullptr. The table then expects unsetFocus="true" in
// place of setFocusParticipantGuid, and the reverse for true.
Sender focus(bool participant)
{
    return [=](Outcome &o, Connection &x) {
        return ParticipantFocuser::send(A, participant ? &B : nullptr, plain(o), &x, SERVER);
    };
}
// Sends B as the participation GUID, unlike the neighbouring senders, which send A.
Sender uninvite()
{
    return [](Outcome &o, Connection &x) { return ParticipantUninviter::send(B, plain(o), &x, SERVER); };
}
// stop selects WhiteboardUnpresenter. Both variants send A as the instance and B as the
// whiteboard, and differ only in the root element.
Sender present(bool stop)
{
    return [=](Outcome &o, Connection &x) {
        return stop ? WhiteboardUnpresenter::send(A, B, plain(o), &x, SERVER)
                    : WhiteboardPresenter::send(A, B, plain(o), &x, SERVER);
    };
}
Sender record(bool stop)
{
    return [=](Outcome &o, Connection &x) {
        return stop ? RecordingStopper::send(A, plain(o), &x, SERVER)
                    : RecordingStarter::send(A, plain(o), &x, SERVER);
    };
}
Sender activate()
{
    return
        [](Outcome &o, Connection &x) { return SipEndpointActivater::send(A, guidHandler(o), &x, SERVER); };
}
Sender deactivate()
{
    return [](Outcome &o, Connection &x) { return SipEndpointDeactivater::send(A, plain(o), &x, SERVER); };
}
// Hands the whole Outcome over, relying on its DisconnectInfoResponseHandler base for the reason
// callback.
Sender disconnectInfo()
{
    return [](Outcome &o, Connection &x) { return DisconnectInfoRequester::send(A, &o, &x, SERVER); };
}

} // namespace

// Each row asserts that the payload starts with its root element and namespace. It also checks
// that each listed substring appears, or is absent, and that an error answer becomes exactly one
// failed report.
TEST(ConferenceRequestPayloadTest, PayloadsTable)
{
    const std::string a = GUID_A, b = GUID_B;
    struct Row {
        const char *what;
        Sender send;
        WqNamespacePath family;
        std::string element;
        std::vector<std::string> contains;
        std::vector<std::string> absent;
    };
    // The language row expects "abcdefghijklmno" to appear but not the 16-letter prefix
    // "abcdefghijklmnop", which pins the cut at 15. The escaped-name row expects "R&D <x>" as
    // R&amp;D &lt;x&gt;.
    const Row rows[] = {
        {"create without roomlet",
         create("Sales", false, true, nullptr),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceCreate",
         {"name=\"Sales\"", "uri-required=\"false\"", "point-to-point=\"true\""},
         {"<roomlet"}},
        {"create in a roomlet, name escaped",
         create("R&D <x>", true, false, GUID_B),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceCreate",
         {"name=\"R&amp;D &lt;x&gt;\"", "uri-required=\"true\"", "guid=\"" + b + "\""},
         {}},
        {"destroy",
         destroy(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceDestroy",
         {"configuredGuid=\"" + a + "\""},
         {}},
        {"instantiate",
         instantiate(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "instantiate",
         {"configuredGuid=\"" + a + "\""},
         {}},
        {"deinstantiate",
         deinstantiate(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "deinstantiate",
         {"instanceGuid=\"" + a + "\""},
         {}},
        {"invitation text, language cut to 15",
         invite("abcdefghijklmnopqrst"),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceInvite",
         {"configuredGuid=\"" + a + "\"", "preferredLanguage=\"abcdefghijklmno\""},
         {"abcdefghijklmnop"}},
        {"invitation text without language",
         invite(nullptr),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceInvite",
         {"configuredGuid=\"" + a + "\""},
         {"preferredLanguage"}},
        {"mute all, audio",
         blockAll(false, true),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "participantRxMediaBlockAllExceptSelf",
         {"conferenceGuid=\"" + a + "\"", "audio=\"mute\"", "video=\"nothing\""},
         {}},
        {"block other, audio",
         blockOther(false, true),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "participantRxMediaBlockOther",
         {"participantGuid=\"" + b + "\"", "conferenceGuid=\"" + a + "\"", "audio=\"mute\"",
          "video=\"nothing\""},
         {}},
        {"unblock other, video",
         blockOther(true, false),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "participantRxMediaBlockOther",
         {"audio=\"nothing\"", "video=\"unmute\""},
         {}},
        {"unblock self, video",
         blockSelf(true, false),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "participantRxMediaBlockSelf",
         {"conferenceGuid=\"" + a + "\"", "audio=\"nothing\"", "video=\"unmute\""},
         {}},
        {"focus a participant",
         focus(true),
         WQ_NAMESPACE_CONTROL,
         "resourceSetFocus",
         {"guid=\"" + a + "\"", "setFocusParticipantGuid=\"" + b + "\""},
         {"unsetFocus"}},
        {"unset the focus",
         focus(false),
         WQ_NAMESPACE_CONTROL,
         "resourceSetFocus",
         {"unsetFocus=\"true\""},
         {"setFocusParticipantGuid"}},
        {"add participant",
         addParticipant(2),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "addConferenceParticipant",
         {"instanceGuid=\"" + a + "\"", "uri=\"sip:bob&amp;co@example.net\"", "type=\"sip\""},
         {}},
        {"add participant of an unknown type",
         addParticipant(9),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "addConferenceParticipant",
         {"uri=\"sip:bob&amp;co@example.net\""},
         {"type="}},
        {"remove participant",
         uninvite(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "removeConferenceParticipant",
         {"participationGuid=\"" + b + "\""},
         {}},
        {"present whiteboard",
         present(false),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "presentWhiteboard",
         {"instanceGuid=\"" + a + "\"", "whiteboardGuid=\"" + b + "\""},
         {}},
        {"stop presenting",
         present(true),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "stopPresentingWhiteboard",
         {"instanceGuid=\"" + a + "\"", "whiteboardGuid=\"" + b + "\""},
         {}},
        {"start recording",
         record(false),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "startRecording",
         {"instanceGuid=\"" + a + "\""},
         {}},
        {"stop recording",
         record(true),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "stopRecording",
         {"instanceGuid=\"" + a + "\""},
         {}},
        {"activate",
         activate(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "activate",
         {"configuredGuid=\"" + a + "\""},
         {}},
        {"deactivate",
         deactivate(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "deactivate",
         {"activeGuid=\"" + a + "\""},
         {}},
        {"disconnect information",
         disconnectInfo(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "disconnectedCallInfo",
         {"callGuid=\"" + a + "\""},
         {}},
    };
    // A fresh Connection and Outcome per row keep m_sent and reports from carrying over. The two
    // SCOPED_TRACE calls label any failure with the row name and then the payload.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Connection xmpp;
        Outcome outcome;
        ASSERT_TRUE(row.send(outcome, xmpp));
        // Each request must queue exactly one IQ. m_sent[0] then holds its target, type, payload
        // and the handler that receives the answer.
        ASSERT_EQ(1u, xmpp.m_sent.size());
        const XmppFake::SentIq &sent = xmpp.m_sent[0];
        SCOPED_TRACE(sent.payload);
        EXPECT_EQ(SERVER, sent.to);
        EXPECT_EQ(Xmpp::IQ_TYPE_SET, sent.type);
        // find returning 0 means nothing precedes the root. For example, the destroy row requires
        // the payload to begin with <conferenceDestroy xmlns="...".
        EXPECT_EQ(0u, sent.payload.find("<" + row.element + " xmlns=\"" + ns(row.family) + "\""));
        for (const std::string &part : row.contains)
            EXPECT_NE(std::string::npos, sent.payload.find(part)) << part;
        for (const std::string &part : row.absent)
            EXPECT_EQ(std::string::npos, sent.payload.find(part)) << part;
        std::string why;
        // wellFormed writes a description into why when the payload does not parse, and that
        // description is streamed into the failure message.
        EXPECT_TRUE(ControlFake::wellFormed(sent.payload, &why)) << why;
        // Delivering an error completes the request. The expected report carries the same status
        // number, so the status passes through unchanged.
        ControlFake::error(sent.handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
        EXPECT_EQ(std::vector<std::string>{"failed " + std::to_string(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND)},
                  outcome.reports);
    }
}

// The three sendResource* notices queue IQs with a null handler, so no answer can be routed back.
// Once the connection refuses, both notices and requesters return false and requesters report
// nothing.
TEST(ConferenceRequestPayloadTest, NoticesGoWithoutARequesterAndRefusedSendsReportNothing)
{
    Connection xmpp;
    ASSERT_TRUE(sendResourceCancel(A, &xmpp, "control.example.net"));
    ASSERT_TRUE(sendResourceIgnore(A, &xmpp, "control.example.net"));
    ASSERT_TRUE(sendResourceRinging(A, &xmpp, "control.example.net"));
    const char *elements[] = {"resourceCancel", "resourceIgnore", "resourceRinging"};
    ASSERT_EQ(3u, xmpp.m_sent.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(nullptr, xmpp.m_sent[i].handler);
        EXPECT_EQ(Xmpp::IQ_TYPE_SET, xmpp.m_sent[i].type);
        EXPECT_EQ("control.example.net", xmpp.m_sent[i].to);
        EXPECT_EQ(0u, xmpp.m_sent[i].payload.find(std::string("<") + elements[i] + " xmlns=\"" +
                                                  ns(WQ_NAMESPACE_CONTROL) + "\""));
        EXPECT_NE(std::string::npos, xmpp.m_sent[i].payload.find(GUID_A));
    }
    // With m_accept false the same connection refuses every later send. Each requester below is
    // expected to return false without calling any Outcome method.
    xmpp.m_accept = false;
    EXPECT_FALSE(sendResourceCancel(A, &xmpp, "control.example.net"));
    const Sender senders[] = {create("n", false, false, nullptr),
                              destroy(),
                              invite("en"),
                              blockAll(false, true),
                              focus(false),
                              addParticipant(1),
                              present(false),
                              activate(),
                              disconnectInfo()};
    for (const Sender &send : senders) {
        Outcome outcome;
        EXPECT_FALSE(send(outcome, xmpp));
        EXPECT_TRUE(outcome.reports.empty());
    }
}

// Each row sends once, then delivers an error, a timeout or a result. The table expects status 1
// after no response, and status 2 after an empty result, a wrong namespace or a missing GUID
// attribute.
TEST(ConferenceRequestAnswerTest, AnswersTable)
{
    const std::string mc = ns(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    const std::string okA = std::string("ok ") + GUID_A;
    // Builds a disconnectedCallInfo result around text. For example, reason("Busy") wraps Busy in
    // <reason> inside the element. The rows expect "incorrect pin" to report 10 and "unknown
    // conference" to report 11.
    auto reason = [&](const std::string &text) {
        return "<disconnectedCallInfo xmlns=\"" + mc + "\"><reason>" + text +
               "</reason></disconnectedCallInfo>";
    };
    struct Row {
        const char *what;
        Sender send;
        std::string answer; // "" an empty result; "error N"; "timeout"; else the payload
        std::string report;
    };
    const Row rows[] = {
        {"create answered", create("n", false, false, nullptr),
         "<creating xmlns=\"" + mc + "\" configuredGuid=\"" + GUID_A + "\"/>", okA},
        {"create with an empty result", create("n", false, false, nullptr), "", "failed 2"},
        {"create answered in another namespace", create("n", false, false, nullptr),
         "<creating xmlns=\"urn:other\" configuredGuid=\"" + std::string(GUID_A) + "\"/>", "failed 2"},
        {"create unanswered", create("n", false, false, nullptr), "timeout", "failed 1"},
        {"instantiate answered", instantiate(),
         "<instantiating xmlns=\"" + mc + "\" instanceGuid=\"" + GUID_A + "\"/>", okA},
        {"instantiate without its GUID", instantiate(), "<instantiating xmlns=\"" + mc + "\"/>", "failed 2"},
        {"activate answered", activate(), "<activating xmlns=\"" + mc + "\" activeGuid=\"" + GUID_A + "\"/>",
         okA},
        {"activate with an empty result", activate(), "", "failed 2"},
        {"add participant answered", addParticipant(1),
         "<adding xmlns=\"" + mc + "\" participantGuid=\"" + GUID_A + "\"/>", okA},
        {"add participant without its GUID", addParticipant(1), "<adding xmlns=\"" + mc + "\"/>", "failed 2"},
        {"invitation text", invite("en"),
         "<conferenceInviteResponse xmlns=\"" + mc +
             "\" language=\"de\" lifetime=\"86400\">Hallo &amp; willkommen"
             "</conferenceInviteResponse>",
         "ok de|86400|Hallo & willkommen"},
        {"invitation text with an empty result", invite("en"), "", "failed 2"},
        {"destroy: any result", destroy(), "", "ok"},
        {"deinstantiate refused", deinstantiate(), "error 8", "failed 8"},
        {"block: any result", blockOther(false, true), "", "ok"},
        {"focus: any result", focus(true), "", "ok"},
        {"present: any result", present(false), "", "ok"},
        {"record refused", record(false), "error 8", "failed 8"},
        {"deactivate: any result", deactivate(), "", "ok"},
        {"reason incorrect pin", disconnectInfo(), reason("incorrect pin"), "ok reason 10"},
        {"reason Busy with a capital", disconnectInfo(), reason("Busy"), "ok reason 0"},
        {"reason unknown conference", disconnectInfo(), reason("unknown conference"), "ok reason 11"},
        {"reason without reason element", disconnectInfo(), "<disconnectedCallInfo xmlns=\"" + mc + "\"/>",
         "ok reason 0"},
        {"reason with an empty result", disconnectInfo(), "", "failed 2"},
        {"reason unanswered", disconnectInfo(), "timeout", "failed 1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Connection xmpp;
        Outcome outcome;
        ASSERT_TRUE(row.send(outcome, xmpp));
        ASSERT_EQ(1u, xmpp.m_sent.size());
        Xmpp::IqResponseHandler *handler = xmpp.m_sent[0].handler;
        // compare(0, 6, ...) tests the prefix, so "error 8" passes 8 to ControlFake::error.
        // "timeout" calls noResponse, and anything else, including "", is delivered as the result
        // payload.
        if (row.answer.compare(0, 6, "error ") == 0)
            ControlFake::error(handler, static_cast<uint32_t>(std::stoul(row.answer.substr(6))));
        else if (row.answer == "timeout")
            handler->noResponse(0);
        else
            ControlFake::result(handler, row.answer);
        // Expecting exactly one report fails any row whose requester stays silent or calls back
        // twice.
        EXPECT_EQ(std::vector<std::string>{row.report}, outcome.reports);
    }
}

// Without a handler the requesters still complete and free themselves (the
// sanitizer build would report a leak otherwise).
TEST(ConferenceRequestAnswerTest, WithoutAHandlerTheOutcomeIsOnlyLogged)
{
    Connection xmpp;
    WqManagementClientMessages::ConferenceParameters record{};
    // A default ConferenceParameters record with a null handler is still accepted for sending.
    ASSERT_TRUE(ConferenceCreater::send(record, nullptr, &xmpp, SERVER));
    ASSERT_TRUE(RecordingStarter::send(A, nullptr, &xmpp, SERVER));
    ASSERT_TRUE(DisconnectInfoRequester::send(A, nullptr, &xmpp, SERVER));
    // Both the language and the handler are nullptr here.
    ASSERT_TRUE(ConferenceInviteRequester::send(A, nullptr, nullptr, &xmpp, SERVER));
    ASSERT_EQ(4u, xmpp.m_sent.size());
    // The four requests end in different ways (two empty results, one timeout, one error), so each
    // completion path runs with no handler. The test passes as long as each delivery returns
    // normally.
    ControlFake::result(xmpp.m_sent[0].handler, "");
    ControlFake::result(xmpp.m_sent[1].handler, "");
    xmpp.m_sent[2].handler->noResponse(0);
    ControlFake::error(xmpp.m_sent[3].handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
}
