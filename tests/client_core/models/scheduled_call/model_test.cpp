// The scheduled-call model through the real control-protocol requesters on
// a recording connection, answered as the management server would: the
// schedule request's fields, invitations pending until the answer and sent
// with it, immediate invitations, cancel, a failed or unsent request, and
// the references the request and the pending contacts hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/contacts/contact_records.h"
#include "common/text_utils/wq_string_utils.h"
#include "platform/threads/platform_thread.h"
#include "protocols/xmpp/types.h"
#include "tests/client_core/models/scheduled_call/fake_root.h"

using namespace ScheduledFake;

namespace {

// The GUID text every fake schedule answer carries; invitations and cancels are checked to send it
// back.
const char SCHEDULED[] = "5c4ed01e-0000-4000-8000-000000000001";

// Fixed start and end times, which the first test expects verbatim as attributes. The name and
// passcode are copied with wq_string_copy, and the roomlet defaults to none.
ScheduleRequest request(const char *name, const char *passcode = "", Roomlet *roomlet = nullptr)
{
    ScheduleRequest r{};
    r.startTime = 1767225600;
    r.endTime = 1767229200;
    wq_string_copy(r.name, sizeof r.name, name);
    wq_string_copy(r.passcode, sizeof r.passcode, passcode);
    r.roomlet = roomlet;
    return r;
}

// Formats a GUID as text so it can be compared with SCHEDULED.
std::string guidText(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, &guid);
    return text;
}

class ScheduledCallTest : public testing::Test {
public:
    void TearDown() override
    {
        // Outstanding answers come, the holders let go, the shell deletes.
        // Every request still out times out (the invitations and cancels
        // have requesters of their own that free themselves then).
        for (const XmppFake::SentIq &sent : std::vector<XmppFake::SentIq>(root.connection.m_sent)) {
            // Walks a copy, so whatever a time-out handler does to the connection's record cannot
            // disturb the loop. Only ids never answered get noResponse.
            if (!answered(sent.id))
                sent.handler->noResponse(0);
        }
        // Each call's events are deleted, then the test's reference is given up under the events
        // lock, as every release must be.
        for (TestScheduledCall *call : calls) {
            while (ScheduledCallEvent *event = call->popEvent())
                delete event;
            root.lock();
            call->release(this, __FILE__, __LINE__);
            root.unlock();
        }
        for (TestRoomlet *roomlet : roomlets) {
            root.lock();
            roomlet->release(this, __FILE__, __LINE__);
            root.unlock();
        }
        // reap deletes the calls whose last reference is gone, and every call the test made must
        // be among them.
        root.reap();
        for (TestScheduledCall *call : calls)
            EXPECT_EQ(1u, root.deleted.count(call)) << "a scheduled call outlived its holders";
        // Left: the contacts and the two contact lists.
        EXPECT_EQ(root.byAddress.size() + 2, root.modelCount());
    }

    TestScheduledCall *make(const ScheduleRequest &r)
    {
        // root.create schedules the call and returns it holding the test's reference; it is
        // recorded so TearDown releases it.
        TestScheduledCall *call = root.create(r, this);
        calls.push_back(call);
        return call;
    }
    TestRoomlet *roomlet(const WqGuid &guid)
    {
        RoomletCreation creation;
        creation.guid = guid;
        TestRoomlet *r = root.makeRoomlet(creation);
        // Recorded so TearDown releases the test's reference to the roomlet.
        roomlets.push_back(r);
        return r;
    }
    // A contact with the given methods ({type, address}), first one first.
    Contact *person(const char *key, std::vector<std::pair<uint32_t, const char *>> methods)
    {
        TestContact *contact = root.contactFor(std::string("key-") + key);
        contact->beginEdit();
        // The contact's preferred method is removed before the listed ones are added, so the first
        // listed method leads.
        contact->removeMethod(contact->getPreferredMethod());
        for (const auto &method : methods)
            contact->addMethod("", method.first, CONTACT_SOURCE_FAVOURITES, method.second, 0);
        return contact;
    }

