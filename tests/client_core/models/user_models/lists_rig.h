#pragma once

// The models' root signed in against the rig (prosody with its
// publish-subscribe component, the scripted management component, coturn
// as the probe target) with a second session of the own account that
// publishes the user's server lists on their personal nodes, as the
// service does: roomlets, conferences, recent calls and the device list.
// A test derives from Rig<Test> (a PeerSuite) and gives rigOptions() as
// its serverOptions(). Header only; include it by path.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/user_models/user_models.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/xmpp_session/peer_suite.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tools/models_driver/root_driver.h"

namespace ListsRig {

inline std::string nodeOf(const char *path)
{
    char node[256];
    wq_node_name(node, sizeof node, path);
    return node;
}

inline std::string publishItem(const char *path, const std::string &id, const std::string &payload)
{
    return "<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + nodeOf(path) + "'><item id='" + id +
           "'>" + payload + "</item></publish></pubsub>";
}

// The own-account node with room for max items (a personal node keeps one
// otherwise).
inline bool configureNode(SessionKit::Session &session, const char *path, uint32_t maxItems)
{
    const std::string form = "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE' type='hidden'><value>"
                             "http://jabber.org/protocol/pubsub#node_config</value></field>"
                             "<field var='pubsub#max_items'><value>" +
                             std::to_string(maxItems) + "</value></field></x>";
    const std::string node = nodeOf(path);
    if (session.set("<pubsub xmlns='http://jabber.org/protocol/pubsub'><create node='" + node + "'/><configure>" +
                    form + "</configure></pubsub>"))
        return true;
    return session.set("<pubsub xmlns='http://jabber.org/protocol/pubsub#owner'><configure node='" + node + "'>" +
                       form + "</configure></pubsub>");
}

inline std::string roomletEntry(const char *guid, const char *name)
{
    return std::string("<roomletListEntry guid='") + guid + "' name='" + name + "' member='true'/>";
}

inline std::string roomletList(const std::string &entries)
{
    return publishItem(WQ_NODE_ROOMLET_LIST, "current",
                       "<roomletList xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_ROOMLET)) +
                           "' serverName='pubsub.localhost'>" + entries + "</roomletList>");
}

inline std::string conferenceEntry(const char *configured, const char *name, const char *instance = nullptr)
{
    std::string entry = std::string("<conferenceListEntry configuredGuid='") + configured + "' name='" + name +
                        "' type='meetme'";
    if (instance != nullptr)
        entry += std::string(" instanceGuid='") + instance + "'";
    return entry + "/>";
}

inline std::string conferenceList(const std::string &entries)
{
    return publishItem(WQ_NODE_MANAGEMENT_CONFERENCES, "current",
                       "<conferenceList xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) +
                           "' serverName='pubsub.localhost'>" + entries + "</conferenceList>");
}

inline std::string recentCall(const std::string &id, const char *name)
{
    return publishItem(WQ_NODE_MANAGEMENT_RECENT_CALLS, id,
                       "<recent xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) + "' name='" +
                           name + "' direction='outgoing' accepted='false' numParticipants='1'>"
                                  "<participant uriType='xmpp' uri='bob@localhost' name='Bob' everConnected='false'/>"
                                  "</recent>");
}

// A conference participation of the user on the device list.
inline std::string participation(const char *guid, const char *name, const char *media, const char *instance)
{
    return std::string("<resource guid='") + guid + "' type='conferenceParticipation' name='" + name +
           "' mediaDescriptionGuid='" + media + "'><conferenceParticipation conferenceGuid='" + instance +
           "' pubSubServer='pubsub.localhost' callType='invitationPersistent'/></resource>";
}

inline std::string resources(const std::string &server, const std::string &entries)
{
    return publishItem(WQ_NODE_CONTROL_RESOURCES, "current",
                       "<resources xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) + "' serverName='" +
                           server + "'>" + entries + "</resources>");
}

inline ProsodyKit::ProsodyServer::Options rigOptions()
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts = {{"alice", "alice-secret"}};
    options.components = {ManagementKit::componentFor("localhost")};
    return options;
}

