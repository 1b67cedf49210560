/*
 * Collects, for one media session, what arrives on other threads into a single ChangeBatch guarded
 * by the registry's changes mutex: the bridge's gathering, ICE, lip-sync and mute events, the XMPP
 * responses to the session's requests, and the server's requests routed by guid. Each record
 * enters the companion into the registry's changed set and wakes the changes thread. That thread
 * swaps the batch out with takeBatch and applies it through MediaSession::applyBatch. The
 * companion counts responses still awaited, so after orphan detaches it from its session it stays
 * alive until the last response and then deletes itself.
 */
#include "client_core/wq_control/media_session/session_changes.h"

#include <cstring>

#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/streams/stream_records.h"
#include "common/session_description/session_description.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// The empty batch has no counts, no flags and no answer; takeBatch resets the companion's batch to
// this.
ChangeBatch::ChangeBatch()
    : gatheringComplete{}, numGatheringComplete(0), gatheringRestart{}, numGatheringRestart(0), iceComplete{},
      numIceComplete(0), lipSync{}, numLipSync(0), offerResponses(0), advertisementResponses(0),
      selectionResponses(0), configurationResponses(0), backChannelResponses(0), offerAnswered(false),
      offerStatus(0), requestFailed(false), requestFailureStatus(0), answerReceived(false), answer(nullptr),
      mediaFailure(false), hasFarEndSelection(false), hasFarEndAdvertisement(false),
      hasBackChannelSelection(false), audioMuteChanged(false), audioMuted(false), audioEchoChanged(false),
      audioEcho(false), videoMuteChanged(false), videoMuted(false)
{
}

// Each stream response handler is bound to the batch counter it increments. A null media server is
// kept as empty, and sentBy then refuses every sender.
MediaSessionChanges::MediaSessionChanges(MediaSession *session, const char *mediaServer)
    : m_offerHandler(this), m_advertiseHandler(this, &ChangeBatch::advertisementResponses),
      m_requestHandler(this, &ChangeBatch::selectionResponses),
      m_configureHandler(this, &ChangeBatch::configurationResponses),
      m_backChannelHandler(this, &ChangeBatch::backChannelResponses), m_session(session), m_awaitedResponses(0),
      m_destroyScheduled(false), m_mediaServer(mediaServer != nullptr ? mediaServer : "")
{
}

// Frees an answer that was recorded but never taken by the changes thread.
MediaSessionChanges::~MediaSessionChanges()
{
    SessionDescription::destroy(m_batch.answer);
}

// Needs the changes mutex, as queueChanges does; every caller here holds it.
void MediaSessionChanges::queue()
{
    queueChanges(this);
}

// A repeat within one batch is dropped without queueing again. After takeBatch the lists start
// empty, so the same session is recorded again in the next batch.
void MediaSessionChanges::addUnique(Media::RtpSessionInterface **list, uint32_t *count,
                                    Media::RtpSessionInterface *session)
{
    for (uint32_t i = 0; i < *count; ++i)
        if (list[i] == session)
            return;
    // Each list holds the RTP sessions of one media session: at most two.
    WQ_ASSERT_TEXT(*count < 2, "numSessions<2");
    list[(*count)++] = session;
    queue();
}

void MediaSessionChanges::candidateGatheringRestarted(Media::RtpSessionInterface *session)
{
    lockChanges();
    // Bridge events must never arrive once orphan has detached the companion.
    WQ_ASSERT(!m_destroyScheduled);
    addUnique(m_batch.gatheringRestart, &m_batch.numGatheringRestart, session);
    unlockChanges();
}

void MediaSessionChanges::candidateGatheringCompleted(Media::RtpSessionInterface *session)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    addUnique(m_batch.gatheringComplete, &m_batch.numGatheringComplete, session);
    unlockChanges();
}

void MediaSessionChanges::iceCompleted(Media::RtpSessionInterface *session)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    addUnique(m_batch.iceComplete, &m_batch.numIceComplete, session);
    unlockChanges();
}

void MediaSessionChanges::lipSyncData(Media::LipSyncData data)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    // Records past LIP_SYNC_RECORDS in one batch are dropped, but the companion is still queued.
    // The data length must stay below LIP_SYNC_DATA_BYTES.
    if (m_batch.numLipSync < LIP_SYNC_RECORDS) {
        WQ_ASSERT_TEXT(data.dataLength < LIP_SYNC_DATA_BYTES, "dataLength < ARRAY_SIZE(lipSyncDataBuffer.data)");
        ChangeBatch::LipSync &record = m_batch.lipSync[m_batch.numLipSync++];
        record.source = data.source;
        record.link = data.link;
        if (data.dataLength != 0)
            std::memcpy(record.data, data.data, data.dataLength);
        record.dataLength = data.dataLength;
    }
    queue();
    unlockChanges();
}

