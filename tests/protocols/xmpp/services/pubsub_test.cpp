// Publish-subscribe senders, receiver registrations and event routing over
// a recording fake connection.

#include "protocols/xmpp/pubsub.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocols/xmpp/xml/parser.h"
#include "protocols/xmpp/types.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace {

using FakeConnection = XmppFake::RecordingConnection;

// Service JID used as the pubsub host. Tests compare it with the to field of sent requests and
// with the publisher reported for fetched items.
const char SERVICE[] = "pubsub.example.net";

// Configuration form expected in a create request built from a default-constructed
// PubSubNodeConfig. The create test appends it verbatim after the create element, so any change to
// the default config values must be mirrored here.
const char DEFAULT_FORM[] =
    "<configure><x xmlns=\"jabber:x:data\" type=\"submit\">"
    "<field var=\"FORM_TYPE\" type=\"hidden\"><value>http://jabber.org/protocol/pubsub#node_config</value></field>"
    "<field var=\"pubsub#access_model\"><value>open</value></field>"
    "<field var=\"pubsub#max_items\"><value>1</value></field>"
    "<field var=\"pubsub#persist_items\"><value>1</value></field>"
    "<field var=\"pubsub#purge_offline\"><value>0</value></field>"
    "<field var=\"pubsub#send_last_published_item\"><value>on_sub_and_presence</value></field>"
    "<field var=\"pubsub#notify_retract\"><value>1</value></field>"
    "</x></configure>";

// Feeds the children of a document's root element to a client, as the
// engine does with an IQ payload or the children of an event element.
class InnerFeeder : public Xml::XmlParserClient {
public:
    // The target is borrowed, not owned. It must outlive the feeder, which in feedInner lives for
    // a single parse.
    explicit InnerFeeder(Xml::XmlParserClient *target) : m_target(target) {}
    // m_depth counts open elements, including the root. The post-increment drops the root start,
    // seen at depth 0, and forwards every deeper start. For
    // "<event><items><item/></items></event>" the event start is dropped, while items and item
    // reach the target.
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        if (m_depth++ > 0)
            m_target->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    // Text is forwarded only inside a child of the root (depth 2 or more), so text lying directly
    // under the root never reaches the target.
    void characters(const char *data, uint32_t length) override
    {
        if (m_depth > 1)
            m_target->characters(data, length);
    }
    // The pre-decrement mirrors elementStart. The root's end brings the depth back to 0 and is
    // dropped, while every child end leaves it at 1 or more and is forwarded, so the target sees
    // balanced starts and ends.
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        if (--m_depth > 0)
            m_target->elementEnd(uri, uriLength, name, nameLength);
    }
    // Completion and abort of the outer document are swallowed. Callers signal the end themselves,
    // through eventEnd or responseComplete.
    void payloadComplete() override {}
    void payloadAborted() override {}

private:
    Xml::XmlParserClient *m_target;
    int m_depth = 0;
};

// Parses the whole document in one call through an InnerFeeder, so the target sees only what lies
// inside the root element. A parse failure returns from this helper and is recorded as a failure
// of the calling test.
void feedInner(Xml::XmlParserClient *target, const std::string &document)
{
    InnerFeeder feeder(target);
    Xml::XmlParser parser;
    parser.setClient(&feeder);
    ASSERT_TRUE(parser.parse(document.data(), static_cast<uint32_t>(document.size()), true, nullptr, nullptr));
}

