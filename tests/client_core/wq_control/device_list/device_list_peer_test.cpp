// The device list against prosody's personal eventing and the scripted
// management component: a second session of the own account publishes the
// resources and connections nodes; the list asks the component named as
// the list's server for each resource's description and announces it with
// the answer. An unanswered query is asked again after its time-out and
// back-off, and then carries the description published meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/device_list/device_list.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;

namespace {

// The test runs a real prosody server with one account and the scripted management component; one
// session of that account holds the device list, and a second session of the same account
// publishes the resources and connections items. The component records every stanza it receives,
// and queriesFor counts the resourceQuery gets for one GUID from those records. Events turns each
// list callback into a string in a mutex-guarded log and wakes the session's waiting handler, so
// the waits can poll has(). The component is started before either session, and at the end the
// list is reset before the session disconnects and the component stops.
const char G1[] = "11111111-0000-4000-8000-000000000001";
const char G2[] = "22222222-0000-4000-8000-000000000002";
const char M1[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char M2[] = "aaaaaaaa-0000-4000-8000-0000000000a2";
const char AUDIO[] = "cccccccc-0000-4000-8000-0000000000c1";
const char C1[] = "dddddddd-0000-4000-8000-0000000000d1";
const char SINK[] = "eeeeeeee-0000-4000-8000-0000000000e1";

// Callbacks can arrive on the client's threads while the test thread reads the log, so every
// access to m_log takes m_mutex.
class Events : public DeviceListEventHandler {
public:
    explicit Events(SessionKit::WaitingEventHandler &events) : m_events(events) {}
    void deviceListServerChanged(const char *name) override { add(std::string("server ") + name); }
    void deviceAdded(DeviceListEntryInterface *entry) override { add("added " + describe(entry)); }
    void deviceRemoved(DeviceListEntryInterface *entry) override { add("removed " + describe(entry)); }
    void deviceModified(DeviceListEntryInterface *entry) override { add("modified " + describe(entry)); }
    bool has(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &seen : m_log)
            if (seen == event)
                return true;
        return false;
    }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    // The result is the description and the number of connections the entry enumerates. For
    // example, G1 answered with info(M1), which has main audio only and no connections, gives "SIP
    // Desk a 0".
    static std::string describe(DeviceListEntryInterface *entry)
    {
        struct Count : DeviceConnectionEnumerator {
            int n = 0;
            void connection(const DeviceConnectionRecord *) override { ++n; }
        } count;
        entry->enumerateConnections(&count);
        return entry->getDescription() + " " + std::to_string(count.n);
    }
    // The event is pushed under the lock and the waiting handler is notified only after the lock
    // is released, so a waiter woken into has() can take the mutex at once.
    void add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(event);
        }
        m_events.notify();
    }
    SessionKit::WaitingEventHandler &m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// The node name comes from wq_node_name in a 256-byte buffer, and the payload is published as the
// item with id 'current'.
std::string publishItem(const char *path, const std::string &payload)
{
    char node[256];
    wq_node_name(node, sizeof(node), path);
    return std::string("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='") + node +
           "'><item id='current'>" + payload + "</item></publish></pubsub>";
}

// mediaDescriptionGuid carries the description version the list asks the component about; a new
// value here means a new description.
std::string sip(const char *g, const char *name, const char *media)
{
    return std::string("<resource guid='") + g + "' type='sip' name='" + name + "' mediaDescriptionGuid='" + media +
           "'><sip uri='sip:desk@example.net' connected='true'/></resource>";
}

class DeviceListPeerTest : public SessionKit::PeerSuite<DeviceListPeerTest> {
public:
    // Both sessions sign in as the single account dora. The management component is registered for
    // localhost.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"dora", "dora-secret"}};
        options.components = {ManagementKit::componentFor("localhost")};
        return options;
    }

protected:
    // serverName is the component's JID, so the list sends its resource queries to the scripted
    // component.
    std::string resources(const std::string &entries)
    {
        return publishItem(WQ_NODE_CONTROL_RESOURCES, "<resources xmlns='" +
                                                          std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) +
                                                          "' serverName='" + component.jid() + "'>" + entries +
                                                          "</resources>");
    }
    // The connections node names the same component as its server.
    std::string connections(const std::string &entries)
    {
        return publishItem(WQ_NODE_MANAGEMENT_CONNECTIONS,
                           "<connections xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) +
                               "' serverName='" + component.jid() + "'>" + entries + "</connections>");
    }
    // The answer holds only a main audio medium, which is why the announced descriptions end in
    // the media letter "a".
    static std::string info(const char *version)
    {
        return "<resourceInfo xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) + "' version='" + version +
               "'><media type='mainAudio' guid='" + AUDIO + "'/></resourceInfo>";
    }
    // The guid attribute is counted before at() is called, so a recorded query without a guid
    // attribute is skipped instead of throwing.
    size_t queriesFor(const char *resource)
    {
        size_t count = 0;
        for (const ManagementKit::Record &r : component.records())
            if (r.element == "resourceQuery" && r.type == "get" && r.attributes.count("guid") != 0 &&
                r.attributes.at("guid") == resource)
                ++count;
        return count;
    }

    ManagementKit::ManagementComponent component;
};

