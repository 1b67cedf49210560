// The conference and roomlet lists into the root's models: which call or
// roomlet an entry finds or makes, the references the lists keep and the
// calls that follow their roomlets.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_core/models/call/call.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "client_core/models/server_object/list.h"
#include "tests/client_core/models/user_models/list_entries.h"
#include "tests/client_core/models/user_models/lists_fixture.h"

using namespace ClientCore::Models;
using ListEntries::ConferenceEntry;
using ListEntries::RoomletEntry;
using ListEntries::guidOf;

namespace {

// Tests how the root turns conference and roomlet list entries into Call and Roomlet models.
// Entries are passed to the root's added, modified and removed callbacks, the events are drained,
// and the results are read back from the root's registry and lists under the root lock. The
// fixture keeps the entries it adds and removes them at teardown; a test that removes an entry
// itself clears that vector so it is not removed again. The roomlet tests cover calls that name a
// roomlet arriving before or after it, and the last test checks that entries arriving once
// teardown has begun create nothing.
bool sameGuid(const WqGuid &a, const WqGuid &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ConferenceListsTest : public ListsTest::ListsFixture {
protected:
    // A byte of 0 leaves that GUID nil. The other fields keep the entry's defaults, which the
    // tests expect to show as the display name "Weekly".
    ConferenceEntry conference(uint8_t configured, uint8_t instance = 0, uint8_t roomlet = 0)
    {
        ConferenceEntry entry;
        entry.configured = configured ? guidOf(configured) : WqGuid{};
        entry.instance = instance ? guidOf(instance) : WqGuid{};
        entry.roomlet = roomlet ? guidOf(roomlet) : WqGuid{};
        return entry;
    }
    RoomletEntry roomletEntry(uint8_t guid, const char *name = "Design Review")
    {
        RoomletEntry entry;
        entry.guid = guidOf(guid);
        entry.name = name;
        return entry;
    }
    // Lookups take the root lock around the registry read; a null result means the root made no
    // call.
    Call *callOf(uint8_t configured)
    {
        root->lock();
        Call *call = root->callByConfiguredGuid(guidOf(configured));
        root->unlock();
        return call;
    }
    Roomlet *roomletOf(uint8_t guid)
    {
        root->lock();
        Roomlet *roomlet = root->findRoomlet(guidOf(guid));
        root->unlock();
        return roomlet;
    }
    size_t calls()
    {
        root->lock();
        size_t count = root->callCount();
        root->unlock();
        return count;
    }
    size_t roomlets()
    {
        root->lock();
        size_t count = root->roomletCount();
        root->unlock();
        return count;
    }
    // The dynamic_cast gives null if the root's list is not a ServerObjectList, which the first
    // test checks.
    ServerObjectList *callList() { return dynamic_cast<ServerObjectList *>(root->getCallList()); }
    RoomletList *roomletList() { return dynamic_cast<RoomletList *>(root->getRoomletList()); }
    // Every entry still held is reported removed, so the root drops the calls and roomlets it made
    // before teardown.
    void releaseLeftovers() override
    {
        for (ConferenceEntry &entry : added)
            root->conferenceRemoved(&entry);
        for (RoomletEntry &entry : addedRoomlets)
            root->roomletRemoved(&entry);
    }
    // The stored copy is the one whose pointer the root receives, and that copy is later reported
    // removed at teardown.
    void add(const ConferenceEntry &entry)
    {
        added.push_back(entry);
        root->conferenceAdded(&added.back());
    }
    void addRoomlet(const RoomletEntry &entry)
    {
        addedRoomlets.push_back(entry);
        root->roomletAdded(&addedRoomlets.back());
    }
    std::vector<ConferenceEntry> added;
    std::vector<RoomletEntry> addedRoomlets;
};

// ---- Conferences ----

TEST_F(ConferenceListsTest, TheRootListsAreModelsOfTheirOwnClasses)
{
    EXPECT_NE(nullptr, callList());
    EXPECT_NE(nullptr, dynamic_cast<ServerObjectList *>(root->getSipEndpointList()));
    EXPECT_NE(nullptr, dynamic_cast<ServerObjectList *>(root->getResourceList()));
    EXPECT_NE(nullptr, roomletList());
}

TEST_F(ConferenceListsTest, AnEntryWithoutAConfiguredGuidChangesNoModel)
{
    // Adding, modifying and removing an entry with a nil configured GUID must each leave no call
    // in the registry or on the list.
    const std::vector<std::function<void(ConferenceEntry *)>> operations = {
        [this](ConferenceEntry *e) { root->conferenceAdded(e); },
        [this](ConferenceEntry *e) { root->conferenceModified(e); },
        [this](ConferenceEntry *e) { root->conferenceRemoved(e); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        ConferenceEntry entry = conference(0, 9, 0);
        operations[i](&entry);
        drain();
        EXPECT_EQ(0u, calls()) << "operation " << i;
        // enumerate with no callback is used only for its count.
        EXPECT_EQ(0u, callList()->enumerate(nullptr)) << "operation " << i;
    }
}

TEST_F(ConferenceListsTest, AnAddedConferenceBecomesOneCallOnTheCallList)
{
    struct Case {
        uint8_t instance;
        int32_t state; // after the events are popped
    } cases[] = {{0, CALL_STATE_INACTIVE}, {0x21, CALL_STATE_ACTIVE}};
    uint8_t configured = 0x10;
    for (const Case &c : cases) {
        // The pre-increment gives the two cases configured GUIDs 0x11 and 0x12.
        add(conference(++configured, c.instance));
        drain();
        Call *call = callOf(configured);
        ASSERT_NE(nullptr, call) << int(configured);
        EXPECT_TRUE(callList()->contains(call));
        EXPECT_EQ(c.state, call->getState()) << int(configured);
        EXPECT_EQ("Weekly", std::string(call->displayName()));
    }
    EXPECT_EQ(2u, calls());
    EXPECT_EQ(2u, callList()->enumerate(nullptr));
}

TEST_F(ConferenceListsTest, AKnownConferenceIsUpdatedWithOneMoreListReference)
{
    add(conference(0x11, 0x31));
    drain();
    Call *first = callOf(0x11);
    ASSERT_NE(nullptr, first);
    // The usage count is taken here so the re-add can be checked as adding exactly one reference.
    const uint32_t references = first->usageCount();
    // Reported again: the same call, renamed, with one more list reference.
    ConferenceEntry again = conference(0x11, 0x31);
    again.name = "Weekly (moved)";
    root->conferenceAdded(&again);
    drain();
    EXPECT_EQ(1u, calls());
    EXPECT_EQ(first, callOf(0x11));
    EXPECT_EQ(references + 1, first->usageCount());
    EXPECT_EQ("Weekly (moved)", std::string(first->displayName()));
    // The second reference is the root's, as the first: given back here,
    // the single removal of the teardown deletes the call.
    root->lock();
    first->release(root, __FILE__, __LINE__);
    root->unlock();
}

TEST_F(ConferenceListsTest, ModifyingSetsOrClearsTheInstanceAndRemovingReleasesTheCall)
{
    add(conference(0x13));
    drain();
    Call *call = callOf(0x13);
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(CALL_STATE_INACTIVE, call->getState());

    ConferenceEntry running = conference(0x13, 0x33);
    root->conferenceModified(&running);
    drain();
    EXPECT_TRUE(sameGuid(guidOf(0x33), call->getInstanceGuid()));
    EXPECT_EQ(CALL_STATE_ACTIVE, call->getState());

    ConferenceEntry ended = conference(0x13);
    root->conferenceModified(&ended);
    drain();
    EXPECT_TRUE(wq_guid_null(&call->getInstanceGuid()));

    // The entry is cleared from the fixture's list after removal so teardown does not report it a
    // second time.
    root->conferenceRemoved(&ended);
    added.clear();
    drain();
    // The list's reference was the last: the call is gone from the registry
    // and from the call list.
    EXPECT_EQ(0u, calls());
    EXPECT_EQ(0u, callList()->enumerate(nullptr));
}

// ---- Roomlets ----

TEST_F(ConferenceListsTest, AnAddedRoomletIsRegisteredListedAndNamedFromItsEntry)
{
    addRoomlet(roomletEntry(0x41, "Design Review"));
    drain();
    Roomlet *roomlet = roomletOf(0x41);
    ASSERT_NE(nullptr, roomlet);
    EXPECT_TRUE(roomletList()->contains(roomlet));
    EXPECT_EQ("Design Review", roomlet->getName());
    EXPECT_EQ(ROOMLET_STATE_EXISTS, roomlet->getState());

    // Added again (the list re-reads its node): the same roomlet, renamed.
    addRoomlet(roomletEntry(0x41, "Design Review II"));
    drain();
    EXPECT_EQ(1u, roomlets());
    EXPECT_EQ(roomlet, roomletOf(0x41));
    EXPECT_EQ("Design Review II", roomlet->getName());

    RoomletEntry renamed = roomletEntry(0x41, "Review");
    root->roomletModified(&renamed);
    drain();
    EXPECT_EQ("Review", roomlet->getName());
}

TEST_F(ConferenceListsTest, CallsFollowTheRoomletTheyNameWhicheverArrivesFirst)
{
    // The call first: it names a roomlet nobody knows yet.
    add(conference(0x14, 0x34, 0x42));
    drain();
    Call *early = callOf(0x14);
    ASSERT_NE(nullptr, early);
    EXPECT_EQ(nullptr, early->getRoomlet());

    addRoomlet(roomletEntry(0x42));
    drain();
    Roomlet *roomlet = roomletOf(0x42);
    ASSERT_NE(nullptr, roomlet);
    EXPECT_EQ(roomlet, early->getRoomlet());

    // The roomlet first: a new call enters it at once.
    add(conference(0x15, 0x35, 0x42));
    drain();
    Call *late = callOf(0x15);
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(roomlet, late->getRoomlet());
    // enumerateCalls with no callback counts the roomlet's calls: both the early and the late one.
    EXPECT_EQ(2u, roomlet->enumerateCalls(nullptr));

    // The roomlet goes: both calls leave it and it is deleted.
    RoomletEntry gone = roomletEntry(0x42);
    root->roomletRemoved(&gone);
    // The roomlet entry is cleared from the fixture's list after removal so teardown does not
    // report it again.
    addedRoomlets.clear();
    drain();
    EXPECT_EQ(nullptr, early->getRoomlet());
    EXPECT_EQ(nullptr, late->getRoomlet());
    EXPECT_EQ(0u, roomlets());
    EXPECT_EQ(0u, roomletList()->enumerate(nullptr));
}

TEST_F(ConferenceListsTest, RemovalsAndChangesOfUnknownRoomletsAreIgnored)
{
    addRoomlet(roomletEntry(0x43));
    drain();
    RoomletEntry unknown = roomletEntry(0x44, "Other");
    root->roomletRemoved(&unknown);
    root->roomletModified(&unknown);
    // A nil GUID removal is also ignored, and the known roomlet keeps the name from its own entry.
    RoomletEntry nil = roomletEntry(0x44);
    nil.guid = WqGuid{};
    root->roomletRemoved(&nil);
    drain();
    EXPECT_EQ(1u, roomlets());
    ASSERT_NE(nullptr, roomletOf(0x43));
    EXPECT_EQ("Design Review", roomletOf(0x43)->getName());
}

TEST_F(ConferenceListsTest, AdditionsAfterTheTeardownBeganAreDropped)
{
    drain();
    // The root is disconnected and drained. If a part is still current, its handler is told it
    // failed and the events that follow are drained, before allModelsDestroyed is checked.
    root->disconnect(0);
    drain();
    if (parts.current != nullptr) {
        parts.current->handler->failed(1);
        drain();
    }
    ASSERT_TRUE(root->allModelsDestroyed());
    root->releaseRootModels();
    // Entries arrive after releaseRootModels; draining is repeated up to ten times until the
    // fixture's root is gone, and no model may be left alive in the factory.
    ConferenceEntry entry = conference(0x16);
    root->conferenceAdded(&entry);
    RoomletEntry room = roomletEntry(0x47);
    root->roomletAdded(&room);
    for (int i = 0; i < 10 && root != nullptr; ++i)
        drain();
    EXPECT_EQ(nullptr, root);
    EXPECT_EQ(0u, factory.live());
}

} // namespace
