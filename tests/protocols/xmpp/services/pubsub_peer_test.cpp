// Publish-subscribe, ping and discovery of the full client against a real
// prosody: nodes of the publish-subscribe component (create, configure,
// large items, retract, purge, delete, whitelists), the own PEP node and
// the sender check against another account's node of the same name, and
// the renewal of registrations at each session start.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/xmpp/pubsub.h"
#include "tests/kit/xmpp_session/peer_suite.h"

namespace {

using SessionKit::attributeText;
using SessionKit::NotifyFeature;
using SessionKit::Probe;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

constexpr char kUser[] = "benvolio";
constexpr char kPassword[] = "Peace-Keeper-31";
constexpr char kOther[] = "tybalt";
constexpr char kOtherPassword[] = "prince-of-cats-8";
const char PUBSUB_NS[] = "http://jabber.org/protocol/pubsub";

// The value of a field of a data form written back by Probe.
std::string fieldValue(const std::string &form, const std::string &var)
{
    // Attributes come in any order.
    size_t at = form.find(" var='" + var + "'");
    if (at == std::string::npos)
        return "(absent)";
    size_t field = form.rfind("<field", at);
    size_t end = form.find("</field>", field);
    // The last value element of the field is its value (options come first).
    size_t value = form.rfind("<value>", end);
    if (value == std::string::npos || value < field)
        return "(none)";
    value += 7;
    return form.substr(value, form.find("</value>", value) - value);
}

// The affiliation attribute of the affiliation element of jid ("" when
// there is none).
std::string affiliationOf(const std::string &list, const std::string &jid)
{
    size_t at = list.find("jid='" + jid + "'");
    if (at == std::string::npos)
        return "";
    size_t start = list.rfind('<', at);
    size_t end = list.find('>', at);
    std::string element = list.substr(start, end - start);
    size_t word = element.find("affiliation='");
    if (word == std::string::npos)
        return "(no word)";
    word += 13;
    return element.substr(word, element.find('\'', word) - word);
}

// One received item: who published it (as told to itemStart), its id and
// its content written back as text.
struct ReceivedItem {
    std::string publisher;
    std::string id;
    std::string content;
    bool complete = false;
};

// Records everything a receiver is told; the test waits on its events.
class Receiver : public Xmpp::PubSubReceiverHandler {
public:
    explicit Receiver(WaitingEventHandler *events) : m_events(events) {}

    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back({std::string(publisher, publisherLength), std::string(id, idLength), std::string(), false});
    }
    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_items.empty())
            m_items.back().content += "<" + std::string(name, nameLength) + attributeText(attributes, attributeCount) + ">";
    }
    void characters(const char *data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_items.empty())
            m_items.back().content.append(data, length);
    }
    void elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_items.empty())
            m_items.back().content += "</" + std::string(name, nameLength) + ">";
    }
    void payloadComplete() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_items.empty())
                m_items.back().complete = true;
        }
        m_events->notify();
    }
    void payloadAborted() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_aborted;
        }
        m_events->notify();
    }
    void itemsComplete() override
    {
        ++m_itemsComplete;
        m_events->notify();
    }
    void xmppConnectionDown(uint32_t) override
    {
        ++m_downs;
        m_events->notify();
    }
    void itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *id, uint32_t idLength) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retracted.push_back(std::string(id, idLength));
        }
        m_events->notify();
    }
    void nodePurged(Xmpp::PubSubReceiverRegistration *) override
    {
        ++m_purges;
        m_events->notify();
    }

    std::vector<ReceivedItem> items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    // Complete items with this id.
    size_t countOf(const std::string &id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const ReceivedItem &item : m_items)
            count += item.complete && item.id == id ? 1 : 0;
        return count;
    }
    ReceivedItem last(const std::string &id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (it->complete && it->id == id)
                return *it;
        return ReceivedItem();
    }
    std::vector<std::string> retracted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_retracted;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
        m_retracted.clear();
    }

    std::atomic<int> m_itemsComplete{0};
    std::atomic<int> m_downs{0};
    std::atomic<int> m_purges{0};
    int m_aborted = 0;

private:
    std::mutex m_mutex;
    WaitingEventHandler *m_events;
    std::vector<ReceivedItem> m_items;
    std::vector<std::string> m_retracted;
};

