// The device list: announcement only after the resource query's answer,
// a description changing while its query is out, pruning of omitted
// resources and of connection-only entries, hidden entries announced with
// their connections, the connection-down rules, the server name, the
// descriptions, failed queries asked again after their back-off, the
// detaching of requesters when the list goes, the bounds, and the media
// sessions' resource lookup over the list.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/device_list/device_list.h"
#include "client_core/wq_control/device_list/resource_lookup.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;

namespace {

// Each test drives a DeviceList directly through a recording fake connection. Publications are fed
// to the list's resources and connections receivers as pubsub items, and the queries are read back
// from the IQs the connection records. Answers, errors and failures are delivered by calling the
// recorded response handlers through ControlFake. Events logs each callback as a string, and
// take() drains the log so every step checks only the events it caused. The fixture's back-off of
// 1 to 4 ms keeps repeated queries quick, and every wait for the query thread is bounded at 20 s.
const char G1[] = "11111111-0000-4000-8000-000000000001";
const char G2[] = "22222222-0000-4000-8000-000000000002";
const char M1[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char M2[] = "aaaaaaaa-0000-4000-8000-0000000000a2";
const char AUDIO[] = "cccccccc-0000-4000-8000-0000000000c1";
const char VIDEO[] = "cccccccc-0000-4000-8000-0000000000c2";
const char C1[] = "dddddddd-0000-4000-8000-0000000000d1";
const char SINK[] = "eeeeeeee-0000-4000-8000-0000000000e1";
const char SERVER[] = "management.example.net";

// A malformed text fails the current test through EXPECT_TRUE, and the zero-initialised GUID is
// returned.
WqGuid guid(const char *text)
{
    WqGuid value{};
    EXPECT_TRUE(wq_guid_from_string(&value, text));
    return value;
}

// The recording connection, safe for the query thread's sends.
class Connection : public ControlFake::Connection {
public:
    // Every call counts as an attempt, including refused ones, so the refusing test can wait for
    // repeated tries without any IQ being recorded. The condition variable is signalled under the
    // same mutex that waitSent holds.
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler,
                  uint32_t cookie) override
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        bool sent = RecordingConnection::sendIqTo(to, toLength, id, idLength, type, payload, payloadLength, handler,
                                                  cookie);
        ++m_attempts;
        m_sendChanged.notify_all();
        return sent;
    }
    // Waits until count IQs were sent (and attempts sends tried), at most 20 s.
    bool waitSent(size_t count, size_t attempts = 0)
    {
        std::unique_lock<std::mutex> lock(m_sendMutex);
        return m_sendChanged.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return m_sent.size() >= count && m_attempts >= attempts; });
    }
    XmppFake::SentIq sent(size_t index)
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        return m_sent.at(index);
    }
    size_t sentCount()
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        return m_sent.size();
    }
    // Set under the send mutex so the change cannot race a send on the query thread.
    void accept(bool accept)
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_accept = accept;
    }

private:
    std::mutex m_sendMutex;
    std::condition_variable m_sendChanged;
    size_t m_attempts = 0;
};

// No notification is needed: the fake connection's waits synchronise with the query thread, and
// the test thread reads the log only through take().
class Events : public DeviceListEventHandler {
public:
    void deviceListServerChanged(const char *serverName) override { add(std::string("server ") + serverName); }
    void deviceAdded(DeviceListEntryInterface *entry) override { add("added " + describe(entry)); }
    void deviceRemoved(DeviceListEntryInterface *entry) override { add("removed " + describe(entry)); }
    void deviceModified(DeviceListEntryInterface *entry) override { add("modified " + describe(entry)); }

    // The log is swapped out, so the next take() returns only the events added after this one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> taken;
        taken.swap(m_log);
        return taken;
    }

private:
    // The name, the description's media letters and the connection count.
    static std::string describe(DeviceListEntryInterface *entry)
    {
        struct Count : DeviceConnectionEnumerator {
            int n = 0;
            void connection(const DeviceConnectionRecord *) override { ++n; }
        } count;
        entry->enumerateConnections(&count);
        char name[64];
        entry->getName(name, sizeof name);
        return std::string(name) + " [" + entry->getDescription() + "] " + std::to_string(count.n);
    }
    void add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// With a null media the mediaDescriptionGuid attribute is left out. In ConnectionDownRules such a
