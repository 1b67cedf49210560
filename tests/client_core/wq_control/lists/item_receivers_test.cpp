// The receivers that take one entry per item: recent calls, pairing
// sessions, contacts (with the contact requests) and conference info.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/lists/conference_info.h"
#include "client_core/wq_control/lists/contact_list.h"
#include "client_core/wq_control/lists/pairing_session.h"
#include "client_core/wq_control/lists/recent_list.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/lists/item_feed.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;
using ListTest::guidOf;
using ListTest::guidText;
using ListTest::publish;

namespace {

// Bare JID of the fake connection; items from it, or with an empty publisher as fetched items
// have, are accepted by the receivers.
const char OWN[] = "alice@example.net";
// Another account on the same domain, whose items the receivers must drop.
const char MALLORY[] = "mallory@example.net";
// The handlers log only the first character of a GUID, so these three show up as "a", "b" and "c"
// in the expected events.
const char A[] = "aaaaaaaa-0000-4000-8000-000000000001";
const char B[] = "bbbbbbbb-0000-4000-8000-000000000002";
const char C[] = "cccccccc-0000-4000-8000-000000000003";

std::string managementNs()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// Swaps the log out and leaves it empty, so each row or step is compared only with the events it
// caused.
std::vector<std::string> take(std::vector<std::string> &log)
{
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

// ---- recent calls

struct RecentEvents : RecentListEventHandler {
    void recentCallReceived(const char *itemId,
                            const WqManagementClientMessages::RecentInvitationListEntry &record) override
    {
        // Logged as item id and call name, for example "call-7 One".
        log.push_back(std::string(itemId) + " " + record.name);
    }
    std::vector<std::string> log;
};

// extra is inserted among the root attributes; the single xmpp participant keeps the call
// readable.
std::string recent(const char *name, const std::string &extra = "")
{
    return "<recent xmlns='" + managementNs() + "' name='" + name + "' direction='outgoing' accepted='true'" +
           extra + "><participant uriType='xmpp' uri='bob@example.net' name='Bob'/></recent>";
}

TEST(RecentListTest, FetchesTheLastCallsAndDeliversEachReadableOne)
{
    XmppFake::RecordingConnection xmpp(OWN);
    RecentEvents events;
    RecentList list(&events, &xmpp);
    const std::string node = std::string(wq_namespace_base()) + "/management/recent_calls";
    // Construction registers exactly one node on the own account (no service) asking for
    // RECENT_CALLS_FETCHED items, and announces the node's "+notify" feature.
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(node, xmpp.m_registrations[0].node);
    EXPECT_FALSE(xmpp.m_registrations[0].hasService);
    EXPECT_EQ(RECENT_CALLS_FETCHED, xmpp.m_registrations[0].items);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());

    struct Row {
        const char *name;
        std::string payload;
        std::string publisher;
        std::string id;
        std::vector<std::string> events;
    };
    // Each row is published as its own item; note the last two: one item may hold several calls,
    // but only the first four are delivered, so six calls give four events.
    const Row rows[] = {
        {"an event of the own account", recent("Weekly"), OWN, "call-1", {"call-1 Weekly"}},
        {"a fetched item (no publisher)", recent("Daily"), "", "call-2", {"call-2 Daily"}},
        {"another account's item", recent("Forged"), MALLORY, "call-3", {}},
        {"an unknown uriType refuses the call",
         "<recent xmlns='" + managementNs() + "' name='Bad'><participant uriType='fax' uri='1'/></recent>", OWN,
         "call-4", {}},
        {"a root other than recent is dropped, not asserted", "<call xmlns='" + managementNs() + "' name='X'/>",
         OWN, "call-5", {}},
        {"recent in another namespace is dropped", "<recent xmlns='urn:x-other' name='Y'/>", OWN, "call-6", {}},
        {"a second top-level call in one item is another call", recent("One") + recent("Two"), OWN, "call-7",
         {"call-7 One", "call-7 Two"}},
        {"calls past the bound of one item are dropped",
         recent("1") + recent("2") + recent("3") + recent("4") + recent("5") + recent("6"), OWN, "call-8",
         {"call-8 1", "call-8 2", "call-8 3", "call-8 4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Stdout is captured because the receiver prints a line for an item from another account,
        // which row MALLORY checks.
        testing::internal::CaptureStdout();
        publish(list.receiver(), row.payload, row.publisher, row.id);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.events, take(events.log));
        // For the other account's item no event is expected, but a line naming the publisher must
        // have been printed.
        if (row.publisher == MALLORY) {
            EXPECT_NE(std::string::npos,
                      out.find("Received mallory@example.net's recent call; todo: make sure this doesn't happen\n"));
        }
    }
}

TEST(RecentListTest, SuspendingTwiceUnsubscribesOnceAndResumingFetchesAgain)
{
    XmppFake::RecordingConnection xmpp(OWN);
    RecentEvents events;
    RecentList list(&events, &xmpp);
    list.suspend(true);
    list.suspend(true);
    // While suspended no "+notify" feature is announced.
    EXPECT_TRUE(xmpp.features().empty());
    EXPECT_FALSE(list.isSubscribed());
    list.suspend(false);
    list.suspend(false);
    const std::string node = std::string(wq_namespace_base()) + "/management/recent_calls";
    // Only state changes act: the first suspend releases once (with 0), the second does nothing,
    // the first resume creates the registration again and the second adds nothing.
    EXPECT_EQ((std::vector<std::string>{"create " + node, "release " + node + " 0", "create " + node}), xmpp.m_calls);
    EXPECT_EQ(RECENT_CALLS_FETCHED, xmpp.m_registrations.back().items);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());
}

TEST(RecentListTest, AnItemBrokenOffLeavesNothingBehind)
{
    XmppFake::RecordingConnection xmpp(OWN);
    RecentEvents events;
    RecentList list(&events, &xmpp);
    // The item is opened and only its first 60 characters are parsed with final set to false,
    // leaving the recent element unfinished.
    list.receiver()->itemStart(nullptr, OWN, sizeof(OWN) - 1, "cut", 3);
    Xml::XmlParser parser;
    parser.setClient(list.receiver());
    const std::string part = recent("Cut").substr(0, 60);
    parser.parse(part.data(), static_cast<uint32_t>(part.size()), false, nullptr, nullptr);
    // A new item while the old one is open: started afresh.
    publish(list.receiver(), recent("Whole"), OWN, "next");
    EXPECT_EQ(std::vector<std::string>{"next Whole"}, take(events.log));
}

// ---- pairing sessions

struct PairingEvents : PairingSessionEventHandler {
    void pairingSessionStarted(const WqGalloonMessages::PairingSession &session) override
    {
        // Logs the first character of the pairing GUID and the name, for example "started a Room".
        log.push_back("started " + guidText(session.pairing).substr(0, 1) + " " + session.name);
    }
    void pairingSessionEnded(const WqGuid &pairing) override
    {
        log.push_back("ended " + guidText(pairing).substr(0, 1));
    }
    std::vector<std::string> log;
};

std::string session(const char *pairing, const std::string &attributes)
{
    // A pairing-session payload for roomlet C; attributes carries jid and name, whose absence or
    // emptiness the rows test.
    return std::string("<pairingSession xmlns='") + wq_namespace(WQ_NAMESPACE_GALLOON) + "' pairing='" + pairing +
           "' roomlet='" + C + "' " + attributes + "><permissions/><capabilities/></pairingSession>";
}

TEST(PairingSessionTest, OneSessionPerPairingGuidFromTheOwnAccountOnly)
{
    XmppFake::RecordingConnection xmpp(OWN);
    PairingEvents events;
    PairingSessionReceiver receiver(&events, &xmpp);
    const std::string node = std::string(wq_namespace_base()) + "/galloon/pairing_session";
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(node, xmpp.m_registrations[0].node);
    // Unlike the recent list, this registration asks for 0 items.
    EXPECT_EQ(0u, xmpp.m_registrations[0].items);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());

