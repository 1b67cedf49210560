// Conference participant requests: golden writer bytes, request reader
// tables with their required GUIDs and messages, the adding answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/conference/participant_requests.h"
#include "tests/protocols/wq_management_client_messages/conference/test_support.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using ConferenceTest::startElement;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Namespace for the hand-built messages below, which use single-quoted attributes; the golden
// strings carry the same namespace through the XMLNS macro.
const std::string NS = "urn:x-halyard:wq/management_client";
const char G1[] = "00112233-4455-6677-8899-aabbccddeeff";
const char G2[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// Parses GUID text into a WqGuid and expects the parse to succeed, so a malformed constant shows
// up as a test failure instead of a silent null GUID.
WqGuid guidOf(const char *text)
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}
// Reader results are compared with these through wq_guid_equal; in the goldens G1 sits in instance
// and conference GUID slots and G2 in participant, participation and whiteboard slots.
const WqGuid GUID1 = guidOf(G1);
const WqGuid GUID2 = guidOf(G2);

// Joined to the neighbouring literals by adjacent string concatenation, so each golden is one
// contiguous char array.
#define XMLNS "xmlns=\"urn:x-halyard:wq/management_client\""
// The writer escapes '&' in the uri as '&amp;' and writes type value 3 as "phone".
const char GOLDEN_ADD[] = "<addConferenceParticipant " XMLNS " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
                          "uri=\"sip:a&amp;b@example.net\" type=\"phone\"/>";
// Written from a zeroed record with type 9: the uri comes out as an empty attribute and no type
// attribute is written at all, unlike type 0, which is written as "unknown".
const char GOLDEN_ADD_NO_TYPE[] = "<addConferenceParticipant " XMLNS
                                  " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" uri=\"\"/>";
const char GOLDEN_ADDING[] = "<adding " XMLNS " participantGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>";
const char GOLDEN_REMOVE[] = "<removeConferenceParticipant " XMLNS
                             " participationGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>";
// The writer puts participantGuid before conferenceGuid and writes audio 1 as "mute" and video 2
// as "unmute".
const char GOLDEN_BLOCK_OTHER[] = "<participantRxMediaBlockOther " XMLNS
                                  " participantGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
                                  "conferenceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" audio=\"mute\" "
                                  "video=\"unmute\"/>";
// Video 0 is written as "nothing".
const char GOLDEN_BLOCK_SELF[] = "<participantRxMediaBlockSelf " XMLNS
                                 " conferenceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" audio=\"mute\" "
                                 "video=\"nothing\"/>";
// Audio 7 is written as "nothing", the same as 0 and 3.
const char GOLDEN_BLOCK_ALL[] = "<participantRxMediaBlockAllExceptSelf " XMLNS
                                " conferenceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" audio=\"nothing\" "
                                "video=\"mute\"/>";
const char GOLDEN_START_RECORDING[] = "<startRecording " XMLNS " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_STOP_RECORDING[] = "<stopRecording " XMLNS " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// Responses close with " />", a space before the slash, while the request writers emit "/>" with
// no space.
const char GOLDEN_RECORDING[] = "<recording " XMLNS " />";
const char GOLDEN_STOPPING[] = "<stopping " XMLNS " />";
const char GOLDEN_PRESENT[] = "<presentWhiteboard " XMLNS " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
                              "whiteboardGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" />";
const char GOLDEN_STOP_PRESENTING[] = "<stopPresentingWhiteboard " XMLNS
                                      " instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
                                      "whiteboardGuid=\"ffeeddcc-bbaa-9988-7766-554433221100\" />";
const char GOLDEN_PRESENTING[] = "<presenting " XMLNS " />";
const char GOLDEN_STOPPING_PRESENTING[] = "<stoppingPresenting " XMLNS " />";

