/*
 * Keeps one activity-list entry and the models it stands for: at most one live call, contact and
 * roomlet, plus a set of recent calls, each held by a reference taken with the item as holder.
 * Changes come through setters that either apply at once or queue an ActivityListItemEvent, which
 * keeps its own references to the models it names until it is deleted. popEvent applies queued
 * changes under the user's event lock, recomputes the item's time from calls and messages and asks
 * the list to recheck the item, delivering only events that changed something. Queries consult
 * those models in fixed orders of precedence.
 */
#include "client_core/models/activity/item.h"

#include "client_core/models/activity/list.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/roomlet/model.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "ActivityListItem";

// A call is counted through its model; a null call has none, and hold and drop skip a null model.
Model *modelOf(CallInterface *call)
{
    return call != nullptr ? call->callModel() : nullptr;
}

void hold(Model *model, const void *holder)
{
    if (model != nullptr)
        model->addRef(holder, __FILE__, __LINE__);
}

void drop(Model *model, const void *holder)
{
    if (model != nullptr)
        model->release(holder, __FILE__, __LINE__);
}

// The latest time among the messages it is shown, of a board and of a
// conversation alike.
class MostRecentFinder : public MessageBoardEnumerator, public ContactMessageEnumerator {
public:
    explicit MostRecentFinder(int64_t start) : latest(start) {}
    // Boards and conversations name their time fields differently; both feed take, which keeps
    // only a later time.
    void message(const MessageBoardMessage &m) override { take(m.timestamp); }
    void message(const ContactMessage &m) override { take(m.time); }
    void take(int64_t time)
    {
        if (time > latest)
            latest = time;
    }
    int64_t latest;
};

} // namespace

ActivityListItemEvent::ActivityListItemEvent(CHANGE what, Contact *c, CallInterface *k, Roomlet *r, RecentCall *rc)
    : ModelEventBase(EVENT_TYPE_INFO_CHANGED), change(what), time(0), contact(c), call(k), roomlet(r), recentCall(rc)
{
    // The event holds each model it names until it is deleted, so a queued change never points at
    // a model already released; the destructor lets go in the reverse order.
    referenceModel(contact, __FILE__, __LINE__);
    referenceModel(modelOf(call), __FILE__, __LINE__);
    referenceModel(roomlet, __FILE__, __LINE__);
    referenceModel(recentCall, __FILE__, __LINE__);
}

// A timestamp event names no model and so takes no references.
ActivityListItemEvent::ActivityListItemEvent(int64_t t)
    : ModelEventBase(EVENT_TYPE_TIMESTAMP_CHANGED), change(CHANGE_NONE), time(t), contact(nullptr), call(nullptr),
      roomlet(nullptr), recentCall(nullptr)
{
}

ActivityListItemEvent::~ActivityListItemEvent()
{
    releaseModel(recentCall, __FILE__, __LINE__);
    releaseModel(roomlet, __FILE__, __LINE__);
    releaseModel(modelOf(call), __FILE__, __LINE__);
    releaseModel(contact, __FILE__, __LINE__);
}

ActivityListItem::ActivityListItem(UserModelsBase *user, ActivityList *list)
    : Model(user, false), m_list(list), m_call(nullptr), m_contact(nullptr), m_roomlet(nullptr), m_lastEventTime(0)
{
}

ActivityListItem::~ActivityListItem()
{
    // The item's own references go first; then each recent call is unlinked from the item before
    // the item's reference on it is released.
    drop(modelOf(m_call), this);
    drop(m_contact, this);
    drop(m_roomlet, this);
    m_call = nullptr;
    m_contact = nullptr;
    m_roomlet = nullptr;
    for (RecentCall *call : m_recentCalls) {
        call->removeActivityListItem(this);
        call->release(this, __FILE__, __LINE__);
    }
    m_recentCalls.clear();
}

const std::string &ActivityListItem::getModelName() const
{
    return MODEL_NAME;
}

// ---- Queries ----

