// Date and time form, conference calls, conference information and
// conference parameters: golden writer bytes, reader tables, well-formedness.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/conference/calls.h"
#include "tests/protocols/wq_management_client_messages/conference/test_support.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Management-client namespace; one reader case appends a character to it to make a mismatch.
const std::string NS = "urn:x-halyard:wq/management_client";
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";

// With passcode, uri and numericId empty, only configuredGuid is written.
const char GOLDEN_CALL_CONFERENCE_BARE[] =
    "<callConference xmlns=\"urn:x-halyard:wq/management_client\" "
    "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// Optional attributes follow in the order passcode, uri, numericId, with < " & escaped.
const char GOLDEN_CALL_CONFERENCE_FULL[] =
    "<callConference xmlns=\"urn:x-halyard:wq/management_client\" "
    "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" passcode=\"1&lt;2&quot;\" uri=\"room@example.net\" "
    "numericId=\"42&amp;\"/>";
const char GOLDEN_CALLING[] =
    "<calling xmlns=\"urn:x-halyard:wq/management_client\" participantGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// The list start carries the namespace and serverName; the items inside it carry no xmlns of their
// own.
const char GOLDEN_INFO_LIST_START[] =
    "<conferenceInfo xmlns=\"urn:x-halyard:wq/management_client\" serverName=\"mgmt.example.net\">";
// A cleared record with the message board off writes only messageBoardEnabled="false"; empty
// strings and absent times are left out.
const char GOLDEN_INFO_EMPTY[] = "<conferenceInfo messageBoardEnabled=\"false\"/>";
// Times are written as seven dot-separated fields:
// year.month.day.weekday.secondsOfDay.utcOffset.time. Flags are written as "true".
const char GOLDEN_INFO_FULL[] =
    "<conferenceInfo name=\"Team &amp; &quot;Co&quot;\" ownerName=\"Ann\" ownerJid=\"ann@example.net\" "
    "uri=\"team@example.net\" numericId=\"1234\" dialIn=\"+1 555\" webbridgeUrl=\"https://w.example/?a=1&amp;b=2\" "
    "hyperlink=\"https://h.example/\" passcode=\"9&lt;9\" startTime=\"2016.5.10.2.3600.0.1462842000\" "
    "endTime=\"2016.5.10.2.7200.-3600.1462845600\" anyUnencrypted=\"true\" recording=\"true\" "
    "messageBoardEnabled=\"true\"/>";
const char GOLDEN_INFO_LIST_END[] = "</conferenceInfo>";
// name is always written, even when empty, and flags as true/false, with a space before "/>". The
// roomlet child appears only when roomletGuid is not null.
const char GOLDEN_PARAMETERS_BARE[] =
    "<conference name=\"Q&amp;A &quot;live&quot;\" uri-required=\"false\" point-to-point=\"true\" />";
const char GOLDEN_PARAMETERS_ROOMLET[] =
    "<conference name=\"\" uri-required=\"true\" point-to-point=\"false\">"
    "<roomlet guid=\"00112233-4455-6677-8899-aabbccddeeff\" /></conference>";

WqGuid testGuid()
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, GUID_TEXT));
    return guid;
}

// Reference GUID that parsed GUIDs are compared against.
const WqGuid GUID = testGuid();

