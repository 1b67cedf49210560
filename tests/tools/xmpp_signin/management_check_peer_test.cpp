// The control protocol's connection sequence against the rig: prosody with
// its publish-subscribe component, two scripted management components and
// coturn on loopback as the probe target of the round-trip measurements.
// Discovery through prosody's disco#items, pre-hellos answered with a host
// and a relay, the choice with measured round-trip times, the hello, the
// TURN request, the server-status subscription, the keepalive and the user
// profile; a serverDown on the status node and a stopped component (found
// through the failing keepalive) each start discovery again. Then the
// sign-in tool's --management run and its exit codes.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client_core/wq_control/discovery/server_choice.h"
#include "common/memory_allocator/provider_basic.h"
#include "common/wq_timer/wq_timer.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/management/signin_rig.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/peer/run_program.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tools/xmpp_signin/management/connection_check.h"

using SigninManagement::ConnectionCheck;
using State = SigninManagement::ConnectionCheck::State;

namespace {

// The relay id that both components' pre-hello answers give.
const char RELAY[] = "7e1a7000-0000-4000-8000-000000000001";
// The keepalive interval in seconds handed to the check; the components expect nextKeepalive to be
// twice this, and the facts report it as is.
constexpr uint32_t KEEPALIVE_S = 2;

// The answers below are in the management client's namespace.
constexpr auto ns = ManagementKit::clientNamespace;
using ManagementKit::statusNode;

// Function-local statics make one allocator and one timer system on the first call, which C++
// initialises only once; every check in the process shares them.
WqTimerSystem *timers()
{
    static MemoryAllocatorProviderBasic *allocator = MemoryAllocatorProviderBasic::create(16);
    static WqTimerSystem *system = WqTimerSystem::Create(allocator);
    return system;
}

// Only an exact match counts: a fact that merely contains the text is not found.
bool hasFact(const State &state, const std::string &fact)
{
    for (const std::string &f : state.facts)
        if (f == fact)
            return true;
    return false;
}

// Each line gets a trailing newline, the last included, so the text can be searched for "...\n"
// and printed on failure.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

class ManagementCheckPeerTest : public SessionKit::PeerSuite<ManagementCheckPeerTest> {
public:
    // A second component, management2 on localhost, is added to the rig's options, so discovery
    // finds two candidates to choose between.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options = ManagementKit::rigServerOptions();
        options.components.push_back(ManagementKit::componentFor("localhost", "management2"));
        return options;
    }

protected:
    // The order matters: coturn starts first because the canned answers need its port, both
    // components answer before any session asks, and bob creates the status node before alice
    // signs in and the check subscribes to it.
    void SetUp() override
    {
        PeerSuite::SetUp();
        coturn.reset(new IceTestKit::CoturnPeer());
        // PEER_MISSING is given the program and package names when coturn cannot be started.
        if (!coturn->start())
            PEER_MISSING("turnserver", "coturn");
        ASSERT_TRUE(first.start(*s_server)) << first.error();
        ASSERT_TRUE(second.start(*s_server, "", "management2")) << second.error();
        for (ManagementKit::ManagementComponent *component : {&first, &second})
            answerEverything(*component);
        bob.reset(new SessionKit::Session(*s_server, "bob", "bob-secret"));
        ASSERT_TRUE(bob->goLive());
        // The status node the hello names; bob (an administrator of the
        // service) owns it.
        ManagementKit::createStatusNode(*bob, *s_server);
        // Alice goes live as available; her client and its service discovery are what the check
        // runs on.
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        // A component that has gone away is answered for by prosody; what
        // is left silent ends soon.
        alice->client->setRequestTimeout(3000);
    }
    // Alice disconnects before the check stops, and the objects are then released in roughly the
    // reverse order of their creation.
    void TearDown() override
    {
        if (check != nullptr) {
            alice->disconnect();
            check->stop();
        }
        check.reset();
        alice.reset();
        bob.reset();
        first.stop();
        second.stop();
        coturn.reset();
    }

