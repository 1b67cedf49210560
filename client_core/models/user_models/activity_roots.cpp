// The root's activity list as the other models feed it: contacts,
// roomlets, calls and recent calls queue their commands on it, and it
// resolves them when the GUI pops its events.

#include "client_core/models/user_models/user_models.h"

#include "client_core/models/activity/list.h"
#include "client_core/models/call/call.h"
#include "client_core/models/roomlet/model.h"

namespace ClientCore {
namespace Models {

namespace {

// The dynamic_cast yields null both when m_activityList is null and when it holds a model of
// another kind, so each forwarder below skips the call in either case instead of dereferencing it.
ActivityList *activityOf(Model *model) { return dynamic_cast<ActivityList *>(model); }

} // namespace

// ---- Contacts (events mutex) ----

void UserModels::activityContactChanged(Contact *contact)
{
    // The caller must already hold the events mutex, because the activity list queues its commands
    // under that lock.
    assertEventsLocked();
    if (ActivityList *list = activityOf(m_activityList))
        list->queueContactActivity(contact);
}

void UserModels::activityContactTouched(Contact *contact)
{
    assertEventsLocked();
    // Unlike the queue calls, a touch promotes the contact on the list.
    if (ActivityList *list = activityOf(m_activityList))
        list->promoteContact(contact);
}

void UserModels::activityConversationCleared(Contact *contact)
{
    assertEventsLocked();
    if (ActivityList *list = activityOf(m_activityList))
        list->queueContactRemoved(contact);
}

// ---- Calls ----

void UserModels::activityCallActive(CallInterface *call)
{
    // activityCallStarted reaches this method too, after taking the lock itself, so the forwarding
    // lives in one place.
    assertEventsLocked();
    if (ActivityList *list = activityOf(m_activityList))
        list->callStarted(call);
}

void UserModels::activityCallInactive(CallInterface *call)
{
    assertEventsLocked();
    if (ActivityList *list = activityOf(m_activityList))
        list->callEnded(call);
}

// The participant lists call these without the events mutex.
void UserModels::activityCallStarted(CallInterface *call)
{
    // The lock is held here so that activityCallActive's assertion holds for callers that come
    // without the events mutex.
    lock();
    activityCallActive(call);
    unlock();
}

void UserModels::activityCallEnded(CallInterface *call)
{
    // This takes the lock for activityCallInactive in the same way as activityCallStarted does.
    lock();
    activityCallInactive(call);
    unlock();
}

void UserModels::activityCallParticipantsChanged(CallInterface *call)
{
    // No variant of this method is called with the mutex held, so the lookup and the forwarding
    // are done here under its own lock.
    lock();
    if (ActivityList *list = activityOf(m_activityList))
        list->callParticipantsChanged(call);
    unlock();
}

void UserModels::callMessage(Model *call)
{
    assertEventsLocked();
    // Only a Model that is a Call updates the timestamp; a null model or a model of another kind
    // is ignored.
    auto *known = dynamic_cast<Call *>(call);
    ActivityList *list = activityOf(m_activityList);
    if (known != nullptr && list != nullptr)
        list->updateCallTimestamp(known);
}

// ---- Roomlets (events mutex) ----

void UserModels::roomletActivity(Model *roomlet)
{
    assertEventsLocked();
    auto *known = dynamic_cast<Roomlet *>(roomlet);
    ActivityList *list = activityOf(m_activityList);
    // Only a roomlet on the user's list shows its board's news.
    if (known != nullptr && list != nullptr && known->isOnList())
        list->queueRoomletActivity(known);
}

void UserModels::queueRoomletCallAdded(Roomlet *roomlet, Model *call)
{
    assertEventsLocked();
    // Only the call is checked; the roomlet pointer is passed on to the list as given.
    auto *known = dynamic_cast<Call *>(call);
    ActivityList *list = activityOf(m_activityList);
    if (known != nullptr && list != nullptr)
        list->queueRoomletCallAdded(roomlet, known);
}

void UserModels::queueRoomletActivity(RoomletListMember *roomlet)
{
    assertEventsLocked();
    // roomlet must not be null because it is dereferenced at once. A null or non-Roomlet model
    // skips the queueing, and unlike roomletActivity there is no isOnList check here.
    auto *known = dynamic_cast<Roomlet *>(roomlet->roomletModel());
    ActivityList *list = activityOf(m_activityList);
    if (known != nullptr && list != nullptr)
        list->queueRoomletActivity(known);
}

void UserModels::queueRoomletRemoved(RoomletListMember *roomlet)
{
    assertEventsLocked();
    auto *known = dynamic_cast<Roomlet *>(roomlet->roomletModel());
    ActivityList *list = activityOf(m_activityList);
    if (known != nullptr && list != nullptr)
        list->queueRoomletRemoved(known);
}

} // namespace Models
} // namespace ClientCore
