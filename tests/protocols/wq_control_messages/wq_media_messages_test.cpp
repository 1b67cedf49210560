// Media session messages: golden writer bytes, the reader tables and the
// embedded session description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/session_description/session_description.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/wq_control_messages/wq_media_messages_session.h"
#include "protocols/wq_control_messages/wq_media_messages_status.h"
#include "protocols/wq_control_messages/wq_media_messages_stream_configuration.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqMediaMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

const std::string NS = "urn:x-halyard:wq/media";
// G1 and G2 differ only in their first character, so each golden string shows which of the two
// guids the writer put in each attribute.
const char G1[] = "00112233-4455-6677-8899-aabbccddeeff";
const char G2[] = "10112233-4455-6677-8899-aabbccddeeff";

// Every reader payload below is built on this namespace. Appending "v2" to it gives a namespace
// that the offer and configuration readers refuse.
const char GOLDEN_OFFER_BARE[] =
    "<sessionOffer xmlns=\"urn:x-halyard:wq/media\" resource=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<client name=\"Halyard &amp; Co\" version=\"1.2\" latchVideoStreams=\"true\" /><turn /></sessionOffer>";
// The session description is written inside the offer, after the turn element. The turn element
// carries the id and the address as attributes.
const char GOLDEN_OFFER_TURN_DESCRIPTION[] =
    "<sessionOffer xmlns=\"urn:x-halyard:wq/media\" resource=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<client name=\"H\" version=\"2\" disableDtlsAes=\"true\" />"
    "<turn id=\"10112233-4455-6677-8899-aabbccddeeff\" ip=\"198.51.100.7\" />"
    "<sessionDescription><contentId>cid-1</contentId></sessionDescription></sessionOffer>";
// An answer with a null description still gets separate open and close tags, with nothing between
// them.
const char GOLDEN_ANSWER[] =
    "<sessionAnswer xmlns=\"urn:x-halyard:wq/media\" resource=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "</sessionAnswer>";
const char GOLDEN_FAILURE[] =
    "<sessionMediaFailure xmlns=\"urn:x-halyard:wq/media\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// Only media entries with a non-null guid are written, so mainVideo is missing. The layout mask
// 2|6|0 gives "Speaker only" (2) and "Combined" (6) in numeric order; bit 0 has no name and is
// dropped.
const char GOLDEN_ADVERTISEMENT[] =
    "<streamAdvertisement xmlns=\"urn:x-halyard:wq/media\" destination=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<media type=\"mainAudio\" guid=\"10112233-4455-6677-8899-aabbccddeeff\" />"
    "<media type=\"extendedVideo\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" controlMuxId=\"9\">"
    "<layout type=\"Speaker only\" /><layout type=\"Combined\" /></media></streamAdvertisement>";
// Byte-exact, including the missing space before "/>" on mediaInfo. In the second stream, layout
// number 7 has no name and comes out as the fallback word shown. Its zero sizes and media info are
// left out.
const char GOLDEN_SELECTION[] =
    "<streamSelection xmlns=\"urn:x-halyard:wq/media\" source=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<streams><stream guid=\"10112233-4455-6677-8899-aabbccddeeff\" multiplexId=\"4\"><configuration>"
    "<displaySize width=\"1280\" height=\"720\" /><displayAspectRatio width=\"16\" height=\"9\" />"
    "<layout type=\"Stacked\" /><mediaInfo flags=\"3\" layoutVersion=\"2\"/></configuration></stream>"
    "<stream guid=\"00112233-4455-6677-8899-aabbccddeeff\" multiplexId=\"5\"><configuration>"
    "<layout type=\"BAAAAAAD\" /></configuration></stream></streams></streamSelection>";
// A default-constructed selection writes no source attribute and no streams element.
const char GOLDEN_SELECTION_EMPTY[] = "<streamSelection xmlns=\"urn:x-halyard:wq/media\"></streamSelection>";
// Only the display size is written. The aspect ratio needs both width and height, and this stream
// sets only the width.
const char GOLDEN_CONFIGURATION[] =
    "<streamConfiguration xmlns=\"urn:x-halyard:wq/media\" source=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<streams><stream guid=\"10112233-4455-6677-8899-aabbccddeeff\"><configuration>"
    "<displaySize width=\"640\" height=\"360\" /></configuration></stream></streams></streamConfiguration>";
