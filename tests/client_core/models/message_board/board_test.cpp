/*
 * Tests the message board model against a fake root that creates contacts on demand and counts
 * activity, call-message and publish notifications. Each test posts wall messages with
 * roomletWallMessage and drains the queue with popEvent. It then reads the cache back through the
 * newest-first and oldest-first enumerators. These checks cover the cache limit, duplicate
 * delivery, ordering by index, placeholders for deleted ranges, single deletions and read marks. A
 * separate test builds a board for a call that follows the roomlet wall, and checks its
 * creation-time cutoff, its local read echo and conference wall messages. Boards are created and
 * released under the root lock.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client_core/models/message_board/board.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

// Gives MessageBoard empty event and reference hooks, so a board can be driven alone.
class TestBoard : public MessageBoard {
public:
    TestBoard(MessageBoardRootInterface *root, const MessageBoardCreation &creation) : MessageBoard(root, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Contacts come from the contacts fake; the board's own needs are recorded.
class FakeBoardRoot : public FakeContactRoot, public MessageBoardRootInterface {
public:
    // Destroys each contact made by findOrCreateContact, one per address.
    ~FakeBoardRoot() override
    {
        for (auto &entry : byAddress)
            destroy(entry.second);
    }
    UserModelsBase *modelsBase() override { return this; }
    int64_t currentTime() override { return now; }
    // Keeps one contact per address string. The first call creates it with one method of the given
    // type and flags. Every call adds a reference for the caller.
    Contact *findOrCreateContact(uint32_t type, const char *address, uint32_t flags, const char *) override
    {
        TestContact *&contact = byAddress[address];
        if (contact == nullptr) {
            contact = new TestContact(static_cast<FakeContactRoot *>(this));
            contact->beginEdit();
            contact->addMethod("Zelto", type, flags, address, 0);
        }
        contact->addRef(this, __FILE__, __LINE__);
        return contact;
    }
    // Participant lookups always give null here.
    Contact *findParticipantContact(Model *, const WqGuid &) override { return nullptr; }
    void roomletActivity(Model *) override { ++roomletActivities; }
    void callMessage(Model *) override { ++callMessages; }
    void publishMessageBoardHistory() override { ++publishes; }

    std::map<std::string, TestContact *> byAddress;
    int roomletActivities = 0;
    int callMessages = 0;
    int publishes = 0;
};

// Collects index, kind and seen flag for each message in the order the board enumerates them.
class Indexes : public MessageBoardEnumerator {
public:
    void message(const MessageBoardMessage &m) override
    {
        indexes.push_back(m.index);
        kinds.push_back(m.kind);
        seen.push_back(m.seen);
    }
    std::vector<uint64_t> indexes;
    std::vector<int32_t> kinds;
    std::vector<bool> seen;
};

WqGuid wallGuid(uint32_t n)
{
    WqGuid guid = {};
    guid.Data1 = n;
    return guid;
}

class MessageBoardTest : public testing::Test {
public:
    void SetUp() override
    {
        root.lock();
        // The first creation value is the call and the second is the roomlet. This fixture's board
        // is a roomlet board, while the call test passes {call, nullptr}.
        board = new TestBoard(&root, MessageBoardCreation{nullptr, fakeRoomlet});
        root.unlock();
    }
    void TearDown() override
    {
        // Queued events are popped and deleted before the board is released.
        drain();
        root.lock();
        board->release(this, __FILE__, __LINE__);
        delete board;
        root.unlock();
    }
    // The guid is index + 1000, and the sender cycles over three addresses by index % 3. Example:
    // index 4 gives guid Data1 1004 from "member1@x".
    RoomletWallMessage wallMessage(uint64_t index, int64_t time, uint32_t type = RoomletWallMessage::TYPE_NORMAL)
    {
        RoomletWallMessage m;
        m.guid = wallGuid(static_cast<uint32_t>(index) + 1000);
        m.type = type;
        m.from = "member" + std::to_string(index % 3) + "@x";
        m.timestamp = time;
        m.index = index;
        return m;
    }
    void post(uint64_t index, int64_t time) { board->roomletWallMessage(wallMessage(index, time), "text"); }
    // Pops and deletes every queued event and returns their types in queue order.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        while (MessageBoardEvent *event = board->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }
    Indexes newestFirst()
    {
        Indexes i;
        board->enumerateMessages(&i);
        return i;
    }
    Indexes oldestFirst()
    {
        Indexes i;
        board->enumerateMessagesOldestFirst(&i);
        return i;
    }

    FakeBoardRoot root;
    int fakeRoomletStorage = 0;
    Model *const fakeRoomlet = reinterpret_cast<Model *>(&fakeRoomletStorage); // compared, never used
    TestBoard *board = nullptr;
};

} // namespace

TEST_F(MessageBoardTest, CacheKeepsTheNewestFiftyTwoAndSignalsLateOnesUncached)
{
    // Sixty messages with rising index and time; each yields one event and one roomlet activity.
    for (uint64_t i = 1; i <= 60; ++i)
        post(i, static_cast<int64_t>(100 + i));
    EXPECT_EQ(60u, drain().size());
    EXPECT_EQ(MESSAGE_BOARD_CACHE, board->cachedCount());
    Indexes cached = newestFirst();
    // The cache holds indexes 60 down to 9, that is 60 - 9 + 1 = 52 entries, the oldest eight
    // having dropped out.
    EXPECT_EQ(60u, cached.indexes.front());
    EXPECT_EQ(9u, cached.indexes.back());
    EXPECT_EQ(60, root.roomletActivities);

    // Older than the 52nd: signalled but not cached.
    post(3, 103);
    // Index 3 is older than the oldest cached index, 9. It still raises a message event but is not
    // cached, and the oldest entry stays 9.
    EXPECT_EQ(std::vector<int32_t>{MessageBoardEvent::EVENT_TYPE_ROOMLET_MESSAGE}, drain());
    EXPECT_EQ(MESSAGE_BOARD_CACHE, board->cachedCount());
    EXPECT_EQ(9u, newestFirst().indexes.back());
}

TEST_F(MessageBoardTest, DuplicatesAreSignalledOnceAndLateMessagesGoInIndexOrder)
{
    // Four deliveries give three events, since the second delivery of index 3 is dropped. Index 2
    // arrives last but is placed between 1 and 3.
    post(1, 10);
    post(3, 30);
    post(3, 30); // second delivery
    post(2, 20); // late, between the two
    EXPECT_EQ(3u, drain().size());
    EXPECT_EQ((std::vector<uint64_t>{3, 2, 1}), newestFirst().indexes);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), oldestFirst().indexes);
}

// Deletes [start, end) with a deleteRange message of the given index.
void deleteRange(MessageBoard *board, uint64_t messageIndex, uint64_t start, uint64_t end)
{
    // The range message gets guid messageIndex + 1000 and a timestamp equal to its index, and
    // carries no text.
    RoomletWallMessage range;
    range.guid = wallGuid(static_cast<uint32_t>(messageIndex) + 1000);
    range.type = RoomletWallMessage::TYPE_DELETE_RANGE;
    range.from = "admin@x";
    range.timestamp = static_cast<int64_t>(messageIndex);
    range.index = messageIndex;
    range.rangeStart = start;
    range.rangeEnd = end;
    board->roomletWallMessage(range, nullptr);
}

// Inclusive on both ends: span(1, 9) gives nine values.
std::vector<uint64_t> span(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> v;
    for (uint64_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

std::vector<uint64_t> joined(std::initializer_list<std::vector<uint64_t>> parts)
{
    std::vector<uint64_t> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST_F(MessageBoardTest, DeletedRangesLeavePlaceholdersLinkedBothWays)
{
    // Thirty messages, index and time both 1 to 30; their events are drained so only the
    // deletion's event is checked.
    for (uint64_t i = 1; i <= 30; ++i)
        post(i, static_cast<int64_t>(i));
    drain();
    deleteRange(board, 31, 10, 20);
    EXPECT_EQ(std::vector<int32_t>{MessageBoardEvent::EVENT_TYPE_RANGE_DELETED}, drain());
    // The placeholder stands where the range was, so it takes the range's
    // first index: a later range walk sees indexes rising all the way.
    std::vector<uint64_t> expected = joined({span(1, 9), {10}, span(20, 30)});
    // Range [10, 20) removes 10 to 19 and leaves one placeholder at index 10. The cache count is 9
    // + 1 + 11 = 21.
    Indexes forward = oldestFirst();
    EXPECT_EQ(expected, forward.indexes);
    EXPECT_EQ(MESSAGE_BOARD_DELETED_RANGE, forward.kinds.at(9));
    EXPECT_EQ(std::vector<uint64_t>(expected.rbegin(), expected.rend()), newestFirst().indexes);
    EXPECT_EQ(21u, board->cachedCount());

    // A second range above the first one removes its own messages.
    deleteRange(board, 32, 22, 25);
    // Range [22, 25) removes 22, 23 and 24 and adds a placeholder at 22, giving 21 - 3 + 1 = 19.
    // The placeholder sits at position 12, after 1–9, 10, 20 and 21.
    drain();
    expected = joined({span(1, 9), {10}, span(20, 21), {22}, span(25, 30)});
    forward = oldestFirst();
    EXPECT_EQ(expected, forward.indexes);
    EXPECT_EQ(MESSAGE_BOARD_DELETED_RANGE, forward.kinds.at(12));
    EXPECT_EQ(std::vector<uint64_t>(expected.rbegin(), expected.rend()), newestFirst().indexes);
    EXPECT_EQ(19u, board->cachedCount());

    // A range that covers an earlier placeholder replaces it.
    deleteRange(board, 33, 5, 21);
    // Range [5, 21) covers 5 to 20, taking the placeholder at 10 and message 20 with it. The
    // result is 1–4, a placeholder at 5, 21, the placeholder at 22, then 25–30. The kinds vector's
    // positions 4 and 6 hold the two placeholders.
    drain();
    expected = joined({span(1, 4), {5}, {21}, {22}, span(25, 30)});
    forward = oldestFirst();
    EXPECT_EQ(expected, forward.indexes);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0, 0, 0}), forward.kinds);
    EXPECT_EQ(std::vector<uint64_t>(expected.rbegin(), expected.rend()), newestFirst().indexes);

    // New messages still go above everything, by index.
    post(34, 34);
    // Index 34 goes to the newest end, and the oldest entry is still 1.
    drain();
    EXPECT_EQ(34u, newestFirst().indexes.front());
    EXPECT_EQ(1u, oldestFirst().indexes.front());
}

TEST_F(MessageBoardTest, OpenEndedRangeRemovesEverythingFromItsStart)
{
    for (uint64_t i = 1; i <= 30; ++i)
        post(i, static_cast<int64_t>(i));
    drain();
    RoomletWallMessage rest = wallMessage(31, 31, RoomletWallMessage::TYPE_DELETE_RANGE);
    rest.rangeStart = 10;
    rest.rangeEnd = 0;
    // rangeEnd 0 leaves the range open, so everything from 10 up is removed. Only 1–9 and a
    // placeholder at 10 remain, ten entries in all.
    board->roomletWallMessage(rest, nullptr);
    drain();
    std::vector<uint64_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(expected, oldestFirst().indexes);
    EXPECT_EQ(std::vector<uint64_t>(expected.rbegin(), expected.rend()), newestFirst().indexes);
    EXPECT_EQ(10u, board->cachedCount());
    // The latest message skips the placeholder at the head.
    Indexes latest;
    // The placeholder at 10 is the newest entry, but getLatestMessage reports message 9 instead.
    EXPECT_TRUE(board->getLatestMessage(&latest));
    EXPECT_EQ(9u, latest.indexes.at(0));
}

TEST_F(MessageBoardTest, DeletedMessageIsSignalledAndLeavesTheCache)
{
    post(1, 10);
    post(2, 20);
    drain();
    // The deletion of index 2 raises an event and removes it. The edit names index 7, which is not
    // cached, and raises nothing.
    board->roomletWallMessage(wallMessage(2, 21, RoomletWallMessage::TYPE_DELETED), nullptr);
    board->roomletWallMessage(wallMessage(7, 22, RoomletWallMessage::TYPE_EDITED), "ignored");
    EXPECT_EQ(std::vector<int32_t>{MessageBoardEvent::EVENT_TYPE_MESSAGE_DELETED}, drain());
    EXPECT_EQ((std::vector<uint64_t>{1}), newestFirst().indexes);
}

TEST_F(MessageBoardTest, ReadMarks)
{
    post(1, 10);
    post(2, 20);
    drain();
    // With no read mark set, the newest message is not yet seen.
    EXPECT_FALSE(board->isNewestMessageSeen());
    // A last-read time of 15 covers the message at time 10 but not the one at 20, hence {false,
    // true} newest first. Publishing happens once, and setting the same value again does not
    // publish.
    board->setLastRead(15);
    EXPECT_EQ((std::vector<bool>{false, true}), newestFirst().seen);
    EXPECT_EQ(1, root.publishes); // a roomlet board's time is published
    board->setLastRead(15);
    EXPECT_EQ(1, root.publishes);
    root.lock();
    // Queued under the root lock, the change surfaces as one event. After it is drained, the
    // newest message (time 20) counts as seen.
    board->queueLastReadChanged(20); // the echo from the own-account state
    root.unlock();
    EXPECT_EQ(std::vector<int32_t>{MessageBoardEvent::EVENT_TYPE_LAST_READ_CHANGED}, drain());
    EXPECT_TRUE(board->isNewestMessageSeen());
    // Timestamp 18 is below the last-read time 20, so the message arrives already marked seen.
    post(3, 18); // arrives already seen
    drain();
    EXPECT_TRUE(newestFirst().seen.front());
}

TEST(MessageBoardCallTest, CallBoardTakesOnlyMessagesSinceItWasMadeAndEchoesRoomletWallReadsLocally)
{
    FakeBoardRoot root;
    // The board is made at time 1000, and call messages before that are left out.
    root.now = 1000;
    int callStorage = 0;
    Model *call = reinterpret_cast<Model *>(&callStorage);
    root.lock();
    auto *board = new TestBoard(&root, MessageBoardCreation{call, nullptr});
    root.unlock();
    board->setFollowsRoomletWall(true);

    RoomletWallMessage early;
    early.guid = wallGuid(1);
    early.from = "a@x";
    early.timestamp = 999;
    early.index = 1;
    // Time 999 is before creation and is dropped. Time 1001 is kept, so one event, one cached
    // entry and one call-message notification result.
    board->roomletWallMessage(early, "before");
    RoomletWallMessage late = early;
    late.guid = wallGuid(2);
    late.timestamp = 1001;
    late.index = 2;
    board->roomletWallMessage(late, "after");
    board->roomletWallMessage(late, "after"); // same id string: dropped
    int messages = 0;
    while (MessageBoardEvent *event = board->popEvent()) {
        EXPECT_EQ(MessageBoardEvent::EVENT_TYPE_MESSAGE, event->getType());
        ++messages;
        delete event;
    }
    EXPECT_EQ(1, messages);
    EXPECT_EQ(1u, board->cachedCount());
    EXPECT_EQ(1, root.callMessages);

    // On this call board, marking all read publishes nothing. It queues one event carrying the
    // newest kept timestamp, 1001.
    board->markAllRead();
    EXPECT_EQ(0, root.publishes);
    MessageBoardEvent *echo = board->popEvent();
    ASSERT_NE(nullptr, echo);
    EXPECT_EQ(1001, echo->getTimestamp());
    delete echo;
    EXPECT_TRUE(board->isNewestMessageSeen());

    // A conference wall's messages are told apart by their id strings.
    board->conferenceWallMessage(wallGuid(9), "conf-1", 1002, "from the conference");
    // The repeated "conf-1" is dropped even with the same guid and time. The cache ends with the
    // one wall message plus two conference messages, 3 in all.
    board->conferenceWallMessage(wallGuid(9), "conf-1", 1002, "from the conference");
    board->conferenceWallMessage(wallGuid(9), "conf-2", 1003, "again");
    int conference = 0;
    while (MessageBoardEvent *event = board->popEvent()) {
        ++conference;
        delete event;
    }
    EXPECT_EQ(2, conference);
    EXPECT_EQ(3u, board->cachedCount());

    root.lock();
    // The board is released under the root lock, like its creation.
    board->release(&root, __FILE__, __LINE__);
    delete board;
    root.unlock();
}
