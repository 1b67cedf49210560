// The client against a real prosody: sign-in with STARTTLS and PLAIN, the
// refusals, the roster with pushes from a second session, and the
// xmpp-signin tool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_utils/wq_base64.h"
#include "protocols/xmpp/client/roster.h"
#include "tests/common/dns_resolver/dns_test_peer.h"
#include "tests/kit/peer/run_program.h"
#include "tests/kit/xmpp_session/peer_suite.h"

namespace {

using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

// Both accounts are created on the server through serverOptions; the friend account is set up but
// not signed in by these tests.
constexpr char kUser[] = "romeo";
constexpr char kPassword[] = "Secret-Balcony-42";
constexpr char kFriend[] = "mercutio";
constexpr char kFriendPassword[] = "queen-mab-9";

// Roster callbacks may arrive on another thread than the waiting test, so updates and removals are
// guarded by m_mutex and the two counters are atomic.
class RecordingRoster : public Xmpp::RosterEventHandler {
public:
    explicit RecordingRoster(WaitingEventHandler *events) : m_events(events) {}
    void itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *,
                     uint32_t) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The subscription is appended as a number, so the tests look for strings such as
            // "juliet@domain 0".
            updates.push_back(std::string(jid, length) + " " + std::to_string(subscription));
        }
        // Outside the own lock: the waiting test takes the two the other way round.
        m_events->notify();
    }
    void itemRemoved(const char *jid, uint32_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removals.push_back(std::string(jid, length));
        }
        m_events->notify();
    }
    // The counter rises before notify, so a waiter woken by notify already sees the new count.
    void rosterReceived() override
    {
        ++received;
        m_events->notify();
    }
    void rosterRequested() override { ++requested; }
    void connectionDown(uint32_t) override {}

    // Needs an exact match of "jid subscription"; a substring does not count.
    bool hasUpdate(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &update : updates)
            if (update == text)
                return true;
        return false;
    }
    void clearUpdates()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        updates.clear();
    }
    size_t removalCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return removals.size();
    }

    std::vector<std::string> updates, removals;
    std::atomic<int> received{0};
    std::atomic<int> requested{0};

private:
    std::mutex m_mutex;
    WaitingEventHandler *m_events;
};

// serverOptions gives the suite its two accounts; s_server is the running server the tests reach.
class ClientPeerTest : public SessionKit::PeerSuite<ClientPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        options.accounts.push_back({kFriend, kFriendPassword});
        return options;
    }
};

TEST_F(ClientPeerTest, SignInWithPlainOverTlsBindsAResource)
{
    // Both ways and the log lines; outlives the session that logs into it.
    TrafficLog traffic(TrafficLog::ALL);
    Session session(*s_server, kUser, kPassword);
    session.client->setNetworkLogger(&traffic);
    // On failure the whole traffic log is printed to help diagnose the sign-in.
    ASSERT_TRUE(session.goLive()) << traffic.snapshot();
    EXPECT_TRUE(session.client->tlsActive());
    EXPECT_TRUE(session.client->authenticated());
    EXPECT_EQ(Xmpp::CLIENT_STATE_LIVE, session.client->clientState());
    char resource[1100];
    EXPECT_LT(0u, session.client->getResource(resource, sizeof(resource)));
    char full[1500];
    session.client->getFullJid(full, sizeof(full));
    // The full JID must be user@domain/resource, with the resource just read through getResource.
    EXPECT_EQ(std::string(kUser) + "@" + s_server->domain() + "/" + resource, full);

    session.client->disconnect();
    // Waits for the disconnect to be reported; the reason must be the requested one, not a
    // failure.
    ASSERT_TRUE(session.events.waitFor([&] { return !session.events.reasons.empty(); }));
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_REQUESTED, session.events.reasons[0]);
    // Detaches the logger before the log is read, so nothing is written to it during the checks.
    session.client->setNetworkLogger(nullptr);

    // The auth element is logged by size only: neither the password nor its
    // PLAIN encoding appears.
    std::string plain = std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword;
    // The base64 of "\0user\0password" is what a PLAIN auth element would carry; the log must
    // contain neither it nor the raw password.
    std::string encoded = writeBase64ByteArray(plain.data(), static_cast<uint32_t>(plain.size()), false);
    std::string log = traffic.snapshot();
    // Seeing <starttls shows the log did capture the negotiation, so the absence checks below mean
    // something.
    EXPECT_NE(std::string::npos, log.find("<starttls"));
    EXPECT_EQ(std::string::npos, log.find(kPassword));
    EXPECT_EQ(std::string::npos, log.find(encoded));
}