// Parsing ignores case but needs an exact length, so a trailing space gives 0; "nothing" also
// parses to 0, even though action 3 is named "nothing".
TEST(ParticipantRequestsTest, ActionWords)
{
    EXPECT_EQ(1u, parseRxMediaAction("MUTE", 4));
    EXPECT_EQ(2u, parseRxMediaAction("unMute", 6));
    EXPECT_EQ(0u, parseRxMediaAction("mute ", 5));
    EXPECT_EQ(0u, parseRxMediaAction("nothing", 7));
    EXPECT_STREQ("nothing", rxMediaActionName(3));
    EXPECT_STREQ("unmute", rxMediaActionName(2));
}

// Each writer's bytes must equal its golden exactly; then all outputs are joined and checked once
// as a run of well-formed elements.
TEST(ParticipantRequestsTest, GoldenBytes)
{
    // Value-initialising zeroes the uri buffer, so addOdd writes uri="".
    AddConferenceParticipant add = {};
    add.instanceGuid = GUID1;
    std::strcpy(add.uri, "sip:a&b@example.net");
    add.type = 3;
    AddConferenceParticipant addOdd = {};
    addOdd.instanceGuid = GUID1;
    addOdd.type = 9;
    // The initialiser order is conferenceGuid, audio, video, participantGuid, so conferenceGuid is
    // GUID1 and participantGuid is GUID2.
    ParticipantRxMediaBlockOther other = {GUID1, 1, 2, GUID2};
    ParticipantRxMediaBlock self = {GUID1, 1, 0};
    ParticipantRxMediaBlock all = {GUID1, 7, 1};
    ConferenceRecording recording = {GUID1};
    WhiteboardPresentation whiteboard = {GUID1, GUID2};
    struct Case {
        const char *golden;
        std::string text;
    };
    // Each `written` call runs while the array is built, so the loop below only compares text that
    // already exists.
    const Case cases[] = {
        {GOLDEN_ADD, written([&](TextWriter &w) { writeAddConferenceParticipant(w, add); })},
        {GOLDEN_ADD_NO_TYPE, written([&](TextWriter &w) { writeAddConferenceParticipant(w, addOdd); })},
        {GOLDEN_ADDING, written([&](TextWriter &w) { writeAddConferenceParticipantResponse(w, GUID2); })},
        {GOLDEN_REMOVE, written([&](TextWriter &w) { writeRemoveConferenceParticipant(w, {GUID2}); })},
        {GOLDEN_BLOCK_OTHER, written([&](TextWriter &w) { writeParticipantRxMediaBlockOther(w, other); })},
        {GOLDEN_BLOCK_SELF, written([&](TextWriter &w) { writeParticipantRxMediaBlockSelf(w, self); })},
        {GOLDEN_BLOCK_ALL, written([&](TextWriter &w) { writeParticipantRxMediaBlockAllExceptSelf(w, all); })},
        {GOLDEN_START_RECORDING, written([&](TextWriter &w) { writeStartRecording(w, recording); })},
        {GOLDEN_STOP_RECORDING, written([&](TextWriter &w) { writeStopRecording(w, recording); })},
        {GOLDEN_RECORDING, written([&](TextWriter &w) { writeStartRecordingResponse(w); })},
        {GOLDEN_STOPPING, written([&](TextWriter &w) { writeStopRecordingResponse(w); })},
        {GOLDEN_PRESENT, written([&](TextWriter &w) { writePresentWhiteboard(w, whiteboard); })},
        {GOLDEN_STOP_PRESENTING, written([&](TextWriter &w) { writeStopPresentingWhiteboard(w, whiteboard); })},
        {GOLDEN_PRESENTING, written([&](TextWriter &w) { writePresentWhiteboardResponse(w); })},
        {GOLDEN_STOPPING_PRESENTING, written([&](TextWriter &w) { writeStopPresentingWhiteboardResponse(w); })},
    };
    std::string allText;
    for (const Case &c : cases) {
        // Tags any failure with the golden text, because the loop alone does not say which case
        // broke.
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(c.golden, c.text);
        allText += c.text;
    }
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(allText, &diagnostics)) << diagnostics;
}

