/*
 * Implements the activity list. Other models queue commands as ActivityListEvent objects under the
 * events mutex, and popEvent later resolves each one, under the same mutex, into an added,
 * removed, moved or promote event for the GUI, or drops it. To resolve a command it finds or
 * creates the item concerned, changes that item, then refiles it by comparing the item's category
 * with the set it currently sits in. Each of the three sets holds one reference on every item
 * filed in it. An item created during a resolve is held in m_created until refile files it;
 * popEvent releases it if it was not filed.
 */
#include "client_core/models/activity/list.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/roomlet/model.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "ActivityList";

// Gives the model that carries the call's reference count, or null when the call is null, so
// events can reference a call like any other model.
Model *modelOf(CallInterface *call)
{
    return call != nullptr ? call->callModel() : nullptr;
}

} // namespace

ActivityListEvent::ActivityListEvent(int32_t command, ActivityListItem *item, Contact *contact, Roomlet *roomlet,
                                     RecentCall *recentCall, CallInterface *call)
    : ModelEventBase(command), m_type(command), m_item(item), m_newPart(ACTIVITY_PART_NONE),
      m_oldPart(ACTIVITY_PART_NONE), m_contact(contact), m_roomlet(roomlet), m_recentCall(recentCall), m_call(call)
{
    // The event takes a reference on every model it names, the item included, so each stays alive
    // until the event is deleted. The destructor releases them in the reverse order.
    referenceModel(m_item, __FILE__, __LINE__);
    referenceModel(m_contact, __FILE__, __LINE__);
    referenceModel(m_roomlet, __FILE__, __LINE__);
    referenceModel(m_recentCall, __FILE__, __LINE__);
    referenceModel(modelOf(m_call), __FILE__, __LINE__);
}

ActivityListEvent::~ActivityListEvent()
{
    releaseModel(modelOf(m_call), __FILE__, __LINE__);
    releaseModel(m_recentCall, __FILE__, __LINE__);
    releaseModel(m_roomlet, __FILE__, __LINE__);
    releaseModel(m_contact, __FILE__, __LINE__);
    releaseModel(m_item, __FILE__, __LINE__);
}

void ActivityListEvent::setItem(ActivityListItem *item)
{
    // The early return matters when both items are the same: otherwise the release below could
    // drop the item's last reference before it is stored again.
    if (item == m_item)
        return;
    // Referencing the new item before releasing the old one keeps the event holding at least one
    // reference at every step.
    referenceModel(item, __FILE__, __LINE__);
    releaseModel(m_item, __FILE__, __LINE__);
    m_item = item;
}

ActivityList::ActivityList(ActivityRootInterface *root)
    : Model(root->modelsBase(), false), m_root(root), m_created(nullptr)
{
}

ActivityList::~ActivityList()
{
    // Each filed item carries exactly one reference, owned by its set, and this is where that
    // reference is dropped.
    for (Set *set : {&m_future, &m_present, &m_past}) {
        for (ActivityListItem *item : *set)
            item->release(this, __FILE__, __LINE__);
        set->clear();
    }
}

const std::string &ActivityList::getModelName() const
{
    return MODEL_NAME;
}

// ---- Commands ----

void ActivityList::queueCommand(int32_t command, ActivityListItem *item, Contact *contact, Roomlet *roomlet,
                                RecentCall *recentCall, CallInterface *call)
{
    // Every command goes through this path. The command number is stored in the event's type field
    // and is only interpreted when popEvent resolves it.
    assertEventsLocked();
    queueEvent(new ActivityListEvent(command, item, contact, roomlet, recentCall, call), __FILE__, __LINE__);
}

void ActivityList::recheckItem(ActivityListItem *item)
{
    // When popped, resolve ignores this if the item is no longer filed by then.
    queueCommand(ActivityListEvent::COMMAND_REFILE, item, nullptr, nullptr, nullptr, nullptr);
}

void ActivityList::promoteContact(Contact *contact)
{
    assertEventsLocked();
    // The look-up happens now, not at pop time. It covers only present and past items; if no item
    // is found, nothing is queued.
    ActivityListItem *item = findItemForContact(contact);
    if (item != nullptr)
        queueCommand(ActivityListEvent::COMMAND_PROMOTE, item, nullptr, nullptr, nullptr, nullptr);
}

void ActivityList::queueContactActivity(Contact *contact)
{
    queueCommand(ActivityListEvent::COMMAND_CONTACT_ACTIVITY, nullptr, contact, nullptr, nullptr, nullptr);
}