// Each true status flag becomes an empty child element. The false audioMuted writes nothing.
const char GOLDEN_STATUS[] =
    "<sessionStatus xmlns=\"urn:x-halyard:wq/media\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "type=\"screenshare\"><audioEcho /><videoMuted /></sessionStatus>";
const char GOLDEN_DTMF[] =
    "<dtmfData xmlns=\"urn:x-halyard:wq/media\" guid=\"00112233-4455-6677-8899-aabbccddeeff\">12#*</dtmfData>";

// A bad parse is recorded as a test failure, but the guid is returned anyway, so the calling test
// keeps running.
WqGuid guid(const char *text)
{
    WqGuid g;
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// Starting from clearSessionOffer gives every field not set here its cleared value. That is why
// the output has no disableDtlsAes attribute and no turn attributes.
SessionOffer bareOffer()
{
    SessionOffer offer;
    clearSessionOffer(&offer);
    offer.resource = guid(G1);
    std::strcpy(offer.clientName, "Halyard & Co");
    std::strcpy(offer.clientVersion, "1.2");
    offer.latchVideoStreams = true;
    return offer;
}

ClientStreamAdvertisement advertisement()
{
    // Value-initialised so that mainVideo keeps a null guid and is left out of the written
    // advertisement.
    ClientStreamAdvertisement a{};
    a.destination = guid(G1);
    a.mainAudio.guid = guid(G2);
    a.extendedVideo.guid = guid(G1);
    a.extendedVideo.hasControlMuxId = true;
    a.extendedVideo.controlMuxId = 9;
    // layoutBit(0) is included on purpose. It shows that a bit with no layout name is skipped, and
    // that output follows bit number, not the order of the OR.
    a.extendedVideo.layouts = layoutBit(2) | layoutBit(6) | layoutBit(0);
    return a;
}

StreamSelection selection()
{
    StreamSelection s;
    s.source = guid(G1);
    s.count = 2;
    s.streams[0].guid = guid(G2);
    s.streams[0].multiplexId = 4;
    // In aggregate order: display 1280x720, aspect 16:9, layout 4 ("Stacked"), flags 3,
    // layoutVersion 2. These give the first stream of GOLDEN_SELECTION.
    s.streams[0].configuration = SelectedStreamConfiguration{1280, 720, 16, 9, 4, 3, 2};
    s.streams[1].guid = guid(G1);
    s.streams[1].multiplexId = 5;
    // Layout 7 is past the named range 1 to 6. It tests both the writer's fallback word and the
    // reader mapping that word back to 0.
    s.streams[1].configuration.layout = 7;
    return s;
}

TEST(MediaWriters, GoldenBytes)
{
    SessionOffer offer = bareOffer();
    EXPECT_EQ(GOLDEN_OFFER_BARE, written([&](TextWriter &w) { writeSessionOffer(w, offer); }));

    // The test owns the description. The offer only points to it, so it is destroyed once the
    // offer has been written and is not used again.
    SessionDescription *description = SessionDescription::create();
    ASSERT_NE(nullptr, description);
    std::strcpy(description->m_contentId, "cid-1");
    SessionOffer withTurn;
    clearSessionOffer(&withTurn);
    withTurn.resource = guid(G1);
    std::strcpy(withTurn.clientName, "H");
    std::strcpy(withTurn.clientVersion, "2");
    withTurn.disableDtlsAes = true;
    withTurn.turnId = guid(G2);
    ASSERT_TRUE(ipAddressParse(&withTurn.turnAddress, "198.51.100.7", 12));
    withTurn.sessionDescription = description;
    EXPECT_EQ(GOLDEN_OFFER_TURN_DESCRIPTION, written([&](TextWriter &w) { writeSessionOffer(w, withTurn); }));
    SessionDescription::destroy(description);

    SessionAnswer answer{guid(G1), nullptr};
    EXPECT_EQ(GOLDEN_ANSWER, written([&](TextWriter &w) { writeSessionAnswer(w, answer); }));
    // The offer response has no payload, so the writer produces an empty string.
    EXPECT_EQ("", written([](TextWriter &w) { writeSessionOfferResponse(w); }));
    SessionMediaFailure failure{guid(G1)};
    EXPECT_EQ(GOLDEN_FAILURE, written([&](TextWriter &w) { writeSessionMediaFailure(w, failure); }));
    ClientStreamAdvertisement a = advertisement();
    EXPECT_EQ(GOLDEN_ADVERTISEMENT, written([&](TextWriter &w) { writeClientStreamAdvertisement(w, a); }));
    StreamSelection s = selection();
    EXPECT_EQ(GOLDEN_SELECTION, written([&](TextWriter &w) { writeStreamSelection(w, s); }));
    StreamSelection empty;
    EXPECT_EQ(GOLDEN_SELECTION_EMPTY, written([&](TextWriter &w) { writeStreamSelection(w, empty); }));
    StreamConfiguration c;
    c.source = guid(G1);
    c.count = 1;
    c.streams[0].guid = guid(G2);
    c.streams[0].configuration.displayWidth = 640;
    c.streams[0].configuration.displayHeight = 360;
    c.streams[0].configuration.aspectWidth = 4;  // without a height: not written
    EXPECT_EQ(GOLDEN_CONFIGURATION, written([&](TextWriter &w) { writeStreamConfiguration(w, c); }));
    // The field order is guid, type, audioEcho, audioMuted, videoMuted. The reader test below
    // confirms this by reading back echo and video as true and audio as false.
    SessionStatus status{guid(G1), SESSION_STATUS_SCREENSHARE, true, false, true};
    EXPECT_EQ(GOLDEN_STATUS, written([&](TextWriter &w) { writeSessionStatus(w, status); }));
    DtmfData dtmf{guid(G1), "12#*"};
    EXPECT_EQ(GOLDEN_DTMF, written([&](TextWriter &w) { writeDtmfData(w, dtmf); }));
}

// The output of every golden string, plus writer output for a version and DTMF text full of quotes
// and markup characters, must pass the well-formedness checker. The writer therefore has to escape
// both attribute values and element text.
TEST(MediaWriters, OutputIsWellFormed)
{
    SessionOffer hostile = bareOffer();
    std::strcpy(hostile.clientVersion, "\"/><x a='");
    DtmfData dtmf{guid(G1), "1</dtmfData><x>"};
    std::string all = std::string(GOLDEN_OFFER_BARE) + GOLDEN_OFFER_TURN_DESCRIPTION + GOLDEN_ANSWER +
                      GOLDEN_FAILURE + GOLDEN_ADVERTISEMENT + GOLDEN_SELECTION + GOLDEN_SELECTION_EMPTY +
                      GOLDEN_CONFIGURATION + GOLDEN_STATUS + GOLDEN_DTMF +
                      written([&](TextWriter &w) { writeSessionOffer(w, hostile); }) +
                      written([&](TextWriter &w) { writeDtmfData(w, dtmf); });
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

// Layouts are numbered 1 to 6. parseLayoutName returns 0 for anything that is not an exact name,
// and writeLayoutName returns false and writes nothing for numbers outside 1 to 6.
TEST(MediaLayouts, NamesAndNumbers)
{
    const char *names[] = {"All equal", "Speaker only", "Overlaid", "Stacked", "Presentation", "Combined"};
    for (uint32_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        // names is zero-based while layout numbers start at 1, hence n - 1.
        EXPECT_EQ(n, parseLayoutName(names[n - 1], std::strlen(names[n - 1])));
        EXPECT_EQ(names[n - 1], written([&](TextWriter &w) { EXPECT_TRUE(writeLayoutName(w, n)); }));
    }
    // Matching is case-sensitive: lower-case "stacked" is not "Stacked".
    EXPECT_EQ(0u, parseLayoutName("stacked", 7));
    // The length 8 takes in the trailing space, so extra whitespace also fails the match.
    EXPECT_EQ(0u, parseLayoutName("Stacked ", 8));
    // The writer's own fallback word does not parse back to a layout; it reads as 0.
    EXPECT_EQ(0u, parseLayoutName("BAAAAAAD", 8));
    EXPECT_EQ("", written([](TextWriter &w) { EXPECT_FALSE(writeLayoutName(w, 0)); }));
    EXPECT_EQ("", written([](TextWriter &w) { EXPECT_FALSE(writeLayoutName(w, 7)); }));
}

// latch, disableAes and turnValid are checked only when ok is true. Failing cases only need
// getSessionOffer to return false.
struct OfferCase {
    const char *label;
    std::string xml;
    bool ok;
    bool latch;
    bool disableAes;
    bool turnValid;
};

TEST(SessionOfferReader, ReaderCases)
{
    // Single quotes here, while the goldens use double quotes: the reader must accept both.
    const std::string head = "<sessionOffer xmlns='" + NS + "' resource='" + G1 + "'>";
    // Per case: latchVideoStreams accepts "TRUE", but disableDtlsAes does not. Once latch is set,
    // a later client element cannot clear it. A turn ip or id that fails to parse fails the whole
    // offer, as do a missing resource, the "v2" namespace and a payload cut off inside the
    // description.
    const OfferCase cases[] = {
        {"bare", GOLDEN_OFFER_BARE, true, true, false, false},
        {"latch in capitals, disable in capitals",
         head + "<client latchVideoStreams='TRUE' disableDtlsAes='TRUE'/></sessionOffer>", true, true, false, false},
        {"a later latch word does not clear it",
         head + "<client latchVideoStreams='true'/><client latchVideoStreams='no'/></sessionOffer>", true, true,
         false, false},
        {"turn ip not an address", head + "<turn ip='not-an-ip'/></sessionOffer>", false, false, false, false},
        {"turn id bad", head + "<turn id='BAAAAAAD'/></sessionOffer>", false, false, false, false},
        {"turn good", head + "<turn ip='192.0.2.9'/></sessionOffer>", true, false, false, true},
        {"no resource", "<sessionOffer xmlns='" + NS + "'/>", false, false, false, false},
        {"v2 namespace is not v1", "<sessionOffer xmlns='" + NS + "v2' resource='" + G1 + "'/>", false, false, false,
         false},
        {"broken payload", head + "<sessionDescription><contentId>x", false, false, false, false},
    };
    // One reader serves every case, so each case also checks that starting a new payload drops
    // what the previous one left.
    Xmpp::Jingle::SessionDescriptionReader descriptionReader;
    SessionOfferReader reader(&descriptionReader);
    for (const OfferCase &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 5);
        SessionOffer got;
        EXPECT_EQ(c.ok, reader.getSessionOffer(&got));
        if (c.ok) {
            EXPECT_EQ(c.latch, got.latchVideoStreams);
            EXPECT_EQ(c.disableAes, got.disableDtlsAes);
            EXPECT_EQ(c.turnValid, ipAddressIsValid(&got.turnAddress));
        }
        // The description is destroyed for every case, including failures. getSessionOffer must
        // therefore set sessionDescription in every outcome, not just on success.
        SessionDescription::destroy(got.sessionDescription);
    }
}

// getSessionOffer hands the parsed description over once. The caller then owns it and destroys it,
// and a second call gets null.
TEST(SessionOfferReader, DescriptionIsTakenAndHandedOverOnce)
{
    Xmpp::Jingle::SessionDescriptionReader descriptionReader;
    SessionOfferReader reader(&descriptionReader);
    ASSERT_TRUE(feed(reader, GOLDEN_OFFER_TURN_DESCRIPTION, 3));
    SessionOffer got;
    ASSERT_TRUE(reader.getSessionOffer(&got));
    ASSERT_NE(nullptr, got.sessionDescription);
    // contentId comes from inside the description, while the client name and flag come from the
    // offer's own children. Both readers see the one stream of elements.
    EXPECT_STREQ("cid-1", got.sessionDescription->m_contentId);
    EXPECT_STREQ("H", got.clientName);
    EXPECT_TRUE(got.disableDtlsAes);
    // Elements inside the description are not read as offer children.
    EXPECT_TRUE(ipAddressIsValid(&got.turnAddress));
    SessionOffer again;
    // The return value is ignored; only the handover is checked. The description was already
    // taken, so it must not be given out twice.
    reader.getSessionOffer(&again);
    EXPECT_EQ(nullptr, again.sessionDescription);
    SessionDescription::destroy(got.sessionDescription);

    // A client element inside the description goes to the description reader.
    feed(reader, "<sessionOffer xmlns='" + NS + "' resource='" + G1 +
                     "'><sessionDescription><client name='inner'/></sessionDescription></sessionOffer>");
    // got is reused. The client name comes back empty because the inner client element went to the
    // description reader and not to the offer.
    ASSERT_TRUE(reader.getSessionOffer(&got));
    EXPECT_STREQ("", got.clientName);
    SessionDescription::destroy(got.sessionDescription);
}

// The answer reader finds a session description at any depth, even inside an unknown element. A
// payload cut off inside the description must fail and hand over no description.
TEST(SessionAnswerReader, ReaderCases)
{
    Xmpp::Jingle::SessionDescriptionReader descriptionReader;
    SessionAnswerReader reader(&descriptionReader);
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        bool hasDescription;
    };
    const Case cases[] = {
        {"no description", GOLDEN_ANSWER, true, false},
        {"description anywhere",
         "<sessionAnswer xmlns='" + NS + "' resource='" + G1 +
             "'><x><sessionDescription><contentId>c</contentId></sessionDescription></x></sessionAnswer>",
         true, true},
        {"bad resource", "<sessionAnswer xmlns='" + NS + "' resource='x'/>", false, false},
        {"aborted inside the description",
         "<sessionAnswer xmlns='" + NS + "' resource='" + G1 + "'><sessionDescription><contentId>", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 4);
        SessionAnswer got;
        EXPECT_EQ(c.ok, reader.getSessionAnswer(&got));
        // hasDescription is checked even for failing cases. This shows an aborted description is
        // not left behind for the caller.
        EXPECT_EQ(c.hasDescription, got.sessionDescription != nullptr);
        SessionDescription::destroy(got.sessionDescription);
    }
    // matches compares the namespace and element name using explicit lengths: 13 is the length of
    // "sessionAnswer" and 12 the length of "sessionOffer".
    EXPECT_TRUE(SessionAnswerReader::matches(NS.data(), NS.size(), "sessionAnswer", 13));
    EXPECT_FALSE(SessionAnswerReader::matches(NS.data(), NS.size(), "sessionOffer", 12));
}

