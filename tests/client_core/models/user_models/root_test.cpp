// The models' root over recorded connection parts and a recording XMPP
// connection: its lifecycle (gate, NoMoreModels, Destroyed), the connection
// sequence driven step by step through its root events, and the contacts
// it finds and makes from favourites, the roster, presence and messages.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/user_models/user_models.h"
#include "common/wq_random/wq_random.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "protocols/xmpp/client/roster.h"
#include "tools/models_driver/plain_models.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::Models;
using UserModelsFake::Parts;

namespace {

const char MANAGEMENT[] = "management.example.net";

// Step 9 of the constructor registers the presence handler, the last step
// before the gate opens: a favourites report sent from another thread
// there must wait until the constructor has finished.
class RecordingRoster : public Xmpp::RosterInterface {
public:
    // Keeps a pointer to a vector the connection owns, so every roster the connection creates
    // writes to the same list. That vector must outlive each roster.
    explicit RecordingRoster(std::vector<std::string> *items) : m_items(items) {}
    bool setItem(const char *jid, const char *name, const char *const *, uint32_t) override
    {
        m_items->push_back(std::string(jid) + "|" + (name != nullptr ? name : ""));
        // Every set is reported as successful, so the root never sees a failed roster write.
        return true;
    }
    bool removeItem(const char *) override { return true; }

private:
    std::vector<std::string> *m_items;
};

// Adds two things to the recording connection: roster capture, and a one-shot probe that fires
// while the root registers itself as the presence handler.
class GateProbeConnection : public XmppFake::RecordingConnection {
public:
    // The roster list's store: every item it sets is recorded.
    Xmpp::RosterInterface *createRoster(Xmpp::RosterEventHandler *) override
    {
        // Each call makes a new roster, and all of them share rosterItems. A roster made by a
        // rebuilt root keeps adding to the same record.
        return new RecordingRoster(&rosterItems);
    }
    std::vector<std::string> rosterItems;

