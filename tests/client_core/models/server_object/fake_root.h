/*
 * Stands in for the server-object models root. The events mutex lives in its own UserModelsBase,
 * and lock()/unlock() take and release it. makeObject and makeList register new models under that
 * mutex. queueRootEvent stores connection events that applyRootEvents later turns into
 * addConnection/removeConnection calls on the objects named in each event. The send methods only
 * record their argument and must run with the mutex free. destroy and the destructor drain each
 * model's events with the mutex dropped, release the model, and delete it or set it aside
 * depending on whether that release was the last.
 */
#pragma once

// A models root for server-object tests: real media streams made by a
// counting factory, the root's connection events kept in a queue, the
// connection requests recorded (each send's result chosen by the test),
// and server objects whose subclass answers are scripted. Models whose
// last reference went are deleted by reap() under the events mutex, as
// the shell's delete notifications would. Header only; include it by path.

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/model_events.h"
#include "client_core/models/base/user_models_base.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/server_object/server_object.h"

namespace ServerObjectFake {

using namespace ClientCore::Models;
using ClientCore::WqControl::BackChannelRequest;
using ClientCore::WqControl::MediaSessionInterface;
using ClientCore::WqControl::MediaSessionSettings;
using ClientCore::WqControl::StreamRequest;
using WqManagementClientMessages::ConnectionCreate;
using WqManagementClientMessages::ConnectionParameters;

inline WqGuid guidOf(uint8_t n)
{
    // Example: guidOf(2) and guidOf(5) differ only in Data1 (2 against 5) and in the last byte of
    // Data4; every other field is zero.
    WqGuid guid{};
    guid.Data4[7] = n;
    guid.Data1 = n; // the first stored byte orders the GUIDs
    return guid;
}

// Event and reference notifications are ignored. FakeRoot::reap deletes an instance once
// isDestroyed reports its last reference gone.
class TestStream : public MediaStream {
public:
    TestStream(UserModelsBase *user, const MediaStreamCreation &creation) : MediaStream(user, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A media session that records what the server object asks of it.
class RecordingSession : public MediaSessionInterface {
public:
    void getGuid(WqGuid *guid) override { *guid = WqGuid{}; }
    void restart() override {}
    void updateSettings(const MediaSessionSettings &s) override { settings.push_back(s); }
    void setSessionType(unsigned) override {}
    void renewPresentationStream() override {}
    void getTransmitState(bool *, bool *, bool *, bool *) override {}
    bool advertiseStreams(bool, bool, bool) override { return true; }
    bool isStreamSelected(const WqGuid &) override { return false; }
    // The request is recorded and the answer is always false, whatever was asked.
    bool advertiseBackChannel(const BackChannelRequest &r) override
    {
        backChannels.push_back(r);
        return false;
    }
    void getAdvertisedMedia(bool out[3]) override { out[0] = out[1] = out[2] = false; }
    bool selectStreams(const StreamRequest *, ClientCore::Media::SessionHandle *, unsigned) override { return true; }
    // Each call appends one vector holding copies of the count requests, so configurations gets
    // one entry per call, even when count is 0.
    bool configureStreams(const StreamRequest *requests, unsigned count) override
    {
        configurations.emplace_back(requests, requests + count);
        return true;
    }
    void clearStreams() override {}
    void sendDtmf(const char *) override {}
    bool isIdle() override { return true; }
    void destroy(bool) override {}
    void writeDebug(TextWriter &writer) override { writer.printf("recording session\n"); }
    bool getStatistics(ClientCore::WqControl::StatisticsRequest &) override { return true; }

    std::vector<MediaSessionSettings> settings;
    std::vector<BackChannelRequest> backChannels;
    std::vector<std::vector<StreamRequest>> configurations;
};

class FakeRoot;

class TestObject : public ServerObject {
public:
    TestObject(FakeRoot *root, uint32_t objectType);
    // The session set by useSession belongs to the test, so the pointer is cleared before the
    // ServerObject destructor runs.
    ~TestObject() override { m_mediaSession = nullptr; }

    void getDisplayName(char *buffer, unsigned length) override
    {
        std::snprintf(buffer, length, "%s", m_displayName);
    }
    bool okToRetryMediaSession() override { return false; }
    // A call sends only to endpoints; endpoints send to anything.
    bool canContribute(ServerObject *peer) override
    {
        // Example: a call offered another call gives false, and a call offered an endpoint gives
        // true. For an endpoint the first test already holds, so the peer is never asked its type.
        return objectType != OBJECT_TYPE_CALL || peer->getObjectType() == OBJECT_TYPE_ENDPOINT;
    }
    // Every unknown event type is recorded in arrival order. The answer is true unless the test
    // put that type in refusedTypes.
    bool unknownEvent(ServerObjectEvent *event) override
    {
        offered.push_back(event->type);
        return refusedTypes.count(event->type) == 0;
    }
    // Every contributing connection asks for main video with layout 2, whichever peer it goes to.
    void getContributingOptions(ConnectionParameters *options, ServerObject *) override
    {
        options->videoMain = true;
        options->layout = 2;
    }
    void connectionsChanged() override { ++connectionChanges; }
    uint32_t getObjectType() override { return objectType; }
    void resourceGuidsWithdrawn() override { ++withdrawn; }

    void sessionConnected() override {}
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &) override {}
    bool serverRequestedStreams(bool, bool, bool, int, int) override { return false; }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &, bool,
                                           bool) override
    {
    }
    void sessionFailed(int) override {}
    void mediaFailed(int) override {}

