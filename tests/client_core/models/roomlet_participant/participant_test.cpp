/*
 * Tests RoomletParticipant, which ties one contact to one roomlet, against a fake roomlet that
 * records participants created and destroyed, its GUID and its remove requests. SetUp samples both
 * usage counts and then builds the participant under the contacts root's lock. That lets TearDown
 * check that deleting the participant erases it from the roomlet's member set, drops its
 * references on the roomlet and the contact, and unlinks it from the contact's memberships. The
 * tests cover that tie, which info changes produce events, and what remove() needs before it sends
 * anything.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client_core/models/roomlet_participant/participant.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

// Stubs the Model callbacks so the participant can be instantiated.
class TestParticipant : public RoomletParticipant {
public:
    using RoomletParticipant::RoomletParticipant;
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A roomlet as far as its participants see it.
class FakeRoomlet : public Model, public RoomletParticipantOwner {
public:
    explicit FakeRoomlet(UserModelsBase *user) : Model(user, false) {}
    const std::string &getModelName() const override
    {
        static const std::string name = "Roomlet";
        return name;
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    Model *roomletModel() override { return this; }
    void participantCreated(RoomletParticipant *p) override { members.insert(p); }
    void participantDestroyed(RoomletParticipant *p) override { members.erase(p); }
    // Copies out the stored GUID and returns false while wq_guid_null holds for it; the remove
    // test sets Data1 to make it non-null.
    bool roomletGuid(WqGuid *guid) override
    {
        *guid = roomletId;
        return !wq_guid_null(&roomletId);
    }
    // Records only the address; the GUID argument is ignored.
    void sendRemoveMember(const WqGuid &, const char *jid) override { removed.push_back(jid); }

    std::set<RoomletParticipant *> members;
    WqGuid roomletId = {};
    std::vector<std::string> removed;
};

class RoomletParticipantTest : public testing::Test {
public:
    void SetUp() override
    {
        // Gives the contact the name the participant is expected to report until a member list
        // names it.
        contact = root.make();
        contact->beginEdit();
        contact->setNames("", "", "Shown Contact");
        root.lock();
        roomlet = new FakeRoomlet(&root);
        // Sampled before the participant exists, so the tests can see the single reference it
        // takes on each.
        roomletStart = roomlet->usageCount();
        contactStart = contact->usageCount();
        participant = new TestParticipant(&root, roomlet, contact);
        root.unlock();
    }
    void TearDown() override
    {
        // Pending events are discarded before the participant is released and deleted.
        while (RoomletParticipantEvent *event = participant->popEvent())
            delete event;
        root.lock();
        participant->release(this, __FILE__, __LINE__);
        delete participant;
        EXPECT_TRUE(roomlet->members.empty());
        EXPECT_EQ(roomletStart, roomlet->usageCount());
        EXPECT_EQ(contactStart, contact->usageCount());
        EXPECT_EQ(nullptr, contact->findRoomletMembership(roomlet));
        roomlet->release(this, __FILE__, __LINE__);
        delete roomlet;
        root.unlock();
        // The contact is destroyed through its root after the lock is dropped.
        root.destroy(contact);
    }
    // Counts and deletes queued events, one per change that reaches the GUI.
    int signals()
    {
        int count = 0;
        while (RoomletParticipantEvent *event = participant->popEvent()) {
            ++count;
            delete event;
        }
        return count;
    }
    void change(bool member, bool administrator, const char *name)
    {
        root.lock();
        participant->queueInfoChanged(member, administrator, name);
        root.unlock();
    }

    FakeContactRoot root;
    TestContact *contact = nullptr;
    FakeRoomlet *roomlet = nullptr;
    TestParticipant *participant = nullptr;
    uint32_t roomletStart = 0;
    uint32_t contactStart = 0;
};

} // namespace

TEST_F(RoomletParticipantTest, TiesContactAndRoomletForItsLife)
{
    EXPECT_EQ(1u, roomlet->members.count(participant));
    EXPECT_EQ(participant, contact->findRoomletMembership(roomlet));
    EXPECT_EQ(roomletStart + 1, roomlet->usageCount());
    EXPECT_EQ(contactStart + 1, contact->usageCount());
    EXPECT_EQ("Shown Contact", participant->getName()); // until the member list names it
    EXPECT_FALSE(participant->isSelf());
}

TEST_F(RoomletParticipantTest, OnlyNameAndMemberChangesReachTheGui)
{
    change(true, false, "Listed Name");
    // The first change sets both the name and the member flag, and they produce a single event.
    EXPECT_EQ(1, signals());
    EXPECT_EQ("Listed Name", participant->getName());
    EXPECT_TRUE(participant->hasMemberFlag());
    change(true, true, "Listed Name"); // administrator only: stored, not signalled
    EXPECT_EQ(0, signals());
    EXPECT_TRUE(participant->isAdministrator());
    // Clearing the member flag is signalled even though the administrator flag is unchanged.
    change(false, true, "Listed Name");
    EXPECT_EQ(1, signals());
    EXPECT_FALSE(participant->hasMemberFlag());
    // Seven bytes hold six characters plus the terminator, so the name comes back cut to its first
    // six characters.
    char small[7];
    participant->getName(small, sizeof small);
    EXPECT_STREQ("Listed", small);
}

TEST_F(RoomletParticipantTest, RemoveNeedsAnXmppAddressAndARoomletGuid)
{
    // With neither an XMPP address nor a roomlet GUID, nothing is sent.
    participant->remove();
    EXPECT_TRUE(roomlet->removed.empty()); // no XMPP address
    contact->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "m@x", 0);
    participant->remove();
    EXPECT_TRUE(roomlet->removed.empty()); // roomlet still being created
    // Any non-null GUID lets remove go ahead, and the contact's XMPP address is what reaches
    // sendRemoveMember.
    roomlet->roomletId.Data1 = 1;
    participant->remove();
    EXPECT_EQ(std::vector<std::string>{"m@x"}, roomlet->removed);
}