    // Both components get the same answers, so either can be chosen; the host and the relay both
    // point at coturn's port, so the round-trip probes reach a real STUN server, and the relay's
    // roundTripTimeMs of 3 becomes the "3ms remote" in the choice log.
    void answerEverything(ManagementKit::ManagementComponent &component)
    {
        const std::string port = std::to_string(coturn->serverPort());
        component.answerResult("clientPreHello",
                               "<clientPreHelloResponse xmlns='" + ns() + "'><host address='127.0.0.1' port='" + port +
                                   "'/><turnServer id='" + RELAY + "' address='127.0.0.1' port='" + port +
                                   "' roundTripTimeMs='3'/></clientPreHelloResponse>");
        component.answerResult("clientHello", "<clientHelloResponse xmlns='" + ns() +
                                                  "' protocol='2' minProtocol='1' guest='false' "
                                                  "expectProfile='true'><pubsub server='" +
                                                  s_server->pubsubService() + "' node='" + statusNode() +
                                                  "'/></clientHelloResponse>");
        component.answerResult("turnServerRequest", "<turnServerResponse xmlns='" + ns() +
                                                        "'><turnServer ip='127.0.0.1' port='" + port +
                                                        "' username='u' password='turn-secret'/></turnServerResponse>");
        // The keepalive is answered with an empty result.
        component.answerResult("clientKeepalive", "");
    }
    void publishProfile()
    {
        // A second session of alice publishes the profile to the user-profile node, as another
        // client of the account would.
        SessionKit::Session second(*s_server, "alice", "alice-secret");
        ASSERT_TRUE(second.goLive());
        const std::string node = std::string(wq_namespace_base()) + WQ_NODE_MANAGEMENT_USER_PROFILE;
        const std::string item = "<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + node +
                                 "'><item id='current'><userProfile xmlns='" + ns() +
                                 "'><permissions><canChat enabled='false'/><canCallPhones enabled='TRUE'/>"
                                 "</permissions></userProfile></item></publish></pubsub>";
        // The publish is repeated until the check reports the profile, since the check may
        // subscribe some time after the first publish.
        ASSERT_TRUE(SessionKit::publishUntil(
            second.events, [&] { return second.set(item); },
            [&] { return check->state().profileReceived; }));
    }
    void publishServerDown()
    {
        // Bob owns the status node, so he publishes the serverDown with reason type upgrade;
        // lastError is printed on failure.
        ASSERT_TRUE(bob->set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + statusNode() +
                                 "'><item><serverDown xmlns='" + ns() +
                                 "'><reason type='upgrade'/></serverDown></item></publish></pubsub>",
                             s_server->pubsubService().c_str()))
            << bob->lastError;
    }

    std::unique_ptr<IceTestKit::CoturnPeer> coturn;
    ManagementKit::ManagementComponent first;
    ManagementKit::ManagementComponent second;
    std::unique_ptr<SessionKit::Session> bob;
    std::unique_ptr<SessionKit::Session> alice;
    std::unique_ptr<ConnectionCheck> check;
};