    // Called while the root is still being built (after its receivers are
    // made): a favourite handed over from another thread now must be taken
    // in at once, as a receiver thread handing over published items holds
    // locks the rest of the construction may need.
    void setPresenceEventHandler(Xmpp::PresenceEventHandler *handler) override
    {
        // The probe runs only when the handler being registered is the root itself and the probe
        // is armed. Any other handler, or an unarmed probe, leaves this a plain registration.
        auto *root = dynamic_cast<UserModels *>(handler);
        if (root == nullptr || !probe)
            return;
        // The probe is disarmed before its thread starts, so it fires at most once per arming even
        // if registration happens again.
        probe = false;
        thread = platform_thread_start_joinable([this, root] {
            WqManagementClientMessages::ContactEntry entry{};
            wq_guid_create(&entry.guid);
            entry.contact.methodCount = 1;
            entry.contact.methods[0].type = 1;
            std::snprintf(entry.contact.methods[0].value, sizeof entry.contact.methods[0].value, "bob@example.net");
            root->favouriteListEventHandler()->contactAdded(entry);
            handled = true;
        });
        // A handler kept waiting for the construction never ends in time.
        for (int i = 0; i < 2000 && !handled.load(); ++i)
            platform_thread_sleep_ms(10);
        // This is captured while still inside the root's construction. True means the favourite
        // was taken in before the root was finished.
        handledDuringConstruction = handled.load();
    }
    void joinProbe()
    {
        // Joins only a thread that was started, then clears the pointer. A second call, such as
        // the fixture's teardown after a test already joined, does nothing.
        if (thread != nullptr)
            platform_thread_join(thread);
        thread = nullptr;
    }
    bool probe = false;
    PlatformJoinableThread *thread = nullptr;
    // Atomic because the probe thread writes it while the constructing thread polls it.
    std::atomic<bool> handled{false};
    bool handledDuringConstruction = false;
};

// Fixture that builds a root over the fake parts for each test. Its teardown walks the root all
// the way to its Destroyed event and checks that every model it made is gone.
class UserModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Initialised before the root is built and before any test creates GUIDs with
        // wq_guid_create.
        wq_random_initialise();
        build();
    }
    void build()
    {
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.connectionParts = &parts;
        // With a dummy local video source, the permanent-model count of 12 includes that source.
        config.dummySource = true;
        std::snprintf(config.localContact, sizeof config.localContact, "Alice");
        // A failed ASSERT here only leaves build. That is why TearDown and drain both tolerate a
        // null root.
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
    }
    // Teardown may run twice in one test: the construction-probe test calls it, rebuilds, and
    // gtest calls it again. A null root, left by a Destroyed event, makes it return at once.
    void TearDown() override
    {
        if (root == nullptr)
            return;
        // Whatever the test left in flight ends the way the network would.
        while (!parts.turns.empty())
            parts.answerTurn(0);
        drain();
        root->disconnect(0);
        drain();
        // A discovery still running is failed as the network would fail it. Otherwise it would
        // stay in flight and allModelsDestroyed would be false.
        if (parts.current != nullptr) {
            parts.current->handler->failed(1);
            drain();
        }
        ASSERT_TRUE(root->allModelsDestroyed());
        root->releaseRootModels();
        // Bounded to 10 collect-and-drain rounds. A root that never emits Destroyed ends the loop,
        // and the expectation below reports it instead of the test hanging.
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            drain();
        }
        EXPECT_EQ(nullptr, root) << "no Destroyed event";
        EXPECT_EQ(1, destroyedEvents);
        // The factory's live count must be zero: every model it made has been freed by the end.
        EXPECT_EQ(0u, factory.live());
        xmpp.joinProbe();
    }
    // Pops every root event; returns their types (and deletes the root on
    // Destroyed).
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        // The loop stops on an empty queue or on Destroyed. After Destroyed the root is no longer
        // touched, so collect is skipped for that event.
        while (root != nullptr) {
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            types.push_back(event->type);
            if (event->type == ModelEvent::EVENT_TYPE_DESTROYED) {
                root = nullptr;
                // Counted so teardown can require exactly one Destroyed per root.
                ++destroyedEvents;
            }
            delete event;
            if (root != nullptr)
                factory.collect(root);
        }
        return types;
    }
    // connect, a chosen server, its hello answer, popped.
    void signIn(uint32_t lastHelloTime = 0, const char *lastHelloJid = "")
    {
        root->connect();
        ASSERT_NE(nullptr, parts.current);
        parts.current->handler->serverChosen(MANAGEMENT);
        ASSERT_FALSE(parts.hellos.empty());
        // The hello answer also starts one TURN request. Tests that need none left in flight
        // answer it themselves.
        parts.answerHello(MANAGEMENT, "pubsub.example.net", "status", lastHelloTime, lastHelloJid, 2);
        drain();
    }
    // Plain linear search over a drained batch of event types.
    static bool has(const std::vector<int32_t> &types, int32_t type)
    {
        for (int32_t t : types)
            if (t == type)
                return true;
        return false;
    }

    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    GateProbeConnection xmpp;
    Parts parts;
    // Set to null by drain when Destroyed arrives. Teardown and later checks rely on that.
    UserModels *root = nullptr;
    int destroyedEvents = 0;
};

// ---- Lifecycle ----

TEST_F(UserModelsTest, ConstructionMakesTheRootListsAndSpecialContactsAsPermanentModels)
{
    EXPECT_NE(nullptr, root->getContactList());
    EXPECT_NE(nullptr, root->getRecentContactsList());
    EXPECT_NE(nullptr, root->getCallList());
    EXPECT_NE(nullptr, root->getLocalVideoSourceList());
    ASSERT_NE(nullptr, root->getLocalContact());
    EXPECT_TRUE(root->getLocalContact()->isLocalContact());
    EXPECT_TRUE(root->getServerContact()->isServer());
    // The lists, the two contact lists, the two special contacts and the
    // dummy local video source are all permanent.
    EXPECT_EQ(root->modelCount(), root->permanentModelCount());
    EXPECT_EQ(12u, root->permanentModelCount());
    // Without the endpoint-list switch, the generic endpoint list is the SIP endpoint list itself.
    EXPECT_EQ(root->getSipEndpointList(), root->getEndpointList());
    EXPECT_EQ(MUTE_STATE_UNMUTED, root->getAudioMuteState());
    // The keepalive sender exists and the root listens for presence.
    EXPECT_NE(nullptr, parts.keepaliveHandler);
    EXPECT_NE(nullptr, root->deviceResourceLookup());
}

