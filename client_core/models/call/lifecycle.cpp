// Creating, joining and leaving a call, the answers to its create and join
// requests, and the requests that act on the running conference.

#include "client_core/models/call/call.h"

#include "client_core/models/call/creator.h"
#include "client_core/models/call/join_object.h"
#include "client_core/models/call/requests.h"
#include "client_core/models/participants/participation.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace Models {

// Starts whichever request the state calls for. In CREATING, and only while no create is
// outstanding, it sends a conference create with a copy of the stored parameters. In INACTIVE or
// ACTIVE, it joins the configured conference, if that has a GUID. It does nothing while a join is
// pending.
void Call::activate()
{
    WQ_ASSERT(!isDestroyed());
    if (m_joiningConference)
        return;
    CallRequestsInterface *requests = m_callRoot->callRequests();
    // m_creating blocks a second create while the first is outstanding. It is set under the lock
    // and cleared by conferenceCreated or conferenceCreateFailed.
    if (m_state == CALL_STATE_CREATING && !m_creating) {
        lockEvents(__FILE__, __LINE__);
        m_creating = true;
        // The parameters are copied under the lock so the request can be sent without holding it.
        WqManagementClientMessages::ConferenceParameters request = m_createRequest;
        unlockEvents(__FILE__, __LINE__);
        auto *creator = new CallCreator(this);
        // Unsent, no answer would ever come: the creator reports the
        // failure itself, which clears the flag and frees it.
        if (!requests->conferenceCreate(request, creator))
            creator->failed(CALL_REQUEST_NOT_SENT);
        return;
    }
    if (m_state != CALL_STATE_INACTIVE && m_state != CALL_STATE_ACTIVE)
        return;
    lockEvents(__FILE__, __LINE__);
    WqGuid configured = m_configuredGuid;
    // With no configured GUID there is nothing to join yet.
    if (wq_guid_null(&configured)) {
        unlockEvents(__FILE__, __LINE__);
        return;
    }
    // The joiner is made before unlocking because its constructor asserts the events lock and sets
    // m_joiningConference.
    auto *joiner = new ConferenceJoinObject(this);
    unlockEvents(__FILE__, __LINE__);
    // The URI and passcode are null; only the configured GUID identifies the conference.
    if (!requests->callConference(configured, nullptr, nullptr, joiner))
        joiner->failed(CALL_REQUEST_NOT_SENT);
}

// Joins the conference of m_joiningGuid with the given passcode. Returns false in the wrong state,
// with no joining GUID, while a join is pending, or when the request cannot be sent. In that last
// case the joiner reports the failure itself, which clears the joining flag.
bool Call::join(const char *passcode)
{
    // The user may retry a join just as the call moved on: refused.
    if (m_state != CALL_STATE_CREATING && m_state != CALL_STATE_INACTIVE) {
        wq_printf("$YELLOW$Call: join refused in state %d\n", static_cast<int>(m_state));
        return false;
    }
    lockEvents(__FILE__, __LINE__);
    if (wq_guid_null(&m_joiningGuid) || m_joiningConference) {
        unlockEvents(__FILE__, __LINE__);
        return false;
    }
    // The GUID, URI and numeric ID are copied under the lock, then used after unlocking.
    WqGuid guid = m_joiningGuid;
    std::string uri = m_joinUri;
    std::string numericId = m_joinNumericId;
    auto *joiner = new ConferenceJoinObject(this);
    unlockEvents(__FILE__, __LINE__);
    CallRequestsInterface *requests = m_callRoot->callRequests();
    // A non-empty numeric ID takes precedence over the URI.
    bool sent = !numericId.empty()
                    ? requests->callConferenceByNumericId(guid, numericId.c_str(), passcode, joiner)
                    : requests->callConference(guid, uri.c_str(), passcode, joiner);
    if (!sent) {
        joiner->failed(CALL_REQUEST_NOT_SENT);
        return false;
    }
    return true;
}