// The advertisement reader keeps the guid and controlMuxId of each media entry but never reads
// layout children. Layouts stay 0 even though the golden lists two.
TEST(StreamReaders, AdvertisementReadsEntriesButNotLayouts)
{
    ClientStreamAdvertisementReader reader;
    feed(reader, GOLDEN_ADVERTISEMENT, 7);
    ClientStreamAdvertisement got;
    ASSERT_TRUE(reader.getClientStreamAdvertisement(&got));
    EXPECT_FALSE(wq_guid_null(&got.mainAudio.guid));
    EXPECT_TRUE(wq_guid_null(&got.mainVideo.guid));
    EXPECT_TRUE(got.extendedVideo.hasControlMuxId);
    EXPECT_EQ(9u, got.extendedVideo.controlMuxId);
    EXPECT_EQ(0u, got.extendedVideo.layouts);

    // A bad destination fails the read. The unknown media type 'other' is ignored, so mainAudio
    // stays null rather than keeping the previous read's guid, and the controlMuxId 'x' leaves
    // hasControlMuxId false.
    feed(reader, "<streamAdvertisement destination='bad'><media type='other' guid='" + std::string(G1) + "'/>"
                 "<media type='mainVideo' controlMuxId='x'/></streamAdvertisement>");
    EXPECT_FALSE(reader.getClientStreamAdvertisement(&got));
    EXPECT_TRUE(wq_guid_null(&got.mainAudio.guid));
    EXPECT_FALSE(got.mainVideo.hasControlMuxId);
}