    struct Row {
        const char *name;
        std::string payload;
        std::string publisher;
        std::vector<std::string> events;
    };
    // Every row is published under item id A, yet "a second session" with pairing B starts a new
    // session, so sessions are keyed by the pairing attribute rather than the item id.
    const Row rows[] = {
        {"a session starts", session(A, "jid='room@example.net' name='Room'"), OWN, {"started a Room"}},
        {"published again: still one session", session(A, "jid='room@example.net' name='Room'"), OWN, {}},
        {"changed: the old one ends, the new one starts", session(A, "jid='room@example.net' name='Big room'"),
         OWN, {"ended a", "started a Big room"}},
        {"without a name: not announced", session(B, "jid='other@example.net'"), OWN, {}},
        {"with an empty jid: not announced", session(B, "jid='' name='Empty'"), OWN, {}},
        {"another account cannot start one", session(B, "jid='evil@example.net' name='Evil'"), MALLORY, {}},
        {"another root element", "<other xmlns='urn:x'/>", OWN, {}},
        {"a second session", session(B, "jid='two@example.net' name='Two'"), OWN, {"started b Two"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStdout();
        publish(receiver.receiver(), row.payload, row.publisher, guidText(guidOf(A)));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.events, take(events.log));
    }
    // Sessions A and B are kept; the dropped rows added nothing.
    EXPECT_EQ(2u, receiver.sessions().size());

    // Retractions: a non-GUID id and an unknown GUID change nothing.
    receiver.receiver()->itemRetracted(nullptr, "not-a-guid", 10);
    receiver.receiver()->itemRetracted(nullptr, C, sizeof(C) - 1);
    EXPECT_TRUE(events.log.empty());
    receiver.receiver()->itemRetracted(nullptr, A, sizeof(A) - 1);
    receiver.receiver()->itemRetracted(nullptr, A, sizeof(A) - 1);
    EXPECT_EQ(std::vector<std::string>{"ended a"}, take(events.log));

    // Suspend and resume remove and restore the "+notify" feature.
    receiver.suspend(true);
    EXPECT_TRUE(xmpp.features().empty());
    EXPECT_FALSE(receiver.isSubscribed());
    receiver.suspend(false);
    EXPECT_TRUE(receiver.isSubscribed());
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());
}

