/*
 * Tests how a call invites people into its conference, drops duplicate and refused invitations,
 * uninvites, and fetches custom invitation text, all through the CallTest fixture. Requests the
 * call sends are read back as text lines from root.requests, whose invitors and retrievers vectors
 * let a test answer each one with succeeded or failed, and root.requests.works switches sending
 * off. List events come from popList and call events from pop. running() gives a call whose
 * conference instance is guidOf(71), the GUID that addConferenceParticipant requests are addressed
 * to.
 */
#include <gtest/gtest.h>

#include "client_core/models/call/invitor.h"
#include "tests/client_core/models/call/call_fixture.h"

using namespace CallFake;

namespace {

using E = ServerObjectEvent;

class InvitationTest : public CallTest {
protected:
    // A call that is in a conference with an instance, as the invitations
    // need.
    TestCall *running()
    {
        // The call is made with both a device GUID and an instance GUID; only the instance appears
        // in the requests below.
        DeviceEntry entry;
        entry.guid = guidOf(70);
        entry.instance = guidOf(71);
        TestCall *call = makeInvited(entry);
        return call;
    }
    void connect(TestCall *call)
    {
        // Connects the media session and discards the call events it produces.
        call->sessionConnected();
        pop(call);
    }
};

TEST_F(InvitationTest, InviteesOfACallBeingCreatedWaitForTheSession)
{
    TestContact *ann = root.person("Ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    TestContact *bob = root.person("Bob", {{CONTACT_METHOD_TYPE_SIP, "bob@sip.example.net"}});
    // An outgoing call with no instance yet, so its invitations cannot be sent and are queued.
    TestCall *call = makeOutgoing("Sales");
    CallInvitee invitees[2] = {{ann, nullptr}, {bob, nullptr}};
    CallParticipation *out[2] = {nullptr, nullptr};
    call->inviteParticipants(this, invitees, out, 2);
    ASSERT_NE(nullptr, out[0]);
    ASSERT_NE(nullptr, out[1]);
    EXPECT_TRUE(out[0]->isInvitedLocally());
    EXPECT_EQ(ann, out[0]->getContact());
    // Each invitee yields an added and an invited-locally event, in invitee order.
    EXPECT_EQ((std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY}),
              popList(call));
    // Nothing is sent yet, and both invitations count as pending.
    EXPECT_TRUE(root.requests.take().empty());
    EXPECT_EQ(2u, call->pendingInviteCount());

    // The conference comes up and the media session connects.
    WqGuid instance = guidOf(72);
    // The queued invitations are read back after both steps; they go out in queue order, addressed
    // to the new instance GUID, and the pending count falls to 0.
    root.lock();
    call->setInstanceGuid(&instance);
    root.unlock();
    pop(call);
    call->sessionConnected();
    pop(call);
    EXPECT_EQ((std::vector<std::string>{"addConferenceParticipant " + guidText(instance) + " 1 ann@example.net",
                                        "addConferenceParticipant " + guidText(instance) + " 2 bob@sip.example.net"}),
              root.requests.take());
    EXPECT_EQ(0u, call->pendingInviteCount());
    // The first answer stores GUID 73 on Ann, and the second, a failure, removes Bob.
    root.requests.invitors.at(0)->succeeded(guidOf(73));
    EXPECT_EQ(73u, out[0]->getParticipationGuid().Data1);
    root.requests.invitors.at(1)->failed(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_TRUE(out[1]->isRemoved());

    // Cancelling creation is only for calls still being created.
    EXPECT_FALSE(call->clearPendingInvites());
    // The test holds a reference to each returned participation and releases it under the lock.
    root.lock();
    out[0]->release(this, __FILE__, __LINE__);
    out[1]->release(this, __FILE__, __LINE__);
    root.unlock();
}

TEST_F(InvitationTest, AMethodThatCannotCarryTheInvitationFallsBack)
{
    TestCall *call = running();
    // Each case builds a fresh contact with its methods in the listed order, hands in the method
    // of type given, and names the one request expected after the instance prefix.
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, const char *>> methods;
        uint32_t given; // the type of the method handed in (0: none)
        std::string expected; // empty: the invitation fails
    } cases[] = {
        {"mail to xmpp", {{CONTACT_METHOD_TYPE_MAILTO, "c@mail"}, {CONTACT_METHOD_TYPE_PHONE, "123"},
                          {CONTACT_METHOD_TYPE_SIP, "c@sip"}, {CONTACT_METHOD_TYPE_XMPP, "c@xmpp"}},
         CONTACT_METHOD_TYPE_MAILTO, "1 c@xmpp"},
        {"mail to sip", {{CONTACT_METHOD_TYPE_MAILTO, "d@mail"}, {CONTACT_METHOD_TYPE_PHONE, "456"},
                         {CONTACT_METHOD_TYPE_SIP, "d@sip"}},
         CONTACT_METHOD_TYPE_MAILTO, "2 d@sip"},
        {"mail to phone", {{CONTACT_METHOD_TYPE_MAILTO, "e@mail"}, {CONTACT_METHOD_TYPE_PHONE, "789"}},
         CONTACT_METHOD_TYPE_MAILTO, "3 789"},
        {"mail alone", {{CONTACT_METHOD_TYPE_MAILTO, "f@mail"}}, CONTACT_METHOD_TYPE_MAILTO, "4 f@mail"},
        {"meeting skipped", {{CONTACT_METHOD_TYPE_MEETING, "room"}, {CONTACT_METHOD_TYPE_SIP, "g@sip"}},
         CONTACT_METHOD_TYPE_MEETING, "2 g@sip"},
        {"given sip", {{CONTACT_METHOD_TYPE_XMPP, "h@xmpp"}, {CONTACT_METHOD_TYPE_SIP, "h@sip"}},
         CONTACT_METHOD_TYPE_SIP, "2 h@sip"},
        {"only a meeting", {{CONTACT_METHOD_TYPE_MEETING, "room"}}, 0, ""},
        {"no method", {}, 0, ""},
    };
    const std::string prefix = "addConferenceParticipant " + guidText(guidOf(71)) + " ";
    // Taken together, the cases show the order of choice: a mail method handed in gives way to
    // XMPP, then SIP, then phone, and is kept only when nothing else exists; a meeting method is
    // passed over; a SIP method handed in is used even with XMPP present; a contact with only a
    // meeting method or none sends nothing.
    for (const Case &c : cases) {
        TestContact *contact = root.make();
        contact->beginEdit();
        contact->setNames("", "", c.name);
        for (const auto &m : c.methods)
            contact->addMethod("Zelto", m.first, CONTACT_SOURCE_ROSTER, m.second, 0);
        root.people.push_back(contact);
        // A given of 0 hands in no method, leaving the choice to the call.
        CallInvitee invitee{contact, c.given != 0 ? contact->findMethodOfType(c.given) : nullptr};
        CallParticipation *p = nullptr;
        call->inviteParticipants(this, &invitee, &p, 1);
        std::vector<std::string> expected;
        if (!c.expected.empty())
            expected.push_back(prefix + c.expected);
        EXPECT_EQ(expected, root.requests.take()) << c.name;
        if (!c.expected.empty()) {
            // Failing each sent invitation makes every case end like an unsent one, so the
            // disconnect checks below hold for all of them.
            root.requests.invitors.back()->failed(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
        } else {
            EXPECT_TRUE(p->isRemoved()) << c.name;
        }
        // An invitee nobody can reach fails at once instead of ringing on;
        // here every sent one is answered with a failure too.
        int32_t reason = 0;
        EXPECT_TRUE(p->getDisconnectReason(&reason)) << c.name;
        EXPECT_EQ(INVITATION_FAILED_STATUS, reason) << c.name;
        root.lock();
        p->release(this, __FILE__, __LINE__);
        root.unlock();
    }
    // Clears the list events the cases queued.
    popList(call);
}

TEST_F(InvitationTest, DuplicateAndRefusedInvitations)
{
    TestContact *ann = root.person("Ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    TestCall *call = running();
    CallInvitee invitee{ann, nullptr};
    CallParticipation *first = nullptr;
    CallParticipation *second = nullptr;
    // The same invitee twice gives two participations and two invitors, both answered with GUID
    // 80.
    call->inviteParticipants(this, &invitee, &first, 1);
    call->inviteParticipants(this, &invitee, &second, 1);
    popList(call);
    // The duplicate is reported on stdout, so the output is captured and searched.
    testing::internal::CaptureStdout();
    root.requests.invitors.at(0)->succeeded(guidOf(80));
    root.requests.invitors.at(1)->succeeded(guidOf(80));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Invited participant duplicate of existing participant\n"));
    EXPECT_EQ(std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_DUPLICATE}, popList(call));
    EXPECT_TRUE(second->isRemoved());

    // A send the XMPP client refuses is a failed invitation.
    root.requests.works = false;
    CallParticipation *third = nullptr;
    // inviteParticipant returns true even though the send is refused; the refusal shows only as a
    // removal, which appears twice below, once for this call and once for inviteParticipants.
    EXPECT_TRUE(call->inviteParticipant(this, ann, nullptr));
    call->inviteParticipants(this, &invitee, &third, 1);
    EXPECT_TRUE(third->isRemoved());
    EXPECT_EQ((std::vector<int32_t>{ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_ADDED,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_LOCALLY,
                                    ParticipantListEvent::EVENT_TYPE_INVITED_REMOVED}),
              popList(call));
    // Uninviting needs the participant GUID.
    root.requests.works = true;
    // first holds GUID 80 from its success, so a remove request goes out, while third never got
    // one and is refused. Only the last request line is compared because earlier lines are still
    // kept.
    EXPECT_TRUE(call->uninviteParticipant(first));
    EXPECT_FALSE(call->uninviteParticipant(third));
    EXPECT_EQ(std::vector<std::string>{"removeConferenceParticipant " + guidText(guidOf(80))},
              std::vector<std::string>(root.requests.lines.end() - 1, root.requests.lines.end()));
    root.lock();
    for (CallParticipation *p : {first, second, third})
        p->release(this, __FILE__, __LINE__);
    root.unlock();
}

TEST_F(InvitationTest, CustomInvitationTextThroughTheCall)
{
    ConferenceEntry entry;
    entry.configured = guidOf(90);
    // The configured GUID 90 is what the invite-text request names.
    TestCall *call = makeListed(entry);
    uint64_t wait = 0;
    bool final = true;
    root.managementServer = false;
    // Without a management server nothing is asked: the text is empty and the wait is 1000 ms.
    EXPECT_EQ("", call->getCustomInvite("en", &wait, &final));
    EXPECT_EQ(1000u, wait);
    EXPECT_TRUE(root.requests.take().empty());

    root.managementServer = true;
    // The language tag is sent unchanged, however long it is.
    call->getCustomInvite("en-GB-oed-extra-long", &wait, &final);
    EXPECT_EQ(std::vector<std::string>{"conferenceInvite " + guidText(guidOf(90)) + " language=en-GB-oed-extra-long"},
              root.requests.take());
    WqManagementClientMessages::ConferenceInviteResponse answer;
    answer.text = "Join at 123";
    answer.lifetime = 3600;
    root.requests.retrievers.at(0)->succeeded(answer);
    // Success raises a text-changed event; the text is then cached and final, and reading it again
    // sends nothing.
    EXPECT_EQ(std::vector<Popped>{event(E::EVENT_TYPE_CUSTOM_INVITE_TEXT_CHANGED)}, pop(call));
    EXPECT_EQ("Join at 123", call->getCustomInvite("en", &wait, &final));
    EXPECT_TRUE(final);
    EXPECT_TRUE(root.requests.take().empty());
    // advanceMs moves both clocks, ms by 3601000 and calendar seconds by 3601, past the
    // 3600-second lifetime, so the next read asks again.
    root.clock.advanceMs(3601 * 1000);
    call->getCustomInvite("en", &wait, &final);
    EXPECT_EQ(1u, root.requests.take().size()) << "asked again after the hour";
    root.requests.retrievers.at(1)->failed(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT);
    EXPECT_EQ(std::vector<Popped>{event(E::EVENT_TYPE_CUSTOM_INVITE_FAILURE)}, pop(call));
    // After the failure the caller is told to wait 1000 ms.
    call->getCustomInvite("en", &wait, &final);
    EXPECT_EQ(1000u, wait);
    // Only the millisecond clock moves, by exactly the 1000 ms wait, and that is enough to send a
    // new request.
    root.clock.ms += 1000;
    call->getCustomInvite("en", &wait, &final);
    EXPECT_EQ(1u, root.requests.take().size());
    root.requests.retrievers.at(2)->failed(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    // Clears the failure event from the second failed attempt.
    pop(call);

    // A request that cannot be sent frees its retriever and retries later.
    root.requests.works = false;
    TestCall *other = makeListed(entry);
    // The usage count is unchanged after a refused send, so the retriever has let go of its hold,
    // and the call's custom invite is left in the retry state.
    uint32_t references = other->usageCount();
    other->getCustomInvite("en", &wait, &final);
    EXPECT_EQ(references, other->usageCount());
    EXPECT_EQ(CUSTOM_INVITE_RETRY, other->customInvite().state());
}

} // namespace