// Stream fields come back as written. The fallback layout word in the second stream reads as
// layout 0.
TEST(StreamReaders, SelectionRoundTripAndBadLayoutWord)
{
    SelectedStreamConfigurationReader configurationReader;
    StreamSelectionReader reader(&configurationReader);
    ASSERT_TRUE(feed(reader, GOLDEN_SELECTION, 6));
    StreamSelection got;
    ASSERT_TRUE(reader.getStreamSelection(&got));
    ASSERT_EQ(2u, got.count);
    EXPECT_EQ(4u, got.streams[0].multiplexId);
    EXPECT_EQ(1280u, got.streams[0].configuration.displayWidth);
    EXPECT_EQ(9u, got.streams[0].configuration.aspectHeight);
    EXPECT_EQ(4u, got.streams[0].configuration.layout);
    EXPECT_EQ(2u, got.streams[0].configuration.layoutVersion);
    EXPECT_EQ(0u, got.streams[1].configuration.layout);
}

// Builds count minimal stream elements with multiplexIds 1 to count. They are used to show that
// readers keep at most three streams.
std::string streams(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<stream guid='" + std::string(G1) + "' multiplexId='" + std::to_string(i + 1) +
                "'><configuration><displaySize width='1' height='1'/></configuration></stream>";
    return text;
}