// Records every call as a short text.
class RecordingHandler : public Xmpp::PubSubReceiverHandler {
public:
    // Text of every callback in arrival order. Tests compare it as a whole, so the exact formats
    // below are part of each expectation.
    std::string m_log;
    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength, const Xml::XmlAttribute *,
                      uint32_t) override
    {
        // Namespaces and attributes are dropped and only the local name is logged, so "<p/>"
        // appears as "<p></p>".
        m_log += "<" + std::string(name, nameLength) + ">";
    }
    void characters(const char *data, uint32_t length) override { m_log.append(data, length); }
    void elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override
    {
        m_log += "</" + std::string(name, nameLength) + ">";
    }
    // "|done;" ends one item's payload; "|aborted;" marks one cut short.
    void payloadComplete() override { m_log += "|done;"; }
    void payloadAborted() override { m_log += "|aborted;"; }
    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override
    {
        // An empty publisher, as with registrations without a service, yields text such as "item(a
        // from )".
        m_log += "item(" + std::string(id, idLength) + " from " + std::string(publisher, publisherLength) + ")";
    }
    void itemsComplete() override { m_log += "items-complete;"; }
    void xmppConnectionDown(uint32_t reason) override { m_log += "down(" + std::to_string(reason) + ");"; }
    void itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *id, uint32_t idLength) override
    {
        m_log += "retracted(" + std::string(id, idLength) + ");";
    }
    void nodePurged(Xmpp::PubSubReceiverRegistration *) override { m_log += "purged;"; }
};

// Wires a PubSubConnection to the recording fake, so every request the pubsub code sends lands in
// m_engine.m_sent. The declaration order constructs m_engine before m_pubsub, which receives its
// address.
class PubSubTest : public ::testing::Test {
protected:
    FakeConnection m_engine;
    Xmpp::PubSubConnection m_pubsub{&m_engine};
    RecordingHandler m_handler;

    // Plays one incoming event message: eventBegin with the sender, then the event element's
    // children through InnerFeeder, then eventEnd. A null from is passed with length 0 and stands
    // for a message without a sender.
    void sendEvent(const char *from, const std::string &children)
    {
        m_pubsub.eventBegin(from, from != nullptr ? static_cast<uint32_t>(std::strlen(from)) : 0);
        feedInner(&m_pubsub, "<event xmlns='http://jabber.org/protocol/pubsub#event'>" + children + "</event>");
        m_pubsub.eventEnd();
    }
};

// --- sender -----------------------------------------------------------------

TEST_F(PubSubTest, CreateWritesTheConfigurationFormToTheService)
{
    // The session is live before the sender exists, so the create request goes out at once.
    m_pubsub.sessionLive();
    Xmpp::PubSubNodeConfig config;
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("calls/me", &config, false, false, SERVICE);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    EXPECT_EQ(m_engine.m_sent[0].to, SERVICE);
    EXPECT_EQ(m_engine.m_sent[0].type, Xmpp::IQ_TYPE_SET);
    EXPECT_EQ(m_engine.m_sent[0].payload, std::string("<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                                                      "<create node=\"calls/me\"/>") +
                                              DEFAULT_FORM + "</pubsub>");
    // With the third argument false, no handler waits for the answer to the create.
    EXPECT_EQ(m_engine.m_sent[0].handler, nullptr);
    sender->close();
}

TEST_F(PubSubTest, SenderBeforeSessionCreatesOnceAtFirstSession)
{
    Xmpp::PubSubNodeConfig config;
    // Created before any session, so nothing can be sent yet.
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("n", &config, false, false, nullptr);
    EXPECT_TRUE(m_engine.m_sent.empty());
    m_pubsub.sessionLive();
    // The second session start must not repeat the create, so exactly one request is recorded
    // across both sessions.
    m_pubsub.connectionDown(1);
    m_pubsub.sessionLive();
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    // A null service leaves the to field empty, addressing the request to the own account.
    EXPECT_EQ(m_engine.m_sent[0].to, "");
    sender->close();
}

