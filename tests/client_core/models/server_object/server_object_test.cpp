// The server-object base against a fake root: defaults and dump, active
// GUIDs from the three sources, changed-stream requests in batches, the
// event pop (stream sets, back channels, refused events), device-list
// updates, connection reconciliation and the connection requests.

#include <gtest/gtest.h>

#include <string>

#include "common/text_utils/wq_printf/string_writer.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/server_object/fake_entry.h"
#include "tests/client_core/models/server_object/fake_root.h"

using namespace ServerObjectFake;

namespace {

// Formats the GUID into a buffer sized by WQ_GUID_TEXT_BUFFER_SIZE. Comparing these strings makes
// a failing EXPECT_EQ print readable GUIDs instead of raw structs.
std::string text(const WqGuid &guid)
{
    char buffer[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(buffer, &guid);
    return buffer;
}

// A pointer as the program's own printf writes it.
std::string pointerText(const void *pointer)
{
    StringWriter writer;
    writer.printf("%p", pointer);
    return writer.text;
}

// Collects writeDebug into one string. Most tests search it with find for single lines, so only
// the first test depends on the whole dump and its order.
std::string dump(ServerObject *object)
{
    StringWriter writer;
    object->writeDebug(writer);
    return writer.text;
}

// A video-only advertisement for guidOf(n) with the given layout mask; value-initialisation leaves
// every other field zero.
WqMediaMessagesV2::AdvertisedStream advertised(uint8_t n, uint32_t layouts = 0)
{
    WqMediaMessagesV2::AdvertisedStream stream{};
    stream.guid = guidOf(n);
    stream.video = true;
    stream.layouts = layouts;
    return stream;
}

// Queues a type-0 event and pops it; returns what the pop gave.
ServerObjectEvent *queueAndPop(FakeRoot &root, TestObject *object, ServerObjectEvent *event)
{
    // The queue runs with the root's lock held and the pop without it, the same split the other
    // tests keep. The reap that follows the pop takes the lock again.
    root.lock();
    object->queueEvent(event, __FILE__, __LINE__);
    root.unlock();
    ServerObjectEvent *popped = object->popEvent();
    root.lock();
    root.reap();
    root.unlock();
    return popped;
}

// Keeps the last GUID byte of each stream, which is the n passed to guidOf here. The results come
// in enumeration order, which the vector comparisons below depend on.
std::vector<uint8_t> streamIds(TestObject *object)
{
    struct Collect : MediaStreamListEnumerator {
        std::vector<uint8_t> ids;
        void visit(MediaStream *stream) override { ids.push_back(stream->getGuid().Data4[7]); }
    } collect;
    object->enumerateMediaStreams(&collect);
    return collect.ids;
}

} // namespace

TEST(ServerObject, NewObjectHasDefaultsAndAShortDump)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    root.lock();
    // With no GUID source at all the search fails, and a null output pointer is accepted on that
    // path.
    EXPECT_FALSE(object->findActiveGuid(nullptr, false));
    root.unlock();
    const MediaSessionSettings &settings = object->mediaSettings();
    EXPECT_EQ(1000000u, settings.txBandwidth);
    EXPECT_EQ(1000000u, settings.rxBandwidth);
    EXPECT_TRUE(settings.rtcpMux);
    EXPECT_TRUE(settings.bundle);
    EXPECT_FALSE(settings.noExtendedVideo);
    EXPECT_STREQ("desktop", settings.clientName);
    EXPECT_STREQ("1.2.3", settings.clientVersion);
    EXPECT_FALSE(object->isInList());
    EXPECT_FALSE(object->hasActiveMediaSession());
    // The exact dump: event count 0 and an all-zero configured GUID. With nothing else set, no
    // active-GUID, stream, connection or session lines appear.
    EXPECT_EQ("Unprocessed events 0\n  Configured guid: 00000000-0000-0000-0000-000000000000\n", dump(object));
}