// Phone is never announced.
std::string sip(const char *g, const char *name, const char *media)
{
    std::string text = std::string("<resource guid='") + g + "' type='sip' name='" + name + "'";
    if (media != nullptr)
        text += std::string(" mediaDescriptionGuid='") + media + "'";
    return text + "><sip uri='sip:desk@example.net' connected='true'/></resource>";
}

// The default server name is SERVER, which query() expects as the target of every IQ.
std::string resources(const std::string &entries, const char *server = SERVER)
{
    return "<resources xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) + "' serverName='" + server + "'>" +
           entries + "</resources>";
}

std::string connection(const char *g, const char *source)
{
    return std::string("<connection guid='") + g + "' sourceActiveGuid='" + source + "' sinkActiveGuid='" + SINK +
           "'/>";
}

std::string connections(const std::string &entries)
{
    return "<connections xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) + "' serverName='" +
           SERVER + "'>" + entries + "</connections>";
}

// The description has main audio and, if video is set, main video, so the media letters are "a" or
// "av".
std::string info(const char *version, bool video = false)
{
    std::string text = "<resourceInfo xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) + "' version='" +
                       version + "'><media type='mainAudio' guid='" + AUDIO + "'/>";
    if (video)
        text += std::string("<media type='mainVideo' guid='") + VIDEO + "'/>";
    return text + "</resourceInfo>";
}

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceListOptions options;
        options.retry.firstMs = 1;
        options.retry.maxMs = 4;
        // The list reports to events and sends through xmpp; both fields are declared before list,
        // so they are destroyed after it.
        list.reset(new DeviceList(&events, &xmpp, options));
    }

    // The item starts with id "current" (length 7) from the given publisher's bare JID, and then
    // the payload is fed. Items from another account are expected to change nothing.
    void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &payload,
                 const std::string &publisher = "alice@example.net")
    {
        receiver->itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), "current", 7);
        ASSERT_TRUE(ControlFake::feed(receiver, payload));
    }
    void publishResources(const std::string &entries) { publish(list->resourcesReceiver(), resources(entries)); }
    void publishConnections(const std::string &entries)
    {
        publish(list->connectionsReceiver(), connections(entries));
    }
    // The query sent as number index (0-based): its target and resource.
    Xmpp::IqResponseHandler *query(size_t index, const char *resource)
    {
        EXPECT_TRUE(xmpp.waitSent(index + 1));
        if (xmpp.sentCount() <= index)
            return nullptr;
        XmppFake::SentIq iq = xmpp.sent(index);
        EXPECT_EQ(SERVER, iq.to);
        EXPECT_EQ(uint32_t(Xmpp::IQ_TYPE_GET), iq.type);
        EXPECT_NE(std::string::npos, iq.payload.find(std::string("<resourceQuery xmlns=\"") +
                                                     wq_namespace(WQ_NAMESPACE_CONTROL) + "\" guid=\"" + resource))
            << iq.payload;
        return iq.handler;
    }
    std::vector<std::string> take() { return events.take(); }

    Connection xmpp;
    Events events;
    std::unique_ptr<DeviceList> list;
};

using Log = std::vector<std::string>;

