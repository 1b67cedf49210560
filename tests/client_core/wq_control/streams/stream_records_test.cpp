/*
 * Tests the stream record helpers: order-aware equality of advertisements, selections and
 * back-channel advertisements, conversion to and from the version-1 message forms, back-channel
 * filtering, and requestedConfiguration. Two builders return the same fixed advertisement and
 * selection on each call. Each table case changes a fresh copy and compares it against an
 * untouched original, so each case tests only its own change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client_core/wq_control/streams/stream_records.h"

using namespace ClientCore::WqControl;
using namespace WqMediaMessagesV2;

namespace {

// Zeroes the GUID and sets only its last byte to n, so g(1), g(2) and g(3) differ in that byte
// alone.
WqGuid g(uint8_t n)
{
    WqGuid out{};
    reinterpret_cast<uint8_t *>(&out)[15] = n;
    return out;
}

StreamAdvertisement advertisement()
{
    StreamAdvertisement a;
    a.call = g(1);
    a.count = 2;
    // Stream g(2) is the main stream with layouts 0x6. Stream g(3) is the extended one. The filter
    // test treats g(2) as controllable only and g(3) as annotatable but not controllable.
    a.streams[0] = {g(2), STREAM_TYPE_MAIN, true, true, false, false, 0x6, true, false};
    a.streams[1] = {g(3), STREAM_TYPE_EXTENDED, false, true, false, false, 0, false, true};
    return a;
}

StreamSelection selection()
{
    StreamSelection s;
    s.call = g(1);
    s.count = 2;
    s.streams[0].guid = g(2);
    // Display size 640x360, layout 2, with the media-info flag set (mediaInfoFlags 1, as
    // RequestedConfiguration checks).
    s.streams[0].configuration = requestedConfiguration(640, 360, 2, true);
    // Stream g(2) carries audio id 1 and video id 2. Stream g(3) carries only video id 3, which is
    // what the version-1 conversion later picks from.
    s.streams[0].audio = {true, 1};
    s.streams[0].video = {true, 2};
    s.streams[1].guid = g(3);
    s.streams[1].video = {true, 3};
    return s;
}

TEST(StreamRecords, AdvertisementEquality)
{
    struct Case {
        const char *name;
        std::function<void(StreamAdvertisement &)> change;
        bool same;
    };
    // Advertisement entries are matched by stream GUID, not by position, so swapping them keeps
    // the records equal. A difference in any compared field of an entry, in the call, or in count
    // makes them unequal. Entries at or past count are not compared.
    const std::vector<Case> cases = {
        {"unchanged", [](StreamAdvertisement &) {}, true},
        {"entries in another order", [](StreamAdvertisement &a) { std::swap(a.streams[0], a.streams[1]); }, true},
        {"other call", [](StreamAdvertisement &a) { a.call = g(9); }, false},
        {"one entry fewer", [](StreamAdvertisement &a) { a.count = 1; }, false},
        {"other stream GUID", [](StreamAdvertisement &a) { a.streams[1].guid = g(9); }, false},
        {"type", [](StreamAdvertisement &a) { a.streams[0].type = STREAM_TYPE_EXTENDED; }, false},
        {"whiteboard", [](StreamAdvertisement &a) { a.streams[0].whiteboard = true; }, false},
        {"layouts", [](StreamAdvertisement &a) { a.streams[0].layouts = 0x2; }, false},
        {"annotatable", [](StreamAdvertisement &a) { a.streams[1].annotatable = false; }, false},
        // Entries past count are not part of the record.
        {"beyond count", [](StreamAdvertisement &a) { a.streams[5].audio = true; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamAdvertisement changed = advertisement();
        c.change(changed);
        // A fresh original is built for each comparison, so one case's change cannot leak into the
        // next.
        EXPECT_EQ(sameAdvertisement(advertisement(), changed), c.same);
    }
}

TEST(StreamRecords, SelectionEquality)
{
    struct Case {
        const char *name;
        std::function<void(StreamSelection &)> change;
        bool same;
    };
    // layoutVersion is left out of the comparison. A multiplex id counts only when its medium is
    // present: stream g(3) has no audio, so changing its audio id keeps the selections equal.
    const std::vector<Case> cases = {
        {"unchanged", [](StreamSelection &) {}, true},
        {"layout version is ignored", [](StreamSelection &s) { s.streams[0].configuration.layoutVersion = 9; }, true},
        {"id of an absent medium is ignored", [](StreamSelection &s) { s.streams[1].audio.multiplexId = 77; }, true},
        {"id of a present medium", [](StreamSelection &s) { s.streams[0].video.multiplexId = 7; }, false},
        {"presence", [](StreamSelection &s) { s.streams[1].whiteboard.present = true; }, false},
        {"display size", [](StreamSelection &s) { s.streams[0].configuration.displayWidth = 1280; }, false},
        {"media info", [](StreamSelection &s) { s.streams[0].configuration.mediaInfoFlags = 0; }, false},
        {"count", [](StreamSelection &s) { s.count = 1; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSelection changed = selection();
        c.change(changed);
        EXPECT_EQ(sameSelection(selection(), changed), c.same);
    }
}

// Unlike stream advertisements, back-channel entries are compared in order. Swapping two otherwise
// identical entries therefore makes the advertisements unequal, as does changing one flag.
TEST(StreamRecords, BackChannelEqualityIsPositional)
{
    BackChannelStreamAdvertisement a;
    a.call = g(1);
    a.count = 2;
    a.streams[0] = {g(2), true, false};
    a.streams[1] = {g(3), false, true};
    BackChannelStreamAdvertisement b = a;
    EXPECT_TRUE(sameBackChannelAdvertisement(a, b));
    std::swap(b.streams[0], b.streams[1]);
    EXPECT_FALSE(sameBackChannelAdvertisement(a, b));
    b = a;
    b.streams[1].control = false;
    EXPECT_FALSE(sameBackChannelAdvertisement(a, b));
}

TEST(StreamRecords, Version1Forms)
{
    // The call becomes the destination. The main stream's GUID fills both mainAudio and mainVideo
    // and keeps layouts 0x6. The extended stream fills extendedVideo.
    WqMediaMessages::ClientStreamAdvertisement v1 = toVersion1(advertisement());
    WqGuid one = g(1);
    EXPECT_TRUE(wq_guid_equal(&v1.destination, &one));
    WqGuid two = g(2), three = g(3);
    EXPECT_TRUE(wq_guid_equal(&v1.mainAudio.guid, &two));
    EXPECT_TRUE(wq_guid_equal(&v1.mainVideo.guid, &two));
    EXPECT_EQ(v1.mainVideo.layouts, 0x6u);
    EXPECT_TRUE(wq_guid_equal(&v1.extendedVideo.guid, &three));
    EXPECT_FALSE(v1.mainAudio.hasControlMuxId);

    // One multiplex id per stream: audio's, else video's; at most three.
    StreamSelection s = selection();
    // Five streams are requested, but at most three are converted. Stream 0 has audio, so it takes
    // audio id 1. Stream 1 has no audio, so it falls back to video id 3. Stream 2 has no medium
    // set, so it gets 0. Stream 3 is dropped.
    s.count = 5;
    s.streams[2].guid = g(4);
    s.streams[3].guid = g(5);
    WqMediaMessages::StreamSelection sel = toVersion1(s);
    ASSERT_EQ(sel.count, 3u);
    EXPECT_EQ(sel.streams[0].multiplexId, 1u);
    EXPECT_EQ(sel.streams[1].multiplexId, 3u);
    EXPECT_EQ(sel.streams[2].multiplexId, 0u);
    EXPECT_EQ(sel.streams[0].configuration.displayWidth, 640u);

    // A version-1 entry carries a single multiplex id. Converting back marks both audio and video
    // present with that id, 9, and leaves whiteboard and annotated video absent.
    WqMediaMessages::StreamSelection received;
    received.source = g(1);
    received.count = 1;
    received.streams[0].guid = g(7);
    received.streams[0].multiplexId = 9;
    StreamSelection back = fromVersion1(received);
    ASSERT_EQ(back.count, 1u);
    EXPECT_TRUE(back.streams[0].audio.present);
    EXPECT_TRUE(back.streams[0].video.present);
    EXPECT_EQ(back.streams[0].audio.multiplexId, 9u);
    EXPECT_EQ(back.streams[0].video.multiplexId, 9u);
    EXPECT_FALSE(back.streams[0].whiteboard.present);
    EXPECT_FALSE(back.streams[0].annotatedVideo.present);
}

// Only entries whose stream the far end advertised survive, each limited to what that stream
// offers. g(8) is not advertised and is dropped. g(3) keeps annotation but loses control. g(2)
// offers no annotation, and its requested control is not kept, so nothing is left and the entry is
// removed, leaving count 1.
TEST(StreamRecords, BackChannelFilterKeepsWhatTheFarEndOffers)
{
    BackChannelStreamAdvertisement requested;
    requested.call = g(1);
    requested.count = 3;
    requested.streams[0] = {g(8), true, true};  // not advertised by the far end
    requested.streams[1] = {g(3), true, true};  // annotatable, not controllable
    requested.streams[2] = {g(2), true, false}; // controllable only: nothing left
    BackChannelStreamAdvertisement out = filterBackChannel(requested, advertisement());
    ASSERT_EQ(out.count, 1u);
    WqGuid three = g(3);
    EXPECT_TRUE(wq_guid_equal(&out.streams[0].referred, &three));
    EXPECT_TRUE(out.streams[0].annotation);
    EXPECT_FALSE(out.streams[0].control);
}

TEST(StreamRecords, RequestedConfiguration)
{
    // Width and height are copied into both the display and aspect fields. The layout is also used
    // as layoutVersion. The flag argument false gives mediaInfoFlags 0, and true gives 1.
    WqMediaMessages::SelectedStreamConfiguration c = requestedConfiguration(1280, 720, 5, false);
    EXPECT_EQ(c.displayWidth, 1280u);
    EXPECT_EQ(c.aspectWidth, 1280u);
    EXPECT_EQ(c.displayHeight, 720u);
    EXPECT_EQ(c.aspectHeight, 720u);
    EXPECT_EQ(c.layout, 5u);
    EXPECT_EQ(c.mediaInfoFlags, 0u);
    EXPECT_EQ(c.layoutVersion, 5u);
    EXPECT_EQ(requestedConfiguration(1, 1, 0, true).mediaInfoFlags, 1u);
}

} // namespace