TEST(ServerObject, DumpShowsGuidsStreamsConnectionsAwaitingAndSession)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    TestObject *peer = root.makeObject();
    RecordingSession session;
    root.lock();
    WqGuid configured = guidOf(9);
    object->setConfiguredGuid(&configured);
    // GUID 1 comes from a join only and prints with flags c. GUID 2 is reported by both lists and
    // prints dm.
    object->addJoinedGuid(guidOf(1));
    object->addDeviceListGuid(guidOf(2));
    object->setResourceListGuids({guidOf(2)});
    object->addStream(guidOf(2), guidOf(5));
    // Layout 2 prints as Speaker only. The presentation flag together with alwaysCombineStreams
    // adds the (combined) suffix.
    ConnectionParameters p{};
    p.videoMain = true;
    p.layout = 2;
    p.videoPresentation = true;
    p.alwaysCombineStreams = true;
    object->addConnection(guidOf(7), peer, p);
    root.unlock();
    // The session is attached outside the lock, dumped with the failed flag, and detached before
    // the stack session goes out of scope.
    object->useSession(&session);
    object->setFailed(true);
    std::string d = dump(object);
    object->useSession(nullptr);
    std::string peerText = pointerText(peer);
    std::string sessionText = pointerText(&session);
    EXPECT_NE(std::string::npos, d.find("  Configured guid: " + text(configured) + "\n"));
    EXPECT_NE(std::string::npos, d.find("  Active guid:     " + text(guidOf(1)) + " c\n"));
    EXPECT_NE(std::string::npos, d.find("  Active guid:     " + text(guidOf(2)) + " dm\n"));
    EXPECT_NE(std::string::npos, d.find("  Media stream: " + text(guidOf(5)) + "\n"));
    EXPECT_NE(std::string::npos, d.find("  Connection " + text(guidOf(7)) + " to " + peerText + "\n"));
    EXPECT_NE(std::string::npos, d.find("    Main video layout Speaker only; Presentation video (combined)\n"));
    EXPECT_NE(std::string::npos, d.find(std::string("  Media session ") + sessionText + " (failed)\n"));

    // A peer without an active GUID leaves both ends awaiting.
    EXPECT_TRUE(object->connectTo(peer));
    EXPECT_TRUE(peer->connectTo(object));
    std::string awaiting = dump(object);
    EXPECT_NE(std::string::npos, awaiting.find(std::string("  Awaiting connection to ") + peerText + " (attempted 0)\n"));
    EXPECT_NE(std::string::npos,
              awaiting.find(std::string("  Awaiting connection from ") + peerText + " (attempted 0)\n"));
}

TEST(ServerObject, ActiveGuidSources)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    root.lock();
    WqGuid out{};
    // A join GUID that the device list then reports is the device list's alone.
    object->addJoinedGuid(guidOf(1));
    // A join GUID counts only when deviceListOnly is false.
    EXPECT_TRUE(object->findActiveGuid(&out, false));
    EXPECT_FALSE(object->findActiveGuid(&out, true));
    // The device list's report merges into the same element. There is still one entry, its
    // device-list flag is set and its join flag cleared, so the deviceListOnly search now
    // succeeds.
    object->addDeviceListGuid(guidOf(1));
    ASSERT_EQ(1u, object->activeGuids().size());
    EXPECT_TRUE(object->activeGuids()[0].fromDeviceList);
    EXPECT_FALSE(object->activeGuids()[0].fromConferenceJoin);
    EXPECT_TRUE(object->findActiveGuid(&out, true));
    EXPECT_EQ(text(guidOf(1)), text(out));

    // deviceListOnly skips the other two sources.
    TestObject *other = root.makeObject();
    // Still under the lock taken at the start of the test. With resource-list GUID 2 and join GUID
    // 3, the general search returns 2.
    other->setResourceListGuids({guidOf(2)});
    other->addJoinedGuid(guidOf(3));
    EXPECT_FALSE(other->findActiveGuid(&out, true));
    EXPECT_TRUE(other->findActiveGuid(&out, false));
    EXPECT_EQ(text(guidOf(2)), text(out));
    other->addDeviceListGuid(guidOf(3));
    EXPECT_TRUE(other->findActiveGuid(&out, true));
    EXPECT_EQ(text(guidOf(3)), text(out));
    // A null pointer clears the configured GUID to the null GUID.
    object->setConfiguredGuid(nullptr);
    EXPECT_TRUE(wq_guid_null(&object->getConfiguredGuid()));
    root.unlock();
}

