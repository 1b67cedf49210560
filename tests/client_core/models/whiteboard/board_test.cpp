// The whiteboard models against the roomlet test root: create through the
// co-application with the request on a recording connection answered by
// the test, the versions and the drawing replaced at pop, the drawing
// operations, the co-application's names, set and feed posts, and the
// references the requests, events and set hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/activity_feed/feed.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/whiteboard/fake_root.h"

using namespace WhiteboardFake;

namespace {

const char ROOMLET[] = "7001e700-0000-4000-8000-000000000007";
const char BOARD[] = "b0a4d000-0000-4000-8000-000000000001";

// Parses GUID text; a string the parser rejects fails the current test through EXPECT_TRUE rather
// than aborting it, and the zero-initialised value is returned.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

// Builds a version GUID that differs only in Data1, so version(0) equals a cleared GUID. The
// version steps use it both for the starting synced value and for the step where nothing changes.
WqGuid version(uint32_t n)
{
    WqGuid out;
    wq_guid_clear(&out);
    out.Data1 = n;
    return out;
}

// Renders a GUID as text so tests can compare it with the ROOMLET or BOARD string constants.
std::string text(const WqGuid &value)
{
    char out[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(out, &value);
    return out;
}

// Returns the value of the attribute named name in payload, or "(none)" if it is absent. The
// leading space in the key stops a longer name ending in the same letters from matching. For `<x
// roomletGuid="ab"/>`, start points just past the opening quote, and the substring runs to the
// next quote, giving "ab".
std::string attribute(const std::string &payload, const std::string &name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = payload.find(key);
    if (at == std::string::npos)
        return "(none)";
    const size_t start = at + key.size();
    return payload.substr(start, payload.find('"', start) - start);
}

// Turns an integer into a pointer that the test never dereferences. The fake drawing records it,
// so "16" or "32" shows up in the drawing log.
template <typename T> T *fakePointer(uintptr_t n)
{
    return reinterpret_cast<T *>(n);
}

// Records every roomlet, co-application and whiteboard it makes, so that TearDown can release each
// one and check that it was destroyed.
class WhiteboardTest : public testing::Test {
public:
    // The order matters here. Outstanding requests get noResponse first, and drained events let go
    // of what they hold. Only then are the test's own references released under the root lock and
    // the models reaped, so every model checked must already be deleted.
    void TearDown() override
    {
        // Starts at answered so that requests already answered by answerCreate, refuseCreate or a
        // test are not answered a second time.
        for (size_t i = answered; i < root.connection.m_sent.size(); ++i)
            root.connection.m_sent[i].handler->noResponse(0);
        for (TestWhiteboardCoApp *coApp : coApps)
            drain(coApp);
        for (TestWhiteboard *whiteboard : whiteboards)
            drain(whiteboard);
        root.lock();
        for (TestWhiteboard *whiteboard : whiteboards)
            whiteboard->release(this, __FILE__, __LINE__);
        for (TestWhiteboardCoApp *coApp : coApps)
            coApp->release(this, __FILE__, __LINE__);
        for (TestRoomlet *roomlet : roomlets)
            roomlet->release(this, __FILE__, __LINE__);
        root.unlock();
        root.reap();
        for (TestWhiteboard *whiteboard : whiteboards)
            EXPECT_EQ(1u, root.deleted.count(whiteboard)) << "a whiteboard outlived its holders";
        for (TestWhiteboardCoApp *coApp : coApps)
            EXPECT_EQ(1u, root.deleted.count(coApp));
        EXPECT_EQ(root.byAddress.size() + 2, root.modelCount());
        // Every drawing made went with its whiteboard or its event.
        int destroyed = 0;
        // Counts log lines that begin with "destroyed". Each drawing the root made must have
        // exactly one such line.
        for (const std::string &line : root.drawingLog)
            destroyed += line.compare(0, 9, "destroyed") == 0 ? 1 : 0;
        EXPECT_EQ(root.drawings, destroyed);
    }

    // A null guidText leaves the creation's GUID at its default.
    TestRoomlet *roomlet(const char *guidText)
    {
        RoomletCreation creation;
        if (guidText != nullptr)
            creation.guid = guid(guidText);
        TestRoomlet *r = root.makeRoomlet(creation);
        roomlets.push_back(r);
        return r;
    }
    // r may be null, which gives a co-application without a roomlet.
    TestWhiteboardCoApp *coApp(Roomlet *r)
    {
        TestWhiteboardCoApp *c = root.makeCoApp(r);
        coApps.push_back(c);
        return c;
    }
    // As the root's createWhiteboard: a whiteboard without co-app, with the
    // test's reference.
    TestWhiteboard *loose()
    {
        root.lock();
        auto *w = static_cast<TestWhiteboard *>(root.newWhiteboard(WhiteboardCreation(), {this, __FILE__, __LINE__}));
        root.unlock();
        whiteboards.push_back(w);
        return w;
    }
    // Passing this makes the test the holder of the returned reference, as the co-app test checks
    // through root.holders.
    TestWhiteboard *ofCoApp(WhiteboardCoApp *c)
    {
        auto *w = static_cast<TestWhiteboard *>(c->newWhiteboard(this));
        whiteboards.push_back(w);
        return w;
    }
    // Pops until the queue is empty and deletes each event, which drops whatever the event held.
    // It returns the event types in pop order.
    std::vector<int32_t> drain(Whiteboard *w)
    {
        std::vector<int32_t> types;
        while (WhiteboardEvent *event = w->popEvent()) {
            types.push_back(event->type);
            delete event;
        }
        return types;
    }
    std::vector<int32_t> drain(WhiteboardCoApp *c)
    {
        std::vector<int32_t> types;
        while (WhiteboardCoAppEvent *event = c->popEvent()) {
            types.push_back(event->type);
            delete event;
        }
        return types;
    }
    // Answers the oldest request not yet answered with a `<creating>` result carrying guidText.
    // Advancing answered keeps TearDown from answering it again.
    void answerCreate(const char *guidText)
    {
        ASSERT_LT(answered, root.connection.m_sent.size());
        ControlFake::result(root.connection.m_sent[answered++].handler,
                            std::string("<creating xmlns=\"") + wq_namespace(WQ_NAMESPACE_WHITEBOARD) + "\" guid=\"" +
                                guidText + "\"/>");
    }
    // Answers the oldest unanswered request with a not-allowed stanza error.
    void refuseCreate()
    {
        ASSERT_LT(answered, root.connection.m_sent.size());
        ControlFake::error(root.connection.m_sent[answered++].handler, Xmpp::STANZA_ERROR_NOT_ALLOWED);
    }
    // Checks that counting without an enumerator gives the same number as enumerating. Whiteboards
    // are mapped to "first" (whiteboards[0]) or "second" and sorted, so the result does not depend
    // on enumeration order.
    std::vector<std::string> whiteboardNames(WhiteboardCoApp *c)
    {
        struct Names : WhiteboardEnumerator {
            void whiteboard(Whiteboard *w) override { list.push_back(w); }
            std::vector<Whiteboard *> list;
        } names;
        EXPECT_EQ(c->enumerateWhiteboards(nullptr), c->enumerateWhiteboards(&names));
        std::vector<std::string> out;
        for (Whiteboard *w : names.list)
            out.push_back(w == whiteboards[0] ? "first" : "second");
        std::sort(out.begin(), out.end());
        return out;
    }

    FakeWhiteboardRoot root;
    std::vector<TestRoomlet *> roomlets;
    std::vector<TestWhiteboardCoApp *> coApps;
    std::vector<TestWhiteboard *> whiteboards;
    // Index into the connection's sent list of the next request still waiting for an answer.
    size_t answered = 0;
};

// Each row sets up one whiteboard and calls create. It checks the return value, what was sent, and
// the extra reference that only a sent request takes.
TEST_F(WhiteboardTest, CreateSendsOnlyForAWhiteboardWithoutGuidThatHasACoApp)
{
    struct Row {
        const char *what;
        bool withCoApp;
        const char *roomletGuid; // null: the co-app has no roomlet
        bool startsWithGuid;
        bool sendWorks;
        bool created;
        std::string sentRoomlet;
    };
    // The roomletGuid attribute expected when the co-application has no roomlet.
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    const Row rows[] = {
        {"no co-application", false, nullptr, false, true, false, ""},
        {"already on the server", true, ROOMLET, true, true, false, ""},
        {"in a roomlet", true, ROOMLET, false, true, true, ROOMLET},
        {"co-application without roomlet", true, nullptr, false, true, true, nil},
        {"send refused", true, ROOMLET, false, false, false, ROOMLET},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts with an empty sent list, because the row before has already been
        // answered through refuseCreate.
        root.connection.m_sent.clear();
        answered = 0;
        // With m_accept false, the connection refuses the send, so create returns false even
        // though a request was built.
        root.connection.m_accept = row.sendWorks;
        TestWhiteboard *w;
        if (!row.withCoApp) {
            w = loose();
        } else {
            WhiteboardCoApp *c = coApp(row.roomletGuid != nullptr ? roomlet(row.roomletGuid) : nullptr);
            if (row.startsWithGuid) {
                WhiteboardCreation creation;
                creation.coApp = c;
                creation.whiteboardGuid = guid(BOARD);
                root.lock();
                w = static_cast<TestWhiteboard *>(root.newWhiteboard(creation, {this, __FILE__, __LINE__}));
                root.unlock();
                whiteboards.push_back(w);
            } else {
                w = ofCoApp(c);
            }
            EXPECT_EQ(c, w->getCoApp());
        }
        const uint32_t before = w->usageCount();
        EXPECT_EQ(row.created, w->create());
        // The "send refused" row names a roomlet but has sendWorks false, so neither branch checks
        // the payload for it.
        if (row.sentRoomlet.empty()) {
            EXPECT_TRUE(root.connection.m_sent.empty());
        } else if (row.sendWorks) {
            ASSERT_EQ(1u, root.connection.m_sent.size());
            const XmppFake::SentIq &iq = root.connection.m_sent[0];
            EXPECT_EQ("management.example.net", iq.to);
            EXPECT_NE(std::string::npos, iq.payload.find("<whiteboardCreate")) << iq.payload;
            EXPECT_EQ(row.sentRoomlet, attribute(iq.payload, "roomletGuid"));
        }
        // The outstanding request holds the whiteboard; an unsent one not.
        EXPECT_EQ(before + (row.created ? 1 : 0), w->usageCount());
        // Refusing at once releases the request's reference before the next row.
        if (row.created)
            refuseCreate();
    }
}

TEST_F(WhiteboardTest, TheGuidArrivesWithTheCreateSucceededPop)
{
    WhiteboardCoApp *c = coApp(roomlet(ROOMLET));
    TestWhiteboard *w = ofCoApp(c);
    EXPECT_FALSE(w->hasGuid());
    ASSERT_TRUE(w->create());
    // Every other holder lets go while the request is out.
    root.lock();
    w->release(this, __FILE__, __LINE__);
    root.unlock();
    whiteboards.clear();
    // Only the outstanding request's reference remains, and it must keep the whiteboard alive.
    root.reap();
    EXPECT_EQ(0u, root.deleted.count(w));

    answerCreate(BOARD);
    ASSERT_FALSE(w->releasedUnderMutex.empty());
    // The last entry in releasedUnderMutex shows whether the final release happened with the
    // events mutex held.
    EXPECT_TRUE(w->releasedUnderMutex.back()) << "the request's reference goes under the events mutex";
    EXPECT_EQ(1, w->pendingCalls);
    EXPECT_FALSE(w->hasGuid()) << "the GUI sees the GUID with the event";
    root.reap();
    EXPECT_EQ(0u, root.deleted.count(w)) << "the event holds it";
    EXPECT_EQ(std::vector<int32_t>{WhiteboardEvent::EVENT_TYPE_CREATE_SUCCEEDED}, drain(w));
    EXPECT_TRUE(w->hasGuid());
    EXPECT_EQ(BOARD, text(w->getGuid()));
    // With a GUID from the pop, create no longer sends.
    EXPECT_FALSE(w->create()) << "it is on the server already";
    // Draining dropped the event's reference, the last one left, so the whiteboard is reaped now.
    root.reap();
    EXPECT_EQ(1u, root.deleted.count(w));
}

TEST_F(WhiteboardTest, AFailedCreateIsSilentAndMayBeTriedAgain)
{
    WhiteboardCoApp *c = coApp(roomlet(ROOMLET));
    TestWhiteboard *w = ofCoApp(c);
    const uint32_t before = w->usageCount();
    ASSERT_TRUE(w->create());
    refuseCreate();
    EXPECT_EQ(0, w->pendingCalls);
    // The refusal gives back the request's reference, so the count returns to its value before
    // create.
    EXPECT_EQ(before, w->usageCount());
    ASSERT_FALSE(w->releasedUnderMutex.empty());
    EXPECT_TRUE(w->releasedUnderMutex.back()) << "the request's reference goes under the events mutex";
    EXPECT_FALSE(w->hasGuid());
    ASSERT_TRUE(w->create());
    // A request that times out behaves like a refusal. answered is advanced by hand because this
    // bypasses the fixture helpers.
    root.connection.m_sent.back().handler->noResponse(0);
    ++answered;
    EXPECT_EQ(0, w->pendingCalls);
    EXPECT_EQ(before, w->usageCount());
    root.online = false;
    EXPECT_FALSE(w->create()) << "no connection";
    root.online = true;
    root.management = "";
    EXPECT_FALSE(w->create()) << "no server known";
    // Only the refused request and the timed-out one were sent; the offline and no-server attempts
    // sent nothing.
    EXPECT_EQ(2u, root.connection.m_sent.size());
}

TEST_F(WhiteboardTest, VersionsAndTheDrawingChangeAtPop)
{
    TestWhiteboard *w = loose();
    ASSERT_NE(nullptr, w->getDrawing());
    EXPECT_TRUE(w->isSynced()) << "nothing announced, nothing synchronised";

    // Each step: what is queued, then the state after its pop.
    struct Step {
        const char *what;
        int kind; // 1 remote updated, 2 sync complete, 3 upload complete, 4 create failed
        uint32_t version;
        bool synced;
        uint32_t remote;
        uint32_t syncedVersion;
    };
    // Queued state does not show until the pop. Uploads and create failures leave the versions
    // alone, while a sync sets both the synced version and the drawing.
    const Step steps[] = {
        {"announced 1", 1, 1, false, 1, 0},
        {"uploaded 1 changes nothing", 3, 1, false, 1, 0},
        {"synchronised 1", 2, 1, true, 1, 1},
        {"announced 2", 1, 2, false, 2, 1},
        {"a create failure changes nothing", 4, 0, false, 2, 1},
        {"synchronised 2", 2, 2, true, 2, 2},
    };
    // The fake numbers drawings from 1 and the loose whiteboard owns drawing 1. The first sync
    // therefore logs "destroyed 1" and puts drawing 2 in place, and the second sync logs
    // "destroyed 2".
    int drawingNumber = 1;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        WhiteboardDrawing *next = nullptr;
        root.lock();
        switch (step.kind) {
        case 1:
            w->queueRemoteUpdated(version(step.version));
            break;
        case 2:
            next = root.newDrawing();
            w->queueSyncComplete(version(step.version), next);
            break;
        case 3:
            w->queueUploadComplete(version(step.version));
            break;
        default:
            w->queueEvent(new WhiteboardEventCreateFailed, __FILE__, __LINE__);
            break;
        }
        root.unlock();
        // Taken before the pop, so a step without a new drawing can show that the drawing stayed
        // the same.
        const WhiteboardDrawing *before = w->getDrawing();
        EXPECT_EQ(1u, drain(w).size());
        EXPECT_EQ(step.synced, w->isSynced());
        const WqGuid expectedRemote = version(step.remote);
        EXPECT_TRUE(wq_guid_equal(&w->getRemoteVersion(), &expectedRemote));
        const WqGuid expectedSynced = version(step.syncedVersion);
        EXPECT_TRUE(wq_guid_equal(&w->getSyncedVersion(), &expectedSynced));
        if (next != nullptr) {
            EXPECT_EQ(next, w->getDrawing());
            EXPECT_EQ("destroyed " + std::to_string(drawingNumber), root.drawingLog.back())
                << "the drawing replaced goes";
            ++drawingNumber;
        } else {
            EXPECT_EQ(before, w->getDrawing());
        }
    }
    EXPECT_FALSE(w->hasGuid());
}

TEST_F(WhiteboardTest, DrawingOperationsReachTheDrawingWhenThereIsOne)
{
    TestWhiteboard *w = loose();
    w->acceptVisitor(fakePointer<whiteboard::PathVisitor>(16), fakePointer<void>(1), fakePointer<void>(2));
    EXPECT_TRUE(w->applyLocalAction(fakePointer<const whiteboard::LocalAction>(32), fakePointer<void>(3), nullptr));
    // Each log line gives the operation, the drawing's number, the visitor or action value, and
    // the two extra pointers, with null printed as 0.
    EXPECT_EQ((std::vector<std::string>{"accept 1 16 1 2", "apply 1 32 3 0"}), root.drawingLog);

    // With drawingsWork false, newDrawing yields nothing, so the next whiteboard has no drawing.
    // Its operations do nothing and applyLocalAction returns false.
    root.drawingsWork = false;
    TestWhiteboard *bare = loose();
    EXPECT_EQ(nullptr, bare->getDrawing());
    bare->acceptVisitor(fakePointer<whiteboard::PathVisitor>(16), nullptr, nullptr);
    EXPECT_FALSE(bare->applyLocalAction(fakePointer<const whiteboard::LocalAction>(32), nullptr, nullptr));
    // Still the two lines from the first whiteboard; the bare whiteboard added none.
    EXPECT_EQ(2u, root.drawingLog.size());
    // Through the interface the video windows use.
    ClientCore::Models::WhiteboardInterface *drawn = w;
    // A null action is still passed on to the drawing, which reports success.
    EXPECT_TRUE(drawn->applyLocalAction(nullptr, nullptr, nullptr));
    EXPECT_EQ("apply 1 0 0 0", root.drawingLog.back());
}

TEST_F(WhiteboardTest, TheCoAppNamesItselfAndKeepsItsSetAtPop)
{
    TestRoomlet *r = roomlet(ROOMLET);
    WhiteboardCoApp *c = coApp(r);
    EXPECT_EQ("WhiteboardCoApp", c->getModelName());
    EXPECT_EQ("whiteboardCoAppIcon.png", c->getIconName());
    EXPECT_EQ("lan_whiteboard_coapp_name", c->getDisplayName()) << "no translation: the key";
    root.translations["lan_whiteboard_coapp_name"] = "Whiteboards";
    EXPECT_EQ("Whiteboards", c->getDisplayName());
    EXPECT_EQ(0, c->getNumericQuery());
    EXPECT_EQ(0, c->getSecondNumericQuery());
    EXPECT_EQ(r, c->getRoomlet());
    WqGuid roomletGuid;
    c->getRoomletGuid(&roomletGuid);
    EXPECT_EQ(ROOMLET, text(roomletGuid));
    // A co-application without a roomlet reports a null roomlet GUID.
    WhiteboardCoApp *orphan = coApp(nullptr);
    orphan->getRoomletGuid(&roomletGuid);
    EXPECT_TRUE(wq_guid_null(&roomletGuid));

    TestWhiteboard *first = ofCoApp(c);
    TestWhiteboard *second = ofCoApp(c);
    EXPECT_EQ(this, root.holders[first]) << "the caller's reference";
    EXPECT_EQ(1u, first->usageCount());
    root.lock();
    c->queueWhiteboardAdded(first);
    c->queueWhiteboardAdded(second);
    // first is queued twice to show that a repeated add does not take a second set reference.
    c->queueWhiteboardAdded(first);
    root.unlock();
    EXPECT_EQ(0u, c->enumerateWhiteboards(nullptr)) << "nothing joins before its pop";
    // One event of type 0 is popped for each queued add, repeats included.
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), drain(c));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), whiteboardNames(c));
    EXPECT_EQ(2u, first->usageCount()) << "one reference for the set, however often added";

    root.lock();
    c->queueWhiteboardRemoved(first);
    c->queueWhiteboardRemoved(first);
    root.unlock();
    // Each queued removal pops an event of type 1, even when first has already left the set.
    EXPECT_EQ((std::vector<int32_t>{1, 1}), drain(c));
    EXPECT_EQ(std::vector<std::string>{"second"}, whiteboardNames(c));
    // Only the test's reference is left, since the set's single reference went with the first
    // removal.
    EXPECT_EQ(1u, first->usageCount());
    EXPECT_EQ(2u, second->usageCount()) << "the set's reference goes with the co-app";
}

