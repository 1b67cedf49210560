// How a device-list entry changes its server object: the active GUID, the
// name, the media streams and the connections it reports.

#include <map>

#include "client_core/models/base/model_events.h"
#include "client_core/models/server_object/server_object.h"
#include "client_core/wq_control/device_list/device_list_entry.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

namespace {

// Builds an advertised stream from a device-list media entry. The GUID is copied, type is set to
// 0, and only the flag for the entry's kind is set. Video entries also carry their layouts; audio
// entries keep the layouts of the value-initialized stream.
WqMediaMessagesV2::AdvertisedStream advertisedFromMedia(const WqMediaMessages::MediaEntry *entry, bool isAudio)
{
    WqMediaMessagesV2::AdvertisedStream stream{};
    stream.guid = entry->guid;
    stream.type = 0;
    if (isAudio) {
        stream.audio = true;
    } else {
        stream.video = true;
        stream.layouts = entry->layouts;
    }
    return stream;
}

// Fills the advertisement of a pending streams-changed event (the queued path).
class MediaStreamChangeEventGenerator : public WqControl::DeviceMediaEnumerator {
public:
    explicit MediaStreamChangeEventGenerator(WqMediaMessagesV2::StreamAdvertisement &advertisement)
        : m_advertisement(advertisement)
    {
    }
    void media(const WqMediaMessages::MediaEntry *entry, bool isAudio) override
    {
        // A null entry adds nothing. Entries past V2_MAX_STREAMS are dropped without notice, so
        // count never exceeds the size of the streams array.
        if (entry == nullptr || m_advertisement.count >= WqMediaMessagesV2::V2_MAX_STREAMS)
            return;
        m_advertisement.streams[m_advertisement.count++] = advertisedFromMedia(entry, isAudio);
    }

private:
    WqMediaMessagesV2::StreamAdvertisement &m_advertisement;
};

} // namespace

// Makes the streams of a new object at once (the direct path).
class ServerObjectMediaEnumerator : public WqControl::DeviceMediaEnumerator {
public:
    // ownerGuid is the GUID under which the entry reports its media. Each stream made records it
    // as its owner, and applyStreamAdvertisement later checks that owner against the device-list
    // GUIDs.
    ServerObjectMediaEnumerator(ServerObject *object, const WqGuid &ownerGuid) : m_object(object), m_ownerGuid(ownerGuid)
    {
    }
    void media(const WqMediaMessages::MediaEntry *entry, bool isAudio) override
    {
        if (entry == nullptr)
            return;
        // The object itself is the holder, so the reference newMediaStream takes belongs to the
        // object. This matches the release in removeMediaStream and in the destructor. A duplicate
        // stream GUID is released again inside addMediaStream.
        m_object->addMediaStream(m_ownerGuid, advertisedFromMedia(entry, isAudio), m_object);
    }

private:
    ServerObject *const m_object;
    const WqGuid m_ownerGuid;
};