TEST(ServerObject, ResourceListGuids)
{
    FakeRoot root;
    TestObject *peer = root.makeObject();

    // Reported by both lists: the resource list's withdrawal keeps "d" and
    // is no withdrawal of the object.
    {
        TestObject *both = root.makeObject();
        root.lock();
        both->addDeviceListGuid(guidOf(1));
        both->setResourceListGuids({guidOf(1)});
        // A GUID reported by both lists is marked seenTogether.
        EXPECT_TRUE(both->activeGuids()[0].seenTogether);
        both->setResourceListGuids({});
        ASSERT_EQ(1u, both->activeGuids().size());
        EXPECT_TRUE(both->activeGuids()[0].fromDeviceList);
        EXPECT_FALSE(both->activeGuids()[0].fromResourceList);
        EXPECT_EQ(0, both->withdrawn);
        root.unlock();
    }

    // Reported only by the resource list: the element goes, the object
    // hears once that it was withdrawn, and each connection becomes one
    // destroyed event of the root (the map changes only when they are
    // applied).
    {
        TestObject *only = root.makeObject();
        root.lock();
        only->setResourceListGuids({guidOf(2)});
        only->addConnection(guidOf(20), peer, {});
        only->addConnection(guidOf(21), peer, {});
        // Any earlier root events are discarded, so only those caused by the withdrawal below are
        // counted.
        root.rootEvents.clear();
        only->setResourceListGuids({});
        EXPECT_TRUE(only->activeGuids().empty());
        EXPECT_EQ(1, only->withdrawn);
        // Two connections give two destroyed events in map order, 20 then 21, each with this
        // object as source and the peer as sink.
        ASSERT_EQ(2u, root.rootEvents.size());
        auto *first = dynamic_cast<ConnectionDestroyedEvent *>(root.rootEvents[0].get());
        auto *second = dynamic_cast<ConnectionDestroyedEvent *>(root.rootEvents[1].get());
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(text(guidOf(20)), text(first->connection));
        EXPECT_EQ(text(guidOf(21)), text(second->connection));
        EXPECT_EQ(static_cast<Model *>(only), first->source);
        EXPECT_EQ(static_cast<Model *>(peer), first->sink);
        EXPECT_EQ(2u, only->connections().size());
        // A second empty list loses nothing more.
        only->setResourceListGuids({});
        EXPECT_EQ(1, only->withdrawn);
        root.unlock();
        // Applied outside the lock; only now does the connection map become empty.
        root.applyRootEvents();
        EXPECT_TRUE(only->connections().empty());
    }
}

TEST(ServerObject, ChangedStreamRequestsGoInBatchesThatOneConfigurationCarries)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    RecordingSession session;
    root.lock();
    // Streams are added from 10 down to 1, yet the requests below arrive as 1 to 10.
    for (uint8_t i = 10; i > 0; --i)
        object->addStream(guidOf(1), guidOf(i));
    root.unlock();
    struct Request : MediaStreamListEnumerator {
        void visit(MediaStream *stream) override
        {
            stream->setRequested(true, true, false);
            stream->setRequestedSize(640, 360);
            stream->setRequestedQuality(2);
        }
    } request;
    // Enumeration returns the number of streams visited, here all 10 marked as changed.
    EXPECT_EQ(10u, object->enumerateMediaStreams(&request));

    // Without a session nothing is sent and nothing is marked.
    object->sendChangedStreamRequests();
    object->useSession(&session);
    std::vector<uint8_t> sent;
    // Ten changed streams go out three per configuration: 3 + 3 + 3 + 1 over four calls. The fifth
    // and sixth calls find nothing changed and add no configuration, which also shows each sent
    // stream is marked unchanged.
    for (int call = 0; call < 6; ++call)
        object->sendChangedStreamRequests();
    object->useSession(nullptr);
    ASSERT_EQ(4u, session.configurations.size());
    EXPECT_EQ(3u, session.configurations[0].size());
    EXPECT_EQ(3u, session.configurations[1].size());
    EXPECT_EQ(3u, session.configurations[2].size());
    EXPECT_EQ(1u, session.configurations[3].size());
    for (const auto &configuration : session.configurations)
        for (const StreamRequest &r : configuration) {
            sent.push_back(r.guid.Data4[7]);
            // The width comes from setRequestedSize and the layout from setRequestedQuality(2);
            // audio and video come from the first two setRequested flags.
            EXPECT_EQ(640u, r.width);
            EXPECT_EQ(2u, r.layout);
            EXPECT_TRUE(r.audio);
            EXPECT_TRUE(r.video);
        }
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), sent);
}

TEST(ServerObject, BandwidthAndAnnotationGoToTheSession)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    RecordingSession session;
    // Without a session the limits change only the local settings, and nothing is recorded.
    object->setBandwidthLimits(500000, 700000);
    EXPECT_EQ(500000u, object->mediaSettings().txBandwidth);
    EXPECT_TRUE(session.settings.empty());
    root.lock();
    WqMediaMessagesV2::AdvertisedStream description = advertised(4);
    description.annotatable = true;
    object->addStream(guidOf(1), guidOf(4));
    MediaStream *stream = object->findMediaStream(guidOf(4));
    stream->setDescription(description);
    root.unlock();
    // Asking for annotation without a session fails.
    EXPECT_FALSE(object->setStreamAnnotation(stream, true, false));
    object->useSession(&session);
    // With a session, one settings push carries both new limits.
    object->setBandwidthLimits(300000, 400000);
    ASSERT_EQ(1u, session.settings.size());
    EXPECT_EQ(300000u, session.settings[0].txBandwidth);
    EXPECT_EQ(400000u, session.settings[0].rxBandwidth);
    // The session's own answer does not matter.
    EXPECT_TRUE(stream->requestAnnotation(true));
    // The back channel names stream 4, with annotation on and control off.
    ASSERT_EQ(1u, session.backChannels.size());
    EXPECT_EQ(text(guidOf(4)), text(session.backChannels[0].guid));
    EXPECT_TRUE(session.backChannels[0].annotation);
    EXPECT_FALSE(session.backChannels[0].control);
    object->useSession(nullptr);
}

