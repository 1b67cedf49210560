/*
 * Unit tests of the call model on a fake root whose request fakes record each request as text and
 * keep creators, joiners and invitors for the test to answer. Each test builds calls from a source
 * (conference list, device list, outgoing parameters or a join target) and changes them under the
 * root's lock. It answers requests by calling succeeded or failed directly, then compares popped
 * events, root.requests.take() strings and the root's recorded lists (callList, activity, notes,
 * walls, subscriptions). A second group feeds participant-list entries to check the outgoing call
 * state, the display name and the debug dump.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/call/call_fixture.h"

using namespace CallFake;

namespace {

using E = ServerObjectEvent;

TEST_F(CallTest, StatesFollowTheSourcesAndTheirChanges)
{
    // A listed conference without an instance, which then starts.
    ConferenceEntry entry;
    // Configured but with no instance, the call is inactive.
    entry.configured = guidOf(1);
    TestCall *listed = makeListed(entry);
    EXPECT_EQ(CALL_STATE_INACTIVE, listed->getState());
    EXPECT_FALSE(listed->isCreatedLocally());
    // Once the instance appears, the update makes the call active and also queues an info change.
    entry.instance = guidOf(2);
    root.lock();
    listed->updateFromConferenceList(&entry);
    root.unlock();
    std::vector<Popped> popped = pop(listed);
    EXPECT_EQ((std::vector<Popped>{state(CALL_STATE_ACTIVE, CALL_STATE_INACTIVE), event(E::EVENT_TYPE_INFO_CHANGED)}),
              popped);
    EXPECT_EQ("Weekly", listed->getDisplayName());
    // A second state event finding nothing new is dropped.
    queueState(listed);
    EXPECT_TRUE(pop(listed).empty());

    // It loses its instance and its configuration: ended, not creating.
    root.lock();
    // Both GUIDs are cleared under one lock, and one state event results.
    listed->setInstanceGuid(nullptr);
    listed->setConfiguredGuid(nullptr);
    root.unlock();
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_ENDED, CALL_STATE_ACTIVE)}, pop(listed));

    // An invitation from the device list, then made the active call.
    DeviceEntry invitation;
    invitation.guid = guidOf(3);
    invitation.instance = guidOf(4);
    // With the entry's name empty, the display name comes from the inviter, "Invitation from Eve".
    // The ringing flag makes the call alerting.
    wq_string_copy(invitation.parameters.inviterName, sizeof invitation.parameters.inviterName, "Eve");
    invitation.parameters.ringing = true;
    invitation.name = "";
    TestCall *invited = makeInvited(invitation);
    EXPECT_EQ(CALL_STATE_INVITED, invited->getState());
    EXPECT_TRUE(invited->isAlerting());
    EXPECT_EQ("Invitation from Eve", invited->getDisplayName());
    // Being the root's active call turns an invited call into in-call on the next state event, and
    // clearing it turns the call back.
    root.activeCall = invited;
    queueState(invited);
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_IN_CALL, CALL_STATE_INVITED)}, pop(invited));
    root.activeCall = nullptr;
    queueState(invited);
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_INVITED, CALL_STATE_IN_CALL)}, pop(invited));
    EXPECT_TRUE(root.activity.empty()) << "4 and 5 both take part: no change for the activity list";
    // The device list withdraws the participation: the call has ended.
    root.lock();
    invited->removeDeviceList(&invitation);
    root.unlock();
    // The events come in this order: media streams, then the end, then the parameter change that
    // zeroes ringing.
    EXPECT_EQ((std::vector<Popped>{event(E::EVENT_TYPE_MEDIA_STREAMS_CHANGED), state(CALL_STATE_ENDED, CALL_STATE_INVITED),
                                   event(E::EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED)}),
              pop(invited));
    EXPECT_FALSE(invited->isAlerting()) << "the parameters are zero again";
    EXPECT_EQ(std::vector<std::string>{"inactive"}, root.activity);

    // A local call stays creating; its state event is dropped.
    TestCall *local = makeOutgoing("Sales");
    queueState(local);
    EXPECT_TRUE(pop(local).empty());
    EXPECT_EQ(CALL_STATE_CREATING, local->getState());
}

TEST_F(CallTest, CreateOnceThenJoinWhenItShouldBeActive)
{
    TestCall *call = makeOutgoing("Sales");
    // The second activate finds the create already sent and sends nothing.
    call->activate();
    call->activate();
    // pointToPoint defaults to true, which shows as p2p.
    EXPECT_EQ(std::vector<std::string>{"conferenceCreate Sales p2p"}, root.requests.take()) << "sent once";
    EXPECT_TRUE(call->isCreating());
    root.lock();
    // Set before the create succeeds, so the success also sends the join for GUID 9.
    call->setShouldBeActive(true);
    root.unlock();

    root.requests.creators.at(0)->succeeded(guidOf(9));
    EXPECT_FALSE(call->isCreating());
    EXPECT_EQ(std::vector<std::string>{"add"}, root.callList);
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_INACTIVE, CALL_STATE_CREATING)}, pop(call));
    EXPECT_EQ(std::vector<std::string>{"callConference " + guidText(guidOf(9))}, root.requests.take());
    EXPECT_TRUE(call->isJoiningConference());
    // While the join is outstanding, activate sends no second join.
    call->activate();
    EXPECT_TRUE(root.requests.take().empty()) << "no second join while joining";

    // The answer gives the participant GUID; the device list's report of the
    // participation ends the joining.
    root.requests.joiners.at(0)->succeeded(guidOf(10));
    EXPECT_TRUE(call->isJoiningConference());
    root.lock();
    // GUID 10 is the participant the join returned, so this report moves the call to invited,
    // clears shouldBeActive and notes the active client state.
    call->addDeviceListGuid(guidOf(10));
    call->queueStateChanged();
    root.unlock();
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_INVITED, CALL_STATE_INACTIVE)}, pop(call));
    EXPECT_FALSE(call->isJoiningConference());
    EXPECT_FALSE(call->shouldBeActive());
    EXPECT_EQ(std::vector<std::string>{"client state active " + guidText(guidOf(10))}, root.notes);
}

TEST_F(CallTest, FailedOrUnsentCreateFailsTheCallAndReleasesItsInvitees)
{
    TestContact *ann = root.person("Ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    TestCall *call = makeOutgoing("Sales");
    CallInvitee invitee{ann, nullptr};
    // No owner and no output pointer are passed; the invite waits in the pending list until the
    // call exists.
    call->inviteParticipants(nullptr, &invitee, nullptr, 1);
    EXPECT_EQ(1u, call->pendingInviteCount());
    call->activate();
    // A failed create fails the call and releases the pending invitee, so the count drops from 1
    // to 0.
    root.requests.creators.at(0)->failed(Xmpp::STANZA_ERROR_FORBIDDEN);
    EXPECT_FALSE(call->isCreating());
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_FAILED_TO_CREATE, CALL_STATE_CREATING)}, pop(call));
    EXPECT_EQ(0u, call->pendingInviteCount());

    // No XMPP session: the create cannot go out at all.
    root.requests.works = false;
    TestCall *unsent = makeOutgoing("Ops");
    // If the unsent creator still held a reference, the count after activate would be one higher.
    uint32_t references = unsent->usageCount();
    unsent->activate();
    EXPECT_FALSE(unsent->isCreating());
    EXPECT_TRUE(unsent->hasCreateFailed());
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_FAILED_TO_CREATE, CALL_STATE_CREATING)}, pop(unsent));
    EXPECT_EQ(references, unsent->usageCount()) << "the creator was freed";
}

TEST_F(CallTest, JoinByLinkAsksForAPasscodeAfterAnAuthenticationFailure)
{
    TestCall *call = make();
    root.lock();
    // A numeric id and no URI; both show in the request text.
    call->setJoinTarget(guidOf(20), "", "123456");
    root.unlock();
    EXPECT_TRUE(call->join(nullptr));
    EXPECT_EQ(std::vector<std::string>{"callConference " + guidText(guidOf(20)) + " numericId=123456"},
              root.requests.take());
    // Not-authorized ends the joining with an authentication-failure event and leaves the call
    // creating, so the user can retry with a passcode.
    root.requests.joiners.at(0)->failed(Xmpp::STANZA_ERROR_NOT_AUTHORIZED);
    EXPECT_FALSE(call->isJoiningConference());
    EXPECT_EQ(std::vector<Popped>{event(E::EVENT_TYPE_AUTHENTICATION_FAILURE)}, pop(call));
    EXPECT_EQ(CALL_STATE_CREATING, call->getState());

    // The retry sends the numeric id and the passcode, and is the second joiner.
    EXPECT_TRUE(call->join("4321"));
    EXPECT_EQ(std::vector<std::string>{"callConference " + guidText(guidOf(20)) + " numericId=123456 passcode=4321"},
              root.requests.take());
    // Any other failure fails the call.
    root.requests.joiners.at(1)->failed(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_FAILED_TO_CREATE, CALL_STATE_CREATING)}, pop(call));

    // By URI, and refused where the call cannot join (a race the user can
    // cause) or when the join cannot be sent.
    TestCall *byUri = make();
    root.lock();
    byUri->setJoinTarget(guidOf(21), "meet@example.net", nullptr);
    root.unlock();
    // The request is still recorded below, but sending fails, so join returns false and the call
    // fails to create.
    root.requests.works = false;
    EXPECT_FALSE(byUri->join(nullptr));
    EXPECT_FALSE(byUri->isJoiningConference());
    EXPECT_EQ(std::vector<std::string>{"callConference " + guidText(guidOf(21)) + " uri=meet@example.net"},
              root.requests.take());
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_FAILED_TO_CREATE, CALL_STATE_CREATING)}, pop(byUri));
    // Once failed to create, a call refuses to join and records no request.
    EXPECT_FALSE(byUri->join(nullptr)) << "failed to create: no join";
    EXPECT_TRUE(root.requests.take().empty());
}

TEST_F(CallTest, TheDeviceListReportsTheParticipationOfAJoin)
{
    TestCall *call = make();
    root.lock();
    call->setJoinTarget(guidOf(25), "", nullptr);
    root.unlock();
    EXPECT_TRUE(call->join(nullptr));
    // A successful join adds the call to the call list but leaves it joining until the device list
    // reports GUID 26.
    root.requests.joiners.at(0)->succeeded(guidOf(26));
    EXPECT_EQ(std::vector<std::string>{"add"}, root.callList);
    EXPECT_TRUE(call->isJoiningConference());

    DeviceEntry entry;
    entry.guid = guidOf(26);
    entry.instance = guidOf(27);
    // mutedAudioRx is read as audio blocked since the clock's time when applied, 777.
    entry.parameters.mutedAudioRx = true;
    entry.parameters.canEndConference = true;
    root.clock.ms = 777;
    root.lock();
    call->updateDeviceList(&entry, true);
    root.unlock();
    std::vector<Popped> popped = pop(call);
    // Searched for rather than compared in full, so the test does not depend on the order of the
    // other events.
    EXPECT_NE(popped.end(), std::find(popped.begin(), popped.end(), state(CALL_STATE_INVITED, CALL_STATE_CREATING)));
    EXPECT_NE(popped.end(),
              std::find(popped.begin(), popped.end(), event(E::EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED)));
    EXPECT_FALSE(call->isJoiningConference());
    // Data1 of guidOf(27) is 27, so the instance came from the device entry.
    EXPECT_EQ(27u, call->getInstanceGuid().Data1);
    uint64_t since = 0;
    EXPECT_TRUE(call->isAudioBlocked(&since));
    EXPECT_EQ(777u, since);
    EXPECT_FALSE(call->canEndForAll()) << "only once in call";
    EXPECT_EQ((std::vector<std::string>{"active", "active"}), root.activity);
}

TEST_F(CallTest, AJoinThatAnotherCallAlreadyHoldsNamesThatCall)
{
    TestCall *first = make();
    root.lock();
    // first already holds participant GUID 30.
    first->addJoinedGuid(guidOf(30));
    root.unlock();
    TestCall *second = make();
    root.lock();
    second->setJoinTarget(guidOf(31), "", nullptr);
    root.unlock();
    EXPECT_TRUE(second->join(nullptr));
    // The join's answer names GUID 30, which first holds. second gets no active GUID, an
    // already-known event, and no call-list add.
    root.requests.joiners.at(0)->succeeded(guidOf(30));
    std::vector<Popped> popped;
    // Popped by hand, because the already-known event carries the call pointer, which pop
    // discards.
    while (ServerObjectEvent *e = second->popEvent()) {
        popped.push_back(event(e->type));
        if (e->type == E::EVENT_TYPE_CONFERENCE_LOOKUP_ALREADY_KNOWN) {
            EXPECT_EQ(first, static_cast<ServerObjectEventConferenceLookupAlreadyKnown *>(e)->call);
        }
        delete e;
    }
    EXPECT_EQ(std::vector<Popped>{event(E::EVENT_TYPE_CONFERENCE_LOOKUP_ALREADY_KNOWN)}, popped);
    EXPECT_TRUE(second->activeGuids().empty());
    // Not joining any more, so the call can go without ending the process.
    EXPECT_FALSE(second->isJoiningConference());
    EXPECT_TRUE(root.callList.empty());
}

TEST_F(CallTest, LeaveCancelsByCallType)
{
    // Each case gives a call type, whether the call also gets a configured GUID, and whether leave
    // sends resourceCancel. A persistent invitation cancels only when configured, and the unknown
    // type 7 never does.
    struct Case {
        uint32_t callType;
        bool configured;
        bool cancels;
    } cases[] = {
        {WqControlMessages::CALL_TYPE_POINT_TO_POINT, false, true},
        {WqControlMessages::CALL_TYPE_INVITATION_TRANSIENT, false, true},
        {WqControlMessages::CALL_TYPE_INVITATION_PERSISTENT, false, false},
        {WqControlMessages::CALL_TYPE_INVITATION_PERSISTENT, true, true},
        {7, true, false},
    };
    // n advances for each GUID used, so every call and configured GUID is distinct.
    uint8_t n = 40;
    for (const Case &c : cases) {
        DeviceEntry entry;
        entry.guid = guidOf(n++);
        entry.parameters.callType = c.callType;
        TestCall *call = makeInvited(entry);
        if (c.configured) {
            WqGuid configured = guidOf(n++);
            root.lock();
            call->setConfiguredGuid(&configured);
            root.unlock();
        }
        // Set before each leave, and the check below shows that leave clears it in every case.
        root.activeEndpoint = true;
        call->leave(false);
        std::vector<std::string> expected;
        if (c.cancels)
            expected.push_back("resourceCancel " + guidText(entry.guid));
        EXPECT_EQ(expected, root.requests.take()) << "call type " << c.callType;
        EXPECT_FALSE(root.activeEndpoint);
    }
    // Without an active GUID nothing can be cancelled.
    TestCall *local = make();
    EXPECT_FALSE(local->cancel());
    EXPECT_FALSE(local->sendRinging());
    EXPECT_TRUE(root.requests.take().empty());
}

TEST_F(CallTest, ConferenceRequestsUseTheRightGuids)
{
    ConferenceEntry entry;
    entry.configured = guidOf(50);
    entry.instance = guidOf(51);
    TestCall *call = makeListed(entry);
    root.lock();
    // Three distinct GUIDs show the routing: resource requests use the active GUID 52, conference
    // requests use the instance 51, and destroy uses the configured 50.
    call->addDeviceListGuid(guidOf(52));
    root.unlock();
    EXPECT_TRUE(call->ignore());
    EXPECT_TRUE(call->sendRinging());
    EXPECT_TRUE(call->deinstantiate());
    EXPECT_TRUE(call->destroyConference());
    EXPECT_TRUE(call->clearFocus());
    EXPECT_TRUE(call->blockAllParticipantsAudio(true));
    EXPECT_TRUE(call->blockAllParticipantsVideo(false));
    EXPECT_TRUE(call->blockOwnVideo(true));
    // WqGuid{} is refused and sends nothing, so only one presentWhiteboard request appears below.
    EXPECT_FALSE(call->presentWhiteboard(WqGuid{}));
    EXPECT_TRUE(call->presentWhiteboard(guidOf(53)));
    const std::string active = guidText(guidOf(52));
    const std::string instance = guidText(guidOf(51));
    // The strings come back in the order of the calls above.
    EXPECT_EQ((std::vector<std::string>{"resourceIgnore " + active, "resourceRinging " + active,
                                        "deinstantiate " + instance, "conferenceDestroy " + guidText(guidOf(50)),
                                        "resourceSetFocus " + active + " none", "blockAll " + instance + " audio mute",
                                        "blockAll " + instance + " video unmute", "blockSelf " + instance + " video mute",
                                        "presentWhiteboard " + instance + " " + guidText(guidOf(53))}),
              root.requests.take());
}

TEST_F(CallTest, SubscriptionsFollowTheGuidsAndTheBoardFollowsItsSwitch)
{
    ConferenceEntry entry;
    entry.configured = guidOf(60);
    TestCall *call = makeListed(entry);
    queueState(call); // nothing new, but the subscriptions are made
    pop(call);
    // With only a configured GUID, the call subscribes for info on it, and the wall is none.
    EXPECT_EQ(std::vector<std::string>{"configured " + guidText(guidOf(60))}, root.infoReceivers);
    EXPECT_EQ(std::vector<std::string>{"none"}, root.walls);
    root.walls.clear();

    WqGuid instance = guidOf(61);
    root.lock();
    // The new instance brings a subscription and a conference wall.
    call->setInstanceGuid(&instance);
    root.unlock();
    pop(call);
    EXPECT_EQ(std::vector<std::string>{guidText(guidOf(61))}, root.subscriptions);
    EXPECT_EQ(std::vector<std::string>{"conference " + guidText(guidOf(61))}, root.walls);
    root.walls.clear();

    WqManagementClientMessages::ConferenceInfo info;
    info.clear();
    // With the board off, the wall goes back to none although the instance remains; the recording
    // flag is taken up.
    info.messageBoardEnabled = false;
    info.recording = true;
    call->conferenceInfoReceived(info);
    pop(call);
    EXPECT_TRUE(call->isRecording());
    EXPECT_EQ(std::vector<std::string>{"none"}, root.walls) << "no wall while the board is off";
}

} // namespace

namespace {

// A participant-list entry whose flags are all false; only guid, name, state and xmpp vary.
// getXmppAddress returns false while xmpp is empty.
class Entry : public ParticipantListEntryInterface {
public:
    Entry(uint8_t guid, const char *name, uint32_t state) : guid(guidOf(guid)), name(name), state(state) {}
    uint32_t getName(char *buffer, uint32_t size) const override { return wq_string_copy(buffer, size, name.c_str()); }
    void getActiveGuid(WqGuid *out) const override { *out = guid; }
    bool getUri(char *, uint32_t) const override { return false; }
    bool getXmppAddress(char *buffer, uint32_t size) const override
    {
        wq_string_copy(buffer, size, xmpp.c_str());
        return !xmpp.empty();
    }
    bool isGuest() const override { return false; }
    bool isSpeaking() const override { return false; }
    bool isPresenting() const override { return false; }
    bool isFocused() const override { return false; }
    bool isAudioMuted() const override { return false; }
    bool isAudioBlocked() const override { return false; }
    bool isVideoBlocked() const override { return false; }
    bool hasBadAudio() const override { return false; }
    bool isRecording() const override { return false; }
    bool isAudioOnly() const override { return false; }
    uint32_t getState() const override { return state; }
    int32_t getEncryptionState() const override { return 0; }
    WqGuid guid;
    std::string name;
    uint32_t state;
    std::string xmpp;
};

// Pops the participation's and then the list's events, as the shell does
// for each model, and then the call's; the outgoing states delivered.
std::vector<int32_t> outgoing(TestCall *call, std::vector<CallParticipation *> participations,
                              const std::function<std::vector<Popped>(Call *)> &pop,
                              const std::function<std::vector<int32_t>(Call *)> &popList)
{
    // The participations' events go first, then the list's, so the call's own events include what
    // those steps queued.
    for (CallParticipation *p : participations) {
        while (CallParticipationEvent *e = p->popEvent())
            delete e;
    }
    popList(call);
    std::vector<int32_t> states;
    // Only outgoing-call state events count, and only their new states are kept.
    for (const Popped &p : pop(call)) {
        if (p.type == ServerObjectEvent::EVENT_TYPE_OUTGOING_CALL_STATE_CHANGED)
            states.push_back(p.newState);
    }
    return states;
}

TEST_F(CallTest, OutgoingStateAndNameFollowTheParticipants)
{
    DeviceEntry entry;
    entry.guid = guidOf(120);
    entry.instance = guidOf(121);
    entry.name = "";
    TestCall *call = makeInvited(entry);
    // Being the active call makes the invited call in-call on its next state event.
    root.activeCall = call;
    queueState(call);
    pop(call);
    ASSERT_EQ(CALL_STATE_IN_CALL, call->getState());
    // These wrap the fixture's pop methods to match what outgoing() takes.
    auto popCall = [this](Call *c) { return pop(c); };
    auto popCallList = [this](Call *c) { return popList(c); };

    // This client is in the call; Ann is invited from here and rings.
    Entry me(120, "Me", PARTICIPANT_STATE_CONNECTED);
    call->getParticipantList()->participantAdded(&me);
    TestContact *ann = root.person("Ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    CallInvitee invitee{ann, nullptr};
    CallParticipation *invited = nullptr;
    call->inviteParticipants(this, &invitee, &invited, 1);
    // The invite's answer GUID 122 ties Ann's participation to the entry with GUID 122, and its
    // ringing state gives remote ringing.
    root.requests.invitors.at(0)->succeeded(guidOf(122));
    Entry annEntry(122, "Ann", PARTICIPANT_STATE_RINGING);
    annEntry.xmpp = "ann@example.net";
    call->getParticipantList()->participantAdded(&annEntry);
    EXPECT_EQ(std::vector<int32_t>{OUTGOING_CALL_STATE_REMOTE_RINGING},
              outgoing(call, {invited}, popCall, popCallList));
    EXPECT_EQ("Empty call", call->getDisplayName()) << "only this client is in the call";

    // Ann connecting makes the call connected, and she supplies the name and the remote contact.
    annEntry.state = PARTICIPANT_STATE_CONNECTED;
    call->getParticipantList()->participantModified(&annEntry);
    EXPECT_EQ(std::vector<int32_t>{OUTGOING_CALL_STATE_CONNECTED}, outgoing(call, {invited}, popCall, popCallList));
    EXPECT_EQ(OUTGOING_CALL_STATE_CONNECTED, call->getOutgoingCallState());
    EXPECT_EQ("Ann", call->getDisplayName());
    EXPECT_EQ(ann, call->getRemoteContact());

    // The dump names the state and this client's participations.
    root.lock();
    CallParticipationRecord record;
    record.jid = "me@example.net/desk";
    record.mainAudio = true;
    record.mainVideo = true;
    record.layout = 3;
    // Two participation records for this client: a desk with main audio and video, and a phone
    // without video.
    call->queueEvent(new ServerObjectEventCallParticipationAdded(record), __FILE__, __LINE__);
    record.jid = "me@example.net/phone";
    record.phone = true;
    record.mainVideo = false;
    call->queueEvent(new ServerObjectEventCallParticipationAdded(record), __FILE__, __LINE__);
    root.unlock();
    pop(call);
    StringWriter dump;
    call->writeDebug(dump);
    // These fragments cover the name, the active and in-call states, the instance GUID, the custom
    // invite, continuing after leaving, and both participations.
    for (const char *line : {"  Ann\n", "  Active call\n", "  In call\n", "  Instance guid:   ",
                             "  Custom invite not attempted\n", "  Conference will continue after leaving\n",
                             "  me@example.net/desk participating with audio; video: 3; \n",
                             "  Offline participation me@example.net/phone\n"}) {
        EXPECT_NE(std::string::npos, dump.text.find(line)) << line << " in\n" << dump.text;
    }
    EXPECT_TRUE(call->getParticipationMode() == false) << "the other participation is offline";
    // Marking the phone online switches the participation mode, and both participations are then
    // counted.
    root.online.insert("phone");
    EXPECT_TRUE(call->getParticipationMode());
    EXPECT_TRUE(call->hasOnlineMediaParticipation());
    EXPECT_EQ(2u, call->enumerateOnlineParticipations(nullptr));

    root.lock();
    // The participation that inviteParticipants handed out is released under the lock.
    invited->release(this, __FILE__, __LINE__);
    root.unlock();
}

} // namespace
