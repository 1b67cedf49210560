// Media sessions against a real XMPP server and the scripted management
// component as the media server: the offer answered by the component's own
// sessionAnswer carrying a Jingle description, its selections and
// advertisements taken and acted on, and the same requests from another
// account refused without effect.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "common/session_description/session_description.h"
#include "platform/threads/platform_thread.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/jingle/writer.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::WqControl;
using ManagementKit::Record;

namespace {

// SESSION is parsed into the session's guid and used as the answer's resource and the call
// attribute; FAR_STREAM is the guid of the far end's advertised stream.
const char SESSION[] = "5e55104e-0000-4000-8000-0000000000c1";
const char FAR_STREAM[] = "5e55104e-0000-4000-8000-0000000000c2";

// Records each callback as a string; serverRequestedStreams accepts every request, and backchannel
// requests are dropped without a record.
struct Owner : MediaSessionEventHandler {
    std::vector<std::string> events; // read under the sessions' mutex
    void sessionConnected() override { events.push_back("connected"); }
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &a) override
    {
        events.push_back("advertised " + std::to_string(a.count));
    }
    bool serverRequestedStreams(bool audio, bool video, bool, int, int) override
    {
        events.push_back(std::string("requested ") + (audio ? "a" : "-") + (video ? "v" : "-"));
        return true;
    }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &, bool, bool) override
    {
    }
    void sessionFailed(int status) override { events.push_back("failed " + std::to_string(status)); }
    void mediaFailed(int) override { events.push_back("media failed"); }
};

// Serialises an otherwise empty description with only its bandwidth set and returns the buffer's
// text up to its first NUL; the description is destroyed before returning.
std::string jingle()
{
    SessionDescription *description = SessionDescription::create();
    description->m_bandwidth = 128000;
    char buffer[4096];
    Xmpp::Jingle::writeSessionDescriptionToBuffer(buffer, sizeof(buffer), description);
    SessionDescription::destroy(description);
    return buffer;
}

// serverOptions gives the XMPP server two accounts, alice who owns the session and bob who sends
// forged requests, plus the management component for the local domain.
class MediaRigTest : public SessionKit::PeerSuite<MediaRigTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
        options.components = {ManagementKit::componentFor("localhost")};
        return options;
    }

protected:
    // Media sessions are set up before the component starts and alice connects; the message
    // handlers are registered on alice's client last, so iqs sent to her reach the media sessions.
    void SetUp() override
    {
        PeerSuite::SetUp();
        ASSERT_TRUE(initMediaSessions(true, true, nullptr));
        ASSERT_TRUE(component.start(*s_server)) << component.error();
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        handlers = registerMessageHandlers(alice->client.get());
        ASSERT_NE(nullptr, handlers);
    }
    // The session is destroyed and pending changes drained before alice disconnects; the handlers
    // are then unregistered and the component stopped last.
    void TearDown() override
    {
        if (session != nullptr)
            session->destroy(false);
        waitForMediaSessionChanges();
        if (alice != nullptr)
            alice->disconnect();
        unregisterMessageHandlers(handlers);
        alice.reset();
        component.stop();
    }

    // Polls a condition on the session's side under the sessions' mutex.
    bool eventually(const std::function<bool()> &condition)
    {
        // At most 1000 rounds with a 20 ms sleep each, about 20 seconds plus the time spent
        // waiting for pending changes.
        for (int i = 0; i < 1000; ++i) {
            waitForMediaSessionChanges();
            // The condition reads state that the sessions' thread writes, so it is checked only
            // while the lock holds that thread off.
            lockMediaSessions();
            bool holds = condition();
            unlockMediaSessions();
            if (holds)
                return true;
            platform_thread_sleep_ms(20);
        }
        return false;
    }
    std::vector<std::string> ownerEvents()
    {
        lockMediaSessions();
        // Copies under the lock so the caller can compare without holding it.
        std::vector<std::string> copy = owner.events;
        unlockMediaSessions();
        return copy;
    }
    // The client's answer to the component's request id: "result" or the
    // error condition.
    std::string answerTo(const std::string &id)
    {
        std::string outcome;
        // outcome stays empty if waitFor gives up before a matching result or error arrives.
        component.waitFor([&](const std::vector<Record> &records) {
            for (const Record &r : records)
                if (r.kind == "iq" && r.id == id && (r.type == "result" || r.type == "error")) {
                    outcome = r.type == "result" ? "result" : r.condition;
                    return true;
                }
            return false;
        });
        return outcome;
    }

    FakeMedia::Factory factory;
    Owner owner;
    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> alice;
    MessageHandlers *handlers = nullptr;
    // Set by the test body and destroyed in TearDown.
    MediaSession *session = nullptr;
};

