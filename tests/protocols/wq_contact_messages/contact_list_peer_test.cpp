// The contact list receiver against a real prosody with PEP: items of the
// own account's contacts node arrive (fetched at sign-in and as events from
// a second session of the account) with their fields, retractions arrive,
// and the same items published by another account to its own node of that
// name, delivered to this session by the server, are not taken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/wq_contact_messages/contact_list_receiver.h"
#include "protocols/wq_management_client_messages/wq_namespace.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "protocols/xmpp/xmpp_event_handlers.h"
#include "protocols/xmpp/xmpp_network_logger.h"
#include "protocols/xmpp/xmpp_types.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"
#include "tests/protocols/xmpp/xmpp_peer_client.h"

using namespace WqManagementClientMessages;
using XmppTest::WaitingEventHandler;

namespace {

constexpr char kAnn[] = "ann";
constexpr char kAnnPassword[] = "Ann-Contacts-7";
constexpr char kBob[] = "bob";
constexpr char kBobPassword[] = "Bob-Contacts-8";

const char GUID_EARLY[] = "10000000-0000-4000-8000-000000000001";
const char GUID_LATE[] = "10000000-0000-4000-8000-000000000002";
const char GUID_FORGED[] = "10000000-0000-4000-8000-000000000003";

void initialiseNetwork()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    char dir[] = "/tmp/halyard-contacts-identity-XXXXXX";
    if (mkdtemp(dir) != nullptr)
        wq_ssl_set_identity_folder(dir);
    wq_ssl_initialise(true);
}

// Captures the received traffic in memory.
class TrafficLog : public Xmpp::NetworkLogger {
public:
    void log(const char *, ...) override {}
    void socketRead(const char *data, uint32_t length, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, length);
    }
    void socketSend(const char *, uint32_t, uint32_t) override {}
    bool contains(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text.find(text) != std::string::npos;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// Subscription requests and presences seen by a session.
class PresenceLog : public Xmpp::PresenceEventHandler {
public:
    explicit PresenceLog(WaitingEventHandler *events) : m_events(events) {}
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *, uint32_t) override
    {
        add("subscribe " + std::string(from, fromLength));
    }
    void presence(const char *bareJid, uint32_t bareLength, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &) override
    {
        add("presence " + std::string(bareJid, bareLength));
    }
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &l : m_lines)
            if (l == line)
                return true;
        return false;
    }

private:
    void add(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        m_events->notify();
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    WaitingEventHandler *m_events;
};

// Waits for the answer of one IQ.
class Answer : public Xmpp::IqResponseHandler {
public:
    explicit Answer(WaitingEventHandler *events) : m_events(events) {}
    void responseComplete() override
    {
        done = true;
        m_events->notify();
    }
    std::atomic<bool> done{false};

private:
    WaitingEventHandler *m_events;
};