TEST_F(UserModelsTest, AHandlerCallDuringConstructionIsTakenInWithoutWaitingForIt)
{
    // Tear the fixture's root down and build one with the probe armed.
    TearDown();
    // Reset because the first teardown already counted one Destroyed. The final teardown expects
    // exactly one for the rebuilt root.
    destroyedEvents = 0;
    // Clears the first root's hellos, so they cannot satisfy checks against the rebuilt one.
    parts.hellos.clear();
    xmpp.probe = true;
    build();
    // Joined before reading the flag, so the probe thread has finished writing.
    xmpp.joinProbe();
    EXPECT_TRUE(xmpp.handledDuringConstruction);
    // Every findContact in these tests runs under the root's lock.
    root->lock();
    Contact *bob = root->findContact(CONTACT_METHOD_TYPE_XMPP, "bob@example.net", 0);
    root->unlock();
    ASSERT_NE(nullptr, bob);
    ASSERT_EQ(1u, bob->getFavouriteGuids().size());
    // The favourite is withdrawn by its one GUID before the rebuilt root is torn down.
    root->favouriteListEventHandler()->contactRemoved(*bob->getFavouriteGuids().begin());
}

TEST_F(UserModelsTest, NoMoreModelsWaitsForTheTurnRequestInFlightAndDestroyedComesOnce)
{
    signIn();
    ASSERT_EQ(1u, parts.turns.size()); // asked after the hello answer
    // The one exchange in flight is the TURN request asked after the hello answer.
    EXPECT_EQ(1, root->exchangesInFlight());
    root->disconnect(0);
    // NoMoreModels is held back while that request is out.
    EXPECT_FALSE(has(drain(), ModelEvent::EVENT_TYPE_NO_MORE_MODELS));
    EXPECT_FALSE(root->allModelsDestroyed());
    // Only answering it releases NoMoreModels.
    parts.answerTurn(1);
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_NO_MORE_MODELS));
    EXPECT_TRUE(root->allModelsDestroyed());
    // The fixture's teardown checks that Destroyed arrives exactly once.
}

TEST_F(UserModelsTest, AfterReleaseRootModelsAnAdditionIsIgnored)
{
    // Nothing is in flight before sign-in, so NoMoreModels comes in the same drain.
    root->disconnect(1);
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_NO_MORE_MODELS));
    const size_t before = root->contactCount();
    root->releaseRootModels();
    WqManagementClientMessages::ContactEntry entry{};
    wq_guid_create(&entry.guid);
    entry.contact.methodCount = 1;
    entry.contact.methods[0].type = 1;
    std::snprintf(entry.contact.methods[0].value, sizeof entry.contact.methods[0].value, "carol@example.net");
    // After releaseRootModels, a favourite handed over is dropped: the contact count stays the
    // same.
    root->favouriteListEventHandler()->contactAdded(entry);
    EXPECT_EQ(before, root->contactCount());
    // The root is walked to Destroyed here, so the fixture's teardown finds a null root and
    // returns early.
    for (int i = 0; i < 10 && root != nullptr; ++i) {
        factory.collect(root);
        drain();
    }
    EXPECT_EQ(nullptr, root);
    EXPECT_EQ(1, destroyedEvents);
}

// ---- Server connection ----

