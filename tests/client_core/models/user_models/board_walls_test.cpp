// The boards' walls as the root makes them (the node subscribed at which
// server, switched, suspended, resumed, retargeted and closed, and the
// messages the wall delivers reaching the board), the boards' last-read
// times published as the user's history, and what a call presents: the
// peer's presentation handling and the screen-share options handed to the
// media bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/client_core/models/user_models/lists_fixture.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"
#include "client_core/models/call/call.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/wq_environment/mutex.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/user_models/endpoint_entries.h"
#include "tests/client_core/models/user_models/list_entries.h"

using namespace ClientCore::Models;
using ListEntries::ConferenceEntry;
using ListEntries::FakeClientState;
using ListEntries::RoomletEntry;
using ListEntries::SipEntry;
using ListEntries::guidOf;

namespace {

// Tests the root model's message-board walls, published board history and presenting settings
// against fakes. The fixture points the root's client state at HistoryState and its media factory
// at ShareBridge, adds roomlets and conferences through the root's list callbacks, and drains the
// root's events so the models exist before they are read. Wall checks look through the fake XMPP
// registrations, matching node names by family and GUID text, and feed pubsub items into a
// registration's handler to see what a board shows. History checks compare the lines HistoryState
// records, and screen-share checks compare what ShareBridge was handed.
bool sameGuid(const WqGuid &a, const WqGuid &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Formats the GUID with WQ_GUID_TO_STRING into a stack buffer of the library's text size;
// boardNodes searches node names for this text, so it must be the same form the root writes into
// its nodes.
std::string guidText(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, &guid);
    return text;
}

// The history the root publishes, as lines "roomlet <n> <time>" and
// "conference <n> <time>" (n: the GUID's repeated byte) between "begin"
// and "end"; each call notes whether the events mutex was held.
class HistoryState : public FakeClientState {
public:
    // Returns opens, so a test can make the client state refuse the item; the test for that
    // expects only "begin" to be recorded, so no history line and no "end" follow a refused begin.
    bool beginMessageBoardHistory() override
    {
        asked("begin");
        lines.push_back("begin");
        return opens;
    }
    void addRoomletHistory(const WqGuid &roomlet, uint64_t time) override { add("roomlet", roomlet, time); }
    void addConferenceHistory(const WqGuid &conference, uint64_t time) override { add("conference", conference, time); }
    bool endMessageBoardHistory() override
    {
        asked("end");
        lines.push_back("end");
        return true;
    }
    // Only the remembered GUID has a stored time; for example, with remembered set to guidOf(0x55)
    // and rememberedTime 1700000500, that roomlet's board starts with getLastSeen() at 1700000500,
    // and every other GUID gets 0.
    uint64_t getHistoryTimestamp(const WqGuid &guid) override
    {
        asked("getHistoryTimestamp");
        return sameGuid(guid, remembered) ? rememberedTime : 0;
    }
    // With received set to false, the root treats the history as never having arrived: every board
    // is marked read up to now and published in one item.
    bool isHistoryReceived() override { return received; }

    // The times go to a separate vector so tests can range-check them without parsing lines; the
    // number in the line is the GUID's first byte, so guidOf(0x56) prints as 86 and guidOf(0x64)
    // as 100. Each call is passed to asked, whose record the tests read as askedUnderEventsMutex.
    void add(const char *kind, const WqGuid &guid, uint64_t time)
    {
        asked(kind);
        times.push_back(time);
        lines.push_back(std::string(kind) + " " + std::to_string(reinterpret_cast<const uint8_t *>(&guid)[0]) + " " +
                        std::to_string(time));
    }

