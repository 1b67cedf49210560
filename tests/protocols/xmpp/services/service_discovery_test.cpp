// Service discovery, entity capabilities and ping over the fake transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text_utils/wq_base64.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/services/ping.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::RecordingEventHandler;
using XmppTest::TestEngine;

// The caps node the fixture's ServiceDiscovery is built with. Tests append "#" and the current ver
// to address the capabilities query, and expect the node back in the caps element.
constexpr char kCapsNode[] = "https://halyard.example/caps";

// Keeps every answer in a form tests can compare as whole lists. Note that infos counts infoResult
// calls, not identities.
class CollectingDiscoHandler : public Xmpp::ServiceDiscoveryResponseHandler {
public:
    // Copies each identity's clientType and each feature string in arrival order; the unnamed node
    // and jid parameters are ignored.
    void infoResult(const char *, uint32_t, const char *, uint32_t, const Xmpp::DiscoIdentity *identities,
                    uint32_t identityCount, const char (*features)[Xmpp::DISCO_FEATURE_BYTES],
                    uint32_t featureCount) override
    {
        ++infos;
        for (uint32_t i = 0; i < identityCount; ++i)
            clientTypes.push_back(identities[i].clientType);
        for (uint32_t i = 0; i < featureCount; ++i)
            featureList.push_back(features[i]);
    }
    // The jid is built from pointer and length, so it need not be null-terminated. Names and nodes
    // of items are dropped.
    void itemResult(const char *, uint32_t, const char *, uint32_t, const char *jid, uint32_t jidLength,
                    const char *, uint32_t, const char *, uint32_t) override
    {
        items.emplace_back(jid, jidLength);
    }
    void queryFailed() override { ++failures; }
    // Counts the end of an item list; the items test expects exactly one per answered items query.
    void itemsComplete(const char *, uint32_t, const char *, uint32_t) override { ++itemsDone; }
    int infos = 0, failures = 0, itemsDone = 0;
    std::vector<uint32_t> clientTypes;
    std::vector<std::string> featureList, items;
};

// Adds one extra feature when asked, which changes the advertised feature set and with it the ver
// string.
class OneFeature : public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
    {
        discovery->addFeature("urn:example:node+notify", context);
    }
};

// Each test gets a fresh engine, already live, and a ServiceDiscovery that advertises one
// client/pc identity named Zelto.
class DiscoveryTest : public testing::Test {
protected:
    // Process-wide initialisation runs once for the suite. The XMPP timer is paused for the whole
    // suite before any engine exists.
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
    }
    // Discovery is created and its identity added before the engine goes live. Because goLive
    // drains the setup traffic, a test's first drain starts clean. The answer-without-a-query test
    // calls this again after its own resets.
    void SetUp() override
    {
        m_engine.reset(new TestEngine(&m_events));
        m_disco.reset(new Xmpp::ServiceDiscovery(m_engine.get(), kCapsNode));
        m_disco->addIdentity("client", "pc", "Zelto");
        m_engine->goLive();
    }
    // Feeds one inbound stanza and returns everything the engine queued in reply.
    std::string request(const std::string &iq)
    {
        m_engine->feed(iq);
        return m_engine->fake().drain();
    }
    // The id of the last query the engine sent.
    std::string sentId(const std::string &sent)
    {
        // Takes exactly XMPP_STANZA_ID_LENGTH characters after the first id=" in the drained text,
        // and returns an empty string when there is none.
        size_t at = sent.find("id=\"");
        return at == std::string::npos ? std::string() : sent.substr(at + 4, Xmpp::XMPP_STANZA_ID_LENGTH);
    }

    // Members are destroyed in reverse order: m_disco first, then the engine it was given, then
    // m_events, which the engine points to.
    RecordingEventHandler m_events;
    std::unique_ptr<TestEngine> m_engine;
    std::unique_ptr<Xmpp::ServiceDiscovery> m_disco;
};

// The SHA-1 digest is 20 bytes and is compared as padded base64. The second call shows that 2 is
// not accepted as a hash algorithm and that the call then returns false.
TEST(CapsHashTest, Xep0115SimpleExample)
{
    // XEP-0115 section 5.2.
    Xmpp::DiscoIdentity identity = {"client", "pc", "Exodus 0.9.1", 4};
    const char *features[] = {"http://jabber.org/protocol/muc", "http://jabber.org/protocol/disco#info",
                              "http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#items"};
    uint8_t digest[20];
    ASSERT_TRUE(Xmpp::ServiceDiscovery::calculateCapsHash(digest, Xmpp::CAPS_HASH_SHA1, &identity, 1, features, 4));
    EXPECT_EQ("QgayPKawpkPSDYmwT/WM94uAlu0=", writeBase64ByteArray(digest, sizeof(digest), false));
    EXPECT_FALSE(Xmpp::ServiceDiscovery::calculateCapsHash(digest, 2, &identity, 1, features, 4));
}

