/*
 * Exercises RoomletList against a fake roomlet and a stub root. The checks cover the list's add
 * and remove calls, the events they queue, and how the roomlet's reference count, on-list flag and
 * teardown callbacks follow the popping of those events. Root supplies the events mutex and counts
 * the activity and removal notices the list sends it, while FakeRoomlet counts board detaches and
 * member clears. Each test changes the list only under root.lock() through queue() and then drains
 * the events. TearDown drains again before releasing the list, then checks that the roomlet's
 * usage count is back where SetUp measured it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "common/wq_environment/mutex.h"

using namespace ClientCore::Models;

namespace {

// Turns mutex debugging on for the life of Root. As the first base it is constructed before, and
// destroyed after, the other bases, so their setup and teardown run with debugging on.
struct MutexTracking {
    MutexTracking() { wq_mutex_set_debug(true); }
    ~MutexTracking() { wq_mutex_set_debug(false); }
};

class Root : private MutexTracking,
             public UserModelsBase,
             public RoomletListRootInterface,
             public MessageBoardRootInterface {
public:
    Root() { m_initialising = false; }
    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }
    UserModelsBase *modelsBase() override { return this; }
    int64_t currentTime() override { return 0; }
    Contact *findOrCreateContact(uint32_t, const char *, uint32_t, const char *) override { return nullptr; }
    Contact *findParticipantContact(Model *, const WqGuid &) override { return nullptr; }
    void roomletActivity(Model *) override {}
    void callMessage(Model *) override {}
    void publishMessageBoardHistory() override {}
    // Counts activity notices, so a test can tell whether adding the roomlet reported activity.
    void queueRoomletActivity(RoomletListMember *) override { ++activities; }
    // Counts removal notices; the first test expects one for the single REMOVED event it pops.
    void queueRoomletRemoved(RoomletListMember *) override { ++removals; }
    int activities = 0;
    int removals = 0;
};

class TestList : public RoomletList {
public:
    explicit TestList(Root *root) : RoomletList(root) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class TestBoard : public MessageBoard {
public:
    TestBoard(Root *root, Model *roomlet) : MessageBoard(root, MessageBoardCreation{nullptr, roomlet}) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A roomlet as far as the list sees it, with its board.
class FakeRoomlet : public Model, public RoomletListMember {
public:
    // The board gets this roomlet as its owner. The destructor releases this roomlet's reference
    // to the board and then deletes it.
    explicit FakeRoomlet(Root *root) : Model(root, false), board(new TestBoard(root, this)) {}
    ~FakeRoomlet() override
    {
        board->release(this, __FILE__, __LINE__);
        delete board;
    }
    const std::string &getModelName() const override
    {
        static const std::string name = "Roomlet";
        return name;
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    Model *roomletModel() override { return this; }
    void setOnList(bool on) override { onList = on; }
    MessageBoard *roomletBoard() override { return board; }
    // Both counters are checked after a removal is popped, and each must have moved exactly once.
    void detachBoardWall() override { ++detached; }
    void clearMembers() override { ++membersCleared; }

    TestBoard *board;
    bool onList = false;
    int detached = 0;
    int membersCleared = 0;
};

class RoomletListTest : public testing::Test {
public:
    void SetUp() override
    {
        root.lock();
        list = new TestList(&root);
        roomlet = new FakeRoomlet(&root);
        root.unlock();
        // Sampled after both models exist, so start already covers any references taken during
        // construction.
        start = roomlet->usageCount();
    }
    void TearDown() override
    {
        // Drains first, so an add or remove still queued is applied by its pop before the list is
        // released; the popped types are discarded.
        drain();
        root.lock();
        list->release(this, __FILE__, __LINE__);
        delete list;
        // Checked after the list is deleted, so any reference the list held on the roomlet must
        // have gone with it.
        EXPECT_EQ(start, roomlet->usageCount());
        roomlet->release(this, __FILE__, __LINE__);
        delete roomlet;
        root.unlock();
    }
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        // Pops until the list returns null, recording each event's type in queue order and
        // deleting the event.
        while (RoomletListEvent *event = list->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }
    // Every list mutation takes the events lock, the same lock the pops in drain() are tested
    // against.
    void queue(bool add)
    {
        root.lock();
        if (add)
            list->add(roomlet);
        else
            list->remove(roomlet);
        root.unlock();
    }

    Root root;
    TestList *list = nullptr;
    FakeRoomlet *roomlet = nullptr;
    uint32_t start = 0;
};

} // namespace

TEST_F(RoomletListTest, RepeatedAddsTakeOneReferenceAndRemovalsReleaseIt)
{
    queue(true);
    EXPECT_TRUE(roomlet->onList); // at once
    queue(true);                  // the list delivered again
    EXPECT_EQ(std::vector<int32_t>{RoomletListEvent::EVENT_TYPE_ADDED}, drain());
    EXPECT_EQ(start + 1, roomlet->usageCount());
    // With a null buffer, enumerate is only counting: one roomlet despite the two adds.
    EXPECT_EQ(1u, list->enumerate(nullptr));

    queue(false);
    EXPECT_TRUE(roomlet->onList); // until the pop
    queue(false);                 // not there any more: absorbed
    // The second remove left no event, so only one REMOVED is popped, and its pop clears the flag
    // and drops the reference.
    EXPECT_EQ(std::vector<int32_t>{RoomletListEvent::EVENT_TYPE_REMOVED}, drain());
    EXPECT_FALSE(roomlet->onList);
    EXPECT_EQ(start, roomlet->usageCount());
    EXPECT_EQ(1, roomlet->detached);
    EXPECT_EQ(1, roomlet->membersCleared);
    EXPECT_EQ(1, root.removals);

    // add, remove, add before the GUI runs: three signals, and it ends on the list.
    queue(true);
    queue(false);
    queue(true);
    EXPECT_EQ(3u, drain().size());
    EXPECT_TRUE(roomlet->onList);
    // The last queued change was an add, so after all three pops the roomlet is both flagged and
    // held by the list.
    EXPECT_TRUE(list->contains(roomlet));
}

TEST_F(RoomletListTest, ActivityOnlyForABoardWithARealMessage)
{
    RoomletWallMessage range;
    range.type = RoomletWallMessage::TYPE_DELETE_RANGE;
    range.senderType = RoomletWallMessage::SENDER_API;
    range.index = 5;
    range.rangeStart = 1;
    // A delete-range wall message, which leaves only a placeholder on the board. The board's own
    // events are popped and discarded so that only the list's effect is observed.
    roomlet->board->roomletWallMessage(range, nullptr);
    while (MessageBoardEvent *event = roomlet->board->popEvent())
        delete event;
    queue(true);
    drain();
    EXPECT_EQ(0, root.activities); // only a placeholder
    queue(false);
    drain();

    RoomletWallMessage real;
    // A non-zero GUID, a display name and body text make this a real message. Adding the roomlet
    // afterwards must now raise activity exactly once.
    real.guid.Data1 = 7;
    real.senderType = RoomletWallMessage::SENDER_API;
    real.displayName = "Bot";
    real.index = 6;
    roomlet->board->roomletWallMessage(real, "hello");
    while (MessageBoardEvent *event = roomlet->board->popEvent())
        delete event;
    queue(true);
    drain();
    EXPECT_EQ(1, root.activities);
}

TEST_F(RoomletListTest, DestroyingTheListReleasesItsRoomlets)
{
    queue(true);
    drain();
    EXPECT_EQ(start + 1, roomlet->usageCount());
    // TearDown deletes the list and checks the count is back at its start.
}
