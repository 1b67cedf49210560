/*
 * Exercises the management-client requesters (TURN servers, conference join, URI, directory and
 * branding lookups), the payload buffer, text-field cutting, notices and the diagnostics stream
 * against a fake connection that records every sent IQ in m_sent and refuses sends while m_accept
 * is false. The answer tests take the stored response handler from m_sent and drive it with a
 * result, a stanza error, a timeout or an abort through ControlFake, then check the outcome
 * handler was called once with the expected status. Each accepted request is answered before its
 * test ends so the requester reaches an outcome; the registries' inFlightCount shows refused
 * lookups are never registered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client_core/wq_control/conference_join/conference_joiner.h"
#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/wq_control/requests/text_field.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;
using ControlFake::Connection;

namespace {

const char SERVER[] = "management.example.net";

// Parses a textual GUID; a malformed text fails the test and returns the value-initialised GUID.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// Records either outcome; calls counts both so a test can demand exactly one, and count starts at
// 999 so a success with zero servers differs from no success at all.
struct TurnOutcome : ClientCore::WqControl::TurnServerResponseHandler {
    void succeeded(const WqManagementClientMessages::TurnServerResponse &servers) override
    {
        ++calls;
        count = servers.serverCount;
        // Only a non-empty list has a first entry whose password can be read.
        if (count != 0)
            firstPassword = servers.servers[0].password;
    }
    void failed(uint32_t status) override
    {
        ++calls;
        this->status = status;
    }
    int calls = 0;
    uint32_t status = 0;
    uint32_t count = 999;
    std::string firstPassword;
};

// Keeps the participant GUID of a successful join or the status of a failed one, counting every
// call.
struct JoinOutcome : JoinConferenceResponseHandler {
    void succeeded(const WqGuid &participant) override
    {
        ++calls;
        this->participant = participant;
    }
    void failed(uint32_t status) override
    {
        ++calls;
        this->status = status;
    }
    int calls = 0;
    uint32_t status = 0;
    WqGuid participant{};
};

struct UriOutcome : ClientCore::WqControl::ConferenceUriLookupResponseHandler {
    void found(const WqManagementClientMessages::UriLookupResult &) override { ++calls; }
    void notFound() override { ++calls; }
    int calls = 0;
};

// Directory and branding handlers do nothing; they are only there so their lookups can be sent.
struct DirectoryOutcome : CorporateDirectoryLookupResponseHandler {
    void record(uint32_t, const WqManagementClientMessages::DirectoryRecord &) override {}
    void searchEnded(uint32_t, bool) override {}
    void searchFailed(uint32_t) override {}
};

struct BrandingOutcome : BrandingUriRequestResponseHandler {
    void found(const char *) override {}
    void notFound() override {}
};

// --- sending ---------------------------------------------------------------

TEST(RequestSendTest, EveryRequesterWritesWellFormedEscapedPayloadsOfItsType)
{
    Connection xmpp;
    TurnOutcome turn;
    JoinOutcome join;
    UriOutcome uri;
    DirectoryOutcome directory;
    BrandingOutcome branding;
    const WqGuid configured = guid("0a1b2c3d-0000-4000-8000-00000000000a");
    // Holds all five characters XML escapes, so the payloads below must show &amp;, &lt;, &gt;,
    // &apos; and &quot; in their place.
    const char *tricky = "R&D <lab> 'alpha' \"beta\"";

    ASSERT_TRUE(requestTurnServer(&turn, &xmpp, SERVER));
    ASSERT_TRUE(ConferenceJoiner::send(configured, tricky, "p&ss<'\"", &join, &xmpp, SERVER));
    ASSERT_TRUE(ConferenceJoiner::sendByNumericId(configured, "4711", nullptr, &join, &xmpp, SERVER));
    ConferenceUriLookup *lookup = ConferenceUriLookup::send(tricky, 1, &uri, &xmpp, SERVER);
    ASSERT_NE(nullptr, lookup);
    CorporateDirectoryLookup *search = CorporateDirectoryLookup::send(tricky, 7, &directory, &xmpp, SERVER);
    ASSERT_NE(nullptr, search);
    BrandingUriLookup *brandingLookup = BrandingUriLookup::send(configured, &branding, &xmpp, SERVER);
    ASSERT_NE(nullptr, brandingLookup);

    struct Expected {
        const char *element;
        std::vector<std::string> contains;
    };
    // Entries follow the send order above, index by index, since m_sent keeps that order.
    const Expected expected[] = {
        {"turnServerRequest", {}},
        {"callConference",
         {"configuredGuid=\"0a1b2c3d-0000-4000-8000-00000000000a\"", "passcode=\"p&amp;ss&lt;&apos;&quot;\"",
          "uri=\"R&amp;D &lt;lab&gt; &apos;alpha&apos; &quot;beta&quot;\""}},
        {"callConference", {"numericId=\"4711\""}},
        {"uriLookup", {"term=\"R&amp;D &lt;lab&gt; &apos;alpha&apos; &quot;beta&quot;\"", "type=\"uri\""}},
        {"directorySearch", {">R&amp;D &lt;lab&gt; &apos;alpha&apos; &quot;beta&quot;</directorySearch>"}},
        {"brandingResourceLookup", {"type=\"roomlet\"", "id=\"0a1b2c3d-0000-4000-8000-00000000000a\""}},
    };
    ASSERT_EQ(6u, xmpp.m_sent.size());
    for (size_t i = 0; i < xmpp.m_sent.size(); ++i) {
        const XmppFake::SentIq &sent = xmpp.m_sent[i];
        SCOPED_TRACE(sent.payload);
        EXPECT_EQ(SERVER, sent.to);
        EXPECT_EQ(Xmpp::IQ_TYPE_GET, sent.type);
        EXPECT_NE(nullptr, sent.handler);
        // Position zero means the payload starts with its element and the namespace in double
        // quotes, not merely contains them somewhere.
        EXPECT_EQ(0u, sent.payload.find(std::string("<") + expected[i].element + " xmlns=\"" + ns() + "\""));
        for (const std::string &part : expected[i].contains)
            EXPECT_NE(std::string::npos, sent.payload.find(part)) << part;
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(sent.payload, &why)) << why;
    }
    // Join by numeric id without a passcode carries only its two values.
    EXPECT_EQ(std::string::npos, xmpp.m_sent[2].payload.find("passcode"));
    EXPECT_EQ(std::string::npos, xmpp.m_sent[2].payload.find("uri="));

    // Answer the pending requests so that nothing leaks.
    for (XmppFake::SentIq &sent : xmpp.m_sent)
        ControlFake::error(sent.handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
}

TEST(RequestSendTest, IdsAreSixteenDistinctCharactersOfTheBase64Alphabet)
{
    Connection xmpp;
    TurnOutcome turn;
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(requestTurnServer(&turn, &xmpp, SERVER));
    for (XmppFake::SentIq &sent : xmpp.m_sent) {
        // Each id has 16 characters from the base64 alphabet; after the loop, a set of 20 entries
        // shows none of the 20 ids repeats.
        EXPECT_EQ(16u, sent.id.size());
        EXPECT_EQ(std::string::npos,
                  sent.id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
        ids.insert(sent.id);
        // Answering with an error lets each pending request reach its outcome.
        ControlFake::error(sent.handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    }
    EXPECT_EQ(20u, ids.size());
}

TEST(RequestSendTest, RefusedSendsReturnFalseAndNeverCallTheHandler)
{
    Connection xmpp;
    xmpp.m_accept = false;
    TurnOutcome turn;
    JoinOutcome join;
    UriOutcome uri;
    DirectoryOutcome directory;
    BrandingOutcome branding;
    // Refused by the connection: boolean senders return false and lookup senders return null.
    EXPECT_FALSE(requestTurnServer(&turn, &xmpp, SERVER));
    EXPECT_FALSE(ConferenceJoiner::send(WqGuid{}, "uri", nullptr, &join, &xmpp, SERVER));
    EXPECT_EQ(nullptr, ConferenceUriLookup::send("x", 0, &uri, &xmpp, SERVER));
    EXPECT_EQ(nullptr, CorporateDirectoryLookup::send("x", 0, &directory, &xmpp, SERVER));
    EXPECT_EQ(nullptr, BrandingUriLookup::send(WqGuid{}, &branding, &xmpp, SERVER));
    xmpp.m_accept = true;
    // No management server known yet: nothing goes to the own account.
    EXPECT_FALSE(requestTurnServer(&turn, &xmpp, ""));
    EXPECT_FALSE(requestTurnServer(&turn, &xmpp, nullptr));
    EXPECT_FALSE(requestTurnServer(&turn, nullptr, SERVER));
    EXPECT_TRUE(xmpp.m_sent.empty());
    // DirectoryOutcome and BrandingOutcome carry no counters, so only these three are summed.
    EXPECT_EQ(0, turn.calls + join.calls + uri.calls);
    // Zero in flight shows a refused lookup is not left behind in its registry.
    EXPECT_EQ(0u, uriLookups().inFlightCount());
    EXPECT_EQ(0u, directoryLookups().inFlightCount());
    EXPECT_EQ(0u, brandingLookups().inFlightCount());
}

TEST(RequestSendTest, LongValuesAreCutAtTheirFieldOnACharacterBoundary)
{
    Connection xmpp;
    JoinOutcome join;
    const std::string passcode(250, 'p');
    ASSERT_TRUE(ConferenceJoiner::send(WqGuid{}, nullptr, passcode.c_str(), &join, &xmpp, SERVER));
    // 250 characters come out as 199 with no run of 200, matching the table below where the size
    // counts the terminating byte: size 4 keeps "abc" of "abcdef".
    EXPECT_NE(std::string::npos, xmpp.m_sent[0].payload.find("passcode=\"" + std::string(199, 'p') + "\""));
    EXPECT_EQ(std::string::npos, xmpp.m_sent[0].payload.find(std::string(200, 'p')));
    ControlFake::error(xmpp.m_sent[0].handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);

    struct Row {
        std::string text;
        uint32_t size;
        std::string kept;
    };
    // Traces: "ab" plus the two-byte "é" at size 4 has room for three bytes, so "é" is dropped
    // whole; "a" plus the three-byte "€" at size 5 fills four bytes and "b" is cut; at size 3 only
    // "a" fits; size 1 holds just the terminator.
    const Row rows[] = {
        {"abc", 10, "abc"},
        {"abcdef", 4, "abc"},
        {"ab\xc3\xa9", 4, "ab"},               // "é" would be cut in half
        {"a\xe2\x82\xac" "b", 5, "a\xe2\x82\xac"}, // "€" fits whole
        {"a\xe2\x82\xac", 3, "a"},
        {"", 1, ""},
    };
    for (const Row &row : rows) {
        // Sixteen bytes exceed every size in the table, so copyTextField never writes past the
        // array.
        char field[16];
        copyTextField(field, row.size, row.text.c_str());
        EXPECT_EQ(row.kept, std::string(field)) << row.text;
    }
}

TEST(RequestSendTest, APayloadPastItsBoundIsNeverSentCut)
{
    // Sixteen bytes inline and a bound of 64: the second write reaches 20 bytes and grows without
    // being too long, while 50 more bring it to 70, past the bound.
    PayloadBuffer<16> small(64);
    small.writeString("0123456789");
    EXPECT_FALSE(small.tooLong());
    small.writeString("0123456789"); // past the inline storage: grows
    EXPECT_EQ("01234567890123456789", small.text());
    EXPECT_FALSE(small.tooLong());
    small.writeString(std::string(50, 'x').c_str()); // past the bound
    EXPECT_TRUE(small.tooLong());

    Connection xmpp;
    TurnOutcome turn;
    TurnRequest *never = nullptr;
    // sendRequest refuses a buffer marked tooLong, so a truncated payload never reaches the
    // connection.
    EXPECT_FALSE(sendRequest(&xmpp, SERVER, Xmpp::IQ_TYPE_GET, small, never));
    EXPECT_TRUE(xmpp.m_sent.empty());

    // A directory term longer than the default capacity still goes whole
    // (cut only at its own field size) and well-formed.
    DirectoryOutcome directory;
    // Escaping turns each '&' into five bytes, so the escaped term alone is 2000 bytes.
    const std::string term(400, '&');
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send(term.c_str(), 0, &directory, &xmpp, SERVER));
    EXPECT_TRUE(ControlFake::wellFormed(xmpp.m_sent[0].payload));
    ControlFake::error(xmpp.m_sent[0].handler, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
}

TEST(RequestSendTest, NoticesGoAsSetWithoutAHandler)
{
    Connection xmpp;
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    payload.writeString("<clientNotice xmlns=\"urn:x\"/>");
    // A notice goes as an IQ of type set with no response handler, so no answer is awaited.
    EXPECT_TRUE(sendNotice(&xmpp, SERVER, payload));
    ASSERT_EQ(1u, xmpp.m_sent.size());
    EXPECT_EQ(Xmpp::IQ_TYPE_SET, xmpp.m_sent[0].type);
    EXPECT_EQ(nullptr, xmpp.m_sent[0].handler);
}

TEST(RequestSendTest, DiagnosticsStreamKeepsItsCharacterDataSectionWhole)
{
    Connection xmpp;
    struct Handler : Xmpp::IqResponseHandler {
        void responseComplete() override {}
    } handler;
    DiagnosticsStream stream;
    // Opens the streamed IQ with the given handler; the writes below add to the same IQ, which
    // endDiagnostics closes, as sent.ended shows.
    ASSERT_TRUE(beginDiagnostics(stream, &xmpp, SERVER, &handler));
    // "]]>" whole, and split between writes in two ways.
    stream.writeString("state ]]> one ]");
    stream.writeString("]> two ]]");
    stream.writeString("> three ]]]");
    stream.writeString("");
    EXPECT_TRUE(endDiagnostics(stream));
    ASSERT_EQ(1u, xmpp.m_sent.size());
    const XmppFake::SentIq &sent = xmpp.m_sent[0];
    EXPECT_TRUE(sent.ended);
    EXPECT_EQ(Xmpp::IQ_TYPE_GET, sent.type);
    EXPECT_EQ(&handler, sent.handler);
    std::string why;
    ASSERT_TRUE(ControlFake::wellFormed(sent.payload, &why)) << sent.payload << why;
    // Exactly one section end remains in the markup: the closing one.
    EXPECT_EQ(sent.payload.size() - std::string("]]></diagnostics>").size(), sent.payload.find("]]></diagnostics>"));
    // A stream already ended cannot be ended a second time.
    EXPECT_FALSE(endDiagnostics(stream));

    xmpp.m_accept = false;
    DiagnosticsStream refused;
    // A refusing connection makes begin fail.
    EXPECT_FALSE(beginDiagnostics(refused, &xmpp, SERVER, &handler));
}

// --- the answer road ---------------------------------------------------------

TEST(RequestAnswerTest, TurnAnswersTable)
{
    // Builds one turnServer element numbered i, with the password attribute optional.
    auto server = [](int i, bool password = true) {
        return "<turnServer ip='192.0.2." + std::to_string(i) + "' port='3478' username='u" + std::to_string(i) +
               "'" + (password ? " password='secret'" : "") + "/>";
    };
    std::string twenty;
    for (int i = 1; i <= 20; ++i)
        twenty += server(i);
    struct Row {
        const char *name;
        std::string payload;
        uint32_t status; // 0: succeeded
        uint32_t count;
    };
    const std::string open = "<turnServerResponse xmlns='" + ns() + "'>";
    // Twenty servers are cut to sixteen rather than failing, while a server lacking a password
    // fails the whole answer with status 2, as do an empty result and a foreign element.
    const Row rows[] = {
        {"two servers", open + server(1) + server(2) + "</turnServerResponse>", 0, 2},
        {"twenty servers keep sixteen", open + twenty + "</turnServerResponse>", 0, 16},
        {"no servers", open + "</turnServerResponse>", 0, 0},
        {"a server without password", open + server(1, false) + "</turnServerResponse>", 2, 0},
        {"an empty result", "", 2, 0},
        {"another element", "<somethingElse xmlns='" + ns() + "'/>", 2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Connection xmpp;
        TurnOutcome outcome;
        ASSERT_TRUE(requestTurnServer(&outcome, &xmpp, SERVER));
        // Captures stdout so each row can check that the single failure line is printed only for
        // failed answers and the password text "secret" never appears.
        testing::internal::CaptureStdout();
        ControlFake::result(xmpp.m_sent[0].handler, row.payload);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(row.status, outcome.status);
        if (row.status == 0) {
            EXPECT_EQ(row.count, outcome.count);
            EXPECT_EQ(std::string::npos, log.find("Turn server request failed"));
        } else {
            EXPECT_EQ("Turn server request failed\n", log);
        }
        // The credentials never reach the log.
        EXPECT_EQ(std::string::npos, log.find("secret"));
    }
}

TEST(RequestAnswerTest, JoinOutcomesTable)
{
    const std::string participant = "11111111-2222-4333-8444-555555555555";
    struct Row {
        const char *name;
        std::function<void(Xmpp::IqResponseHandler *)> answer;
        uint32_t status;
    };
    const std::string calling = "<calling xmlns='" + ns() + "' participantGuid='" + participant + "'/>";
    // Statuses per row: a result needs participantGuid or fails with 2; stanza error conditions 9
    // and 5 pass through unchanged; condition 0 gives 23; no response gives 1; an aborted payload
    // gives 2.
    const Row rows[] = {
        {"result", [&](Xmpp::IqResponseHandler *h) { ControlFake::result(h, calling); }, 0},
        {"result without participant",
         [&](Xmpp::IqResponseHandler *h) { ControlFake::result(h, "<calling xmlns='" + ns() + "'/>"); }, 2},
        {"empty result", [](Xmpp::IqResponseHandler *h) { ControlFake::result(h, ""); }, 2},
        {"item-not-found", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, 9); }, 9},
        {"feature-not-implemented", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, 5); }, 5},
        // A condition outside the numbered set never reads as success.
        {"unknown condition", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, 0); }, 23},
        {"no answer", [](Xmpp::IqResponseHandler *h) { h->noResponse(0); }, 1},
        {"stream aborted", [](Xmpp::IqResponseHandler *h) {
             // Resetting and then aborting mimics a stream that breaks while the answer's payload
             // is being read.
             h->reset(0);
             h->payloadAborted();
         }, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Connection xmpp;
        JoinOutcome outcome;
        ASSERT_TRUE(ConferenceJoiner::send(WqGuid{}, "room", "1234", &outcome, &xmpp, SERVER));
        row.answer(xmpp.m_sent[0].handler);
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(row.status, outcome.status);
        if (row.status == 0) {
            // The participant must round-trip to the same text the calling element carried.
            char text[WQ_GUID_TEXT_BUFFER_SIZE];
            WQ_GUID_TO_STRING(text, &outcome.participant);
            EXPECT_EQ(participant, text);
        }
    }
    // Without a handler the outcome is dropped (and the joiner still freed).
    Connection xmpp;
    // With a null outcome handler the result is still delivered to the joiner's IQ handler,
    // exercising the path where there is nobody to tell.
    ASSERT_TRUE(ConferenceJoiner::send(WqGuid{}, "room", nullptr, nullptr, &xmpp, SERVER));
    ControlFake::result(xmpp.m_sent[0].handler, calling);
}

} // namespace