TEST(ServerObject, StreamSetEvents)
{
    FakeRoot root;
    TestObject *object = root.makeObject();

    // Replacement: two existing streams kept with their new descriptions,
    // one new one made, every other one removed.
    root.lock();
    object->addDeviceListGuid(guidOf(50));
    for (uint8_t i = 1; i <= 4; ++i)
        object->addStream(guidOf(50), guidOf(i));
    root.unlock();
    WqMediaMessagesV2::StreamAdvertisement replacement;
    replacement.call = guidOf(60);
    // Stream 2 is advertised again with layouts 0x4, stream 3 with none, and stream 7 is new.
    replacement.streams[0] = advertised(2, 0x4);
    replacement.streams[1] = advertised(3);
    replacement.streams[2] = advertised(7);
    replacement.count = 3;
    ServerObjectEvent *event = queueAndPop(root, object, new ServerObjectEventMediaStreamsChanged(replacement));
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(ServerObjectEvent::EVENT_TYPE_MEDIA_STREAMS_CHANGED, event->type);
    delete event;
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 7}), streamIds(object));
    // A kept stream takes the new layout mask but keeps owner GUID 50. The new stream's owner is
    // the advertisement's call GUID, 60.
    EXPECT_EQ(0x4u, object->findMediaStream(guidOf(2))->getVideoLayouts());
    EXPECT_EQ(text(guidOf(50)), text(object->findMediaStream(guidOf(2))->getOwnerGuid()));
    EXPECT_EQ(text(guidOf(60)), text(object->findMediaStream(guidOf(7))->getOwnerGuid()));
    // Only three streams remain alive, so streams 1 and 4 were released. The base handles the
    // stream-set event itself and never offers it to the object.
    EXPECT_EQ(3u, root.liveStreams());
    EXPECT_TRUE(object->offered.empty());

    // Withdrawal: streams made under a GUID the device list still reports
    // stay; the others go.
    delete queueAndPop(root, object, new ServerObjectEventMediaStreamsChanged());
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), streamIds(object));

    // A replacement with count 0 removes every stream.
    WqMediaMessagesV2::StreamAdvertisement none;
    none.call = guidOf(50);
    delete queueAndPop(root, object, new ServerObjectEventMediaStreamsChanged(none));
    EXPECT_TRUE(streamIds(object).empty());
    EXPECT_EQ(0u, root.liveStreams());

    // Withdrawal on an object active only through a conference join
    // removes everything.
    TestObject *joined = root.makeObject();
    root.lock();
    joined->addJoinedGuid(guidOf(70));
    joined->addStream(guidOf(70), guidOf(1));
    root.unlock();
    // Here the owner GUID 70 comes only from a join, so the withdrawal keeps nothing.
    delete queueAndPop(root, joined, new ServerObjectEventMediaStreamsChanged());
    EXPECT_TRUE(streamIds(joined).empty());

    // A stream the shell cannot make is left out.
    root.failStreams = true;
    delete queueAndPop(root, joined, new ServerObjectEventMediaStreamsChanged(replacement));
    EXPECT_TRUE(streamIds(joined).empty());
}

