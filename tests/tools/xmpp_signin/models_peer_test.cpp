// The models' root against the rig (prosody with its publish-subscribe
// component, the scripted management component and coturn), in process
// through the headless driver and as the sign-in tool's --models --dump
// run: what the account publishes becomes models that the watch lines
// and the debug dump show, and neither holds a password, a TURN
// credential or a passcode the session saw.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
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
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/user_models/lists_rig.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tools/models_driver/model_watch.h"
#include "tools/models_driver/root_driver.h"

using namespace ClientCore::Models;

namespace {

// The guid serves both as the contact entry's guid and as the item id, so a republish replaces the
// same pubsub item instead of adding another.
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
    // One management component is enough here; the rig's options are used unchanged.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        return ManagementKit::rigServerOptions();
    }

protected:
    // The pre-hello answer gives only a host and no relay, the hello carries the display name
    // "Alice L" and the status node, and the TURN answer holds the username and password listed in
    // SECRETS.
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
    // Builds one contact entry with a single XMPP method, labelled "work", for fay@localhost,
    // writes it as a contact item and publishes it under the guid; it returns whether the set
    // succeeded, with publisher->lastError telling why not.
    bool publishFavourite(const char *display)
    {
        WqManagementClientMessages::ContactEntry entry{};
        wq_guid_from_string(&entry.guid, FAVOURITE_GUID);
        // The display is passed through "%s" so it is never read as a format, and it is cut to the
        // size of the buffer.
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
    // Each event line the driver reports is collected in events.
    ModelsDriver::RootDriver driver(alice->client.get(), alice->client->serviceDiscovery(),
                                    [&events](const std::string &line) { events.push_back(line); });
    ASSERT_TRUE(driver.start());
    ModelsDriver::ModelWatch watch;
    std::vector<std::string> lines;
    // Exact lookup among the watch lines collected so far.
    auto seen = [&lines](const std::string &line) {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    };
    // Each pump appends the watch's new lines and stops once the given line has been seen, within
    // a limit of 30.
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
    // Waits until the root holds TURN servers and no exchange is in flight, so the republish below
    // comes after the start-up exchanges.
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
    // Only the display changes, and the same guid replaces the earlier item.
    ASSERT_TRUE(publishFavourite("Fay V. Ourite")) << publisher->lastError;
    ASSERT_TRUE(pumpFor("contact~ fay@localhost Fay V. Ourite"));
    size_t renamed = 0;
    std::string tail;
    for (size_t i = beforeRepublish; i < lines.size(); ++i) {
        // Every line naming the new name counts, whatever its kind, so a second "+" or "~" line
        // for it would fail the check below.
        renamed += lines[i].find(" fay@localhost Fay V. Ourite") != std::string::npos ? 1 : 0;
        tail += lines[i] + "\n";
    }
    EXPECT_EQ(1u, renamed) << tail;

    StringWriter dump;
    // writeDebugAll is called on the class, with no root passed.
    UserModels::writeDebugAll(dump);
    EXPECT_TRUE(has(dump.text, "Management server: " + component.jid() + "\n")) << dump.text;
    EXPECT_TRUE(has(dump.text, "Server status " + statusNode() + "@" + s_server->pubsubService() + "\n"))
        << dump.text;
    EXPECT_TRUE(has(dump.text, "Num contacts: 3\n")) << dump.text;
    EXPECT_TRUE(has(dump.text, "  xmpp:fay@localhost from source")) << dump.text;
    // The logged-in clients line uses alice's resource, the part of her full JID after '/':
    // "alice@localhost/r1" gives "r1".
    EXPECT_TRUE(has(dump.text, "Currently logged in clients:\n  " + alice->fullJid().substr(alice->fullJid().find('/') + 1) +
                                   " (this) : presence ")) << dump.text;
    // Neither the password nor the TURN credentials may reach the dump.
    for (const char *secret : SECRETS)
        EXPECT_FALSE(has(dump.text, secret)) << secret;

    // Shutdown is split in two with the disconnect in between, and finishShutdown must report
    // success.
    driver.beginShutdown();
    alice->disconnect();
    EXPECT_TRUE(driver.finishShutdown());
}

