// The stream engine's routing of publish-subscribe traffic to receiver
// registrations, fed through the engine's own parser: event messages by
// sender, item content as parser callbacks, retract and purge, answers to
// items requests, and items cut by a dropped connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

using XmppTest::RecordingEventHandler;
using XmppTest::TestEngine;

const char SERVICE[] = "pubsub.im.example.com";
const char EVENT_NS[] = "http://jabber.org/protocol/pubsub#event";

// Writes every call down as a short text.
class LoggingReceiver : public Xmpp::PubSubReceiverHandler {
public:
    std::string log;
    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override
    {
        log += "item(" + std::string(id, idLength) + " from " + std::string(publisher, publisherLength) + ")";
    }
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        log += "<" + std::string(name, nameLength);
        if (uriLength != 0)
            log += " {" + std::string(uri, uriLength) + "}";
        for (uint32_t i = 0; i < attributeCount; ++i)
            log += " " + std::string(attributes[i].name, attributes[i].nameLength) + "=" +
                   std::string(attributes[i].value, attributes[i].valueLength);
        log += ">";
    }
    void characters(const char *data, uint32_t length) override { log.append(data, length); }
    void elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override
    {
        log += "</" + std::string(name, nameLength) + ">";
    }
    void payloadComplete() override { log += "|done;"; }
    void payloadAborted() override { log += "|aborted;"; }
    void itemsComplete() override { log += "items-complete;"; }
    void xmppConnectionDown(uint32_t reason) override { log += "down(" + std::to_string(reason) + ");"; }
    void itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *id, uint32_t idLength) override
    {
        log += "retracted(" + std::string(id, idLength) + ");";
    }
    void nodePurged(Xmpp::PubSubReceiverRegistration *) override { log += "purged;"; }
};

// A message from (null: none) with one event of node n.
std::string eventMessage(const char *from, const std::string &children, const char *node = "n")
{
    std::string message = "<message";
    if (from != nullptr)
        message += std::string(" from='") + from + "'";
    return message + " to='juliet@im.example.com/balcony'><event xmlns='" + EVENT_NS + "'><items node='" + node +
           "'>" + children + "</items></event></message>";
}

// The id attribute of the last IQ in text.
std::string lastIqId(const std::string &text)
{
    size_t iq = text.rfind("<iq");
    if (iq == std::string::npos)
        return "";
    size_t id = text.find("id=\"", iq);
    if (id == std::string::npos)
        return "";
    id += 4;
    return text.substr(id, text.find('"', id) - id);
}

class PubSubRoutingTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
    }
    void SetUp() override
    {
        m_engine.reset(new TestEngine(&m_events));
        m_engine->setLogger(nullptr);
        // No message handler: the registrations alone make the engine read
        // messages.
        m_engine->goLive();
    }
    void TearDown() override
    {
        if (m_engine == nullptr)
            return;
        for (Xmpp::PubSubReceiverRegistration *registration : m_registrations)
            m_engine->releasePubSubReceiverRegistration(registration, false);
        m_registrations.clear();
    }
    Xmpp::PubSubReceiverRegistration *registerFor(LoggingReceiver *receiver, const char *node, const char *service,
                                                  uint32_t items = 0)
    {
        Xmpp::PubSubReceiverRegistration *registration =
            m_engine->createPubSubReceiverRegistration(receiver, node, service, items, __FILE__, __LINE__);
        if (registration != nullptr)
            m_registrations.push_back(registration);
        return registration;
    }
    // The transport reports the drop and starts the parser over.
    void drop()
    {
        m_engine->notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
        static_cast<Xmpp::NetworkOwner *>(m_engine.get())->restartStream();
    }
    void release(Xmpp::PubSubReceiverRegistration *registration)
    {
        m_engine->releasePubSubReceiverRegistration(registration, false);
        m_registrations.erase(std::find(m_registrations.begin(), m_registrations.end(), registration));
    }

    // Outlive the registrations, which TearDown releases.
    LoggingReceiver m_first, m_second;
    RecordingEventHandler m_events;
    std::unique_ptr<TestEngine> m_engine;
    std::vector<Xmpp::PubSubReceiverRegistration *> m_registrations;
};