TEST(ServerObject, PopOffersOtherTypesAndDropsRefusedOnes)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    // The object refuses state-changed events; they are still offered to it, then dropped.
    object->refusedTypes.insert(ServerObjectEvent::EVENT_TYPE_STATE_CHANGED);
    root.lock();
    object->queueStateChanged();
    object->queueEvent(new ServerObjectEventSessionFailed(3), __FILE__, __LINE__);
    // A back channel for a stream the object does not have is never delivered.
    object->queueEvent(new ServerObjectEventBackchannelRequest(guidOf(9), true, false), __FILE__, __LINE__);
    object->addStream(guidOf(1), guidOf(4));
    object->queueEvent(new ServerObjectEventBackchannelRequest(guidOf(4), true, false), __FILE__, __LINE__);
    root.unlock();

    // The refused state change is skipped inside the same pop, so the first event returned is the
    // session failure with reason 3.
    ServerObjectEvent *first = object->popEvent();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(ServerObjectEvent::EVENT_TYPE_SESSION_FAILED, first->type);
    EXPECT_EQ(3u, static_cast<ServerObjectEventSessionFailed *>(first)->reason);
    delete first;
    ServerObjectEvent *second = object->popEvent();
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(ServerObjectEvent::EVENT_TYPE_BACKCHANNEL_REQUEST, second->type);
    auto *request = static_cast<ServerObjectEventBackchannelRequest *>(second);
    // The pop resolves the back channel to the object's stream 4 and sets that stream annotating
    // before returning.
    EXPECT_EQ(object->findMediaStream(guidOf(4)), request->stream);
    EXPECT_TRUE(request->stream->isAnnotating());
    delete second;
    // The GUID 9 request was dropped, and back-channel events never appear among the offered
    // types.
    EXPECT_EQ(nullptr, object->popEvent());
    EXPECT_EQ((std::vector<int32_t>{ServerObjectEvent::EVENT_TYPE_STATE_CHANGED,
                                    ServerObjectEvent::EVENT_TYPE_SESSION_FAILED}),
              object->offered);
    EXPECT_EQ(0u, object->pendingEventCount());
}

TEST(ServerObject, DeviceListUpdates)
{
    FakeRoot root;
    FakeEntry entry;
    entry.guid = guidOf(1);
    entry.name = "Board room";
    entry.addMedia(guidOf(11), true);
    // Stream 11 carries audio; streams 12 and 13 carry video with layout masks 0x6 and 0x40.
    entry.addMedia(guidOf(12), false, 0x6);
    entry.addMedia(guidOf(13), false, 0x40);

    // Right after creation: name and streams at once, no events.
    TestObject *fresh = root.makeObject();
    root.lock();
    // With false the entry's name and streams are applied at once, and no events are queued.
    fresh->updateDeviceList(&entry, false);
    root.unlock();
    EXPECT_STREQ("Board room", fresh->displayName());
    EXPECT_EQ((std::vector<uint8_t>{11, 12, 13}), streamIds(fresh));
    EXPECT_TRUE(fresh->findMediaStream(guidOf(11))->hasAudio());
    EXPECT_EQ(0x6u, fresh->findMediaStream(guidOf(12))->getVideoLayouts());
    EXPECT_EQ(text(guidOf(1)), text(fresh->findMediaStream(guidOf(12))->getOwnerGuid()));
    EXPECT_EQ(0u, fresh->pendingEventCount());

    // A later update: name, streams and state as events, applied by the pop.
    TestObject *later = root.makeObject();
    root.lock();
    later->updateDeviceList(&entry, true);
    EXPECT_TRUE(later->activeGuids()[0].fromDeviceList);
    root.unlock();
    // The name is still empty until the info event is popped. The order is info, then streams,
    // then state.
    EXPECT_STREQ("", later->displayName());
    ServerObjectEvent *info = later->popEvent();
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(ServerObjectEvent::EVENT_TYPE_INFO_CHANGED, info->type);
    EXPECT_TRUE(static_cast<ServerObjectEventInfoChanged *>(info)->nameValid);
    EXPECT_EQ("Board room", static_cast<ServerObjectEventInfoChanged *>(info)->name);
    delete info;
    ServerObjectEvent *streams = later->popEvent();
    ASSERT_NE(nullptr, streams);
    ASSERT_EQ(ServerObjectEvent::EVENT_TYPE_MEDIA_STREAMS_CHANGED, streams->type);
    // The advertisement carries all three media entries; the pop that returns it also creates the
    // streams.
    EXPECT_EQ(3u, static_cast<ServerObjectEventMediaStreamsChanged *>(streams)->advertisement.count);
    delete streams;
    EXPECT_EQ((std::vector<uint8_t>{11, 12, 13}), streamIds(later));
    ServerObjectEvent *state = later->popEvent();
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(ServerObjectEvent::EVENT_TYPE_STATE_CHANGED, state->type);
    delete state;

    // With a version 2 session the session's own advertisements carry the
    // streams; an empty name changes nothing.
    RecordingSession session;
    later->useSession(&session);
    root.protocol = 2;
    entry.name.clear();
    root.lock();
    later->updateDeviceList(&entry, true);
    // Only the state change is queued: the name is empty, and with protocol 2 and a session the
    // entry's streams are not advertised.
    EXPECT_EQ(1u, later->pendingEventCount());
    root.unlock();
    later->useSession(nullptr);
    ServerObjectEvent *onlyState = later->popEvent();
    ASSERT_NE(nullptr, onlyState);
    EXPECT_EQ(ServerObjectEvent::EVENT_TYPE_STATE_CHANGED, onlyState->type);
    delete onlyState;

    // Removal: the device list's flag goes, the streams it reported go.
    root.lock();
    later->removeDeviceList(&entry);
    EXPECT_TRUE(later->activeGuids().empty());
    root.unlock();
    // The first pop is the stream withdrawal; it is deleted unchecked, and afterwards no stream is
    // left.
    delete later->popEvent();
    EXPECT_TRUE(streamIds(later).empty());
    ServerObjectEvent *removedState = later->popEvent();
    ASSERT_NE(nullptr, removedState);
    EXPECT_EQ(ServerObjectEvent::EVENT_TYPE_STATE_CHANGED, removedState->type);
    delete removedState;
    // Reaped only after every event has been popped.
    root.lock();
    root.reap();
    root.unlock();
}