TEST_F(PubSubTest, PublishStreamsALargeItemUnchanged)
{
    m_pubsub.sessionLive();
    // With a null config no create is sent and the node is used as it is.
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("board", nullptr, false, false, SERVICE);
    ASSERT_TRUE(m_engine.m_sent.empty()); // no configuration: the node exists
    std::string data(100000, 'x');
    // Markup and an entity at the start show that item data is written unescaped, byte for byte.
    // The size of 100000 checks that a large item arrives whole, in one ended IQ.
    data.replace(0, 6, "<a>&b;");
    ASSERT_TRUE(sender->publish(data.data(), static_cast<uint32_t>(data.size()), "current"));
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    EXPECT_TRUE(m_engine.m_sent[0].ended);
    EXPECT_EQ(m_engine.m_sent[0].payload,
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish node=\"board\"><item id=\"current\">" + data +
                  "</item></publish></pubsub>");
    // A length of zero with nul-terminated text still puts "<b/>" in full into the item. A null id
    // leaves the id attribute out.
    ASSERT_TRUE(sender->publish("<b/>", 0, nullptr));
    EXPECT_EQ(m_engine.m_sent[1].payload,
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish node=\"board\"><item><b/>"
              "</item></publish></pubsub>");
    sender->close(); // a node it did not create stays
    EXPECT_EQ(m_engine.m_sent.size(), 2u);
}

TEST_F(PubSubTest, FailedWriteInsidePublishAbandonsTheItem)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("board", nullptr, false, false, SERVICE);
    // Each pass fails a different write of the fake: 1 the head, 2 the data, 3 the tail. Whichever
    // fails, publish returns false and no item stays open. The next publish, with writes working
    // again, goes out whole and ended.
    for (int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        // Resets the fake's write counter so the failing number counts from this publish.
        m_engine.m_writes = 0;
        m_engine.m_failWriteNumber = failing; // head, data, tail
        EXPECT_FALSE(sender->publish("<x/>", 0, "i"));
        EXPECT_FALSE(sender->itemOpen());
        m_engine.m_failWriteNumber = 0;
        ASSERT_TRUE(sender->publish("<y/>", 0, "i"));
        EXPECT_NE(m_engine.m_sent.back().payload.find("<y/>"), std::string::npos);
        EXPECT_TRUE(m_engine.m_sent.back().ended);
    }
    // With m_accept cleared the publish fails, and again no item is left open.
    m_engine.m_accept = false;
    EXPECT_FALSE(sender->publish("<z/>", 0, nullptr));
    EXPECT_FALSE(sender->itemOpen());
    sender->close();
}

TEST_F(PubSubTest, OwnerRequestsHaveTheirFixedForms)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubNodeConfig config;
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("n", &config, false, false, SERVICE);
    // Retract with true adds notify="true"; with false the attribute is absent.
    ASSERT_TRUE(sender->retract("i1", true));
    ASSERT_TRUE(sender->retract("i2", false));
    ASSERT_TRUE(sender->purge());
    // closeAndDelete sends the owner delete. The five requests are the create, two retracts, the
    // purge and the delete.
    sender->closeAndDelete();
    ASSERT_EQ(m_engine.m_sent.size(), 5u);
    EXPECT_EQ(m_engine.m_sent[1].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract node=\"n\" "
                                          "notify=\"true\"><item id=\"i1\"/></retract></pubsub>");
    EXPECT_EQ(m_engine.m_sent[2].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract node=\"n\">"
                                          "<item id=\"i2\"/></retract></pubsub>");
    // Purge and delete use the owner namespace, while publish and retract use the plain pubsub
    // namespace.
    EXPECT_EQ(m_engine.m_sent[3].payload,
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><purge node=\"n\" /></pubsub>");
    EXPECT_EQ(m_engine.m_sent[4].payload,
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><delete node=\"n\"/></pubsub>");
}

