/*
 * Tests galloons, the galloon map and the galloon list against the fake root. They cover lookups
 * by JID and by UID and how the answer moves state, failure and retry, requests that cannot be
 * sent, and pairing-session lookups and changes. They also check map entry ownership and list
 * membership changes at the pop. Each test answers recorded requests through their handlers, pops
 * events to apply them, and gives back the creation reference with the root as holder. The fake
 * root's destructor then finds nothing left.
 */
#include <gtest/gtest.h>

#include <vector>

#include <string>

#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/galloons/fake_root.h"

namespace {

using namespace GalloonFake;

WqGalloonMessages::UGalloonLookupResponse answer(const char *jid, const char *name)
{
    // Only jid and name are set; every other field of the response keeps its default.
    WqGalloonMessages::UGalloonLookupResponse record;
    record.jid = jid;
    record.name = name;
    return record;
}

void release(FakeGalloonRoot &root, Model *model)
{
    // Gives back a reference held by the root, such as newGalloon's creation reference, under the
    // root's lock.
    root.lock();
    model->release(&root, __FILE__, __LINE__);
    root.unlock();
}

// Pops every queued event; their types in order.
std::vector<int32_t> popAll(Galloon *galloon)
{
    // Popping is what applies a queued change, and deleting each event drops whatever it held.
    std::vector<int32_t> types;
    while (GalloonEvent *event = galloon->popEvent()) {
        types.push_back(event->type);
        delete event;
    }
    return types;
}

// A galloon made from a list entry is already Created: name and JID come from the entry, and no
// lookup is sent.
TEST(GalloonTest, AListEntryGalloonIsCreatedAtOnceAndSendsNothing)
{
    FakeGalloonRoot root;
    ListEntry entry("Board room", "boardroom@example.net");
    TestGalloon *galloon = root.newGalloon(&entry);
    EXPECT_EQ(Galloon::STATE_CREATED, galloon->getState());
    EXPECT_EQ("Board room", galloon->getDisplayName());
    EXPECT_EQ("boardroom@example.net", galloon->getJid());
    EXPECT_TRUE(root.lookups.empty());
    // The endpoint face of a room system.
    EXPECT_FALSE(galloon->isConnected());
    EXPECT_FALSE(galloon->matchesSearchString("Board"));
    EXPECT_EQ(0, galloon->compare(galloon));
    EXPECT_EQ(0, galloon->lastUsed());
    EXPECT_EQ(0u, galloon->getUid());
    EXPECT_EQ(nullptr, galloon->popEvent());

    // A Created galloon is not looked up again: that would send an empty
    // request.
    root.lock();
    // Even a null address is refused here, and lookups stays empty.
    EXPECT_FALSE(galloon->lookup(nullptr));
    root.unlock();
    EXPECT_TRUE(root.lookups.empty());

    StringWriter dump;
    galloon->writeDebug(dump);
    // The dump lists, indented and in order, the name, last use, kind, JID and state.
    EXPECT_NE(std::string::npos, dump.text.find("  Board room\n  Last used: 0\n  Galloon\n"
                                                                 "  JID: boardroom@example.net\n  Created\n"));
    root.lock();
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
}

// A JID lookup registers the galloon in the map when it is sent, but the state only reaches
// Created when the answer's event is popped.
TEST(GalloonTest, LookupByJidRegistersAtOnceAndTakesTheAnswer)
{
    FakeGalloonRoot root;
    TestGalloon *galloon = root.newGalloon(nullptr);
    EXPECT_EQ(Galloon::STATE_NONEXISTENT, galloon->getState());
    GalloonAddress address;
    address.jid = "lobby@example.net";
    root.lock();
    EXPECT_TRUE(galloon->lookup(&address));
    root.unlock();
    EXPECT_EQ(Galloon::STATE_CREATING, galloon->getState());
    EXPECT_EQ(galloon, root.galloonMap.find("lobby@example.net"));
    ASSERT_EQ(1u, root.lookups.size());
    EXPECT_EQ(WqGalloonMessages::GALLOON_LOOKUP_BY_JID, root.lookups[0].request.kind);
    EXPECT_EQ("lobby@example.net", root.lookups[0].request.jid);
    // The creator holds the galloon.
    EXPECT_EQ(2u, galloon->usageCount());

    root.lookups[0].handler->succeeded(answer("lobby@example.net", "Lobby"));
    EXPECT_EQ(2u, galloon->usageCount()); // the creator's gone, the event's held
    EXPECT_EQ(Galloon::STATE_CREATING, galloon->getState()); // until popped
    GalloonEvent *event = galloon->popEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(GalloonEvent::EVENT_TYPE_LOOKUP_RESPONSE, event->type);
    delete event;
    EXPECT_EQ(Galloon::STATE_CREATED, galloon->getState());
    EXPECT_EQ("Lobby", galloon->getDisplayName());
    EXPECT_EQ(0u, galloon->getUid());
    // After the pop only the test's reference is left: 2 becomes 1.
    EXPECT_EQ(1u, galloon->usageCount());

    root.lock();
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
    // Released and without events, the galloon is deleted here, and unregistering empties the map.
    root.reap();
    // Destruction leaves no map entry behind.
    EXPECT_EQ(0u, root.galloonMap.size());
}

// With a UID the galloon has no JID until the answer, so the map entry only appears then; UID 4711
// is kept afterwards.
TEST(GalloonTest, LookupByUidRegistersOnlyWithTheAnswerAndKeepsTheUid)
{
    FakeGalloonRoot root;
    TestGalloon *galloon = root.newGalloon(nullptr);
    GalloonAddress address;
    address.kind = GalloonAddress::KIND_UID;
    address.uid = 4711;
    root.lock();
    EXPECT_TRUE(galloon->lookup(&address));
    root.unlock();
    ASSERT_EQ(1u, root.lookups.size());
    EXPECT_EQ(WqGalloonMessages::GALLOON_LOOKUP_BY_UID, root.lookups[0].request.kind);
    EXPECT_EQ(4711u, root.lookups[0].request.uid);
    EXPECT_EQ(0u, root.galloonMap.size());

    root.lookups[0].handler->succeeded(answer("room-4711@example.net", "Room 4711"));
    EXPECT_EQ(galloon, root.galloonMap.find("room-4711@example.net"));
    popAll(galloon);
    EXPECT_EQ(Galloon::STATE_CREATED, galloon->getState());
    EXPECT_EQ("room-4711@example.net", galloon->getJid());
    EXPECT_EQ(4711u, galloon->getUid());

    root.lock();
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
}

TEST(GalloonTest, AFailedLookupIsRetriedOnlyWithAJid)
{
    FakeGalloonRoot root;
    // With a JID: the retry asks for it again.
    TestGalloon *known = root.newGalloon(nullptr);
    GalloonAddress address;
    address.jid = "annex@example.net";
    root.lock();
    known->lookup(&address);
    root.unlock();
    // Failure code 5 takes effect at the pop, and the JID stays known for a retry.
    root.lookups[0].handler->failed(5);
    popAll(known);
    EXPECT_EQ(Galloon::STATE_FAILURE, known->getState());
    EXPECT_EQ("annex@example.net", known->getJid());
    root.lock();
    // A null address retries with the stored JID and sends a second request.
    EXPECT_TRUE(known->lookup(nullptr));
    root.unlock();
    ASSERT_EQ(2u, root.lookups.size());
    EXPECT_EQ("annex@example.net", root.lookups[1].request.jid);
    EXPECT_EQ(Galloon::STATE_FAILURE, known->getState()); // until the answer
    root.lookups[1].handler->succeeded(answer("annex@example.net", "Annex"));
    popAll(known);
    EXPECT_EQ(Galloon::STATE_CREATED, known->getState());

    // Without a JID (a failed UID lookup): nothing to ask for, nothing sent.
    TestGalloon *unknown = root.newGalloon(nullptr);
    GalloonAddress byUid;
    byUid.kind = GalloonAddress::KIND_UID;
    byUid.uid = 9;
    root.lock();
    unknown->lookup(&byUid);
    root.unlock();
    // Index 2, because the annex galloon's two requests took 0 and 1.
    root.lookups[2].handler->failed(3);
    popAll(unknown);
    EXPECT_EQ(Galloon::STATE_FAILURE, unknown->getState());
    root.lock();
    EXPECT_FALSE(unknown->lookup(nullptr));
    // An empty JID address is no address either.
    TestGalloon *empty = root.newGalloon(nullptr);
    GalloonAddress blank;
    EXPECT_FALSE(empty->lookup(&blank));
    root.unlock();
    // Still three: neither the JID-less retry nor the blank address sent anything.
    EXPECT_EQ(3u, root.lookups.size());
    EXPECT_EQ(Galloon::STATE_NONEXISTENT, empty->getState());

    root.lock();
    // Gives back all three creation references; the fake root's destructor drains and reaps them.
    for (Galloon *g : {static_cast<Galloon *>(known), static_cast<Galloon *>(unknown), static_cast<Galloon *>(empty)})
        g->release(&root, __FILE__, __LINE__);
    root.unlock();
}

TEST(GalloonTest, ALookupThatCannotBeSentGivesItsReferenceBack)
{
    FakeGalloonRoot root;
    TestGalloon *galloon = root.newGalloon(nullptr);
    root.sendWorks = false;
    GalloonAddress address;
    address.jid = "cellar@example.net";
    root.lock();
    // The send fails, so lookup returns false, yet a LOOKUP_FAILED event is queued and the
    // reference taken for the lookup is given back.
    EXPECT_FALSE(galloon->lookup(&address));
    root.unlock();
    // It failed at once: Failure at the pop, so a later retry may ask again.
    EXPECT_EQ(std::vector<int32_t>{GalloonEvent::EVENT_TYPE_LOOKUP_FAILED}, popAll(galloon));
    EXPECT_EQ(Galloon::STATE_FAILURE, galloon->getState());
    // Only the test's creation reference is left.
    EXPECT_EQ(1u, galloon->usageCount());
    root.sendWorks = true;
    root.lock();
    EXPECT_TRUE(galloon->lookup(nullptr));
    root.unlock();
    ASSERT_EQ(1u, root.lookups.size());
    EXPECT_EQ("cellar@example.net", root.lookups[0].request.jid);
    root.lookups[0].handler->failed(5);
    popAll(galloon);
    root.sendWorks = false;
    // With sending off, the pairing-session request cannot go out either.
    EXPECT_FALSE(galloon->lookupPairingSession(nullptr));
    root.lock();
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
    root.reap();
    EXPECT_TRUE(root.galloons.empty());
}

// Counts callbacks and keeps the last session reported; a failed lookup still calls back once,
// with null.
struct Found : PairingSessionLookupCallback {
    int calls = 0;
    PairingSession *session = nullptr;
    void pairingSessionFound(PairingSession *found) override
    {
        ++calls;
        session = found;
    }
};

TEST(GalloonTest, PairingSessionChangesAndLookups)
{
    FakeGalloonRoot root;
    ListEntry entry("Board room", "boardroom@example.net");
    TestGalloon *galloon = root.newGalloon(&entry);
    // Entered by hand, so the session built from the answer finds this galloon through the map by
    // its JID.
    root.galloonMap.enter("boardroom@example.net", galloon);

    // The lookup makes the answered session, which registers itself.
    Found found;
    EXPECT_TRUE(galloon->lookupPairingSession(&found));
    ASSERT_EQ(1u, root.getPairings.size());
    EXPECT_EQ("boardroom@example.net", root.getPairings[0].first);
    WqGalloonMessages::UGetPairingSessionResponse record;
    record.jid = "boardroom@example.net";
    record.pairing = guidOf(1);
    record.roomlet = guidOf(2);
    // The answer names pairing guid 1 and roomlet guid 2; the new session registers under guid 1.
    root.getPairings[0].second->succeeded(record);
    ASSERT_EQ(1, found.calls);
    ASSERT_NE(nullptr, found.session);
    EXPECT_EQ(found.session, root.findPairingSession(guidOf(1)));
    EXPECT_EQ(galloon, found.session->getGalloon());

    // A second lookup finds the same session.
    Found again;
    galloon->lookupPairingSession(&again);
    // The same answer again: the session registered under guid 1 is found, not a second one made.
    root.getPairings[1].second->succeeded(record);
    EXPECT_EQ(found.session, again.session);
    // A failed one reports none.
    Found none;
    galloon->lookupPairingSession(&none);
    root.getPairings[2].second->failed(4);
    EXPECT_EQ(1, none.calls);
    EXPECT_EQ(nullptr, none.session);

    // The event holds the session while queued; the galloon then points at
    // it, and a null session clears it.
    PairingSession *session = found.session;
    root.lock();
    session->addRef(&found, __FILE__, __LINE__); // as a caller keeps it
    // Count before queuing: the event adds one (held + 1) and popping it returns to held.
    uint32_t held = session->usageCount();
    galloon->addPairingSession(static_cast<TestPairingSession *>(session));
    EXPECT_EQ(held + 1, session->usageCount());
    root.unlock();
    popAll(galloon);
    EXPECT_EQ(session, galloon->getPairingSession());
    EXPECT_EQ(held, session->usageCount());
    root.lock();
    // A null session also queues an ADD_PAIRING_SESSION event, and the clearing happens at its
    // pop.
    galloon->addPairingSession(nullptr);
    root.unlock();
    GalloonEvent *clear = galloon->popEvent();
    ASSERT_NE(nullptr, clear);
    EXPECT_EQ(GalloonEvent::EVENT_TYPE_ADD_PAIRING_SESSION, clear->type);
    delete clear;
    EXPECT_EQ(nullptr, galloon->getPairingSession());

    root.lock();
    // Drops the test's extra session reference and the galloon's creation reference; the rest is
    // settled by the fake root's destructor.
    session->release(&found, __FILE__, __LINE__);
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
}

// A JID stays with the first galloon entered for it. The empty JID is refused, and one galloon may
// own several JIDs, all removed by leave.
TEST(GalloonMapTest, AnEntryStaysWithItsFirstGalloonAndGoesWithIt)
{
    FakeGalloonRoot root;
    TestGalloon *first = root.newGalloon(nullptr);
    TestGalloon *second = root.newGalloon(nullptr);
    // A map separate from the root's, so registrations by the galloons cannot interfere.
    GalloonMap map;
    EXPECT_TRUE(map.enter("a@example.net", first));
    EXPECT_FALSE(map.enter("a@example.net", second));
    EXPECT_FALSE(map.enter("", second));
    EXPECT_TRUE(map.enter("b@example.net", first));
    EXPECT_TRUE(map.enter("c@example.net", second));
    EXPECT_EQ(first, map.find("a@example.net"));
    map.leave(first);
    EXPECT_EQ(nullptr, map.find("a@example.net"));
    EXPECT_EQ(nullptr, map.find("b@example.net"));
    // erase hands back the galloon once, then null for the same JID.
    EXPECT_EQ(second, map.erase("c@example.net"));
    EXPECT_EQ(nullptr, map.erase("c@example.net"));
    EXPECT_EQ(0u, map.size());
    release(root, first);
    release(root, second);
}

TEST(GalloonListTest, MembersJoinAndLeaveAtThePop)
{
    FakeGalloonRoot root;
    ListEntry entry("Board room", "boardroom@example.net");
    TestGalloon *galloon = root.newGalloon(&entry);
    root.lock();
    auto *list = new TestGalloonList(&root);
    list->galloonAdded(galloon);
    // The duplicate must not make a second member: after both pops the count is 1, not 2.
    list->galloonAdded(galloon); // delivered twice
    root.unlock();
    // Membership changes only at the pop, so the count is still 0 here.
    EXPECT_EQ(0u, list->enumerate(nullptr));
    delete list->popEvent();
    delete list->popEvent();
    EXPECT_EQ(1u, list->enumerate(nullptr));
    EXPECT_EQ(2u, galloon->usageCount()); // the creator's and the list's

    // The map lets go before the removal is popped: the event keeps the
    // galloon alive until then.
    root.lock();
    list->galloonRemoved(galloon);
    galloon->release(&root, __FILE__, __LINE__);
    root.unlock();
    GalloonListEvent *removed = list->popEvent();
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(GalloonListEvent::EVENT_TYPE_REMOVED, removed->type);
    EXPECT_EQ(0u, list->enumerate(nullptr));
    EXPECT_EQ(1u, galloon->usageCount());
    delete removed;
    // Deleting the removal event dropped the last reference.
    EXPECT_TRUE(galloon->isDestroyed());
    EXPECT_EQ(nullptr, list->popEvent());

    StringWriter dump;
    list->writeDebug(dump);
    EXPECT_EQ("  Num entries 0\n", dump.text);
    root.lock();
    list->release(&root, __FILE__, __LINE__);
    // Deleted directly, since the fake root does not track lists.
    delete list;
    root.unlock();
}

} // namespace
