/*
 * Test doubles for the conference list and the device list give a call its sources. CallDriver
 * owns a FakeCallRoot, builds each TestCall under the root's lock, and keeps it in mine until it
 * retires the call. Retiring a call drains its events, marks its participants removed, drops the
 * creation reference and reaps. Popped turns queued events into plain values, so tests can compare
 * whole event sequences built with state() and event(). CallTest joins the driver to gtest, so
 * that TearDown retires any call a test leaves and checks that the root holds none.
 */
#pragma once

// The fixture of the call model's tests: a fake root, calls made from each
// source, their events popped as the shell would, and their retirement.
// Header only; include it by path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/wq_control/device_list/device_list_entry.h"
#include "client_core/wq_control/lists/conference_list.h"
#include "common/text_utils/wq_string_utils.h"
#include "tests/client_core/models/call/fake_call_root.h"

namespace CallFake {

// Each getter copies a public field, so a test can shape the entry by assigning name, server and
// the three GUIDs before handing it to a call.
class ConferenceEntry : public WqControl::ConferenceListEntryInterface {
public:
    uint32_t getName(char *buffer, uint32_t size) const override { return wq_string_copy(buffer, size, name.c_str()); }
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, server.c_str());
    }
    bool getConfiguredGuid(WqGuid *guid) const override { return give(configured, guid); }
    bool getInstanceGuid(WqGuid *guid) const override { return give(instance, guid); }
    bool getRoomletGuid(WqGuid *guid) const override { return give(roomlet, guid); }
    // Always writes *to, even when from is null, and returns whether from was non-null; a GUID
    // left unset therefore reads as absent.
    static bool give(const WqGuid &from, WqGuid *to)
    {
        *to = from;
        return !wq_guid_null(&from);
    }
    std::string name = "Weekly";
    std::string server = "pubsub.example.net";
    WqGuid configured{};
    WqGuid instance{};
    WqGuid roomlet{};
};

// A participation that reports itself connected with no media and no connections. hasGuid matches
// only guid; getInstanceGuid reports presence as ConferenceEntry does; getGuid and getRoomletGuid
// always copy.
class DeviceEntry : public WqControl::DeviceListEntryInterface {
public:
    bool hasGuid(const WqGuid *g) const override { return wq_guid_equal(g, &guid); }
    void getName(char *buffer, int size) const override
    {
        wq_string_copy(buffer, static_cast<uint32_t>(size), name.c_str());
    }
    void getPubSubServer(char *buffer, int size) const override
    {
        wq_string_copy(buffer, static_cast<uint32_t>(size), "pubsub.example.net");
    }
    std::string getDescription() const override { return "Conference participation"; }
    uint32_t getEntryKind() const override { return WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION; }
    bool isConnected() const override { return true; }
    bool getInstanceGuid(WqGuid *g) const override { return ConferenceEntry::give(instance, g); }
    void getGuid(WqGuid *g) const override { *g = guid; }
    void getRoomletGuid(WqGuid *g) const override { *g = roomlet; }
    uint32_t enumerateMedia(WqControl::DeviceMediaEnumerator *) const override { return 0; }
    uint32_t enumerateConnections(WqControl::DeviceConnectionEnumerator *) const override { return 0; }
    // Always succeeds, so tests steer the inviter name, ringing, call type and mute flags through
    // the parameters field.
    bool getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *out) const override
    {
        *out = parameters;
        return true;
    }
    WqGuid guid{};
    WqGuid instance{};
    WqGuid roomlet{};
    std::string name = "Invitation";
    WqControlMessages::ConferenceParticipationParameters parameters{};
};

// A popped event as the test reads it: its type, and for state events the
// new and old state.
struct Popped {
    // For events that carry no states, both states stay 0, so a popped event equals event(type).
    int32_t type;
    int32_t newState;
    int32_t oldState;
    bool operator==(const Popped &o) const
    {
        return type == o.type && newState == o.newState && oldState == o.oldState;
    }
};

// Lets gtest print mismatches, for example {type 3<-1} for new state 3 from old state 1.
inline std::ostream &operator<<(std::ostream &out, const Popped &p)
{
    return out << "{" << p.type << " " << p.newState << "<-" << p.oldState << "}";
}

inline Popped state(int32_t newState, int32_t oldState)
{
    return {ServerObjectEvent::EVENT_TYPE_STATE_CHANGED, newState, oldState};
}
inline Popped event(int32_t type)
{
    return {type, 0, 0};
}

// Calls made on a fake root, popped and retired as the shell would.
class CallDriver {
public:
    // The peer test passes false, because its root runs beside a live XMPP session.
    explicit CallDriver(bool trackMutexes = true) : root(trackMutexes) {}
    virtual ~CallDriver() = default;

