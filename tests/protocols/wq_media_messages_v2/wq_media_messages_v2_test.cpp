// Version 2 media messages: golden writer bytes, the stack readers and the
// namespace rewrite of the offer and answer readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/session_description/session_description.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/wq_media_messages_v2/back_channel.h"
#include "protocols/wq_media_messages_v2/session.h"
#include "protocols/wq_media_messages_v2/stream_advertisement.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqMediaMessagesV2;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// v2 namespace used by every writer and reader here. NS1 is the v1 namespace, used to check that
// v2 readers reject it.
const std::string NS2 = "urn:x-halyard:wq/mediav2";
const std::string NS1 = "urn:x-halyard:wq/media";
// G1 and G2 differ only in their first hex digit.
const char G1[] = "00112233-4455-6677-8899-aabbccddeeff";
const char G2[] = "10112233-4455-6677-8899-aabbccddeeff";

// Only two streams appear because the nil-guid stream is skipped. The extended stream gets an
// empty <media></media>. Media children follow the order audio, video, whiteboard, annotatedVideo,
// and layout bits 1 and 4 are written as "All equal" and "Stacked".
const char GOLDEN_ADVERTISEMENT[] =
    "<streamAdvertisement xmlns=\"urn:x-halyard:wq/mediav2\" call=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<stream type=\"extended\" guid=\"10112233-4455-6677-8899-aabbccddeeff\" controllable=\"true\" "
    "annotatable=\"false\"><media></media></stream>"
    "<stream type=\"main\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" controllable=\"false\" "
    "annotatable=\"true\"><media><audio/><video/><whiteboard/><annotatedVideo/></media>"
    "<layouts><layout type=\"All equal\" /><layout type=\"Stacked\" /></layouts></stream>"
    "</streamAdvertisement>";
// count is 2, but only one stream is written. Media children come out in the order annotatedVideo,
// video, whiteboard, audio, whatever order they were set in, and layout 3 is written as
// "Overlaid".
const char GOLDEN_SELECTION[] =
    "<streamSelection xmlns=\"urn:x-halyard:wq/mediav2\" call=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<stream guid=\"10112233-4455-6677-8899-aabbccddeeff\"><media><annotatedVideo multiplexId=\"4\"/>"
    "<video multiplexId=\"2\"/><whiteboard multiplexId=\"3\"/><audio multiplexId=\"1\"/></media>"
    "<configuration><layout type=\"Overlaid\" /></configuration></stream></streamSelection>";
// count is 2 and only one referred stream is written. annotation is listed before control.
const char GOLDEN_BACK_CHANNEL_ADVERTISEMENT[] =
    "<backChannelStreamAdvertisement xmlns=\"urn:x-halyard:wq/mediav2\" call=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<stream referred=\"10112233-4455-6677-8899-aabbccddeeff\"><media><annotation/><control/></media></stream>"
    "</backChannelStreamAdvertisement>";
const char GOLDEN_BACK_CHANNEL_SELECTION[] =
    "<backChannelStreamSelection xmlns=\"urn:x-halyard:wq/mediav2\" call=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<stream referred=\"10112233-4455-6677-8899-aabbccddeeff\"><media><control multiplexId=\"7\"/></media></stream>"
    "</backChannelStreamSelection>";
// Client name and version become attributes. An empty <turn /> is still written when no TURN
// address is set. The answer with a null session description has an empty body.
const char GOLDEN_OFFER[] =
    "<sessionOffer xmlns=\"urn:x-halyard:wq/mediav2\" resource=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<client name=\"H\" version=\"3\" /><turn /></sessionOffer>";
const char GOLDEN_ANSWER[] =
    "<sessionAnswer xmlns=\"urn:x-halyard:wq/mediav2\" resource=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "</sessionAnswer>";