// Gives up active-call status, stops and tears down media, and clears the root's active endpoint
// unless keepEndpoint is set. It then cancels the conference for point-to-point and transient
// invitation calls, and for persistent invitations only when a configured GUID exists. Other call
// types leave the conference untouched.
void Call::leave(bool keepEndpoint)
{
    if (m_callRoot->isActiveCall(this))
        m_callRoot->setClientStateActiveCall(nullptr);
    if (m_mediaSession != nullptr) {
        m_sendAudio = m_sendVideo = false;
        m_videoStreamType = 0;
        m_presentedSource = nullptr;
        if (m_mediaConnected) {
            // Only a connected session is told to stop advertising and selecting streams.
            m_mediaSession->advertiseStreams(false, false, false);
            m_mediaSession->selectStreams(nullptr, nullptr, 0);
        }
        // A failed session is left in place; okToRetryMediaSession tears it down later.
        if (!m_mediaFailed)
            tearDownMediaSession(m_mediaConnected);
        // Once the session is torn down, this withdraws the published participation.
        updatePublishedParticipation();
    }
    if (!keepEndpoint && m_callRoot->hasActiveEndpoint())
        m_callRoot->clearRootActiveEndpoint();
    uint32_t callType = m_conferenceParameters.callType;
    wq_printf("Call type is %u\n", callType);
    switch (callType) {
    case WqControlMessages::CALL_TYPE_POINT_TO_POINT:
    case WqControlMessages::CALL_TYPE_INVITATION_TRANSIENT:
        cancel();
        break;
    case WqControlMessages::CALL_TYPE_INVITATION_PERSISTENT: {
        lockEvents(__FILE__, __LINE__);
        bool configured = !wq_guid_null(&m_configuredGuid);
        unlockEvents(__FILE__, __LINE__);
        if (configured)
            cancel();
        break;
    }
    default:
        break;
    }
}

// Returns whether an active GUID exists, and copies the first one into out; the lookup runs under
// the events lock.
bool Call::firstActiveGuid(WqGuid *out)
{
    lockEvents(__FILE__, __LINE__);
    bool found = findActiveGuid(out, false);
    unlockEvents(__FILE__, __LINE__);
    return found;
}

// Calls send only when an active GUID was found, and returns false otherwise. The capture-free
// lambdas of the callers below convert to this function pointer.
bool Call::sendAfterLookingUpGuid(bool (*send)(CallRequestsInterface *, const WqGuid &))
{
    WqGuid active = {};
    return firstActiveGuid(&active) && send(m_callRoot->callRequests(), active);
}

bool Call::cancel()
{
    return sendAfterLookingUpGuid([](CallRequestsInterface *r, const WqGuid &g) { return r->resourceCancel(g); });
}

bool Call::ignore()
{
    return sendAfterLookingUpGuid([](CallRequestsInterface *r, const WqGuid &g) { return r->resourceIgnore(g); });
}

bool Call::sendRinging()
{
    return sendAfterLookingUpGuid([](CallRequestsInterface *r, const WqGuid &g) { return r->resourceRinging(g); });
}

bool Call::deinstantiate()
{
    lockEvents(__FILE__, __LINE__);
    // The instance GUID is copied under the lock, and the request is sent after unlocking.
    WqGuid instance = m_instanceGuid;
    unlockEvents(__FILE__, __LINE__);
    return m_callRoot->callRequests()->deinstantiate(instance);
}

bool Call::destroyConference()
{
    lockEvents(__FILE__, __LINE__);
    WqGuid configured = m_configuredGuid;
    unlockEvents(__FILE__, __LINE__);
    return m_callRoot->callRequests()->conferenceDestroy(configured);
}

bool Call::focusParticipant(CallParticipation *participation)
{
    WqGuid active = {};
    // A null participation fails without looking up the active GUID.
    if (participation == nullptr || !firstActiveGuid(&active))
        return false;
    WqGuid participant = participation->getParticipationGuid();
    // A participant pointer sets the focus on that participant; clearFocus passes null instead.
    return m_callRoot->callRequests()->resourceSetFocus(active, &participant);
}

bool Call::clearFocus()
{
    WqGuid active = {};
    return firstActiveGuid(&active) && m_callRoot->callRequests()->resourceSetFocus(active, nullptr);
}

