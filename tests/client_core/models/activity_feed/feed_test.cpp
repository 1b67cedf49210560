// The roomlet activity feed: items join at pop time, newest first; the
// enumerations in both orders and the latest item; the poster is held by
// its event; the feed destroys the items it holds, each once.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client_core/models/activity_feed/feed.h"
#include "common/wq_environment/mutex.h"
#include "tests/client_core/models/base/fake_models.h"

using namespace ClientCore::Models;

namespace {

// Counts its own destruction in the shared map under its name, so a test can check that each item
// was destroyed exactly once.
class NamedItem : public RoomletActivityFeedItem {
public:
    NamedItem(std::string name, std::map<std::string, int> *destroyed) : name(std::move(name)), destroyed(destroyed)
    {
    }
    ~NamedItem() override { ++(*destroyed)[name]; }
    const std::string name;
    std::map<std::string, int> *const destroyed;
};

// Counts eventsPending calls and ignores the reference hooks.
class TestFeed : public RoomletActivityFeed {
public:
    explicit TestFeed(UserModelsBase *user) : RoomletActivityFeed(user) {}
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    int pendingCalls = 0;
};

struct Names : RoomletActivityFeedEnumerator {
    // Records names in visiting order. The cast holds because every item posted in these tests is
    // a NamedItem.
    void item(RoomletActivityFeedItem *item) override { names.push_back(static_cast<NamedItem *>(item)->name); }
    std::vector<std::string> names;
};

class Root : public UserModelsBase {
public:
    // Clearing m_initialising keeps models made here from counting as permanent.
    Root() { m_initialising = false; }
    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }
};

class FeedTest : public testing::Test {
public:
    FeedTest()
    {
        // Mutex tracking is turned on so that the lock checks can tell whether the events mutex is
        // held. The models are created under the lock.
        wq_mutex_set_debug(true);
        root = new Root;
        root->lock();
        feed = new TestFeed(root);
        poster = new ModelsFake::CountingModel(root);
        root->unlock();
    }
    ~FeedTest() override
    {
        root->lock();
        // A test may have destroyed the feed already and left the pointer null.
        if (feed != nullptr) {
            feed->release(this, __FILE__, __LINE__);
            delete feed;
        }
        poster->release(this, __FILE__, __LINE__);
        delete poster;
        root->unlock();
        // The root is deleted only after the feed and the poster are gone and the lock is
        // released.
        delete root;
        wq_mutex_set_debug(false);
    }

    void post(const char *name)
    {
        root->lock();
        // Each post queues one event whose source is the poster. The item itself joins the feed
        // only when that event is popped.
        feed->queueNewItem(poster, new NamedItem(name, &destroyed));
        root->unlock();
    }
    // Pops every event; the types seen.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        while (RoomletActivityFeedEvent *event = feed->popEvent()) {
            types.push_back(event->type);
            delete event;
        }
        return types;
    }
    std::vector<std::string> newestFirst()
    {
        Names names;
        // The count returned without an enumerator must match the count returned while visiting.
        EXPECT_EQ(feed->enumerate(nullptr), feed->enumerate(&names));
        return names.names;
    }
    std::vector<std::string> oldestFirst()
    {
        Names names;
        EXPECT_EQ(feed->enumerateOldestFirst(nullptr), feed->enumerateOldestFirst(&names));
        return names.names;
    }

    Root *root = nullptr;
    TestFeed *feed = nullptr;
    ModelsFake::CountingModel *poster = nullptr;
    std::map<std::string, int> destroyed;
};

TEST_F(FeedTest, ItemsJoinAtPopNewestFirst)
{
    Names latest;
    EXPECT_FALSE(feed->getLatestItem(&latest));
    EXPECT_EQ("RoomletActivityFeed", feed->getModelName());

    post("A");
    post("B");
    EXPECT_EQ(2, feed->pendingCalls);
    EXPECT_EQ(0u, feed->enumerate(nullptr)) << "nothing joins before its pop";

    RoomletActivityFeedEvent *first = feed->popEvent();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(RoomletActivityFeedEvent::EVENT_TYPE_NEW_ITEM, first->type);
    auto *newItem = static_cast<RoomletActivityFeedEventNewItem *>(first);
    EXPECT_EQ(poster, newItem->source());
    // After the pop the event no longer holds the item, because the feed has it.
    EXPECT_EQ(nullptr, newItem->item()) << "the feed took the item";
    EXPECT_EQ(std::vector<std::string>{"A"}, newestFirst());
    delete first;
    EXPECT_TRUE(destroyed.empty()) << "deleting the event leaves the item to the feed";

    // Draining pops B's event, the only one left, and B joins ahead of A.
    EXPECT_EQ(std::vector<int32_t>{0}, drain());
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), newestFirst());
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), oldestFirst());
    EXPECT_TRUE(feed->getLatestItem(&latest));
    EXPECT_EQ(std::vector<std::string>{"B"}, latest.names);
    // With nullptr it still reports whether a latest item exists.
    EXPECT_TRUE(feed->getLatestItem(nullptr));

    post("C");
    drain();
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), newestFirst());
}

TEST_F(FeedTest, TheEventHoldsThePosterUntilItIsDeleted)
{
    const uint32_t before = poster->usageCount();
    post("A");
    post("B");
    // Each queued event adds one reference to the poster. Popping keeps that reference, and
    // deleting the event drops it.
    EXPECT_EQ(before + 2, poster->usageCount());
    RoomletActivityFeedEvent *event = feed->popEvent();
    EXPECT_EQ(before + 2, poster->usageCount());
    delete event;
    EXPECT_EQ(before + 1, poster->usageCount());
    drain();
    EXPECT_EQ(before, poster->usageCount());
}

TEST_F(FeedTest, TheFeedDestroysEachItemOnce)
{
    for (const char *name : {"A", "B", "C"})
        post(name);
    drain();
    // Popping and deleting the events destroys no item; the feed deletes its items itself.
    EXPECT_TRUE(destroyed.empty());
    root->lock();
    feed->release(this, __FILE__, __LINE__);
    delete feed;
    feed = nullptr;
    root->unlock();
    // Deleting the feed destroys each of A, B and C exactly once.
    EXPECT_EQ((std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}}), destroyed);
}

} // namespace
