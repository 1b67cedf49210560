// Conference invitations and scheduling: golden writer bytes, the invitation
// request reader and answer with its capped text, the scheduling answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/conference/invitation.h"
#include "protocols/wq_management_client_messages/conference/scheduling.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "tests/protocols/wq_management_client_messages/conference/test_support.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using ConferenceTest::startElement;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Checks the conference invitation and scheduling messages. Writers are compared byte for byte
// with golden strings built on the XMLNS macro, and the outputs are then joined and checked for
// well-formedness. Readers and handlers either take whole or chunked XML through PayloadTest::feed
// or get one start element through ConferenceTest::startElement, and their getters are read
// afterwards. The Completing template gives each handler type here an empty responseComplete.
// GUID1, parsed once at startup, is the GUID the messages carry, and its text G1 is spliced into
// hand-written inputs.
const std::string NS = "urn:x-halyard:wq/management_client";
const char G1[] = "00112233-4455-6677-8899-aabbccddeeff";

// Parses at static initialisation so GUID1 is ready before any test runs.
WqGuid guidOf(const char *text)
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}
const WqGuid GUID1 = guidOf(G1);

// Expands to the namespace attribute in double quotes, as the writers emit it. Hand-written inputs
// below use single quotes, which the readers accept too.
#define XMLNS "xmlns=\"urn:x-halyard:wq/management_client\""
// Without a preferred language the attribute is left out, not written empty.
const char GOLDEN_INVITE[] = "<conferenceInvite " XMLNS " configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_INVITE_LANGUAGE[] = "<conferenceInvite " XMLNS
                                      " configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
                                      "preferredLanguage=\"en-GB\" />";
// The start tag keeps a space before ">" even with no attributes. An empty language and a zero
// lifetime are both left out; GOLDEN_RESPONSE_START_FULL shows both when set.
const char GOLDEN_RESPONSE_START_BARE[] = "<conferenceInviteResponse " XMLNS " >";
const char GOLDEN_RESPONSE_START_FULL[] = "<conferenceInviteResponse " XMLNS
                                          " language=\"de\" lifetime=\"86400000000\" >";
const char GOLDEN_RESPONSE_END[] = "</conferenceInviteResponse>";
// 4294967296 (2^32) and the largest 64-bit value check that times are written as full unsigned
// 64-bit decimals. With a zero roomlet no roomlet element appears, while name is written even when
// empty.
const char GOLDEN_SCHEDULE_BARE[] = "<conferenceSchedule " XMLNS
                                    " startTime=\"4294967296\" endTime=\"18446744073709551615\">"
                                    "<name></name></conferenceSchedule>";
// The passcode attribute appears only when set, and it is escaped like the name text.
const char GOLDEN_SCHEDULE_FULL[] = "<conferenceSchedule " XMLNS " startTime=\"1\" endTime=\"2\" passcode=\"1&amp;2\">"
                                    "<roomlet>00112233-4455-6677-8899-aabbccddeeff</roomlet>"
                                    "<name>Plan &lt;B&gt; &amp; C</name></conferenceSchedule>";
const char GOLDEN_DESTROY_SCHEDULE[] = "<destroySchedule " XMLNS " guid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// Type 4 is written as the word email, and the ampersand in the uri is escaped.
const char GOLDEN_ADD_SCHEDULED[] = "<addScheduledParticipant " XMLNS
                                    " scheduledGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
                                    "uri=\"mailto:a&amp;b@example.net\" type=\"email\"/>";
// Type 5 has no name, so the type attribute is dropped. The empty uri is still written as uri="".
const char GOLDEN_ADD_SCHEDULED_NO_TYPE[] = "<addScheduledParticipant " XMLNS
                                            " scheduledGuid=\"00112233-4455-6677-8899-aabbccddeeff\" uri=\"\"/>";
const char GOLDEN_REMOVE_SCHEDULED[] = "<removeScheduledParticipant " XMLNS
                                       " guid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";

// Gives any handler base an empty responseComplete so it can be created on the stack in these
// tests.
template <typename Base>
class Completing : public Base {
public:
    void responseComplete() override {}
};