TEST(PairingSessionTest, ADroppedConnectionKeepsTheSessionsASignOutEndsThem)
{
    XmppFake::RecordingConnection xmpp(OWN);
    PairingEvents events;
    PairingSessionReceiver receiver(&events, &xmpp);
    publish(receiver.receiver(), session(A, "jid='room@example.net' name='Room'"), OWN);
    publish(receiver.receiver(), session(B, "jid='two@example.net' name='Two'"), OWN);
    take(events.log);

    // Dropped: the server still has the sessions, and publishing them again
    // after the reconnection starts nothing.
    receiver.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(events.log.empty());
    publish(receiver.receiver(), session(A, "jid='room@example.net' name='Room'"), OWN);
    EXPECT_TRUE(events.log.empty());
    EXPECT_EQ(2u, receiver.sessions().size());

    // Signed out: every session ends, in arrival order; the next sign-in
    // starts the ones the server still publishes.
    receiver.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_EQ((std::vector<std::string>{"ended a", "ended b"}), take(events.log));
    EXPECT_TRUE(receiver.sessions().empty());
    receiver.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_TRUE(events.log.empty());
    publish(receiver.receiver(), session(A, "jid='room@example.net' name='Room'"), OWN);
    EXPECT_EQ(std::vector<std::string>{"started a Room"}, take(events.log));
}