void ActivityList::queueContactRemoved(Contact *contact)
{
    queueCommand(ActivityListEvent::COMMAND_CONTACT_REMOVED, nullptr, contact, nullptr, nullptr, nullptr);
}

void ActivityList::queueRoomletActivity(Roomlet *roomlet)
{
    queueCommand(ActivityListEvent::COMMAND_ROOMLET_ACTIVITY, nullptr, nullptr, roomlet, nullptr, nullptr);
}

void ActivityList::queueRoomletRemoved(Roomlet *roomlet)
{
    queueCommand(ActivityListEvent::COMMAND_ROOMLET_REMOVED, nullptr, nullptr, roomlet, nullptr, nullptr);
}

void ActivityList::queueRoomletCallAdded(Roomlet *roomlet, CallInterface *call)
{
    queueCommand(ActivityListEvent::COMMAND_ROOMLET_CALL_ADDED, nullptr, nullptr, roomlet, nullptr, call);
}

void ActivityList::recentCallAdded(RecentCall *call)
{
    assertEventsLocked();
    // A call whose participant enumeration reports exactly one participant is never queued.
    if (call->enumerateParticipants(nullptr) == 1)
        return; // a one-to-one call shows through its participant's contact
    queueCommand(ActivityListEvent::COMMAND_RECENT_CALL_ADDED, nullptr, nullptr, nullptr, call, nullptr);
}

void ActivityList::recentCallRemoved(RecentCall *call)
{
    queueCommand(ActivityListEvent::COMMAND_RECENT_CALL_REMOVED, nullptr, nullptr, nullptr, call, nullptr);
}

void ActivityList::callStarted(CallInterface *call)
{
    queueCommand(ActivityListEvent::COMMAND_CALL_STARTED, nullptr, nullptr, nullptr, nullptr, call);
}

void ActivityList::callEnded(CallInterface *call)
{
    queueCommand(ActivityListEvent::COMMAND_CALL_ENDED, nullptr, nullptr, nullptr, nullptr, call);
}

void ActivityList::callParticipantsChanged(CallInterface *call)
{
    queueCommand(ActivityListEvent::COMMAND_CALL_PARTICIPANTS_CHANGED, nullptr, nullptr, nullptr, nullptr, call);
}

void ActivityList::updateCallTimestamp(CallInterface *call)
{
    assertEventsLocked();
    // This acts at once instead of queuing. A call with no filed item is ignored.
    ActivityListItem *item = findItemForCall(call);
    if (item != nullptr)
        item->recalculateTimestamp();
}

void ActivityList::updateRecentCallItems(RecentCall *call)
{
    assertEventsLocked();
    // Each item that holds the recent call is pointed at the call's roomlet through a queued
    // change. Items already on that roomlet are skipped, and a call without a roomlet changes
    // nothing.
    Roomlet *roomlet = call->getRoomlet();
    if (roomlet == nullptr)
        return;
    for (ActivityListItem *item : call->activityListItems()) {
        if (item->getRoomlet() != roomlet)
            item->setRoomlet(roomlet, false);
    }
}

// ---- Queries ----

bool ActivityList::isFiled(const ActivityListItem *item) const
{
    // The sets are keyed on non-const pointers; count only reads, so the cast changes nothing.
    auto *key = const_cast<ActivityListItem *>(item);
    return m_future.count(key) != 0 || m_present.count(key) != 0 || m_past.count(key) != 0;
}

namespace {
uint32_t visit(const std::set<ActivityListItem *> &set, ActivityListEnumerator *enumerator)
{
    // A null enumerator just counts. The visit order is std::set pointer order, not time order.
    if (enumerator != nullptr) {
        for (ActivityListItem *item : set)
            enumerator->item(item);
    }
    return static_cast<uint32_t>(set.size());
}
} // namespace

uint32_t ActivityList::enumerateFutureItems(ActivityListEnumerator *enumerator) const
{
    return visit(m_future, enumerator);
}

uint32_t ActivityList::enumeratePresentItems(ActivityListEnumerator *enumerator) const
{
    return visit(m_present, enumerator);
}

uint32_t ActivityList::enumeratePastItems(ActivityListEnumerator *enumerator) const
{
    return visit(m_past, enumerator);
}