TEST_F(WhiteboardTest, FeedItemsReachTheRoomletsFeedWithTheCoAppAsSource)
{
    struct Item : RoomletActivityFeedItem {
        explicit Item(int *gone) : gone(gone) {}
        ~Item() override { ++*gone; }
        int *gone;
    };
    int gone = 0;
    TestRoomlet *r = roomlet(ROOMLET);
    WhiteboardCoApp *c = coApp(r);
    // A failed post still disposes of the item, as the destruction count shows.
    EXPECT_FALSE(c->postFeedItem(new Item(&gone))) << "the roomlet has no feed";
    EXPECT_EQ(1, gone);
    EXPECT_FALSE(coApp(nullptr)->postFeedItem(new Item(&gone)));
    EXPECT_EQ(2, gone);

    // The hooks are overridden as no-ops, so the feed can be built and popped directly in the
    // test.
    struct Feed : RoomletActivityFeed {
        explicit Feed(UserModelsBase *user) : RoomletActivityFeed(user) {}
        void eventsPending() override {}
        void referenced(const ModelHolder &) override {}
        void released(const ModelHolder &) override {}
    };
    root.lock();
    auto *feed = new Feed(&root);
    r->setActivityFeed(feed);
    root.unlock();
    auto *item = new Item(&gone);
    EXPECT_TRUE(c->postFeedItem(item));
    RoomletActivityFeedEvent *event = feed->popEvent();
    ASSERT_NE(nullptr, event);
    // The new-item event names the posting co-application as its source.
    EXPECT_EQ(c, static_cast<RoomletActivityFeedEventNewItem *>(event)->source());
    delete event;
    struct Latest : RoomletActivityFeedEnumerator {
        void item(RoomletActivityFeedItem *i) override { seen = i; }
        RoomletActivityFeedItem *seen = nullptr;
    } latest;
    // The posted item is the feed's latest item.
    EXPECT_TRUE(feed->getLatestItem(&latest));
    EXPECT_EQ(item, latest.seen);
    root.lock();
    r->setActivityFeed(nullptr);
    feed->release(this, __FILE__, __LINE__);
    delete feed;
    root.unlock();
    // Deleting the feed destroyed the third item, the one it held.
    EXPECT_EQ(3, gone);
}

} // namespace
