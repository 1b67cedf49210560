// Keepalive and conference lifecycle requests: golden writer bytes, request
// readers, response handlers and their status rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/conference/lifecycle.h"
#include "tests/protocols/wq_management_client_messages/conference/test_support.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using ConferenceTest::startElement;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Checks the keepalive and conference lifecycle messages: create, destroy, instantiate,
// deinstantiate, activate, deactivate and disconnected call info. Writers are compared byte for
// byte with golden strings, and the outputs are joined and checked for well-formedness. Request
// readers take whole or chunked XML, or a single start element from ConferenceTest::startElement,
// and return a bool. Response handlers return a numeric status: 0 for a readable answer, 2 for a
// missing or bad GUID or a wrong element, and whatever errorResponse sets. The shared bases
// GuidRequestReader and GuidResponseHandler are each driven through one table. Completing counts
// responseComplete calls.
const std::string NS = "urn:x-halyard:wq/management_client";
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";

// Parsed once at static initialisation; GUID and GUID_TEXT are used together throughout the
// tables.
WqGuid testGuid()
{
    WqGuid guid;
    EXPECT_TRUE(wq_guid_from_string(&guid, GUID_TEXT));
    return guid;
}
const WqGuid GUID = testGuid();

// Keepalive{600} is written as the nextKeepalive attribute on a self-closing element.
const char GOLDEN_KEEPALIVE[] = "<clientKeepalive xmlns=\"urn:x-halyard:wq/management_client\" nextKeepalive=\"600\"/>";
// Both booleans are written as the words true and false, even when false. The roomlet is a nested
// element carrying the GUID, and the name's ampersand is escaped.
const char GOLDEN_CREATE[] =
    "<conferenceCreate xmlns=\"urn:x-halyard:wq/management_client\"><conference name=\"Daily &amp; more\" "
    "uri-required=\"true\" point-to-point=\"false\"><roomlet guid=\"00112233-4455-6677-8899-aabbccddeeff\" />"
    "</conference></conferenceCreate>";
const char GOLDEN_CREATING[] =
    "<creating xmlns=\"urn:x-halyard:wq/management_client\" configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// The layout varies per message. Destroy, instantiate, deinstantiate, activate and deactivate put
// a space before "/>", while keepalive, creating, instantiating, activating and
// disconnectedCallInfo do not. Each golden must be kept byte-exact.
const char GOLDEN_DESTROY[] = "<conferenceDestroy xmlns=\"urn:x-halyard:wq/management_client\" "
                              "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_INSTANTIATE[] = "<instantiate xmlns=\"urn:x-halyard:wq/management_client\" "
                                  "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_INSTANTIATING[] = "<instantiating xmlns=\"urn:x-halyard:wq/management_client\" "
                                    "instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_DEINSTANTIATE[] = "<deinstantiate xmlns=\"urn:x-halyard:wq/management_client\" "
                                    "instanceGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_ACTIVATE[] = "<activate xmlns=\"urn:x-halyard:wq/management_client\" "
                               "configuredGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_ACTIVATING[] =
    "<activating xmlns=\"urn:x-halyard:wq/management_client\" activeGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_DEACTIVATE[] =
    "<deactivate xmlns=\"urn:x-halyard:wq/management_client\" activeGuid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_DISCONNECTED[] = "<disconnectedCallInfo xmlns=\"urn:x-halyard:wq/management_client\" "
                                   "callGuid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// Reason 3 is written as the word busy inside a reason element, with no callGuid attribute.
const char GOLDEN_DISCONNECTED_BUSY[] = "<disconnectedCallInfo xmlns=\"urn:x-halyard:wq/management_client\">"
                                        "<reason>busy</reason></disconnectedCallInfo>";
// Reason 12, just past the 0 to 11 range that DisconnectReasonTable round-trips, is written as
// none.
const char GOLDEN_DISCONNECTED_OUT_OF_TABLE[] = "<disconnectedCallInfo xmlns=\"urn:x-halyard:wq/management_client\">"
                                                "<reason>none</reason></disconnectedCallInfo>";

// m_completions lets a test see how many times responseComplete ran after feeding an answer.
template <typename Base>
class Completing : public Base {
public:
    void responseComplete() override { ++m_completions; }
    int m_completions = 0;
};

// pointToPoint stays false from = {}, which is why GOLDEN_CREATE holds point-to-point="false". The
// ampersand in the name checks escaping.
ConferenceParameters dailyParameters()
{
    ConferenceParameters parameters = {};
    std::strcpy(parameters.name, "Daily & more");
    parameters.uriRequired = true;
    parameters.roomletGuid = GUID;
    return parameters;
}