// Collects discovery answers.
class DiscoCollector : public Xmpp::ServiceDiscoveryResponseHandler {
public:
    explicit DiscoCollector(WaitingEventHandler *events) : m_events(events) {}
    void infoResult(const char *, uint32_t, const char *, uint32_t, const Xmpp::DiscoIdentity *identities,
                    uint32_t identityCount, const char (*features)[Xmpp::DISCO_FEATURE_BYTES],
                    uint32_t featureCount) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (uint32_t i = 0; i < identityCount; ++i)
                identityList.push_back(std::string(identities[i].category) + "/" + identities[i].type);
            for (uint32_t i = 0; i < featureCount; ++i)
                featureList.push_back(features[i]);
        }
        finish();
    }
    void itemResult(const char *, uint32_t, const char *, uint32_t, const char *jid, uint32_t jidLength,
                    const char *, uint32_t, const char *node, uint32_t nodeLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        itemList.push_back(std::string(jid, jidLength) + (node != nullptr ? " " + std::string(node, nodeLength) : ""));
    }
    void queryFailed() override
    {
        failed = true;
        finish();
    }
    void itemsComplete(const char *, uint32_t, const char *, uint32_t) override { finish(); }
    bool wait() { return m_events->waitFor([&] { return done.load(); }); }
    bool has(const std::vector<std::string> &list, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &entry : list)
            if (entry == text)
                return true;
        return false;
    }

    std::vector<std::string> identityList, featureList, itemList;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};

private:
    void finish()
    {
        done = true;
        m_events->notify();
    }
    std::mutex m_mutex;
    WaitingEventHandler *m_events;
};

std::string describe(const std::vector<ReceivedItem> &items)
{
    std::string out;
    for (const ReceivedItem &item : items)
        out += item.id + " from " + item.publisher + (item.complete ? "" : " (open)") + ": " + item.content.substr(0, 80) + "\n";
    return out;
}

class PubSubPeerTest : public SessionKit::PeerSuite<PubSubPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        options.accounts.push_back({kOther, kOtherPassword});
        // The first account owns the nodes it creates on the component.
        options.admins.push_back(std::string(kUser) + "@" + options.domain);
        return options;
    }

protected:
    static std::string service() { return s_server->pubsubService(); }
};

// A payload of exactly size bytes: one element with text inside.
std::string payloadOf(size_t size, char fill)
{
    const std::string head = "<blob xmlns='urn:halyard:test'>";
    const std::string tail = "</blob>";
    return head + std::string(size - head.size() - tail.size(), fill) + tail;
}