TEST_F(ClientPeerTest, WrongPasswordEndsWithAuthenticationFailure)
{
    Session session(*s_server, kUser, "not-the-password");
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_AUTH_FAILED, session.failureReason());
    // No connected event may come before the refusal.
    EXPECT_EQ(0, session.events.connectedCount);
    session.client->disconnect();
}

TEST_F(ClientPeerTest, RosterSetPushAndRemove)
{
    WaitingEventHandler rosterEvents;
    // Both recorders share one WaitingEventHandler, so a single waitFor can watch both sessions.
    RecordingRoster first(&rosterEvents), second(&rosterEvents);
    Session a(*s_server, kUser, kPassword);
    ASSERT_TRUE(a.goLive()) << s_server->log();
    // A second session of the same account, so the server's roster pushes reach both sessions.
    Session b(*s_server, kUser, kPassword);
    ASSERT_TRUE(b.goLive()) << s_server->log();
    std::unique_ptr<Xmpp::RosterInterface> rosterA(a.client->createRoster(&first));
    std::unique_ptr<Xmpp::RosterInterface> rosterB(b.client->createRoster(&second));
    ASSERT_NE(nullptr, rosterA);
    ASSERT_NE(nullptr, rosterB);
    // Waits for both initial rosters first, so the later updates are pushes and not part of the
    // first answers.
    ASSERT_TRUE(rosterEvents.waitFor([&] { return first.received > 0 && second.received > 0; }));

    // An item without subscription is not reported; with ask it is.
    std::string contact = std::string("juliet@") + s_server->domain();
    const char *groups[] = {"Capulets & co"};
    // The '<' in the name and the '&' in the group must survive escaping on the way out.
    ASSERT_TRUE(rosterA->setItem(contact.c_str(), "Juliet <3", groups, 1));
    ASSERT_TRUE(a.client->sendPresenceSubscribe(contact.data(), static_cast<uint32_t>(contact.size()), "s1", 2));
    // The subscription request makes the server push ask="subscribe" to
    // both sessions of the account.
    EXPECT_TRUE(rosterEvents.waitFor([&] { return second.hasUpdate(contact + " 0") && first.hasUpdate(contact + " 0"); }))
        << s_server->log();

    // The removal must reach both sessions as a push.
    ASSERT_TRUE(rosterA->removeItem(contact.c_str()));
    EXPECT_TRUE(rosterEvents.waitFor([&] { return second.removalCount() > 0 && first.removalCount() > 0; }));

    // A new roster request lists nothing of the removed contact.
    // The count is taken before the request: its answer may come before createRoster returns.
    second.clearUpdates();
    int before = second.received;
    std::unique_ptr<Xmpp::RosterInterface> again(b.client->createRoster(&second));
    ASSERT_TRUE(rosterEvents.waitFor([&] { return second.received > before; }));
    // Updates were cleared before the new request, so any match here would come from the fresh
    // roster answer.
    EXPECT_FALSE(second.hasUpdate(contact + " 0"));
}

// --- plain-text server --------------------------------------------------

class PlainServerPeerTest : public SessionKit::PeerSuite<PlainServerPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        // This server does not require encryption, so it may offer PLAIN before TLS.
        options.requireEncryption = false;
        options.accounts.push_back({kUser, kPassword});
        return options;
    }
};

TEST_F(PlainServerPeerTest, PlainIsRefusedWithoutTlsAndNoAuthIsSent)
{
    // Both ways and the log lines; outlives the session that logs into it.
    TrafficLog traffic(TrafficLog::ALL);
    Session session(*s_server, kUser, kPassword);
    session.client->setNetworkLogger(&traffic);
    // The client still ends with TLS_FAILED rather than sending credentials in the clear.
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_TLS_FAILED, session.failureReason(false, false));
    session.client->disconnect();
    session.client->setNetworkLogger(nullptr);
    std::string log = traffic.snapshot();
    EXPECT_NE(std::string::npos, log.find("PLAIN")) << log; // the server did offer it
    // No auth element is sent at all, so the password never leaves the client.
    EXPECT_EQ(std::string::npos, log.find("<auth")) << log;
    EXPECT_EQ(std::string::npos, log.find(kPassword));
}

// --- the tool -------------------------------------------------------------

using ToolRun = PeerKit::ProgramRun;

ToolRun runTool(const std::vector<std::string> &arguments, const std::string &dataHome)
{
    // The tool runs with XDG_DATA_HOME set to dataHome; the tests pass the server's folder.
    return PeerKit::runProgram(XMPP_SIGNIN_PATH, arguments, "XDG_DATA_HOME='" + dataHome + "'");
}