TEST(ServerObject, ConnectionReconciliation)
{
    FakeRoot root;
    TestObject *source = root.makeObject();
    TestObject *sink = root.makeObject();
    root.lock();
    sink->addDeviceListGuid(guidOf(2));
    root.unlock();
    FakeEntry entry;
    entry.guid = guidOf(1);
    ConnectionParameters p{};
    p.videoMain = true;
    p.layout = 1;
    // Connection 30 runs to GUID 2, which the sink reports through its device list.
    entry.addConnection(guidOf(30), guidOf(2), p);
    // A connection whose sink is nobody known makes no event.
    entry.addConnection(guidOf(31), guidOf(99), p);

    auto update = [&] {
        root.lock();
        source->updateDeviceList(&entry, false);
        root.unlock();
    };
    // The types of the root events still queued. applyRootEvents empties this queue, as the later
    // checks show.
    auto types = [&] {
        std::vector<int32_t> out;
        for (auto &e : root.rootEvents)
            out.push_back(e->type);
        return out;
    };
    const int32_t created = ModelEvent::EVENT_TYPE_CONNECTION_CREATED;
    const int32_t destroyed = ModelEvent::EVENT_TYPE_CONNECTION_DESTROYED;

    update();
    EXPECT_EQ((std::vector<int32_t>{created}), types());
    // The same parameters again, while the first event is still queued:
    // nothing new.
    update();
    EXPECT_EQ((std::vector<int32_t>{created}), types());
    root.applyRootEvents();
    ASSERT_EQ(1u, source->connections().size());
    EXPECT_EQ(sink, source->connections().begin()->second.peer);
    // Applied and unchanged parameters queue no event.
    update();
    EXPECT_TRUE(types().empty());

    // One parameter changes: a second created event that overwrites.
    entry.connections[0].parameters.audioMute = true;
    update();
    ASSERT_EQ((std::vector<int32_t>{created}), types());
    EXPECT_TRUE(static_cast<ConnectionCreatedEvent *>(root.rootEvents[0].get())->parameters.audioMute);
    root.applyRootEvents();
    EXPECT_TRUE(source->connections().begin()->second.parameters.audioMute);

    // A new connection queued, then gone from the entry before the root
    // applied it: destroyed.
    entry.addConnection(guidOf(32), guidOf(2), p);
    update();
    EXPECT_EQ((std::vector<int32_t>{created}), types());
    entry.connections.pop_back();
    update();
    EXPECT_EQ((std::vector<int32_t>{created, destroyed}), types());
    root.applyRootEvents();
    EXPECT_EQ(1u, source->connections().size());

    // The entry drops every connection: the known one is destroyed.
    entry.connections.clear();
    update();
    EXPECT_EQ((std::vector<int32_t>{destroyed}), types());
    root.applyRootEvents();
    EXPECT_TRUE(source->connections().empty());
    // At least the creation, the overwrite and the final destruction were applied as changes.
    EXPECT_GE(source->connectionChanges, 4);
}