    // The payloads sent with element name, in order.
    std::vector<std::string> sent(const std::string &name)
    {
        std::vector<std::string> out;
        for (const XmppFake::SentIq &iq : root.connection.m_sent) {
            // Compares only the payload's element local name, so attributes and namespace don't
            // matter.
            if (element(iq.payload) == name)
                out.push_back(iq.payload);
        }
        return out;
    }
    // "type uri" of every invitation sent, in order.
    std::vector<std::string> invitations()
    {
        std::vector<std::string> out;
        for (const std::string &payload : sent("addScheduledParticipant")) {
            // Every invitation must carry the answered GUID as its scheduledGuid.
            EXPECT_EQ(SCHEDULED, attribute(payload, "scheduledGuid"));
            out.push_back(attribute(payload, "type") + " " + attribute(payload, "uri"));
        }
        return out;
    }
    // The schedule request's IQ.
    const XmppFake::SentIq *scheduleIq()
    {
        for (const XmppFake::SentIq &iq : root.connection.m_sent) {
            // Returns the first schedule request recorded, or null if none was sent.
            if (element(iq.payload) == "conferenceSchedule")
                return &iq;
        }
        return nullptr;
    }
    void answerSchedule(const char *guid)
    {
        const XmppFake::SentIq *iq = scheduleIq();
        ASSERT_NE(nullptr, iq);
        // Marked answered so TearDown does not time it out, then answered with a scheduling
        // element carrying the given guid attribute.
        answeredIds.push_back(iq->id);
        ControlFake::result(iq->handler,
                            "<scheduling xmlns=\"" + managementNamespace() + "\" guid=\"" + guid + "\"/>");
    }
    void refuseSchedule(uint32_t condition)
    {
        const XmppFake::SentIq *iq = scheduleIq();
        ASSERT_NE(nullptr, iq);
        answeredIds.push_back(iq->id);
        // Answers the schedule request with an error of the given stanza condition, again marked
        // answered first.
        ControlFake::error(iq->handler, condition);
    }
    bool answered(const std::string &id) const
    {
        // Linear search; the lists stay small.
        for (const std::string &done : answeredIds) {
            if (done == id)
                return true;
        }
        return false;
    }

    FakeScheduledRoot root;
    std::vector<TestScheduledCall *> calls;
    std::vector<TestRoomlet *> roomlets;
    std::vector<std::string> answeredIds;
};