TEST_F(PubSubTest, ConflictOnCreateReconfiguresTheNode)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubNodeConfig config;
    // Every field differs from the default form, so each expected piece below can only come from
    // this config.
    config.accessModel = Xmpp::PUBSUB_ACCESS_WHITELIST;
    config.maxItems = 0;
    config.destroyOffline = true;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("n", &config, true, false, SERVICE);
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    // With the third argument true, the sender is registered as the handler of the create's
    // answer.
    ASSERT_EQ(m_engine.m_sent[0].handler, sender);
    // A conflict answer to the create makes the sender send an owner configure carrying its config
    // instead.
    sender->errorResponse(0, 0, Xmpp::STANZA_ERROR_CONFLICT, "");
    sender->responseComplete();
    ASSERT_EQ(m_engine.m_sent.size(), 2u);
    const std::string &configure = m_engine.m_sent[1].payload;
    EXPECT_EQ(configure.rfind("<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><configure node=\"n\">", 0),
              0u);
    // maxItems 0 yields persist_items 0 alongside max_items 0, and destroyOffline yields
    // destroy_offline 1.
    for (const char *piece : {"<value>whitelist</value>", "max_items\"><value>0<", "persist_items\"><value>0<",
                              "destroy_offline\"><value>1<", "<value>never</value>"})
        EXPECT_NE(configure.find(piece), std::string::npos) << piece;
    // The configure is counted: closing now keeps the sender until its answer.
    sender->close();
    // Plays the configure's empty answer so the closed sender can finish.
    sender->reset(0);
    sender->responseComplete();
}

TEST_F(PubSubTest, AlwaysRecreateDeletesThenCreatesOnce)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubNodeConfig config;
    // With the fourth argument true, a delete is sent before the create, both at creation.
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("n", &config, false, true, SERVICE);
    ASSERT_EQ(m_engine.m_sent.size(), 2u);
    EXPECT_NE(m_engine.m_sent[0].payload.find("<delete node=\"n\"/>"), std::string::npos);
    EXPECT_NE(m_engine.m_sent[1].payload.find("<create node=\"n\"/>"), std::string::npos);
    sender->close(); // sends the delete on close; the counted delete is pending
    EXPECT_EQ(m_engine.m_sent.size(), 3u);
    sender->reset(0);
    sender->responseComplete(); // frees the sender; no second create
    EXPECT_EQ(m_engine.m_sent.size(), 3u);
}

// Walks a list of JIDs (null entries included).
class ListEnumerator : public Xmpp::PubSubWhiteListEnumerator {
public:
    // Takes the list by value. Entries may be null and are handed out as they are.
    explicit ListEnumerator(std::vector<const char *> jids) : m_jids(std::move(jids)) {}
    void next() override { ++m_position; }
    bool atEnd() override { return m_position >= m_jids.size(); }
    // Past the end, current gives null instead of reading beyond the vector.
    const char *current() override { return m_position < m_jids.size() ? m_jids[m_position] : nullptr; }

private:
    std::vector<const char *> m_jids;
    size_t m_position = 0;
};

// Head and tail of the owner affiliations request for node "wl". Every expected payload is the
// head, then one affiliation element per JID, then the tail.
const char AFFILIATIONS_HEAD[] =
    "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><affiliations node=\"wl\">";
const char AFFILIATIONS_TAIL[] = "</affiliations></pubsub>";