TEST(ConferenceLifecycleTest, GoldenBytes)
{
    struct Case {
        const char *golden;
        std::string text;
    };
    // Each text is written while the table is built, before any comparison runs.
    const Case cases[] = {
        {GOLDEN_KEEPALIVE, written([](TextWriter &w) { writeClientKeepalive(w, Keepalive{600}); })},
        {GOLDEN_CREATE, written([](TextWriter &w) { writeConferenceCreate(w, dailyParameters()); })},
        {GOLDEN_CREATING, written([](TextWriter &w) { writeConferenceCreateResponse(w, GUID); })},
        {GOLDEN_DESTROY, written([](TextWriter &w) { writeConferenceDestroy(w, GUID); })},
        {GOLDEN_INSTANTIATE, written([](TextWriter &w) { writeInstantiate(w, GUID); })},
        {GOLDEN_INSTANTIATING, written([](TextWriter &w) { writeInstantiateResponse(w, GUID); })},
        {GOLDEN_DEINSTANTIATE, written([](TextWriter &w) { writeDeinstantiate(w, GUID); })},
        {GOLDEN_ACTIVATE, written([](TextWriter &w) { writeActivate(w, GUID); })},
        {GOLDEN_ACTIVATING, written([](TextWriter &w) { writeActivateResponse(w, GUID); })},
        {GOLDEN_DEACTIVATE, written([](TextWriter &w) { writeDeactivate(w, GUID); })},
        {GOLDEN_DISCONNECTED, written([](TextWriter &w) { writeDisconnectedCallInfo(w, GUID); })},
        {GOLDEN_DISCONNECTED_BUSY, written([](TextWriter &w) { writeDisconnectedCallInfoResponse(w, 3); })},
        {GOLDEN_DISCONNECTED_OUT_OF_TABLE, written([](TextWriter &w) { writeDisconnectedCallInfoResponse(w, 12); })},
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

TEST(ConferenceLifecycleTest, KeepaliveReaderTable)
{
    struct Case {
        std::string xml;
        bool ok;
        uint32_t seconds;
    };
    // A missing or empty nextKeepalive succeeds with 0. Non-numeric text and 4294967296, one past
    // the uint32_t maximum, fail. 4294967295 is accepted, and the unknown other attribute is
    // ignored.
    const Case cases[] = {
        {GOLDEN_KEEPALIVE, true, 600},
        {"<clientKeepalive xmlns='" + NS + "'/>", true, 0},
        {"<clientKeepalive xmlns='" + NS + "' nextKeepalive=''/>", true, 0},
        {"<clientKeepalive xmlns='" + NS + "' nextKeepalive='abc'/>", false, 0},
        {"<clientKeepalive xmlns='" + NS + "' nextKeepalive='4294967296'/>", false, 0},
        {"<clientKeepalive xmlns='" + NS + "' nextKeepalive='4294967295' other='x'/>", true, 4294967295u},
        // Not the message: ignored, no error.
        {"<clientKeepalive xmlns='" + NS + "v2' nextKeepalive='abc'/>", true, 0},
        {"<other xmlns='" + NS + "'/>", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        KeepaliveRequestReader reader;
        feed(reader, c.xml);
        // The record starts at 77 so each case shows the getter overwrites nextKeepalive: with 0
        // on failure and when no keepalive element was seen.
        Keepalive record = {77};
        EXPECT_EQ(c.ok, reader.getKeepalive(&record));
        EXPECT_EQ(c.seconds, record.nextKeepalive);
    }
}

TEST(ConferenceLifecycleTest, ConferenceCreateReader)
{
    ConferenceCreateRequestReader reader;
    // Feeding in 5-byte chunks splits the entity in the name and the guid attribute across calls.
    feed(reader, GOLDEN_CREATE, 5);
    ConferenceParameters record = {};
    ASSERT_TRUE(reader.getConferenceParameters(&record));
    EXPECT_STREQ("Daily & more", record.name);
    EXPECT_TRUE(record.uriRequired);
    EXPECT_TRUE(wq_guid_equal(&record.roomletGuid, &GUID));

    // A nested element inside conference is read to the end of conference.
    feed(reader, "<conferenceCreate xmlns='" + NS + "'><conference name='n' point-to-point='true'><x><y/></x>"
                 "<roomlet guid='" + GUID_TEXT + "'/></conference></conferenceCreate>");
    ASSERT_TRUE(reader.getConferenceParameters(&record));
    EXPECT_STREQ("n", record.name);
    EXPECT_TRUE(record.pointToPoint);
    EXPECT_TRUE(wq_guid_equal(&record.roomletGuid, &GUID));

    // A conferenceCreate with no conference element inside fails the read.
    feed(reader, "<conferenceCreate xmlns='" + NS + "'><other/></conferenceCreate>");
    EXPECT_FALSE(reader.getConferenceParameters(&record));

    // Cut inside the conference element: refused, then the reader recovers.
    std::string cut = GOLDEN_CREATE;
    // Dropping the last 40 bytes stops inside the roomlet guid value, after "aabbccdd". The reader
    // then has to accept the full golden, so state from the cut text must not block the next
    // document.
    feed(reader, cut.substr(0, cut.size() - 40));
    EXPECT_FALSE(reader.getConferenceParameters(&record));
    feed(reader, GOLDEN_CREATE);
    EXPECT_TRUE(reader.getConferenceParameters(&record));
}

TEST(ConferenceLifecycleTest, GuidRequestReaders)
{
    ConferenceDestroyRequestReader destroy;
    InstantiateConferenceRequestReader instantiate;
    DeinstantiateConferenceRequestReader deinstantiate;
    ActivateResourceRequestReader activate;
    DeactivateResourceRequestReader deactivate;
    DisconnectedCallInfoRequestReader disconnected;
    struct Case {
        GuidRequestReader *reader;
        const char *element;
        const char *attribute;
    };
    // The attribute name depends on the message. Instantiate shares configuredGuid with destroy
    // and activate, and only deinstantiate, deactivate and disconnectedCallInfo use their own.
    const Case cases[] = {
        {&destroy, "conferenceDestroy", "configuredGuid"}, {&instantiate, "instantiate", "configuredGuid"},
        {&deinstantiate, "deinstantiate", "instanceGuid"}, {&activate, "activate", "configuredGuid"},
        {&deactivate, "deactivate", "activeGuid"},         {&disconnected, "disconnectedCallInfo", "callGuid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        WqGuid guid = {};
        // Each reader is reused for all six start elements. An extra attribute is ignored, and for
        // a repeated guid attribute the last value decides: good then bad fails, bad then good
        // succeeds. No attribute, a namespace with a suffix or another element all fail.
        startElement(*c.reader, NS, c.element, {{c.attribute, GUID_TEXT}, {"extra", "1"}});
        ASSERT_TRUE(c.reader->getGuid(&guid));
        EXPECT_TRUE(wq_guid_equal(&guid, &GUID));
        startElement(*c.reader, NS, c.element, {{c.attribute, GUID_TEXT}, {c.attribute, "bad"}});
        EXPECT_FALSE(c.reader->getGuid(&guid));
        startElement(*c.reader, NS, c.element, {{c.attribute, "bad"}, {c.attribute, GUID_TEXT}});
        EXPECT_TRUE(c.reader->getGuid(&guid));
        startElement(*c.reader, NS, c.element, {});
        EXPECT_FALSE(c.reader->getGuid(&guid));
        startElement(*c.reader, NS + "x", c.element, {{c.attribute, GUID_TEXT}});
        EXPECT_FALSE(c.reader->getGuid(&guid));
        startElement(*c.reader, NS, "somethingElse", {{c.attribute, GUID_TEXT}});
        EXPECT_FALSE(c.reader->getGuid(&guid));
    }
    // matches is static and takes the namespace and element name with explicit lengths: 17 is the
    // length of conferenceDestroy and 10 of deactivate. The activate reader refuses deactivate
    // even though the name ends in activate.
    EXPECT_TRUE(ConferenceDestroyRequestReader::matches(NS.data(), static_cast<uint32_t>(NS.size()),
                                                        "conferenceDestroy", 17));
    EXPECT_FALSE(ActivateResourceRequestReader::matches(NS.data(), static_cast<uint32_t>(NS.size()), "deactivate",
                                                        10));
}

TEST(ConferenceLifecycleTest, GuidResponseHandlerStatus)
{
    Completing<ConferenceCreateResponseHandler> creating;
    Completing<InstantiateConferenceResponseHandler> instantiating;
    Completing<ActivateResourceResponseHandler> activating;
    struct Case {
        GuidResponseHandler *handler;
        const char *element;
        const char *attribute;
    };
    const Case cases[] = {
        {&creating, "creating", "configuredGuid"},
        {&instantiating, "instantiating", "instanceGuid"},
        {&activating, "activating", "activeGuid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        WqGuid guid = {};
        // reset(0) before each start element clears the last outcome, so each status reflects only
        // the element that follows.
        c.handler->reset(0);
        startElement(*c.handler, NS, c.element, {{c.attribute, GUID_TEXT}});
        EXPECT_EQ(0u, c.handler->getGuid(&guid));
        EXPECT_TRUE(wq_guid_equal(&guid, &GUID));
        c.handler->reset(0);
        startElement(*c.handler, NS, c.element, {});
        // Unlike the readers' bool, the handlers report status 2 with a null GUID when the
        // attribute is missing or unparsable. A good guid followed by a bad duplicate, or the
        // wrong element, also gives 2.
        EXPECT_EQ(2u, c.handler->getGuid(&guid));
        EXPECT_TRUE(wq_guid_null(&guid));
        c.handler->reset(0);
        startElement(*c.handler, NS, c.element, {{c.attribute, "nope"}});
        EXPECT_EQ(2u, c.handler->getGuid(&guid));
        EXPECT_TRUE(wq_guid_null(&guid));
        c.handler->reset(0);
        startElement(*c.handler, NS, c.element, {{c.attribute, GUID_TEXT}, {c.attribute, "nope"}});
        EXPECT_EQ(2u, c.handler->getGuid(&guid));
        c.handler->reset(0);
        startElement(*c.handler, NS, "wrong", {{c.attribute, GUID_TEXT}});
        EXPECT_EQ(2u, c.handler->getGuid(&guid));
    }
    creating.reset(0);
    // Feeding the whole golden also checks that responseComplete runs once; the start-element
    // cases above never look at the count.
    feed(creating, GOLDEN_CREATING);
    WqGuid guid = {};
    EXPECT_EQ(0u, creating.getGuid(&guid));
    EXPECT_EQ(1, creating.m_completions);
}

TEST(ConferenceLifecycleTest, EmptyAnswersIgnoreAnyPayload)
{
    Completing<ConferenceDestroyResponseHandler> destroy;
    // Any element in any namespace, nested or not, leaves status 0. Only errorResponse changes it,
    // and its third argument, 9 here, becomes the status.
    feed(destroy, "<whatever xmlns='x' a='b'><deeper/></whatever>");
    EXPECT_EQ(0u, destroy.getStatus());
    destroy.errorResponse(0, 1, 9, "gone");
    EXPECT_EQ(9u, destroy.getStatus());
}

TEST(ConferenceLifecycleTest, DisconnectReasonTable)
{
    const std::string open = "<disconnectedCallInfo xmlns='" + NS + "'><reason>";
    const std::string close = "</reason></disconnectedCallInfo>";
    struct Case {
        std::string xml;
        uint32_t reason;
    };
    // Reason words must match exactly and in lower case ("Busy" gives 0), and multi-word reasons
    // match whole. Unknown text, a missing reason element and a namespace with a suffix all read
    // as 0, while the status stays 0.
    const Case cases[] = {
        {open + "busy" + close, 3},
        {open + "Busy" + close, 0},
        {open + "unknown conference" + close, 11},
        {open + "empty sdp late media ack" + close, 7},
        {open + std::string(200, 'b') + close, 0},
        // The first 127 characters are compared: a word followed by a long tail
        // does not match either.
        {open + "busy" + std::string(196, ' ') + close, 0},
        {"<disconnectedCallInfo xmlns='" + NS + "'/>", 0},
        {"<disconnectedCallInfo xmlns='" + NS + "x'><reason>busy</reason></disconnectedCallInfo>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 120));
        Completing<DisconnectCallInfoResponseHandler> handler;
        handler.reset(0);
        // 3-byte chunks split the reason word across calls, so the handler has to gather the text
        // before it matches the word.
        feed(handler, c.xml, 3);
        // Starting at 99 shows the getter writes the reason in every case, 0 included.
        uint32_t reason = 99;
        EXPECT_EQ(0u, handler.getReason(&reason));
        EXPECT_EQ(c.reason, reason);
    }
    // Every reason from 0 to 11 is written and then read back unchanged, so the writer's words and
    // the handler's table agree.
    for (uint32_t reason = 0; reason < 12; ++reason) {
        SCOPED_TRACE(reason);
        Completing<DisconnectCallInfoResponseHandler> handler;
        feed(handler, written([&](TextWriter &w) { writeDisconnectedCallInfoResponse(w, reason); }));
        uint32_t read = 99;
        handler.getReason(&read);
        EXPECT_EQ(reason, read);
    }
}

} // namespace

namespace {

TEST(ConferenceLifecycleTest, DisconnectHandlerResetAfterCutAnswer)
{
    Completing<DisconnectCallInfoResponseHandler> handler;
    handler.reset(0);
    // Cut inside the reason: the next request on the same handler starts
    // outside the answer again.
    feed(handler, "<disconnectedCallInfo xmlns='" + NS + "'><reason>bu");
    handler.reset(1);
    feed(handler, GOLDEN_DISCONNECTED_BUSY);
    uint32_t reason = 0;
    // Reading 3 shows the partial "bu" from the cut answer was not joined to the next reason text.
    EXPECT_EQ(0u, handler.getReason(&reason));
    EXPECT_EQ(3u, reason);
}

} // namespace
