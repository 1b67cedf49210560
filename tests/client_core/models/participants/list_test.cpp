/*
 * Tests the participant list by feeding it entries through the handler its subscription was given,
 * with fakes standing in for the call, the root and the subscription. SetUp builds a TestList for
 * a FakeCall and sets an instance, so the Root hands out a FakeSubscription and keeps the handler.
 * Tests then call participantAdded, participantModified and participantRemoved on Entry objects
 * and pop the list's events to see what the GUI would get. The Root makes each participation as a
 * TestParticipation; once destroyed on release, it is queued in the Graveyard and deleted by
 * reap(), which drainAll runs between rounds. TearDown leaves the call and checks that no
 * subscription and no known participant remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/participants/call_interface.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

// Models whose last reference went, for reap() to delete (the shell does
// that on the GUI thread).
struct Graveyard {
    // Filled by released() once a model is destroyed; reap() empties it from the back.
    std::vector<Model *> dying;
    // Every address reap() has deleted, kept untyped so that it is only compared and never used as
    // a model.
    std::set<const void *> deleted;
};

// Participation whose last release does not delete it: it queues itself in the graveyard, and the
// test deletes it later under the root lock.
class TestParticipation : public CallParticipation {
public:
    TestParticipation(ParticipantsRootInterface *root, Graveyard *graveyard, CallInterface *call,
                      ParticipantList *list, Contact *contact, ContactMethod *method, const WqGuid *guid)
        : CallParticipation(root, call, list, contact, method, guid), m_graveyard(graveyard)
    {
    }
    // Left empty because the tests pop participation events themselves through drainParticipation.
    void eventsPending() override {}
    // A count of 1 right after a reference is read as one taken from zero, which fails the test
    // with the holder's place.
    void referenced(const ModelHolder &holder) override
    {
        // A model whose last reference went must never be taken again.
        EXPECT_NE(1u, usageCount()) << "revived at " << holder.file << ":" << holder.line;
    }
    void released(const ModelHolder &) override
    {
        // Only a destroyed participation is queued, so one that still has holders stays alive and
        // out of the graveyard.
        if (isDestroyed())
            m_graveyard->dying.push_back(this);
    }

private:
    Graveyard *const m_graveyard;
};

// List with its notification hooks left empty; the fixture pops its events directly.
class TestList : public ParticipantList {
public:
    using ParticipantList::ParticipantList;
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Adds itself to the shared vector on construction and removes itself on destruction, so
// Root::subscriptions holds exactly the live subscriptions.
class FakeSubscription : public ParticipantListSubscription {
public:
    explicit FakeSubscription(std::vector<FakeSubscription *> *live) : live(live) { live->push_back(this); }
    ~FakeSubscription() override { live->erase(std::find(live->begin(), live->end(), this)); }
    // Each value is kept in call order so the SetInstance test can compare the whole history.
    void setSuspended(bool s) override { suspends.push_back(s); }
    void setExtrasEnabled(bool e) override { extras.push_back(e); }
    std::vector<FakeSubscription *> *live;
    std::vector<bool> suspends;
    std::vector<bool> extras;
};

// The call as its participants see it; any model stands in for its own.
class FakeCall : public CallInterface {
public:
    explicit FakeCall(Model *model) : model(model) {}
    Model *callModel() override { return model; }
    int32_t getState() override { return state; }
    bool hasRoomletGuid() override { return roomlet; }
    bool hasActiveGuid() override { return activeGuid; }
    // Compared with ownGuid, which an Entry built with 200 matches, so that entry is taken as the
    // user's own.
    bool isOwnActiveGuid(const WqGuid &guid) override { return wq_guid_equal(&guid, &ownGuid); }
    bool hasOwnName() override { return ownName; }
    void queueInfoChanged() override { ++infoChanged; }
    void queueOutgoingCallStateChanged() override { ++outgoingChanged; }
    void setPointToPointInfo(Contact *a, Contact *b, Contact *c) override { pointToPoint = {a, b, c}; }
    // Every action is logged by name and always reported as done, so tests check only which
    // actions were asked for and in what order.
    bool blockParticipantAudio(CallParticipation *, bool block) override
    {
        actions.push_back(block ? "block audio" : "unblock audio");
        return true;
    }
    bool blockParticipantVideo(CallParticipation *, bool) override
    {
        actions.push_back("video");
        return true;
    }
    bool uninviteParticipant(CallParticipation *) override
    {
        actions.push_back("uninvite");
        return true;
    }
    bool focusParticipant(CallParticipation *) override
    {
        actions.push_back("focus");
        return true;
    }
    // Logs the contact's display name, which the invitee test expects to be the address the
    // contact was made from.
    bool inviteParticipant(const void *, Contact *contact, ContactMethod *) override
    {
        actions.push_back("invite " + contact->getDisplayName());
        return true;
    }
    Roomlet *getRoomlet() override { return nullptr; }
    Contact *getRemoteContact() override { return nullptr; }
    bool matchesSearchString(const char *) override { return false; }
    bool getConferenceTime(int64_t *) override { return false; }
    std::string getDisplayName() override { return "call"; }

    Model *model;
    int32_t state = 0;
    bool roomlet = false;
    // True by default; the activity test clears it so that the call can end once nobody is left.
    bool activeGuid = true;
    // The GUID that isOwnActiveGuid accepts.
    WqGuid ownGuid = guidOf(200);
    // False by default, so each added participant counts in infoChanged, for instance 5 in the
    // lookups test.
    bool ownName = false;
    // Counters of the queue calls, read as totals by the tests.
    int infoChanged = 0;
    int outgoingChanged = 0;
    // Replaced on every call, so it holds the last three contacts passed.
    std::vector<Contact *> pointToPoint;
    std::vector<std::string> actions;
};

// Root for both contacts and participants: contacts are kept one per address, participations are
// counted and tracked, and subscription handlers, disconnect handlers and activity calls are
// recorded for the tests.
class Root : public FakeContactRoot, public ParticipantsRootInterface {
public:
    ~Root() override
    {
        // Queued participations are deleted before the contacts this root created are destroyed.
        reap();
        for (auto &entry : byAddress)
            destroy(entry.second);
    }
    void reap()
    {
        // Deletion runs under the root lock, as the list's own calls in this fixture do.
        lock();
        // The loop checks for emptiness again after each delete, so a model queued while another
        // is deleted is reaped too.
        while (!graveyard.dying.empty()) {
            Model *model = graveyard.dying.back();
            graveyard.dying.pop_back();
            graveyard.deleted.insert(model);
            // Only TestParticipation queues itself here, so the cast holds, and erasing it from
            // made stops drainAll from popping a deleted participation.
            made.erase(static_cast<CallParticipation *>(model));
            delete model;
        }
        unlock();
    }
    UserModelsBase *modelsBase() override { return this; }
    bool isSuspended() override { return suspended; }
    CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                            ContactMethod *method, const WqGuid *guid) override
    {
        // Counted so sequences can check how many participations were made rather than revived.
        ++participationsMade;
        auto *participation = new TestParticipation(this, &graveyard, call, list, contact, method, guid);
        made.insert(participation);
        return participation;
    }
    // Returns one contact per address, with a reference added on every call, also for an existing
    // contact.
    Contact *findOrCreateContact(uint32_t type, const char *address, uint32_t flags, const char *name,
                                 ContactMethod **method) override
    {
        // A reference to the map slot, so creating the contact also stores it under the address.
        TestContact *&contact = byAddress[address];
        if (contact == nullptr) {
            contact = new TestContact(static_cast<FakeContactRoot *>(this));
            contact->beginEdit();
            contact->addMethod("Zelto", type, flags, address, 0);
            // A name is set only when one is given and non-empty; otherwise the contact keeps
            // none.
            if (name != nullptr && name[0] != '\0')
                contact->setNames("", "", name);
        }
        contact->addRef(this, __FILE__, __LINE__);
        // The method is looked up only when the caller asks for it.
        if (method != nullptr)
            *method = contact->findMethod(type, address);
        return contact;
    }
    Contact *localContact() override
    {
        // Made once; storing it under a key of its own lets the destructor destroy it with the
        // other contacts.
        if (local == nullptr) {
            local = new TestContact(static_cast<FakeContactRoot *>(this), ContactCreation{"Me", false});
            byAddress["(local)"] = local;
        }
        return local;
    }
    ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *handler,
                                                                   const WqGuid &, const char *server,
                                                                   bool) override
    {
        // SetUp takes the first handler; a server change adds another entry here.
        handlers.push_back(handler);
        servers.push_back(server);
        return new FakeSubscription(&subscriptions);
    }
    bool sendDisconnectInfo(const WqGuid &, ClientCore::WqControl::DisconnectInfoResponseHandler *handler) override
    {
        // Every attempt is counted, failed ones included, so tests can see that a failed send is
        // not retried.
        ++disconnectQueries;
        if (!sendWorks)
            return false;
        disconnectHandlers.push_back(handler);
        return true;
    }
    void activityCallStarted(CallInterface *) override { activity.push_back("started"); }
    void activityCallEnded(CallInterface *) override { activity.push_back("ended"); }
    void activityCallParticipantsChanged(CallInterface *) override { activity.push_back("changed"); }

    Graveyard graveyard;
    std::map<std::string, TestContact *> byAddress;
    TestContact *local = nullptr;
    bool suspended = false;
    bool sendWorks = true;
    int participationsMade = 0;
    std::set<CallParticipation *> made; // alive, whatever set they are in
    std::vector<ParticipantListEntryHandler *> handlers;
    std::vector<std::string> servers;
    std::vector<FakeSubscription *> subscriptions;
    int disconnectQueries = 0;
    std::vector<ClientCore::WqControl::DisconnectInfoResponseHandler *> disconnectHandlers;
    std::vector<std::string> activity;
};

// Entry whose getters return its public fields, which tests change between handler calls.
class Entry : public ParticipantListEntryInterface {
public:
    Entry(uint8_t guid, const char *xmpp, uint32_t state) : guid(guidOf(guid)), xmpp(xmpp), state(state) {}
    // Returns whatever wq_string_copy returns for the name.
    uint32_t getName(char *buffer, uint32_t size) const override { return wq_string_copy(buffer, size, name.c_str()); }
    void getActiveGuid(WqGuid *out) const override { *out = guid; }
    // Copies the URI and reports whether there is one.
    bool getUri(char *buffer, uint32_t size) const override
    {
        wq_string_copy(buffer, size, uri.c_str());
        return !uri.empty();
    }
    bool getXmppAddress(char *buffer, uint32_t size) const override
    {
        wq_string_copy(buffer, size, xmpp.c_str());
        return !xmpp.empty();
    }
    bool isGuest() const override { return guest; }
    bool isSpeaking() const override { return speaking; }
    bool isPresenting() const override { return false; }
    bool isFocused() const override { return focused; }
    bool isAudioMuted() const override { return muted; }
    bool isAudioBlocked() const override { return false; }
    bool isVideoBlocked() const override { return false; }
    bool hasBadAudio() const override { return false; }
    bool isRecording() const override { return recording; }
    bool isAudioOnly() const override { return false; }
    uint32_t getState() const override { return state; }
    int32_t getEncryptionState() const override { return encryption; }

    WqGuid guid;
    std::string xmpp;
    uint32_t state;
    std::string name;
    std::string uri;
    bool guest = false;
    bool speaking = false;
    bool focused = false;
    bool muted = false;
    bool recording = false;
    int32_t encryption = 0;
};

class ParticipantListTest : public testing::Test {
public:
    void SetUp() override
    {
        // The call's model is a plain contact made by the root and destroyed in TearDown.
        callModel = root.make(); // any model stands in for the call's
        call = new FakeCall(callModel);
        // The list is built and later released under the root lock.
        root.lock();
        list = new TestList(&root, call);
        root.unlock();
        WqGuid instance = guidOf(100);
        // The first instance follows no earlier one, so false is expected; the root records the
        // subscription's handler as it is made.
        EXPECT_FALSE(list->setInstance(&instance, "conference.example.net"));
        handler = root.handlers.at(0);
    }
    void TearDown() override
    {
        // The call leaves: no subscription, every participation removed,
        // all events popped, the participations let go of the call.
        list->setInstance(nullptr, nullptr);
        root.lock();
        list->detachFromCall();
        root.unlock();
        // Popping the events lets participations whose last holder was the list reach the
        // graveyard and be reaped.
        drainAll();
        root.lock();
        // Copied first because releasing a participation's call can change the sets being
        // enumerated.
        std::vector<CallParticipation *> left = alive();
        for (CallParticipation *p : left)
            p->releaseCall();
        root.unlock();
        // Second pass: participations that held only the call are now released and reaped.
        drainAll();
        EXPECT_EQ(0u, list->knownCount());
        EXPECT_TRUE(root.subscriptions.empty());
        root.lock();
        // The list is released and deleted under the lock, only after every participation has
        // gone.
        list->release(this, __FILE__, __LINE__);
        delete list;
        root.unlock();
        delete call;
        root.destroy(static_cast<TestContact *>(callModel));
    }
    // Collects both active and invited participations through one enumerator.
    std::vector<CallParticipation *> alive()
    {
        struct All : ParticipantListEnumerator {
            void participant(CallParticipation *p) override { v.push_back(p); }
            std::vector<CallParticipation *> v;
        } all;
        list->enumerateActiveParticipants(&all);
        list->enumerateInvitedParticipants(&all);
        return all.v;
    }
    // Pops and deletes the list's events and returns their types in order, as the GUI would see
    // them.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        while (ParticipantListEvent *event = list->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }
    // Pops a participation's own events; how many reached the GUI.
    int drainParticipation(CallParticipation *p)
    {
        int n = 0;
        while (CallParticipationEvent *event = p->popEvent()) {
            ++n;
            delete event;
        }
        return n;
    }
    void drainAll()
    {
        // A fixed four rounds, so events and deaths caused in one round are handled in a later
        // one.
        for (int round = 0; round < 4; ++round) {
            drain();
            // Every participation's wrapper pops its own events.
            std::set<CallParticipation *> made = root.made;
            for (CallParticipation *p : made)
                drainParticipation(p);
            root.reap();
        }
    }
    // Expects exactly one participation, but returns null when there is none, so the caller's
    // ASSERT stops the test.
    CallParticipation *only()
    {
        std::vector<CallParticipation *> all = alive();
        EXPECT_EQ(1u, all.size());
        return all.empty() ? nullptr : all[0];
    }

    Root root;
    Model *callModel = nullptr;
    FakeCall *call = nullptr;
    TestList *list = nullptr;
    ParticipantListEntryHandler *handler = nullptr;
};

enum Op { ADD, MODIFY, REMOVE };
struct Step {
    Op op;
    uint32_t state;
    std::vector<int32_t> events; // list events the GUI gets after the step
    // When false, events stay queued and show up in the next step's expected list.
    bool pop = true;             // false: the GUI does not run after this step
};

} // namespace

// Each sequence pushes one entry through a series of handler calls, then checks the active and
// invited counts and how many participations were made. Finally it removes the entry and expects
// the list to know nobody.
TEST_F(ParticipantListTest, HandlerSequences)
{
    struct Sequence {
        const char *name;
        std::vector<Step> steps;
        uint32_t active;
        uint32_t invited;
        // For example, 1 in the first sequence: the entry added again before the GUI ran reuses
        // its participation, while the second sequence makes a new one.
        int made; // participations made
    } sequences[] = {
        {"add, remove, add again before the GUI ran: revived in place",
         {{ADD, 3, {0}}, {REMOVE, 3, {}, false}, {ADD, 3, {1, 0}}},
         1, 0, 1},
        {"add, remove, add again after it went: a new one",
         {{ADD, 3, {0}}, {REMOVE, 3, {1}}, {ADD, 1, {2}}},
         0, 1, 2},
        {"ringing to connected to hold to initial",
         {{ADD, 2, {2}}, {MODIFY, 3, {4}}, {MODIFY, 3, {}}, {MODIFY, 4, {}}, {MODIFY, 1, {5}}},
         0, 1, 1},
        {"an unknown state counts as in the call", {{ADD, 0, {0}}}, 1, 0, 1},
        {"added twice while in the call is a modify", {{ADD, 3, {0}}, {ADD, 3, {}}, {ADD, 1, {5}}}, 0, 1, 1},
        {"invited, removed, back in the call", {{ADD, 1, {2}}, {REMOVE, 1, {}, false}, {ADD, 3, {3, 0}}}, 1, 0, 1},
    };
    // Each sequence gets its own GUID and address, so nothing left over from an earlier sequence
    // matches.
    uint8_t guid = 1;
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        int madeBefore = root.participationsMade;
        std::string address = "p" + std::to_string(guid) + "@example.net";
        Entry entry(guid++, address.c_str(), 0);
        for (const Step &step : s.steps) {
            entry.state = step.state;
            if (step.op == ADD)
                handler->participantAdded(&entry);
            else if (step.op == MODIFY)
                handler->participantModified(&entry);
            else
                handler->participantRemoved(&entry);
            if (step.pop) {
                EXPECT_EQ(step.events, drain());
                drainAll();
            }
        }
        // A null enumerator only counts.
        EXPECT_EQ(s.active, list->enumerateActiveParticipants(nullptr));
        EXPECT_EQ(s.invited, list->enumerateInvitedParticipants(nullptr));
        EXPECT_EQ(s.made, root.participationsMade - madeBefore);
        root.lock();
        // The participation stays findable by GUID whether it ended active or invited.
        EXPECT_NE(nullptr, list->findParticipationByGuid(entry.guid));
        root.unlock();
        handler->participantRemoved(&entry);
        drainAll();
        // After the removal and reaping, nothing from this sequence is left known.
        EXPECT_EQ(0u, list->knownCount());
    }
}

// A modify that arrives after the remove queues a second event, but only the removal reaches the
// GUI and the entry ends up unknown.
TEST_F(ParticipantListTest, LateModifyBehindARemoveIsDroppedAtPop)
{
    Entry entry(1, "ann@example.net", 3);
    handler->participantAdded(&entry);
    drain();
    handler->participantRemoved(&entry);
    entry.state = 1;
    handler->participantModified(&entry); // queues "left" behind "removed"
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_REMOVED}, drain());
    drainAll();
    EXPECT_EQ(0u, list->knownCount());
}

// A recording entry only switches the list's recording flag: it makes no participation, adding it
// twice changes nothing, and removing it clears the flag.
TEST_F(ParticipantListTest, RecordingEntryStaysOutButIsVisible)
{
    Entry recorder(9, "recorder@example.net", 3);
    recorder.recording = true;
    handler->participantAdded(&recorder);
    handler->participantModified(&recorder);
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_RECORDING_CHANGED}, drain());
    EXPECT_TRUE(list->isRecording());
    EXPECT_EQ(0u, list->knownCount());
    EXPECT_EQ(0, root.participationsMade);
    handler->participantAdded(&recorder); // again: nothing new
    EXPECT_TRUE(drain().empty());
    handler->participantRemoved(&recorder);
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_RECORDING_CHANGED}, drain());
    EXPECT_FALSE(list->isRecording());
}

TEST_F(ParticipantListTest, SetInstance)
{
    WqGuid instance = guidOf(100);
    // The same instance and server as in SetUp give false and no new subscription.
    EXPECT_FALSE(list->setInstance(&instance, "conference.example.net"));
    EXPECT_EQ(1u, root.subscriptions.size());
    EXPECT_EQ(1u, root.servers.size());
    // Another server name alone subscribes again, and a previous instance
    // was followed: the call marks everyone removed.
    EXPECT_TRUE(list->setInstance(&instance, "other.example.net"));
    EXPECT_EQ(1u, root.subscriptions.size());
    EXPECT_EQ((std::vector<std::string>{"conference.example.net", "other.example.net"}), root.servers);
    root.lock();
    list->setExtrasEnabled(true);
    list->setSuspended(true);
    root.unlock();
    // The new subscription gets false when it is made, then true from setExtrasEnabled.
    EXPECT_EQ((std::vector<bool>{false, true}), root.subscriptions[0]->extras);
    EXPECT_EQ(std::vector<bool>{true}, root.subscriptions[0]->suspends);
    // True because an instance was followed; the second clear has none to end.
    EXPECT_TRUE(list->setInstance(nullptr, nullptr));
    EXPECT_TRUE(root.subscriptions.empty());
    EXPECT_FALSE(list->setInstance(nullptr, nullptr));
}

// Each case runs the same joins and leaves; inside a roomlet only the start and end reach the
// activity calls.
TEST_F(ParticipantListTest, ActivityNotificationsOnlyForCallsOutsideRoomlets)
{
    struct Case {
        bool roomlet;
        std::vector<std::string> activity;
    } cases[] = {
        {false, {"started", "changed", "changed", "changed", "ended"}},
        {true, {"started", "ended"}},
    };
    for (const Case &c : cases) {
        root.activity.clear();
        call->roomlet = c.roomlet;
        // No active GUID, so the last one leaving ends the call.
        call->activeGuid = false;
        Entry a(1, "a@example.net", 3), b(2, "b@example.net", 3), d(3, "d@example.net", 1);
        handler->participantAdded(&a); // 1 active: started
        drain();
        handler->participantAdded(&b); // 2: changed
        drain();
        handler->participantAdded(&d); // 3 (one invited): changed
        drain();
        handler->participantRemoved(&d); // back to 2: changed
        drain();
        handler->participantRemoved(&b);
        handler->participantRemoved(&a); // none left, no active GUID: ended
        drain();
        EXPECT_EQ(c.activity, root.activity) << c.roomlet;
        // Reaps the participations before the next case reuses the same GUIDs.
        drainAll();
    }
}

TEST_F(ParticipantListTest, ContactsPointToPointAndLookups)
{
    // GUID 200 equals the FakeCall's ownGuid, so this entry becomes the local participation with
    // the local contact.
    Entry self(200, "me@example.net", 3); // under the call's own active GUID
    Entry a(1, "a@example.net", 3), b(2, "", 3), c(3, "c@example.net", 3), d(4, "d@example.net", 3);
    // b has no XMPP address, so its contact is found by the URI, stored without the scheme, as the
    // later lookup checks.
    b.uri = "sip:b@pbx.example.net";
    a.name = "Ann Published";
    a.focused = true;
    for (Entry *e : {&self, &a, &b, &c, &d})
        handler->participantAdded(e);
    std::vector<int32_t> types = drain();
    EXPECT_EQ(1, std::count(types.begin(), types.end(), ParticipantListEvent::EVENT_TYPE_FOCUS_CHANGED));
    EXPECT_EQ(5u, list->enumerateActiveParticipants(nullptr));
    // One info change per participant, since the call has no name of its own.
    EXPECT_EQ(5, call->infoChanged); // the call has no name of its own

    root.lock();
    CallParticipation *mine = list->findParticipationByGuid(self.guid);
    CallParticipation *ann = list->findParticipationByJid("a@example.net");
    CallParticipation *bob = list->findParticipationByGuid(b.guid);
    root.unlock();
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, ann);
    ASSERT_NE(nullptr, bob);
    EXPECT_TRUE(mine->isLocal());
    EXPECT_EQ(root.local, mine->getContact());
    EXPECT_EQ(root.byAddress.at("b@pbx.example.net"), bob->getContact());
    EXPECT_EQ("Ann Published", ann->getDisplayName());
    EXPECT_EQ(ann, list->getFocusedParticipant());
    EXPECT_EQ(ann, list->findParticipantByUid(ann->getUid()));
    EXPECT_TRUE(list->isContactActive(ann->getContact()));
    EXPECT_TRUE(ann->isInCall());
    EXPECT_TRUE(ann->wasEverInCall());
    // The point-to-point record: three remote contacts, the user left out.
    ASSERT_EQ(3u, call->pointToPoint.size());
    for (Contact *contact : call->pointToPoint) {
        EXPECT_NE(nullptr, contact);
        EXPECT_NE(root.local, contact);
    }

    StringWriter dump;
    list->writeDebug(dump);
    EXPECT_NE(std::string::npos, dump.text.find("  Active participants 5\n"));
    EXPECT_NE(std::string::npos, dump.text.find("Ann Published\n"));
}

// Each modify is compared with what the participation held before: unchanged values raise no
// participation event, and each change raises one. outgoingChanged grows once for each of the
// three changes.
TEST_F(ParticipantListTest, ParticipationPopsCompareWhatChanged)
{
    Entry entry(1, "ann@example.net", 3);
    handler->participantAdded(&entry);
    drain();
    CallParticipation *p = only();
    ASSERT_NE(nullptr, p);
    int outgoing = call->outgoingChanged;
    struct Case {
        const char *what;
        void (*change)(Entry &);
        int signals;
    } cases[] = {
        {"the same values again", [](Entry &) {}, 0},
        {"encryption only", [](Entry &e) { e.encryption = PARTICIPANT_ENCRYPTION_ENCRYPTED; }, 1},
        {"speaking", [](Entry &e) { e.speaking = true; }, 1},
        {"a name", [](Entry &e) { e.name = "Ann"; }, 1},
        {"nothing new", [](Entry &) {}, 0},
    };
    for (const Case &c : cases) {
        c.change(entry);
        // Called each time with the entry's current values, so an unchanged case shows that
        // nothing changed.
        handler->participantModified(&entry);
        EXPECT_EQ(c.signals, drainParticipation(p)) << c.what;
    }
    EXPECT_TRUE(p->isEncrypted());
    EXPECT_TRUE(p->isSpeaking());
    EXPECT_EQ("Ann", p->getDisplayName());
    EXPECT_TRUE(p->matchesSearchString("an"));
    EXPECT_FALSE(p->matchesSearchString("bob"));
    EXPECT_EQ(outgoing + 3, call->outgoingChanged);
    // Both actions go to the call, which logs them in order.
    EXPECT_TRUE(p->focus());
    EXPECT_TRUE(p->blockAudio(true));
    EXPECT_EQ((std::vector<std::string>{"focus", "block audio"}), call->actions);
}

// An entry with no address and no name gets a participation without a contact and a fixed name.
// Its disconnect query is sent once and holds a reference until the answer comes back as an event.
TEST_F(ParticipantListTest, UnknownParticipantAndTheOneShotDisconnectQuery)
{
    Entry nobody(1, "", 1); // neither address nor name
    handler->participantAdded(&nobody);
    drain();
    CallParticipation *p = only();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, p->getContact());
    EXPECT_EQ("Unknown participant", p->getDisplayName());
    EXPECT_FALSE(p->reinvite(call)); // nobody to invite

    uint32_t held = p->usageCount();
    EXPECT_TRUE(p->requestDisconnectInfo());
    // The pending query holds one extra reference on the participation.
    EXPECT_EQ(held + 1, p->usageCount());
    EXPECT_FALSE(p->requestDisconnectInfo()); // never a second query
    EXPECT_EQ(1, root.disconnectQueries);
    ClientCore::WqControl::DisconnectReason busy = ClientCore::WqControl::DISCONNECT_REASON_BUSY;
    root.disconnectHandlers.at(0)->succeeded(&busy);
    CallParticipationEvent *event = p->popEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(CallParticipationEvent::EVENT_TYPE_DISCONNECT_REASON, event->getType());
    delete event;
    int32_t reason = -1;
    EXPECT_TRUE(p->getDisconnectReason(&reason));
    // The value the participation reports for a busy answer.
    EXPECT_EQ(3, reason);
    // Answering the query gives back the reference it held.
    EXPECT_EQ(held, p->usageCount());
}

// A local invitee cannot query its disconnect reason before it has a GUID, and that failure spends
// no attempt. Once a GUID is set, the one attempt is spent even when the send fails.
TEST_F(ParticipantListTest, LocalInviteeWaitsForItsGuidAndAFailedSendIsNotRetried)
{
    TestContact *bob = root.make();
    bob->beginEdit();
    bob->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "bob@example.net", 0);
    root.byAddress["bob@example.net"] = bob;
    root.lock();
    CallParticipation *invitee = list->addLocalInvitee(bob, bob->findMethodOfType(CONTACT_METHOD_TYPE_XMPP));
    // The list keeps its own reference, so the invitee stays alive after this release.
    invitee->release(&root, __FILE__, __LINE__); // the call keeps none in this test
    root.unlock();
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_ADDED}, drain());
    EXPECT_FALSE(invitee->requestDisconnectInfo()); // no GUID yet: may be tried later
    // No GUID, so nothing reached the root.
    EXPECT_EQ(0, root.disconnectQueries);
    root.lock();
    invitee->setParticipationGuid(guidOf(50));
    root.unlock();
    root.sendWorks = false;
    EXPECT_FALSE(invitee->requestDisconnectInfo());
    root.sendWorks = true;
    EXPECT_FALSE(invitee->requestDisconnectInfo()); // the one attempt is spent
    // Both requests after the GUID was set reached the root only once: the failed send.
    EXPECT_EQ(1, root.disconnectQueries);
    EXPECT_TRUE(invitee->reinvite(call));
    EXPECT_EQ(std::vector<std::string>{"invite bob@example.net"}, call->actions);
}
