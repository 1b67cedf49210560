/*
 * Tests the generic endpoint, which wraps either a SIP endpoint list entry or a galloon list
 * entry. They run against a fake root built on the SIP tests' fake root, which makes galloons and
 * SIP endpoints on request. The root records lookups, pairing-session lookups and pairing
 * creations, and tracks which generic endpoints have joined. Galloon lookups are never answered:
 * their handlers are deleted at once. The destructor releases and deletes the generic endpoints
 * first, then drains each galloon and expects it destroyed. Tests that make SIP endpoints call
 * dropSip themselves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/galloons/galloon.h"
#include "client_core/models/generic_endpoint/model.h"
#include "tests/client_core/models/sip_endpoint/fake_root.h"

namespace {

using namespace SipFake;

// A local galloon with the same stubbed hooks as the galloon tests' fake.
class TestGalloon : public Galloon {
public:
    TestGalloon(GalloonRootInterface *root, const GalloonCreation &creation) : Galloon(root, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class TestGeneric : public GenericEndpoint {
public:
    TestGeneric(ServerObjectRootInterface *serverRoot, GenericEndpointRootInterface *root,
                const GenericEndpointCreation &creation)
        : GenericEndpoint(serverRoot, root, creation)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class GalloonEntry : public GalloonListEntryInterface {
public:
    std::string getName() const override { return "Board room"; }
    std::string getJid() const override { return "boardroom@example.net"; }
};

// Ignores the result; the test checks only the JIDs recorded in pairingLookups.
struct Found : PairingSessionLookupCallback {
    void pairingSessionFound(PairingSession *) override {}
};

class FakeGenericRoot : public FakeSipRoot, public GalloonRootInterface, public GenericEndpointRootInterface {
public:
    // Generic endpoints go first so that the galloons they hold are released before those are
    // checked. Galloon events are popped with the lock released, as the tests pop them.
    ~FakeGenericRoot() override
    {
        lock();
        for (TestGeneric *generic : generics) {
            generic->release(this, __FILE__, __LINE__);
            delete generic;
        }
        for (TestGalloon *galloon : galloons) {
            unlock();
            while (GalloonEvent *event = galloon->popEvent())
                delete event;
            lock();
            EXPECT_TRUE(galloon->isDestroyed()) << galloon->usageCount();
            delete galloon;
        }
        unlock();
    }

    TestGeneric *make(const GenericEndpointCreation &creation)
    {
        lock();
        auto *generic = new TestGeneric(this, this, creation);
        generics.push_back(generic);
        unlock();
        return generic;
    }

    UserModelsBase *modelsBase() override { return this; }
    // Galloons.
    void registerGalloon(const std::string &, Galloon *) override {}
    void unregisterGalloon(Galloon *) override {}
    bool sendGalloonLookup(const WqGalloonMessages::GalloonLookupRequest &request,
                           ClientCore::WqControl::GalloonLookupResponseHandler *handler) override
    {
        lookups.push_back(request.jid);
        delete handler; // answered by nobody; gives its reference back
        return true;
    }
    // Records only the JID; the callback is never called.
    bool lookupPairingSession(const std::string &jid, PairingSessionLookupCallback *) override
    {
        pairingLookups.push_back(jid);
        return true;
    }
    // Generic endpoints.
    Galloon *newGalloon(const GalloonListEntryInterface *entry, const void *) override
    {
        GalloonCreation creation;
        creation.entry = entry;
        auto *galloon = new TestGalloon(this, creation);
        galloons.push_back(galloon);
        return galloon;
    }
    SipEndpoint *newSipEndpoint(const ClientCore::WqControl::SipEndpointListEntryInterface *entry,
                                const void *) override
    {
        auto *endpoint = new TestSipEndpoint(this, entry);
        sipMade.push_back(endpoint);
        return endpoint;
    }
    // genericSet holds exactly the endpoints that have joined and not yet left.
    void genericEndpointJoined(GenericEndpoint *endpoint) override { genericSet.insert(endpoint); }
    void genericEndpointLeft(GenericEndpoint *endpoint) override { genericSet.erase(endpoint); }
    void createPairingSession(const std::string &jid, const WqGuid &roomlet) override
    {
        // Records the galloon's JID and the roomlet guid the creation is for.
        pairings.push_back({jid, roomlet});
    }

    std::vector<TestGeneric *> generics;
    std::vector<TestGalloon *> galloons;
    std::vector<TestSipEndpoint *> sipMade;
    std::set<GenericEndpoint *> genericSet;
    std::vector<std::string> lookups;
    std::vector<std::string> pairingLookups;
    std::vector<std::pair<std::string, WqGuid>> pairings;
};

// The SIP endpoints the generic endpoints made: dropped by the test once
// the generic endpoint lets go.
void dropSip(FakeGenericRoot &root)
{
    root.lock();
    for (TestSipEndpoint *endpoint : root.sipMade) {
        root.unlock();
        // Pops with the lock released, then expects each SIP endpoint destroyed before deleting
        // it.
        root.popAll(endpoint);
        root.lock();
        EXPECT_TRUE(endpoint->isDestroyed());
        delete endpoint;
    }
    root.sipMade.clear();
    root.unlock();
}

// With no entry the endpoint is UNSET and answers neutrally. getEndpointSettings returns false and
// leaves the settings as given ("kept").
TEST(GenericEndpointTest, WithNeitherEntryItIsUnsetAndAnswersNeutrally)
{
    FakeGenericRoot root;
    TestGeneric *generic = root.make(GenericEndpointCreation());
    EXPECT_EQ(ENDPOINT_KIND_UNSET, generic->getKind());
    EXPECT_EQ(0, generic->getState());
    EXPECT_EQ(nullptr, generic->getEndpoint());
    EXPECT_TRUE(root.genericSet.empty());
    EXPECT_FALSE(generic->isConnected());
    EXPECT_EQ("", generic->getDisplayName());
    EXPECT_FALSE(generic->matchesSearchString(""));
    EXPECT_EQ(0, generic->compare(generic));
    EXPECT_EQ(0, generic->lastUsed());
    EndpointSettings settings;
    settings.name = "kept";
    EXPECT_FALSE(generic->getEndpointSettings(&settings));
    EXPECT_EQ("kept", settings.name);
    generic->removeOtherEndpoint(); // nothing to give back: only a trace
    EXPECT_EQ(ServerObject::OBJECT_TYPE_ENDPOINT, generic->getObjectType());
    EXPECT_FALSE(generic->canContribute(generic));

    // Every event the base hands on is dropped.
    root.lock();
    generic->queueEvent(new ServerObjectEventInfoChanged("name"), __FILE__, __LINE__);
    generic->queueStateChanged();
    root.unlock();
    EXPECT_EQ(nullptr, generic->popEvent());
}

TEST(GenericEndpointTest, SipKindsFollowTheScreens)
{
    FakeGenericRoot root;
    struct Case {
        uint32_t screens;
        uint32_t kind;
    };
    // Screens 0, 1 and 2 give the three SIP kinds, and 3 gives UNSET; each case gets its own
    // configured guid, 10 + screens.
    for (Case c : {Case{0, ENDPOINT_KIND_SIP_NO_SCREENS}, Case{1, ENDPOINT_KIND_SIP_ONE_SCREEN},
                   Case{2, ENDPOINT_KIND_SIP_TWO_SCREENS}, Case{3, ENDPOINT_KIND_UNSET}}) {
        Entry entry;
        entry.configured = guidOf(static_cast<uint8_t>(10 + c.screens));
        entry.screens = c.screens;
        GenericEndpointCreation creation;
        creation.sipEntry = &entry;
        TestGeneric *generic = root.make(creation);
        EXPECT_EQ(c.kind, generic->getKind()) << c.screens;
        EXPECT_EQ(3, generic->getState());
        EXPECT_TRUE(sameGuid(entry.configured, generic->getSipGuid()));
        EndpointSettings settings;
        ASSERT_TRUE(generic->getEndpointSettings(&settings));
        EXPECT_EQ(c.kind, settings.kind);
        EXPECT_EQ("sip:room4@example.net", settings.name);
        EXPECT_EQ(settings.name, settings.address);
        // Gives up the SIP endpoint each round; dropSip then deletes all four at the end.
        generic->removeOtherEndpoint();
        EXPECT_EQ(nullptr, generic->getSipEndpoint());
    }
    dropSip(root);
}

// A SIP entry joins the root's set at once, and its search matching ignores case ("SIP:LOB"). pair
// sends an activation, unpair a deactivation, and removeResource a destroy.
TEST(GenericEndpointTest, ASipEndpointIsPairedByActivationAndForwardedTo)
{
    FakeGenericRoot root;
    Entry entry;
    entry.uri = "sip:lobby@example.net";
    GenericEndpointCreation creation;
    creation.sipEntry = &entry;
    TestGeneric *generic = root.make(creation);
    EXPECT_EQ(1u, root.genericSet.count(generic));
    EXPECT_EQ("sip:lobby@example.net", generic->getDisplayName());
    EXPECT_EQ("sip:lobby@example.net", generic->getUri());
    EXPECT_TRUE(generic->matchesSearchString("SIP:LOB"));
    EXPECT_TRUE(generic->canEdit());

    PairingAttributes attributes;
    generic->pair(&attributes);
    ASSERT_EQ(1u, root.activates.size());
    root.lock();
    // Gives the SIP endpoint resource-list guid 70, which the deactivation then carries.
    generic->getSipEndpoint()->setResourceListGuids({guidOf(70)});
    root.unlock();
    generic->unpair();
    ASSERT_EQ(1u, root.deactivates.size());
    EXPECT_TRUE(sameGuid(guidOf(70), root.deactivates[0]));
    generic->muteAudio(true);
    EXPECT_TRUE(generic->audioMuted());
    EXPECT_FALSE(generic->videoMuted());
    generic->removeResource();
    EXPECT_EQ(1u, root.destroys.size());

    generic->removeFromList();
    EXPECT_TRUE(root.genericSet.empty());
    generic->removeOtherEndpoint();
    dropSip(root);
}

// A galloon entry pairs through a pairing-session lookup when a callback is given, or through a
// creation when parameters are given.
TEST(GenericEndpointTest, AGalloonIsPairedByLookupSessionOrCreation)
{
    FakeGenericRoot root;
    GalloonEntry entry;
    GenericEndpointCreation creation;
    creation.galloonEntry = &entry;
    TestGeneric *generic = root.make(creation);
    EXPECT_EQ(ENDPOINT_KIND_GALLOON, generic->getKind());
    EXPECT_EQ("Board room", generic->getDisplayName());
    EXPECT_EQ("boardroom@example.net", generic->getJid());
    EXPECT_FALSE(generic->canEdit());
    EndpointSettings settings;
    ASSERT_TRUE(generic->getEndpointSettings(&settings));
    EXPECT_EQ(ENDPOINT_KIND_GALLOON, settings.kind);
    // For a galloon the settings' address is the display name, not the JID.
    EXPECT_EQ("Board room", settings.address);

    Found found;
    PairingAttributes byLookup;
    byLookup.callback = &found;
    generic->pair(&byLookup);
    EXPECT_EQ((std::vector<std::string>{"boardroom@example.net"}), root.pairingLookups);

    PairingParameters parameters{guidOf(8)};
    PairingAttributes byCreation;
    byCreation.parameters = &parameters;
    generic->pair(&byCreation);
    ASSERT_EQ(1u, root.pairings.size());
    EXPECT_EQ("boardroom@example.net", root.pairings[0].first);
    EXPECT_TRUE(sameGuid(guidOf(8), root.pairings[0].second));

    // Unpairing clears the galloon's session at its pop.
    generic->unpair();
    Galloon *galloon = generic->getGalloon();
    EXPECT_EQ(1u, galloon->pendingEventCount());
    GalloonEvent *event = galloon->popEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(GalloonEvent::EVENT_TYPE_ADD_PAIRING_SESSION, event->type);
    delete event;
    EXPECT_EQ(nullptr, galloon->getPairingSession());

    // SIP forwards do nothing for a galloon.
    generic->muteAudio(true);
    EXPECT_FALSE(generic->audioMuted());
    EXPECT_EQ("", generic->getUri());
    // Drops the galloon; the fake root's vector still holds it, and the destructor expects it
    // destroyed.
    generic->removeOtherEndpoint();
    EXPECT_EQ(nullptr, generic->getGalloon());
    EXPECT_EQ(nullptr, generic->getEndpoint());
}

} // namespace