TEST_F(UserModelsTest, TheSequenceRunsThroughHelloTurnStatusAndKeepalive)
{
    signIn();
    EXPECT_EQ(1, parts.discoveriesStarted);
    // One discovery was created and one destroyed, so no discovery is left running after sign-in.
    EXPECT_EQ(1, parts.discoveriesDestroyed); // ended once the hello was answered
    ASSERT_EQ(1u, parts.hellos.size());
    EXPECT_EQ(MANAGEMENT, parts.hellos[0].server);
    EXPECT_EQ(USER_MODELS_KEEPALIVE_S, parts.hellos[0].interval);
    char server[256];
    root->getManagementServer(server, sizeof server);
    EXPECT_STREQ(MANAGEMENT, server);
    EXPECT_EQ(2u, root->getProtocol());
    ASSERT_EQ(1u, parts.statuses.size());
    // The status subscription joins the hello answer's node and item: "pubsub.example.net" and
    // "status" give "pubsub.example.net status".
    EXPECT_EQ("pubsub.example.net status", parts.statuses[0]);
    EXPECT_EQ(MANAGEMENT, parts.keepalive.server);
    ASSERT_FALSE(parts.keepalive.intervals.empty());
    EXPECT_EQ(USER_MODELS_KEEPALIVE_S, parts.keepalive.intervals.back());
    ASSERT_EQ(1u, parts.turnTargets.size());
    EXPECT_EQ(MANAGEMENT, parts.turnTargets[0]);
    // Two servers in the answer: getTurnServers returns true with serverCount 2, and nothing stays
    // in flight.
    parts.answerTurn(2);
    drain();
    WqManagementClientMessages::TurnServerResponse servers{};
    EXPECT_TRUE(root->getTurnServers(&servers));
    EXPECT_EQ(2u, servers.serverCount);
    EXPECT_EQ(0, root->exchangesInFlight());
    // A TURN answer without servers counts as a failure.
    root->setFetchTurnServers(true);
    parts.answerTurn(0);
    EXPECT_FALSE(root->getTurnServers(&servers));
    // The hello's names reached the local contact.
    factory.collect(root);
    EXPECT_EQ("Alice L", root->getLocalContact()->getDisplayNameString());
    EXPECT_EQ("Liddell", root->getLocalContact()->getLastName());
}

TEST_F(UserModelsTest, TwoServerDownsInARowStartOneDiscovery)
{
    signIn();
    parts.answerTurn(1);
    drain();
    const int before = parts.discoveriesCreated;
    // The first serverDown starts a discovery. The second, arriving while it runs, must not start
    // another: the created count rises by exactly one.
    parts.statusHandler->serverDown(0);
    parts.statusHandler->serverDown(1);
    drain();
    EXPECT_EQ(before + 1, parts.discoveriesCreated);
    // The single exchange in flight is that discovery.
    EXPECT_EQ(1, root->exchangesInFlight());
}

TEST_F(UserModelsTest, AServerUpDuringDiscoverySendsNoHelloButAfterwardsOne)
{
    signIn();
    parts.answerTurn(1);
    drain();
    parts.keepaliveHandler->failed();
    drain(); // discovery runs again
    // The keepalive failure started a new discovery, so parts.current is set again.
    ASSERT_NE(nullptr, parts.current);
    const size_t hellos = parts.hellos.size();
    parts.statusHandler->serverUp();
    drain();
    // A server-up during discovery sends no hello, so the count is unchanged.
    EXPECT_EQ(hellos, parts.hellos.size());
    // Discovery ends with a hello answer; then a server-up sends a fresh
    // hello to the known server.
    parts.current->handler->serverChosen(MANAGEMENT);
    parts.answerHello(MANAGEMENT);
    drain();
    // Answers the TURN request the discovery's hello answer started. The next serverUp then sends
    // a hello to the known server, which makes two more hellos than before.
    parts.answerTurn(1);
    parts.statusHandler->serverUp();
    drain();
    ASSERT_EQ(hellos + 2, parts.hellos.size());
    EXPECT_EQ(MANAGEMENT, parts.hellos.back().server);
    // Answered so no hello is left in flight for teardown.
    parts.answerHello(MANAGEMENT);
    drain();
}

TEST_F(UserModelsTest, APreHelloTimeOutRestartsDiscoveryUnlessDisconnecting)
{
    root->connect();
    // Failure 3 before any hello counts as a pre-hello timeout. It creates a second discovery.
    parts.current->handler->failed(3);
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_PRE_HELLO_TIMED_OUT));
    EXPECT_EQ(2, parts.discoveriesCreated);
    root->disconnect(1);
    // Once disconnecting, the same failure ends the discovery without creating a third. Nothing
    // stays in flight and no discovery is current.
    parts.current->handler->failed(3);
    drain();
    EXPECT_EQ(2, parts.discoveriesCreated);
    EXPECT_EQ(0, root->exchangesInFlight());
    EXPECT_EQ(nullptr, parts.current);
}

