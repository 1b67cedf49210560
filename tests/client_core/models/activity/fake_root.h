/*
 * Builds the root for activity and recent-call tests on top of the roomlet fake root. The root
 * owns one TestActivityList, makes a TestItem whenever the list asks, and makes TestRecentCall
 * objects on request. Configured guids resolve to FakeCall objects that tests place in liveCalls.
 * Items and recent calls hand their release to the shared graveyard, so tests call drainActivity
 * after each change to pop events and reap before checking. recentEntry builds the wire record a
 * recent call is made from.
 */
#pragma once

// A models root for recent-call and activity tests: real contacts,
// roomlets with their boards, recent calls, the activity list and its
// items; calls are fakes behind CallInterface. Header only.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/activity/list.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/recent_calls/call.h"
#include "tests/client_core/models/roomlet/fake_root.h"

namespace ActivityFake {

using namespace RoomletFake;

class TestItem : public ActivityListItem {
public:
    // The graveyard is not owned. A release is passed to it rather than handled here, and the
    // other notifications are ignored because tests pop events directly.
    TestItem(UserModelsBase *user, Graveyard *graveyard, ActivityList *list)
        : ActivityListItem(user, list), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

class TestRecentCall : public RecentCall {
public:
    TestRecentCall(RecentCallRootInterface *root, Graveyard *graveyard, const char *id,
                   const WqManagementClientMessages::RecentInvitationListEntry &entry)
        : RecentCall(root, id, entry), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

// The release hook does nothing, because the root deletes the list itself in its destructor.
class TestActivityList : public ActivityList {
public:
    using ActivityList::ActivityList;
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A call as the activity list and recent calls see it; a contact model
// stands in for its own model.
class FakeCall : public CallInterface {
public:
    // Every query reports a live call with an active guid, and every participant action returns
    // false.
    explicit FakeCall(Model *model) : model(model) {}
    Model *callModel() override { return model; }
    int32_t getState() override { return CALL_STATE_IN_CALL; }
    bool hasRoomletGuid() override { return roomlet != nullptr; }
    bool hasActiveGuid() override { return true; }
    bool isOwnActiveGuid(const WqGuid &) override { return false; }
    bool hasOwnName() override { return true; }
    void queueInfoChanged() override {}
    void queueOutgoingCallStateChanged() override {}
    void setPointToPointInfo(Contact *, Contact *, Contact *) override {}
    bool blockParticipantAudio(CallParticipation *, bool) override { return false; }
    bool blockParticipantVideo(CallParticipation *, bool) override { return false; }
    bool uninviteParticipant(CallParticipation *) override { return false; }
    bool focusParticipant(CallParticipation *) override { return false; }
    bool inviteParticipant(const void *, Contact *, ContactMethod *) override { return false; }
    Roomlet *getRoomlet() override { return roomlet; }
    Contact *getRemoteContact() override { return remote; }
    // A prefix match: "Weekly" finds the default name, but "sync" does not.
    bool matchesSearchString(const char *text) override { return name.find(text) == 0; }
    // A zero time counts as no conference time, and it is still written out.
    bool getConferenceTime(int64_t *time) override
    {
        *time = conferenceTime;
        return conferenceTime != 0;
    }
    std::string getDisplayName() override { return name; }

    Model *model;
    Roomlet *roomlet = nullptr;
    Contact *remote = nullptr;
    std::string name = "Weekly sync";
    int64_t conferenceTime = 0;
};

class Root : public FakeRoomletRoot, public ActivityRootInterface, public RecentCallRootInterface {
public:
    Root()
    {
        // The list is created under the root's lock, as makeRecent also does.
        lock();
        activity = new TestActivityList(this);
        unlock();
    }
    ~Root() override
    {
        // Reaping first handles every released item before the list goes; the list is then
        // released for the root and deleted under the lock.
        reap();
        lock();
        activity->release(this, __FILE__, __LINE__);
        delete activity;
        unlock();
    }
    UserModelsBase *modelsBase() override { return this; }
    Contact *findOrCreateContact(uint32_t type, const char *address, uint32_t flags, const char *name) override
    {
        // The lookup goes to the roomlet fake's contacts, so activity, recent calls and roomlets
        // share the same contact models.
        return FakeRoomletRoot::findOrCreateContact(type, address, flags, name);
    }
    ActivityListItem *newActivityListItem(ActivityList *list) override
    {
        // Counts every item the list asked for, letting tests check how many were made.
        ++itemsMade;
        return new TestItem(this, &graveyard, list);
    }
    CallInterface *findCallByConfiguredGuid(const WqGuid &guid) override
    {
        // A guid is live only when a test has put a call under guidKey(guid) in liveCalls;
        // otherwise the result is null.
        auto it = liveCalls.find(guidKey(guid));
        return it != liveCalls.end() ? it->second : nullptr;
    }
    void updateRecentCallItems(RecentCall *call) override { activity->updateRecentCallItems(call); }
    // Records each destroyed recent call in order, for tests to compare against.
    void recentCallDestroyed(RecentCall *call) override { recentDestroyed.push_back(call); }

