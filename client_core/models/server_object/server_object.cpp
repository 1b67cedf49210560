/*
 * Holds the core state of a server object: its active GUIDs with their source flags, its media
 * streams keyed by stream GUID, its connections and its link to a media session. The device list,
 * the resource list and conference joins each set their own flag on an active GUID, and GUIDs that
 * are no longer active are erased. Stream changes arrive as events that popEvent applies under the
 * events mutex before handing them on, and back-channel requests are matched to their stream there
 * too. Most mutators expect the events mutex to be held; the media-session calls go straight to
 * the session when one exists.
 */
#include "client_core/models/server_object/server_object.h"

#include <algorithm>

#include "client_core/models/base/model_events.h"
#include "client_core/wq_control/streams/stream_records.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"

namespace ClientCore {
namespace Models {

ServerObject::ServerObject(ServerObjectRootInterface *root)
    : Model(root->modelsBase(), false), m_root(root), m_mediaSession(nullptr), m_mediaConnected(false),
      m_mediaFailed(false), m_mediaSettings{}, m_displayName{}, m_inList(false), m_configuredGuid{}
{
    // Bandwidth starts at DEFAULT_BANDWIDTH in both directions. The client name and version point
    // at the root's texts, which live as long as the root.
    m_mediaSettings.txBandwidth = DEFAULT_BANDWIDTH;
    m_mediaSettings.rxBandwidth = DEFAULT_BANDWIDTH;
    m_mediaSettings.noExtendedVideo = false;
    m_mediaSettings.clientName = root->clientType();
    m_mediaSettings.clientVersion = root->clientVersion();
    m_mediaSettings.rtcpMux = true;
    m_mediaSettings.bundle = true;
}

ServerObject::~ServerObject()
{
    assertEventsLocked();
    // The media session must already be gone when the object is destroyed.
    WQ_ASSERT(m_mediaSession == nullptr);
    // Each awaiting pair is stored on both objects. Removing this object from its peers' maps
    // keeps them from pointing at a destroyed object.
    for (auto &awaiting : m_awaitingConnectionTo)
        awaiting.first->m_awaitingConnectionFrom.erase(this);
    for (auto &awaiting : m_awaitingConnectionFrom)
        awaiting.first->m_awaitingConnectionTo.erase(this);
    m_awaitingConnectionTo.clear();
    m_awaitingConnectionFrom.clear();
    m_activeGuids.clear();
    m_connections.clear();
    // Streams still held go with their references.
    for (auto &stream : m_mediaStreams)
        stream.second->release(this, __FILE__, __LINE__);
    m_mediaStreams.clear();
}

void ServerObject::setConfiguredGuid(const WqGuid *guid)
{
    assertEventsLocked();
    if (guid != nullptr)
        m_configuredGuid = *guid;
    else
        wq_guid_clear(&m_configuredGuid);
}

// Returns the first active GUID, in insertion order, whose flags qualify. A device-list flag
// always qualifies; a resource-list or join flag qualifies only when deviceListOnly is false. For
// example, with entries [join G1, device-list G2], the result is G1 normally and G2 with
// deviceListOnly. A null out only tests whether such a GUID exists.
bool ServerObject::findActiveGuid(WqGuid *out, bool deviceListOnly)
{
    assertEventsLocked();
    for (const ActiveGuid &element : m_activeGuids) {
        bool qualifies = element.fromDeviceList ||
                         (!deviceListOnly && (element.fromResourceList || element.fromConferenceJoin));
        if (!qualifies)
            continue;
        if (out != nullptr)
            *out = element.guid;
        return true;
    }
    return false;
}

bool ServerObject::isActiveUnder(const WqGuid &guid) const
{
    for (const ActiveGuid &element : m_activeGuids)
        if (element.active() && wq_guid_equal(&element.guid, &guid))
            return true;
    return false;
}

// Sets the join flag on an existing GUID; a new GUID is appended with only the join flag.
void ServerObject::addJoinedGuid(const WqGuid &guid)
{
    assertEventsLocked();
    for (ActiveGuid &element : m_activeGuids)
        if (wq_guid_equal(&element.guid, &guid)) {
            element.fromConferenceJoin = true;
            return;
        }
    m_activeGuids.push_back({guid, false, false, false, true});
}

void ServerObject::addDeviceListGuid(const WqGuid &guid)
{
    assertEventsLocked();
    for (ActiveGuid &element : m_activeGuids)
        if (wq_guid_equal(&element.guid, &guid)) {
            element.fromDeviceList = true;
            // seenTogether is true only while both the device list and the resource list report
            // this GUID. setResourceListGuids uses it to tell whether dropping the resource flag
            // loses a GUID's only source.
            element.seenTogether = element.fromResourceList;
            // The device list now speaks for this GUID.
            element.fromConferenceJoin = false;
            return;
        }
    // A new GUID starts with only the device-list flag.
    m_activeGuids.push_back({guid, true, false, false, false});
}

void ServerObject::eraseInactiveGuids()
{
    m_activeGuids.erase(std::remove_if(m_activeGuids.begin(), m_activeGuids.end(),
                                       [](const ActiveGuid &element) { return !element.active(); }),
                        m_activeGuids.end());
}

// Replaces the resource-list set. First every resource flag is cleared and GUIDs left inactive are
// erased; then each given GUID gets the flag back or is appended. If a cleared GUID was not also
// reported by the device list, and no GUID ends with the resource flag, resourceGuidsWithdrawn is
// called. For example, old {A, resource only} and new {} calls it; old {A, both lists} and new {}
// does not.
void ServerObject::setResourceListGuids(const std::vector<WqGuid> &guids)
{
    assertEventsLocked();
    bool lost = false;
    for (ActiveGuid &element : m_activeGuids) {
        if (!element.fromResourceList)
            continue;
        if (!element.seenTogether)
            lost = true;
        element.fromResourceList = false;
    }
    eraseInactiveGuids();
    for (const WqGuid &guid : guids) {
        auto it = std::find_if(m_activeGuids.begin(), m_activeGuids.end(),
                               [&](const ActiveGuid &element) { return wq_guid_equal(&element.guid, &guid); });
        if (it != m_activeGuids.end()) {
            it->seenTogether = it->fromDeviceList;
            it->fromResourceList = true;
        } else {
            m_activeGuids.push_back({guid, false, true, false, false});
        }
    }
    if (lost && std::none_of(m_activeGuids.begin(), m_activeGuids.end(),
                             [](const ActiveGuid &element) { return element.fromResourceList; }))
        resourceGuidsWithdrawn();
    // An empty list also queues a connection-destroyed event on the root for each known
    // connection. m_connections itself is left unchanged here.
    if (guids.empty())
        for (const auto &connection : m_connections)
            m_root->queueRootEvent(new ConnectionDestroyedEvent(connection.first, this, connection.second.peer),
                                   __FILE__, __LINE__);
}

unsigned ServerObject::enumerateMediaStreams(MediaStreamListEnumerator *visitor)
{
    if (visitor != nullptr)
        for (auto &stream : m_mediaStreams)
            visitor->visit(stream.second);
    return static_cast<unsigned>(m_mediaStreams.size());
}

MediaStream *ServerObject::findMediaStream(const WqGuid &guid) const
{
    auto it = m_mediaStreams.find(guid);
    return it != m_mediaStreams.end() ? it->second : nullptr;
}

bool ServerObject::getConnectionTo(ServerObject *peer, WqManagementClientMessages::ConnectionParameters *out) const
{
    for (const auto &connection : m_connections)
        if (connection.second.peer == peer) {
            if (out != nullptr)
                *out = connection.second.parameters;
            return true;
        }
    return false;
}

void ServerObject::setBandwidthLimits(unsigned transmit, unsigned receive)
{
    // The limits are stored whether or not a session exists, and a running session is sent the
    // full settings again.
    m_mediaSettings.txBandwidth = transmit;
    m_mediaSettings.rxBandwidth = receive;
    if (m_mediaSession != nullptr)
        m_mediaSession->updateSettings(m_mediaSettings);
}

// Returns false only when there is no session. The stream's annotating flag is not touched here;
// popEvent sets it from a back-channel request event.
bool ServerObject::setStreamAnnotation(MediaStream *stream, bool annotation, bool control)
{
    if (m_mediaSession == nullptr)
        return false;
    WqControl::BackChannelRequest request{stream->getGuid(), annotation, control};
    m_mediaSession->advertiseBackChannel(request);
    return true;
}

void ServerObject::sendChangedStreamRequests()
{
    if (m_mediaSession == nullptr)
        return;
    // One stream configuration carries MEDIA_MAX_SELECTED_STREAMS streams,
    // and the session drops what does not fit. Only that many are marked
    // sent here, so every other changed stream keeps its mark and goes
    // with a later call instead of being lost.
    constexpr unsigned BATCH = WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS;
    WqControl::StreamRequest requests[BATCH] = {};
    unsigned count = 0;
    // The events mutex covers reading and marking the streams; configureStreams is called only
    // after the mutex is released.
    m_user->lockEvents(__FILE__, __LINE__);
    // Streams are visited in map order, so when more than BATCH streams have changed, the earliest
    // keys go first.
    for (auto &entry : m_mediaStreams) {
        if (count == BATCH)
            break;
        MediaStream *stream = entry.second;
        if (!stream->requestChanged())
            continue;
        stream->buildStreamRequest(&requests[count++]);
        stream->markRequestSent(stream->getRequestedSettings());
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    if (count != 0)
        m_mediaSession->configureStreams(requests, count);
}

void ServerObject::queueStateChanged()
{
    queueEvent(new ServerObjectEventStateChanged(), __FILE__, __LINE__);
}

// holder owns the new stream's reference. A null result from newMediaStream adds nothing, and on a
// duplicate GUID the new stream is released with the same holder.
void ServerObject::addMediaStream(const WqGuid &ownerGuid, const WqMediaMessagesV2::AdvertisedStream &description,
                                  const void *holder)
{
    MediaStreamCreation creation{this, ownerGuid, description, m_root->mediaFactory()};
    MediaStream *stream = m_root->newMediaStream(creation, ModelHolder{holder, __FILE__, __LINE__});
    if (stream == nullptr)
        return;
    auto inserted = m_mediaStreams.emplace(description.guid, stream);
    if (!inserted.second) {
        // Two entries of one advertisement named the same stream: the
        // first made it.
        stream->release(holder, __FILE__, __LINE__);
    }
}

// The stream is erased from the map before it is detached and released, so the map never holds a
// released stream. The iterator is invalid afterwards, which is why callers pass it++.
void ServerObject::removeMediaStream(std::map<WqGuid, MediaStream *, GuidStorageLess>::iterator it)
{
    MediaStream *stream = it->second;
    m_mediaStreams.erase(it);
    stream->detachDisplay();
    stream->release(this, __FILE__, __LINE__);
}

// Works in two modes. A nil call GUID keeps only the streams whose owner GUID is still a
// device-list GUID. Otherwise the advertisement replaces the whole stream set: named streams are
// updated or made under the call GUID, and every stream not named is removed, whatever its owner.
// For example, held {S1, S2} and advertised {S2, S3} updates S2, makes S3 and removes S1.
void ServerObject::applyStreamAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement)
{
    assertEventsLocked();
    if (wq_guid_null(&advertisement.call)) {
        // Keep only the streams whose owner GUID the device list still reports.
        for (auto it = m_mediaStreams.begin(); it != m_mediaStreams.end();) {
            const WqGuid &owner = it->second->getOwnerGuid();
            bool reported = std::any_of(m_activeGuids.begin(), m_activeGuids.end(), [&](const ActiveGuid &element) {
                return element.fromDeviceList && wq_guid_equal(&element.guid, &owner);
            });
            if (reported)
                ++it;
            else
                removeMediaStream(it++);
        }
        return;
    }
    // count is clamped so that an advertised count above V2_MAX_STREAMS never reads past the
    // streams array; the removal scan below uses the same bound.
    uint32_t count = std::min<uint32_t>(advertisement.count, WqMediaMessagesV2::V2_MAX_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const WqMediaMessagesV2::AdvertisedStream &description = advertisement.streams[i];
        auto it = m_mediaStreams.find(description.guid);
        if (it != m_mediaStreams.end())
            it->second->setDescription(description);
        else
            addMediaStream(advertisement.call, description, this);
    }
    for (auto it = m_mediaStreams.begin(); it != m_mediaStreams.end();) {
        bool named = false;
        for (uint32_t i = 0; i < count && !named; ++i)
            named = wq_guid_equal(&advertisement.streams[i].guid, &it->first);
        if (named)
            ++it;
        else
            removeMediaStream(it++);
    }
}

// Pops events until one is to be returned. A stream event is applied to the object under the mutex
// and then returned. A back-channel request for an unknown stream is dropped; otherwise it gets
// its stream pointer and sets that stream's annotating flag. Every other type goes to unknownEvent
// and is deleted when that returns false.
ServerObjectEvent *ServerObject::popEvent()
{
    for (;;) {
        m_user->lockEvents(__FILE__, __LINE__);
        auto *event = Model::popEvent<ServerObjectEvent>();
        // The mutex is released between pop and apply and taken again around
        // applyStreamAdvertisement, which asserts that it is held.
        m_user->unlockEvents(__FILE__, __LINE__);
        if (event == nullptr)
            return nullptr;
        if (event->type == ServerObjectEvent::EVENT_TYPE_MEDIA_STREAMS_CHANGED) {
            m_user->lockEvents(__FILE__, __LINE__);
            applyStreamAdvertisement(static_cast<ServerObjectEventMediaStreamsChanged *>(event)->advertisement);
            m_user->unlockEvents(__FILE__, __LINE__);
            return event;
        }
        if (event->type == ServerObjectEvent::EVENT_TYPE_BACKCHANNEL_REQUEST) {
            auto *request = static_cast<ServerObjectEventBackchannelRequest *>(event);
            MediaStream *stream = findMediaStream(request->streamGuid);
            if (stream == nullptr) {
                delete event;
                continue;
            }
            request->stream = stream;
            stream->setAnnotating(request->requested);
            return event;
        }
        if (unknownEvent(event))
            return event;
        delete event;
    }
}

void ServerObject::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Configured guid: %G\n", &m_configuredGuid);
    // The flags print as d, m and c for device list, resource list and conference join.
    for (const ActiveGuid &element : m_activeGuids)
        writer.printf("  Active guid:     %G %s%s%s\n", &element.guid, element.fromDeviceList ? "d" : "",
                      element.fromResourceList ? "m" : "", element.fromConferenceJoin ? "c" : "");
    for (const auto &stream : m_mediaStreams)
        writer.printf("  Media stream: %G\n", &stream.first);
    for (const auto &connection : m_connections) {
        const WqManagementClientMessages::ConnectionParameters &p = connection.second.parameters;
        writer.printf("  Connection %G to %p\n", &connection.first, static_cast<void *>(connection.second.peer));
        writer.printf("    ");
        if (p.videoMain) {
            const char *layout = WqMediaMessages::layoutName(p.layout);
            writer.printf("Main video layout %s; ", layout != nullptr ? layout : "");
        }
        if (p.videoPresentation) {
            writer.printf("Presentation video ");
            if (p.alwaysCombineStreams)
                writer.printf("(combined)");
        }
        writer.printf("\n");
    }
    for (const auto &awaiting : m_awaitingConnectionTo)
        writer.printf("  Awaiting connection to %p (attempted %u)\n", static_cast<void *>(awaiting.first),
                      static_cast<unsigned>(awaiting.second));
    for (const auto &awaiting : m_awaitingConnectionFrom)
        writer.printf("  Awaiting connection from %p (attempted %u)\n", static_cast<void *>(awaiting.first),
                      static_cast<unsigned>(awaiting.second));
    if (m_mediaSession != nullptr)
        writer.printf("  Media session %p%s\n", static_cast<void *>(m_mediaSession), m_mediaFailed ? " (failed)" : "");
}

// Returns false without a session, and true once a restart has been requested.
bool ServerObject::restartMediaSession()
{
    if (m_mediaSession == nullptr)
        return false;
    m_mediaSession->restart();
    return true;
}

void ServerObject::writeMediaSessionDebug(TextWriter &writer)
{
    if (m_mediaSession != nullptr)
        m_mediaSession->writeDebug(writer);
}

bool ServerObject::getStatistics(WqControl::StatisticsRequest &request)
{
    // Returns false without a session; otherwise returns the session's own result.
    return m_mediaSession != nullptr && m_mediaSession->getStatistics(request);
}

} // namespace Models
} // namespace ClientCore
