// The client's stream negotiation over a fake transport: the server side is
// scripted, the client's output is drained from the real send queue.
#include <cstring>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/client/sasl_client.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::CapturingLogger;
using XmppTest::FakeNetwork;
using XmppTest::RecordingEventHandler;

// The node is juliet and the domain im.example.com; the stream header and getDomain tests rely on
// that split.
constexpr char kJid[] = "juliet@im.example.com";
constexpr char kPassword[] = "r0m30-myr0m30";
// base64 of "\0juliet\0r0m30-myr0m30"
constexpr char kPlainJuliet[] = "AGp1bGlldAByMG0zMC1teXIwbTMw";

constexpr char kServerHeader[] = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                                 "from='im.example.com' id='s1' version='1.0'>";
// The server requires STARTTLS; throughTls answers it with kProceed.
constexpr char kStartTlsFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls></stream:features>";
constexpr char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
// PLAIN is listed last, after EXTERNAL and SCRAM-SHA-1; the client must still choose PLAIN.
constexpr char kScramAndPlain[] = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                  "<mechanism>EXTERNAL</mechanism><mechanism>SCRAM-SHA-1</mechanism>"
                                  "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
constexpr char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
constexpr char kBindFeatures[] = "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                 "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";

// Factory passed to the Client; because it always builds a FakeNetwork, the static_cast in fake()
// is valid.
Xmpp::Network *makeFake(Xmpp::NetworkOwner *owner, MemoryAllocator *provider, void *)
{
    return new FakeNetwork(owner, provider);
}

class ClientNegotiationTest : public testing::Test {
protected:
    // Runs once per suite; with timers paused, no timeout fires during the scripted exchanges.
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
    }

    // Loop tests call SetUp again per case: reset destroys the previous client, and the events and
    // log lines start empty.
    void SetUp() override
    {
        m_events = RecordingEventHandler();
        m_log.lines.clear();
        m_client.reset(new Xmpp::Client(&m_events, nullptr, 16, &makeFake, nullptr));
        m_client->setLogger(&m_log);
        m_client->setJid(kJid);
        m_client->setPassword(kPassword);
    }

    // Valid only because makeFake is the client's network factory.
    FakeNetwork &fake() { return *static_cast<FakeNetwork *>(m_client->network()); }
    bool feed(const std::string &text)
    {
        return m_client->receiveData(text.data(), static_cast<uint32_t>(text.size()));
    }

    // Connects and opens the first stream; returns what the client sent.
    std::string open(bool useTls = true, bool requireTls = true)
    {
        // connect, then the two notify calls, stand in for the transport coming up; the server
        // header is fed only after the client has queued its own.
        m_client->connect(useTls, requireTls);
        m_client->notifyConnecting();
        m_client->notifyConnect();
        feed(kServerHeader);
        return fake().drain();
    }

    // Runs STARTTLS up to the new stream header.
    void throughTls()
    {
        open();
        feed(kStartTlsFeatures);
        EXPECT_EQ("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>", fake().drain());
        feed(kProceed);
        EXPECT_EQ(1, fake().tlsRequests);
        // After proceed, TLS is requested once on the fake network; the second notifyConnect
        // stands in for TLS being up, and the client restarts its stream.
        m_client->notifyConnect();
        feed(kServerHeader);
        fake().drain();
    }

    // Ends after the post-auth stream header, with the client waiting for the bind features.
    void throughSasl()
    {
        throughTls();
        feed(kScramAndPlain);
        fake().drain();
        feed(kSuccess);
        feed(kServerHeader);
        fake().drain();
    }

    // Sends the bind features and returns the bind request's id.
    std::string bindId()
    {
        feed(kBindFeatures);
        std::string sent = fake().drain();
        size_t at = sent.find("id=\"");
        EXPECT_NE(std::string::npos, at) << sent;
        if (at == std::string::npos)
            return std::string();
        EXPECT_NE(std::string::npos, sent.find("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>")) << sent;
        // at + 4 skips the four characters id=" and takes XMPP_STANZA_ID_LENGTH characters of the
        // id.
        return sent.substr(at + 4, Xmpp::XMPP_STANZA_ID_LENGTH);
    }

    // Type defaults to "result"; BadBindAnswersFailTheNegotiation builds its error answer by hand
    // instead.
    static std::string bindAnswer(const std::string &id, const std::string &jid, const char *type = "result")
    {
        return "<iq type='" + std::string(type) + "' id='" + id +
               "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + jid + "</jid></bind></iq>";
    }

    RecordingEventHandler m_events;
    CapturingLogger m_log;
    std::unique_ptr<Xmpp::Client> m_client;
};