// Constructing Ping adds urn:xmpp:ping to the info answer. disco#items never appears, so only
// advertised features are listed, not every namespace handled.
TEST_F(DiscoveryTest, InfoAnswerListsAdvertisedFeaturesOnly)
{
    Xmpp::Ping ping(m_engine.get(), m_disco.get());
    std::string answer = request("<iq type='get' from='romeo@example.net/orchard' id='d1'>"
                                 "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    // The reply is matched with double-quoted attributes although the query used single quotes,
    // since the engine writes its own quoting.
    EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<identity category=\"client\" type=\"pc\" name=\"Zelto\"/>"));
    EXPECT_NE(std::string::npos, answer.find("<feature var=\"http://jabber.org/protocol/caps\"/>"));
    EXPECT_NE(std::string::npos, answer.find("<feature var=\"http://jabber.org/protocol/disco#info\"/>"));
    EXPECT_NE(std::string::npos, answer.find("<feature var=\"urn:xmpp:ping\"/>"));
    EXPECT_EQ(std::string::npos, answer.find("disco#items"));
}

// Querying node#ver with the current ver echoes that node. Adding a provider changes ver, and the
// old ver is then answered with item-not-found. Once the provider is removed, the caps element
// carries the first ver again, so ver follows the current feature set.
TEST_F(DiscoveryTest, CapsNodeWithCurrentVerOnlyAndProviderChangesVer)
{
    // The ver text plus its terminator.
    char ver[Xmpp::CAPS_VER_LENGTH + 1];
    ASSERT_TRUE(m_disco->currentVer(ver, sizeof(ver)));
    std::string answer = request(std::string("<iq type='get' from='a@b/c' id='d2'><query "
                                             "xmlns='http://jabber.org/protocol/disco#info' node='") +
                                 kCapsNode + "#" + ver + "'/></iq>");
    EXPECT_NE(std::string::npos, answer.find(std::string("node=\"") + kCapsNode + "#" + ver + "\"")) << answer;

    OneFeature provider;
    Xmpp::FeatureProviderRegistration *registration = m_disco->addFeatureProvider(&provider, false);
    char newVer[Xmpp::CAPS_VER_LENGTH + 1];
    ASSERT_TRUE(m_disco->currentVer(newVer, sizeof(newVer)));
    EXPECT_STRNE(ver, newVer);
    answer = request(std::string("<iq type='get' from='a@b/c' id='d3'><query "
                                 "xmlns='http://jabber.org/protocol/disco#info' node='") +
                     kCapsNode + "#" + ver + "'/></iq>");
    EXPECT_NE(std::string::npos, answer.find("item-not-found")) << answer;
    m_disco->removeFeatureProvider(registration, false);

    // The caps element is written into a 256-byte buffer and compared as a C string, so the writer
    // terminates it.
    char caps[256];
    TextBuffer writer(caps);
    m_disco->writeCapsElement(writer);
    EXPECT_EQ(std::string("<c xmlns=\"http://jabber.org/protocol/caps\" hash=\"sha-1\" node=\"") + kCapsNode +
                  "\" ver=\"" + ver + "\"/>",
              std::string(caps));
}

// Each registration takes the next bit of a 64-bit mask, even when the name repeats. The 29
// fillers end on bit 31, so they used bits 3 to 31 and bits 0 to 2 were already taken. Ping then
// gets bit 32, fillers fill bits 33 to 63, and the next call returns 0. matchServices sets only
// the bits whose names are in the list, so here it returns bit 32 alone.
TEST_F(DiscoveryTest, ServiceMasksAndMatching)
{
    uint64_t last = 0;
    for (int i = 3; i < 32; ++i)
        last = m_disco->registerService("urn:example:filler", false);
    EXPECT_EQ(uint64_t(1) << 32, m_disco->registerService("urn:xmpp:ping", true));
    EXPECT_EQ(uint64_t(1) << 31, last);
    for (int i = 33; i < 64; ++i)
        m_disco->registerService("urn:example:filler2", false);
    EXPECT_EQ(0u, m_disco->registerService("urn:example:too-many", false));
    const char features[2][Xmpp::DISCO_FEATURE_BYTES] = {"urn:xmpp:ping", "urn:other"};
    EXPECT_EQ(uint64_t(1) << 32, m_disco->matchServices(features, 2));
}