WqGuid guid(const char *text)
{
    WqGuid g;
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// count covers three entries. The first and last are set, and the middle one keeps its nil guid.
StreamAdvertisement advertisement()
{
    StreamAdvertisement a;
    a.call = guid(G1);
    a.count = 3;
    a.streams[0].guid = guid(G2);
    a.streams[0].type = STREAM_TYPE_EXTENDED;
    a.streams[0].controllable = true;
    // streams[1] has a nil guid: skipped, the one after it still written.
    a.streams[2].guid = guid(G1);
    a.streams[2].audio = a.streams[2].video = a.streams[2].whiteboard = a.streams[2].annotatedVideo = true;
    a.streams[2].annotatable = true;
    // Bitmask of advertised layouts. Bits 1 and 4 render as the two layout elements in
    // GOLDEN_ADVERTISEMENT.
    a.streams[2].layouts = WqMediaMessages::layoutBit(1) | WqMediaMessages::layoutBit(4);
    return a;
}

TEST(MediaV2Writers, GoldenBytes)
{
    StreamAdvertisement a = advertisement();
    EXPECT_EQ(GOLDEN_ADVERTISEMENT, written([&](TextWriter &w) { writeStreamAdvertisement(w, a); }));

    StreamSelection s;
    s.call = guid(G1);
    s.count = 2;
    s.streams[0].guid = guid(G2);
    // Each media entry is a {present, multiplexId} pair. The multiplexId is written only as an
    // attribute of a present entry.
    s.streams[0].audio = {true, 1};
    s.streams[0].video = {true, 2};
    s.streams[0].whiteboard = {true, 3};
    s.streams[0].annotatedVideo = {true, 4};
    s.streams[0].configuration.layout = 3;
    EXPECT_EQ(GOLDEN_SELECTION, written([&](TextWriter &w) { writeStreamSelection(w, s); }));

    BackChannelStreamAdvertisement ba;
    ba.call = guid(G1);
    ba.count = 2;
    ba.streams[0].referred = guid(G2);
    ba.streams[0].annotation = ba.streams[0].control = true;
    EXPECT_EQ(GOLDEN_BACK_CHANNEL_ADVERTISEMENT,
              written([&](TextWriter &w) { writeBackChannelStreamAdvertisement(w, ba); }));

    BackChannelStreamSelection bs;
    bs.call = guid(G1);
    bs.count = 1;
    bs.streams[0].referred = guid(G2);
    bs.streams[0].control = {true, 7};
    EXPECT_EQ(GOLDEN_BACK_CHANNEL_SELECTION, written([&](TextWriter &w) { writeBackChannelStreamSelection(w, bs); }));

    WqMediaMessages::SessionOffer offer;
    WqMediaMessages::clearSessionOffer(&offer);
    offer.resource = guid(G1);
    std::strcpy(offer.clientName, "H");
    std::strcpy(offer.clientVersion, "3");
    EXPECT_EQ(GOLDEN_OFFER, written([&](TextWriter &w) { WqMediaMessagesV2::writeSessionOffer(w, offer); }));
    WqMediaMessages::SessionAnswer answer{guid(G1), nullptr};
    EXPECT_EQ(GOLDEN_ANSWER, written([&](TextWriter &w) { WqMediaMessagesV2::writeSessionAnswer(w, answer); }));
    // writeSessionOfferResponse writes nothing at all.
    EXPECT_EQ("", written([](TextWriter &w) { writeSessionOfferResponse(w); }));

    // Counts beyond the arrays are bounded on writing too.
    ba.count = 1000;
    EXPECT_EQ(GOLDEN_BACK_CHANNEL_ADVERTISEMENT,
              written([&](TextWriter &w) { writeBackChannelStreamAdvertisement(w, ba); }));

    // A type value outside the known ones is written as an empty type attribute. find() returning
    // 0 means the output starts with that exact text.
    AdvertisedStream odd = a.streams[0];
    odd.type = 5;
    EXPECT_EQ(0u, written([&](TextWriter &w) { writeAdvertisedStream(w, odd); }).find("<stream type=\"\""));

    std::string diagnostics;
    // Checks that all the golden payloads, concatenated, parse as XML, not just that they match
    // byte for byte.
    EXPECT_TRUE(PayloadTest::wellFormed(std::string(GOLDEN_ADVERTISEMENT) + GOLDEN_SELECTION +
                                            GOLDEN_BACK_CHANNEL_ADVERTISEMENT + GOLDEN_BACK_CHANNEL_SELECTION +
                                            GOLDEN_OFFER + GOLDEN_ANSWER,
                                        &diagnostics))
        << diagnostics;
}

TEST(StreamAdvertisementReader, RoundTrip)
{
    StreamAdvertisementReader reader;
    // Fed five bytes at a time. feed's result must be true for a complete payload.
    ASSERT_TRUE(feed(reader, GOLDEN_ADVERTISEMENT, 5));
    StreamAdvertisement got;
    ASSERT_TRUE(reader.getStreamAdvertisement(&got));
    // The nil-guid stream was dropped on writing, so the reader sees two streams, and the main
    // stream is at index 1.
    ASSERT_EQ(2u, got.count);
    EXPECT_EQ(STREAM_TYPE_EXTENDED, got.streams[0].type);
    EXPECT_TRUE(got.streams[0].controllable);
    EXPECT_FALSE(got.streams[0].annotatable);
    EXPECT_TRUE(got.streams[1].whiteboard && got.streams[1].annotatedVideo);
    EXPECT_EQ(WqMediaMessages::layoutBit(1) | WqMediaMessages::layoutBit(4), got.streams[1].layouts);
}

// Builds depth empty elements nested inside one another. For example, nested(2) gives
// "<n0><n1></n1></n0>".
std::string nested(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<n" + std::to_string(i) + ">";
        close = "</n" + std::to_string(i) + ">" + close;
    }
    return open + close;
}

