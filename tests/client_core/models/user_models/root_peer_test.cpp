// The models' root over a live session against the rig: prosody with its
// publish-subscribe component, the scripted management component and
// coturn as the probe target. Sign-in through discovery, hello, TURN
// servers, the server-status subscription and the keepalive, all driven by
// popping the root's events; a forged serverDown from a sender that is not
// the status node's service changes nothing, a real one starts discovery
// again; a restarted component is found again through the failing
// keepalive with the root's lists kept; a stranger's chat makes one
// contact and a flood of strangers stays bounded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/user_models/user_models.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/management/signin_rig.h"
#include "tests/kit/peer/missing.h"
#include "tools/models_driver/root_driver.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/ice/coturn_peer.h"

using namespace ClientCore::Models;

namespace {

// The answers below are in the management client's namespace.
constexpr auto ns = ManagementKit::clientNamespace;
using ManagementKit::statusNode;

class UserModelsPeerTest : public SessionKit::PeerSuite<UserModelsPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        return ManagementKit::rigServerOptions();
    }

protected:
    void SetUp() override
    {
        PeerSuite::SetUp();
        coturn.reset(new IceTestKit::CoturnPeer());
        if (!coturn->start())
            PEER_MISSING("turnserver", "coturn");
        ASSERT_TRUE(component.start(*s_server)) << component.error();
        answerEverything();
        bob.reset(new SessionKit::Session(*s_server, "bob", "bob-secret"));
        ASSERT_TRUE(bob->goLive());
        ManagementKit::createStatusNode(*bob, *s_server);
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        alice->client->setRequestTimeout(3000);
        driver.reset(new ModelsDriver::RootDriver(alice->client.get(), alice->client->serviceDiscovery(),
                                                   [this](const std::string &line) { lines.push_back(line); }));
    }
    void TearDown() override
    {
        if (driver != nullptr && driver->root() != nullptr) {
            driver->beginShutdown();
            alice->disconnect();
            EXPECT_TRUE(driver->finishShutdown()) << joined();
        }
        driver.reset();
        alice.reset();
        bob.reset();
        component.stop();
        coturn.reset();
    }

    void answerEverything(bool keepalive = true)
    {
        const std::string port = std::to_string(coturn->serverPort());
        component.answerResult("clientPreHello", "<clientPreHelloResponse xmlns='" + ns() +
                                                     "'><host address='127.0.0.1' port='" + port +
                                                     "'/></clientPreHelloResponse>");
        component.answerResult("clientHello", "<clientHelloResponse xmlns='" + ns() +
                                                  "' protocol='2' minProtocol='1' guest='false'><pubsub server='" +
                                                  s_server->pubsubService() + "' node='" + statusNode() +
                                                  "'/><name><display>Alice L</display><first>Alice</first>"
                                                  "<last>Liddell</last></name>"
                                                  "</clientHelloResponse>");
        component.answerResult("turnServerRequest", "<turnServerResponse xmlns='" + ns() +
                                                        "'><turnServer ip='127.0.0.1' port='" + port +
                                                        "' username='u' password='turn-secret'/></turnServerResponse>");
        if (keepalive)
            component.answerResult("clientKeepalive", "");
    }
    UserModels *root() { return driver->root(); }
    bool signedIn(uint32_t discoveries)
    {
        return driver->pumpUntil(
            [&] {
                WqManagementClientMessages::TurnServerResponse servers{};
                return driver->count(ModelEvent::EVENT_TYPE_MANAGEMENT_SERVER_DISCOVERED) >= discoveries &&
                       root()->getTurnServers(&servers) && root()->exchangesInFlight() == 0;
            },
            40);
    }
    size_t countOf(const std::string &element)
    {
        size_t count = 0;
        for (const ManagementKit::Record &record : component.records())
            count += record.element == element ? 1 : 0;
        return count;
    }
    std::string serverDownItem()
    {
        return "<serverDown xmlns='" + ns() + "'><reason type='upgrade'/></serverDown>";
    }
    std::string joined()
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        return text;
    }

    std::unique_ptr<IceTestKit::CoturnPeer> coturn;
    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> bob;
    std::unique_ptr<SessionKit::Session> alice;
    std::unique_ptr<ModelsDriver::RootDriver> driver;
    std::vector<std::string> lines;
};