    const std::string &getModelName() const override
    {
        // A function-local static, so the returned reference stays valid for the life of the
        // program.
        static const std::string name = "TestObject";
        return name;
    }
    void eventsPending() override { ++pending; }
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}

    void useSession(MediaSessionInterface *session) { m_mediaSession = session; }
    // Events mutex. A video stream as a pop would make it.
    void addStream(const WqGuid &owner, const WqGuid &stream)
    {
        // Only guid and the video flag are set; every other field of the advertisement stays zero.
        WqMediaMessagesV2::AdvertisedStream description{};
        description.guid = stream;
        description.video = true;
        addMediaStream(owner, description, this);
    }
    void setFailed(bool failed) { m_mediaFailed = failed; }

    const uint32_t objectType;
    std::set<int32_t> refusedTypes;
    std::vector<int32_t> offered;
    // connectionChanges, withdrawn and pending count calls to connectionsChanged,
    // resourceGuidsWithdrawn and eventsPending, so tests can see how often the base invoked each.
    int connectionChanges = 0;
    int withdrawn = 0;
    int pending = 0;
};

class TestList : public ServerObjectList {
public:
    explicit TestList(ServerObjectRootInterface *root) : ServerObjectList(root) {}
    // Counts each notification; TestList leaves its queue for FakeRoot::drain to empty.
    void eventsPending() override { ++pending; }
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    int pending = 0;
};

class FakeRoot : public ServerObjectRootInterface {
public:
    ~FakeRoot() override
    {
        // Lists and owned models are walked over copies because destroy erases from lists and
        // owned while the loop runs. Queued root events are dropped first, so their source and
        // sink pointers are not used after the models go.
        lock();
        rootEvents.clear();
        for (ServerObjectList *list : std::vector<ServerObjectList *>(lists))
            destroy(list);
        for (Model *model : std::vector<Model *>(owned.begin(), owned.end()))
            destroy(model);
        reap();
        unlock();
    }

    void lock() { base.lockEvents(__FILE__, __LINE__); }
    void unlock() { base.unlockEvents(__FILE__, __LINE__); }

    UserModelsBase *modelsBase() override { return &base; }
    MediaStream *newMediaStream(const MediaStreamCreation &creation, const ModelHolder &) override
    {
        // Returning null when failStreams is set lets a test take the stream-creation failure
        // path. Every stream made here is kept in streams for reap and liveStreams.
        if (failStreams)
            return nullptr;
        auto *stream = new TestStream(&base, creation);
        streams.push_back(stream);
        return stream;
    }
    ClientCore::Media::MediaFactoryInterface *mediaFactory() override { return factory; }
    uint32_t mediaProtocol() override { return protocol; }
    const char *clientType() override { return "desktop"; }
    const char *clientVersion() override { return "1.2.3"; }
    void queueRootEvent(ModelEventBase *event, const char *, uint32_t) override
    {
        // Callers must hold the events mutex. The deque's unique_ptr takes ownership, so an event
        // never applied is freed on clear() or in the destructor.
        base.assertEventsLocked();
        rootEvents.emplace_back(event);
    }
    void enumerateQueuedConnections(QueuedConnectionVisitor *visitor) override
    {
        // Only creation events are visited, in queue order; destroyed events in the queue are
        // skipped.
        for (auto &event : rootEvents)
            if (auto *created = dynamic_cast<ConnectionCreatedEvent *>(event.get()))
                visitor->created(*created);
    }
    ServerObject *findServerObject(const WqGuid &guid) override
    {
        // Returns the first registered object whose isActiveUnder(guid) holds, in registry order,
        // or null if none does.
        for (ServerObject *object : registry)
            if (object->isActiveUnder(guid))
                return object;
        return nullptr;
    }
    void clearActiveEndpoint(ServerObject *object) override
    {
        // Must run with the events mutex free. Nothing changes unless object is the current active
        // endpoint; a null or different object leaves both fields as they were.
        base.assertEventsNotLocked();
        if (activeEndpoint == object) {
            activeEndpoint = nullptr;
            ++activeEndpointCleared;
        }
    }
    void enumerateServerObjectLists(ServerObjectListEnumerator *visitor) override
    {
        for (ServerObjectList *list : lists)
            list->enumerate(visitor);
    }
    bool sendConnectionCreate(const ConnectionCreate &create) override
    {
        // Every create is recorded even when sendsSucceed is false, so a test sees sends that were
        // reported as failed too.
        base.assertEventsNotLocked();
        creates.push_back(create);
        return sendsSucceed;
    }
    bool sendConnectionDestroy(const WqGuid &connection) override
    {
        base.assertEventsNotLocked();
        destroys.push_back(connection);
        return sendsSucceed;
    }

