// Control messages: connection parameters, resource list entries, resource
// queries and commands, diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_control_messages/connection_parameters.h"
#include "protocols/wq_control_messages/diagnostics.h"
#include "protocols/wq_control_messages/resource_commands.h"
#include "protocols/wq_control_messages/resource_list.h"
#include "protocols/wq_control_messages/resource_query.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqControlMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// The namespace used in the hand-written resource info and diagnostics bodies.
const std::string NS = "urn:x-halyard:wq/control";
const char G1[] = "00112233-4455-6677-8899-aabbccddeeff";
const char G2[] = "10112233-4455-6677-8899-aabbccddeeff";

// The golden strings are the exact bytes the writers must produce. Attribute values escape &, ", <
// and > as entities.
const char GOLDEN_RDP_WITH_PASSWORD[] =
    "<rdp hostname=\"desk.example.net\" username=\"ann\" password=\"p&amp;&quot;w\" connected=\"true\" />";
const char GOLDEN_SIP[] = "<sip uri=\"sip:ann@example.net\" connected=\"false\" />";
const char GOLDEN_PARTICIPATION[] =
    "<conferenceParticipation conferenceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "roomletGuid=\"10112233-4455-6677-8899-aabbccddeeff\" pubSubServer=\"pubsub.example.net\" "
    "inviterJid=\"bob@example.net\" inviterName=\"Bob &lt;B&gt;\" ringing=\"true\" callType=\"invitationPersistent\" "
    "disconnectWillEndConference=\"true\" canRecordConference=\"true\" mutedAudioRx=\"true\" deactivated=\"true\" />";
const char GOLDEN_RESOURCES_RDP[] =
    "<resources xmlns=\"urn:x-halyard:wq/control\" serverName=\"mgmt.example.net\">"
    "<resource guid=\"00112233-4455-6677-8899-aabbccddeeff\" type=\"rdp\" name=\"My desk\" "
    "mediaDescriptionGuid=\"10112233-4455-6677-8899-aabbccddeeff\">"
    "<rdp hostname=\"desk.example.net\" username=\"ann\" connected=\"true\" /></resource></resources>";
const char GOLDEN_QUERY[] =
    "<resourceQuery xmlns=\"urn:x-halyard:wq/control\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_INFO[] =
    "<resourceInfo xmlns=\"urn:x-halyard:wq/control\" version=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<media type=\"mainVideo\" guid=\"10112233-4455-6677-8899-aabbccddeeff\"><layout type=\"Presentation\" /></media>"
    "<media type=\"mainAudio\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" controlMuxId=\"5\" /></resourceInfo>";
const char GOLDEN_SET_FOCUS[] =
    "<resourceSetFocus xmlns=\"urn:x-halyard:wq/control\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "unsetFocus=\"true\" setFocusUid=\"77\" setFocusParticipantGuid=\"10112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_CANCEL[] =
    "<resourceCancel xmlns=\"urn:x-halyard:wq/control\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_RINGING[] =
    "<resourceRinging xmlns=\"urn:x-halyard:wq/control\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_IGNORE[] =
    "<resourceIgnore xmlns=\"urn:x-halyard:wq/control\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// The text "a]]>b<c>" is split across two CDATA sections, "a]]" and ">b<c>", so no section
// contains the "]]>" that would end it.
const char GOLDEN_DIAGNOSTICS[] =
    "<diagnostics xmlns=\"urn:x-halyard:wq/control\"><![CDATA[a]]]]><![CDATA[>b<c>]]></diagnostics>";

