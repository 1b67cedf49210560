// Taking part with media: the call's media session, what it advertises
// and selects, this client's published participation, the session's
// reports, and the contribution of the call's video to other objects.

#include "client_core/models/call/call.h"

#include "client_core/models/call/requests.h"
#include "client_core/models/media_stream/stream.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// At most this many requested streams go into one selection; further requested streams are skipped
// until the next call.
constexpr uint32_t MAX_STREAM_REQUESTS = 16;
// findVideoContribution forces this layout when the call has no video stream.
constexpr uint32_t LAYOUT_OVERLAID = 3;
// The layout a stream is received in when it shows the presentation.
constexpr uint32_t LAYOUT_PRESENTATION = 5;
// These values are passed to setSessionType, chosen by the screenShare flag.
constexpr uint32_t SESSION_TYPE_FULL = 0;
constexpr uint32_t SESSION_TYPE_SCREEN_SHARE = 1;

} // namespace

// Works only while this call is the active call and IN_CALL. Under the lock, it builds a request
// for each requested stream, up to 16, marks each as sent, and records the video layout and
// whether the presentation is being viewed. It creates a session if none exists, which needs an
// active GUID. It then advertises, selects, sets the session type, gives each stream its handle
// and republishes the participation.
bool Call::participateWithMedia(bool sendVideo, bool sendAudio, void *mediaContext, bool *created, bool screenShare)
{
    // The shell may ask just as the call left the call or another call
    // became active: refused, not a broken invariant.
    if (!m_callRoot->isActiveCall(this) || m_state != CALL_STATE_IN_CALL) {
        wq_printf("$YELLOW$Call: media refused in state %d\n", static_cast<int>(m_state));
        return false;
    }
    m_sendAudio = sendAudio;
    m_sendVideo = sendVideo;
    // stopMedia sets m_maintainingOnHold; taking part with media again clears it.
    m_maintainingOnHold = false;
    m_videoStreamType = 0;
    m_receivingPresentation = false;

    WqControl::StreamRequest requests[MAX_STREAM_REQUESTS] = {};
    MediaStream *selected[MAX_STREAM_REQUESTS] = {};
    uint32_t count = 0;
    lockEvents(__FILE__, __LINE__);
    for (const auto &entry : m_mediaStreams) {
        MediaStream *stream = entry.second;
        // The cap is checked before isRequested, so once 16 streams are collected the rest are not
        // examined.
        if (count == MAX_STREAM_REQUESTS)
            break;
        if (!stream->isRequested())
            continue;
        WqControl::StreamRequest &request = requests[count];
        stream->buildStreamRequest(&request);
        if (request.video) {
            // The last video stream wins. Example: video streams with layouts 3 then 5 leave
            // m_videoStreamType at 5 and set m_receivingPresentation.
            m_videoStreamType = request.layout;
            // Viewing the presentation: a stream received in the
            // presentation layout, or the conference's extended stream.
            if (request.layout == LAYOUT_PRESENTATION ||
                stream->getDescription().type == WqMediaMessagesV2::STREAM_TYPE_EXTENDED)
                m_receivingPresentation = true;
        }
        stream->markRequestSent(stream->getRequestedSettings());
        selected[count++] = stream;
    }
    unlockEvents(__FILE__, __LINE__);

    if (created != nullptr)
        *created = false;
    if (m_mediaSession == nullptr) {
        WqGuid active = {};
        if (!firstActiveGuid(&active)) {
            // endMedia also clears the presented source and the presentation-request flag.
            endMedia();
            return false;
        }
        m_mediaSession = m_callRoot->createMediaSession(m_mediaSettings, active, this, mediaContext);
        if (m_mediaSession == nullptr) {
            endMedia();
            return false;
        }
        // *created is true only when this call made a new session; it was set to false above.
        if (created != nullptr)
            *created = true;
    }
    m_mediaSession->advertiseStreams(m_sendAudio, m_sendVideo, m_presentedSource != nullptr);
    Media::SessionHandle handles[MAX_STREAM_REQUESTS] = {};
    m_mediaSession->selectStreams(requests, handles, count);
    m_mediaSession->setSessionType(screenShare ? SESSION_TYPE_SCREEN_SHARE : SESSION_TYPE_FULL);
    for (const auto &entry : m_mediaStreams) {
        // A stream that was not selected this time gets a default handle, replacing any earlier
        // one.
        Media::SessionHandle handle = Media::SessionHandle();
        for (uint32_t i = 0; i < count; ++i) {
            if (selected[i] == entry.second)
                handle = handles[i];
        }
        entry.second->setSessionHandle(handle);
    }
    updatePublishedParticipation();
    return true;
}

// Puts the call on hold without destroying the session: it stops advertising and selecting,
// republishes the participation, and gives up active-call status.
void Call::stopMedia()
{
    m_maintainingOnHold = true;
    if (m_mediaSession != nullptr) {
        m_mediaSession->advertiseStreams(false, false, false);
        m_mediaSession->selectStreams(nullptr, nullptr, 0);
        updatePublishedParticipation();
    }
    if (m_callRoot->isActiveCall(this))
        m_callRoot->setClientStateActiveCall(nullptr);
}

