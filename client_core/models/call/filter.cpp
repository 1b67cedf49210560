// The call's events applied when the shell pops them, the state rules that
// run then, and the conference subscriptions that follow the call's GUIDs.

#include "client_core/models/call/call.h"
#include "client_core/models/call/clock.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/wq_control/device_list/device_list_entry.h"
#include "client_core/wq_control/lists/conference_list.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

// Dispatches a popped event by its type and casts it to the class that type implies. Most handled
// types return true. The two state types return whether the state moved. Roomlet association and
// unhandled types return false.
bool Call::unknownEvent(ServerObjectEvent *event)
{
    switch (event->type) {
    case ServerObjectEvent::EVENT_TYPE_INFO_CHANGED: {
        auto *info = static_cast<ServerObjectEventInfoChanged *>(event);
        // The name and the roomlet picture are written under the events lock. Subscriptions are
        // updated only after unlocking, because updateConferenceSubscriptions takes the lock
        // itself.
        lockEvents(__FILE__, __LINE__);
        // Only a valid name replaces m_displayName; the picture is recomputed either way.
        if (info->nameValid)
            wq_string_copy(m_displayName, sizeof m_displayName, info->name.c_str());
        computeRoomletPicture();
        unlockEvents(__FILE__, __LINE__);
        updateConferenceSubscriptions();
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_ROOMLET_ASSOCIATION_CHANGED:
        // Moving between roomlets changes which board wall applies, so the subscriptions are
        // refreshed afterwards.
        applyRoomletAssociation(
            static_cast<Roomlet *>(static_cast<ServerObjectEventRoomletAssociationChanged *>(event)->roomlet));
        updateConferenceSubscriptions();
        return false;
    case ServerObjectEvent::EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED: {
        const auto &parameters = static_cast<ServerObjectEventConferenceParametersChanged *>(event)->parameters;
        // The blocked times record when receive muting last flipped. If mutedAudioRx goes from
        // false to true at nowMs 7000, m_audioBlockedTime becomes 7000; an unchanged flag keeps
        // the earlier time.
        uint64_t now = m_clock->nowMs();
        if (parameters.mutedAudioRx != m_conferenceParameters.mutedAudioRx)
            m_audioBlockedTime = now;
        if (parameters.mutedVideoRx != m_conferenceParameters.mutedVideoRx)
            m_videoBlockedTime = now;
        // The parameters are copied only after the comparisons above, which need the previous
        // values.
        m_conferenceParameters = parameters;
        m_callRoot->updateMuteStates(true);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_CONFERENCE_INFO_CHANGED:
        m_conferenceInfo = static_cast<ServerObjectEventConferenceInfoChanged *>(event)->info;
        // The board's wall depends on whether the conference has one.
        updateConferenceSubscriptions();
        return true;
    case ServerObjectEvent::EVENT_TYPE_STATE_CHANGED:
        return applyStateChanged(static_cast<ServerObjectEventStateChanged *>(event));
    case ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_ADDED: {
        const CallParticipationRecord &record = static_cast<ServerObjectEventCallParticipation *>(event)->participation;
        // Keyed by jid, so a repeated add overwrites the record instead of adding a second one.
        // Only the first participation (size going from 0 to 1) queues a state re-evaluation.
        m_participations[record.jid] = record;
        if (m_participations.size() == 1) {
            lockEvents(__FILE__, __LINE__);
            queueStateChanged();
            unlockEvents(__FILE__, __LINE__);
        }
        m_callRoot->updateMuteStates(true);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_REMOVED: {
        const CallParticipationRecord &record = static_cast<ServerObjectEventCallParticipation *>(event)->participation;
        // A state change is queued only when a known jid was erased and it was the last one.
        // Removing an unknown jid only refreshes the mute states.
        if (m_participations.erase(record.jid) != 0 && m_participations.empty()) {
            lockEvents(__FILE__, __LINE__);
            queueStateChanged();
            unlockEvents(__FILE__, __LINE__);
        }
        m_callRoot->updateMuteStates(true);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_MODIFIED: {
        const CallParticipationRecord &record = static_cast<ServerObjectEventCallParticipation *>(event)->participation;
        m_participations[record.jid] = record;
        m_callRoot->updateMuteStates(true);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_SESSION_CONNECTED:
        // Once media connects, the participation is published and the invitations held while the
        // call had no instance are sent.
        m_mediaConnected = true;
        updatePublishedParticipation();
        invitePendingParticipants();
        return true;
    case ServerObjectEvent::EVENT_TYPE_SESSION_FAILED: {
        uint32_t status = static_cast<ServerObjectEventSessionFailed *>(event)->reason;
        // NO_RESPONSE marks media as failed. UNEXPECTED_REQUEST marks it disconnected and restarts
        // the session. Other statuses leave the session alone, and the published participation is
        // withdrawn in every case, even when there is no session.
        if (m_mediaSession != nullptr) {
            if (status == Xmpp::STANZA_ERROR_NO_RESPONSE) {
                m_mediaFailed = true;
            } else if (status == Xmpp::STANZA_ERROR_UNEXPECTED_REQUEST) {
                m_mediaConnected = false;
                m_mediaSession->restart();
            }
        }
        withdrawPublishedParticipation();
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_MEDIA_FAILED: {
        uint32_t reason = static_cast<ServerObjectEventMediaFailed *>(event)->reason;
        m_mediaFailed = true;
        // Only the low byte of the reason matters: 0x100 has a low byte of 0 and keeps media
        // marked connected, while 0x101 clears it.
        m_mediaConnected = (reason & 0xff) == 0;
        withdrawPublishedParticipation();
        return true;
    }
    // These types are consumed without changing the call.
    case ServerObjectEvent::EVENT_TYPE_ACTIVATE_FAILED:
    case ServerObjectEvent::EVENT_TYPE_CONFERENCE_LOOKUP_ALREADY_KNOWN:
    case ServerObjectEvent::EVENT_TYPE_AUTHENTICATION_FAILURE:
        return true;
    case ServerObjectEvent::EVENT_TYPE_OUTGOING_CALL_STATE_CHANGED:
        return applyOutgoingStateChanged(static_cast<ServerObjectEventOutgoingCallStateChanged *>(event));
    case ServerObjectEvent::EVENT_TYPE_CUSTOM_INVITE_TEXT_CHANGED: {
        auto *text = static_cast<ServerObjectEventCustomInviteTextChanged *>(event);
        m_customInvite.textReceived(text->text, text->lifetime);
        return true;
    }
    case ServerObjectEvent::EVENT_TYPE_CUSTOM_INVITE_FAILURE:
        m_customInvite.failureReceived(static_cast<ServerObjectEventCustomInviteFailure *>(event)->status);
        return true;
    default:
        return false;
    }
}

void Call::applyRoomletAssociation(Roomlet *roomlet)
{
    lockEvents(__FILE__, __LINE__);
    // The same roomlet does nothing. Otherwise the old roomlet is told and left before the new one
    // is entered and told, all under one hold of the events lock.
    if (roomlet != m_roomlet) {
        if (m_roomlet != nullptr) {
            m_roomlet->queueCallRemoved(this);
            leaveRoomlet();
        }
        if (roomlet != nullptr) {
            enterRoomlet(roomlet);
            m_roomlet->queueCallAdded(this);
        }
    }
    unlockEvents(__FILE__, __LINE__);
}

// ---- State ----

bool Call::applyStateChanged(ServerObjectEventStateChanged *event)
{
    // Gathers the facts for computeCallState under the events lock. It then writes both states
    // into the event for its listeners and runs the side effects of entering or leaving the
    // participating states.
    lockEvents(__FILE__, __LINE__);
    CallStateFacts facts;
    // An active device-list GUID means the participation has been reported, which ends the joining
    // flag.
    facts.deviceListActiveGuid = findActiveGuid(nullptr, true);
    if (facts.deviceListActiveGuid)
        m_joiningConference = false; // the participation has been reported
    facts.isActiveCall = m_callRoot->isActiveCall(this);
    facts.hasInstance = !wq_guid_null(&m_instanceGuid);
    facts.hasConfiguredGuid = !wq_guid_null(&m_configuredGuid);
    facts.createFailed = m_createFailed;
    facts.current = m_state;
    int32_t newState = computeCallState(facts);
    // Pending invites can never be sent once creation has failed or the call has ended, so their
    // references are dropped here.
    if (newState == CALL_STATE_FAILED_TO_CREATE || newState == CALL_STATE_ENDED)
        releasePendingInvites();
    int32_t oldState = m_state;
    event->newState = newState;
    event->oldState = oldState;
    bool changed = newState != oldState;
    bool wasIn = isParticipatingState(oldState);
    bool isIn = isParticipatingState(newState);
    m_state = newState;
    if (newState == CALL_STATE_ENDED)
        m_joiningConference = false;
    // While the user is being destroyed, entering a participating state is not reported as
    // activity.
    bool tearingDown = m_user->m_destroying;
    if (m_inList && newState == CALL_STATE_ENDED)
        m_callRoot->removeFromCallList(this);
    if (isIn && !wasIn && !tearingDown)
        m_callRoot->activityCallActive(this);
    // Leaving a participating state is reported as inactive only when the list has no active
    // participants left.
    if (wasIn && !isIn && m_participantList->enumerateActiveParticipants(nullptr) == 0)
        m_callRoot->activityCallInactive(this);
    // Outside the participating states, each known participation is queued as a removal event.
    if (!isIn) {
        for (const auto &entry : m_participations)
            queueEvent(new ServerObjectEventCallParticipationRemoved(entry.second), __FILE__, __LINE__);
    }
    unlockEvents(__FILE__, __LINE__);

    // These run after unlocking, since updateConferenceSubscriptions takes the events lock itself.
    updateConferenceSubscriptions();
    retryAwaitingConnections();

    // A call meant to be active is activated from INACTIVE or ACTIVE. From INVITED, the flag is
    // cleared and the client state is pointed at the active GUID instead, but only when one is
    // found.
    if (m_shouldBeActive) {
        if (newState == CALL_STATE_INACTIVE || newState == CALL_STATE_ACTIVE) {
            activate();
        } else if (newState == CALL_STATE_INVITED) {
            WqGuid active = {};
            lockEvents(__FILE__, __LINE__);
            // The GUID is read under the lock, and the root is called only after unlocking.
            bool found = findActiveGuid(&active, false);
            if (found)
                m_shouldBeActive = false;
            unlockEvents(__FILE__, __LINE__);
            if (found)
                m_callRoot->setClientStateActiveCall(&active);
        }
    }

    // Only the step out of IN_CALL tears media down, and not while the call is being maintained on
    // hold.
    if (m_mediaSession != nullptr && newState != CALL_STATE_IN_CALL && oldState == CALL_STATE_IN_CALL &&
        !m_maintainingOnHold) {
        // A failed session stays until it may be retried.
        if (!m_mediaFailed) {
            // Stops advertising and selecting streams before the session is torn down.
            m_mediaSession->advertiseStreams(false, false, false);
            m_mediaSession->selectStreams(nullptr, nullptr, 0);
            tearDownMediaSession(true);
        }
        m_mediaConnected = false;
        updatePublishedParticipation();
    }
    // Reports whether the state moved; the side effects above run either way.
    return changed;
}

bool Call::applyOutgoingStateChanged(ServerObjectEventOutgoingCallStateChanged *event)
{
    // Counts participants only in IN_CALL. In any other state the remaining facts stay as
    // constructed, and only the call state reaches computeOutgoingCallState.
    OutgoingStateFacts facts;
    facts.callState = m_state;
    if (m_state == CALL_STATE_IN_CALL) {
        // Records whether any participant it is handed is ringing; here it is handed the locally
        // invited participants.
        class RingingParticipantChecker : public ParticipantListEnumerator {
        public:
            void participant(CallParticipation *p) override
            {
                if (p->isRinging())
                    ringing = true;
            }
            bool ringing = false;
        } checker;
        facts.participationsInCall = m_participantList->enumerateActiveParticipants(nullptr);
        // The locally invited count and the ringing flag come from one pass over the list.
        facts.invitedByThisClient = m_participantList->enumerateLocallyInvitedParticipants(&checker);
        facts.anyInvitedRinging = checker.ringing;
    }
    int32_t newState = computeOutgoingCallState(facts);
    event->newState = newState;
    event->oldState = m_outgoingState;
    bool changed = newState != m_outgoingState;
    m_outgoingState = newState;
    return changed;
}

void Call::releasePendingInvites()
{
    // The caller must hold the events lock. Each pending participation gives back the creation
    // reference the list kept, and then the list is emptied.
    assertEventsLocked();
    for (PendingInvite &invite : m_pendingInvites)
        invite.participation->release(this, __FILE__, __LINE__);
    m_pendingInvites.clear();
}

// ---- Subscriptions ----

void Call::updateConferenceSubscriptions()
{
    // Takes a snapshot under the lock and then works unlocked, taking the lock again only around
    // markAllRemoved.
    lockEvents(__FILE__, __LINE__);
    WqGuid instance = m_instanceGuid;
    WqGuid configured = m_configuredGuid;
    WqGuid roomletGuid = m_roomletGuid;
    std::string server = m_pubSubServer;
    bool suspended = m_callRoot->isSuspended();
    bool inRoomlet = m_roomlet != nullptr;
    bool boardEnabled = m_conferenceInfo.messageBoardEnabled;
    unlockEvents(__FILE__, __LINE__);

    bool hasInstance = !wq_guid_null(&instance);
    // When setInstance returns true, every current participant is marked removed. A null instance
    // is passed when the call has none.
    if (m_participantList->setInstance(hasInstance ? &instance : nullptr, server.c_str())) {
        lockEvents(__FILE__, __LINE__);
        m_participantList->markAllRemoved();
        unlockEvents(__FILE__, __LINE__);
    }

    if (m_conferenceInfoReceiver != nullptr) {
        // A receiver stays while the GUID it was made for is still set. One made for the
        // configured GUID goes when that GUID clears; one made for the instance goes when the
        // instance clears.
        bool gone = m_conferenceInfoReceiverConfigured ? wq_guid_null(&configured) : !hasInstance;
        if (gone) {
            m_callRoot->destroyConferenceInfoReceiver(m_conferenceInfoReceiver);
            m_conferenceInfoReceiver = nullptr;
        }
    }
    // The configured GUID is preferred over the instance, and no receiver is made without a
    // pub-sub server.
    if (m_conferenceInfoReceiver == nullptr && !server.empty()) {
        if (!wq_guid_null(&configured)) {
            m_conferenceInfoReceiver =
                m_callRoot->createConferenceInfoReceiver(this, true, configured, server.c_str(), suspended);
            m_conferenceInfoReceiverConfigured = true;
        } else if (hasInstance) {
            m_conferenceInfoReceiver =
                m_callRoot->createConferenceInfoReceiver(this, false, instance, server.c_str(), suspended);
            m_conferenceInfoReceiverConfigured = false;
        }
    }

    // A call held in a roomlet shows the roomlet's board.
    WqGuid none = {};
    // Choice of wall: in a roomlet or with the board disabled, no wall and no server; with no
    // instance, no wall but with the server; with a roomlet GUID, the roomlet's wall; otherwise
    // the instance's conference wall.
    if (inRoomlet || !boardEnabled)
        m_callRoot->setBoardWall(m_messageBoard, CALL_WALL_NONE, none, nullptr);
    else if (!hasInstance)
        m_callRoot->setBoardWall(m_messageBoard, CALL_WALL_NONE, none, server.c_str());
    else if (!wq_guid_null(&roomletGuid))
        m_callRoot->setBoardWall(m_messageBoard, CALL_WALL_ROOMLET, roomletGuid, server.c_str());
    else
        m_callRoot->setBoardWall(m_messageBoard, CALL_WALL_CONFERENCE, instance, server.c_str());
}

// ---- The root's updates (events mutex) ----

void Call::updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents)
{
    // Runs with the events lock held. With queueEvents, the parameter and state changes are queued
    // for when the events are popped. Without it, the parameters are read in directly.
    assertEventsLocked();
    ServerObject::updateDeviceList(entry, queueEvents);
    entry->getRoomletGuid(&m_roomletGuid);
    m_pointToPointInfo.roomletCall = !wq_guid_null(&m_roomletGuid);
    entry->getPubSubServer(m_pubSubServer, static_cast<int>(sizeof m_pubSubServer));
    WqGuid instance = {};
    // Only a present, different instance GUID is taken; an entry without one leaves the old GUID
    // in place.
    if (entry->getInstanceGuid(&instance) && !wq_guid_equal(&instance, &m_instanceGuid))
        m_instanceGuid = instance;
    if (queueEvents) {
        queueEvent(new ServerObjectEventConferenceParametersChanged(entry), __FILE__, __LINE__);
        queueStateChanged();
    } else {
        entry->getConferenceParticipation(&m_conferenceParameters);
        uint64_t now = m_clock->nowMs();
        // Example: mutedAudioRx set at nowMs 9000 gives m_audioBlockedTime 9000; an unmuted
        // direction gives 0.
        m_audioBlockedTime = m_conferenceParameters.mutedAudioRx ? now : 0;
        m_videoBlockedTime = m_conferenceParameters.mutedVideoRx ? now : 0;
        computeRoomletPicture();
    }
    // The call is reported active on every update, whether the events were queued or not.
    m_callRoot->activityCallActive(this);
}

void Call::removeDeviceList(const WqControl::DeviceListEntryInterface *entry)
{
    assertEventsLocked();
    ServerObject::removeDeviceList(entry);
    // The instance is dropped only when no active device-list GUID remains and there is no
    // configured GUID.
    if (!findActiveGuid(nullptr, false) && wq_guid_null(&m_configuredGuid)) {
        wq_guid_clear(&m_instanceGuid);
        queueStateChanged();
    }
    // A parameter event with no entry is queued after every removal.
    queueEvent(new ServerObjectEventConferenceParametersChanged(), __FILE__, __LINE__);
}

void Call::setInstanceGuid(const WqGuid *guid)
{
    assertEventsLocked();
    // A null guid clears the instance; either way a state re-evaluation is queued.
    if (guid != nullptr)
        m_instanceGuid = *guid;
    else
        wq_guid_clear(&m_instanceGuid);
    queueStateChanged();
}

void Call::updateFromConferenceList(const WqControl::ConferenceListEntryInterface *entry)
{
    assertEventsLocked();
    WqGuid configured = {};
    // The configured GUID changes only when the entry has one.
    if (entry->getConfiguredGuid(&configured))
        setConfiguredGuid(&configured);
    // The instance always follows the entry: an entry without one clears it.
    if (!entry->getInstanceGuid(&m_instanceGuid))
        wq_guid_clear(&m_instanceGuid);
    queueStateChanged();
    char name[CALL_NAME_SIZE] = "";
    entry->getName(name, sizeof name);
    entry->getPubSubServer(m_pubSubServer, sizeof m_pubSubServer);
    // With a roomlet GUID, an association event is queued only if the roomlet found differs from
    // the current one, and the result may be null. Without a roomlet GUID, a null association is
    // queued every time.
    if (entry->getRoomletGuid(&m_roomletGuid)) {
        m_pointToPointInfo.roomletCall = true;
        Roomlet *roomlet = m_callRoot->findRoomlet(m_roomletGuid);
        if (roomlet != m_roomlet)
            queueRoomletAssociationChanged(roomlet);
        computeRoomletPicture();
    } else {
        wq_guid_clear(&m_roomletGuid);
        m_pointToPointInfo.roomletCall = false;
        queueRoomletAssociationChanged(nullptr);
    }
    // The name read here travels in the event and reaches m_displayName only when the event is
    // popped.
    queueEvent(new ServerObjectEventInfoChanged(name), __FILE__, __LINE__);
}

void Call::queueRoomletAssociationChanged(Roomlet *roomlet)
{
    assertEventsLocked();
    queueEvent(new ServerObjectEventRoomletAssociationChanged(roomlet), __FILE__, __LINE__);
}

void Call::setShouldBeActive(bool shouldBeActive)
{
    assertEventsLocked();
    m_shouldBeActive = shouldBeActive;
    queueStateChanged();
}

void Call::setJoinTarget(const WqGuid &configured, const char *uri, const char *numericId)
{
    assertEventsLocked();
    m_joiningGuid = configured;
    // Null strings are stored as empty ones.
    m_joinUri = uri != nullptr ? uri : "";
    m_joinNumericId = numericId != nullptr ? numericId : "";
}

void Call::queueInfoChanged()
{
    assertEventsLocked();
    queueEvent(new ServerObjectEventInfoChanged(), __FILE__, __LINE__);
}

void Call::queueOutgoingCallStateChanged()
{
    assertEventsLocked();
    // The event's two states stay -1 until applyOutgoingStateChanged writes them.
    queueEvent(new ServerObjectEventOutgoingCallStateChanged(), __FILE__, __LINE__);
}

void Call::conferenceInfoReceived(const WqManagementClientMessages::ConferenceInfo &record)
{
    // Takes the lock itself. The record is copied into the event and reaches m_conferenceInfo only
    // when the event is popped.
    lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventConferenceInfoChanged(record), __FILE__, __LINE__);
    unlockEvents(__FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
