// The contact list receiver over a recording client: its subscription life
// cycle (node, items, no service, the +notify feature, no double
// registration), the own-account rule for publishers, retractions and
// purges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/wq_contact_messages/contact_list_receiver.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;
using RecordingClient = XmppFake::RecordingConnection;

namespace {

// The node the receiver registers; the client advertises it with "+notify" appended as a feature.
const char NODE[] = "urn:x-halyard:wq/client/contacts";
// The account the recording client is signed in as.
const char OWN_JID[] = "ann@example.net";
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";

// Records every callback. The destructor unsubscribes, which gives the final release in the call
// log checked after scope exit.
class Contacts : public ContactListReceiver {
public:
    explicit Contacts(Xmpp::ClientInterface *client) : ContactListReceiver(client) {}
    ~Contacts() override { unsubscribe(); }
    void contactReceived(const ContactEntry &contact) override { received.push_back(contact); }
    void contactRetracted(const WqGuid &guid) override { retracted.push_back(guid); }
    void contactsPurged() override { ++purges; }

    // One item the way the publish-subscribe layer delivers it.
    void item(const std::string &publisher, const std::string &xml, const char *id = GUID_A)
    {
        // The publish-subscribe layer's form of itemStart, with no service argument. The contact
        // XML follows through the parser callbacks.
        itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), id,
                  static_cast<uint32_t>(strlen(id)));
        feed(*this, xml);
    }

    std::vector<ContactEntry> received;
    std::vector<WqGuid> retracted;
    int purges = 0;
};

// Written with the real writer, so the receiver reads exactly what writeContactItem produces.
std::string contactItem(const char *display)
{
    ContactEntry entry{};
    EXPECT_TRUE(wq_guid_from_string(&entry.guid, GUID_A));
    strcpy(entry.contact.display, display);
    entry.contact.methods[0] = ContactMethodEntry{CONTACT_METHOD_XMPP, "work", "bo@example.net"};
    entry.contact.methodCount = 1;
    return written([&](TextWriter &w) { writeContactItem(w, entry); });
}

} // namespace

TEST(ContactListReceiver, SubscriptionLifeCycle)
{
    RecordingClient client(OWN_JID);
    {
        Contacts contacts(&client);
        // Nothing is registered before the owner asks.
        EXPECT_TRUE(client.m_calls.empty());
        EXPECT_FALSE(contacts.isSubscribed());

        ASSERT_TRUE(contacts.subscribe());
        ASSERT_EQ(client.m_registrations.size(), 1u);
        const XmppFake::Registration &r = client.m_registrations[0];
        EXPECT_EQ(r.handler, &contacts);
        EXPECT_EQ(r.node, NODE);
        // The registration names no service, and it asks for all items of the node.
        EXPECT_FALSE(r.hasService);
        EXPECT_EQ(r.items, Xmpp::PUBSUB_ALL_ITEMS);
        EXPECT_EQ(client.features(), std::vector<std::string>{std::string(NODE) + "+notify"});

        // A second subscribe is no second registration nor provider.
        EXPECT_TRUE(contacts.subscribe());
        // The repeated subscribe adds no call and no second provider.
        EXPECT_EQ(client.m_calls.size(), 1u);
        EXPECT_EQ(client.m_providerAdds, 1);

        // Unsubscribing sends nothing to the server and drops the feature.
        contacts.unsubscribe();
        EXPECT_FALSE(contacts.isSubscribed());
        // Unsubscribing releases the node registration and removes the provider.
        EXPECT_EQ(client.m_calls.back(), std::string("release ") + NODE + " 0");
        EXPECT_TRUE(client.features().empty());
        // A second unsubscribe makes no further call.
        contacts.unsubscribe();
        EXPECT_EQ(client.m_calls.size(), 2u);
        EXPECT_EQ(client.m_providerRemoves, 1);

        // Again after an unsubscribe; the destructor gives everything back.
        ASSERT_TRUE(contacts.subscribe());
        EXPECT_EQ(client.liveFor(&contacts), 1);
    }
    // The full log: two create and release pairs, the last release coming from the destructor.
    EXPECT_EQ(client.m_calls, (std::vector<std::string>{std::string("create ") + NODE,
                                                        std::string("release ") + NODE + " 0",
                                                        std::string("create ") + NODE,
                                                        std::string("release ") + NODE + " 0"}));
    EXPECT_TRUE(client.m_providers.empty());
    EXPECT_EQ(client.m_providerAdds, client.m_providerRemoves);
}

