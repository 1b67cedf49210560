/*
 * Tests one contact's conversation against FakeContactRoot, with no server involved. Messages are
 * queued under the events mutex, as the XMPP receive thread would queue them. They are then popped
 * as the GUI would pop them and read back through the newest-first and oldest-first walks. Each
 * test starts with a fresh contact that has the XMPP address "peer@x", and TearDown destroys it.
 * The root's counters and recorded sends show what reached the root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

// Collects each enumerated message's fields in call order, so a test can compare a whole walk at
// once.
class Times : public ContactMessageEnumerator {
public:
    void message(const ContactMessage &m) override
    {
        times.push_back(m.time);
        texts.push_back(m.text);
        kinds.push_back(m.kind);
        read.push_back(m.read);
    }
    std::vector<int64_t> times;
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
    std::vector<bool> read;
};

// Fixed answers for a call record; which record kinds the contact derives from them is checked in
// the recent-calls test.
class FakeRecentCall : public RecentCallInterface {
public:
    FakeRecentCall(uint32_t direction, bool answered, bool connected, int64_t start, int64_t end)
        : direction(direction), answered(answered), connected(connected), start(start), end(end)
    {
    }
    uint32_t getDirection() const override { return direction; }
    bool wasAnswered() const override { return answered; }
    bool anyParticipantConnected() const override { return connected; }
    int64_t getStartTime() const override { return start; }
    int64_t getEndTime() const override { return end; }
    uint32_t direction;
    bool answered, connected;
    int64_t start, end;
};

class ConversationTest : public testing::Test {
public:
    void SetUp() override
    {
        peer = root.make();
        // The edit is opened before the method is added, the same way the session root does it for
        // an unknown sender.
        peer->beginEdit();
        peer->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_FAVOURITES, "peer@x", 0);
    }
    // destroy expects the contact to end destroyed, so a test that leaves a reference behind fails
    // here.
    void TearDown() override { root.destroy(peer); }

    // A null resource or thread is passed with length 0; type 1 is chat.
    void receive(const char *body, int64_t time, const char *resource = "laptop", const char *thread = "t1")
    {
        root.lock();
        peer->queueMessageReceived(1, body, static_cast<uint32_t>(strlen(body)), nullptr, 0, resource,
                                   resource ? static_cast<uint32_t>(strlen(resource)) : 0, thread,
                                   thread ? static_cast<uint32_t>(strlen(thread)) : 0, time);
        root.unlock();
    }
    Times newestFirst()
    {
        Times t;
        peer->enumerateMessages(&t);
        return t;
    }
    Times oldestFirst()
    {
        Times t;
        peer->enumerateChatHistory(&t);
        return t;
    }

    FakeContactRoot root;
    TestContact *peer = nullptr;
};

} // namespace

TEST_F(ConversationTest, MessagesStayInTimeOrderBothWays)
{
    receive("b", 20);
    receive("d", 40);
    receive("a", 10); // delayed delivery, older than the rest
    receive("c", 30);
    receive("c2", 30); // equal time: nearer the head than the first
    // Receiving does not sort until the events are popped; each event here is a received message.
    EXPECT_EQ(5u, root.drain(peer).size());
    Times forward = oldestFirst();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "c2", "d"}), forward.texts);
    Times backward = newestFirst();
    EXPECT_EQ((std::vector<std::string>{"d", "c2", "c", "b", "a"}), backward.texts);
    EXPECT_EQ(5u, peer->messageCount());
    // Each received message reports an activity change, so there are at least five.
    EXPECT_GE(root.activityChanged, 5);
}

TEST_F(ConversationTest, ReadMarksCoverMessagesUpToTheirTime)
{
    receive("old", 10);
    receive("new", 20);
    root.drain(peer);
    // A last-read time of 15 covers the message at 10 but not the one at 20.
    peer->queueLastReadChanged(15);
    root.drain(peer);
    EXPECT_EQ((std::vector<bool>{true, false}), oldestFirst().read);
    // Moves the last-read time up to the newest message and queues exactly one event.
    peer->markMessagesRead();
    EXPECT_EQ(std::vector<int32_t>{ContactEvent::EVENT_TYPE_LAST_READ_CHANGED}, root.drain(peer));
    EXPECT_EQ((std::vector<bool>{true, true}), oldestFirst().read);
}

TEST_F(ConversationTest, MarkingAnEmptyConversationQueuesNothing)
{
    // With no messages there is nothing to move, so no event is queued.
    peer->markMessagesRead();
    EXPECT_EQ(0u, peer->pendingEventCount());
}

TEST_F(ConversationTest, RepliesGoAsChatToTheWritersResourceWithItsThread)
{
    receive("hello", 10, "laptop", "thread-9");
    receive("again", 11, "laptop", "thread-9");
    receive("other", 12, "phone", nullptr);
    // Both "laptop" messages share one thread-9 record; "phone" with no thread makes a second
    // record.
    EXPECT_EQ(2u, peer->threadCount());
    ConversationThreadPtr thread;
    while (ContactEvent *event = peer->popEvent()) {
        const std::string *body = nullptr;
        uint32_t type = 0;
        ConversationThreadPtr record = event->getMessage(nullptr, &body, nullptr, &type);
        EXPECT_EQ(1u, type);
        if (*body == "hello")
            thread = record;
        delete event;
    }
    ASSERT_NE(nullptr, thread);
    // The reply is stamped with root.now, so the newest message has time 50.
    root.now = 50;
    ASSERT_TRUE(peer->sendMessage(thread.get(), "reply"));
    ASSERT_EQ(1u, root.sent.size());
    EXPECT_EQ("peer@x/laptop", root.sent[0].to);
    EXPECT_EQ("reply", root.sent[0].body);
    EXPECT_EQ("thread-9", root.sent[0].thread);
    Times newest = newestFirst();
    EXPECT_EQ("reply", newest.texts[0]);
    EXPECT_EQ(50, newest.times[0]);

    // Once the resource goes, the reply goes to the bare address.
    root.lock();
    // Dropping "laptop" removes its record, leaving only the phone one.
    peer->resourceUnavailable("laptop", 6);
    root.unlock();
    EXPECT_EQ(1u, peer->threadCount());
    ASSERT_TRUE(peer->sendMessage(thread.get(), "later"));
    EXPECT_EQ("peer@x", root.sent[1].to);
    EXPECT_EQ("", root.sent[1].thread);

    // A failed send records nothing.
    root.sendWorks = false;
    uint32_t before = peer->messageCount();
    EXPECT_FALSE(peer->sendMessage(nullptr, "lost"));
    EXPECT_EQ(before, peer->messageCount());
    root.lock();
    // A null resource drops every remaining thread record.
    peer->resourceUnavailable(nullptr, 0);
    root.unlock();
    EXPECT_EQ(0u, peer->threadCount());
}

TEST_F(ConversationTest, ConversationsAndThreadRecordsAreCapped)
{
    // Each distinct resource makes its own record, even though every thread is named "t"; records
    // past the cap are not kept.
    for (uint32_t i = 0; i < CONVERSATION_MAX_THREADS + 5; ++i) {
        std::string resource = "r" + std::to_string(i);
        receive("x", i, resource.c_str(), "t");
    }
    EXPECT_EQ(CONVERSATION_MAX_THREADS, peer->threadCount());
    root.drain(peer);
    // These messages are newer than the 0-based ones above. With the cap, only times 1000 up to
    // 1000+MAX-1 survive.
    for (uint32_t i = 0; i < CONVERSATION_MAX_MESSAGES; ++i)
        receive("y", 1000 + i);
    root.drain(peer);
    EXPECT_EQ(CONVERSATION_MAX_MESSAGES, peer->messageCount());
    // The oldest went; both walks agree.
    EXPECT_EQ(1000 + CONVERSATION_MAX_MESSAGES - 1, newestFirst().times.front());
    Times forward = oldestFirst();
    EXPECT_EQ(1000, forward.times.front());
    EXPECT_EQ(CONVERSATION_MAX_MESSAGES, forward.times.size());
}

TEST_F(ConversationTest, RecentCallsBecomeCallRecordsAndFillTheRecentContactsList)
{
    FakeRecentCall missed(0, false, false, 100, 100);
    FakeRecentCall answered(0, true, false, 200, 260);
    FakeRecentCall outgoing(1, false, true, 300, 310);
    FakeRecentCall quiet(1, false, false, 400, 400);
    root.lock();
    peer->addRecentCall(&quiet, false); // counts for the list, adds no message
    root.unlock();
    root.drain(peer);
    EXPECT_EQ(0u, peer->messageCount());
    // The first recent call adds the contact to the recent list once.
    EXPECT_EQ(std::vector<int32_t>{ContactListEvent::EVENT_TYPE_ADDED}, root.drainList(root.recentList));
    root.lock();
    peer->addRecentCall(&missed, true);
    peer->addRecentCall(&answered, true);
    peer->addRecentCall(&outgoing, true);
    root.unlock();
    root.drain(peer);
    // The contact is already on the list, so these calls add no list event. Missed gives one
    // record, while each answered or connected call gives a start and an end.
    EXPECT_TRUE(root.drainList(root.recentList).empty());
    Times history = oldestFirst();
    EXPECT_EQ((std::vector<int32_t>{CONTACT_MESSAGE_MISSED_CALL, CONTACT_MESSAGE_CALL, CONTACT_MESSAGE_CALL_ENDED,
                                    CONTACT_MESSAGE_CALL, CONTACT_MESSAGE_CALL_ENDED}),
              history.kinds);
    EXPECT_EQ((std::vector<int64_t>{100, 200, 260, 300, 310}), history.times);
    // Four calls are tracked, quiet included, even though quiet added no message.
    EXPECT_EQ(4u, peer->enumerateRecentCalls(nullptr));

    root.lock();
    for (FakeRecentCall *call : {&quiet, &missed, &answered})
        peer->removeRecentCall(call);
    // Removed while its event is still queued: the pop skips it.
    peer->addRecentCall(&quiet, true);
    peer->removeRecentCall(&quiet);
    root.unlock();
    root.drain(peer);
    // After the removals, only outgoing remains.
    EXPECT_EQ(1u, peer->enumerateRecentCalls(nullptr));
    root.lock();
    peer->removeRecentCall(&outgoing);
    root.unlock();
    // Removing the last call takes the contact off the recent list.
    EXPECT_EQ(std::vector<int32_t>{ContactListEvent::EVENT_TYPE_REMOVED}, root.drainList(root.recentList));
}

TEST_F(ConversationTest, TouchAndClear)
{
    root.now = 777;
    // touch sets last activity from root.now and reports it once.
    peer->touch();
    EXPECT_EQ(777, peer->getLastActivity());
    EXPECT_EQ(1, root.activityTouched);
    receive("a", 1);
    root.drain(peer);
    uint32_t withMessage = peer->usageCount();
    root.lock();
    // After one message, clearing lowers the usage count by exactly one and reports the clear
    // once.
    peer->clearConversation();
    root.unlock();
    EXPECT_EQ(0u, peer->messageCount());
    EXPECT_EQ(withMessage - 1, peer->usageCount());
    EXPECT_EQ(1, root.activityCleared);
    Times none;
    // An empty conversation has no latest message, so the call returns false.
    EXPECT_FALSE(peer->getLatestMessage(&none));
}
