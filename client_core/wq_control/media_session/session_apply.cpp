// One batch of recorded changes applied to its session by the changes
// thread, in a fixed order.

#include "client_core/wq_control/media_requests/media_requests.h"
#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "common/session_description/session_description.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace WqControl {

// Takes ownership of description, frees the previous answer and hands the new one to the bridge
// with the RTP sessions. A held-back advertisement or selection with entries goes out now; unlike
// afterResponses, this does not wait for earlier sends of that kind to be answered.
void MediaSession::applyAnswer(SessionDescription *description)
{
    ++m_counters.answersReceived;
    SessionDescription::destroy(m_remoteDescription);
    m_remoteDescription = description;
    m_mediaFactory->setRemoteSessionDescription(description, m_rtpSessionList, m_rtpSessionCount, false);
    if (m_advertisement.count != 0 && m_advertisementPending) {
        m_advertisementPending = false;
        sendAdvertisement();
    }
    if (m_selection.count != 0 && m_selectionPending) {
        m_selectionPending = false;
        sendSelection();
    }
}

// Does nothing while an offer is unanswered, so stream records never overtake an offer. A deferred
// offer is sent first and ends the pass; later batches continue with the rest.
void MediaSession::afterResponses(bool answeredOutstandingOffer)
{
    if (offerOutstanding())
        return;
    if (m_offerPending) {
        sendOffer();
        return;
    }
    if (m_remoteDescription == nullptr)
        return;
    // The session status follows only the response that settled the outstanding offers.
    if (answeredOutstandingOffer)
        sendSessionStatus(m_status, m_xmppClient, m_mediaServer);
    if (m_counters.answersReceived == 0)
        return;
    // Each held-back kind is sent only when no earlier send of that kind still awaits a response,
    // e.g. 3 sent and 3 responses.
    if (m_advertisementPending && m_counters.advertisementResponses == m_counters.advertisementsSent) {
        m_advertisementPending = false;
        sendAdvertisement();
    }
    if (m_selectionPending && m_counters.selectionResponses == m_counters.selectionsSent) {
        m_selectionPending = false;
        sendSelection();
    }
    if (m_configurationPending && m_counters.configurationResponses == m_counters.configurationsSent) {
        m_configurationPending = false;
        sendConfiguration(m_configuration);
    }
    if (m_backChannelPending && m_counters.backChannelResponses == m_counters.backChannelSent) {
        m_backChannelPending = false;
        sendBackChannelAdvertisement();
    }
}

void MediaSession::applyBatch(ChangeBatch &batch)
{
    // Maps a bridge RTP session to its entry. Events for a session not in this list are ignored.
    auto entryOf = [this](Media::RtpSessionInterface *session) -> RtpEntry * {
        for (uint32_t i = 0; i < m_rtpSessionCount; ++i)
            if (m_rtpSessions[i].session == session)
                return &m_rtpSessions[i];
        return nullptr;
    };
    // Restarts first, so a restart and a completion in one batch leave the
    // session gathered.
    for (uint32_t i = 0; i < batch.numGatheringRestart; ++i)
        if (RtpEntry *entry = entryOf(batch.gatheringRestart[i]))
            entry->gatheringComplete = false;
    // When two RTP sessions complete in one batch, the first leaves allGathered false and only the
    // second sends the offer.
    for (uint32_t i = 0; i < batch.numGatheringComplete; ++i) {
        if (RtpEntry *entry = entryOf(batch.gatheringComplete[i])) {
            entry->gatheringComplete = true;
            if (allGathered())
                sendOffer();
        }
    }
    // sessionConnected fires on the completion that leaves every entry with ICE finished.
    for (uint32_t i = 0; i < batch.numIceComplete; ++i) {
        if (RtpEntry *entry = entryOf(batch.iceComplete[i])) {
            entry->iceComplete = true;
            bool all = true;
            for (uint32_t j = 0; j < m_rtpSessionCount; ++j)
                all = all && m_rtpSessions[j].iceComplete;
            if (all && m_eventHandler != nullptr)
                m_eventHandler->sessionConnected();
        }
    }
    // Each lip-sync record is passed to every RTP session.
    for (uint32_t i = 0; i < batch.numLipSync; ++i)
        for (uint32_t j = 0; j < m_rtpSessionCount; ++j)
            m_rtpSessions[j].session->lipSyncData(batch.lipSync[i].link, batch.lipSync[i].data,
                                                  batch.lipSync[i].dataLength);

    // For example, with offersSent 2 and offerResponses 1, a batch with one response makes 2 of 2,
    // which gives true; with offersSent 3 the offer stays outstanding and the result is false.
    // This batch's answer is applied only further down, so afterResponses sees the earlier
    // description and answer count.
    bool outstandingBefore = offerOutstanding();
    m_counters.offerResponses += batch.offerResponses;
    m_counters.advertisementResponses += batch.advertisementResponses;
    m_counters.selectionResponses += batch.selectionResponses;
    m_counters.configurationResponses += batch.configurationResponses;
    m_counters.backChannelResponses += batch.backChannelResponses;
    afterResponses(outstandingBefore && batch.offerResponses != 0 && !offerOutstanding());

    if (batch.hasFarEndSelection)
        applyFarEndSelection(batch.farEndSelection);
    if (batch.hasFarEndAdvertisement)
        applyFarEndAdvertisement(batch.farEndAdvertisement);
    if (batch.hasBackChannelSelection)
        applyBackChannelSelection(batch.backChannelSelection);

    // A status is taken only when it differs from the current one, so a mute toggled and restored
    // within one batch sends nothing.
    if (batch.audioMuteChanged && batch.audioMuted != m_status.audioMuted) {
        m_status.audioMuted = batch.audioMuted;
        sendStatusIfSettled();
    }
    if (batch.audioEchoChanged && batch.audioEcho != m_status.audioEcho) {
        m_status.audioEcho = batch.audioEcho;
        sendStatusIfSettled();
    }
    if (batch.videoMuteChanged && batch.videoMuted != m_status.videoMuted) {
        m_status.videoMuted = batch.videoMuted;
        // Unmuting asks the video transmitter for an intra frame so receivers can decode again
        // without waiting.
        if (!batch.videoMuted) {
            Media::TxVideoInterface *tx = m_mediaFactory->getTxVideo(m_videoSession);
            if (tx != nullptr)
                tx->requestIntraFrame();
            m_mediaFactory->releaseStream(tx);
        }
        sendStatusIfSettled();
    }

    // An answer is applied, and a failure recorded in the same batch is
    // still reported: dropping it would leave a call whose media failed
    // looking healthy.
    if (batch.answerReceived && batch.answer != nullptr) {
        // Clearing the batch's pointer hands the answer to the session; otherwise the changes
        // thread destroys it after applyBatch returns.
        SessionDescription *answer = batch.answer;
        batch.answer = nullptr;
        applyAnswer(answer);
    }
    if (m_eventHandler != nullptr) {
        // At most one sessionFailed per batch, with an offer failure taking precedence over a
        // request failure; a media failure is reported in addition. Nothing is reported without an
        // event handler.
        if (batch.offerAnswered && batch.offerStatus != 0)
            m_eventHandler->sessionFailed(static_cast<int>(batch.offerStatus));
        else if (batch.requestFailed)
            m_eventHandler->sessionFailed(static_cast<int>(batch.requestFailureStatus));
        if (batch.mediaFailure)
            m_eventHandler->mediaFailed(1);
    }
}

} // namespace WqControl
} // namespace ClientCore
