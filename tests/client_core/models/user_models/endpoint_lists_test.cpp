// The device list, SIP endpoints, recent calls, pairing sessions, galloons
// and the generic endpoint list into the root's models: which model an
// entry finds or makes, the root events it queues, the one lock order of
// the device list against the own client state, and a pairing session
// published twice staying one model.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// First: the root's header orders the control-protocol headers before the
// ones that declare ClientCore::Xmpp.
#include "tests/client_core/models/user_models/lists_fixture.h"
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/galloons/list.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/wq_environment/mutex.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/user_models/endpoint_entries.h"

using namespace ClientCore::Models;
using namespace ListEntries;
namespace WqControl = ClientCore::WqControl;

namespace {

// The full JID of this client's own resource. The active-call test expects only this exact string
// to make an event local; another resource or the bare JID does not.
const char OWN_FULL_JID[] = "alice@example.net/desk";

// The root maps galloons by the name this entry reports; the JID is carried along.
class GalloonEntry : public GalloonListEntryInterface {
public:
    GalloonEntry(std::string name, std::string jid) : name(std::move(name)), jid(std::move(jid)) {}
    std::string getName() const override { return name; }
    std::string getJid() const override { return jid; }
    std::string name;
    std::string jid;
};

// configure gives the root the fake client state and the endpoint-list switch. The helpers keep
// the entries they make in deques, and releaseLeftovers reports entries still there at teardown.
// locked reads root state between lock and unlock.
class EndpointListsTest : public ListsTest::ListsFixture {
protected:
    // GenericEndpointListTest sets useEndpointList before calling the base SetUp, so the value is
    // already in place when this copies it.
    void configure(UserModelsConfig &config) override
    {
        config.clientState = &state;
        config.useEndpointList = useEndpointList;
        // Whether the calling thread holds the events mutex: another
        // thread's try-lock fails exactly then (the mutex is recursive, so
        // this thread's own try would succeed).
        state.eventsLocked = [this] {
            // taken lives on this stack frame; capturing it by reference holds because the probe
            // thread is joined before the lambda returns.
            std::atomic<bool> taken{false};
            PlatformJoinableThread *probe = platform_thread_start_joinable([this, &taken] {
                if (WQ_TRYLOCK(root->m_eventsMutex)) {
                    taken = true;
                    WQ_UNLOCK(root->m_eventsMutex);
                }
            });
            // Without a probe thread, "locked" is returned, so the question also lands in
            // askedUnderEventsMutex and the lock-order check fails along with ADD_FAILURE.
            if (!probe) {
                ADD_FAILURE() << "no thread to probe the events mutex from";
                return true;
            }
            platform_thread_join(probe);
            // The probe gets the lock only when no thread holds it, so a failed try means the
            // mutex is held here, by the asking thread.
            return !taken.load();
        };
    }
    // Entries still in the deques are reported as removed so the root drops their models. Tests
    // that remove an entry themselves pop it first, so it is not reported twice.
    void releaseLeftovers() override
    {
        for (DeviceEntry &entry : devices)
            root->deviceRemoved(&entry);
        for (SipEntry &entry : sips)
            root->sipEndpointRemoved(&entry);
        for (GalloonEntry &entry : galloons)
            root->galloonRemoved(&entry);
    }
    // A deque keeps the returned reference and the address given to the root valid as more entries
    // are added. An instance of 0 leaves the instance GUID default-initialised.
    DeviceEntry &device(uint8_t guid, uint8_t instance, uint32_t kind = WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION)
    {
        devices.emplace_back();
        DeviceEntry &entry = devices.back();
        entry.guid = guidOf(guid);
        entry.instance = instance ? guidOf(instance) : WqGuid{};
        entry.kind = kind;
        return entry;
    }
    // Same deque rule. active lists the GUIDs the endpoint reports as running, which
    // findServerObject later resolves to the endpoint.
    SipEntry &sip(uint8_t configured, std::vector<uint8_t> active = {})
    {
        sips.emplace_back();
        SipEntry &entry = sips.back();
        entry.configured = guidOf(configured);
        for (uint8_t a : active)
            entry.active.push_back(guidOf(a));
        return entry;
    }
    // Runs read between root->lock() and root->unlock() and returns its value, so counts and
    // lookups are taken under the root lock.
    template <typename T> T locked(std::function<T()> read)
    {
        root->lock();
        T value = read();
        root->unlock();
        return value;
    }
    Call *callByInstance(uint8_t instance)
    {
        return locked<Call *>([&] { return root->callByInstanceGuid(guidOf(instance)); });
    }
    size_t calls()
    {
        return locked<size_t>([&] { return root->callCount(); });
    }
    // Pops the root events; the ActiveCallChanged ones are kept aside.
    std::vector<std::pair<Model *, bool>> activeCallEvents()
    {
        std::vector<std::pair<Model *, bool>> out;
        // Pops until the queue is empty. Each event is deleted once its call pointer and local
        // flag are copied, so the returned pairs hold no event.
        while (root != nullptr) {
            factory.collect(root);
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            if (event->type == ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED) {
                auto *changed = static_cast<ActiveCallChangedEvent *>(event);
                out.emplace_back(changed->call(), changed->local);
            }
            delete event;
        }
        return out;
    }

