// The user's own client state as the root receives it: the active
// endpoint and call that one of his clients published, the participations
// of his clients in calls, and how far he has read each message board.
// The handlers run on the XMPP receive thread with the client state's own
// mutex held (it comes before the events mutex); they only look the named
// models up and queue events. The switches of the active call and endpoint
// happen when those events are popped (active_state.cpp).

// The model headers come before the root's: it declares ClientCore::Xmpp,
// which would hide ::Xmpp from the control-protocol headers they include.
#include "client_core/models/base/server_object_event.h"
#include "client_core/models/call/call.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/user_models/participation_records.h"


namespace ClientCore {
namespace Models {

// ---- Lookups (events mutex) ----
//
// Through the registries: every call, SIP endpoint and roomlet is entered
// from its constructor to its destructor, so a model found here is alive
// for as long as the caller holds the mutex.

Call *UserModels::callUnderActiveGuid(const WqGuid &guid)
{
    assertEventsLocked();
    return wq_guid_null(&guid) ? nullptr : static_cast<Call *>(findActiveIn(m_calls, guid));
}

SipEndpoint *UserModels::sipEndpointUnderActiveGuid(const WqGuid &guid)
{
    assertEventsLocked();
    return wq_guid_null(&guid) ? nullptr : static_cast<SipEndpoint *>(findActiveIn(m_sipEndpoints, guid));
}

bool UserModels::isLiveCall(Call *call)
{
    assertEventsLocked();
    return m_calls.count(call) != 0 && call->usageCount() != 0;
}

bool UserModels::setByThisClient(const std::string &setBy)
{
    return isOwnFullJid(setBy);
}

// ---- Client state handlers (XMPP receive thread, client state's mutex held) ----

void UserModels::activeEndpointChanged(const Xmpp::ActiveEndpointRecord &record)
{
    lock();
    SipEndpoint *endpoint = sipEndpointUnderActiveGuid(record.guid);
    queueRootEvent(new ActiveEndpointChangedEvent(endpoint, false, setByThisClient(record.setBy)));
    unlock();
}

void UserModels::activeCallCleared(const WqGuid &guid, const std::string &setBy)
{
    lock();
    Call *call = callUnderActiveGuid(guid);
    if (call != nullptr && call == m_activeCall)
        queueRootEvent(new ActiveCallChangedEvent(nullptr, setByThisClient(setBy)));
    unlock();
}

void UserModels::activeCallSet(const WqGuid &guid, const std::string &setBy)
{
    lock();
    Call *call = callUnderActiveGuid(guid);
    if (call != nullptr && call != m_activeCall)
        queueRootEvent(new ActiveCallChangedEvent(call, setByThisClient(setBy)));
    unlock();
}

void UserModels::activeCallRepeated(const WqGuid &guid, const std::string &setBy)
{
    activeCallSet(guid, setBy);
}

void UserModels::queueParticipationEvent(const Xmpp::ParticipationRecord &record, int32_t type)
{
    assertEventsLocked();
    Call *call = callUnderActiveGuid(record.conference);
    if (call == nullptr)
        return;
    const CallParticipationRecord participation = callParticipationOf(record);
    ServerObjectEvent *event = nullptr;
    switch (type) {
    case ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_ADDED:
        event = new ServerObjectEventCallParticipationAdded(participation);
        break;
    case ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_REMOVED:
        event = new ServerObjectEventCallParticipationRemoved(participation);
        break;
    default:
        event = new ServerObjectEventCallParticipationModified(participation);
        break;
    }
    call->queueEvent(event, __FILE__, __LINE__);
}

void UserModels::participationRemoved(const Xmpp::ParticipationRecord &record)
{
    lock();
    queueParticipationEvent(record, ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_REMOVED);
    unlock();
}

void UserModels::participationAdded(const Xmpp::ParticipationRecord &record)
{
    // A participation added while the root is going makes nothing.
    if (!enterHandler(__FILE__, __LINE__))
        return;
    queueParticipationEvent(record, ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_ADDED);
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::participationModified(const Xmpp::ParticipationRecord &record)
{
    lock();
    queueParticipationEvent(record, ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_MODIFIED);
    unlock();
}

void UserModels::roomletHistoryReceived(const WqGuid &guid, uint64_t timestamp)
{
    lock();
    Roomlet *roomlet = wq_guid_null(&guid) ? nullptr : findRoomlet(guid);
    MessageBoard *board = roomlet != nullptr ? roomlet->getMessageBoard() : nullptr;
    if (board != nullptr)
        board->queueLastReadChanged(static_cast<int64_t>(timestamp));
    unlock();
}

void UserModels::conferenceHistoryReceived(const WqGuid &guid, uint64_t timestamp)
{
    lock();
    Call *call = callByInstanceGuid(guid);
    MessageBoard *board = call != nullptr ? call->getMessageBoard() : nullptr;
    if (board != nullptr)
        board->queueLastReadChanged(static_cast<int64_t>(timestamp));
    unlock();
}

} // namespace Models
} // namespace ClientCore
