#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"
#include "client_core/models/recent_calls/call.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class ActivityList;
class CallInterface;
class Contact;
class Roomlet;

// Where an item is filed: not listed, future, present, past.
enum ACTIVITY_PART : int32_t {
    ACTIVITY_PART_NONE = 0,
    ACTIVITY_PART_FUTURE = 1,
    ACTIVITY_PART_PRESENT = 2,
    ACTIVITY_PART_PAST = 3,
};

// One change of an item. Holds one reference on each model it carries.
class ActivityListItemEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_INFO_CHANGED = 0, EVENT_TYPE_TIMESTAMP_CHANGED = 1 };
    enum CHANGE : int32_t {
        CHANGE_NONE,
        CHANGE_CONTACT,
        CHANGE_CALL,
        CHANGE_ROOMLET,
        CHANGE_RECENT_ADDED,
        CHANGE_RECENT_REMOVED,
    };
    // A change of type 0: exactly one of contact, call, roomlet or recent
    // call (the new value; null clears).
    ActivityListItemEvent(CHANGE change, Contact *contact, CallInterface *call, Roomlet *roomlet, RecentCall *recent);
    // A new last-event time.
    explicit ActivityListItemEvent(int64_t time);
    ~ActivityListItemEvent() override;
    int32_t getType() const { return type; }

    const CHANGE change;
    const int64_t time;
    Contact *const contact;
    CallInterface *const call;
    Roomlet *const roomlet;
    RecentCall *const recentCall;
};

class ActivityListItemRecentCallEnumerator {
public:
    virtual ~ActivityListItemRecentCallEnumerator() = default;
    virtual void recentCall(RecentCall *call) = 0;
};

// One conversation of the home screen's activity list: a call, a contact
// or a roomlet, with the recent calls that belong to it and the time of its
// last event. The activity list makes and files items; an item knows which
// part it belongs in and when its last event was.
//
// Threads: changes and look-ups run under the events mutex (normally on the
// GUI thread, inside another model's pop); the wrapper pops on the GUI
// thread. Changes that are not immediate are queued and applied by popEvent.
class ActivityListItem : public Model {
public:
    // The caller holds the events mutex.
    ActivityListItem(UserModelsBase *user, ActivityList *list);
    ~ActivityListItem() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    CallInterface *getCall() const { return m_call; }
    Contact *getContact() const { return m_contact; }
    Roomlet *getRoomlet() const { return m_roomlet; }
    int64_t getLastEventTime() const { return m_lastEventTime; }
    ACTIVITY_PART getCategory() const;
    uint32_t enumerateRecentCalls(ActivityListItemRecentCallEnumerator *enumerator) const;
    uint32_t enumerateFutureCalls(ActivityListItemRecentCallEnumerator *enumerator) const;
    bool hasRecentCall(const RecentCall *call) const { return m_recentCalls.count(const_cast<RecentCall *>(call)) != 0; }
    // The recent call that stands for the item: the one that ended last.
    RecentCall *getRepresentativeRecentCall() const;
    uint32_t getRecentCallName(char *buffer, uint32_t size) const;
    bool getRejoinDetails(WqGuid *guid, char *uri, uint32_t size) const;
    const PointToPointRecord *getRecentCallDetails() const;
    uint32_t enumerateRecentCallParticipants(RecentCallParticipantEnumerator *enumerator) const;
    bool matchesSearchString(const char *text) const;

    // Look-ups of the activity list (events mutex).
    bool isForCall(CallInterface *call) const;
    bool isForRoomlet(const Roomlet *roomlet) const;
    bool isForContact(const Contact *contact) const { return contact != nullptr && m_contact == contact; }
    bool isForRecentCall(const RecentCall *call) const;

    // Changes (events mutex). immediate: only for an item nobody else knows
    // yet; otherwise the change is queued and applied by popEvent.
    void setCall(CallInterface *call, bool immediate);
    void setContact(Contact *contact, bool immediate);
    void setRoomlet(Roomlet *roomlet, bool immediate);
    void addRecentCall(RecentCall *call, bool immediate);
    void removeRecentCall(RecentCall *call, bool immediate);
    void recalculateTimestamp();

    ActivityListItemEvent *popEvent();

private:
    // Events mutex held. True when the field changed.
    bool replaceCall(CallInterface *call);
    bool replaceContact(Contact *contact);
    bool replaceRoomlet(Roomlet *roomlet);
    bool apply(const ActivityListItemEvent *event);

    ActivityList *const m_list;
    std::set<Model *> m_futureCalls; // nothing fills it yet
    CallInterface *m_call;           // one reference on its model
    Contact *m_contact;              // one reference
    Roomlet *m_roomlet;              // one reference
    std::set<RecentCall *> m_recentCalls; // one reference each
    int64_t m_lastEventTime;
};

} // namespace Models
} // namespace ClientCore