TEST_F(ModelsPeerTest, TheSigninToolsModelsRunAndItsDump)
{
    // The favourite is on the node before the tool signs in.
    ASSERT_TRUE(publishFavourite("Fay Vourite")) << publisher->lastError;
    const std::string passwordFile = s_server->folder() + "/alice-password.txt";
    std::ofstream(passwordFile) << "alice-secret\n";
    ToolRun run = runTool({"--jid", "alice@localhost", "--password-file", passwordFile, "--server",
                           "127.0.0.1:" + std::to_string(s_server->clientPort()), "--accept-certificate", "--models",
                           "--dump", "--quiet", "3", "--timeout", "30"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    // The watch may look between the contact's arrival and the pop of its
    // name: then a change line brings the name.
    EXPECT_TRUE(has(run.output, "\ncontact+ fay@localhost ")) << run.output;
    EXPECT_TRUE(has(run.output, " fay@localhost Fay Vourite\n")) << run.output;
    EXPECT_TRUE(has(run.output, "\ncontact+ alice@localhost ")) << run.output;
    // The dump starts after a "dump:" line; everything from there on is searched.
    const size_t dumpAt = run.output.find("\ndump:\n");
    ASSERT_NE(std::string::npos, dumpAt) << run.output;
    const std::string dump = run.output.substr(dumpAt);
    EXPECT_TRUE(has(dump, "Management server: " + component.jid() + "\n")) << dump;
    EXPECT_TRUE(has(dump, "  xmpp:fay@localhost from source")) << dump;
    for (const char *secret : SECRETS)
        EXPECT_FALSE(has(run.output, secret)) << secret;

    ToolRun help = runTool({"--help"});
    EXPECT_TRUE(has(help.output, "[--models [--dump] [--quiet SECONDS]]")) << help.output;
    // --models and --management together are rejected with exit code 2.
    ToolRun both = runTool({"--jid", "alice@localhost", "--password-file", passwordFile, "--models", "--management"});
    EXPECT_EQ(2, both.exitCode);
}

// The server lists through the tool: the account's nodes carry roomlets,
// conferences, a recent call and a device list (with passcodes in the
// published entries) before it signs in; each becomes a "+" line, the
// roomlet list republished with one roomlet renamed gives that roomlet one
// "~" line and no other model any, and the dump counts them with no
// passcode in it.
TEST_F(ModelsPeerTest, TheSigninToolsModelsShowTheServerListsAndOneLineForOneChange)
{
    const char ROOMLET_A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
    const char ROOMLET_B[] = "aaaaaaaa-0000-4000-8000-0000000000a2";
    const char WEEKLY[] = "bbbbbbbb-0000-4000-8000-0000000000b1";
    const char WEEKLY_RUNNING[] = "cccccccc-0000-4000-8000-0000000000c1";
    const char ADHOC_RUNNING[] = "cccccccc-0000-4000-8000-0000000000c2";
    const char DEVICE[] = "dddddddd-0000-4000-8000-0000000000d1";
    const char MEDIA[] = "eeeeeeee-0000-4000-8000-0000000000e1";
    const char *const PASSCODES[] = {"Pk7341962058", "Pk9027746135", "Pk5518824690"};
    // The published entries carry the passcodes as attributes.
    auto roomlet = [](const char *guid, const char *name, const char *passcode) {
        // The passcode attribute goes in before the entry's last two characters; insert returns
        // the changed entry, which the lambda returns as a copy.
        std::string entry = ListsRig::roomletEntry(guid, name);
        return entry.insert(entry.size() - 2, std::string(" passcode='") + passcode + "'");
    };
    // Both roomlets carry the first passcode, and only B's name is a parameter, so a republish can
    // change that one roomlet alone.
    auto roomlets = [&](const char *secondName) {
        return ListsRig::roomletList(roomlet(ROOMLET_A, "Alpha", PASSCODES[0]) +
                                     roomlet(ROOMLET_B, secondName, PASSCODES[0]));
    };
    std::string weekly = ListsRig::conferenceEntry(WEEKLY, "Weekly", WEEKLY_RUNNING);
    weekly.insert(weekly.size() - 2, std::string(" passcode='") + PASSCODES[1] + "'");
    std::string adhoc = ListsRig::participation(DEVICE, "Adhoc", MEDIA, ADHOC_RUNNING);
    // The passcode is placed in front of the callType attribute, with a trailing space to keep the
    // attributes apart.
    adhoc.insert(adhoc.find("callType="), std::string("passcode='") + PASSCODES[2] + "' ");
    // The resource query answer, in the control namespace, gives MEDIA as its version and a
    // mainAudio media whose guid equals WEEKLY_RUNNING.
    component.answerResult("resourceQuery", "<resourceInfo xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) +
                                                "' version='" + MEDIA +
                                                "'><media type='mainAudio' "
                                                "guid='cccccccc-0000-4000-8000-0000000000c1'/></resourceInfo>");
    // All four lists are on the account's nodes before the tool signs in.
    ASSERT_TRUE(publisher->set(roomlets("Beta"))) << publisher->lastError;
    ASSERT_TRUE(publisher->set(ListsRig::conferenceList(weekly))) << publisher->lastError;
    ASSERT_TRUE(publisher->set(ListsRig::recentCall("call-01", "Standup"))) << publisher->lastError;
    ASSERT_TRUE(publisher->set(ListsRig::resources(component.jid(), adhoc))) << publisher->lastError;

    const std::string passwordFile = s_server->folder() + "/alice-password.txt";
    std::ofstream(passwordFile) << "alice-secret\n";
    // The tool runs through popen rather than runTool so its lines can be read while it runs and
    // the republish started midway; standard error is dropped.
    const std::string command = "'" XMPP_SIGNIN_PATH "' --jid alice@localhost --password-file '" + passwordFile +
                                "' --server 127.0.0.1:" + std::to_string(s_server->clientPort()) +
                                " --accept-certificate --models --dump --quiet 6 --timeout 40 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    // The five "+" lines that must all have been seen before the republish starts.
    const std::vector<std::string> added = {
        std::string("roomlet+ ") + ROOMLET_A + " Alpha", std::string("roomlet+ ") + ROOMLET_B + " Beta",
        std::string("conference+ ") + WEEKLY + " Weekly", "recent+ call-01 Standup",
        std::string("call+ ") + DEVICE + " Adhoc"};
    std::vector<std::string> lines;
    std::string output;
    size_t republishedAt = 0;
    PlatformJoinableThread *republisher = nullptr;
    std::atomic<bool> republishFailed{false};
    char buffer[1024];
    // Each fgets result is taken as one line; a line longer than 1023 characters would arrive in
    // pieces.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
        // Once the republisher has started, the remaining lines are only collected.
        if (republisher != nullptr)
            continue;
        bool all = true;
        for (const std::string &want : added)
            all = all && std::find(lines.begin(), lines.end(), want) != lines.end();
        if (!all)
            continue;
        // Republished a few times: the session learns of the interest in
        // notifications some time after it signed in, and the same list
        // again changes nothing.
        republishedAt = lines.size();
        // The new list renames only roomlet B, to "Beta II".
        const std::string changed = roomlets("Beta II");
        SessionKit::Session *session = publisher.get();
        // The thread takes the session pointer and the list by value and the flag by reference; it
        // sets the list three times, one second apart, and the flag is atomic because it is
        // written there and read here.
        republisher = platform_thread_start_joinable([session, changed, &republishFailed] {
            for (int i = 0; i < 3; ++i) {
                if (!session->set(changed))
                    republishFailed = true;
                platform_thread_sleep_ms(1000);
            }
        });
        ASSERT_NE(nullptr, republisher);
    }
    // pclose waits for the tool to exit, and the republisher is joined after that.
    const int status = ::pclose(pipe);
    if (republisher != nullptr)
        platform_thread_join(republisher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A zero means the five "+" lines never all appeared, so no republish happened.
    ASSERT_NE(0u, republishedAt) << output;
    EXPECT_FALSE(republishFailed.load());

    size_t changes = 0;
    std::string tail;
    // Only the lines between the republish and the dump are counted.
    for (size_t i = republishedAt; i < lines.size() && lines[i] != "dump:"; ++i) {
        tail += lines[i] + "\n";
        // The own contact takes its name from the hello at about this time;
        // the models of the published lists are the ones counted.
        if (lines[i].find("~ ") == std::string::npos || lines[i].compare(0, 8, "contact~") == 0)
            continue;
        // Every change line counted besides contact ones must be roomlet B's rename, and only one
        // may appear.
        ++changes;
        EXPECT_EQ(std::string("roomlet~ ") + ROOMLET_B + " Beta II", lines[i]);
    }
    EXPECT_EQ(1u, changes) << tail;

    const size_t dumpAt = output.find("\ndump:\n");
    ASSERT_NE(std::string::npos, dumpAt) << output;
    const std::string dump = output.substr(dumpAt);
    // The dump's counts reflect the published lists.
    EXPECT_TRUE(has(dump, "Num calls: 2; in call list 2\n")) << dump;
    EXPECT_TRUE(has(dump, "Num roomlets: 2; in roomlet list 2\n")) << dump;
    EXPECT_TRUE(has(dump, "Num recent calls: 1\n")) << dump;
    // The passcodes are searched for in the whole output, the watch lines as well as the dump.
    for (const char *passcode : PASSCODES)
        EXPECT_FALSE(has(output, passcode)) << passcode;
    for (const char *secret : SECRETS)
        EXPECT_FALSE(has(output, secret)) << secret;
}

} // namespace