TEST_F(DeviceListTest, ResourcesAreAnnouncedOnlyOnceTheirQueryIsAnswered)
{
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", M2));
    // The server name is announced at once, but neither resource is announced until its query is
    // answered.
    EXPECT_EQ(Log({std::string("server ") + SERVER}), take());
    Xmpp::IqResponseHandler *first = query(0, G1);
    Xmpp::IqResponseHandler *second = query(1, G2);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(Log(), take());

    // The answers are announced in the order they arrive, not in publication order: Phone,
    // answered first with video, comes out as "av".
    ControlFake::result(second, info(M2, true));
    EXPECT_EQ(Log({"added Phone [SIP Phone av] 0"}), take());
    ControlFake::result(first, info(M1));
    EXPECT_EQ(Log({"added Desk [SIP Desk a] 0"}), take());

    // The same publication again changes nothing worth a query.
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", M2));
    // An unchanged publication reports each announced entry as modified, in publication order, and
    // sends no new query, so the count stays at 2.
    EXPECT_EQ(Log({"modified Desk [SIP Desk a] 0", "modified Phone [SIP Phone av] 0"}), take());
    EXPECT_EQ(2u, xmpp.sentCount());

    // Found with the mutex held, released once; the media in their order.
    struct Media : DeviceMediaEnumerator {
        std::vector<bool> audio;
        void media(const WqMediaMessages::MediaEntry *, bool isAudio) override { audio.push_back(isAudio); }
    } media;
    WqGuid g2 = guid(G2);
    // findEntry keeps the list's mutex until releaseEntry, which is why the entry is released
    // before the next lookup.
    DeviceListEntry *entry = list->findEntry(&g2);
    ASSERT_NE(nullptr, entry);
    WqControlMessages::ResourceInfo stored;
    EXPECT_TRUE(entry->getResourceInfo(&stored));
    EXPECT_EQ(2u, entry->enumerateMedia(&media));
    EXPECT_EQ(std::vector<bool>({true, false}), media.audio);
    EXPECT_EQ(uint32_t(DEVICE_ENTRY_SIP), entry->getEntryKind());
    EXPECT_TRUE(entry->isConnected());
    list->releaseEntry(entry);
    WqGuid unknown = guid(C1);
    EXPECT_EQ(nullptr, list->findEntry(&unknown));
}

TEST_F(DeviceListTest, TheResourceLookupCopiesAnsweredEntriesAndReleasesTheList)
{
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", M2));
    Xmpp::IqResponseHandler *first = query(0, G1);
    ASSERT_NE(nullptr, query(1, G2));
    ASSERT_NE(nullptr, first);
    ControlFake::result(first, info(M1, true));

    DeviceListResourceLookup lookup(list.get());
    WqControlMessages::ResourceInfo found{};
    ASSERT_TRUE(lookup.resourceInfo(guid(G1), &found));
    // The version and the two media come from the answer. Extended video is expected to be the
    // zero GUID because info() has no such medium.
    WqGuid expected[] = {guid(M1), guid(AUDIO), guid(VIDEO), WqGuid{}};
    const WqGuid *copied[] = {&found.version, &found.mainAudio.guid, &found.mainVideo.guid,
                              &found.extendedVideo.guid};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(wq_guid_equal(&expected[i], copied[i])) << i;

    // An unknown GUID, an entry whose query is still out and no list find
    // nothing and leave the output alone.
    struct Case {
        DeviceListResourceLookup *lookup;
        const char *guid;
    };
    DeviceListResourceLookup none(nullptr);
    // SINK's GUID is a marker in the output; it must survive each failed lookup unchanged.
    for (const Case &c : {Case{&lookup, C1}, Case{&lookup, G2}, Case{&none, G1}}) {
        const WqGuid marker = guid(SINK);
        WqControlMessages::ResourceInfo untouched{};
        untouched.version = marker;
        EXPECT_FALSE(c.lookup->resourceInfo(guid(c.guid), &untouched)) << c.guid;
        EXPECT_TRUE(wq_guid_equal(&marker, &untouched.version)) << c.guid;
    }

    // The list's mutex is free again: another thread takes it (a lookup
    // that kept it would hang here until the test times out).
    size_t counted = 0;
    // The thread reads the count while the test waits; the join bounds it only if the mutex is
    // free.
    PlatformJoinableThread *other = platform_thread_start_joinable([&] { counted = list->entryCount(); });
    ASSERT_NE(nullptr, other);
    platform_thread_join(other);
    EXPECT_EQ(2u, counted);
}