TEST(PairingSessionTest, KeepsAtMostTheBoundOfSessions)
{
    XmppFake::RecordingConnection xmpp(OWN);
    PairingEvents events;
    PairingSessionReceiver receiver(&events, &xmpp);
    testing::internal::CaptureStdout();
    // Distinct GUIDs from i + 1 in the first eight hex digits: i = 0 gives
    // "00000001-0000-4000-8000-000000000000"; three more than the bound are sent.
    for (uint32_t i = 0; i < PAIRING_SESSIONS_MAX + 3; ++i) {
        char guid[WQ_GUID_TEXT_BUFFER_SIZE];
        std::snprintf(guid, sizeof(guid), "%08x-0000-4000-8000-000000000000", i + 1);
        publish(receiver.receiver(), session(guid, "jid='r@example.net' name='R'"), OWN);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Only the first PAIRING_SESSIONS_MAX are stored and announced; the overflow is reported on
    // stdout.
    EXPECT_EQ(PAIRING_SESSIONS_MAX, receiver.sessions().size());
    EXPECT_EQ(PAIRING_SESSIONS_MAX, events.log.size());
    EXPECT_NE(std::string::npos, out.find("pairing sessions: more than 64, "));
}

// ---- contacts

struct ContactEvents : ContactListEventHandler {
    void contactAdded(const WqManagementClientMessages::ContactEntry &contact) override
    {
        // Logs the first GUID character and the display name, for example "added a Bob".
        log.push_back("added " + guidText(contact.guid).substr(0, 1) + " " + contact.contact.display);
    }
    void contactRemoved(const WqGuid &guid) override { log.push_back("removed " + guidText(guid).substr(0, 1)); }
    std::vector<std::string> log;
};

std::string contact(const char *display)
{
    // A contact with one xmpp method; display is the part the handler logs.
    return "<contact xmlns='" + managementNs() + "'><name><first>F</first><last>L</last><display>" + display +
           "</display></name><method type='xmpp' label='work'>x@example.net</method></contact>";
}

TEST(ContactListTest, ContactsPublishedRetractedAndPurged)
{
    XmppFake::RecordingConnection xmpp(OWN);
    ContactEvents events;
    std::unique_ptr<ContactListInterface> created(ContactListInterface::create(&events, &xmpp));
    ContactList &list = static_cast<ContactList &>(*created);
    const std::string node = std::string(wq_namespace_base()) + "/client/contacts";
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(node, xmpp.m_registrations[0].node);
    // Contacts ask for every item, unlike the bounded recent calls.
    EXPECT_EQ(Xmpp::PUBSUB_ALL_ITEMS, xmpp.m_registrations[0].items);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());

    // The list itself is the pubsub receiver that the feed drives.
    Xmpp::PubSubReceiverHandler *receiver = &list;
    testing::internal::CaptureStdout();
    // Bob is published under A, then replaced under the same A by a fetched item, then Carol goes
    // under B; the item from the other account and the one with a non-GUID id are dropped, leaving
    // two contacts.
    publish(receiver, contact("Bob"), OWN, A);
    publish(receiver, contact("Bob again"), "", A);
    publish(receiver, contact("Carol"), OWN, B);
    publish(receiver, contact("Forged"), MALLORY, C);
    publish(receiver, contact("No id"), OWN, "not-a-guid");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"added a Bob", "added a Bob again", "added b Carol"}), take(events.log));
    EXPECT_EQ(2u, list.size());
    EXPECT_NE(std::string::npos, out.find("contact item without a GUID id, dropped\n"));

    // A retraction of an unknown GUID is still reported.
    receiver->itemRetracted(nullptr, C, sizeof(C) - 1);
    receiver->itemRetracted(nullptr, A, sizeof(A) - 1);
    EXPECT_EQ((std::vector<std::string>{"removed c", "removed a"}), take(events.log));
    EXPECT_EQ(1u, list.size());

    // A drop keeps the contacts, signing out removes them, as a purge does.
    receiver->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(events.log.empty());
    receiver->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_EQ(std::vector<std::string>{"removed b"}, take(events.log));
    // Dan is added under C and the purge removes him, leaving the list empty.
    publish(receiver, contact("Dan"), OWN, C);
    receiver->nodePurged(nullptr);
    EXPECT_EQ((std::vector<std::string>{"added c Dan", "removed c"}), take(events.log));
    EXPECT_EQ(0u, list.size());
}