    // Both flags start true, so history is published normally unless a test turns one off.
    bool received = true;
    bool opens = true;
    WqGuid remembered{};
    uint64_t rememberedTime = 0;
    std::vector<std::string> lines;
    std::vector<uint64_t> times;
};

// The media bridge's screen-share options as it is handed them.
class ShareBridge : public FakeMedia::Factory {
public:
    // Records every call as a copy; tests clear shared before one action and expect exactly one
    // entry, so an action that forwards twice or not at all fails the check.
    void setScreenShareOptions(const ClientCore::Media::ScreenShareOptions &options) override
    {
        shared.push_back(options);
    }
    std::vector<ClientCore::Media::ScreenShareOptions> shared;
};

class BoardWallsTest : public ListsTest::ListsFixture {
protected:
    // Points the root's config at the fixture's fakes and installs the probe that HistoryState
    // calls to learn whether the events mutex is held.
    void configure(UserModelsConfig &config) override
    {
        config.clientState = &state;
        config.mediaFactory = &bridge;
        // Whether the calling thread holds the events mutex: another
        // thread's try-lock fails exactly then (the mutex is recursive).
        state.eventsLocked = [this] {
            std::atomic<bool> taken{false};
            PlatformJoinableThread *probe = platform_thread_start_joinable([this, &taken] {
                if (WQ_TRYLOCK(root->m_eventsMutex)) {
                    taken = true;
                    WQ_UNLOCK(root->m_eventsMutex);
                }
            });
            // If no probe thread can be started, the failure is recorded and true is returned, so
            // the query counts as made under the mutex and fails any test expecting none.
            if (!probe) {
                ADD_FAILURE() << "no thread to probe the events mutex from";
                return true;
            }
            // The join comes before taken is read so the probe's answer is final; the probe
            // unlocks whatever it took, which leaves the mutex as it found it.
            platform_thread_join(probe);
            return !taken.load();
        };
    }
    // Calls the test made with the fixture as owner are released first, then every entry still
    // held is reported removed so the root drops its models before teardown. A test that removes
    // an entry itself pops it from the deque so it is not reported a second time.
    void releaseLeftovers() override
    {
        for (Call *call : ownCalls)
            call->release(this, __FILE__, __LINE__);
        ownCalls.clear();
        for (ConferenceEntry &entry : conferences)
            root->conferenceRemoved(&entry);
        for (RoomletEntry &entry : roomlets)
            root->roomletRemoved(&entry);
        for (SipEntry &entry : sips)
            root->sipEndpointRemoved(&entry);
    }

    // Draining pops the root's events so the roomlet exists before the lookup, which runs under
    // the root lock; the result is null if the root made no roomlet for the entry.
    Roomlet *addRoomlet(uint8_t guid, const char *server = "pubsub.example.net")
    {
        roomlets.emplace_back();
        roomlets.back().guid = guidOf(guid);
        roomlets.back().server = server;
        root->roomletAdded(&roomlets.back());
        drain();
        root->lock();
        Roomlet *roomlet = root->findRoomlet(guidOf(guid));
        root->unlock();
        return roomlet;
    }
    // A roomlet byte of 0 leaves the entry's roomlet as a nil GUID, so the conference names no
    // roomlet; the call is looked up by its configured GUID.
    Call *addConference(uint8_t configured, uint8_t instance, uint8_t roomlet = 0)
    {
        conferences.emplace_back();
        ConferenceEntry &entry = conferences.back();
        entry.configured = guidOf(configured);
        entry.instance = guidOf(instance);
        entry.roomlet = roomlet != 0 ? guidOf(roomlet) : WqGuid{};
        root->conferenceAdded(&entry);
        drain();
        root->lock();
        Call *call = root->callByConfiguredGuid(guidOf(configured));
        root->unlock();
        return call;
    }
    // The registrations of a board node, live or not, in order.
    std::vector<const XmppFake::Registration *> boardNodes(const std::string &family, const WqGuid &guid)
    {
        // Released registrations stay in the fake's list, so this returns every subscription ever
        // made for the board node, including ones that have been undone.
        std::vector<const XmppFake::Registration *> out;
        for (const XmppFake::Registration &r : xmpp.m_registrations) {
            if (r.node.find("/" + family + "/" + guidText(guid) + "/messageBoard") != std::string::npos)
                out.push_back(&r);
        }
        return out;
    }
    // Returns the single unreleased registration; finding a second live one is recorded as a
    // failure, which catches a resubscribe that left the old node subscribed.
    const XmppFake::Registration *liveBoardNode(const std::string &family, const WqGuid &guid)
    {
        const XmppFake::Registration *live = nullptr;
        for (const XmppFake::Registration *r : boardNodes(family, guid)) {
            if (!r->released) {
                EXPECT_EQ(nullptr, live) << "two live subscriptions of one board";
                live = r;
            }
        }
        return live;
    }
    UserModels::BoardWall wallOf(MessageBoard *board)
    {
        // When the root reports no wall for the board, a default-constructed wall is returned, so
        // such a board compares as an empty wall.
        UserModels::BoardWall wall;
        if (!root->boardWall(board, &wall))
            wall = UserModels::BoardWall();
        return wall;
    }
    // Publishes a roomlet-wall message on a registration, as the pubsub
    // server would.
    void publishOn(const XmppFake::Registration *node, const char *id, int64_t timestamp, uint64_t index,
                   const std::string &body, const char *publisher = "pubsub.example.net")
    {
        // The body goes into the XML unescaped, so entities such as &amp; are decoded by the
        // parser; the first test expects "Hello &amp; welcome" to show as "Hello & welcome".
        const std::string payload = "<message xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_ROOMLET)) +
                                    "' from='bob@example.net' type='normal' timestamp='" +
                                    std::to_string(timestamp) + "' index='" + std::to_string(index) + "'>" + body +
                                    "</message>";
        // The item's publisher and id are announced with explicit lengths before the payload is
        // fed to the same handler. The ASSERT only returns from this helper, so the calling test
        // keeps running.
        node->handler->itemStart(node->token, publisher, static_cast<uint32_t>(std::strlen(publisher)), id,
                                 static_cast<uint32_t>(std::strlen(id)));
        ASSERT_TRUE(ControlFake::feed(node->handler, payload));
    }
    // The texts of a board's messages, newest first.
    static std::vector<std::string> texts(MessageBoard *board)
    {
        // The enumerator collects only the text of each message, in the order enumerateMessages
        // delivers them.
        struct Collect : MessageBoardEnumerator {
            std::vector<std::string> out;
            void message(const MessageBoardMessage &m) override { out.push_back(m.text); }
        } collect;
        board->enumerateMessages(&collect);
        return collect.out;
    }