    TestRecentCall *makeRecent(const char *id, const WqManagementClientMessages::RecentInvitationListEntry &entry)
    {
        lock();
        auto *call = new TestRecentCall(this, &graveyard, id, entry);
        unlock();
        return call;
    }
    // Pops the activity list (and every item, contact and recent call the
    // GUI would pop) until nothing is left; the list's events in order, as
    // "type:old>new".
    std::vector<std::string> drainActivity(const std::vector<Model *> &others = {})
    {
        std::vector<std::string> seen;
        // Repeats until a whole pass pops nothing, because popping events and reaping can queue
        // new events on the list, its items or contacts.
        for (bool popped = true; popped;) {
            popped = false;
            while (ActivityListEvent *event = activity->popEvent()) {
                popped = true;
                // For example, type 2 moving from part 0 to part 1 is recorded as "2:0>1".
                seen.push_back(std::to_string(event->getType()) + ":" + std::to_string(event->getOldPart()) + ">" +
                               std::to_string(event->getNewPart()));
                delete event;
            }
            // Item events are discarded; they only keep the drain going.
            for (ActivityListItem *item : items()) {
                while (ActivityListItemEvent *event = item->popEvent()) {
                    popped = true;
                    delete event;
                }
            }
            for (Model *model : others) {
                // Only contacts are drained, and other models in others are skipped.
                if (auto *contact = dynamic_cast<Contact *>(model))
                    drain(contact);
            }
            reap();
        }
        return seen;
    }
    std::vector<ActivityListItem *> items()
    {
        // Collects the items in future, present, past order.
        struct All : ActivityListEnumerator {
            void item(ActivityListItem *i) override { v.push_back(i); }
            std::vector<ActivityListItem *> v;
        } all;
        activity->enumerateFutureItems(&all);
        activity->enumeratePresentItems(&all);
        activity->enumeratePastItems(&all);
        return all.v;
    }

    TestActivityList *activity = nullptr;
    int itemsMade = 0;
    std::map<std::string, CallInterface *> liveCalls;
    std::vector<RecentCall *> recentDestroyed;
};

inline WqManagementClientMessages::RecentInvitationListEntry recentEntry(
    const char *name, uint8_t guid, int64_t start, int64_t end, std::initializer_list<const char *> participants,
    uint32_t numParticipants)
{
    WqManagementClientMessages::RecentInvitationListEntry entry;
    // Zero-filling first means a guid of 0 leaves configuredGuid all zero, as for a call with no
    // configured guid.
    std::memset(&entry, 0, sizeof entry);
    wq_string_copy(entry.name, sizeof entry.name, name);
    if (guid != 0)
        entry.configuredGuid = guidOf(guid);
    wq_string_copy(entry.conferenceUri, sizeof entry.conferenceUri, "meet.example.net/room");
    entry.inviteTime.time = start;
    entry.leaveTime.time = end;
    for (const char *uri : participants) {
        auto &p = entry.participants[entry.participantCount++];
        wq_string_copy(p.uri, sizeof p.uri, uri);
        p.uriType = CONTACT_METHOD_TYPE_XMPP;
        std::string shown(uri);
        // A participant's shown name is the URI up to "@", so "alice@host" shows as "alice".
        shown = shown.substr(0, shown.find('@'));
        wq_string_copy(p.name, sizeof p.name, shown.c_str());
        p.everConnected = true;
    }
    // numParticipants is set apart from the listed participants, so tests can report more than
    // they list.
    entry.numParticipants = numParticipants;
    return entry;
}

} // namespace ActivityFake
