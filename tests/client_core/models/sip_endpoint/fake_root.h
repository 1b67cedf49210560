/*
 * Lets tests drive SipEndpoint models without a server and read back everything the endpoint sent
 * or asked for. FakeSipRoot is at once the UserModelsBase that owns the events mutex and the root
 * interface the endpoint calls; each outgoing request lands in a public vector, and the sendsWork
 * and sessionsWork flags make sends or session creation fail on demand. Endpoints come from make
 * and streams from stream or newMediaStream; the root keeps them in made and streams, then
 * releases and deletes them in its destructor. FakeSession and Entry are the media session and
 * device-list entry handed to the endpoint, with public fields a test sets or reads.
 */
#pragma once

// A models root for SIP endpoint tests: the server-object services of the
// server-object tests' fake, the SIP endpoint set, the active endpoint and
// call, every published active endpoint, mute update, resource request,
// connection configuration and screen-share choice recorded, and media
// sessions that record what the endpoint asks of them. Header only;
// include it by path.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/sip_endpoint/creator.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/wq_environment/mutex.h"

namespace SipFake {

using namespace ClientCore::Models;
using ClientCore::WqControl::MediaSessionEventHandler;
using ClientCore::WqControl::MediaSessionInterface;
using ClientCore::WqControl::MediaSessionSettings;
using ClientCore::WqControl::StreamRequest;
using WqManagementClientMessages::ConnectionConfigure;
using WqManagementClientMessages::ResourceCreate;
using WqManagementClientMessages::ResourceModify;

// Puts the byte in both Data1 and the last byte of Data4, so distinct bytes give distinct GUIDs
// and only guidOf(0) is all zero; guidOf(20), for example, has Data1 20 and Data4[7] 20.
inline WqGuid guidOf(uint8_t n)
{
    WqGuid guid{};
    guid.Data1 = n;
    guid.Data4[7] = n;
    return guid;
}

inline bool sameGuid(const WqGuid &a, const WqGuid &b)
{
    return wq_guid_equal(&a, &b);
}

// The shell hooks do nothing, so events an endpoint queues stay queued until a test drains them
// with popAll.
class TestSipEndpoint : public SipEndpoint {
public:
    TestSipEndpoint(SipEndpointRootInterface *root, const ClientCore::WqControl::SipEndpointListEntryInterface *entry)
        : SipEndpoint(root, entry)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    // Whether each release held the events mutex: the shell may delete a
    // model at count 0 under it, so a release outside it races that.
    void released(const ModelHolder &) override
    {
        // Gives a true answer only while mutex debugging is on, which the MutexTracking base of
        // the root provides for the root's whole life.
        heldAtRelease.push_back(wq_mutex_get_status(m_user->m_eventsMutex) == WqMutexStatus_DefinitelyLocked);
    }
    // One entry per release, in release order.
    std::vector<bool> heldAtRelease;
};

// A MediaStream with empty shell hooks, so it can exist without a model shell around it.
class TestStream : public MediaStream {
public:
    TestStream(UserModelsBase *user, const MediaStreamCreation &creation) : MediaStream(user, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A media session recording the endpoint's calls. destroy only marks it:
// the root keeps every session for the test to look at.
class FakeSession : public MediaSessionInterface {
public:
    FakeSession(const WqGuid &guid, MediaSessionEventHandler *handler, bool flag)
        : guid(guid), handler(handler), flag(flag)
    {
    }
    void getGuid(WqGuid *out) override { *out = guid; }
    void restart() override {}
    void updateSettings(const MediaSessionSettings &) override {}
    void setSessionType(unsigned) override {}
    void renewPresentationStream() override {}
    void getTransmitState(bool *, bool *, bool *, bool *) override {}
    // Records each call as three characters, one per kind, with the kind's letter when asked and
    // "-" when not; video only gives "-v-", and a call asking for nothing gives "---".
    bool advertiseStreams(bool audio, bool video, bool presentation) override
    {
        advertised.push_back(std::string(audio ? "a" : "-") + (video ? "v" : "-") + (presentation ? "p" : "-"));
        return true;
    }
    bool isStreamSelected(const WqGuid &) override { return false; }
    bool advertiseBackChannel(const ClientCore::WqControl::BackChannelRequest &) override { return true; }
    void getAdvertisedMedia(bool out[3]) override { out[0] = out[1] = out[2] = false; }
    // Appends one list per call with the requested GUIDs in order and gives the request at
    // position i the handle 100 + i; a call with count 0 appends an empty list, which is how a
    // withdrawal shows up.
    bool selectStreams(const StreamRequest *requests, ClientCore::Media::SessionHandle *handles,
                       unsigned count) override
    {
        selections.emplace_back();
        for (unsigned i = 0; i < count; ++i) {
            selections.back().push_back(requests[i].guid);
            handles[i] = 100 + i;
        }
        return true;
    }
    bool configureStreams(const StreamRequest *, unsigned) override { return true; }
    void clearStreams() override {}
    void sendDtmf(const char *) override {}
    bool isIdle() override { return true; }
    void destroy(bool sendClosingOffer) override
    {
        destroyed = true;
        // Keeps the last argument so a test can tell whether the endpoint asked for a closing
        // offer.
        closingOffer = sendClosingOffer;
    }
    void writeDebug(TextWriter &) override {}
    bool getStatistics(ClientCore::WqControl::StatisticsRequest &) override { return false; }

    const WqGuid guid;
    MediaSessionEventHandler *const handler;
    const bool flag;
    std::vector<std::string> advertised;
    std::vector<std::vector<WqGuid>> selections;
    bool destroyed = false;
    bool closingOffer = false;
};

// The defaults describe a SIP entry configured as guidOf(1), used at 1000, with one screen and no
// active GUIDs; tests change the public fields before handing the entry to make.
class Entry : public ClientCore::WqControl::SipEndpointListEntryInterface {
public:
    int64_t getLastUsed() const override { return lastUsed; }
    // Writes configured out even when it is null, but then returns false.
    bool getConfiguredGuid(WqGuid *guid) const override
    {
        *guid = configured;
        return !wq_guid_null(&configured);
    }
    uint32_t getType() const override { return WqManagementClientMessages::RESOURCE_TYPE_SIP; }
    bool getSipParameters(WqManagementClientMessages::SipParameters *parameters) const override
    {
        // Leaves the output untouched when hasSip is false; otherwise zeroes it and copies uri
        // with snprintf, which cuts the text to fit the field and ends it with a terminator.
        if (!hasSip)
            return false;
        *parameters = {};
        snprintf(parameters->uri, sizeof parameters->uri, "%s", uri.c_str());
        parameters->numScreens = screens;
        return true;
    }
    bool getRdpParameters(WqManagementClientMessages::RdpParameters *) const override { return false; }
    uint32_t getActiveGuids(std::vector<WqGuid> &guids) const override
    {
        // Replaces the caller's vector rather than appending to it.
        guids = active;
        return static_cast<uint32_t>(active.size());
    }

    int64_t lastUsed = 1000;
    WqGuid configured = guidOf(1);
    bool hasSip = true;
    std::string uri = "sip:room4@example.net";
    uint32_t screens = 1;
    std::vector<WqGuid> active;
};

// Listed as the first base of FakeSipRoot, so mutex debugging is on before UserModelsBase builds
// its mutex and is switched off only after that base is gone.
struct MutexTracking {
    MutexTracking() { wq_mutex_set_debug(true); }
    ~MutexTracking() { wq_mutex_set_debug(false); }
};

class FakeSipRoot : private MutexTracking, public UserModelsBase, public SipEndpointRootInterface {
public:
    FakeSipRoot() { m_initialising = false; }
    // Clears the active endpoint, then for each endpoint in made pops its pending events with the
    // lock dropped and releases the root's reference under the lock; that must be the last
    // reference, and an endpoint still referenced is reported and not deleted. Streams not yet
    // destroyed get one release each, then every stream is deleted.
    ~FakeSipRoot() override
    {
        lock();
        activeEndpointModel = nullptr;
        for (TestSipEndpoint *endpoint : std::vector<TestSipEndpoint *>(made)) {
            unlock();
            popAll(endpoint);
            lock();
            endpoint->release(this, __FILE__, __LINE__);
            EXPECT_TRUE(endpoint->isDestroyed()) << "references left: " << endpoint->usageCount();
            if (endpoint->isDestroyed())
                delete endpoint;
        }
        for (TestStream *stream : streams) {
            if (!stream->isDestroyed())
                stream->release(this, __FILE__, __LINE__);
            delete stream;
        }
        unlock();
    }

    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }

    // entry may be null; the new endpoint is recorded in made, and the destructor is what releases
    // and deletes it.
    TestSipEndpoint *make(const ClientCore::WqControl::SipEndpointListEntryInterface *entry = nullptr)
    {
        lock();
        auto *endpoint = new TestSipEndpoint(this, entry);
        made.push_back(endpoint);
        unlock();
        return endpoint;
    }
    // A stream the way a pop would make one, held by the test.
    TestStream *stream(uint8_t n)
    {
        // Only the GUID and the video flag are set; the creation carries null pointers and a zero
        // GUID for the rest.
        WqMediaMessagesV2::AdvertisedStream description{};
        description.guid = guidOf(n);
        description.video = true;
        lock();
        // Adds no reference of its own, unlike newMediaStream; the destructor releases it once if
        // it is not destroyed by then.
        auto *made = new TestStream(this, MediaStreamCreation{nullptr, WqGuid{}, description, nullptr});
        streams.push_back(made);
        unlock();
        return made;
    }
    // Pops every event; the types that reached the wrapper.
    std::vector<int32_t> popAll(SipEndpoint *endpoint)
    {
        std::vector<int32_t> types;
        // popEvent gives null when the queue is empty; each popped event belongs to the caller, so
        // it is deleted once its type is noted.
        while (ServerObjectEvent *event = endpoint->popEvent()) {
            types.push_back(event->type);
            delete event;
        }
        return types;
    }

    // ---- ServerObjectRootInterface ----
    UserModelsBase *modelsBase() override { return this; }
    MediaStream *newMediaStream(const MediaStreamCreation &creation, const ModelHolder &) override
    {
        auto *made = new TestStream(this, creation);
        streams.push_back(made);
        made->addRef(this, __FILE__, __LINE__); // the fake's own, dropped at the end
        return made;
    }
    ClientCore::Media::MediaFactoryInterface *mediaFactory() override { return nullptr; }
    uint32_t mediaProtocol() override { return 2; }
    const char *clientType() override { return "desktop"; }
    const char *clientVersion() override { return "1.0"; }
    // Root events are deleted at once and never seen by a test.
    void queueRootEvent(ModelEventBase *event, const char *, uint32_t) override { delete event; }
    void enumerateQueuedConnections(QueuedConnectionVisitor *) override {}
    ServerObject *findServerObject(const WqGuid &) override { return nullptr; }
    void clearActiveEndpoint(ServerObject *object) override
    {
        // Clears only when the caller is the current active endpoint, so an endpoint clearing
        // itself leaves another active endpoint in place.
        if (activeEndpointModel == object)
            activeEndpointModel = nullptr;
    }
    void enumerateServerObjectLists(ServerObjectListEnumerator *) override {}
    bool sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &) override
    {
        ++connectionCreates;
        return true;
    }
    bool sendConnectionDestroy(const WqGuid &) override { return true; }