class SigninToolPeerTest : public ClientPeerTest {
protected:
    void SetUp() override
    {
        ClientPeerTest::SetUp();
        m_folder = s_server->folder();
        // Each password file ends with a newline.
        writeFile(m_folder + "/right.txt", std::string(kPassword) + "\n");
        writeFile(m_folder + "/wrong.txt", "nope\n");
    }
    static void writeFile(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
    }
    std::vector<std::string> arguments(const char *passwordFile)
    {
        // Index 5 is the value of --server; FailuresHaveTheirOwnExitCodes overwrites it to aim at
        // a closed port.
        return {"--jid", std::string(kUser) + "@" + s_server->domain(), "--password-file", m_folder + "/" + passwordFile,
                "--server", "127.0.0.1:" + std::to_string(s_server->clientPort()), "--timeout", "20"};
    }
    std::string m_folder;
};

TEST_F(SigninToolPeerTest, SuccessPrintsBoundJidRosterAndFeatures)
{
    std::vector<std::string> args = arguments("right.txt");
    // Without --accept-certificate the tool refuses the server certificate and exits with 4, as
    // the failure test shows.
    args.push_back("--accept-certificate");
    args.push_back("--disco");
    args.push_back("--roster");
    args.push_back("--traffic-log");
    args.push_back(m_folder + "/traffic.log");
    ToolRun run = runTool(args, m_folder);
    EXPECT_EQ(0, run.exitCode) << run.output;
    // find must return 0: the output has to start with the bound line.
    EXPECT_EQ(0u, run.output.find("bound: " + std::string(kUser) + "@" + s_server->domain() + "/")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("feature: urn:xmpp:ping\n")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find(kPassword));
    std::ifstream logFile(m_folder + "/traffic.log");
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(std::string::npos, log.str().find("starttls")) << log.str();
    // The traffic log file records the STARTTLS exchange but never the password.
    EXPECT_EQ(std::string::npos, log.str().find(kPassword));
}

TEST_F(SigninToolPeerTest, WithoutAServerTheServerIsFoundBySrvLookup)
{
    // dnsmasq on loopback names the server of the JID's domain.
    DnsTestPeer::Dnsmasq dnsmasq({"--srv-host=_xmpp-client._tcp." + s_server->domain() + ",xmpp-host.test," +
                                      std::to_string(s_server->clientPort()) + ",0,0",
                                  "--host-record=xmpp-host.test,127.0.0.1"});
    ASSERT_TRUE(dnsmasq.start());
    writeFile(m_folder + "/resolv.conf", "nameserver 127.0.0.1\n");
    // No --server is given, so the address must come from the SRV record; --resolver-config and
    // --dns-port point the lookup at dnsmasq.
    std::vector<std::string> args = {"--jid", std::string(kUser) + "@" + s_server->domain(), "--password-file",
                                     m_folder + "/right.txt", "--accept-certificate", "--timeout", "20",
                                     "--resolver-config", m_folder + "/resolv.conf", "--dns-port",
                                     std::to_string(dnsmasq.port())};
    ToolRun run = runTool(args, m_folder);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(0u, run.output.find("bound: " + std::string(kUser) + "@" + s_server->domain() + "/")) << run.output;

    // --dns-port 0 on its own is a usage error, exit code 2.
    ToolRun usage = runTool({"--dns-port", "0"}, m_folder);
    EXPECT_EQ(2, usage.exitCode);
}

TEST_F(SigninToolPeerTest, FailuresHaveTheirOwnExitCodes)
{
    // Exit codes: 5 for a refused password, 4 for a refused certificate, 3 when the connection
    // fails, 2 for usage.
    std::vector<std::string> wrong = arguments("wrong.txt");
    wrong.push_back("--accept-certificate");
    ToolRun refused = runTool(wrong, m_folder);
    EXPECT_EQ(5, refused.exitCode) << refused.output;
    EXPECT_NE(std::string::npos, refused.output.find("failed: authentication refused")) << refused.output;

    ToolRun certificate = runTool(arguments("right.txt"), m_folder);
    EXPECT_EQ(4, certificate.exitCode) << certificate.output;
    EXPECT_NE(std::string::npos, certificate.output.find("failed: certificate refused")) << certificate.output;

    std::vector<std::string> closed = arguments("right.txt");
    // The port comes from freeTcpPort and the server is not listening there, so connecting fails.
    closed[5] = "127.0.0.1:" + std::to_string(ProsodyKit::freeTcpPort());
    ToolRun connection = runTool(closed, m_folder);
    EXPECT_EQ(3, connection.exitCode) << connection.output;

    // A JID with nothing else is a usage error.
    ToolRun usage = runTool({"--jid", "nobody"}, m_folder);
    EXPECT_EQ(2, usage.exitCode);
}

} // namespace
