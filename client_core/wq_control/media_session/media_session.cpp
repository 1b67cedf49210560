/*
 * MediaSession ties one call's media negotiation to the media bridge. findOrCreate keeps one
 * session per guid in the registry under the media-sessions lock, and createMedia asks the factory
 * for one or two RTP sessions plus audio, main video and optional extended video sessions.
 * sendOffer builds a local description from those RTP sessions and sends it to the media server
 * over XMPP; endSession tears everything down and deletes the object. The MediaSessionChanges
 * object made in the constructor is the owner and handler given to the factory for every session,
 * and it is also listed in the registry's changes map under the separate changes lock. Public
 * methods take the media-sessions lock themselves, while endSession and createMedia run with it
 * already held.
 */
#include "client_core/wq_control/media_session/media_session.h"

#include <cstdio>
#include <cstring>

#include "client_core/wq_control/media_requests/media_requests.h"
#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "client_core/wq_control/requests/text_field.h"
#include "common/session_description/session_description.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Every stream guid (audio, main video, extended video) comes from here, both at creation and when
// the presentation stream is renewed.
WqGuid freshGuid()
{
    WqGuid guid{};
    wq_guid_create(&guid);
    return guid;
}

} // namespace

// The protocol version is clamped and the registry's media-info flags are copied once, at
// construction.
MediaSession::MediaSession(const MediaSessionSettings &settings, const WqGuid &guid, Xmpp::ClientInterface *client,
                           const char *mediaServer, DeviceResourceLookup *deviceList,
                           MediaSessionEventHandler *handler, Media::MediaFactoryInterface *factory,
                           int mediaContext, unsigned protocolVersion)
    : m_rtpSessionList{nullptr, nullptr}, m_localDescription(nullptr), m_guid(guid),
      m_rtpSessions{{nullptr, false, false}, {nullptr, false, false}}, m_rtpSessionCount(0),
      m_audioSession(nullptr), m_audioStreamGuid{}, m_videoSession(nullptr), m_videoStreamGuid{},
      m_extendedVideoSession(nullptr), m_extendedVideoStreamGuid{}, m_clientName{}, m_clientVersion{},
      m_xmppClient(client), m_mediaServer{}, m_deviceList(deviceList), m_changes(nullptr),
      m_selectionPending(false), m_advertisementPending(false), m_backChannelPending(false),
      m_configurationPending(false), m_offerPending(false), m_remoteDescription(nullptr),
      m_farEndAdvertisementReceived(false), m_txBandwidth(settings.txBandwidth),
      m_rxBandwidth(settings.rxBandwidth), m_status{}, m_counters{}, m_eventHandler(handler),
      m_mediaFactory(factory), m_protocolVersion(clampMediaProtocolVersion(protocolVersion)),
      m_mediaContext(mediaContext), m_mediaInfo(mediaSessionRegistry().mediaInfoFlags)
{
    copyTextField(m_mediaServer, mediaServer);
    copyTextField(m_clientName, settings.clientName);
    copyTextField(m_clientVersion, settings.clientVersion);
    // The count rises here and falls only in endSession, which asserts that it equals the size of
    // the registry's sessions map. findOrCreate inserts the new session right after construction
    // to keep the two equal.
    ++mediaSessionRegistry().numExistingSessions;
    // This object is passed to the factory as RTP owner, audio handler, video handler and
    // whiteboard handler, so the bridge's reports reach the session through it.
    m_changes = new MediaSessionChanges(this, m_mediaServer);
    m_status.guid = m_guid;
    m_status.type = WqMediaMessages::SESSION_STATUS_FULL;
    // This client's records name the session from the start, so that an
    // empty record compares equal to the empty records it builds later.
    m_advertisement.call = m_guid;
    m_selection.call = m_guid;
    m_backChannelAdvertisement.call = m_guid;
    m_configuration.source = m_guid;
}

MediaSession::~MediaSession() = default;