ACTIVITY_PART ActivityListItem::getCategory() const
{
    // Precedence runs present, future, past: a live call makes the item present even with recent
    // calls or messages, and a contact or roomlet makes it past only when it has a message or, for
    // a contact, a last-activity time.
    if (m_call != nullptr)
        return ACTIVITY_PART_PRESENT;
    if (!m_futureCalls.empty())
        return ACTIVITY_PART_FUTURE;
    if (!m_recentCalls.empty())
        return ACTIVITY_PART_PAST;
    if (m_contact != nullptr && (m_contact->getLatestMessage(nullptr) || m_contact->getLastActivity() != 0))
        return ACTIVITY_PART_PAST;
    if (m_roomlet != nullptr && m_roomlet->getMessageBoard() != nullptr &&
        m_roomlet->getMessageBoard()->getLatestMessage(nullptr))
        return ACTIVITY_PART_PAST;
    return ACTIVITY_PART_NONE;
}

uint32_t ActivityListItem::enumerateRecentCalls(ActivityListItemRecentCallEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (RecentCall *call : m_recentCalls)
            enumerator->recentCall(call);
    }
    return static_cast<uint32_t>(m_recentCalls.size());
}

uint32_t ActivityListItem::enumerateFutureCalls(ActivityListItemRecentCallEnumerator *) const
{
    return static_cast<uint32_t>(m_futureCalls.size());
}

RecentCall *ActivityListItem::getRepresentativeRecentCall() const
{
    // The set orders by address, which says nothing about the calls: the
    // item shows the name and rejoin details of the call that ended last.
    RecentCall *latest = nullptr;
    // Ties keep the first call met in address order; an empty set gives null.
    for (RecentCall *call : m_recentCalls) {
        if (latest == nullptr || call->getEndTime() > latest->getEndTime())
            latest = call;
    }
    return latest;
}

uint32_t ActivityListItem::getRecentCallName(char *buffer, uint32_t size) const
{
    RecentCall *call = getRepresentativeRecentCall();
    if (call == nullptr) {
        // With room for at least one byte the buffer becomes an empty string, and 0 is returned.
        if (size != 0)
            buffer[0] = '\0';
        return 0;
    }
    return call->getDisplayName(buffer, size);
}

bool ActivityListItem::getRejoinDetails(WqGuid *guid, char *uri, uint32_t size) const
{
    RecentCall *call = getRepresentativeRecentCall();
    if (call == nullptr) {
        // With no recent call the GUID and URI are cleared, so callers never read details left
        // from earlier.
        wq_guid_clear(guid);
        if (uri != nullptr && size != 0)
            uri[0] = '\0';
        return false;
    }
    return call->getRejoinDetails(guid, uri, size);
}

const PointToPointRecord *ActivityListItem::getRecentCallDetails() const
{
    RecentCall *call = getRepresentativeRecentCall();
    // A recent call without participants yields null rather than its record.
    if (call == nullptr || call->enumerateParticipants(nullptr) == 0)
        return nullptr;
    return call->getPointToPointRecord();
}

uint32_t ActivityListItem::enumerateRecentCallParticipants(RecentCallParticipantEnumerator *enumerator) const
{
    RecentCall *call = getRepresentativeRecentCall();
    return call != nullptr ? call->enumerateParticipants(enumerator) : 0;
}

bool ActivityListItem::matchesSearchString(const char *text) const
{
    // The first model present answers alone: an item with a call is not searched through its
    // roomlet, contact or recent calls.
    if (m_call != nullptr)
        return m_call->matchesSearchString(text);
    if (m_roomlet != nullptr)
        return m_roomlet->matchesSearchString(text);
    if (m_contact != nullptr)
        return m_contact->matchesSearchString(text);
    for (RecentCall *call : m_recentCalls) {
        if (call->matchesSearchString(text))
            return true;
    }
    return false;
}

bool ActivityListItem::isForCall(CallInterface *call) const
{
    if (call == nullptr)
        return false;
    if (m_call == call)
        return true;
    // A call is the item's when it is the live call, when it belongs to the item's roomlet, or
    // when a recent call resolves to it.
    if (m_roomlet != nullptr && call->getRoomlet() == m_roomlet)
        return true;
    for (RecentCall *recent : m_recentCalls) {
        if (recent->findCall() == call)
            return true;
    }
    return false;
}

bool ActivityListItem::isForRoomlet(const Roomlet *roomlet) const
{
    if (roomlet == nullptr)
        return false;
    if (m_roomlet == roomlet)
        return true;
    if (m_call != nullptr && m_call->getRoomlet() == roomlet)
        return true;
    for (RecentCall *recent : m_recentCalls) {
        if (recent->getRoomlet() == roomlet)
            return true;
    }
    return false;
}