    // What the root does when it pops one of its connection events.
    void applyRootEvents()
    {
        lock();
        for (auto &event : rootEvents) {
            // For a creation, the source gains the connection toward the sink first, and only then
            // does the sink stop awaiting that source. Events are applied in the order they were
            // queued.
            if (auto *created = dynamic_cast<ConnectionCreatedEvent *>(event.get())) {
                auto *source = static_cast<ServerObject *>(created->source);
                auto *sink = static_cast<ServerObject *>(created->sink);
                source->addConnection(created->connection, sink, created->parameters);
                sink->removeAwaitingConnectionFrom(source);
            } else if (auto *destroyed = dynamic_cast<ConnectionDestroyedEvent *>(event.get())) {
                static_cast<ServerObject *>(destroyed->source)
                    ->removeConnection(destroyed->connection, static_cast<ServerObject *>(destroyed->sink));
            }
        }
        // The queue is cleared once all events are applied, so no event is applied twice by a
        // later call.
        rootEvents.clear();
        unlock();
    }

    // registry is what findServerObject searches; owned is what the destructor tears down. The
    // default type is an endpoint.
    TestObject *makeObject(uint32_t type = ServerObject::OBJECT_TYPE_ENDPOINT)
    {
        lock();
        auto *object = new TestObject(this, type);
        registry.push_back(object);
        owned.insert(object);
        unlock();
        return object;
    }
    TestList *makeList()
    {
        lock();
        auto *list = new TestList(this);
        lists.push_back(list);
        owned.insert(list);
        unlock();
        return list;
    }

    // Drains a model's queue and drops the creator's reference; events mutex held.
    template <typename M> void drain(M *model)
    {
        // The caller must hold the mutex on entry. It is dropped while popEvent runs and taken
        // again before returning, so other threads may take it in between.
        unlock();
        while (auto *event = model->popEvent())
            delete event;
        lock();
    }

    // Callers hold the events mutex. A list is released and deleted at once. Any other model is
    // released, deleted if that was its last reference, and otherwise kept in leftovers.
    void destroy(Model *model)
    {
        if (auto *object = dynamic_cast<TestObject *>(model)) {
            drain(object);
            registry.erase(std::remove(registry.begin(), registry.end(), object), registry.end());
        } else if (auto *list = dynamic_cast<TestList *>(model)) {
            drain(list);
            lists.erase(std::remove(lists.begin(), lists.end(), list), lists.end());
            list->release(this, __FILE__, __LINE__);
            owned.erase(model);
            delete list;
            return;
        }
        owned.erase(model);
        model->release(this, __FILE__, __LINE__);
        if (model->isDestroyed())
            delete model;
        else
            leftovers.push_back(model);
    }

    // Deletes the streams whose last reference went.
    void reap()
    {
        // erase returns the next iterator, so the loop advances only when the current stream
        // stays.
        for (auto it = streams.begin(); it != streams.end();) {
            if ((*it)->isDestroyed()) {
                delete *it;
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
    }

    size_t liveStreams()
    {
        size_t live = 0;
        // A stream counts as live until isDestroyed holds; destroyed streams not yet reaped add
        // nothing.
        for (TestStream *stream : streams)
            live += stream->isDestroyed() ? 0 : 1;
        return live;
    }

    UserModelsBase base;
    ClientCore::Media::MediaFactoryInterface *factory = nullptr;
    uint32_t protocol = 1;
    // failStreams and sendsSucceed let a test choose failing answers for newMediaStream and for
    // both send methods.
    bool failStreams = false;
    bool sendsSucceed = true;
    ServerObject *activeEndpoint = nullptr;
    int activeEndpointCleared = 0;
    std::deque<std::unique_ptr<ModelEventBase>> rootEvents;
    std::vector<ServerObject *> registry;
    std::vector<ServerObjectList *> lists;
    std::set<Model *> owned;
    // Models that were still referenced when destroy released them; nothing here deletes them.
    std::vector<Model *> leftovers;
    std::vector<TestStream *> streams;
    std::vector<ConnectionCreate> creates;
    std::vector<WqGuid> destroys;
};

// Defined after FakeRoot is complete, because passing root to ServerObject converts it to its base
// class, and that conversion needs the full type.
inline TestObject::TestObject(FakeRoot *root, uint32_t objectType) : ServerObject(root), objectType(objectType) {}

} // namespace ServerObjectFake