TEST_F(ScheduledCallTest, TheScheduleRequestCarriesTheFieldsCutToTheirSize)
{
    WqGuid roomletGuid{};
    ASSERT_TRUE(wq_guid_from_string(&roomletGuid, "7001e700-0000-4000-8000-000000000007"));
    TestRoomlet *room = roomlet(roomletGuid);
    // 254 ASCII bytes and then a two-byte character: the cut falls before
    // the character, not inside it.
    const std::string accented = std::string(254, 'a') + "\xC3\xA9" + "tail";
    struct Row {
        const char *what;
        std::string name;
        const char *passcode;
        Roomlet *roomlet;
        std::string sentName;
        std::string sentPasscode;
        std::string sentRoomlet; // "" none
    };
    // Expected wire name, passcode attribute ("(none)" when absent) and roomlet GUID text. A
    // 300-byte name leaves 255 n's on the wire. The accented name keeps only its 254 a's, since
    // its two-byte character would cross the 255-byte limit.
    const Row rows[] = {
        {"no roomlet", "Weekly", "", nullptr, "Weekly", "(none)", ""},
        {"in a roomlet", "Weekly", "1234", room, "Weekly", "1234", "7001e700-0000-4000-8000-000000000007"},
        {"300-byte name", std::string(300, 'n'), "", nullptr, std::string(255, 'n'), "(none)", ""},
        {"cut before a character", accented, "", nullptr, std::string(254, 'a'), "(none)", ""},
        {"long passcode", "P", "123456789012345", nullptr, "P", "123456789012345", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared so scheduleIq finds this row's request and not an earlier one.
        root.connection.m_sent.clear();
        ScheduleRequest r = request("", row.passcode, row.roomlet);
        // The request's own field holds at most 255 bytes; longer names
        // reach the model already cut by the interface's field.
        std::memset(r.name, 0, sizeof r.name);
        std::memcpy(r.name, row.name.data(), std::min(row.name.size(), sizeof r.name));
        TestScheduledCall *call = make(r);
        // wireRequest holds the fields as they were sent.
        EXPECT_EQ(row.sentName, std::string(call->wireRequest().name));
        const XmppFake::SentIq *iq = scheduleIq();
        ASSERT_NE(nullptr, iq);
        EXPECT_EQ("management.example.net", iq->to);
        EXPECT_EQ(Xmpp::IQ_TYPE_SET, iq->type);
        EXPECT_NE(std::string::npos, iq->payload.find("<name>" + row.sentName + "</name>")) << iq->payload;
        EXPECT_EQ(row.sentPasscode, attribute(iq->payload, "passcode"));
        EXPECT_EQ("1767225600", attribute(iq->payload, "startTime"));
        EXPECT_EQ("1767229200", attribute(iq->payload, "endTime"));
        // An empty expected roomlet means no roomlet element in the payload and a null roomlet
        // GUID in the wire request.
        if (row.sentRoomlet.empty()) {
            EXPECT_EQ(std::string::npos, iq->payload.find("<roomlet")) << iq->payload;
            EXPECT_TRUE(wq_guid_null(&call->wireRequest().roomlet));
        } else {
            EXPECT_NE(std::string::npos, iq->payload.find("<roomlet>" + row.sentRoomlet + "</roomlet>"))
                << iq->payload;
        }
        EXPECT_FALSE(call->hasGuid());
        // Answered so each row's request gets its result now rather than a time-out in TearDown.
        answerSchedule(SCHEDULED);
    }
}

TEST_F(ScheduledCallTest, ContactsAddedBeforeTheAnswerAreInvitedWithItOnce)
{
    TestScheduledCall *call = make(request("Planning"));
    Contact *ann = person("ann", {{CONTACT_METHOD_TYPE_SIP, "sip:ann@example.net"},
                                  {CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    Contact *bob = person("bob", {{CONTACT_METHOD_TYPE_PHONE, "+15550100"}});
    Contact *meeting = person("room", {{CONTACT_METHOD_TYPE_MEETING, "meeting-room"}});
    Contact *nobody = person("none", {});
    Contact *cid = person("cid", {{CONTACT_METHOD_TYPE_UNTYPED, "cid-address"},
                                  {CONTACT_METHOD_TYPE_MAILTO, "cid@example.net"}});
    // Sampled once the contact is set up, so the pending hold shows as exactly one.
    const uint32_t annCount = ann->usageCount();
    Contact *list[] = {ann, bob, meeting, nobody, cid};
    // Before the answer all five are kept pending, in order, and each is held.
    call->addParticipants(list, 5);

    EXPECT_TRUE(invitations().empty());
    EXPECT_EQ(std::vector<Contact *>(list, list + 5), call->pendingParticipants());
    EXPECT_EQ(annCount + 1, ann->usageCount()) << "a pending contact is held";
    // Before the answer there is no GUID to invite to.
    call->invitePendingParticipants();
    EXPECT_FALSE(call->inviteParticipant(ann));
    EXPECT_TRUE(invitations().empty());

    // The answer sets the GUID and sends the pending invitations in list order, each through the
    // contact's preferred method.
    answerSchedule(SCHEDULED);
    EXPECT_EQ(SCHEDULED, guidText(call->getGuid()));
    // In order, through the preferred method; the meeting-only and the
    // method-less contacts are skipped.
    const std::vector<std::string> expected = {"xmpp ann@example.net", "phone +15550100",
                                               "email cid@example.net"};
    EXPECT_EQ(expected, invitations());
    EXPECT_TRUE(call->pendingParticipants().empty());
    // Once invited, ann is no longer held by the pending list.
    EXPECT_EQ(annCount, ann->usageCount());
    // A later call finds nobody left to invite.
    call->invitePendingParticipants();
    EXPECT_EQ(expected, invitations());
}

TEST_F(ScheduledCallTest, ContactsAddedAfterTheAnswerAreInvitedAtOnce)
{
    TestScheduledCall *call = make(request("Planning"));
    answerSchedule(SCHEDULED);
    Contact *ann = person("ann", {{CONTACT_METHOD_TYPE_SIP, "sip:ann@example.net"}});
    Contact *meeting = person("room", {{CONTACT_METHOD_TYPE_MEETING, "meeting-room"}});
    // ann appears twice and is invited twice. The meeting-only contact has nothing to invite
    // through and is skipped, leaving nothing pending.
    Contact *list[] = {ann, meeting, ann};
    call->addParticipants(list, 3);
    EXPECT_EQ((std::vector<std::string>{"sip sip:ann@example.net", "sip sip:ann@example.net"}), invitations());
    EXPECT_TRUE(call->pendingParticipants().empty());
    // inviteParticipant returns true when an invitation went out and false when the contact has no
    // method to use.
    EXPECT_TRUE(call->inviteParticipant(ann));
    EXPECT_FALSE(call->inviteParticipant(meeting));
    EXPECT_EQ(3u, invitations().size());
    // Invitations go to the same management server as the schedule request.
    for (const XmppFake::SentIq &iq : root.connection.m_sent)
        EXPECT_EQ("management.example.net", iq.to);
}

// The answer arrives on the XMPP receive thread while the GUI thread keeps
// adding contacts: whichever side of the answer a contact falls on, it is
// invited exactly once.
TEST_F(ScheduledCallTest, AnAnswerOnAnotherThreadInvitesEveryContactOnce)
{
    TestScheduledCall *call = make(request("Planning"));
    std::vector<Contact *> contacts;
    std::vector<std::string> expected;
    // Sixty contacts, each with one XMPP address, so the answer can arrive part way through the
    // adding loop.
    for (int i = 0; i < 60; ++i) {
        const std::string address = "user" + std::to_string(i) + "@example.net";
        contacts.push_back(person(address.c_str(), {{CONTACT_METHOD_TYPE_XMPP, address.c_str()}}));
        expected.push_back("xmpp " + address);
    }
    const XmppFake::SentIq *iq = scheduleIq();
    ASSERT_NE(nullptr, iq);
    Xmpp::IqResponseHandler *handler = iq->handler;
    // Marked answered before the thread starts, so TearDown will not time it out.
    answeredIds.push_back(iq->id);
    const std::string answer = "<scheduling xmlns=\"" + managementNamespace() + "\" guid=\"" + SCHEDULED + "\"/>";
    // The answer is delivered on a joinable thread while this thread adds the contacts one at a
    // time.
    PlatformJoinableThread *xmppThread =
        platform_thread_start_joinable([handler, answer] { ControlFake::result(handler, answer); });
    ASSERT_NE(nullptr, xmppThread);
    for (Contact *contact : contacts)
        call->addParticipants(&contact, 1);
    platform_thread_join(xmppThread);

    std::vector<std::string> sentNow = invitations();
    // Sorted, because contacts pending at the answer and contacts added after it may be sent in
    // either order.
    std::sort(sentNow.begin(), sentNow.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, sentNow);
    EXPECT_TRUE(call->pendingParticipants().empty());
    EXPECT_TRUE(call->hasGuid());
}

TEST_F(ScheduledCallTest, CancelSendsTheDestroyOnlyOnceTheGuidIsKnown)
{
    TestScheduledCall *call = make(request("Planning"));
    // No GUID yet, so cancel has nothing to name and sends nothing.
    call->cancel();
    EXPECT_TRUE(sent("destroySchedule").empty());
    answerSchedule(SCHEDULED);
    // Once the answer sets the GUID, a cancel sends a single destroySchedule naming it.
    call->cancel();
    ASSERT_EQ(1u, sent("destroySchedule").size());
    EXPECT_EQ(SCHEDULED, attribute(sent("destroySchedule")[0], "guid"));
}

TEST_F(ScheduledCallTest, AFailedScheduleLeavesTheCallWithoutGuidForGood)
{
    // Three ways the request can end without a GUID: a stanza error, a time-out and a result
    // lacking the guid attribute.
    const char *answers[] = {"error", "time-out", "no guid"};
    for (const char *how : answers) {
        SCOPED_TRACE(how);
        root.connection.m_sent.clear();
        TestScheduledCall *call = make(request("Planning"));
        if (std::strcmp(how, "error") == 0) {
            refuseSchedule(Xmpp::STANZA_ERROR_NOT_AUTHORIZED);
        } else if (std::strcmp(how, "time-out") == 0) {
            answeredIds.push_back(scheduleIq()->id);
            // A time-out: the handler is told no response came.
            scheduleIq()->handler->noResponse(0);
        } else {
            answeredIds.push_back(scheduleIq()->id);
            // A result whose scheduling element has no guid attribute.
            ControlFake::result(scheduleIq()->handler, "<scheduling xmlns=\"" + managementNamespace() + "\"/>");
        }
        EXPECT_FALSE(call->hasGuid());
        // The test's own reference is the only one left.
        EXPECT_EQ(1u, call->usageCount()) << "the answer dropped the request's reference";
        ASSERT_FALSE(call->releasedUnderMutex.empty());
        EXPECT_TRUE(call->releasedUnderMutex.back()) << "the request's reference goes under the events mutex";
        Contact *ann = person("ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
        call->addParticipants(&ann, 1);
        call->invitePendingParticipants();
        call->cancel();
        EXPECT_EQ(std::vector<Contact *>{ann}, call->pendingParticipants());
        // m_sent was cleared for this row, so one entry means nothing went out for invitations or
        // cancel.
        EXPECT_EQ(1u, root.connection.m_sent.size()) << "only the schedule request went out";
    }
}

TEST_F(ScheduledCallTest, TheRequestKeepsTheCallAliveUntilItsAnswer)
{
    TestScheduledCall *call = make(request("Planning"));
    Contact *ann = person("ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
    call->addParticipants(&ann, 1);
    const uint32_t annHeld = ann->usageCount();
    // Every holder but the request lets go before the answer.
    root.lock();
    call->release(this, __FILE__, __LINE__);
    root.unlock();
    // Cleared so TearDown does not release the call a second time.
    calls.clear();
    root.reap();
    // Still alive, held only by the outstanding request.
    EXPECT_EQ(0u, root.deleted.count(call));
    EXPECT_EQ(1u, call->usageCount());
    answerSchedule(SCHEDULED);
    EXPECT_EQ(std::vector<std::string>{"xmpp ann@example.net"}, invitations());
    // The answer sent ann's invitation and dropped the hold the pending list had on her.
    EXPECT_EQ(annHeld - 1, ann->usageCount());
    root.reap();
    // With the answer handled, its reference went and reap deletes the call.
    EXPECT_EQ(1u, root.deleted.count(call));
}

TEST_F(ScheduledCallTest, AnUnsentRequestHoldsNothing)
{
    struct Row {
        const char *what;
        bool online;
        bool accept;
        const char *server;
    };
    // Rows: no XMPP client because xmppClient returns null, an empty management server, and a
    // connection refusing the send through m_accept.
    const Row rows[] = {
        {"no XMPP client", false, true, "management.example.net"},
        {"no management server", true, true, ""},
        {"send refused", true, false, "management.example.net"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        root.online = row.online;
        root.connection.m_accept = row.accept;
        root.management = row.server;
        TestScheduledCall *call = make(request("Planning"));
        EXPECT_EQ(1u, call->usageCount()) << "only the caller's reference";
        EXPECT_TRUE(root.connection.m_sent.empty());
        // A second schedule is refused, so a request is attempted once per call at most.
        EXPECT_FALSE(call->schedule()) << "sent once at most";
        // A contact kept pending is released with the model.
        Contact *ann = person("ann", {{CONTACT_METHOD_TYPE_XMPP, "ann@example.net"}});
        call->addParticipants(&ann, 1);
    }
}

TEST_F(ScheduledCallTest, ParticipantSetsSearchAndEvents)
{
    TestScheduledCall *first = make(request("Planning"));
    TestScheduledCall *second = make(request("Review"));
    // Two calls with no participants compare equal either way round.
    EXPECT_TRUE(first->sameParticipants(*second));
    EXPECT_TRUE(second->sameParticipants(*first));
    EXPECT_EQ(0u, first->participantCount());
    // With no participants, no string matches, not even an empty one or "*".
    for (const char *text : {"", "Planning", "P", "*"})
        EXPECT_FALSE(first->matchesSearchString(text)) << text;
    EXPECT_EQ("ScheduledCall", first->getModelName());

    EXPECT_EQ(nullptr, first->popEvent());
    first->queue(new ScheduledCallEvent(ScheduledCallEvent::EVENT_TYPE_INFO_CHANGED));
    first->queue(new ScheduledCallEvent(ScheduledCallEvent::EVENT_TYPE_VALUE_2, 42));
    // Each queued event triggers eventsPending once.
    EXPECT_EQ(2, first->pendingCalls);
    // The two events come back in queue order: type 0 with value 0, then type 2 with 42, and the
    // queue is empty afterwards.
    for (int32_t type : {0, 2}) {
        ScheduledCallEvent *event = first->popEvent();
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(type, event->type);
        EXPECT_EQ(type == 2 ? 42u : 0u, event->value);
        delete event;
    }
    EXPECT_EQ(nullptr, first->popEvent());
}

} // namespace