// Returns null when the registry has no mutex or no factory is given, and also when the bridge
// cannot create the media. A session with the same guid and the same client is returned as it is,
// and the new settings are ignored.
MediaSession *MediaSession::findOrCreate(const MediaSessionSettings &settings, const WqGuid &guid,
                                         Xmpp::ClientInterface *client, const char *mediaServer,
                                         DeviceResourceLookup *deviceList, MediaSessionEventHandler *handler,
                                         Media::MediaFactoryInterface *factory, int mediaContext,
                                         unsigned protocolVersion)
{
    MediaSessionRegistry &registry = mediaSessionRegistry();
    if (registry.sessionsMutex == nullptr || factory == nullptr)
        return nullptr;
    lockMediaSessions();
    auto it = registry.sessions.find(guid);
    if (it != registry.sessions.end()) {
        if (it->second.client == client) {
            MediaSession *existing = it->second.session;
            unlockMediaSessions();
            return existing;
        }
        // The connection it was made for has been replaced; its requests
        // and the server's answers would go through a client that is gone.
        wq_printf("Media session %G belongs to another connection; creating it again\n", &guid);
        // endSession erases the old entry and deletes the old session, so the iterator is not used
        // after this call.
        it->second.session->endSession(false);
    }
    auto *session = new MediaSession(settings, guid, client, mediaServer, deviceList, handler, factory, mediaContext,
                                     protocolVersion);
    // The changes map has its own lock, and the entry for the guid is overwritten.
    lockChanges();
    registry.changes[guid] = {session->m_changes, client};
    unlockChanges();
    registry.sessions[guid] = {session, client};
    // On failure, endSession destroys whatever createMedia did make, because the partly built
    // sessions stay in the members.
    if (!session->createMedia(settings)) {
        wq_printf("Media session %G: the media bridge could not create its sessions\n", &guid);
        session->endSession(false);
        session = nullptr;
    }
    unlockMediaSessions();
    return session;
}

// With bundle, a single RTP session carries audio and video, so it gets the video request
// (bandwidth estimation and transmit bitrate). Without bundle, audio uses a plain session at index
// 0 and video a second session at index 1, which gives a count of 2. Returns false as soon as an
// RTP session fails; otherwise true only when audio, main video and, if wanted, extended video all
// exist.
bool MediaSession::createMedia(const MediaSessionSettings &settings)
{
    Media::RtpSessionRequest rtp{};
    rtp.multiplexRtcp = settings.rtcpMux ? 1 : 0;
    rtp.useIce = 1;
    rtp.unread = 1;
    rtp.reducedSizeRtcp = 1;
    rtp.immediateRtcpReports = 1;
    Media::RtpSessionRequest video = rtp;
    video.bandwidthEstimation = 1;
    video.videoTxBitrate = settings.txBandwidth;

    m_rtpSessions[0].session =
        m_mediaFactory->createRtpSession(settings.bundle ? &video : &rtp, m_changes, m_mediaContext);
    if (m_rtpSessions[0].session == nullptr)
        return false;
    m_rtpSessionCount = 1;
    m_audioStreamGuid = freshGuid();
    Media::AudioSessionRequest audio{};
    audio.rtpSession = m_rtpSessions[0].session;
    m_audioSession = m_mediaFactory->createAudioSession(&audio, m_changes, m_mediaContext);
    if (!settings.bundle) {
        m_rtpSessions[1].session = m_mediaFactory->createRtpSession(&video, m_changes, m_mediaContext);
        if (m_rtpSessions[1].session == nullptr)
            return false;
        m_rtpSessionCount = 2;
    }
    for (uint32_t i = 0; i < m_rtpSessionCount; ++i)
        m_rtpSessionList[i] = m_rtpSessions[i].session;

    // This is the video-carrying RTP session: index 0 when bundled (count 1), index 1 otherwise.
    Media::RtpSessionInterface *last = m_rtpSessions[m_rtpSessionCount - 1].session;
    m_videoStreamGuid = freshGuid();
    Media::VideoSessionRequest main{};
    main.receiverKind = 8;
    main.rtpSession = last;
    // The main transmitter is set up for content only when no extended session will carry
    // presentations.
    main.transmitterContent = settings.noExtendedVideo ? 1 : 0;
    main.receiverRendersLocally = mediaSessionRegistry().renderVideoLocally ? 1 : 0;
    m_videoSession = m_mediaFactory->createVideoSession(&main, m_changes, m_changes, m_mediaContext);
    if (!settings.noExtendedVideo) {
        m_extendedVideoStreamGuid = freshGuid();
        Media::VideoSessionRequest extended = main;
        extended.transmitterContent = 1;
        // The extended session is created without any event handlers.
        m_extendedVideoSession = m_mediaFactory->createVideoSession(&extended, nullptr, nullptr, m_mediaContext);
    }
    // The mute states are read once, at creation, into the status that is sent later.
    m_status.audioMuted = m_mediaFactory->audioMuted();
    m_status.videoMuted = m_mediaFactory->videoMuted();
    return m_audioSession != nullptr && m_videoSession != nullptr &&
           (settings.noExtendedVideo || m_extendedVideoSession != nullptr);
}