TEST_F(PubSubPeerTest, ComponentNodeLivesThroughPublishRetractPurgeAndDelete)
{
    Session owner(*s_server, kUser, kPassword);
    ASSERT_TRUE(owner.goLive()) << s_server->log();
    WaitingEventHandler &events = owner.events;
    const std::string svc = service();

    Xmpp::PubSubNodeConfig config;
    config.maxItems = 4;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *sender = owner.client->createPubSubSenderForService(svc.c_str(), "board", &config, true, false);
    ASSERT_NE(nullptr, sender);

    // The node takes the form the sender sends when it is reconfigured.
    config.maxItems = 7;
    ASSERT_TRUE(sender->configure(config));
    Probe form(&events);
    ASSERT_TRUE(owner.sendIq(form, svc, Xmpp::IQ_TYPE_GET,
                             std::string("<pubsub xmlns='") + PUBSUB_NS + "#owner'><configure node='board'/></pubsub>"));
    ASSERT_TRUE(form.wait());
    ASSERT_EQ(0u, form.status()) << form.text();
    const std::string text = form.text();
    EXPECT_EQ("7", fieldValue(text, "pubsub#max_items"));
    EXPECT_EQ("1", fieldValue(text, "pubsub#notify_retract"));
    EXPECT_EQ("open", fieldValue(text, "pubsub#access_model"));
    EXPECT_EQ("never", fieldValue(text, "pubsub#send_last_published_item"));

    // Subscribed at once; the node is still empty.
    Receiver receiver(&events);
    Xmpp::PubSubReceiverRegistration *registration = owner.client->createPubSubReceiverRegistration(
        &receiver, "board", svc.c_str(), Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
    ASSERT_NE(nullptr, registration);
    ASSERT_TRUE(events.waitFor([&] { return receiver.m_itemsComplete > 0; })) << s_server->log();
    EXPECT_TRUE(receiver.items().empty());

    // A large item reaches the subscriber as an event, unchanged.
    const std::string big = payloadOf(100000, 'x');
    ASSERT_TRUE(sender->publish(big.data(), static_cast<uint32_t>(big.size()), "big"));
    ASSERT_TRUE(events.waitFor([&] { return receiver.countOf("big") == 1; })) << s_server->log();
    ReceivedItem event = receiver.last("big");
    EXPECT_EQ(svc, event.publisher);
    // The content as parser callbacks: the namespace declaration is not an
    // attribute; the text arrives unchanged.
    const std::string expected = "<blob>" + big.substr(31, big.size() - 38) + "</blob>";
    EXPECT_EQ(expected.size(), event.content.size());
    EXPECT_TRUE(expected == event.content);

    // And again through an items request, from the service.
    ASSERT_TRUE(registration->requestItems(Xmpp::PUBSUB_ALL_ITEMS));
    ASSERT_TRUE(events.waitFor([&] { return receiver.countOf("big") == 2; }));
    EXPECT_EQ(event.content, receiver.last("big").content);
    EXPECT_EQ(svc, receiver.last("big").publisher);

    ASSERT_TRUE(sender->retract("big", true));
    ASSERT_TRUE(events.waitFor([&] { return !receiver.retracted().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"big"}, receiver.retracted());

    const std::string small = "<note xmlns='urn:halyard:test'>a &amp; b</note>";
    ASSERT_TRUE(sender->publish(small.data(), 0, "small"));
    ASSERT_TRUE(events.waitFor([&] { return receiver.countOf("small") == 1; }));
    EXPECT_EQ("<note>a & b</note>", receiver.last("small").content);
    ASSERT_TRUE(sender->purge());
    ASSERT_TRUE(events.waitFor([&] { return receiver.m_purges > 0; })) << s_server->log();

    // After the purge the node holds nothing.
    receiver.clear();
    int fetched = receiver.m_itemsComplete;
    ASSERT_TRUE(registration->requestItems(5));
    ASSERT_TRUE(events.waitFor([&] { return receiver.m_itemsComplete > fetched; }));
    EXPECT_TRUE(receiver.items().empty());
    EXPECT_EQ(0, receiver.m_aborted);

    // Closing deletes the node the sender made.
    sender->close();
    Probe gone(&events);
    ASSERT_TRUE(owner.sendIq(gone, svc, Xmpp::IQ_TYPE_GET,
                             std::string("<pubsub xmlns='") + PUBSUB_NS + "'><items node='board'/></pubsub>"));
    ASSERT_TRUE(gone.wait());
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, gone.status()) << gone.text();
    owner.client->releasePubSubReceiverRegistration(registration, true);
}

TEST_F(PubSubPeerTest, WhitelistMembersReadOnlyWhileListed)
{
    Session owner(*s_server, kUser, kPassword);
    ASSERT_TRUE(owner.goLive()) << s_server->log();
    Session other(*s_server, kOther, kOtherPassword);
    ASSERT_TRUE(other.goLive()) << s_server->log();
    const std::string svc = service();

    Xmpp::PubSubNodeConfig config;
    config.accessModel = Xmpp::PUBSUB_ACCESS_WHITELIST;
    config.maxItems = 2;
    Xmpp::PubSubSender *sender = owner.client->createPubSubSenderForService(svc.c_str(), "inner", &config, true, false);
    ASSERT_NE(nullptr, sender);
    ASSERT_TRUE(sender->publish("<secret xmlns='urn:halyard:test'/>", 0, "s1"));

    const std::string items = std::string("<pubsub xmlns='") + PUBSUB_NS + "'><items node='inner'/></pubsub>";
    const std::string list = std::string("<pubsub xmlns='") + PUBSUB_NS + "#owner'><affiliations node='inner'/></pubsub>";
    // The affiliation the server keeps for the other account (the owner's
    // answer also orders: what the owner sent before has been applied).
    auto stored = [&]() {
        Probe probe(&owner.events);
        if (!owner.sendIq(probe, svc, Xmpp::IQ_TYPE_GET, list) || !probe.wait() || probe.status() != 0)
            return std::string("?");
        return affiliationOf(probe.text(), other.bare);
    };
    // Whether the other account may read the node's items.
    auto readable = [&]() {
        Probe probe(&other.events);
        if (!other.sendIq(probe, svc, Xmpp::IQ_TYPE_GET, items) || !probe.wait())
            return std::string("no answer");
        return probe.status() == 0 ? probe.text() : std::string("refused");
    };

    EXPECT_EQ("", stored());
    EXPECT_EQ("refused", readable());

    struct Step {
        bool canPublish, canSubscribe;
        const char *stored;
        bool reads;
    };
    const Step steps[] = {
        {false, true, "member", true},
        {true, false, "publish-only", false},
        {true, true, "publisher", true},
        {false, false, "", false}, // removed
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.stored);
        if (!step.canPublish && !step.canSubscribe)
            ASSERT_TRUE(sender->removeWhiteListMember(other.bare.c_str()));
        else
            ASSERT_TRUE(sender->addWhiteListMember(other.bare.c_str(), step.canPublish, step.canSubscribe));
        EXPECT_EQ(step.stored, stored());
        std::string answer = readable();
        if (step.reads)
            EXPECT_NE(std::string::npos, answer.find("<item id='s1'><secret></secret></item>"))
                << answer;
        else
            EXPECT_EQ("refused", answer);
    }
    sender->closeAndDelete();
}

