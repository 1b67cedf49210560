// The participant list against a real prosody: a second account plays the
// management server and owns the conference's participants node and its
// active-speakers node on the publish-subscribe component; the list
// fetches every stored participant, then follows new items, retractions
// and the active speakers as events. A participant item forged by the
// scripted management component, which is no pubsub service, is ignored.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/participants/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using SessionKit::Session;
using SessionKit::TrafficLog;
using SessionKit::WaitingEventHandler;

namespace
{

// Accounts created on the test server: the manager owns both nodes, the user runs the list.
constexpr char kServer[] = "manager";
constexpr char kServerPassword[] = "Quiet-Harbour-17";
constexpr char kUser[] = "juliet";
constexpr char kUserPassword[] = "Nightingale-Lark-5";
// Conference GUID text used in both node names; A, B and C serve as item ids and activeGuid values
// alike.
const char CONFERENCE[] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const char A[] = "11111111-1111-4111-8111-111111111111";
const char B[] = "22222222-2222-4222-8222-222222222222";
const char C[] = "33333333-3333-4333-8333-333333333333";

// Logs "verb name", with " s" when the entry is an active speaker, behind a mutex because the test
// thread reads while callbacks append.
class Events : public ParticipantListEventHandler
{
public:
    explicit Events(WaitingEventHandler *events) : m_events(events) {}
    void participantAdded(ParticipantListEntryInterface *e) override { add("added", e); }
    void participantRemoved(ParticipantListEntryInterface *e) override { add("removed", e); }
    void participantModified(ParticipantListEntryInterface *e) override { add("modified", e); }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    size_t count() { return log().size(); }

private:
    void add(const char *what, ParticipantListEntryInterface *e)
    {
        // Names in this test are short, so 64 bytes hold them whole.
        char name[64];
        e->getName(name, sizeof(name));
        std::string line = std::string(what) + " " + name + (e->isActiveSpeaker() ? " s" : "");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(line);
        }
        // Notified after the lock is released, so a woken predicate can call count().
        m_events->notify();
    }
    WaitingEventHandler *m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

class ParticipantListPeerTest : public SessionKit::PeerSuite<ParticipantListPeerTest>
{
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options =
            SessionKit::publisherAndUserOptions(kServer, kServerPassword, kUser, kUserPassword);
        // Adds the scripted management component, used below to send a participant item that no
        // pubsub service sent.
        options.components = {ManagementKit::componentFor(options.domain)};
        return options;
    }
};

// Node name under the base namespace for this conference:
// <base>/management/conferences/<conference>/<sub>.
std::string node(const char *sub)
{
    return std::string(wq_namespace_base()) + "/management/conferences/" + CONFERENCE + "/" + sub;
}

// One participant record in the management-client namespace; the name also fills the sip uri, and
// guid becomes the activeGuid the list keys on.
std::string participant(const char *guid, const char *name)
{
    return "<conferenceParticipantListEntry xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) +
           "' name='" + name + "' uri='sip:" + name + "@example.net' activeGuid='" + guid + "' state='connected'/>";
}