// Descriptions go first, then the audio and video sessions, and only then the RTP sessions their
// requests named. Each pointer is nulled, so a second call destroys nothing.
void MediaSession::destroyMedia()
{
    SessionDescription::destroy(m_localDescription);
    m_localDescription = nullptr;
    SessionDescription::destroy(m_remoteDescription);
    m_remoteDescription = nullptr;
    if (m_audioSession != nullptr)
        m_mediaFactory->destroyAudioSession(m_audioSession);
    if (m_videoSession != nullptr)
        m_mediaFactory->destroyVideoSession(m_videoSession);
    if (m_extendedVideoSession != nullptr)
        m_mediaFactory->destroyVideoSession(m_extendedVideoSession);
    m_audioSession = nullptr;
    m_videoSession = nullptr;
    m_extendedVideoSession = nullptr;
    for (RtpEntry &entry : m_rtpSessions) {
        if (entry.session != nullptr)
            m_mediaFactory->destroyRtpSession(entry.session);
        entry.session = nullptr;
    }
}

// True only when at least one RTP session exists and every counted one has finished gathering;
// with a count of 0 it returns false.
bool MediaSession::allGathered() const
{
    for (uint32_t i = 0; i < m_rtpSessionCount; ++i)
        if (!m_rtpSessions[i].gatheringComplete)
            return false;
    return m_rtpSessionCount != 0;
}

void MediaSession::getGuid(WqGuid *guid)
{
    *guid = m_guid;
}

// --- offers ----------------------------------------------------------------

void MediaSession::sendOffer()
{
    // While an answer is awaited, the offer is only marked pending and nothing is built.
    if (offerOutstanding()) {
        m_offerPending = true;
        return;
    }
    // The description asks for a fingerprint, names no extra request and carries this side's
    // receive bandwidth.
    SessionDescription *description =
        m_mediaFactory->generateSessionDescription(m_rtpSessionList, m_rtpSessionCount, nullptr, true);
    if (description == nullptr) {
        wq_printf("Media session %G: no local session description\n", &m_guid);
        return;
    }
    std::snprintf(description->m_userName, sizeof(description->m_userName), "%s", "ClientCore");
    description->m_bandwidth = m_rxBandwidth;
    m_mediaFactory->setLocalSessionDescription(description, m_rtpSessionList, m_rtpSessionCount, false);
    // The new description replaces the stored one and stays owned here; the offer only points at
    // it.
    SessionDescription::destroy(m_localDescription);
    m_localDescription = description;

    WqMediaMessages::SessionOffer offer;
    WqMediaMessages::clearSessionOffer(&offer);
    offer.resource = m_guid;
    copyTextField(offer.clientName, m_clientName);
    copyTextField(offer.clientVersion, m_clientVersion);
    m_mediaFactory->getOfferOptions(&offer.latchVideoStreams, &offer.disableDtlsAes, m_rtpSessionList,
                                    m_rtpSessionCount);
    offer.sessionDescription = description;
    // The response is expected before sending, so an answer that arrives during send is already
    // counted.
    m_changes->expectResponse();
    ++m_counters.offersSent;
    m_offerPending = false;
    // A failed send leaves nothing outstanding, so the next offer can go out at once.
    if (!SessionOfferer::send(offer, m_protocolVersion, m_changes->offerHandler(), m_xmppClient, m_mediaServer)) {
        // Never answered: give the counts back so the next offer is not
        // held behind one that will not come.
        --m_counters.offersSent;
        m_changes->giveBack();
        wq_printf("Media session %G: session offer not sent\n", &m_guid);
    }
}