TEST_F(ClientNegotiationTest, StreamHeaderNamesTheJidDomain)
{
    // The stream header's to attribute is the domain taken from the JID.
    EXPECT_EQ("<?xml version=\"1.0\"?><stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" "
              "version=\"1.0\" xmlns=\"jabber:client\" to=\"im.example.com\">",
              open());
}

TEST_F(ClientNegotiationTest, FullNegotiationPicksPlainOverScramAndBinds)
{
    throughTls();
    feed(kScramAndPlain);
    std::string auth = fake().drain();
    EXPECT_EQ(std::string("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">") + kPlainJuliet +
                  "</auth>",
              auth);
    // After sending auth, the client waits for the SASL result.
    EXPECT_EQ(Xmpp::CLIENT_STATE_AWAIT_SASL_RESULT, m_client->clientState());
    feed(kSuccess);
    EXPECT_TRUE(m_client->authenticated());
    // After success, the client opens a fresh stream before binding.
    EXPECT_NE(std::string::npos, fake().drain().find("<stream:stream"));
    feed(kServerHeader);
    std::string id = bindId();
    feed(bindAnswer(id, "juliet@im.example.com/balcony"));
    EXPECT_EQ(Xmpp::CLIENT_STATE_LIVE, m_client->clientState());
    // The connected event fires once, only after the bind answer.
    EXPECT_EQ(1, m_events.connectedCount);
    char full[128];
    m_client->getFullJid(full, sizeof(full));
    EXPECT_STREQ("juliet@im.example.com/balcony", full);
}

TEST_F(ClientNegotiationTest, ResourceLengthLimits)
{
    struct Case {
        size_t length;
        bool kept;
    } cases[] = {{63, true}, {64, true}, {1023, true}, {1024, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        SetUp();
        throughSasl();
        std::string resource(c.length, 'r');
        feed(bindAnswer(bindId(), std::string(kJid) + "/" + resource));
        char buffer[2048];
        m_client->getResource(buffer, sizeof(buffer));
        EXPECT_EQ(c.kept ? resource : std::string(), std::string(buffer));
        EXPECT_EQ(c.kept ? 1 : 0, m_events.connectedCount);
        if (!c.kept) {
            EXPECT_EQ(1, m_log.count("resource too long"));
        }
    }
}

TEST_F(ClientNegotiationTest, BadBindAnswersFailTheNegotiation)
{
    // Variant 0 answers with another id, 1 with an error, and 2 with a JID without a resource;
    // each must end in a stream error and the failure thread state.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        SetUp();
        throughSasl();
        std::string id = bindId();
        if (variant == 0)
            feed(bindAnswer("AAAAAAAAAAAAAAAA", std::string(kJid) + "/x"));
        else if (variant == 1)
            feed("<iq type='error' id='" + id + "'><error type='cancel'><conflict "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
        else
            feed(bindAnswer(id, kJid));
        EXPECT_EQ(0, m_events.connectedCount);
        ASSERT_EQ(1u, m_events.reasons.size());
        EXPECT_EQ(Xmpp::DISCONNECT_REASON_STREAM_ERROR, m_events.reasons[0]);
        EXPECT_EQ(Xmpp::THREAD_STATE_FAILURE, m_client->threadState());
    }
}

TEST_F(ClientNegotiationTest, TlsRequiredButNotUsedFailsAtFirstFeatures)
{
    // TLS is required but not in use, so the client sends nothing and fails with TLS_FAILED at the
    // first features.
    open(false, true);
    feed(kStartTlsFeatures);
    EXPECT_EQ("", fake().drain());
    ASSERT_EQ(1u, m_events.reasons.size());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_TLS_FAILED, m_events.reasons[0]);
}

TEST_F(ClientNegotiationTest, PlainIsNeverSentWithoutTls)
{
    // Even when TLS is not required, PLAIN is not sent over a plain stream; the client disconnects
    // with TLS_FAILED instead.
    open(false, false);
    feed(kScramAndPlain);
    EXPECT_EQ(std::string::npos, fake().drain().find("<auth"));
    ASSERT_EQ(1u, m_events.reasons.size());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_TLS_FAILED, m_events.reasons[0]);
}