TEST(ServerObject, ConnectToWaitsForBothEndsAndRetriesFailedSends)
{
    FakeRoot root;
    TestObject *call = root.makeObject(ServerObject::OBJECT_TYPE_CALL);
    TestObject *endpoint = root.makeObject(ServerObject::OBJECT_TYPE_ENDPOINT);
    TestObject *otherCall = root.makeObject(ServerObject::OBJECT_TYPE_CALL);

    // A call does not send to a call.
    EXPECT_FALSE(call->connectTo(otherCall));
    EXPECT_TRUE(call->awaitingConnectionTo().empty());

    // No peer GUID yet: awaiting, not attempted, nothing sent.
    root.lock();
    call->addJoinedGuid(guidOf(1));
    root.unlock();
    EXPECT_TRUE(call->connectTo(endpoint));
    EXPECT_TRUE(root.creates.empty());
    ASSERT_EQ(1u, call->awaitingConnectionTo().count(endpoint));
    // Awaiting in both maps, with the attempted flag false because no peer GUID existed to send
    // with.
    EXPECT_FALSE(call->awaitingConnectionTo().at(endpoint));
    EXPECT_FALSE(endpoint->awaitingConnectionFrom().at(call));

    // The peer becomes active, but the send fails: still not attempted.
    root.lock();
    endpoint->addDeviceListGuid(guidOf(2));
    root.unlock();
    root.sendsSucceed = false;
    // The send is recorded even though it fails, and the flag stays false, so it will be retried.
    call->retryAwaitingConnections();
    ASSERT_EQ(1u, root.creates.size());
    EXPECT_FALSE(call->awaitingConnectionTo().at(endpoint));

    // The next retry sends again, and this time it counts.
    root.sendsSucceed = true;
    // A retry started from the sink's side sends from GUID 1 to GUID 2. The parameters, videoMain
    // and layout 2, are set by connectTo itself.
    endpoint->retryAwaitingConnections(); // from the sink's side
    ASSERT_EQ(2u, root.creates.size());
    EXPECT_EQ(text(guidOf(1)), text(root.creates[1].sourceGuid));
    EXPECT_EQ(text(guidOf(2)), text(root.creates[1].sinkGuid));
    EXPECT_TRUE(root.creates[1].parameters.videoMain);
    EXPECT_EQ(2u, root.creates[1].parameters.layout);
    EXPECT_TRUE(call->awaitingConnectionTo().at(endpoint));
    EXPECT_TRUE(endpoint->awaitingConnectionFrom().at(call));
    // Once attempted, a retry sends nothing more.
    call->retryAwaitingConnections();
    EXPECT_EQ(2u, root.creates.size());

    // The connection list reports it: the wait ends on both sides.
    root.lock();
    // Adding the reported connection ends the call's wait. The endpoint's side needs its own
    // removal, and the second connection finds nothing left to clear.
    call->addConnection(guidOf(40), endpoint, {});
    endpoint->removeAwaitingConnectionFrom(call);
    call->addConnection(guidOf(41), endpoint, {});
    root.unlock();
    EXPECT_TRUE(call->awaitingConnectionTo().empty());
    EXPECT_TRUE(endpoint->awaitingConnectionFrom().empty());

    // disconnectFrom: one destroy per connection to the peer; the
    // connections stay until the list stops reporting them.
    call->disconnectFrom(endpoint);
    ASSERT_EQ(2u, root.destroys.size());
    EXPECT_EQ(text(guidOf(40)), text(root.destroys[0]));
    EXPECT_EQ(text(guidOf(41)), text(root.destroys[1]));
    EXPECT_EQ(2u, call->connections().size());
}

TEST(ServerObject, RemoveAllIncomingConnectionsDisconnectsEndpoints)
{
    FakeRoot root;
    TestObject *call = root.makeObject(ServerObject::OBJECT_TYPE_CALL);
    TestObject *endpoint = root.makeObject(ServerObject::OBJECT_TYPE_ENDPOINT);
    TestObject *otherCall = root.makeObject(ServerObject::OBJECT_TYPE_CALL);
    TestList *endpoints = root.makeList();
    TestList *calls = root.makeList();
    root.lock();
    endpoints->add(endpoint);
    calls->add(otherCall);
    endpoint->addConnection(guidOf(50), call, {});
    otherCall->addConnection(guidOf(51), call, {});
    root.unlock();
    // Popping the list events applies the memberships, which countIncomingConnections depends on.
    delete endpoints->popEvent();
    delete calls->popEvent();
    // Both peers count when every kind is included; only the endpoint counts when limited to
    // endpoints.
    EXPECT_EQ(2u, call->countIncomingConnections(nullptr, false));
    EXPECT_EQ(1u, call->countIncomingConnections(nullptr, true));
    // Only the endpoint's connection, 50, gets a destroy request.
    call->removeAllIncomingConnections();
    ASSERT_EQ(1u, root.destroys.size());
    EXPECT_EQ(text(guidOf(50)), text(root.destroys[0]));
}

TEST(ServerObject, DestructorLeavesThePeersAwaitingMaps)
{
    FakeRoot root;
    TestObject *a = root.makeObject();
    TestObject *b = root.makeObject();
    EXPECT_TRUE(a->connectTo(b));
    EXPECT_EQ(1u, b->awaitingConnectionFrom().size());
    root.lock();
    // Destroyed under the lock; b's map no longer holds the dead pointer.
    root.destroy(a);
    root.unlock();
    EXPECT_TRUE(b->awaitingConnectionFrom().empty());
}