// A GUID text that fails to parse fails the test through EXPECT_TRUE, but the helper still returns
// g.
WqGuid guid(const char *text)
{
    WqGuid g;
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

RdpConnectParameters rdp()
{
    RdpConnectParameters r{};
    std::strcpy(r.hostname, "desk.example.net");
    std::strcpy(r.username, "ann");
    // The ampersand and quote in the password make the golden output show attribute escaping.
    std::strcpy(r.password, "p&\"w");
    r.connected = true;
    return r;
}

ConferenceParticipationParameters participation()
{
    ConferenceParticipationParameters p{};
    p.conferenceGuid = guid(G1);
    p.roomletGuid = guid(G2);
    std::strcpy(p.pubSubServer, "pubsub.example.net");
    std::strcpy(p.inviterJid, "bob@example.net");
    std::strcpy(p.inviterName, "Bob <B>");
    p.ringing = true;
    // Written as invitationPersistent, matching GOLDEN_PARTICIPATION.
    p.callType = 7;  // anything else is persistent
    p.disconnectWillEndConference = true;
    p.canRecordConference = true;
    p.mutedAudioRx = true;
    p.deactivated = true;
    return p;
}

TEST(ControlWriters, GoldenBytes)
{
    RdpConnectParameters r = rdp();
    // The third argument true makes the writer include the password.
    EXPECT_EQ(GOLDEN_RDP_WITH_PASSWORD, written([&](TextWriter &w) { writeRdpConnectParameters(w, r, true); }));
    SipConnectionParameters sip{};
    std::strcpy(sip.uri, "sip:ann@example.net");
    EXPECT_EQ(GOLDEN_SIP, written([&](TextWriter &w) { writeSipConnectionParameters(w, sip); }));
    ConferenceParticipationParameters p = participation();
    EXPECT_EQ(GOLDEN_PARTICIPATION, written([&](TextWriter &w) { writeConferenceParticipationParameters(w, p); }));

    ResourceListEntry entry{};
    entry.type = RESOURCE_TYPE_RDP;
    entry.parameters.rdp = rdp();
    std::strcpy(entry.name, "My desk");
    entry.guid = guid(G1);
    entry.mediaDescriptionGuid = guid(G2);
    std::string resources = written([&](TextWriter &w) {
        writeResourcesStart(w, "mgmt.example.net");
        writeResourceListEntry(w, entry);
        writeResourcesEnd(w);
    });
    EXPECT_EQ(GOLDEN_RESOURCES_RDP, resources);
    // The list entry leaves out the password, even though rdp() filled one in.
    EXPECT_EQ(std::string::npos, resources.find("password"));

    WqGuid g1 = guid(G1);
    EXPECT_EQ(GOLDEN_QUERY, written([&](TextWriter &w) { writeResourceQuery(w, g1); }));
    ResourceInfo info{};
    info.version = guid(G1);
    info.mainVideo.guid = guid(G2);
    // Written as the Presentation layout, matching GOLDEN_INFO.
    info.mainVideo.layouts = WqMediaMessages::layoutBit(5);
    info.mainAudio.guid = guid(G1);
    info.mainAudio.hasControlMuxId = true;
    info.mainAudio.controlMuxId = 5;
    EXPECT_EQ(GOLDEN_INFO, written([&](TextWriter &w) { writeResourceInfo(w, info); }));
    ResourceSetFocus focus{guid(G1), true, true, 77, true, guid(G2)};
    EXPECT_EQ(GOLDEN_SET_FOCUS, written([&](TextWriter &w) { writeResourceSetFocus(w, focus); }));
    EXPECT_EQ(GOLDEN_CANCEL, written([&](TextWriter &w) { writeResourceCancel(w, g1); }));
    EXPECT_EQ(GOLDEN_RINGING, written([&](TextWriter &w) { writeResourceRinging(w, g1); }));
    EXPECT_EQ(GOLDEN_IGNORE, written([&](TextWriter &w) { writeResourceIgnore(w, g1); }));
    const char text[] = "a]]>b<c>";
    EXPECT_EQ(GOLDEN_DIAGNOSTICS, written([&](TextWriter &w) {
                  writeDiagnosticsStart(w);
                  writeDiagnosticsText(w, text, std::strlen(text));
                  writeDiagnosticsEnd(w);
              }));

    std::string diagnostics;
    // Every golden is concatenated and checked for well-formedness in one pass. The parser's
    // diagnostics are printed on failure.
    EXPECT_TRUE(PayloadTest::wellFormed(std::string(GOLDEN_RDP_WITH_PASSWORD) + GOLDEN_SIP + GOLDEN_PARTICIPATION +
                                            GOLDEN_RESOURCES_RDP + GOLDEN_QUERY + GOLDEN_INFO + GOLDEN_SET_FOCUS +
                                            GOLDEN_CANCEL + GOLDEN_RINGING + GOLDEN_IGNORE + GOLDEN_DIAGNOSTICS,
                                        &diagnostics))
        << diagnostics;
}

TEST(ControlWriters, CallTypeWords)
{
    ConferenceParticipationParameters p{};
    p.conferenceGuid = guid(G1);
    const char *words[] = {"pointToPoint", "invitationTransient", "invitationPersistent"};
    // Call types 0, 1 and 2 must produce pointToPoint, invitationTransient and
    // invitationPersistent.
    for (uint32_t type = 0; type < 3; ++type) {
        p.callType = type;
        EXPECT_NE(std::string::npos,
                  written([&](TextWriter &w) { writeConferenceParticipationParameters(w, p); })
                      .find(std::string(" callType=\"") + words[type] + "\""));
    }
}

TEST(ParameterReaders, RdpAndSip)
{
    struct Case {
        const char *label;
        std::string xml;
        bool error;
    };
    // getRdpConnectParameters returns true on error, so error is compared directly. One reader
    // handles every case in turn.
    const Case rdpCases[] = {
        {"good", GOLDEN_RDP_WITH_PASSWORD, false},
        {"no hostname", "<rdp username='u'/>", true},
        {"extra port attribute still good", "<rdp hostname='h' port='3389'/>", false},
        {"wrong element", "<sip uri='x'/>", true},
    };
    RdpConnectParametersReader rdpReader;
    for (const Case &c : rdpCases) {
        SCOPED_TRACE(c.label);
        feed(rdpReader, c.xml);
        RdpConnectParameters got;
        EXPECT_EQ(c.error, rdpReader.getRdpConnectParameters(&got));
    }
    // The 100-character hostname comes back cut to 63 characters and the escaped password comes
    // back as "p&". connected='TRUE' reads as false, because only the exact word true counts.
    feed(rdpReader, "<rdp hostname='" + std::string(100, 'h') + "' password='p&amp;' connected='TRUE'/>");
    RdpConnectParameters got;
    EXPECT_FALSE(rdpReader.getRdpConnectParameters(&got));
    EXPECT_EQ(std::string(63, 'h'), got.hostname);
    EXPECT_STREQ("p&", got.password);
    EXPECT_FALSE(got.connected);

    const Case sipCases[] = {
        {"good", GOLDEN_SIP, false},
        {"no uri", "<sip connected='true'/>", true},
        {"wrong element", "<rdp hostname='h'/>", true},
    };
    SipConnectionParametersReader sipReader;
    for (const Case &c : sipCases) {
        SCOPED_TRACE(c.label);
        feed(sipReader, c.xml);
        SipConnectionParameters sip;
        EXPECT_EQ(c.error, sipReader.getSipConnectionParameters(&sip));
    }
}

TEST(ParameterReaders, ConferenceParticipation)
{
    ConferenceParticipationParametersReader reader;
    feed(reader, GOLDEN_PARTICIPATION);
    ConferenceParticipationParameters got;
    // The round trip is compared by writing both structures. The written value 7 reads back as
    // CALL_TYPE_INVITATION_PERSISTENT, so expected is adjusted to match.
    ASSERT_FALSE(reader.getConferenceParticipationParameters(&got));
    ConferenceParticipationParameters expected = participation();
    expected.callType = CALL_TYPE_INVITATION_PERSISTENT;
    EXPECT_EQ(written([&](TextWriter &w) { writeConferenceParticipationParameters(w, expected); }),
              written([&](TextWriter &w) { writeConferenceParticipationParameters(w, got); }));

    struct Case {
        const char *label;
        std::string attributes;
        bool error;
        bool ringing;
        uint32_t callType;
    };
    const std::string conference = std::string(" conferenceGuid='") + G1 + "'";
    // Any ringing attribute yields true, whatever its value. A bad roomlet or a missing conference
    // guid is an error. Unknown call type words read as persistent (2). 'TRUE' never sets
    // canEndConference. got is reused, so each case checks what that parse itself left in it.
    const Case cases[] = {
        {"ringing false still rings", conference + " ringing='false'", false, true, 0},
        {"bad roomlet with good conference", conference + " roomletGuid='nope'", true, false, 0},
        {"missing conference", " ringing='true'", true, true, 0},
        {"transient", conference + " callType='invitationTransient'", false, false, 1},
        {"other word is persistent", conference + " callType='whatever'", false, false, 2},
        {"flags need exact true", conference + " canEndConference='TRUE'", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, "<conferenceParticipation" + c.attributes + "/>");
        EXPECT_EQ(c.error, reader.getConferenceParticipationParameters(&got));
        EXPECT_EQ(c.ringing, got.ringing);
        EXPECT_EQ(c.callType, got.callType);
        EXPECT_FALSE(got.canEndConference);
    }
}

TEST(ResourceListEntryReader, EntriesOfEveryType)
{
    RdpConnectParametersReader rdpReader;
    SipConnectionParametersReader sipReader;
    ConferenceParticipationParametersReader conferenceReader;
    // The entry reader hands each parameters element to the matching reader. Unlike those readers,
    // getResourceListEntry returns true on success.
    ResourceListEntryReader reader(&rdpReader, &sipReader, &conferenceReader);
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t type;
    };
    const std::string rdpEntry = std::string("<resource type='rdp' guid='") + G1 +
                                 "' name='Desk'><rdp hostname='h' password='secret'/></resource>";
    const Case cases[] = {
        {"rdp", rdpEntry, true, RESOURCE_TYPE_RDP},
        {"sip", "<resource type='sip'><sip uri='sip:x'/></resource>", true, RESOURCE_TYPE_SIP},
        {"participation", std::string("<resource type='conferenceParticipation'><conferenceParticipation conferenceGuid='") +
                              G2 + "'/></resource>",
         true, RESOURCE_TYPE_CONFERENCE_PARTICIPATION},
        {"rdp without hostname", "<resource type='rdp'><rdp/></resource>", false, RESOURCE_TYPE_RDP},
        {"unknown type", "<resource type='fax'><fax/></resource>", false, RESOURCE_TYPE_UNKNOWN},
        {"no parameters element after a good one", "<resource type='rdp'/>", false, RESOURCE_TYPE_RDP},
        {"unbalanced", "<resource type='sip'><sip uri='u'/>", false, RESOURCE_TYPE_SIP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 5);
        ResourceListEntry got;
        EXPECT_EQ(c.ok, reader.getResourceListEntry(&got));
        EXPECT_EQ(c.type, got.type);
    }
    feed(reader, rdpEntry);
    ResourceListEntry got;
    ASSERT_TRUE(reader.getResourceListEntry(&got));
    EXPECT_STREQ("Desk", got.name);
    EXPECT_STREQ("h", got.parameters.rdp.hostname);
    EXPECT_STREQ("secret", got.parameters.rdp.password);
    // After an entry that carried a password, an rdp entry with no parameters leaves the password
    // empty, so nothing carries over from the earlier entry.
    feed(reader, "<resource type='rdp'/>");
    reader.getResourceListEntry(&got);
    EXPECT_STREQ("", got.parameters.rdp.password);
}