// Repeats an identical main stream with audio count times, to overflow the stream array.
std::string advertisedStreams(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<stream type='main' guid='" + std::string(G1) + "'><media><audio/></media></stream>";
    return text;
}

TEST(StreamAdvertisementReader, ReaderCases)
{
    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t count;
        uint32_t layouts;  // of the first stream
    };
    const std::string head = "<streamAdvertisement xmlns='" + NS2 + "' call='" + G1 + "'>";
    const std::string tail = "</streamAdvertisement>";
    // Nine streams are cut to eight. Layout names match case-sensitively, so 'stacked' is unknown
    // and sets bit 0. An unreadable call refuses the message, but an unreadable stream guid does
    // not.
    const Case cases[] = {
        {"nine streams keep eight", head + advertisedStreams(9) + tail, true, 8, 0},
        {"Stacked sets bit 4",
         head + "<stream><layouts><layout type='Stacked'/></layouts></stream>" + tail, true, 1, 1u << 4},
        {"unknown layout sets bit 0",
         head + "<stream><layouts><layout type='stacked'/></layouts></stream>" + tail, true, 1, 1u},
        // message + stream + six more levels fill the stack; the ninth level is refused.
        {"nine levels deep", head + "<stream>" + nested(7) + "</stream>" + tail, false, 1, 0},
        {"eight levels deep", head + "<stream>" + nested(6) + "</stream>" + tail, true, 1, 0},
        {"v1 namespace is a wrong top element",
         "<streamAdvertisement xmlns='" + NS1 + "' call='" + G1 + "'>" + advertisedStreams(1) + tail, false, 0, 0},
        {"bad call", "<streamAdvertisement xmlns='" + NS2 + "' call='nope'/>", false, 0, 0},
        {"bad stream guid is no error",
         head + "<stream guid='nope'/>" + tail, true, 1, 0},
        {"unbalanced payload", head + "<stream>", false, 0, 0},
    };
    // One reader serves every case, fed eleven bytes at a time, so each case also checks that
    // state from the previous payload is reset.
    StreamAdvertisementReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 11);
        StreamAdvertisement got;
        EXPECT_EQ(c.ok, reader.getStreamAdvertisement(&got));
        if (c.label != std::string("v1 namespace is a wrong top element")) {
            EXPECT_EQ(c.count, got.count);
        }
        // Checked in every case, failures included. A refused payload is expected to leave the
        // first stream's layouts at 0.
        EXPECT_EQ(c.layouts, got.streams[0].layouts);
    }
}

