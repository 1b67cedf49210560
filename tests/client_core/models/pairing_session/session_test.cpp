/*
 * Tests the pairing session model against the galloon fake root. The fake records each outgoing
 * galloon lookup and each create, join, leave, destroy and participant-list request together with
 * its handler, so a test can answer them. Sessions are made from a pairing item or empty,
 * registered in the root by guid, and hold a roomlet plus either a galloon or a generic endpoint.
 * The tests check registration until release and reap, and the references held while requests are
 * pending. They also check that create answers and participant changes take effect only once the
 * session's events are popped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client_core/models/galloons/fake_root.h"

namespace {

using namespace GalloonFake;

// Builds a pairing item from two guid numbers and a JID, with a fixed name.
WqGalloonMessages::PairingSession item(uint8_t pairing, uint8_t roomlet, const char *jid)
{
    WqGalloonMessages::PairingSession session;
    session.pairing = guidOf(pairing);
    session.roomlet = guidOf(roomlet);
    session.jid = jid;
    session.name = "Board room";
    return session;
}

// The root creates the session under its lock; the cast assumes the fake makes TestPairingSession
// objects.
TestPairingSession *fromItem(FakeGalloonRoot &root, const WqGalloonMessages::PairingSession &record)
{
    root.lock();
    auto *session = static_cast<TestPairingSession *>(root.newPairingSession(&record, &root));
    root.unlock();
    return session;
}

void release(FakeGalloonRoot &root, Model *model)
{
    root.lock();
    model->release(&root, __FILE__, __LINE__);
    root.unlock();
}

// Collects each participant as "jid|name" in the order the session enumerates them.
std::vector<std::string> participants(PairingSession *session)
{
    struct Collect : PairingParticipantVisitor {
        std::vector<std::string> out;
        void participant(const PairingParticipant &p) override { out.push_back(p.getJid() + "|" + p.getName()); }
    } collect;
    session->enumerateParticipants(&collect);
    return collect.out;
}

bool sameGuid(const WqGuid &guid, uint8_t n)
{
    WqGuid expected = guidOf(n);
    return wq_guid_equal(&guid, &expected);
}

// Pops and deletes every queued event; the tests use it to let queued changes take effect.
void popAll(PairingSession *session)
{
    while (PairingSessionEvent *event = session->popEvent())
        delete event;
}

TEST(PairingSessionTest, ASessionFromAnItemIsKnownAndRegistered)
{
    FakeGalloonRoot root;
    // An item-made session is known at once, registered by its pairing guid, holds a roomlet and
    // galloon, and has no generic endpoint.
    TestPairingSession *session = fromItem(root, item(1, 2, "boardroom@example.net"));
    EXPECT_EQ(PairingSession::STATE_KNOWN, session->getState());
    EXPECT_TRUE(sameGuid(session->getGuid(), 1));
    EXPECT_EQ(session, root.findPairingSession(guidOf(1)));
    ASSERT_NE(nullptr, session->getRoomlet());
    ASSERT_NE(nullptr, session->getGalloon());
    EXPECT_EQ(nullptr, session->getGenericEndpoint());
    // The unknown galloon was made and looked up by its JID.
    ASSERT_EQ(1u, root.lookups.size());
    EXPECT_EQ("boardroom@example.net", root.lookups[0].request.jid);
    // The one galloon lookup is answered with a failure so no request stays pending.
    root.lookups[0].handler->failed(1);

    release(root, session);
    // The session leaves the registry only once the root reaps it after release.
    root.reap();
    EXPECT_EQ(nullptr, root.findPairingSession(guidOf(1)));
}

TEST(PairingSessionTest, DestroyingAnOlderSessionOfTheSameGuidKeepsTheNewerOneRegistered)
{
    FakeGalloonRoot root;
    TestPairingSession *older = fromItem(root, item(1, 2, "boardroom@example.net"));
    root.lookups[0].handler->failed(1);
    // A second session with the same guid takes over the registry entry. It finds the galloon by
    // JID, so no second lookup is made.
    TestPairingSession *newer = fromItem(root, item(1, 2, "boardroom@example.net"));
    EXPECT_EQ(newer, root.findPairingSession(guidOf(1)));
    // Both hold the one galloon (found by its JID the second time).
    EXPECT_EQ(older->getGalloon(), newer->getGalloon());
    EXPECT_EQ(1u, root.lookups.size());

    release(root, older);
    // Reaping the older session leaves the newer one registered; only the newer one's own release
    // removes the entry.
    root.reap();
    EXPECT_EQ(newer, root.findPairingSession(guidOf(1)));
    release(root, newer);
    root.reap();
    EXPECT_EQ(nullptr, root.findPairingSession(guidOf(1)));
}

TEST(PairingSessionTest, GalloonsKeptAsEndpointsAreNotHeld)
{
    FakeGalloonRoot root;
    // With this flag, the endpoint registered for the JID is used instead of a galloon, and no
    // galloon lookup is made.
    root.galloonsAsEndpoints = true;
    TestModel *endpoint = root.newModel();
    root.endpoints["boardroom@example.net"] = endpoint;
    TestPairingSession *session = fromItem(root, item(1, 2, "boardroom@example.net"));
    EXPECT_EQ(endpoint, session->getGenericEndpoint());
    EXPECT_EQ(nullptr, session->getGalloon());
    // The endpoint's count stays 1, the reference taken when the test created it.
    EXPECT_EQ(1u, endpoint->usageCount());
    EXPECT_TRUE(root.lookups.empty());
    release(root, session);
    root.reap();
    release(root, endpoint);
}

TEST(PairingSessionTest, ThePairAnswerMakesTheSessionKnownAndAFailureLeavesItEmpty)
{
    FakeGalloonRoot root;
    root.lock();
    // A session made without an item starts unknown and is not registered.
    auto *session = static_cast<TestPairingSession *>(root.newPairingSession(nullptr, &root));
    root.unlock();
    EXPECT_EQ(PairingSession::STATE_UNKNOWN, session->getState());
    EXPECT_EQ(0u, root.pairingMap.size());

    // A failure: state 0, the map untouched, the code handed on.
    EXPECT_TRUE(session->createPairing("boardroom@example.net", guidOf(2)));
    ASSERT_EQ(1u, root.creates.size());
    EXPECT_EQ("boardroom@example.net", root.creates[0].first.jid);
    EXPECT_TRUE(sameGuid(root.creates[0].first.guid, 2));
    // The pending create holds a second reference. The failure gives it back (count 1) and queues
    // an event with the error code.
    EXPECT_EQ(2u, session->usageCount());
    root.creates[0].second->failed(7);
    PairingSessionEvent *failure = session->popEvent();
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(PairingSessionEvent::EVENT_TYPE_CREATE_FAILED, failure->type);
    EXPECT_EQ(7, static_cast<PairingSessionEventCreateFailed *>(failure)->error);
    delete failure;
    EXPECT_EQ(PairingSession::STATE_UNKNOWN, session->getState());
    EXPECT_EQ(0u, root.pairingMap.size());
    EXPECT_EQ(1u, session->usageCount());

    // A success: known, registered, with its roomlet and galloon.
    session->createPairing("boardroom@example.net", guidOf(2));
    WqGalloonMessages::UCreatePairingSessionResponse answer;
    answer.pairing = guidOf(5);
    answer.roomlet = guidOf(2);
    answer.jid = "boardroom@example.net";
    root.creates[1].second->succeeded(answer);
    // The success takes effect only when its event is popped. The session is then registered under
    // the answer's pairing guid, 5, not the roomlet guid 2 it asked with.
    EXPECT_EQ(PairingSession::STATE_UNKNOWN, session->getState()); // until popped
    popAll(session);
    EXPECT_EQ(PairingSession::STATE_KNOWN, session->getState());
    EXPECT_EQ(session, root.findPairingSession(guidOf(5)));
    EXPECT_NE(nullptr, session->getRoomlet());
    EXPECT_NE(nullptr, session->getGalloon());
    EXPECT_EQ(1u, session->usageCount());
    // Applying the answer started a galloon lookup, answered here.
    root.lookups[0].handler->failed(1);

    release(root, session);
}

TEST(PairingSessionTest, RequestsThatCannotBeSentGiveTheirReferenceBack)
{
    FakeGalloonRoot root;
    TestPairingSession *session = fromItem(root, item(1, 2, "boardroom@example.net"));
    root.lookups[0].handler->failed(1);

    // All three calls are sent, but the count rises only to 3. The destroy request records just
    // the guid, while join and leave each keep a handler holding a reference.
    EXPECT_TRUE(session->join());
    EXPECT_TRUE(session->leave());
    EXPECT_TRUE(session->destroyPairing());
    EXPECT_EQ(3u, session->usageCount());
    ASSERT_EQ(1u, root.joins.size());
    EXPECT_TRUE(sameGuid(root.joins[0].first, 1));
    EXPECT_TRUE(sameGuid(root.leaves[0].first, 1));
    EXPECT_TRUE(sameGuid(root.destroys[0], 1));
    // Join and leave answers, good or bad, only end their adapters.
    root.joins[0].second->succeeded();
    // Success and failure alike release the join and leave references and queue no events.
    root.leaves[0].second->failed(3);
    EXPECT_EQ(1u, session->usageCount());
    EXPECT_EQ(0u, session->pendingEventCount());

    // With sending disabled, each of the four calls fails and the count stays 1, so no reference
    // is kept for a request that did not go out.
    root.sendWorks = false;
    EXPECT_FALSE(session->join());
    EXPECT_FALSE(session->leave());
    EXPECT_FALSE(session->createPairing("boardroom@example.net", guidOf(2)));
    EXPECT_FALSE(session->destroyPairing());
    EXPECT_EQ(1u, session->usageCount());
    release(root, session);
}

TEST(PairingSessionTest, ParticipantsAreKeptByJid)
{
    FakeGalloonRoot root;
    TestPairingSession *session = fromItem(root, item(1, 2, "boardroom@example.net"));
    root.lookups[0].handler->failed(1);

    // The second start is ignored. The single list is for guid 1, is not suspended, and reports
    // back to the session itself.
    session->startParticipantList();
    session->startParticipantList(); // one list only
    ASSERT_EQ(1u, root.lists.size());
    EXPECT_TRUE(sameGuid(root.lists[0]->guid, 1));
    EXPECT_FALSE(root.lists[0]->suspendedAtStart);
    PairingParticipantListEventHandler *handler = root.lists[0]->handler;
    EXPECT_EQ(static_cast<PairingParticipantListEventHandler *>(session), handler);

    Entry ann("ann@example.net", "Ann");
    Entry annAgain("ann@example.net", "Ann Again");
    Entry bob("bob@example.net", "Bob");
    Entry nobody("nobody@example.net", "");
    handler->participantAdded(&bob);
    handler->participantAdded(&ann);
    // Ann is added twice under one JID. The later name does not replace the first, as the
    // "ann|Ann" entry below shows.
    handler->participantAdded(&annAgain);
    // The first contact query is for bob, the first participant added.
    EXPECT_EQ("1 bob@example.net 16 Bob", root.contactAsks[0]);
    handler->participantModified(&bob);
    handler->pairingParticipantListServerChanged("pubsub.example.net");
    // With a null visitor the call only counts participants, and the count is 0 until the events
    // are popped.
    EXPECT_EQ(0u, session->enumerateParticipants(nullptr)); // until popped
    popAll(session);
    // Ann is listed before bob though added after, which matches an order by JID.
    EXPECT_EQ((std::vector<std::string>{"ann@example.net|Ann", "bob@example.net|Bob"}), participants(session));
    EXPECT_EQ(2u, session->enumerateParticipants(nullptr));
    // The contact is held by the participant (and the fake's creation).
    Contact *bobContact = root.contactsByJid["bob@example.net"];
    // Bob's contact has two references: the fake's creation and the participant.
    EXPECT_EQ(2u, bobContact->usageCount());

    handler->participantRemoved(&nobody);
    // Removing an unknown JID changes nothing. Removing bob drops his participant and its contact
    // reference, back to 1.
    handler->participantRemoved(&bob);
    popAll(session);
    EXPECT_EQ((std::vector<std::string>{"ann@example.net|Ann"}), participants(session));
    EXPECT_EQ(1u, bobContact->usageCount());

    // Suspended models start the list without subscribing.
    session->stopParticipantList();
    // Stopping ends the list. With the root suspended, a new start is marked suspendedAtStart.
    EXPECT_TRUE(root.lists.empty());
    root.suspended = true;
    session->startParticipantList();
    ASSERT_EQ(1u, root.lists.size());
    EXPECT_TRUE(root.lists[0]->suspendedAtStart);
    // Destroying the session ends its list.
    release(root, session);
    // Releasing and reaping the session ends its participant list.
    root.reap();
    EXPECT_TRUE(root.lists.empty());
}

} // namespace
