/*
 * Exercises the call's request handlers against a recording target: CallCreator,
 * ConferenceJoinObject and ConferenceInviteRetriever in HandlerTest, and ParticipantInvitor
 * against a real participant list in InvitorTest. FakeTarget turns each callback into a string in
 * calls and a GUID in guids, so a test can compare the whole sequence at once. Handlers are made
 * with new and driven by calling succeeded or failed directly, and the model's usage count shows
 * whether each one still holds the call. InvitorTest builds participations through
 * Root::newCallParticipation, reads the list's events with drain, and tears down by draining,
 * detaching and releasing in a fixed order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/call/creator.h"
#include "client_core/models/call/invite_retriever.h"
#include "client_core/models/call/invitor.h"
#include "client_core/models/call/join_object.h"
#include "client_core/models/call/request_target.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "protocols/xmpp/types.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

// The call as its handlers see it; a contact model stands in for its model.
class FakeTarget : public CallRequestTarget {
public:
    explicit FakeTarget(Model *model) : model(model) {}
    Model *requestModel() override { return model; }
    void conferenceCreated(const WqGuid &guid) override { record("created", guid); }
    void conferenceCreateFailed(uint32_t status) override { record("create failed " + std::to_string(status)); }
    void joinStarted() override { record("join started"); }
    void conferenceJoined(const WqGuid &guid) override { record("joined", guid); }
    void conferenceJoinFailed(uint32_t status) override { record("join failed " + std::to_string(status)); }
    void customInviteReceived(const std::string &text, int64_t lifetime) override
    {
        record("text " + text + " " + std::to_string(lifetime));
    }
    void customInviteFailed(uint32_t status) override { record("text failed " + std::to_string(status)); }
    void ownInvitationFailed() override { record("own invitation failed"); }

    // Checks the model's event lock first, so every callback must arrive while the lock is held or
    // the test fails here. Callbacks without a GUID push a default WqGuid, which keeps guids
    // index-aligned with calls.
    void record(const std::string &what, const WqGuid &guid = WqGuid{})
    {
        model->assertEventsLocked();
        calls.push_back(what);
        guids.push_back(guid);
    }
    Model *model;
    std::vector<std::string> calls;
    std::vector<WqGuid> guids;
};

class HandlerTest : public testing::Test {
protected:
    void SetUp() override { model = root.make(); }
    void TearDown() override { root.destroy(model); }

    FakeContactRoot root;
    TestContact *model = nullptr;
    // Starts without a model because the contact only exists after SetUp; each test assigns
    // target.model before any handler can report.
    FakeTarget target{nullptr};
};

TEST_F(HandlerTest, EachHandlerHoldsTheCallUntilItHasReportedOnce)
{
    target.model = model;
    // Baseline usage count; each live handler adds one to it while it waits for its answer.
    uint32_t base = model->usageCount();

    auto *creator = new CallCreator(&target);
    EXPECT_EQ(base + 1, model->usageCount());
    // Reporting once brings the count back to the baseline, and the same holds for the failure
    // path below.
    creator->succeeded(guidOf(7));
    EXPECT_EQ(base, model->usageCount());

    creator = new CallCreator(&target);
    creator->failed(Xmpp::STANZA_ERROR_FORBIDDEN);
    EXPECT_EQ(base, model->usageCount());

    // The join object's constructor already reports joinStarted, and record checks the event lock,
    // so it is built with the root locked; the creator and the retriever report nothing when
    // constructed.
    root.lock();
    auto *join = new ConferenceJoinObject(&target);
    root.unlock();
    EXPECT_EQ(base + 1, model->usageCount());
    join->succeeded(guidOf(9));
    root.lock();
    join = new ConferenceJoinObject(&target);
    root.unlock();
    join->failed(Xmpp::STANZA_ERROR_NOT_AUTHORIZED);

    auto *retriever = new ConferenceInviteRetriever(&target);
    WqManagementClientMessages::ConferenceInviteResponse answer;
    answer.text = "Dial 123";
    answer.lifetime = 3600;
    retriever->succeeded(answer);
    retriever = new ConferenceInviteRetriever(&target);
    retriever->failed(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT);
    // A lifetime beyond the signed range does not wrap into the past.
    retriever = new ConferenceInviteRetriever(&target);
    // The expected last entry shows this lifetime reported as 2147483647, the largest signed
    // 32-bit value.
    answer.lifetime = ~0ull;
    retriever->succeeded(answer);
    EXPECT_EQ(base, model->usageCount());

    // Each failure records its status as a number, and join started appears twice because each
    // join object's constructor adds it.
    EXPECT_EQ((std::vector<std::string>{"created", "create failed 6", "join started", "joined", "join started",
                                        "join failed 13", "text Dial 123 3600", "text failed 20",
                                        "text Dial 123 2147483647"}),
              target.calls);
    // guids[0] belongs to created and guids[3] to the first joined; it is index 3 because join
    // started sits at index 2.
    EXPECT_EQ(7u, target.guids[0].Data1);
    EXPECT_EQ(9u, target.guids[3].Data1);
}

// ---- The invitor, against a participant list ----

class TestParticipation : public CallParticipation {
public:
    using CallParticipation::CallParticipation;
    // These overrides only satisfy the base interface; the tests observe the list's events
    // instead.
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class TestList : public ParticipantList {
public:
    using ParticipantList::ParticipantList;
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A call that always reports being in the call with an active GUID and no roomlet, refuses every
// action, and supplies the model its participations belong to.
class FakeCall : public CallInterface {
public:
    explicit FakeCall(Model *model) : model(model) {}
    Model *callModel() override { return model; }
    int32_t getState() override { return CALL_STATE_IN_CALL; }
    bool hasRoomletGuid() override { return false; }
    bool hasActiveGuid() override { return true; }
    bool isOwnActiveGuid(const WqGuid &) override { return false; }
    bool hasOwnName() override { return true; }
    void queueInfoChanged() override {}
    void queueOutgoingCallStateChanged() override {}
    void setPointToPointInfo(Contact *, Contact *, Contact *) override {}
    bool blockParticipantAudio(CallParticipation *, bool) override { return false; }
    bool blockParticipantVideo(CallParticipation *, bool) override { return false; }
    bool uninviteParticipant(CallParticipation *) override { return false; }
    bool focusParticipant(CallParticipation *) override { return false; }
    bool inviteParticipant(const void *, Contact *, ContactMethod *) override { return false; }
    Roomlet *getRoomlet() override { return nullptr; }
    Contact *getRemoteContact() override { return nullptr; }
    bool matchesSearchString(const char *) override { return false; }
    bool getConferenceTime(int64_t *) override { return false; }
    std::string getDisplayName() override { return "call"; }
    Model *model;
};

// Joins the contact root with the participant root; only newCallParticipation builds anything (a
// TestParticipation), while the lookups, the subscription and disconnect info return null or
// false.
class Root : public FakeContactRoot, public ParticipantsRootInterface {
public:
    UserModelsBase *modelsBase() override { return this; }
    bool isSuspended() override { return false; }
    CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                            ContactMethod *method, const WqGuid *guid) override
    {
        return new TestParticipation(this, call, list, contact, method, guid);
    }
    Contact *findOrCreateContact(uint32_t, const char *, uint32_t, const char *, ContactMethod **) override
    {
        return nullptr;
    }
    Contact *localContact() override { return nullptr; }
    ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *, const WqGuid &,
                                                                   const char *, bool) override
    {
        return nullptr;
    }
    bool sendDisconnectInfo(const WqGuid &, ClientCore::WqControl::DisconnectInfoResponseHandler *) override
    {
        return false;
    }
    void activityCallStarted(CallInterface *) override {}
    void activityCallEnded(CallInterface *) override {}
    void activityCallParticipantsChanged(CallInterface *) override {}
};

class InvitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        callModel = root.make();
        bob = root.make();
        bob->beginEdit();
        // Bob gets one XMPP method so that invite() can find it with findMethodOfType.
        bob->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "bob@example.net", 0);
        // The second test expects a failed invitation of me to reach the target as
        // ownInvitationFailed, unlike one of bob.
        me = root.make(ContactCreation{"Me", false});
        root.lock();
        list = new TestList(&root, &call);
        root.unlock();
    }
    void TearDown() override
    {
        // Events are drained both before and after detaching, so nothing queued by either phase is
        // left in the list when it is deleted.
        drain();
        root.lock();
        list->detachFromCall();
        root.unlock();
        drain();
        root.lock();
        // Each participation the test made is released, and isDestroyed then confirms that nothing
        // else, such as an invitor or the detached list, still holds it before it is deleted by
        // hand.
        for (CallParticipation *p : made) {
            p->release(this, __FILE__, __LINE__);
            EXPECT_TRUE(p->isDestroyed());
            delete p;
        }
        list->release(this, __FILE__, __LINE__);
        delete list;
        root.unlock();
        // Contacts go last, after the list and the participations that refer to them.
        for (TestContact *c : {bob, me, callModel})
            root.destroy(c);
    }
    CallParticipation *invite(Contact *contact)
    {
        root.lock();
        // Adding and marking happen in one locked span, which queues EVENT_TYPE_INVITED_ADDED for
        // the test to drain; the participation is kept in made for teardown.
        CallParticipation *p = list->addLocalInvitee(contact, contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP));
        list->markInvitedLocally(p);
        root.unlock();
        made.push_back(p);
        return p;
    }
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        // popEvent hands each event over, so it is deleted here once its type is read; the loop
        // ends when popEvent returns null.
        while (ParticipantListEvent *event = list->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }

    Root root;
    TestContact *callModel = nullptr;
    TestContact *bob = nullptr;
    TestContact *me = nullptr;
    FakeCall call{nullptr};
    FakeTarget target{nullptr};
    TestList *list = nullptr;
    std::vector<CallParticipation *> made;

public:
    InvitorTest() {}
};

TEST_F(InvitorTest, SuccessGivesTheGuidAndADuplicateDropsTheInvitee)
{
    call.model = callModel;
    target.model = callModel;
    CallParticipation *first = invite(bob);
    EXPECT_TRUE(first->isInvitedLocally());
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_ADDED}, drain());
    // Usage count before the invitor exists; it must be the same after success, so the invitor has
    // let go of its hold.
    uint32_t held = first->usageCount();
    (new ParticipantInvitor(first, &target))->succeeded(guidOf(40));
    EXPECT_EQ(held, first->usageCount());
    // Success stores the GUID on the participation and gives it a nonzero uid.
    EXPECT_EQ(40u, first->getParticipationGuid().Data1);
    EXPECT_NE(0u, first->getUid());

    // A second local invitation of the same contact, answered below with the same GUID 40.
    CallParticipation *second = invite(bob);
    drain();
    (new ParticipantInvitor(second, &target))->succeeded(guidOf(40));
    // A duplicate is removed without taking the GUID and raises EVENT_TYPE_DUPLICATE, and only one
    // invited participant remains counted.
    EXPECT_TRUE(second->isRemoved());
    EXPECT_TRUE(wq_guid_null(&second->getParticipationGuid()));
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_DUPLICATE}, drain());
    EXPECT_EQ(1u, list->enumerateInvitedParticipants(nullptr));
    // Answers for other people never reach the call target.
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(InvitorTest, FailureRemovesTheInviteeAndMarksItFailed)
{
    call.model = callModel;
    target.model = callModel;
    CallParticipation *p = invite(bob);
    drain();
    (new ParticipantInvitor(p, &target))->failed(CALL_REQUEST_NOT_SENT);
    EXPECT_TRUE(p->isRemoved());
    int32_t reason = 0;
    EXPECT_TRUE(p->getDisconnectReason(&reason));
    EXPECT_EQ(INVITATION_FAILED_STATUS, reason);
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED}, drain());
    EXPECT_TRUE(target.calls.empty());

    // The user's own invitation failing means the call could not become active.
    CallParticipation *own = invite(me);
    drain();
    (new ParticipantInvitor(own, &target))->failed(Xmpp::STANZA_ERROR_FORBIDDEN);
    // Only for me does the failure also reach the target, while the list gets the same removal
    // event as before.
    EXPECT_EQ(std::vector<std::string>{"own invitation failed"}, target.calls);
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED}, drain());
}

} // namespace