// Stops and, unless media failed, destroys the session, then republishes or withdraws the
// participation. If a source was being presented, it tells the root that no local source is
// presented. The presented source and the request flag are cleared under the lock either way.
void Call::endMedia()
{
    if (m_mediaSession != nullptr) {
        if (m_mediaConnected) {
            m_mediaSession->advertiseStreams(false, false, false);
            m_mediaSession->selectStreams(nullptr, nullptr, 0);
        }
        if (!m_mediaFailed)
            tearDownMediaSession(m_mediaConnected);
        updatePublishedParticipation();
        if (m_presentedSource != nullptr) {
            lockEvents(__FILE__, __LINE__);
            m_callRoot->queueLocalSourcePresented(nullptr);
            unlockEvents(__FILE__, __LINE__);
        }
    }
    lockEvents(__FILE__, __LINE__);
    m_presentedSource = nullptr;
    m_presentationRequested = false;
    unlockEvents(__FILE__, __LINE__);
}

void Call::tearDownMediaSession(bool sendClosingOffer)
{
    WqControl::MediaSessionInterface *session = m_mediaSession;
    // The members are cleared before destroy, so the call no longer refers to the session while it
    // is destroyed. Callers pass m_mediaConnected as sendClosingOffer.
    m_mediaSession = nullptr;
    m_mediaConnected = false;
    session->destroy(sendClosingOffer);
}

// Always returns true. A failed session is torn down first, so the next participateWithMedia
// creates a new one.
bool Call::okToRetryMediaSession()
{
    if (m_mediaFailed && m_mediaSession != nullptr) {
        bool connected = m_mediaConnected;
        tearDownMediaSession(connected);
        m_mediaFailed = false;
    }
    return true;
}

// Setting the same source again does nothing. Without a session, only the source is recorded. With
// one, it republishes, applies screen-share options and renews the presentation stream for a
// non-null source, and re-advertises with the presentation flag.
void Call::presentSource(LocalVideoSource *source)
{
    if (source == m_presentedSource)
        return;
    m_presentedSource = source;
    m_presentationRequested = false;
    if (m_mediaSession == nullptr)
        return;
    updatePublishedParticipation();
    if (source != nullptr) {
        m_callRoot->setScreenShareOptions(source);
        m_mediaSession->renewPresentationStream();
    }
    m_mediaSession->advertiseStreams(m_sendAudio, m_sendVideo, source != nullptr);
}

void Call::sendDtmf(const char *digits)
{
    if (m_mediaSession != nullptr && digits != nullptr)
        m_mediaSession->sendDtmf(digits);
}

void Call::withdrawPublishedParticipation()
{
    if (m_participationId.empty())
        return;
    std::string id;
    // The ID is moved out first, so m_participationId is already empty when removeParticipation
    // runs.
    id.swap(m_participationId);
    m_callRoot->removeParticipation(id);
}

// Without a session, the participation is withdrawn; before the session connects, nothing changes.
// Otherwise it builds the record. The first time, it adds the record and keeps it only if a
// non-empty ID came back, so an empty ID means the add is retried next time. Later calls send an
// update only when a compared field differs or the stored record has a spare flag set.
void Call::updatePublishedParticipation()
{
    if (m_mediaSession == nullptr) {
        withdrawPublishedParticipation();
        return;
    }
    if (!m_mediaConnected)
        return;
    CallParticipationRecord record;
    record.jid = m_callRoot->ownFullJid();
    record.phone = m_callRoot->isPhone();
    m_mediaSession->getGuid(&record.conference);
    record.mainAudio = m_sendAudio;
    record.mainVideo = m_sendVideo;
    record.layout = m_videoStreamType;
    record.viewingPresentation = m_receivingPresentation;
    record.presenting = m_presentedSource != nullptr;
    if (m_participationId.empty()) {
        m_participationId = m_callRoot->addParticipation(record);
        if (!m_participationId.empty())
            m_ownParticipation = record;
        return;
    }
    const CallParticipationRecord &last = m_ownParticipation;
    // jid and conference are not compared. Example: only mainAudio turns from true to false, so
    // differs is true and the update is sent and stored.
    bool differs = record.phone != last.phone || record.mainAudio != last.mainAudio ||
                   record.mainVideo != last.mainVideo || record.layout != last.layout ||
                   record.presenting != last.presenting || record.viewingPresentation != last.viewingPresentation ||
                   last.spare1 || last.spare2;
    if (differs) {
        m_callRoot->updateParticipation(m_participationId, record);
        m_ownParticipation = record;
    }
}

// ---- Media session reports (changes thread) ----

void Call::sessionConnected()
{
    // Session reports come from another thread, so each one only queues an event under the lock.
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventSessionConnected(), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void Call::serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd)
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventMediaStreamsChanged(farEnd), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

