/*
 * Tests the v1 and v2 media message handlers against sessions built by SessionFixture. A helper
 * feeds one server request to a handler, waits for media session changes to settle, and returns
 * the answer's condition, or 999 when none was sent. One test runs a table of misaddressed,
 * malformed or unsupported requests that must each get the expected condition and leave the
 * session untouched, then sends valid ones that do change it. The other checks that v2 and v1
 * stream selections switch the session's audio and video transmitters on and off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/wq_control/media_messages/media_message_handlers.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/jingle/writer.h"
#include "tests/client_core/wq_control/media_session/session_fixture.h"

using namespace SessionTest;

namespace {

// Text form of a GUID, for building payload attributes.
std::string text(const WqGuid &value)
{
    char out[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(out, &value);
    return out;
}

// Jingle text of a fresh description with bandwidth 64000; the text is copied into the returned
// string before the description is destroyed and the buffer goes out of scope.
std::string jingleDescription()
{
    SessionDescription *description = SessionDescription::create();
    description->m_bandwidth = 64000;
    char buffer[4096];
    Xmpp::Jingle::writeSessionDescriptionToBuffer(buffer, sizeof(buffer), description);
    SessionDescription::destroy(description);
    return buffer;
}

class MediaMessageHandlersTest : public SessionFixture {
protected:
    // A session of GUID n that has sent its offer and had it acknowledged.
    void openSession(uint8_t n)
    {
        // After gather, the last sent IQ is the offer, which answer acknowledges.
        ASSERT_NE(create(n), nullptr);
        gather();
        answer(xmpp.m_sent.size() - 1);
    }

    // Feeds one request to handler from sender; the answer's condition (0
    // result; 999 for no answer).
    uint32_t request(Xmpp::IqRequestHandler &handler, const std::string &payload, const char *sender = MEDIA_SERVER)
    {
        xmpp.m_from = sender;
        // Counted first, so a handler that sends no answer is caught as 999 rather than the
        // previous answer being read.
        size_t answers = xmpp.m_answers.size();
        handler.requestStarted();
        ControlFake::feed(&handler, payload);
        // Waits for session changes the request triggered, so the checks that follow see them
        // applied.
        waitForMediaSessionChanges();
        if (xmpp.m_answers.size() != answers + 1)
            return 999;
        // Every answer must go back to the request's sender under the request's id.
        EXPECT_EQ(xmpp.m_answers.back().to, sender);
        EXPECT_EQ(xmpp.m_answers.back().id, xmpp.m_id);
        return xmpp.lastAnswer();
    }
};

TEST_F(MediaMessageHandlersTest, AnswersByReaderSessionAndSender)
{
    openSession(40);
    const std::string v1 = wq_namespace(WQ_NAMESPACE_MEDIA);
    const std::string v2 = wq_namespace(WQ_NAMESPACE_MEDIA_V2);
    // GUID 40 is the opened session; 41 was never created.
    const std::string known = text(guid(40));
    const std::string unknown = text(guid(41));
    // A v1 stream element, repeated below to build a four-stream selection.
    const std::string stream = "<stream guid='" + text(guid(200)) + "' multiplexId='1'><configuration/></stream>";
    MediaMessageHandler media(&xmpp);
    MediaMessageV2Handler mediaV2(&xmpp);
    struct Case {
        const char *name;
        Xmpp::IqRequestHandler *handler;
        std::string payload;
        const char *sender;
        uint32_t condition;
    };
    // Each case is refused with its condition: a selection for an unknown session, a selection
    // with four streams, a message in the wrong namespace, a request the client does not take, an
    // answer from the wrong sender, a bad call GUID and a failure without a GUID.
    const std::vector<Case> cases = {
        {"v1 selection for no session", &media,
         "<streamSelection xmlns='" + v1 + "' source='" + unknown + "'><streams>" + stream + "</streams></streamSelection>",
         MEDIA_SERVER, 9},
        {"v1 selection with four streams", &media,
         "<streamSelection xmlns='" + v1 + "' source='" + known + "'><streams>" + stream + stream + stream + stream +
             "</streams></streamSelection>",
         MEDIA_SERVER, 3},
        {"v2 advertisement sent to the v1 namespace", &media,
         "<streamAdvertisement xmlns='" + v1 + "' call='" + known + "'/>", MEDIA_SERVER, 5},
        {"a request the client never takes", &mediaV2, "<sessionOffer xmlns='" + v2 + "' resource='" + known + "'/>",
         MEDIA_SERVER, 5},
        {"v2 answer from another sender", &mediaV2,
         "<sessionAnswer xmlns='" + v2 + "' resource='" + known + "'><sessionDescription>" + jingleDescription() +
             "</sessionDescription></sessionAnswer>",
         "mallory@example.net/desk", 6},
        {"v2 advertisement with a bad call GUID", &mediaV2,
         "<streamAdvertisement xmlns='" + v2 + "' call='not-a-guid'/>", MEDIA_SERVER, 3},
        {"v1 media failure without GUID", &media, "<sessionMediaFailure xmlns='" + v1 + "'/>", MEDIA_SERVER, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request(*c.handler, c.payload, c.sender), c.condition);
    }
    // None of them changed the session.
    EXPECT_EQ(factory.remoteApplied, 0u);
    EXPECT_TRUE(owner.events.empty());

    // The same answer as the refused case, now from MEDIA_SERVER, applies the remote description
    // once.
    EXPECT_EQ(request(mediaV2, "<sessionAnswer xmlns='" + v2 + "' resource='" + known + "'><sessionDescription>" +
                                   jingleDescription() + "</sessionDescription></sessionAnswer>"),
              0u);
    EXPECT_EQ(factory.remoteApplied, 1u);
    // A v1 media failure naming the open session reaches its owner.
    EXPECT_EQ(request(media, "<sessionMediaFailure xmlns='" + v1 + "' guid='" + known + "'/>"), 0u);
    EXPECT_EQ(owner.events, std::vector<std::string>{"media failed 1"});
}

TEST_F(MediaMessageHandlersTest, ServerSelectionsStartAndStopTransmitters)
{
    // The session is opened and answered by the server before it advertises streams.
    openSession(42);
    MediaSession *session = m_open.back();
    serverAnswer(42);
    ASSERT_TRUE(session->advertiseStreams(true, true, false));
    const std::string v1 = wq_namespace(WQ_NAMESPACE_MEDIA);
    const std::string v2 = wq_namespace(WQ_NAMESPACE_MEDIA_V2);
    // The advertised main video stream's GUID, from what was sent.
    WqMediaMessagesV2::StreamAdvertisement sent;
    WqMediaMessagesV2::StreamAdvertisementReader reader;
    // The advertisement is read back from the sent payload, so the test uses the GUIDs the session
    // actually chose: audio first, then video.
    ASSERT_TRUE(ControlFake::feed(&reader, xmpp.m_sent.back().payload));
    ASSERT_TRUE(reader.getStreamAdvertisement(&sent));
    ASSERT_EQ(sent.count, 2u);
    const std::string audio = text(sent.streams[0].guid);
    const std::string video = text(sent.streams[1].guid);

    MediaMessageV2Handler mediaV2(&xmpp);
    // A v2 selection of only the video stream, with multiplex id 7, starts the video transmitter
    // and leaves audio off.
    EXPECT_EQ(request(mediaV2, "<streamSelection xmlns='" + v2 + "' call='" + text(guid(42)) + "'><stream guid='" +
                                   video + "'><media><video multiplexId='7'/></media></stream></streamSelection>"),
              0u);
    EXPECT_TRUE(factory.video[0]->tx.transmitting);
    EXPECT_EQ(factory.video[0]->tx.multiplexId, 7u);
    EXPECT_FALSE(factory.audio[0]->tx.transmitting);
    EXPECT_EQ(owner.events.back(), "requested -v-");
    // A version 1 selection gives the stream's one id to audio and video.
    MediaMessageHandler media(&xmpp);
    // The v1 selection names only the audio stream, so it starts audio with id 9 and stops the
    // video the earlier selection had started.
    EXPECT_EQ(request(media, "<streamSelection xmlns='" + v1 + "' source='" + text(guid(42)) + "'><streams><stream guid='" +
                                 audio + "' multiplexId='9'><configuration/></stream></streams></streamSelection>"),
              0u);
    EXPECT_TRUE(factory.audio[0]->tx.transmitting);
    EXPECT_EQ(factory.audio[0]->tx.multiplexId, 9u);
    EXPECT_FALSE(factory.video[0]->tx.transmitting);
    EXPECT_EQ(owner.events.back(), "requested a--");
}

} // namespace
