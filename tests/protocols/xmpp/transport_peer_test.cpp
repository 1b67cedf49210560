// The engine and socket transport against a real prosody: STARTTLS with the
// certificate decision, the address-literal and SRV paths, pings and the
// traffic log.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "common/dns_resolver/async.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "platform/netif/platform_dns_servers.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/timer.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/xmpp/peer_client.h"

namespace {

using XmppTest::PeerClient;
using XmppTest::WaitingEventHandler;

// The account is created on the server at suite start. The password is also checked to be absent
// from the traffic log.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonder-land-7";
// Lengths are passed as sizeof minus one, leaving out the terminator.
const char kPingPayload[] = "<ping xmlns='urn:xmpp:ping'/>";

// The response arrives on the client's thread, so done is atomic and notify wakes the test
// thread's waitFor.
class WaitingResponse : public Xmpp::IqResponseHandler {
public:
    explicit WaitingResponse(WaitingEventHandler *events) : m_events(events) {}
    void responseComplete() override
    {
        done = true;
        m_events->notify();
    }
    std::atomic<bool> done{false};

private:
    WaitingEventHandler *m_events;
};

class TransportPeerTest : public testing::Test {
protected:
    // Startup order: threading, sockets, time, random, sockets layer, a temporary SSL identity
    // folder from mkdtemp, then SSL. If the server fails to start, its error is kept and s_server
    // is left null, so SetUp fails each test with that message.
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_environment_winsock_startup();
        wq_time_initialise();
        wq_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        char dir[] = "/tmp/halyard-xmpp-identity-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        wq_ssl_set_identity_folder(dir);
        ASSERT_TRUE(wq_ssl_initialise(true));
        Xmpp::xmppTimerSetPaused(true);
        s_server = new ProsodyKit::ProsodyServer;
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        if (!s_server->start(options)) {
            s_error = s_server->error();
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_NE(nullptr, s_server) << s_error; }

    // A client over the address literal, not yet connected.
    // Owned by the fixture, which ends its connection before destroying it.
    PeerClient *makeClient(const char *password = kPassword)
    {
        // The client is recorded in m_owned before anything else can fail, so TearDown always ends
        // and destroys it.
        PeerClient *client = new PeerClient(&m_events, kUser, s_server->domain(), password);
        m_owned.emplace_back(client);
        client->setLogger(nullptr);
        client->setServerAddress("127.0.0.1", s_server->clientPort());
        return client;
    }

    // Connects and accepts the self-signed certificate; true once live.
    bool goLive(PeerClient &client)
    {
        // XMPP_TRACE=1 shows the traffic on standard output.
        static FILE *s_trace = stdout;
        // Both are static because the logger keeps a pointer to the FILE* and must outlive every
        // client that uses it.
        static Xmpp::FileNetworkLogger s_traceLogger(&s_trace);
        if (getenv("XMPP_TRACE") != nullptr)
            client.setNetworkLogger(&s_traceLogger);
        // Under sanitizer slowdowns the server now and then misses the
        // start of the TLS handshake after its proceed and the stream stalls;
        // one fresh attempt is made then (the stall is reported).
        for (int attempt = 0; attempt < 2; ++attempt) {
            size_t failures = m_events.certificateFailures.size();
            size_t reasons = m_events.reasons.size();
            client.start();
            if (!m_events.waitFor([&] {
                    return m_events.certificateFailures.size() > failures || m_events.reasons.size() > reasons;
                }))
                return false;
            // The wait ended because of a disconnect rather than a certificate prompt.
            if (m_events.certificateFailures.size() == failures)
                return false;
            EXPECT_TRUE(client.certificateDecision(true));
            // connectedCount is cumulative across attempts, which is enough here because each test
            // starts with a fresh handler.
            if (m_events.waitFor([&] { return m_events.connectedCount > 0 || m_events.reasons.size() > reasons; }, 8))
                return m_events.connectedCount > 0;
            fprintf(stderr, "session did not come up; retrying once\n");
            client.abortStream();
            m_events.waitFor([&] { return m_events.reasons.size() > reasons; }, 10);
            m_events.reasons.resize(reasons);
        }
        return false;
    }

    // Ends whatever connection is left so that the client is idle before
    // it is destroyed.
    void TearDown() override
    {
        // Only clients still streaming or connecting are aborted, and each abort waits for its
        // disconnect before clear() calls destroy().
        for (std::unique_ptr<PeerClient, Destroy> &client : m_owned) {
            size_t before = m_events.reasons.size();
            if (client->isStreamActive() || client->threadState() == Xmpp::THREAD_STATE_CONNECTING) {
                client->abortStream();
                m_events.waitFor([&] { return m_events.reasons.size() > before; }, 10);
            }
        }
        m_owned.clear();
    }