TEST_F(PubSubPeerTest, OwnPepItemsArriveButAnotherAccountsNodeOfTheSameNameDoesNot)
{
    const char NODE[] = "urn:halyard:test:status";
    TrafficLog traffic; // outlives the session that logs into it
    Session me(*s_server, kUser, kPassword);
    traffic.notifyOnRead(&me.events);
    me.client->setNetworkLogger(&traffic);
    NotifyFeature notify(NODE);
    Xmpp::FeatureProviderRegistration *feature = me.client->addFeatureProvider(&notify, false);
    ASSERT_TRUE(me.goLive()) << s_server->log();
    Session other(*s_server, kOther, kOtherPassword);
    ASSERT_TRUE(other.goLive()) << s_server->log();
    WaitingEventHandler &events = me.events;

    // Both accounts publish to their own PEP node of the same name, open to all.
    Xmpp::PubSubNodeConfig config;
    config.maxItems = 1;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *mine = me.client->createPubSubSender(NODE, &config, true, false, nullptr);
    Xmpp::PubSubSender *theirs = other.client->createPubSubSender(NODE, &config, true, false, nullptr);
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, theirs);
    ASSERT_TRUE(mine->publish("<s xmlns='urn:halyard:test'>mine-1</s>", 0, "current"));
    ASSERT_TRUE(theirs->publish("<s xmlns='urn:halyard:test'>theirs-1</s>", 0, "current"));

    // The registration without service reads the own node.
    Receiver own(&events);
    Xmpp::PubSubReceiverRegistration *ownRegistration =
        me.client->createPubSubReceiverRegistration(&own, NODE, nullptr, Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
    ASSERT_TRUE(events.waitFor([&] { return own.m_itemsComplete > 0; })) << s_server->log();
    ASSERT_EQ(1u, own.countOf("current"));
    EXPECT_EQ("<s>mine-1</s>", own.last("current").content);

    // New own items arrive as events: the client's presence carries the
    // caps whose features name +notify for the node, which the server asks
    // for; a round trip after our answer tells it has them.
    me.client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    ASSERT_TRUE(events.waitFor([&] { return traffic.contains("http://jabber.org/protocol/disco#info"); }))
        << s_server->log();
    Probe known(&events);
    ASSERT_TRUE(me.client->pinger()->sendPing(nullptr, &known));
    ASSERT_TRUE(known.wait());
    ASSERT_TRUE(mine->publish("<s xmlns='urn:halyard:test'>mine-2</s>", 0, "current"));
    ASSERT_TRUE(events.waitFor([&] { return own.countOf("current") == 2; })) << s_server->log();
    EXPECT_EQ("<s>mine-2</s>", own.last("current").content);
    EXPECT_EQ(me.bare, own.last("current").publisher.substr(0, me.bare.size()));

    // A registration for the other account's node subscribes there and gets
    // its events, from that account.
    Receiver foreign(&events);
    Xmpp::PubSubReceiverRegistration *foreignRegistration =
        me.client->createPubSubReceiverRegistration(&foreign, NODE, other.bare.c_str(), 0, __FILE__, __LINE__);
    Probe subscribed(&events);
    ASSERT_TRUE(me.sendIq(subscribed, other.bare, Xmpp::IQ_TYPE_GET,
                          std::string("<pubsub xmlns='") + PUBSUB_NS + "'><subscriptions node='" + NODE +
                              "'/></pubsub>"));
    ASSERT_TRUE(subscribed.wait());
    ASSERT_TRUE(theirs->publish("<s xmlns='urn:halyard:test'>theirs-2</s>", 0, "current"));
    ASSERT_TRUE(events.waitFor([&] { return foreign.countOf("current") == 1; })) << s_server->log();
    EXPECT_EQ(other.bare, foreign.last("current").publisher);
    EXPECT_EQ("<s>theirs-2</s>", foreign.last("current").content);

    // Without it the subscription stays at the server, the events still
    // come, and the own registration does not take them.
    me.client->releasePubSubReceiverRegistration(foreignRegistration, false);
    ASSERT_TRUE(theirs->publish("<s xmlns='urn:halyard:test'>theirs-3</s>", 0, "current"));
    ASSERT_TRUE(events.waitFor([&] { return traffic.contains("theirs-3"); })) << s_server->log();
    // A round trip after the event: everything before it has been read.
    Probe barrier(&events);
    ASSERT_TRUE(me.client->pinger()->sendPing(nullptr, &barrier));
    ASSERT_TRUE(barrier.wait());
    for (const ReceivedItem &item : own.items())
        EXPECT_EQ(std::string::npos, item.content.find("theirs")) << item.publisher;
    EXPECT_EQ(1u, foreign.countOf("current"));

    me.client->releasePubSubReceiverRegistration(ownRegistration, false);
    me.client->removeFeatureProvider(feature, false);
    mine->closeAndDelete();
    theirs->closeAndDelete();
    // Wait for the deletes before the sessions end.
    Probe done(&events);
    ASSERT_TRUE(me.client->pinger()->sendPing(nullptr, &done));
    done.wait();
    me.disconnect();
    me.client->setNetworkLogger(nullptr);
}