TEST_F(PubSubTest, AffiliationsNameEveryJidWithTheWordOfItsRights)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("wl", nullptr, false, false, SERVICE);
    struct Case {
        bool canPublish, canSubscribe;
        const char *word;
    };
    // Each pair of rights maps to one word: both rights give publisher, publish only gives
    // publish-only, subscribe only gives member, and neither gives none.
    const Case cases[] = {
        {true, true, "publisher"}, {true, false, "publish-only"}, {false, true, "member"}, {false, false, "none"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Cleared for each case, so index 0 is always this case's request.
        m_engine.m_sent.clear();
        ListEnumerator three({"a@example.net", "b@example.net/r", "c@example.net"});
        ASSERT_TRUE(sender->setAffiliations(&three, c.canPublish, c.canSubscribe));
        ASSERT_EQ(m_engine.m_sent.size(), 1u);
        const XmppFake::SentIq &sent = m_engine.m_sent[0];
        EXPECT_TRUE(sent.ended);
        EXPECT_EQ(sent.to, SERVICE);
        EXPECT_EQ(sent.type, Xmpp::IQ_TYPE_SET);
        // Affiliation changes are sent without a handler, so no answer is waited for.
        EXPECT_EQ(sent.handler, nullptr);
        std::string expected = AFFILIATIONS_HEAD;
        for (const char *jid : {"a@example.net", "b@example.net/r", "c@example.net"})
            expected += std::string("<affiliation jid=\"") + jid + "\" affiliation=\"" + c.word + "\"/>";
        EXPECT_EQ(sent.payload, expected + AFFILIATIONS_TAIL);
    }
    // The single-member forms.
    m_engine.m_sent.clear();
    // A single member with subscribe but no publish rights gets "member". Removal sends "none" for
    // the same JID.
    ASSERT_TRUE(sender->addWhiteListMember("bob@example.net", false, true));
    ASSERT_TRUE(sender->removeWhiteListMember("bob@example.net"));
    ASSERT_EQ(m_engine.m_sent.size(), 2u);
    EXPECT_EQ(m_engine.m_sent[0].payload, std::string(AFFILIATIONS_HEAD) +
                                              "<affiliation jid=\"bob@example.net\" affiliation=\"member\"/>" +
                                              AFFILIATIONS_TAIL);
    EXPECT_EQ(m_engine.m_sent[1].payload, std::string(AFFILIATIONS_HEAD) +
                                              "<affiliation jid=\"bob@example.net\" affiliation=\"none\"/>" +
                                              AFFILIATIONS_TAIL);
    sender->close();
}

TEST_F(PubSubTest, AffiliationJidsAreEscapedAndOversizedOnesLeftOut)
{
    m_pubsub.sessionLive();
    // Without service the request goes to the own account (PEP).
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("wl", nullptr, false, false, nullptr);
    // A JID exactly PUBSUB_AFFILIATION_BYTES long is too large and is left out of the request.
    std::string huge(Xmpp::PUBSUB_AFFILIATION_BYTES, 'h');
    // The entries are one JID with every XML special character, a null, the oversized one and a
    // plain one. Only the first and last appear in the payload.
    ListEnumerator jids({"e\"vil/><x a='1'&", nullptr, huge.c_str(), "ok@example.net"});
    // Everything that fits is sent and the request stays well-formed; the
    // result tells that JIDs were left out.
    EXPECT_FALSE(sender->setAffiliations(&jids, true, true));
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    // With a null service the request goes to the own account, leaving to empty.
    EXPECT_EQ(m_engine.m_sent[0].to, "");
    EXPECT_TRUE(m_engine.m_sent[0].ended);
    // Quote, greater-than, less-than, apostrophe and ampersand are each replaced by their entity.
    EXPECT_EQ(m_engine.m_sent[0].payload,
              std::string(AFFILIATIONS_HEAD) +
                  "<affiliation jid=\"e&quot;vil/&gt;&lt;x a=&apos;1&apos;&amp;\" affiliation=\"publisher\"/>"
                  "<affiliation jid=\"ok@example.net\" affiliation=\"publisher\"/>" +
                  AFFILIATIONS_TAIL);
    // A null enumerator or a null JID fails without sending anything.
    EXPECT_FALSE(sender->setAffiliations(nullptr, true, true));
    EXPECT_FALSE(sender->addWhiteListMember(nullptr, true, true));
    // With m_accept cleared a valid JID also fails, and the recorded request count stays at one.
    m_engine.m_accept = false;
    EXPECT_FALSE(sender->addWhiteListMember("ok@example.net", true, true));
    EXPECT_EQ(m_engine.m_sent.size(), 1u);
    sender->close();
}

