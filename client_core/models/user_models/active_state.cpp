// The user's active call, active endpoint and active pairing session, the
// microphone and camera mute states derived from the devices and the
// endpoint, and the shell's media operations forwarded to the active call.
//
// The shell asks for a change (setActiveCall, setActiveEndpoint,
// setActivePairingSession) and the request goes to the server; the fields
// change only when the server's report comes back as a root event and that
// event is popped on the GUI thread. The switches run without the events
// mutex (connectTo, disconnectFrom, the media operations and the requests
// must not be called with it) and take it for each field and queue.

// The model headers come before the root's: it declares ClientCore::Xmpp,
// which would hide ::Xmpp from the control-protocol headers they include.
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/user_models.h"


namespace ClientCore {
namespace Models {

// ---- Mute rule ----

void UserModels::updateMuteStates(bool withEvents)
{
    if (withEvents)
        lock();
    int32_t video = m_mediaFactory != nullptr && m_mediaFactory->videoMuted() ? MUTE_STATE_MUTED : MUTE_STATE_UNMUTED;
    int32_t audio = m_mediaFactory != nullptr && m_mediaFactory->audioMuted() ? MUTE_STATE_MUTED : MUTE_STATE_UNMUTED;
    // A connected endpoint takes the user's camera (when it has a screen)
    // and microphone: the local devices do not count while it is in use.
    if (m_activeEndpoint != nullptr && m_activeEndpoint->isConnected()) {
        if (m_activeEndpoint->getScreens() >= 1)
            video = MUTE_STATE_CONTROLLED_BY_ENDPOINT;
        audio = MUTE_STATE_CONTROLLED_BY_ENDPOINT;
    }
    if (!withEvents) {
        m_videoMuteState = video;
        m_audioMuteState = audio;
        return;
    }
    if (video != m_videoMuteState)
        queueRootEvent(new VideoMuteChangedEvent(video));
    if (audio != m_audioMuteState)
        queueRootEvent(new AudioMuteChangedEvent(audio));
    unlock();
}

bool UserModels::applyMuteChanged(ModelEvent *event)
{
    const bool audio = event->type == ModelEvent::EVENT_TYPE_AUDIO_MUTE_CHANGED;
    const int32_t state = audio ? static_cast<AudioMuteChangedEvent *>(event)->muteState
                                : static_cast<VideoMuteChangedEvent *>(event)->muteState;
    lock();
    const bool endpoint = m_activeEndpoint != nullptr;
    if (state != MUTE_STATE_CONTROLLED_BY_ENDPOINT || endpoint) {
        (audio ? m_audioMuteState : m_videoMuteState) = state;
        unlock();
        return true;
    }
    unlock();
    // The endpoint went before this event came out: it no longer applies.
    updateMuteStates(true);
    return false;
}

// ---- Pop-time switches (GUI thread) ----

void UserModels::queueLocalSourcePresentedNone()
{
    lock();
    queueRootEvent(new LocalSourcePresentedEvent(nullptr));
    unlock();
}

bool UserModels::applyActiveEndpointChanged(ActiveEndpointChangedEvent *event)
{
    SipEndpoint *next = dynamic_cast<SipEndpoint *>(event->endpoint());
    const bool local = event->local != 0;
    lock();
    SipEndpoint *current = m_activeEndpoint;
    Call *call = m_activeCall;
    unlock();
    if (next == current)
        return true;

    if (current != nullptr) {
        if (local && call != nullptr) {
            current->disconnectFrom(call);
            call->disconnectFrom(current);
        }
        if (current->getPresentedSource() != nullptr) {
            queueLocalSourcePresentedNone();
            current->presentSource(nullptr);
        }
        current->deactivate();
        lock();
        m_activeEndpoint = nullptr;
        unlock();
        updateMuteStates(true);
    }

    lock();
    // Only an endpoint that the server has activated can be the active one.
    if (next != nullptr && next->getState() < SipEndpoint::STATE_ACTIVE)
        next = nullptr;
    m_activeEndpoint = next;
    m_activeEndpointLocal = local;
    const bool connected = next != nullptr && next->isConnected();
    call = m_activeCall;
    unlock();
    if (connected && local && call != nullptr) {
        next->connectTo(call);
        call->connectTo(next);
    }
    updateMuteStates(true);
    return true;
}

bool UserModels::applyActiveCallChanged(ActiveCallChangedEvent *event)
{
    Call *next = dynamic_cast<Call *>(event->call());
    const bool local = event->local != 0;
    lock();
    Call *current = m_activeCall;
    SipEndpoint *endpoint = m_activeEndpoint;
    if (next == current) {
        // The same call again: the GUI only hears of its state.
        if (next != nullptr)
            next->queueStateChanged();
        unlock();
        return false;
    }
    unlock();

    if (current != nullptr) {
        if (local && endpoint != nullptr) {
            endpoint->disconnectFrom(current);
            current->disconnectFrom(endpoint);
            current->removeAllIncomingConnections();
        }
        if (current->getPresentedSource() != nullptr) {
            current->presentSource(nullptr);
            queueLocalSourcePresentedNone();
        }
        lock();
        if (ParticipantList *participants = current->getParticipantList())
            participants->setExtrasEnabled(false);
        unlock();
        if (!current->isMaintainingOnHold())
            current->endMedia();
        lock();
        current->queueStateChanged();
        m_activeCall = nullptr;
        unlock();
    }

    lock();
    // A call deleted or released while its event waited becomes nothing.
    if (next != nullptr && !isLiveCall(next)) {
        unlock();
        return true;
    }
    m_activeCall = next;
    m_activeCallLocal = local;
    if (next != nullptr) {
        if (ParticipantList *participants = next->getParticipantList())
            participants->setExtrasEnabled(true);
        next->queueStateChanged();
    }
    endpoint = m_activeEndpoint;
    unlock();
    if (local && endpoint != nullptr) {
        if (endpoint->getPresentedSource() != nullptr) {
            queueLocalSourcePresentedNone();
            endpoint->presentSource(nullptr);
        }
        if (next != nullptr) {
            endpoint->connectTo(next);
            next->connectTo(endpoint);
        }
    }
    return true;
}

bool UserModels::applyActivePairingSessionChanged(ActivePairingSessionChangedEvent *event)
{
    PairingSession *session = dynamic_cast<PairingSession *>(event->pairingSession());
    lock();
    PairingSession *current = m_activePairingSession;
    if (event->active) {
        if (session == current || session == nullptr) {
            unlock();
            return false;
        }
        if (current != nullptr)
            current->release(this, __FILE__, __LINE__);
        session->addRef(this, __FILE__, __LINE__);
        m_activePairingSession = session;
        const bool follows = session->hasParticipantList();
        unlock();
        // Follows the session on the server (its participant list takes the
        // root's suspended flag itself).
        if (!follows)
            session->startParticipantList();
        return true;
    }
    if (session == nullptr || session != current) {
        unlock();
        return false;
    }
    m_activePairingSession = nullptr;
    current->release(this, __FILE__, __LINE__);
    unlock();
    return true;
}

void UserModels::applyConnectionChanged(ModelEvent *event)
{
    auto *connection = static_cast<ConnectionEvent *>(event);
    auto *source = dynamic_cast<ServerObject *>(connection->source);
    auto *sink = dynamic_cast<ServerObject *>(connection->sink);
    if (source == nullptr)
        return;
    lock();
    if (event->type == ModelEvent::EVENT_TYPE_CONNECTION_CREATED) {
        source->addConnection(connection->connection, sink,
                              static_cast<ConnectionCreatedEvent *>(event)->parameters);
        if (sink != nullptr)
            sink->removeAwaitingConnectionFrom(source);
    } else {
        source->removeConnection(connection->connection, sink);
    }
    unlock();
}

void UserModels::restartActiveCallMedia()
{
    // The call stays alive while the GUI thread runs this pop: it is deleted
    // only on this thread, and its destructor clears m_activeCall.
    if (Call *call = getActiveCall())
        call->restartMediaSession();
}

void UserModels::retryActivePairingGalloon()
{
    lock();
    Galloon *galloon = m_activePairingSession != nullptr ? m_activePairingSession->getGalloon() : nullptr;
    if (galloon != nullptr && galloon->getState() == Galloon::STATE_FAILURE)
        galloon->lookup(nullptr);
    unlock();
}

// ---- Shell operations (GUI thread) ----

bool UserModels::setActiveCall(Call *call)
{
    lock();
    if (call == m_activeCall) {
        unlock();
        return true;
    }
    WqGuid active{};
    if (call != nullptr && !call->findActiveGuid(&active, false)) {
        // The call publishes itself once it has its GUID.
        call->setShouldBeActive(true);
        unlock();
        return true;
    }
    unlock();
    if (m_clientState != nullptr)
        m_clientState->setActiveCall(call != nullptr ? &active : nullptr);
    return true;
}

bool UserModels::setActiveEndpoint(SipEndpoint *endpoint)
{
    lock();
    if (endpoint == m_activeEndpoint) {
        unlock();
        return true;
    }
    WqGuid active{};
    if (endpoint != nullptr && !endpoint->findActiveGuid(&active, false)) {
        endpoint->setBecomingActive(true);
        unlock();
        endpoint->activate();
        return true;
    }
    unlock();
    if (m_clientState != nullptr)
        m_clientState->setActiveEndpoint(endpoint != nullptr ? &active : nullptr, false, false);
    return true;
}

Call *UserModels::getActiveCall(bool *local)
{
    lock();
    Call *call = m_activeCall;
    if (local != nullptr)
        *local = m_activeCallLocal;
    unlock();
    return call;
}

SipEndpoint *UserModels::getActiveEndpoint(bool *local)
{
    lock();
    SipEndpoint *endpoint = m_activeEndpoint;
    if (local != nullptr)
        *local = m_activeEndpointLocal;
    unlock();
    return endpoint;
}

PairingSession *UserModels::getActivePairingSession()
{
    lock();
    PairingSession *session = m_activePairingSession;
    unlock();
    return session;
}

LocalVideoSource *UserModels::getPresentedSource()
{
    lock();
    LocalVideoSource *source = nullptr;
    if (m_activeCall != nullptr)
        source = m_activeCall->getPresentedSource();
    else if (m_activeEndpoint != nullptr)
        source = m_activeEndpoint->getPresentedSource();
    unlock();
    return source;
}

void UserModels::presentSource(LocalVideoSource *source)
{
    lock();
    Call *call = m_activeCall;
    SipEndpoint *endpoint = m_activeEndpoint;
    unlock();
    if (call != nullptr) {
        // A source shown in the call is announced once the server confirms
        // it; stopping is announced at once.
        call->presentSource(source);
        if (source == nullptr)
            queueLocalSourcePresentedNone();
        return;
    }
    if (endpoint != nullptr) {
        endpoint->presentSource(source);
        lock();
        queueRootEvent(new LocalSourcePresentedEvent(source));
        unlock();
    }
}

bool UserModels::participateWithMedia(bool sendVideo, bool sendAudio, void *mediaContext, bool *created,
                                      bool screenShare)
{
    Call *call = getActiveCall();
    if (created != nullptr)
        *created = false;
    return call != nullptr && call->participateWithMedia(sendVideo, sendAudio, mediaContext, created, screenShare);
}

bool UserModels::setContributingLayout(bool mainVideo, uint32_t layout, bool presentation)
{
    lock();
    Call *call = m_activeCall;
    const bool endpoint = m_activeEndpoint != nullptr;
    unlock();
    if (call == nullptr || !endpoint)
        return false;
    call->setContributingLayout(mainVideo, layout, presentation);
    return true;
}

void UserModels::setMicrophoneMuted(bool muted)
{
    if (m_mediaFactory != nullptr)
        m_mediaFactory->setAudioMuted(muted);
}

void UserModels::setCameraMuted(bool muted)
{
    if (m_mediaFactory != nullptr)
        m_mediaFactory->setVideoMuted(muted);
}

void UserModels::setPlaybackMuted(bool muted)
{
    if (m_mediaFactory != nullptr)
        m_mediaFactory->setPlaybackMuted(muted);
}

bool UserModels::presentWhiteboard(const WqGuid &whiteboardGuid)
{
    Call *call = getActiveCall();
    return call != nullptr && call->presentWhiteboard(whiteboardGuid);
}

bool UserModels::setActivePairingSession(PairingSession *session)
{
    PairingSession *current = getActivePairingSession();
    if (current != nullptr)
        current->leave();
    if (session != nullptr)
        session->join();
    return true;
}

// ---- Models going (events mutex) ----

void UserModels::dropActivePairingSession()
{
    assertEventsLocked();
    if (m_activePairingSession == nullptr)
        return;
    m_activePairingSession->release(this, __FILE__, __LINE__);
    m_activePairingSession = nullptr;
}

void UserModels::activeCallGone(Call *call)
{
    assertEventsLocked();
    if (call != nullptr && call == m_activeCall)
        m_activeCall = nullptr;
}

void UserModels::activeEndpointGone(SipEndpoint *endpoint)
{
    assertEventsLocked();
    if (endpoint != nullptr && endpoint == m_activeEndpoint)
        m_activeEndpoint = nullptr;
}

} // namespace Models
} // namespace ClientCore
