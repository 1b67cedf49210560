/*
 * Unit tests of MediaSession run against the fixture's fake XMPP connection and the FakeMedia
 * factory, with no server involved. Tests create a session per numbered guid, play the media
 * bridge's threads by calling the factory's recorded owners and handlers inside onOtherThread, and
 * read results from the connection's sent messages, the factory's records and the owner's events.
 * Holding lockMediaSessions around onOtherThread keeps the sessions' thread from handling
 * anything, so several events land in one batch; waitForMediaSessionChanges then lets that batch
 * be handled before the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/media_session/session_fixture.h"

using namespace SessionTest;

namespace {

class MediaSessionTest : public SessionFixture {
};

TEST_F(MediaSessionTest, FindOrCreateKeepsOneSessionPerGuid)
{
    MediaSession *first = create(1);
    ASSERT_NE(first, nullptr);
    // Other settings change nothing for a registered session.
    EXPECT_EQ(MediaSession::findOrCreate(settings(false, true), guid(1), &xmpp, "other", nullptr, &owner, &factory,
                                         0, 1),
              first);
    // Still the one RTP session made by create.
    EXPECT_EQ(factory.rtp.size(), 1u);
    // Bundle: one RTP session carrying video with the transmit limit.
    EXPECT_EQ(factory.log[0], "createRtpSession estimation=1 tx=1000000");
    // Default settings make two video sessions, told apart by transmitterContent 0 and 1.
    EXPECT_EQ(factory.video.size(), 2u);
    EXPECT_EQ(factory.video[0]->request.transmitterContent, 0);
    EXPECT_EQ(factory.video[1]->request.transmitterContent, 1);

    // A session found for another connection is made again for the new one.
    ControlFake::Connection other;
    // The same guid on another connection yields a new session bound to that connection, replacing
    // the first in the registry; forget and m_open move the fixture's cleanup to the new one.
    MediaSession *again =
        MediaSession::findOrCreate(settings(), guid(1), &other, MEDIA_SERVER, nullptr, &owner, &factory, 0, 2);
    ASSERT_NE(again, nullptr);
    forget(first);
    m_open.push_back(again);
    EXPECT_EQ(again->xmppClient(), &other);
    EXPECT_EQ(factory.rtp.size(), 2u);
    // The registry still holds one session for the guid, with one pending change queued.
    EXPECT_EQ(mediaSessionRegistry().sessions.size(), 1u);
    EXPECT_EQ(mediaSessionRegistry().changes.size(), 1u);
}

TEST_F(MediaSessionTest, OfferWaitsForEveryRtpSession)
{
    // settings(false, true) gives two RTP sessions, bandwidth estimation only on the second, and a
    // single video session.
    MediaSession *session = create(2, settings(false, true), 1);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(factory.rtp.size(), 2u);
    EXPECT_EQ(factory.rtp[0]->request.bandwidthEstimation, 0);
    EXPECT_EQ(factory.rtp[1]->request.bandwidthEstimation, 1);
    EXPECT_EQ(factory.video.size(), 1u); // no extended video
    EXPECT_EQ(factory.video[0]->request.transmitterContent, 1);

    // The same completion twice before the thread runs is one; the offer
    // waits for the second RTP session.
    lockMediaSessions();
    onOtherThread([&] {
        factory.rtp[0]->owner->candidateGatheringCompleted(factory.rtp[0].get());
        factory.rtp[0]->owner->candidateGatheringCompleted(factory.rtp[0].get());
    });
    unlockMediaSessions();
    waitForMediaSessionChanges();
    // Only the first RTP session has completed, so no offer is sent yet.
    EXPECT_TRUE(xmpp.m_sent.empty());
    // gather(1) completes the second, and exactly one offer goes to the media server.
    gather(1);
    ASSERT_EQ(countSent("sessionOffer"), 1u);
    const std::string &offer = xmpp.m_sent[0].payload;
    EXPECT_TRUE(contains(offer, "xmlns=\"" + std::string(wq_namespace(WQ_NAMESPACE_MEDIA)) + "\""));
    EXPECT_TRUE(contains(offer, "<sessionDescription"));
    EXPECT_TRUE(contains(offer, "name=\"Halyard\" version=\"1.2.3\""));
    EXPECT_EQ(xmpp.m_sent[0].to, MEDIA_SERVER);
    EXPECT_TRUE(ControlFake::wellFormed(offer)) << offer;

    // Statistics of the missing extended session are zeroed.
    ClientCore::Media::StreamStatistics tx, rx;
    // A non-zero fill shows that getStatistics overwrote both structs.
    std::memset(&tx, 0x5a, sizeof(tx));
    std::memset(&rx, 0x5a, sizeof(rx));
    StatisticsRequest request{};
    request.extendedVideoTx = &tx;
    request.extendedVideoRx = &rx;
    EXPECT_TRUE(session->getStatistics(request));
    EXPECT_EQ(tx.ssrc, 0u);
    EXPECT_FALSE(rx.enabled);
}

// A restart followed by a completion within one batch is handled as a new gathering round and
// yields a second offer.
TEST_F(MediaSessionTest, RestartAndCompletionInOneBatchOfferAgain)
{
    MediaSession *session = create(3);
    ASSERT_NE(session, nullptr);
    gather();
    answer(0);
    ASSERT_EQ(countSent("sessionOffer"), 1u);
    lockMediaSessions();
    onOtherThread([&] {
        factory.rtp[0]->owner->candidateGatheringRestarted(factory.rtp[0].get());
        factory.rtp[0]->owner->candidateGatheringCompleted(factory.rtp[0].get());
    });
    unlockMediaSessions();
    waitForMediaSessionChanges();
    EXPECT_EQ(countSent("sessionOffer"), 2u);

    // restart draws new SSRCs and offers again.
    answer(xmpp.m_sent.size() - 1);
    // With the second offer answered, restart refreshes the single RTP session once and a third
    // offer follows.
    session->restart();
    EXPECT_EQ(factory.rtp[0]->refreshes, 1u);
    EXPECT_EQ(countSent("sessionOffer"), 3u);
}

// The transmit limit reaches the RTP session at once, but the receive change needs a new offer,
// which is held while the first is unanswered and sent after answer(0); answering it sends nothing
// further.
TEST_F(MediaSessionTest, ReceiveBandwidthChangeWaitsForTheOutstandingOffer)
{
    MediaSession *session = create(4);
    ASSERT_NE(session, nullptr);
    gather();
    ASSERT_EQ(countSent("sessionOffer"), 1u);
    MediaSessionSettings changed = settings();
    changed.rxBandwidth = 512000;
    changed.txBandwidth = 300000;
    session->updateSettings(changed);
    EXPECT_EQ(countSent("sessionOffer"), 1u);
    EXPECT_EQ(factory.rtp[0]->txBandwidth, 300000u);
    answer(0);
    EXPECT_EQ(countSent("sessionOffer"), 2u);
    answer(1);
    EXPECT_EQ(countSent("sessionOffer"), 2u);
}

TEST_F(MediaSessionTest, DestroyWithAClosingOfferOutlivesOutstandingAnswers)
{
    MediaSession *session = create(5);
    ASSERT_NE(session, nullptr);
    gather();
    // The server's answer for guid 5 is taken, so the advertisement is sent rather than held.
    ASSERT_EQ(serverAnswer(5), DELIVERY_TAKEN);
    ASSERT_TRUE(session->advertiseStreams(true, true, false));
    size_t before = xmpp.m_sent.size();
    ASSERT_EQ(before, 2u); // the offer and the advertisement, both unanswered
    forget(session);
    // destroy(true) sends a closing sessionOffer without a description as the third message and
    // removes the session from the registry at once.
    session->destroy(true);
    ASSERT_EQ(xmpp.m_sent.size(), 3u);
    EXPECT_TRUE(contains(xmpp.m_sent[2].payload, "<sessionOffer "));
    EXPECT_FALSE(contains(xmpp.m_sent[2].payload, "sessionDescription"));
    EXPECT_TRUE(mediaSessionRegistry().changes.empty());
    EXPECT_EQ(mediaSessionRegistry().numExistingSessions, 0u);
    // The companion takes both answers and frees itself with the last
    // (the sanitizer build sees a leak or a use after free).
    answer(0);
    // The second answer carries an error status, yet the owner hears nothing after destroy.
    answer(1, 24);
    EXPECT_TRUE(owner.events.empty());
    // A server request for the gone session is refused.
    EXPECT_EQ(serverAnswer(5), DELIVERY_NO_SESSION);
}

// 200 digits refused in band go out as a dtmfData notice holding only the first 127, while the
// audio transmitter still received all 200; once in-band sending succeeds, no notice is sent.
TEST_F(MediaSessionTest, DtmfFallsBackToTheNoticeCutAt127)
{
    MediaSession *session = create(6);
    ASSERT_NE(session, nullptr);
    std::string digits(200, '5');
    session->sendDtmf(digits.c_str());
    ASSERT_EQ(xmpp.m_sent.size(), 1u);
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, "<dtmfData "));
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, ">" + std::string(127, '5') + "<"));
    EXPECT_EQ(factory.audio[0]->tx.dtmf, digits);
    factory.audio[0]->tx.dtmfInBand = true;
    session->sendDtmf("12");
    EXPECT_EQ(xmpp.m_sent.size(), 1u);
}

// Three lip-sync records in one batch with lengths 1, 2 and 3: the RTP session receives only the
// first two, as "1:a" and "2:ab".
TEST_F(MediaSessionTest, LipSyncKeepsTwoRecordsPerBatch)
{
    ASSERT_NE(create(7), nullptr);
    lockMediaSessions();
    onOtherThread([&] {
        const uint8_t data[] = {'a', 'b', 'c'};
        for (uint32_t link = 1; link <= 3; ++link)
            factory.rtp[0]->owner->lipSyncData({factory.rtp[0].get(), link, data, link});
    });
    unlockMediaSessions();
    waitForMediaSessionChanges();
    EXPECT_EQ(factory.rtp[0]->lipSync, (std::vector<std::string>{"1:a", "2:ab"}));
}

// An answer and a media failure delivered in the same batch: the description is applied once and
// the failure still reaches the owner.
TEST_F(MediaSessionTest, AnswerAndMediaFailureInOneBatchAreBothActedOn)
{
    ASSERT_NE(create(8), nullptr);
    gather();
    answer(0);
    lockMediaSessions();
    onOtherThread([&] {
        EXPECT_EQ(deliverSessionAnswer(guid(8), &xmpp, MEDIA_SERVER, SessionDescription::create()), DELIVERY_TAKEN);
        EXPECT_EQ(deliverSessionMediaFailure(guid(8), &xmpp, MEDIA_SERVER), DELIVERY_TAKEN);
    });
    unlockMediaSessions();
    waitForMediaSessionChanges();
    EXPECT_EQ(factory.remoteApplied, 1u);
    EXPECT_EQ(owner.events, std::vector<std::string>{"media failed 1"});
}

// An error status on the offer's answer or on an advertisement's answer reaches the owner as a
// failed event carrying that status; the later status 3 produces no event.
TEST_F(MediaSessionTest, FailuresReachTheOwner)
{
    MediaSession *session = create(9);
    ASSERT_NE(session, nullptr);
    gather();
    answer(0, 9);
    EXPECT_EQ(owner.events, std::vector<std::string>{"failed 9"});
    owner.events.clear();
    serverAnswer(9);
    session->advertiseStreams(true, false, false);
    ASSERT_EQ(countSent("streamAdvertisement"), 1u);
    answer(xmpp.m_sent.size() - 1, 24);
    EXPECT_EQ(owner.events, std::vector<std::string>{"failed 24"});
    // Another refusal is only counted.
    owner.events.clear();
    session->advertiseStreams(false, true, false);
    answer(xmpp.m_sent.size() - 1, 3);
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(MediaSessionTest, RefusedSendGivesItsCountsBack)
{
    MediaSession *session = create(10);
    ASSERT_NE(session, nullptr);
    gather();
    answer(0);
    serverAnswer(10);
    // With m_accept false the connection refuses the send, so no advertisement is recorded.
    xmpp.m_accept = false;
    session->advertiseStreams(true, false, false);
    EXPECT_EQ(countSent("streamAdvertisement"), 0u);
    xmpp.m_accept = true;
    // The next change is sent: nothing waits for an answer to the refused one.
    session->advertiseStreams(true, true, false);
    ASSERT_EQ(countSent("streamAdvertisement"), 1u);
    // Exactly one answer is awaited, for the advertisement that went out; the refused one left no
    // count behind.
    EXPECT_EQ(session->isIdle(), false);
    EXPECT_EQ(mediaSessionRegistry().changes.begin()->second.changes->awaitedResponses(), 1u);
}

TEST_F(MediaSessionTest, NewerProtocolIsClampedAndStatusFollowsMutes)
{
    // Protocol 3 is asked for, yet the offer uses the v2 namespace.
    MediaSession *session = create(11, settings(), 3);
    ASSERT_NE(session, nullptr);
    gather();
    ASSERT_EQ(countSent("sessionOffer"), 1u);
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, wq_namespace(WQ_NAMESPACE_MEDIA_V2)));
    answer(0);
    // Unmuting the camera asks for an intra frame and sends the status.
    size_t before = xmpp.m_sent.size();
    // The camera is unmuted on the bridge's side: the session asks the transmitter for an intra
    // frame and sends one sessionStatus without videoMuted.
    onOtherThread([&] { factory.video[0]->handler->videoMuteChanged(false); });
    waitForMediaSessionChanges();
    EXPECT_EQ(factory.video[0]->tx.intraRequests, 1u);
    ASSERT_EQ(xmpp.m_sent.size(), before + 1);
    EXPECT_TRUE(contains(xmpp.m_sent.back().payload, "<sessionStatus "));
    EXPECT_FALSE(contains(xmpp.m_sent.back().payload, "videoMuted"));
    // Changing the session type sends a new status marked screenshare.
    session->setSessionType(1);
    EXPECT_TRUE(contains(xmpp.m_sent.back().payload, "screenshare"));
    // ICE completion on every RTP session connects the session.
    onOtherThread([&] { factory.rtp[0]->owner->iceCompleted(factory.rtp[0].get()); });
    waitForMediaSessionChanges();
    EXPECT_EQ(owner.events, std::vector<std::string>{"connected"});
}

TEST_F(MediaSessionTest, ServerRequestsOnlyFromTheMediaServer)
{
    MediaSession *session = create(12);
    ASSERT_NE(session, nullptr);
    gather();
    answer(0);
    // Answers from another jid or with no sender are refused, and nothing is applied.
    EXPECT_EQ(serverAnswer(12, "mallory@example.net/x"), DELIVERY_WRONG_SENDER);
    EXPECT_EQ(serverAnswer(12, nullptr), DELIVERY_WRONG_SENDER);
    EXPECT_EQ(factory.remoteApplied, 0u);
    WqMediaMessagesV2::StreamAdvertisement farEnd;
    farEnd.call = guid(12);
    farEnd.count = 1;
    farEnd.streams[0].guid = guid(200);
    farEnd.streams[0].video = true;
    DeliveryResult result = DELIVERY_TAKEN;
    // A stream advertisement from a jid other than MEDIA_SERVER is refused on the delivering
    // thread and never reaches the owner.
    onOtherThread([&] { result = deliverStreamAdvertisement(guid(12), &xmpp, "control.example.org", farEnd); });
    waitForMediaSessionChanges();
    EXPECT_EQ(result, DELIVERY_WRONG_SENDER);
    EXPECT_TRUE(owner.events.empty());
    // The media server's own answer is taken and applied; an unknown guid finds no session.
    EXPECT_EQ(serverAnswer(12), DELIVERY_TAKEN);
    EXPECT_EQ(factory.remoteApplied, 1u);
    EXPECT_EQ(serverAnswer(99), DELIVERY_NO_SESSION);
}

TEST_F(MediaSessionTest, EndAllMediaSessionsEndsEverySession)
{
    ASSERT_NE(create(13), nullptr);
    ASSERT_NE(create(14), nullptr);
    // The fixture's list is emptied because endAllMediaSessions ends both sessions and empties the
    // registry.
    m_open.clear();
    endAllMediaSessions();
    EXPECT_TRUE(mediaSessionRegistry().sessions.empty());
    // One sessionOffer per session, two in total.
    EXPECT_EQ(countSent("sessionOffer"), 2u);
}

TEST_F(MediaSessionTest, ABurstOfRecordingsWakesTheThreadWithoutLoss)
{
    ASSERT_NE(create(15), nullptr);
    gather();
    answer(0);
    // Far more recordings than a counting semaphore of the usual bound
    // holds, while the thread is kept from running: the last value counts.
    lockMediaSessions();
    onOtherThread([&] {
        // 20001 alternating mute changes; the last, i = 20000, is even and so mutes audio, and
        // only that final state goes out in a single sessionStatus.
        for (int i = 0; i <= 20000; ++i)
            factory.audio[0]->handler->audioMuteChanged(i % 2 == 0);
    });
    unlockMediaSessions();
    waitForMediaSessionChanges();
    ASSERT_EQ(countSent("sessionStatus"), 1u);
    EXPECT_TRUE(contains(xmpp.m_sent.back().payload, "<audioMuted"));
}

} // namespace