TEST_F(PubSubTest, NodeNamesItemIdsAndTheOwnJidAreEscaped)
{
    // The own full JID holds a quote and a less-than, to check escaping of the jid attribute of
    // subscribe.
    m_engine.m_fullJid = "alice@example.net/a\"b<c";
    m_pubsub.sessionLive();
    Xmpp::PubSubSender *sender = m_pubsub.createPubSubSender("n&\"", nullptr, false, false, SERVICE);
    ASSERT_TRUE(sender->publish("<x/>", 0, "i'<"));
    ASSERT_TRUE(sender->retract("i'<", false));
    Xmpp::PubSubReceiverRegistration *registration =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n&\"", SERVICE, 2, __FILE__, __LINE__);
    // Four requests are expected, in order: publish, retract, subscribe and items.
    ASSERT_EQ(m_engine.m_sent.size(), 4u);
    EXPECT_EQ(m_engine.m_sent[0].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish "
                                          "node=\"n&amp;&quot;\"><item id=\"i&apos;&lt;\"><x/></item></publish></pubsub>");
    EXPECT_EQ(m_engine.m_sent[1].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract "
                                          "node=\"n&amp;&quot;\"><item id=\"i&apos;&lt;\"/></retract></pubsub>");
    EXPECT_EQ(m_engine.m_sent[2].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><subscribe "
                                          "node=\"n&amp;&quot;\" jid=\"alice@example.net/a&quot;b&lt;c\"/></pubsub>");
    EXPECT_EQ(m_engine.m_sent[3].payload, "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><items "
                                          "node=\"n&amp;&quot;\" max_items=\"2\"/></pubsub>");
    // Plays the items answer as empty, so the registration has no pending request when released.
    registration->reset(0);
    registration->responseComplete();
    m_pubsub.releasePubSubReceiverRegistration(registration, false);
    sender->close();
}

// --- receiver registrations -------------------------------------------------

TEST_F(PubSubTest, RegistrationSubscribesAndFetchesAtEverySessionStart)
{
    // Created before any session, so nothing is sent until sessionLive.
    Xmpp::PubSubReceiverRegistration *registration =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "conferences", SERVICE, 5, __FILE__, __LINE__);
    ASSERT_NE(registration, nullptr);
    EXPECT_TRUE(m_engine.m_sent.empty());
    // The jid in subscribe is the fake connection's own full JID.
    const std::string subscribe = "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><subscribe "
                                  "node=\"conferences\" jid=\"alice@example.net/desk\"/></pubsub>";
    const std::string items =
        "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"conferences\" max_items=\"5\"/></pubsub>";
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        m_engine.m_sent.clear();
        // Every session start repeats both requests: subscribe, then an items get whose answer
        // goes to the registration.
        m_pubsub.sessionLive();
        ASSERT_EQ(m_engine.m_sent.size(), 2u);
        EXPECT_EQ(m_engine.m_sent[0].payload, subscribe);
        EXPECT_EQ(m_engine.m_sent[1].payload, items);
        EXPECT_EQ(m_engine.m_sent[1].type, Xmpp::IQ_TYPE_GET);
        EXPECT_EQ(m_engine.m_sent[1].handler, registration);
        registration->reset(0);
        registration->responseComplete();
        // Each connection loss reaches the handler with its reason, once per session.
        m_pubsub.connectionDown(3);
    }
    EXPECT_EQ(m_handler.m_log, "down(3);down(3);");
    m_pubsub.releasePubSubReceiverRegistration(registration, true);
    EXPECT_TRUE(m_handler.m_registrations.empty());
}

