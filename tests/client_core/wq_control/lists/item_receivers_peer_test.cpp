// The item receivers and the roomlet member list against prosody: the last
// 20 of 25 recent calls fetched at sign-in and again after a reconnection,
// every favourite fetched, the member list's subscribe and unsubscribe
// requests visible in the pubsub component's node subscriptions, and the
// same nodes published by another account never reaching the lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_core/wq_control/lists/contact_list.h"
#include "client_core/wq_control/lists/pairing_session.h"
#include "client_core/wq_control/lists/recent_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/roomlet_member_list.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/event_handlers.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;
using SessionKit::publishUntil;

namespace {

// The three accounts the server is started with (see serverOptions); a test may sign in to one
// account from several sessions, for example one session that publishes and another that owns the
// list.
constexpr char kAnn[] = "ann";
constexpr char kAnnPassword[] = "Ann-Lists-5";
constexpr char kBob[] = "bob";
constexpr char kBobPassword[] = "Bob-Lists-6";
constexpr char kOwner[] = "owner";
constexpr char kOwnerPassword[] = "Owner-Lists-7";
// Base pubsub namespace; the owner operations below (subscriptions, configure of an existing node)
// append "#owner" to it.
const char PUBSUB_NS[] = "http://jabber.org/protocol/pubsub";
// Fixed roomlet GUID, used both to name the members node on the component and as the guid inside
// the roomlet and pairing payloads.
const char ROOMLET[] = "20000000-0000-4000-8000-0000000000aa";

// Writes the full node name for a node path constant into a PUBSUB_NODE_BYTES buffer, and returns
// it as a string so tests can concatenate it into stanzas.
std::string node(const char *path)
{
    char buffer[Xmpp::PUBSUB_NODE_BYTES];
    wq_node_name(buffer, sizeof(buffer), path);
    return buffer;
}

// Text of a payload namespace, used in the xmlns of every published payload.
std::string ns(WqNamespacePath path)
{
    return wq_namespace(path);
}

// Texts of events, thread-safe, waking the session's waiters.
class Log {
public:
    // Shared by all list handlers of one session; add is called from the client's event callbacks,
    // while the test thread reads through count, size and lines.
    explicit Log(WaitingEventHandler &events) : m_events(events) {}
    // The line is stored under the lock and notify runs after the lock is released, so a waiter
    // that wakes and calls count or size does not block on this mutex.
    void add(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        m_events.notify();
    }
    // Counts exact matches only; the tests use it to tell "fetched once" from "fetched twice" and
    // to prove a forged entry never appears.
    size_t count(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string &l : m_lines)
            n += l == line ? 1 : 0;
        return n;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    // Returns a copy, so the caller can go through the lines without holding the lock while events
    // keep arriving.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    WaitingEventHandler &m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One object implements all five list handler interfaces and turns each event into a text line
// such as "recent call-07" or "member Bob", so the tests check events by comparing strings.
struct Handlers : RecentListEventHandler,
                  ContactListEventHandler,
                  PairingSessionEventHandler,
                  RoomletListEventHandler,
                  RoomletMemberListEventHandler {
    explicit Handlers(WaitingEventHandler &events) : log(events) {}
    void recentCallReceived(const char *itemId, const WqManagementClientMessages::RecentInvitationListEntry &) override
    {
        log.add(std::string("recent ") + itemId);
    }
    void contactAdded(const WqManagementClientMessages::ContactEntry &contact) override
    {
        log.add(std::string("contact ") + contact.contact.display);
    }
    void contactRemoved(const WqGuid &) override { log.add("contact removed"); }
    void pairingSessionStarted(const WqGalloonMessages::PairingSession &session) override
    {
        log.add("pairing " + session.name);
    }
    void pairingSessionEnded(const WqGuid &) override { log.add("pairing ended"); }
    // Adds no line, so a change of server does not affect the line counts the tests check.
    void roomletListServerChanged(const char *) override {}
    void roomletAdded(RoomletListEntryInterface *entry) override { log.add("roomlet " + name(entry)); }
    void roomletRemoved(RoomletListEntryInterface *entry) override { log.add("roomlet removed " + name(entry)); }
    void roomletModified(RoomletListEntryInterface *entry) override { log.add("roomlet modified " + name(entry)); }
    void memberAdded(RoomletMemberListEntryInterface *entry) override { log.add("member " + name(entry)); }
    void memberRemoved(RoomletMemberListEntryInterface *entry) override { log.add("member removed " + name(entry)); }
    void memberModified(RoomletMemberListEntryInterface *entry) override
    {
        log.add("member modified " + name(entry));
    }
    // Reads the entry's name into a 128-byte buffer through getName; it serves both the roomlet
    // and the member entry types.
    template <typename Entry> static std::string name(Entry *entry)
    {
        char text[128];
        entry->getName(text, sizeof(text));
        return text;
    }
    Log log;
};

// A round trip: everything the server sent before its answer has been read.
bool barrier(Session &session, const std::string &domain)
{
    // The server answers in order, so once the ping answer is here every stanza sent before it has
    // been read; ask returns "(no answer)" when no answer arrives.
    return session.ask(domain, Xmpp::IQ_TYPE_GET, "<ping xmlns='urn:xmpp:ping'/>") != "(no answer)";
}

// Asks check (which may wait for answers itself) again until it holds,
// for at most about seconds.
template <typename Check> bool eventually(Check check, int seconds = 10)
{
    // Ten tries per second, each 100 ms apart: with seconds = 10 that is 100 tries in the loop,
    // plus one last check after it, so a condition that first holds at the deadline still counts.
    for (int round = 0; round < seconds * 10; ++round) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// Builds the publish request for one item; node, id and payload are inserted as they are, so
// callers pass text that is already valid XML.
std::string publishIq(const std::string &nodeName, const std::string &id, const std::string &payload)
{
    return std::string("<pubsub xmlns='") + PUBSUB_NS + "'><publish node='" + nodeName + "'><item id='" + id + "'>" +
           payload + "</item></publish></pubsub>";
}

// The own-account node with room for max items (a PEP node keeps one
// otherwise).
bool configureNode(Session &session, const std::string &nodeName, uint32_t maxItems)
{
    // Data form that sets pubsub#max_items; it is sent either with the create or, for an existing
    // node, with an owner configure.
    const std::string form = "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE' type='hidden'><value>"
                             "http://jabber.org/protocol/pubsub#node_config</value></field>"
                             "<field var='pubsub#max_items'><value>" +
                             std::to_string(maxItems) + "</value></field></x>";
    // The node is first created together with its configuration; if that fails, for example
    // because the node already exists, the existing node is reconfigured through the owner
    // namespace instead.
    if (session.set(std::string("<pubsub xmlns='") + PUBSUB_NS + "'><create node='" + nodeName + "'/><configure>" +
                    form + "</configure></pubsub>"))
        return true;
    return session.set(std::string("<pubsub xmlns='") + PUBSUB_NS + "#owner'><configure node='" + nodeName + "'>" +
                       form + "</configure></pubsub>");
}

// A recent-call payload named "Call n" with one xmpp participant; only the item id and the name
// matter to the checks.
std::string recentCall(int n)
{
    return "<recent xmlns='" + ns(WQ_NAMESPACE_MANAGEMENT_CLIENT) + "' name='Call " + std::to_string(n) +
           "' direction='outgoing' accepted='false' numParticipants='1'>"
           "<participant uriType='xmpp' uri='bob@localhost' name='Bob' everConnected='false'/></recent>";
}

// Two-digit ids: 7 becomes "call-07" and 25 becomes "call-25"; the Handlers log line is "recent "
// followed by this id.
std::string callId(int n)
{
    char id[16];
    std::snprintf(id, sizeof(id), "call-%02d", n);
    return id;
}

class ItemReceiversPeerTest : public SessionKit::PeerSuite<ItemReceiversPeerTest> {
public:
    // Creates the three accounts and makes the owner an admin on the configured domain.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{kAnn, kAnnPassword}, {kBob, kBobPassword}, {kOwner, kOwnerPassword}};
        // The owner account creates the roomlet's node on the component.
        options.admins.push_back(std::string(kOwner) + "@" + options.domain);
        return options;
    }
};

TEST_F(ItemReceiversPeerTest, TheLastTwentyRecentCallsAreFetchedAtSignInAndAfterAReconnection)
{
    // The node name the recent list registers for the own account.
    const std::string recentNode = node(WQ_NODE_MANAGEMENT_RECENT_CALLS);
    Session publisher(*s_server, kAnn, kAnnPassword);
    ASSERT_TRUE(publisher.goLive()) << s_server->log();
    // Room for 30 items keeps all 25 calls on the server, so the limit of 20 that the test sees
    // comes from the list's own fetch.
    ASSERT_TRUE(configureNode(publisher, recentNode, 30)) << publisher.lastError << s_server->log();
    for (int n = 1; n <= 25; ++n)
        ASSERT_TRUE(publisher.set(publishIq(recentNode, callId(n), recentCall(n)))) << publisher.lastError;

    // A second session of the same account; the list is created before goLive, so its node
    // registration is already in place when the session signs in.
    Session own(*s_server, kAnn, kAnnPassword);
    Handlers handlers(own.events);
    std::unique_ptr<RecentListInterface> recent(RecentListInterface::create(&handlers, own.client.get()));
    ASSERT_TRUE(own.goLive()) << s_server->log();
    // True when every call from call-06 to call-25 has been logged exactly the given number of
    // times.
    auto fetchedTimes = [&](size_t times) {
        for (int n = 6; n <= 25; ++n)
            if (handlers.log.count("recent " + callId(n)) != times)
                return false;
        return true;
    };
    ASSERT_TRUE(own.events.waitFor([&] { return fetchedTimes(1); })) << s_server->log();
    // After the barrier, nothing that is still in flight can add lines, so the absence of call-01
    // to call-05 and the total of 20 are final.
    ASSERT_TRUE(barrier(own, s_server->domain()));
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(0u, handlers.log.count("recent " + callId(n))) << n;
    EXPECT_EQ(20u, handlers.log.size());

    // After the reconnection the list fetches again: each of the 20 calls is logged a second time,
    // giving 40 lines and no others.
    own.disconnect();
    ASSERT_TRUE(own.goLive()) << s_server->log();
    ASSERT_TRUE(own.events.waitFor([&] { return fetchedTimes(2); })) << s_server->log();
    ASSERT_TRUE(barrier(own, s_server->domain()));
    EXPECT_EQ(40u, handlers.log.size());
    recent->suspend(true);
}

// Thirty contacts, more than the 20 recent calls, show that the contact list asks for all items
// rather than a bounded number.
TEST_F(ItemReceiversPeerTest, EveryFavouriteIsFetched)
{
    const std::string contactsNode = node(WQ_NODE_CLIENT_CONTACTS);
    Session publisher(*s_server, kBob, kBobPassword);
    ASSERT_TRUE(publisher.goLive()) << s_server->log();
    ASSERT_TRUE(configureNode(publisher, contactsNode, 100)) << publisher.lastError << s_server->log();
    const int contacts = 30;
    for (int n = 1; n <= contacts; ++n) {
        char guid[WQ_GUID_TEXT_BUFFER_SIZE];
        // Puts n in the last twelve digits of the item id: n = 7 gives
        // "30000000-0000-4000-8000-000000000007", a readable GUID id for each contact.
        std::snprintf(guid, sizeof(guid), "30000000-0000-4000-8000-%012d", n);
        const std::string contact = "<contact xmlns='" + ns(WQ_NAMESPACE_MANAGEMENT_CLIENT) +
                                    "'><name><display>Friend " + std::to_string(n) +
                                    "</display></name><method type='xmpp' label='work'>f" + std::to_string(n) +
                                    "@localhost</method></contact>";
        ASSERT_TRUE(publisher.set(publishIq(contactsNode, guid, contact))) << publisher.lastError;
    }

    Session own(*s_server, kBob, kBobPassword);
    Handlers handlers(own.events);
    std::unique_ptr<ContactListInterface> list(ContactListInterface::create(&handlers, own.client.get()));
    ASSERT_TRUE(own.goLive()) << s_server->log();
    // Waits until at least 30 lines have arrived; the barrier and the per-name counts then show
    // that there are no duplicates and no extra lines.
    ASSERT_TRUE(own.events.waitFor([&] { return handlers.log.size() >= static_cast<size_t>(contacts); }))
        << s_server->log();
    ASSERT_TRUE(barrier(own, s_server->domain()));
    for (int n = 1; n <= contacts; ++n)
        EXPECT_EQ(1u, handlers.log.count("contact Friend " + std::to_string(n))) << n;
    // size() is reached through the concrete ContactList and counts the stored contacts, not the
    // logged events.
    EXPECT_EQ(static_cast<size_t>(contacts), static_cast<ContactList &>(*list).size());
}

TEST_F(ItemReceiversPeerTest, TheMemberListSubscribesAndUnsubscribesAtTheRoomletsServer)
{
    // Address of the pubsub component that hosts the roomlet nodes.
    const std::string service = s_server->pubsubService();
    WqGuid roomlet{};
    ASSERT_TRUE(wq_guid_from_string(&roomlet, ROOMLET));
    char membersNode[Xmpp::PUBSUB_NODE_BYTES];
    // Members node of the roomlet, built from "/roomlet", the roomlet GUID and "members"; the
    // member list is expected to subscribe to it.
    wq_object_node_name(membersNode, sizeof(membersNode), "/roomlet", &roomlet, "members");

    Session owner(*s_server, kOwner, kOwnerPassword);
    ASSERT_TRUE(owner.goLive()) << s_server->log();
    // The admin owner creates the node on the component, so the member list has a node to
    // subscribe to.
    ASSERT_TRUE(owner.set(std::string("<pubsub xmlns='") + PUBSUB_NS + "'><create node='" + membersNode +
                              "'/></pubsub>",
                          service.c_str()))
        << owner.lastError << s_server->log();
    // Owner query of the node's subscriptions; the checks look for the own session's bare JID in
    // the answer text.
    auto subscriptions = [&] {
        return owner.ask(service, Xmpp::IQ_TYPE_GET,
                         std::string("<pubsub xmlns='") + PUBSUB_NS + "#owner'><subscriptions node='" + membersNode +
                             "'/></pubsub>");
    };

    Session own(*s_server, kAnn, kAnnPassword);
    ASSERT_TRUE(own.goLive()) << s_server->log();
    Handlers handlers(own.events);
    // Created suspended: nothing at the server.
    std::unique_ptr<RoomletMemberListInterface> list(
        RoomletMemberListInterface::create(&handlers, roomlet, own.client.get(), service.c_str(), true));
    ASSERT_TRUE(barrier(own, s_server->domain()));
    // The barrier makes sure a subscribe request, had one been sent, would already be visible in
    // the subscriptions.
    EXPECT_EQ(std::string::npos, subscriptions().find(own.bare)) << subscriptions();

    list->suspend(false);
    // The subscribe goes out asynchronously after resuming, so the subscriptions are polled until
    // the JID appears.
    ASSERT_TRUE(eventually([&] { return subscriptions().find(own.bare) != std::string::npos; }))
        << subscriptions() << s_server->log();
    EXPECT_NE(std::string::npos, subscriptions().find("subscribed"));

    const std::string memberList = "<memberList xmlns='" + ns(WQ_NAMESPACE_ROOMLET) +
                                   "'><memberListEntry jid='ann@localhost' name='Ann' member='true'/>"
                                   "<memberListEntry jid='bob@localhost' name='Bob' member='true'/></memberList>";
    // The owner publishes a list of two entries; each entry is expected to come back as one
    // "member" event.
    ASSERT_TRUE(owner.set(publishIq(membersNode, "current", memberList), service.c_str())) << owner.lastError;
    ASSERT_TRUE(own.events.waitFor([&] { return handlers.log.count("member Bob") == 1; })) << s_server->log();
    EXPECT_EQ(1u, handlers.log.count("member Ann"));

    // Suspending is expected to unsubscribe; the subscriptions are polled until the JID is gone.
    list->suspend(true);
    ASSERT_TRUE(eventually([&] { return subscriptions().find(own.bare) == std::string::npos; }))
        << subscriptions();
    // Unsubscribed, the server sends nothing more.
    ASSERT_TRUE(owner.set(publishIq(membersNode, "current",
                                    "<memberList xmlns='" + ns(WQ_NAMESPACE_ROOMLET) + "'/>"),
                          service.c_str()));
    // Both barriers are needed: the owner's makes sure the empty list was published, and the own
    // session's makes sure anything the server sent before its answer has been read.
    ASSERT_TRUE(barrier(owner, s_server->domain()));
    ASSERT_TRUE(barrier(own, s_server->domain()));
    EXPECT_EQ(0u, handlers.log.count("member removed Bob"));
}

TEST_F(ItemReceiversPeerTest, AnotherAccountsItemsOfTheSameNodesNeverReachTheLists)
{
    // Records the raw traffic of the own session; it is declared first so it is destroyed after
    // the session.
    TrafficLog traffic; // outlives the session that logs into it
    Session own(*s_server, kAnn, kAnnPassword);
    own.client->setNetworkLogger(&traffic);
    // Each read wakes the session's waiters, so publishUntil checks the traffic again as soon as
    // data arrives.
    traffic.notifyOnRead(&own.events);
    Handlers handlers(own.events);
    // Both lists are created before sign-in so their "+notify" interest is part of the session's
    // presence.
    std::unique_ptr<RoomletListInterface> roomlets(RoomletListInterface::create(&handlers, own.client.get()));
    std::unique_ptr<PairingSessionInterface> pairing(PairingSessionInterface::create(&handlers, own.client.get()));
    ASSERT_TRUE(own.goLiveAvailable()) << s_server->log();

    // Bob and Ann share presence both ways, so the server sends Bob's
    // events of the nodes Ann announces "+notify" for to Ann's session.
    Session other(*s_server, kBob, kBobPassword);
    ASSERT_TRUE(other.goLiveAvailable()) << s_server->log();
    const std::string annJid = own.bare, bobJid = other.bare;
    // Roster items on both sides, then subscribe and subscribed in both directions, give mutual
    // presence, which makes the server deliver Bob's node events to Ann.
    ASSERT_TRUE(own.set("<query xmlns='jabber:iq:roster'><item jid='" + bobJid + "'/></query>"));
    ASSERT_TRUE(other.set("<query xmlns='jabber:iq:roster'><item jid='" + annJid + "'/></query>"));
    ASSERT_TRUE(own.client->sendPresenceSubscribe(bobJid.data(), static_cast<uint32_t>(bobJid.size()), "s1", 2));
    ASSERT_TRUE(other.client->sendPresenceSubscribed(annJid.data(), static_cast<uint32_t>(annJid.size()), "s2", 2,
                                                     true));
    ASSERT_TRUE(other.client->sendPresenceSubscribe(annJid.data(), static_cast<uint32_t>(annJid.size()), "s3", 2));
    ASSERT_TRUE(own.client->sendPresenceSubscribed(bobJid.data(), static_cast<uint32_t>(bobJid.size()), "s4", 2,
                                                   true));
    own.client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    other.client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);