// Counts completions, so each response can be checked to finish exactly once.
class InfoHandler : public ResourceQueryResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

TEST(ResourceQueryResponseHandler, SlotsAndLayouts)
{
    struct Case {
        const char *label;
        std::string body;
        uint32_t videoLayouts;
        bool hasAudio;
        bool hasVideo;
    };
    const std::string media = std::string(" guid='") + G1 + "'";
    // Layout and media elements are ignored until a media element of a known type opens a slot. A
    // media element of unknown type leaves the previous slot current, so the later Combined layout
    // (bit 6) goes to main video. An unknown layout name sets bit 0, which is the value 1.
    const Case cases[] = {
        {"golden", GOLDEN_INFO, WqMediaMessages::layoutBit(5), true, true},
        {"layout and media before any slot are ignored",
         "<resourceInfo xmlns='" + NS + "'><layout type='Stacked'/><media" + media + "/></resourceInfo>", 0, false,
         false},
        {"unknown type keeps the previous slot",
         "<resourceInfo xmlns='" + NS + "'><media type='mainVideo'" + media + "/><media type='odd'" + media +
             "/><layout type='Combined'/></resourceInfo>",
         WqMediaMessages::layoutBit(6), false, true},
        {"unknown layout sets bit 0",
         "<resourceInfo xmlns='" + NS + "'><media type='mainVideo'" + media + "/><layout type='x'/></resourceInfo>",
         1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        InfoHandler handler;
        handler.reset(1);
        feed(handler, c.body, 6);
        ResourceInfo got;
        // getResourceInfo returns 0 when the response succeeded.
        EXPECT_EQ(0u, handler.getResourceInfo(&got));
        EXPECT_EQ(c.videoLayouts, got.mainVideo.layouts);
        EXPECT_EQ(c.hasAudio, !wq_guid_null(&got.mainAudio.guid));
        EXPECT_EQ(c.hasVideo, !wq_guid_null(&got.mainVideo.guid));
        EXPECT_EQ(1, handler.m_completions);
    }
}

TEST(CommandReaders, SetFocusAndGuidCommands)
{
    ResourceSetFocusReader focusReader;
    feed(focusReader, GOLDEN_SET_FOCUS);
    ResourceSetFocus focus;
    // getResourceSetFocus returns true on success.
    ASSERT_TRUE(focusReader.getResourceSetFocus(&focus));
    EXPECT_TRUE(focus.unsetFocus);
    EXPECT_EQ(77u, focus.setFocusUid);
    EXPECT_TRUE(focus.hasSetFocusParticipantGuid);

    struct Case {
        const char *label;
        std::string xml;
        bool ok;
    };
    // A non-numeric uid, a missing guid or a malformed participant guid each fail.
    // unsetFocus='false' parses fine and sets unsetFocus, because the attribute's presence alone
    // counts.
    const Case focusCases[] = {
        {"uid abc", std::string("<resourceSetFocus guid='") + G1 + "' setFocusUid='abc'/>", false},
        {"missing guid", "<resourceSetFocus unsetFocus='no'/>", false},
        {"bad participant", std::string("<resourceSetFocus guid='") + G1 + "' setFocusParticipantGuid='x'/>", false},
        {"unset by presence", std::string("<resourceSetFocus guid='") + G1 + "' unsetFocus='false'/>", true},
    };
    for (const Case &c : focusCases) {
        SCOPED_TRACE(c.label);
        feed(focusReader, c.xml);
        EXPECT_EQ(c.ok, focusReader.getResourceSetFocus(&focus));
    }
    // The last case left unsetFocus true, which confirms the presence rule.
    EXPECT_TRUE(focus.unsetFocus);
    feed(focusReader, std::string("<resourceSetFocus guid='") + G1 + "' setFocusUid='abc'/>");
    focusReader.getResourceSetFocus(&focus);
    // The failed parse clears hasSetFocusUid rather than keeping the 77 from the golden.
    EXPECT_FALSE(focus.hasSetFocusUid);

    ResourceQueryRequestReader query;
    ResourceCancelRequestReader cancel;
    ResourceRingingReader ringing;
    ResourceIgnoreReader ignore;
    WqGuid got;
    feed(query, GOLDEN_QUERY);
    EXPECT_TRUE(query.getResourceQuery(&got));
    feed(query, "<resourceQuery guid='BAAAAAAD'/>");
    EXPECT_FALSE(query.getResourceQuery(&got));
    feed(cancel, GOLDEN_CANCEL);
    EXPECT_TRUE(cancel.getResource(&got));
    feed(cancel, "<resourceCancel/>");
    EXPECT_FALSE(cancel.getResource(&got));
    feed(ringing, GOLDEN_RINGING);
    EXPECT_TRUE(ringing.getResource(&got));
    feed(ignore, GOLDEN_IGNORE);
    EXPECT_TRUE(ignore.getResource(&got));
    // A reader ignores elements that belong to another command and keeps the guid from its earlier
    // parse, so it still returns true.
    feed(ignore, GOLDEN_CANCEL);  // another command leaves the reader alone
    EXPECT_TRUE(ignore.getResource(&got));
    // matches compares the element name against the given length, so resourceIgnore is rejected.
    EXPECT_TRUE(ResourceRingingReader::matches(nullptr, 0, "resourceRinging", 15));
    EXPECT_FALSE(ResourceRingingReader::matches(nullptr, 0, "resourceIgnore", 14));
}

class CollectingDiagnostics : public DiagnosticsResponseHandler {
public:
    void textOutput(const char *text, uint32_t length) override { m_text.append(text, length); }
    void responseComplete() override { ++m_completions; }
    std::string m_text;
    int m_completions = 0;
};

TEST(DiagnosticsResponseHandler, TextErrorsAndTimeouts)
{
    CollectingDiagnostics answer;
    answer.reset(1);
    // CDATA and plain text both reach textOutput in order. The empty child element adds nothing.
    feed(answer, "<diagnostics xmlns='" + NS + "'><![CDATA[line 1\n<x>]]>tail<e/></diagnostics>", 4);
    EXPECT_EQ("line 1\n<x>tail", answer.m_text);
    EXPECT_EQ(0u, answer.status());

    CollectingDiagnostics error;
    // An error reply produces the fixed text "  Error response!\n", takes its status from the
    // third argument (9) and completes once, after payloadComplete.
    error.errorResponse(1, 2, 9, "gone");
    error.payloadComplete();
    EXPECT_EQ("  Error response!\n", error.m_text);
    EXPECT_EQ(9u, error.status());
    EXPECT_EQ(1, error.m_completions);

    CollectingDiagnostics timeout;
    // A missing reply produces "  No response!\n", status 1 and one completion.
    timeout.noResponse(1);
    EXPECT_EQ("  No response!\n", timeout.m_text);
    EXPECT_EQ(1u, timeout.status());
    EXPECT_EQ(1, timeout.m_completions);
}

class RecordingDiagnosticsReader : public DiagnosticsRequestReader {
public:
    // A zero flag is logged as "start;" and any other value as "dirty;".
    void diagnosticsStart(uint8_t *flag) override { m_events += *flag == 0 ? "start;" : "dirty;"; }
    void diagnosticsText(const char *text, uint32_t length) override { m_events.append(text, length); }
    void diagnosticsComplete() override { m_events += ";complete"; }
    void diagnosticsAborted() override { m_events += ";aborted"; }
    std::string m_events;
};

TEST(DiagnosticsRequestReader, AcceptsOnlyTheFamilyElement)
{
    RecordingDiagnosticsReader reader;
    feed(reader, GOLDEN_DIAGNOSTICS);
    EXPECT_EQ("start;a]]>b<c>;complete", reader.m_events);
    RecordingDiagnosticsReader other;
    // An element in another namespace triggers neither start nor text; its "x" is dropped and only
    // the completion is logged.
    feed(other, "<diagnostics xmlns='urn:x-halyard:wq/media'>x</diagnostics>");
    EXPECT_EQ(";complete", other.m_events);
}

} // namespace