TEST(StreamReaders, SelectionCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t count;
    };
    const std::string head = "<streamSelection xmlns='" + NS + "' source='" + G2 + "'><streams>";
    const std::string tail = "</streams></streamSelection>";
    // A bad multiplexId fails the selection but still counts the stream. The error is not sticky,
    // because a later good conversion clears it. A stream outside streams is not counted. A
    // layoutVersion of 300 that the configuration reader rejects does not fail the selection.
    const Case cases[] = {
        {"four streams read as three", head + streams(4) + tail, true, 3},
        {"bad multiplexId", head + "<stream guid='" + G1 + "' multiplexId='x'/>" + tail, false, 1},
        {"later good conversion clears the error",
         head + "<stream guid='" + G1 + "' multiplexId='x'/><stream guid='" + G1 + "' multiplexId='2'/>" + tail, true,
         2},
        {"bad source", "<streamSelection xmlns='" + NS + "' source='x'/>", false, 0},
        {"stream outside streams ignored",
         "<streamSelection xmlns='" + NS + "' source='" + G2 + "'>" + streams(1) + "</streamSelection>", true, 0},
        {"bad number in configuration keeps the selection good",
         head + "<stream guid='" + G1 + "'><configuration><mediaInfo layoutVersion='300'/></configuration></stream>" +
             tail,
         true, 1},
    };
    // As with offers, one reader and one configuration reader are reused across all cases, so
    // results must not carry over between payloads.
    SelectedStreamConfigurationReader configurationReader;
    StreamSelectionReader reader(&configurationReader);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 9);
        StreamSelection got;
        EXPECT_EQ(c.ok, reader.getStreamSelection(&got));
        EXPECT_EQ(c.count, got.count);
    }
}