TEST_F(DeviceListTest, ADescriptionChangedWhileItsQueryIsOutIsAskedForAgain)
{
    publishResources(sip(G1, "Desk", M1));
    Xmpp::IqResponseHandler *first = query(0, G1);
    ASSERT_NE(nullptr, first);
    publishResources(sip(G1, "Desk", M2));
    // The new description starts no second query while one is out.
    EXPECT_EQ(1u, xmpp.sentCount());
    // Answering the first query with M1 starts a second query for the same resource, because the
    // published description is now M2.
    ControlFake::result(first, info(M1));
    Xmpp::IqResponseHandler *second = query(1, G1);
    ASSERT_NE(nullptr, second);
    ControlFake::result(second, info(M2, true));
    // The stale M1 answer still announces the entry ("a"), and the M2 answer then modifies it
    // ("av").
    EXPECT_EQ(Log({std::string("server ") + SERVER, "added Desk [SIP Desk a] 0", "modified Desk [SIP Desk av] 0"}),
              take());
    // Done: a third publication of the same description asks nothing.
    publishResources(sip(G1, "Desk", M2));
    EXPECT_EQ(2u, xmpp.sentCount());
}

TEST_F(DeviceListTest, FailedQueriesAreAskedAgainAfterTheirBackOff)
{
    struct Row {
        const char *name;
        std::function<void(Xmpp::IqResponseHandler *)> fail;
    };
    const Row rows[] = {
        {"error answer", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND); }},
        {"no answer", [](Xmpp::IqResponseHandler *h) { h->noResponse(0); }},
        {"answer without resourceInfo", [](Xmpp::IqResponseHandler *h) { ControlFake::result(h, ""); }},
        {"stream aborted", [](Xmpp::IqResponseHandler *h) { h->reset(0); h->payloadAborted(); }},
    };
    // The fake connection is never reset between rows, so the query indices keep growing, two per
    // row.
    size_t sent = 0;
    WqGuid g1 = guid(G1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        publishResources(sip(G1, "Desk", M1));
        Xmpp::IqResponseHandler *first = query(sent++, G1);
        ASSERT_NE(nullptr, first);
        // Each row fails the first query in its own way. The second query must follow after the
        // back-off of 1 to 4 ms.
        row.fail(first);
        // Still unannounced, but the entry is asked for again.
        Xmpp::IqResponseHandler *again = query(sent++, G1);
        ASSERT_NE(nullptr, again);
        take();
        ControlFake::result(again, info(M1));
        EXPECT_EQ(Log({"added Desk [SIP Desk a] 0"}), take());
        // Signed out: the next row starts from an empty list.
        list->resourcesReceiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
        EXPECT_EQ(Log({"removed Desk [SIP Desk a] 0"}), take());
        EXPECT_EQ(nullptr, list->findEntry(&g1));
    }
}

TEST_F(DeviceListTest, AQueryThatCannotBeSentIsTriedAgain)
{
    xmpp.accept(false);
    publishResources(sip(G1, "Desk", M1));
    // Refused at least twice (the back-off retries), then accepted.
    ASSERT_TRUE(xmpp.waitSent(0, 2));
    xmpp.accept(true);
    // The first accepted send is expected as recorded IQ 0.
    Xmpp::IqResponseHandler *handler = query(0, G1);
    ASSERT_NE(nullptr, handler);
    ControlFake::result(handler, info(M1));
    EXPECT_EQ(Log({std::string("server ") + SERVER, "added Desk [SIP Desk a] 0"}), take());
}

TEST_F(DeviceListTest, OmittedResourcesGoButConnectionOnlyEntriesStay)
{
    publishResources(sip(G1, "Desk", M1));
    ControlFake::result(query(0, G1), info(M1));
    // A connection of a resource not published yet makes a hidden entry.
    publishConnections(connection(C1, G2));
    // Desk plus the hidden entry for G2, which exists only through C1. Hidden entries are not
    // reported, as the bound test's log shows.
    EXPECT_EQ(2u, list->entryCount());
    take();
    // An empty resources item removes the omitted Desk but keeps the entry that only connections
    // hold.
    publishResources("");
    EXPECT_EQ(Log({"removed Desk [SIP Desk a] 0"}), take());
    EXPECT_EQ(1u, list->entryCount());

    // Published later, it is queried and announced with its connection.
    publishResources(sip(G2, "Phone", M2));
    // Index 1, because G1's query was IQ 0.
    Xmpp::IqResponseHandler *handler = query(1, G2);
    ASSERT_NE(nullptr, handler);
    ControlFake::result(handler, info(M2));
    EXPECT_EQ(Log({"added Phone [SIP Phone a] 1"}), take());

    // The connection goes: the announced entry is modified.
    publishConnections("");
    EXPECT_EQ(Log({"modified Phone [SIP Phone a] 0"}), take());
}

