// The call model against a real XMPP server and the scripted management
// component: a conference created and joined, a second account invited,
// the call left, and a join by URI that needs a passcode. The requests go
// through the control-protocol requesters; the answers come back on the
// XMPP receive thread and reach the call as events (label peer).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/call/call_fixture.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace CallFake;
using ManagementKit::Record;

namespace {

// Fixed GUID texts that the component returns in its answers. The tests parse them to compare with
// the call's GUIDs, and compare the recorded request attributes against the same text.
const char CONFIGURED[] = "c0cfe4e0-0000-4000-8000-000000000001";
const char PARTICIPANT[] = "9a271c19-0000-4000-8000-000000000002";
const char INVITEE[] = "9a271c19-0000-4000-8000-000000000003";
const char LINKED[] = "c0cfe4e0-0000-4000-8000-000000000004";
const char LINK_PARTICIPANT[] = "9a271c19-0000-4000-8000-000000000005";

// Answers and recorded requests both use the management client namespace.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// A text that fails to parse records a nonfatal failure and yields a zero-initialised GUID.
WqGuid parse(const char *text)
{
    WqGuid guid{};
    EXPECT_TRUE(wq_guid_from_string(&guid, text));
    return guid;
}

// Sends both management and control requests to the component's JID over alice's client; SetUp
// fills both fields before any request goes out.
class Servers : public CallServersInterface {
public:
    Xmpp::CommonInterface *xmppClient() override { return client; }
    std::string managementServer() override { return jid; }
    std::string controlServer() override { return jid; }
    Xmpp::CommonInterface *client = nullptr;
    std::string jid;
};

// Returns the nth match of element, counting from 0; nth is decremented only on a match, so with
// nth = 1 the first match leaves 0 and the second is returned.
const Record *find(const std::vector<Record> &records, const std::string &element, size_t nth = 0)
{
    for (const Record &r : records) {
        if (r.element == element && nth-- == 0)
            return &r;
    }
    return nullptr;
}

// "(none)" stands for both a missing record and a missing attribute, so a test asserts absence
// with the same comparison.
std::string attribute(const Record *record, const char *name)
{
    if (record == nullptr || record->attributes.count(name) == 0)
        return "(none)";
    return record->attributes.at(name);
}

class CallPeerTest : public SessionKit::PeerSuite<CallPeerTest> {
public:
    // One shared server with two accounts and the management component registered for localhost.
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
        options.components = {ManagementKit::componentFor("localhost")};
        return options;
    }

protected:
    // The component starts before alice logs in, and servers is filled before CallTestBody exists,
    // because requests was built holding a pointer to servers.
    void SetUp() override
    {
        PeerSuite::SetUp();
        ASSERT_TRUE(component.start(*s_server)) << component.error();
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable()) << s_server->log();
        servers.client = alice->client.get();
        servers.jid = component.jid();
        calls.reset(new CallTestBody(&requests));
    }
    void TearDown() override
    {
        // The calls are retired first, while the session and component are still up to take the
        // requests they send; then the session goes, then the component.
        calls.reset();
        if (alice != nullptr)
            alice->disconnect();
        component.stop();
    }

    // Calls on a fake root (no mutex tracking beside a live session) with
    // the real requests.
    class CallTestBody : public CallDriver {
    public:
        // The root hands out the real XMPP requests in place of its recording fake.
        explicit CallTestBody(CallRequestsInterface *requests) : CallDriver(false)
        {
            root.requestsOverride = requests;
        }
        // This driver is not a gtest fixture, so its destructor does the retiring that CallTest
        // does in TearDown.
        ~CallTestBody() override { retireAll(); }
        // Waits until the answer handlers, on the XMPP receive thread, have
        // done what the test waits for.
        bool waitFor(const std::function<bool()> &done, int seconds = 20)
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            for (;;) {
                root.lock();
                bool ok = done();
                root.unlock();
                if (ok)
                    return true;
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };

    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> alice;
    Servers servers;
    // Declared after servers, so it is constructed with servers already in place.
    XmppCallRequests requests{&servers};
    std::unique_ptr<CallTestBody> calls;
};

