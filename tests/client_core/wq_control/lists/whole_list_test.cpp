/*
 * Tests the whole-list readers: RoomletList, ConferenceList and SipEndpointList. publish() feeds
 * each one a pubsub item through its receiver, and RecordingConnection records the registrations,
 * announced features and calls. Events implements all three handler interfaces and logs "server
 * <name>" or "added/modified/removed <x>". Here x is the first character of the entry's GUID text,
 * so tables of expected strings fix both content and order. The tests cover diffing of successive
 * publications, publisher filtering, connection loss, aborted items, the +notify feature under
 * suspend, entry fields and defaults, entry-count bounds, and the debug dump.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/wq_control/lists/conference_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace {

const char OWN[] = "alice@example.net";
// A, B and C differ in their first hex digit, so key() reduces them to "a", "b" and "c".
const char A[] = "aaaaaaaa-0000-4000-8000-000000000001";
const char B[] = "bbbbbbbb-0000-4000-8000-000000000002";
const char C[] = "cccccccc-0000-4000-8000-000000000003";

std::string roomletNs()
{
    return wq_namespace(WQ_NAMESPACE_ROOMLET);
}

std::string guidText(const WqGuid &guid)
{
    // The buffer size macro is used so that a whole GUID in text form fits.
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, &guid);
    return text;
}

// Records the events as text, in order.
struct Events : RoomletListEventHandler, ConferenceListEventHandler, SipEndpointListEventHandler {
    void sipEndpointListServerChanged(const char *name) override { log.push_back(std::string("server ") + name); }
    void sipEndpointAdded(SipEndpointListEntryInterface *entry) override { log.push_back("added " + key(entry)); }
    void sipEndpointRemoved(SipEndpointListEntryInterface *entry) override { log.push_back("removed " + key(entry)); }
    void sipEndpointModified(SipEndpointListEntryInterface *entry) override
    {
        std::vector<WqGuid> active;
        // A modified endpoint also logs its active-call count, for example "modified a active 1".
        log.push_back("modified " + key(entry) + " active " + std::to_string(entry->getActiveGuids(active)));
    }
    static std::string key(SipEndpointListEntryInterface *entry)
    {
        WqGuid guid{};
        entry->getConfiguredGuid(&guid);
        // Only the first character is kept; it tells A, B and C apart.
        return guidText(guid).substr(0, 1);
    }
    void roomletListServerChanged(const char *name) override { log.push_back(std::string("server ") + name); }
    void roomletAdded(RoomletListEntryInterface *entry) override { log.push_back("added " + key(entry)); }
    void roomletRemoved(RoomletListEntryInterface *entry) override { log.push_back("removed " + key(entry)); }
    void roomletModified(RoomletListEntryInterface *entry) override { log.push_back("modified " + key(entry)); }
    void conferenceListServerChanged(const char *name) override { log.push_back(std::string("server ") + name); }
    void conferenceAdded(ConferenceListEntryInterface *entry) override { log.push_back("added " + key(entry)); }
    void conferenceRemoved(ConferenceListEntryInterface *entry) override { log.push_back("removed " + key(entry)); }
    void conferenceModified(ConferenceListEntryInterface *entry) override
    {
        WqGuid instance{};
        // " running" is appended only when the conference reports an instance GUID.
        log.push_back("modified " + key(entry) + (entry->getInstanceGuid(&instance) ? " running" : ""));
    }
    static std::string key(RoomletListEntryInterface *entry)
    {
        WqGuid guid{};
        entry->getGuid(&guid);
        return guidText(guid).substr(0, 1);
    }
    static std::string key(ConferenceListEntryInterface *entry)
    {
        WqGuid guid{};
        entry->getConfiguredGuid(&guid);
        return guidText(guid).substr(0, 1);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

std::string roomlet(const char *guid, const std::string &extra = "member='true'")
{
    return "<roomletListEntry xmlns='" + roomletNs() + "' guid='" + guid + "' name='n' " + extra + "/>";
}

std::string roomletList(const std::string &entries, const char *server = "pubsub.example.net")
{
    return "<roomletList xmlns='" + roomletNs() + "' serverName='" + server + "'>" + entries + "</roomletList>";
}

// One item of the node, as the XMPP client hands it to the receiver.
void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &payload, const std::string &publisher = OWN)
{
    // The item id "current" is passed with its length, 7, since the receiver takes sized text.
    receiver->itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    // An item without a payload goes straight to payloadComplete. Otherwise the whole payload is
    // parsed in one call flagged true; the aborted-item test passes false for a partial chunk.
    if (payload.empty())
        receiver->payloadComplete();
    else
        parser.parse(payload.data(), static_cast<uint32_t>(payload.size()), true, nullptr, nullptr);
}

class RoomletListTest : public testing::Test {
protected:
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    // Declared after xmpp and events, so the list registers with the fake connection on
    // construction; the subscription test checks this without further calls.
    RoomletList list{&events, &xmpp};
};

TEST_F(RoomletListTest, PublicationsBecomeAddedModifiedAndRemovedEvents)
{
    struct Row {
        const char *name;
        std::string payload;
        std::string publisher;
        std::vector<std::string> events;
    };
    // The rows share one list, so each expectation depends on the previous rows. Events keep
    // document order, with removals of unseen entries last: B then A on the first item. A
    // member='false' entry counts as absent, so B is removed. A bad GUID and a missing GUID are
    // both skipped, leaving C unseen. A new server name is announced before its entries. A payload
    // with no list element removes everything.
    const Row rows[] = {
        {"first item: server, then entries in document order", roomletList(roomlet(B) + roomlet(A)), OWN,
         {"server pubsub.example.net", "added b", "added a"}},
        {"republished: one modified each", roomletList(roomlet(B) + roomlet(A)), OWN, {"modified b", "modified a"}},
        {"one missing: removed after the others", roomletList(roomlet(B) + roomlet(C)), OWN,
         {"modified b", "added c", "removed a"}},
        {"not a member any more: removed as unseen", roomletList(roomlet(B, "member='false'") + roomlet(C)), OWN,
         {"modified c", "removed b"}},
        {"another publisher: nothing", roomletList(""), "mallory@example.net", {}},
        {"a broken entry is skipped and pruned", roomletList(roomlet("not-a-guid") + "<roomletListEntry xmlns='" +
                                                             roomletNs() + "' member='true'/>"),
         OWN, {"removed c"}},
        {"new server name", roomletList(roomlet(A), "pubsub2.example.net"), OWN,
         {"server pubsub2.example.net", "added a"}},
        {"no list element at all removes everything", "<somethingElse xmlns='" + roomletNs() + "'/>", OWN,
         {"removed a"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStdout();
        publish(list.receiver(), row.payload, row.publisher);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.events, events.take());
        // A foreign publisher changes nothing but must print this log line.
        if (row.publisher != OWN) {
            EXPECT_NE(std::string::npos,
                      out.find("Received mallory@example.net's roomlet list; todo: make sure this doesn't happen\n"));
        }
        // With control-protocol logging off the list prints no dump.
        EXPECT_EQ(std::string::npos, out.find("=== Roomlet list"));
    }
}

TEST_F(RoomletListTest, OnlyTheClientsOwnEndEmptiesTheList)
{
    publish(list.receiver(), roomletList(roomlet(A) + roomlet(B)));
    events.take();
    // A lost connection keeps the entries and sends no events.
    list.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(2u, list.entries().size());
    // The server is announced again after the reconnection.
    publish(list.receiver(), roomletList(roomlet(A) + roomlet(B)));
    // The server name is announced again although it has not changed, then both entries are
    // modified, not added.
    EXPECT_EQ((std::vector<std::string>{"server pubsub.example.net", "modified a", "modified b"}), events.take());
    // A requested disconnect removes every entry and clears the server name.
    list.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_EQ((std::vector<std::string>{"removed a", "removed b"}), events.take());
    EXPECT_TRUE(list.entries().empty());
    EXPECT_STREQ("", list.serverName());
}

TEST_F(RoomletListTest, AStreamBrokenInsideAnItemChangesNothing)
{
    publish(list.receiver(), roomletList(roomlet(A)));
    events.take();
    // sizeof(OWN) - 1 drops the terminating null from the length.
    list.receiver()->itemStart(nullptr, OWN, sizeof(OWN) - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(list.receiver());
    // The payload is cut 40 characters into B's entry, so the item is left incomplete when
    // aborted. A must survive and B must never be added.
    const std::string part = "<roomletList xmlns='" + roomletNs() + "'>" + roomlet(B).substr(0, 40);
    parser.parse(part.data(), static_cast<uint32_t>(part.size()), false, nullptr, nullptr);
    list.receiver()->payloadAborted();
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(1u, list.entries().size());
}

TEST_F(RoomletListTest, SubscribesWithoutFetchingAndAnnouncesNotifyUnlessSuspended)
{
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    const std::string node = std::string(wq_namespace_base()) + "/roomlet/list";
    EXPECT_EQ(node, xmpp.m_registrations[0].node);
    // The own-account node needs no service address and fetches no items. Pushes come through the
    // "+notify" feature instead, which disappears while the list is suspended.
    EXPECT_FALSE(xmpp.m_registrations[0].hasService);
    EXPECT_EQ(0u, xmpp.m_registrations[0].items);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());
    list.suspend(true);
    EXPECT_TRUE(xmpp.features().empty());
    list.suspend(false);
    EXPECT_EQ(std::vector<std::string>{node + "+notify"}, xmpp.features());
}

TEST_F(RoomletListTest, TheDebugDumpFollowsTheLoggingSetting)
{
    // With logging on, one publication prints the dump with each roomlet's name and GUID.
    initialise(true, 1, 1);
    testing::internal::CaptureStdout();
    publish(list.receiver(), roomletList(roomlet(A)));
    std::string out = testing::internal::GetCapturedStdout();
    initialise(false, 1, 1);
    EXPECT_NE(std::string::npos, out.find("=== Roomlet list ====================\nRoomlet 'n'\n\tGUID " +
                                          std::string(A) + "\n========================================\n"));
}

TEST(RoomletListEntryTest, FieldsAndDefaults)
{
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    RoomletList list(&events, &xmpp);
    // A is an administrator. B is a plain member with the message board turned off in upper case,
    // and with its own pubsub server. C carries a permissions child and a branding id.
    publish(list.receiver(),
            roomletList(roomlet(A, "member='true' administrator='true'") +
                        roomlet(B, "member='TRUE' message_board_enabled='FALSE' pubsub='ps.example.net'") +
                        "<roomletListEntry xmlns='" + roomletNs() + "' guid='" + C +
                        "' member='true'><permissions delete_all_messages='true'/>"
                        "<branding call_branding_id='" + A + "'/></roomletListEntry>"));
    ASSERT_EQ(3u, list.entries().size());
    auto entry = [&](const char *guid) -> RoomletListEntryInterface * {
        WqGuid key{};
        wq_guid_from_string(&key, guid);
        return list.entries().at(key);
    };
    RoomletPermissions permissions{};
    entry(A)->getPermissions(&permissions);
    // An administrator gets destroy, member management, leaving and posting, but not deleting all
    // messages.
    EXPECT_TRUE(permissions.destroy && permissions.add_remove_members && permissions.remove_self &&
                permissions.post_messages);
    EXPECT_FALSE(permissions.delete_all_messages);
    EXPECT_TRUE(entry(A)->isMessageBoardEnabled());
    permissions = RoomletPermissions{};
    entry(B)->getPermissions(&permissions);
    // A plain member may leave and post, but not destroy or rename.
    EXPECT_FALSE(permissions.destroy || permissions.change_name);
    EXPECT_TRUE(permissions.remove_self && permissions.post_messages);
    EXPECT_FALSE(entry(B)->isMessageBoardEnabled());
    permissions = RoomletPermissions{};
    entry(C)->getPermissions(&permissions);
    // With a permissions child, the listed flag is set and remove_self is not granted.
    EXPECT_TRUE(permissions.delete_all_messages);
    EXPECT_FALSE(permissions.remove_self);
    WqGuid branding{};
    // Only C has a branding element, so only C reports a branding id.
    EXPECT_TRUE(entry(C)->getCallBrandingId(&branding));
    EXPECT_FALSE(entry(A)->getCallBrandingId(&branding));

    char server[64];
    entry(B)->getPubSubServer(server, sizeof(server));
    EXPECT_STREQ("ps.example.net", server);
    // A lacks a pubsub attribute, so each lookup falls back to the global setting and logs once
    // per call.
    setRoomletPubSubFallback("pubsub.fallback.example.net");
    testing::internal::CaptureStdout();
    entry(A)->getPubSubServer(server, sizeof(server));
    entry(A)->getPubSubServer(server, sizeof(server));
    EXPECT_EQ("Unknown pubsub server; falling back to pubsub.fallback.example.net\n"
              "Unknown pubsub server; falling back to pubsub.fallback.example.net\n",
              testing::internal::GetCapturedStdout());
    EXPECT_STREQ("pubsub.fallback.example.net", server);
}

TEST(WholeListBoundTest, APublicationKeepsAtMostTheBoundOfNewEntries)
{
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    RoomletList list(&events, &xmpp);
    std::string entries;
    // The loop creates ten entries past the bound. The first field is i + 1 in hex, for example
    // "00000001-…", so every GUID is distinct.
    for (uint32_t i = 0; i < WHOLE_LIST_MAX_ENTRIES + 10; ++i) {
        char guid[WQ_GUID_TEXT_BUFFER_SIZE];
        std::snprintf(guid, sizeof(guid), "%08x-0000-4000-8000-000000000000", i + 1);
        entries += roomlet(guid);
    }
    testing::internal::CaptureStdout();
    publish(list.receiver(), roomletList(entries));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WHOLE_LIST_MAX_ENTRIES, list.entries().size());
    // The bound itself is named in the log text as 4096.
    EXPECT_NE(std::string::npos, out.find("roomlet list: more than 4096 entries, the rest dropped\n"));
}

TEST(SipEndpointListTest, AnEntryKeepsTheFirstFortyActiveCalls)
{
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    SipEndpointList list(&events, &xmpp);
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    std::string entry = "<resourceListEntry xmlns='" + ns + "' configuredGuid='" + A + "' type='sip'>";
    // This builds 41 active calls. %012d writes n in decimal, so n = 40 gives "…000000000040", the
    // last call expected to be kept.
    for (int n = 1; n <= 41; ++n) {
        char guid[WQ_GUID_TEXT_BUFFER_SIZE];
        std::snprintf(guid, sizeof(guid), "dddddddd-0000-4000-8000-%012d", n);
        entry += std::string("<active guid='") + guid + "'/>";
    }
    entry += "<sip uri='sip:room@example.net'/></resourceListEntry>";
    testing::internal::CaptureStdout();
    publish(list.receiver(), "<resourceList xmlns='" + ns + "' serverName='res.example.net'>" + entry +
                                 "</resourceList>");
    std::string out = testing::internal::GetCapturedStdout();
    // The entry stays, with the first forty in document order; the rest is
    // logged once.
    ASSERT_EQ(1u, list.entries().size());
    std::vector<WqGuid> active;
    EXPECT_EQ(40u, list.entries().begin()->second->getActiveGuids(active));
    EXPECT_EQ("dddddddd-0000-4000-8000-000000000040", guidText(active.back()));
    EXPECT_NE(std::string::npos, out.find("more than 40 active instances, the rest dropped"));
}

TEST(ConferenceListTest, AConferenceThatStartsIsModifiedNotAddedAgain)
{
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    ConferenceList list(&events, &xmpp);
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    auto conference = [&](const char *guid, const std::string &extra) {
        return "<conferenceListEntry xmlns='" + ns + "' configuredGuid='" + guid + "' name='Weekly' " + extra + "/>";
    };
    auto conferences = [&](const std::string &entries) {
        return "<conferenceList xmlns='" + ns + "' serverName='conf.example.net'>" + entries + "</conferenceList>";
    };
    publish(list.receiver(), conferences(conference(A, "type='scheduled'") + conference(B, "type='meetme'")));
    EXPECT_EQ((std::vector<std::string>{"server conf.example.net", "added a", "added b"}), events.take());
    // A gains an instance GUID and is modified with " running", not added again. B loses its type,
    // is refused and is removed as unseen.
    publish(list.receiver(),
            conferences(conference(A, std::string("type='scheduled' instanceGuid='") + C + "'") + conference(B, "")));
    // B lost its type: refused by the reader, removed as unseen.
    EXPECT_EQ((std::vector<std::string>{"modified a running", "removed b"}), events.take());
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    // Conferences use the node "/management/conferences" under the base namespace.
    EXPECT_EQ(std::string(wq_namespace_base()) + "/management/conferences", xmpp.m_registrations[0].node);
    testing::internal::CaptureStdout();
    // A publication from another account is logged and ignored.
    publish(list.receiver(), conferences(""), "bob@example.net");
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Received bob@example.net's conference list; todo"));
    EXPECT_TRUE(events.take().empty());
}

TEST(SipEndpointListTest, ActiveCallsAndParametersFollowThePublications)
{
    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    SipEndpointList list(&events, &xmpp);
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    auto resources = [&](const std::string &entries) {
        return "<resourceList xmlns='" + ns + "' serverName='res.example.net'>" + entries + "</resourceList>";
    };
    // lastUsed is read back unchanged by getLastUsed below.
    const std::string sip = std::string("<resourceListEntry xmlns='") + ns + "' configuredGuid='" + A +
                            "' type='sip' lastUsed='1700000000'><sip uri='sip:room@example.net' numScreens='2'/>";
    // The RDP password must never reach the dump, as checked below.
    const std::string rdp = std::string("<resourceListEntry xmlns='") + ns + "' configuredGuid='" + B +
                            "' type='rdp'><rdp hostname='desk.example.net' username='u' password='rdp-secret'/>";
    initialise(true, 1, 1);
    testing::internal::CaptureStdout();
    // The first publication adds both entries. The second gives A one active call, and B is
    // refused for carrying a SIP child.
    publish(list.receiver(), resources(sip + "</resourceListEntry>" + rdp + "</resourceListEntry>"));
    publish(list.receiver(), resources(sip + "<active guid='" + C + "'/></resourceListEntry>" + rdp +
                                       "<sip uri='sip:x@example.net'/></resourceListEntry>"));
    std::string out = testing::internal::GetCapturedStdout();
    initialise(false, 1, 1);
    // The remote-desktop entry carrying a SIP child is refused and pruned.
    EXPECT_EQ((std::vector<std::string>{"server res.example.net", "added a", "added b", "modified a active 1",
                                        "removed b"}),
              events.take());
    EXPECT_EQ(std::string::npos, out.find("rdp-secret"));
    EXPECT_NE(std::string::npos, out.find("=== SipEndpoint list ======================\nSipEndpoint\n"));
    WqGuid key{};
    wq_guid_from_string(&key, A);
    // at() finds A by its parsed GUID key.
    SipEndpointListEntryInterface *entry = list.entries().at(key);
    std::vector<WqGuid> active;
    ASSERT_EQ(1u, entry->getActiveGuids(active));
    EXPECT_EQ(C, guidText(active.back()));
    WqManagementClientMessages::SipParameters parameters{};
    EXPECT_TRUE(entry->getSipParameters(&parameters));
    EXPECT_STREQ("sip:room@example.net", parameters.uri);
    EXPECT_EQ(2u, parameters.numScreens);
    WqManagementClientMessages::RdpParameters desktop{};
    // A SIP entry has no remote-desktop parameters.
    EXPECT_FALSE(entry->getRdpParameters(&desktop));
    EXPECT_EQ(1700000000, entry->getLastUsed());
    testing::internal::CaptureStdout();
    // A foreign resource list is logged and changes nothing.
    publish(list.receiver(), resources(""), "bob@example.net");
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Received bob@example.net's resource list; todo"));
}

} // namespace
