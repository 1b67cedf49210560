// The roomlet board and roomlet list receivers over a recording client:
// subscription life cycles (node names, item counts, service, the
// unsubscribe flag, re-subscribing, no double registration, refusals) and
// the board's rule that only its server publishes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_roomlet_messages/message_board_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_list_receiver.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqRoomletMessages;
using PayloadTest::feed;
using RecordingClient = XmppFake::RecordingConnection;

namespace {

const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
// The board node is built from the roomlet namespace, GUID_A and messageBoard, joined by slashes.
const char BOARD_NODE[] = "urn:x-halyard:wq/roomlet/00112233-4455-6677-8899-aabbccddeeff/messageBoard";
const char LIST_NODE[] = "urn:x-halyard:wq/roomlet/list";
const char SERVER[] = "pubsub.example";

WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// Records messages, text and item counts. The destructor unsubscribes first because the base
// expects no registration to remain, as DestroyedWhileSubscribed shows.
class Board : public RoomletWallReceiver {
public:
    Board(Xmpp::CommonInterface *client, const char *server, bool noHistory)
        : RoomletWallReceiver(guid(GUID_A), client, server, noHistory)
    {
    }
    ~Board() override { updateSubscription(true); }
    void messageStart(const RoomletMessage &message) override { messages.push_back(message); }
    void messageText(const char *text, uint32_t length) override { this->text.append(text, length); }
    void itemComplete() override { ++items; }
    // Starts an item from the given publisher, with GUID_A as the item id, and then feeds the xml.
    void item(const std::string &publisher, const std::string &xml)
    {
        itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), GUID_A,
                  static_cast<uint32_t>(strlen(GUID_A)));
        feed(*this, xml);
    }
    std::vector<RoomletMessage> messages;
    std::string text;
    int items = 0;
};

class List : public RoomletListReceiver {
public:
    explicit List(Xmpp::ClientInterface *client) : RoomletListReceiver(client) {}
    // Unsubscribes in its destructor for the same reason as Board.
    ~List() override { updateSubscription(true); }
    void entryReceived(const RoomletListEntry &entry) override { entries.push_back(entry); }
    void itemComplete() override { ++items; }
    std::vector<RoomletListEntry> entries;
    int items = 0;
};

} // namespace

TEST(RoomletBoardSubscription, NodeItemsServiceAndFlags)
{
    for (bool noHistory : {false, true}) {
        SCOPED_TRACE(noHistory ? "no history" : "history");
        RecordingClient client;
        {
            Board board(&client, SERVER, noHistory);
            // Construction alone makes no call on the client; only updateSubscription(false)
            // registers.
            EXPECT_TRUE(client.m_calls.empty());
            ASSERT_TRUE(board.updateSubscription(false));
            ASSERT_EQ(client.m_registrations.size(), 1u);
            const XmppFake::Registration &r = client.m_registrations[0];
            EXPECT_EQ(r.handler, &board);
            EXPECT_EQ(r.node, BOARD_NODE);
            EXPECT_EQ(r.service, SERVER);
            // Without noHistory, 20 past items are requested; with it, none.
            EXPECT_EQ(r.items, noHistory ? 0u : 20u);
            // Registered already: no second registration.
            EXPECT_TRUE(board.updateSubscription(false));
            EXPECT_EQ(client.m_calls.size(), 1u);

            // updateSubscription(true) unsubscribes, and repeating it still returns true without a
            // second release.
            EXPECT_TRUE(board.updateSubscription(true));
            EXPECT_FALSE(board.isSubscribed());
            EXPECT_TRUE(board.updateSubscription(true));
            board.dropSubscription();
            // The count stays at 2, so a dropSubscription after unsubscribing sends nothing.
            EXPECT_EQ(client.m_calls.size(), 2u);

            ASSERT_TRUE(board.updateSubscription(false));
            board.dropSubscription();
            ASSERT_TRUE(board.updateSubscription(false));
            EXPECT_EQ(client.liveFor(&board), 1);
        }
        // A release carries 1 when it comes from updateSubscription(true) and 0 when it comes from
        // dropSubscription; the last release comes from the destructor.
        const std::string node = BOARD_NODE;
        EXPECT_EQ(client.m_calls, (std::vector<std::string>{"create " + node, "release " + node + " 1",
                                                            "create " + node, "release " + node + " 0",
                                                            "create " + node, "release " + node + " 1"}));
    }
}