template <typename Predicate> ActivityListItem *ActivityList::findItem(Predicate predicate) const
{
    // Only present and past are searched, in that order, and the first match wins. Future items
    // are never found here.
    for (const Set *set : {&m_present, &m_past}) {
        for (ActivityListItem *item : *set) {
            if (predicate(item))
                return item;
        }
    }
    return nullptr;
}

ActivityListItem *ActivityList::findItemForCall(CallInterface *call) const
{
    return findItem([call](ActivityListItem *item) { return item->isForCall(call); });
}

ActivityListItem *ActivityList::findItemForRoomlet(const Roomlet *roomlet) const
{
    return findItem([roomlet](ActivityListItem *item) { return item->isForRoomlet(roomlet); });
}

ActivityListItem *ActivityList::findItemForContact(const Contact *contact) const
{
    return findItem([contact](ActivityListItem *item) { return item->isForContact(contact); });
}

ActivityListItem *ActivityList::findItemForRecentCall(const RecentCall *call) const
{
    return findItem([call](ActivityListItem *item) { return item->isForRecentCall(call); });
}

ActivityListItem *ActivityList::itemHoldingCall(CallInterface *call) const
{
    // This compares the stored call pointer only. With a null call, it returns the first item that
    // holds no call.
    return findItem([call](ActivityListItem *item) { return item->getCall() == call; });
}

// ---- Pop ----

ActivityListItem *ActivityList::createItem()
{
    // The factory's item arrives with one reference. Recording it in m_created lets the rest of
    // resolve see that it is new, and lets popEvent release it if it ends up unfiled.
    ActivityListItem *item = m_root->newActivityListItem(this);
    WQ_ASSERT(item);
    m_created = item;
    return item;
}

ActivityList::Set *ActivityList::setOf(int32_t part)
{
    // Null for ACTIVITY_PART_NONE or any unknown value. refile only passes parts that are not
    // NONE.
    switch (part) {
    case ACTIVITY_PART_FUTURE:
        return &m_future;
    case ACTIVITY_PART_PRESENT:
        return &m_present;
    case ACTIVITY_PART_PAST:
        return &m_past;
    default:
        return nullptr;
    }
}

// Example: an item in present whose category is now past gives oldPart 2 and newPart 3, so the
// event becomes moved, and the item is erased from present and inserted into past. A new item
// gives oldPart NONE, so the event becomes added. A filed item whose category is now NONE becomes
// removed. If the category is unchanged, nothing happens and false drops the event.
bool ActivityList::refile(ActivityListEvent *event, ActivityListItem *item, bool recalculate)
{
    if (recalculate)
        item->recalculateTimestamp();
    int32_t oldPart = ACTIVITY_PART_NONE;
    if (m_future.count(item) != 0)
        oldPart = ACTIVITY_PART_FUTURE;
    else if (m_present.count(item) != 0)
        oldPart = ACTIVITY_PART_PRESENT;
    else if (m_past.count(item) != 0)
        oldPart = ACTIVITY_PART_PAST;
    int32_t newPart = item->getCategory();
    if (newPart == oldPart)
        return false;
    // The event references the item before the set's reference may be released below, so a removed
    // item still outlives the GUI's handling of the event.
    event->setItem(item);
    event->m_oldPart = oldPart;
    event->m_newPart = newPart;
    event->m_type = ActivityListEvent::EVENT_TYPE_ITEM_MOVED;
    if (oldPart != ACTIVITY_PART_NONE)
        setOf(oldPart)->erase(item);
    else
        event->m_type = ActivityListEvent::EVENT_TYPE_ITEM_ADDED;
    if (newPart == ACTIVITY_PART_NONE) {
        event->m_type = ActivityListEvent::EVENT_TYPE_ITEM_REMOVED;
        // This releases the reference the set held. The event's own reference keeps the item
        // alive.
        item->release(this, __FILE__, __LINE__);
    } else {
        setOf(newPart)->insert(item);
        if (item == m_created)
            m_created = nullptr; // the set holds the creation reference now
    }
    return true;
}