TEST(StreamReaders, ConfigurationCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t count;
    };
    const std::string head = "<streamConfiguration xmlns='" + NS + "' source='" + G2 + "'><streams>";
    const std::string tail = "</streams></streamConfiguration>";
    // A bad width fails the read but still counts the stream. After an unbalanced payload is
    // refused, the last case shows the same reader parses the golden configuration again.
    const Case cases[] = {
        {"golden", GOLDEN_CONFIGURATION, true, 1},
        {"four streams read as three", head + streams(4) + tail, true, 3},
        {"bad width", head + "<stream><configuration><displaySize width='w'/></configuration></stream>" + tail, false,
         1},
        {"wrong namespace", "<streamConfiguration xmlns='" + NS + "v2'><streams>" + streams(1) + tail, false, 0},
        {"unbalanced payload is refused", head + "<stream>", false, 0},
        {"reader recovers", GOLDEN_CONFIGURATION, true, 1},
    };
    SelectedStreamConfigurationReader configurationReader;
    StreamConfigurationReader reader(&configurationReader);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 8);
        StreamConfiguration got;
        EXPECT_EQ(c.ok, reader.getStreamConfiguration(&got));
        EXPECT_EQ(c.count, got.count);
    }
}

TEST(StatusReaders, SessionStatusAndFailure)
{
    MediaSessionStatusReader reader;
    feed(reader, GOLDEN_STATUS);
    SessionStatus got;
    ASSERT_TRUE(reader.getSessionStatus(&got));
    EXPECT_EQ(SESSION_STATUS_SCREENSHARE, got.type);
    EXPECT_TRUE(got.audioEcho);
    EXPECT_FALSE(got.audioMuted);
    EXPECT_TRUE(got.videoMuted);
    // A guid that cannot be parsed still gives a successful read. A type spelled with a capital
    // letter does not match and falls back to SESSION_STATUS_FULL, and flags from the previous
    // read are cleared.
    feed(reader, "<sessionStatus xmlns='" + NS + "' guid='x' type='Screenshare'/>");
    ASSERT_TRUE(reader.getSessionStatus(&got));
    EXPECT_EQ(SESSION_STATUS_FULL, got.type);
    EXPECT_FALSE(got.audioEcho);

    SessionMediaFailureReader failureReader;
    feed(failureReader, GOLDEN_FAILURE);
    SessionMediaFailure failure;
    ASSERT_TRUE(failureReader.getSessionMediaFailure(&failure));
    EXPECT_FALSE(wq_guid_null(&failure.guid));
    // A bad guid does not fail a media failure message; the read succeeds with a null guid.
    feed(failureReader, "<sessionMediaFailure xmlns='" + NS + "' guid='bad'/>");
    EXPECT_TRUE(failureReader.getSessionMediaFailure(&failure));
    EXPECT_TRUE(wq_guid_null(&failure.guid));
}