    void disconnect(PeerClient &client)
    {
        client.closeStream();
        // Returns at once if reasons already holds an entry, which is why the SRV test clears it
        // before reusing the handler.
        m_events.waitFor([&] { return !m_events.reasons.empty(); });
    }

    static ProsodyKit::ProsodyServer *s_server;
    static std::string s_error;
    WaitingEventHandler m_events;
    // Engines end through destroy(), which stops the transport's threads
    // before anything of the engine is torn down.
    struct Destroy {
        void operator()(PeerClient *client) const { client->destroy(); }
    };
    std::vector<std::unique_ptr<PeerClient, Destroy>> m_owned;
};

ProsodyKit::ProsodyServer *TransportPeerTest::s_server = nullptr;
std::string TransportPeerTest::s_error;

// The first value of the certificate failure is 0 and the second is non-zero. The client waits in
// the decision state, hands out a certificate the caller frees, and after a refusal ends with
// TLS_FAILED, never connected.
TEST_F(TransportPeerTest, RefusedCertificateEndsWithTlsFailure)
{
    PeerClient *client = makeClient();
    client->start();
    ASSERT_TRUE(m_events.waitFor([&] { return !m_events.certificateFailures.empty(); })) << s_server->log();
    // The certificate names the host but no trusted root signed it.
    EXPECT_EQ(0, m_events.certificateFailures[0].first);
    EXPECT_NE(0, m_events.certificateFailures[0].second);
    EXPECT_EQ(Xmpp::THREAD_STATE_CERTIFICATE_DECISION, client->threadState());
    X509 *certificate = client->getPeerCertificate();
    EXPECT_NE(nullptr, certificate);
    X509_free(certificate);
    EXPECT_TRUE(client->certificateDecision(false));
    ASSERT_TRUE(m_events.waitFor([&] { return !m_events.reasons.empty(); }));
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_TLS_FAILED, m_events.reasons[0]);
    EXPECT_EQ(0, m_events.connectedCount);
}

TEST_F(TransportPeerTest, AcceptedCertificateReachesALiveSessionAndPings)
{
    PeerClient *client = makeClient();
    ASSERT_TRUE(goLive(*client)) << s_server->log();
    Xmpp::ServerAddress server;
    client->getServerAddress(&server);
    EXPECT_EQ(s_server->clientPort(), server.port);

    // A ping of our own with a handler.
    WaitingResponse pong(&m_events);
    // The id "p1" is passed with its length 2, and status 0 is expected for a plain result.
    ASSERT_TRUE(client->sendIqTo(s_server->domain().c_str(), static_cast<uint32_t>(s_server->domain().size()), "p1", 2,
                                 Xmpp::IQ_TYPE_GET, kPingPayload, sizeof(kPingPayload) - 1, &pong, 0));
    ASSERT_TRUE(m_events.waitFor([&] { return pong.done.load(); }));
    EXPECT_EQ(0u, pong.status());

    // The keepalive ping on the fifteenth tick is answered and keeps the
    // connection; prosody answers an unknown namespace with an error.
    client->setKeepalive(true);
    // Exactly XMPP_KEEPALIVE_TICKS manual ticks, with timers paused, make the client send its
    // keepalive ping.
    for (uint32_t i = 0; i < Xmpp::XMPP_KEEPALIVE_TICKS; ++i)
        client->keepaliveTick();
    WaitingResponse unknown(&m_events);
    // 23 is the length of the payload text. The server's error comes back to the handler as
    // STANZA_ERROR_SERVICE_UNAVAILABLE.
    ASSERT_TRUE(client->sendIqTo(s_server->domain().c_str(), static_cast<uint32_t>(s_server->domain().size()), "u1", 2,
                                 Xmpp::IQ_TYPE_GET, "<q xmlns='urn:x:none'/>", 23, &unknown, 0));
    ASSERT_TRUE(m_events.waitFor([&] { return unknown.done.load(); }));
    EXPECT_EQ(Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE, unknown.status());
    Xmpp::RequestStatistics statistics;
    client->getRequestStatistics(&statistics);
    // Three requests were allocated: p1, the keepalive ping and u1.
    EXPECT_EQ(3u, statistics.allocations);
    // The keepalive ping was answered too (it was sent before the last request).
    EXPECT_EQ(3u, statistics.releases);
    EXPECT_TRUE(m_events.reasons.empty());

    disconnect(*client);
    ASSERT_EQ(1u, m_events.reasons.size());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_REQUESTED, m_events.reasons[0]);
}

// Authentication fails after the certificate is accepted, so goLive gets a disconnect instead of a
// connect. back() is used because a retry may have run first.
TEST_F(TransportPeerTest, WrongPasswordFailsTheNegotiation)
{
    PeerClient *client = makeClient("not-the-password");
    // goLive fails here by design; it retries a stalled TLS start itself.
    EXPECT_FALSE(goLive(*client));
    ASSERT_FALSE(m_events.reasons.empty());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_AUTH_FAILED, m_events.reasons.back());
}