TEST(ParticipantRequestsTest, AddParticipantReader)
{
    AddConferenceParticipantRequestReader reader;
    AddConferenceParticipant record;
    // get reports false until a message has been parsed.
    EXPECT_FALSE(reader.get(&record));  // nothing read yet
    feed(reader, GOLDEN_ADD);
    ASSERT_TRUE(reader.get(&record));
    EXPECT_STREQ("sip:a&b@example.net", record.uri);
    EXPECT_EQ(3u, record.type);
    EXPECT_TRUE(wq_guid_equal(&record.instanceGuid, &GUID1));

    // The attributes come in a different order from the golden and type is capitalised, yet type
    // still reads as 3; the 300-character uri is cut to its first 255 characters.
    feed(reader, "<addConferenceParticipant xmlns='" + NS + "' instanceGuid='" + G1 + "' type='Phone' uri='" +
                     std::string(300, 'u') + "'/>");
    ASSERT_TRUE(reader.get(&record));
    EXPECT_EQ(3u, record.type);
    EXPECT_EQ(std::string(255, 'u'), record.uri);

    // An unknown type gives 0, and the uri comes back empty instead of keeping the previous
    // message's 255 characters, so each message starts from cleared fields. Rewriting the record
    // gives ` uri="" type="unknown"/>`, which is the last 24 characters.
    feed(reader, "<addConferenceParticipant xmlns='" + NS + "' instanceGuid='" + G1 + "' type='fax'/>");
    ASSERT_TRUE(reader.get(&record));
    EXPECT_EQ(0u, record.type);
    std::string back = written([&](TextWriter &w) { writeAddConferenceParticipant(w, record); });
    EXPECT_EQ(" uri=\"\" type=\"unknown\"/>", back.substr(back.size() - 24));

    // Two instanceGuid attributes, which a parser never delivers, are built by hand; the later
    // invalid one makes get fail even though the first one was valid.
    startElement(reader, NS, "addConferenceParticipant", {{"instanceGuid", G1}, {"instanceGuid", "bad"}});
    EXPECT_FALSE(reader.get(&record));
    // The readers report problems on stdout, so the output is captured to check the exact text.
    testing::internal::CaptureStdout();
    feed(reader, "<other xmlns='" + NS + "'/>");
    EXPECT_EQ("Unexpected element when parsing AddConferenceParticipantRequest\n",
              testing::internal::GetCapturedStdout());
    EXPECT_FALSE(reader.get(&record));
}

// Each missing required GUID gets its own line, in a fixed order, and an unknown attribute is
// reported before them.
TEST(ParticipantRequestsTest, BlockingReadersReportMissingGuids)
{
    struct Case {
        std::string xml;
        bool ok;
        std::string printed;
    };
    ParticipantRxMediaBlockOtherRequestReader other;
    const Case otherCases[] = {
        {GOLDEN_BLOCK_OTHER, true, ""},
        {"<participantRxMediaBlockOther xmlns='" + NS + "' conferenceGuid='" + G1 + "'/>", false,
         "Missing participantGuid in participantRxMediaBlockOther message\n"},
        {"<participantRxMediaBlockOther xmlns='" + NS + "' x='1'/>", false,
         "Unknown attribute x in participantRxMediaBlockOther request\n"
         "Missing participantGuid in participantRxMediaBlockOther message\n"
         "Missing conferenceGuid in participantRxMediaBlockOther message\n"},
    };
    for (const Case &c : otherCases) {
        SCOPED_TRACE(c.xml);
        testing::internal::CaptureStdout();
        feed(other, c.xml);
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
        ParticipantRxMediaBlockOther record;
        // Each case is fed to the same reader, so get reflects only the last message fed.
        EXPECT_EQ(c.ok, other.get(&record));
    }

    ParticipantRxMediaBlockSelfRequestReader self;
    // Audio 'MUTE' reads as 1 regardless of case, and the absent video stays 0; writing the record
    // back gives exactly GOLDEN_BLOCK_SELF.
    feed(self, "<participantRxMediaBlockSelf xmlns='" + NS + "' conferenceGuid='" + G1 + "' audio='MUTE'/>");
    ParticipantRxMediaBlock record;
    ASSERT_TRUE(self.get(&record));
    EXPECT_EQ(1u, record.audio);
    EXPECT_EQ(0u, record.video);
    EXPECT_EQ(GOLDEN_BLOCK_SELF, written([&](TextWriter &w) { writeParticipantRxMediaBlockSelf(w, record); }));

    ParticipantRxMediaBlockAllExceptSelfRequestReader all;
    testing::internal::CaptureStdout();
    // An unparsable conferenceGuid is reported as missing, the same as an absent one.
    feed(all, "<participantRxMediaBlockAllExceptSelf xmlns='" + NS + "' conferenceGuid='nope' video='mute'/>");
    EXPECT_EQ("Missing conferenceGuid in participantRxMediaBlockAllExceptSelf message\n",
              testing::internal::GetCapturedStdout());
    EXPECT_FALSE(all.get(&record));
}