// Digits past the first 127 characters are dropped. The long payload is fed in pieces, so the cut
// must hold across text that arrives in several chunks.
TEST(StatusReaders, DtmfDigitsAreCutAt127)
{
    DtmfDataReader reader;
    const std::string digits(200, '5');
    feed(reader, "<dtmfData xmlns='" + NS + "' guid='" + G1 + "'>" + digits + "</dtmfData>", 16);
    DtmfData got;
    ASSERT_TRUE(reader.getDtmfData(&got));
    EXPECT_EQ(digits.substr(0, 127), got.digits);
    // A shorter message after the long one must give exactly its own digits, with nothing left
    // over from the earlier 127.
    feed(reader, GOLDEN_DTMF, 1);
    ASSERT_TRUE(reader.getDtmfData(&got));
    EXPECT_STREQ("12#*", got.digits);
    // Text after the element does not join the digits.
    feed(reader, "<r><dtmfData xmlns='" + NS + "'>1</dtmfData>2</r>");
    reader.getDtmfData(&got);
    EXPECT_STREQ("1", got.digits);
}

// After reset(1) and a payload, getResponse reports 0; noResponse(1) makes it report 1. Across the
// feed and the noResponse call, responseComplete runs twice in total.
TEST(MediaResponseHandlers, ReportTheIqStatus)
{
    struct Handler : SessionOfferResponseHandler {
        void responseComplete() override { ++m_completions; }
        int m_completions = 0;
    };
    Handler handler;
    handler.reset(1);
    feed(handler, "<ignored/>");
    EXPECT_EQ(0u, handler.getResponse());
    handler.noResponse(1);
    EXPECT_EQ(1u, handler.getResponse());
    EXPECT_EQ(2, handler.m_completions);
}

} // namespace
