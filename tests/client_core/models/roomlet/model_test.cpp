/*
 * Drives the roomlet model through the fake root. The tests cover avatar and name derivation,
 * search, edit and create requests, pending invitations, member-list events and their GUI events,
 * removal from the roomlet list, calls, the debug dump, and a member-list thread running against
 * GUI pops. Roomlets come from fromEntry() or empty(), which record them for TearDown. TearDown
 * clears members, pops everything, fails outstanding answers, drops the fixture's reference and
 * reaps. It then checks that no participant, member list or GUID registration is left. drain()
 * pops only the roomlet's own events, while drainAll() also pops the board and participants and
 * reaps between rounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/roomlet_list/roomlet_list.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/roomlet/fake_root.h"

using namespace RoomletFake;

namespace {

// A roomlet list whose hooks do nothing; its released() does not report to the graveyard, so the
// test deletes it by hand.
class TestRoomletList : public RoomletList {
public:
    TestRoomletList(RoomletListRootInterface *root) : RoomletList(root) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Adds the roomlet-list root interface so a TestRoomletList can share this root; activities and
// removals count how often the list queued each kind of change.
class Root : public FakeRoomletRoot, public RoomletListRootInterface {
public:
    UserModelsBase *modelsBase() override { return this; }
    void queueRoomletActivity(RoomletListMember *) override { ++activities; }
    void queueRoomletRemoved(RoomletListMember *) override { ++removals; }
    int activities = 0;
    int removals = 0;
};

RoomletDetails details(const char *name, const char *uri, const char *passcode, bool flag, bool passcodeChanged)
{
    RoomletDetails d;
    // The whole struct is zeroed first, so any field not set below stays zero; flag becomes
    // exactly 1 or 0.
    std::memset(&d, 0, sizeof d);
    wq_string_copy(d.name, sizeof d.name, name);
    wq_string_copy(d.uri, sizeof d.uri, uri);
    wq_string_copy(d.passcode, sizeof d.passcode, passcode);
    d.flag = flag ? 1 : 0;
    d.passcodeChanged = passcodeChanged;
    return d;
}

class RoomletTest : public testing::Test {
public:
    void TearDown() override
    {
        // Whatever a test left: the roomlet leaves the list, the GUI pops
        // everything, outstanding answers come, the last reference goes.
        for (TestRoomlet *roomlet : roomlets) {
            // clearMembers() comes first so the member list's removals are queued before the pops
            // that follow.
            roomlet->clearMembers();
            drainAll(roomlet);
        }
        // Requests a test left unanswered are failed here, so no handler is still waiting when the
        // roomlets go.
        for (const AddMemberRequest &request : root.addMembers)
            request.handler->failed(1);
        for (CreateRoomletResponseHandler *handler : root.createHandlers)
            handler->failed(1);
        // A second round of pops takes what those failures queued before the fixture's reference
        // goes.
        for (TestRoomlet *roomlet : roomlets) {
            drainAll(roomlet);
            root.lock();
            roomlet->release(this, __FILE__, __LINE__);
            root.unlock();
        }
        root.reap();
        EXPECT_TRUE(root.participants.empty());
        EXPECT_TRUE(root.memberLists.empty());
        EXPECT_TRUE(root.byGuid.empty());
        // Left: the contacts and the two contact lists.
        EXPECT_EQ(root.byAddress.size() + 2, root.modelCount());
    }

    // A roomlet built from an entry starts in ROOMLET_STATE_EXISTS and registered under the
    // entry's GUID, as the FromEntry test checks.
    TestRoomlet *fromEntry(const ListEntry &entry)
    {
        RoomletCreation creation;
        creation.entry = &entry;
        TestRoomlet *roomlet = root.makeRoomlet(creation);
        roomlets.push_back(roomlet);
        return roomlet;
    }
    TestRoomlet *empty()
    {
        // Built from a default creation with no entry and no GUID, for roomlets that are still to
        // be created.
        TestRoomlet *roomlet = root.makeRoomlet(RoomletCreation());
        roomlets.push_back(roomlet);
        return roomlet;
    }
    // The roomlet's list entry arrives: on the list, info queued.
    void listed(Roomlet *roomlet, const ListEntry &entry)
    {
        // setOnList() comes before updateInfo(), because an info update off the list opens no
        // member list, as the FromEntry test shows.
        root.lock();
        roomlet->setOnList(true);
        roomlet->updateInfo(&entry);
        root.unlock();
    }
    std::vector<int32_t> drain(Roomlet *roomlet)
    {
        std::vector<int32_t> types;
        // Each event is deleted once its type is read; the roomlet stays alive while its queued
        // events hold it, as LastReferenceGoesWhileMemberEventsAreQueued shows.
        while (RoomletEvent *event = roomlet->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }
    // Pops the roomlet, its board and every participant until all are empty
    // or the roomlet went.
    void drainAll(Roomlet *roomlet)
    {
        // The loop ends when a full round popped nothing, or as soon as reap() deleted the
        // roomlet, because touching it after that would use freed memory.
        for (bool popped = true; popped && root.deleted.count(roomlet) == 0;) {
            popped = !drain(roomlet).empty();
            while (MessageBoardEvent *event = roomlet->getMessageBoard()->popEvent()) {
                popped = true;
                delete event;
            }
            // Taken as a copy before popping, so changes to root.participants during the pops do
            // not disturb the loop.
            std::set<RoomletParticipant *> participants = root.participants;
            for (RoomletParticipant *participant : participants) {
                while (RoomletParticipantEvent *event = participant->popEvent()) {
                    popped = true;
                    delete event;
                }
            }
            root.reap();
        }
    }
    // Names are gathered through an enumerator and sorted, so comparisons do not depend on
    // enumeration order.
    std::vector<std::string> memberNames(Roomlet *roomlet)
    {
        struct Names : RoomletParticipantsEnumerator {
            void participant(RoomletParticipant *p) override { names.push_back(p->getName()); }
            std::vector<std::string> names;
        } names;
        roomlet->enumerateMembers(&names);
        std::sort(names.names.begin(), names.names.end());
        return names.names;
    }
    TestContact *me()
    {
        // The own contact is made only on the first call. Tests then use root.own as the self
        // member's JID, after which the roomlet state is expected to be MEMBER.
        TestContact *&own = root.byAddress[root.own];
        if (own == nullptr) {
            own = root.make(ContactCreation{"Me", false});
            own->beginEdit();
            own->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_OWN_ACCOUNT, root.own.c_str(), 0);
        }
        return own;
    }

    Root root;
    std::vector<TestRoomlet *> roomlets;
};

} // namespace

TEST_F(RoomletTest, AvatarFromTheName)
{
    struct Case {
        const char *name;
        uint32_t colour;
        const char *initials;
    } cases[] = {
        {"abc", 0xFFFF3D67, "A"},
        {"\xC3\xA9t\xC3\xA9", 0xFFFF7133, "\xC3\xA9"},
        {"", 0xFF02BBCC, ""},
        {"zeta team", 0, "Z"},
        {"\xE2\x82", 0, "\xE2\x82"}, // a character cut short keeps what there is
    };
    for (const Case &c : cases) {
        RoomletAvatar avatar;
        Roomlet::computeAvatar(&avatar, c.name);
        // A case colour of 0 skips the colour check, so only the initials are compared.
        if (c.colour != 0) {
            EXPECT_EQ(c.colour, avatar.colour) << c.name;
        }
        EXPECT_STREQ(c.initials, avatar.initials) << c.name;
    }
    // A roomlet with no entry gets the name "Anonymous roomlet" and the same colour as the
    // empty-name case above.
    TestRoomlet *anonymous = empty();
    EXPECT_EQ("Anonymous roomlet", anonymous->getName());
    EXPECT_EQ(0xFF02BBCCu, anonymous->getInfo()->colour);
}

TEST_F(RoomletTest, FromEntryExistsAndItsInfoPopSubscribesAndAttachesTheWall)
{
    ListEntry entry;
    // Only post_messages is granted here.
    entry.permissions.post_messages = true;
    TestRoomlet *roomlet = fromEntry(entry);
    EXPECT_EQ(ROOMLET_STATE_EXISTS, roomlet->getState());
    EXPECT_EQ("Design Review", roomlet->getName());
    EXPECT_EQ(1u, root.byGuid.count(Root::guidKey(entry.guid)));
    EXPECT_TRUE(roomlet->canPostMessages());
    EXPECT_FALSE(roomlet->canEdit()); // posting alone is no edit right

    // Not on the list yet: no member list.
    root.lock();
    roomlet->updateInfo(&entry);
    root.unlock();
    EXPECT_EQ(std::vector<int32_t>{RoomletEvent::EVENT_TYPE_INFO_CHANGED}, drain(roomlet));
    EXPECT_FALSE(roomlet->hasMemberList());
    // The info pop attaches the wall at the entry's server even though the roomlet is not on the
    // list.
    ASSERT_EQ(1u, root.walls.size());
    EXPECT_TRUE(root.walls[0].attached);
    EXPECT_EQ("pubsub.example.net", root.walls[0].server);

    // This entry changes the name, server, board, remove_self and branding at once. Afterwards
    // canEdit() is expected true, which post_messages alone did not give.
    entry.name = "Renamed";
    entry.server = "pubsub2.example.net";
    entry.boardEnabled = false;
    entry.permissions.remove_self = true;
    entry.branding = guidOf(9);
    listed(roomlet, entry);
    drain(roomlet);
    EXPECT_TRUE(roomlet->hasMemberList());
    // The member list opens on pubsub2.example.net, the server current when the roomlet first
    // became listed.
    EXPECT_EQ(std::vector<std::string>{"pubsub2.example.net"}, root.memberListServers);
    EXPECT_FALSE(root.walls.back().attached); // the board is disabled: wall detached
    EXPECT_EQ("Renamed", roomlet->getName());
    EXPECT_TRUE(roomlet->canEdit());
    WqGuid branding;
    EXPECT_TRUE(roomlet->getBrandingArchiveId(&branding));
    EXPECT_TRUE(roomlet->lookupBranding(nullptr));
    ASSERT_EQ(1u, root.brandingLookups.size());
    EXPECT_TRUE(wq_guid_equal(&entry.branding, &root.brandingLookups[0]));

    // A later entry enabling the board attaches the wall again; the list
    // already exists.
    entry.boardEnabled = true;
    listed(roomlet, entry);
    drain(roomlet);
    EXPECT_TRUE(root.walls.back().attached);
    EXPECT_EQ(1u, root.memberLists.size());

    root.lock();
    // The single suspension reaches both the member list and the board with the same flag.
    roomlet->setSuspended(true);
    root.unlock();
    EXPECT_EQ(std::vector<bool>{true}, root.memberLists.at(0)->suspends);
    EXPECT_EQ(std::vector<bool>{true}, root.boardSuspends);
}

TEST_F(RoomletTest, SearchMatchesTheStartOfAWord)
{
    ListEntry entry;
    // The name holds two spaces after "Weekly". The cases expect case-insensitive matches at the
    // start of any word, no match for "sign" inside "Design", no match for "review board" since
    // the name has no "board", and a match for the empty text.
    entry.name = "Weekly  Design review";
    TestRoomlet *roomlet = fromEntry(entry);
    struct Case {
        const char *text;
        bool match;
    } cases[] = {{"des", true}, {"REV", true}, {"weekly", true}, {"sign", false}, {"review board", false},
                 {"", true}};
    for (const Case &c : cases)
        EXPECT_EQ(c.match, roomlet->matchesSearchString(c.text)) << c.text;
}

TEST_F(RoomletTest, EditSendsThePasscodeOnlyWhenTheUserChangedIt)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    // hasUri follows the flag given to details(), and hasPasscode follows passcodeChanged rather
    // than the passcode text. The third case sends an empty passcode, while the last holds "4711"
    // and sends none.
    struct Case {
        RoomletDetails d;
        bool hasUri;
        bool hasPasscode;
        const char *passcode;
    } cases[] = {
        {details("New name", "", "", false, false), false, false, ""},
        {details("", "room.7", "", true, false), true, false, ""},
        {details("", "", "", false, true), false, true, ""},        // cleared on purpose
        {details("", "", "4711", false, true), false, true, "4711"},
        {details("", "", "4711", false, false), false, false, ""}, // shown, not changed
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(roomlet->edit(c.d));
        const WqRoomletMessages::RoomletEdit &sent = root.edits.back();
        EXPECT_TRUE(wq_guid_equal(&entry.guid, &sent.guid));
        EXPECT_EQ(c.hasUri, sent.hasUri);
        // Edits never ask for an exact URI, while the create in CreateKeepsThirtyTwoInvitations
        // sets uriExact.
        EXPECT_FALSE(sent.uriExact);
        EXPECT_EQ(c.hasPasscode, sent.hasPasscode);
        EXPECT_STREQ(c.passcode, sent.passcode);
        EXPECT_STREQ(c.d.name, sent.name);
        EXPECT_TRUE(sent.assignDialIn);
    }
    // One destroy is sent for the roomlet's GUID.
    EXPECT_TRUE(roomlet->destroy());
    EXPECT_EQ(1u, root.destroys.size());
    // Without a GUID there is nothing to edit or destroy.
    TestRoomlet *creating = empty();
    EXPECT_FALSE(creating->edit(details("x", "", "", false, false)));
    EXPECT_FALSE(creating->destroy());
}

TEST_F(RoomletTest, StateChangeWithoutChangeIsDropped)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    root.lock();
    // Two queued state changes while the state stays the same give no event at all.
    roomlet->queueStateChanged();
    roomlet->queueStateChanged();
    root.unlock();
    EXPECT_TRUE(drain(roomlet).empty()); // state 2 already
}

TEST_F(RoomletTest, CreateKeepsThirtyTwoInvitationsAndSendsThemOnSuccess)
{
    TestRoomlet *roomlet = empty();
    // flag set together with a URI gives hasUri and uriExact in the create message.
    roomlet->create(details("abc", "room.abc", "12", true, false));
    ASSERT_EQ(1u, root.creates.size());
    const WqRoomletMessages::RoomletCreate &create = root.creates[0];
    EXPECT_STREQ("abc", create.name);
    EXPECT_TRUE(create.hasUri);
    EXPECT_TRUE(create.uriExact);
    EXPECT_STREQ("room.abc", create.uri);
    EXPECT_STREQ("12", create.passcode);
    EXPECT_TRUE(create.assignDialIn);
    // The same colour as the "abc" case in AvatarFromTheName.
    EXPECT_EQ(0xFFFF3D67u, roomlet->getInfo()->colour);
    EXPECT_EQ(ROOMLET_STATE_CREATING, roomlet->getState());

    // 40 contacts in two batches; two of the first 32 cannot be invited.
    std::vector<RoomletInvitation> items;
    for (int i = 0; i < 40; ++i) {
        TestContact *contact = root.contactFor("c" + std::to_string(i) + "@example.net");
        // Contacts 3 and 17 lose their XMPP method. They still get a participant and count among
        // the 32 pending, but no add request goes out for them after creation.
        if (i == 3 || i == 17)
            contact->removeMethod(contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP));
        items.push_back({contact, 0});
    }
    std::vector<uint32_t> before;
    for (const RoomletInvitation &item : items)
        before.push_back(item.contact->usageCount());
    RoomletParticipant *out[40];
    // The split into 3 and 37 shows that the limit spans calls. The second call fills the 29 free
    // slots (3 + 29 = 32), and indices 32 to 39 get nullptr and no extra hold.
    roomlet->inviteParticipants(items.data(), out, 3);
    roomlet->inviteParticipants(items.data() + 3, out + 3, 37);
    EXPECT_EQ(32u, roomlet->pendingInvitationCount());
    for (int i = 0; i < 40; ++i) {
        if (i < 32) {
            EXPECT_NE(nullptr, out[i]) << i;
            EXPECT_EQ(before[i] + 2, items[i].contact->usageCount()) << i; // pending + participant
        } else {
            EXPECT_EQ(nullptr, out[i]) << i;
            EXPECT_EQ(before[i], items[i].contact->usageCount()) << i;
        }
    }
    // Nothing is sent while the roomlet has no GUID.
    EXPECT_TRUE(root.addMembers.empty());

    ASSERT_EQ(1u, root.createHandlers.size());
    CreateRoomletResponseHandler *creator = root.createHandlers[0];
    // Cleared before answering, so TearDown does not answer this handler a second time.
    root.createHandlers.clear();
    creator->succeeded(guidOf(42));
    EXPECT_EQ(1u, root.byGuid.count(Root::guidKey(guidOf(42))));
    EXPECT_EQ(std::vector<int32_t>{RoomletEvent::EVENT_TYPE_STATE_CHANGED}, drain(roomlet));
    EXPECT_EQ(ROOMLET_STATE_EXISTS, roomlet->getState());
    EXPECT_EQ(0u, roomlet->pendingInvitationCount());
    // 30 requests: the 32 pending invitations minus contacts 3 and 17.
    ASSERT_EQ(30u, root.addMembers.size());
    EXPECT_EQ("c0@example.net", root.addMembers[0].jid);
    WqGuid created = guidOf(42);
    EXPECT_TRUE(wq_guid_equal(&root.addMembers[0].roomlet, &created));

    // The answers end the invitations; invitees the server never lists go.
    for (const AddMemberRequest &request : root.addMembers)
        request.handler->succeeded();
    root.addMembers.clear();
    root.reap();
    EXPECT_TRUE(root.participants.empty());
    // After the answers and reap, every contact is back at its starting hold count.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(before[i], items[i].contact->usageCount()) << i;
}

TEST_F(RoomletTest, FailedCreateDropsThePendingInvitations)
{
    TestRoomlet *roomlet = empty();
    // An empty name is sent as it is.
    roomlet->create(details("", "", "", false, false));
    EXPECT_STREQ("", root.creates.at(0).name);
    TestContact *a = root.contactFor("a@example.net");
    TestContact *b = root.contactFor("b@example.net");
    uint32_t aStart = a->usageCount();
    RoomletInvitation items[] = {{a, 0}, {b, 0}};
    roomlet->inviteParticipants(items, nullptr, 2);
    roomlet->inviteParticipants(items, nullptr, 1); // a second time: the same participant, one more hold
    // a gains 3 holds: 2 from the first invite (pending entry plus participant, as in the create
    // test) and 1 from the second.
    EXPECT_EQ(aStart + 3, a->usageCount());
    CreateRoomletResponseHandler *creator = root.createHandlers.at(0);
    root.createHandlers.clear();
    creator->failed(4);
    EXPECT_EQ(std::vector<int32_t>{RoomletEvent::EVENT_TYPE_STATE_CHANGED}, drain(roomlet));
    EXPECT_EQ(ROOMLET_STATE_CREATE_FAILED, roomlet->getState());
    root.reap();
    // The failure drops the pending entries and, once reaped, the participants, so a is back at
    // its starting count.
    EXPECT_EQ(aStart, a->usageCount());
    EXPECT_TRUE(root.participants.empty());
    EXPECT_TRUE(root.addMembers.empty());
}

TEST_F(RoomletTest, CreateThatCannotBeSentFails)
{
    TestRoomlet *roomlet = empty();
    // With sending off, create fails at once and queues its state change without waiting for an
    // answer.
    root.sendWorks = false;
    roomlet->create(details("x", "", "", false, false));
    EXPECT_EQ(std::vector<int32_t>{RoomletEvent::EVENT_TYPE_STATE_CHANGED}, drain(roomlet));
    EXPECT_EQ(ROOMLET_STATE_CREATE_FAILED, roomlet->getState());
    EXPECT_EQ(1u, roomlet->usageCount()); // the creator's reference is gone
}

TEST_F(RoomletTest, MembersSelfStateAndInvitingAKnownMember)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    listed(roomlet, entry);
    drain(roomlet);
    FakeMemberList *list = root.memberLists.at(0);
    me();
    // The self entry uses root.own and is an administrator.
    MemberEntry self(root.own.c_str(), "Me Myself", true, true);
    MemberEntry ann("ann@example.net", "Ann");
    list->handler->memberAdded(&self);
    list->handler->memberAdded(&ann);
    // Adding the self member queues ADD and then STATE_CHANGED as the state moves to MEMBER; Ann
    // only adds.
    EXPECT_EQ((std::vector<int32_t>{RoomletEvent::EVENT_TYPE_ADD, RoomletEvent::EVENT_TYPE_STATE_CHANGED,
                                    RoomletEvent::EVENT_TYPE_ADD}),
              drain(roomlet));
    EXPECT_EQ(ROOMLET_STATE_MEMBER, roomlet->getState());
    EXPECT_EQ((std::vector<std::string>{"Ann", "Me Myself"}), memberNames(roomlet));
    TestContact *annContact = root.byAddress.at("ann@example.net");
    EXPECT_TRUE(roomlet->isMember(annContact));

    // Inviting a listed member sends nothing and gives the member.
    RoomletInvitation items[] = {{annContact, 0}};
    RoomletParticipant *out[1] = {nullptr};
    roomlet->inviteParticipants(items, out, 1);
    EXPECT_TRUE(root.addMembers.empty());
    ASSERT_NE(nullptr, out[0]);
    EXPECT_EQ(annContact, out[0]->getContact());

    // A new contact is invited; it shows only once the list names it.
    TestContact *bob = root.contactFor("bob@example.net");
    items[0].contact = bob;
    roomlet->inviteParticipants(items, out, 1);
    ASSERT_EQ(1u, root.addMembers.size());
    EXPECT_EQ("bob@example.net", root.addMembers[0].jid);
    EXPECT_FALSE(roomlet->isMember(bob));
    MemberEntry bobEntry("bob@example.net", "Bob");
    // Bob is listed before his add request is answered, and the roomlet queues a single ADD for
    // him.
    list->handler->memberAdded(&bobEntry);
    root.addMembers[0].handler->succeeded();
    root.addMembers.clear();
    EXPECT_EQ(std::vector<int32_t>{RoomletEvent::EVENT_TYPE_ADD}, drain(roomlet));
    root.reap();
    EXPECT_TRUE(roomlet->isMember(bob));
    EXPECT_EQ(3u, roomlet->enumerateMembers(nullptr));

    // The user leaves the roomlet: the self member is cleared and the state
    // recomputed, so nothing points at the member once it is gone.
    list->handler->memberRemoved(&self);
    EXPECT_EQ((std::vector<int32_t>{RoomletEvent::EVENT_TYPE_REMOVE, RoomletEvent::EVENT_TYPE_STATE_CHANGED}),
              drain(roomlet));
    EXPECT_EQ(ROOMLET_STATE_EXISTS, roomlet->getState());
    root.reap();
    EXPECT_EQ(2u, roomlet->enumerateMembers(nullptr));
    // The state is unchanged, so a queued state change gives no event.
    root.lock();
    roomlet->queueStateChanged();
    root.unlock();
    EXPECT_TRUE(drain(roomlet).empty());

    // A member modified or removed that the roomlet does not know is ignored.
    MemberEntry stranger("nobody@example.net", "Nobody");
    list->handler->memberModified(&stranger);
    list->handler->memberRemoved(&stranger);
    EXPECT_TRUE(drain(roomlet).empty());
}

TEST_F(RoomletTest, RepeatedAddTakesNoExtraReferenceAndRemoveReAddIsSafe)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    listed(roomlet, entry);
    drain(roomlet);
    RoomletMemberListEventHandler *list = root.memberLists.at(0)->handler;
    MemberEntry ann("ann@example.net", "Ann");
    list->memberAdded(&ann);
    drainAll(roomlet);
    ASSERT_EQ(1u, root.participants.size());
    RoomletParticipant *participant = *root.participants.begin();
    // The hold count after every pop, the baseline for the repeated deliveries below.
    uint32_t held = participant->usageCount();

    // The list delivered again: no second signal, no second reference.
    list->memberAdded(&ann);
    list->memberAdded(&ann);
    EXPECT_TRUE(drain(roomlet).empty());
    drainAll(roomlet);
    EXPECT_EQ(held, participant->usageCount());

    // Removed and added again before the GUI ran: both pops see a live
    // participant, which stays a member.
    list->memberRemoved(&ann);
    list->memberAdded(&ann);
    EXPECT_EQ((std::vector<int32_t>{RoomletEvent::EVENT_TYPE_REMOVE, RoomletEvent::EVENT_TYPE_ADD}), drain(roomlet));
    drainAll(roomlet);
    ASSERT_EQ(1u, root.participants.size());
    EXPECT_EQ(participant, *root.participants.begin());
    EXPECT_EQ(held, participant->usageCount());

    // Removed for good: the participant goes with the pop.
    list->memberRemoved(&ann);
    drainAll(roomlet);
    EXPECT_TRUE(root.participants.empty());
    EXPECT_EQ(0u, roomlet->enumerateMembers(nullptr));

    // Added, removed and added again, all before any pop: one member.
    list->memberAdded(&ann);
    list->memberRemoved(&ann);
    list->memberAdded(&ann);
    drainAll(roomlet);
    EXPECT_EQ(1u, roomlet->enumerateMembers(nullptr));
    EXPECT_EQ(1u, root.participants.size());

    // Removed and popped, then listed again before the shell deleted the
    // old participant: a new one is made, the old one is not taken again.
    RoomletParticipant *old = *root.participants.begin();
    list->memberRemoved(&ann);
    drain(roomlet);
    // The REMOVE pop has already destroyed the participant, though reap() has not yet deleted it.
    EXPECT_TRUE(old->isDestroyed());
    list->memberAdded(&ann);
    EXPECT_TRUE(old->isDestroyed());
    drainAll(roomlet);
    // After the pops and reap only the new participant is left.
    ASSERT_EQ(1u, root.participants.size());
    EXPECT_EQ(1u, roomlet->enumerateMembers(nullptr));
}

TEST_F(RoomletTest, LeavingTheListEndsTheSubscriptionAndRemovesEveryMember)
{
    TestRoomletList *list = nullptr;
    root.lock();
    // Made under the root's lock and deleted by hand at the end, since its released() hook does
    // nothing.
    list = new TestRoomletList(&root);
    root.unlock();
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    root.lock();
    list->add(roomlet);
    roomlet->updateInfo(&entry);
    root.unlock();
    while (RoomletListEvent *event = list->popEvent())
        delete event;
    drain(roomlet);
    // After add() and the info update the roomlet is expected to have a member list, as listed()
    // gives elsewhere.
    ASSERT_TRUE(roomlet->hasMemberList());
    me();
    MemberEntry self(root.own.c_str(), "Me");
    MemberEntry ann("ann@example.net", "Ann");
    MemberEntry bob("bob@example.net", "Bob");
    for (MemberEntry *m : {&self, &ann, &bob})
        root.memberLists.at(0)->handler->memberAdded(m);
    drainAll(roomlet);
    EXPECT_EQ(ROOMLET_STATE_MEMBER, roomlet->getState());
    EXPECT_EQ(3u, roomlet->enumerateMembers(nullptr));

    // A modify for Bob still queued when the roomlet leaves the list.
    MemberEntry bobRenamed("bob@example.net", "Robert");
    root.memberLists.at(0)->handler->memberModified(&bobRenamed);
    root.lock();
    list->remove(roomlet);
    root.unlock();
    size_t wallsBefore = root.walls.size();
    // Popping the list's events carries out the removal: one removal is counted, the member list
    // is deleted and one more wall change detaches the board.
    while (RoomletListEvent *event = list->popEvent())
        delete event;
    EXPECT_EQ(1, root.removals);
    EXPECT_FALSE(roomlet->isOnList());
    EXPECT_FALSE(roomlet->hasMemberList());
    EXPECT_TRUE(root.memberLists.empty());
    ASSERT_EQ(wallsBefore + 1, root.walls.size());
    EXPECT_FALSE(root.walls.back().attached);
    std::vector<int32_t> types = drain(roomlet);
    // Three REMOVE events, one for each member, even with Bob's modify still queued.
    EXPECT_EQ(3, std::count(types.begin(), types.end(), RoomletEvent::EVENT_TYPE_REMOVE));
    // The self member is gone, so the state falls back to EXISTS.
    EXPECT_EQ(ROOMLET_STATE_EXISTS, roomlet->getState());
    drainAll(roomlet);
    EXPECT_TRUE(root.participants.empty());

    root.lock();
    list->release(this, __FILE__, __LINE__);
    delete list;
    root.unlock();
}

TEST_F(RoomletTest, LastReferenceGoesWhileMemberEventsAreQueued)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    roomlets.clear(); // this test lets go of the roomlet itself
    listed(roomlet, entry);
    drain(roomlet);
    RoomletMemberListEventHandler *list = root.memberLists.at(0)->handler;
    MemberEntry ann("ann@example.net", "Ann");
    MemberEntry bob("bob@example.net", "Bob");
    list->memberAdded(&ann);
    list->memberAdded(&bob);
    // Ann becomes an administrator and Bob is removed before any pop, so adds, a modify and a
    // remove are all queued.
    MemberEntry annAdmin("ann@example.net", "Ann", true, true);
    list->memberModified(&annAdmin);
    list->memberRemoved(&bob);
    // The list drops the roomlet (its subscription ends, removes queued)
    // and the owner's reference goes before the GUI popped anything.
    roomlet->clearMembers();
    root.lock();
    roomlet->release(this, __FILE__, __LINE__);
    root.unlock();
    root.reap();
    EXPECT_FALSE(roomlet->isDestroyed()); // held by its queued events and members
    drainAll(roomlet);                    // the roomlet goes with the last pop
    EXPECT_TRUE(root.participants.empty());
    EXPECT_TRUE(root.byGuid.empty());
    // Only the contacts and the two contact lists remain, the same check TearDown makes for the
    // other tests.
    EXPECT_EQ(root.byAddress.size() + 2, root.modelCount());
}

TEST_F(RoomletTest, CallsAndDebugDump)
{
    ListEntry entry;
    // destroy is granted so that the dump shows "Destroy 1".
    entry.permissions.destroy = true;
    TestRoomlet *roomlet = fromEntry(entry);
    root.lock();
    TestContact *stand = new TestContact(&root); // any model stands in for a call
    Model *call = stand;
    // Kept in byAddress so the root's destructor destroys it and TearDown's model count includes
    // it.
    root.byAddress["call@stand.in"] = stand;
    // root.calls lets enumerateRoomletCalls report the call, and insertCall makes it the one
    // getCall() returns.
    root.calls.push_back({call, roomlet});
    roomlet->insertCall(call);
    // The two queued changes pop as separate events in order, and the add also reaches the root's
    // queueRoomletCallAdded.
    roomlet->queueCallAdded(call);
    roomlet->queueCallRemoved(call);
    root.unlock();
    EXPECT_EQ(call, roomlet->getCall());
    EXPECT_EQ(1u, roomlet->enumerateCalls(nullptr));
    EXPECT_EQ((std::vector<int32_t>{RoomletEvent::EVENT_TYPE_CALL_ADDED, RoomletEvent::EVENT_TYPE_CALL_REMOVED}),
              drain(roomlet));
    EXPECT_EQ(std::vector<Model *>{call}, root.callsAdded);

    StringWriter dump;
    roomlet->writeDebug(dump);
    const std::string &text = dump.text;
    EXPECT_NE(std::string::npos, text.find("  Name: Design Review\n"));
    EXPECT_NE(std::string::npos, text.find("  State: 2\n"));
    // No member list ever ran for this roomlet, so both member counts are 0.
    EXPECT_NE(std::string::npos, text.find("  Members: 0 (notified 0)\n"));
    EXPECT_NE(std::string::npos, text.find("    Calls 1\n"));
    EXPECT_NE(std::string::npos, text.find("    Destroy 1\n"));
    EXPECT_NE(std::string::npos, text.find("    Post messages 0\n"));
    // entry.branding is null, so no branding line is written.
    EXPECT_EQ(std::string::npos, text.find("Branding archive ID"));
    root.lock();
    // The call is unlinked before TearDown releases the roomlet.
    roomlet->eraseCall(call);
    root.unlock();
}

// The member list's thread and the GUI thread at once, as in the client:
// the list adds, changes and removes members while the GUI pops and the
// shell deletes what went. Whatever the interleaving, the end state is the
// list's last word and nothing is left over.
TEST_F(RoomletTest, MemberListThreadAndGuiPopsRunTogether)
{
    ListEntry entry;
    TestRoomlet *roomlet = fromEntry(entry);
    listed(roomlet, entry);
    drain(roomlet);
    RoomletMemberListEventHandler *list = root.memberLists.at(0)->handler;
    std::atomic<bool> done(false);
    // The thread cycles Ann, Bob and Cy for 300 rounds, adding, renaming and, on even rounds,
    // removing each. The closing loop removes all three, so the list's last word is no members.
    PlatformJoinableThread *xmpp = platform_thread_start_joinable([&]() {
        MemberEntry members[] = {{"ann@example.net", "Ann"}, {"bob@example.net", "Bob"}, {"cy@example.net", "Cy"}};
        for (int round = 0; round < 300; ++round) {
            MemberEntry &m = members[round % 3];
            list->memberAdded(&m);
            m.name = "Renamed " + std::to_string(round);
            list->memberModified(&m);
            if (round % 2 == 0)
                list->memberRemoved(&m);
        }
        for (MemberEntry &m : members)
            list->memberRemoved(&m);
        // done is atomic so the GUI loop on this thread sees the store.
        done = true;
    });
    ASSERT_NE(nullptr, xmpp);
    while (!done) {
        drain(roomlet);
        root.lock();
        std::vector<RoomletParticipant *> participants;
        // Participants are picked under the lock, skipping destroyed ones, and each gets a
        // reference so it stays alive while its events are popped outside the lock.
        for (RoomletParticipant *p : root.participants) {
            if (p->isDestroyed())
                continue; // on its way out
            p->addRef(this, __FILE__, __LINE__); // held while popped here
            participants.push_back(p);
        }
        root.unlock();
        for (RoomletParticipant *p : participants) {
            while (RoomletParticipantEvent *event = p->popEvent())
                delete event;
            root.lock();
            // Released under the lock; a participant whose last hold this was goes to the
            // graveyard for the next reap().
            p->release(this, __FILE__, __LINE__);
            root.unlock();
        }
        root.reap();
    }
    // After the join no more member events come, so drainAll finishes the pops and the roomlet
    // must end with no members.
    platform_thread_join(xmpp);
    drainAll(roomlet);
    EXPECT_EQ(0u, roomlet->enumerateMembers(nullptr));
    EXPECT_TRUE(root.participants.empty());
}