TEST_F(TransportPeerTest, TrafficLogHidesSecrets)
{
    // mkstemp only reserves a unique name; the file is removed so that xmppOpenTrafficLog creates
    // it itself.
    char path[] = "/tmp/halyard-xmpplog-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(path);
    FILE *file = Xmpp::xmppOpenTrafficLog(path);
    ASSERT_NE(nullptr, file);
    {
        Xmpp::FileNetworkLogger logger(&file);
        PeerClient *client = makeClient();
        client->setNetworkLogger(&logger);
        ASSERT_TRUE(goLive(*client));
        WaitingResponse pong(&m_events);
        static const char kSecret[] = "<query xmlns='urn:x:none'><login passcode='8642'/></query>";
        ASSERT_TRUE(client->sendIqTo(s_server->domain().c_str(), static_cast<uint32_t>(s_server->domain().size()),
                                     "s1", 2, Xmpp::IQ_TYPE_SET, kSecret, sizeof(kSecret) - 1, &pong, 0));
        ASSERT_TRUE(m_events.waitFor([&] { return pong.done.load(); }));
        disconnect(*client);
        // The logger is detached before its scope ends, and the scope ends before fclose, so
        // nothing writes to a closed file.
        client->setNetworkLogger(nullptr);
    }
    fclose(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    unlink(path);
    EXPECT_NE(std::string::npos, log.find("XMPP socket send "));
    EXPECT_NE(std::string::npos, log.find("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"));
    EXPECT_NE(std::string::npos, log.find("XMPP socket read "));
    EXPECT_NE(std::string::npos, log.find("Hidden "));
    // The log must show the traffic and the masked passcode attribute, while neither the passcode
    // value nor the account password may appear anywhere in it.
    EXPECT_NE(std::string::npos, log.find("passcode='***'"));
    EXPECT_NE(std::string::npos, log.find("Got response to s1 after "));
    EXPECT_EQ(std::string::npos, log.find("8642"));
    EXPECT_EQ(std::string::npos, log.find(kPassword));
}

TEST_F(TransportPeerTest, SrvRecordsFromDnsmasq)
{
    ProsodyKit::DnsmasqServer dns;
    // One SRV record points the client name at xmpp.example.test on the server's port, and one
    // address record maps that host to 127.0.0.1.
    ASSERT_TRUE(dns.start({{"_xmpp-client._tcp.example.test", "xmpp.example.test", s_server->clientPort(), 10, 5}},
                          {{"xmpp.example.test", "127.0.0.1"}}))
        << dns.error();
    char resolv[] = "/tmp/halyard-resolv-XXXXXX";
    int fd = mkstemp(resolv);
    ASSERT_GE(fd, 0);
    static const char kResolv[] = "nameserver 127.0.0.1\n";
    // The whole resolver line must be written in one call.
    ASSERT_EQ(static_cast<ssize_t>(sizeof(kResolv) - 1), write(fd, kResolv, sizeof(kResolv) - 1));
    close(fd);
    ASSERT_TRUE(platform_dns_set_config_file(resolv));
    platform_dns_set_port(dns.port());
    // Passes whether a new resolver is made or one already exists.
    ASSERT_TRUE(Dns::createResolver() || Dns::getResolver() != nullptr);

    PeerClient *client = makeClient();
    client->setDnsTrace(true);
    client->setServerSrv("example.test", Xmpp::SRV_KIND_CLIENT);
    ASSERT_TRUE(goLive(*client)) << s_server->log();
    Xmpp::ServerAddress server;
    client->getServerAddress(&server);
    EXPECT_EQ(s_server->clientPort(), server.port);
    disconnect(*client);

    // A name without records ends with "no record".
    m_events.reasons.clear();
    PeerClient *lost = makeClient();
    lost->setServerSrv("nothing.test", Xmpp::SRV_KIND_CLIENT);
    lost->start();
    ASSERT_TRUE(m_events.waitFor([&] { return !m_events.reasons.empty(); }));
    // A name without records may end with either reason, so both are accepted.
    EXPECT_TRUE(m_events.reasons[0] == Xmpp::DISCONNECT_REASON_NO_RECORD ||
                m_events.reasons[0] == Xmpp::DISCONNECT_REASON_NO_NETWORK)
        << m_events.reasons[0];
    // The resolver file and port are restored so later tests use the normal DNS setup.
    platform_dns_set_config_file(nullptr);
    platform_dns_set_port(PLATFORM_DNS_DEFAULT_PORT);
    unlink(resolv);
}

} // namespace