    bool useEndpointList = false;
    FakeClientState state;
    std::deque<DeviceEntry> devices;
    std::deque<SipEntry> sips;
    std::deque<GalloonEntry> galloons;
};

// ---- Device list ----

TEST_F(EndpointListsTest, AParticipationBecomesAnInvitedCallThatTheConferenceListThenFinds)
{
    // The entry sits in the deque, so the address given to deviceAdded stays valid until teardown
    // removes it.
    root->deviceAdded(&device(0x51, 0x61));
    drain();
    Call *call = callByInstance(0x61);
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(CALL_STATE_INVITED, call->getState());
    EXPECT_TRUE(dynamic_cast<ServerObjectList *>(root->getCallList())->contains(call));
    // Taken after the device list's own reference, so the conference list finding the same
    // instance must raise it by exactly one.
    const uint32_t references = call->usageCount();

    // The conference list reports the same running instance: no second
    // call, one more list reference, and the configured GUID is learnt.
    ConferenceEntry conference;
    // 0x71 appears nowhere on the device, so seeing it on the call shows the conference entry was
    // matched by instance 0x61 and merged.
    conference.configured = guidOf(0x71);
    conference.instance = guidOf(0x61);
    root->conferenceAdded(&conference);
    drain();
    EXPECT_EQ(1u, calls());
    EXPECT_EQ(references + 1, call->usageCount());
    EXPECT_TRUE(wq_guid_equal(&call->getConfiguredGuid(), &conference.configured));
    // The conference entry is local to the test and not covered by releaseLeftovers, so it is
    // removed here.
    root->conferenceRemoved(&conference);
}

TEST_F(EndpointListsTest, TheActiveCallEventIsLocalOnlyForThisClientsOwnResource)
{
    struct Case {
        const char *setBy; // null: the device is not the active call
        bool event;
        bool local;
    } cases[] = {
        {OWN_FULL_JID, true, true},
        {"alice@example.net/phone", true, false},
        {"alice@example.net", true, false},
        {nullptr, false, false},
    };
    uint8_t guid = 0x52;
    for (const Case &c : cases) {
        // Each case gets a fresh device GUID (0x53, 0x54, ...) and instance GUID+0x10, so an
        // earlier case's call cannot match. In the null case activeCall is default, so
        // getActiveCall declines.
        ++guid;
        state.activeCall = c.setBy != nullptr ? guidOf(guid) : WqGuid{};
        state.activeCallSetBy = c.setBy != nullptr ? c.setBy : "";
        root->deviceAdded(&device(guid, guid + 0x10));
        // Drains right after the addition, so only this device's active-call events are counted.
        const auto events = activeCallEvents();
        ASSERT_EQ(c.event ? 1u : 0u, events.size()) << (c.setBy ? c.setBy : "none");
        if (c.event) {
            EXPECT_EQ(callByInstance(guid + 0x10), events[0].first);
            EXPECT_EQ(c.local, events[0].second) << c.setBy;
        }
    }
}

TEST_F(EndpointListsTest, ParticipationsAreCollectedFromTheClientStateBeforeTheEventsMutex)
{
    // mine and other are in conference 0x58, elsewhere in 0x59. Device 0x58 should therefore get
    // two participation events, not three.
    FakeClientState::ParticipationRecord mine;
    mine.jid = OWN_FULL_JID;
    mine.conference = guidOf(0x58);
    mine.mainAudio = true;
    FakeClientState::ParticipationRecord other = mine;
    other.jid = "alice@example.net/phone";
    FakeClientState::ParticipationRecord elsewhere = mine;
    elsewhere.conference = guidOf(0x59);
    state.participations = {mine, other, elsewhere};
    state.activeCall = guidOf(0x58);
    state.activeCallSetBy = OWN_FULL_JID;

    // The root asks the client state during deviceAdded. The questions must be exactly these two,
    // in this order, none of them while the events mutex is held.
    root->deviceAdded(&device(0x58, 0x68));
    // Every question went to the client state with the events mutex free.
    EXPECT_EQ((std::vector<std::string>{"getActiveCall", "enumerateParticipations"}), state.questions);
    EXPECT_TRUE(state.askedUnderEventsMutex.empty());
    Call *call = callByInstance(0x68);
    ASSERT_NE(nullptr, call);
    // Two participations of this device wait on the call with its creation
    // and active-call state changes.
    size_t participationEvents = 0;
    // Deletes each event from the call's own queue, counting only the participation-added ones.
    while (ServerObjectEvent *event = call->popEvent()) {
        if (event->type == ServerObjectEvent::EVENT_TYPE_CALL_PARTICIPATION_ADDED)
            ++participationEvents;
        delete event;
    }
    EXPECT_EQ(2u, participationEvents);
    // Clears the root events the addition queued.
    drain();
}

TEST_F(EndpointListsTest, DevicesOfOtherKindsChangeNoModel)
{
    // 7 is outside the named kinds, so unknown kinds are checked along with OTHER and RDP.
    for (uint32_t kind : {uint32_t(WqControl::DEVICE_ENTRY_OTHER), uint32_t(WqControl::DEVICE_ENTRY_RDP), 7u}) {
        DeviceEntry &entry = device(0x5a, 0, kind);
        root->deviceAdded(&entry);
        root->deviceModified(&entry);
        root->deviceRemoved(&entry);
        // Popped after removal so teardown does not report it again; the next kind reuses GUID
        // 0x5a.
        devices.pop_back();
        // drain hands back the popped event types; none may have been queued for any of these
        // kinds.
        const std::vector<int32_t> types = drain();
        EXPECT_TRUE(types.empty()) << "kind " << kind;
        EXPECT_EQ(0u, calls());
        EXPECT_EQ(0u, locked<size_t>([&] { return root->resourceCount(); }));
        EXPECT_EQ(0u, dynamic_cast<ServerObjectList *>(root->getResourceList())->enumerate(nullptr));
    }
}

TEST_F(EndpointListsTest, ARemovedParticipationReleasesItsCall)
{
    DeviceEntry &entry = device(0x5b, 0x6b);
    root->deviceAdded(&entry);
    drain();
    ASSERT_NE(nullptr, callByInstance(0x6b));
    // Removal must release the call the participation made, leaving both the count and the call
    // list empty.
    root->deviceRemoved(&entry);
    devices.pop_back();
    drain();
    EXPECT_EQ(0u, calls());
    EXPECT_EQ(0u, dynamic_cast<ServerObjectList *>(root->getCallList())->enumerate(nullptr));
}

// ---- SIP endpoints ----

TEST_F(EndpointListsTest, ASipEndpointIsMadeOnceListedAndFoundByItsActiveGuids)
{
    // Configured GUID 0x81 with active GUID 0x91; the endpoint must be found by each, through
    // different lookups.
    root->sipEndpointAdded(&sip(0x81, {0x91}));
    drain();
    SipEndpoint *endpoint = locked<SipEndpoint *>([&] { return root->sipEndpointByConfiguredGuid(guidOf(0x81)); });
    ASSERT_NE(nullptr, endpoint);
    EXPECT_TRUE(dynamic_cast<ServerObjectList *>(root->getSipEndpointList())->contains(endpoint));
    EXPECT_EQ(endpoint, locked<ServerObject *>([&] { return root->findServerObject(guidOf(0x91)); }));

    // The list reads its node again: the same endpoint.
    SipEntry again = sips.back();
    again.uri = "sip:board@example.net";
    root->sipEndpointAdded(&again);
    drain();
    EXPECT_EQ(1u, locked<size_t>([&] { return root->sipEndpointCount(); }));
    EXPECT_EQ("sip:board@example.net", endpoint->getUri());
    root->lock();
    endpoint->release(root, __FILE__, __LINE__); // the second addition's reference
    root->unlock();

    // A device entry of the SIP kind under the active GUID updates it.
    DeviceEntry &entry = device(0x91, 0, WqControl::DEVICE_ENTRY_SIP);
    // A SIP-kind device under active GUID 0x91 must reach the existing endpoint and make no call.
    root->deviceAdded(&entry);
    drain();
    EXPECT_EQ(0u, calls());
    root->deviceRemoved(&entry);
    devices.pop_back();
    drain();

    // Removing the original entry by configured GUID 0x81 must empty both the count and the listed
    // endpoints.
    root->sipEndpointRemoved(&sips.back());
    sips.pop_back();
    drain();
    EXPECT_EQ(0u, locked<size_t>([&] { return root->sipEndpointCount(); }));
    EXPECT_EQ(0u, dynamic_cast<ServerObjectList *>(root->getSipEndpointList())->enumerate(nullptr));
}

TEST_F(EndpointListsTest, RemovalsOfUnknownSipEndpointsAreIgnored)
{
    root->sipEndpointAdded(&sip(0x82));
    drain();
    // unknown has a configured GUID the root never saw, and nil is left default. Removing or
    // modifying either must leave the known endpoint in place.
    SipEntry unknown;
    unknown.configured = guidOf(0x83);
    SipEntry nil;
    root->sipEndpointRemoved(&unknown);
    root->sipEndpointModified(&unknown);
    root->sipEndpointRemoved(&nil);
    drain();
    EXPECT_EQ(1u, locked<size_t>([&] { return root->sipEndpointCount(); }));
}

// ---- Recent calls ----

TEST_F(EndpointListsTest, ARecentItemIsTakenOnceAndNotAtAllAfterADisconnect)
{
    // Two records share the item id item-1. A count of 2 shows the repeat was dropped, and the
    // name "Weekly" shows the first one is kept.
    const auto weekly = recentRecord("Weekly", guidOf(0xa1));
    root->recentCallReceived("item-1", weekly);
    root->recentCallReceived("item-1", recentRecord("Weekly again", guidOf(0xa1)));
    root->recentCallReceived("item-2", recentRecord("Review", guidOf(0xa2)));
    drain();
    EXPECT_EQ(2u, locked<size_t>([&] { return root->recentCallCount(); }));
    RecentCall *first = locked<RecentCall *>([&] { return root->recentCall("item-1"); });
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Weekly", first->getDisplayName());

    // The conference of a recent call appears: that recent call hears of it.
    ConferenceEntry conference;
    conference.configured = guidOf(0xa1);
    root->conferenceAdded(&conference);
    // Only the recent call with configured GUID 0xa1 queues an event; item-2, with 0xa2, gets
    // none.
    EXPECT_EQ(1u, first->pendingEventCount());
    EXPECT_EQ(0u, locked<RecentCall *>([&] { return root->recentCall("item-2"); })->pendingEventCount());
    root->conferenceRemoved(&conference);
    drain();

    // Signed out: the recent calls go, and a late item is not taken.
    root->disconnect(0);
    root->recentCallReceived("item-3", recentRecord("Late", guidOf(0xa3)));
    drain();
    EXPECT_EQ(0u, locked<size_t>([&] { return root->recentCallCount(); }));
}

// ---- Pairing sessions ----

TEST_F(EndpointListsTest, APairingSessionPublishedTwiceIsOneModel)
{
    WqGalloonMessages::PairingSession item;
    item.pairing = guidOf(0xb1);
    item.roomlet = guidOf(0xb2);
    item.jid = "galloon@example.net";
    item.name = "Lobby";
    // The same pairing GUID is started twice, and the count must stay 1.
    root->pairingSessionStarted(item);
    root->pairingSessionStarted(item);
    EXPECT_EQ(1u, locked<size_t>([&] { return root->pairingSessionCount(); }));
    std::vector<std::pair<Model *, bool>> changes;
    auto popChanges = [&] {
        while (ModelEvent *event = root->popEvent()) {
            if (event->type == ModelEvent::EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED) {
                auto *changed = static_cast<ActivePairingSessionChangedEvent *>(event);
                changes.emplace_back(changed->pairingSession(), changed->active);
            }
            delete event;
        }
    };
    // The session stays while its events are unread; it ends then.
    root->pairingSessionEnded(item.pairing);
    WqGuid unknown = guidOf(0xb3);
    root->pairingSessionEnded(unknown);
    popChanges();
    // The repeated start of the same session is no change for the screens.
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(changes[0].first, changes[1].first);
    EXPECT_TRUE(changes[0].second);
    EXPECT_FALSE(changes[1].second);
    drain();
    // The session is dropped only once its events are drained.
    EXPECT_EQ(0u, locked<size_t>([&] { return root->pairingSessionCount(); }));
}

// ---- Galloons ----

TEST_F(EndpointListsTest, AGalloonOfTheListIsMappedByNameAndGoesWithItsEntry)
{
    galloons.emplace_back("Lobby", "lobby@galloons.example.net");
    root->galloonAdded(&galloons.back());
    drain();
    Galloon *galloon = locked<Galloon *>([&] { return root->findGalloon("Lobby"); });
    ASSERT_NE(nullptr, galloon);
    EXPECT_EQ(1u, dynamic_cast<GalloonList *>(root->getGalloonList())->enumerate(nullptr));
    GalloonEntry unknown("Hall", "hall@galloons.example.net");
    // Removing an unknown name and modifying the known entry must both leave the same Galloon
    // object mapped to "Lobby".
    root->galloonRemoved(&unknown);
    root->galloonModified(&galloons.back());
    drain();
    EXPECT_EQ(galloon, locked<Galloon *>([&] { return root->findGalloon("Lobby"); }));
    root->galloonRemoved(&galloons.back());
    galloons.pop_back();
    drain();
    EXPECT_EQ(nullptr, locked<Galloon *>([&] { return root->findGalloon("Lobby"); }));
}

// ---- Generic endpoint list ----

class GenericEndpointListTest : public EndpointListsTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so configure passes true to the root.
        useEndpointList = true;
        EndpointListsTest::SetUp();
    }
};