TEST(InvitationTest, GoldenBytes)
{
    ConferenceInvite invite = {};
    invite.configuredGuid = GUID1;
    std::string all;
    // The same invite is written before and after preferredLanguage is set, so the two goldens
    // differ only in that attribute.
    std::string text = written([&](TextWriter &w) { writeConferenceInvite(w, invite); });
    EXPECT_EQ(GOLDEN_INVITE, text);
    all += text;
    std::strcpy(invite.preferredLanguage, "en-GB");
    text = written([&](TextWriter &w) { writeConferenceInvite(w, invite); });
    EXPECT_EQ(GOLDEN_INVITE_LANGUAGE, text);
    all += text;
    text = written([](TextWriter &w) {
        writeConferenceInviteResponseStart(w, "", 0);
        writeConferenceInviteResponseEnd(w);
    });
    EXPECT_EQ(std::string(GOLDEN_RESPONSE_START_BARE) + GOLDEN_RESPONSE_END, text);
    all += text;
    text = written([](TextWriter &w) {
        writeConferenceInviteResponseStart(w, "de", 86400000000ull);
        // Text between the start and end writers is the caller's to escape; here
        // writeXmlEscapedString turns the angle brackets and ampersand into entities.
        w.writeXmlEscapedString("Join <here> & now");
        writeConferenceInviteResponseEnd(w);
    });
    EXPECT_EQ(std::string(GOLDEN_RESPONSE_START_FULL) + "Join &lt;here&gt; &amp; now" + GOLDEN_RESPONSE_END, text);
    all += text;
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

TEST(InvitationTest, RequestReaderTable)
{
    struct Case {
        std::string xml;
        bool ok;
        const char *language;
    };
    // A missing configuredGuid, an unparsable guid or a namespace with a suffix makes the read
    // fail. A 20-character language is kept to 15 characters.
    const Case cases[] = {
        {GOLDEN_INVITE_LANGUAGE, true, "en-GB"},
        {"<conferenceInvite xmlns='" + NS + "' configuredGuid='" + G1 + "' preferredLanguage='" +
             std::string(20, 'l') + "'/>",
         true, "lllllllllllllll"},
        {"<conferenceInvite xmlns='" + NS + "' preferredLanguage='fr'/>", false, "fr"},
        {"<conferenceInvite xmlns='" + NS + "' configuredGuid='x'/>", false, ""},
        {"<conferenceInvite xmlns='" + NS + "/other' configuredGuid='" + G1 + "'/>", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        ConferenceInviteRequestReader reader;
        feed(reader, c.xml);
        ConferenceInvite record = {};
        EXPECT_EQ(c.ok, reader.getConferenceInvite(&record));
        // The language is checked even on failure: "fr" is stored although the GUID is missing.
        EXPECT_STREQ(c.language, record.preferredLanguage);
    }
    ConferenceInviteRequestReader reader;
    // A good configuredGuid followed by a bad duplicate makes the whole read fail, because the
    // later value is the one parsed.
    startElement(reader, NS, "conferenceInvite", {{"configuredGuid", G1}, {"configuredGuid", "bad"}});
    ConferenceInvite record;
    EXPECT_FALSE(reader.getConferenceInvite(&record));
}

TEST(InvitationTest, AnswerText)
{
    Completing<ConferenceInviteResponseHandler> handler;
    // Three chunks with an entity between them, whitespace after the end tag.
    feed(handler,
         "<conferenceInviteResponse xmlns='" + NS + "' language='en' lifetime='3600'>Dear all,&#10;join &amp; enjoy"
         "</conferenceInviteResponse>  ",
         9);
    // The 9-byte feed splits the entities. &#10; decodes to a newline and &amp; to an ampersand,
    // and the whitespace after the end tag is not added to the text.
    ConferenceInviteResponse response;
    EXPECT_EQ(0u, handler.getResponse(&response));
    EXPECT_STREQ("en", response.language);
    EXPECT_EQ(3600u, response.lifetime);
    EXPECT_EQ("Dear all,\njoin & enjoy", response.text);

    Completing<ConferenceInviteResponseHandler> bare;
    // '12x' is not a whole number, so lifetime reads as 0 while the text is still kept.
    feed(bare, "<conferenceInviteResponse xmlns='" + NS + "' lifetime='12x'>t</conferenceInviteResponse>");
    bare.getResponse(&response);
    EXPECT_EQ(0u, response.lifetime);
    EXPECT_EQ("t", response.text);

    Completing<ConferenceInviteResponseHandler> other;
    // Another element leaves the text empty. getResponse replaces the "t" left in response by the
    // previous case.
    feed(other, "<somethingElse xmlns='" + NS + "'>text</somethingElse>");
    other.getResponse(&response);
    EXPECT_EQ("", response.text);
}

TEST(InvitationTest, AnswerTextIsCapped)
{
    Completing<ConferenceInviteResponseHandler> handler;
    // The body is 5000 bytes over WQ_GROWING_TEXT_MAX_BYTES and is fed in 4096-byte chunks. Stdout
    // is captured and thrown away so anything printed while the cap applies stays out of the test
    // log.
    std::string big(WQ_GROWING_TEXT_MAX_BYTES + 5000, 'x');
    testing::internal::CaptureStdout();
    feed(handler, "<conferenceInviteResponse xmlns='" + NS + "'>" + big + "</conferenceInviteResponse>", 4096);
    testing::internal::GetCapturedStdout();
    ConferenceInviteResponse response;
    handler.getResponse(&response);
    // The text stops at exactly the maximum: the excess is dropped and the answer is not refused.
    EXPECT_EQ(WQ_GROWING_TEXT_MAX_BYTES, response.text.size());
}

TEST(SchedulingTest, GoldenBytes)
{
    ConferenceSchedule bare = {};
    bare.startTime = 4294967296ull;
    bare.endTime = 18446744073709551615ull;
    ConferenceSchedule full = {};
    full.startTime = 1;
    full.endTime = 2;
    full.roomlet = GUID1;
    std::strcpy(full.name, "Plan <B> & C");
    std::strcpy(full.passcode, "1&2");
    AddScheduledParticipant add = {};
    add.scheduledGuid = GUID1;
    std::strcpy(add.uri, "mailto:a&b@example.net");
    add.type = 4;
    AddScheduledParticipant addOdd = {};
    addOdd.scheduledGuid = GUID1;
    addOdd.type = 5;
    struct Case {
        const char *golden;
        std::string text;
    };
    // Each text is written while the table is built, before any comparison runs.
    const Case cases[] = {
        {GOLDEN_SCHEDULE_BARE, written([&](TextWriter &w) { writeConferenceSchedule(w, bare); })},
        {GOLDEN_SCHEDULE_FULL, written([&](TextWriter &w) { writeConferenceSchedule(w, full); })},
        {GOLDEN_DESTROY_SCHEDULE, written([&](TextWriter &w) { writeDestroySchedule(w, GUID1); })},
        {GOLDEN_ADD_SCHEDULED, written([&](TextWriter &w) { writeAddScheduledParticipant(w, add); })},
        {GOLDEN_ADD_SCHEDULED_NO_TYPE, written([&](TextWriter &w) { writeAddScheduledParticipant(w, addOdd); })},
        {GOLDEN_REMOVE_SCHEDULED, written([&](TextWriter &w) { writeRemoveScheduledParticipant(w, GUID1); })},
    };
    std::string all;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(c.golden, c.text);
        all += c.text;
    }
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

TEST(SchedulingTest, Answers)
{
    WqGuid guid;
    Completing<CreateScheduleResponseHandler> scheduling;
    feed(scheduling, "<scheduling xmlns='" + NS + "' guid='" + G1 + "'/>");
    // A scheduling answer with a parsable guid gives status 0 and sets the GUID.
    EXPECT_EQ(0u, scheduling.getGuid(&guid));
    EXPECT_TRUE(wq_guid_equal(&guid, &GUID1));

    Completing<CreateScheduleResponseHandler> noGuid;
    testing::internal::CaptureStdout();
    feed(noGuid, "<scheduling xmlns='" + NS + "' other='1'/>");
    // An unknown attribute is reported on stdout, and because no guid arrived the status is 2.
    EXPECT_EQ("Unknown attribute other in conference schedule response\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2u, noGuid.getGuid(&guid));

    Completing<CreateScheduleResponseHandler> wrong;
    testing::internal::CaptureStdout();
    feed(wrong, "<inviting xmlns='" + NS + "'/>");
    // The wrong element prints a different message and also gives status 2.
    EXPECT_EQ("Unexpected element when parsing CreateScheduleResponse\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2u, wrong.getGuid(&guid));

    Completing<AddScheduledParticipantResponseHandler> inviting;
    // An inviting answer without participantGuid still gives status 0 with a null GUID. Feeding
    // the same handler again with the attribute replaces the GUID, so one handler serves
    // successive answers.
    feed(inviting, "<inviting xmlns='" + NS + "'/>");
    EXPECT_EQ(0u, inviting.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_null(&guid));
    feed(inviting, "<inviting xmlns='" + NS + "' participantGuid='" + G1 + "'/>");
    EXPECT_EQ(0u, inviting.getParticipantGuid(&guid));
    EXPECT_TRUE(wq_guid_equal(&guid, &GUID1));
}

} // namespace