// Counts responseComplete calls so a test can check one completion per payload.
class CompletingCallingHandler : public CallConferenceResponseHandler {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

ConferenceInfo fullInfo()
{
    ConferenceInfo info;
    // clear() first, so every field not set below has its cleared value.
    info.clear();
    std::strcpy(info.name, "Team & \"Co\"");
    std::strcpy(info.ownerName, "Ann");
    std::strcpy(info.ownerJid, "ann@example.net");
    std::strcpy(info.uri, "team@example.net");
    std::strcpy(info.numericId, "1234");
    std::strcpy(info.dialIn, "+1 555");
    std::strcpy(info.webbridgeUrl, "https://w.example/?a=1&b=2");
    std::strcpy(info.hyperlink, "https://h.example/");
    std::strcpy(info.passcode, "9<9");
    info.hasStartTime = true;
    // The aggregate order is secondsOfDay, weekday, day, month, year, utcOffset, time. So {3600,
    // 2, 10, 5, 2016, 0, 1462842000} is written as "2016.5.10.2.3600.0.1462842000".
    info.startTime = {3600, 2, 10, 5, 2016, 0, 1462842000};
    info.hasEndTime = true;
    // A negative offset is written with its sign: "-3600".
    info.endTime = {7200, 2, 10, 5, 2016, -3600, 1462845600};
    info.anyUnencrypted = true;
    info.recording = true;
    return info;
}

// ---- date and time

struct DateTimeCase {
    const char *text;
    bool ok;
};

// The table shows the accepted ranges. Month is 1–12, day 1–31, weekday 0–6, secondsOfDay 0–86399
// and offset within ±46800. Year must fit 32 unsigned bits (4294967295 passes, 4294967296 fails),
// and time must fit a signed 64-bit value and may be negative. Exactly seven non-empty fields are
// required, with no '+' and no trailing characters.
TEST(DateTimeTest, ValidationTable)
{
    const DateTimeCase cases[] = {
        {"2016.5.10.2.3600.0.1462842000", true},
        {"2016.5.10.2.3600.0.-5", true},
        {"0.1.1.0.0.-46800.0", true},
        {"4294967295.12.31.6.86399.46800.9223372036854775807", true},
        {"2016.13.10.2.3600.0.1", false},          // month 13
        {"2016.0.10.2.3600.0.1", false},           // month 0
        {"2016.5.32.2.3600.0.1", false},           // day 32
        {"2016.5.0.2.3600.0.1", false},            // day 0
        {"2016.5.10.7.3600.0.1", false},           // weekday 7
        {"2016.5.10.2.86400.0.1", false},          // second 86400
        {"2016.5.10.2.3600.46801.1", false},       // offset too far east
        {"2016.5.10.2.3600.-46801.1", false},      // offset too far west
        {"2016.5.10.2.3600.0.1.9", false},         // eighth field
        {"2016.5.10.2.3600.0", false},             // six fields
        {"2016.5.10.2.3600.0.", false},            // empty seventh field
        {"2016..10.2.3600.0.1", false},            // empty month
        {"", false},
        {"4294967296.5.10.2.3600.0.1", false},     // year beyond 32 bits
        {"2016.5.10.2.3600.0.9223372036854775808", false},
        {"2016.5.10.2.3600.0.1x", false},
        {"2016.+5.10.2.3600.0.1", false},
    };
    for (const DateTimeCase &c : cases) {
        SCOPED_TRACE(c.text);
        DateTime record = {};
        // The length is passed explicitly; the parser reads only that many bytes.
        EXPECT_EQ(c.ok, parseDateTime(&record, c.text, static_cast<uint32_t>(std::strlen(c.text))));
    }
}

TEST(DateTimeTest, ReadsEveryFieldAndWritesItBack)
{
    const char text[] = "2016.5.10.2.3600.-3600.1462842000";
    DateTime record = {};
    ASSERT_TRUE(parseDateTime(&record, text, sizeof(text) - 1));
    EXPECT_EQ(2016u, record.year);
    EXPECT_EQ(5u, record.month);
    EXPECT_EQ(10u, record.day);
    EXPECT_EQ(2u, record.weekday);
    EXPECT_EQ(3600u, record.secondsOfDay);
    EXPECT_EQ(-3600, record.utcOffset);
    EXPECT_EQ(1462842000, record.time);
    // The attribute writer adds a leading space, the name and the quoted seven-field value.
    EXPECT_EQ(" at=\"2016.5.10.2.3600.-3600.1462842000\"",
              written([&](TextWriter &w) { writeDateTimeAttribute(w, "at", record); }));
}

TEST(DateTimeTest, CutTextIsRefused)
{
    // The counted length decides, not a terminator further on.
    const char text[] = "2016.5.10.2.3600.0.1462842000";
    // Cuts the same buffer at each length up to two short of full. "2016.5.10.2.3600.0." is 19
    // bytes, so length 20 ("…0.1") is the first to pass. That holds although the bytes after the
    // cut are still readable.
    for (uint32_t length = 0; length + 1 < sizeof(text) - 1; ++length) {
        SCOPED_TRACE(length);
        DateTime record = {};
        bool ok = parseDateTime(&record, text, length);
        // Cutting the last field shortens the seconds value; anything shorter
        // than seven fields fails.
        EXPECT_EQ(length > std::strlen("2016.5.10.2.3600.0."), ok);
    }
}

TEST(DateTimeTest, FromTmKeepsCalendarValues)
{
    struct tm calendar = {};
    calendar.tm_year = 116;
    calendar.tm_mon = 4;
    calendar.tm_mday = 10;
    calendar.tm_hour = 1;
    calendar.tm_min = 2;
    calendar.tm_sec = 3;
    calendar.tm_wday = 9;  // out of range: 0
    DateTime record = {};
    record.utcOffset = 77;
    // year is tm_year+1900 (116→2016) and month is tm_mon+1 (4→5). secondsOfDay is 1·3600+2·60+3 =
    // 3723. The out-of-range tm_wday of 9 becomes 0, the earlier utcOffset of 77 is reset to 0,
    // and time is taken from the argument.
    record.fromTm(calendar, 1462842123);
    EXPECT_EQ(2016u, record.year);
    EXPECT_EQ(5u, record.month);
    EXPECT_EQ(10u, record.day);
    EXPECT_EQ(3723u, record.secondsOfDay);
    EXPECT_EQ(0u, record.weekday);
    EXPECT_EQ(0, record.utcOffset);
    EXPECT_EQ(1462842123, record.time);

    DateTime now = {};
    // Only ranges are checked, since the calendar values come from converting 1000 ms.
    now.fromMilliseconds(1000);
    EXPECT_GE(now.month, 1u);
    EXPECT_LE(now.month, 12u);
    EXPECT_LE(now.secondsOfDay, DATE_TIME_SECONDS_OF_DAY_MAX);
}

// ---- callConference and calling

TEST(CallConferenceTest, GoldenBytes)
{
    // Zero-initialised, so the string fields are empty and left out.
    CallConference record = {};
    record.configuredGuid = testGuid();
    EXPECT_EQ(GOLDEN_CALL_CONFERENCE_BARE, written([&](TextWriter &w) { writeCallConference(w, record); }));
    std::strcpy(record.passcode, "1<2\"");
    std::strcpy(record.uri, "room@example.net");
    std::strcpy(record.numericId, "42&");
    EXPECT_EQ(GOLDEN_CALL_CONFERENCE_FULL, written([&](TextWriter &w) { writeCallConference(w, record); }));
    EXPECT_EQ(GOLDEN_CALLING, written([&](TextWriter &w) { writeCalling(w, testGuid()); }));
}

// configuredGuid is required and must be valid, and passcode is entity-decoded. An unknown
// attribute is ignored, but a child element or a mismatched namespace fails. passcode is compared
// only for accepted cases.
TEST(CallConferenceTest, ReaderTable)
{
    struct Case {
        std::string xml;
        bool ok;
        const char *passcode;
    };
    const std::string open = "<callConference xmlns='" + NS + "' ";
    const Case cases[] = {
        {open + "configuredGuid='" + GUID_TEXT + "' passcode='p&amp;q'/>", true, "p&q"},
        {open + "configuredGuid='not-a-guid'/>", false, ""},
        {open + "passcode='x'/>", false, "x"},
        {open + "configuredGuid='" + GUID_TEXT + "' other='1'/>", true, ""},
        {open + "configuredGuid='" + GUID_TEXT + "'><child/></callConference>", false, ""},
        {"<callConference xmlns='" + NS + "x' configuredGuid='" + GUID_TEXT + "'/>", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        CallConferenceRequestReader reader;
        feed(reader, c.xml);
        CallConference record = {};
        EXPECT_EQ(c.ok, reader.getCallConference(&record));
        if (c.ok) {
            EXPECT_STREQ(c.passcode, record.passcode);
        }
    }
}

// A repeated attribute's last value decides validity: valid then bad fails, bad then valid passes.
// A well-formed document can't repeat an attribute, so the helper hands the start event to the
// reader directly.
TEST(CallConferenceTest, LastRepeatedGuidDecides)
{
    CallConferenceRequestReader reader;
    CallConference record = {};
    ConferenceTest::startElement(reader, NS, "callConference",
                                 {{"configuredGuid", GUID_TEXT}, {"configuredGuid", "bad"}});
    EXPECT_FALSE(reader.getCallConference(&record));
    ConferenceTest::startElement(reader, NS, "callConference",
                                 {{"configuredGuid", "bad"}, {"configuredGuid", GUID_TEXT}});
    EXPECT_TRUE(reader.getCallConference(&record));
}

// A 250-character passcode is kept to its first 199 characters, and the GUID is still read.
TEST(CallConferenceTest, LongPasscodeIsCut)
{
    CallConferenceRequestReader reader;
    feed(reader, "<callConference xmlns='" + NS + "' configuredGuid='" + GUID_TEXT + "' passcode='" +
                     std::string(250, 'p') + "'/>");
    CallConference record = {};
    ASSERT_TRUE(reader.getCallConference(&record));
    EXPECT_EQ(std::string(199, 'p'), record.passcode);
    EXPECT_TRUE(wq_guid_equal(&record.configuredGuid, &GUID));
}

// A valid participantGuid returns 0 and the GUID, with one completion.
TEST(CallConferenceTest, CallingHandlerReadsTheParticipant)
{
    CompletingCallingHandler handler;
    feed(handler, GOLDEN_CALLING);
    WqGuid guid = {};
    EXPECT_EQ(0u, handler.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_equal(&guid, &GUID));
    EXPECT_EQ(1, handler.m_completions);

    // A bad GUID text still returns 0 but leaves the output GUID null.
    CompletingCallingHandler bad;
    feed(bad, "<calling xmlns='" + NS + "' participantGuid='zz'/>");
    EXPECT_EQ(0u, bad.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_null(&guid));
}

// ---- conferenceInfo

TEST(ConferenceInfoTest, GoldenBytes)
{
    ConferenceInfo info;
    info.clear();
    info.messageBoardEnabled = false;
    EXPECT_EQ(GOLDEN_INFO_EMPTY, written([&](TextWriter &w) { writeConferenceInfo(w, info); }));
    EXPECT_EQ(GOLDEN_INFO_FULL, written([&](TextWriter &w) { writeConferenceInfo(w, fullInfo()); }));
    EXPECT_EQ(GOLDEN_INFO_LIST_START,
              written([&](TextWriter &w) { writeConferenceInfoListStart(w, "mgmt.example.net"); }));
    EXPECT_EQ(GOLDEN_INFO_LIST_END, written([&](TextWriter &w) { writeConferenceInfoListEnd(w); }));
}

// The full item is read back inside its list wrapper in 7-byte chunks, and escaped text and times
// survive the round trip.
TEST(ConferenceInfoTest, ItemReadsBackUnchanged)
{
    std::string item = std::string(GOLDEN_INFO_LIST_START) + GOLDEN_INFO_FULL + GOLDEN_INFO_LIST_END;
    ConferenceInfoParser parser;
    feed(parser, item, 7);
    ConferenceInfo info;
    ASSERT_TRUE(parser.getConferenceInfo(&info));
    ConferenceInfo expected = fullInfo();
    EXPECT_STREQ(expected.name, info.name);
    EXPECT_STREQ(expected.webbridgeUrl, info.webbridgeUrl);
    EXPECT_STREQ(expected.passcode, info.passcode);
    EXPECT_TRUE(info.hasStartTime);
    EXPECT_EQ(3600u, info.startTime.secondsOfDay);
    EXPECT_EQ(-3600, info.endTime.utcOffset);
    EXPECT_EQ(1462845600, info.endTime.time);
    EXPECT_TRUE(info.anyUnencrypted);
    EXPECT_TRUE(info.recording);
    EXPECT_TRUE(info.messageBoardEnabled);
}

// A repeated name attribute is overwritten, so the last value, "b", is kept.
TEST(ConferenceInfoTest, RepeatedAttributeOverwrites)
{
    ConferenceInfoParser parser;
    ConferenceTest::startElement(parser, "", "conferenceInfo", {{"name", "a"}, {"name", "b"}});
    ConferenceInfo info;
    ASSERT_TRUE(parser.getConferenceInfo(&info));
    EXPECT_STREQ("b", info.name);
}

// messageBoardEnabled is true when absent, and only "true" counts as true ("TRUE" gives false). A
// bad or six-field time fails the item, and unknown attributes are ignored. When a conferenceInfo
// is nested in another, the last element's values are returned. A 150-character name comes back
// shortened.
TEST(ConferenceInfoTest, ReaderTable)
{
    struct Case {
        std::string xml;
        bool ok;
        bool messageBoard;
        bool hasStart;
        const char *name;
    };
    const Case cases[] = {
        {"<conferenceInfo/>", true, true, false, ""},
        {"<conferenceInfo messageBoardEnabled='false'/>", true, false, false, ""},
        {"<conferenceInfo messageBoardEnabled='TRUE'/>", true, false, false, ""},
        {"<conferenceInfo startTime='2016.5.10.2.3600.0.1'/>", true, true, true, ""},
        {"<conferenceInfo startTime='2016.13.10.2.3600.0.1'/>", false, true, false, ""},
        {"<conferenceInfo endTime='2016.5.10.2.3600.0'/>", false, true, false, ""},
        {"<conferenceInfo name='b' unknown='x'/>", true, true, false, "b"},
        // The last conferenceInfo element wins; a bad time earlier no longer counts.
        {"<conferenceInfo xmlns='" + NS + "' serverName='s' startTime='bad'><conferenceInfo name='n'/>"
         "</conferenceInfo>",
         true, true, false, "n"},
        {"<conferenceInfo xmlns='" + NS + "' serverName='s'><conferenceInfo name='" + std::string(150, 'n') +
             "'/></conferenceInfo>",
         true, true, false, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                            "nnnn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        ConferenceInfoParser parser;
        feed(parser, c.xml);
        ConferenceInfo info;
        info.clear();
        // Preset so the check proves a failed read leaves the output record untouched.
        std::strcpy(info.name, "untouched");
        EXPECT_EQ(c.ok, parser.getConferenceInfo(&info));
        if (!c.ok) {
            EXPECT_STREQ("untouched", info.name);
            continue;
        }
        EXPECT_EQ(c.messageBoard, info.messageBoardEnabled);
        EXPECT_EQ(c.hasStart, info.hasStartTime);
        EXPECT_STREQ(c.name, info.name);
    }
}

// ---- conference parameters

TEST(ConferenceParametersTest, GoldenBytes)
{
    ConferenceParameters record = {};
    std::strcpy(record.name, "Q&A \"live\"");
    // uriRequired stays false and roomletGuid null, so no roomlet child is written.
    record.pointToPoint = true;
    EXPECT_EQ(GOLDEN_PARAMETERS_BARE, written([&](TextWriter &w) { writeConferenceParameters(w, record); }));
    ConferenceParameters withRoomlet = {};
    withRoomlet.uriRequired = true;
    withRoomlet.roomletGuid = testGuid();
    EXPECT_EQ(GOLDEN_PARAMETERS_ROOMLET,
              written([&](TextWriter &w) { writeConferenceParameters(w, withRoomlet); }));
}

TEST(ConferenceParametersTest, ReadsWhatWasWritten)
{
    ConferenceParameters record = {};
    // The parser writes into the record given to its constructor, and both feeds below reuse the
    // same pair.
    ConferenceParametersParser parser(&record);
    feed(parser, GOLDEN_PARAMETERS_ROOMLET);
    EXPECT_FALSE(parser.hasError());
    EXPECT_TRUE(record.uriRequired);
    EXPECT_FALSE(record.pointToPoint);
    EXPECT_TRUE(wq_guid_equal(&record.roomletGuid, &GUID));

    // The second payload has no roomlet, and roomletGuid reads back null, so a roomlet from the
    // earlier payload does not survive.
    feed(parser, GOLDEN_PARAMETERS_BARE);
    EXPECT_FALSE(parser.hasError());
    EXPECT_STREQ("Q&A \"live\"", record.name);
    EXPECT_TRUE(record.pointToPoint);
    EXPECT_TRUE(wq_guid_null(&record.roomletGuid));
}

TEST(ConferenceParametersTest, CutPayloadIsRefusedAndTheParserRecovers)
{
    ConferenceParameters record = {};
    ConferenceParametersParser parser(&record);
    std::string golden = GOLDEN_PARAMETERS_ROOMLET;
    // Cut 20 bytes early, inside the roomlet: hasError must be set.
    feed(parser, golden.substr(0, golden.size() - 20));  // ends inside the roomlet
    EXPECT_TRUE(parser.hasError());
    // The next complete payload clears the error and is read normally.
    feed(parser, GOLDEN_PARAMETERS_BARE);
    EXPECT_FALSE(parser.hasError());
    EXPECT_TRUE(record.pointToPoint);
}

// Every writer is fed text holding each XML special character. Parameters are written twice,
// without and then with a roomlet, and the joined output must stay well-formed.
TEST(ConferenceCallsWellFormedTest, EveryWriterOutput)
{
    CallConference call = {};
    call.configuredGuid = testGuid();
    std::strcpy(call.passcode, "<&>\"'");
    ConferenceInfo info = fullInfo();
    std::strcpy(info.ownerName, "<x>&");
    ConferenceParameters parameters = {};
    std::strcpy(parameters.name, "'\"<>&");
    std::string all = written([&](TextWriter &w) {
        writeCallConference(w, call);
        writeCalling(w, testGuid());
        writeConferenceInfoListStart(w, "s.example\"&<");
        writeConferenceInfo(w, info);
        writeConferenceInfoListEnd(w);
        writeConferenceParameters(w, parameters);
        parameters.roomletGuid = testGuid();
        writeConferenceParameters(w, parameters);
    });
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics << all;
}

} // namespace