// With extended video, it marks the presentation as requested and reports the presented source,
// which may be null. Without it, it reports no source and drops the presented source if the server
// had requested it earlier. Always returns true. Example: the server asks for extended video, then
// stops asking, and the presented source becomes null.
bool Call::serverRequestedStreams(bool, bool, bool extendedVideo, int, int)
{
    lockEvents(__FILE__, __LINE__);
    LocalVideoSource *presented = extendedVideo ? m_presentedSource : nullptr;
    if (extendedVideo)
        m_presentationRequested = true;
    else if (m_presentationRequested)
        m_presentedSource = nullptr;
    m_callRoot->queueLocalSourcePresented(presented);
    unlockEvents(__FILE__, __LINE__);
    return true;
}

void Call::serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                             bool annotation, bool control)
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventBackchannelRequest(stream.referred, annotation, control), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void Call::sessionFailed(int status)
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventSessionFailed(static_cast<uint32_t>(status)), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

void Call::mediaFailed(int reason)
{
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventMediaFailed(static_cast<uint32_t>(reason)), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

// ---- Contribution ----

bool Call::canContribute(ServerObject *peer)
{
    // Only endpoint objects can receive this call's contribution.
    return peer != nullptr && peer->getObjectType() == OBJECT_TYPE_ENDPOINT;
}

// If any stream has video, the caller's values are left alone; otherwise main video is forced on
// with the overlaid layout.
void Call::findVideoContribution(bool *mainVideo, uint32_t *layout)
{
    for (const auto &entry : m_mediaStreams) {
        if (entry.second->hasVideo())
            return;
    }
    // Without a video stream there is only the overlaid main video to send.
    *mainVideo = true;
    *layout = LAYOUT_OVERLAID;
}

bool Call::contribute(ServerObject *peer, bool mainVideo, uint32_t layout, bool presentation)
{
    // This must run without the events lock, because it takes the lock itself below.
    assertEventsNotLocked();
    findVideoContribution(&mainVideo, &layout);
    // The options are stored even when the peer is refused just below.
    m_contributingOptions.videoMain = mainVideo;
    m_contributingOptions.layout = layout;
    m_contributingOptions.videoPresentation = presentation;
    m_contributingOptions.audioMute = false;
    m_contributingOptions.videoMute = false;
    m_contributingOptions.alwaysCombineStreams = false;
    if (!canContribute(peer))
        return false;
    lockEvents(__FILE__, __LINE__);
    // Passing null only checks that each side has an active GUID.
    bool bothActive = findActiveGuid(nullptr, false) && peer->findActiveGuid(nullptr, false);
    unlockEvents(__FILE__, __LINE__);
    if (!bothActive)
        wq_printf("Todo: %s @ %s:%u\n", "ClientCore::Models::Call::contribute", __FILE__, __LINE__);
    // Connects now, or waits until both ends are active.
    return connectTo(peer);
}

// Starts from the stored options and adjusts them by the root's handling for this peer. Value 0
// turns off main and presentation video, 1 always combines streams, and 2 turns on both videos
// without combining. Other values leave the options unchanged.
void Call::getContributingOptions(WqManagementClientMessages::ConnectionParameters *options, ServerObject *peer)
{
    *options = m_contributingOptions;
    switch (m_callRoot->presentationHandling(peer)) {
    case 0:
        options->videoMain = false;
        options->videoPresentation = false;
        break;
    case 1:
        options->alwaysCombineStreams = true;
        break;
    case 2:
        options->videoMain = true;
        options->videoPresentation = true;
        options->alwaysCombineStreams = false;
        break;
    default:
        break;
    }
}

// Stores the new layout. If anything changed, it copies the connections under the lock, then
// reconfigures each connection outside the lock with options computed for that peer. The mute and
// combine fields stay as they were.
void Call::setContributingLayout(bool mainVideo, uint32_t layout, bool presentation)
{
    findVideoContribution(&mainVideo, &layout);
    bool changed = mainVideo != m_contributingOptions.videoMain || layout != m_contributingOptions.layout ||
                   presentation != m_contributingOptions.videoPresentation;
    m_contributingOptions.videoMain = mainVideo;
    m_contributingOptions.layout = layout;
    m_contributingOptions.videoPresentation = presentation;
    if (!changed)
        return;
    lockEvents(__FILE__, __LINE__);
    std::vector<std::pair<WqGuid, ServerObject *>> connections;
    for (const auto &entry : m_connections)
        connections.emplace_back(entry.first, entry.second.peer);
    unlockEvents(__FILE__, __LINE__);
    for (const auto &connection : connections) {
        WqManagementClientMessages::ConnectionParameters options{};
        getContributingOptions(&options, connection.second);
        m_callRoot->callRequests()->connectionConfigure(connection.first, options);
    }
}

} // namespace Models
} // namespace ClientCore