TEST_F(MediaRigTest, OfferAnswerAndStreamsWithTheComponentAsMediaServer)
{
    const std::string v2 = wq_namespace(WQ_NAMESPACE_MEDIA_V2);
    // The sessionAnswer a media server would send: the call guid as resource and a Jingle
    // description.
    const std::string answer = "<sessionAnswer xmlns='" + v2 + "' resource='" + SESSION + "'><sessionDescription>" +
                               jingle() + "</sessionDescription></sessionAnswer>";
    // The component acknowledges the three requests the client will send and, for sessionOffer,
    // also sends the answer above to the client.
    component.answerResult("sessionOffer", "", {{answer, 50}});
    component.answerResult("streamAdvertisement", "");
    component.answerResult("streamSelection", "");

    WqGuid guid{};
    ASSERT_TRUE(wq_guid_from_string(&guid, SESSION));
    MediaSessionSettings settings{1000000, 2000000, false, "Halyard", "1.0", true, true};
    // The component's jid is given as the media server, so requests count as the server's only
    // when they come from it.
    session = MediaSession::findOrCreate(settings, guid, alice->client.get(), component.jid().c_str(), nullptr, &owner,
                                         &factory, 0, 2);
    ASSERT_NE(session, nullptr);
    // Advertising before any offer leaves the advertisement pending until the answer has been
    // applied.
    session->advertiseStreams(true, true, false);
    // Stands in for the bridge: gathering completes on the only RTP session, which lets the offer
    // be sent.
    factory.rtp[0]->owner->candidateGatheringCompleted(factory.rtp[0].get());

    // The offer goes out, the component's answer is applied, and the
    // pending advertisement follows it.
    ASSERT_TRUE(eventually([&] { return factory.remoteApplied == 1; }));
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) {
        for (const Record &record : r)
            if (record.element == "streamAdvertisement")
                return true;
        return false;
    }));

    // The component's own stream requests are taken and acted on.
    const std::string advertisement = "<streamAdvertisement xmlns='" + v2 + "' call='" + SESSION +
                                      "'><stream type='main' guid='" + FAR_STREAM +
                                      "' controllable='false' annotatable='false'><media><audio/><video/></media>"
                                      "</stream></streamAdvertisement>";
    // The component itself sends the advertisement to alice's full jid, the sender the session
    // accepts.
    std::string id = component.send(alice->fullJid(), "set", advertisement);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(answerTo(id), "result");
    // Owner callbacks run on the sessions' thread, so the test polls until the event appears.
    ASSERT_TRUE(eventually([&] { return !owner.events.empty(); }));
    EXPECT_EQ(ownerEvents(), std::vector<std::string>{"advertised 1"});

    // Another account's forged answer, selection and advertisement are
    // refused and change nothing.
    SessionKit::Session bob(*s_server, "bob", "bob-secret");
    ASSERT_TRUE(bob.goLive());
    const std::string selection = "<streamSelection xmlns='" + v2 + "' call='" + SESSION + "'><stream guid='" +
                                  FAR_STREAM + "'><media><audio multiplexId='5'/></media></stream></streamSelection>";
    EXPECT_EQ("(error 6)", bob.ask(alice->fullJid(), Xmpp::IQ_TYPE_SET, answer));
    EXPECT_EQ("(error 6)", bob.ask(alice->fullJid(), Xmpp::IQ_TYPE_SET, selection));
    EXPECT_EQ("(error 6)", bob.ask(alice->fullJid(), Xmpp::IQ_TYPE_SET, advertisement));
    // Pending changes are drained and state read under the lock: still one applied answer and only
    // the first owner event.
    waitForMediaSessionChanges();
    lockMediaSessions();
    EXPECT_EQ(factory.remoteApplied, 1u);
    EXPECT_EQ(owner.events.size(), 1u);
    unlockMediaSessions();

    // Selecting the far end's stream sends a selection the component takes.
    StreamRequest request{};
    // Asks for both audio and video of the far stream; the count 1 covers this single request.
    ASSERT_TRUE(wq_guid_from_string(&request.guid, FAR_STREAM));
    request.audio = true;
    request.video = true;
    session->selectStreams(&request, nullptr, 1);
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) {
        for (const Record &record : r)
            if (record.element == "streamSelection")
                return true;
        return false;
    }));

    // Every payload the component received is well-formed XML.
    for (const Record &record : component.records()) {
        if (record.kind != "iq" || record.element.empty())
            continue;
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(record.xml, &why)) << record.xml << "\n" << why;
        if (record.element == "sessionOffer") {
            EXPECT_EQ(record.ns, v2);
            EXPECT_NE(record.xml.find("sessionDescription"), std::string::npos);
        }
    }
}

} // namespace