TEST_F(CallPeerTest, CreateJoinInviteAndLeave)
{
    CallTestBody &t = *calls;
    // One answer is registered for each request element before the call sends anything.
    ASSERT_TRUE(component.answerResult("conferenceCreate",
                                       "<creating xmlns='" + ns() + "' configuredGuid='" + CONFIGURED + "'/>"));
    ASSERT_TRUE(component.answerResult("callConference",
                                       "<calling xmlns='" + ns() + "' participantGuid='" + PARTICIPANT + "'/>"));
    ASSERT_TRUE(component.answerResult("addConferenceParticipant",
                                       "<adding xmlns='" + ns() + "' participantGuid='" + INVITEE + "'/>"));

    TestCall *call = t.makeOutgoing("Sales");
    t.root.lock();
    // Set before activate, so that the create's success goes straight on to the join.
    call->setShouldBeActive(true);
    t.root.unlock();
    // Drops the events queued by construction and setShouldBeActive.
    t.pop(call);
    call->activate();
    ASSERT_TRUE(t.waitFor([&] { return !call->isCreating(); })) << s_server->log();
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_INACTIVE, CALL_STATE_CREATING)}, t.pop(call));
    WqGuid participant = parse(PARTICIPANT);
    // The join's answer carries PARTICIPANT, which becomes the call's active GUID.
    ASSERT_TRUE(t.waitFor([&] { return call->isActiveUnder(participant); })) << "the join that should follow";
    EXPECT_TRUE(call->isJoiningConference()) << "until the device list reports the participation";

    // The service reports the participation and the running instance.
    t.root.lock();
    // As in the unit tests, the participation reported by the device list is what ends the
    // joining.
    call->addDeviceListGuid(participant);
    WqGuid instance = parse(CONFIGURED);
    call->setInstanceGuid(&instance);
    t.root.unlock();
    t.pop(call);
    EXPECT_EQ(CALL_STATE_INVITED, call->getState());
    EXPECT_FALSE(call->isJoiningConference());

    // Bob is invited by his XMPP address.
    TestContact *bob = t.root.person("Bob", {{CONTACT_METHOD_TYPE_XMPP, "bob@localhost"}});
    CallInvitee invitee{bob, nullptr};
    CallParticipation *invited = nullptr;
    // invited receives the participation that this test now holds and releases at the end.
    call->inviteParticipants(this, &invitee, &invited, 1);
    WqGuid inviteeGuid = parse(INVITEE);
    // The invite's answer sets the participation GUID on the receive thread.
    ASSERT_TRUE(t.waitFor([&] { return wq_guid_equal(&invited->getParticipationGuid(), &inviteeGuid); }));

    call->leave(true);
    // Waits for the component to have recorded the cancel that leave sends.
    ASSERT_TRUE(component.waitFor([](const std::vector<Record> &r) { return find(r, "resourceCancel") != nullptr; }));

    std::vector<Record> records = component.records();
    const Record *create = find(records, "conferenceCreate");
    ASSERT_NE(nullptr, create);
    EXPECT_EQ("set", create->type);
    EXPECT_EQ(ns(), create->ns);
    // The create request carries the call's name in its payload.
    EXPECT_NE(std::string::npos, create->xml.find("Sales"));
    const Record *join = find(records, "callConference");
    EXPECT_EQ(CONFIGURED, attribute(join, "configuredGuid"));
    // The first join after a create sends no passcode.
    EXPECT_EQ("(none)", attribute(join, "passcode"));
    const Record *invite = find(records, "addConferenceParticipant");
    ASSERT_NE(nullptr, invite);
    EXPECT_NE(std::string::npos, invite->xml.find("bob@localhost"));
    // The cancel names the participant GUID, not the configured one.
    EXPECT_EQ(PARTICIPANT, attribute(find(records, "resourceCancel"), "guid"));
    t.root.lock();
    invited->release(this, __FILE__, __LINE__);
    t.root.unlock();
}

TEST_F(CallPeerTest, JoinByUriWithAPasscodeAfterAnAuthenticationFailure)
{
    CallTestBody &t = *calls;
    // The first join is refused as not authorized, which should surface as an authentication
    // failure.
    ASSERT_TRUE(component.answerError("callConference", "not-authorized"));
    TestCall *call = t.make();
    t.root.lock();
    // A URI and no numeric id.
    call->setJoinTarget(parse(LINKED), "meet@localhost", nullptr);
    t.root.unlock();
    ASSERT_TRUE(call->join(nullptr));
    ASSERT_TRUE(t.waitFor([&] { return !call->isJoiningConference(); })) << s_server->log();
    EXPECT_EQ(std::vector<Popped>{event(ServerObjectEvent::EVENT_TYPE_AUTHENTICATION_FAILURE)}, t.pop(call));

    ASSERT_TRUE(component.answerResult("callConference",
                                       "<calling xmlns='" + ns() + "' participantGuid='" + LINK_PARTICIPANT + "'/>"));
    // Retried with a passcode, after an answer has been registered that accepts it.
    ASSERT_TRUE(call->join("4321"));
    WqGuid participant = parse(LINK_PARTICIPANT);
    ASSERT_TRUE(t.waitFor([&] { return call->isActiveUnder(participant); }));
    // The call is added to the call list only once, after the successful join.
    EXPECT_EQ(std::vector<std::string>{"add"}, t.root.callList);

    std::vector<Record> records = component.records();
    const Record *first = find(records, "callConference", 0);
    const Record *second = find(records, "callConference", 1);
    // Unlike the create, the join goes out as a get.
    EXPECT_EQ("get", first != nullptr ? first->type : "");
    EXPECT_EQ(LINKED, attribute(first, "configuredGuid"));
    EXPECT_EQ("meet@localhost", attribute(first, "uri"));
    EXPECT_EQ("(none)", attribute(first, "passcode"));
    // The retry sends the same URI and adds the passcode.
    EXPECT_EQ("4321", attribute(second, "passcode"));
    EXPECT_EQ("meet@localhost", attribute(second, "uri"));

    // The join never hears of the device list here; the call is retired
    // as one that is no longer joining.
    t.root.lock();
    // Without this report the call would still count as joining when retired.
    call->addDeviceListGuid(participant);
    call->queueStateChanged();
    t.root.unlock();
    t.pop(call);
}

} // namespace