TEST(RoomletBoardSubscription, RefusedWithoutAWholeNodeOrServer)
{
    RecordingClient client;
    {
        Board empty(&client, "", false);
        EXPECT_FALSE(empty.updateSubscription(false));
        Board missing(&client, nullptr, false);
        EXPECT_FALSE(missing.updateSubscription(false));
        // A cut server JID would be another server.
        Board cut(&client, std::string(300, 's').c_str(), false);
        EXPECT_FALSE(cut.updateSubscription(false));
        // Without a client there is nothing to register with, so the call fails; none of these
        // boards reaches the client.
        Board detached(nullptr, SERVER, false);
        EXPECT_FALSE(detached.updateSubscription(false));
        EXPECT_TRUE(client.m_calls.empty());

        // While the client refuses registrations, the board stays unsubscribed; once the client
        // accepts, the same board subscribes.
        client.m_refuseRegistrations = true;
        Board refused(&client, SERVER, false);
        EXPECT_FALSE(refused.updateSubscription(false));
        EXPECT_FALSE(refused.isSubscribed());
        client.m_refuseRegistrations = false;
        EXPECT_TRUE(refused.updateSubscription(false));
    }
    // A node name over 255 characters is never cut into another node.
    const std::string base = wq_namespace_base();
    // A 200-character namespace base makes the board node too long. It is refused before any
    // client call, and the base is restored afterwards for other tests.
    ASSERT_TRUE(wq_namespace_base_set(("urn:" + std::string(200, 'b')).substr(0, 200).c_str()));
    {
        Board board(&client, SERVER, false);
        size_t calls = client.m_calls.size();
        EXPECT_FALSE(board.updateSubscription(false));
        EXPECT_EQ(client.m_calls.size(), calls);
    }
    ASSERT_TRUE(wq_namespace_base_set(base.c_str()));
}

// A publisher is taken when it equals the server ignoring case, optionally followed by a resource
// after "/". A user part, another domain, a longer domain or an empty publisher is refused and
// printed.
TEST(RoomletBoardSubscription, OnlyTheServerPublishes)
{
    struct Case {
        const char *publisher;
        bool taken;
    } cases[] = {
        {"pubsub.example", true},
        {"PubSub.Example", true},
        {"pubsub.example/node-1", true},
        {"pubsub.other", false},
        {"evil@pubsub.example", false},
        {"pubsub.example.evil", false},
        {"", false},
    };
    RecordingClient client;
    Board board(&client, SERVER, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.publisher);
        board.messages.clear();
        board.items = 0;
        testing::internal::CaptureStdout();
        board.item(c.publisher, "<message from=\"a@x\" index=\"1\">hi</message>");
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(board.messages.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(board.items, c.taken ? 1 : 0);
        if (!c.taken) {
            EXPECT_EQ(output, std::string("Ignoring roomlet board item from ") + c.publisher + "\n");
        }
    }
    // A refused item in between does not complete the item before it.
    board.items = 0;
    board.itemStart(nullptr, SERVER, 14, GUID_A, static_cast<uint32_t>(strlen(GUID_A)));
    testing::internal::CaptureStdout();
    board.item("pubsub.other", "<message from=\"a@x\">x</message>");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(board.items, 0);
}