TEST(ContactListReceiver, RefusedRegistrationAnnouncesNothing)
{
    RecordingClient client(OWN_JID);
    // With registration refused, subscribe fails and no provider is added; later, once allowed, it
    // succeeds.
    client.m_refuseRegistrations = true;
    Contacts contacts(&client);
    EXPECT_FALSE(contacts.subscribe());
    EXPECT_FALSE(contacts.isSubscribed());
    EXPECT_EQ(client.m_providerAdds, 0);
    client.m_refuseRegistrations = false;
    EXPECT_TRUE(contacts.subscribe());
    EXPECT_EQ(client.m_providerAdds, 1);
    EXPECT_EQ(client.liveFor(&contacts), 1);

    // With no client, subscribe cannot succeed.
    Contacts detached(nullptr);
    EXPECT_FALSE(detached.subscribe());
}

TEST(ContactListReceiver, OnlyTheOwnAccountPublishes)
{
    struct Case {
        const char *publisher;
        bool taken;
    } cases[] = {
        {"ann@example.net", true},
        {"ANN@Example.NET", true},
        {"", true}, // no sender: the own server on the account's behalf
        {"mallory@example.net", false},
        {"ann@example.net/desk", false},
        {"ann@example.ne", false},
        {"ann@example.net.evil", false},
        {"example.net", false},
        {"pubsub.example.net", false},
    };
    RecordingClient client(OWN_JID);
    Contacts contacts(&client);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.publisher);
        contacts.received.clear();
        testing::internal::CaptureStdout();
        contacts.item(c.publisher, contactItem("Bo"));
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_EQ(contacts.received.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_STREQ(contacts.received[0].contact.display, "Bo");
            EXPECT_STREQ(contacts.received[0].contact.methods[0].value, "bo@example.net");
            WqGuid expected{};
            ASSERT_TRUE(wq_guid_from_string(&expected, GUID_A));
            EXPECT_TRUE(wq_guid_equal(&contacts.received[0].guid, &expected));
            // An accepted item prints nothing.
            EXPECT_TRUE(output.empty()) << output;
        } else {
            // A refused item prints this line, naming the publisher.
            EXPECT_EQ(output, std::string("Received ") + c.publisher +
                                  "'s contact list; todo: make sure this doesn't happen\n");
        }
    }
    // Another account's item right after an own one is still ignored.
    contacts.received.clear();
    testing::internal::CaptureStdout();
    contacts.item("ann@example.net", contactItem("Own"));
    contacts.item("mallory@example.net", contactItem("Forged"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(contacts.received.size(), 1u);
    EXPECT_STREQ(contacts.received[0].contact.display, "Own");

    // Without a known own JID nothing is taken, not even a sender-less item.
    client.m_jid = std::string(400, 'a');
    contacts.received.clear();
    testing::internal::CaptureStdout();
    contacts.item("", contactItem("Bo"));
    contacts.item(std::string(400, 'a'), contactItem("Bo"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contacts.received.empty());
}

TEST(ContactListReceiver, CutItemsRetractionsAndPurges)
{
    RecordingClient client(OWN_JID);
    Contacts contacts(&client);
    // An item cut off before its end reports nothing.
    contacts.itemStart(nullptr, "ann@example.net", 15, GUID_A, static_cast<uint32_t>(strlen(GUID_A)));
    Xml::XmlParser parser;
    parser.setClient(&contacts);
    const std::string xml = contactItem("Bo");
    // Parsed through a separate parser and then aborted, so the item never completes.
    parser.parse(xml.data(), static_cast<uint32_t>(xml.size()), false, nullptr, nullptr);
    contacts.payloadAborted();
    EXPECT_TRUE(contacts.received.empty());

    // Only the retraction whose id parses as a GUID is reported; a malformed id and a null id are
    // ignored.
    contacts.itemRetracted(nullptr, GUID_A, static_cast<uint32_t>(strlen(GUID_A)));
    contacts.itemRetracted(nullptr, "not-a-guid", 10);
    contacts.itemRetracted(nullptr, nullptr, 0);
    ASSERT_EQ(contacts.retracted.size(), 1u);
    WqGuid expected{};
    ASSERT_TRUE(wq_guid_from_string(&expected, GUID_A));
    EXPECT_TRUE(wq_guid_equal(&contacts.retracted[0], &expected));
    // A node purge reaches contactsPurged once.
    contacts.nodePurged(nullptr);
    EXPECT_EQ(contacts.purges, 1);
}