TEST_F(ParticipantListPeerTest, StoredParticipantsThenEventsAndRetractions)
{
    ManagementKit::ManagementComponent component;
    ASSERT_TRUE(component.start(*s_server)) << component.error();
    Session manager(*s_server, kServer, kServerPassword);
    ASSERT_TRUE(manager.goLive()) << s_server->log();
    TrafficLog traffic; // outlives the session that logs into it
    Session user(*s_server, kUser, kUserPassword);
    // The traffic log records what the user session reads and wakes its waiter on each read, so
    // the test can wait for a stanza that raises no list event.
    user.client->setNetworkLogger(&traffic);
    traffic.notifyOnRead(&user.events);
    ASSERT_TRUE(user.goLive()) << s_server->log();
    const std::string service = s_server->pubsubService();

    Xmpp::PubSubNodeConfig config;
    // Room for every participant as a stored item, so the list can fetch them all on subscribe;
    // retractions are sent on to subscribers.
    config.maxItems = 100;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    config.notifyRetract = true;
    Xmpp::PubSubSender *participants = manager.client->createPubSubSenderForService(
        service.c_str(), node("participantList").c_str(), &config, true, false);
    ASSERT_NE(nullptr, participants);
    // The config is reused for the speakers node, which keeps only its latest item.
    config.maxItems = 1;
    Xmpp::PubSubSender *speakers = manager.client->createPubSubSenderForService(
        service.c_str(), node("activeSpeakers").c_str(), &config, true, false);
    ASSERT_NE(nullptr, speakers);
    // The participant GUID doubles as item id, so publishing the same GUID again replaces its
    // record.
    auto publish = [&](const char *guid, const char *name) {
        std::string item = participant(guid, name);
        return participants->publish(item.data(), 0, guid);
    };
    ASSERT_TRUE(publish(A, "ann"));
    ASSERT_TRUE(publish(B, "bob"));
    // Round trip: both items are stored before the list subscribes and fetches.
    manager.ask(service, Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");

    WqGuid conference{};
    ASSERT_TRUE(wq_guid_from_string(&conference, CONFERENCE));
    Events events(&user.events);
    ParticipantListInterface *list =
        ParticipantListInterface::create(&events, conference, user.client.get(), service.c_str(), false);
    ASSERT_NE(nullptr, list);
    list->setExtrasWanted(true);
    // Every stored item is fetched; the end of the stored items removes nobody.
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 2; })) << s_server->log();
    // A round trip: the subscriptions are in place and nothing else came.
    user.ask(service, Xmpp::IQ_TYPE_GET, "<query xmlns='http://jabber.org/protocol/disco#info'/>");
    // Stored items arrive as additions in publication order, with no removals.
    EXPECT_EQ((std::vector<std::string>{"added ann", "added bob"}), events.log());

    // Published while subscribed: an event each.
    ASSERT_TRUE(publish(C, "cy"));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 3; })) << s_server->log();
    // A retraction with notify on: the list removes the second participant.
    ASSERT_TRUE(participants->retract(B, true));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 4; })) << s_server->log();
    const std::string speakerItem = "<conferenceActiveSpeakerList xmlns='" +
                                    std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) +
                                    "'><conferenceActiveSpeaker activeSpeakerGuid='" + C +
                                    "'/></conferenceActiveSpeakerList>";
    // The speaker item names the third participant by GUID, so that entry is modified with its
    // speaker flag set.
    ASSERT_TRUE(speakers->publish(speakerItem.data(), 0, "current"));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 5; })) << s_server->log();
    std::vector<std::string> log = events.log();
    EXPECT_EQ((std::vector<std::string>{"added cy", "removed bob", "modified cy s"}),
              std::vector<std::string>(log.begin() + 2, log.end()));

    // An item of the participants node sent by another sender than the
    // pubsub service reaches the session but not the list.
    const char FORGED[] = "44444444-4444-4444-8444-444444444444";
    // Same event shape as a real notification, but it comes from the component, not from the
    // pubsub service.
    ASSERT_TRUE(component.sendMessage(user.fullJid(),
                                      "<event xmlns='http://jabber.org/protocol/pubsub#event'><items node='" +
                                          node("participantList") + "'><item id='" + FORGED + "'>" +
                                          participant(FORGED, "mallory") + "</item></items></event>"));
    // Waits on the raw traffic, since the list raises no event for the forged item.
    ASSERT_TRUE(user.events.waitFor([&] { return traffic.contains("mallory"); })) << s_server->log();
    // A genuine publication afterwards: only its modification follows, so the forged record raised
    // no event.
    ASSERT_TRUE(publish(A, "ann2"));
    ASSERT_TRUE(user.events.waitFor([&] { return events.count() >= 6; })) << s_server->log();
    log = events.log();
    EXPECT_EQ((std::vector<std::string>{"modified ann2"}), std::vector<std::string>(log.begin() + 5, log.end()));

    // The list and both senders are closed before the sessions end.
    list->close();
    participants->close();
    speakers->close();
    // Detaches the waiter from the traffic log, which outlives user.events.
    traffic.notifyOnRead(nullptr);
}

} // namespace