TEST(StreamSelectionReader, RoundTripAndCases)
{
    StreamSelectionReader reader;
    ASSERT_TRUE(feed(reader, GOLDEN_SELECTION, 3));
    StreamSelection got;
    ASSERT_TRUE(reader.getStreamSelection(&got));
    ASSERT_EQ(1u, got.count);
    EXPECT_TRUE(got.streams[0].audio.present);
    EXPECT_EQ(4u, got.streams[0].annotatedVideo.multiplexId);
    EXPECT_EQ(3u, got.streams[0].configuration.layout);

    struct Case {
        const char *label;
        std::string xml;
        bool ok;
        uint32_t count;
    };
    const std::string head = "<streamSelection xmlns='" + NS2 + "' call='" + G1 + "'>";
    const std::string tail = "</streamSelection>";
    std::string nine;
    // Nine streams with multiplexIds 0 through 8, one more than the reader keeps.
    for (int i = 0; i < 9; ++i)
        nine += "<stream guid='" + std::string(G2) + "'><media><audio multiplexId='" + std::to_string(i) +
                "'/></media></stream>";
    // A non-numeric multiplexId or a failed configuration child refuses the selection. A layout
    // nested inside an unknown element under configuration is still read.
    const Case cases[] = {
        {"nine streams keep eight", head + nine + tail, true, 8},
        {"bad multiplexId", head + "<stream><media><video multiplexId='x'/></media></stream>" + tail, false, 1},
        {"failed configuration",
         head + "<stream><configuration><displaySize width='-'/></configuration></stream>" + tail, false, 1},
        {"configuration children at any depth",
         head + "<stream><configuration><x><layout type='Combined'/></x></configuration></stream>" + tail, true, 1},
        {"wrong top element", "<other xmlns='" + NS2 + "'/>", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        feed(reader, c.xml, 13);
        EXPECT_EQ(c.ok, reader.getStreamSelection(&got));
        // A count of 0 marks the cases whose count is not checked.
        if (c.count != 0) {
            EXPECT_EQ(c.count, got.count);
        }
    }
    // The nested-layout case is fed again on its own to check that 'Combined' reads back as 6.
    feed(reader, head + "<stream><configuration><x><layout type='Combined'/></x></configuration></stream>" + tail);
    reader.getStreamSelection(&got);
    EXPECT_EQ(6u, got.streams[0].configuration.layout);
}

TEST(BackChannelReaders, Cases)
{
    BackChannelStreamAdvertisementReader advertisementReader;
    ASSERT_TRUE(feed(advertisementReader, GOLDEN_BACK_CHANNEL_ADVERTISEMENT, 2));
    BackChannelStreamAdvertisement a;
    ASSERT_TRUE(advertisementReader.getBackChannelStreamAdvertisement(&a));
    ASSERT_EQ(1u, a.count);
    EXPECT_TRUE(a.streams[0].annotation && a.streams[0].control);

    // Five referred streams, one more than the back-channel readers keep (four). The annotation
    // multiplexId is not part of an advertisement.
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "<stream referred='" + std::string(G2) + "'><media><annotation multiplexId='1'/></media></stream>";
    feed(advertisementReader, "<backChannelStreamAdvertisement xmlns='" + NS2 + "'>" + five +
                                  "</backChannelStreamAdvertisement>");
    EXPECT_TRUE(advertisementReader.getBackChannelStreamAdvertisement(&a));
    EXPECT_EQ(4u, a.count);
    // Unlike a stream guid in the v2 advertisement, an unreadable referred GUID refuses the whole
    // back-channel advertisement.
    feed(advertisementReader,
         "<backChannelStreamAdvertisement xmlns='" + NS2 + "'><stream referred='bad'/></backChannelStreamAdvertisement>");
    EXPECT_FALSE(advertisementReader.getBackChannelStreamAdvertisement(&a));
    // Another top element is skipped without an error.
    feed(advertisementReader, "<other xmlns='" + NS2 + "'/>");
    // The golden payload is accepted again after the skipped element, showing that the reader
    // recovered.
    feed(advertisementReader, GOLDEN_BACK_CHANNEL_ADVERTISEMENT);
    EXPECT_TRUE(advertisementReader.getBackChannelStreamAdvertisement(&a));

    BackChannelStreamSelectionReader selectionReader;
    ASSERT_TRUE(feed(selectionReader, GOLDEN_BACK_CHANNEL_SELECTION, 2));
    BackChannelStreamSelection s;
    ASSERT_TRUE(selectionReader.getBackChannelStreamSelection(&s));
    ASSERT_EQ(1u, s.count);
    EXPECT_FALSE(s.streams[0].annotation.present);
    EXPECT_TRUE(s.streams[0].control.present);
    EXPECT_EQ(7u, s.streams[0].control.multiplexId);
    feed(selectionReader, "<backChannelStreamSelection xmlns='" + NS2 + "'>" + five + "</backChannelStreamSelection>");
    EXPECT_TRUE(selectionReader.getBackChannelStreamSelection(&s));
    EXPECT_EQ(4u, s.count);
    // Both the referred GUID and the multiplexId are unreadable. The read fails, and the first
    // stream's referred stays null.
    feed(selectionReader, "<backChannelStreamSelection xmlns='" + NS2 +
                              "'><stream referred='bad'><media><control multiplexId='q'/></media></stream>"
                              "</backChannelStreamSelection>");
    EXPECT_FALSE(selectionReader.getBackChannelStreamSelection(&s));
    EXPECT_TRUE(wq_guid_null(&s.streams[0].referred));
}

TEST(SessionReadersV2, MediaV2IsReadAsMediaV1)
{
    // The session readers hand the embedded <sessionDescription> element to this reader.
    Xmpp::Jingle::SessionDescriptionReader descriptions;
    SessionOfferReader reader(&descriptions);
    // A v2-namespace offer is read into the v1 SessionOffer. Client attributes, the TURN address
    // and the embedded description all come through.
    const std::string offer = "<sessionOffer xmlns='" + NS2 + "' resource='" + G1 +
                              "'><client name='H' latchVideoStreams='true'/><turn ip='192.0.2.3'/>"
                              "<sessionDescription><contentId>v2</contentId></sessionDescription></sessionOffer>";
    ASSERT_TRUE(feed(reader, offer, 7));
    WqMediaMessages::SessionOffer got;
    ASSERT_TRUE(reader.getSessionOffer(&got));
    EXPECT_STREQ("H", got.clientName);
    EXPECT_TRUE(got.latchVideoStreams);
    EXPECT_TRUE(ipAddressIsValid(&got.turnAddress));
    ASSERT_NE(nullptr, got.sessionDescription);
    EXPECT_STREQ("v2", got.sessionDescription->m_contentId);
    // The reader allocates the session description, and the caller releases it.
    SessionDescription::destroy(got.sessionDescription);

    // Only the exact "/mediav2" is rewritten; a longer namespace is not accepted.
    std::string other = offer;
    // Appends 'x' to the v2 namespace, so it no longer matches exactly and the offer is refused.
    other.replace(other.find(NS2), NS2.size(), NS2 + "x");
    feed(reader, other);
    EXPECT_FALSE(reader.getSessionOffer(&got));
    SessionDescription::destroy(got.sessionDescription);

    // matches() takes the namespace and local name with explicit lengths, and 12 is
    // strlen("sessionOffer"). The v1 namespace is not matched.
    EXPECT_TRUE(SessionOfferReader::matches(NS2.data(), NS2.size(), "sessionOffer", 12));
    EXPECT_FALSE(SessionOfferReader::matches(NS1.data(), NS1.size(), "sessionOffer", 12));

    SessionAnswerReader answerReader(&descriptions);
    ASSERT_TRUE(feed(answerReader, GOLDEN_ANSWER));
    WqMediaMessages::SessionAnswer answer;
    EXPECT_TRUE(answerReader.getSessionAnswer(&answer));
    EXPECT_FALSE(wq_guid_null(&answer.resource));
    // 13 is strlen("sessionAnswer").
    EXPECT_TRUE(SessionAnswerReader::matches(NS2.data(), NS2.size(), "sessionAnswer", 13));
}

} // namespace
