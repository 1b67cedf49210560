// The contact list receiver against a real prosody with PEP: items of the
// own account's contacts node arrive (fetched at sign-in and as events from
// a second session of the account) with their fields, retractions arrive,
// and the same items published by another account to its own node of that
// name, delivered to this session by the server, are not taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/wq_contact_messages/contact_list_receiver.h"
#include "protocols/xmpp/event_handlers.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;
using SessionKit::publishUntil;

namespace {

constexpr char kAnn[] = "ann";
constexpr char kAnnPassword[] = "Ann-Contacts-7";
constexpr char kBob[] = "bob";
constexpr char kBobPassword[] = "Bob-Contacts-8";

const char GUID_EARLY[] = "10000000-0000-4000-8000-000000000001";
const char GUID_LATE[] = "10000000-0000-4000-8000-000000000002";
const char GUID_FORGED[] = "10000000-0000-4000-8000-000000000003";

std::string contactsNode()
{
    char buffer[Xmpp::PUBSUB_NODE_BYTES];
    ContactListReceiver::nodeName(buffer, sizeof(buffer));
    return buffer;
}

// Publishes one contact to the session's own contacts node.
bool publishContact(Session &session, const char *guid, const char *display)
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
    return session.set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + contactsNode() +
                       "'><item id='" + guid + "'>" + item + "</item></publish></pubsub>");
}

bool retractContact(Session &session, const char *guid)
{
    return session.set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='" + contactsNode() +
                       "' notify='true'><item id='" + guid + "'/></retract></pubsub>");
}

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

class ContactListPeerTest : public SessionKit::PeerSuite<ContactListPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kAnn, kAnnPassword});
        options.accounts.push_back({kBob, kBobPassword});
        return options;
    }
};

TEST_F(ContactListPeerTest, OwnItemsArriveAnotherAccountsDoNot)
{
    // The second session of the own account publishes one contact before
    // the receiver's session exists.
    Session publisher(*s_server, kAnn, kAnnPassword);
    ASSERT_TRUE(publisher.goLiveAvailable()) << s_server->log();
    ASSERT_TRUE(publishContact(publisher, GUID_EARLY, "Early Bo")) << publisher.lastError;

    TrafficLog traffic; // outlives the session that logs into it
    Session own(*s_server, kAnn, kAnnPassword);
    own.client->setNetworkLogger(&traffic);
    WaitingEventHandler presenceEvents;
    PresenceLog ownPresences(&presenceEvents);
    own.client->setPresenceEventHandler(&ownPresences);
    RecordingContacts contacts(own.client.get(), &own.events);
    ASSERT_TRUE(contacts.subscribe());
    ASSERT_TRUE(own.goLiveAvailable()) << s_server->log();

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
        own.events, [&] { return publishContact(publisher, GUID_LATE, "Late Bo"); },
        [&] { return contacts.received(GUID_LATE); }))
        << s_server->log();
    ContactEntry late{};
    ASSERT_TRUE(contacts.received(GUID_LATE, &late));
    EXPECT_STREQ(late.contact.display, "Late Bo");

    // A retraction with notification reaches contactRetracted (the node
    // keeps only the newest item).
    ASSERT_TRUE(retractContact(publisher, GUID_LATE)) << publisher.lastError;
    EXPECT_TRUE(own.events.waitFor([&] { return contacts.retracted(GUID_LATE); })) << s_server->log();

    // Another account shares presence both ways with ours, so the server
    // sends its contacts node's items to our session too.
    Session other(*s_server, kBob, kBobPassword);
    PresenceLog otherPresences(&presenceEvents);
    other.client->setPresenceEventHandler(&otherPresences);
    ASSERT_TRUE(other.goLiveAvailable()) << s_server->log();
    const std::string ownJid = own.bare, otherJid = other.bare;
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
        own.events, [&] { return publishContact(other, GUID_FORGED, "Forged Bo"); },
        [&] { return traffic.contains("Forged Bo"); }))
        << s_server->log();
    // ... and our own node once more, as the marker that everything sent
    // before it has been read.
    ASSERT_TRUE(publishContact(publisher, GUID_LATE, "Late Bo again"));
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