    HistoryState state;
    ShareBridge bridge;
    // Deques keep the entries at fixed addresses as more are added, so the pointers handed to the
    // root's callbacks stay valid.
    std::deque<RoomletEntry> roomlets;
    std::deque<ConferenceEntry> conferences;
    std::deque<SipEntry> sips;
    // Calls created with the fixture as owner, which releaseLeftovers releases.
    std::vector<Call *> ownCalls;
};

// ---- Board walls ----

TEST_F(BoardWallsTest, ARoomletBoardSubscribesItsNodeWhenTheRootEventIsPoppedAndShowsWhatIsPublished)
{
    // The list server is set before the roomlet is added, so the wall's target is that server
    // while the node is subscribed at the roomlet's own pubsub server.
    root->roomletListServerChanged("roomlets.example.net");
    drain();
    Roomlet *roomlet = addRoomlet(0x51, "pubsub.rooms.example.net");
    ASSERT_NE(nullptr, roomlet);
    MessageBoard *board = roomlet->getMessageBoard();

    const XmppFake::Registration *node = liveBoardNode("roomlet", guidOf(0x51));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ("pubsub.rooms.example.net", node->service);
    EXPECT_EQ(20u, node->items); // a roomlet's board asks for the stored messages
    const UserModels::BoardWall wall = wallOf(board);
    EXPECT_EQ(CALL_WALL_ROOMLET, wall.wall);
    EXPECT_TRUE(sameGuid(guidOf(0x51), wall.guid));
    EXPECT_EQ("roomlets.example.net", wall.target);
    EXPECT_TRUE(wall.open);
    EXPECT_FALSE(wall.suspended);

    // The item published from another address is missing from the board, so only items whose
    // publisher is the node's service are shown; the other two appear newest first.
    const char *server = "pubsub.rooms.example.net";
    publishOn(node, "11111111-1111-4111-8111-111111111111", 1700000001, 1, "Hello &amp; welcome", server);
    publishOn(node, "22222222-2222-4222-8222-222222222222", 1700000002, 2, "forged", "mallory@example.net");
    publishOn(node, "33333333-3333-4333-8333-333333333333", 1700000003, 3, "Second", server);
    // Drained before reading so the messages delivered through the wall have reached the board.
    drain();
    EXPECT_EQ((std::vector<std::string>{"Second", "Hello & welcome"}), texts(board));
}

TEST_F(BoardWallsTest, TheRoomletListServerRetargetsTheWallsWithoutResubscribing)
{
    Roomlet *first = addRoomlet(0x52);
    Roomlet *second = addRoomlet(0x53);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // The registration count is taken before the server changes; retargeting must not add to it.
    const size_t subscriptions = xmpp.m_registrations.size();
    root->roomletListServerChanged("roomlets.example.net");
    // Not before the event is popped.
    EXPECT_EQ("", wallOf(first->getMessageBoard()).target);
    // drain returns the types of the events it popped: exactly one server-changed event, and the
    // targets change only when it is handled.
    const std::vector<int32_t> types = drain();
    ASSERT_EQ(1u, types.size());
    EXPECT_EQ(ModelEvent::EVENT_TYPE_ROOMLET_SERVER_CHANGED, types[0]);
    for (Roomlet *roomlet : {first, second}) {
        const UserModels::BoardWall wall = wallOf(roomlet->getMessageBoard());
        EXPECT_EQ("roomlets.example.net", wall.target);
        // The server stays the roomlet's own pubsub server (addRoomlet's default), and only the
        // target moves.
        EXPECT_EQ("pubsub.example.net", wall.server);
        EXPECT_EQ(CALL_WALL_ROOMLET, wall.wall);
    }
    EXPECT_EQ(subscriptions, xmpp.m_registrations.size());
    EXPECT_NE(nullptr, liveBoardNode("roomlet", guidOf(0x52)));
    EXPECT_NE(nullptr, liveBoardNode("roomlet", guidOf(0x53)));
}

TEST_F(BoardWallsTest, SuspendingUnsubscribesEveryBoardAndResumingSubscribesAgain)
{
    Roomlet *roomlet = addRoomlet(0x54);
    Call *call = addConference(0x61, 0x62);
    ASSERT_TRUE(roomlet != nullptr && call != nullptr);
    MessageBoard *callBoard = call->getMessageBoard();
    root->setBoardWall(callBoard, CALL_WALL_CONFERENCE, guidOf(0x62), "pubsub.example.net");
    drain();
    ASSERT_NE(nullptr, liveBoardNode("roomlet", guidOf(0x54)));
    ASSERT_NE(nullptr, liveBoardNode("conferences", guidOf(0x62)));

    root->setSuspended(true);
    drain();
    EXPECT_EQ(nullptr, liveBoardNode("roomlet", guidOf(0x54)));
    EXPECT_EQ(nullptr, liveBoardNode("conferences", guidOf(0x62)));
    // The newest registration of each board node must carry the unsubscribe, so suspending tells
    // the server rather than only dropping the node locally.
    for (const std::string family : {"roomlet", "conferences"}) {
        const auto nodes = boardNodes(family, family == "roomlet" ? guidOf(0x54) : guidOf(0x62));
        ASSERT_FALSE(nodes.empty()) << family;
        EXPECT_TRUE(nodes.back()->unsubscribe) << family << ": the server is told";
    }
    EXPECT_TRUE(wallOf(roomlet->getMessageBoard()).suspended);
    EXPECT_TRUE(wallOf(callBoard).suspended);

    // Resumed as the roomlet and the call resume their boards once the
    // session is back.
    root->suspendBoard(roomlet->getMessageBoard(), false);
    root->setBoardWall(callBoard, CALL_WALL_CONFERENCE, guidOf(0x62), "pubsub.example.net");
    root->suspendBoard(callBoard, false);
    drain();
    EXPECT_NE(nullptr, liveBoardNode("roomlet", guidOf(0x54)));
    EXPECT_NE(nullptr, liveBoardNode("conferences", guidOf(0x62)));
    EXPECT_FALSE(wallOf(callBoard).suspended);
}

TEST_F(BoardWallsTest, ACallBoardSwitchesBetweenWalls)
{
    // The call is created with the fixture as owner and tracked in ownCalls, so teardown releases
    // it.
    Call *call = root->createCall(this, nullptr);
    ASSERT_NE(nullptr, call);
    ownCalls.push_back(call);
    drain();
    MessageBoard *board = call->getMessageBoard();
    struct Step {
        CALL_WALL wall;
        uint8_t guid;
        const char *server;
        // Live board nodes afterwards: conference, roomlet (0: none).
        uint8_t conference;
        uint8_t roomlet;
        size_t registrations; // subscriptions made so far
    };
    // The registration counts add up over the steps: the same wall again adds nothing, another
    // server makes a 2nd, the roomlet wall a 3rd, and no wall, a nil GUID or an empty server add
    // none and leave no live node. The last step reuses 0x71 yet makes a 4th, because the earlier
    // one was released.
    const Step steps[] = {
        {CALL_WALL_CONFERENCE, 0x71, "pubsub.example.net", 0x71, 0, 1},
        {CALL_WALL_CONFERENCE, 0x71, "pubsub.example.net", 0x71, 0, 1}, // unchanged: no new subscription
        {CALL_WALL_CONFERENCE, 0x71, "pubsub.other.net", 0x71, 0, 2},   // another server
        {CALL_WALL_ROOMLET, 0x72, "pubsub.example.net", 0, 0x72, 3},
        {CALL_WALL_NONE, 0x72, "pubsub.example.net", 0, 0, 3},
        {CALL_WALL_CONFERENCE, 0, "pubsub.example.net", 0, 0, 3}, // a nil GUID is no wall
        {CALL_WALL_CONFERENCE, 0x73, "", 0, 0, 3},                 // no server: nothing to subscribe
        {CALL_WALL_CONFERENCE, 0x71, "pubsub.example.net", 0x71, 0, 4},
    };
    const size_t before = xmpp.m_registrations.size();
    for (const Step &step : steps) {
        // The trace is the step's index in the table, so a failure names the step it came from.
        SCOPED_TRACE(std::to_string(&step - steps));
        root->setBoardWall(board, step.wall, step.guid != 0 ? guidOf(step.guid) : WqGuid{}, step.server);
        drain();
        EXPECT_EQ(step.registrations, xmpp.m_registrations.size() - before);
        for (uint8_t guid : {0x71, 0x72, 0x73}) {
            EXPECT_EQ(guid == step.conference, liveBoardNode("conferences", guidOf(guid)) != nullptr) << int(guid);
            EXPECT_EQ(guid == step.roomlet, liveBoardNode("roomlet", guidOf(guid)) != nullptr) << int(guid);
        }
        const UserModels::BoardWall wall = wallOf(board);
        // The wall counts as open exactly when a step leaves a conference or roomlet node live.
        EXPECT_EQ(step.conference != 0 || step.roomlet != 0, wall.open);
    }
    // A call's board follows a roomlet wall for what is said from now on.
    root->setBoardWall(board, CALL_WALL_ROOMLET, guidOf(0x72), "pubsub.example.net");
    drain();
    const XmppFake::Registration *node = liveBoardNode("roomlet", guidOf(0x72));
    ASSERT_NE(nullptr, node);
    // Unlike a roomlet's own board, which asks for 20 stored items, a call's board following a
    // roomlet wall asks for none.
    EXPECT_EQ(0u, node->items);
}

TEST_F(BoardWallsTest, AWallStartsFromTheSharedLastReadTimeAndGoesWithItsBoard)
{
    // The remembered time is set before the roomlet is added, because the board reads its starting
    // time when it is made; that read must not happen under the events mutex.
    state.remembered = guidOf(0x55);
    state.rememberedTime = 1700000500;
    Roomlet *roomlet = addRoomlet(0x55);
    ASSERT_NE(nullptr, roomlet);
    EXPECT_EQ(1700000500, roomlet->getMessageBoard()->getLastSeen());
    EXPECT_TRUE(state.askedUnderEventsMutex.empty());

    // The roomlet leaves the list: its board's wall is closed, telling the
    // server.
    root->roomletRemoved(&roomlets.back());
    roomlets.pop_back();
    drain();
    drain();
    const auto nodes = boardNodes("roomlet", guidOf(0x55));
    // The node subscribed when the roomlet was added is the only one, and removing the roomlet
    // released it with an unsubscribe.
    ASSERT_EQ(1u, nodes.size());
    EXPECT_TRUE(nodes[0]->released);
    EXPECT_TRUE(nodes[0]->unsubscribe);
}

// ---- Board history ----

TEST_F(BoardWallsTest, TheHistoryHoldsTheBoardsLastReadTimes)
{
    // Both list servers are set first, since history is published only once both lists have come.
    root->conferenceListServerChanged("management.example.net");
    root->roomletListServerChanged("management.example.net");
    Roomlet *roomlet = addRoomlet(0x56);
    Call *call = addConference(0x63, 0x64);
    Call *inRoomlet = addConference(0x65, 0x66, 0x56);
    ASSERT_TRUE(roomlet != nullptr && call != nullptr && inRoomlet != nullptr);
    // Lines recorded while the entries were added are cleared so only the marking below is
    // compared.
    state.lines.clear();

    // Boards never read are left out.
    roomlet->getMessageBoard()->setLastRead(1000);
    // Only the read board appears: 0x56 prints as 86. The conference inside that roomlet and the
    // other conference were never read.
    EXPECT_EQ((std::vector<std::string>{"begin", "roomlet 86 1000", "end"}), state.lines);
    state.lines.clear();
    call->getMessageBoard()->setLastRead(2000);
    // Once the call's board is read both boards are written in one item, conference first: 0x64,
    // the instance GUID, prints as 100.
    EXPECT_EQ((std::vector<std::string>{"begin", "conference 100 2000", "roomlet 86 1000", "end"}), state.lines);
    EXPECT_TRUE(state.askedUnderEventsMutex.empty());

    // An item the client state cannot open gets nothing added.
    state.lines.clear();
    // With the item refused, only "begin" is recorded: no board lines and no "end".
    state.opens = false;
    call->getMessageBoard()->setLastRead(2500);
    EXPECT_EQ((std::vector<std::string>{"begin"}), state.lines);
}

TEST_F(BoardWallsTest, BeforeAnyHistoryEveryBoardIsReadUpToNowAndPublishedOnce)
{
    root->conferenceListServerChanged("management.example.net");
    root->roomletListServerChanged("management.example.net");
    Roomlet *roomlet = addRoomlet(0x57);
    Call *call = addConference(0x67, 0x68);
    ASSERT_TRUE(roomlet != nullptr && call != nullptr);
    state.received = false;
    state.lines.clear();
    state.times.clear();
    // The published times must fall between these two clock readings, showing they are "now" and
    // not the 1000 passed to setLastRead.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    roomlet->getMessageBoard()->setLastRead(1000);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    // One item, both boards at the time of the marking.
    ASSERT_EQ(4u, state.lines.size());
    EXPECT_EQ("begin", state.lines.front());
    EXPECT_EQ("end", state.lines.back());
    ASSERT_EQ(2u, state.times.size());
    for (uint64_t time : state.times) {
        EXPECT_GE(static_cast<int64_t>(time), before);
        EXPECT_LE(static_cast<int64_t>(time), after);
    }
    // The call's board, which was never marked, is also read up to the current time.
    EXPECT_GE(call->getMessageBoard()->getLastSeen(), before);
}

TEST_F(BoardWallsTest, NothingIsPublishedBeforeBothListsHaveCome)
{
    Roomlet *roomlet = addRoomlet(0x58);
    ASSERT_NE(nullptr, roomlet);
    // Neither the first marking, made before any list server, nor the second, made with only the
    // conference list server, publishes anything.
    state.lines.clear();
    roomlet->getMessageBoard()->setLastRead(1000);
    root->conferenceListServerChanged("management.example.net");
    roomlet->getMessageBoard()->setLastRead(1001);
    EXPECT_TRUE(state.lines.empty());
    root->roomletListServerChanged("management.example.net");
    roomlet->getMessageBoard()->setLastRead(1002);
    // Only this marking publishes, and only its time: 0x58 prints as 88.
    EXPECT_EQ((std::vector<std::string>{"begin", "roomlet 88 1002", "end"}), state.lines);
}

// ---- Presenting ----

TEST_F(BoardWallsTest, ThePresentationHandlingIsTheSipEndpointsSetting)
{
    // The entry is kept in the deque so releaseLeftovers removes the endpoint at teardown.
    sips.emplace_back();
    sips.back().configured = guidOf(0x81);
    root->sipEndpointAdded(&sips.back());
    drain();
    root->lock();
    SipEndpoint *endpoint = root->sipEndpointByConfiguredGuid(guidOf(0x81));
    root->unlock();
    ASSERT_NE(nullptr, endpoint);
    // -1 means no handling was set.
    EXPECT_EQ(-1, root->presentationHandling(endpoint)); // not set
    const struct {
        int32_t set;
        int32_t handling;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {-7, -1}, {2, 2}, {-1, -1}};
    for (const auto &c : cases) {
        endpoint->setPresentationHandling(c.set);
        EXPECT_EQ(c.handling, root->presentationHandling(endpoint)) << c.set;
    }
    // Calls and nothing at all carry no setting.
    endpoint->setPresentationHandling(2);
    Call *call = root->createCall(this, nullptr);
    ASSERT_NE(nullptr, call);
    ownCalls.push_back(call);
    EXPECT_EQ(-1, root->presentationHandling(call));
    EXPECT_EQ(-1, root->presentationHandling(nullptr));
}

TEST_F(BoardWallsTest, ScreenShareOptionsReachTheMediaBridge)
{
    // When both a window and a monitor are given, the window is passed and the monitor dropped;
    // with both zero the window is marked given with id 0, which is the whole desktop.
    const struct {
        uint64_t window;
        uint64_t monitor;
        bool windowGiven;
        uint64_t sharedWindow;
        bool monitorGiven;
        uint64_t sharedMonitor;
    } cases[] = {
        {0x4400017, 0, true, 0x4400017, false, 0},
        {0, 2, false, 0, true, 2},
        {0x4400017, 2, true, 0x4400017, false, 0}, // a window wins
        {0, 0, true, 0, false, 0},                 // the whole desktop
    };
    for (const auto &c : cases) {
        bridge.shared.clear();
        root->setScreenShareOptions(c.window, c.monitor);
        ASSERT_EQ(1u, bridge.shared.size());
        EXPECT_EQ(c.windowGiven, bridge.shared[0].windowGiven) << c.window << " " << c.monitor;
        EXPECT_EQ(c.sharedWindow, bridge.shared[0].window);
        EXPECT_EQ(c.monitorGiven, bridge.shared[0].monitorGiven);
        EXPECT_EQ(c.sharedMonitor, bridge.shared[0].monitor);
    }

    // A call hands over the source it presents.
    const LocalVideoSourceCreation window{LOCAL_VIDEO_SOURCE_WINDOW, "Editor", 0x4400018, 0, 0, 0, 0, 0};
    const LocalVideoSourceCreation monitor{LOCAL_VIDEO_SOURCE_MONITOR, "Left", 0, 3, 0, 1920, 0, 1080};
    // The source is released before the checks; this is fine because the bridge stored its own
    // copy of the options.
    for (const LocalVideoSourceCreation &creation : {window, monitor}) {
        root->lock();
        LocalVideoSource *source = root->newLocalVideoSource(creation);
        root->unlock();
        ASSERT_NE(nullptr, source);
        bridge.shared.clear();
        root->setScreenShareOptions(source);
        source->release(nullptr, __FILE__, __LINE__);
        ASSERT_EQ(1u, bridge.shared.size());
        // A source's window or monitor counts as given exactly when it is nonzero: the window
        // source hands over only its window, and the monitor source only its monitor.
        EXPECT_EQ(creation.window != 0, bridge.shared[0].windowGiven) << creation.title;
        EXPECT_EQ(creation.window, bridge.shared[0].window);
        EXPECT_EQ(creation.monitor != 0, bridge.shared[0].monitorGiven);
        EXPECT_EQ(creation.monitor, bridge.shared[0].monitor);
    }
    bridge.shared.clear();
    // A null source forwards nothing to the bridge.
    root->setScreenShareOptions(static_cast<LocalVideoSource *>(nullptr));
    EXPECT_TRUE(bridge.shared.empty());
}

} // namespace
