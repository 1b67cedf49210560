// The models' root against the rig (prosody with its publish-subscribe
// component, the scripted management component and coturn), in process
// through the headless driver and as the sign-in tool's --models --dump
// run: what the account publishes becomes models that the watch lines
// and the debug dump show, and neither holds a password, a TURN
// credential or a passcode the session saw.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/management/signin_rig.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/peer/run_program.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tools/models_driver/model_watch.h"
#include "tools/models_driver/root_driver.h"

using namespace ClientCore::Models;

namespace {

const char FAVOURITE_GUID[] = "10000000-0000-4000-8000-0000000000f1";
// Secrets the session carries: none may reach a line or the dump.
const char *const SECRETS[] = {"alice-secret", "turn-secret", "turn-user-9"};

// The answers below are in the management client's namespace.
constexpr auto ns = ManagementKit::clientNamespace;
using ManagementKit::statusNode;

using ToolRun = PeerKit::ProgramRun;

ToolRun runTool(const std::vector<std::string> &arguments)
{
    return PeerKit::runProgram(XMPP_SIGNIN_PATH, arguments);
}

class ModelsPeerTest : public SessionKit::PeerSuite<ModelsPeerTest> {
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
        const std::string port = std::to_string(coturn->serverPort());
        component.answerResult("clientPreHello", "<clientPreHelloResponse xmlns='" + ns() +
                                                     "'><host address='127.0.0.1' port='" + port +
                                                     "'/></clientPreHelloResponse>");
        component.answerResult("clientHello", "<clientHelloResponse xmlns='" + ns() +
                                                  "' protocol='2' minProtocol='1' guest='false'><pubsub server='" +
                                                  s_server->pubsubService() + "' node='" + statusNode() +
                                                  "'/><name><display>Alice L</display></name>"
                                                  "</clientHelloResponse>");
        component.answerResult("turnServerRequest", "<turnServerResponse xmlns='" + ns() +
                                                        "'><turnServer ip='127.0.0.1' port='" + port +
                                                        "' username='turn-user-9' password='turn-secret'/>"
                                                        "</turnServerResponse>");
        component.answerResult("clientKeepalive", "");
        bob.reset(new SessionKit::Session(*s_server, "bob", "bob-secret"));
        ASSERT_TRUE(bob->goLive());
        ManagementKit::createStatusNode(*bob, *s_server);
        // Another client of the account keeps its favourites on its own node.
        publisher.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(publisher->goLive());
    }
    void TearDown() override
    {
        publisher.reset();
        bob.reset();
        component.stop();
        coturn.reset();
    }
    bool publishFavourite(const char *display)
    {
        WqManagementClientMessages::ContactEntry entry{};
        wq_guid_from_string(&entry.guid, FAVOURITE_GUID);
        std::snprintf(entry.contact.display, sizeof entry.contact.display, "%s", display);
        entry.contact.methods[0] = {WqManagementClientMessages::CONTACT_METHOD_XMPP, "work", "fay@localhost"};
        entry.contact.methodCount = 1;
        StringWriter item;
        WqManagementClientMessages::writeContactItem(item, entry);
        const std::string node = std::string(wq_namespace_base()) + WQ_NODE_CLIENT_CONTACTS;
        return publisher->set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + node +
                              "'><item id='" + FAVOURITE_GUID + "'>" + item.text + "</item></publish></pubsub>");
    }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    std::unique_ptr<IceTestKit::CoturnPeer> coturn;
    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> bob;
    std::unique_ptr<SessionKit::Session> publisher;
};

