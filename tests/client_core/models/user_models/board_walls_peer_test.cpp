// A roomlet's message board against the rig: the roomlet list names a
// roomlet with its board on prosody's publish-subscribe component, where a
// second account plays the service's publishing side; the root subscribes
// the roomlet's board node, and what is stored there and published later
// reaches the roomlet's board model.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocols/xmpp/pubsub.h"
#include "tests/client_core/models/user_models/lists_rig.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/model.h"

using namespace ClientCore::Models;

namespace {

const char ROOMLET[] = "aaaaaaaa-0000-4000-8000-0000000000b7";
const char STORED[] = "11111111-0000-4000-8000-000000000001";
const char LIVE[] = "11111111-0000-4000-8000-000000000002";

WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text)) << text;
    return out;
}

std::string boardMessage(const char *body, uint64_t index)
{
    return "<message xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_ROOMLET)) +
           "' from='bob@localhost' displayName='Bob' type='normal' timestamp='" + std::to_string(1700000000 + index) +
           "' index='" + std::to_string(index) + "'>" + body + "</message>";
}

std::vector<std::string> texts(MessageBoard *board)
{
    struct Collect : MessageBoardEnumerator {
        std::vector<std::string> out;
        void message(const MessageBoardMessage &m) override { out.push_back(m.text); }
    } collect;
    board->enumerateMessages(&collect);
    return collect.out;
}

class BoardWallsPeerTest : public ListsRig::Rig<BoardWallsPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options = ListsRig::rigOptions();
        // The service's publishing side owns the boards' nodes.
        options.accounts.push_back({"boards", "boards-secret"});
        options.admins.push_back("boards@" + options.domain);
        return options;
    }
};

TEST_F(BoardWallsPeerTest, ARoomletsBoardShowsWhatIsPublishedOnItsWall)
{
    ASSERT_TRUE(signIn()) << joined();
    const std::string service = s_server->pubsubService();

    // The board's node with one stored message.
    SessionKit::Session boards(*s_server, "boards", "boards-secret");
    ASSERT_TRUE(boards.goLive()) << s_server->log();
    const std::string node = std::string(wq_namespace_base()) + "/roomlet/" + ROOMLET + "/messageBoard";
    Xmpp::PubSubNodeConfig config;
    config.maxItems = 20;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *board =
        boards.client->createPubSubSenderForService(service.c_str(), node.c_str(), &config, true, false);
    ASSERT_NE(nullptr, board);
    ASSERT_TRUE(board->publish(boardMessage("Welcome &amp; hello", 1).c_str(), 0, STORED));

    const std::string entry = std::string("<roomletListEntry guid='") + ROOMLET +
                              "' name='Alpha' member='true' message_board_enabled='true' pubsub='" + service + "'/>";
    ASSERT_TRUE(publishUntil(ListsRig::roomletList(entry),
                             [&] { return read<Roomlet *>([&] { return root()->findRoomlet(guid(ROOMLET)); }); }))
        << joined();
    Roomlet *roomlet = read<Roomlet *>([&] { return root()->findRoomlet(guid(ROOMLET)); });
    ASSERT_NE(nullptr, roomlet);
    MessageBoard *messages = roomlet->getMessageBoard();
    ASSERT_NE(nullptr, messages);

    // Subscribed at the roomlet's pubsub server, with the stored messages.
    UserModels::BoardWall wall;
    ASSERT_TRUE(driver->pumpUntil([&] { return root()->boardWall(messages, &wall) && wall.open; }, 10)) << joined();
    EXPECT_EQ(CALL_WALL_ROOMLET, wall.wall);
    EXPECT_EQ(service, wall.server);
    ASSERT_TRUE(driver->pumpUntil([&] { return texts(messages).size() == 1; }, 10)) << joined();
    EXPECT_EQ("Welcome & hello", texts(messages)[0]);

    // A message published now arrives as it is said.
    ASSERT_TRUE(board->publish(boardMessage("Second", 2).c_str(), 0, LIVE));
    ASSERT_TRUE(driver->pumpUntil([&] { return texts(messages).size() == 2; }, 10)) << joined();
    EXPECT_EQ((std::vector<std::string>{"Second", "Welcome & hello"}), texts(messages));
    board->close();
}

} // namespace