TEST(ServerObjectList, MembershipChangesWhenPopped)
{
    FakeRoot root;
    TestList *list = root.makeList();
    TestObject *object = root.makeObject();
    TestObject *stranger = root.makeObject();
    uint32_t before = object->usageCount();

    // Added twice before a pop: one member, one added event, one reference.
    root.lock();
    list->add(object);
    list->add(object);
    root.unlock();
    // Before the pop the list enumerates no members.
    EXPECT_EQ(0u, list->enumerate(nullptr));
    ServerObjectListEvent *added = list->popEvent();
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(ServerObjectListEvent::EVENT_TYPE_ADDED, added->getType());
    EXPECT_EQ(object, added->getServerObject());
    EXPECT_TRUE(object->isInList());
    delete added;
    EXPECT_EQ(nullptr, list->popEvent());
    // The doubled add still took one reference and delivered one event.
    EXPECT_EQ(before + 1, object->usageCount());
    EXPECT_EQ(1u, list->enumerate(nullptr));
    StringWriter writer;
    list->writeDebug(writer);
    EXPECT_NE(std::string::npos, writer.text.find("  " + pointerText(object) + "\n"));

    // Removing a non-member still delivers its event.
    root.lock();
    list->remove(stranger);
    root.unlock();
    ServerObjectListEvent *strangerGone = list->popEvent();
    ASSERT_NE(nullptr, strangerGone);
    EXPECT_EQ(ServerObjectListEvent::EVENT_TYPE_REMOVED, strangerGone->getType());
    delete strangerGone;

    // Removing the active endpoint clears it before the event is delivered.
    root.activeEndpoint = object;
    root.lock();
    list->remove(object);
    root.unlock();
    ServerObjectListEvent *removed = list->popEvent();
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(nullptr, root.activeEndpoint);
    EXPECT_EQ(1, root.activeEndpointCleared);
    EXPECT_FALSE(object->isInList());
    delete removed;
    // The removal dropped the reference taken by the add.
    EXPECT_EQ(before, object->usageCount());
    EXPECT_EQ(0u, list->enumerate(nullptr));
}

// A protocol thread updates the object from its device-list entry while
// the GUI thread pops the events, asks for streams and sends the changed
// requests: everything either side touches of the other is under the
// events mutex.
TEST(ServerObject, DeviceListUpdatesWhileTheGuiThreadPops)
{
    FakeRoot root;
    TestObject *object = root.makeObject();
    TestObject *sink = root.makeObject();
    root.lock();
    sink->addDeviceListGuid(guidOf(2));
    root.unlock();
    FakeEntry entry;
    entry.guid = guidOf(1);
    entry.name = "Lobby";
    entry.addMedia(guidOf(11), true);
    entry.addMedia(guidOf(12), false, 0x10);
    entry.addConnection(guidOf(30), guidOf(2));
    RecordingSession session;
    object->useSession(&session);

    // 300 deferred updates on the protocol thread run against 2000 rounds on this thread.
    constexpr int UPDATES = 300;
    PlatformJoinableThread *protocol = platform_thread_start_joinable([&] {
        for (int i = 0; i < UPDATES; ++i) {
            root.lock();
            object->updateDeviceList(&entry, true);
            root.unlock();
        }
    });
    ASSERT_NE(nullptr, protocol);
    struct Ask : MediaStreamListEnumerator {
        uint32_t width = 0;
        void visit(MediaStream *stream) override
        {
            stream->setRequested(true, true, false);
            stream->setRequestedSize(width, 360);
        }
    } ask;
    for (int round = 0; round < 2000; ++round) {
        delete object->popEvent();
        // The width cycles through 320 to 323, so every round changes the request and gives
        // sendChangedStreamRequests something to send.
        ask.width = 320 + static_cast<uint32_t>(round % 4);
        object->enumerateMediaStreams(&ask);
        object->sendChangedStreamRequests();
        root.applyRootEvents();
    }
    // After the join, the remaining object events and root events are drained, so the final state
    // reflects every update.
    platform_thread_join(protocol);
    while (ServerObjectEvent *event = object->popEvent())
        delete event;
    root.applyRootEvents();
    object->useSession(nullptr);
    root.lock();
    root.reap();
    root.unlock();

    // The final state: streams 11 and 12, one connection, and no sent request naming any other
    // stream.
    EXPECT_EQ((std::vector<uint8_t>{11, 12}), streamIds(object));
    EXPECT_EQ(1u, object->connections().size());
    for (const auto &configuration : session.configurations)
        for (const StreamRequest &r : configuration)
            EXPECT_TRUE(r.guid.Data4[7] == 11 || r.guid.Data4[7] == 12);
}
