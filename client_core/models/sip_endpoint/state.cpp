// The SIP endpoint's events as the server-object pop hands them on: its
// information, state, media session, creation and connection status.

#include "client_core/models/sip_endpoint/model.h"

#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

// Takes the event types the base pop leaves to this endpoint; false hands any other type back.
bool SipEndpoint::unknownEvent(ServerObjectEvent *event)
{
    switch (event->type) {
    case ServerObjectEvent::EVENT_TYPE_INFO_CHANGED: {
        auto *info = static_cast<ServerObjectEventInfoChanged *>(event);
        m_user->lockEvents(__FILE__, __LINE__);
        // Name and SIP information are applied separately, each only when its flag is set.
        if (info->nameValid)
            wq_string_copy(m_displayName, sizeof m_displayName, info->name.c_str());
        // Only this model's own class sets endpointInfoValid.
        if (info->endpointInfoValid)
            m_sip = static_cast<SipEndpointEventInfoChanged *>(info)->sip;
        m_user->unlockEvents(__FILE__, __LINE__);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_STATE_CHANGED:
        return applyStateChanged(static_cast<ServerObjectEventStateChanged *>(event));
    case ServerObjectEvent::EVENT_TYPE_SESSION_CONNECTED:
        m_user->lockEvents(__FILE__, __LINE__);
        // Only the flag changes; the state is recomputed by the next state-changed event.
        m_mediaConnected = true;
        m_user->unlockEvents(__FILE__, __LINE__);
        return true;
    case ServerObjectEvent::EVENT_TYPE_RESOURCE_CREATION_STATUS:
        m_user->lockEvents(__FILE__, __LINE__);
        // Clearing m_creating makes the next state computation choose Nonexistent or Inactive
        // instead of Creating.
        m_creating = false;
        m_user->unlockEvents(__FILE__, __LINE__);
        return true;
    case ServerObjectEvent::EVENT_TYPE_RESOURCE_CONNECTION_STATUS:
        return applyConnectionStatus(static_cast<ServerObjectEventResourceConnectionStatus *>(event));
    case ServerObjectEvent::EVENT_TYPE_ACTIVATE_FAILED: {
        m_user->lockEvents(__FILE__, __LINE__);
        // A failed activation clears the published active endpoint only when this endpoint is it
        // or was becoming it, publishing after unlocking.
        bool clear = m_root->activeEndpoint() == this || m_becomingActive;
        m_user->unlockEvents(__FILE__, __LINE__);
        if (clear)
            m_root->publishActiveEndpoint(nullptr);
        return true;
    }
    default:
        return false;
    }
}

bool SipEndpoint::applyStateChanged(ServerObjectEventStateChanged *event)
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid confirmed;
    bool hasConfirmed = findActiveGuid(&confirmed, true);
    WqControl::MediaSessionInterface *ending = nullptr;
    if (!hasConfirmed && m_mediaSession) {
        // No confirmed activation is left for the session to carry.
        ending = m_mediaSession;
        m_mediaSession = nullptr;
        m_mediaConnected = false;
    }
    // An active GUID gives Viewing with a media session and Active without one. Otherwise a
    // configured GUID gives Inactive, and with neither, Creating while a creation is outstanding,
    // else Nonexistent.
    int32_t state;
    if (hasConfirmed)
        state = m_mediaSession ? STATE_VIEWING : STATE_ACTIVE;
    else if (!wq_guid_null(&m_configuredGuid))
        state = STATE_INACTIVE;
    else
        state = m_creating ? STATE_CREATING : STATE_NONEXISTENT;
    // Copied under the mutex for the calls made after unlocking.
    WqGuid configured = m_configuredGuid;
    bool isActiveEndpoint = m_root->activeEndpoint() == this;
    m_user->unlockEvents(__FILE__, __LINE__);

    // Session operations never run with the events mutex held.
    if (ending)
        ending->destroy(true);
    retryAwaitingConnections();

    // Both states are written even when equal; returning false then reports no change.
    event->newState = state;
    event->oldState = m_state;
    if (state == m_state)
        return false;
    m_state = state;
    if (state == STATE_INACTIVE) {
        // Falling to Inactive while becoming active sends an activation of the configured GUID.
        // Otherwise, if this was the active endpoint, the published one is cleared.
        if (m_becomingActive)
            m_root->sendActivate(configured);
        else if (isActiveEndpoint)
            m_root->publishActiveEndpoint(nullptr);
    } else if (state == STATE_ACTIVE && m_becomingActive) {
        // Only Active, not Viewing, publishes the GUID and ends the becoming-active flag.
        WQ_ASSERT_TEXT(hasConfirmed, "hasActiveGuid");
        m_root->publishActiveEndpoint(&confirmed);
        m_becomingActive = false;
    }
    return true;
}

bool SipEndpoint::applyConnectionStatus(const ServerObjectEventResourceConnectionStatus *event)
{
    // An unchanged connection flag does nothing; this check runs before the mutex is taken.
    if (event->connected == m_connected)
        return false;
    m_user->lockEvents(__FILE__, __LINE__);
    m_connected = event->connected;
    bool active = m_root->activeEndpoint() == this;
    ServerObject *call = m_root->activeCall();
    // Linking needs this to be the active endpoint, chosen by this client, now connected, with an
    // active call. The addRef keeps the call alive across the unlocked connectTo calls.
    bool link = active && m_root->activeEndpointLocal() && m_connected && call;
    if (link)
        call->addRef(this, __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
    if (link) {
        connectTo(call);
        call->connectTo(this);
        m_user->lockEvents(__FILE__, __LINE__);
        call->release(this, __FILE__, __LINE__);
        m_user->unlockEvents(__FILE__, __LINE__);
    }
    // Recomputed on every change, since a connected active endpoint controls the mute states.
    m_root->updateMuteStates();
    return true;
}

} // namespace Models
} // namespace ClientCore
