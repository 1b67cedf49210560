/*
 * Tests the SIP endpoint model against a fake SIP root that records every create, modify, destroy,
 * activate and deactivate it is asked to send, and every endpoint it publishes as the shared
 * active one. Endpoints are built from a list entry, or from none, and the resource requests then
 * use whichever GUID the endpoint holds at that moment. State changes come from configured and
 * active GUIDs and from the becoming-active flag. Events are queued with the root's lock held and
 * drained by popAll without it, so a state or status only takes effect when it is popped. The last
 * two tests check search matching and the comparison used for sort order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/sip_endpoint/fake_root.h"

namespace {

using namespace SipFake;

// Builds a SIP creation record named Lobby with the given URI and screen count; snprintf truncates
// to each field's size, and the zero-initialised record leaves every other field at zero.
ResourceCreate createRecord(const char *uri, uint32_t screens)
{
    ResourceCreate create{};
    create.type = WqManagementClientMessages::RESOURCE_TYPE_SIP;
    snprintf(create.name, sizeof create.name, "%s", "Lobby");
    snprintf(create.parameters.sip.uri, sizeof create.parameters.sip.uri, "%s", uri);
    create.parameters.sip.numScreens = screens;
    return create;
}

TEST(SipEndpointTest, ConstructionTakesTheListEntry)
{
    FakeSipRoot root;
    Entry inactive;
    TestSipEndpoint *first = root.make(&inactive);
    EXPECT_EQ(SipEndpoint::STATE_INACTIVE, first->getState());
    EXPECT_EQ("sip:room4@example.net", first->getUri());
    EXPECT_EQ(1000, first->lastUsed());
    EXPECT_TRUE(sameGuid(guidOf(1), first->getConfiguredGuid()));
    EXPECT_EQ(1u, root.set.count(first));

    Entry active;
    active.configured = guidOf(2);
    active.active = {guidOf(20)};
    TestSipEndpoint *second = root.make(&active);
    EXPECT_EQ(SipEndpoint::STATE_ACTIVE, second->getState());
    EXPECT_TRUE(second->isActiveUnder(guidOf(20)));

    // With no entry the endpoint is Nonexistent, stays out of the set, and both display-name
    // getters fall back to Unnamed endpoint.
    TestSipEndpoint *bare = root.make(nullptr);
    EXPECT_EQ(SipEndpoint::STATE_NONEXISTENT, bare->getState());
    EXPECT_EQ(0u, root.set.count(bare));
    EXPECT_EQ("Unnamed endpoint", bare->getDisplayName());
    char name[64];
    bare->getDisplayName(name, sizeof name);
    EXPECT_STREQ("Unnamed endpoint", name);
    EXPECT_FALSE(bare->isAudioMuted());
    EXPECT_FALSE(bare->isConnected());
    EXPECT_TRUE(bare->canEdit());
    EXPECT_EQ(ServerObject::OBJECT_TYPE_ENDPOINT, bare->getObjectType());
}

TEST(SipEndpointTest, CreationSucceedsFailsOrCannotBeSent)
{
    FakeSipRoot root;
    TestSipEndpoint *endpoint = root.make(nullptr);
    // Creation moves the endpoint to Creating, enters it into the set and takes URI and screens
    // from the record. It also sends one create whose pending request holds a second reference, so
    // the usage count is 2.
    endpoint->createResource(createRecord("sip:new@example.net", 2));
    EXPECT_EQ(SipEndpoint::STATE_CREATING, endpoint->getState());
    EXPECT_EQ(1u, root.set.count(endpoint));
    EXPECT_EQ("sip:new@example.net", endpoint->getUri());
    EXPECT_EQ(2u, endpoint->getScreens());
    ASSERT_EQ(1u, root.creates.size());
    EXPECT_EQ(2u, endpoint->usageCount()); // the creator holds it
    // Success stores GUID 9 as the configured GUID. It queues a creation-status event, then a
    // state change, and once both are popped the endpoint is Inactive and back to one reference.
    root.creates[0].second->succeeded(guidOf(9));
    // The last release so far is the creator's (the events it queued are
    // still held).
    ASSERT_FALSE(endpoint->heldAtRelease.empty());
    EXPECT_TRUE(endpoint->heldAtRelease.back()) << "the creator's reference goes under the events mutex";
    EXPECT_TRUE(sameGuid(guidOf(9), endpoint->getConfiguredGuid()));
    EXPECT_EQ((std::vector<int32_t>{ServerObjectEvent::EVENT_TYPE_RESOURCE_CREATION_STATUS,
                                    ServerObjectEvent::EVENT_TYPE_STATE_CHANGED}),
              root.popAll(endpoint));
    EXPECT_EQ(SipEndpoint::STATE_INACTIVE, endpoint->getState());
    EXPECT_EQ(1u, endpoint->usageCount());

    // A failed creation moves the state on, to Nonexistent.
    TestSipEndpoint *failing = root.make(nullptr);
    failing->createResource(createRecord("sip:bad@example.net", 1));
    // Failure code 5 gives the same two events but ends in Nonexistent, since there is still no
    // configured GUID.
    root.creates[1].second->failed(5);
    ASSERT_FALSE(failing->heldAtRelease.empty());
    EXPECT_TRUE(failing->heldAtRelease.back()) << "the creator's reference goes under the events mutex";
    EXPECT_EQ((std::vector<int32_t>{ServerObjectEvent::EVENT_TYPE_RESOURCE_CREATION_STATUS,
                                    ServerObjectEvent::EVENT_TYPE_STATE_CHANGED}),
              root.popAll(failing));
    EXPECT_EQ(SipEndpoint::STATE_NONEXISTENT, failing->getState());

    // One that cannot be sent fails the same way at once.
    root.sendsWork = false;
    TestSipEndpoint *unsent = root.make(nullptr);
    unsent->createResource(createRecord("sip:unsent@example.net", 1));
    root.popAll(unsent);
    EXPECT_EQ(SipEndpoint::STATE_NONEXISTENT, unsent->getState());
    EXPECT_EQ(1u, unsent->usageCount()); // no creator left holding it
}

TEST(SipEndpointTest, ModifyDestroyActivateAndDeactivateSendWhatTheyHave)
{
    FakeSipRoot root;
    TestSipEndpoint *bare = root.make(nullptr);
    // An endpoint without a configured GUID sends nothing for destroy, activate or deactivate, and
    // activate reports false.
    bare->destroyResource();
    EXPECT_TRUE(root.destroys.empty());
    EXPECT_FALSE(bare->activate());
    bare->deactivate();
    EXPECT_TRUE(root.activates.empty());
    EXPECT_TRUE(root.deactivates.empty());

    Entry entry;
    TestSipEndpoint *endpoint = root.make(&entry);
    // The URI is 4 + 300 = 304 characters; the record keeps 255 of them, and the name stays empty.
    // The endpoint's own URI changes only when a later list entry reports the new value.
    std::string longUri = "sip:" + std::string(300, 'x');
    endpoint->modifyResource(longUri.c_str(), 2);
    ASSERT_EQ(1u, root.modifies.size());
    EXPECT_TRUE(sameGuid(guidOf(1), root.modifies[0].guid));
    EXPECT_EQ(WqManagementClientMessages::RESOURCE_TYPE_SIP, root.modifies[0].type);
    EXPECT_STREQ("", root.modifies[0].name);
    EXPECT_EQ(255u, strlen(root.modifies[0].parameters.sip.uri));
    EXPECT_EQ(2u, root.modifies[0].parameters.sip.numScreens);
    EXPECT_EQ("sip:room4@example.net", endpoint->getUri()); // until the list says

    endpoint->destroyResource();
    ASSERT_EQ(1u, root.destroys.size());
    EXPECT_TRUE(sameGuid(guidOf(1), root.destroys[0]));

    EXPECT_TRUE(endpoint->activate());
    ASSERT_EQ(1u, root.activates.size());
    EXPECT_TRUE(sameGuid(guidOf(1), root.activates[0]));
    root.lock();
    // Once the resource list reports GUID 30, activate returns true without sending again.
    // Deactivate sends that active GUID 30, not the configured GUID 1 that activate used.
    endpoint->setResourceListGuids({guidOf(30)});
    root.unlock();
    EXPECT_TRUE(endpoint->activate()); // already active: nothing sent
    EXPECT_EQ(1u, root.activates.size());
    endpoint->deactivate();
    ASSERT_EQ(1u, root.deactivates.size());
    EXPECT_TRUE(sameGuid(guidOf(30), root.deactivates[0]));
}

TEST(SipEndpointTest, StateFollowsConfirmedGuidsAndTheBecomingActiveFlow)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = root.make(&entry);

    // A state change that changes nothing is dropped.
    root.lock();
    endpoint->queueStateChanged();
    root.unlock();
    EXPECT_EQ(nullptr, endpoint->popEvent());

    // Inactive while becoming active: activate again.
    endpoint->setBecomingActive(true);
    root.lock();
    // Clearing the configured GUID drops the state to Nonexistent, which the next step moves away
    // from.
    endpoint->setConfiguredGuid(nullptr);
    endpoint->queueStateChanged();
    root.unlock();
    root.popAll(endpoint);
    EXPECT_EQ(SipEndpoint::STATE_NONEXISTENT, endpoint->getState());
    root.lock();
    WqGuid configured = guidOf(1);
    // Restoring GUID 1 gives one event from Nonexistent to Inactive. Because the endpoint is
    // becoming active, popping that event also sends one activate for GUID 1.
    endpoint->setConfiguredGuid(&configured);
    endpoint->queueStateChanged();
    root.unlock();
    ServerObjectEvent *event = endpoint->popEvent();
    ASSERT_NE(nullptr, event);
    auto *state = static_cast<ServerObjectEventStateChanged *>(event);
    EXPECT_EQ(SipEndpoint::STATE_INACTIVE, state->newState);
    EXPECT_EQ(SipEndpoint::STATE_NONEXISTENT, state->oldState);
    delete event;
    ASSERT_EQ(1u, root.activates.size());
    EXPECT_TRUE(sameGuid(guidOf(1), root.activates[0]));

    // A GUID the list reports is not yet confirmed; the device list's is.
    root.lock();
    endpoint->setResourceListGuids({guidOf(40)});
    endpoint->queueStateChanged();
    root.unlock();
    // A GUID only the resource list reports leaves the state Inactive, so the queued change is
    // dropped and the pop returns null.
    EXPECT_EQ(nullptr, endpoint->popEvent());
    root.lock();
    // Once the device list also reports GUID 40, the endpoint is Active. It is published as the
    // shared one under GUID 40, and the becoming-active flag is cleared.
    endpoint->addDeviceListGuid(guidOf(40));
    endpoint->queueStateChanged();
    root.unlock();
    root.popAll(endpoint);
    EXPECT_EQ(SipEndpoint::STATE_ACTIVE, endpoint->getState());
    ASSERT_EQ(1u, root.published.size());
    EXPECT_TRUE(sameGuid(guidOf(40), root.published[0]));
    EXPECT_FALSE(endpoint->isBecomingActive());

    // The active endpoint falling back to Inactive (its GUIDs only listed,
    // none confirmed) clears the shared one.
    Entry listed;
    listed.configured = guidOf(2);
    listed.active = {guidOf(41)};
    TestSipEndpoint *other = root.make(&listed);
    EXPECT_EQ(SipEndpoint::STATE_ACTIVE, other->getState());
    root.lock();
    // This endpoint is made the shared active one. Its only GUID, 41, comes from a list entry and
    // no device list confirms it, so the state change takes it to Inactive and the second
    // publication is of no endpoint.
    root.activeEndpointModel = other;
    other->queueStateChanged();
    root.unlock();
    root.popAll(other);
    EXPECT_EQ(SipEndpoint::STATE_INACTIVE, other->getState());
    ASSERT_EQ(2u, root.published.size());
    EXPECT_TRUE(root.publishedNone[1]);
    EXPECT_EQ(1u, root.activates.size()); // not becoming active: no activation
    root.lock();
    root.activeEndpointModel = nullptr;
    root.unlock();
}

TEST(SipEndpointTest, ConnectionStatusAndActivationFailure)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = root.make(&entry);
    root.lock();
    // The first status (false) equals the current value and is dropped at the pop. The second
    // (true) is delivered as the one event, and it updates the mute state exactly once.
    endpoint->queueEvent(new ServerObjectEventResourceConnectionStatus(false), __FILE__, __LINE__);
    endpoint->queueEvent(new ServerObjectEventResourceConnectionStatus(true), __FILE__, __LINE__);
    root.unlock();
    // The unchanged value is dropped; the change reaches the wrapper.
    EXPECT_EQ((std::vector<int32_t>{ServerObjectEvent::EVENT_TYPE_RESOURCE_CONNECTION_STATUS}), root.popAll(endpoint));
    EXPECT_TRUE(endpoint->isConnected());
    EXPECT_EQ(1, root.muteUpdates);

    // The list reports no active GUID while connected: not connected.
    root.lock();
    endpoint->updateFromListEntry(&entry);
    root.unlock();
    root.popAll(endpoint);
    EXPECT_FALSE(endpoint->isConnected());

    // Every GUID withdrawn while becoming active: the shared endpoint goes.
    endpoint->setBecomingActive(true);
    root.lock();
    // GUID 50 is added and then withdrawn while becoming active. The pop yields an activate-failed
    // event, and the single publication is of no endpoint.
    endpoint->setResourceListGuids({guidOf(50)});
    endpoint->setResourceListGuids({});
    root.unlock();
    std::vector<int32_t> types = root.popAll(endpoint);
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), ServerObjectEvent::EVENT_TYPE_ACTIVATE_FAILED));
    ASSERT_EQ(1u, root.published.size());
    EXPECT_TRUE(root.publishedNone[0]);
    endpoint->setBecomingActive(false);
}

TEST(SipEndpointTest, ListUpdatesAndInfoEventsReplaceNameAndSipInformation)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = root.make(&entry);
    entry.uri = "sip:renamed@example.net";
    entry.screens = 2;
    entry.lastUsed = 2000;
    root.lock();
    // The list entry replaces the URI, screen count and last-used time, and the info event
    // replaces the display name. Neither shows until popAll has run.
    endpoint->updateFromListEntry(&entry);
    endpoint->queueEvent(new ServerObjectEventInfoChanged("Room 4"), __FILE__, __LINE__);
    root.unlock();
    root.popAll(endpoint);
    EXPECT_EQ("sip:renamed@example.net", endpoint->getUri());
    EXPECT_EQ(2u, endpoint->getScreens());
    EXPECT_EQ(2000, endpoint->lastUsed());
    EXPECT_STREQ("Room 4", endpoint->displayName());

    // An entry without SIP information leaves it.
    entry.hasSip = false;
    root.lock();
    endpoint->updateFromListEntry(&entry);
    root.unlock();
    root.popAll(endpoint);
    EXPECT_EQ("sip:renamed@example.net", endpoint->getUri());

    // The debug dump writes the URI, last-used time, a SIP section with screens, URI and
    // connection flag, and then the state name, in that order.
    StringWriter dump;
    endpoint->writeDebug(dump);
    EXPECT_NE(std::string::npos, dump.text.find("  sip:renamed@example.net\n  Last used: 2000\n  SIP\n"
                                                "  Num screens: 2\n  URI: sip:renamed@example.net\n"
                                                "  Connected: 0\n  Inactive\n"));
}

TEST(SipEndpointTest, SearchMatchesTheStartOfNameOrUri)
{
    FakeSipRoot root;
    Entry entry;
    entry.uri = "sip:lobby@example.net";
    TestSipEndpoint *named = root.make(&entry);
    root.lock();
    named->queueEvent(new ServerObjectEventInfoChanged("Room 4"), __FILE__, __LINE__);
    root.unlock();
    root.popAll(named);
    Entry byUri;
    byUri.uri = "room@example.net";
    TestSipEndpoint *addressed = root.make(&byUri);

    struct Case {
        std::string text;
        bool named;
        bool addressed;
    };
    // Matching is a case-insensitive prefix test against the display name Room 4 or the URI. ROOM
    // matches both objects, room 4 only the name, and SIP:LOB only the named one's URI. An empty
    // string matches both, and 256 or 257 characters match neither.
    const Case cases[] = {
        {"ROOM", true, true},
        {"room 4", true, false},
        {"SIP:LOB", true, false},
        {"lobby", false, false}, // not at the start
        {"", true, true},
        {std::string(256, 'r'), false, false},
        {std::string(257, 'r'), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.named, named->matchesSearchString(c.text.c_str())) << c.text.size() << " " << c.text;
        EXPECT_EQ(c.addressed, addressed->matchesSearchString(c.text.c_str())) << c.text;
    }
    // A null search string matches nothing.
    EXPECT_FALSE(named->matchesSearchString(nullptr));

    // A 256-character prefix can match when the URI is that long.
    Entry longEntry;
    longEntry.uri = std::string(255, 'z');
    TestSipEndpoint *longOne = root.make(&longEntry);
    // 255 upper-case Z match a URI of 255 z, so the case-insensitive compare covers the full
    // length.
    EXPECT_TRUE(longOne->matchesSearchString(std::string(255, 'Z').c_str()));
}

TEST(SipEndpointTest, TheMoreRecentlyUsedSortsFirstAndEqualTimesByUri)
{
    FakeSipRoot root;
    Entry a;
    a.uri = "sip:a@example.net";
    a.lastUsed = 5000;
    Entry b;
    b.uri = "sip:b@example.net";
    b.lastUsed = 5000;
    Entry older;
    older.uri = "sip:0@example.net";
    older.lastUsed = 4000;
    TestSipEndpoint *first = root.make(&a);
    TestSipEndpoint *second = root.make(&b);
    TestSipEndpoint *third = root.make(&older);
    // With equal times of 5000, the order falls to the URIs, a before b, giving -1 and 1, and
    // self-comparison gives 0. With different times the result is the difference, 5000 - 4000 =
    // 1000 and its negative, so the more recent endpoint sorts first.
    EXPECT_EQ(-1, first->compare(second));
    EXPECT_EQ(1, second->compare(first));
    EXPECT_EQ(0, first->compare(first));
    EXPECT_EQ(1000, third->compare(first));
    EXPECT_EQ(-1000, first->compare(third));
}

} // namespace