TEST_F(ClientNegotiationTest, NoUsableMechanismFailsInsteadOfWaiting)
{
    throughTls();
    // Neither offered mechanism is one the client uses, so it disconnects with AUTH_FAILED instead
    // of waiting.
    feed("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-256"
         "</mechanism><mechanism>EXTERNAL</mechanism></mechanisms></stream:features>");
    EXPECT_EQ(std::string::npos, fake().drain().find("<auth"));
    ASSERT_EQ(1u, m_events.reasons.size());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_AUTH_FAILED, m_events.reasons[0]);
}

TEST_F(ClientNegotiationTest, SaslFailureReportsAuthenticationFailed)
{
    throughTls();
    feed(kScramAndPlain);
    fake().drain();
    feed("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    ASSERT_EQ(1u, m_events.reasons.size());
    EXPECT_EQ(Xmpp::DISCONNECT_REASON_AUTH_FAILED, m_events.reasons[0]);
    // The failure is logged exactly once.
    EXPECT_EQ(1, m_log.count("Authentication failed"));
}

TEST_F(ClientNegotiationTest, FeaturesWithoutMechanismsGoStraightToBind)
{
    throughTls();
    // Features without mechanisms lead straight to bind, and an id of full length is found in the
    // request.
    EXPECT_EQ(16u, bindId().size());
    EXPECT_EQ(Xmpp::CLIENT_STATE_AWAIT_BIND, m_client->clientState());
}

TEST_F(ClientNegotiationTest, CompressionBeforeAuthenticationAndRefusalContinuesUncompressed)
{
    // Compression is offered with PLAIN; the client asks for compression first, and a refusal
    // carries on to PLAIN without compression and without a disconnect.
    const std::string features = "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                                 "<method>zlib</method></compression>"
                                 "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                                 "</mechanisms></stream:features>";
    throughTls();
    feed(features);
    EXPECT_EQ("<compress xmlns=\"http://jabber.org/protocol/compress\"><method>zlib</method></compress>",
              fake().drain());
    feed("<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>");
    EXPECT_FALSE(m_client->compressionActive());
    EXPECT_NE(std::string::npos, fake().drain().find("mechanism=\"PLAIN\""));
    EXPECT_TRUE(m_events.reasons.empty());
}

TEST_F(ClientNegotiationTest, CompressedStreamRestartsCompressed)
{
    throughTls();
    feed("<stream:features><compression xmlns='http://jabber.org/features/compress'><method>zlib</method>"
         "</compression></stream:features>");
    fake().drain();
    // Compression is then active on both the client and the fake network.
    feed("<compressed xmlns='http://jabber.org/protocol/compress'/>");
    EXPECT_TRUE(m_client->compressionActive());
    EXPECT_TRUE(fake().isCompressionActive());
}

TEST_F(ClientNegotiationTest, LiveClientAnswersDiscoveryAndPings)
{
    m_client->setClientType(Xmpp::CLIENT_TYPE_PC);
    throughSasl();
    feed(bindAnswer(bindId(), std::string(kJid) + "/balcony"));
    ASSERT_EQ(1, m_events.connectedCount);
    feed("<iq type='get' from='romeo@example.net/orchard' id='q1'><query "
         "xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    std::string answer = fake().drain();
    // The identity's category is client and its type follows setClientType; ping is listed among
    // the features.
    EXPECT_NE(std::string::npos, answer.find("<identity category=\"client\" type=\"pc\" name=\"Zelto\"/>")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<feature var=\"urn:xmpp:ping\"/>")) << answer;
    // A ping from the server domain gets a result with the same id.
    feed("<iq type='get' from='im.example.com' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>");
    answer = fake().drain();
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("id=\"p1\"")) << answer;
}

TEST_F(ClientNegotiationTest, OwnPresenceCarriesTheCapsElementLast)
{
    m_client->setClientType(Xmpp::CLIENT_TYPE_PC);
    throughSasl();
    feed(bindAnswer(bindId(), std::string(kJid) + "/balcony"));
    ASSERT_EQ(1, m_events.connectedCount);
    fake().drain();
    m_client->setPresence(Xmpp::PRESENCE_SHOW_AWAY, "out");
    std::string sent = fake().drain();
    char ver[64] = {};
    ASSERT_TRUE(m_client->serviceDiscovery()->currentVer(ver, sizeof ver));
    // 28 characters is the base64 length of a 20-byte SHA-1 digest: 20 bytes make 7 groups of 4
    // characters, 6 full and 1 padded.
    EXPECT_EQ(28u, std::strlen(ver));
    const std::string caps = "<c xmlns=\"http://jabber.org/protocol/caps\" hash=\"sha-1\" node=\"";
    size_t at = sent.find(caps);
    ASSERT_NE(std::string::npos, at) << sent;
    // Presence must start with show, then status, then the caps element.
    EXPECT_EQ(0u, sent.find("<presence><show>away</show><status>out</status><c ")) << sent;
    // The ver attribute closes the caps element, and presence ends right after it.
    EXPECT_NE(std::string::npos, sent.find(std::string("\" ver=\"") + ver + "\"/></presence>", at)) << sent;
}