// The receiver is destroyed still subscribed. Builds without assertions drop the subscription and
// print a notice, while debug builds stop on the assertion shown.
TEST(RoomletBoardSubscription, DestroyedWhileSubscribed)
{
    RecordingClient client;
    struct Careless : RoomletWallReceiver {
        explicit Careless(Xmpp::CommonInterface *client) : RoomletWallReceiver(guid(GUID_A), client, SERVER, false) {}
        void messageStart(const RoomletMessage &) override {}
        void messageText(const char *, uint32_t) override {}
        void itemComplete() override {}
    };
#ifdef NDEBUG
    // Without assertions the subscription is dropped and said so.
    testing::internal::CaptureStdout();
    {
        Careless careless(&client);
        ASSERT_TRUE(careless.updateSubscription(false));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Roomlet board receiver destroyed while subscribed; subscription dropped\n");
    EXPECT_EQ(client.m_calls.back(), std::string("release ") + BOARD_NODE + " 0");
#else
    EXPECT_DEATH(
        {
            Careless careless(&client);
            careless.updateSubscription(false);
        },
        "m_registration == NULL");
#endif
}

TEST(RoomletListSubscription, NodeFeatureAndFlags)
{
    RecordingClient client;
    {
        List list(&client);
        EXPECT_TRUE(client.m_calls.empty());
        ASSERT_TRUE(list.updateSubscription(false));
        ASSERT_EQ(client.m_registrations.size(), 1u);
        const XmppFake::Registration &r = client.m_registrations[0];
        EXPECT_EQ(r.node, LIST_NODE);
        // No service is given, so the list node is registered on the client's default service,
        // asking for all items.
        EXPECT_FALSE(r.hasService);
        EXPECT_EQ(r.items, Xmpp::PUBSUB_ALL_ITEMS);
        // A "+notify" feature for the list node is added while subscribed and removed again on
        // unsubscribe.
        EXPECT_EQ(client.features(), std::vector<std::string>{std::string(LIST_NODE) + "+notify"});
        EXPECT_TRUE(list.updateSubscription(false));
        EXPECT_EQ(client.m_calls.size(), 1u);
        EXPECT_EQ(client.m_providerAdds, 1);

        EXPECT_TRUE(list.updateSubscription(true));
        EXPECT_TRUE(client.features().empty());
        ASSERT_TRUE(list.updateSubscription(false));
        list.dropSubscription();
        // A second drop is harmless and sends nothing.
        list.dropSubscription();
        ASSERT_TRUE(list.updateSubscription(false));

        // Items still read as before.
        list.itemStart(nullptr, "", 0, "current", 7);
        feed(list, "<roomletList xmlns='urn:x-halyard:wq/roomlet'><roomletListEntry xmlns='urn:x-halyard:wq/roomlet' "
                   "guid='00112233-4455-6677-8899-aabbccddeeff' name='R' pubsub='pubsub.example'/></roomletList>");
        ASSERT_EQ(list.entries.size(), 1u);
        EXPECT_STREQ(list.entries[0].pubsub, "pubsub.example");
        EXPECT_EQ(list.items, 1);
    }
    const std::string node = LIST_NODE;
    EXPECT_EQ(client.m_calls, (std::vector<std::string>{"create " + node, "release " + node + " 1",
                                                        "create " + node, "release " + node + " 0",
                                                        "create " + node, "release " + node + " 1"}));
    // Three subscriptions, each adding and then removing the feature provider once.
    EXPECT_EQ(client.m_providerAdds, 3);
    EXPECT_EQ(client.m_providerRemoves, 3);

    client.m_refuseRegistrations = true;
    List refused(&client);
    EXPECT_FALSE(refused.updateSubscription(false));
    // A refused registration adds no feature provider.
    EXPECT_EQ(client.m_providerAdds, 3);
    // A receiver built without a client refuses to subscribe.
    struct Detached : RoomletListReceiver {
        void entryReceived(const RoomletListEntry &) override {}
        void itemComplete() override {}
    } detached;
    EXPECT_FALSE(detached.updateSubscription(false));
}
