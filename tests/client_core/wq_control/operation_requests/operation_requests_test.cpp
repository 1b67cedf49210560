/*
 * Covers the roomlet, pairing, lookup, scheduling and whiteboard requesters with the same pattern
 * as the conference tests. Each requester is wrapped in a Sender, run against a recording
 * Connection, and its queued payload is checked by substring. Answers are then delivered through
 * the handler stored in m_sent, and the text reports of one Outcome object are compared. Outcome
 * implements every response interface used here, including the lookup and pairing ones, whose
 * callbacks carry structured responses. Separate tests cover refused sends and requesters given no
 * handler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_core/wq_control/operation_requests/pairing_requests.h"
#include "client_core/wq_control/operation_requests/roomlet_requests.h"
#include "client_core/wq_control/operation_requests/scheduling_requests.h"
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

// Parses a fixed GUID literal. A parse failure is recorded through EXPECT_TRUE and the zero value
// is returned.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

// Formats a GUID for reports and for nilGuid. WqGuid{} formats as the all-zero text that the
// no-roomlet whiteboard row expects.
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

// Records every outcome as text: "ok", "ok <guid>", "ok <jid> <name>" or
// "failed <status>".
struct Outcome : CreateRoomletResponseHandler,
                 RoomletMemberAddResponseHandler,
                 GalloonLookupResponseHandler,
                 CreatePairingSessionResponseHandler,
                 GetPairingSessionResponseHandler,
                 JoinPairingSessionResponseHandler,
                 LeavePairingSessionResponseHandler,
                 ScheduleConferenceResponseHandler,
                 WhiteboardCreateResponseHandler {
    // One entry per callback in arrival order. Each row expects exactly one entry.
    std::vector<std::string> reports;

    void succeeded(const WqGuid &value) override { reports.push_back("ok " + guidText(value)); }
    void succeeded() override { reports.push_back("ok"); }
    void failed(uint32_t status) override { reports.push_back("failed " + std::to_string(status)); }
    void succeeded(const WqGalloonMessages::UGalloonLookupResponse &r) override
    {
        reports.push_back("ok " + r.jid + " " + r.name);
    }
    void succeeded(const WqGalloonMessages::UCreatePairingSessionResponse &r) override
    {
        // Reports the pairing GUID, the JID and the roomlet GUID, space-separated, so the pairing
        // and get-pairing rows can compare all three at once.
        reports.push_back("ok " + guidText(r.pairing) + " " + r.jid + " " + guidText(r.roomlet));
    }
    void succeeded(const WqGalloonMessages::UGetPairingSessionResponse &r) override
    {
        reports.push_back("ok " + guidText(r.pairing) + " " + r.jid + " " + guidText(r.roomlet));
    }
};

// Each requester through one entry point, so tables can name them.
using Sender = std::function<bool(Outcome &, Connection &)>;

// Builds a fresh RoomletCreate on each call. The table expects empty name, uri and passcode to be
// left out, uri and uriExact to be sent only when hasUri is set, and assignDialIn to appear only
// when true.
Sender roomletCreate(const char *name, bool hasUri, bool exact, const char *uri, const char *passcode,
                     bool dialIn)
{
    return [=](Outcome &o, Connection &x) {
        WqRoomletMessages::RoomletCreate create{};
        copyTextField(create.name, name);
        create.hasUri = hasUri;
        create.uriExact = exact;
        copyTextField(create.uri, uri);
        copyTextField(create.passcode, passcode);
        create.assignDialIn = dialIn;
        // Casting to CreateRoomletResponseHandler selects the handler interface this requester
        // receives from Outcome.
        return RoomletCreater::send(create, static_cast<CreateRoomletResponseHandler *>(&o), &x, SERVER);
    };
}

// Edits the roomlet GUID_A. The table expects uriExact to be sent when hasUri is set even with an
// empty uri, and hasPasscode with an empty passcode to send passcode="".
Sender roomletEdit(const char *name, bool hasUri, bool exact, const char *uri, bool hasPasscode)
{
    return [=](Outcome &o, Connection &x) {
        WqRoomletMessages::RoomletEdit edit{};
        edit.guid = guid(GUID_A);
        copyTextField(edit.name, name);
        edit.hasUri = hasUri;
        edit.uriExact = exact;
        copyTextField(edit.uri, uri);
        edit.hasPasscode = hasPasscode;
        // The edit requester is given the RoomletMemberAddResponseHandler base of Outcome. Its
        // rows expect plain "ok" or "failed" reports.
        return RoomletEditor::send(edit, static_cast<RoomletMemberAddResponseHandler *>(&o), &x, SERVER);
    };
}

// Sets both jid and uid so kind alone decides what is sent. The table expects
// GALLOON_LOOKUP_BY_UID to send only uid, BY_JID to send only the escaped jid, and kind 7 to send
// neither.
Sender galloonLookup(uint32_t kind)
{
    return [=](Outcome &o, Connection &x) {
        WqGalloonMessages::GalloonLookupRequest request;
        request.kind = kind;
        request.jid = "room&1@example.net";
        // 4294967295 is the largest uint32_t value, so the row checks that uid is written in full
        // as an unsigned number.
        request.uid = 4294967295u;
        return GalloonLookup::send(request, &o, &x, SERVER);
    };
}

// Times are 64-bit, so the table uses values above 4294967295 to check they are written without
// truncation. The name goes in a child element, which stays present as <name></name> when empty.
// The roomlet is a child element too, written only when given.
Sender schedule(uint64_t start, uint64_t end, const char *roomlet, const char *name)
{
    return [=](Outcome &o, Connection &x) {
        WqManagementClientMessages::ConferenceSchedule record{};
        record.startTime = start;
        record.endTime = end;
        if (roomlet != nullptr)
            record.roomlet = guid(roomlet);
        copyTextField(record.name, name);
        // The fixed passcode contains '&', so every schedule payload is expected to carry
        // passcode="12&amp;4".
        copyTextField(record.passcode, "12&4");
        return ConferenceScheduler::send(record, &o, &x, SERVER);
    };
}

// Answers through the ScheduleConferenceResponseHandler base. The table expects type 2 as
// type="sip" and type 5 to leave out the type attribute.
Sender invite(uint32_t type)
{
    return [=](Outcome &o, Connection &x) {
        return ScheduledParticipantInviter::send(guid(GUID_A), type, "sip:bob&co@example.net",
                                                 static_cast<ScheduleConferenceResponseHandler *>(&o), &x,
                                                 SERVER);
    };
}

// Reaches RequestOutcomeHandler through JoinPairingSessionResponseHandler, picking one base path
// inside Outcome for requesters that take the plain handler.
RequestOutcomeHandler *plain(Outcome &o)
{
    return static_cast<JoinPairingSessionResponseHandler *>(&o);
}

Sender roomletDestroy()
{
    return
        [](Outcome &o, Connection &x) { return RoomletDestroyer::send(guid(GUID_A), plain(o), &x, SERVER); };
}
Sender memberAdd()
{
    return [](Outcome &o, Connection &x) {
        // The member JID contains '<' and '>' so the payload row can check they arrive as &lt; and
        // &gt;.
        return RoomletMemberAdder::send(guid(GUID_A), "carol<x>@example.net", &o, &x, SERVER);
    };
}
Sender memberRemove()
{
    return [](Outcome &o, Connection &x) {
        return RoomletMemberRemover::send(guid(GUID_A), "carol@example.net", plain(o), &x, SERVER);
    };
}
// The pairing request sends GUID_B and a JID. The answer rows expect the response's pairing, jid
// and roomlet attributes in the report.
Sender createPairing()
{
    return [](Outcome &o, Connection &x) {
        WqGalloonMessages::CreatePairingSessionRequest request;
        request.jid = "room1@example.net";
        request.guid = guid(GUID_B);
        return CreatePairing::send(request, &o, &x, SERVER);
    };
}
Sender getPairing()
{
    return [](Outcome &o, Connection &x) { return GetPairing::send("room1@example.net", &o, &x, SERVER); };
}
Sender joinPairing()
{
    return [](Outcome &o, Connection &x) { return JoinPairing::send(guid(GUID_A), &o, &x, SERVER); };
}
Sender leavePairing()
{
    return [](Outcome &o, Connection &x) { return LeavePairing::send(guid(GUID_A), &o, &x, SERVER); };
}
Sender destroyPairing()
{
    return [](Outcome &o, Connection &x) { return DestroyPairing::send(guid(GUID_A), plain(o), &x, SERVER); };
}
Sender cancelSchedule()
{
    return [](Outcome &o, Connection &x) {
        return ConferenceCanceller::send(guid(GUID_A), plain(o), &x, SERVER);
    };
}
// Sends GUID_B, so the payload row tells it apart from the GUID_A senders around it.
Sender removeScheduled()
{
    return [](Outcome &o, Connection &x) {
        return ScheduledParticipantRemover::send(guid(GUID_B), plain(o), &x, SERVER);
    };
}
// With no roomlet the zero WqGuid is sent, and the table expects roomletGuid to be the all-zero
// text rather than an omitted attribute.
Sender whiteboard(const char *roomlet)
{
    return [=](Outcome &o, Connection &x) {
        WqGuid value{};
        if (roomlet != nullptr)
            value = guid(roomlet);
        return WhiteboardCreator::send(value, &o, &x, SERVER);
    };
}

} // namespace

// --- payloads ----------------------------------------------------------------

TEST(OperationPayloadTest, PayloadsTable)
{
    // The all-zero GUID text that the whiteboard row without a roomlet must find in roomletGuid.
    const std::string nilGuid = guidText(WqGuid{});
    struct Row {
        const char *what;
        Sender send;
        WqNamespacePath family;
        std::string element;
        std::vector<std::string> contains;
        std::vector<std::string> absent;
    };
    // The rows pin down which optional fields are left out. For example, "create: an address not
    // asked for" sets uriExact=true and uri "a" with hasUri false, yet expects neither uri= nor
    // uriExact in the payload.
    const Row rows[] = {
        {"create with nothing but dial-in",
         roomletCreate("", false, false, "", "", true),
         WQ_NAMESPACE_ROOMLET,
         "roomletCreate",
         {"<roomlet assignDialIn=\"true\""},
         {"name=", "uri=", "uriExact", "passcode="}},
        {"create escapes its texts",
         roomletCreate("R&D <lab>", true, true, "a&b", "p<q", false),
         WQ_NAMESPACE_ROOMLET,
         "roomletCreate",
         {"name=\"R&amp;D &lt;lab&gt;\"", "uri=\"a&amp;b\"", "uriExact=\"true\"", "passcode=\"p&lt;q\""},
         {"assignDialIn"}},
        {"create: an address not asked for is not sent",
         roomletCreate("n", false, true, "a", "", false),
         WQ_NAMESPACE_ROOMLET,
         "roomletCreate",
         {"name=\"n\""},
         {"uri=", "uriExact"}},
        {"edit with an empty exact address",
         roomletEdit("", true, true, "", false),
         WQ_NAMESPACE_ROOMLET,
         "roomletEdit",
         {std::string("guid=\"") + GUID_A + "\"", "uriExact=\"true\""},
         {"uri=", "name=", "passcode"}},
        {"edit clearing the passcode",
         roomletEdit("x&y", false, false, "", true),
         WQ_NAMESPACE_ROOMLET,
         "roomletEdit",
         {"name=\"x&amp;y\"", "passcode=\"\""},
         {"uri"}},
        {"destroy",
         roomletDestroy(),
         WQ_NAMESPACE_ROOMLET,
         "roomletDestroy",
         {std::string("guid=\"") + GUID_A + "\""},
         {}},
        {"add member",
         memberAdd(),
         WQ_NAMESPACE_ROOMLET,
         "addMember",
         {std::string("roomletGuid=\"") + GUID_A + "\"", "jid=\"carol&lt;x&gt;@example.net\""},
         {}},
        {"remove member",
         memberRemove(),
         WQ_NAMESPACE_ROOMLET,
         "removeMember",
         {std::string("roomletGuid=\"") + GUID_A + "\"", "jid=\"carol@example.net\""},
         {}},
        {"lookup by number",
         galloonLookup(WqGalloonMessages::GALLOON_LOOKUP_BY_UID),
         WQ_NAMESPACE_GALLOON,
         "galloonLookup",
         {"uid=\"4294967295\""},
         {"jid="}},
        {"lookup by JID",
         galloonLookup(WqGalloonMessages::GALLOON_LOOKUP_BY_JID),
         WQ_NAMESPACE_GALLOON,
         "galloonLookup",
         {"jid=\"room&amp;1@example.net\""},
         {"uid="}},
        {"lookup of another kind",
         galloonLookup(7),
         WQ_NAMESPACE_GALLOON,
         "galloonLookup",
         {},
         {"jid=", "uid="}},
        {"pair",
         createPairing(),
         WQ_NAMESPACE_GALLOON,
         "pairGalloon",
         {std::string("guid=\"") + GUID_B + "\"", "jid=\"room1@example.net\""},
         {}},
        {"get pairing",
         getPairing(),
         WQ_NAMESPACE_GALLOON,
         "getPairingSession",
         {"jid=\"room1@example.net\""},
         {}},
        {"join",
         joinPairing(),
         WQ_NAMESPACE_GALLOON,
         "joinPairingSession",
         {std::string("pairing=\"") + GUID_A + "\""},
         {}},
        {"leave",
         leavePairing(),
         WQ_NAMESPACE_GALLOON,
         "leavePairingSession",
         {std::string("pairing=\"") + GUID_A + "\""},
         {}},
        {"destroy pairing",
         destroyPairing(),
         WQ_NAMESPACE_GALLOON,
         "destroyPairingSession",
         {std::string("pairing=\"") + GUID_A + "\""},
         {}},
        {"schedule without roomlet",
         schedule(8589934592ull, 8589938192ull, nullptr, ""),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceSchedule",
         {"startTime=\"8589934592\"", "endTime=\"8589938192\"", "passcode=\"12&amp;4\"", "<name></name>"},
         {"<roomlet"}},
        {"schedule in a roomlet",
         schedule(1, 2, GUID_B, "Q&A <weekly>"),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "conferenceSchedule",
         {std::string("<roomlet>") + GUID_B + "</roomlet>", "<name>Q&amp;A &lt;weekly&gt;</name>"},
         {}},
        {"cancel",
         cancelSchedule(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "destroySchedule",
         {std::string("guid=\"") + GUID_A + "\""},
         {}},
        {"invite by SIP",
         invite(2),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "addScheduledParticipant",
         {std::string("scheduledGuid=\"") + GUID_A + "\"", "uri=\"sip:bob&amp;co@example.net\"",
          "type=\"sip\""},
         {}},
        {"invite with an unknown type",
         invite(5),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "addScheduledParticipant",
         {"uri=\"sip:bob&amp;co@example.net\""},
         {"type="}},
        {"remove scheduled participant",
         removeScheduled(),
         WQ_NAMESPACE_MANAGEMENT_CLIENT,
         "removeScheduledParticipant",
         {std::string("guid=\"") + GUID_B + "\""},
         {}},
        {"whiteboard",
         whiteboard(GUID_B),
         WQ_NAMESPACE_WHITEBOARD,
         "whiteboardCreate",
         {std::string("roomletGuid=\"") + GUID_B + "\""},
         {}},
        {"whiteboard for no roomlet",
         whiteboard(nullptr),
         WQ_NAMESPACE_WHITEBOARD,
         "whiteboardCreate",
         {"roomletGuid=\"" + nilGuid + "\""},
         {}},
    };
    // A fresh Connection and Outcome per row keep earlier sends and reports from affecting later
    // rows. SCOPED_TRACE tags failures with the row and the payload text.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Connection xmpp;
        Outcome outcome;
        ASSERT_TRUE(row.send(outcome, xmpp));
        ASSERT_EQ(1u, xmpp.m_sent.size());
        const XmppFake::SentIq &sent = xmpp.m_sent[0];
        SCOPED_TRACE(sent.payload);
        EXPECT_EQ(SERVER, sent.to);
        EXPECT_EQ(Xmpp::IQ_TYPE_SET, sent.type);
        // Offset 0 requires the root element and its xmlns to open the payload, e.g.
        // <galloonLookup xmlns="...". Each requester has its own namespace family.
        EXPECT_EQ(0u, sent.payload.find("<" + row.element + " xmlns=\"" + ns(row.family) + "\""));
        for (const std::string &part : row.contains)
            EXPECT_NE(std::string::npos, sent.payload.find(part)) << part;
        for (const std::string &part : row.absent)
            EXPECT_EQ(std::string::npos, sent.payload.find(part)) << part;
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(sent.payload, &why)) << why;
        // The error answer completes the request and must yield one failed report carrying that
        // same status.
        ControlFake::error(sent.handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
        EXPECT_EQ(std::vector<std::string>{"failed " + std::to_string(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND)},
                  outcome.reports);
    }
}

// Each sender gets its own Connection with m_accept off. Every requester must return false and
// must not call any Outcome method.
TEST(OperationPayloadTest, RefusedSendsReturnFalseAndNeverReport)
{
    const Sender senders[] = {roomletCreate("n", false, false, "", "", false),
                              roomletDestroy(),
                              memberAdd(),
                              galloonLookup(0),
                              createPairing(),
                              joinPairing(),
                              schedule(1, 2, nullptr, "n"),
                              invite(1),
                              cancelSchedule(),
                              whiteboard(nullptr)};
    for (const Sender &send : senders) {
        Outcome outcome;
        Connection xmpp;
        xmpp.m_accept = false;
        EXPECT_FALSE(send(outcome, xmpp));
        EXPECT_TRUE(outcome.reports.empty());
    }
}

// --- answers -----------------------------------------------------------------

TEST(OperationAnswerTest, AnswersTable)
{
    // Namespace strings used to build answers. Some rows send a valid element under the wrong
    // namespace to check that it is rejected.
    const std::string roomlet = ns(WQ_NAMESPACE_ROOMLET);
    const std::string galloon = ns(WQ_NAMESPACE_GALLOON);
    const std::string management = ns(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    const std::string board = ns(WQ_NAMESPACE_WHITEBOARD);
    const std::string ok_a = std::string("ok ") + GUID_A;
    struct Row {
        const char *what;
        Sender send;
        std::string answer; // "" an empty result; "error N"; "timeout"; else the payload
        std::string report;
    };
    // Rows show what each parser accepts. An extra attribute is ignored, while a bad GUID, a
    // different element name, a missing required attribute or an empty result each give failed 2.
    // Requesters expecting no data report ok for any payload.
    const Row rows[] = {
        {"create answered", roomletCreate("n", false, false, "", "", false),
         "<creating xmlns=\"" + roomlet + "\" guid=\"" + GUID_A + "\" extra=\"1\"/>", ok_a},
        {"create with an empty result", roomletCreate("n", false, false, "", "", false), "", "failed 2"},
        {"create with a bad GUID", roomletCreate("n", false, false, "", "", false),
         "<creating xmlns=\"" + roomlet + "\" guid=\"nonsense\"/>", "failed 2"},
        {"create answered with another element", roomletCreate("n", false, false, "", "", false),
         "<created xmlns=\"" + roomlet + "\" guid=\"" + GUID_A + "\"/>", "failed 2"},
        {"create refused", roomletCreate("n", false, false, "", "", false), "error 8", "failed 8"},
        {"create unanswered", roomletCreate("n", false, false, "", "", false), "timeout", "failed 1"},
        {"edit: any result", roomletEdit("n", false, false, "", false), "", "ok"},
        {"destroy: any result", roomletDestroy(), "<whatever xmlns=\"x\"/>", "ok"},
        {"add member", memberAdd(), "", "ok"},
        {"remove member refused", memberRemove(), "error 8", "failed 8"},
        {"lookup answered", galloonLookup(0),
         "<galloonLookupResponse xmlns=\"" + galloon + "\" jid=\"room1@example.net\" name=\"Room &amp; 1\"/>",
         "ok room1@example.net Room & 1"},
        {"lookup without jid", galloonLookup(0),
         "<galloonLookupResponse xmlns=\"" + galloon + "\" name=\"R\"/>", "failed 2"},
        {"lookup with an empty result", galloonLookup(0), "", "failed 2"},
        {"pairing answered", createPairing(),
         "<pairGalloonResponse xmlns=\"" + galloon + "\" pairing=\"" + GUID_A +
             "\" jid=\"room1@example.net\" roomlet=\"" + GUID_B + "\"/>",
         ok_a + " room1@example.net " + GUID_B},
        {"pairing without roomlet", createPairing(),
         "<pairGalloonResponse xmlns=\"" + galloon + "\" pairing=\"" + GUID_A +
             "\" jid=\"room1@example.net\"/>",
         "failed 2"},
        {"pairing with an empty result", createPairing(), "", "failed 2"},
        {"get pairing with a bad GUID", getPairing(),
         "<getPairingSessionResponse xmlns=\"" + galloon + "\" jid=\"r@x\" pairing=\"zz\" roomlet=\"" +
             GUID_B + "\"/>",
         "failed 2"},
        {"get pairing answered", getPairing(),
         "<getPairingSessionResponse xmlns=\"" + galloon + "\" jid=\"r@x\" pairing=\"" + GUID_A +
             "\" roomlet=\"" + GUID_B + "\"/>",
         ok_a + " r@x " + GUID_B},
        {"join: any result", joinPairing(), "", "ok"},
        {"leave: any result", leavePairing(), "<x xmlns=\"y\"/>", "ok"},
        {"destroy pairing refused", destroyPairing(), "error 18", "failed 18"},
        {"schedule answered", schedule(1, 2, nullptr, "n"),
         "<scheduling xmlns=\"" + management + "\" guid=\"" + GUID_A + "\"/>", ok_a},
        {"schedule with an empty result", schedule(1, 2, nullptr, "n"), "", "failed 2"},
        {"schedule without guid", schedule(1, 2, nullptr, "n"), "<scheduling xmlns=\"" + management + "\"/>",
         "failed 2"},
        {"cancel: any result", cancelSchedule(), "", "ok"},
        {"invite answered", invite(1),
         "<inviting xmlns=\"" + management + "\" participantGuid=\"" + GUID_A + "\"/>", ok_a},
        {"invite without participantGuid", invite(1), "<inviting xmlns=\"" + management + "\"/>", "failed 2"},
        {"invite with an empty result", invite(1), "", "failed 2"},
        {"remove scheduled participant", removeScheduled(), "", "ok"},
        {"whiteboard answered", whiteboard(GUID_B),
         "<creating xmlns=\"" + board + "\" guid=\"" + GUID_A + "\"/>", ok_a},
        {"whiteboard answered in the roomlet namespace", whiteboard(GUID_B),
         "<creating xmlns=\"" + roomlet + "\" guid=\"" + GUID_A + "\"/>", "failed 2"},
        {"whiteboard with an empty result", whiteboard(GUID_B), "", "failed 2"},
    };
    // A fresh connection and Outcome per row. The one queued IQ's handler receives the row's
    // answer.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Connection xmpp;
        Outcome outcome;
        ASSERT_TRUE(row.send(outcome, xmpp));
        ASSERT_EQ(1u, xmpp.m_sent.size());
        Xmpp::IqResponseHandler *handler = xmpp.m_sent[0].handler;
        // A prefix test on "error " sends the number after it as the stanza error status.
        // "timeout" calls noResponse(0), and any other text, including "", is delivered as a
        // result.
        if (row.answer.compare(0, 6, "error ") == 0)
            ControlFake::error(handler, static_cast<uint32_t>(std::stoul(row.answer.substr(6))));
        else if (row.answer == "timeout")
            handler->noResponse(0);
        else
            ControlFake::result(handler, row.answer);
        // Exactly one report is expected, so a missing or repeated callback fails the row.
        EXPECT_EQ(std::vector<std::string>{row.report}, outcome.reports);
    }
}

// A requester without a handler still completes and frees itself (the
// sanitizer build would report the leak otherwise).
TEST(OperationAnswerTest, WithoutAHandlerTheOutcomeIsOnlyLogged)
{
    Connection xmpp;
    WqRoomletMessages::RoomletCreate create{};
    // A zero RoomletCreate with a null handler is still accepted for sending.
    ASSERT_TRUE(RoomletCreater::send(create, nullptr, &xmpp, SERVER));
    ASSERT_TRUE(JoinPairing::send(guid(GUID_A), nullptr, &xmpp, SERVER));
    ASSERT_TRUE(ScheduledParticipantInviter::send(guid(GUID_A), 1, "x", nullptr, &xmpp, SERVER));
    ASSERT_EQ(3u, xmpp.m_sent.size());
    // The three requests end with a valid GUID answer, an empty result and a timeout, so the
    // success, no-data and no-response paths each run without a handler. The test checks only that
    // each delivery returns normally.
    ControlFake::result(xmpp.m_sent[0].handler,
                        "<creating xmlns=\"" + ns(WQ_NAMESPACE_ROOMLET) + "\" guid=\"" + GUID_A + "\"/>");
    ControlFake::result(xmpp.m_sent[1].handler, "");
    xmpp.m_sent[2].handler->noResponse(0);
}