TEST_F(ClientNegotiationTest, JidWithoutNodeIsAllDomain)
{
    // A JID without '@' is all domain: getDomain returns 11, the length of "example.net", and
    // returns 0 when the 5-byte buffer is too small.
    m_client->setJid("example.net");
    char domain[64];
    EXPECT_EQ(11u, m_client->getDomain(domain, sizeof(domain)));
    EXPECT_STREQ("example.net", domain);
    EXPECT_EQ(0u, m_client->getDomain(domain, 5));
}

// --- SASL PLAIN ---------------------------------------------------------

class RecordingTransport : public AuthClient::ClientTransport {
public:
    // Records each send as "mechanism:data", "response:data" or "abort", in order.
    void getResponseHeader(std::string &out, const void *, const char *) override { out.clear(); }
    void tokenReceived(Jwt::Jwt *) override {}
    void authenticationFailed() override {}
    void sendSaslInitiation(const AuthClient::HeaderList &, const char *mechanism, const char *data,
                            uint32_t length) override
    {
        sent.push_back(std::string(mechanism) + ":" + std::string(data, length));
    }
    void sendSaslResponse(const AuthClient::HeaderList &, const char *data, uint32_t length) override
    {
        sent.push_back("response:" + std::string(data, length));
    }
    void sendSaslAbort(const AuthClient::HeaderList &) override { sent.push_back("abort"); }
    std::vector<std::string> sent;
};

TEST(SaslPlainTest, Rfc4616Vectors)
{
    RecordingTransport transport;
    AuthClient::SaslPlainClient plain(&transport);
    // RFC 4616 section 4: "\0tim\0tanstaaftanstaaf".
    plain.setCredentials("", "tim", "tanstaaftanstaaf");
    plain.start();
    ASSERT_EQ(1u, transport.sent.size());
    EXPECT_EQ("PLAIN:AHRpbQB0YW5zdGFhZnRhbnN0YWFm", transport.sent[0]);
    ASSERT_EQ(1u, plain.headers().size());
    // start also sets exactly one header, carrying the authentication id.
    EXPECT_EQ("X-zelto-userId", plain.headers()[0].first);
    EXPECT_EQ("tim", plain.headers()[0].second);
    // PLAIN expects no challenge, so any challenge is answered with an abort.
    plain.challenge("x", 1);
    EXPECT_EQ("abort", transport.sent.back());

    // "Ursel\0Kurt\0xipj3plmq" of the same section.
    plain.setCredentials("Ursel", "Kurt", "xipj3plmq");
    // encodedResponse reflects the new credentials without another start.
    EXPECT_EQ("VXJzZWwAS3VydAB4aXBqM3BsbXE=", plain.encodedResponse());
}

TEST(SaslPlainTest, DecodePlain)
{
    // An empty authorisation id decodes as the authentication id ("tim"), text after a newline is
    // ignored, and a single NUL, invalid base64 or empty input all fail.
    struct Case {
        const char *text;
        bool ok;
        const char *authz, *authc, *password;
    } cases[] = {
        {"AHRpbQB0YW5zdGFhZnRhbnN0YWFm", true, "tim", "tim", "tanstaaftanstaaf"},
        {"VXJzZWwAS3VydAB4aXBqM3BsbXE=\nrest", true, "Ursel", "Kurt", "xipj3plmq"},
        {"dGltAHRhbnN0YWFm", false, "", "", ""}, // one NUL only
        {"!!!!", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string authz, authc, password;
        EXPECT_EQ(c.ok, AuthClient::decodePlain(c.text, static_cast<uint32_t>(strlen(c.text)), authz, authc,
                                                password));
        // Outputs are checked only on success; after a failure their contents are not relied on.
        if (c.ok) {
            EXPECT_EQ(c.authz, authz);
            EXPECT_EQ(c.authc, authc);
            EXPECT_EQ(c.password, password);
        }
    }
}

} // namespace
