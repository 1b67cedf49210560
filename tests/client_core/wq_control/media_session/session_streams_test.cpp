/*
 * Exercises a media session's stream handling through the shared fixture: advertising local
 * streams, selecting and configuring far-end streams, the back channel, far-end selections that
 * switch transmitters, clearing, and the debug text. Each test drives the session from the test
 * thread and plays the bridge and the server on other threads through onOtherThread, then drains
 * the changes thread. It checks what went out by parsing the payloads the fake connection
 * recorded. Answers are given by index into xmpp.m_sent, so a step that depends on a request being
 * acknowledged answers the last sent IQ first; the fixture's TearDown closes any left unanswered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/wq_control/requests/request_sender.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/wq_media_messages_v2/stream_advertisement.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"
#include "protocols/wq_control_messages/wq_media_messages_stream_configuration.h"
#include "tests/client_core/wq_control/media_session/session_fixture.h"

using namespace SessionTest;
using namespace WqMediaMessagesV2;

namespace {

// Collects every written chunk so debug output can be compared as one string; length bounds each
// append, so the data need not be null-terminated.
struct StringWriter : TextWriter {
    std::string text;
    void write(const char *data, uint32_t length) override { text.append(data, length); }
};

// Answers every lookup with the same info whatever GUID is asked and always reports success; a
// test fills the GUIDs in info before creating a session with it.
struct Devices : DeviceResourceLookup {
    WqControlMessages::ResourceInfo info{};
    bool resourceInfo(const WqGuid &, WqControlMessages::ResourceInfo *out) override
    {
        *out = info;
        return true;
    }
};

// Value-initialising r zeroes every field not set here. For example, want(100, true, true) asks
// for audio and video of the far end's stream guid(100) at 640x360 with layout 2.
StreamRequest want(uint8_t stream, bool audio, bool video, uint32_t width = 640, uint32_t height = 360)
{
    StreamRequest r{};
    r.guid = guid(stream);
    r.width = width;
    r.height = height;
    r.layout = 2;
    r.audio = audio;
    r.video = video;
    return r;
}

// Adds helpers that bring a session to the state most of these tests start from, and that read
// back the latest selection sent.
class SessionStreamsTest : public SessionFixture {
protected:
    // A session n whose offer was acknowledged and whose answer applied.
    MediaSession *answered(uint8_t n, unsigned version = 2)
    {
        // create records the session in m_open, so TearDown destroys it even when a test fails
        // early.
        MediaSession *session = create(n, settings(), version);
        if (session == nullptr)
            return nullptr;
        // The offer goes out once gathering completes, so answer takes the last sent IQ as the
        // offer; the server's answer is delivered only after that acknowledgement.
        gather();
        answer(xmpp.m_sent.size() - 1);
        serverAnswer(n);
        return session;
    }
    // The far end advertises main stream 100 (audio, video, annotatable)
    // and extended stream 101 (video, controllable) to session n.
    void farEndAdvertises(uint8_t n, uint32_t count = 2)
    {
        // Entries past the first two are plain main video streams with GUIDs from 102 upward; a
        // count of 8, for example, gives guid(100) through guid(107).
        StreamAdvertisement a;
        a.call = guid(n);
        a.count = count;
        a.streams[0] = {guid(100), STREAM_TYPE_MAIN, true, true, false, false, 0, false, true};
        a.streams[1] = {guid(101), STREAM_TYPE_EXTENDED, false, true, false, false, 0, true, false};
        for (uint32_t i = 2; i < count; ++i)
            a.streams[i] = {guid(static_cast<uint8_t>(100 + i)), STREAM_TYPE_MAIN, false, true, false, false, 0,
                            false, false};
        // The result starts as DELIVERY_NO_SESSION, so a delivery that never assigns it fails the
        // expectation below.
        DeliveryResult result = DELIVERY_NO_SESSION;
        onOtherThread([&] { result = deliverStreamAdvertisement(guid(n), &xmpp, MEDIA_SERVER, a); });
        waitForMediaSessionChanges();
        EXPECT_EQ(result, DELIVERY_TAKEN);
    }
    StreamSelection lastSelection()
    {
        StreamSelection s;
        // Walks from the newest IQ back to the oldest and parses only the latest stream selection;
        // "i-- > 0" also covers an empty list. If no selection was sent, the default-constructed s
        // is returned.
        for (size_t i = xmpp.m_sent.size(); i-- > 0;) {
            if (contains(xmpp.m_sent[i].payload, "<streamSelection ")) {
                StreamSelectionReader reader;
                EXPECT_TRUE(ControlFake::feed(&reader, xmpp.m_sent[i].payload));
                EXPECT_TRUE(reader.getStreamSelection(&s));
                break;
            }
        }
        return s;
    }
};

// Checks that an advertisement waits for the server's answer, that repeating the same set sends
// nothing, and that changes made while one is unanswered merge into a single later send.
TEST_F(SessionStreamsTest, AdvertisementsWaitForTheAnswerAndAreSentOnlyWhenChanged)
{
    MediaSession *session = create(50);
    ASSERT_NE(session, nullptr);
    gather();
    answer(0);
    // The fake's transmitter flag is set by hand so that dropping audio later can be seen to clear
    // it.
    factory.audio[0]->tx.transmitting = true;
    ASSERT_TRUE(session->advertiseStreams(true, true, false));
    EXPECT_EQ(countSent("streamAdvertisement"), 0u);
    serverAnswer(50);
    ASSERT_EQ(countSent("streamAdvertisement"), 1u);
    answer(xmpp.m_sent.size() - 1);
    ASSERT_TRUE(session->advertiseStreams(true, true, false));
    EXPECT_EQ(countSent("streamAdvertisement"), 1u);
    // media[2] starts true so that the false expected below shows getAdvertisedMedia wrote it.
    bool media[3] = {false, false, true};
    session->getAdvertisedMedia(media);
    EXPECT_TRUE(media[0]);
    EXPECT_TRUE(media[1]);
    EXPECT_FALSE(media[2]);
    // Leaving audio out stops its transmitter at once.
    EXPECT_TRUE(factory.audio[0]->tx.transmitting);
    ASSERT_TRUE(session->advertiseStreams(false, true, false));
    EXPECT_FALSE(factory.audio[0]->tx.transmitting);
    EXPECT_EQ(countSent("streamAdvertisement"), 2u);
    // A change while one is unanswered goes out with that one's answer,
    // as the record stands then.
    session->advertiseStreams(false, true, true);
    session->advertiseStreams(true, true, true);
    EXPECT_EQ(countSent("streamAdvertisement"), 2u);
    answer(xmpp.m_sent.size() - 1);
    ASSERT_EQ(countSent("streamAdvertisement"), 3u);
    StreamAdvertisementReader reader;
    StreamAdvertisement sent;
    ASSERT_TRUE(ControlFake::feed(&reader, xmpp.m_sent.back().payload));
    ASSERT_TRUE(reader.getStreamAdvertisement(&sent));
    // Three entries show that the record sent is the one from the second call, with audio back in.
    EXPECT_EQ(sent.count, 3u);
}

// The multiplex ids are fixed: 1 for the main stream's audio, 2 for its video and 3 for the
// extended video. The handles start as 9 so an entry the call leaves untouched can be seen.
TEST_F(SessionStreamsTest, SelectionsUseTheFixedIdsAndFollowTheFarEnd)
{
    MediaSession *session = answered(51);
    ASSERT_NE(session, nullptr);
    farEndAdvertises(51);
    EXPECT_EQ(owner.events.back(), "advertised 2");
    StreamRequest requests[] = {want(100, true, true), want(101, false, true), want(150, true, true)};
    ClientCore::Media::SessionHandle handles[3] = {9, 9, 9};
    ASSERT_TRUE(session->selectStreams(requests, handles, 3));
    StreamSelection sent = lastSelection();
    ASSERT_EQ(sent.count, 2u); // the unknown stream makes no entry
    EXPECT_TRUE(sent.streams[0].audio.present);
    EXPECT_EQ(sent.streams[0].audio.multiplexId, 1u);
    EXPECT_EQ(sent.streams[0].video.multiplexId, 2u);
    EXPECT_EQ(sent.streams[1].video.multiplexId, 3u);
    EXPECT_FALSE(sent.streams[1].audio.present);
    EXPECT_EQ(sent.streams[0].configuration.displayWidth, 640u);
    EXPECT_EQ(sent.streams[0].configuration.layoutVersion, 5u);
    EXPECT_EQ(sent.streams[0].configuration.mediaInfoFlags, 1u);
    // Found streams get the handles of the fake video receivers in the order the factory made
    // them; stream 150 keeps its 9.
    EXPECT_EQ(handles[0], factory.video[0]->handle);
    EXPECT_EQ(handles[1], factory.video[1]->handle);
    EXPECT_EQ(handles[2], 9u);
    EXPECT_TRUE(factory.audio[0]->rx.receiving);
    EXPECT_EQ(factory.video[0]->rx.multiplexId, 2u);
    EXPECT_EQ(factory.video[1]->rx.multiplexId, 3u);
    EXPECT_TRUE(session->isStreamSelected(guid(101)));
    EXPECT_FALSE(session->isStreamSelected(guid(150)));
    // The following selection is read back through lastSelection, so this one is answered first.
    answer(xmpp.m_sent.size() - 1);

    // Only an unknown stream now: an empty selection, every receiver stopped.
    StreamRequest unknown = want(150, true, true);
    // No handles array is passed, since none are needed here.
    session->selectStreams(&unknown, nullptr, 1);
    EXPECT_EQ(lastSelection().count, 0u);
    EXPECT_FALSE(factory.audio[0]->rx.receiving);
    EXPECT_FALSE(factory.video[0]->rx.receiving);
    EXPECT_FALSE(factory.video[1]->rx.receiving);
    // With nothing selected, the session is expected to report itself idle.
    EXPECT_TRUE(session->isIdle());
}

// Uses a version 1 session with eight far-end streams, so the selection is parsed with the version
// 1 reader, whose entries carry a single multiplex id.
TEST_F(SessionStreamsTest, SelectionsAreCappedAndVersionOneCarriesOneId)
{
    MediaSession *session = answered(52, 1);
    ASSERT_NE(session, nullptr);
    farEndAdvertises(52, 8);
    std::vector<StreamRequest> requests;
    for (uint8_t i = 0; i < 8; ++i)
        requests.push_back(want(static_cast<uint8_t>(100 + i), true, true));
    requests.push_back(want(100, false, true)); // a ninth found stream is not selected
    ASSERT_TRUE(session->selectStreams(requests.data(), nullptr, static_cast<unsigned>(requests.size())));
    ASSERT_EQ(countSent("streamSelection"), 1u);
    const std::string &payload = xmpp.m_sent.back().payload;
    EXPECT_TRUE(contains(payload, "multiplexId=\"1\""));
    // The version 1 selection reader takes a configuration reader for its nested configurations;
    // the same reader is reused below for the separate configuration message.
    WqMediaMessages::SelectedStreamConfigurationReader configurations;
    WqMediaMessages::StreamSelectionReader reader(&configurations);
    WqMediaMessages::StreamSelection v1;
    ASSERT_TRUE(ControlFake::feed(&reader, payload));
    ASSERT_TRUE(reader.getStreamSelection(&v1));
    // Although eight streams plus a repeat were requested, the test expects three entries: the
    // first with id 1 and the second with the extended video's 3.
    EXPECT_EQ(v1.count, 3u);
    EXPECT_EQ(v1.streams[0].multiplexId, 1u);
    EXPECT_EQ(v1.streams[1].multiplexId, 3u); // the extended stream's video
    answer(xmpp.m_sent.size() - 1);

    // Configuring: unselected streams are left out; selected ones beyond
    // what one configuration carries are reported, and the selection
    // carries every configuration.
    std::vector<StreamRequest> configure = {want(199, false, true, 1, 1)};
    for (uint8_t i = 0; i < 5; ++i)
        configure.push_back(want(static_cast<uint8_t>(100 + i), false, true, 1280, 720));
    // False is expected because more selected streams are given than one configuration carries;
    // the message still goes out with three entries, the first for stream 100.
    EXPECT_FALSE(session->configureStreams(configure.data(), static_cast<unsigned>(configure.size())));
    ASSERT_EQ(countSent("streamConfiguration"), 1u);
    WqMediaMessages::StreamConfigurationReader configurationReader(&configurations);
    WqMediaMessages::StreamConfiguration sent;
    ASSERT_TRUE(ControlFake::feed(&configurationReader, xmpp.m_sent.back().payload));
    ASSERT_TRUE(configurationReader.getStreamConfiguration(&sent));
    ASSERT_EQ(sent.count, 3u);
    WqGuid first = guid(100);
    EXPECT_TRUE(wq_guid_equal(&sent.streams[0].guid, &first));
    EXPECT_EQ(sent.streams[0].configuration.displayWidth, 1280u);
    // A single selected stream fits in one configuration, so this call is expected to succeed.
    EXPECT_TRUE(session->configureStreams(configure.data() + 1, 1));
}

// Shows that before any far-end advertisement, the stream GUIDs come from the device lookup passed
// to create: 120 as main audio, 121 as main video and 122 as extended video, while 123 matches
// none.
TEST_F(SessionStreamsTest, StreamsBeforeTheFarEndAdvertisesComeFromTheDeviceList)
{
    Devices devices;
    devices.info.mainAudio.guid = guid(120);
    devices.info.mainVideo.guid = guid(121);
    devices.info.extendedVideo.guid = guid(122);
    MediaSession *session = create(53, settings(), 2, &devices);
    ASSERT_NE(session, nullptr);
    StreamRequest requests[] = {want(120, true, false), want(121, false, true), want(122, false, true),
                                want(123, true, true)};
    // The handles start at zero so the audio-only entry can be seen to stay at 0.
    ClientCore::Media::SessionHandle handles[4] = {};
    ASSERT_TRUE(session->selectStreams(requests, handles, 4));
    EXPECT_TRUE(session->isStreamSelected(guid(120)));
    EXPECT_TRUE(session->isStreamSelected(guid(122)));
    EXPECT_FALSE(session->isStreamSelected(guid(123)));
    EXPECT_EQ(handles[0], 0u); // main audio carries no video
    EXPECT_EQ(handles[1], factory.video[0]->handle);
    EXPECT_EQ(handles[2], factory.video[1]->handle);
    // Nothing goes out before the answer; the selection does after it.
    EXPECT_EQ(countSent("streamSelection"), 0u);
    // Gathering, the offer's acknowledgement and the server's answer must all happen before the
    // held selection goes out.
    gather();
    answer(0);
    serverAnswer(53);
    EXPECT_EQ(countSent("streamSelection"), 1u);
}

TEST_F(SessionStreamsTest, BackChannelFollowsTheFarEndAdvertisement)
{
    // Set before the session is made; the whiteboard state checked below lives on
    // factory.video[0].
    factory.whiteboards = true;
    MediaSession *session = answered(54);
    ASSERT_NE(session, nullptr);
    farEndAdvertises(54, 1); // only the main stream 100, annotatable
    // The first request names a stream the far end does not advertise.
    EXPECT_TRUE(session->advertiseBackChannel({guid(101), true, true}));
    EXPECT_EQ(countSent("backChannelStreamAdvertisement"), 0u);
    EXPECT_TRUE(session->advertiseBackChannel({guid(100), true, true}));
    ASSERT_EQ(countSent("backChannelStreamAdvertisement"), 1u);
    const std::string &payload = xmpp.m_sent.back().payload;
    EXPECT_TRUE(contains(payload, "<annotation"));
    EXPECT_FALSE(contains(payload, "<control")); // not controllable
    EXPECT_FALSE(contains(payload, "0000000065")); // stream 101 is not in it

    // The far end selects annotation on stream 100, then drops the entry.
    BackChannelStreamSelection selection;
    selection.call = guid(54);
    selection.count = 1;
    selection.streams[0].referred = guid(100);
    // Annotation is present with multiplex id 11, which the whiteboard receiver on the main video
    // is expected to take.
    selection.streams[0].annotation = {true, 11};
    onOtherThread([&] { deliverBackChannelStreamSelection(guid(54), &xmpp, MEDIA_SERVER, selection); });
    waitForMediaSessionChanges();
    EXPECT_EQ(owner.events.back(), "backchannel a-");
    EXPECT_TRUE(factory.video[0]->whiteboard.running);
    EXPECT_EQ(factory.video[0]->whiteboard.multiplexId, 11u);
    // A selection with no entries withdraws the earlier one, so the owner sees neither flag and
    // the whiteboard stops.
    selection.count = 0;
    onOtherThread([&] { deliverBackChannelStreamSelection(guid(54), &xmpp, MEDIA_SERVER, selection); });
    waitForMediaSessionChanges();
    EXPECT_EQ(owner.events.back(), "backchannel --");
    EXPECT_FALSE(factory.video[0]->whiteboard.running);

    // A fifth back-channel stream is refused.
    MediaSession *other = answered(55);
    ASSERT_NE(other, nullptr);
    // Session 55 gets five annotatable main streams, 110 to 114; the first four back-channel
    // requests succeed and the fifth is refused.
    StreamAdvertisement a;
    a.call = guid(55);
    a.count = 5;
    for (uint8_t i = 0; i < 5; ++i)
        a.streams[i] = {guid(static_cast<uint8_t>(110 + i)), STREAM_TYPE_MAIN, false, true, false, false, 0, false, true};
    onOtherThread([&] { deliverStreamAdvertisement(guid(55), &xmpp, MEDIA_SERVER, a); });
    waitForMediaSessionChanges();
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_TRUE(other->advertiseBackChannel({guid(static_cast<uint8_t>(110 + i)), true, false}));
    EXPECT_FALSE(other->advertiseBackChannel({guid(114), true, false}));
}

// Checks that a far-end selection of the presentation asks the owner first, and that the
// transmitter starts only when the owner accepts.
TEST_F(SessionStreamsTest, FarEndSelectionSwitchesTransmittersUnlessTheOwnerDeclines)
{
    MediaSession *session = answered(56);
    ASSERT_NE(session, nullptr);
    // The session chooses the advertised GUIDs itself, so the test parses the advertisement it
    // sent to learn the presentation's GUID.
    session->advertiseStreams(true, true, true);
    StreamAdvertisementReader reader;
    StreamAdvertisement mine;
    ASSERT_TRUE(ControlFake::feed(&reader, xmpp.m_sent.back().payload));
    ASSERT_TRUE(reader.getStreamAdvertisement(&mine));
    ASSERT_EQ(mine.count, 3u);
    StreamSelection selection;
    selection.call = guid(56);
    selection.count = 1;
    selection.streams[0].guid = mine.streams[2].guid; // the presentation
    selection.streams[0].video = {true, 3};
    // The owner declines, so it still records "requested --e" while the extended transmitter stays
    // off.
    owner.acceptRequests = false;
    onOtherThread([&] { deliverStreamSelection(guid(56), &xmpp, MEDIA_SERVER, selection); });
    waitForMediaSessionChanges();
    EXPECT_EQ(owner.events.back(), "requested --e");
    EXPECT_FALSE(factory.video[1]->tx.transmitting);
    // The same selection is delivered again with the owner accepting; the transmitter then runs
    // with the selection's multiplex id 3.
    owner.acceptRequests = true;
    onOtherThread([&] { deliverStreamSelection(guid(56), &xmpp, MEDIA_SERVER, selection); });
    waitForMediaSessionChanges();
    EXPECT_TRUE(factory.video[1]->tx.transmitting);
    EXPECT_EQ(factory.video[1]->tx.multiplexId, 3u);
    // A new presentation GUID stops the presentation at once.
    session->renewPresentationStream();
    EXPECT_FALSE(factory.video[1]->tx.transmitting);
}

// Clearing is expected to send an empty selection and then an empty advertisement, in that order,
// as two new IQs. Earlier requests are answered first so that neither is held back.
TEST_F(SessionStreamsTest, ClearStreamsSendsEmptyRecordsWithoutHandlers)
{
    MediaSession *session = answered(57);
    ASSERT_NE(session, nullptr);
    farEndAdvertises(57);
    session->advertiseStreams(true, true, false);
    answer(xmpp.m_sent.size() - 1);
    StreamRequest request = want(100, true, true);
    session->selectStreams(&request, nullptr, 1);
    answer(xmpp.m_sent.size() - 1);
    size_t before = xmpp.m_sent.size();
    session->clearStreams();
    ASSERT_EQ(xmpp.m_sent.size(), before + 2);
    EXPECT_TRUE(contains(xmpp.m_sent[before].payload, "<streamSelection "));
    EXPECT_TRUE(contains(xmpp.m_sent[before + 1].payload, "<streamAdvertisement "));
    EXPECT_TRUE(session->isIdle());
    EXPECT_FALSE(factory.audio[0]->rx.receiving);
}

// --- debug text ---------------------------------------------------------------

TEST_F(SessionStreamsTest, DebugTextOfAnEmptyRegistry)
{
    // The diagnostics callback's text is expected right after the registry summary line; it is
    // reset to nullptr at once so later debug text carries no extra block.
    StringWriter writer;
    setMediaBridgeDiagnostics([](TextWriter &w) { w.writeString("\n=========== TURN ============\n\n"); });
    writeMediaSessionsDebug(writer);
    setMediaBridgeDiagnostics(nullptr);
    EXPECT_EQ(writer.text, "Num media sessions 0; num changes objects 0\n\n=========== TURN ============\n\n");
}

TEST_F(SessionStreamsTest, DebugTextWhileGathering)
{
    // Without bundling and without extended video, on protocol version 1 and with gathering never
    // completed: both RTP sessions are still waiting for ICE, and no offer or session description
    // exists yet.
    MediaSession *session = create(58, settings(false, true), 1);
    ASSERT_NE(session, nullptr);
    StreamSelection far;
    far.call = guid(58);
    far.count = 1;
    far.streams[0].guid = guid(130);
    far.streams[0].video = {true, 7};
    // Per the expected text below, this configuration appears as "@ 320x180; aspect ratio 16:9;
    // layout 3".
    far.streams[0].configuration = {320, 180, 16, 9, 3, 0, 5};
    // A far-end selection delivered before any offer still counts as a selection received, and the
    // ids it leaves unset are printed as -1.
    onOtherThread([&] { deliverStreamSelection(guid(58), &xmpp, MEDIA_SERVER, far); });
    waitForMediaSessionChanges();
    StringWriter writer;
    writeMediaSessionsDebug(writer);
    const std::string &t = writer.text;
    EXPECT_TRUE(contains(t, "  Change object awaiting 0 responses\n-- Message counter --\n"
                            "Session offers sent 0 response 0, pending 0\nSession answers received 0\n"
                            "Selections sent 0 response 0, pending 0\nSelections received 1\n"));
    EXPECT_TRUE(contains(t, "Media server control.example.net\nProtocol Version: 1\nStreams advertised:\n"
                            "Streams requested by far end:\n"));
    // The expected line starts with a tab and guid(130) in text form.
    char guidText[WQ_GUID_TEXT_BUFFER_SIZE];
    WqGuid stream = guid(130);
    WQ_GUID_TO_STRING(guidText, &stream);
    EXPECT_TRUE(contains(t, std::string("\t") + guidText +
                                ": audioMultiplexId:-1 videoMultiplexId:7 whiteboardMultiplexId:-1 "
                                "annotatedVideoMultiplexId:-1  @ 320x180; aspect ratio 16:9; layout 3\n"));
    EXPECT_TRUE(contains(t, "Waiting for ICE candidates on session 0\nWaiting for ICE candidates on session 1\n"));
    EXPECT_FALSE(contains(t, "Extended video session"));
    EXPECT_FALSE(contains(t, "session description --"));
    EXPECT_TRUE(contains(t, "\tTx statistics:\n\t\tDisabled\n\tRx statistics:\n\t\tDisabled\n"));
    EXPECT_TRUE(contains(t, "Num media sessions 1; num changes objects 1\n"));
}

TEST_F(SessionStreamsTest, DebugTextHoldsStatisticsButNoSecrets)
{
    // Statistics are written straight into the fakes. The expected text shows how they are
    // formatted: ssrc 0xabc as eight hex digits, bitrate 32100 as 32.1 Kbps, 1 dropped of 998 as
    // an average loss of 0.1%, currentLoss 5 as 0.5%, and frameRate 299 as 29.9 fps.
    factory.secretMedia = true;
    MediaSession *session = answered(59);
    ASSERT_NE(session, nullptr);
    ClientCore::Media::StreamStatistics &s = factory.audio[0]->tx.statistics;
    s.enabled = true;
    s.ssrc = 0xabc;
    s.payloadType = 111;
    std::snprintf(s.codecName, sizeof(s.codecName), "%s", "opus");
    s.rtpClockRate = 48000;
    s.encryption = ClientCore::Media::ENCRYPTION_ON;
    s.bitrate = 32100;
    s.packetsTotal = 998;
    s.packetsDropped = 1;
    s.currentLoss = 5;
    s.preRetransmissionLoss = 5;
    s.roundTripMs = 40;
    ClientCore::Media::StreamStatistics &v = factory.video[0]->rx.statistics;
    v.enabled = true;
    v.width = 1280;
    v.height = 720;
    v.framesDecoded = 300;
    v.frameRate = 299;
    // The "]]>" here is used by the diagnostics check at the end of this test.
    std::snprintf(v.mediaControl, sizeof(v.mediaControl), "%s", "layers]]>2");
    StringWriter writer;
    writeMediaSessionsDebug(writer);
    const std::string &t = writer.text;
    EXPECT_TRUE(contains(t, "\tTx statistics:\n\t\tSSRC\t\t00000abc\n\t\tPayload type\t111\n\t\tCodec\t\topus\n"
                            "\t\tRTPClockRate\t48000\n\t\tEncryption\t\tOn\n\t\tBitrate\t\t32.1 Kbps\n"
                            "\t\tPackets\tTotal\t998\n\t\t\tDropped\t1\tPacketLoss\tAvg  0.1%\tCur  0.5%\n"
                            "\t\tRound trip time\t40ms\n"));
    EXPECT_TRUE(contains(t, "\t\tResolution\t\t1280x720\n\t\tFramesDecoded\t300\tFramerate\t\t29.9 fps\n"));
    EXPECT_TRUE(contains(t, "-- Local session description --\n"));
    // With factory.secretMedia set, the session description is printed with the ICE username
    // fragment but without the password or the key material.
    EXPECT_TRUE(contains(t, "VisibleUfrag"));
    EXPECT_FALSE(contains(t, "TopSecretIcePassword"));
    EXPECT_FALSE(contains(t, "QUFBQUFB")); // the SDES key and salt in base64
    EXPECT_FALSE(contains(t, "inline:"));

    // Sent with diagnostics, a "]]>" in the text cannot end the character
    // data early.
    ControlFake::Connection management;
    // The debug text is streamed to a second fake connection. end must produce exactly one IQ
    // whose payload is well-formed XML, despite the "]]>" in the media control text.
    DiagnosticsStream stream;
    ASSERT_TRUE(stream.begin(&management, "management.example.net", nullptr));
    writeMediaSessionsDebug(stream);
    ASSERT_TRUE(stream.end());
    ASSERT_EQ(management.m_sent.size(), 1u);
    std::string why;
    EXPECT_TRUE(ControlFake::wellFormed(management.m_sent[0].payload, &why)) << why;
}

} // namespace