// The reply echoes the id taken from the drained query, which is what routes it back to this
// handler.
TEST_F(DiscoveryTest, QueryAnswersReachTheirHandlers)
{
    CollectingDiscoHandler handler;
    ASSERT_TRUE(m_disco->sendDiscoInfoQuery("example.net", 11, nullptr, 0, &handler));
    std::string sent = m_engine->fake().drain();
    EXPECT_NE(std::string::npos, sent.find("<query xmlns=\"http://jabber.org/protocol/disco#info\"/>")) << sent;
    std::string answer = "<iq type='result' from='example.net' id='" + sentId(sent) +
                         "'><query xmlns='http://jabber.org/protocol/disco#info'>";
    // Each string closes the category quote and opens type, so it expands to category='x'
    // type='y'.
    const char *identities[] = {"client' type='pc", "gateway' type='pc", "client' type='web", "client' type='phone",
                                "client' type='script"};
    for (const char *identity : identities)
        answer += std::string("<identity category='") + identity + "'/>";
    answer += "<feature var='urn:xmpp:ping'/></query></iq>";
    m_engine->feed(answer);
    ASSERT_EQ(1, handler.infos);
    // Five identities are sent but only four client types arrive, so one of them is not passed to
    // the handler.
    EXPECT_EQ((std::vector<uint32_t>{4, 0, 3, 1}), handler.clientTypes);
    EXPECT_EQ((std::vector<std::string>{"urn:xmpp:ping"}), handler.featureList);

    // Item names are ignored; itemsComplete fires once after both items.
    ASSERT_TRUE(m_disco->sendDiscoItemsQuery("example.net", 11, nullptr, 0, &handler));
    sent = m_engine->fake().drain();
    m_engine->feed("<iq type='result' from='example.net' id='" + sentId(sent) +
                   "'><query xmlns='http://jabber.org/protocol/disco#items'><item jid='pubsub.example.net'/>"
                   "<item jid='conference.example.net' name='Rooms'/></query></iq>");
    EXPECT_EQ((std::vector<std::string>{"pubsub.example.net", "conference.example.net"}), handler.items);
    EXPECT_EQ(1, handler.itemsDone);

    // An error reply reaches queryFailed only; infos stays at 1, from the first query.
    ASSERT_TRUE(m_disco->sendDiscoInfoQuery("example.net", 11, nullptr, 0, &handler));
    sent = m_engine->fake().drain();
    m_engine->feed("<iq type='error' from='example.net' id='" + sentId(sent) +
                   "'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(1, handler.failures);
    EXPECT_EQ(1, handler.infos);
}

// A result that carries no discovery query, or an answer whose stream
// breaks inside it, still ends the query for its handler (a component
// lookup would otherwise wait for ever).
TEST_F(DiscoveryTest, AnAnswerWithoutAQueryFailsTheQuery)
{
    // The cases are: a result with no payload, a result with a foreign namespace, and a result and
    // an error each cut off by malformed XML.
    const char *bodies[] = {
        " type='result'/>",
        " type='result'><query xmlns='urn:example:other'/></iq>",
        " type='result'><query xmlns='http://jabber.org/protocol/disco#info'><identity category='server'/><bad attr/>",
        " type='error'><error type='cancel'><bad attr/>",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        // A fresh engine for each: a broken stream ends its session.
        m_disco.reset();
        m_engine.reset();
        SetUp();
        CollectingDiscoHandler handler;
        ASSERT_TRUE(m_disco->sendDiscoInfoQuery("example.net", 11, nullptr, 0, &handler));
        const std::string sent = m_engine->fake().drain();
        m_engine->feed("<iq from='example.net' id='" + sentId(sent) + "'" + body);
        // Dropping the connection ends any query still pending, and exactly one failure is
        // expected, so a query that already failed from the bad input is not reported again.
        m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
        EXPECT_EQ(1, handler.failures);
        EXPECT_EQ(0, handler.infos);
    }
}

// The inner scope ends the Ping's life while the engine and discovery go on.
TEST_F(DiscoveryTest, PingsAreAnsweredAndADestroyedPingerIsUnregistered)
{
    {
        Xmpp::Ping ping(m_engine.get(), m_disco.get());
        std::string answer = request("<iq type='get' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>");
        EXPECT_NE(std::string::npos, answer.find("id=\"p1\"")) << answer;
        EXPECT_NE(std::string::npos, answer.find("type=\"result\"")) << answer;
        // With a null handler the ping is still written; the drain shows it in the queued output.
        ASSERT_TRUE(ping.sendPing("example.net", nullptr));
        EXPECT_NE(std::string::npos, m_engine->fake().drain().find("<ping xmlns=\"urn:xmpp:ping\"/>"));
    }
    // With the pinger gone the engine answers the ping as unsupported
    // instead of calling into freed memory.
    std::string answer = request("<iq type='get' from='x@y/z' id='p2'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_NE(std::string::npos, answer.find("type=\"error\"")) << answer;
}

} // namespace
