// The contact list receiver behind a live client over a fake transport, fed
// through the stream's own parser: the publisher check sees the sender the
// stanza really names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/wq_contact_messages/contact_list_receiver.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"
#include "tests/protocols/xmpp/test_engine.h"

using namespace WqManagementClientMessages;

namespace {

// GUID_A serves twice: as the pubsub item id of the fed event and as the guid inside the contact
// entry written into that item.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";

// Records every delivered contact and ignores retractions and purges. It is declared after the
// client in the loop body, so it is destroyed first and its unsubscribe() runs while the client
// still exists.
class Contacts : public ContactListReceiver {
public:
    explicit Contacts(Xmpp::ClientInterface *client) : ContactListReceiver(client) {}
    ~Contacts() override { unsubscribe(); }
    void contactReceived(const ContactEntry &contact) override { received.push_back(contact); }
    void contactRetracted(const WqGuid &) override {}
    void contactsPurged() override {}
    std::vector<ContactEntry> received;
};

// Network factory handed to Xmpp::Client. The test later casts client.network() back to
// FakeNetwork, which holds only because this factory built it.
Xmpp::Network *makeFake(Xmpp::NetworkOwner *owner, MemoryAllocator *provider, void *)
{
    return new XmppTest::FakeNetwork(owner, provider);
}

// Builds the item body with the real writer, so the receiver parses exactly what writeContactItem
// produces: one entry with a single XMPP contact method.
std::string contactItem()
{
    ContactEntry entry{};
    EXPECT_TRUE(wq_guid_from_string(&entry.guid, GUID_A));
    strcpy(entry.contact.display, "Bo");
    entry.contact.methods[0] = ContactMethodEntry{CONTACT_METHOD_XMPP, "work", "bo@example.net"};
    entry.contact.methodCount = 1;
    return PayloadTest::written([&](TextWriter &w) { writeContactItem(w, entry); });
}

TEST(ContactListStream, AForeignPublisherBehindTheAttributeLimitIsNotTakenForTheServer)
{
    wq_environment_initialise_multithreading(nullptr);
    wq_time_initialise();
    wq_random_initialise();
    // Timers are paused so that only the fed data moves the client along.
    Xmpp::xmppTimerSetPaused(true);
    // The sender text is pasted verbatim between "<message" and " to=", so an empty string means
    // the stanza has no from attribute. taken says whether the receiver must deliver the contact.
    // The third case places the foreign from after filler attributes and still expects the contact
    // to be rejected.
    struct Case {
        const char *name;
        std::string sender; // attributes of the event message before its to
        bool taken;
    } const cases[] = {
        {"no from: the own server", "", true},
        {"foreign", " from='mallory@example.net'", false},
        {"foreign behind the attribute limit", XmppTest::fillerAttributes() + " from='mallory@example.net'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XmppTest::RecordingEventHandler events;
        Xmpp::Client client(&events, nullptr, 16, &makeFake, nullptr);
        client.setJid(XmppTest::kOwnBareJid);
        client.setPassword("secret");
        auto feed = [&](const std::string &text) {
            return client.receiveData(text.data(), static_cast<uint32_t>(text.size()));
        };
        auto &fake = *static_cast<XmppTest::FakeNetwork *>(client.network());
        // The handshake order is connect, notifyConnecting, notifyConnect, the server stream
        // header, then features that offer only bind. The client answers with a bind IQ, which is
        // read back from the fake below.
        client.connect(false, false);
        client.notifyConnecting();
        client.notifyConnect();
        feed(XmppTest::kServerStreamHeader);
        feed("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        std::string sent = fake.drain();
        size_t at = sent.find("id=\"");
        ASSERT_NE(std::string::npos, at) << sent;
        // If the drained text holds id="q7", at points at id=", so the substring starts four
        // characters later and stops at the next quote, giving q7.
        std::string id = sent.substr(at + 4, sent.find('"', at + 4) - at - 4);
        feed("<iq type='result' id='" + id + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
             XmppTest::kOwnFullJid + "</jid></bind></iq>");
        // A single connected event confirms that the bind result made the session live before the
        // receiver subscribes.
        ASSERT_EQ(1, events.connectedCount);

        Contacts contacts(&client);
        ASSERT_TRUE(contacts.subscribe());
        // Throws away the traffic written by subscribe(), which this test does not check.
        fake.drain();
        // Any stdout printed while the event is handled is captured and discarded, which keeps it
        // out of the test output.
        testing::internal::CaptureStdout();
        feed("<message" + c.sender + " to='" + XmppTest::kOwnFullJid +
             "'><event xmlns='http://jabber.org/protocol/pubsub#event'><items node='"
             "urn:x-halyard:wq/client/contacts'><item id='" + GUID_A + "'>" + contactItem() +
             "</item></items></event></message>");
        testing::internal::GetCapturedStdout();
        // With no from attribute the stanza counts as coming from the own server and yields one
        // contact; both foreign senders yield none.
        EXPECT_EQ(c.taken ? 1u : 0u, contacts.received.size());
    }
}

} // namespace