TEST_F(DeviceListPeerTest, ResourcesAreAnnouncedWithTheComponentsAnswers)
{
    ASSERT_TRUE(component.start(*s_server)) << component.error();
    SessionKit::Session own(*s_server, "dora", "dora-secret");
    Events events(own.events);
    DeviceListOptions options;
    // A 50 ms first back-off and, below, a 1500 ms request time-out let G2's unanswered query time
    // out and be asked again well within the 30 allowed for the wait.
    options.retry.firstMs = 50;
    std::unique_ptr<DeviceListInterface> list(DeviceListInterface::create(&events, own.client.get(), options));
    ASSERT_TRUE(own.goLiveAvailable()) << s_server->log();
    own.client->setRequestTimeout(1500);
    SessionKit::Session publisher(*s_server, "dora", "dora-secret");
    ASSERT_TRUE(publisher.goLiveAvailable()) << s_server->log();

    // G1 is answered; G2's first query goes unanswered.
    ASSERT_TRUE(component.answerResult("resourceQuery", info(M1)));
    // The publication is repeated until the announcement arrives. Because G1's description never
    // changes, however often it is republished, exactly one query for G1 is expected.
    ASSERT_TRUE(SessionKit::publishUntil(
        own.events, [&] { return publisher.set(resources(sip(G1, "Desk", M1))); },
        [&] { return events.has("added SIP Desk a 0"); }))
        << publisher.lastError << s_server->log();
    EXPECT_TRUE(events.has("server " + component.jid()));
    EXPECT_EQ(1u, queriesFor(G1));

    // From here on resourceQuery gets no answer. G1 keeps its description, so it is not asked
    // again.
    ASSERT_TRUE(component.answerNothing("resourceQuery"));
    ASSERT_TRUE(publisher.set(resources(sip(G1, "Desk", M1) + sip(G2, "Phone", M1)))) << publisher.lastError;
    // The description is changed only after G2's first query has been seen, so the change really
    // happens while that query is out.
    ASSERT_TRUE(component.waitFor([&](const std::vector<ManagementKit::Record> &) { return queriesFor(G2) >= 1; }));
    // Its description changes while the query is out: no second query yet.
    ASSERT_TRUE(publisher.set(resources(sip(G1, "Desk", M1) + sip(G2, "Phone", M2)))) << publisher.lastError;
    // The answer is scripted again before the time-out, so the repeated query gets info(M2) and
    // announces the description as it is now.
    ASSERT_TRUE(component.answerResult("resourceQuery", info(M2)));
    // After the time-out and the back-off the query is asked again and
    // announces the current description.
    EXPECT_TRUE(own.events.waitFor([&] { return events.has("added SIP Phone a 0"); }, 30)) << s_server->log();
    // Exactly two queries for G2 prove that the change made while the first query was out did not
    // start an extra query.
    EXPECT_EQ(2u, queriesFor(G2));
    EXPECT_EQ(1u, queriesFor(G1));

    // A connection of the announced resource modifies it; dropping G1 from
    // the resources node removes it.
    ASSERT_TRUE(publisher.set(connections(std::string("<connection guid='") + C1 + "' sourceActiveGuid='" + G2 +
                                          "' sinkActiveGuid='" + SINK + "'/>")))
        << publisher.lastError;
    EXPECT_TRUE(own.events.waitFor([&] { return events.has("modified SIP Phone a 1"); })) << s_server->log();
    // Republishing with only G2 removes the Desk entry for G1.
    ASSERT_TRUE(publisher.set(resources(sip(G2, "Phone", M2)))) << publisher.lastError;
    EXPECT_TRUE(own.events.waitFor([&] { return events.has("removed SIP Desk a 0"); })) << s_server->log();

    // Every query went to the component as a get in the control namespace.
    for (const ManagementKit::Record &r : component.records()) {
        if (r.element == "resourceQuery") {
            EXPECT_EQ(wq_namespace(WQ_NAMESPACE_CONTROL), r.ns);
        }
    }
    // The list is destroyed while the session and the component still exist.
    list.reset();
    own.disconnect();
    component.stop();
}

} // namespace
