// Contacts over a real XMPP server: the client's contacts model, wired to
// its XMPP session the way the models' root wires it, chats with a second
// account. Messages arrive as chat in order with their thread, replies go
// back as chat to the writer's resource with the thread kept, and a
// stranger's presence subscription is left for the user to answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/xmpp/event_handlers.h"
#include "protocols/xmpp/jid.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::Models;
using namespace ContactsFake;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

namespace {

constexpr char kAnn[] = "ann";
constexpr char kAnnPassword[] = "Ann-Chat-5";
constexpr char kBob[] = "bob";
constexpr char kBobPassword[] = "Bob-Chat-6";
constexpr char kEve[] = "eve";
constexpr char kEvePassword[] = "Eve-Chat-7";

// The models' root over one live session: finds or makes the contact of a
// sender by its bare address and hands it the message or the request, as
// the root's message and presence handlers do (XMPP receive thread), and
// sends through the session's client.
class SessionContactRoot : public FakeContactRoot, public Xmpp::MessageEventHandler, public Xmpp::PresenceEventHandler {
public:
    explicit SessionContactRoot(Session &session) : FakeContactRoot(false), m_session(session)
    {
        session.client->setMessageEventHandler(this);
        session.client->setPresenceEventHandler(this);
    }
    ~SessionContactRoot() override
    {
        m_session.client->setMessageEventHandler(nullptr);
        m_session.client->setPresenceEventHandler(nullptr);
        for (auto &entry : m_byAddress)
            destroy(entry.second);
    }

    // The contact of a bare address, made when unknown (events mutex held).
    TestContact *findOrMake(const std::string &bare)
    {
        auto it = m_byAddress.find(bare);
        if (it != m_byAddress.end())
            return it->second;
        auto *contact = new TestContact(this);
        contact->beginEdit(); // the model's own edits are not written back here
        contact->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_FAVOURITES, bare.c_str(), 0);
        m_byAddress[bare] = contact;
        return contact;
    }
    TestContact *contactOf(const std::string &bare)
    {
        lock();
        auto it = m_byAddress.find(bare);
        TestContact *contact = it != m_byAddress.end() ? it->second : nullptr;
        unlock();
        return contact;
    }

    void message(const char *from, uint32_t fromLength, const char *, uint32_t, const char *, uint32_t, bool chat,
                 char *body, uint32_t bodyLength, char *subject, uint32_t subjectLength, const char *thread,
                 uint32_t threadLength, int64_t timeStamp) override
    {
        const char *bare = nullptr;
        const char *resource = nullptr;
        uint32_t bareLength = 0;
        uint32_t resourceLength = 0;
        jidSplitBare(&bare, &bareLength, &resource, &resourceLength, from, fromLength);
        lock();
        TestContact *contact = findOrMake(std::string(bare, bareLength));
        contact->queueMessageReceived(chat ? 1 : 0, body, bodyLength, subject, subjectLength, resource,
                                      resourceLength, thread, threadLength, timeStamp);
        unlock();
        std::free(body);
        std::free(subject);
        ++queued;
        m_session.events.notify();
    }
    void chatState(const char *, uint32_t, uint32_t) override {}
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *, uint32_t) override
    {
        const char *bare = nullptr;
        uint32_t bareLength = 0;
        jidSplitBare(&bare, &bareLength, nullptr, nullptr, from, fromLength);
        lock();
        findOrMake(std::string(bare, bareLength))->queueSubscriptionRequest();
        unlock();
        ++queued;
        m_session.events.notify();
    }
    void presence(const char *, uint32_t, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &) override
    {
    }

    // Received messages carry the time of reception; so do sent ones.
    int64_t currentTime() override { return static_cast<int64_t>(std::time(nullptr)); }
    bool sendChatMessage(const char *to, const char *body, const char *thread) override
    {
        return m_session.client->sendThreadMessage(to, static_cast<uint32_t>(strlen(to)), 1, body, thread);
    }
    bool answerSubscription(const char *jid, const char *id, bool accept) override
    {
        FakeContactRoot::answerSubscription(jid, id, accept);
        return m_session.client->sendPresenceSubscribed(jid, static_cast<uint32_t>(strlen(jid)), id,
                                                        static_cast<uint32_t>(strlen(id)), accept);
    }

    std::atomic<int> queued{0};

private:
    Session &m_session;
    std::map<std::string, TestContact *> m_byAddress;
};

// What the second account receives.
class Inbox : public Xmpp::MessageEventHandler {
public:
    explicit Inbox(WaitingEventHandler *events) : m_events(events) {}
    struct Message {
        std::string from;
        bool chat;
        std::string body;
        std::string thread;
    };
    void message(const char *from, uint32_t fromLength, const char *, uint32_t, const char *, uint32_t, bool chat,
                 char *body, uint32_t bodyLength, char *subject, uint32_t, const char *thread,
                 uint32_t threadLength, int64_t) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({std::string(from, fromLength), chat, std::string(body, bodyLength),
                                  std::string(thread != nullptr ? thread : "", threadLength)});
        }
        std::free(body);
        std::free(subject);
        m_events->notify();
    }
    void chatState(const char *, uint32_t, uint32_t) override {}
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
};

