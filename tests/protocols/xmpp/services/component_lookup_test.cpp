// Component lookup over scripted discovery answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/services/component_lookup.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::RecordingEventHandler;
using XmppTest::TestEngine;

// The server advertises disco#items, so the lookup goes on to ask for its items.
constexpr char kServerInfo[] = "<identity category='server' type='im'/>"
                               "<feature var='http://jabber.org/protocol/disco#items'/>";
constexpr char kItems[] = "<item jid='pubsub.im.example.com'/><item jid='conference.im.example.com'/>";

class Recorder : public Xmpp::ComponentLookupResponseHandler {
public:
    // Records each jid in the order the lookup reports it.
    void found(const char *jid, uint32_t length) override { jids.emplace_back(jid, length); }
    void finished() override { ++finishedCount; }
    void failed() override { ++failures; }
    std::vector<std::string> jids;
    int finishedCount = 0, failures = 0;
};

class ComponentLookupTest : public testing::Test {
protected:
    // One-time set-up for the whole suite; the shared timer stays paused while tests step the
    // engine by hand.
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
    }
    void SetUp() override
    {
        m_engine.reset(new TestEngine(&m_events));
        m_disco.reset(new Xmpp::ServiceDiscovery(m_engine.get(), "urn:caps"));
        m_engine->goLive();
        m_info["im.example.com"] = kServerInfo;
        m_info["pubsub.im.example.com"] = "<identity category='pubsub' type='service'/>"
                                          "<feature var='http://jabber.org/protocol/pubsub'/>";
        m_info["conference.im.example.com"] = "<identity category='conference' type='text'/>"
                                              "<feature var='http://jabber.org/protocol/muc'/>";
    }

    // Answers every query the engine sent until none is left.
    void answerAll()
    {
        // Each round answers the queries that the previous answers caused: server info, then
        // items, then component infos, which needs three rounds. Ten is the upper bound.
        for (int round = 0; round < 10; ++round) {
            std::string sent = m_engine->fake().drain();
            if (sent.empty())
                return;
            size_t at = 0;
            while ((at = sent.find("<iq", at)) != std::string::npos) {
                // Cuts one IQ from "<iq" up to its "</iq>"; moving at forward by 3 lets the next
                // search find the following IQ.
                std::string iq = sent.substr(at, sent.find("</iq>", at) - at);
                at += 3;
                std::string to = attribute(iq, "to"), id = attribute(iq, "id");
                bool items = iq.find("disco#items") != std::string::npos;
                std::string ns = items ? "http://jabber.org/protocol/disco#items" : "http://jabber.org/protocol/disco#info";
                // operator[] inserts an empty body for a jid with no entry, so that jid gets an
                // empty query back.
                std::string body = items ? kItems : m_info[to];
                m_engine->feed("<iq type='result' from='" + to + "' id='" + id + "'><query xmlns='" + ns + "'>" + body +
                               "</query></iq>");
            }
        }
    }
    // Reads a double-quoted attribute from the engine's text, or returns an empty string when it
    // is absent. For "to", the skip is 2 + 3 = 5 characters: the space, the name, '=' and '"'.
    static std::string attribute(const std::string &iq, const std::string &name)
    {
        size_t at = iq.find(" " + name + "=\"");
        if (at == std::string::npos)
            return std::string();
        at += name.size() + 3;
        return iq.substr(at, iq.find('"', at) - at);
    }

    RecordingEventHandler m_events;
    std::unique_ptr<TestEngine> m_engine;
    std::unique_ptr<Xmpp::ServiceDiscovery> m_disco;
    std::map<std::string, std::string> m_info;
};

TEST_F(ComponentLookupTest, SearchesByFilters)
{
    struct Case {
        const char *category, *type, *feature;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, {"im.example.com", "pubsub.im.example.com", "conference.im.example.com"}},
        {nullptr, nullptr, "http://jabber.org/protocol/pubsub", {"pubsub.im.example.com"}},
        {"conference", "text", nullptr, {"conference.im.example.com"}},
        {"conference", "audio", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.feature != nullptr ? c.feature : c.category != nullptr ? c.category : "all");
        Recorder recorder;
        Xmpp::ComponentLookup lookup(m_engine.get(), m_disco.get(), &recorder, c.category, c.type, c.feature,
                                     nullptr);
        ASSERT_TRUE(lookup.start());
        answerAll();
        EXPECT_EQ(c.expected, recorder.jids);
        EXPECT_EQ(1, recorder.finishedCount);
        EXPECT_EQ(0, recorder.failures);
    }
}

TEST_F(ComponentLookupTest, ServerWithoutItemsEndsAfterItsInfo)
{
    // Without the disco#items feature, no items query is sent and only the server itself is found.
    m_info["im.example.com"] = "<identity category='server' type='im'/>";
    Recorder recorder;
    Xmpp::ComponentLookup lookup(m_engine.get(), m_disco.get(), &recorder, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(lookup.start());
    answerAll();
    EXPECT_EQ((std::vector<std::string>{"im.example.com"}), recorder.jids);
    EXPECT_EQ(1, recorder.finishedCount);
}

} // namespace