bool ActivityList::resolve(ActivityListEvent *event)
{
    // m_type still holds the command number here, and resolve overwrites it with the GUI type.
    // Command values 2 and 3 coincide with moved and promote, but only commands are ever queued.
    switch (event->m_type) {
    case ActivityListEvent::COMMAND_REFILE:
        // Without the isFiled check, an item removed after the command was queued would be filed
        // again as added.
        return isFiled(event->m_item) && refile(event, event->m_item, false);
    case ActivityListEvent::COMMAND_PROMOTE:
        // No filing change is needed; the item was found when the command was queued.
        event->m_type = ActivityListEvent::EVENT_TYPE_PROMOTE_ITEM;
        return true;
    case ActivityListEvent::COMMAND_CONTACT_ACTIVITY: {
        ActivityListItem *item = findItemForContact(event->m_contact);
        if (item == nullptr)
            item = createItem();
        // item == m_created holds only for an item made just now, which nobody else knows yet, so
        // the change is applied immediately. Changes to existing items are queued on the item.
        item->setContact(event->m_contact, item == m_created);
        return refile(event, item, true);
    }
    case ActivityListEvent::COMMAND_CONTACT_REMOVED: {
        ActivityListItem *item = findItemForContact(event->m_contact);
        if (item == nullptr)
            return false;
        // If clearing the contact leaves the item's category NONE, refile removes it.
        item->setContact(nullptr, false);
        return refile(event, item, false);
    }
    case ActivityListEvent::COMMAND_ROOMLET_ACTIVITY: {
        ActivityListItem *item = findItemForRoomlet(event->m_roomlet);
        if (item == nullptr)
            item = createItem();
        item->setRoomlet(event->m_roomlet, item == m_created);
        return refile(event, item, true);
    }
    case ActivityListEvent::COMMAND_ROOMLET_REMOVED: {
        ActivityListItem *item = findItemForRoomlet(event->m_roomlet);
        if (item == nullptr)
            return false;
        item->setRoomlet(nullptr, false);
        return refile(event, item, false);
    }
    case ActivityListEvent::COMMAND_ROOMLET_CALL_ADDED: {
        // Gathers into the target item the recent calls of every other present or past item that
        // matches the same roomlet. Only the target is refiled here.
        ActivityListItem *target = findItemForRoomlet(event->m_roomlet);
        if (target == nullptr)
            return false;
        for (const Set *set : {&m_present, &m_past}) {
            for (ActivityListItem *other : *set) {
                if (other == target || !other->isForRoomlet(event->m_roomlet))
                    continue;
                struct Calls : ActivityListItemRecentCallEnumerator {
                    void recentCall(RecentCall *call) override { calls.push_back(call); }
                    std::vector<RecentCall *> calls;
                } calls;
                other->enumerateRecentCalls(&calls);
                for (RecentCall *call : calls.calls) {
                    other->removeRecentCall(call, false);
                    // The check skips calls the target already holds, so the same call is never
                    // added twice.
                    if (call->activityListItems().count(target) == 0)
                        target->addRecentCall(call, false);
                }
            }
        }
        return refile(event, target, false);
    }
    case ActivityListEvent::COMMAND_RECENT_CALL_ADDED: {
        RecentCall *call = event->m_recentCall;
        Roomlet *roomlet = call->getRoomlet();
        // With a roomlet, the item is looked up by that roomlet so the roomlet's calls share one
        // item; without one, it is looked up by the call itself.
        ActivityListItem *item = roomlet != nullptr ? findItemForRoomlet(roomlet) : findItemForRecentCall(call);
        if (item == nullptr)
            item = createItem();
        bool created = item == m_created;
        if (roomlet != nullptr)
            item->setRoomlet(roomlet, created);
        if (call->activityListItems().count(item) == 0)
            item->addRecentCall(call, created);
        // Only a newly made item recalculates its timestamp here; the changes to it were applied
        // immediately.
        if (created)
            item->recalculateTimestamp();
        return refile(event, item, false);
    }
    case ActivityListEvent::COMMAND_RECENT_CALL_REMOVED: {
        // The item that holds it, not merely one that matches it.
        ActivityListItem *item = nullptr;
        for (ActivityListItem *holder : event->m_recentCall->activityListItems()) {
            // An item listed by the call but no longer filed, or no longer holding the call, is
            // skipped.
            if (isFiled(holder) && holder->hasRecentCall(event->m_recentCall)) {
                item = holder;
                break;
            }
        }
        if (item == nullptr)
            return false;
        item->removeRecentCall(event->m_recentCall, false);
        return refile(event, item, false);
    }
    case ActivityListEvent::COMMAND_CALL_STARTED: {
        CallInterface *call = event->m_call;
        ActivityListItem *item = nullptr;
        Roomlet *roomlet = call->getRoomlet();
        // A roomlet takes precedence, and the remote contact is only consulted when the call has
        // none. Example: a call with no roomlet and remote contact C uses C's item, making one if
        // needed.
        Contact *contact = roomlet == nullptr ? call->getRemoteContact() : nullptr;
        if (roomlet != nullptr) {
            item = findItemForRoomlet(roomlet);
            if (item == nullptr)
                item = createItem();
            item->setRoomlet(roomlet, item == m_created);
        } else if (contact != nullptr) {
            item = findItemForContact(contact);
            if (item == nullptr)
                item = createItem();
            item->setContact(contact, item == m_created);
        }
        if (item != nullptr) {
            ActivityListItem *holder = itemHoldingCall(call);
            // A different item already holding the call loses it, so the call sits on one item
            // only. That holder is not refiled here.
            if (holder != nullptr && holder != item) {
                holder->setCall(nullptr, false);
                holder->recalculateTimestamp();
            }
        } else {
            // A call with neither a roomlet nor a contact keeps the item that already holds it, or
            // gets a new one.
            item = itemHoldingCall(call);
            if (item == nullptr)
                item = createItem();
        }
        item->setCall(call, item == m_created);
        return refile(event, item, true);
    }
    case ActivityListEvent::COMMAND_CALL_ENDED: {
        // Clearing the call may change the item's category, for example moving it from present to
        // past.
        ActivityListItem *item = itemHoldingCall(event->m_call);
        if (item == nullptr)
            return false;
        item->setCall(nullptr, false);
        return refile(event, item, false);
    }
    case ActivityListEvent::COMMAND_CALL_PARTICIPANTS_CHANGED: {
        CallInterface *call = event->m_call;
        ActivityListItem *item = itemHoldingCall(call);
        if (item == nullptr)
            return false;
        Contact *contact = call->getRemoteContact();
        // There are three outcomes. If the remote contact is unchanged, the item is only refiled.
        // If there is no remote contact, the call moves to a fresh item. If the contact is
        // different, the call moves to that contact's item, or this item adopts the contact when
        // it has none.
        if (contact != nullptr && item->getContact() == contact)
            return refile(event, item, false);
        if (contact == nullptr) {
            item->setCall(nullptr, false);
            ActivityListItem *created = createItem();
            // This is immediate because the item was created just above.
            created->setCall(call, true);
            return refile(event, created, false);
        }
        ActivityListItem *other = findItemForContact(contact);
        if (other != nullptr) {
            other->setCall(call, false);
            item->setCall(nullptr, false);
        } else {
            item->setContact(contact, false);
        }
        return refile(event, item, false);
    }
    // Any m_type outside commands 2 to 13 asserts and is dropped.
    default:
        // Never queued: the GUI types and the unknown ones.
        WQ_ASSERT_TEXT(false, "0");
        return false;
    }
}