// A client of one account; accepts the kit's self-signed certificate.
struct Session {
    Session(const ProsodyKit::ProsodyServer &server, const char *user, const char *password)
        : client(new Xmpp::Client(&events, nullptr, 64)), jid(std::string(user) + "@" + server.domain())
    {
        client->setLogger(nullptr);
        client->setClientType(Xmpp::CLIENT_TYPE_PC);
        client->setJid(jid.c_str());
        client->setPassword(password);
        client->setServerAddress("127.0.0.1", server.clientPort());
    }
    ~Session()
    {
        if (client->isStreamActive()) {
            client->disconnect();
            events.waitFor([&] { return !events.reasons.empty(); });
        }
        client.release()->destroy();
    }
    bool goLive()
    {
        client->connect(true, true);
        if (!events.waitFor([&] { return !events.certificateFailures.empty() || !events.reasons.empty(); }))
            return false;
        if (!events.certificateFailures.empty() && !client->certificateDecision(true))
            return false;
        if (!events.waitFor([&] { return events.connectedCount > 0 || !events.reasons.empty(); }) ||
            events.connectedCount == 0)
            return false;
        client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
        return true;
    }
    // One IQ set to the own account; true when answered with a result.
    bool set(const std::string &payload)
    {
        Answer answer(&events);
        char id[12];
        snprintf(id, sizeof(id), "q%u", ++m_ids);
        if (!client->sendIq(id, static_cast<uint32_t>(strlen(id)), Xmpp::IQ_TYPE_SET, payload.data(),
                            static_cast<uint32_t>(payload.size()), &answer, 0)) {
            lastError = "not sent (session " + std::string(client->isSessionLive() ? "live" : "not live") + ", " +
                        std::to_string(events.reasons.size()) + " disconnections)";
            return false;
        }
        // The handler must outlive its answer, also a late one.
        bool answered = events.waitFor([&] { return answer.done.load(); });
        if (!answered)
            events.waitFor([&] { return answer.done.load(); }, 60);
        if (answered && answer.status() != 0)
            lastError = std::to_string(answer.status()) + " " + answer.errorText();
        return answered && answer.status() == 0;
    }
    bool publish(const char *guid, const char *display)
    {
        ContactEntry entry{};
        if (!wq_guid_from_string(&entry.guid, guid))
            return false;
        snprintf(entry.contact.first, sizeof(entry.contact.first), "%s", "Bo");
        snprintf(entry.contact.display, sizeof(entry.contact.display), "%s", display);
        snprintf(entry.contact.organisation, sizeof(entry.contact.organisation), "%s", "Rope & Sail");
        entry.contact.methods[0] = ContactMethodEntry{CONTACT_METHOD_XMPP, "work", "bo@example.net"};
        entry.contact.methods[1] = ContactMethodEntry{CONTACT_METHOD_PHONE, "desk", "+1 555 0100"};
        entry.contact.methodCount = 2;
        std::string item = PayloadTest::written([&](TextWriter &w) { writeContactItem(w, entry); });
        return set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + node() + "'><item id='" +
                   guid + "'>" + item + "</item></publish></pubsub>");
    }
    bool retract(const char *guid)
    {
        return set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='" + node() +
                   "' notify='true'><item id='" + guid + "'/></retract></pubsub>");
    }
    static std::string node()
    {
        char buffer[Xmpp::PUBSUB_NODE_BYTES];
        ContactListReceiver::nodeName(buffer, sizeof(buffer));
        return buffer;
    }

    WaitingEventHandler events;
    std::unique_ptr<Xmpp::Client> client;
    std::string jid;
    unsigned m_ids = 0;
    std::string lastError;
};

class RecordingContacts : public ContactListReceiver {
public:
    RecordingContacts(Xmpp::ClientInterface *client, WaitingEventHandler *events)
        : ContactListReceiver(client), m_events(events)
    {
    }
    ~RecordingContacts() override { unsubscribe(); }
    void contactReceived(const ContactEntry &contact) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(contact);
        }
        m_events->notify();
    }
    void contactRetracted(const WqGuid &guid) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retracted.push_back(guid);
        }
        m_events->notify();
    }
    void contactsPurged() override {}

    // The last contact received with that GUID (false when none).
    bool received(const char *guid, ContactEntry *out = nullptr)
    {
        WqGuid wanted{};
        wq_guid_from_string(&wanted, guid);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_received.rbegin(); it != m_received.rend(); ++it) {
            if (wq_guid_equal(&it->guid, &wanted)) {
                if (out != nullptr)
                    *out = *it;
                return true;
            }
        }
        return false;
    }
    bool retracted(const char *guid)
    {
        WqGuid wanted{};
        wq_guid_from_string(&wanted, guid);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const WqGuid &g : m_retracted)
            if (wq_guid_equal(&g, &wanted))
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<ContactEntry> m_received;
    std::vector<WqGuid> m_retracted;
    WaitingEventHandler *m_events;
};

class ContactListPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initialiseNetwork();
        s_server = new ProsodyKit::ProsodyServer;
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kAnn, kAnnPassword});
        options.accounts.push_back({kBob, kBobPassword});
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

    // Repeats publish until done() holds (a server learns a session's
    // +notify interest only after its capabilities query has been answered).
    template <typename Publish, typename Done>
    static bool publishUntil(WaitingEventHandler &events, Publish publish, Done done)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!publish())
                return false;
            if (events.waitFor(done, 3))
                return true;
        }
        return false;
    }

    static ProsodyKit::ProsodyServer *s_server;
    static std::string s_error;
};

ProsodyKit::ProsodyServer *ContactListPeerTest::s_server = nullptr;
std::string ContactListPeerTest::s_error;