TEST_F(PubSubPeerTest, RegistrationFetchesAgainAtEachSessionStart)
{
    Session owner(*s_server, kUser, kPassword);
    ASSERT_TRUE(owner.goLive()) << s_server->log();
    WaitingEventHandler &events = owner.events;
    const std::string svc = service();
    Xmpp::PubSubNodeConfig config;
    config.maxItems = 3;
    // Only the fetches deliver the stored item (no last item on subscribe).
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *sender = owner.client->createPubSubSenderForService(svc.c_str(), "rounds", &config, true, false);
    ASSERT_TRUE(sender->publish("<r xmlns='urn:halyard:test'>1</r>", 0, "first"));

    Receiver receiver(&events);
    Xmpp::PubSubReceiverRegistration *registration =
        owner.client->createPubSubReceiverRegistration(&receiver, "rounds", svc.c_str(), 3, __FILE__, __LINE__);
    ASSERT_TRUE(events.waitFor([&] { return receiver.m_itemsComplete == 1; }));
    EXPECT_EQ(1u, receiver.countOf("first")) << describe(receiver.items());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        owner.disconnect();
        ASSERT_TRUE(events.waitFor([&] { return receiver.m_downs == round; }));
        ASSERT_TRUE(owner.goLive()) << s_server->log();
        // The registration subscribes and fetches again by itself; the
        // sender does not create its node a second time.
        ASSERT_TRUE(events.waitFor([&] { return receiver.m_itemsComplete == round + 1; })) << s_server->log();
        EXPECT_EQ(static_cast<size_t>(round + 1), receiver.countOf("first"));
        ASSERT_TRUE(sender->publish("<r xmlns='urn:halyard:test'>n</r>", 0, ("later" + std::to_string(round)).c_str()));
        ASSERT_TRUE(events.waitFor([&] { return receiver.countOf("later" + std::to_string(round)) == 1; }))
            << s_server->log();
    }
    owner.client->releasePubSubReceiverRegistration(registration, true);
    sender->closeAndDelete();
}