TEST_F(PubSubTest, ItemsAnswerStreamsEveryItemToTheHandler)
{
    m_pubsub.sessionLive();
    // PUBSUB_ALL_ITEMS leaves max_items out of the items request.
    Xmpp::PubSubReceiverRegistration *registration = m_pubsub.createPubSubReceiverRegistration(
        &m_handler, "profile", nullptr, Xmpp::PUBSUB_ALL_ITEMS, __FILE__, __LINE__);
    ASSERT_EQ(m_engine.m_sent.size(), 1u); // no service: no subscribe
    EXPECT_EQ(m_engine.m_sent[0].payload,
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"profile\" /></pubsub>");
    registration->reset(0);
    // Each item becomes itemStart with its id, then the item's children, then payloadComplete.
    // items-complete comes once, after the last item. The publisher is empty because the
    // registration has no service.
    feedInner(registration, "<iq><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='profile'>"
                            "<item id='a'><p><q>1</q></p></item><item id='b'><p>2</p></item>"
                            "</items></pubsub></iq>");
    registration->responseComplete();
    EXPECT_EQ(m_handler.m_log, "item(a from )<p><q>1</q></p>|done;item(b from )<p>2</p>|done;items-complete;");
    m_pubsub.releasePubSubReceiverRegistration(registration, false);
}

TEST_F(PubSubTest, UnknownElementsOfAnItemsAnswerAreSkippedWhole)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubReceiverRegistration *registration =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n", SERVICE, 1, __FILE__, __LINE__);
    registration->reset(0);
    // An element beside items, one beside the items, one around an item:
    // their ends must not end the pubsub or items element early.
    feedInner(registration, "<iq><other><items><item id='no1'/></items></other>"
                            "<pubsub xmlns='http://jabber.org/protocol/pubsub'><set/><items node='n'>"
                            "<note><item id='no2'/></note><item id='a'><p/></item><x/><item id='b'/>"
                            "</items><after><item id='no3'/></after></pubsub></iq>");
    registration->responseComplete();
    // With a service, the publisher reported for every fetched item is that service.
    EXPECT_EQ(m_handler.m_log,
              "item(a from pubsub.example.net)<p></p>|done;item(b from pubsub.example.net)|done;items-complete;");
    m_pubsub.releasePubSubReceiverRegistration(registration, false);
}

TEST_F(PubSubTest, ReleaseWhilePendingSilencesTheHandler)
{
    m_pubsub.sessionLive();
    Xmpp::PubSubReceiverRegistration *registration =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n", SERVICE, 1, __FILE__, __LINE__);
    ASSERT_EQ(m_engine.m_sent.size(), 2u);
    // Release with true sends an unsubscribe as the third request.
    m_pubsub.releasePubSubReceiverRegistration(registration, true);
    ASSERT_EQ(m_engine.m_sent.size(), 3u);
    EXPECT_NE(m_engine.m_sent[2].payload.find("<unsubscribe node=\"n\""), std::string::npos);
    EXPECT_TRUE(m_handler.m_registrations.empty());
    // The answer still arrives at the registration, which frees itself.
    registration->reset(0);
    feedInner(registration, "<iq><pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='n'>"
                            "<item id='a'/></items></pubsub></iq>");
    registration->responseComplete();
    // Nothing reaches the handler after release, neither the answered item nor items-complete.
    EXPECT_EQ(m_handler.m_log, "");
}

TEST_F(PubSubTest, ReleaseDuringAnEventItemAbortsIt)
{
    // Registered without a service and with a max of 0. No session is live, so nothing is sent.
    Xmpp::PubSubReceiverRegistration *registration =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n", nullptr, 0, __FILE__, __LINE__);
    m_pubsub.eventBegin(nullptr, 0);
    // Raw callbacks replace feedInner here, so the release can happen between an item's start and
    // its end.
    Xml::XmlAttribute node{nullptr, 0, "node", 4, "n", 1};
    m_pubsub.elementStart(nullptr, 0, "items", 5, &node, 1);
    m_pubsub.elementStart(nullptr, 0, "item", 4, nullptr, 0);
    // Released while the item is open, the handler gets payloadAborted at once. The late element
    // and the remaining ends are not forwarded.
    m_pubsub.releasePubSubReceiverRegistration(registration, false);
    m_pubsub.elementStart(nullptr, 0, "late", 4, nullptr, 0);
    m_pubsub.elementEnd(nullptr, 0, "late", 4);
    m_pubsub.elementEnd(nullptr, 0, "item", 4);
    m_pubsub.elementEnd(nullptr, 0, "items", 5);
    m_pubsub.eventEnd();
    // Both fields of the logged item are empty: the item has no id attribute and the event has no
    // sender.
    EXPECT_EQ(m_handler.m_log, "item( from )|aborted;");
}