void MediaSessionChanges::videoMuteChanged(bool muted)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    m_batch.videoMuteChanged = true;
    m_batch.videoMuted = muted;
    queue();
    unlockChanges();
}

void MediaSessionChanges::audioMuteChanged(bool muted)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    m_batch.audioMuteChanged = true;
    m_batch.audioMuted = muted;
    queue();
    unlockChanges();
}

// Volume changes are not recorded.
void MediaSessionChanges::audioVolumeChanged(uint8_t) {}

void MediaSessionChanges::audioEchoChanged(bool echo)
{
    lockChanges();
    WQ_ASSERT(!m_destroyScheduled);
    m_batch.audioEchoChanged = true;
    m_batch.audioEcho = echo;
    queue();
    unlockChanges();
}

// Counts a request whose response will come back through one of the handlers; giveBack undoes one
// count and never goes below zero.
void MediaSessionChanges::expectResponse()
{
    lockChanges();
    ++m_awaitedResponses;
    unlockChanges();
}

void MediaSessionChanges::giveBack()
{
    lockChanges();
    if (m_awaitedResponses != 0)
        --m_awaitedResponses;
    unlockChanges();
}

uint32_t MediaSessionChanges::awaitedResponses()
{
    lockChanges();
    uint32_t count = m_awaitedResponses;
    unlockChanges();
    return count;
}

// The caller holds the changes mutex. After orphan, the last awaited response deletes the
// companion, so nothing after this call may touch its members; the caller's unlockChanges uses
// only the registry's mutex.
void MediaSessionChanges::responseArrived()
{
    if (m_awaitedResponses != 0)
        --m_awaitedResponses;
    if (m_destroyScheduled) {
        if (m_awaitedResponses == 0)
            delete this;
        return;
    }
    queue();
}

// Success is recorded as offer status 0, the value applyBatch treats as no failure.
void MediaSessionChanges::OfferResponseHandler::succeeded()
{
    m_owner->offerResponse(0);
}

void MediaSessionChanges::OfferResponseHandler::failed(uint32_t status)
{
    m_owner->offerResponse(status);
}

// After orphan the response is not recorded but is still counted down. When one batch holds
// several offer responses, only the last status is kept.
void MediaSessionChanges::offerResponse(uint32_t status)
{
    lockChanges();
    if (!m_destroyScheduled) {
        ++m_batch.offerResponses;
        m_batch.offerAnswered = true;
        m_batch.offerStatus = status;
    }
    responseArrived();
    unlockChanges();
}

void MediaSessionChanges::streamResponse(uint32_t ChangeBatch::*count, uint32_t status)
{
    lockChanges();
    if (!m_destroyScheduled) {
        ++(m_batch.*count);
        // Only this status marks the batch as a failed request; any other failure status counts as
        // a plain response.
        if (status == Xmpp::STANZA_ERROR_UNEXPECTED_REQUEST) {
            m_batch.requestFailed = true;
            m_batch.requestFailureStatus = status;
        }
    }
    responseArrived();
    unlockChanges();
}

// The sender matches when jidCompare gives 0; a null sender or an empty media server never
// matches.
bool MediaSessionChanges::sentBy(const char *sender) const
{
    return sender != nullptr && !m_mediaServer.empty() && jidCompare(m_mediaServer.c_str(), sender) == 0;
}

// Runs with the changes mutex held, via deliver, and takes ownership of description.
void MediaSessionChanges::recordAnswer(SessionDescription *description)
{
    // A newer answer replaces one not yet applied.
    SessionDescription::destroy(m_batch.answer);
    m_batch.answer = description;
    m_batch.answerReceived = true;
    // An offer failure recorded earlier in this batch is then not reported; one recorded after the
    // answer still is.
    m_batch.offerStatus = 0;
    queue();
}

// A later record of the same kind in this batch replaces this one, so only the last is applied.
void MediaSessionChanges::recordFarEndSelection(const WqMediaMessagesV2::StreamSelection &selection)
{
    m_batch.hasFarEndSelection = true;
    m_batch.farEndSelection = selection;
    queue();
}

void MediaSessionChanges::recordFarEndAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement)
{
    m_batch.hasFarEndAdvertisement = true;
    m_batch.farEndAdvertisement = advertisement;
    queue();
}

void MediaSessionChanges::recordBackChannelSelection(const WqMediaMessagesV2::BackChannelStreamSelection &selection)
{
    m_batch.hasBackChannelSelection = true;
    m_batch.backChannelSelection = selection;
    queue();
}