// Sends a bare offer: resource and client fields only, no description and no answer handler, so
// nothing waits for a reply.
void MediaSession::sendClosingOffer()
{
    WqMediaMessages::SessionOffer offer;
    WqMediaMessages::clearSessionOffer(&offer);
    offer.resource = m_guid;
    copyTextField(offer.clientName, m_clientName);
    copyTextField(offer.clientVersion, m_clientVersion);
    ++m_counters.offersSent;
    SessionOfferer::send(offer, m_protocolVersion, nullptr, m_xmppClient, m_mediaServer);
}

// Status goes out only after at least one offer has been sent and while no answer is outstanding.
void MediaSession::sendStatusIfSettled()
{
    if (m_counters.offersSent != 0 && !offerOutstanding())
        sendSessionStatus(m_status, m_xmppClient, m_mediaServer);
}

// Each RTP session gets new SSRCs, so a fresh offer follows, and selection and advertisement are
// marked to be sent again.
void MediaSession::restart()
{
    lockMediaSessions();
    for (uint32_t i = 0; i < m_rtpSessionCount; ++i)
        m_mediaFactory->refreshRtpSession(m_rtpSessions[i].session);
    sendOffer();
    m_selectionPending = true;
    m_advertisementPending = true;
    unlockMediaSessions();
}

// A receive-bandwidth change travels in the offer, so a new offer goes out only once all RTP
// sessions have gathered. A transmit change goes straight to the video-carrying RTP session.
void MediaSession::updateSettings(const MediaSessionSettings &settings)
{
    lockMediaSessions();
    copyTextField(m_clientName, settings.clientName);
    copyTextField(m_clientVersion, settings.clientVersion);
    if (settings.rxBandwidth != m_rxBandwidth) {
        m_rxBandwidth = settings.rxBandwidth;
        if (allGathered())
            sendOffer();
    }
    if (settings.txBandwidth != m_txBandwidth) {
        m_txBandwidth = settings.txBandwidth;
        m_mediaFactory->changeTxBandwidth(m_rtpSessions[m_rtpSessionCount - 1].session, m_txBandwidth);
    }
    unlockMediaSessions();
}

void MediaSession::setSessionType(unsigned type)
{
    lockMediaSessions();
    m_status.type = type;
    sendStatusIfSettled();
    unlockMediaSessions();
}

void MediaSession::renewPresentationStream()
{
    lockMediaSessions();
    // A fresh guid names the next presentation stream, and the current extended session is passed
    // to setVideoTransmit with false.
    m_extendedVideoStreamGuid = freshGuid();
    if (m_extendedVideoSession != nullptr)
        setVideoTransmit(m_extendedVideoSession, false, 0);
    unlockMediaSessions();
}

// Each out pointer is optional and the third one is ignored. Presentation is always reported as
// false.
void MediaSession::getTransmitState(bool *audio, bool *video, bool *, bool *presentation)
{
    lockMediaSessions();
    if (audio != nullptr) {
        Media::TxAudioInterface *tx = m_mediaFactory->getTxAudio(m_audioSession);
        *audio = tx != nullptr && tx->isActive();
        // releaseStream is called even when the lookup found nothing, as the factory's lookup
        // contract requires.
        m_mediaFactory->releaseStream(tx);
    }
    if (video != nullptr) {
        Media::TxVideoInterface *tx = m_mediaFactory->getTxVideo(m_videoSession);
        *video = tx != nullptr && tx->isActive();
        m_mediaFactory->releaseStream(tx);
    }
    if (presentation != nullptr)
        *presentation = false;
    unlockMediaSessions();
}