    void retireAll()
    {
        // Iterates a copy, because retire erases each call from mine.
        for (TestCall *call : std::vector<TestCall *>(mine))
            retire(call);
        // A final reap, so that any call still in root.calls is reported by the check below.
        root.reap();
        EXPECT_TRUE(root.calls.empty()) << "calls left alive";
    }

    // Constructed under the root's lock like every other mutation. The creation reference it
    // starts with is held until retire releases it.
    TestCall *make(const CallSources &sources = CallSources())
    {
        root.lock();
        auto *call = new TestCall(&root.graveyard, &root, sources);
        root.unlock();
        mine.push_back(call);
        return call;
    }
    TestCall *makeOutgoing(const char *name, bool pointToPoint = true)
    {
        CallParameters parameters;
        wq_string_copy(parameters.name, sizeof parameters.name, name);
        parameters.pointToPoint = pointToPoint;
        CallSources sources;
        sources.parameters = &parameters;
        return make(sources);
    }
    TestCall *makeListed(const ConferenceEntry &entry)
    {
        CallSources sources;
        sources.conferenceEntry = &entry;
        return make(sources);
    }
    // The device list's report of the participation is simulated by adding the entry's guid under
    // the lock.
    TestCall *makeInvited(const DeviceEntry &entry)
    {
        CallSources sources;
        sources.deviceEntry = &entry;
        TestCall *call = make(sources);
        root.lock();
        call->addDeviceListGuid(entry.guid);
        root.unlock();
        return call;
    }

    // Pops every event of the call as the shell does; participant-list
    // events are popped and dropped too.
    std::vector<Popped> pop(Call *call)
    {
        std::vector<Popped> out;
        // Each event is deleted once read, so the caller owns what popEvent returns. Outgoing-call
        // state events also carry their states.
        while (ServerObjectEvent *e = call->popEvent()) {
            Popped p{e->type, 0, 0};
            if (e->type == ServerObjectEvent::EVENT_TYPE_STATE_CHANGED) {
                p.newState = static_cast<ServerObjectEventStateChanged *>(e)->newState;
                p.oldState = static_cast<ServerObjectEventStateChanged *>(e)->oldState;
            } else if (e->type == ServerObjectEvent::EVENT_TYPE_OUTGOING_CALL_STATE_CHANGED) {
                p.newState = static_cast<ServerObjectEventOutgoingCallStateChanged *>(e)->newState;
                p.oldState = static_cast<ServerObjectEventOutgoingCallStateChanged *>(e)->oldState;
            }
            out.push_back(p);
            delete e;
        }
        return out;
    }
    std::vector<int32_t> popList(Call *call)
    {
        std::vector<int32_t> out;
        // Participant-list events are popped and deleted, and only their types are kept.
        while (ParticipantListEvent *e = call->getParticipantList()->popEvent()) {
            out.push_back(e->getType());
            delete e;
        }
        return out;
    }
    void queueState(Call *call)
    {
        root.lock();
        call->queueStateChanged();
        root.unlock();
    }

    // What the shell and root do before a call goes: its participants are
    // let go, its events popped, the creation reference dropped.
    void retire(TestCall *call)
    {
        // The call must be in mine.
        mine.erase(std::find(mine.begin(), mine.end(), call));
        // Draining is repeated, so that events queued by one step (marking participants removed,
        // say) are popped in the next round.
        for (int round = 0; round < 4; ++round) {
            pop(call);
            root.lock();
            call->getParticipantList()->markAllRemoved();
            root.unlock();
            popList(call);
        }
        // Returning here skips the release, so the call stays in root.calls and retireAll's check
        // reports it as well.
        if (call->isJoiningConference()) {
            ADD_FAILURE() << "retiring a call that is still joining";
            return; // the destructor would end the process
        }
        // Cleared before the release, so the root never points at a call that is going away.
        if (root.activeCall == call)
            root.activeCall = nullptr;
        root.lock();
        call->release(this, __FILE__, __LINE__);
        root.unlock();
        // Reaps until the root no longer holds the call, at most 8 times, so a call kept alive
        // ends the loop instead of hanging the test.
        for (int round = 0; round < 8 && root.calls.count(call) != 0; ++round) {
            root.reap();
        }
    }

    FakeCallRoot root;
    std::vector<TestCall *> mine;
};

class CallTest : public testing::Test, public CallDriver {
protected:
    // Every call a test made is retired here, even after a failed assertion.
    void TearDown() override { retireAll(); }
};

inline WqGuid guidNumber(uint8_t n)
{
    return guidOf(n);
}

} // namespace CallFake