// --- event routing ------------------------------------------------------------

TEST_F(PubSubTest, EventsReachOnlyRegistrationsOfTheirSender)
{
    struct Case {
        const char *service; // registration's service, null: none
        const char *from;    // the message's from, null: absent
        bool delivered;
    };
    // With a service, only messages from that service's bare JID, with or without a resource, are
    // delivered; a lookalike domain or a missing from is not. Without a service, a message without
    // from, from the own account (bare or with any resource) or from its server domain is
    // delivered. Other accounts, a resource imitating the own JID, and the service itself are
    // rejected.
    const Case cases[] = {
        {SERVICE, SERVICE, true},
        {SERVICE, "pubsub.example.net/res", true},
        {SERVICE, "mallory@example.net", false},
        {SERVICE, nullptr, false},
        {SERVICE, "pubsub.example.net.evil", false},
        {nullptr, nullptr, true},
        {nullptr, "alice@example.net", true},
        {nullptr, "alice@example.net/phone", true},
        {nullptr, "example.net", true},
        {nullptr, "mallory@example.net", false},
        {nullptr, "mallory@example.net/alice@example.net", false},
        {nullptr, SERVICE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service ? c.service : "-") + " / " + (c.from ? c.from : "-"));
        Xmpp::PubSubReceiverRegistration *registration =
            m_pubsub.createPubSubReceiverRegistration(&m_handler, "list", c.service, 0, __FILE__, __LINE__);
        m_handler.m_log.clear();
        // One event carries an item, a retraction and a purge for the node, so each case checks
        // all three kinds of notification.
        sendEvent(c.from, "<items node='list'><item id='x'><e/></item><retract id='y'/></items><purge node='list'/>");
        // The publisher logged is the message's from as given, resource included.
        std::string expected = "item(x from " + std::string(c.from ? c.from : "") + ")<e></e>|done;retracted(y);purged;";
        EXPECT_EQ(m_handler.m_log, c.delivered ? expected : "");
        // Released each time so the next case's registration is the only one for the node.
        m_pubsub.releasePubSubReceiverRegistration(registration, false);
    }
}

TEST_F(PubSubTest, EventGoesToTheNewestRegistrationOfItsNodeOnly)
{
    RecordingHandler older;
    // Two registrations on node n and one on n2, all without a service.
    Xmpp::PubSubReceiverRegistration *first =
        m_pubsub.createPubSubReceiverRegistration(&older, "n", nullptr, 0, __FILE__, __LINE__);
    Xmpp::PubSubReceiverRegistration *second =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n", nullptr, 0, __FILE__, __LINE__);
    Xmpp::PubSubReceiverRegistration *other =
        m_pubsub.createPubSubReceiverRegistration(&m_handler, "n2", nullptr, 0, __FILE__, __LINE__);
    // Only the newest registration of n gets item 1. n3 has no registration, so its item is
    // dropped.
    sendEvent(nullptr, "<items node='n'><item id='1'>t</item></items><items node='n3'><item id='2'/></items>");
    EXPECT_EQ(m_handler.m_log, "item(1 from )t|done;");
    EXPECT_EQ(older.m_log, "");
    // Once the newer registration is released, the older one for n receives events again.
    m_pubsub.releasePubSubReceiverRegistration(second, false);
    sendEvent(nullptr, "<items node='n'><item id='3'/></items>");
    EXPECT_EQ(older.m_log, "item(3 from )|done;");
    m_pubsub.releasePubSubReceiverRegistration(first, false);
    m_pubsub.releasePubSubReceiverRegistration(other, false);
}

} // namespace