TEST_F(PubSubRoutingTest, EventsReachARegistrationOnlyFromItsOwnSender)
{
    struct Case {
        const char *service; // of the registration, null: none
        const char *from;    // of the message, null: absent
        bool delivered;
    };
    const Case cases[] = {
        {nullptr, "juliet@im.example.com", true},           // own bare JID (PEP)
        {nullptr, "juliet@im.example.com/phone", true},     // another own resource
        {nullptr, "im.example.com", true},                  // own domain
        {nullptr, nullptr, true},                           // no from: the own server
        {nullptr, "romeo@im.example.com", false},           // another account's PEP
        {nullptr, "romeo@im.example.com/juliet@im.example.com", false},
        {nullptr, SERVICE, false},                          // a service needs its own registration
        {nullptr, "juliet@im.example.com.evil.net", false},
        {SERVICE, SERVICE, true},
        {SERVICE, "pubsub.im.example.com/node-agent", true}, // a full JID of the service
        {SERVICE, nullptr, false},
        {SERVICE, "juliet@im.example.com", false},
        {SERVICE, "pubsub.im.example.com.evil.net", false},
        // JIDs compare without regard to case.
        {nullptr, "Juliet@IM.example.com/phone", true},
        {nullptr, "IM.Example.com", true},
        {SERVICE, "PubSub.im.example.com/node-agent", true},
        {nullptr, "Romeo@im.example.com", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service != nullptr ? c.service : "-") + " / " + (c.from != nullptr ? c.from : "-"));
        LoggingReceiver receiver;
        Xmpp::PubSubReceiverRegistration *registration = registerFor(&receiver, "n", c.service);
        ASSERT_NE(nullptr, registration);
        m_engine->fake().drain();
        ASSERT_TRUE(m_engine->feed(eventMessage(c.from, "<item id='i1'><e xmlns='urn:x'/></item>")));
        EXPECT_EQ(c.delivered ? "item(i1 from " + std::string(c.from != nullptr ? c.from : "") + ")<e {urn:x}></e>|done;"
                              : std::string(),
                  receiver.log);
        release(registration);
    }
}

TEST_F(PubSubRoutingTest, AForeignSenderBehindTheAttributeLimitIsNotTakenForTheServer)
{
    // Read as "no from", the event would pass as the own server's.
    ASSERT_NE(nullptr, registerFor(&m_first, "n", nullptr));
    m_engine->fake().drain();
    std::string message = eventMessage("romeo@im.example.com", "<item id='i1'><e xmlns='urn:x'/></item>");
    message.insert(std::string("<message").size(), XmppTest::fillerAttributes());
    EXPECT_FALSE(m_engine->feed(message));
    EXPECT_EQ(std::string::npos, m_first.log.find("item(")) << m_first.log;
}

TEST_F(PubSubRoutingTest, NestedItemContentRetractAndPurgeReachTheHandler)
{
    LoggingReceiver &receiver = m_first, &other = m_second;
    registerFor(&receiver, "n", SERVICE);
    registerFor(&other, "m", SERVICE);
    ASSERT_TRUE(m_engine->feed(
        eventMessage(SERVICE, "<item id='a'><entry xmlns='urn:x' k='v'><p>one &amp; <b>two</b></p>tail</entry></item>"
                              "<item id='b'>plain</item><retract id='c'/>")));
    EXPECT_EQ("item(a from pubsub.im.example.com)<entry {urn:x} k=v><p {urn:x}>one & <b {urn:x}>two</b></p>tail</entry>"
              "|done;item(b from pubsub.im.example.com)plain|done;retracted(c);",
              receiver.log);
    // Several event children in one message, each to its node; a node
    // nobody registered is skipped; body and event may share a message.
    receiver.log.clear();
    ASSERT_TRUE(m_engine->feed(std::string("<message from='") + SERVICE + "'><body>hi</body><event xmlns='" +
                               EVENT_NS + "'><items node='x'><item id='lost'/></items><items node='m'><item id='d'/>"
                               "</items><purge node='n'/></event></message>"));
    EXPECT_EQ("purged;", receiver.log);
    EXPECT_EQ("item(d from pubsub.im.example.com)|done;", other.log);
    // The engine keeps reading the stream normally afterwards.
    ASSERT_TRUE(m_engine->feed(eventMessage(SERVICE, "<item id='e'/>")));
    EXPECT_EQ("purged;item(e from pubsub.im.example.com)|done;", receiver.log);
}

TEST_F(PubSubRoutingTest, ItemsAnswerReachesTheRegistrationThatAsked)
{
    LoggingReceiver &receiver = m_first;
    registerFor(&receiver, "n", SERVICE, Xmpp::PUBSUB_ALL_ITEMS);
    std::string sent = m_engine->fake().drain();
    ASSERT_NE(std::string::npos, sent.find("<items node=\"n\" />")) << sent;
    std::string id = lastIqId(sent);
    ASSERT_FALSE(id.empty()) << sent;
    ASSERT_TRUE(m_engine->feed("<iq type='result' from='" + std::string(SERVICE) + "' id='" + id +
                               "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='n'>"
                               "<item id='a'><x xmlns='urn:x'>1</x></item><item id='b'/></items></pubsub></iq>"));
    EXPECT_EQ("item(a from pubsub.im.example.com)<x {urn:x}>1</x>|done;item(b from pubsub.im.example.com)|done;"
              "items-complete;",
              receiver.log);
}