TEST(ContactListTest, RequestsGoToTheManagementServerOnlyOnceItIsKnown)
{
    XmppFake::RecordingConnection xmpp(OWN);
    ContactEvents events;
    std::unique_ptr<ContactListInterface> list(ContactListInterface::create(&events, &xmpp));
    // The "&" in the first name checks that the request payload escapes it as "&amp;".
    WqManagementClientMessages::Contact record{};
    std::snprintf(record.first, sizeof(record.first), "Ann & Co");
    std::snprintf(record.display, sizeof(record.display), "Ann");
    record.methodCount = 1;
    record.methods[0].type = WqManagementClientMessages::CONTACT_METHOD_SIP;
    std::snprintf(record.methods[0].value, sizeof(record.methods[0].value), "sip:ann@example.net");

    testing::internal::CaptureStdout();
    // With no server address every request returns false, nothing is sent, and a refusal line is
    // printed.
    EXPECT_FALSE(list->addContact(record, nullptr));
    EXPECT_FALSE(list->modifyContact(guidOf(A), record));
    EXPECT_FALSE(list->removeContact(guidOf(A)));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(xmpp.m_sent.empty());
    EXPECT_NE(std::string::npos, out.find("contact request refused: no management server known yet\n"));

    list->setServerAddress("management.example.net");
    // The add response handler is passed through unchanged to the sent IQ.
    struct Adder : WqManagementClientMessages::AddContactResponseHandler {
        void responseComplete() override {}
    } adder;
    EXPECT_TRUE(list->addContact(record, &adder));
    EXPECT_TRUE(list->modifyContact(guidOf(A), record));
    EXPECT_TRUE(list->removeContact(guidOf(B)));
    ASSERT_EQ(3u, xmpp.m_sent.size());
    // Every request is a set IQ to the management server with a 16-character id.
    for (const XmppFake::SentIq &iq : xmpp.m_sent) {
        EXPECT_EQ("management.example.net", iq.to);
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_TYPE_SET), iq.type);
        EXPECT_EQ(16u, iq.id.size());
    }
    EXPECT_EQ(&adder, xmpp.m_sent[0].handler);
    EXPECT_EQ(0u, xmpp.m_sent[0].payload.find("<addContact xmlns=\"" + managementNs() + "\">"));
    EXPECT_NE(std::string::npos, xmpp.m_sent[0].payload.find("Ann &amp; Co"));
    // modifyContact sends no response handler.
    EXPECT_EQ(nullptr, xmpp.m_sent[1].handler);
    EXPECT_EQ(0u, xmpp.m_sent[1].payload.find("<modifyContact xmlns=\"" + managementNs() + "\" guid=\"" +
                                              std::string(A) + "\"><contact>"));
    EXPECT_EQ("<removeContact xmlns=\"" + managementNs() + "\" guid=\"" + std::string(B) + "\" />",
              xmpp.m_sent[2].payload);
    // A refused stanza is a failed request.
    xmpp.m_accept = false;
    EXPECT_FALSE(list->removeContact(guidOf(B)));
}

// ---- conference info

struct InfoEvents : ConferenceInfoEventHandler {
    void conferenceInfoReceived(const WqManagementClientMessages::ConferenceInfo &record) override
    {
        // Logs the record name, plus " timed" when a start time was read and " recording" when
        // recording is set.
        log.push_back(std::string(record.name) + (record.hasStartTime ? " timed" : "") +
                      (record.recording ? " recording" : ""));
    }
    std::vector<std::string> log;
};