bool Call::blockAllParticipantsAudio(bool block)
{
    // The boolean false selects audio and true selects video, matching the video variant below.
    return m_callRoot->callRequests()->blockAllExceptSelf(m_instanceGuid, false, block);
}

bool Call::blockAllParticipantsVideo(bool block)
{
    return m_callRoot->callRequests()->blockAllExceptSelf(m_instanceGuid, true, block);
}

bool Call::blockParticipantAudio(CallParticipation *participation, bool block)
{
    return participation != nullptr &&
           m_callRoot->callRequests()->blockOther(m_instanceGuid, participation->getParticipationGuid(), false, block);
}

bool Call::blockParticipantVideo(CallParticipation *participation, bool block)
{
    return participation != nullptr &&
           m_callRoot->callRequests()->blockOther(m_instanceGuid, participation->getParticipationGuid(), true, block);
}

bool Call::blockOwnAudio(bool block)
{
    return m_callRoot->callRequests()->blockSelf(m_instanceGuid, false, block);
}

bool Call::blockOwnVideo(bool block)
{
    return m_callRoot->callRequests()->blockSelf(m_instanceGuid, true, block);
}

bool Call::presentWhiteboard(const WqGuid &whiteboardGuid)
{
    // A null whiteboard GUID is refused without sending a request.
    if (wq_guid_null(&whiteboardGuid))
        return false;
    return m_callRoot->callRequests()->presentWhiteboard(m_instanceGuid, whiteboardGuid);
}

// ---- Answers (events mutex) ----

void Call::conferenceCreated(const WqGuid &configured)
{
    // Records the new conference's configured GUID, announces the state change, lists the call,
    // and clears m_creating so activate can proceed.
    assertEventsLocked();
    setConfiguredGuid(&configured);
    queueStateChanged();
    m_callRoot->addToCallList(this);
    m_creating = false;
}

void Call::conferenceCreateFailed(uint32_t status)
{
    assertEventsLocked();
    wq_printf("$RED$Call: conference create failed (%u)\n", status);
    // m_createFailed stays set; clearing m_creating still allows activate to run again.
    m_createFailed = true;
    m_creating = false;
    queueStateChanged();
}

void Call::joinStarted()
{
    assertEventsLocked();
    m_joiningConference = true;
}

// If the returned participant GUID already belongs to another call object, this queues an event
// naming that call and stops joining. Otherwise the GUID is recorded, and the call is added to the
// call list only when no object held the GUID.
void Call::conferenceJoined(const WqGuid &participant)
{
    assertEventsLocked();
    ServerObject *holder = m_callRoot->findServerObject(participant);
    if (holder != nullptr && holder != this && holder->getObjectType() == OBJECT_TYPE_CALL) {
        queueEvent(new ServerObjectEventConferenceLookupAlreadyKnown(holder), __FILE__, __LINE__);
        // This call will never hear of the participation, which belongs to
        // the other call; it is not joining any more.
        m_joiningConference = false;
        return;
    }
    addJoinedGuid(participant);
    // When the holder is this call, it is already known to the root and is not added again.
    if (holder == nullptr)
        m_callRoot->addToCallList(this);
}

void Call::conferenceJoinFailed(uint32_t status)
{
    assertEventsLocked();
    m_joiningConference = false;
    // An unauthorized answer keeps the state and m_shouldBeActive, so a join with a passcode can
    // follow.
    if (status == Xmpp::STANZA_ERROR_NOT_AUTHORIZED) {
        // A missing or wrong passcode: the shell asks for one and joins again.
        queueEvent(new ServerObjectEventAuthenticationFailure(), __FILE__, __LINE__);
        return;
    }
    wq_printf("$RED$Call: conference join failed (%u)\n", status);
    // Any other failure marks the call failed and no longer meant to be active.
    m_createFailed = true;
    m_shouldBeActive = false;
    queueStateChanged();
}

// ParticipantInvitor::failed calls this when the local participation's invitation fails, with the
// events lock held.
void Call::ownInvitationFailed()
{
    assertEventsLocked();
    m_shouldBeActive = false;
    queueEvent(new ServerObjectEventActivateFailed(), __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