TEST_F(GenericEndpointListTest, SipEndpointsAndGalloonsShareTheEndpointList)
{
    // Even with the endpoint list in use, the root keeps a separate SIP endpoint list object,
    // which the checks below expect to stay empty.
    ASSERT_NE(root->getEndpointList(), root->getSipEndpointList());
    auto *list = dynamic_cast<ServerObjectList *>(root->getEndpointList());
    ASSERT_NE(nullptr, list);
    root->sipEndpointAdded(&sip(0xc1));
    galloons.emplace_back("Lobby", "lobby@galloons.example.net");
    root->galloonAdded(&galloons.back());
    drain();
    EXPECT_EQ(2u, locked<size_t>([&] { return root->genericEndpointCount(); }));
    EXPECT_EQ(2u, list->enumerate(nullptr));
    // Nothing went to the SIP endpoint list or the galloon list itself.
    EXPECT_EQ(0u, dynamic_cast<ServerObjectList *>(root->getSipEndpointList())->enumerate(nullptr));
    EXPECT_EQ(0u, dynamic_cast<GalloonList *>(root->getGalloonList())->enumerate(nullptr));
    // A modification is a lookup that changes nothing; a removal ends it.
    root->sipEndpointModified(&sips.back());
    root->sipEndpointRemoved(&sips.back());
    sips.pop_back();
    drain();
    EXPECT_EQ(1u, locked<size_t>([&] { return root->genericEndpointCount(); }));
    EXPECT_EQ(1u, list->enumerate(nullptr));
}

} // namespace