TEST(ParticipantRequestsTest, RecordingAndWhiteboardReaders)
{
    StartRecordingRequestReader start;
    testing::internal::CaptureStdout();
    // An unknown attribute is only reported; get still succeeds.
    feed(start, "<startRecording xmlns='" + NS + "' instanceGuid='" + G1 + "' colour='red'/>");
    EXPECT_EQ("Unknown attribute colour in start recording request\n", testing::internal::GetCapturedStdout());
    ConferenceRecording recording;
    ASSERT_TRUE(start.get(&recording));
    // Another element is ignored: the verdict of the last message stands.
    testing::internal::CaptureStdout();
    feed(start, "<stopRecording xmlns='" + NS + "'/>");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(start.get(&recording));

    StopRecordingRequestReader stop;
    // Without instanceGuid the stop request fails to read, with no diagnostic checked here.
    feed(stop, "<stopRecording xmlns='" + NS + "'/>");
    EXPECT_FALSE(stop.get(&recording));

    PresentWhiteboardRequestReader present;
    feed(present, GOLDEN_PRESENT);
    WhiteboardPresentation whiteboard;
    ASSERT_TRUE(present.get(&whiteboard));
    EXPECT_TRUE(wq_guid_equal(&whiteboard.whiteboardGuid, &GUID2));
    // Omitting whiteboardGuid makes the request fail, so both GUIDs are required.
    feed(present, "<presentWhiteboard xmlns='" + NS + "' instanceGuid='" + G1 + "'/>");
    EXPECT_FALSE(present.get(&whiteboard));

    StopPresentingWhiteboardRequestReader stopPresenting;
    feed(stopPresenting, GOLDEN_STOP_PRESENTING);
    EXPECT_TRUE(stopPresenting.get(&whiteboard));
    // matches takes pointer and length pairs; 27 is the length of "removeConferenceParticipant".
    EXPECT_TRUE(RemoveConferenceParticipantRequestReader::matches(NS.data(), static_cast<uint32_t>(NS.size()),
                                                                  "removeConferenceParticipant", 27));
}

// Gives responseComplete an empty body so that only the GUID parsed from the answer is examined.
class CompletingAdding : public AddConferenceParticipantResponseHandler {
public:
    void responseComplete() override {}
};

TEST(ParticipantRequestsTest, AddingAnswer)
{
    CompletingAdding handler;
    feed(handler, GOLDEN_ADDING);
    WqGuid guid;
    // getParticipantGuid returns 0 both when the GUID is present and when it is absent; only the
    // GUID it fills in differs, null for a bare answer.
    EXPECT_EQ(0u, handler.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_equal(&guid, &GUID2));
    CompletingAdding bare;
    feed(bare, "<adding xmlns='" + NS + "'/>");
    EXPECT_EQ(0u, bare.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_null(&guid));
}

} // namespace