TEST_F(UserModelsTest, NoCallBridgeSendsAHelloThroughTheLookupAndNoServerStopsTheKeepalive)
{
    root->connect();
    // Failure 0 sends the hello with an empty server name, which the root uses as lookup mode.
    parts.current->handler->failed(0);
    ASSERT_EQ(1u, parts.hellos.size());
    EXPECT_EQ("", parts.hellos[0].server); // lookup mode
    parts.failHello(0);
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_NO_MANAGEMENT_SERVER));
    // An empty interval list is mapped to 1, so the expectation fails if the keepalive was never
    // set, instead of reading back() of an empty vector.
    EXPECT_EQ(0u, parts.keepalive.intervals.empty() ? 1u : parts.keepalive.intervals.back());
    EXPECT_EQ(0, root->exchangesInFlight());
}

TEST_F(UserModelsTest, AHelloThatCannotBeSentStartsDiscoveryAgain)
{
    root->connect();
    // Only the hello for this one serverChosen fails to send. The flag is restored at once, so
    // later hellos work.
    parts.helloWorks = false;
    parts.current->handler->serverChosen(MANAGEMENT);
    parts.helloWorks = true;
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_PRE_HELLO_TIMED_OUT));
    EXPECT_EQ(2, parts.discoveriesCreated);
}

TEST_F(UserModelsTest, TheLastLoginMessageAppearsOnceAndNeverForTheOwnAddress)
{
    ClientCore::Branding::BrandingData branding;
    // The last-login message is shown only when branding enables it.
    branding.lastLoginMessage = true;
    root->setBrandingData(branding);
    // Login time 1700000000 from another resource of a different address than the client's own.
    // One message appears on the server contact.
    signIn(1700000000, "alice@example.net/laptop");
    factory.collect(root);
    EXPECT_EQ(1u, root->getServerContact()->messageCount());
    EXPECT_EQ(1700000000u, root->getLastLoginTime());
    // The same time again (a server-up hello): nothing new.
    parts.statusHandler->serverUp();
    drain();
    // An answer repeating the same time adds no message.
    parts.answerHello(MANAGEMENT, "pubsub.example.net", "status", 1700000000, "alice@example.net/laptop");
    drain();
    factory.collect(root);
    EXPECT_EQ(1u, root->getServerContact()->messageCount());
    // A newer time from this very client: no message either.
    parts.statusHandler->serverUp();
    drain();
    // A newer time, 1700000100, but from the client's own full JID. The time is stored, yet no
    // message is added.
    parts.answerHello(MANAGEMENT, "pubsub.example.net", "status", 1700000100, xmpp.m_fullJid.c_str());
    drain();
    factory.collect(root);
    EXPECT_EQ(1u, root->getServerContact()->messageCount());
    EXPECT_EQ(1700000100u, root->getLastLoginTime());
    // The server-up hellos kept the subscription (same node): one monitor.
    EXPECT_EQ(1, parts.liveStatus);
}

TEST_F(UserModelsTest, SuspendedStopsTheKeepaliveAndAHelloAnnounces600Seconds)
{
    signIn();
    // Suspending sets the keepalive interval to 0 at once.
    root->setSuspended(true);
    EXPECT_EQ(0u, parts.keepalive.intervals.back());
    parts.statusHandler->serverUp();
    drain();
    ASSERT_FALSE(parts.hellos.empty());
    EXPECT_EQ(USER_MODELS_SUSPENDED_HELLO_KEEPALIVE_S, parts.hellos.back().interval);
    parts.answerHello(MANAGEMENT);
    drain();
    // While suspended, the hello answer does not restart the keepalive.
    EXPECT_EQ(0u, parts.keepalive.intervals.back());
    root->setSuspended(false);
    EXPECT_EQ(USER_MODELS_KEEPALIVE_S, parts.keepalive.intervals.back());
    // The expectation pins that a keepalive requested with 30 records 60 as sent.
    EXPECT_TRUE(root->sendKeepalive(30));
    EXPECT_EQ(60u, parts.keepalive.sent.back());
}

TEST_F(UserModelsTest, AProfileIsTakenWhenItsEventIsPopped)
{
    WqManagementClientMessages::UserProfile profile{};
    profile.applyDefaults();
    profile.canChat = false;
    profile.hasCanChat = true;
    // The profile is queued and takes effect only when its event is popped. Until drain,
    // chatAllowed keeps its old value.
    root->profileReceived(profile);
    EXPECT_TRUE(root->chatAllowed());
    EXPECT_TRUE(has(drain(), ModelEvent::EVENT_TYPE_USER_PROFILE_RECEIVED));
    EXPECT_FALSE(root->chatAllowed());
    // The user's own sign-out gives every permission back.
    root->disconnect(0);
    drain();
    EXPECT_TRUE(root->chatAllowed());
}