bool ActivityListItem::isForRecentCall(const RecentCall *call) const
{
    if (call == nullptr)
        return false;
    Roomlet *roomlet = call->getRoomlet();
    // A recent call matches through a shared roomlet, through the live call, or through any held
    // recent call's own matches test.
    if (m_roomlet != nullptr && roomlet == m_roomlet)
        return true;
    if (m_call != nullptr && call->findCall() == m_call)
        return true;
    for (RecentCall *recent : m_recentCalls) {
        if (recent->matches(call))
            return true;
    }
    return false;
}

// ---- Changes ----

bool ActivityListItem::replaceCall(CallInterface *call)
{
    // Setting the same model again returns false, which popEvent treats as no change and does not
    // deliver; otherwise the old model's reference is dropped before the new one's is taken.
    if (call == m_call)
        return false;
    drop(modelOf(m_call), this);
    m_call = call;
    hold(modelOf(m_call), this);
    return true;
}

bool ActivityListItem::replaceContact(Contact *contact)
{
    if (contact == m_contact)
        return false;
    drop(m_contact, this);
    m_contact = contact;
    hold(m_contact, this);
    return true;
}

bool ActivityListItem::replaceRoomlet(Roomlet *roomlet)
{
    if (roomlet == m_roomlet)
        return false;
    drop(m_roomlet, this);
    m_roomlet = roomlet;
    hold(m_roomlet, this);
    return true;
}

void ActivityListItem::setCall(CallInterface *call, bool immediate)
{
    assertEventsLocked();
    // Callers hold the user's event lock. An immediate change is applied now and not announced;
    // otherwise the queued event carries the model and is applied in popEvent.
    if (immediate)
        replaceCall(call);
    else
        queueEvent(new ActivityListItemEvent(ActivityListItemEvent::CHANGE_CALL, nullptr, call, nullptr, nullptr),
                   __FILE__, __LINE__);
}

void ActivityListItem::setContact(Contact *contact, bool immediate)
{
    assertEventsLocked();
    if (immediate)
        replaceContact(contact);
    else
        queueEvent(new ActivityListItemEvent(ActivityListItemEvent::CHANGE_CONTACT, contact, nullptr, nullptr, nullptr),
                   __FILE__, __LINE__);
}

void ActivityListItem::setRoomlet(Roomlet *roomlet, bool immediate)
{
    assertEventsLocked();
    if (immediate)
        replaceRoomlet(roomlet);
    else
        queueEvent(new ActivityListItemEvent(ActivityListItemEvent::CHANGE_ROOMLET, nullptr, nullptr, roomlet, nullptr),
                   __FILE__, __LINE__);
}

void ActivityListItem::addRecentCall(RecentCall *call, bool immediate)
{
    assertEventsLocked();
    WQ_ASSERT_TEXT(call != nullptr, "recent");
    // The recent call learns of the item at once, even when the insertion waits in the queue; the
    // item's reference is taken only when the call enters the set.
    call->addActivityListItem(this);
    if (immediate) {
        call->addRef(this, __FILE__, __LINE__);
        m_recentCalls.insert(call);
    } else {
        queueEvent(new ActivityListItemEvent(ActivityListItemEvent::CHANGE_RECENT_ADDED, nullptr, nullptr, nullptr, call),
                   __FILE__, __LINE__);
    }
}

void ActivityListItem::removeRecentCall(RecentCall *call, bool immediate)
{
    assertEventsLocked();
    WQ_ASSERT_TEXT(call != nullptr, "recent");
    if (immediate) {
        // Only a call that was in the set is unlinked and released, so removing one twice does
        // nothing the second time.
        if (m_recentCalls.erase(call) != 0) {
            call->removeActivityListItem(this);
            call->release(this, __FILE__, __LINE__);
        }
    } else {
        queueEvent(
            new ActivityListItemEvent(ActivityListItemEvent::CHANGE_RECENT_REMOVED, nullptr, nullptr, nullptr, call),
            __FILE__, __LINE__);
    }
}