TEST_F(UserModelsPeerTest, SignInServerStatusAndAComponentRestartThroughTheRoot)
{
    ASSERT_TRUE(driver->start());
    ContactList *contacts = root()->getContactList();
    Model *calls = root()->getCallList();
    ASSERT_TRUE(signedIn(1)) << joined();
    char server[256];
    root()->getManagementServer(server, sizeof server);
    EXPECT_EQ(component.jid(), server);
    EXPECT_EQ(2u, root()->getProtocol());
    WqManagementClientMessages::TurnServerResponse servers{};
    ASSERT_TRUE(root()->getTurnServers(&servers));
    ASSERT_EQ(1u, servers.serverCount);
    EXPECT_EQ(coturn->serverPort(), servers.servers[0].port);
    EXPECT_EQ(1u, countOf("clientPreHello"));
    EXPECT_EQ(1u, countOf("clientHello"));
    EXPECT_EQ(1u, countOf("turnServerRequest"));
    // The first keepalive goes out as the hello's answer is taken.
    ASSERT_TRUE(component.waitFor([&](const std::vector<ManagementKit::Record> &) {
        return countOf("clientKeepalive") >= 1;
    }));
    for (const ManagementKit::Record &record : component.records()) {
        if (record.element == "clientHello") {
            EXPECT_EQ("60", record.attributes.at("nextKeepalive"));
        }
    }
    EXPECT_EQ("Alice L", root()->getLocalContact()->getDisplayNameString());

    // A serverDown that the component itself sends, made to look like an
    // item of the status node, is not the node's service: nothing happens.
    ASSERT_TRUE(component.sendMessage(alice->fullJid(), "<event xmlns='http://jabber.org/protocol/pubsub#event'>"
                                                    "<items node='" + statusNode() + "'><item id='x'>" +
                                                        serverDownItem() + "</item></items></event>"));
    EXPECT_FALSE(driver->pumpUntil([&] { return driver->count(ModelEvent::EVENT_TYPE_SERVER_STATUS) != 0; }, 2));
    EXPECT_EQ(1u, countOf("clientPreHello"));

    // The real one, published on the node: discovery and a hello again.
    ASSERT_TRUE(bob->set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + statusNode() +
                             "'><item>" + serverDownItem() + "</item></publish></pubsub>",
                         s_server->pubsubService().c_str()))
        << bob->lastError;
    ASSERT_TRUE(driver->pumpUntil([&] { return driver->count(ModelEvent::EVENT_TYPE_SERVER_STATUS) == 1; }, 20))
        << joined();
    ASSERT_TRUE(signedIn(2)) << joined();
    EXPECT_EQ(2u, countOf("clientPreHello"));

    // The component restarts and no longer knows the client: its next
    // keepalive fails, and the root finds the component again.
    component.stop();
    ASSERT_TRUE(component.start(*s_server)) << component.error();
    answerEverything(false);
    ASSERT_TRUE(root()->sendKeepalive(30));
    ASSERT_TRUE(driver->pumpUntil([&] { return driver->count(ModelEvent::EVENT_TYPE_KEEPALIVE_FAILURE) >= 1; }, 20))
        << joined();
    // From now on it takes the keepalives of the client that said hello.
    component.answerResult("clientKeepalive", "");
    ASSERT_TRUE(signedIn(3)) << joined();
    EXPECT_LE(1u, countOf("clientPreHello"));
    EXPECT_LE(1u, countOf("clientHello"));
    EXPECT_LE(1u, countOf("turnServerRequest"));
    // The same root lists throughout.
    EXPECT_EQ(contacts, root()->getContactList());
    EXPECT_EQ(calls, root()->getCallList());
}

TEST_F(UserModelsPeerTest, AStrangersChatMakesOneContactAndAFloodStaysBounded)
{
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(signedIn(1)) << joined();
    const std::string stranger = "mallory@" + component.jid();
    for (const char *text : {"hello", "are you there"})
        ASSERT_TRUE(component.sendMessage(alice->fullJid(), std::string("<body>") + text + "</body>", stranger + "/phone"));
    Contact *contact = nullptr;
    ASSERT_TRUE(driver->pumpUntil(
        [&] {
            root()->lock();
            contact = root()->findContact(CONTACT_METHOD_TYPE_XMPP, stranger.c_str(), 0);
            root()->unlock();
            return contact != nullptr && contact->messageCount() == 2;
        },
        20));
    EXPECT_EQ(1u, root()->strangerContactCount());

    const uint32_t flood = USER_MODELS_MAX_STRANGER_CONTACTS + 40;
    for (uint32_t i = 0; i < flood; ++i)
        ASSERT_TRUE(component.sendMessage(alice->fullJid(), "<body>buy</body>",
                                          "spam" + std::to_string(i) + "@" + component.jid()));
    // The last one arrives after every earlier one (one stream, in order).
    ASSERT_TRUE(component.sendMessage(alice->fullJid(), "<body>last</body>", stranger + "/phone"));
    ASSERT_TRUE(driver->pumpUntil([&] { return contact->messageCount() == 3; }, 30));
    EXPECT_EQ(USER_MODELS_MAX_STRANGER_CONTACTS, root()->strangerContactCount());
}

} // namespace