    // ---- SipEndpointRootInterface ----
    void sipEndpointJoined(SipEndpoint *endpoint) override { set.insert(endpoint); }
    void sipEndpointLeft(SipEndpoint *endpoint) override { set.erase(endpoint); }
    ServerObject *activeEndpoint() override { return activeEndpointModel; }
    bool activeEndpointLocal() override { return local; }
    ServerObject *activeCall() override { return call; }
    void addToEndpointList(SipEndpoint *endpoint) override { endpointList.push_back(endpoint); }
    void publishActiveEndpoint(const WqGuid *activeGuid) override
    {
        // The two vectors grow together: a null argument stores a zero GUID in published and true
        // in publishedNone, which tells it apart from a real GUID.
        published.push_back(activeGuid ? *activeGuid : WqGuid{});
        publishedNone.push_back(activeGuid == nullptr);
    }
    void updateMuteStates() override { ++muteUpdates; }
    bool sendResourceCreate(const ResourceCreate &create,
                            ClientCore::WqControl::SipEndpointCreateResponseHandler *handler) override
    {
        // With sendsWork false nothing is recorded, unlike the other send methods, which record
        // the request and only then return sendsWork.
        if (!sendsWork)
            return false;
        // The handler is kept so a test can answer the create itself.
        creates.push_back({create, handler});
        return true;
    }
    bool sendResourceModify(const ResourceModify &modify) override
    {
        modifies.push_back(modify);
        return sendsWork;
    }
    bool sendResourceDestroy(const WqGuid &configured) override
    {
        destroys.push_back(configured);
        return sendsWork;
    }
    bool sendActivate(const WqGuid &configured) override
    {
        activates.push_back(configured);
        return sendsWork;
    }
    bool sendDeactivate(const WqGuid &active) override
    {
        deactivates.push_back(active);
        return sendsWork;
    }
    bool sendConnectionConfigure(const ConnectionConfigure &configure) override
    {
        configures.push_back(configure);
        return sendsWork;
    }
    MediaSessionInterface *findOrCreateMediaSession(const MediaSessionSettings &, const WqGuid &activeGuid,
                                                    MediaSessionEventHandler *handler, bool flag) override
    {
        // Never finds an existing session: each call makes a new one, owned by sessions until the
        // root is destroyed, so the size of sessions counts calls that succeeded.
        if (!sessionsWork)
            return nullptr;
        sessions.emplace_back(new FakeSession(activeGuid, handler, flag));
        return sessions.back().get();
    }
    void setScreenShareOptions(uint64_t window, uint64_t monitor) override
    {
        screenShares.push_back({window, monitor});
    }

    std::vector<TestSipEndpoint *> made;
    std::vector<TestStream *> streams;
    std::set<SipEndpoint *> set;
    // These three are set directly by tests and returned by activeEndpoint, activeEndpointLocal
    // and activeCall.
    ServerObject *activeEndpointModel = nullptr;
    bool local = true;
    ServerObject *call = nullptr;
    std::vector<SipEndpoint *> endpointList;
    std::vector<WqGuid> published;
    std::vector<bool> publishedNone;
    int muteUpdates = 0;
    int connectionCreates = 0;
    bool sendsWork = true;
    bool sessionsWork = true;
    std::vector<std::pair<ResourceCreate, ClientCore::WqControl::SipEndpointCreateResponseHandler *>> creates;
    std::vector<ResourceModify> modifies;
    std::vector<WqGuid> destroys;
    std::vector<WqGuid> activates;
    std::vector<WqGuid> deactivates;
    std::vector<ConnectionConfigure> configures;
    std::vector<std::unique_ptr<FakeSession>> sessions;
    std::vector<std::pair<uint64_t, uint64_t>> screenShares;
};

} // namespace SipFake
