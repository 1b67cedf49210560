// The SIP endpoint's media: the presented local source, requested streams,
// the parameters of its connections and what it contributes to peers.

#include <vector>

#include "client_core/models/local_video/source.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

// Detaches the session under the events lock and clears m_mediaConnected. Sending is stopped and
// the session destroyed outside the lock, because no session operation may run with the events
// mutex held. A second call finds no session and returns.
void SipEndpoint::closeMediaSession(bool stopSending)
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqControl::MediaSessionInterface *session = m_mediaSession;
    m_mediaSession = nullptr;
    m_mediaConnected = false;
    m_user->unlockEvents(__FILE__, __LINE__);
    if (!session)
        return;
    if (stopSending)
        session->advertiseStreams(false, false, false);
    session->destroy(true);
}

// Switching to another source while a session exists keeps that session; only a null source closes
// it. If no active GUID or no session can be had, m_presentedSource is reset, so a later call with
// the same source is not skipped by the equality check.
void SipEndpoint::presentSource(LocalVideoSource *source)
{
    if (source == m_presentedSource)
        return;
    m_presentedSource = source;
    if (!source) {
        closeMediaSession(true);
        return;
    }
    if (m_mediaSession)
        return;
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid active;
    bool found = findActiveGuid(&active, false);
    m_user->unlockEvents(__FILE__, __LINE__);
    if (!found) {
        // The endpoint went inactive under the user's hand: nothing to show
        // it to (the next activation starts over).
        wq_printf("Can't present to an inactive resource\n");
        m_presentedSource = nullptr;
        return;
    }
    WqControl::MediaSessionInterface *session = m_root->findOrCreateMediaSession(m_mediaSettings, active, this, false);
    if (!session) {
        m_presentedSource = nullptr;
        return;
    }
    m_user->lockEvents(__FILE__, __LINE__);
    m_mediaSession = session;
    m_user->unlockEvents(__FILE__, __LINE__);
    // The source's window and monitor go to the root first. The session then advertises with only
    // the second flag set, which requestMedia never sets.
    m_root->setScreenShareOptions(source->getWindow(), source->getMonitor());
    session->advertiseStreams(false, true, false);
}

// Only one session at a time: a request while one exists is logged and ignored. Null entries, or a
// null streams array, are skipped, so used can be less than count. For example, streams {a, null,
// b} give requests {a, b} and used 2.
void SipEndpoint::requestMedia(MediaStream *const *streams, uint32_t count, bool flag)
{
    if (m_mediaSession) {
        wq_printf("Already requested media from resource\n");
        return;
    }
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid active;
    bool found = findActiveGuid(&active, false);
    m_user->unlockEvents(__FILE__, __LINE__);
    if (!found) {
        wq_printf("Can't request media from inactive resource\n");
        return;
    }
    WqControl::MediaSessionInterface *session = m_root->findOrCreateMediaSession(m_mediaSettings, active, this, flag);
    if (!session)
        return;
    m_user->lockEvents(__FILE__, __LINE__);
    m_mediaSession = session;
    m_user->unlockEvents(__FILE__, __LINE__);

    // One request holds MEDIA_REQUEST_STREAMS_MAX streams; the rest are
    // left out rather than written past its end.
    if (count > MEDIA_REQUEST_STREAMS_MAX) {
        wq_printf("Requesting media: %u streams asked for, the first %u requested\n", count,
                  MEDIA_REQUEST_STREAMS_MAX);
        count = MEDIA_REQUEST_STREAMS_MAX;
    }
    WqControl::StreamRequest requests[MEDIA_REQUEST_STREAMS_MAX] = {};
    Media::SessionHandle handles[MEDIA_REQUEST_STREAMS_MAX] = {};
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (streams && streams[i])
            requests[used++].guid = streams[i]->getGuid();
    }
    session->selectStreams(requests, handles, used);
    session->advertiseStreams(false, false, false);
    used = 0;
    // This pass walks the streams in the same order and skips the same nulls, so handle k goes
    // back to the k-th non-null stream. In the example, a gets handles[0] and b gets handles[1].
    for (uint32_t i = 0; i < count; ++i) {
        if (streams && streams[i])
            streams[i]->setSessionHandle(handles[used++]);
    }
    m_user->lockEvents(__FILE__, __LINE__);
    queueStateChanged();
    m_user->unlockEvents(__FILE__, __LINE__);
}

void SipEndpoint::derequestMedia()
{
    WqControl::MediaSessionInterface *session = m_mediaSession;
    if (!session) {
        wq_printf("Can't derequest media from resource; media not active\n");
        return;
    }
    // Every stream is deselected while the pointer is still held. closeMediaSession then takes the
    // pointer under the lock and destroys the session.
    session->selectStreams(nullptr, nullptr, 0);
    closeMediaSession(true);
    m_user->lockEvents(__FILE__, __LINE__);
    queueStateChanged();
    m_user->unlockEvents(__FILE__, __LINE__);
}

void SipEndpoint::setAudioMuted(bool muted)
{
    m_audioMuted = muted;
    sendConnectionParameters();
}

void SipEndpoint::setVideoMuted(bool muted)
{
    m_videoMuted = muted;
    sendConnectionParameters();
}

void SipEndpoint::setPresentationHandling(int32_t handling)
{
    // Values outside 0 to 2 are stored as -1. For example, 3 or -5 becomes -1, while 2 stays 2.
    m_presentationHandling.store(handling >= 0 && handling <= 2 ? handling : -1);
}

// The GUIDs are copied out under the lock and the messages are sent after it is released. This
// keeps every send outside the events mutex, and later changes to m_connections cannot disturb the
// loop. Each connection gets the same fixed layout; only the mute flags come from the endpoint.
void SipEndpoint::sendConnectionParameters()
{
    std::vector<WqGuid> connections;
    m_user->lockEvents(__FILE__, __LINE__);
    for (const auto &connection : m_connections)
        connections.push_back(connection.first);
    m_user->unlockEvents(__FILE__, __LINE__);
    for (const WqGuid &guid : connections) {
        WqManagementClientMessages::ConnectionConfigure configure{};
        configure.connectionGuid = guid;
        configure.parameters.layout = 0;
        configure.parameters.videoMain = true;
        configure.parameters.videoPresentation = false;
        configure.parameters.audioMute = m_audioMuted;
        configure.parameters.videoMute = m_videoMuted;
        configure.parameters.alwaysCombineStreams = false;
        m_root->sendConnectionConfigure(configure);
    }
}

// Only calls and endpoints may receive this endpoint's media. For any other object type the answer
// is false, which makes connectTo refuse.
bool SipEndpoint::canContribute(ServerObject *peer)
{
    uint32_t type = peer->getObjectType();
    return type == OBJECT_TYPE_CALL || type == OBJECT_TYPE_ENDPOINT;
}

void SipEndpoint::getContributingOptions(WqManagementClientMessages::ConnectionParameters *options, ServerObject *)
{
    // With numScreens 0, neither main nor presentation video is offered. Audio and video are never
    // muted in these options.
    bool screens = m_sip.numScreens > 0;
    options->layout = 0;
    options->videoMain = screens;
    options->videoPresentation = screens;
    options->audioMute = false;
    options->videoMute = false;
    options->alwaysCombineStreams = false;
}

} // namespace Models
} // namespace ClientCore