// Each answer completes its request, so that a registration released
// while its fetch was pending is freed by the answer (the sanitizer build
// reports the registration otherwise) and is silent meanwhile.
TEST_F(PubSubRoutingTest, AnswersCompleteTheirRequests)
{
    const std::string answer = "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='n'>"
                               "<item id='late'/></items></pubsub></iq>";
    for (const char *type : {"result", "error"}) {
        SCOPED_TRACE(type);
        LoggingReceiver receiver;
        Xmpp::PubSubReceiverRegistration *registration =
            m_engine->createPubSubReceiverRegistration(&receiver, "n", SERVICE, 1, __FILE__, __LINE__);
        std::string id = lastIqId(m_engine->fake().drain());
        ASSERT_FALSE(id.empty());
        m_engine->releasePubSubReceiverRegistration(registration, false);
        ASSERT_TRUE(m_engine->feed(std::string("<iq type='") + type + "' from='" + SERVICE + "' id='" + id + answer));
        EXPECT_EQ("", receiver.log);
    }
    // An error answer to a registration still held: nothing for the
    // handler, and the release afterwards frees it at once.
    LoggingReceiver receiver;
    Xmpp::PubSubReceiverRegistration *registration =
        m_engine->createPubSubReceiverRegistration(&receiver, "n", SERVICE, 1, __FILE__, __LINE__);
    std::string id = lastIqId(m_engine->fake().drain());
    ASSERT_TRUE(m_engine->feed("<iq type='error' from='" + std::string(SERVICE) + "' id='" + id +
                               "'><error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                               "</iq>"));
    EXPECT_EQ("", receiver.log);
    m_engine->releasePubSubReceiverRegistration(registration, false);
}

// A closed sender and a released registration whose requests are never
// answered go with the engine (the sanitizer build checks that they do).
TEST_F(PubSubRoutingTest, LeftoversWaitingForAnswersGoWithTheEngine)
{
    Xmpp::PubSubNodeConfig config;
    Xmpp::PubSubSender *sender = m_engine->createPubSubSenderForService(SERVICE, "s", &config, true, false);
    ASSERT_NE(nullptr, sender);
    LoggingReceiver receiver;
    Xmpp::PubSubReceiverRegistration *registration =
        m_engine->createPubSubReceiverRegistration(&receiver, "r", SERVICE, Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
    ASSERT_NE(nullptr, registration);
    m_engine->fake().drain();
    sender->close();
    m_engine->releasePubSubReceiverRegistration(registration, true);
    std::string sent = m_engine->fake().drain();
    EXPECT_NE(std::string::npos, sent.find("<delete node=\"s\"/>")) << sent;
    EXPECT_NE(std::string::npos, sent.find("<unsubscribe node=\"r\"")) << sent;
    m_engine.reset();
    EXPECT_EQ("", receiver.log);
}

TEST_F(PubSubRoutingTest, ItemsCutByAConnectionDropAreAborted)
{
    LoggingReceiver &fromEvent = m_first, &fromAnswer = m_second;
    registerFor(&fromEvent, "n", nullptr);
    registerFor(&fromAnswer, "m", SERVICE, 5);
    std::string id = lastIqId(m_engine->fake().drain());
    ASSERT_FALSE(id.empty());

    // An event item cut in the middle of its content.
    ASSERT_TRUE(m_engine->feed(std::string("<message><event xmlns='") + EVENT_NS +
                               "'><items node='n'><item id='half'><big xmlns='urn:x'>some te"));
    drop();
    EXPECT_EQ("item(half from )<big {urn:x}>some te|aborted;down(3);", fromEvent.log);
    EXPECT_EQ("down(3);", fromAnswer.log);

    // At the next session both fetch again (the event registration asks
    // for nothing) and an items answer cut by a drop is aborted too.
    fromEvent.log.clear();
    fromAnswer.log.clear();
    m_engine->goLive();
    m_engine->fake().drain();
    registerFor(&fromEvent, "o", SERVICE, 1);
    std::string again = m_engine->fake().drain();
    id = lastIqId(again);
    ASSERT_NE(std::string::npos, again.find("max_items=\"1\"")) << again;
    ASSERT_TRUE(m_engine->feed("<iq type='result' from='" + std::string(SERVICE) + "' id='" + id +
                               "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='o'>"
                               "<item id='cut'><x xmlns='urn:x'>"));
    drop();
    // The handler is told of the drop once per registration it holds.
    EXPECT_EQ("item(cut from pubsub.im.example.com)<x {urn:x}>|aborted;down(3);down(3);", fromEvent.log);

    // A complete event after the next session start arrives whole.
    fromEvent.log.clear();
    m_engine->goLive();
    ASSERT_TRUE(m_engine->feed(eventMessage(nullptr, "<item id='whole'/>")));
    EXPECT_EQ("item(whole from )|done;", fromEvent.log);
}

} // namespace
