/*
 * Tests the activity list against a fake root by feeding it calls, recent calls, contacts and
 * roomlets, then comparing what the GUI would see. Each command is issued between root.lock() and
 * root.unlock(). drainActivity is then called unlocked and returns the resulting list changes as
 * strings, which each test compares with its expected strings. Items are read back through
 * root.items() and through the present and past counts. The fixture keeps every call, recent call
 * and roomlet it makes, so TearDown can remove them all, check that the list ends empty, and then
 * drop the fixture's own references.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/activity/fake_root.h"

using namespace ActivityFake;

namespace {

class ActivityTest : public testing::Test {
public:
    // The order matters: the removal commands are queued and drained first, so the list gives up
    // its items, and only then does the fixture release its own references and reap.
    void TearDown() override
    {
        // Everything leaves: recent calls and contacts are removed, calls
        // end, roomlets leave; the list empties and the items go.
        root.lock();
        for (TestRecentCall *call : recents)
            root.activity->recentCallRemoved(call);
        for (auto &entry : root.byAddress)
            root.activity->queueContactRemoved(entry.second);
        for (FakeCall *call : calls)
            root.activity->callEnded(call);
        for (TestRoomlet *roomlet : roomlets)
            root.activity->queueRoomletRemoved(roomlet);
        root.unlock();
        // Drained outside the lock, once every removal command is queued.
        root.drainActivity();
        // The list must already be empty here, before the fixture drops what it holds.
        EXPECT_TRUE(root.items().empty());
        root.lock();
        for (TestRecentCall *call : recents)
            call->release(this, __FILE__, __LINE__);
        for (TestRoomlet *roomlet : roomlets)
            roomlet->release(this, __FILE__, __LINE__);
        root.unlock();
        // Reaped after unlocking, once the list and the fixture have both let go.
        root.reap();
        // Calls are plain objects owned by the fixture, so they are deleted rather than released,
        // and only after callEnded has been processed.
        for (FakeCall *call : calls)
            delete call;
        // The models left must be the contacts in byAddress plus two more, not counting the
        // activity list itself.
        EXPECT_EQ(root.byAddress.size() + 2, root.modelCount() - 1); // less the activity list
    }
    FakeCall *makeCall()
    {
        TestContact *stand = root.make(); // stands in for the call's model
        root.byAddress["call" + std::to_string(calls.size()) + "@stand.in"] = stand;
        auto *call = new FakeCall(stand);
        calls.push_back(call);
        return call;
    }
    TestRecentCall *makeRecent(const WqManagementClientMessages::RecentInvitationListEntry &entry)
    {
        // Names follow creation order: "item0", "item1" and so on.
        TestRecentCall *call = root.makeRecent(("item" + std::to_string(recents.size())).c_str(), entry);
        recents.push_back(call);
        return call;
    }
    TestRoomlet *makeRoomlet(const char *name)
    {
        ListEntry entry;
        entry.name = name;
        // The guid byte is 60 plus the roomlet's index (the first is 60, the second 61), so the
        // roomlets of one test never share a guid.
        entry.guid = guidOf(static_cast<uint8_t>(60 + roomlets.size()));
        RoomletCreation creation;
        creation.entry = &entry;
        TestRoomlet *roomlet = root.makeRoomlet(creation);
        roomlets.push_back(roomlet);
        return roomlet;
    }
    // Runs one ActivityList member, such as callStarted or callEnded, on a call under the root
    // lock.
    void command(void (ActivityList::*what)(CallInterface *), CallInterface *call)
    {
        root.lock();
        (root.activity->*what)(call);
        root.unlock();
    }
    // Passing nullptr as the enumerator returns only the count.
    uint32_t present() { return root.activity->enumeratePresentItems(nullptr); }
    uint32_t past() { return root.activity->enumeratePastItems(nullptr); }

    Root root;
    std::vector<FakeCall *> calls;
    std::vector<TestRecentCall *> recents;
    std::vector<TestRoomlet *> roomlets;
};

} // namespace

// Both cases run on the same fixture, each with a new call, so their results add up in the final
// past count.
TEST_F(ActivityTest, CallStartsPresentAndEndsRemovedOrPast)
{
    struct Case {
        bool history;
        std::vector<std::string> end; // what the GUI sees when the call ends
    } cases[] = {
        {false, {"1:2>0"}}, // no history: removed
        {true, {"2:2>3"}},  // recent calls: moved to the past
    };
    for (const Case &c : cases) {
        FakeCall *call = makeCall();
        command(&ActivityList::callStarted, call);
        // A started call yields exactly one change, and its item sits in the present part.
        EXPECT_EQ(std::vector<std::string>{"0:0>2"}, root.drainActivity());
        ASSERT_EQ(1u, present());
        ActivityListItem *item = root.items().at(0);
        EXPECT_EQ(call, item->getCall());
        EXPECT_EQ(ACTIVITY_PART_PRESENT, item->getCategory());
        if (c.history) {
            root.lock();
            // Adding a recent call while the call is still on changes nothing the GUI sees; the
            // effect shows only at callEnded.
            item->addRecentCall(makeRecent(recentEntry("Weekly", 0, 100, 200, {"bob@example.net", "carol@example.net"}, 3)),
                                false);
            root.unlock();
            EXPECT_TRUE(root.drainActivity().empty()); // still present
        }
        command(&ActivityList::callEnded, call);
        // Streaming c.history labels which case failed.
        EXPECT_EQ(c.end, root.drainActivity()) << c.history;
        EXPECT_EQ(0u, present());
    }
    // Only the item from the history case stays, now in the past; the other was removed.
    EXPECT_EQ(1u, past());
}

TEST_F(ActivityTest, CommandsFindExistingItems)
{
    // Repeating the command must not make a second item; itemsMade counts every item constructed.
    TestContact *bob = root.contactFor("bob@example.net");
    root.now = 5000;
    bob->touch(); // last activity: the contact is worth listing
    root.lock();
    root.activity->queueContactActivity(bob);
    root.activity->queueContactActivity(bob); // a second command: no second item
    root.unlock();
    EXPECT_EQ(std::vector<std::string>{"0:0>3"}, root.drainActivity({bob}));
    EXPECT_EQ(1, root.itemsMade);
    ActivityListItem *item = root.items().at(0);
    // The item's time is root.now when bob was touched: 5000.
    EXPECT_EQ(5000, item->getLastEventTime());

    // Promotion is handed on as it is.
    root.lock();
    root.activity->promoteContact(bob);
    root.unlock();
    EXPECT_EQ(std::vector<std::string>{"3:0>0"}, root.drainActivity());

    // A re-file command for an item the list does not hold is dropped.
    root.lock();
    // This item is made directly and never added to the list, so recheckItem finds nothing to
    // re-file and the test releases it itself.
    ActivityListItem *stray = root.newActivityListItem(root.activity);
    root.activity->recheckItem(stray);
    root.unlock();
    EXPECT_TRUE(root.drainActivity().empty());
    root.lock();
    stray->release(this, __FILE__, __LINE__);
    root.unlock();

    // A contact without messages or activity gets no item: the one made
    // for the command goes again.
    TestContact *quiet = root.contactFor("quiet@example.net");
    root.lock();
    root.activity->queueContactActivity(quiet);
    root.unlock();
    EXPECT_TRUE(root.drainActivity().empty());
    EXPECT_EQ(1u, past());
    // Three items were made: bob's, the stray, and the one made and dropped for quiet. Only bob's
    // is listed, so past() stays 1.
    EXPECT_EQ(3, root.itemsMade);
}

TEST_F(ActivityTest, RecentCallsAndTheRepresentativeCall)
{
    // A one-to-one recent call comes through its contact: no command.
    RecentCall *single = makeRecent(recentEntry("", 0, 10, 20, {"bob@example.net"}, 2));
    root.lock();
    // A one-participant entry queues no event at all, shown by a pending count of 0.
    root.activity->recentCallAdded(single);
    root.unlock();
    EXPECT_EQ(0u, root.activity->pendingEventCount());

    // The three entries share the same participants, listed in different orders, so they gather on
    // one item with a single add.
    RecentCall *first = makeRecent(recentEntry("First", 0, 100, 900, {"bob@example.net", "carol@example.net"}, 3));
    RecentCall *second = makeRecent(recentEntry("Second", 0, 300, 400, {"carol@example.net", "bob@example.net"}, 3));
    RecentCall *third = makeRecent(recentEntry("Third", 0, 500, 600, {"bob@example.net", "carol@example.net"}, 3));
    root.lock();
    for (RecentCall *call : {first, second, third})
        root.activity->recentCallAdded(call);
    root.unlock();
    EXPECT_EQ(std::vector<std::string>{"0:0>3"}, root.drainActivity());
    ASSERT_EQ(1u, past());
    ActivityListItem *item = root.items().at(0);
    EXPECT_EQ(3u, item->enumerateRecentCalls(nullptr));
    // The call that ended last stands for the item, whatever the set order.
    EXPECT_EQ(first, item->getRepresentativeRecentCall());
    // 32 bytes is enough for "First" and its terminator.
    char name[32];
    item->getRecentCallName(name, sizeof name);
    EXPECT_STREQ("First", name);
    EXPECT_EQ(900, item->getLastEventTime());
    ASSERT_NE(nullptr, item->getRecentCallDetails());
    EXPECT_EQ(first->getPointToPointRecord(), item->getRecentCallDetails());

    // The recent calls go at disconnect: the item empties and goes.
    root.lock();
    for (RecentCall *call : {first, second, third})
        root.activity->recentCallRemoved(call);
    root.unlock();
    // Removing all three recent calls empties the item, and it goes in one change.
    EXPECT_EQ(std::vector<std::string>{"1:3>0"}, root.drainActivity());
}

// Each case builds a bare item, sets one model on it and checks the category, then releases and
// reaps the item before the next case.
TEST_F(ActivityTest, Categories)
{
    TestRoomlet *quietRoomlet = makeRoomlet("Quiet");
    TestRoomlet *busyRoomlet = makeRoomlet("Busy");
    RoomletWallMessage message;
    message.guid = guidOf(90);
    message.from = "ann@example.net";
    message.timestamp = 4000;
    message.index = 1;
    // One wall message stamped 4000 is posted to the busy roomlet's board.
    busyRoomlet->getMessageBoard()->roomletWallMessage(message, "hello");
    // The board's events are popped and deleted so none are left queued on it.
    while (MessageBoardEvent *event = busyRoomlet->getMessageBoard()->popEvent())
        delete event;
    TestContact *chatty = root.contactFor("chatty@example.net");
    root.now = 3000;
    chatty->touch();
    TestContact *silent = root.contactFor("silent@example.net");
    FakeCall *call = makeCall();
    RecentCall *recent = makeRecent(recentEntry("R", 0, 10, 20, {"bob@example.net", "carol@example.net"}, 3));

    struct Case {
        const char *what;
        void (*set)(ActivityListItem *, void *);
        void *model;
        ACTIVITY_PART part;
    } cases[] = {
        {"call", [](ActivityListItem *i, void *m) { i->setCall(static_cast<CallInterface *>(m), true); }, call,
         ACTIVITY_PART_PRESENT},
        {"recent calls", [](ActivityListItem *i, void *m) { i->addRecentCall(static_cast<RecentCall *>(m), true); },
         recent, ACTIVITY_PART_PAST},
        {"contact with activity", [](ActivityListItem *i, void *m) { i->setContact(static_cast<Contact *>(m), true); },
         chatty, ACTIVITY_PART_PAST},
        {"contact without", [](ActivityListItem *i, void *m) { i->setContact(static_cast<Contact *>(m), true); },
         silent, ACTIVITY_PART_NONE},
        {"roomlet with a message", [](ActivityListItem *i, void *m) { i->setRoomlet(static_cast<Roomlet *>(m), true); },
         busyRoomlet, ACTIVITY_PART_PAST},
        {"roomlet without", [](ActivityListItem *i, void *m) { i->setRoomlet(static_cast<Roomlet *>(m), true); },
         quietRoomlet, ACTIVITY_PART_NONE},
        {"nothing", [](ActivityListItem *, void *) {}, nullptr, ACTIVITY_PART_NONE},
    };
    for (const Case &c : cases) {
        root.lock();
        ActivityListItem *item = root.newActivityListItem(root.activity);
        c.set(item, c.model);
        EXPECT_EQ(c.part, item->getCategory()) << c.what;
        item->recalculateTimestamp();
        // The roomlet item's time comes from its wall message: 4000.
        if (c.model == busyRoomlet) {
            EXPECT_EQ(4000, item->getLastEventTime());
        }
        // The recent call is taken off again before the item is released.
        if (c.model == recent) {
            item->removeRecentCall(recent, true);
        }
        item->release(this, __FILE__, __LINE__);
        root.unlock();
        root.reap();
    }
    // None of the cases produced an item in the future part.
    EXPECT_EQ(0u, root.activity->enumerateFutureItems(nullptr));
}

TEST_F(ActivityTest, NoOpChangesAndRepeatedTimesAreDropped)
{
    FakeCall *call = makeCall();
    command(&ActivityList::callStarted, call);
    root.drainActivity();
    ActivityListItem *item = root.items().at(0);
    root.lock();
    // Setting the call the item already holds queues no event.
    item->setCall(call, false); // the value it has
    root.unlock();
    EXPECT_EQ(nullptr, item->popEvent());
    // Once the call's time moves to 7000, a recalculation queues exactly one timestamp-changed
    // event. A second recalculation with nothing new queues none.
    call->conferenceTime = 7000;
    root.lock();
    item->recalculateTimestamp();
    root.unlock();
    ActivityListItemEvent *event = item->popEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(ActivityListItemEvent::EVENT_TYPE_TIMESTAMP_CHANGED, event->getType());
    delete event;
    EXPECT_EQ(7000, item->getLastEventTime());
    root.lock();
    item->recalculateTimestamp(); // nothing new
    root.unlock();
    EXPECT_EQ(nullptr, item->popEvent());
    StringWriter dump;
    item->writeDebug(dump);
    // The dump must name the call and show the last event time of 7000.
    EXPECT_NE(std::string::npos, dump.text.find("Call Weekly sync ("));
    EXPECT_NE(std::string::npos, dump.text.find("Last event: 7000\n"));
}

TEST_F(ActivityTest, RoomletCallsGatherOnTheRoomletItem)
{
    TestRoomlet *roomlet = makeRoomlet("Team");
    FakeCall *call = makeCall();
    // A call tied to a roomlet is listed on an item that holds both the roomlet and the call.
    call->roomlet = roomlet;
    command(&ActivityList::callStarted, call);
    EXPECT_EQ(std::vector<std::string>{"0:0>2"}, root.drainActivity());
    ActivityListItem *item = root.items().at(0);
    EXPECT_EQ(roomlet, item->getRoomlet());
    EXPECT_EQ(call, item->getCall());
    EXPECT_EQ(item, root.activity->findItemForRoomlet(roomlet));
    EXPECT_EQ(item, root.activity->findItemForCall(call));
    root.lock();
    // Reporting the call that is already on the roomlet's item changes nothing.
    root.activity->queueRoomletCallAdded(roomlet, call);
    root.unlock();
    EXPECT_TRUE(root.drainActivity().empty());
    command(&ActivityList::callEnded, call);
    // When the call ends, the item goes, because the roomlet's board has no messages.
    EXPECT_EQ(std::vector<std::string>{"1:2>0"}, root.drainActivity()); // an empty board: not listed
}

TEST_F(ActivityTest, ParticipantsChangedMovesTheCallToTheContactsItem)
{
    TestContact *bob = root.contactFor("bob@example.net");
    root.now = 2000;
    bob->touch();
    root.lock();
    root.activity->queueContactActivity(bob);
    root.unlock();
    EXPECT_EQ(std::vector<std::string>{"0:0>3"}, root.drainActivity({bob}));
    ActivityListItem *bobItem = root.activity->findItemForContact(bob);
    ASSERT_NE(nullptr, bobItem);

    // A call left with its default remote gets an item of its own, so two items are listed.
    FakeCall *call = makeCall(); // several remote participants: its own item
    command(&ActivityList::callStarted, call);
    EXPECT_EQ(std::vector<std::string>{"0:0>2"}, root.drainActivity());
    EXPECT_EQ(2u, root.items().size());

    // Once bob is the only remote, participantsChanged moves the call onto bob's item. The call's
    // own item is removed and bob's item changes part.
    call->remote = bob; // down to bob alone: his item takes the call
    command(&ActivityList::callParticipantsChanged, call);
    std::vector<std::string> seen = root.drainActivity();
    // Sorted so the check does not depend on the order of the two changes.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"1:2>0", "2:3>2"}), seen);
    EXPECT_EQ(call, bobItem->getCall());
    EXPECT_EQ(bobItem, root.activity->findItemForCall(call));
}

TEST_F(ActivityTest, MergingARoomletsConversationsTwiceMovesEachRecentCallOnce)
{
    TestRoomlet *roomlet = makeRoomlet("Team");
    // The second argument (9 and 10) is the conference guid byte that liveCalls is keyed on below.
    // The two participant sets differ, so each entry gets its own item.
    RecentCall *a = makeRecent(recentEntry("A", 9, 100, 200, {"bob@example.net", "carol@example.net"}, 3));
    RecentCall *b = makeRecent(recentEntry("B", 10, 300, 400, {"dan@example.net", "erin@example.net"}, 3));
    root.lock();
    root.activity->recentCallAdded(a);
    root.activity->recentCallAdded(b);
    root.unlock();
    EXPECT_EQ((std::vector<std::string>{"0:0>3", "0:0>3"}), root.drainActivity());

    // Both conferences turn out to be calls of the roomlet.
    FakeCall *first = makeCall();
    FakeCall *second = makeCall();
    first->roomlet = second->roomlet = roomlet;
    root.liveCalls[Root::guidKey(guidOf(9))] = first;
    root.liveCalls[Root::guidKey(guidOf(10))] = second;
    root.lock();
    // The same roomlet call is reported twice, so the gathering runs twice.
    root.activity->queueRoomletCallAdded(roomlet, first);
    root.activity->queueRoomletCallAdded(roomlet, first);
    root.unlock();
    // One emptied item goes and one is left holding both recent calls. Each recent call belongs to
    // exactly one item, so none was moved twice.
    EXPECT_EQ(std::vector<std::string>{"1:3>0"}, root.drainActivity()); // the emptied item goes
    ASSERT_EQ(1u, root.items().size());
    EXPECT_EQ(2u, root.items()[0]->enumerateRecentCalls(nullptr));
    EXPECT_EQ(1u, a->activityListItems().size());
    EXPECT_EQ(1u, b->activityListItems().size());
    // Cleared so that no live call is found from here on.
    root.liveCalls.clear();
}
