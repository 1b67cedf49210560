// The scheduled call against a real XMPP server and the scripted
// management component: the conference is scheduled, contacts added at
// once are invited when the answer names it (each once, through its
// preferred method), and the cancel reaches the server. The answers come
// back on the XMPP receive thread (label peer).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"
#include "tests/client_core/models/scheduled_call/fake_root.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ScheduledFake;
using ManagementKit::Record;

namespace {

const char SCHEDULED[] = "5c4ed01e-0000-4000-8000-0000000000aa";

// Contacts and the scheduled calls' servers, without mutex tracking (a
// live session runs mutexes of its own).
class PeerRoot : public ContactsFake::FakeContactRoot, public ScheduledCallRootInterface {
public:
    PeerRoot() : FakeContactRoot(false) {}
    UserModelsBase *modelsBase() override { return this; }
    Xmpp::CommonInterface *xmppClient() override { return client; }
    std::string managementServer() override { return jid; }
    Xmpp::CommonInterface *client = nullptr;
    std::string jid;
    RoomletFake::Graveyard graveyard;
};

std::vector<const Record *> all(const std::vector<Record> &records, const std::string &element)
{
    std::vector<const Record *> out;
    for (const Record &r : records) {
        if (r.element == element)
            out.push_back(&r);
    }
    return out;
}

class ScheduledCallPeerTest : public SessionKit::PeerSuite<ScheduledCallPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"alice", "alice-secret"}};
        options.components = {ManagementKit::componentFor("localhost")};
        return options;
    }

protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("prosody"))
            PEER_MISSING("prosody", "prosody");
        if (!PeerKit::commandExists("python3"))
            PEER_MISSING("python3", "python3");
        PeerSuite::SetUp();
        ASSERT_TRUE(component.start(*s_server)) << component.error();
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable()) << s_server->log();
        root.reset(new PeerRoot);
        root->client = alice->client.get();
        root->jid = component.jid();
    }
    void TearDown() override
    {
        if (alice != nullptr)
            alice->disconnect();
        component.stop();
        if (root != nullptr) {
            root->lock();
            for (TestScheduledCall *call : calls) {
                call->release(this, __FILE__, __LINE__);
                EXPECT_TRUE(call->isDestroyed());
                delete call;
            }
            root->unlock();
            for (Contact *contact : contacts)
                root->destroy(static_cast<ContactsFake::TestContact *>(contact));
        }
    }

    TestScheduledCall *make(const char *name)
    {
        ScheduleRequest r{};
        r.startTime = 1767225600;
        r.endTime = 1767229200;
        wq_string_copy(r.name, sizeof r.name, name);
        root->lock();
        auto *call = new TestScheduledCall(root.get(), &root->graveyard, r);
        call->schedule();
        root->unlock();
        calls.push_back(call);
        return call;
    }
    Contact *person(uint32_t type, const char *address)
    {
        ContactsFake::TestContact *contact = root->make();
        contact->beginEdit();
        contact->addMethod("", type, CONTACT_SOURCE_FAVOURITES, address, 0);
        contacts.push_back(contact);
        return contact;
    }
    // Waits (polling) until done holds.
    static bool waitFor(const std::function<bool()> &done, int seconds = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    ManagementKit::ManagementComponent component;
    std::unique_ptr<SessionKit::Session> alice;
    std::unique_ptr<PeerRoot> root;
    std::vector<TestScheduledCall *> calls;
    std::vector<Contact *> contacts;
};

TEST_F(ScheduledCallPeerTest, ScheduleInviteAndCancel)
{
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    ASSERT_TRUE(component.answerResult("conferenceSchedule",
                                       "<scheduling xmlns='" + ns + "' guid='" + SCHEDULED + "'/>"));
    ASSERT_TRUE(component.answerResult("addScheduledParticipant",
                                       "<inviting xmlns='" + ns + "' participantGuid='" + SCHEDULED + "'/>"));
    ASSERT_TRUE(component.answerResult("destroySchedule", ""));

    TestScheduledCall *call = make("Quarterly & planning");
    Contact *list[] = {person(CONTACT_METHOD_TYPE_SIP, "sip:ann@example.net"),
                       person(CONTACT_METHOD_TYPE_MEETING, "meeting-room"),
                       person(CONTACT_METHOD_TYPE_XMPP, "bob@localhost")};
    call->addParticipants(list, 3);
    ASSERT_TRUE(waitFor([&] { return call->hasGuid() && call->usageCount() == 1; })) << s_server->log();
    ASSERT_TRUE(component.waitFor(
        [](const std::vector<Record> &r) { return all(r, "addScheduledParticipant").size() >= 2; }));
    EXPECT_TRUE(call->pendingParticipants().empty());
    call->cancel();
    ASSERT_TRUE(
        component.waitFor([](const std::vector<Record> &r) { return !all(r, "destroySchedule").empty(); }));

    const std::vector<Record> records = component.records();
    const std::vector<const Record *> schedules = all(records, "conferenceSchedule");
    ASSERT_EQ(1u, schedules.size());
    EXPECT_EQ("set", schedules[0]->type);
    EXPECT_EQ(ns, schedules[0]->ns);
    EXPECT_EQ("1767225600", schedules[0]->attributes.at("startTime"));
    EXPECT_EQ("1767229200", schedules[0]->attributes.at("endTime"));
    EXPECT_NE(std::string::npos, schedules[0]->xml.find("Quarterly &amp; planning")) << schedules[0]->xml;
    const std::vector<const Record *> invites = all(records, "addScheduledParticipant");
    ASSERT_EQ(2u, invites.size()) << "the meeting-only contact is not invited";
    std::vector<std::string> seen;
    for (const Record *invite : invites) {
        EXPECT_EQ(SCHEDULED, invite->attributes.at("scheduledGuid"));
        seen.push_back(invite->attributes.at("type") + " " + invite->attributes.at("uri"));
    }
    EXPECT_EQ((std::vector<std::string>{"sip sip:ann@example.net", "xmpp bob@localhost"}), seen);
    const std::vector<const Record *> cancels = all(records, "destroySchedule");
    ASSERT_EQ(1u, cancels.size());
    EXPECT_EQ(SCHEDULED, cancels[0]->attributes.at("guid"));
}

} // namespace