    const std::string roomletNode = node(WQ_NODE_ROOMLET_LIST);
    const std::string pairingNode = node(WQ_NODE_GALLOON_PAIRING_SESSION);
    // The names are unique markers for traffic.contains; "Forged room'" with the quote matches the
    // pairing name and not "Forged roomlet".
    const std::string forgedRoomlets = "<roomletList xmlns='" + ns(WQ_NAMESPACE_ROOMLET) +
                                       "' serverName='pubsub.localhost'><roomletListEntry guid='" + ROOMLET +
                                       "' name='Forged roomlet' member='true'/></roomletList>";
    const std::string forgedPairing = "<pairingSession xmlns='" + ns(WQ_NAMESPACE_GALLOON) +
                                      "' pairing='40000000-0000-4000-8000-000000000001' roomlet='" + ROOMLET +
                                      "' jid='room@localhost' name='Forged room'/>";
    // The forged items reach Ann's session from Bob ...
    ASSERT_TRUE(publishUntil(
        own.events,
        [&] {
            // Publishing is repeated until the traffic shows that both forged payloads actually
            // reached Ann's session, so the checks below are not passing just because nothing was
            // delivered.
            return other.set(publishIq(roomletNode, "current", forgedRoomlets)) &&
                   other.set(publishIq(pairingNode, "40000000-0000-4000-8000-000000000001", forgedPairing));
        },
        [&] { return traffic.contains("Forged roomlet") && traffic.contains("Forged room'"); }))
        << s_server->log();
    // ... and Ann's own publications once more, as the marker that
    // everything sent before them has been read.
    Session publisher(*s_server, kAnn, kAnnPassword);
    // A third session as Ann publishes the real items after the forged ones were seen, so they
    // arrive later on the same connection.
    ASSERT_TRUE(publisher.goLive()) << s_server->log();
    ASSERT_TRUE(publisher.set(publishIq(roomletNode, "current",
                                        "<roomletList xmlns='" + ns(WQ_NAMESPACE_ROOMLET) +
                                            "' serverName='pubsub.localhost'><roomletListEntry guid='" + ROOMLET +
                                            "' name='Own roomlet' member='true'/></roomletList>")));
    ASSERT_TRUE(publisher.set(publishIq(pairingNode, "40000000-0000-4000-8000-000000000002",
                                        "<pairingSession xmlns='" + ns(WQ_NAMESPACE_GALLOON) +
                                            "' pairing='40000000-0000-4000-8000-000000000002' roomlet='" + ROOMLET +
                                            "' jid='room@localhost' name='Own room'/>")));
    // Once both own items are logged, every forged item read earlier has been processed, so the
    // zero counts below are final.
    ASSERT_TRUE(own.events.waitFor(
        [&] { return handlers.log.count("roomlet Own roomlet") == 1 && handlers.log.count("pairing Own room") == 1; }))
        << s_server->log();
    EXPECT_EQ(0u, handlers.log.count("roomlet Forged roomlet"));
    EXPECT_EQ(0u, handlers.log.count("pairing Forged room"));
    pairing->suspend(true);
    // The logger is detached before the test ends.
    own.client->setNetworkLogger(nullptr);
}

} // namespace