template <typename Test> class Rig : public SessionKit::PeerSuite<Test> {
protected:
    using Suite = SessionKit::PeerSuite<Test>;

    void SetUp() override
    {
        Suite::SetUp();
        coturn.reset(new IceTestKit::CoturnPeer());
        if (!coturn->start())
            PEER_MISSING("turnserver", "coturn");
        ASSERT_TRUE(component.start(*Suite::s_server)) << component.error();
        answerSignIn();
        alice.reset(new SessionKit::Session(*Suite::s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        alice->client->setRequestTimeout(3000);
        publisher.reset(new SessionKit::Session(*Suite::s_server, "alice", "alice-secret"));
        ASSERT_TRUE(publisher->goLive());
        driver.reset(new ModelsDriver::RootDriver(alice->client.get(), alice->client->serviceDiscovery(),
                                                   [this](const std::string &line) { lines.push_back(line); }));
    }
    void TearDown() override
    {
        if (driver != nullptr)
            driver->factory().events = nullptr;
        if (driver != nullptr && driver->root() != nullptr) {
            driver->beginShutdown();
            alice->disconnect();
            EXPECT_TRUE(driver->finishShutdown()) << joined();
        }
        driver.reset();
        publisher.reset();
        alice.reset();
        component.stop();
        coturn.reset();
    }

    // The answers of the connection sequence.
    void answerSignIn()
    {
        const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
        const std::string port = std::to_string(coturn->serverPort());
        component.answerResult("clientPreHello", "<clientPreHelloResponse xmlns='" + ns +
                                                     "'><host address='127.0.0.1' port='" + port +
                                                     "'/></clientPreHelloResponse>");
        component.answerResult("clientHello", "<clientHelloResponse xmlns='" + ns +
                                                  "' protocol='2' minProtocol='1' guest='false'>"
                                                  "<name><display>Alice L</display></name></clientHelloResponse>");
        component.answerResult("turnServerRequest", "<turnServerResponse xmlns='" + ns +
                                                        "'><turnServer ip='127.0.0.1' port='" + port +
                                                        "' username='u' password='turn-secret'/></turnServerResponse>");
        component.answerResult("clientKeepalive", "");
    }
    // The component's description of the devices whose media description
    // is media (the device list asks before it announces a device).
    void answerResourceQueries(const char *media)
    {
        component.answerResult("resourceQuery", "<resourceInfo xmlns='" +
                                                    std::string(wq_namespace(WQ_NAMESPACE_CONTROL)) + "' version='" +
                                                    media + "'><media type='mainAudio' "
                                                    "guid='cccccccc-0000-4000-8000-0000000000c1'/></resourceInfo>");
    }
    ClientCore::Models::UserModels *root() { return driver->root(); }
    // Started and signed in: the hello answered and nothing in flight.
    bool signIn()
    {
        if (!driver->start())
            return false;
        return driver->pumpUntil(
            [&] {
                return driver->count(ClientCore::Models::ModelEvent::EVENT_TYPE_MANAGEMENT_SERVER_DISCOVERED) >= 1 &&
                       root()->exchangesInFlight() == 0;
            },
            40);
    }
    // Publishes (as the own account's second session) until done holds on
    // the driver's thread: the server learns the "+notify" interest from
    // the capabilities query, so a first publication may go unseen.
    bool publishUntil(const std::string &payload, const std::function<bool()> &done)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!publisher->set(payload))
                return false;
            if (driver->pumpUntil(done, 3))
                return true;
        }
        return false;
    }
    // Reads the root under its lock on the driver's thread.
    template <typename T> T read(const std::function<T()> &what)
    {
        root()->lock();
        T value = what();
        root()->unlock();
        return value;
    }
    std::string joined()
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        return text;
    }

    std::unique_ptr<IceTestKit::CoturnPeer> coturn;
    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> alice;
    std::unique_ptr<SessionKit::Session> publisher;
    std::unique_ptr<ModelsDriver::RootDriver> driver;
    std::vector<std::string> lines;
    // The events the models gave the screens, per model, once
    // countModelEvents() was called.
    std::map<const ClientCore::Models::Model *, int> delivered;
    void countModelEvents()
    {
        driver->factory().events = [this](ClientCore::Models::Model *model, int32_t) { ++delivered[model]; };
    }
};

} // namespace ListsRig