std::string info(const std::string &inner)
{
    // Wraps the inner records in an outer conferenceInfo of the management namespace.
    return "<conferenceInfo xmlns='" + managementNs() + "' serverName='conf.example.net'>" + inner +
           "</conferenceInfo>";
}

TEST(ConferenceInfoReceiverTest, NodesOfConfiguredAndRunningConferences)
{
    XmppFake::RecordingConnection xmpp(OWN);
    InfoEvents events;
    // The second argument chooses the configured_conferences node over the conferences node; the
    // last argument is true when the receiver is created suspended.
    ConferenceInfoReceiver running(&events, false, guidOf(A), &xmpp, "pubsub.example.net", false);
    ConferenceInfoReceiver configured(&events, true, guidOf(B), &xmpp, "pubsub.example.net", true);
    // Only the running receiver registers at construction, on the given service, asking for 0
    // items.
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(std::string(wq_namespace_base()) + "/management/conferences/" + A + "/info",
              xmpp.m_registrations[0].node);
    EXPECT_EQ("pubsub.example.net", xmpp.m_registrations[0].service);
    EXPECT_EQ(0u, xmpp.m_registrations[0].items);
    // Created suspended: subscribed only when resumed.
    configured.suspend(false);
    ASSERT_EQ(2u, xmpp.m_registrations.size());
    EXPECT_EQ(std::string(wq_namespace_base()) + "/management/configured_conferences/" + B + "/info",
              xmpp.m_registrations[1].node);
    configured.suspend(true);
    // Suspending releases the registration with an unsubscribe and leaves no feature announced.
    EXPECT_TRUE(xmpp.m_registrations[1].released);
    EXPECT_TRUE(xmpp.m_registrations[1].unsubscribe);
    EXPECT_TRUE(xmpp.features().empty());
}

TEST(ConferenceInfoReceiverTest, EachReadableRecordOfTheServerIsReported)
{
    XmppFake::RecordingConnection xmpp(OWN);
    InfoEvents events;
    ConferenceInfoReceiver receiver(&events, false, guidOf(A), &xmpp, "pubsub.example.net", false);
    struct Row {
        const char *name;
        std::string payload;
        std::string publisher;
        std::vector<std::string> events;
    };
    // Only the service address counts as publisher, so the row published by OWN is ignored; a
    // record whose start time cannot be read is dropped, and five inner records give four.
    const Row rows[] = {
        {"one record", info("<conferenceInfo name='Weekly' startTime='2026.12.16.3.18000.0.1797397200' recording='true'/>"),
         "pubsub.example.net", {"Weekly timed recording"}},
        {"an unreadable start time reports nothing", info("<conferenceInfo name='Bad' startTime='soon'/>"),
         "pubsub.example.net", {}},
        {"two inner records report twice", info("<conferenceInfo name='One'/><conferenceInfo name='Two'/>"),
         "pubsub.example.net", {"One", "Two"}},
        {"another publisher is ignored", info("<conferenceInfo name='Forged'/>"), OWN, {}},
        {"an outer element of another namespace is ignored",
         "<conferenceInfo xmlns='urn:x'><conferenceInfo name='X'/></conferenceInfo>", "pubsub.example.net", {}},
        {"records past the bound of one item are dropped",
         info("<conferenceInfo name='1'/><conferenceInfo name='2'/><conferenceInfo name='3'/>"
              "<conferenceInfo name='4'/><conferenceInfo name='5'/>"),
         "pubsub.example.net", {"1", "2", "3", "4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStdout();
        // Published under the default item id "current".
        publish(receiver.receiver(), row.payload, row.publisher);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.events, take(events.log));
    }
    // Destroying a receiver made by create releases its registration.
    ConferenceInfoReceiverInterface::destroy(
        ConferenceInfoReceiverInterface::create(&events, false, guidOf(B), &xmpp, "pubsub.example.net", false));
    EXPECT_TRUE(xmpp.m_registrations.back().released);
}

} // namespace