TEST_F(PubSubPeerTest, PingsAreAnsweredBothWays)
{
    Session me(*s_server, kUser, kPassword);
    ASSERT_TRUE(me.goLive()) << s_server->log();
    Session other(*s_server, kOther, kOtherPassword);
    ASSERT_TRUE(other.goLive()) << s_server->log();

    Probe server(&me.events);
    ASSERT_TRUE(me.client->pinger()->sendPing(nullptr, &server));
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(0u, server.status());

    // A ping routed by the server to our full JID is answered by our client.
    const std::string full = me.fullJid();
    ASSERT_FALSE(full.empty());
    Probe routed(&other.events);
    ASSERT_TRUE(other.client->pinger()->sendPing(full.c_str(), &routed));
    ASSERT_TRUE(routed.wait());
    EXPECT_EQ(0u, routed.status());

    // A full JID with no session behind it: the server answers for it.
    Probe nobody(&other.events);
    ASSERT_TRUE(other.client->pinger()->sendPing((me.bare + "/gone").c_str(), &nobody));
    ASSERT_TRUE(nobody.wait());
    EXPECT_EQ(Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE, nobody.status());
}

TEST_F(PubSubPeerTest, DiscoveryOfTheServerAndTheComponent)
{
    Session me(*s_server, kUser, kPassword);
    ASSERT_TRUE(me.goLive()) << s_server->log();
    const std::string svc = service();
    Xmpp::ServiceDiscovery *disco = me.client->serviceDiscovery();

    DiscoCollector items(&me.events);
    ASSERT_TRUE(disco->sendDiscoItemsQuery(s_server->domain().c_str(),
                                           static_cast<uint32_t>(s_server->domain().size()), nullptr, 0, &items));
    ASSERT_TRUE(items.wait());
    EXPECT_FALSE(items.failed);
    EXPECT_TRUE(items.has(items.itemList, svc));

    DiscoCollector info(&me.events);
    ASSERT_TRUE(disco->sendDiscoInfoQuery(svc.c_str(), static_cast<uint32_t>(svc.size()), nullptr, 0, &info));
    ASSERT_TRUE(info.wait());
    EXPECT_FALSE(info.failed);
    EXPECT_TRUE(info.has(info.identityList, "pubsub/service"));
    EXPECT_TRUE(info.has(info.featureList, PUBSUB_NS));

    // The component lists a node once it exists.
    Xmpp::PubSubNodeConfig config;
    Xmpp::PubSubSender *sender = me.client->createPubSubSenderForService(svc.c_str(), "listed", &config, true, false);
    DiscoCollector nodes(&me.events);
    ASSERT_TRUE(disco->sendDiscoItemsQuery(svc.c_str(), static_cast<uint32_t>(svc.size()), nullptr, 0, &nodes));
    ASSERT_TRUE(nodes.wait());
    EXPECT_FALSE(nodes.failed);
    EXPECT_TRUE(nodes.has(nodes.itemList, svc + " listed"));
    sender->closeAndDelete();

    // Another account's disco#info query to our full JID is routed by the
    // server and answered by our client.
    Session other(*s_server, kOther, kOtherPassword);
    ASSERT_TRUE(other.goLive()) << s_server->log();
    const std::string full = me.fullJid();
    DiscoCollector mine(&other.events);
    ASSERT_TRUE(other.client->serviceDiscovery()->sendDiscoInfoQuery(full.c_str(), static_cast<uint32_t>(full.size()),
                                                                     nullptr, 0, &mine));
    ASSERT_TRUE(mine.wait());
    EXPECT_FALSE(mine.failed);
    EXPECT_TRUE(mine.has(mine.identityList, "client/pc"));
    EXPECT_TRUE(mine.has(mine.featureList, "urn:xmpp:ping"));
}

} // namespace