// Like an answer, this clears an earlier offer failure in the batch, so applyBatch reports
// mediaFailed and not the offer's status.
void MediaSessionChanges::recordMediaFailure()
{
    m_batch.mediaFailure = true;
    m_batch.offerStatus = 0;
    queue();
}

// Called by the changes thread under the changes mutex. The copy takes the answer and the reset
// leaves the companion's pointer null, so the answer is freed only once.
void MediaSessionChanges::takeBatch(ChangeBatch *batch)
{
    *batch = m_batch;
    m_batch = ChangeBatch();
}

// Removing the companion from the changed set keeps the changes thread from taking its batch, and
// removing it from the guid map means deliveries find no session. The map is keyed by guid, hence
// the search by value. With responses still awaited, the companion lives on until responseArrived
// deletes it.
void MediaSessionChanges::orphan()
{
    MediaSessionRegistry &registry = mediaSessionRegistry();
    registry.changed.erase(this);
    for (auto it = registry.changes.begin(); it != registry.changes.end(); ++it) {
        if (it->second.changes == this) {
            registry.changes.erase(it);
            break;
        }
    }
    m_session = nullptr;
    if (m_awaitedResponses == 0)
        delete this;
    else
        m_destroyScheduled = true;
}

// --- delivery of the server's requests -------------------------------------

namespace {

// Finds the companion of guid and checks the sender; runs record with the
// companion when both hold. Changes mutex held around it all.
template <typename Record>
DeliveryResult deliver(const WqGuid &guid, const char *sender, Record record)
{
    lockChanges();
    MediaSessionRegistry &registry = mediaSessionRegistry();
    auto it = registry.changes.find(guid);
    // An unknown or orphaned guid is reported as no session.
    DeliveryResult result = DELIVERY_NO_SESSION;
    if (it != registry.changes.end()) {
        // A record from any other sender is refused and the batch stays unchanged.
        if (!it->second.changes->sentBy(sender)) {
            result = DELIVERY_WRONG_SENDER;
        } else {
            record(it->second.changes);
            result = DELIVERY_TAKEN;
        }
    }
    unlockChanges();
    return result;
}

// False before initMediaSessions has made the mutexes, so deliveries never lock a null mutex.
bool ready()
{
    return mediaSessionRegistry().changesMutex != nullptr;
}

} // namespace

// Owns description on every path: the companion keeps it when it is recorded, otherwise it is
// destroyed here.
DeliveryResult deliverSessionAnswer(const WqGuid &guid, Xmpp::ClientInterface *, const char *sender,
                                    SessionDescription *description)
{
    if (!ready()) {
        SessionDescription::destroy(description);
        return DELIVERY_NO_SESSION;
    }
    bool taken = false;
    DeliveryResult result = deliver(guid, sender, [&](MediaSessionChanges *changes) {
        changes->recordAnswer(description);
        taken = true;
    });
    if (!taken)
        SessionDescription::destroy(description);
    return result;
}

DeliveryResult deliverStreamSelection(const WqGuid &guid, Xmpp::ClientInterface *, const char *sender,
                                      const WqMediaMessagesV2::StreamSelection &selection)
{
    if (!ready())
        return DELIVERY_NO_SESSION;
    return deliver(guid, sender, [&](MediaSessionChanges *c) { c->recordFarEndSelection(selection); });
}

// Version 1 selections are converted and then take the version 2 path.
DeliveryResult deliverStreamSelectionV1(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender,
                                        const WqMediaMessages::StreamSelection &selection)
{
    return deliverStreamSelection(guid, client, sender, fromVersion1(selection));
}

DeliveryResult deliverStreamAdvertisement(const WqGuid &guid, Xmpp::ClientInterface *, const char *sender,
                                          const WqMediaMessagesV2::StreamAdvertisement &advertisement)
{
    if (!ready())
        return DELIVERY_NO_SESSION;
    return deliver(guid, sender, [&](MediaSessionChanges *c) { c->recordFarEndAdvertisement(advertisement); });
}

DeliveryResult deliverBackChannelStreamSelection(const WqGuid &guid, Xmpp::ClientInterface *, const char *sender,
                                                 const WqMediaMessagesV2::BackChannelStreamSelection &selection)
{
    if (!ready())
        return DELIVERY_NO_SESSION;
    return deliver(guid, sender, [&](MediaSessionChanges *c) { c->recordBackChannelSelection(selection); });
}

// The failure carries no data; applyBatch reports it as mediaFailed(1).
DeliveryResult deliverSessionMediaFailure(const WqGuid &guid, Xmpp::ClientInterface *, const char *sender)
{
    if (!ready())
        return DELIVERY_NO_SESSION;
    return deliver(guid, sender, [&](MediaSessionChanges *c) { c->recordMediaFailure(); });
}

} // namespace WqControl
} // namespace ClientCore