void ActivityListItem::recalculateTimestamp()
{
    assertEventsLocked();
    // The time is the latest of the recent calls' end times, the roomlet board's last message, the
    // contact's last activity and last message, and the live call's conference time, with 0 when
    // none gives one.
    MostRecentFinder finder(0);
    for (RecentCall *call : m_recentCalls)
        finder.take(call->getEndTime());
    if (m_roomlet != nullptr && m_roomlet->getMessageBoard() != nullptr)
        m_roomlet->getMessageBoard()->getLatestMessage(&finder);
    if (m_contact != nullptr) {
        finder.take(m_contact->getLastActivity());
        m_contact->getLatestMessage(&finder);
    }
    int64_t conference = 0;
    if (m_call != nullptr && m_call->getConferenceTime(&conference))
        finder.take(conference);
    // An unchanged time queues nothing. A filed item announces the new time through an event that
    // popEvent delivers; an unfiled item just takes the time.
    if (finder.latest == m_lastEventTime)
        return;
    if (m_list->isFiled(this))
        queueEvent(new ActivityListItemEvent(finder.latest), __FILE__, __LINE__);
    else
        m_lastEventTime = finder.latest;
}

// ---- Pop ----

bool ActivityListItem::apply(const ActivityListItemEvent *event)
{
    switch (event->change) {
    case ActivityListItemEvent::CHANGE_CALL:
        return replaceCall(event->call);
    case ActivityListItemEvent::CHANGE_CONTACT:
        return replaceContact(event->contact);
    case ActivityListItemEvent::CHANGE_ROOMLET:
        return replaceRoomlet(event->roomlet);
    case ActivityListItemEvent::CHANGE_RECENT_ADDED:
        // A duplicate add is still reported as a change but takes no second reference.
        if (m_recentCalls.insert(event->recentCall).second)
            event->recentCall->addRef(this, __FILE__, __LINE__);
        return true;
    case ActivityListItemEvent::CHANGE_RECENT_REMOVED:
        // A second removal queued before the first was applied (a roomlet
        // merged twice) finds it gone and changes nothing.
        if (m_recentCalls.erase(event->recentCall) == 0)
            return false;
        event->recentCall->removeActivityListItem(this);
        event->recentCall->release(this, __FILE__, __LINE__);
        return true;
    default:
        return false;
    }
}

ActivityListItemEvent *ActivityListItem::popEvent()
{
    for (;;) {
        // Each round holds the event lock only for one pop, and events that changed nothing are
        // deleted and the loop goes on, so null comes back only when the queue is empty.
        m_user->lockEvents(__FILE__, __LINE__);
        ActivityListItemEvent *event = Model::popEvent<ActivityListItemEvent>();
        if (event == nullptr) {
            m_user->unlockEvents(__FILE__, __LINE__);
            return nullptr;
        }
        bool deliver = true;
        // A timestamp event is delivered only if it differs from the last time delivered: two
        // queued events for time 500 deliver the first and delete the second.
        if (event->getType() == ActivityListItemEvent::EVENT_TYPE_TIMESTAMP_CHANGED) {
            deliver = event->time != m_lastEventTime;
            if (deliver)
                m_lastEventTime = event->time;
        } else if (event->getType() == ActivityListItemEvent::EVENT_TYPE_INFO_CHANGED) {
            deliver = apply(event);
            if (deliver) {
                // Applying a change may move the item's time, so the recalculation can queue a
                // timestamp event behind this one; the list is then asked to recheck the item.
                recalculateTimestamp();
                m_list->recheckItem(this);
            }
        }
        m_user->unlockEvents(__FILE__, __LINE__);
        if (deliver)
            return event;
        // Deleting an undelivered event runs its destructor, which releases the models it held.
        delete event;
    }
}

void ActivityListItem::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    if (m_call != nullptr)
        writer.printf("Call %s (%p)\n", m_call->getDisplayName().c_str(), static_cast<void *>(m_call->callModel()));
    if (m_contact != nullptr)
        writer.printf("Contact %s (%p)\n", m_contact->getDisplayName().c_str(), static_cast<void *>(m_contact));
    if (m_roomlet != nullptr)
        writer.printf("Roomlet %s (%p)\n", m_roomlet->getName().c_str(), static_cast<void *>(m_roomlet));
    if (!m_futureCalls.empty())
        writer.printf("%u future calls\n", static_cast<uint32_t>(m_futureCalls.size()));
    // The set is not empty here, so getRepresentativeRecentCall returns a call whose name is
    // printed.
    if (!m_recentCalls.empty())
        writer.printf("%u recent calls %s\n", static_cast<uint32_t>(m_recentCalls.size()),
                      getRepresentativeRecentCall()->getDisplayName().c_str());
    writer.printf("Last event: %L64d\n", m_lastEventTime);
}

} // namespace Models
} // namespace ClientCore