TEST_F(ContactListPeerTest, OwnItemsArriveAnotherAccountsDoNot)
{
    // The second session of the own account publishes one contact before
    // the receiver's session exists.
    Session publisher(*s_server, kAnn, kAnnPassword);
    ASSERT_TRUE(publisher.goLive()) << s_server->log();
    ASSERT_TRUE(publisher.publish(GUID_EARLY, "Early Bo")) << publisher.lastError;

    TrafficLog traffic; // outlives the session that logs into it
    Session own(*s_server, kAnn, kAnnPassword);
    own.client->setNetworkLogger(&traffic);
    WaitingEventHandler presenceEvents;
    PresenceLog ownPresences(&presenceEvents);
    own.client->setPresenceEventHandler(&ownPresences);
    RecordingContacts contacts(own.client.get(), &own.events);
    ASSERT_TRUE(contacts.subscribe());
    ASSERT_TRUE(own.goLive()) << s_server->log();

    // Fetched at sign-in, with its fields.
    ASSERT_TRUE(own.events.waitFor([&] { return contacts.received(GUID_EARLY); })) << s_server->log();
    ContactEntry early{};
    ASSERT_TRUE(contacts.received(GUID_EARLY, &early));
    EXPECT_STREQ(early.contact.display, "Early Bo");
    EXPECT_STREQ(early.contact.first, "Bo");
    EXPECT_STREQ(early.contact.organisation, "Rope & Sail");
    ASSERT_EQ(early.contact.methodCount, 2u);
    EXPECT_EQ(early.contact.methods[0].type, static_cast<uint32_t>(CONTACT_METHOD_XMPP));
    EXPECT_STREQ(early.contact.methods[1].value, "+1 555 0100");
    EXPECT_STREQ(early.contact.methods[1].label, "desk");

    // Published while the receiver's session is live: an event.
    ASSERT_TRUE(publishUntil(
        own.events, [&] { return publisher.publish(GUID_LATE, "Late Bo"); },
        [&] { return contacts.received(GUID_LATE); }))
        << s_server->log();
    ContactEntry late{};
    ASSERT_TRUE(contacts.received(GUID_LATE, &late));
    EXPECT_STREQ(late.contact.display, "Late Bo");

    // A retraction with notification reaches contactRetracted (the node
    // keeps only the newest item).
    ASSERT_TRUE(publisher.retract(GUID_LATE)) << publisher.lastError;
    EXPECT_TRUE(own.events.waitFor([&] { return contacts.retracted(GUID_LATE); })) << s_server->log();

    // Another account shares presence both ways with ours, so the server
    // sends its contacts node's items to our session too.
    Session other(*s_server, kBob, kBobPassword);
    PresenceLog otherPresences(&presenceEvents);
    other.client->setPresenceEventHandler(&otherPresences);
    ASSERT_TRUE(other.goLive()) << s_server->log();
    const std::string ownJid = own.jid, otherJid = other.jid;
    ASSERT_TRUE(own.client->sendPresenceSubscribe(otherJid.data(), static_cast<uint32_t>(otherJid.size()), "s1", 2));
    ASSERT_TRUE(presenceEvents.waitFor([&] { return otherPresences.has("subscribe " + ownJid); }));
    ASSERT_TRUE(other.client->sendPresenceSubscribed(ownJid.data(), static_cast<uint32_t>(ownJid.size()), "s2", 2, true));
    ASSERT_TRUE(other.client->sendPresenceSubscribe(ownJid.data(), static_cast<uint32_t>(ownJid.size()), "s3", 2));
    ASSERT_TRUE(presenceEvents.waitFor([&] { return ownPresences.has("subscribe " + otherJid); }));
    ASSERT_TRUE(own.client->sendPresenceSubscribed(otherJid.data(), static_cast<uint32_t>(otherJid.size()), "s4", 2, true));
    own.client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    other.client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    ASSERT_TRUE(presenceEvents.waitFor([&] { return otherPresences.has("presence " + ownJid); })) << s_server->log();

    // The forged item reaches our session from the other account ...
    EXPECT_TRUE(publishUntil(
        own.events, [&] { return other.publish(GUID_FORGED, "Forged Bo"); },
        [&] { return traffic.contains("Forged Bo"); }))
        << s_server->log();
    // ... and our own node once more, as the marker that everything sent
    // before it has been read.
    ASSERT_TRUE(publisher.publish(GUID_LATE, "Late Bo again"));
    ASSERT_TRUE(own.events.waitFor([&] {
        ContactEntry again{};
        return contacts.received(GUID_LATE, &again) && strcmp(again.contact.display, "Late Bo again") == 0;
    }));
    EXPECT_FALSE(contacts.received(GUID_FORGED));

    contacts.unsubscribe();
    own.client->setPresenceEventHandler(nullptr);
    other.client->setPresenceEventHandler(nullptr);
    own.client->setNetworkLogger(nullptr);
}

} // namespace