// Null digits send nothing. Digits go in band first and fall back to a DtmfData message to the
// media server when there is no transmitter or the far end negotiated no telephone events.
void MediaSession::sendDtmf(const char *digits)
{
    if (digits == nullptr)
        return;
    lockMediaSessions();
    Media::TxAudioInterface *tx = m_mediaFactory->getTxAudio(m_audioSession);
    bool inBand = tx != nullptr && tx->sendDtmf(digits);
    m_mediaFactory->releaseStream(tx);
    if (!inBand) {
        WqMediaMessages::DtmfData dtmf{};
        dtmf.guid = m_guid;
        copyTextField(dtmf.digits, digits);
        sendDtmfData(dtmf, m_xmppClient, m_mediaServer);
    }
    unlockMediaSessions();
}

// Each requested record is zeroed and then filled from its stream, and every lookup is released on
// this thread. Extended records are zeroed when there is no extended session. Always returns true.
bool MediaSession::getStatistics(StatisticsRequest &request)
{
    lockMediaSessions();
    auto fill = [this](Media::StreamStatistics *out, Media::MediaInterface *stream) {
        if (out == nullptr) {
            m_mediaFactory->releaseStream(stream);
            return;
        }
        std::memset(out, 0, sizeof(*out));
        if (stream != nullptr)
            stream->getStatistics(out);
        m_mediaFactory->releaseStream(stream);
    };
    if (request.audioTx != nullptr)
        fill(request.audioTx, m_mediaFactory->getTxAudio(m_audioSession));
    if (request.audioRx != nullptr)
        fill(request.audioRx, m_mediaFactory->getRxAudio(m_audioSession));
    if (request.videoTx != nullptr)
        fill(request.videoTx, m_mediaFactory->getTxVideo(m_videoSession));
    if (request.videoRx != nullptr)
        fill(request.videoRx, m_mediaFactory->getRxVideo(m_videoSession));
    if (request.extendedVideoTx != nullptr) {
        if (m_extendedVideoSession != nullptr)
            fill(request.extendedVideoTx, m_mediaFactory->getTxVideo(m_extendedVideoSession));
        else
            std::memset(request.extendedVideoTx, 0, sizeof(*request.extendedVideoTx));
    }
    if (request.extendedVideoRx != nullptr) {
        if (m_extendedVideoSession != nullptr)
            fill(request.extendedVideoRx, m_mediaFactory->getRxVideo(m_extendedVideoSession));
        else
            std::memset(request.extendedVideoRx, 0, sizeof(*request.extendedVideoRx));
    }
    unlockMediaSessions();
    return true;
}

// --- end -------------------------------------------------------------------

void MediaSession::destroy(bool sendClosingOfferFirst)
{
    lockMediaSessions();
    endSession(sendClosingOfferFirst);
    unlockMediaSessions();
}

// The closing offer goes first, while the client and server name are still valid. A registry entry
// is removed only when it is this session, so a replacement under the same guid stays. The changes
// object is detached under its lock before delete, after which callers must not touch this object.
void MediaSession::endSession(bool sendClosingOfferFirst)
{
    MediaSessionRegistry &registry = mediaSessionRegistry();
    if (sendClosingOfferFirst)
        sendClosingOffer();
    --registry.numExistingSessions;
    auto it = registry.sessions.find(m_guid);
    if (it != registry.sessions.end() && it->second.session == this)
        registry.sessions.erase(it);
    WQ_ASSERT_TEXT(registry.numExistingSessions == registry.sessions.size(),
                   "numExistingSessions == mediaSessions.size()");
    destroyMedia();
    lockChanges();
    m_changes->orphan();
    m_changes = nullptr;
    unlockChanges();
    delete this;
}

} // namespace WqControl
} // namespace ClientCore