TEST_F(DeviceListTest, ConnectionOnlyEntriesAreDroppedWithTheirLastConnectionAndBounded)
{
    // An entry made only by a connection is dropped when the last connection naming it disappears.
    publishConnections(connection(C1, G2));
    EXPECT_EQ(1u, list->entryCount());
    publishConnections("");
    EXPECT_EQ(0u, list->entryCount());

    std::string many;
    char g[40], c[40];
    // Each connection gets its own GUID and its own source GUID, with i written into the last
    // twelve hex digits, so every one of them would make a separate hidden entry.
    for (uint32_t i = 0; i < DEVICE_LIST_MAX_CONNECTION_ONLY_ENTRIES + 10; ++i) {
        snprintf(g, sizeof g, "99999999-0000-4000-8000-%012x", i);
        snprintf(c, sizeof c, "88888888-0000-4000-8000-%012x", i);
        many += connection(c, g);
    }
    publishConnections(many);
    // The ten entries beyond DEVICE_LIST_MAX_CONNECTION_ONLY_ENTRIES are not kept. Only the server
    // name is announced, from the connections node.
    EXPECT_EQ(size_t(DEVICE_LIST_MAX_CONNECTION_ONLY_ENTRIES), list->entryCount());
    EXPECT_EQ(Log({std::string("server ") + SERVER}), take());
}

TEST_F(DeviceListTest, ConnectionDownRules)
{
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", nullptr));
    ControlFake::result(query(0, G1), info(M1));
    publishConnections(connection(C1, G1));
    take();

    // A drop keeps the entries and clears the server name only; the
    // connections node's drop changes nothing.
    list->connectionsReceiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    list->resourcesReceiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_EQ(Log(), take());
    EXPECT_EQ(2u, list->entryCount());
    EXPECT_EQ("", list->serverName());
    // The same server name after the drop is announced again, once.
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", nullptr));
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", nullptr));
    // The server name is announced only at the first publication. Each publication modifies Desk,
    // which still counts the connection kept through the drop.
    EXPECT_EQ(Log({std::string("server ") + SERVER, "modified Desk [SIP Desk a] 1", "modified Desk [SIP Desk a] 1"}),
              take());

    // Signing out: the connections go first (a modification), then every
    // entry; the unannounced Phone is removed without a report.
    list->connectionsReceiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    list->resourcesReceiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    EXPECT_EQ(Log({"modified Desk [SIP Desk a] 0", "removed Desk [SIP Desk a] 0"}), take());
    EXPECT_EQ(0u, list->entryCount());
}

TEST_F(DeviceListTest, AnotherAccountsItemsAndBrokenResourcesChangeNothing)
{
    // Both items come from another account than the fixture's default publisher.
    publish(list->resourcesReceiver(), resources(sip(G1, "Desk", M1)), "mallory@example.net");
    publish(list->connectionsReceiver(), connections(connection(C1, G1)), "mallory@example.net");
    EXPECT_EQ(0u, list->entryCount());
    EXPECT_EQ(Log(), take());

    // A resource that fails to parse is dropped; at the end of the item the
    // entry it should have refreshed is pruned.
    publishResources(sip(G1, "Desk", M1));
    ControlFake::result(query(0, G1), info(M1));
    take();
    publishResources(std::string("<resource guid='") + G1 + "' type='rdp' name='Desk'><rdp/></resource>");
    EXPECT_EQ(Log({"removed Desk [SIP Desk a] 0"}), take());
}