// ---- Contacts ----

class FakeRosterEntry : public ClientCore::Xmpp::RosterListEntryInterface {
public:
    // A roster entry with fixed presence and client type (both 4), no services and no resources.
    // Only the JID varies.
    explicit FakeRosterEntry(std::string jid) : m_jid(std::move(jid)) {}
    uint32_t getPresenceState() override { return 4; }
    uint32_t getClientType() override { return 4; }
    std::string getJid() override { return m_jid; }
    uint64_t getServices() override { return 0; }
    void enumerateResources(ClientCore::Xmpp::RosterListEntryEnumerator *) override {}

private:
    std::string m_jid;
};

// root->message is given a malloc'ed copy of the body. The test keeps no pointer to it.
char *heapText(const char *text)
{
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

void chatFrom(UserModels *root, const std::string &from, const char *body)
{
    root->message(from.c_str(), static_cast<uint32_t>(from.size()), "alice@example.net", 17, "id", 2, true,
                  heapText(body), static_cast<uint32_t>(std::strlen(body)), nullptr, 0, nullptr, 0, 1700000000);
}

TEST_F(UserModelsTest, AStrangersChatCreatesOneContactWithOneMethodOfFlagTwo)
{
    const size_t before = root->contactCount();
    chatFrom(root, "mallory@example.org/phone", "hello");
    // A second resource of the same bare address finds the existing contact, so the count rises by
    // one in total.
    chatFrom(root, "mallory@example.org/desk", "again");
    EXPECT_EQ(before + 1, root->contactCount());
    root->lock();
    ContactMethod *method = nullptr;
    // The lookup is by bare address. The method's URI holds no resource part.
    Contact *contact = root->findContact(CONTACT_METHOD_TYPE_XMPP, "mallory@example.org", 0, &method);
    root->unlock();
    ASSERT_NE(nullptr, contact);
    ASSERT_NE(nullptr, method);
    EXPECT_EQ(CONTACT_SOURCE_FAVOURITES, method->getSourceFlags());
    EXPECT_EQ("mallory@example.org", method->getUri());
    factory.collect(root);
    EXPECT_EQ(2u, contact->messageCount());
    // Each resource gets its own thread on the one contact.
    EXPECT_EQ(2u, contact->threadCount()); // one per resource
}

TEST_F(UserModelsTest, AFloodOfStrangersStaysBoundedAndKnownContactsStillGetTheirMessages)
{
    // Fifty more distinct senders than the stranger limit.
    for (uint32_t i = 0; i < USER_MODELS_MAX_STRANGER_CONTACTS + 50; ++i)
        chatFrom(root, "spam" + std::to_string(i) + "@example.org/x", "buy");
    EXPECT_EQ(USER_MODELS_MAX_STRANGER_CONTACTS, root->strangerContactCount());
    // A subscription request from yet another stranger is dropped too.
    const size_t contacts = root->contactCount();
    root->subscriptionRequest("more@example.org", 16, "s1", 2);
    EXPECT_EQ(contacts, root->contactCount());
    // A stranger already known still reaches his contact.
    chatFrom(root, "spam1@example.org/x", "again");
    root->lock();
    Contact *known = root->findContact(CONTACT_METHOD_TYPE_XMPP, "spam1@example.org", 0);
    root->unlock();
    ASSERT_NE(nullptr, known);
    factory.collect(root);
    EXPECT_EQ(2u, known->messageCount());
}

TEST_F(UserModelsTest, MessagesAndSubscriptionsFromInvalidAddressesAreDropped)
{
    const size_t before = root->contactCount();
    // Invalid senders: empty, no local part, no domain, two @ signs, and spaces in the local part.
    const char *senders[] = {"", "@example.org", "bad@", "a@b@c/d", "spaces in@example.org"};
    for (const char *sender : senders) {
        SCOPED_TRACE(sender);
        chatFrom(root, sender, "x");
        root->subscriptionRequest(sender, static_cast<uint32_t>(std::strlen(sender)), "id", 2);
        // Neither a message nor a subscription request from any of them adds a contact.
        EXPECT_EQ(before, root->contactCount());
    }
}

TEST_F(UserModelsTest, TheOwnBareAddressMapsToTheLocalContact)
{
    // connect runs before the lookups below.
    root->connect();
    root->lock();
    EXPECT_EQ(root->getLocalContact(), root->findContact(CONTACT_METHOD_TYPE_XMPP, "alice@example.net", 0));
    // The lookup matches the local part regardless of case, so both spellings give the local
    // contact.
    EXPECT_EQ(root->getLocalContact(), root->findContact(CONTACT_METHOD_TYPE_XMPP, "ALICE@example.net", 0));
    root->unlock();
    FakeRosterEntry own("alice@example.net");
    const size_t before = root->contactCount();
    // The own address on the roster adds no contact. It marks the local contact as on the roster.
    root->rosterEntryAdded(&own);
    EXPECT_EQ(before, root->contactCount());
    EXPECT_TRUE(root->getLocalContact()->isOnRoster());
    // Removed again so teardown starts from the same roster state.
    root->rosterEntryRemoved(&own);
    factory.collect(root);
}

TEST_F(UserModelsTest, AFavouriteJoinsTheRosterContactOfItsAddress)
{
    FakeRosterEntry bob("bob@example.net");
    root->rosterEntryAdded(&bob);
    const size_t before = root->contactCount();
    WqManagementClientMessages::ContactEntry entry{};
    wq_guid_create(&entry.guid);
    // Two methods, a SIP URI and the bare address. The bare address is the one that matches bob's
    // roster contact.
    entry.contact.methodCount = 2;
    entry.contact.methods[0].type = 2;
    std::snprintf(entry.contact.methods[0].value, sizeof entry.contact.methods[0].value, "sip:bob@example.net");
    entry.contact.methods[1].type = 1;
    std::snprintf(entry.contact.methods[1].value, sizeof entry.contact.methods[1].value, "bob@example.net");
    root->favouriteListEventHandler()->contactAdded(entry);
    // The favourite joins bob's roster contact, so no contact is added.
    EXPECT_EQ(before, root->contactCount());
    root->lock();
    Contact *contact = root->findContact(CONTACT_METHOD_TYPE_XMPP, "bob@example.net", 0);
    root->unlock();
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ(1u, contact->getFavouriteGuids().count(entry.guid));
    // Roster reference, favourites reference (and the list's).
    factory.collect(root);
    EXPECT_TRUE(root->getContactList()->contains(contact));
    // A retraction of a GUID nobody holds changes nothing; the real one
    // drops the favourite.
    WqGuid other;
    wq_guid_create(&other);
    const uint32_t count = contact->usageCount();
    // A GUID the contact does not hold changes neither its usage count nor its pending events.
    root->favouriteListEventHandler()->contactRemoved(other);
    EXPECT_EQ(count, contact->usageCount());
    EXPECT_EQ(0u, contact->pendingEventCount());
    // Withdrawing the held GUID drops the favourite and its reference, so the usage count falls by
    // one.
    root->favouriteListEventHandler()->contactRemoved(entry.guid);
    factory.collect(root);
    EXPECT_EQ(0u, contact->getFavouriteGuids().size());
    EXPECT_EQ(count - 1, contact->usageCount());
    // Still on the roster, so still on the list.
    EXPECT_TRUE(root->getContactList()->contains(contact));
    // Bob leaves the roster, so the contact loses its remaining hold before teardown.
    root->rosterEntryRemoved(&bob);
    factory.collect(root);
}

TEST_F(UserModelsTest, ANewFavouriteBecomesAContactOnTheContactList)
{
    WqManagementClientMessages::ContactEntry entry{};
    wq_guid_create(&entry.guid);
    std::snprintf(entry.contact.display, sizeof entry.contact.display, "Dave");
    entry.contact.methodCount = 1;
    // A type-4 method, found below with CONTACT_METHOD_TYPE_MAILTO.
    entry.contact.methods[0].type = 4;
    std::snprintf(entry.contact.methods[0].value, sizeof entry.contact.methods[0].value, "dave@example.com");
    root->favouriteListEventHandler()->contactAdded(entry);
    factory.collect(root);
    root->lock();
    Contact *contact = root->findContact(CONTACT_METHOD_TYPE_MAILTO, "dave@example.com", 0);
    root->unlock();
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ("Dave", contact->getDisplayName());
    EXPECT_TRUE(root->getContactList()->contains(contact));
    // The same publication again finds it and takes no second reference.
    const uint32_t count = contact->usageCount();
    // The same GUID published again finds the contact and takes no second reference.
    root->favouriteListEventHandler()->contactAdded(entry);
    factory.collect(root);
    EXPECT_EQ(count, contact->usageCount());
    // Withdrawn so the contact can go before teardown.
    root->favouriteListEventHandler()->contactRemoved(entry.guid);
    factory.collect(root);
}

WqManagementClientMessages::ContactEntry favourite(const char *display, uint32_t type, const char *address)
{
    WqManagementClientMessages::ContactEntry entry{};
    wq_guid_create(&entry.guid);
    // "%s" keeps a display name or address containing % from being read as a format string.
    std::snprintf(entry.contact.display, sizeof entry.contact.display, "%s", display);
    entry.contact.methodCount = 1;
    entry.contact.methods[0].type = type;
    std::snprintf(entry.contact.methods[0].value, sizeof entry.contact.methods[0].value, "%s", address);
    return entry;
}

TEST_F(UserModelsTest, FavouritesJoinTheRosterWhenItArrivesOrAtOnceAfterwards)
{
    ASSERT_NE(nullptr, root->rosterList());
    const auto early = favourite("Erin", 1, "erin@example.net");
    root->favouriteListEventHandler()->contactAdded(early);
    factory.collect(root);
    // Before the roster arrives, no favourite is written to it.
    EXPECT_TRUE(xmpp.rosterItems.empty());
    // When the roster arrives, favourites held so far are written as "address|display".
    root->rosterReceived();
    EXPECT_EQ((std::vector<std::string>{"erin@example.net|Erin"}), xmpp.rosterItems);
    const auto late = favourite("Frank", 1, "frank@example.net");
    // After the roster has arrived, a new favourite is written at once.
    root->favouriteListEventHandler()->contactAdded(late);
    EXPECT_EQ(2u, xmpp.rosterItems.size());
    EXPECT_EQ("frank@example.net|Frank", xmpp.rosterItems.back());
    // A favourite reached only by e-mail has no roster address.
    const auto mail = favourite("Gina", 4, "gina@example.com");
    root->favouriteListEventHandler()->contactAdded(mail);
    // An e-mail-only favourite is not written, so there are still two items.
    EXPECT_EQ(2u, xmpp.rosterItems.size());
    // A stranger who wrote is no favourite: a later roster arrival leaves
    // him out.
    chatFrom(root, "mallory@example.org/x", "hi");
    // A second arrival may rewrite the favourites. The loop checks only that the stranger is
    // absent.
    root->rosterReceived();
    for (const std::string &item : xmpp.rosterItems)
        EXPECT_EQ(std::string::npos, item.find("mallory"));
    // All three favourites are withdrawn by their GUIDs before teardown.
    for (const auto *entry : {&early, &late, &mail})
        root->favouriteListEventHandler()->contactRemoved(entry->guid);
    factory.collect(root);
}

TEST_F(UserModelsTest, AStrangersSubscriptionRequestMakesAContactThatAsks)
{
    const size_t before = root->contactCount();
    root->subscriptionRequest("oscar@example.org/home", 22, "s1", 2);
    EXPECT_EQ(before + 1, root->contactCount());
    root->lock();
    Contact *contact = root->findContact(CONTACT_METHOD_TYPE_XMPP, "oscar@example.org", 0);
    root->unlock();
    ASSERT_NE(nullptr, contact);
    // The request is queued as one pending event on the new contact.
    EXPECT_EQ(1u, contact->pendingEventCount());
    // The screen that shows the request holds the contact.
    contact->addRef(this, __FILE__, __LINE__);
    // Held while collecting, so the request is taken in and the contact is not dropped.
    factory.collect(root);
    EXPECT_TRUE(contact->isSubscriptionRequested());
    contact->release(this, __FILE__, __LINE__);
    // Nobody else holds it: it goes.
    factory.collect(root);
    EXPECT_EQ(before, root->contactCount());
}

} // namespace
