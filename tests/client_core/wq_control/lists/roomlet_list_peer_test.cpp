// The roomlet list against prosody's personal eventing: a second session
// of the own account publishes the list, which reaches the list while it
// announces the node's "+notify" feature and is turned into events; while
// the list is suspended the server pushes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/lists/roomlet_list.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using SessionKit::Session;
using SessionKit::publishUntil;

namespace {

const char A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char B[] = "bbbbbbbb-0000-4000-8000-0000000000b2";

class Events : public RoomletListEventHandler {
public:
    explicit Events(SessionKit::WaitingEventHandler &events) : m_events(events) {}
    void roomletListServerChanged(const char *name) override { add(std::string("server ") + name); }
    void roomletAdded(RoomletListEntryInterface *entry) override { add("added " + name(entry)); }
    void roomletRemoved(RoomletListEntryInterface *entry) override { add("removed " + name(entry)); }
    void roomletModified(RoomletListEntryInterface *entry) override { add("modified " + name(entry)); }
    bool has(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &seen : m_log)
            if (seen == event)
                return true;
        return false;
    }

private:
    static std::string name(RoomletListEntryInterface *entry)
    {
        char text[64];
        entry->getName(text, sizeof(text));
        return text;
    }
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

std::string listItem(const std::string &entries)
{
    char node[256];
    wq_node_name(node, sizeof(node), WQ_NODE_ROOMLET_LIST);
    return std::string("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='") + node +
           "'><item id='current'><roomletList xmlns='" + wq_namespace(WQ_NAMESPACE_ROOMLET) +
           "' serverName='pubsub.localhost'>" + entries + "</roomletList></item></publish></pubsub>";
}

std::string entry(const char *guid, const char *name)
{
    return std::string("<roomletListEntry guid='") + guid + "' name='" + name + "' member='true'/>";
}

class RoomletListPeerTest : public SessionKit::PeerSuite<RoomletListPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"carol", "carol-secret"}};
        return options;
    }
};

TEST_F(RoomletListPeerTest, TheOwnAccountsPublicationsBecomeEvents)
{
    SessionKit::TrafficLog traffic; // outlives the session that logs into it
    Session own(*s_server, "carol", "carol-secret");
    own.client->setNetworkLogger(&traffic);
    traffic.notifyOnRead(&own.events);
    Events events(own.events);
    std::unique_ptr<RoomletListInterface> list(RoomletListInterface::create(&events, own.client.get()));
    ASSERT_TRUE(own.goLiveAvailable()) << s_server->log();
    Session publisher(*s_server, "carol", "carol-secret");
    ASSERT_TRUE(publisher.goLiveAvailable()) << s_server->log();

    // The server learns the +notify interest from the capabilities query,
    // so the first publication is repeated until it arrives.
    ASSERT_TRUE(publishUntil(
        own.events, [&] { return publisher.set(listItem(entry(A, "Alpha") + entry(B, "Beta"))); },
        [&] { return events.has("added Alpha") && events.has("added Beta"); }))
        << publisher.lastError << s_server->log();
    EXPECT_TRUE(events.has("server pubsub.localhost"));

    ASSERT_TRUE(publisher.set(listItem(entry(B, "Beta renamed")))) << publisher.lastError;
    EXPECT_TRUE(own.events.waitFor([&] { return events.has("modified Beta renamed") && events.has("removed Alpha"); }))
        << s_server->log();

    // Suspended, the list stops announcing "+notify" and the server stops
    // pushing. A marker node announced in the same re-announcement tells
    // when the server has taken the new features, and, published after
    // the list, that the list's publication would have arrived by then.
    char markerNode[256];
    wq_node_name(markerNode, sizeof(markerNode), "/test/marker");
    SessionKit::NotifyFeature marker(markerNode);
    Xmpp::FeatureProviderRegistration *markerRegistration = own.client->addFeatureProvider(&marker, false);
    list->suspend(true);
    own.client->sendPresence();
    auto publishMarker = [&](const std::string &text) {
        return publisher.set(std::string("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='") +
                             markerNode + "'><item id='marker'><marker xmlns='urn:x-test:marker'>" + text +
                             "</marker></item></publish></pubsub>");
    };
    ASSERT_TRUE(publishUntil(own.events, [&] { return publishMarker("first-marker"); },
                             [&] { return traffic.contains("first-marker"); }))
        << s_server->log();
    ASSERT_TRUE(publisher.set(listItem(entry(A, "Gamma")))) << publisher.lastError;
    ASSERT_TRUE(publishMarker("second-marker"));
    ASSERT_TRUE(own.events.waitFor([&] { return traffic.contains("second-marker"); })) << s_server->log();
    EXPECT_FALSE(events.has("added Gamma"));
    EXPECT_FALSE(traffic.contains("Gamma"));

    // Resumed, the pushes come back. The server may first send the item
    // published while suspended, which adds the roomlet as Gamma; Delta
    // then modifies it.
    list->suspend(false);
    own.client->sendPresence();
    EXPECT_TRUE(publishUntil(
        own.events, [&] { return publisher.set(listItem(entry(A, "Delta"))); },
        [&] { return events.has("added Delta") || events.has("modified Delta"); }))
        << s_server->log();
    own.client->removeFeatureProvider(markerRegistration, false);
}

} // namespace