ActivityListEvent *ActivityList::popEvent()
{
    // The mutex is held across every pop and resolve, item creation included, so queuing models
    // cannot interleave with a resolve.
    m_user->lockEvents(__FILE__, __LINE__);
    for (;;) {
        ActivityListEvent *event = Model::popEvent<ActivityListEvent>();
        if (event == nullptr)
            break;
        // After resolve, m_created is non-null only when refile did not file the new item: it
        // returned false, or the item's category was NONE.
        bool deliver = resolve(event);
        if (m_created != nullptr) {
            // Made for this command but not worth filing: it goes again.
            m_created->release(this, __FILE__, __LINE__);
            m_created = nullptr;
        }
        if (deliver) {
            // The event goes to the caller with all its references still held.
            m_user->unlockEvents(__FILE__, __LINE__);
            return event;
        }
        // A dropped event is deleted, which releases its references. The loop then continues, so
        // one call returns the first deliverable event, or null once the queue is empty.
        delete event;
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return nullptr;
}

void ActivityList::writeDebug(TextWriter &writer)
{
    // This prints each part's title followed by the addresses of its items, in set order.
    Model::writeDebug(writer);
    const struct {
        const char *title;
        const Set *set;
    } parts[] = {{"Future items:\n", &m_future}, {"Present items:\n", &m_present}, {"Past items:\n", &m_past}};
    for (const auto &part : parts) {
        writer.printf("%s", part.title);
        for (ActivityListItem *item : *part.set)
            writer.printf("  %p\n", static_cast<void *>(item));
    }
}

} // namespace Models
} // namespace ClientCore