TEST_F(ManagementCheckPeerTest, TheSequenceRunsAndStartsAgainWhenTheServerIsLost)
{
    // The check runs on alice's client and service discovery, with the shared timers and a
    // two-second keepalive.
    check.reset(new ConnectionCheck(alice->client.get(), alice->client->serviceDiscovery(), timers(), KEEPALIVE_S));
    ASSERT_TRUE(check->start());
    // Hello, keepalive and TURN are awaited first; the profile is published only after that.
    ASSERT_TRUE(check->waitFor([](const State &s) { return s.helloAccepted && s.keepaliveAnswered && s.turnDone; },
                               30))
        << joined(check->state().facts);
    publishProfile();
    // The check is ready only once the profile has arrived as well.
    ASSERT_TRUE(check->waitFor([](const State &s) { return s.outcome == SigninManagement::CHECK_READY; }, 20))
        << joined(check->state().facts);

    State state = check->state();
    const std::string facts = joined(state.facts);
    EXPECT_TRUE(hasFact(state, "management: management.localhost")) << facts;
    EXPECT_TRUE(hasFact(state, "management: management2.localhost")) << facts;
    // Both were measured through coturn: a real STUN round trip.
    EXPECT_TRUE(std::regex_search(facts, std::regex("chosen: management2?\\.localhost rtt [0-9]+\n"))) << facts;
    const std::string log = ClientCore::WqControl::lastServerChoiceLog();
    EXPECT_TRUE(std::regex_search(log, std::regex("Choosing from 2 servers after [0-9]+ms\n"))) << log;
    // The direct probe adds 0 to 3 ms of randomness; via the relay the measured local time, the
    // relay's 3 ms and 4 to 7 ms of randomness are added, for example "1ms local + 3ms remote +
    // 5ms random".
    EXPECT_TRUE(std::regex_search(log, std::regex("  RTT direct: [0-9]+ms \\+ [0-3]ms random\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("  RTT via 127\\.0\\.0\\.1: [0-9]+ms local \\+ 3ms remote \\+ [4-7]ms random\n")))
        << log;
    EXPECT_TRUE(hasFact(state, "hello: accepted")) << facts;
    EXPECT_TRUE(hasFact(state, "turn: 127.0.0.1:" + std::to_string(coturn->serverPort()))) << facts;
    // The TURN password from the answer must appear in no fact.
    EXPECT_EQ(std::string::npos, facts.find("turn-secret"));
    EXPECT_TRUE(hasFact(state, "status: " + s_server->pubsubService() + " " + statusNode())) << facts;
    EXPECT_TRUE(hasFact(state, "keepalive: " + std::to_string(KEEPALIVE_S))) << facts;
    EXPECT_TRUE(hasFact(state, "profile: canChat=false")) << facts;
    // The profile published canCallPhones as 'TRUE', and the expected fact reads false, so only
    // lower-case "true" grants it.
    EXPECT_TRUE(hasFact(state, "profile: canCallPhones=false")) << facts; // "TRUE" is not "true"
    EXPECT_TRUE(hasFact(state, "profile: canCreateRoomlet=true")) << facts; // absent: granted

    // What the chosen component received.
    ManagementKit::ManagementComponent &chosen = state.server == first.jid() ? first : second;
    // The component serving the check is found by comparing state.server with first's jid.
    ManagementKit::ManagementComponent &other = state.server == first.jid() ? second : first;
    bool sawHello = false, sawKeepalive = false, sawTurn = false;
    for (const ManagementKit::Record &record : chosen.records()) {
        if (record.element == "clientHello") {
            sawHello = true;
            EXPECT_EQ("get", record.type);
            EXPECT_EQ("2", record.attributes.at("protocol"));
            // Both the hello and the keepalive ask for the next keepalive in twice the interval: 2
            // * 2 gives "4".
            EXPECT_EQ(std::to_string(2 * KEEPALIVE_S), record.attributes.at("nextKeepalive"));
        } else if (record.element == "clientKeepalive") {
            sawKeepalive = true;
            EXPECT_EQ(std::to_string(2 * KEEPALIVE_S), record.attributes.at("nextKeepalive"));
        } else if (record.element == "turnServerRequest") {
            sawTurn = true;
        }
    }
    EXPECT_TRUE(sawHello && sawKeepalive && sawTurn);
    // Only one discovery has run so far, before any server was lost.
    EXPECT_EQ(1u, state.discoveries);

    // A serverDown on the status node: discovery again, and a server again.
    publishServerDown();
    // A recovery needs the serverDown counted, a second discovery and a hello accepted again.
    ASSERT_TRUE(check->waitFor([](const State &s) { return s.serverDowns >= 1 && s.discoveries >= 2 && s.helloAccepted; },
                               30))
        << joined(check->state().facts);
    EXPECT_TRUE(hasFact(check->state(), "lost: server down upgrade"));

    // The serving component goes away: its keepalive fails, discovery runs
    // again and the other one serves.
    const std::string serving = check->state().server;
    // The serving component is read after the serverDown recovery, because that recovery may have
    // chosen the other one.
    ManagementKit::ManagementComponent &gone = serving == first.jid() ? first : second;
    const std::string remaining = serving == first.jid() ? second.jid() : first.jid();
    const uint32_t before = check->state().discoveries;
    // Stopping the component makes its keepalive fail, which counts as a failure and starts
    // discovery again.
    gone.stop();
    ASSERT_TRUE(check->waitFor(
        [&](const State &s) { return s.keepaliveFailures >= 1 && s.discoveries > before && s.helloAccepted; }, 40))
        << joined(check->state().facts);
    state = check->state();
    // The component still running must now be the server.
    EXPECT_EQ(remaining, state.server) << joined(state.facts);
    EXPECT_TRUE(hasFact(state, "lost: keepalive")) << joined(state.facts);
    (void)other;
}

// --- the tool ------------------------------------------------------------

using ToolRun = PeerKit::ProgramRun;

// Runs the sign-in executable built at XMPP_SIGNIN_PATH and returns its exit code and output.
ToolRun runTool(const std::vector<std::string> &arguments)
{
    return PeerKit::runProgram(XMPP_SIGNIN_PATH, arguments);
}

TEST_F(ManagementCheckPeerTest, TheSigninToolsManagementCheckAndItsExitCodes)
{
    const std::string passwordFile = s_server->folder() + "/alice-password.txt";
    std::ofstream(passwordFile) << "alice-secret\n";
    // The tool signs in as alice from a password file, accepts the server's certificate, runs the
    // management check and stops after 30.
    const std::vector<std::string> arguments = {"--jid", "alice@localhost", "--password-file", passwordFile,
                                                "--server", "127.0.0.1:" + std::to_string(s_server->clientPort()),
                                                "--accept-certificate", "--management", "--timeout", "30"};
    // No profile is announced here.
    for (ManagementKit::ManagementComponent *component : {&first, &second})
        component->answerResult("clientHello", "<clientHelloResponse xmlns='" + ns() +
                                                   "' protocol='2' minProtocol='1' guest='false' "
                                                   "expectProfile='false'/>");
    // The hello answers now expect no profile and name no status node, so the run can end ready
    // without a profile publish.
    ToolRun ready = runTool(arguments);
    EXPECT_EQ(0, ready.exitCode) << ready.output;
    EXPECT_TRUE(std::regex_search(ready.output, std::regex("management: management\\.localhost\n"))) << ready.output;
    EXPECT_TRUE(std::regex_search(ready.output, std::regex("chosen: management2?\\.localhost rtt [0-9]+\n")))
        << ready.output;
    EXPECT_NE(std::string::npos, ready.output.find("hello: accepted\n")) << ready.output;
    // The tool reports a keepalive of 30, unlike the two seconds given to the in-process check.
    EXPECT_NE(std::string::npos, ready.output.find("keepalive: 30\n")) << ready.output;
    EXPECT_NE(std::string::npos, ready.output.find("turn: 127.0.0.1:" + std::to_string(coturn->serverPort()) + "\n"))
        << ready.output;
    EXPECT_EQ(std::string::npos, ready.output.find("turn-secret"));

    // Both refuse the hello.
    for (ManagementKit::ManagementComponent *component : {&first, &second})
        component->answerError("clientHello", "not-acceptable");
    // Both components answer the hello with a not-acceptable error, and the tool exits with 9.
    ToolRun refused = runTool(arguments);
    EXPECT_EQ(9, refused.exitCode) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("hello: refused\n")) << refused.output;

    // Nobody answers as a management server: every request gets an error.
    for (ManagementKit::ManagementComponent *component : {&first, &second})
        component->clear();
    // With every scripted answer cleared, no component answers as a management server, and the
    // tool exits with 8.
    ToolRun none = runTool(arguments);
    EXPECT_EQ(8, none.exitCode) << none.output;
    EXPECT_NE(std::string::npos, none.output.find("hello: no management component\n")) << none.output;

    // The help text documents both exit codes.
    ToolRun help = runTool({"--help"});
    EXPECT_NE(std::string::npos, help.output.find("  8  --management: no management component answered\n"));
    EXPECT_NE(std::string::npos, help.output.find("  9  --management: the management server refused the hello\n"));
}

} // namespace