class History : public ContactMessageEnumerator {
public:
    void message(const ContactMessage &m) override { texts.push_back(std::string(m.incoming ? "<" : ">") + m.text); }
    std::vector<std::string> texts;
};

class ContactsPeerTest : public SessionKit::PeerSuite<ContactsPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kAnn, kAnnPassword});
        options.accounts.push_back({kBob, kBobPassword});
        options.accounts.push_back({kEve, kEvePassword});
        return options;
    }
};

} // namespace

TEST_F(ContactsPeerTest, ChatMessagesAndRepliesKeepTheirTypeThreadAndOrder)
{
    Session ann(*s_server, kAnn, kAnnPassword);
    Session bob(*s_server, kBob, kBobPassword);
    SessionContactRoot models(ann);
    models.own = ann.bare;
    Inbox bobInbox(&bob.events);
    bob.client->setMessageEventHandler(&bobInbox);
    ASSERT_TRUE(ann.goLiveAvailable()) << s_server->log();
    ASSERT_TRUE(bob.goLiveAvailable()) << s_server->log();
    std::string annFull = ann.fullJid();

    for (const char *text : {"one", "two", "three"})
        ASSERT_TRUE(bob.client->sendThreadMessage(annFull.c_str(), static_cast<uint32_t>(annFull.size()), 1, text,
                                                  "rope-thread-1"));
    ASSERT_TRUE(ann.events.waitFor([&] { return models.queued.load() >= 3; })) << s_server->log();

    // The GUI thread's pops: three chat messages from bob's resource in one thread.
    TestContact *bobContact = models.contactOf(bob.bare);
    ASSERT_NE(nullptr, bobContact);
    ConversationThreadPtr thread;
    int popped = 0;
    while (ContactEvent *event = bobContact->popEvent()) {
        ASSERT_EQ(ContactEvent::EVENT_TYPE_MESSAGE_RECEIVED, event->getType());
        uint32_t messageType = 0;
        thread = event->getMessage(nullptr, nullptr, nullptr, &messageType);
        EXPECT_EQ(1u, messageType);
        delete event;
        ++popped;
    }
    EXPECT_EQ(3, popped);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ("rope-thread-1", thread->thread);
    EXPECT_EQ(bob.fullJid(), bob.bare + "/" + thread->resource);
    EXPECT_EQ(1u, bobContact->threadCount());

    ASSERT_TRUE(bobContact->sendMessage(thread.get(), "reply & more"));
    ASSERT_TRUE(bob.events.waitFor([&] { return !bobInbox.messages().empty(); })) << s_server->log();
    Inbox::Message reply = bobInbox.messages().front();
    EXPECT_TRUE(reply.chat);
    EXPECT_EQ("reply & more", reply.body);
    EXPECT_EQ("rope-thread-1", reply.thread);
    EXPECT_EQ(annFull, reply.from);

    History history;
    bobContact->enumerateChatHistory(&history);
    EXPECT_EQ((std::vector<std::string>{"<one", "<two", "<three", ">reply & more"}), history.texts);
    // No callback may reach the handlers of this test once it returns.
    bob.disconnect();
    ann.disconnect();
}

TEST_F(ContactsPeerTest, StrangersSubscriptionRequestIsNotAccepted)
{
    TrafficLog eveTraffic; // outlives the session that logs into it
    Session ann(*s_server, kAnn, kAnnPassword);
    Session eve(*s_server, kEve, kEvePassword);
    SessionContactRoot models(ann);
    Inbox eveInbox(&eve.events);
    eve.client->setMessageEventHandler(&eveInbox);
    eve.client->setNetworkLogger(&eveTraffic);
    ASSERT_TRUE(ann.goLiveAvailable()) << s_server->log();
    ASSERT_TRUE(eve.goLiveAvailable()) << s_server->log();

    ASSERT_TRUE(eve.client->sendPresenceSubscribe(ann.bare.c_str(), static_cast<uint32_t>(ann.bare.size()), "sub1", 4));
    ASSERT_TRUE(ann.events.waitFor([&] { return models.queued.load() >= 1; })) << s_server->log();
    TestContact *stranger = models.contactOf(eve.bare);
    ASSERT_NE(nullptr, stranger);
    EXPECT_EQ(std::vector<int32_t>{ContactEvent::EVENT_TYPE_SUBSCRIPTION_REQUEST}, models.drain(stranger));
    EXPECT_TRUE(stranger->isSubscriptionRequested());
    EXPECT_TRUE(models.answers.empty());

    // Anything ann's session had sent eve by now would reach eve before this
    // message, which travels the same stream.
    ASSERT_TRUE(stranger->sendMessage(nullptr, "hello"));
    ASSERT_TRUE(eve.events.waitFor([&] { return !eveInbox.messages().empty(); })) << s_server->log();
    EXPECT_FALSE(eveTraffic.contains("type=\"subscribed\"")) << eveTraffic.snapshot();
    EXPECT_FALSE(eveTraffic.contains("type='subscribed'")) << eveTraffic.snapshot();
    eve.disconnect();
    ann.disconnect();
}