// The entries are built directly, without a list. A description is the type's label, then the name
// and a space if the name is not empty, then the media letters a, v and e for main audio, main
// video and extended video. For example, an empty name with no media gives "SIP ".
TEST_F(DeviceListTest, DescriptionsAndKinds)
{
    DeviceResourceRecord record{};
    record.guid = guid(G1);
    struct Row {
        uint32_t type;
        const char *name;
        bool audio, video, extended;
        const char *description;
        uint32_t kind;
    };
    const Row rows[] = {
        {WqControlMessages::RESOURCE_TYPE_SIP, "Desk", true, false, false, "SIP Desk a", DEVICE_ENTRY_SIP},
        {WqControlMessages::RESOURCE_TYPE_SIP, "", true, false, false, "SIP a", DEVICE_ENTRY_SIP},
        {WqControlMessages::RESOURCE_TYPE_SIP, "", false, false, false, "SIP ", DEVICE_ENTRY_SIP},
        {WqControlMessages::RESOURCE_TYPE_RDP, "Box", false, true, true, "RDP Box ve", DEVICE_ENTRY_RDP},
        {WqControlMessages::RESOURCE_TYPE_CONFERENCE_PARTICIPATION, "Call", true, true, true,
         "Conference participation Call ave", DEVICE_ENTRY_CONFERENCE_PARTICIPATION},
        {WqControlMessages::RESOURCE_TYPE_UNKNOWN, "", false, false, false, "Unknown type ", DEVICE_ENTRY_OTHER},
    };
    const std::string fallback = "pubsub.example.net";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.description);
        record.type = row.type;
        snprintf(record.name, sizeof record.name, "%s", row.name);
        // The media are written into m_info after construction, as an answered query would store
        // them.
        DeviceListEntry entry(record, true, &fallback);
        if (row.audio)
            entry.m_info.mainAudio.guid = guid(AUDIO);
        if (row.video)
            entry.m_info.mainVideo.guid = guid(VIDEO);
        if (row.extended)
            entry.m_info.extendedVideo.guid = guid(M1);
        EXPECT_EQ(row.description, entry.getDescription());
        EXPECT_EQ(row.kind, entry.getEntryKind());
        char server[64] = "untouched";
        // Only a conference participation entry copies the fallback server; the other kinds leave
        // the buffer as it was.
        entry.getPubSubServer(server, sizeof server);
        WqGuid conference;
        if (row.kind == DEVICE_ENTRY_CONFERENCE_PARTICIPATION) {
            EXPECT_EQ(fallback, server);
            EXPECT_TRUE(entry.getInstanceGuid(&conference));
            EXPECT_TRUE(entry.isConnected());
        } else {
            EXPECT_STREQ("untouched", server);
            EXPECT_FALSE(entry.getInstanceGuid(&conference));
        }
    }
    // The name is cut to the buffer.
    snprintf(record.name, sizeof record.name, "%s", "A long name");
    DeviceListEntry entry(record, true, &fallback);
    char cut[5];
    // A 5-byte buffer holds four characters and the terminator.
    entry.getName(cut, sizeof cut);
    EXPECT_STREQ("A lo", cut);
}

TEST_F(DeviceListTest, RequestersStillQueuedOrOutstandingWhenTheListGoesAreDetached)
{
    publishResources(sip(G1, "Desk", M1) + sip(G2, "Phone", M2));
    Xmpp::IqResponseHandler *outstanding = query(0, G1);
    ASSERT_NE(nullptr, outstanding);
    // The second query is also sent before the list goes; its handler is taken from the recorded
    // IQ.
    ASSERT_TRUE(xmpp.waitSent(2));
    Xmpp::IqResponseHandler *second = xmpp.sent(1).handler;
    // take() then discards whatever destroying the list reported.
    list.reset();
    take();
    // The answers after the end reach no list and report nothing (the
    // sanitizers check that nothing freed is touched).
    ControlFake::result(outstanding, info(M1));
    // The outstanding query's handler gets a result and the other gets an error. Neither may reach
    // the destroyed list.
    ControlFake::error(second, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(Log(), take());
}

} // namespace