namespace {

// Compares the connections an entry reports with those the object has or
// has on its way in the root's queue, and queues the differences on the
// root as connection events.
class ServerObjectConnectionEnumerator : public WqControl::DeviceConnectionEnumerator,
                                         public QueuedConnectionVisitor {
public:
    // Seeds the working set with the object's current connections, marked resolved and not yet
    // seen. It then adds the connection-created events for this object still queued on the root,
    // so a connection already on its way is not created twice. A queued event overwrites the entry
    // with the same connection GUID, so its sink and parameters take precedence.
    explicit ServerObjectConnectionEnumerator(ServerObject *object) : m_object(object)
    {
        for (const auto &known : object->connections())
            m_working[known.first] = {known.second.peer, {}, known.second.parameters, true, false, false};
        object->root()->enumerateQueuedConnections(this);
    }

    void created(const ConnectionCreatedEvent &event) override
    {
        // Only events whose source is this object count; connections of other objects in the root
        // queue are ignored.
        if (event.source != static_cast<Model *>(m_object))
            return;
        // An event whose sink is not a ServerObject is skipped.
        auto *sink = dynamic_cast<ServerObject *>(event.sink);
        if (sink == nullptr)
            return;
        m_working[event.connection] = {sink, {}, event.parameters, true, false, false};
    }

    void connection(const WqControl::DeviceConnectionRecord *record) override
    {
        if (record == nullptr)
            return;
        auto it = m_working.find(record->guid);
        // A connection not known yet is stored unresolved, keeping only its sink's active GUID,
        // and is marked seen so that generateEvents creates it.
        if (it == m_working.end()) {
            m_working[record->guid] = {nullptr, record->sinkActiveGuid, record->parameters, false, true, false};
            return;
        }
        Working &working = it->second;
        working.seen = true;
        // A known connection takes the reported parameters only when one of the compared fields
        // differs, and only then is it re-announced.
        working.changed = !sameParameters(working.parameters, record->parameters);
        if (working.changed)
            working.parameters = record->parameters;
    }

    // Turns each working entry into at most one root event. An unresolved entry becomes
    // connection-created once its sink is found by active GUID. A seen entry that changed is
    // announced again as created with the new parameters. An entry the device list did not report
    // becomes connection-destroyed. A seen, unchanged entry queues nothing.
    void generateEvents()
    {
        ServerObjectRootInterface *root = m_object->root();
        for (auto &entry : m_working) {
            Working &working = entry.second;
            if (!working.resolved) {
                ServerObject *sink = root->findServerObject(working.sinkGuid);
                // When the sink cannot be found, the connection is logged and skipped, and no
                // event is queued for it.
                if (sink == nullptr) {
                    wq_printf("Connection %G from %p: its destination cannot be found\n", &entry.first,
                              static_cast<void *>(m_object));
                    continue;
                }
                working.resolved = true;
                working.sink = sink;
                root->queueRootEvent(new ConnectionCreatedEvent(entry.first, m_object, sink, working.parameters),
                                     __FILE__, __LINE__);
            } else if (working.seen) {
                if (working.changed)
                    root->queueRootEvent(
                        new ConnectionCreatedEvent(entry.first, m_object, working.sink, working.parameters),
                        __FILE__, __LINE__);
            } else {
                // The entries seeded from queued created events are included here. A queued
                // creation that the entry does not report now is therefore followed by a
                // destruction.
                root->queueRootEvent(new ConnectionDestroyedEvent(entry.first, m_object, working.sink), __FILE__,
                                     __LINE__);
            }
        }
    }

private:
    // One connection's state during a comparison. A resolved entry has sink set; an unresolved one
    // has only sinkGuid. seen means the entry reported the connection this time. changed means its
    // reported parameters differed from the known ones.
    struct Working {
        ServerObject *sink; // once resolved
        WqGuid sinkGuid;    // while unresolved
        WqManagementClientMessages::ConnectionParameters parameters;
        bool resolved;
        bool seen;
        bool changed;
    };

    // Only these six parameter fields decide whether a reported connection changed. A difference
    // in any other field queues no event.
    static bool sameParameters(const WqManagementClientMessages::ConnectionParameters &a,
                               const WqManagementClientMessages::ConnectionParameters &b)
    {
        return a.layout == b.layout && a.videoMain == b.videoMain && a.videoPresentation == b.videoPresentation &&
               a.audioMute == b.audioMute && a.videoMute == b.videoMute &&
               a.alwaysCombineStreams == b.alwaysCombineStreams;
    }

    ServerObject *const m_object;
    std::map<WqGuid, Working, GuidStorageLess> m_working;
};

} // namespace

// Applies one device-list entry to the object under the events mutex. The entry's GUID is marked
// as coming from the device list first; the name, streams and connections follow. With queueEvents
// set, the name and streams are queued as events and applied when popped. Without it, they are
// written straight into the object. Connection differences are queued on the root in both cases.
void ServerObject::updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents)
{
    assertEventsLocked();
    WqGuid guid{};
    entry->getGuid(&guid);
    addDeviceListGuid(guid);

    char name[DISPLAY_NAME_SIZE] = {};
    entry->getName(name, static_cast<int>(sizeof name));
    // Forces a terminator in case getName filled the whole buffer without one.
    name[sizeof name - 1] = 0;
    // An empty name leaves the current display name unchanged.
    if (name[0] != 0) {
        if (queueEvents) {
            queueEvent(new ServerObjectEventInfoChanged(name), __FILE__, __LINE__);
        } else {
            std::memcpy(m_displayName, name, sizeof m_displayName);
        }
    }

    // A version 2 session takes its streams from the session's own
    // advertisements instead.
    if (m_mediaSession == nullptr || m_root->mediaProtocol() < 2) {
        if (queueEvents) {
            auto *event = new ServerObjectEventMediaStreamsChanged();
            // The call GUID is the entry's GUID, so the streams are replaced under it. A nil call
            // GUID would instead mean withdrawal in applyStreamAdvertisement.
            event->advertisement.call = guid;
            MediaStreamChangeEventGenerator generator(event->advertisement);
            entry->enumerateMedia(&generator);
            queueEvent(event, __FILE__, __LINE__);
        } else {
            ServerObjectMediaEnumerator creator(this, guid);
            entry->enumerateMedia(&creator);
        }
    }

    // Connections are compared on every update, whatever queueEvents says. The enumerator reads
    // the object's connections and the root's queue when it is constructed.
    ServerObjectConnectionEnumerator connections(this);
    entry->enumerateConnections(&connections);
    connections.generateEvents();

    // The state-changed event is queued last, after the name and stream events of this update.
    if (queueEvents)
        queueStateChanged();
}

// Clears the device-list flag on every active GUID the entry has and erases the GUIDs that are no
// longer active. It then queues an empty streams event. When that event is popped, its nil call
// GUID makes applyStreamAdvertisement remove every stream whose owner GUID is no longer a
// device-list GUID.
void ServerObject::removeDeviceList(const WqControl::DeviceListEntryInterface *entry)
{
    assertEventsLocked();
    for (ActiveGuid &element : m_activeGuids)
        if (entry->hasGuid(&element.guid))
            element.fromDeviceList = false;
    eraseInactiveGuids();
    queueEvent(new ServerObjectEventMediaStreamsChanged(), __FILE__, __LINE__);
    queueStateChanged();
}

} // namespace Models
} // namespace ClientCore
