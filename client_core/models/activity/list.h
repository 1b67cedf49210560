#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/activity/item.h"
#include "client_core/models/activity/root.h"
#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class CallInterface;
class Contact;
class RecentCall;
class Roomlet;

// One event of the activity list. Types 0 to 3 reach the GUI; the
// commands other models queue (2 to 13) are resolved by popEvent into one
// of them or dropped. Holds one reference on each model it names,
// the item included, so that what it names outlives the GUI's signal.
class ActivityListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ITEM_ADDED = 0,
        EVENT_TYPE_ITEM_REMOVED = 1,
        EVENT_TYPE_ITEM_MOVED = 2,
        EVENT_TYPE_PROMOTE_ITEM = 3,
    };
    enum COMMAND : int32_t {
        COMMAND_REFILE = 2,
        COMMAND_PROMOTE = 3,
        COMMAND_CONTACT_ACTIVITY = 4,
        COMMAND_CONTACT_REMOVED = 5,
        COMMAND_ROOMLET_ACTIVITY = 6,
        COMMAND_ROOMLET_REMOVED = 7,
        COMMAND_ROOMLET_CALL_ADDED = 8,
        COMMAND_RECENT_CALL_ADDED = 9,
        COMMAND_RECENT_CALL_REMOVED = 10,
        COMMAND_CALL_STARTED = 11,
        COMMAND_CALL_ENDED = 12,
        COMMAND_CALL_PARTICIPANTS_CHANGED = 13,
    };
    ActivityListEvent(int32_t command, ActivityListItem *item, Contact *contact, Roomlet *roomlet,
                      RecentCall *recentCall, CallInterface *call);
    ~ActivityListEvent() override;
    // What the GUI sees: 0 added, 1 removed, 2 moved, 3 promote.
    int32_t getType() const { return m_type; }
    ActivityListItem *getItem() const { return m_item; }
    int32_t getNewPart() const { return m_newPart; }
    int32_t getOldPart() const { return m_oldPart; }

private:
    friend class ActivityList;
    void setItem(ActivityListItem *item);

    int32_t m_type;
    ActivityListItem *m_item;
    int32_t m_newPart;
    int32_t m_oldPart;
    Contact *const m_contact;
    Roomlet *const m_roomlet;
    RecentCall *const m_recentCall;
    CallInterface *const m_call;
};

class ActivityListEnumerator {
public:
    virtual ~ActivityListEnumerator() = default;
    virtual void item(ActivityListItem *item) = 0;
};

// The home screen's conversations: items filed into the future, present
// and past parts. Other models queue commands (a call gained or lost
// participants, a contact or roomlet had activity, a recent call came);
// popEvent on the GUI thread resolves them, finding or making the item
// concerned, changing it and re-filing it.
//
// Threads: the queueing operations need the events mutex held; popEvent
// holds it throughout, item creation included.
class ActivityList : public Model {
public:
    // The caller holds the events mutex.
    explicit ActivityList(ActivityRootInterface *root);
    ~ActivityList() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // ---- Commands (events mutex held) ----
    void recheckItem(ActivityListItem *item);
    void promoteContact(Contact *contact);
    void queueContactActivity(Contact *contact);
    void queueContactRemoved(Contact *contact);
    void queueRoomletActivity(Roomlet *roomlet);
    void queueRoomletRemoved(Roomlet *roomlet);
    void queueRoomletCallAdded(Roomlet *roomlet, CallInterface *call);
    // A recent call with exactly one participant comes through that
    // participant's contact instead.
    void recentCallAdded(RecentCall *call);
    void recentCallRemoved(RecentCall *call);
    void callStarted(CallInterface *call);
    void callEnded(CallInterface *call);
    void callParticipantsChanged(CallInterface *call);
    void updateCallTimestamp(CallInterface *call);
    void updateRecentCallItems(RecentCall *call);

    // ---- Queries ----
    bool isFiled(const ActivityListItem *item) const;
    uint32_t enumerateFutureItems(ActivityListEnumerator *enumerator) const;
    uint32_t enumeratePresentItems(ActivityListEnumerator *enumerator) const;
    uint32_t enumeratePastItems(ActivityListEnumerator *enumerator) const;
    // Over the present items, then the past ones.
    ActivityListItem *findItemForCall(CallInterface *call) const;
    ActivityListItem *findItemForRoomlet(const Roomlet *roomlet) const;
    ActivityListItem *findItemForContact(const Contact *contact) const;
    ActivityListItem *findItemForRecentCall(const RecentCall *call) const;

    ActivityListEvent *popEvent();

private:
    using Set = std::set<ActivityListItem *>;
    template <typename Predicate> ActivityListItem *findItem(Predicate predicate) const;
    void queueCommand(int32_t command, ActivityListItem *item, Contact *contact, Roomlet *roomlet,
                      RecentCall *recentCall, CallInterface *call);
    ActivityListItem *createItem();
    // The item that holds call itself (not by its roomlet), or null.
    ActivityListItem *itemHoldingCall(CallInterface *call) const;
    // False when nothing changed (the event is then dropped).
    bool refile(ActivityListEvent *event, ActivityListItem *item, bool recalculate);
    bool resolve(ActivityListEvent *event);
    Set *setOf(int32_t part);

    ActivityRootInterface *const m_root;
    Set m_future;
    Set m_present;
    Set m_past;
    ActivityListItem *m_created; // made by the command being resolved, not yet filed
};

} // namespace Models
} // namespace ClientCore