TEST_F(ModelsPeerTest, TheRootsModelsAndDumpFollowWhatThePeersPublish)
{
    std::unique_ptr<SessionKit::Session> alice(new SessionKit::Session(*s_server, "alice", "alice-secret"));
    ASSERT_TRUE(alice->goLiveAvailable());
    // Already on the node when the root is built: its receiver hands it
    // over while the root's construction is still going on.
    ASSERT_TRUE(publishFavourite("Fay Vourite")) << publisher->lastError;
    std::vector<std::string> events;
    ModelsDriver::RootDriver driver(alice->client.get(), alice->client->serviceDiscovery(),
                                    [&events](const std::string &line) { events.push_back(line); });
    ASSERT_TRUE(driver.start());
    ModelsDriver::ModelWatch watch;
    std::vector<std::string> lines;
    auto seen = [&lines](const std::string &line) {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    };
    auto pumpFor = [&](const std::string &line) {
        return driver.pumpUntil(
            [&] {
                for (const std::string &l : watch.update(driver.root()))
                    lines.push_back(l);
                return seen(line);
            },
            30);
    };
    ASSERT_TRUE(pumpFor("contact+ fay@localhost Fay Vourite"));
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            WqManagementClientMessages::TurnServerResponse servers{};
            return driver.root()->getTurnServers(&servers) && driver.root()->exchangesInFlight() == 0;
        },
        30));
    // A republish with one change is one change line. Lines still settling
    // from the first publish may come after the republish; only the new
    // name's lines are counted.
    const size_t beforeRepublish = lines.size();
    ASSERT_TRUE(publishFavourite("Fay V. Ourite")) << publisher->lastError;
    ASSERT_TRUE(pumpFor("contact~ fay@localhost Fay V. Ourite"));
    size_t renamed = 0;
    std::string tail;
    for (size_t i = beforeRepublish; i < lines.size(); ++i) {
        renamed += lines[i].find(" fay@localhost Fay V. Ourite") != std::string::npos ? 1 : 0;
        tail += lines[i] + "\n";
    }
    EXPECT_EQ(1u, renamed) << tail;

    StringWriter dump;
    UserModels::writeDebugAll(dump);
    EXPECT_TRUE(has(dump.text, "Management server: " + component.jid() + "\n")) << dump.text;
    EXPECT_TRUE(has(dump.text, "Server status " + statusNode() + "@" + s_server->pubsubService() + "\n"))
        << dump.text;
    EXPECT_TRUE(has(dump.text, "Num contacts: 3\n")) << dump.text;
    EXPECT_TRUE(has(dump.text, "  xmpp:fay@localhost from source")) << dump.text;
    EXPECT_TRUE(has(dump.text, "Currently logged in clients:\n  " + alice->fullJid().substr(alice->fullJid().find('/') + 1) +
                                   " (this) : presence ")) << dump.text;
    for (const char *secret : SECRETS)
        EXPECT_FALSE(has(dump.text, secret)) << secret;

    driver.beginShutdown();
    alice->disconnect();
    EXPECT_TRUE(driver.finishShutdown());
}

TEST_F(ModelsPeerTest, TheSigninToolsModelsRunAndItsDump)
{
    ASSERT_TRUE(publishFavourite("Fay Vourite")) << publisher->lastError;
    const std::string passwordFile = s_server->folder() + "/alice-password.txt";
    std::ofstream(passwordFile) << "alice-secret\n";
    ToolRun run = runTool({"--jid", "alice@localhost", "--password-file", passwordFile, "--server",
                           "127.0.0.1:" + std::to_string(s_server->clientPort()), "--accept-certificate", "--models",
                           "--dump", "--quiet", "3", "--timeout", "30"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(has(run.output, "\ncontact+ fay@localhost Fay Vourite\n")) << run.output;
    EXPECT_TRUE(has(run.output, "\ncontact+ alice@localhost ")) << run.output;
    const size_t dumpAt = run.output.find("\ndump:\n");
    ASSERT_NE(std::string::npos, dumpAt) << run.output;
    const std::string dump = run.output.substr(dumpAt);
    EXPECT_TRUE(has(dump, "Management server: " + component.jid() + "\n")) << dump;
    EXPECT_TRUE(has(dump, "  xmpp:fay@localhost from source")) << dump;
    for (const char *secret : SECRETS)
        EXPECT_FALSE(has(run.output, secret)) << secret;

    ToolRun help = runTool({"--help"});
    EXPECT_TRUE(has(help.output, "[--models [--dump] [--quiet SECONDS]]")) << help.output;
    ToolRun both = runTool({"--jid", "alice@localhost", "--password-file", passwordFile, "--models", "--management"});
    EXPECT_EQ(2, both.exitCode);
}

} // namespace
